// The replies a bundle's statistics requester waits for: every question
// it puts to the engines counts the answers the reply handler will
// count, so that the requester is woken only once all of them are in.
// An lsq device whose driver reports queue statistics asks for the
// bundle's queues beside its information; the piece that completes the
// queue set is one of the replies.

#include <gtest/gtest.h>

#include <set>

#include "ls_peer_world.h"
#include "ls_stat_msg.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_stat.h"

namespace {

using namespace kernel;
using lstest::stat_msg;

constexpr uint16_t QUEUES = 4;

struct LsStatCount : lstest::ls_peer_world {
	void SetUp() override
	{
		ls_peer_world::SetUp();
		// The driver reports queue statistics (the device's queue flag),
		// and the bundle has its queue-statistics record.
		pic.dev.ifd_linkflags = 0x10;
		pic.dev.ifd_nqueues = QUEUES;
		ASSERT_EQ(if_pfe_ifl_add(l), 0);
		ASSERT_EQ(if_pfe_ifl_q_stats_alloc_n(l, QUEUES, 0, 0), 0);
	}
	void TearDown() override
	{
		(void)if_pfe_iflconfig_delete(l);
		ls_peer_world::TearDown();
	}
	// The statistics subtypes the engine was asked since the last look.
	std::multiset<uint16_t> asked()
	{
		EXPECT_EQ(peer_flush(p), 0);
		std::multiset<uint16_t> out;
		for (const gepeer::wire &w : gepeer::wires)
			if (w.type == IPC_MSG_TYPE_IFM)
				out.insert(w.subtype);
		gepeer::wires.clear();
		return out;
	}
	int reply(stat_msg &m) { return if_pfe_ls_iflstat_ipc(&pic.dev, l, m.hdr(), 0); }
};

TEST_F(LsStatCount, TheQueueQuestionIsAmongTheRepliesAwaited)
{
	ASSERT_TRUE(if_pfe_driver_handles_ifd_q_stats(&pic.dev));
	if_pfe_ls_set_peer_replies(l, 0);
	uint16_t count = 0;
	ASSERT_EQ(if_pfe_ml_get_ifl_q_stats(&pic.dev, l, &count), 0);
	EXPECT_EQ(asked(), (std::multiset<uint16_t>{LS_STAT_INFO, LS_STAT_IFL_QSTATS}));
	EXPECT_EQ(count, 2) << "one engine asked twice";
	if_pfe_ls_set_peer_requests(l, count);

	// The engine's queue set comes first, whole: one reply, not the last.
	stat_msg q(LS_STAT_IFL_QSTATS, LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * QUEUES);
	q.u32(4, l->ifl_index);
	q.u16(22, QUEUES);
	ASSERT_EQ(reply(q), 0);
	EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 1);
	EXPECT_LT(if_pfe_ls_get_peer_replies(l), if_pfe_ls_get_peer_requests(l))
	    << "woken before the bundle information came";

	stat_msg info(LS_STAT_INFO, LS_STAT_INFO_LEN);
	info.u32(0, l->ifl_index);
	info.u64(8, 5);
	ASSERT_EQ(reply(info), 0);
	EXPECT_EQ(if_pfe_ls_get_peer_replies(l), if_pfe_ls_get_peer_requests(l));
	EXPECT_EQ(ls_stat_buf_of(l)->sb_cur.bi_c[0], 5u);
}

TEST_F(LsStatCount, WithoutQueueStatisticsOnlyTheInformationIsAwaited)
{
	pic.dev.ifd_linkflags = 0;
	uint16_t count = 0;
	ASSERT_EQ(if_pfe_ml_get_ifl_q_stats(&pic.dev, l, &count), 0);
	EXPECT_EQ(asked(), (std::multiset<uint16_t>{LS_STAT_INFO}));
	EXPECT_EQ(count, 1);
}

} // namespace
