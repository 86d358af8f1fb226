// The RPC frame: call headers with their credential, identifiers, the
// stream record mark and the reply header's outcomes.
#include <gtest/gtest.h>

#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsproto.h"
#include "nfs/xdr_subs.h"
#include "nfs_fixture.h"
#include "sys/errno.h"
#include "sys/ucred.h"

using namespace kernel;

namespace {

// Builds RPC call headers and parses reply headers, comparing both word by word with what goes
// over the wire. The fixture's credential has uid 1001 and NGROUPS groups numbered from 500, so
// each group's place in a header can be told from its value. words() turns a chain into host-order
// words, leaving out a tail shorter than four bytes. The identifier counter is shared, so tests
// that check identifiers first set it with nfs_xid_set().
struct NfsRpcTest : MbufTest {
	ucred cr = {};
	void SetUp() override
	{
		MbufTest::SetUp();
		cr.cr_uid = 1001;
		cr.cr_ngroups = NGROUPS;
		for (int i = 0; i < NGROUPS; i++)
			cr.cr_groups[i] = gid_t(500 + i);
	}
	std::vector<uint32_t> words(mbuf *m)
	{
		std::vector<uint8_t> b = chain_bytes(m);
		std::vector<uint32_t> w;
		for (size_t i = 0; i + 4 <= b.size(); i += 4)
			w.push_back(be32_get(&b[i]));
		return w;
	}
};

TEST_F(NfsRpcTest, CallHeaderCarriesGroupsAfterTheFirstUpToTheLimit)
{
	struct {
		int max_groups;
		int sent;
	} cases[] = {{16, NGROUPS - 1}, {4, 4}, {0, 0}, {99, NGROUPS - 1}};
	for (auto &c : cases) {
		nfs_xid_set(41);
		int alen = nfs_authunix_len(&cr, c.max_groups);
		// The 20 bytes are stamp, machine name length, uid, gid and group count; each group sent
		// adds four.
		EXPECT_EQ(alen, 20 + 4 * c.sent);
		mbuf *args = m_get(M_DONTWAIT, MT_DATA);
		args->len = 8;
		memset(args->data, 0x77, 8);
		mbuf *last;
		uint32_t *xidp;
		mbuf *m = nfsm_rpchead(&cr, true, NFSPROC_LOOKUP, RPCAUTH_UNIX, alen, args, 8,
		    &last, &xidp);
		// The header fits in one mbuf, so it is both first and last, and the arguments are linked
		// behind it uncopied.
		EXPECT_EQ(last, m);
		EXPECT_EQ(m->next, args);
		// Outside the credential's body there are ten words, or 40 bytes: eight before it and the
		// empty verifier's two after it.
		EXPECT_EQ(m_pkthdr(m).len, 40 + alen + 8);
		std::vector<uint32_t> w = words(m);
		// Identifier 42 follows the 41 set above. Group 500 goes out as the gid and is not
		// repeated in the list, which starts at 501.
		std::vector<uint32_t> want = {42, 0, 2, NFS_PROG, 3, NFSPROC_LOOKUP, 1,
			uint32_t(alen), 0, 0, 1001, 500, uint32_t(c.sent)};
		for (int i = 1; i <= c.sent; i++)
			want.push_back(500 + i);
		want.push_back(0);
		want.push_back(0);
		want.push_back(0x77777777);
		want.push_back(0x77777777);
		EXPECT_EQ(w, want) << c.max_groups;
		EXPECT_EQ(be32_get(xidp), 42u);

		// The record mark goes in front without a new mbuf.
		mbuf *r = nfs_record_mark(m, M_DONTWAIT);
		ASSERT_EQ(r, m);
		// The mark counts the bytes behind it, not its own four, while the packet length grows to
		// include them.
		EXPECT_EQ(be32_get(r->data), RPC_LASTFRAG | uint32_t(40 + alen + 8));
		EXPECT_EQ(m_pkthdr(r).len, 44 + alen + 8);
		m_freem(r);
	}
}

TEST_F(NfsRpcTest, Version2CallsTranslateProcedures)
{
	// ACCESS, COMMIT and READDIRPLUS have no version 2 counterpart and share number 3; MKNOD
	// becomes CREATE, 9.
	struct {
		int v3;
		uint32_t v2;
	} cases[] = {{NFSPROC_LOOKUP, 4}, {NFSPROC_WRITE, 8}, {NFSPROC_MKNOD, 9},
		{NFSPROC_MKDIR, 14}, {NFSPROC_FSSTAT, 17}, {NFSPROC_ACCESS, 3},
		{NFSPROC_COMMIT, 3}, {NFSPROC_READDIRPLUS, 3}, {NFSPROC_RENAME, 11}};
	for (auto &c : cases) {
		mbuf *last;
		uint32_t *xidp;
		mbuf *m = nfsm_rpchead(&cr, false, c.v3, RPCAUTH_UNIX, nfs_authunix_len(&cr, 0),
		    nullptr, 0, &last, &xidp);
		std::vector<uint32_t> w = words(m);
		EXPECT_EQ(w[4], 2u);
		EXPECT_EQ(w[5], c.v2) << c.v3;
		m_freem(m);
	}
}

TEST_F(NfsRpcTest, IdentifierSkipsZero)
{
	// The counter steps before it is used: 0xffffffff comes first, then the wrap passes over 0 to
	// 1.
	nfs_xid_set(0xfffffffeu);
	EXPECT_EQ(nfs_xid_gen(), 0xffffffffu);
	EXPECT_EQ(nfs_xid_gen(), 1u);
	EXPECT_EQ(nfs_xid_gen(), 2u);
}

// A mark for a header without front room takes a new mbuf at the front.
TEST_F(NfsRpcTest, RecordMarkWithoutRoomPrepends)
{
	mbuf *m = chain_of(std::vector<uint8_t>(12, 1));
	mbuf *r = nfs_record_mark(m, M_DONTWAIT);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->next, m);
	EXPECT_EQ(m_pkthdr(r).len, 16);
	EXPECT_EQ(be32_get(r->data), RPC_LASTFRAG | 12u);
	m_freem(r);
}

