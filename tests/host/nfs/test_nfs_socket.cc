// The client transport's logic that needs no peer: reply matching with
// its congestion and round-trip accounting, realignment, the time-out of
// a queued call, the stream record bound, forced reconnects and the send
// lock.
#include <gtest/gtest.h>

#include "machine/host_sched.h"
#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/nfsproto.h"
#include "nfsclient/nfs_socket.h"
#include "nfs_fixture.h"
#include "sys/errno.h"
#include "sys/socket.h"

using namespace kernel;

namespace {

// Drives the client transport's functions directly on two datagram mounts, each with one request
// already on the shared queue nfs_reqq. queue() leaves a request as if just sent: its identifier
// in wire order, its timing running and its share added to the mount's window. Tests then hand in
// replies or change flags and look at the request, its mount and nfsstats. The requests are
// fixture members, so TearDown() must unlink them before they are destroyed, and it frees any
// reply they were given.
struct NfsSocketTest : MbufTest {
	nfsmount nm = {}, other = {};
	nfsreq req = {}, req2 = {};
	struct nfsstats before;

	void SetUp() override
	{
		host_kernel_init();
		MbufTest::SetUp();
		nfs_socket_init();
		for (nfsmount *m : {&nm, &other}) {
			m->sock_type = SOCK_DGRAM;
			m->cwnd = NFS_INITCWND;
			m->timeo = 100;
			// The estimate is kept scaled by eight, so 800 stands for a smoothed round trip of
			// 100; the deviation starts at zero.
			for (int i = 0; i < NFS_TIMER_CLASSES; i++)
				m->srtt[i] = 800;
			mtx_init(&m->tcp_lock, "NFS/TCP state lock", nullptr, MTX_DEF);
		}
		queue(&req, &nm, 0x01020304, NFSPROC_GETATTR);
		queue(&req2, &other, 0x05060708, NFSPROC_READ);
		// Tests compare counters with this copy, because nfsstats is global and keeps its counts
		// from one test to the next.
		before = nfsstats;
	}
	void TearDown() override
	{
		mtx_lock(&nfs_reqq_mtx);
		for (nfsreq *r : {&req, &req2}) {
			nfs_reqq.remove(r);
			m_freem(r->reply);
		}
		mtx_unlock(&nfs_reqq_mtx);
		MbufTest::TearDown();
	}
	void queue(nfsreq *r, nfsmount *m, uint32_t xid, int proc)
	{
		r->nm = m;
		r->xid = be32(xid);
		r->procnum = proc;
		r->req_flags = R_SENT | R_TIMING;
		r->rtt = 20;
		m->sent += NFS_CWNDSCALE;
		mtx_guard g(&nfs_reqq_mtx);
		nfs_reqq.insert_tail(r);
	}
};

TEST_F(NfsSocketTest, ReplyGoesToTheRequestOfItsMountAndIdentifier)
{
	nm.sent = nm.cwnd;	// a full window opens by a little
	int cwnd = nm.cwnd;
	nfs_clnt_match_xid(nullptr, &nm, chain_of(wire({0x01020304, 1, 0, 0, 0, 0, 0}), {6}));
	ASSERT_NE(req.reply, nullptr);
	EXPECT_EQ(req2.reply, nullptr);
	EXPECT_FALSE(req.req_flags & R_SENT);
	EXPECT_EQ(nm.sent, cwnd - NFS_CWNDSCALE);
	// Adding half of cwnd before dividing rounds the increase to the nearest whole number.
	EXPECT_EQ(nm.cwnd, cwnd + (65536 + cwnd / 2) / cwnd);
	// rtt 20 against a smoothed 800/8: the class 1 estimate moves by the
	// difference, the deviation by its size less a quarter of itself.
	EXPECT_EQ(nm.srtt[0], 800 + (21 - 100));
	// The sample counts as 21, one more than rtt, so the estimate falls by 79 to 721; with no
	// earlier deviation to decay, the new one is the full 79.
	EXPECT_EQ(nm.sdrtt[0], 79);
	EXPECT_EQ(nm.timeouts, 0);
	// The cursor stands past the identifier and message type: the header
	// that follows reads as an accepted reply.
	mbuf *md = req.reply_pos.md;
	caddr_t dpos = req.reply_pos.dpos;
	int status = -1;
	EXPECT_EQ(nfs_reply_header(&md, &dpos, true, &status), 0);
	EXPECT_EQ(status, 0);
}

TEST_F(NfsSocketTest, StrayAndMalformedRepliesAreCountedAndDropped)
{
	// A match needs both identifier and mount: 0x05060708 is queued, but for the other mount, so
	// here it is as unknown as a made-up one. The five-byte case ends before the eight bytes of
	// identifier and message type.
	struct {
		const char *what;
		std::vector<uint8_t> bytes;
		int unexpected, invalid;
	} cases[] = {
		{"unknown identifier", wire({0x0badf00d, 1, 0}), 1, 0},
		{"another mount's identifier", wire({0x05060708, 1, 0}), 1, 0},
		{"a call, not a reply", wire({0x01020304, 0, 0}), 0, 1},
		{"too short for a header", {1, 2, 3, 4, 5}, 0, 1},
	};
	for (auto &c : cases) {
		nfsstats = before;
		// The chain is handed over even when the reply is dropped, so the test does not free it.
		nfs_clnt_match_xid(nullptr, &nm, chain_of(c.bytes, {3}));
		EXPECT_EQ(nfsstats.rpcunexpected - before.rpcunexpected, c.unexpected) << c.what;
		EXPECT_EQ(nfsstats.rpcinvalid - before.rpcinvalid, c.invalid) << c.what;
		EXPECT_EQ(req.reply, nullptr) << c.what;
	}
}

TEST_F(NfsSocketTest, RealignCopiesAnUnalignedTailKeepingTheBytes)
{
	std::vector<uint8_t> b;
	for (int i = 0; i < 300; i++)
		b.push_back(uint8_t(i));
	// The three-byte second mbuf breaks the alignment of what follows: the chain's words no longer
	// start on four-byte boundaries within their mbufs.
	mbuf *m = chain_of(b, {8, 3, 250});
	int count = nfs_realign_count;
	ASSERT_EQ(nfs_realign(&m), 0);
	EXPECT_EQ(nfs_realign_count, count + 1);
	EXPECT_EQ(chain_bytes(m), b);
	for (mbuf *n = m; n != nullptr; n = n->next) {
		EXPECT_EQ(uintptr_t(n->data) & 3, 0u);
		// Every mbuf but the last must hold whole words, or a word would lie across two of them.
		if (n->next != nullptr)
			EXPECT_EQ(n->len & 3, 0);
	}
	EXPECT_EQ(m_pkthdr(m).len, 300);
	m_freem(m);

	// An aligned chain is left alone.
	m = chain_of(b, {8, 4});
	mbuf *second = m->next;
	ASSERT_EQ(nfs_realign(&m), 0);
	// An unchanged second mbuf and a count still at one show that nothing was copied.
	EXPECT_EQ(m->next, second);
	EXPECT_EQ(nfs_realign_count, count + 1);
	m_freem(m);
}

TEST_F(NfsSocketTest, TimeoutByClassWithBackOff)
{
	nm.srtt[0] = 80;
	nm.sdrtt[0] = 4;
	nm.srtt[2] = 80;
	nm.sdrtt[2] = 4;
	// GETATTR uses estimate 0: 83 / 4 is 20, plus 5 is 25, halved to 12. READ uses estimate 2: 87
	// / 8 is 10, plus 5 is 15, and three time-outs multiply that by 8 to 120. With NFSMNT_DUMBTIMR
	// the estimates are ignored and the fixed 100 is doubled per time-out, reaching 25600 after
	// eight.
	struct {
		int proc;
		uint32_t flags;
		int timeouts;
		int want;
	} cases[] = {
		{NFSPROC_GETATTR, 0, 0, ((80 + 3) / 4 + 4 + 1) / 2},
		{NFSPROC_READ, 0, 0, (80 + 7) / 8 + 4 + 1},
		{NFSPROC_READ, 0, 3, ((80 + 7) / 8 + 4 + 1) * 8},
		{NFSPROC_CREATE, 0, 0, 100},		// class 0: the fixed time-out
		{NFSPROC_GETATTR, NFSMNT_DUMBTIMR, 1, 200},
		{NFSPROC_GETATTR, NFSMNT_DUMBTIMR, 8, 100 * 256},
	};
	for (auto &c : cases) {
		nm.flags = c.flags;
		nm.timeouts = c.timeouts;
		req.procnum = c.proc;
		EXPECT_EQ(nfs_request_timeout(&nm, &req), c.want) << c.proc << " " << c.timeouts;
	}
}

TEST_F(NfsSocketTest, StreamRecordLengthBounds)
{
	// Both ends are checked: an empty record is refused, and 33172 is the largest length accepted.
	// The last value is the largest a mark can carry beside its last-fragment bit.
	EXPECT_FALSE(nfs_record_len_ok(0));
	EXPECT_TRUE(nfs_record_len_ok(1));
	EXPECT_TRUE(nfs_record_len_ok(33172));
	EXPECT_FALSE(nfs_record_len_ok(33173));
	EXPECT_FALSE(nfs_record_len_ok(0x7fffffff));
}

TEST_F(NfsSocketTest, ForcedReconnectMarksOnlyThatMountsCalls)
{
	// Both requests sit on the same queue, so the marking has to select by mount.
	nfs_mark_for_reconnect(&nm);
	EXPECT_TRUE(nm.tcp_flags & NFS_TCP_FORCE_RECONNECT);
	EXPECT_TRUE(req.req_flags & R_MUSTRESEND);
	EXPECT_FALSE(req2.req_flags & R_MUSTRESEND);
	EXPECT_FALSE(other.tcp_flags & NFS_TCP_FORCE_RECONNECT);
}

TEST_F(NfsSocketTest, TerminationAndSendLock)
{
	// With no thread given there are no signals to look at, and only the request's own flag can
	// end it.
	EXPECT_EQ(nfs_sigintr(&nm, &req, nullptr), 0);
	req.req_flags |= R_SOFTTERM;
	EXPECT_EQ(nfs_sigintr(&nm, &req, nullptr), EIO);
	req.req_flags &= ~R_SOFTTERM;
	ASSERT_EQ(nfs_sndlock(&req), 0);
	EXPECT_TRUE(nm.state & NFSSTA_SNDLOCK);
	// Held: a terminated request does not wait for it.
	req2.nm = &nm;
	// Without this flag the call would wait for a lock that this same thread holds, and the test
	// would hang.
	req2.req_flags |= R_SOFTTERM;
	EXPECT_EQ(nfs_sndlock(&req2), EIO);
	req2.nm = &other;
	nfs_sndunlock(&req);
	// Unlocking must clear the waiter's mark as well as the lock bit.
	EXPECT_FALSE(nm.state & (NFSSTA_SNDLOCK | NFSSTA_WANTSND));
}

} // namespace
