// The version 4 client's COMPOUND marshalling: the format language, the
// frame, the operations' wire forms, attribute lists both ways, and the
// decoders' refusals of results that do not fit what was asked.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../nfs/nfs_fixture.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfs4client/nfs4_idmap.h"
#include "nfs4client/nfs4_rpc.h"
#include "nfs4client/nfs4_subs.h"
#include "nfs4client/nfs4dev.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/uio.h"
#include "sys/vnode.h"

using namespace kernel;

namespace {

// The tail goes in raw, with neither a length word nor padding, so a caller who wants a valid XDR
// opaque writes the zero bytes out, as the READ replies further down do.
std::vector<uint8_t>
bytes_of(std::initializer_list<uint32_t> words, const std::string &tail = "")
{
	std::vector<uint8_t> b = wire(words);
	b.insert(b.end(), tail.begin(), tail.end());
	return b;
}

// An XDR string: length word, bytes, padding.
std::vector<uint8_t>
xstr(const std::string &s)
{
	std::vector<uint8_t> b = wire({ uint32_t(s.size()) });
	b.insert(b.end(), s.begin(), s.end());
	// The outer modulo keeps a string that already ends on a word boundary from gaining four extra
	// zeros: 5 bytes get 3, 6 get 2, and 8 get (4 - 0) % 4 = 0.
	b.resize(b.size() + (4 - s.size() % 4) % 4);
	return b;
}

std::vector<uint8_t>
cat(std::initializer_list<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> b;
	for (const auto &p : parts)
		b.insert(b.end(), p.begin(), p.end());
	return b;
}

// Holds one request under construction. mreq stays at the head of the chain, while mb and bpos
// mark where the next byte goes and are moved on by each builder; cp carries the operation count
// and the sequencing state from one builder to the next.
struct Nfs4XdrTest : MbufTest {
	mbuf *mreq = nullptr, *mb = nullptr;
	caddr_t bpos = nullptr;
	nfs4_compound cp = {};

