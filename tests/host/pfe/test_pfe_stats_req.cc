// The statistics request table: ids and generations, next-fit slots,
// stale lookups, expectations merged and counted per peer, blocking and
// non-blocking waits on the host's clock, late replies and relaying.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_sched.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "nettnp/tnp_var.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/proc.h"
#include "sys/synch.h"

namespace kernel {
namespace {

std::vector<std::string> calls;

void on_receive(pfestat_req *, void *arg)
{
	calls.push_back("receive " + std::to_string(static_cast<pfestat_rcv_arg *>(arg)->peer_index));
}
void on_post(pfestat_req *, void *) { calls.push_back("post"); }
void on_complete(pfestat_req *, void *) { calls.push_back("complete"); }
void on_destroy(pfestat_req *, void *) { calls.push_back("destroy"); }
const pfestat_hooks hooks = {on_receive, on_post, on_complete, on_destroy};

ipc_msg_hdr reply(uint16_t type, uint16_t subtype) { return {type, subtype, 0, IPC_MSG_MARKER, 0}; }

// Lets the host clock run for n ticks (callouts fire meanwhile).
void
run_ticks(int n)
{
	static int chan;
	(void)tsleep(&chan, PWAIT, "tick", n);
}

struct PfestatTest : ::testing::Test {
	static void SetUpTestSuite()
	{
		static bool done;
		if (!done) {
			done = true;
			host_kernel_init();
			malloc_init(M_PFESTAT);
		}
	}
	void SetUp() override
	{
		pfestat_init();
		calls.clear();
		pfestat_num_stale_lookup = pfestat_num_blocking_timeo = 0;
		pfestat_num_nonblocking_timeo = 0;
		pfestat_timo_lifetime = 1000;
	}
	void TearDown() override
	{
		for (auto *&r : pfestat_table)
			if (r != nullptr && r->id != 0 && pfestat_table[r->id & PFESTAT_SLOT_MASK] == r) {
				r->refcnt = 0;
				pfestat_req_destroy(r);
			}
		pfestat_init();
	}
	pfestat_req *make(uint16_t cflags = 0)
	{
		pfestat_info info = {cflags, 77, 25, 3};
		return pfestat_req_create(sizeof(pfestat_req) + 16, &info, &hooks);
	}
};

TEST_F(PfestatTest, IdsCarrySlotAndAGenerationOfSixtyThreeValues)
{
	std::vector<pfestat_req *> r;
	for (int i = 0; i < 64; i++)
		r.push_back(make());
	EXPECT_EQ(r[0]->id, 0x0001);
	EXPECT_EQ(r[1]->id, 0x0402);
	EXPECT_EQ(r[62]->id, (62 << 10) | 63);
	EXPECT_EQ(r[63]->id, 64) << "the 64th request is back at generation 0";
	EXPECT_EQ(pfestat_req_state(r[0]), PFESTAT_STATE_CREATED);
	EXPECT_EQ(r[0]->type, 25);
	EXPECT_EQ(r[0]->relay_id, 0) << "no relay id without the relay flag";
	EXPECT_EQ(pfestat_stats.in_table, 64u);
}

TEST_F(PfestatTest, ScanWrapsFromTheLastSlotToOneNeverZero)
{
	pfestat_table_last = 1022;
	EXPECT_EQ(make()->id & PFESTAT_SLOT_MASK, 1023);
	EXPECT_EQ(make()->id & PFESTAT_SLOT_MASK, 1);
	EXPECT_EQ(pfestat_table[0], nullptr);
}

TEST_F(PfestatTest, TableWithOnlyTheLastAssignedSlotFreeIsFull)
{
	pfestat_req dummy = {};
	pfestat_table_last = 500;
	for (int i = 1; i < PFESTAT_TABLE_SIZE; i++)
		if (i != 500)
			pfestat_table[i] = &dummy;
	EXPECT_EQ(make(), nullptr);
	pfestat_table[700] = nullptr;
	pfestat_req *r = make();
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->id & PFESTAT_SLOT_MASK, 700);
	pfestat_req_destroy(r);
	for (auto &s : pfestat_table)
		s = nullptr;
}

TEST_F(PfestatTest, GetAndLookupTellNoneStaleNotWaitingAndWaiting)
{
	pfestat_req *out = reinterpret_cast<pfestat_req *>(1);
	EXPECT_EQ(pfestat_req_get(0x0400, &out), 0) << "slot bits 0: no request";
	EXPECT_EQ(out, nullptr);
	EXPECT_EQ(pfestat_req_get(0x0005, &out), ENOENT);

	pfestat_req *a = make();
	uint16_t old_id = a->id;
	EXPECT_EQ(pfestat_req_get(old_id, &out), ETIMEDOUT) << "created, not waiting";
	ASSERT_EQ(pfestat_req_expect(a, 9, 4, 1, 1), 0);
	EXPECT_EQ(pfestat_req_get(old_id, &out), 0);
	EXPECT_EQ(out, a);
	pfestat_req_destroy(a);
	pfestat_table_last = 0;	// the next request takes the same slot
	pfestat_req *b = make();
	ASSERT_EQ(b->id & PFESTAT_SLOT_MASK, old_id & PFESTAT_SLOT_MASK);
	ASSERT_NE(b->id, old_id);
	EXPECT_EQ(pfestat_req_lookup(old_id), nullptr);
	EXPECT_EQ(pfestat_num_stale_lookup, 1u);
	EXPECT_EQ(pfestat_req_get(old_id, &out), ENOENT);
	EXPECT_EQ(pfestat_num_stale_lookup, 2u);
	EXPECT_EQ(pfestat_req_lookup(b->id), b);
}

TEST_F(PfestatTest, ZeroMaskLeavesCreatedAndWaitCompletesAtOnce)
{
	pfestat_req *r = make();
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 1, 0), 0);
	EXPECT_EQ(pfestat_req_state(r), PFESTAT_STATE_CREATED);
	EXPECT_EQ(r->inuse, 0);
	int t0 = ticks;
	EXPECT_EQ(pfestat_req_wait(r), 0);
	EXPECT_EQ(ticks, t0) << "no sleep";
	EXPECT_EQ(pfestat_req_state(r), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(calls, (std::vector<std::string>{"post", "complete"}));
	EXPECT_EQ(pfestat_req_wait(r), 0) << "complete stays complete";
	pfestat_req_destroy(r);
	EXPECT_EQ(pfestat_stats.completed, 1u);
}

