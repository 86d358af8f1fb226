// The server's request side: call headers and their credentials, the
// stream splitter, the reply header's refusals, the duplicate-request
// cache, the status tables and the handle decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfs_fixture.h"
#include "nfsserver/nfs_srv.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/socket.h"

using namespace kernel;

namespace {

// Exercises the NFS server's handling of requests up to the file system: parsing calls, splitting
// streams into records, building replies, caching duplicates and gathering writes. Requests are
// composed as 32-bit words, turned into big-endian bytes and placed in mbuf chains, often cut at
// awkward places. The server's mutex, tables and cache are global and set up once per process, so
// derived fixtures clean up what they put there. Calls on the cache, the stream splitter and the
// write queue are made with nfsd_mtx held. Helpers that end in an mbuf differ in ownership:
// reply_words frees the chain it reads, while records only copies.
struct NfsrvTest : MbufTest {
	void SetUp() override
	{
		MbufTest::SetUp();
		static bool once;
		if (!once) {
			mtx_init(&nfsd_mtx, "nfsd_mtx", nullptr, MTX_DEF);
			nfsrv_xdr_init();
			mtx_lock(&nfsd_mtx);
			nfsrv_initcache();
			mtx_unlock(&nfsd_mtx);
			once = true;
		}
	}
	// A call header: xid, CALL, RPC 2, program, version, procedure, then
	// the credential and verifier words given.
	static std::vector<uint32_t> call(uint32_t xid, uint32_t vers, uint32_t proc,
	    std::vector<uint32_t> cred, uint32_t prog = NFS_PROG, uint32_t rpcvers = 2)
	{
		// The second word, 0, marks a call; a reply would have 1 there.
		std::vector<uint32_t> w = { xid, 0, rpcvers, prog, vers, proc };
		w.insert(w.end(), cred.begin(), cred.end());
		return w;
	}
	// AUTH_UNIX with a machine name and groups, then an empty verifier.
	static std::vector<uint32_t> unix_cred(uint32_t uid, uint32_t gid,
	    std::vector<uint32_t> groups, uint32_t namelen = 4)
	{
		// Counts stamp, name length, name padded to a word, then uid, gid and group count, then
		// the groups. A 4-byte name and two groups give 4 + 4 + 4 + 12 + 8 = 32.
		uint32_t body = 4 + 4 + ((namelen + 3) & ~3u) + 12 + 4 * uint32_t(groups.size());
		std::vector<uint32_t> w = { RPCAUTH_UNIX, body, 77, namelen };
		for (uint32_t i = 0; i < (namelen + 3) / 4; i++)
			w.push_back(0x686f7374);
		w.push_back(uid);
		w.push_back(gid);
		w.push_back(uint32_t(groups.size()));
		w.insert(w.end(), groups.begin(), groups.end());
		w.push_back(0);
		w.push_back(0);
		return w;
	}
	static std::vector<uint8_t> bytes(const std::vector<uint32_t> &words)
	{
		std::vector<uint8_t> v;
		for (uint32_t w : words)
			for (int s = 24; s >= 0; s -= 8)
				v.push_back(uint8_t(w >> s));
		return v;
	}
	// Parses a request; the descriptor's chain is freed here.
	int parse(const std::vector<uint32_t> &words, nfsrv_desc *nd,
	    std::initializer_list<int> cuts = {})
	{
		std::memset(nd, 0, sizeof(*nd));
		mbuf *m = chain_of(bytes(words), cuts);
		// The parse cursor starts at the head of the chain and moves on with nd_pos, while nd_mrep
		// keeps the head for freeing.
		nd->nd_mrep = nd->nd_pos_mbuf = m;
		nd->nd_pos = mtod<caddr_t>(m);
		int error = nfs_getreq(nd, nullptr, 1);
		// Ownership is read back from the descriptor, because the parser may have released the
		// chain and cleared the pointer.
		if (nd->nd_mrep != nullptr)
			m_freem(nd->nd_mrep);
		nd->nd_mrep = nullptr;
		return error;
	}
	std::vector<uint32_t> reply_words(mbuf *m)
	{
		std::vector<uint8_t> b = chain_bytes(m);
		std::vector<uint32_t> w;
		for (size_t i = 0; i + 4 <= b.size(); i += 4)
			w.push_back(be32_get(&b[i]));
		m_freem(m);
		return w;
	}
};

TEST_F(NfsrvTest, CallHeaderGivesProcedureCredentialAndRefusals)
{
	// Two kinds of refusal are told apart. A call that can be answered returns 0 with procedure
	// 22, the no-op, and the reason in status: 73 to 76 for RPC version, program, program version
	// and procedure. One that cannot be understood returns EBADRPC and gets no such answer. In the
	// last row a count of 16 groups is followed by no group at all.
	struct Case {
		const char *what;
		std::vector<uint32_t> words;
		int error, proc, status, v3;
	} cases[] = {
		{ "v3 getattr", call(5, 3, 1, unix_cred(1001, 20, { 30, 10 })), 0, 1, 0, 1 },
		{ "v2 lookup is 3", call(5, 2, 4, unix_cred(1, 1, {})), 0, 3, 0, 0 },
		{ "v2 root is the no-op", call(5, 2, 3, unix_cred(1, 1, {})), 0, 22, 0, 0 },
		{ "v2 writecache is the no-op", call(5, 2, 7, unix_cred(1, 1, {})), 0, 22, 0, 0 },
		{ "rpc 3", call(5, 3, 1, unix_cred(1, 1, {}), NFS_PROG, 3), 0, 22, 73, 0 },
		{ "other program", call(5, 3, 1, unix_cred(1, 1, {}), 100005), 0, 22, 74, 0 },
		{ "version 4", call(5, 4, 1, unix_cred(1, 1, {})), 0, 22, 75, 0 },
		{ "v2 proc 18", call(5, 2, 18, unix_cred(1, 1, {})), 0, 22, 76, 0 },
		{ "v3 proc 23", call(5, 3, 23, unix_cred(1, 1, {})), 0, 22, 76, 1 },
		{ "null ignores flavour", call(5, 3, 0, { 0, 0, 0, 0 }), 0, 0, 0, 0 },
		{ "auth null refused", call(5, 3, 1, { 0, 0, 0, 0 }), 0, 22,
		  NFSERR_AUTHERR | AUTH_REJECTCRED, 1 },
		{ "credential over 400", call(5, 3, 1, { 1, 401, 0, 0 }), EBADRPC, 0, 0, 0 },
		{ "machine name 256", call(5, 3, 1, unix_cred(1, 1, {}, 256)), EBADRPC, 0, 0, 0 },
		{ "20 groups", call(5, 3, 1, unix_cred(1, 1, std::vector<uint32_t>(20, 7))),
		  EBADRPC, 0, 0, 0 },
		{ "short header", { 5, 0, 2, NFS_PROG }, EBADRPC, 0, 0, 0 },
		{ "a reply", { 5, 1, 2, NFS_PROG, 3, 1, 0, 0, 0, 0 }, EBADRPC, 0, 0, 0 },
		{ "groups past the end", { 5, 0, 2, NFS_PROG, 3, 1, 1, 40, 0, 0, 1, 1, 16 },
		  EBADRPC, 0, 0, 0 },
	};
	for (const Case &c : cases) {
		nfsrv_desc nd;
		EXPECT_EQ(parse(c.words, &nd), c.error) << c.what;
		// After a failed parse the descriptor's fields mean nothing and are not looked at.
		if (c.error != 0)
			continue;
		EXPECT_EQ(nd.nd_proc, c.proc) << c.what;
		EXPECT_EQ(nd.nd_status, c.status) << c.what;
		EXPECT_EQ(nd.nd_xid, 5u) << c.what;
		// Only a 1 is checked. A 0 leaves the flag open, as for the null procedure, whose call
		// here is version 3.
		if (c.v3)
			EXPECT_TRUE(nd.nd_flags & ND_NFSV3) << c.what;
	}
}

TEST_F(NfsrvTest, GroupsAreCappedAtSixteenAndSorted)
{
	nfsrv_desc nd;
	std::vector<uint32_t> groups;
	// Sixteen descending groups, 100 down to 85. With the gid 50 in the first slot only fifteen
	// fit, so 85 is dropped, and sorting gives 50, 86, ..., 100.
	for (uint32_t g = 0; g < 16; g++)
		groups.push_back(100 - g);
	// Cut the request so that the credential lies across mbufs.
	ASSERT_EQ(parse(call(9, 3, 1, unix_cred(1001, 50, groups)), &nd, { 30, 7, 40 }), 0);
	EXPECT_EQ(nd.nd_cred.cr_uid, 1001u);
	ASSERT_EQ(nd.nd_cred.cr_ngroups, 16);
	// The gid and the first 15 further groups, ascending.
	EXPECT_EQ(nd.nd_cred.cr_groups[0], 50u);
	EXPECT_EQ(nd.nd_cred.cr_groups[1], 86u);
	EXPECT_EQ(nd.nd_cred.cr_groups[15], 100u);
	for (int i = 1; i < 16; i++)
		EXPECT_LE(nd.nd_cred.cr_groups[i - 1], nd.nd_cred.cr_groups[i]);
}

TEST_F(NfsrvTest, RefusalRepliesHaveTheirRpcForms)
{
	struct Case {
		int status;
		// A leading 1 is a denied call, with the RPC versions 2 to 2 or an authentication reason
		// after it. A leading 0 is an accepted one: two words of empty verifier, then the accept
		// status. Status 75 adds the lowest and highest version served, 2 and 3. A void reply
		// stops after the accept status, whereas plain success adds the NFS status 0 as a fifth
		// word.
		std::vector<uint32_t> tail;	// after xid and REPLY
	} cases[] = {
		{ 73, { 1, 0, 2, 2 } },
		{ NFSERR_AUTHERR | AUTH_TOOWEAK, { 1, 1, 5 } },
		{ 74, { 0, 0, 0, 1 } },
		{ 75, { 0, 0, 0, 2, 2, 3 } },
		{ 76, { 0, 0, 0, 3 } },
		{ EBADRPC, { 0, 0, 0, 4 } },
		{ NFSERR_RETVOID, { 0, 0, 0, 0 } },
		{ 0, { 0, 0, 0, 0, 0 } },
	};
	for (const Case &c : cases) {
		nfsrv_desc nd{};
		nd.nd_xid = 0x01020304;
		nd.nd_flags = ND_NFSV3;
		nd.nd_proc = NFSPROC_NOOP;
		mbuf *mb;
		caddr_t bpos;
		// The reply header is built under the server's mutex, as in the other server calls here.
		mtx_lock(&nfsd_mtx);
		mbuf *m = nfs_rephead(0, &nd, c.status, &mb, &bpos);
		mtx_unlock(&nfsd_mtx);
		std::vector<uint32_t> want = { 0x01020304, 1 };
		want.insert(want.end(), c.tail.begin(), c.tail.end());
		EXPECT_EQ(reply_words(m), want) << c.status;
	}
}

TEST_F(NfsrvTest, StatusesAreMappedPerProcedureAndVersion)
{
	// In version 3 each procedure has its own set of permitted errors and its own fallback: EPERM
	// becomes ENOENT for REMOVE but EIO for LINK, and BADTYPE survives for MKNOD but not for
	// CREATE. The no-op takes the low 16 bits, so 0x10049 gives 0x49. In version 2 an error past
	// the table, such as 93, becomes EIO.
	struct Case {
		bool v3;
		int proc, error, status;
	} cases[] = {
		{ false, NFSPROC_LOOKUP, EINVAL, EIO },
		{ false, NFSPROC_LOOKUP, ESTALE, ESTALE },
		{ false, NFSPROC_LOOKUP, 93, EIO },
		{ false, NFSPROC_REMOVE, EPERM, EPERM },
		{ true, NFSPROC_SETATTR, NFSERR_NOT_SYNC, NFSERR_NOT_SYNC },
		{ true, NFSPROC_GETATTR, EACCES, EIO },
		{ true, NFSPROC_LOOKUP, EINVAL, ENOENT },
		{ true, NFSPROC_NULL, EIO, 0 },
		{ true, NFSPROC_NOOP, 0x10049, 0x49 },
		{ true, NFSPROC_REMOVE, EPERM, ENOENT },
		{ true, NFSPROC_LINK, EPERM, EIO },
		{ true, NFSPROC_MKNOD, NFSERR_BADTYPE, NFSERR_BADTYPE },
		{ true, NFSPROC_CREATE, NFSERR_BADTYPE, EIO },
	};
	for (const Case &c : cases) {
		nfsrv_desc nd{};
		nd.nd_flags = c.v3 ? ND_NFSV3 : 0;
		nd.nd_proc = c.proc;
		EXPECT_EQ(nfsrv_errmap(&nd, c.error), c.status) << c.proc << " " << c.error;
	}
}

TEST_F(NfsrvTest, HandlesOfTheWrongLengthAreGarbage)
{
	// A version 3 handle is preceded by its length, which must be 28, or 0 for the public handle.
	// Version 2 has no length word, just 32 bytes, so eight words are needed and three are too
	// few.
	struct Case {
		bool v3;
		std::vector<uint32_t> words;
		int error;
		bool pub;
	} cases[] = {
		{ true, { 28, 1, 2, 3, 4, 5, 6, 7 }, 0, false },
		{ true, { 0 }, 0, true },
		{ true, { 32, 1, 2, 3, 4, 5, 6, 7, 8 }, EBADRPC, false },
		{ true, { 64 }, EBADRPC, false },
		{ true, { 28, 1, 2 }, EBADRPC, false },
		{ false, { 1, 2, 3, 4, 5, 6, 7, 8 }, 0, false },
		{ false, { 1, 2, 3 }, EBADRPC, false },
	};
	for (const Case &c : cases) {
		nfsrv_desc nd{};
		nd.nd_flags = c.v3 ? ND_NFSV3 : 0;
		// The cut falls in the middle of the second word, so a handle has to be gathered from two
		// mbufs.
		mbuf *m = chain_of(bytes(c.words), { 6 });
		mbuf *md = m;
		caddr_t dpos = mtod<caddr_t>(m);
		nfsfh fh;
		EXPECT_EQ(nfsm_srvmtofh_xx(&fh, &nd, &md, &dpos), c.error);
		// The handle is filled in only by a successful decode, so it is not examined after an
		// error.
		if (c.error == 0)
			EXPECT_EQ(nfs_ispublicfh(&fh), c.pub ? 1 : 0);
		m_freem(m);
	}
}

TEST_F(NfsrvTest, NameAndStringLengthsAreChecked)
{
	// Both checks read the same length word. 0x80000000 is negative as a signed int and must be
	// refused rather than pass as a small value. Only a name that is too long has an error of its
	// own, ENAMETOOLONG.
	struct Case {
		uint32_t len;
		int name_error, str_error;
	} cases[] = {
		{ 1, 0, 0 }, { 255, 0, EBADRPC }, { 256, ENAMETOOLONG, EBADRPC }, { 0, EBADRPC, EBADRPC },
		{ 0x80000000u, EBADRPC, EBADRPC },
	};
	for (const Case &c : cases) {
		mbuf *m = chain_of(bytes({ c.len }));
		mbuf *md = m;
		caddr_t dpos = mtod<caddr_t>(m);
		int s;
		EXPECT_EQ(nfsm_srvnamesiz_xx(&s, NFS_MAXNAMLEN, &md, &dpos), c.name_error) << c.len;
		// The first call moved the cursor past the length, so it goes back to the start for the
		// second.
		md = m;
		dpos = mtod<caddr_t>(m);
		EXPECT_EQ(nfsm_srvstrsiz_xx(&s, 100, &md, &dpos), c.len <= 100 && c.len > 0 ? 0 :
		    EBADRPC) << c.len;
		m_freem(m);
	}
}

// A stream socket record holding only what the splitter uses.
struct StreamTest : NfsrvTest {
	nfsrv_sock slp{};
	void SetUp() override
	{
		NfsrvTest::SetUp();
		// The queue needs init before use, and it is done for every test because slp belongs to
		// the fixture object.
		slp.recq.init();
		slp.flag = sk_valid;
	}
	void TearDown() override
	{
		mtx_lock(&nfsd_mtx);
		// Records that were split off but never consumed are still queued with their chains. Each
		// is unlinked before it is freed, so first() never returns a freed one.
		while (nfsrv_inrec *r = slp.recq.first()) {
			slp.recq.remove(r);
			m_freem(r->m);
			free(r, M_NFSRVDESC);
		}
		mtx_unlock(&nfsd_mtx);
		// Bytes of an incomplete record remain outside the queue: unparsed in raw, or as collected
		// fragments in frag.
		if (slp.raw != nullptr)
			m_freem(slp.raw);
		if (slp.frag != nullptr)
			m_freem(slp.frag);
		NfsrvTest::TearDown();
	}
	// Plays the part of the socket: appends the bytes to the raw chain, then lets the splitter
	// take what is complete. The count cc has to grow by exactly the bytes added, and rawend has
	// to be the last mbuf, or the next call appends in the wrong place.
	int feed(const std::vector<uint8_t> &b, std::initializer_list<int> cuts = {})
	{
		mbuf *m = chain_of(b, cuts);
		int n = 0;
		for (mbuf *x = m; x != nullptr; x = x->next)
			n += x->len;
		if (slp.rawend != nullptr)
			slp.rawend->next = m;
		else
			slp.raw = m;
		while (m->next != nullptr)
			m = m->next;
		slp.rawend = m;
		slp.cc += n;
		mtx_lock(&nfsd_mtx);
		int error = nfsrv_getstream(&slp, NFSRV_WAIT);
		mtx_unlock(&nfsd_mtx);
		return error;
	}
	// Copies the queued records and leaves them on the queue, so it can be called repeatedly.
	std::vector<std::vector<uint8_t>> records()
	{
		std::vector<std::vector<uint8_t>> out;
		for (nfsrv_inrec *r = slp.recq.first(); r != nullptr; r = nfsrv_recq_t::next(r))
			out.push_back(chain_bytes(r->m));
		return out;
	}
};

// The mark is four big-endian bytes, its top bit saying "last fragment" and the rest the length.
// The length is not compared with the body, which lets a test announce more than it sends.
std::vector<uint8_t>
marked(uint32_t mark, std::vector<uint8_t> body)
{
	std::vector<uint8_t> v = { uint8_t(mark >> 24), uint8_t(mark >> 16), uint8_t(mark >> 8),
		uint8_t(mark) };
	v.insert(v.end(), body.begin(), body.end());
	return v;
}

TEST_F(StreamTest, FragmentsMakeOneRecordAtTheLastFragment)
{
	std::vector<uint8_t> a(8, 0xaa), b(12, 0xbb);
	ASSERT_EQ(feed(marked(8, a)), 0);
	EXPECT_TRUE(records().empty());
	// Only this mark has the last-fragment bit, so the record of 8 + 12 = 20 bytes appears now,
	// without either mark in it.
	ASSERT_EQ(feed(marked(RPC_LASTFRAG | 12, b)), 0);
	auto recs = records();
	ASSERT_EQ(recs.size(), 1u);
	std::vector<uint8_t> want = a;
	want.insert(want.end(), b.begin(), b.end());
	EXPECT_EQ(recs[0], want);
}

TEST_F(StreamTest, MarkSplitAcrossMbufsAndTwoRecordsInOneSegment)
{
	std::vector<uint8_t> one = marked(RPC_LASTFRAG | 8, std::vector<uint8_t>(8, 1));
	std::vector<uint8_t> two = marked(RPC_LASTFRAG | 4, std::vector<uint8_t>(4, 2));
	// Twenty bytes in all: 4 + 8 for the first record and 4 + 4 for the second. Of the third
	// mbuf's 10 bytes, 8 are the first body and 2 begin the second mark, whose other half comes in
	// the last mbuf.
	one.insert(one.end(), two.begin(), two.end());
	// The first mark lies in two mbufs, two bytes each; the second record
	// straddles the third mbuf.
	ASSERT_EQ(feed(one, { 2, 2, 10 }), 0);
	auto recs = records();
	ASSERT_EQ(recs.size(), 2u);
	EXPECT_EQ(recs[0], std::vector<uint8_t>(8, 1));
	EXPECT_EQ(recs[1], std::vector<uint8_t>(4, 2));
}

TEST_F(StreamTest, RecordSplitOverSegmentsIsQueuedAfterTheSecond)
{
	std::vector<uint8_t> rec = marked(RPC_LASTFRAG | 16, std::vector<uint8_t>(16, 3));
	// Nine bytes are the mark and five of the sixteen body bytes; the splitter has to remember the
	// length until the other eleven arrive.
	ASSERT_EQ(feed(std::vector<uint8_t>(rec.begin(), rec.begin() + 9)), 0);
	EXPECT_TRUE(records().empty());
	ASSERT_EQ(feed(std::vector<uint8_t>(rec.begin() + 9, rec.end())), 0);
	ASSERT_EQ(records().size(), 1u);
	EXPECT_EQ(records()[0], std::vector<uint8_t>(16, 3));
}

TEST_F(StreamTest, ZeroAndOversizedFragmentsDisconnect)
{
	EXPECT_EQ(feed(marked(RPC_LASTFRAG | 0, {})), EPERM);
	// The refused stream would normally be closed. To reuse the record, its length, raw chain and
	// byte count are all put back to the empty state.
	slp.reclen = 0;
	m_freem(slp.raw);
	slp.raw = slp.rawend = nullptr;
	slp.cc = 0;
	// Eight bytes are sent for a much longer fragment, so the refusal must come from the mark
	// alone, before the body is waited for.
	EXPECT_EQ(feed(marked(NFS_MAXPACKET + 1, std::vector<uint8_t>(8, 0))), EPERM);
}

TEST_F(StreamTest, RecordWithoutLastFragmentIsBounded)
{
	// Fragments that never end their record: each is accepted up to the
	// packet limit, and the record as a whole is refused past it.
	std::vector<uint8_t> frag = marked(8000, std::vector<uint8_t>(8000, 4));
	int error = 0;
	// Stops at the first refusal. Ten rounds, 80000 bytes, keep the loop finite if no refusal
	// comes.
	for (int i = 0; i < 10 && error == 0; i++)
		error = feed(frag);
	EXPECT_EQ(error, EPERM);
	EXPECT_TRUE(records().empty());
}

// The duplicate-request cache, datagram requests from one client.
struct CacheTest : NfsrvTest {
	uint8_t sin[16] = { 16, AF_INET, 0x03, 0x20, 10, 1, 0, 2 };
	// Differs from sin in a single byte, which is enough to make it another client.
	uint8_t other[16] = { 16, AF_INET, 0x03, 0x20, 10, 1, 0, 3 };
	void SetUp() override { NfsrvTest::SetUp(); }
	void TearDown() override
	{
		// The cache outlives the fixture, so entries left behind would meet the requests of later
		// tests.
		mtx_lock(&nfsd_mtx);
		nfsrv_cleancache();
		mtx_unlock(&nfsd_mtx);
		NfsrvTest::TearDown();
	}
	nfsrv_desc desc(uint32_t xid, int proc, uint8_t *addr, bool v3 = true)
	{
		nfsrv_desc nd{};
		nd.nd_xid = xid;
		nd.nd_proc = proc;
		nd.nd_flags = v3 ? ND_NFSV3 : 0;
		// A datagram address is what makes a request cacheable; a test clears nd_dgram_addr to
		// stand for a stream.
		nd.nd_addr = nd.nd_dgram_addr = reinterpret_cast<sockaddr *>(addr);
		return nd;
	}
	int get(nfsrv_desc *nd, mbuf **rep)
	{
		*rep = nullptr;
		mtx_lock(&nfsd_mtx);
		int v = nfsrv_getcache(nd, rep);
		mtx_unlock(&nfsd_mtx);
		return v;
	}
	// Records the outcome of a request. The caller keeps ownership of m and frees it itself,
	// whether or not it was saved.
	void update(nfsrv_desc *nd, int valid, mbuf *m)
	{
		mtx_lock(&nfsd_mtx);
		nfsrv_updatecache(nd, valid, m);
		mtx_unlock(&nfsd_mtx);
	}
};

TEST_F(CacheTest, InProgressIsDroppedAndDoneNonIdempotentIsReplayed)
{
	nfsrv_desc nd = desc(100, NFSPROC_REMOVE, sin);
	mbuf *rep;
	EXPECT_EQ(get(&nd, &rep), cache_doit);
	// The same request again while the first has no outcome yet: it is dropped, because running it
	// twice would remove twice.
	EXPECT_EQ(get(&nd, &rep), cache_drop);
	mbuf *reply = chain_of(bytes({ 100, 1, 0, 0, 0, 0, 0, 0xabcd }));
	update(&nd, 1, reply);
	EXPECT_EQ(get(&nd, &rep), cache_reply);
	ASSERT_NE(rep, nullptr);
	EXPECT_EQ(chain_bytes(rep), chain_bytes(reply));
	// The replayed chain is the caller's own, separate from the one handed to update, so both are
	// freed.
	m_freem(rep);
	m_freem(reply);
}

TEST_F(CacheTest, Version2StatusRepliesAreRebuiltFromTheStatus)
{
	nfsrv_desc nd = desc(101, NFSPROC_REMOVE, sin, false);
	mbuf *rep;
	EXPECT_EQ(get(&nd, &rep), cache_doit);
	nd.nd_status = 0;
	mbuf *reply = chain_of(bytes({ 101, 1, 0, 0, 0, 0, 0 }));
	update(&nd, 1, reply);
	// Freed before the replay, so the words compared below cannot come from this chain; the last
	// of them is the status 0.
	m_freem(reply);
	EXPECT_EQ(get(&nd, &rep), cache_reply);
	EXPECT_EQ(reply_words(rep), (std::vector<uint32_t>{ 101, 1, 0, 0, 0, 0, 0 }));
}

TEST_F(CacheTest, IdempotentAndFailedRequestsRunAgain)
{
	mbuf *rep;
	nfsrv_desc ga = desc(102, NFSPROC_GETATTR, sin);
	EXPECT_EQ(get(&ga, &rep), cache_doit);
	mbuf *reply = chain_of(bytes({ 102, 1 }));
	update(&ga, 1, reply);
	// GETATTR may be repeated without harm, so even a valid outcome is not replayed.
	EXPECT_EQ(get(&ga, &rep), cache_doit);
	nfsrv_desc rm = desc(103, NFSPROC_REMOVE, sin);
	EXPECT_EQ(get(&rm, &rep), cache_doit);
	// An outcome marked invalid leaves nothing to replay, so a retransmission gets a new chance
	// although REMOVE is not idempotent.
	update(&rm, 0, reply);
	EXPECT_EQ(get(&rm, &rep), cache_doit);
	m_freem(reply);
}

TEST_F(CacheTest, OtherClientOrProcedureIsAnotherRequestAndStreamsAreNotCached)
{
	mbuf *rep;
	nfsrv_desc a = desc(104, NFSPROC_REMOVE, sin);
	EXPECT_EQ(get(&a, &rep), cache_doit);
	nfsrv_desc b = desc(104, NFSPROC_REMOVE, other);
	EXPECT_EQ(get(&b, &rep), cache_doit);
	// Address and transaction id match the first request, yet another procedure makes it a
	// different one.
	nfsrv_desc c = desc(104, NFSPROC_RMDIR, sin);
	EXPECT_EQ(get(&c, &rep), cache_doit);
	nfsrv_desc s = desc(104, NFSPROC_REMOVE, sin);
	s.nd_dgram_addr = nullptr;
	EXPECT_EQ(get(&s, &rep), cache_doit);
	// A cached request would be dropped here as in progress; a stream's runs again.
	EXPECT_EQ(get(&s, &rep), cache_doit);
}

TEST_F(CacheTest, TheEntryPastTheLimitRecyclesTheOldest)
{
	mbuf *rep;
	// Transaction ids 1000 to 3048 are all distinct and never completed, so each takes an entry of
	// its own. With room for 2048, the last one has to reuse the entry of 1000.
	for (uint32_t x = 0; x < 2049; x++) {
		nfsrv_desc nd = desc(1000 + x, NFSPROC_REMOVE, sin);
		ASSERT_EQ(get(&nd, &rep), cache_doit);
	}
	// The first is gone (run again); the last is still in progress.
	nfsrv_desc first = desc(1000, NFSPROC_REMOVE, sin);
	EXPECT_EQ(get(&first, &rep), cache_doit);
	nfsrv_desc last = desc(1000 + 2048, NFSPROC_REMOVE, sin);
	EXPECT_EQ(get(&last, &rep), cache_drop);
}

// The reserved-port rule refuses a request before the cache sees it: a
// replayed request from a high port takes no copy of the saved reply, and
// a new one leaves no entry in progress to drop its real retransmissions.
TEST_F(CacheTest, RefusedPortsStayOutOfTheCache)
{
	// The same host as sin with another port, so only the port can be the reason for refusal.
	uint8_t high[16] = { 16, AF_INET, 0x0f, 0xa0, 10, 1, 0, 2 };
	mbuf *rep;
	nfsrv_desc nd = desc(110, NFSPROC_REMOVE, sin);
	EXPECT_EQ(get(&nd, &rep), cache_doit);
	mbuf *reply = chain_of(bytes({ 110, 1, 0, 0, 0, 0, 0, 0xabcd }));
	update(&nd, 1, reply);
	struct Case {
		const char *what;
		uint32_t xid;
		int verdict_after;	// from the reserved port, once refused
	} cases[] = {
		{ "done and saved", 110, cache_reply },
		{ "never seen", 111, cache_doit },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		nfsrv_desc refused = desc(c.xid, NFSPROC_REMOVE, high);
		mtx_lock(&nfsd_mtx);
		// Refusal is not a drop: the request is turned into a no-op with an authentication status,
		// and the caller carries on and answers it.
		EXPECT_EQ(nfsrv_admit(&refused, &rep), cache_doit);
		EXPECT_EQ(rep, nullptr);
		EXPECT_EQ(refused.nd_proc, NFSPROC_NOOP);
		EXPECT_EQ(refused.nd_status, NFSERR_AUTHERR | AUTH_TOOWEAK);
		// The loop records the refusal's reply as it records any.
		mbuf *refusal = chain_of(bytes({ c.xid, 1, 1, 1, 5 }));
		// This must neither overwrite the reply saved for 110 nor create an entry for 111. The
		// retry from the reserved port below tells: the first is replayed unchanged, the second
		// runs as new.
		nfsrv_updatecache(&refused, 1, refusal);
		mtx_unlock(&nfsd_mtx);
		m_freem(refusal);
		nfsrv_desc again = desc(c.xid, NFSPROC_REMOVE, sin);
		mtx_lock(&nfsd_mtx);
		EXPECT_EQ(nfsrv_admit(&again, &rep), c.verdict_after);
		mtx_unlock(&nfsd_mtx);
		if (rep != nullptr) {
			EXPECT_EQ(chain_bytes(rep), chain_bytes(reply));
			m_freem(rep);
		}
	}
	m_freem(reply);
}

// Offsets and counts are unsigned 64-bit on the wire; a file offset is
// signed. The range check and the count of a READ, in a table.
TEST_F(NfsrvTest, WireOffsetsAreCheckedBeforeTheirSums)
{
	// One past the largest signed 64-bit offset. A range is accepted when its end stays below
	// this: top - 32769 plus 32768 ends at top - 1 and passes, one byte further does not.
	constexpr uint64_t top = uint64_t(1) << 63;
	struct Range {
		uint64_t off, count;
		bool ok;
	} ranges[] = {
		{ 0, 0, true },
		{ 0, 32768, true },
		{ top - 1, 0, true },
		{ top - 32769, 32768, true },
		{ top - 32768, 32768, false },	// ends past the last offset
		{ top, 0, false },
		{ top, 1, false },
		{ ~uint64_t(0), 1, false },	// wraps to 0 unchecked
		{ ~uint64_t(0) - 100, 200, false },
		{ 1, top - 1, false },
	};
	for (const Range &r : ranges)
		EXPECT_EQ(nfsrv_range_ok(r.off, r.count), r.ok) << r.off << " + " << r.count;
	// The count is the smaller of the request and what is left of the file: at 3996 of 4096 that
	// is 100. At or past the end it is 0, which has to be decided before subtracting, as unsigned
	// values would wrap.
	struct Read {
		uint64_t off;
		int reqlen;
		uint64_t size;
		int count;
	} reads[] = {
		{ 0, 4096, 4096, 4096 },
		{ 3996, 4096, 4096, 100 },
		{ 4096, 4096, 4096, 0 },
		{ 5000, 4096, 4096, 0 },
		{ 0, 32768, 0, 0 },
		{ top, 65536, 100, 0 },		// the old sum gave 65536 + 100
		{ top + 4096, 32768, 1 << 20, 0 },
		{ ~uint64_t(0), 32768, 1 << 20, 0 },
		{ ~uint64_t(0) - 10, 32768, ~uint64_t(0) >> 1, 0 },
		{ (~uint64_t(0) >> 1) - 10, 32768, ~uint64_t(0) >> 1, 10 },
	};
	for (const Read &r : reads)
		EXPECT_EQ(nfsrv_readcount(r.off, r.reqlen, r.size), r.count)
		    << r.off << " " << r.reqlen << " " << r.size;
}

// A reply's data read into a word-rounded space is cut to what was read,
// and its pad bytes are zeroes, never what the buffer held before.
TEST_F(NfsrvTest, ReadDataIsCutToItsWordAndThePadZeroed)
{
	struct Case {
		int filled, got;
	} cases[] = {
		{ 1024, 1024 }, { 1024, 1023 }, { 1024, 1022 }, { 1024, 1021 }, { 1024, 1020 },
		{ 1024, 1 }, { 1024, 700 }, { 8, 5 },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.got);
		mbuf *m = chain_of(std::vector<uint8_t>(size_t(c.filled), 0xee));
		nfsrv_trimdata_reply(m, c.filled, c.got);
		std::vector<uint8_t> b = chain_bytes(m);
		// The length is rounded up to a word: 1021 bytes read leave 1024 with three zero bytes,
		// and 1 byte read leaves 4.
		ASSERT_EQ(b.size(), size_t(nfsm_rndup(c.got)));
		for (size_t i = 0; i < b.size(); i++)
			ASSERT_EQ(b[i], i < size_t(c.got) ? 0xee : 0) << "byte " << i;
		m_freem(m);
	}
}