	void SetUp() override
	{
		host_kernel_init();
		MbufTest::SetUp();
		nfsm_v4init();
		// SetUp runs before every test, but the generator needs seeding only once per process,
		// hence the static.
		static bool seeded;
		if (!seeded) {
			arc4_init(nullptr);	// start-up seeds the generator
			seeded = true;
		}
		// What the module start brings up; no daemon opens the device.
		nfs4dev_init();
		idmap_init();
		fresh();
		nfs_v4initcompound(&cp);
	}
	void TearDown() override
	{
		nfs4dev_uninit();
		idmap_uninit();
		m_freem(mreq);
		MbufTest::TearDown();
	}
	// Starts an empty request without freeing the previous chain, so a test that builds twice must
	// call m_freem(mreq) first. It leaves cp alone: the operation count carries over unless the
	// test sets it.
	void fresh()
	{
		mreq = mb = nfsm_reqhead(0);
		bpos = mtod<caddr_t>(mb);
	}
	std::vector<uint8_t> built() { return chain_bytes(mreq); }
};

// A reply cursor over bytes cut into small mbufs.
struct reply {
	// Keeps the head for the destructor to free, since the decoders move md and dpos along the
	// chain. It must be declared ahead of them because both are initialised from it.
	mbuf *top;
	mbuf *md;
	caddr_t dpos;
	// The default cuts make values straddle mbufs: with a first piece of 5 bytes, the second word
	// (bytes 4 to 7) has one byte in the first mbuf and three in the next.
	explicit reply(const std::vector<uint8_t> &b, std::initializer_list<int> cuts = { 5, 3, 7 })
	    : top(chain_of(b, cuts)), md(top), dpos(mtod<caddr_t>(top))
	{
	}
	~reply() { m_freem(top); }
};

TEST_F(Nfs4XdrTest, FormatLettersWriteTheirWireForms)
{
	const char hello[] = "hello";
	// Both o and O take a count and a pointer, but o writes only the padded bytes while O puts the
	// length word in front. The 64-bit h goes out high word first.
	ASSERT_EQ(nfsm_buildf_xx(&mb, &bpos, "uhoOs", 7u, uint64_t(0x0102030405060708ull), 5u,
	    hello, 5u, hello, 2u, "ab"), 0);
	std::vector<uint8_t> want = cat({ wire({ 7, 0x01020304, 0x05060708 }),
	    { 'h', 'e', 'l', 'l', 'o', 0, 0, 0 }, xstr("hello"), xstr("ab") });
	EXPECT_EQ(built(), want);
}

TEST_F(Nfs4XdrTest, DissectReadsWordsBytesAndRefusesShortReplies)
{
	reply r(cat({ wire({ 9, 0, 42 }), { 'x', 'y', 'z', 0 }, wire({ 1 }) }));
	uint32_t u, last;
	uint64_t h;
	char xyz[3];
	// The count of 3 for o stores three bytes but consumes four, padding included; otherwise the
	// last u would start on the zero byte and not read 1. No terminator is stored, which is why
	// the string below is made with an explicit length.
	ASSERT_EQ(nfsm_dissectf_xx(&r.md, &r.dpos, "uhou", &u, &h, 3u, xyz, &last), 0);
	EXPECT_EQ(u, 9u);
	EXPECT_EQ(h, 42u);
	EXPECT_EQ(std::string(xyz, 3), "xyz");
	EXPECT_EQ(last, 1u);
	// The reply is used up by now, so even one more word is refused.
	EXPECT_EQ(nfsm_dissectf_xx(&r.md, &r.dpos, "u", &u), EBADRPC);
}

TEST_F(Nfs4XdrTest, CompoundFrameCountsItsOperations)
{
	// The count of 4 stands ahead of the operations on the wire but is known only after the last
	// of them, so finalize has to be the final call.
	ASSERT_EQ(nfsm_v4build_compound_xx(&cp, "mountnfs()", &mb, &bpos), 0);
	ASSERT_EQ(nfsm_v4build_simple_xx(&cp, NFSV4OP_PUTROOTFH, &mb, &bpos), 0);
	ASSERT_EQ(nfsm_v4build_lookup_xx(&cp, "export", 6, nullptr, &mb, &bpos), 0);
	ASSERT_EQ(nfsm_v4build_getfh_xx(&cp, &mb, &bpos), 0);
	ASSERT_EQ(nfsm_v4build_getattr_xx(&cp, &nfsv4_fsinfobm, &mb, &bpos), 0);
	ASSERT_EQ(nfsm_v4build_finalize_xx(&cp, &mb, &bpos), 0);
	// fsid 8, lease_time 10, maxread 30, maxwrite 31.
	uint32_t w0 = (1u << 8) | (1u << 10) | (1u << 30) | (1u << 31);
	std::vector<uint8_t> want = cat({ xstr("mountnfs()"), wire({ 0, 4, 24, 15 }),
	    xstr("export"), wire({ 10, 9, 2, w0, 0 }) });
	EXPECT_EQ(built(), want);
}

TEST_F(Nfs4XdrTest, SetclientidAndOpenArguments)
{
	nfs4_setclientid sc = {};
	sc.sc_id = "router-1";
	sc.sc_idlen = 8;
	sc.sc_netid = "tcp";
	sc.sc_netidlen = 3;
	sc.sc_uaddr = "";
	sc.sc_prog = 0x1234;
	ASSERT_EQ(nfsm_v4build_setclientid_xx(&cp, &sc, &mb, &bpos), 0);
	std::vector<uint8_t> b = built();
	// 44 bytes: operation 4, verifier 8, id 4 + 8, callback program 4, netid 4 + 3 + 1 of padding,
	// an empty address 4, and the closing word 4.
	ASSERT_EQ(b.size(), 4u + 8 + 12 + 4 + 8 + 4 + 4);
	EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), wire({ 35 }));
	// Bytes 4 to 11 are the client's verifier, whose value the test does not predict, so the
	// comparison resumes at byte 12.
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + 12, b.end()),
	    cat({ xstr("router-1"), wire({ 0x1234 }), xstr("tcp"), xstr(""),
		wire({ 0xca11bacc }) }));

	m_freem(mreq);
	fresh();
	nfs4_lowner owner = { 7, 0 };
	nfs4_open_ctx oc = {};
	oc.oc_owner = &owner;
	nfs4_open_args oa = {};
	oa.oa_flags = NFS4_FREAD | NFS4_FWRITE | NFS4_OCREAT;
	oa.oa_name = { "f", 1, nullptr, nullptr };
	oa.oa_ctx = &oc;
	oa.oa_clientid = 0x1122334455667788ull;
	cp.nfs4c_numops = 1;	// after a PUTFH
	ASSERT_EQ(nfsm_v4build_open_xx(&cp, &oa, &mb, &bpos), 0);
	// After the operation come the owner's sequence id 7, access 3 (read and write), deny 0, the
	// client id in two words, and the owner as a 4-byte opaque holding 0. The 0 just before the
	// name is the claim type, open by name.
	EXPECT_EQ(built(), cat({ wire({ 18, 7, 3, 0, 0x11223344, 0x55667788, 4, 0,
	    1, 0, 0, 0,	// create, unchecked, empty attributes
	    0 }), xstr("f") }));
	// This is the zero-based place of the OPEN in the compound: PUTFH is 0, so OPEN is 1.
	// nfs_v4postop later compares it with the number of results.
	EXPECT_EQ(cp.nfs4c_seqidused, 1u);
	EXPECT_EQ(cp.nfs4c_oc, &oc);
}