TEST_F(PfestatTest, ExpectationsMergeAndRepliesCountOncePerPeer)
{
	pfestat_req *r = make();
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 7, 0x3), 0);
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 7, 0x6), 0) << "overlap logs and merges";
	ASSERT_EQ(pfestat_req_expect(r, 9, 5, 7, 1ull << 63), 0);
	EXPECT_EQ(r->inuse, 2);
	EXPECT_EQ(r->expect.first()->sendmask, 1ull << 63) << "new entries go first";
	EXPECT_EQ(pfestat_req_state(r), PFESTAT_STATE_WAITING);

	ipc_msg_hdr a = reply(9, 4), b = reply(9, 5);
	struct {
		uint32_t uniq;
		const ipc_msg_hdr *msg;
		uint32_t peer;
		int want;
		uint16_t inuse_after;
	} cases[] = {
		{8, &a, 0, ENOENT, 2},		// another uniquifier: no sendmask
		{7, &a, 5, ENOENT, 2},		// peer not asked
		{7, &a, 64, EINVAL, 2},		// out of range
		{7, &a, 0, 0, 2},
		{7, &a, 0, ENOENT, 2},		// the same peer again
		{7, &a, 1, 0, 2},
		{7, &a, 2, 0, 1},		// entry satisfied
		{7, &b, 63, 0, 0},		// the top bit; request complete
		{7, &b, 63, ENOENT, 0},		// late
	};
	for (auto &c : cases) {
		EXPECT_EQ(pfestat_req_receive(r, c.uniq, c.msg, c.peer), c.want)
		    << "uniq " << c.uniq << " peer " << c.peer;
		EXPECT_EQ(r->inuse, c.inuse_after) << "peer " << c.peer;
	}
	EXPECT_EQ(pfestat_req_state(r), PFESTAT_STATE_COMPLETE);
	// The receive hook sees every reply while the request waits.
	std::vector<std::string> want = {"receive 0", "receive 5", "receive 0", "receive 0",
		"receive 1", "receive 2", "receive 63", "post", "complete"};
	EXPECT_EQ(calls, want);
	EXPECT_EQ(pfestat_stats.expect_created, 2u);
	EXPECT_EQ(pfestat_stats.expect_satisfied, 2u);
	pfestat_req_destroy(r);
}

