// The mbuf walkers: building across mbuf ends, dissecting items that
// straddle mbufs, skipping, lengths, handles and uio copies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfs_fixture.h"
#include "sys/errno.h"
#include "sys/uio.h"

using namespace kernel;

namespace {

struct NfsMbufTest : MbufTest {};

// A string put at every start offset near an mbuf's end encodes to the
// same bytes as when it fits: length word, bytes, zero padding.
TEST_F(NfsMbufTest, StringCrossingMbufsEncodesAsIfItFit)
{
	// The lengths cover no padding (0, 4 and 300), one to three bytes of it, and a string that
	// crosses into another mbuf wherever it starts.
	for (int len : {0, 1, 3, 4, 5, 255, 300}) {
		std::string s(len, 'a');
		for (int i = 0; i < len; i++)
			s[i] = char('a' + i % 26);
		std::vector<uint8_t> want = wire({uint32_t(len)});
		want.insert(want.end(), s.begin(), s.end());
		// Padding brings the string to a multiple of four: 5 bytes get 3 zeros.
		want.resize(want.size() + nfsm_rndup(len) - len, 0);
		// These leave a whole mbuf, 8, 4, 2 or no bytes, so the break falls in the string, right
		// behind the length word, inside that word or before it.
		for (int used : {0, MLEN - 8, MLEN - 4, MLEN - 2, MLEN}) {
			mbuf *m = m_get(M_DONTWAIT, MT_DATA);
			m->len = 0;
			caddr_t bpos = m->data;
			mbuf *mb = m;
			if (used > 0)
				memset(nfsm_build_xx(used, &mb, &bpos), 0x5a, used);
			// The limit is 300, the longest length tried, so that case also shows that a string
			// exactly at the limit is accepted.
			ASSERT_EQ(nfsm_strtom_xx(s.data(), len, 255 + 45, &mb, &bpos), 0);
			std::vector<uint8_t> got = chain_bytes(m);
			ASSERT_EQ(got.size(), used + want.size()) << len << " at " << used;
			EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin() + used))
			    << len << " at " << used;
			// The build position must be the end of the last mbuf, where the next item will be
			// added.
			EXPECT_EQ(bpos, mtod<caddr_t>(mb) + mb->len);
			m_freem(m);
		}
	}
}

TEST_F(NfsMbufTest, StringAboveLimitIsRefused)
{
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	m->len = 0;
	caddr_t bpos = m->data;
	mbuf *mb = m;
	EXPECT_EQ(nfsm_strtom_xx("abcdef", 6, 5, &mb, &bpos), ENAMETOOLONG);
	// The length is checked before anything is written, so no length word is left behind.
	EXPECT_EQ(m->len, 0);
	m_freem(m);
}

// An item cut across three mbufs comes back contiguous and whole, and the
// cursor continues right behind it; a chain that ends first gives null.
TEST_F(NfsMbufTest, DissectPullsStraddlingItemTogether)
{
	std::vector<uint8_t> bytes;
	for (int i = 0; i < 40; i++)
		bytes.push_back(uint8_t(i));
	mbuf *m = chain_of(bytes, {6, 0, 5, 20});
	mbuf *md = m;
	caddr_t dpos = m->data;
	auto *p = static_cast<uint8_t *>(nfsm_dissect_xx(4, &md, &dpos));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[0], 0);
	// The item takes bytes 4 and 5 from the first mbuf, five from the third and nine from the
	// fourth, passing the empty one.
	p = static_cast<uint8_t *>(nfsm_dissect_xx(16, &md, &dpos));
	ASSERT_NE(p, nullptr);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(p[i], 4 + i);
	p = static_cast<uint8_t *>(nfsm_dissect_xx(4, &md, &dpos));
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p[0], 20);
	EXPECT_EQ(p[3], 23);
	// 24 of the 40 bytes are used up, so 16 remain and a request for 20 must fail.
	EXPECT_EQ(nfsm_dissect_xx(20, &md, &dpos), nullptr);
	m_freem(m);
}

TEST_F(NfsMbufTest, DissectSkipsEmptyMbufsAndStopsAtEnd)
{
	mbuf *m = chain_of(wire({7, 8}), {0, 0, 4, 4});
	mbuf *md = m;
	caddr_t dpos = m->data;
	auto *tl = nfsm_dissect_xx(4, &md, &dpos);
	ASSERT_NE(tl, nullptr);
	EXPECT_EQ(fxdr_unsigned(tl), 7u);
	tl = nfsm_dissect_xx(4, &md, &dpos);
	ASSERT_NE(tl, nullptr);
	EXPECT_EQ(fxdr_unsigned(tl), 8u);
	EXPECT_EQ(nfsm_dissect_xx(4, &md, &dpos), nullptr);
	m_freem(m);
}

