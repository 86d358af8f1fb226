// The statistics methods of link-services devices and bundles: a
// bundle's reply carries its current and cleared images and error
// blocks, so that a reader's difference is what the PICs counted since
// the last clear; a device's carries its global errors and counter
// blocks; mismatched queue counts and units without images are refused.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ls_stat_msg.h"
#include "ls_packets.h"
#include "ls_world.h"

#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/if/if_pfe_rx.h"
#include "machine/host_mbuf.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_cookie.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/malloc.h"

namespace {

using namespace kernel;
using lstest::ls_pic;
using lstest::stat_msg;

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

uint64_t
image_counter(const if_stats_desc &d, uint16_t type, uint32_t k)
{
	uint16_t len = 0;
	const uint8_t *v = tlv_of(d, type, &len);
	EXPECT_NE(v, nullptr) << type;
	if (v == nullptr)
		return ~0ull;
	uint64_t c;
	std::memcpy(&c, v + offsetof(ml_bundle_image, bi_c) + 8 * k, 8);
	return c;
}

stat_msg
info(uint64_t v)
{
	stat_msg m(LS_STAT_INFO, LS_STAT_INFO_LEN);
	for (uint32_t k = 0; k < 16; k++)
		m.u64(8 + 8 * k, v);
	return m;
}

// An ls- device (its PIC not in the hardware: nothing is asked of it,
// and no engine holds it) with its context and statistics record, bundle
// unit 1 on it.
struct LsStatMethod : ::testing::Test {
	ls_pic pic{"ls-1/0/0", 1, 0, 51, 566};
	ifl *l = nullptr;
	std::vector<ifl *> attached;

	void SetUp() override
	{
		// Each case's device by an index of its own.
		static uint16_t next_index = 700;
		pic.dev.ifd_index = next_index++;
		ASSERT_EQ(if_pfe_context_alloc(&pic.dev, &if_pfe_ls_driver, 0), 0);
		if_pfe_context *c = if_pfe_ctx(&pic.dev);
		c->pc_stat_tlv_len = 8192;
		c->pc_stat_tlv = malloc(c->pc_stat_tlv_len, M_PFECTX, M_WAITOK | M_ZERO);
		ASSERT_NE(ls_stat_dev_get(&pic.dev), nullptr);
		ASSERT_EQ(ifd_attach(&pic.dev), 0);
		l = bundle(1, 28);
		ASSERT_NE(l, nullptr);
	}
	void TearDown() override
	{
		for (ifl *u : attached) {
			ls_bundle_detach(u, false);
			ifl_detach(u);
		}
		ifd_detach(&pic.dev);
		ls_stat_dev_free(&pic.dev);
		if_pfe_context_free(&pic.dev);
	}
	ifl *bundle(uint32_t u, uint8_t encaps)
	{
		ifl *b = pic.unit(u);
		b->ifl_encaps = encaps;
		if (ifl_attach(&pic.dev, b, 0) != 0 || ls_bundle_attach(b) != 0)
			return nullptr;
		attached.push_back(b);
		return b;
	}
	void take(uint64_t v)
	{
		stat_msg m = info(v);
		ASSERT_EQ(if_pfe_ls_iflstat_ipc(&pic.dev, l, m.hdr(), 0), 0);
	}
};

TEST_F(LsStatMethod, ABundlesReaderSeesWhatWasCountedSinceTheClear)
{
	take(5);
	if_stats_desc d{};
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 0, &d), 0);
	EXPECT_EQ(image_counter(d, 61, ML_BC_IPKTS), 5u);
	EXPECT_EQ(image_counter(d, 62, ML_BC_IPKTS), 0u);
	uint16_t len = 0;
	EXPECT_NE(tlv_of(d, 63, &len), nullptr);
	EXPECT_EQ(len, 660);
	EXPECT_NE(tlv_of(d, 64, &len), nullptr);
	EXPECT_NE(tlv_of(d, 31, &len), nullptr) << "an MLPPP bundle's encapsulation record";
	EXPECT_EQ(len, 28);
	// The clear comes with the kernel's kind, without a reply.
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_CLEAR, l, IFSTAT_KIND_KERNEL, nullptr), 0);
	take(2);
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 0, &d), 0);
	EXPECT_EQ(image_counter(d, 61, ML_BC_IPKTS) - image_counter(d, 62, ML_BC_IPKTS), 2u);
	EXPECT_EQ(image_counter(d, 61, ML_BC_OFRAGS) - image_counter(d, 62, ML_BC_OFRAGS), 2u);
}