TEST_F(Nfs4XdrTest, AttributesWithoutANameGoOutAsNobody)
{
	vattr va;
	// Marks every field as unset, so only the two assigned below are sent: mode is attribute 33
	// and owner 36, bits 1 and 4 of the second bitmap word.
	vattr_null(&va);
	va.va_mode = 0644;
	va.va_uid = 1234;	// no daemon: no name
	ASSERT_EQ(nfsm_v4build_attrs_xx(&va, &mb, &bpos), 0);
	EXPECT_EQ(built(), cat({ wire({ 2, 0, (1u << 1) | (1u << 4), 4 + 12, 0644 }),
	    xstr("nobody") }));
}

// A GETATTR result head and a body.
std::vector<uint8_t>
getattr_reply(std::vector<uint8_t> body)
{
	return cat({ wire({ 9, 0 }), body });
}

// A body is the bitmap's word count, the bitmap, the byte length of the values, then the values.
// Type and size take 4 + 8 = 12 bytes, and a stated length of 16 or 8 is refused because it must
// match exactly what the bitmap's attributes use.
TEST_F(Nfs4XdrTest, AttributeListRefusals)
{
	// type 1, size 4 in word 0; owner 36 in word 1.
	uint32_t w0 = (1u << 1) | (1u << 4), w1 = 1u << (36 - 32);
	// Both lengths pad to 252 bytes, so the two owner cases carry the same value length and differ
	// only in the string's own length: 249 passes, 250 does not.
	std::string big(250, 'a'), ok(249, 'a');
	const struct {
		const char *what;
		std::vector<uint8_t> body;
		int error;
	} cases[] = {
		{ "type and size", wire({ 1, w0, 12, 1, 0, 99 }), 0 },
		{ "value length 4 over", wire({ 1, w0, 16, 1, 0, 99, 0 }), EBADRPC },
		{ "value length 4 under", wire({ 1, w0, 8, 1, 0, 99 }), EBADRPC },
		{ "three bitmap words", wire({ 3, w0, 0, 0, 12, 1, 0, 99 }), EBADRPC },
		{ "an attribute never asked for", wire({ 1, 1u << 2, 4, 0 }), EBADRPC },
		{ "short values", wire({ 1, w0, 12, 1 }), EBADRPC },
		{ "owner of 249 bytes", cat({ wire({ 2, 0, w1, 4 + 252 }), xstr(ok) }), 0 },
		{ "owner of 250 bytes", cat({ wire({ 2, 0, w1, 4 + 252 }), xstr(big) }), EBADRPC },
		{ "owner not UTF-8", cat({ wire({ 2, 0, w1, 8 }), xstr("a\xff") }), EBADRPC },
		{ "owner overlong UTF-8", cat({ wire({ 2, 0, w1, 8 }), xstr("\xc0\xaf") }), EBADRPC },
		{ "owner in UTF-8", cat({ wire({ 2, 0, w1, 8 }), xstr("\xc3\xa9") }), 0 },
		{ "empty bitmap", wire({ 0, 0 }), 0 },
	};
	for (const auto &c : cases) {
		reply r(getattr_reply(c.body));
		nfsv4_fattr fa;
		EXPECT_EQ(nfsm_v4dissect_getattr_xx(&cp, &fa, &r.md, &r.dpos), c.error) << c.what;
	}
}

