// The queue statistics of a bundle on an lsq PIC that reports them: the
// bundle has its queue-statistics record (current and cleared arrays of
// the device's queue count) from its add to its delete, a PIC's queue set
// fills it, and the bundle's reply leads with it.

#include <gtest/gtest.h>

#include <cstring>

#include "ls_pic_kind.h"
#include "ls_stat_msg.h"
#include "ls_world.h"

#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/malloc.h"

namespace lsq_bundle_queues {

using namespace kernel;
using lstest::ls_pic;
using lstest::stat_msg;

constexpr uint16_t QUEUES = 4;

// The value of the TLV of that type in a reply's block A, or null; its
// length (with its head) in *len.
const uint8_t *
tlv_of(const if_stats_desc &d, uint16_t type, uint16_t *len)
{
	auto *p = static_cast<const uint8_t *>(d.a);
	for (uint32_t at = 0; p != nullptr && at + 4 <= d.a_len;) {
		uint16_t t, l;
		std::memcpy(&t, p + at, 2);
		std::memcpy(&l, p + at + 2, 2);
		if (l < 4)
			return nullptr;
		if (t == type) {
			*len = l;
			return p + at + 4;
		}
		at += (l + 3u) & ~3u;
	}
	return nullptr;
}

struct LsqBundleQueues : ::testing::Test {
	ls_pic pic{"lsq-3/0/0", 3, 0, 64, LS_TEST_PICTYPE};
	ifl *l = nullptr;

	void SetUp() override
	{
		// Each case's device by an index of its own.
		static uint16_t next_index = 760;
		pic.dev.ifd_index = next_index++;
		pic.dev.ifd_linkflags = 0x10;	// the PIC reports queue statistics
		pic.dev.ifd_nqueues = QUEUES;
		ASSERT_EQ(if_pfe_context_alloc(&pic.dev, &if_pfe_ls_driver, 0), 0);
		ASSERT_NE(ls_stat_dev_get(&pic.dev), nullptr);
		ASSERT_EQ(ifd_attach(&pic.dev), 0);
		l = pic.unit(1);
		l->ifl_encaps = 28;
		ASSERT_EQ(ifl_attach(&pic.dev, l, 0), 0);
		ASSERT_EQ(ls_bundle_attach(l), 0);
	}
	void TearDown() override
	{
		ls_bundle_detach(l, false);
		ifl_detach(l);
		(void)if_pfe_iflconfig_delete(l);
		pic.units.clear();
		ifd_detach(&pic.dev);
		ls_stat_dev_free(&pic.dev);
		if_pfe_context_free(&pic.dev);
	}
};

TEST_F(LsqBundleQueues, TheBundleHasItsQueueRecordUntilItsDelete)
{
	ASSERT_TRUE(if_pfe_driver_handles_ifd_q_stats(&pic.dev));
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	ASSERT_NE(x, nullptr);
	ASSERT_NE(x->pe_qstats, nullptr);
	ASSERT_NE(x->pe_qstats->qs_egress, nullptr);
	ASSERT_NE(x->pe_qstats->qs_egress_saved, nullptr);
	EXPECT_EQ(x->pe_qstats->qs_egress->qa_n, QUEUES);
	EXPECT_EQ(x->pe_qstats->qs_egress_saved->qa_n, QUEUES);
	ls_bundle_detach(l, false);
	EXPECT_EQ(x->pe_qstats, nullptr) << "freed with the bundle";
}

TEST_F(LsqBundleQueues, AReadShowsThePicsQueueSetAndAClearKeepsIt)
{
	// The whole set in one piece: the record's word, and queue 2's Q0
	// (the fourth of its 28 counters).
	stat_msg q(LS_STAT_IFL_QSTATS, LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * QUEUES);
	q.u32(8, 0x55);
	q.u16(22, QUEUES);
	q.u64(LS_STAT_QHEAD_LEN + 2 * LS_STAT_QREC_LEN, 9);
	ASSERT_EQ(if_pfe_ls_iflstat_ipc(&pic.dev, l, q.hdr(), 0), 0);
	const uint32_t qtlv = 4 + 8 + 224 * QUEUES;
	const uint32_t q2c3 = 8 + 2 * 224 + 3 * 8;
	for (const bool cleared : {false, true}) {
		SCOPED_TRACE(cleared);
		if_stats_desc d{};
		ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 0, &d), 0);
		uint16_t len = 0;
		const uint8_t *w = tlv_of(d, 179, &len);
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(len, 8);
		uint32_t word;
		std::memcpy(&word, w, 4);
		EXPECT_EQ(word, 0x55u);
		const uint8_t *cur = tlv_of(d, 107, &len);
		ASSERT_NE(cur, nullptr);
		EXPECT_EQ(len, qtlv);
		const uint8_t *clr = tlv_of(d, 108, &len);
		ASSERT_NE(clr, nullptr);
		EXPECT_EQ(len, qtlv);
		uint64_t c, b;
		std::memcpy(&c, cur + q2c3, 8);
		std::memcpy(&b, clr + q2c3, 8);
		EXPECT_EQ(c, 9u);
		EXPECT_EQ(b, cleared ? 9u : 0u);
		ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_CLEAR, l, IFSTAT_KIND_KERNEL, nullptr), 0);
	}
}

} // namespace lsq_bundle_queues