TEST_F(NfsRpcTest, ReplyHeaderOutcomes)
{
	struct {
		const char *what;
		std::vector<uint8_t> bytes;
		bool v3;
		int error, status;
	} cases[] = {
		{"ok", wire({0, 0, 0, 0, 0}), true, 0, 0},
		{"verifier skipped", wire({0, 1, 6, 0xaaaaaaaa, 0xaaaa0000, 0, 0}), true, 0, 0},
		{"mismatch", wire({1, 0, 2, 2}), true, EOPNOTSUPP, 0},
		{"auth error, short", wire({1, 1}), true, EACCES, 0},
		{"not accepted", wire({0, 0, 0, 1}), true, EPROTONOSUPPORT, 0},
		{"v3 status keeps the reply", wire({0, 0, 0, 0, 2}), true, 2 | NFSERR_RETERR, 2},
		{"v2 status", wire({0, 0, 0, 0, 13}), false, 13, 13},
		{"stale", wire({0, 0, 0, 0, 70}), false, NFSERR_STALE, 70},
		{"status with the mark bit", wire({0, 0, 0, 0, 0x80000002u}), true, EBADRPC, 0},
		{"bad reply status", wire({2, 0, 0, 0, 0}), true, EBADRPC, 0},
		{"verifier past the end", wire({0, 1, 400, 0}), true, EBADRPC, 0},
		{"verifier too long", wire({0, 1, 404, 0}), true, EBADRPC, 0},
		{"verifier length negative", wire({0, 1, 0xfffffffcu, 0, 0}), true, EBADRPC, 0},
		{"no status", wire({0, 0, 0, 0}), true, EBADRPC, 0},
		{"empty", {0, 0}, true, EBADRPC, 0},
	};
	for (auto &c : cases) {
		// The first mbuf holds six bytes, so the second word lies across two mbufs and must still
		// be read whole.
		mbuf *m = chain_of(c.bytes, {6});
		mbuf *md = m;
		caddr_t dpos = m->data;
		// Starting from -1 shows that the status is written on every outcome, as 0 when the parse
		// fails before reaching one.
		int status = -1;
		EXPECT_EQ(nfs_reply_header(&md, &dpos, c.v3, &status), c.error) << c.what;
		EXPECT_EQ(status, c.status) << c.what;
		m_freem(m);
	}
}

} // namespace
