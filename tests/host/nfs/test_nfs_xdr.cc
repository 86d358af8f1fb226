// Attribute records: version 2 and 3 decoding with the type rules, and the
// settable records of both versions.
#include <gtest/gtest.h>

#include "nfs/nfs_types.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfs_fixture.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "sys/vnode.h"

using namespace kernel;

namespace {

// Checks the translation between attribute records on the wire and vattr, in both directions and
// for both protocol versions. For decoding, words are laid out in network order in an mbuf chain,
// optionally cut inside a word, and decode() walks a cursor of mbuf and data pointer over them; it
// frees the chain by its head, as the cursor may have moved on. For encoding, a vattr with no
// field set is filled in per case, a builder appends to an empty mbuf, and the result is read back
// as words.
struct NfsXdrTest : MbufTest {
	// Decodes a record given as words, cut after cut bytes.
	int decode(std::initializer_list<uint32_t> words, bool v3, vattr *va, int cut = 0)
	{
		mbuf *m = cut ? chain_of(wire(words), {cut}) : chain_of(wire(words));
		mbuf *md = m;
		caddr_t dpos = m->data;
		int error = nfsm_fattr_decode(&md, &dpos, v3, 0x1234, va);
		m_freem(m);
		return error;
	}
};

// type, mode, nlink, uid, gid, size, blocksize, rdev, blocks, fsid, fileid,
// atime s/us, mtime s/us, ctime s/us
TEST_F(NfsXdrTest, Version2TypesComeFromModeWhenTheTypeSaysNothing)
{
	// Low twelve bits are permissions and the rest the file type, so 0140755 yields a socket with
	// mode 0755. A row with type 1 and mode 010644 shows that type bits overrule "regular", while
	// 0644 has none and leaves it regular.
	struct {
		uint32_t type, mode, rdev;
		vtype want;
	} cases[] = {
		{0, 0140755, 0, VSOCK},		// none: the mode's bits decide
		{4, 020644, 0xffffffffu, VFIFO},	// character device without a number
		{4, 020644, 0x0501, VCHR},
		{1, 0100644, 0, VREG},		// regular with bits: the bits decide
		{1, 010644, 0, VFIFO},
		{1, 0644, 0, VREG},
		{2, 040755, 0, VDIR},
		{5, 0777, 0, VLNK},
		{6, 0, 0, VNON},
	};
	for (auto &c : cases) {
		vattr va = {};
		ASSERT_EQ(decode({c.type, c.mode, 2, 10, 20, 4096, 8192, c.rdev, 8, 99, 77,
		    100, 5, 200, 0xffffffffu, 300, 42}, false, &va), 0);
		EXPECT_EQ(va.va_type, c.want) << c.type << " " << std::oct << c.mode;
		EXPECT_EQ(va.va_mode, c.mode & 07777);
	}
	// Cutting after 30 bytes splits the eighth word, bytes 28 to 31, so the decoder has to join
	// rdev from two mbufs.
	vattr va = {};
	ASSERT_EQ(decode({1, 0644, 2, 10, 20, 4096, 8192, 0, 8, 99, 77, 100, 5, 200,
	    0xffffffffu, 300, 42}, false, &va, 30), 0);
	EXPECT_EQ(va.va_nlink, 2);
	EXPECT_EQ(va.va_uid, 10u);
	EXPECT_EQ(va.va_gid, 20u);
	EXPECT_EQ(va.va_size, 4096u);
	EXPECT_EQ(va.va_blocksize, 8192);
	EXPECT_EQ(va.va_bytes, 8u * 512);
	EXPECT_EQ(va.va_fileid, 77u);
	EXPECT_EQ(va.va_fsid, 0x1234u);	// the mount's, not the server's
	EXPECT_EQ(va.va_atime.tv_sec, 100);
	EXPECT_EQ(va.va_atime.tv_nsec, 5000);
	EXPECT_EQ(va.va_mtime.tv_sec, 200);
	EXPECT_EQ(va.va_mtime.tv_nsec, 0);	// no microseconds: none
	EXPECT_EQ(va.va_ctime.tv_sec, 300);
	// Version 2 has no generation field; the microseconds of ctime, 42 here, go to va_gen and the
	// nanoseconds stay 0.
	EXPECT_EQ(va.va_ctime.tv_nsec, 0);
	EXPECT_EQ(va.va_gen, 42u);
}

TEST_F(NfsXdrTest, Version3RecordDecodes)
{
	vattr va = {};
	// A marker: version 3 carries no generation, so the decoder must not touch this value.
	va.va_gen = 9;
	ASSERT_EQ(decode({7, 0100640, 3, 1, 2, 0x1, 0x2, 0x0, 0x3000, 5, 6, 0, 0x99,
	    0xaaaa, 0x10000002, 100, 1, 200, 2, 300, 3}, true, &va, 50), 0);
	EXPECT_EQ(va.va_type, VFIFO);	// the type word decides in version 3
	// The mode word also has regular-file bits, 0100640, which are masked off and do not compete
	// with type 7.
	EXPECT_EQ(va.va_mode, 0640);
	EXPECT_EQ(va.va_size, 0x100000002ull);
	EXPECT_EQ(va.va_bytes, 0x3000u);
	EXPECT_EQ(va.va_rdev, kernel::dev_t((5 << 8) | 6));
	EXPECT_EQ(va.va_blocksize, 512);
	// The wire's file id is 64 bits, 0xaaaa then 0x10000002; the low word is what is kept.
	EXPECT_EQ(va.va_fileid, 0x10000002u);
	EXPECT_EQ(va.va_mtime.tv_sec, 200);
	EXPECT_EQ(va.va_mtime.tv_nsec, 2);
	EXPECT_EQ(va.va_gen, 9u);	// left as it was
	EXPECT_EQ(va.va_fsid, 0x1234u);
}

TEST_F(NfsXdrTest, TypeBeyondTheTableAndShortRecordsAreBadReplies)
{
	vattr va = {};
	for (bool v3 : {false, true}) {
		// Both records have their full length, 21 or 17 words, so that type 8 is the only reason
		// for refusal.
		std::vector<uint32_t> words(v3 ? 21 : 17, 0);
		words[0] = 8;
		mbuf *m = chain_of([&] {
			std::vector<uint8_t> b;
			for (uint32_t w : words)
				for (int s = 24; s >= 0; s -= 8)
					b.push_back(uint8_t(w >> s));
			return b;
		}());
		mbuf *md = m;
		caddr_t dpos = m->data;
		EXPECT_EQ(nfsm_fattr_decode(&md, &dpos, v3, 0, &va), EBADRPC);
		m_freem(m);
	}
	// Sixteen words with a valid type: one short of the 17 that version 2 needs, so here length
	// alone is at fault.
	EXPECT_EQ(decode({1, 0644, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, &va), EBADRPC);
}

vattr
novalue()
{
	vattr va;
	// All ones means "not set" to the attribute builders. The type is an enumeration and gets VNON
	// instead.
	memset(&va, 0xff, sizeof va);
	va.va_type = VNON;
	return va;
}

// Reads the chain without freeing it; the caller still owns it. Trailing bytes short of a word are
// ignored.
std::vector<uint32_t>
words_of(mbuf *m)
{
	std::vector<uint8_t> b = chain_bytes(m);
	std::vector<uint32_t> w;
	for (size_t i = 0; i + 4 <= b.size(); i += 4)
		w.push_back(be32_get(&b[i]));
	return w;
}

TEST_F(NfsXdrTest, Version3SettableAttributes)
{
	// The builder compares times with this clock. An mtime in second 1000 is sent as 1, "use the
	// server's time", with no time after it; second 999 is sent as 2 followed by seconds and
	// nanoseconds.
	time_second = 1000;
	// The wanted words are mode, uid, gid, size, atime and mtime, each a flag followed by its
	// value only when the flag is set. Size takes two words, so 0x100000003 appears as 1, 1, 3.
	struct {
		const char *what;
		void (*set)(vattr &);
		bool full;
		std::vector<uint32_t> want;
	} cases[] = {
		{"nothing", [](vattr &) {}, true, {0, 0, 0, 0, 0, 0}},
		{"mtime now", [](vattr &v) { v.va_mtime = {1000, 5}; }, true,
		    {0, 0, 0, 0, 0, 1}},
		{"mtime then", [](vattr &v) { v.va_mtime = {999, 5}; }, true,
		    {0, 0, 0, 0, 0, 2, 999, 5}},
		{"mode, uid, size", [](vattr &v) { v.va_mode = 0600; v.va_uid = 7;
		    v.va_size = 0x100000003ull; }, true, {1, 0600, 1, 7, 0, 1, 1, 3, 0, 0}},
		{"create drops uid and size", [](vattr &v) { v.va_mode = 0600; v.va_uid = 7;
		    v.va_size = 3; }, false, {1, 0600, 0, 0, 0, 0, 0}},
	};
	for (auto &c : cases) {
		vattr va = novalue();
		c.set(va);
		mbuf *m = m_get(M_DONTWAIT, MT_DATA);
		// The builder appends at bpos and extends the length, so the mbuf has to start out empty.
		m->len = 0;
		mbuf *mb = m;
		caddr_t bpos = m->data;
		nfsm_v3attrbuild_xx(&va, c.full, &mb, &bpos);
		EXPECT_EQ(words_of(m), c.want) << c.what;
		m_freem(m);
	}
}

TEST_F(NfsXdrTest, Version2SettableAttributes)
{
	vattr va = novalue();
	va.va_mode = 0644;
	va.va_mtime = {77, 3000};
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	m->len = 0;
	mbuf *mb = m;
	caddr_t bpos = m->data;
	nfsm_v2sattr_build(&va, VFIFO, &mb, &bpos);
	// Version 2 has fixed fields, with all ones for those not set. A FIFO travels as a character
	// device, hence 020644, and 3000 nanoseconds become 3 microseconds.
	std::vector<uint32_t> want = {020644, ~0u, ~0u, ~0u, ~0u, ~0u, 77, 3};
	EXPECT_EQ(words_of(m), want);
	m_freem(m);
}

TEST(NfsTypes, ModeBitsAndWireTypes)
{
	EXPECT_EQ(iftovt(0140000), VSOCK);
	EXPECT_EQ(iftovt(0170000), VBAD);
	// No file type has these bits, so the answer is VNON, whereas all four bits set give VBAD.
	EXPECT_EQ(iftovt(0030000), VNON);
	EXPECT_EQ(vttoif(VLNK), 0xa000);
	EXPECT_EQ(vttoif(VBAD), 0xf000);
	EXPECT_EQ(nfsv2_type[VFIFO], 4u);
	EXPECT_EQ(nfsv2_type[VSOCK], 0u);
	EXPECT_EQ(nfsv3_type[VSOCK], 6u);
	EXPECT_EQ(nfsv3_type[VBAD], 0u);
}

} // namespace
