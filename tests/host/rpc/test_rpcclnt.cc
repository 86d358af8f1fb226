// The kernel RPC client's logic that needs no peer: transaction ids, the
// call header and its credential, the reply header's outcomes, matching a
// reply to its call with the congestion and round-trip accounting, and the
// timer's time-out, back-off and soft termination.
#include <gtest/gtest.h>

#include "../nfs/nfs_fixture.h"
#include "machine/host_sched.h"
#include "nfs/xdr_subs.h"
#include "rpc/rpcclnt.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/socket.h"
#include "sys/synch.h"
#include "sys/ucred.h"

using namespace kernel;

namespace {

rpc_program prog = { 100003, 4, "NFSv4" };
rpc_auth auth_unix = { int32_t(RPCAUTH_UNIX) };
rpc_auth auth_null = { int32_t(RPCAUTH_NULL) };
// The address begins with its own length, 16, and then its family. It only has to satisfy setup,
// as these tests open no connection.
uint8_t any_addr[16] = { 16, AF_INET };

// Decodes a chain as big-endian words. One to three bytes left over at the end are dropped, so a
// test that cares about the exact length checks it separately.
std::vector<uint32_t>
words_of(mbuf *m)
{
	std::vector<uint8_t> b = chain_bytes(m);
	std::vector<uint32_t> w;
	for (size_t i = 0; i + 4 <= b.size(); i += 4)
		w.push_back(fxdr_unsigned(&b[i]));
	return w;
}

// The once-a-second wake-up the waits for reconnection and cancellation
// sleep on.
callout lbolt_tick;
// Re-arms itself on each run, so threads sleeping on lbolt wake about once a second until TearDown
// stops the callout.
void
lbolt_fire(void *)
{
	wakeup(&lbolt);
	callout_reset(&lbolt_tick, hz, lbolt_fire, nullptr);
}

// Two clients with one queued call each, so that a test can tell whether an operation on one
// client touches the other's call.
struct RpcClntTest : MbufTest {
	rpcclnt rpc = {};
	rpctask task = {}, other_task = {};
	rpcclnt other = {};
	struct rpcstats before;