TEST_F(LsStatMethod, ACounterFallingAfterAPicRestartRestartsTheDifference)
{
	take(500);
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_CLEAR, l, IFSTAT_KIND_KERNEL, nullptr), 0);
	ml_stats_buf *sb = ls_stat_buf_of(l);
	std::memset(&sb->sb_cur, 0, sizeof(sb->sb_cur));	// the PIC restarted
	take(10);
	if_stats_desc d{};
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 0, &d), 0);
	EXPECT_EQ(image_counter(d, 61, ML_BC_IPKTS), 10u);
	EXPECT_EQ(image_counter(d, 62, ML_BC_IPKTS), 0u) << "the cleared pair was repaired";
	EXPECT_EQ(image_counter(d, 62, 1), 500u) << "counters outside the pairs are kept";
}

TEST_F(LsStatMethod, AnMlfrBundleHasNoEncapsulationRecord)
{
	ifl *f = bundle(2, 29);
	ASSERT_NE(f, nullptr);
	if_stats_desc d{};
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, f, 0, &d), 0);
	uint16_t len = 0;
	EXPECT_EQ(tlv_of(d, 31, &len), nullptr);
	EXPECT_NE(tlv_of(d, 61, &len), nullptr);
}

TEST_F(LsStatMethod, UnitsWithoutImagesAndOtherKindsAreRefused)
{
	ifl bare{};
	bare.ifl_ifd = &pic.dev;
	if_stats_desc d{};
	EXPECT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, &bare, 0, &d), -1);
	EXPECT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 7, &d), -1);
	EXPECT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 3, &d), -1) << "a unit's traffic kind";
}

TEST_F(LsStatMethod, ADevicesReaderGetsGlobalErrorsAndCounterBlocks)
{
	stat_msg g(LS_STAT_GLOBAL_ERR, LS_STAT_GLOBAL_ERR_LEN);
	g.u32(0, 7);
	ASSERT_EQ(if_pfe_ls_ifdstat_ipc(&pic.dev, g.hdr(), 0), 0);
	if_stats_desc d{};
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, nullptr, 0, &d), 0);
	uint16_t len = 0;
	const uint8_t *cur = tlv_of(d, 65, &len);
	ASSERT_NE(cur, nullptr);
	EXPECT_EQ(len, 68);
	uint32_t v;
	std::memcpy(&v, cur, 4);
	EXPECT_EQ(v, 7u);
	EXPECT_NE(tlv_of(d, 6, &len), nullptr);
	EXPECT_EQ(len, 340);
	EXPECT_NE(tlv_of(d, 7, &len), nullptr);
	const uint8_t *clr = tlv_of(d, 66, &len);
	ASSERT_NE(clr, nullptr);
	std::memcpy(&v, clr, 4);
	EXPECT_EQ(v, 0u);
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_CLEAR, nullptr, 0, nullptr), 0);
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, nullptr, 0, &d), 0);
	std::memcpy(&v, tlv_of(d, 66, &len), 4);
	EXPECT_EQ(v, 7u) << "the clear copied the current counters";
}

TEST_F(LsStatMethod, MismatchedQueueCountsAreRefused)
{
	if_pfe_context *c = if_pfe_ctx(&pic.dev);
	c->pc_cur.pc_egress = if_pfe_queue_counters_alloc(M_IFDEVICE, 8);
	c->pc_saved.pc_egress = if_pfe_queue_counters_alloc(M_IFDEVICE, 4);
	if_stats_desc d{};
	EXPECT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, nullptr, 0, &d), -1);
	free(c->pc_saved.pc_egress, M_IFDEVICE);
	c->pc_saved.pc_egress = if_pfe_queue_counters_alloc(M_IFDEVICE, 8);
	EXPECT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, nullptr, 0, &d), 0);
	uint16_t len = 0;
	EXPECT_NE(tlv_of(d, 110, &len), nullptr);
	EXPECT_EQ(len, 12 + 8 * 224);
	EXPECT_NE(tlv_of(d, 111, &len), nullptr);
}

TEST_F(LsStatMethod, ADeviceWithoutItsRecordIsRefused)
{
	ls_stat_dev_free(&pic.dev);
	if_stats_desc d{};
	EXPECT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, nullptr, 0, &d), -1);
	stat_msg g(LS_STAT_GLOBAL_ERR, LS_STAT_GLOBAL_ERR_LEN);
	EXPECT_EQ(if_pfe_ls_ifdstat_ipc(&pic.dev, g.hdr(), 0), EINVAL);
}

} // namespace