TEST_F(Nfs4XdrTest, DecodedAttributesAndAnUnmappableOwner)
{
	uint32_t w0 = (1u << 1) | (1u << 4) | (1u << 20);
	uint32_t w1 = (1u << (33 - 32)) | (1u << (36 - 32)) | (1u << (53 - 32));
	// Values follow in ascending attribute number: type 4, size 8, fileid 8, mode 4, owner 4 + 9 +
	// 3 of padding, and mtime 8 + 4, which makes 52 bytes.
	reply r(getattr_reply(cat({ wire({ 2, w0, w1, 4 + 8 + 8 + 4 + 16 + 12, 2, 0, 4096,
	    0x1, 0x2, 0100755 }), xstr("who@where"), wire({ 0, 1700000000, 5 }) })));
	nfsv4_fattr fa;
	ASSERT_EQ(nfsm_v4dissect_getattr_xx(&cp, &fa, &r.md, &r.dpos), 0);
	EXPECT_EQ(fa.fa4_valid, FA4_TYPE | FA4_SIZE | FA4_FILEID | FA4_MODE | FA4_UID | FA4_MTIME);
	EXPECT_EQ(fa.fa4_type, 2u);
	EXPECT_EQ(fa.fa4_size, 4096u);
	// The wire value is 0x0000000100000002. Both halves contribute to the result; dropping the
	// high one would give 2.
	EXPECT_EQ(nfs_v4fileid4_to_fileid(fa.fa4_fileid), 0x3u);
	EXPECT_EQ(fa.fa4_mode, 0100755) << "the low half of the word";
	EXPECT_EQ(fa.fa4_uid, uint32_t(-2)) << "no daemon: the unknown owner";
	EXPECT_EQ(fa.fa4_mtime_sec, 1700000000);
	EXPECT_EQ(fa.fa4_mtime_nsec, 5u);
}

TEST_F(Nfs4XdrTest, FileHandleLengthBound)
{
	// 128 is the longest handle accepted, and an empty one is refused as well as one that is too
	// long.
	for (uint32_t len : { 128u, 129u, 0u }) {
		std::vector<uint8_t> b = wire({ 10, 0, len });
		b.resize(b.size() + len);
		reply r(b);
		nfs4_fhandle fh;
		EXPECT_EQ(nfsm_v4dissect_getfh_xx(&cp, &fh, &r.md, &r.dpos),
		    len == 128 ? 0 : EBADRPC) << len;
		if (len == 128)
			EXPECT_EQ(fh.fh_len, 128u);
	}
}

TEST_F(Nfs4XdrTest, ResultsOfAnotherOperationOrAFailureAreRefused)
{
	const struct { std::vector<uint8_t> b; int error; } cases[] = {
		{ wire({ 22, 0 }), 0 },		// PUTFH as expected
		{ wire({ 9, 0 }), EBADRPC },	// a GETATTR where PUTFH stands
		{ wire({ 22, 70 }), EBADRPC },	// PUTFH failed
		{ wire({ 22 }), EBADRPC },	// cut short
	};
	for (const auto &c : cases) {
		reply r(c.b);
		// A failed status is not translated here: 70 gives EBADRPC, not the ESTALE that
		// nfs4_nfserr_to_syserr returns for it.
		EXPECT_EQ(nfsm_v4dissect_simple_xx(&cp, NFSV4OP_PUTFH, 0, &r.md, &r.dpos), c.error);
	}
}