TEST_F(PfestatTest, BlockingWaitTimesOutAndDropsLateReplies)
{
	pfestat_timo_lifetime = 50;
	pfestat_req *r = make();
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 1, 0x1), 0);
	pfestat_req_ref(r);
	int t0 = ticks;
	EXPECT_EQ(pfestat_req_wait(r), ETIMEDOUT);
	EXPECT_GE(ticks - t0, 50);
	EXPECT_EQ(pfestat_num_blocking_timeo, 1u);
	EXPECT_EQ(pfestat_req_state(r), PFESTAT_STATE_TIMEDOUT);
	pfestat_req *out;
	EXPECT_EQ(pfestat_req_get(r->id, &out), ETIMEDOUT);
	ipc_msg_hdr a = reply(9, 4);
	EXPECT_EQ(pfestat_req_receive(r, 1, &a, 0), ENOENT);
	EXPECT_EQ(pfestat_req_wait(r), ETIMEDOUT);
	EXPECT_TRUE(calls.empty()) << "no hook runs for a blocking timeout";
	pfestat_req_unref(r);	// the last reference destroys it
	EXPECT_EQ(calls, (std::vector<std::string>{"destroy"}));
	EXPECT_EQ(pfestat_stats.timedout, 1u);
	EXPECT_EQ(pfestat_stats.in_table, 0u);
}

pfestat_req *late_req;
void
answer(void *)
{
	ipc_msg_hdr a = reply(9, 4);
	EXPECT_EQ(pfestat_req_receive(late_req, 1, &a, 3), 0);
}

TEST_F(PfestatTest, BlockingWaitEndsWhenTheLastReplyComes)
{
	pfestat_req *r = make();
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 1, 1ull << 3), 0);
	late_req = r;
	callout c;
	callout_init(&c, 1);
	callout_reset(&c, 10, answer, nullptr);
	int t0 = ticks;
	EXPECT_EQ(pfestat_req_wait(r), 0);
	EXPECT_LT(ticks - t0, 1000);
	EXPECT_EQ(calls, (std::vector<std::string>{"receive 3", "post", "complete"}));
	pfestat_req_destroy(r);
}

TEST_F(PfestatTest, NonBlockingRequestTimesOutByItsOwnTimerAndDestroysItself)
{
	pfestat_timo_lifetime = 20;
	pfestat_req *r = make(PFESTAT_CF_NONBLOCKING);
	uint16_t id = r->id;
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 1, 0x3), 0);
	EXPECT_EQ(pfestat_req_wait(r), EWOULDBLOCK);
	run_ticks(30);
	EXPECT_EQ(pfestat_num_nonblocking_timeo, 1u);
	EXPECT_EQ(calls, (std::vector<std::string>{"complete", "destroy"}));
	EXPECT_EQ(pfestat_table[id & PFESTAT_SLOT_MASK], nullptr);
	EXPECT_EQ(pfestat_stats.timedout, 1u);
}

TEST_F(PfestatTest, NonBlockingRequestCompletedByRepliesCancelsItsTimer)
{
	pfestat_timo_lifetime = 20;
	pfestat_req *r = make(PFESTAT_CF_NONBLOCKING);
	uint16_t id = r->id;
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 1, 0x1), 0);
	EXPECT_EQ(pfestat_req_wait(r), EWOULDBLOCK);
	int pending = callout_pending_count();
	ipc_msg_hdr a = reply(9, 4);
	EXPECT_EQ(pfestat_req_receive(r, 1, &a, 0), 0);
	EXPECT_EQ(callout_pending_count(), pending - 1);
	EXPECT_EQ(pfestat_table[id & PFESTAT_SLOT_MASK], nullptr);
	run_ticks(30);
	EXPECT_EQ(pfestat_num_nonblocking_timeo, 0u);
	EXPECT_EQ(calls, (std::vector<std::string>{"receive 0", "post", "complete", "destroy"}));
}