TEST_F(NfsMbufTest, AdvanceCrossesMbufsAndFailsPastEnd)
{
	mbuf *m = chain_of(wire({1, 2, 3, 4, 5}), {8, 4, 8});
	mbuf *md = m;
	caddr_t dpos = m->data;
	// 12 bytes end exactly where the second mbuf does, so the following read has to step into the
	// third.
	ASSERT_EQ(nfsm_adv_xx(12, &md, &dpos), 0);
	auto *tl = nfsm_dissect_xx(4, &md, &dpos);
	ASSERT_NE(tl, nullptr);
	EXPECT_EQ(fxdr_unsigned(tl), 4u);
	// Only 4 bytes are left behind the cursor.
	EXPECT_EQ(nfsm_adv_xx(8, &md, &dpos), EBADRPC);
	// A negative length must not move the cursor back.
	EXPECT_EQ(nfsm_adv_xx(-4, &md, &dpos), EBADRPC);
	m_freem(m);
}

// The limit itself is allowed. 0x80000004 is negative as an int and so would pass a plain
// comparison with the limit; it has to be refused even under the largest limit.
TEST_F(NfsMbufTest, LengthWordIsBounded)
{
	struct {
		uint32_t word;
		int limit;
		int error;
	} cases[] = {
		{255, 255, 0}, {256, 255, EBADRPC}, {0x80000004u, 0x7fffffff, EBADRPC}, {0, 0, 0},
	};
	for (auto &c : cases) {
		mbuf *m = chain_of(wire({c.word}));
		mbuf *md = m;
		caddr_t dpos = m->data;
		int s = -1;
		EXPECT_EQ(nfsm_strsiz_xx(&s, c.limit, &md, &dpos), c.error) << c.word;
		if (c.error == 0)
			EXPECT_EQ(s, int(c.word));
		m_freem(m);
	}
	mbuf *m = chain_of({1, 2});
	mbuf *md = m;
	caddr_t dpos = m->data;
	int s;
	// Here the length word itself is cut short, with 2 of its 4 bytes present.
	EXPECT_EQ(nfsm_strsiz_xx(&s, 10, &md, &dpos), EBADRPC);
	m_freem(m);
}

TEST_F(NfsMbufTest, FileHandleLengths)
{
	struct {
		bool v3;
		uint32_t len;
		int error;
	} cases[] = {
		{true, 64, 0}, {true, 65, EBADRPC}, {true, 0, EBADRPC}, {true, 5, 0},
		{true, 0xffffffffu, EBADRPC}, {false, 32, 0},
	};
	for (auto &c : cases) {
		// Version 3 puts a length word before the handle; version 2 has none and always uses 32
		// bytes.
		std::vector<uint8_t> b = c.v3 ? wire({c.len}) : std::vector<uint8_t>{};
		// 68 bytes are enough even for a length of 65 with its padding, so that case is refused
		// for its length and not for a short chain.
		for (int i = 0; i < 68; i++)
			b.push_back(uint8_t(i));
		mbuf *m = chain_of(b, {10});
		mbuf *md = m;
		caddr_t dpos = m->data;
		uint8_t *fh = nullptr;
		int fhlen = 0;
		EXPECT_EQ(nfsm_getfh_xx(&fh, &fhlen, c.v3, &md, &dpos), c.error) << c.len;
		if (c.error == 0) {
			EXPECT_EQ(fhlen, c.v3 ? int(c.len) : 32);
			EXPECT_EQ(fh[0], 0);
			EXPECT_EQ(fh[fhlen - 1], fhlen - 1);
		}
		m_freem(m);
	}
	// A handle whose padding is missing from the chain is short.
	mbuf *m = chain_of(wire({5, 0}));
	// A handle of 5 bytes takes 8 with its padding, and only 4 follow the length word.
	mbuf *md = m;
	caddr_t dpos = m->data;
	uint8_t *fh;
	int fhlen;
	EXPECT_EQ(nfsm_getfh_xx(&fh, &fhlen, true, &md, &dpos), EBADRPC);
	m_freem(m);
}