TEST_F(Nfs4XdrTest, OpenRepliesAndDelegations)
{
	nfs4_lowner owner = {};
	nfs4_open_ctx oc = {};
	oc.oc_owner = &owner;
	nfs4_open_args oa = {};
	oa.oa_ctx = &oc;
	for (uint32_t deleg : { 0u, 1u, 2u }) {
		// Cleared on each round so that a message found below was printed for this delegation
		// type, not left by the one before.
		host_console_clear();
		// stateid, change info, result flags, attribute bitmap, delegation
		reply r(wire({ 18, 0, 1, 2, 3, 4, 1, 0, 0, 0, 0, OPEN4_RESULT_CONFIRM, 1, 0,
		    deleg }));
		nfs4_changeinfo ci;
		int error = nfsm_v4dissect_open_xx(&cp, &oa, &ci, &r.md, &r.dpos);
		EXPECT_EQ(error, deleg == 0 ? 0 : EOPNOTSUPP) << deleg;
		if (deleg == 0) {
			EXPECT_EQ(oa.oa_rflags, OPEN4_RESULT_CONFIRM);
			// The stateid is kept as its 16 wire bytes, so the big-endian word 1 leaves its 1 in
			// byte 3, and the fourth word leaves its 4 in byte 15.
			EXPECT_EQ(oc.oc_stateid[3], 1);
			EXPECT_EQ(oc.oc_stateid[15], 4);
		} else {
			EXPECT_NE(strstr(host_console_text(),
			    "nfs4: client delegation not yet supported"), nullptr);
		}
	}
	// The bitmap of attributes set is only skipped: three words (as some
	// servers send) are taken, more than eight refused.
	const struct { uint32_t words; int error; } sets[] = { { 3, 0 }, { 8, 0 }, { 9, EBADRPC } };
	for (auto k : sets) {
		std::vector<uint32_t> w = { 18, 0, 1, 2, 3, 4, 1, 0, 0, 0, 0, 0, k.words };
		// Appends the announced number of bitmap words, all zero, so the delegation word lands
		// just after them and is found only if exactly that many are skipped.
		w.resize(w.size() + k.words);
		w.push_back(0);	// no delegation
		std::vector<uint8_t> b;
		for (uint32_t x : w) {
			std::vector<uint8_t> one = wire({ x });
			b.insert(b.end(), one.begin(), one.end());
		}
		reply r(b);
		nfs4_changeinfo ci;
		EXPECT_EQ(nfsm_v4dissect_open_xx(&cp, &oa, &ci, &r.md, &r.dpos), k.error) << k.words;
		// SETATTR's result also ends in a bitmap that is merely skipped, so three words pass here,
		// although a GETATTR reply with three is refused.
		reply sr(wire({ 34, 0, 3, 0x10, 0x2, 0 }));
		EXPECT_EQ(nfsm_v4dissect_setattr_xx(&cp, &sr.md, &sr.dpos), 0) << "SETATTR's three";
	}
}

TEST_F(Nfs4XdrTest, OpenDowngradeKeepsTheOtherModesOpen)
{
	nfs4_lowner owner = { 9, 0 };
	nfs4_open_ctx oc = {};
	oc.oc_owner = &owner;
	// Distinct byte values make a swapped or shifted stateid visible in the expected words, the
	// first being 0x00010203.
	for (int i = 0; i < NFSX_V4STATEID; i++)
		oc.oc_stateid[i] = uint8_t(i);
	cp.nfs4c_numops = 1;	// after a PUTFH
	ASSERT_EQ(nfsm_v4build_open_downgrade_xx(&cp, &oc, NFS4_FREAD, &mb, &bpos), 0);
	// After the stateid come the owner's sequence id 9, the access that remains (1, read) and deny
	// 0.
	EXPECT_EQ(built(), wire({ 21, 0x00010203, 0x04050607, 0x08090a0b, 0x0c0d0e0f, 9, 1, 0 }));
	EXPECT_EQ(cp.nfs4c_seqidused, 1u);
	EXPECT_EQ(cp.nfs4c_oc, &oc);
	reply ok(wire({ 21, 0, 0xaa, 0xbb, 0xcc, 0xdd }));
	// Success replaces the stateid in the open context, so the next operation on this open sends
	// the new one.
	ASSERT_EQ(nfsm_v4dissect_open_downgrade_xx(&cp, &oc, &ok.md, &ok.dpos), 0);
	EXPECT_EQ(oc.oc_stateid[3], 0xaa);
	EXPECT_EQ(oc.oc_stateid[15], 0xdd);
	const std::vector<uint8_t> refused[] = {
		wire({ 4, 0, 1, 2, 3, 4 }),	// a CLOSE's result
		wire({ 21, 10025 }),		// a failure
		wire({ 21, 0, 1, 2, 3 }),	// a stateid cut short
	};
	for (const auto &b : refused) {
		reply r(b);
		EXPECT_EQ(nfsm_v4dissect_open_downgrade_xx(&cp, &oc, &r.md, &r.dpos), EBADRPC);
	}
}