TEST_F(PfestatTest, NonBlockingWaitWithNothingExpectedFinishesAtOnce)
{
	pfestat_req *r = make(PFESTAT_CF_NONBLOCKING);
	uint16_t id = r->id;
	EXPECT_EQ(pfestat_req_wait(r), EWOULDBLOCK);
	EXPECT_EQ(pfestat_table[id & PFESTAT_SLOT_MASK], nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"post", "complete", "destroy"}));
}

std::vector<uint8_t> forwarded;
int
capture_forward(ipc_msg_hdr *msg)
{
	auto *p = reinterpret_cast<uint8_t *>(msg);
	forwarded.assign(p, p + sizeof(ipc_msg_hdr) + 4);
	return 0;
}
bool lcc() { return true; }
int closes;
int count_close(uint16_t relay_id, uint16_t type)
{
	EXPECT_EQ(relay_id, 77);
	EXPECT_EQ(type, 25);
	closes++;
	return 0;
}

TEST_F(PfestatTest, RelayedReplyGoesToTheMasterWithTheGlobalPeerIndex)
{
	if_pfe_message_forward_to_scc = capture_forward;
	pfestat_chassis_is_lcc = lcc;
	re_msg_pfestat_close = count_close;
	uint32_t saved_chassis = tnp_chassis_id;
	tnp_chassis_id = 2;
	closes = 0;
	forwarded.clear();

	pfestat_req *r = make(PFESTAT_CF_RELAY);
	EXPECT_EQ(r->relay_id, 77);
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 1, 1ull << 5), 0);
	struct {
		ipc_msg_hdr h;
		uint8_t payload[4];
	} msg = {reply(9, 4), {uint8_t(r->id >> 8), uint8_t(r->id), 0, 5}};
	EXPECT_EQ(pfestat_msg_relay(msg.payload, msg.payload + 2, 5, &msg.h), 0);
	ASSERT_EQ(forwarded.size(), 12u);
	EXPECT_EQ(forwarded[8] << 8 | forwarded[9], 77) << "the master's id";
	EXPECT_EQ(forwarded[10] << 8 | forwarded[11], 53) << "(2 - 1) * 48 + 5";
	EXPECT_EQ(msg.payload[0] << 8 | msg.payload[1], r->id) << "restored for the local handler";
	EXPECT_EQ(msg.payload[3], 5);
	EXPECT_EQ(pfestat_req_receive(r, 1, &msg.h, 5), 0);
	EXPECT_EQ(closes, 1) << "a completed relayed request closes at the master";
	uint16_t gone = r->id;
	pfestat_req_destroy(r);
	uint8_t idp[2] = {uint8_t(gone >> 8), uint8_t(gone)}, peer[2] = {0, 5};
	EXPECT_EQ(pfestat_msg_relay(idp, peer, 5, &msg.h), ENOENT);

	pfestat_chassis_is_lcc = nullptr;
	EXPECT_EQ(pfestat_list_idx_to_unique_idx(5), 5u);
	tnp_chassis_id = saved_chassis;
	if_pfe_message_forward_to_scc = nullptr;
	re_msg_pfestat_close = nullptr;
}

TEST_F(PfestatTest, UnrelayedRequestIsNotForwarded)
{
	if_pfe_message_forward_to_scc = capture_forward;
	forwarded.clear();
	pfestat_req *r = make();
	ASSERT_EQ(pfestat_req_expect(r, 9, 4, 1, 1), 0);
	ipc_msg_hdr h = reply(9, 4);
	uint8_t idp[2] = {uint8_t(r->id >> 8), uint8_t(r->id)}, peer[2] = {0, 0};
	EXPECT_EQ(pfestat_msg_relay(idp, peer, 0, &h), 0);
	EXPECT_TRUE(forwarded.empty());
	if_pfe_message_forward_to_scc = nullptr;
	pfestat_req_destroy(r);
}

TEST_F(PfestatTest, DestroyWithReferencesStillGoesOn)
{
	pfestat_req *r = make();
	uint16_t slot = r->id & PFESTAT_SLOT_MASK;
	pfestat_req_ref(r);
	pfestat_req_ref(r);
	pfestat_req_unref(r);
	EXPECT_EQ(pfestat_table[slot], r) << "one reference left";
	pfestat_req_destroy(r);
	EXPECT_EQ(pfestat_table[slot], nullptr);
	EXPECT_EQ(calls, (std::vector<std::string>{"destroy"}));
}

} // namespace
} // namespace kernel