TEST_F(NfsrvTest, AdjTrimsTheTailAndZeroesPadding)
{
	mbuf *m = chain_of(std::vector<uint8_t>(20, 0xee), { 8, 12 });
	// Takes 3 bytes off the end and zeroes the last 2 of those that remain, which are bytes 15 and
	// 16.
	nfsm_adj(m, 3, 2);
	std::vector<uint8_t> b = chain_bytes(m);
	ASSERT_EQ(b.size(), 17u);
	EXPECT_EQ(b[14], 0xee);
	EXPECT_EQ(b[15], 0);
	EXPECT_EQ(b[16], 0);
	// The second mbuf has only 9 bytes left, so removing 12 empties it and takes 3 from the first,
	// leaving 5.
	nfsm_adj(m, 12, 1);
	b = chain_bytes(m);
	ASSERT_EQ(b.size(), 5u);
	EXPECT_EQ(b[4], 0);
	m_freem(m);
}

} // namespace

namespace {

// Gathered version 2 writes queued on a socket record, with a delay long
// enough that none is written here.
struct GatherTest : NfsrvTest {
	nfsrv_sock slp{};
	int saved_delay = 0;
	void SetUp() override
	{
		NfsrvTest::SetUp();
		slp.recq.init();
		slp.flag = sk_valid;
		saved_delay = nfsrvw_procrastinate;
		// The delay is global, hence saved first and restored in TearDown.
		nfsrvw_procrastinate = 600 * 1000000;
	}
	void TearDown() override
	{
		nfsrvw_procrastinate = saved_delay;
		drain();
		NfsrvTest::TearDown();
	}
	// Frees each queued leader after the followers merged into it. Followers are chained through
	// the same nd_timeq_next field, so a link is always read before its descriptor is freed.
	void drain()
	{
		while (nfsrv_desc *nd = slp.timeq) {
			slp.timeq = nd->nd_timeq_next;
			while (nfsrv_desc *m = nd->nd_merged) {
				nd->nd_merged = m->nd_timeq_next;
				nfsrv_freedesc(m);
			}
			nfsrv_freedesc(nd);
		}
		// The hash lists lead to the descriptors just freed, so their heads are cleared before slp
		// takes new writes.
		for (auto &h : slp.wdelayhash)
			h = nullptr;
	}
	// A version 2 WRITE of len bytes at off, from uid, its bytes fill (by
	// default the offset's kilobyte).
	nfsrv_desc *write(uint32_t off, int len, uid_t uid, uint32_t xid, int sent = -1,
	    int fill = -1)
	{
		// Eight words of handle, then an unused word, the offset, another unused word and the data
		// length; the data follows. A sent value below len makes the claim longer than the data.
		std::vector<uint32_t> words = { 1, 2, 3, 4, 5, 6, 7, 0, 0, off, 0, uint32_t(len) };
		std::vector<uint8_t> b = bytes(words);
		b.insert(b.end(), size_t(sent < 0 ? len : sent),
		    fill < 0 ? uint8_t(off >> 10) : uint8_t(fill));
		// Allocated from the server's descriptor type because nfsrv_freedesc releases it, in drain
		// or in the test.
		auto *nd = static_cast<nfsrv_desc *>(malloc(sizeof(nfsrv_desc), M_NFSRVDESC,
		    M_WAITOK | M_ZERO));
		// No piece larger than a cluster.
		mbuf *m = chain_of(b, { 40, 100, 2000, 2000, 2000, 2000, 2000 });
		nd->nd_mrep = nd->nd_pos_mbuf = m;
		nd->nd_pos = mtod<caddr_t>(m);
		nd->nd_proc = NFSPROC_WRITE;
		nd->nd_xid = xid;
		nd->nd_cred.cr_uid = uid;
		nd->nd_cred.cr_ngroups = 1;
		return nd;
	}
	void gather(nfsrv_desc *nd)
	{
		mbuf *rep;
		mtx_lock(&nfsd_mtx);
		EXPECT_EQ(nfsrv_writegather(&nd, &slp, nullptr, &rep), 0);
		mtx_unlock(&nfsd_mtx);
		// A null nd with no reply means that the write was queued and its answer is postponed. The
		// caller's own pointer still names the queued descriptor.
		EXPECT_EQ(nd, nullptr);
		EXPECT_EQ(rep, nullptr);
	}
	static int chain_len(mbuf *m)
	{
		int n = 0;
		for (; m != nullptr; m = m->next)
			n += m->len;
		return n;
	}
};

TEST_F(GatherTest, ContiguousWritesOfOneCredentialMerge)
{
	nfsrv_desc *a = write(0, 8192, 1001, 1), *b = write(8192, 8192, 1001, 2);
	gather(a);
	gather(b);
	// The second joined the first: one queued leader, 16384 bytes of data.
	ASSERT_EQ(slp.timeq, a);
	EXPECT_EQ(a->nd_timeq_next, nullptr);
	EXPECT_EQ(a->nd_merged, b);
	EXPECT_EQ(a->nd_end_off, 16384);
	// The leader's chain now holds both writes' data without their headers, and the follower has
	// given its chain up.
	EXPECT_EQ(chain_len(a->nd_mrep), 16384);
	EXPECT_EQ(b->nd_mrep, nullptr);
}

TEST_F(GatherTest, OtherCredentialsAndGapsStayApart)
{
	// The second write is contiguous but has another uid; the third has the right uid but starts
	// at 40000, far past 8192. Each fails one condition for merging.
	nfsrv_desc *a = write(0, 8192, 1001, 1), *b = write(8192, 8192, 1002, 2);
	nfsrv_desc *c = write(40000, 100, 1001, 3);
	gather(a);
	gather(b);
	gather(c);
	EXPECT_EQ(a->nd_merged, nullptr);
	EXPECT_EQ(a->nd_end_off, 8192);
	int queued = 0;
	for (nfsrv_desc *nd = slp.timeq; nd != nullptr; nd = nd->nd_timeq_next)
		queued++;
	EXPECT_EQ(queued, 3);
}

// Merged writes leave the file as the writes one after another would: where
// a later write overlaps a queued one, its bytes are written.
TEST_F(GatherTest, TheNewerBytesWinWhereWritesOverlap)
{
	struct Write {
		uint32_t off;
		int len;
	};
	// In the last case the second write starts at 6000, past 4096, and waits on its own until the
	// third, covering 2000 to 7000, touches both. The result is 8000 bytes, in which the third
	// write's bytes replace the second's from 6000 to 7000.
	struct Case {
		const char *what;
		std::vector<Write> writes;	// in arrival order, all merged into the first
	} cases[] = {
		{ "overlapping the tail", { { 0, 8192 }, { 4096, 8192 } } },
		{ "inside", { { 0, 8192 }, { 1024, 1024 } } },
		{ "at the leader's end", { { 0, 8192 }, { 7168, 1024 } } },
		{ "inside, then the tail", { { 0, 8192 }, { 1024, 1024 }, { 6000, 4000 } } },
		{ "joining a queued one", { { 0, 4096 }, { 6000, 2000 }, { 2000, 5000 } } },
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		// A model of the file: every write is applied in arrival order, each with its own fill
		// byte, so later bytes overwrite earlier ones.
		std::vector<uint8_t> file;
		std::vector<nfsrv_desc *> nds;
		for (size_t i = 0; i < c.writes.size(); i++) {
			const Write &w = c.writes[i];
			int fill = 0xa0 + int(i);
			if (file.size() < w.off + size_t(w.len))
				file.resize(w.off + size_t(w.len));
			std::fill_n(file.begin() + w.off, w.len, uint8_t(fill));
			nds.push_back(write(w.off, w.len, 1001, uint32_t(20 + i), -1, fill));
			gather(nds.back());
		}
		nfsrv_desc *a = nds[0];
		ASSERT_EQ(slp.timeq, a);
		EXPECT_EQ(a->nd_timeq_next, nullptr);
		EXPECT_EQ(a->nd_end_off, int64_t(file.size()));
		std::vector<uint8_t> got = chain_bytes(a->nd_mrep);
		ASSERT_EQ(got.size(), file.size());
		// Finds the first differing byte, which is easier to read in a failure than two whole
		// buffers.
		auto diff = std::mismatch(got.begin(), got.end(), file.begin());
		EXPECT_EQ(diff.first - got.begin(), ptrdiff_t(file.size())) << "first byte differing";
		// Every follower gets its reply with the leader.
		size_t merged = 0;
		for (nfsrv_desc *m = a->nd_merged; m != nullptr; m = m->nd_timeq_next)
			merged++;
		// Followers of a queued write that is itself absorbed must move to the leader's list too,
		// or their clients would get no reply.
		EXPECT_EQ(merged, c.writes.size() - 1);
		// The cases share one socket record, so the queue has to be empty before the next.
		drain();
	}
}

// A merged group is checked against the export with its leader's address:
// writes of another client, even with the same credential, stay apart.
TEST_F(GatherTest, OnlyOneClientsWritesAreGathered)
{
	uint8_t one[16] = { 16, AF_INET, 0x03, 0x20, 10, 1, 0, 2 };
	uint8_t other[16] = { 16, AF_INET, 0x03, 0x20, 10, 1, 0, 3 };
	// Equal bytes at another place in memory: clients must be compared by address contents, not by
	// pointer.
	uint8_t one_again[16] = { 16, AF_INET, 0x03, 0x20, 10, 1, 0, 2 };
	nfsrv_desc *a = write(0, 4096, 1001, 1), *b = write(4096, 4096, 1001, 2);
	nfsrv_desc *c = write(8192, 4096, 1001, 3);
	a->nd_addr = reinterpret_cast<sockaddr *>(one);
	b->nd_addr = reinterpret_cast<sockaddr *>(other);
	c->nd_addr = reinterpret_cast<sockaddr *>(one_again);
	gather(a);
	gather(b);
	EXPECT_EQ(a->nd_merged, nullptr);
	EXPECT_EQ(a->nd_end_off, 4096);
	EXPECT_NE(b->nd_mrep, nullptr);
	// The same client joins where it is contiguous (after b, not a).
	gather(c);
	EXPECT_EQ(a->nd_merged, nullptr);
	EXPECT_EQ(b->nd_merged, nullptr);
	EXPECT_NE(c->nd_mrep, nullptr);
	// Covers 4096 to 8192, the same range as b but from the client of a and c.
	nfsrv_desc *d = write(4096, 4096, 1001, 4);
	d->nd_addr = reinterpret_cast<sockaddr *>(one_again);
	gather(d);
	// d fills the gap of a's own client and joins a with c; b is left.
	EXPECT_EQ(a->nd_end_off, 12288);
	EXPECT_EQ(chain_len(a->nd_mrep), 12288);
	EXPECT_NE(b->nd_mrep, nullptr);
	size_t merged = 0;
	for (nfsrv_desc *m = a->nd_merged; m != nullptr; m = m->nd_timeq_next)
		merged++;
	EXPECT_EQ(merged, 2u);
}

TEST_F(GatherTest, AWriteLongerThanItsDataIsAnsweredEio)
{
	// 200 bytes claimed, 100 sent.
	nfsrv_desc *a = write(0, 200, 1001, 9, 100);
	mbuf *rep;
	// A second pointer, since the call may change nd; comparing it with a shows that the
	// descriptor was handed back and not queued.
	nfsrv_desc *nd = a;
	mtx_lock(&nfsd_mtx);
	EXPECT_EQ(nfsrv_writegather(&nd, &slp, nullptr, &rep), 0);
	mtx_unlock(&nfsd_mtx);
	// Its reply is ready at once: the status EIO alone (version 2).
	ASSERT_EQ(nd, a);
	ASSERT_NE(rep, nullptr);
	EXPECT_EQ(reply_words(rep), (std::vector<uint32_t>{ 9, 1, 0, 0, 0, 0, EIO }));
	// It never reached the queue, so drain would not find it and it is freed here.
	nfsrv_freedesc(nd);
}

} // namespace