TEST_F(Nfs4XdrTest, SequenceIdAdvancesOnlyPastTheSequencedOperation)
{
	nfs4_lowner owner = { 5, 0 };
	nfs4_open_ctx oc = {};
	oc.oc_owner = &owner;
	// A compound stops at its first failure, so the status belongs to the last result. With the
	// OPEN at index 1, two results make 10026 the OPEN's own and the id stays at 5; with three,
	// the same status belongs to a later operation and the id moves to 6.
	const struct { uint32_t index, results, status, seqid; } cases[] = {
		{ 1, 2, 0, 6 },		// the OPEN's result came back
		{ 1, 1, 0, 5 },		// it did not
		{ 1, 0, 0, 5 },		// nothing decoded
		{ 1, 2, 10013, 6 },	// OPEN refused in the grace period: the id is used
		{ 1, 2, 2, 6 },		// no such file: used
		{ 1, 2, 10026, 5 },	// a bad sequence id is not
		{ 1, 2, 10022, 5 },	// nor a stale client id
		{ 1, 2, 10036, 5 },	// nor undecodable arguments
		{ 1, 3, 10026, 6 },	// the OPEN worked; a later operation failed
		{ 1, 1, 70, 5 },	// PUTFH failed: OPEN never ran
	};
	for (auto c : cases) {
		owner.nfs4_seqid = 5;
		nfs4_compound k = {};
		k.nfs4c_oc = &oc;
		k.nfs4c_seqidused = c.index;
		k.nfs4c_rep_nops = c.results;
		k.nfs4c_status = c.status;
		// The error passed in comes back unchanged, whatever happens to the sequence id.
		EXPECT_EQ(nfs_v4postop(&k, 7), 7);
		EXPECT_EQ(owner.nfs4_seqid, c.seqid) << c.results << " results, status " << c.status;
	}
}

TEST_F(Nfs4XdrTest, CompoundReplyHeadAndStatusMapping)
{
	// The head read here is the tag and the result count; the status word that precedes the tag in
	// a COMPOUND reply is not part of it.
	reply r(cat({ xstr("nfs4_getattr()"), wire({ 2 }) }));
	ASSERT_EQ(nfsm_v4dissect_compound_xx(&cp, &r.md, &r.dpos), 0);
	EXPECT_EQ(cp.nfs4c_rep_nops, 2u);
	// The tag claims 40 bytes but only 4 follow.
	reply shortr(wire({ 40, 0 }));
	EXPECT_EQ(nfsm_v4dissect_compound_xx(&cp, &shortr.md, &shortr.dpos), EBADRPC);
	// A status with no counterpart in the table passes through as its own number, as 10017 and
	// 10003 do.
	const struct { int status, error; } map[] = {
		{ 0, 0 }, { 2, ENOENT }, { 70, ESTALE }, { 10004, EOPNOTSUPP }, { 10010, EAGAIN },
		{ 10029, ELOOP }, { 10036, EBADRPC }, { 10016, EPERM }, { 10017, 10017 },
		{ 10003, 10003 },
	};
	for (auto m : map)
		EXPECT_EQ(nfs4_nfserr_to_syserr(m.status), m.error) << m.status;
}

TEST_F(Nfs4XdrTest, ReadDataGoesIntoTheTransferAndNoFurther)
{
	char buf[8] = {};
	// The transfer covers 6 of the 8 zeroed bytes, so the buffer still ends in a zero when it is
	// compared as a string.
	iovec iov = { buf, 6 };
	uio u = {};
	u.uio_iov = &iov;
	u.uio_iovcnt = 1;
	u.uio_resid = 6;
	u.uio_segflg = UIO_SYSSPACE;
	u.uio_rw = UIO_READ;
	uint32_t eof, len;
	reply big(bytes_of({ 25, 0, 1, 7 }, std::string("abcdefg\0", 8)));
	EXPECT_EQ(nfsm_v4dissect_read_xx(&cp, &u, &eof, &len, &big.md, &big.dpos), EBADRPC)
	    << "more data than asked";
	// The same uio serves again after the refusal, so the refused read must not have used any of
	// it: the final residue of 1 is 6 - 5.
	reply r(bytes_of({ 25, 0, 1, 5 }, std::string("abcde\0\0\0", 8)));
	ASSERT_EQ(nfsm_v4dissect_read_xx(&cp, &u, &eof, &len, &r.md, &r.dpos), 0);
	EXPECT_EQ(eof, 1u);
	EXPECT_EQ(std::string(buf), "abcde");
	EXPECT_EQ(u.uio_resid, 1);
}

} // namespace