	void SetUp() override
	{
		host_kernel_init();
		MbufTest::SetUp();
		// Static, because the generator is seeded once per process while SetUp runs before every
		// test.
		static bool seeded;
		if (!seeded) {
			arc4_init(nullptr);	// start-up seeds the generator
			seeded = true;
		}
		rpcclnt_init();
		callout_init(&lbolt_tick, CALLOUT_MPSAFE);
		callout_reset(&lbolt_tick, hz, lbolt_fire, nullptr);
		ASSERT_EQ(rpcclnt_setup(&rpc, &prog, reinterpret_cast<sockaddr *>(any_addr),
		    SOCK_DGRAM, 17, &auth_unix, 8192, 8192, 0), 0);
		// Copied after setup, so both clients agree in program, address and credentials, and only
		// their identity tells their calls apart.
		other = rpc;
		for (rpcclnt *c : { &rpc, &other }) {
			c->timeo = 100;
			c->cwnd = RPC_INITCWND;
			for (int i = 0; i < RPC_TIMER_CLASSES; i++)
				c->srtt[i] = 800;
		}
		// The counters are global and keep growing from test to test, so tests compare against
		// this snapshot and not against zero.
		before = rpcstats;
	}
	void TearDown() override
	{
		(void)callout_stop(&lbolt_tick);
		(void)callout_stop(&rpcclnt_callout);
		mtx_lock(&Giant);
		for (rpctask *t : { &task, &other_task }) {
			// A non-null tqe_prev marks a task that is still queued. It must leave the global
			// queue here, since the task dies with the fixture. A test that dequeues a task itself
			// has to clear the link.
			if (t->link.tqe_prev != nullptr)
				rpctask_q.remove(t);
			m_freem(t->reply);
			t->reply = nullptr;
		}
		mtx_unlock(&Giant);
		MbufTest::TearDown();
	}
	// Puts a call in the state of one already sent, without sending anything: id in network order,
	// TASK_SENT set and one RPC_CWNDSCALE charged to the client's window. Giant is held for the
	// insertion until the function returns.
	void queue(rpctask *t, rpcclnt *c, uint32_t xid)
	{
		t->client = c;
		t->xid = be32(xid);
		t->task_flags = TASK_SENT;
		t->retry = RPC_HARDRETRY;
		c->sent += RPC_CWNDSCALE;
		mtx_guard g(&Giant);
		rpctask_q.insert_tail(t);
	}
};

TEST_F(RpcClntTest, TransactionIdsStepByOneTo255AndWrap)
{
	rpcclnt_xid_set(0xffffff00u);
	uint32_t prev = 0xffffff00u;
	bool wrapped = false;
	for (int i = 0; i < 64; i++) {
		uint32_t x = fxdr_unsigned(&(const uint32_t &)rpcclnt_xid_next());
		// Unsigned subtraction gives the right step across the wrap too: from 0xfffffff0 to 0x10
		// is 0x20.
		uint32_t step = x - prev;
		EXPECT_GE(step, 1u);
		EXPECT_LE(step, 255u);
		wrapped |= x < prev;
		prev = x;
	}
	EXPECT_TRUE(wrapped) << "64 steps of at least 1 from 2^32 - 256 pass zero";
}

TEST_F(RpcClntTest, CallHeaderCarriesProgramAndUnixCredential)
{
	ucred cr = {};
	cr.cr_uid = 1001;
	cr.cr_ngroups = 3;
	cr.cr_groups[0] = 20;
	cr.cr_groups[1] = 5;
	cr.cr_groups[2] = 0;
	rpcclnt_xid_set(0x1000);
	mbuf *body = chain_of(wire({ 0xabcdef01 }));
	mbuf *end = nullptr, *req = nullptr;
	uint32_t xid;
	ASSERT_EQ(rpcclnt_buildheader(&rpc, 1, body, 4, &xid, &end, &cr, &req), 0);
	std::vector<uint32_t> w = words_of(req);
	uint32_t x = fxdr_unsigned(&xid);
	// The credential body is five fixed words, 20 bytes, plus 4 for each of the three groups,
	// hence 32. The first group appears twice, as the gid and again at the head of the list.
	std::vector<uint32_t> want = { x, 0, 2, 100003, 4, 1,
		1, 20 + 4 * 3, 0, 0, 1001, 20, 3, 20, 5, 0,	// AUTH_UNIX
		0, 0,						// AUTH_NULL verifier
		0xabcdef01 };
	EXPECT_EQ(w, want);
	EXPECT_EQ(m_pkthdr(req).len, int(4 * want.size()));
	// The body is linked behind the header and not copied, so freeing req frees it as well.
	EXPECT_EQ(end->next, body);
	EXPECT_GE(m_leadingspace(req), 4) << "room for a record mark";
	m_freem(req);
}

TEST_F(RpcClntTest, NullFlavourSendsEmptyCredentialAndOthersAreRefused)
{
	ucred cr = {};
	cr.cr_ngroups = 1;
	mbuf *end, *req;
	uint32_t xid;
	rpc.auth = &auth_null;
	ASSERT_EQ(rpcclnt_buildheader(&rpc, 0, nullptr, 0, &xid, &end, &cr, &req), 0);
	std::vector<uint32_t> w = words_of(req);
	// Six call words, then a flavour and a zero length for both the credential and the verifier.
	ASSERT_EQ(w.size(), 10u);
	EXPECT_EQ(std::vector<uint32_t>(w.begin() + 6, w.end()),
	    (std::vector<uint32_t>{ 0, 0, 0, 0 }));
	m_freem(req);
	rpc_auth kerberos = { 6 };
	rpc.auth = &kerberos;
	EXPECT_EQ(rpcclnt_buildheader(&rpc, 0, nullptr, 0, &xid, &end, &cr, &req),
	    EPROTONOSUPPORT);
}

// Reply headers after the xid and direction words, and what they give.
struct reply_case {
	const char *what;
	// Starts at the reply status. In the second case 0 is accepted, 1 and 8 are the verifier's
	// flavour and length, 0xa and 0xb its body, 0 the success status and 0x77 the first result
	// word.
	std::vector<uint32_t> words;
	int error;
};

TEST_F(RpcClntTest, ReplyHeaderOutcomes)
{
	const reply_case cases[] = {
		{ "accepted, success", { 0, 0, 0, 0, 0x77 }, 0 },
		{ "accepted with a verifier body", { 0, 1, 8, 0xa, 0xb, 0, 0x77 }, 0 },
		{ "version mismatch", { 1, 0, 2, 2 }, EOPNOTSUPP },
		{ "authentication error", { 1, 1, 5 }, EACCES },
		{ "denied for another reason", { 1, 7 }, EBADRPC },
		{ "neither accepted nor denied", { 2, 0 }, EBADRPC },
		{ "program version mismatch", { 0, 0, 0, 2, 2, 3 }, EOPNOTSUPP },
		{ "garbage arguments", { 0, 0, 0, 4 }, EPROTONOSUPPORT },
		{ "short verifier", { 0, 0 }, EBADRPC },
		{ "verifier body past the end", { 0, 1, 400, 0 }, EBADRPC },
		{ "mismatch without its versions", { 1, 0, 2 }, EBADRPC },
		{ "success with nothing behind", { 0, 0, 0, 0 }, EBADRPC },
	};
	for (const reply_case &c : cases) {
		std::vector<uint8_t> bytes;
		for (uint32_t w : c.words)
			for (int s = 24; s >= 0; s -= 8)
				bytes.push_back(uint8_t(w >> s));
		mbuf *m = chain_of(bytes, { 4, 4 });
		rpctask t = {};
		t.reply = m;
		t.reply_pos = { m, mtod<caddr_t>(m) };
		rpcreply r = {};
		EXPECT_EQ(rpcclnt_parse_reply(&t, &r), c.error) << c.what;
		// Reading 0x77 at the result position shows that the parser stepped over the whole
		// verifier, whatever its length.
		if (c.error == 0) {
			uint32_t v;
			bcopy(r.result_pos.dpos, &v, 4);
			EXPECT_EQ(fxdr_unsigned(&v), 0x77u) << c.what;
		}
		m_freem(m);
	}
}

TEST_F(RpcClntTest, ReplyGoesToItsOwnClientsCallOnly)
{
	// Queued first under the same id, so a search from the head by id alone would pick this call.
	queue(&other_task, &other, 0x01020304);
	queue(&task, &rpc, 0x01020304);
	task.task_flags |= TASK_TIMING;
	task.rtt = 20;
	// The table maps a procedure to its timer class. Procedure 1 has class 1, whose estimates sit
	// in slot 0; class 0 is untimed.
	rpc.timer_class_len = 2;
	static const uint32_t classes[] = { 0, 1 };
	rpc.timer_classes = classes;
	task.procnum = 1;
	// The window is made exactly full, the state in which a reply is expected to enlarge it.
	rpc.sent = rpc.cwnd;
	int cwnd = rpc.cwnd;
	rpctask *got = rpcclnt_match(&rpc, chain_of(wire({ 0x01020304, 1, 0, 0, 0, 0 })));
	EXPECT_EQ(got, &task);
	EXPECT_EQ(other_task.reply, nullptr) << "another server's call keeps waiting";
	EXPECT_FALSE(task.task_flags & TASK_SENT);
	// This is 65536 / cwnd rounded to nearest, so growth slows as the window widens: a window of
	// 2048 would gain 32.
	EXPECT_EQ(rpc.cwnd, cwnd + (65536 + cwnd / 2) / cwnd);
	EXPECT_EQ(rpc.sent, cwnd - RPC_CWNDSCALE);
	// The sample is rtt + 1 = 21 and the old mean is 800 / 8 = 100. The error of -79 brings srtt
	// to 721, and its size becomes the deviation.
	EXPECT_EQ(rpc.srtt[0], 800 + (21 - 100));
	EXPECT_EQ(rpc.sdrtt[0], 79);
}

TEST_F(RpcClntTest, UnknownIdAndNonRepliesAreCountedAndDropped)
{
	queue(&task, &rpc, 0x11);
	EXPECT_EQ(rpcclnt_match(&rpc, chain_of(wire({ 0x12, 1, 0 }))), nullptr);
	EXPECT_EQ(rpcstats.rpcunexpected, before.rpcunexpected + 1);
	// The id matches, but a direction word of 0 marks a call, so the waiting task must not receive
	// it.
	EXPECT_EQ(rpcclnt_match(&rpc, chain_of(wire({ 0x11, 0, 0 }))), nullptr);
	EXPECT_EQ(rpcstats.rpcinvalid, before.rpcinvalid + 1);
	EXPECT_EQ(rpcclnt_match(&rpc, chain_of(wire({ 0x11 }))), nullptr) << "too short";
	EXPECT_EQ(task.reply, nullptr);
	// A second reply to an answered call is unexpected too.
	EXPECT_EQ(rpcclnt_match(&rpc, chain_of(wire({ 0x11, 1, 0 }))), &task);
	EXPECT_EQ(rpcclnt_match(&rpc, chain_of(wire({ 0x11, 1, 0 }))), nullptr);
	// The two are the unknown id 0x12 and the duplicate; neither the call nor the short message
	// adds to this counter.
	EXPECT_EQ(rpcstats.rpcunexpected, before.rpcunexpected + 2);
}

TEST_F(RpcClntTest, BackOffMultipliesTheBaseUpTo256)
{
	task.client = &rpc;
	const struct { int timeouts; int timeo; } cases[] = {
		{ 0, 100 }, { 1, 200 }, { 3, 800 }, { 8, 25600 },
	};
	// The base is doubled once per time-out: 100 * 2^3 = 800 and 100 * 2^8 = 25600.
	for (auto c : cases) {
		rpc.timeouts = c.timeouts;
		EXPECT_EQ(rpcclnt_timeout(&rpc, &task), c.timeo) << c.timeouts;
	}
	// A timed class uses the estimator.
	static const uint32_t classes[] = { 0, 1, 3 };
	rpc.timer_classes = classes;
	rpc.timer_class_len = 3;
	rpc.timeouts = 0;
	rpc.srtt[0] = 800, rpc.sdrtt[0] = 10;
	rpc.srtt[2] = 800, rpc.sdrtt[2] = 10;
	task.procnum = 1;
	// Class 1 halves its estimate: 803 >> 2 = 200, plus 11 is 211, and half of that is 105.
	EXPECT_EQ(rpcclnt_timeout(&rpc, &task), (((800 + 3) >> 2) + 10 + 1) >> 1);
	task.procnum = 2;
	// Class 3 uses slot 2 and is not halved: 807 >> 3 = 100, plus 11 is 111.
	EXPECT_EQ(rpcclnt_timeout(&rpc, &task), ((800 + 7) >> 3) + 10 + 1);
	rpc.flags |= RPCCLNT_DUMBTIMR;
	EXPECT_EQ(rpcclnt_timeout(&rpc, &task), 100);
}

TEST_F(RpcClntTest, BackOffRisesToEightAndASoftCallEndsOnce)
{
	queue(&task, &rpc, 0x21);
	task.rtt = 0;
	task.retry = 3;
	rpc.timeo = 1;
	// Without a socket nothing is sent: the call ages and every expiry
	// doubles the next time-out, up to 256 times the base.
	for (int run = 0; run < 300; run++)
		rpcclnt_timer(nullptr);
	// 300 runs are enough even if the time-outs are added up, as 1 + 2 + 4 + ... + 128 = 255.
	EXPECT_EQ(rpc.timeouts, RPC_MAXBACKOFF);
	EXPECT_EQ(rpcclnt_timeout(&rpc, &task), 256);
	EXPECT_FALSE(task.task_flags & TASK_SOFTTERM);
	// A soft call whose retransmissions reached its limit ends once.
	task.rexmit = 3;
	rpcclnt_timer(nullptr);
	rpcclnt_timer(nullptr);
	EXPECT_TRUE(task.task_flags & TASK_SOFTTERM);
	EXPECT_FALSE(task.task_flags & TASK_SENT);
	// The timer ran twice after the limit was reached, yet the time-out is counted once.
	EXPECT_EQ(rpcstats.rpctimeouts, before.rpctimeouts + 1);
	EXPECT_EQ(rpcclnt_sigintr(&rpc, &task, nullptr), EINTR);
	(void)callout_stop(&rpcclnt_callout);
}

TEST_F(RpcClntTest, StreamCallsNeverGiveUpWhenHard)
{
	rpc.sock_type = SOCK_STREAM;
	queue(&task, &rpc, 0x31);
	task.rtt = 0;
	rpc.timeo = 0;
	for (int run = 0; run < 300; run++) {
		// Set again before each run so that the call has always outlived its zero time-out and
		// every run is an expiry.
		task.rtt = 5;
		rpcclnt_timer(nullptr);
	}
	EXPECT_EQ(task.rexmit, RPC_MAXREXMIT);
	EXPECT_FALSE(task.task_flags & TASK_SOFTTERM) << "101 lies above the cap of 100";
	(void)callout_stop(&rpcclnt_callout);
}

TEST_F(RpcClntTest, CancelSoftTerminatesAndGivesUpAfterThirtySeconds)
{
	queue(&task, &rpc, 0x41);
	queue(&other_task, &other, 0x42);
	int start = ticks;
	// Nothing dequeues the call meanwhile, so the wait runs its full course, woken by lbolt_fire.
	EXPECT_EQ(rpcclnt_cancelreqs(&rpc), EBUSY);
	EXPECT_TRUE(task.task_flags & TASK_SOFTTERM);
	EXPECT_FALSE(other_task.task_flags & TASK_SOFTTERM);
	// One second of slack, because the first lbolt wake-up may come part way through a second.
	EXPECT_GE(ticks - start, 29 * hz);
	mtx_lock(&Giant);
	rpctask_q.remove(&task);
	mtx_unlock(&Giant);
	// Tells TearDown that the task is no longer queued; otherwise it would be removed twice.
	task.link = {};
	// The other client's call is still queued and must not keep this one busy.
	EXPECT_EQ(rpcclnt_cancelreqs(&rpc), 0);
}

TEST_F(RpcClntTest, LockBitsWakeWaitersAndRefuseStrayUnlocks)
{
	uint32_t flags = 0;
	task.client = &rpc;
	ASSERT_EQ(rpcclnt_sndlock(&flags, &task), 0);
	EXPECT_TRUE(flags & RPCCLNT_SNDLOCK);
	rpcclnt_sndunlock(&flags);
	EXPECT_EQ(flags, 0u);
	// A reply handed over while waiting for the receive lock ends the wait
	// without taking it.
	rpc.flags |= RPCCLNT_RCVLOCK;
	// The reply stays with the task, and TearDown frees it.
	task.reply = chain_of(wire({ 1 }));
	EXPECT_EQ(rpcclnt_rcvlock(&task), EALREADY);
	// The bit stands for another holder's lock, so the refused attempt must leave it set.
	EXPECT_TRUE(rpc.flags & RPCCLNT_RCVLOCK);
	rpcclnt_rcvunlock(&rpc.flags);
	EXPECT_FALSE(rpc.flags & RPCCLNT_RCVLOCK);
}

} // namespace