namespace {

using namespace kernel;

// The routing engine's own packets sent through a bundle join its image
// after the PICs' figures, once however often it is read, and a clear
// leaves the reader only what was sent since.
TEST_F(LsStatMethod, TheEnginesOwnTrafficJoinsTheBundleImageOnce)
{
	host_mbuf_boot();
	auto send = [&](int len) {
		mbuf *m = lstest::ls_test_packet(std::vector<uint8_t>(size_t(len), 0x45), 16);
		ASSERT_EQ(ls_add_cookie_header(&m, l, 2, 28, 1, nullptr, nullptr), 0);
		m_freem(m);
	};
	send(40);
	send(60);
	take(5);
	if_stats_desc d{};
	for (int read = 0; read < 2; read++) {
		SCOPED_TRACE(read);
		ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 0, &d), 0);
		EXPECT_EQ(image_counter(d, 61, ML_BC_OPKTS), 5u + 2);
		EXPECT_EQ(image_counter(d, 61, ML_BC_OPKT_BYTES), 5u + 100);
		EXPECT_EQ(image_counter(d, 61, ML_BC_IPKTS), 5u) << "nothing received";
		EXPECT_EQ(image_counter(d, 61, ML_BC_OFRAGS), 5u) << "the PIC's own figure";
	}
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_CLEAR, l, IFSTAT_KIND_KERNEL, nullptr), 0);
	send(10);
	ASSERT_EQ(if_pfe_ml_stat(&pic.dev, RTM_GET, l, 0, &d), 0);
	EXPECT_EQ(image_counter(d, 61, ML_BC_OPKTS) - image_counter(d, 62, ML_BC_OPKTS), 1u);
	EXPECT_EQ(image_counter(d, 61, ML_BC_OPKT_BYTES) - image_counter(d, 62, ML_BC_OPKT_BYTES),
	    10u);
}

} // namespace

namespace {

using namespace kernel;

// An lsq device whose PIC reports queue statistics (the device's queue
// flag), with 4 queues: its bundle has its queue-statistics record (the
// current and cleared arrays of the device's queue count) from its add to
// its delete, a PIC's queue set fills it, and the bundle's reply leads
// with it.
constexpr uint16_t LSQ_QUEUES = 4;

struct LsqBundleQueues : LsStatMethod {
	void SetUp() override
	{
		std::strncpy(pic.dev.ifd_name, "lsq-1/0/0", sizeof pic.dev.ifd_name - 1);
		pic.dev.ifd_type = 64;
		pic.dev.ifd_linkflags = 0x10;
		pic.dev.ifd_nqueues = LSQ_QUEUES;
		LsStatMethod::SetUp();
	}
	void TearDown() override
	{
		LsStatMethod::TearDown();
		(void)if_pfe_iflconfig_delete(l);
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
	EXPECT_EQ(x->pe_qstats->qs_egress->qa_n, LSQ_QUEUES);
	EXPECT_EQ(x->pe_qstats->qs_egress_saved->qa_n, LSQ_QUEUES);
	ls_bundle_detach(l, false);
	EXPECT_EQ(x->pe_qstats, nullptr) << "freed with the bundle";
}

TEST_F(LsqBundleQueues, AReadShowsThePicsQueueSetAndAClearKeepsIt)
{
	// The whole set in one piece: the record's word, and queue 2's Q0
	// (the fourth of its 28 counters).
	stat_msg q(LS_STAT_IFL_QSTATS, LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * LSQ_QUEUES);
	q.u32(8, 0x55);
	q.u16(22, LSQ_QUEUES);
	q.u64(LS_STAT_QHEAD_LEN + 2 * LS_STAT_QREC_LEN, 9);
	ASSERT_EQ(if_pfe_ls_iflstat_ipc(&pic.dev, l, q.hdr(), 0), 0);
	const uint32_t qtlv = 4 + 8 + 224 * LSQ_QUEUES;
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

// The PIC's queue answers come up the engines' common reply path. The
// bundle's question names no request, so neither do they: they are the
// lsq driver's, stored in the bundle's queue record and counted there,
// the piece completing the set being the reply awaited.
TEST_F(LsqBundleQueues, QueueAnswersWithoutARequestIdReachTheBundleThroughTheReplyPath)
{
	const struct {
		const char *what;
		uint16_t first, n;
		int result;
		uint32_t counted;
		bool stored;
	} cases[] = {
		{"the whole set", 0, LSQ_QUEUES, 0, 1, true},
		{"its first half", 0, LSQ_QUEUES / 2, 0, 0, true},
		{"its second half", LSQ_QUEUES / 2, LSQ_QUEUES / 2, 0, 1, true},
		{"past the last queue", 3, 2, EINVAL, 0, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		if_pfe_ifl_qstats *qs = if_pfe_ext(l)->pe_qstats;
		qs->qs_value = 0;
		if_pfe_ls_set_peer_replies(l, 0);
		if_pfe_ls_set_peer_requests(l, 1);
		stat_msg q(IF_MSG_IFL_QUEUE_STATS, LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * c.n);
		q.u32(0, pic.dev.ifd_index);
		q.u32(4, l->ifl_index);
		q.u32(8, 0x66);
		q.u16(20, c.first);
		q.u16(22, c.n);
		EXPECT_EQ(if_pfe_stat_reply(q.hdr(), 0, &pic.dev, nullptr), c.result);
		EXPECT_EQ(if_pfe_ls_get_peer_replies(l), c.counted);
		EXPECT_EQ(qs->qs_value, c.stored ? 0x66u : 0u);
	}
}

} // namespace