TEST_F(NfsMbufTest, HandleBuiltPerVersion)
{
	uint8_t fh[40];
	for (int i = 0; i < 40; i++)
		fh[i] = uint8_t(0xa0 + i);
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	m->len = 0;
	mbuf *mb = m;
	caddr_t bpos = m->data;
	ASSERT_EQ(nfsm_fhbytes_tom(fh, 32, false, &mb, &bpos), 0);
	ASSERT_EQ(nfsm_fhbytes_tom(fh, 6, true, &mb, &bpos), 0);
	// The refused handle must add nothing: the comparison below expects only the two handles
	// before it.
	EXPECT_EQ(nfsm_fhbytes_tom(fh, 31, false, &mb, &bpos), EBADRPC);
	std::vector<uint8_t> want(fh, fh + 32);
	auto lw = wire({6});
	want.insert(want.end(), lw.begin(), lw.end());
	// The version 3 handle of 6 bytes follows its length word and ends with two zeros, to make 8.
	want.insert(want.end(), fh, fh + 6);
	want.push_back(0);
	want.push_back(0);
	EXPECT_EQ(chain_bytes(m), want);
	m_freem(m);
}

// Data moves from a chain into a reading uio over two iovecs and the
// padding is skipped; a uio too small for the data is EFBIG.
TEST_F(NfsMbufTest, ChainToUioAndBack)
{
	std::vector<uint8_t> b;
	for (int i = 0; i < 7; i++)
		b.push_back(uint8_t(0x10 + i));
	b.push_back(0);
	auto tail = wire({0xdeadbeef});
	b.insert(b.end(), tail.begin(), tail.end());
	// The 7 data bytes lie in three mbufs while the target is split after 4, so the pieces to copy
	// end at different places on each side.
	mbuf *m = chain_of(b, {3, 2});
	mbuf *md = m;
	caddr_t dpos = m->data;
	char out1[4] = {}, out2[3] = {};
	iovec iov[2] = {{out1, 4}, {out2, 3}};
	uio u = {iov, 2, 0, 7, UIO_SYSSPACE, UIO_READ, nullptr};
	ASSERT_EQ(nfsm_mbuftouio(&md, &u, 7, &dpos), 0);
	EXPECT_EQ(u.uio_resid, 0);
	EXPECT_EQ(u.uio_offset, 7);
	EXPECT_EQ(out1[0], 0x10);
	EXPECT_EQ(out2[2], 0x16);
	// Reading the next word correctly shows that the cursor passed the padding byte, which is not
	// counted in the uio.
	auto *tl = nfsm_dissect_xx(4, &md, &dpos);
	ASSERT_NE(tl, nullptr);
	EXPECT_EQ(fxdr_unsigned(tl), 0xdeadbeefu);
	m_freem(m);

	m = chain_of(b);
	md = m;
	dpos = m->data;
	char small[4];
	iovec iov1 = {small, 4};
	uio u2 = {&iov1, 1, 0, 4, UIO_SYSSPACE, UIO_READ, nullptr};
	// 7 bytes are asked for but the uio has room for 4.
	EXPECT_EQ(nfsm_mbuftouio(&md, &u2, 7, &dpos), EFBIG);
	m_freem(m);

	// And back: 300 bytes out of a writing uio, padded, over a cluster.
	std::vector<char> src(301);
	for (int i = 0; i < 301; i++)
		src[i] = char(i);
	iovec wiov = {src.data(), 301};
	uio w = {&wiov, 1, 0, 301, UIO_SYSSPACE, UIO_WRITE, nullptr};
	m = m_get(M_DONTWAIT, MT_DATA);
	m->len = 0;
	mbuf *mb = m;
	caddr_t bpos = m->data;
	// 200 bytes already in place make the data start partway through the chain.
	memset(nfsm_build_xx(200, &mb, &bpos), 0, 200);
	ASSERT_EQ(nfsm_uiotombuf(&w, &mb, 301, &bpos), 0);
	std::vector<uint8_t> got = chain_bytes(m);
	// 301 bytes are padded to 304, so the zeros lie at 501 to 503.
	ASSERT_EQ(got.size(), 200u + 304u);
	for (int i = 0; i < 301; i++)
		ASSERT_EQ(got[200 + i], uint8_t(i));
	EXPECT_EQ(got[501], 0);
	EXPECT_EQ(got[503], 0);
	EXPECT_EQ(w.uio_resid, 0);
	m_freem(m);
}

} // namespace
