// The link-services PICs' statistics replies taken into a bundle unit's
// images: sums of several engines' replies, slots of absent links kept,
// ls- and lsq- error replies, class counts past the slots, queue
// statistics in pieces, the device's global errors, and short replies
// refused without a change.

#include <gtest/gtest.h>

#include <cstring>

#include "ls_stat_msg.h"
#include "ls_world.h"

#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/errno.h"

namespace {

using namespace kernel;
using lstest::ls_pic;
using lstest::stat_msg;

// An info reply: bundle counter k = base + k, link 2 naming member 77
// with counters Lk = 100 * base + k and hello count 0x10005.
stat_msg
info_reply(uint64_t base, uint32_t word_a)
{
	// The message holds two words, sixteen 64-bit counters from byte 8, then link records of 80
	// bytes from byte 136 (8 + 16 * 8). Link 2 so begins at 296, its member index at 300 and its
	// counters at 304.
	stat_msg m(LS_STAT_INFO, LS_STAT_INFO_LEN);
	m.u32(0, word_a);
	m.u32(4, word_a + 1);
	for (uint32_t k = 0; k < 16; k++)
		m.u64(8 + 8 * k, base + k);
	const uint32_t link = 136 + 80 * 2;
	m.u32(link + 4, 77);
	for (uint32_t k = 0; k < 8; k++)
		m.u64(link + 8 + 8 * k, 100 * base + k);
	// The bit above the low 16 is set on purpose: two replies must give 5 + 5 = 10, with nothing
	// of the upper half showing.
	m.u32(link + 72, 0x10005);
	return m;
}

struct LsStatReply : ::testing::Test {
	ls_pic pic{"lsq-1/2/0", 1, 2, 64, 566};
	ifl *l = nullptr;
	ml_stats_buf *sb = nullptr;

	void SetUp() override
	{
		l = pic.bundle(1);
		ASSERT_NE(l, nullptr);
		// The tests seed and read the unit's images directly through this pointer, so a reply's
		// effect is seen without the reading method in between.
		sb = ls_stat_buf_of(l);
		ASSERT_NE(sb, nullptr);
	}
	int reply(stat_msg &m) { return if_pfe_ls_iflstat_ipc(&pic.dev, l, m.hdr(), 0); }
};

TEST_F(LsStatReply, InfoRepliesOfTwoEnginesAreSummed)
{
	// The reply count is checked as an absolute number, so it starts from zero before the first
	// reply.
	if_pfe_ls_set_peer_replies(l, 0);
	if_pfe_ls_set_peer_requests(l, 2);
	stat_msg a = info_reply(1, 10), b = info_reply(2, 20);
	ASSERT_EQ(reply(a), 0);
	EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 1);
	ASSERT_EQ(reply(b), 0);
	EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 2);
	const ml_bundle_image &c = sb->sb_cur;
	EXPECT_EQ(c.bi_word_a, 20u) << "words A and B are the last reply's";
	EXPECT_EQ(c.bi_word_b, 21u);
	// With bases 1 and 2, counter k is (1 + k) + (2 + k); a reply that replaced instead of adding
	// would leave 2 + k.
	for (uint32_t k = 0; k < 16; k++)
		EXPECT_EQ(c.bi_c[k], 3 + 2 * k) << k;
	const ml_link_stats &s = c.bi_link[2];
	EXPECT_EQ(s.ls_ifl_index, 77u);
	// The slot holds L0, L2, L4, L6, L1, L3, L5, L7.
	const uint32_t order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
	// Position 1 holds L2, so it must read 102 + 202 = 304, while position 4 holds L1 and reads
	// 302.
	for (uint32_t k = 0; k < 8; k++)
		EXPECT_EQ(s.ls_c[k], 300 + 2 * order[k]) << k;
	EXPECT_EQ(s.ls_hello_rx, 10) << "the low 16 bits of each hello count";
}

TEST_F(LsStatReply, ALinkRecordWithoutMemberLeavesItsSlot)
{
	// Only link 2 of the reply names a member. Record 5 arrives with member index 0, which must
	// neither erase nor overwrite what the slot already holds.
	sb->sb_cur.bi_link[5].ls_ifl_index = 55;
	sb->sb_cur.bi_link[5].ls_c[0] = 9;
	stat_msg a = info_reply(1, 0);
	ASSERT_EQ(reply(a), 0);
	EXPECT_EQ(sb->sb_cur.bi_link[5].ls_ifl_index, 55u);
	EXPECT_EQ(sb->sb_cur.bi_link[5].ls_c[0], 9u);
	EXPECT_EQ(sb->sb_cur.bi_link[0].ls_ifl_index, 0u);
}

stat_msg
err_reply()
{
	// Words 0 to 18 are 1000 to 1018, word 19 (byte 76) counts the records, and eight records of
	// 72 bytes follow from byte 80. All eight are filled although the count says 3, so that a
	// handler ignoring the count would be noticed.
	stat_msg m(LS_STAT_ERR, LS_STAT_ERR_LEN);
	for (uint32_t k = 0; k < 19; k++)
		m.u32(4 * k, 1000 + k);
	m.u32(76, 3);
	for (uint32_t r = 0; r < 8; r++)
		for (uint32_t k = 0; k < 18; k++)
			m.u32(80 + 72 * r + 4 * k, 10 * r + k + 1);
	return m;
}

TEST(LsStatErr, LsqPicsGiveTheirFurtherWordsAndRecords)
{
	struct row {
		const char *name;
		uint16_t porttype;
		bool lsq;
	};
	const row rows[] = {{"ls-1/0/0", 51, false}, {"lsq-1/1/0", 64, true},
		{"lsq-1/3/0", 73, true}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		// The third argument agrees with the middle number of the row's name: 0 for port type 51,
		// 1 for 64 and 3 for 73.
		ls_pic pic(r.name, 1, uint8_t(r.porttype == 51 ? 0 : r.porttype == 64 ? 1 : 3),
		    r.porttype, 566);
		ifl *l = pic.bundle(1);
		ASSERT_NE(l, nullptr);
		// This must be set before the reply is taken, as the handler puts it into the error block.
		// Word 9 of the message is 1009, so 1524 can only have come from the bundle.
		ls_bundle_area(l)->mb_remote_mrru = 1524;
		stat_msg m = err_reply();
		ASSERT_EQ(if_pfe_ls_iflstat_ipc(&pic.dev, l, m.hdr(), 0), 0);
		const ml_err_block &e = ls_stat_buf_of(l)->sb_err;
		EXPECT_EQ(e.eb_w[0], 1000u);
		EXPECT_EQ(e.eb_w[8], 1008u);
		EXPECT_EQ(e.eb_w[ML_ERR_MRRU], 1524u) << "the bundle's remote MRRU, not word 9";
		EXPECT_EQ(e.eb_w[10], r.lsq ? 1010u : 0u);
		EXPECT_EQ(e.eb_w[ML_ERR_COUNT], r.lsq ? 3u : 0u);
		// Record r starts with 10 * r + 1: record 2 gives 21, and record 3 would give 31 if it
		// were taken.
		EXPECT_EQ(e.eb_rec[2].er_c[0], r.lsq ? 21u : 0u);
		EXPECT_EQ(e.eb_rec[3].er_c[0], 0u) << "only the records word 19 counts";
	}
}

TEST_F(LsStatReply, AClassReplyOfTwelveClassesFillsTheEightSlots)
{
	stat_msg m(LS_STAT_CLASS, LS_STAT_CLASS_LEN);
	// The reply claims twelve classes, but the message and the image have eight slots; the stored
	// count is cut to 8 so that later loops over it stay inside the array.
	m.u32(4, 12);
	for (uint32_t j = 0; j < 8; j++) {
		m.u32(8 + 136 * j, 0xc0 + j);
		// For j = 7 the slot starts at 8 + 136 * 7 = 960 and its last counter lies at 960 + 8 +
		// 120 = 1088.
		m.u64(8 + 136 * j + 8 + 8 * 15, j + 1);
	}
	ASSERT_EQ(reply(m), 0);
	EXPECT_EQ(sb->sb_cur.bi_class_count, 8u);
	EXPECT_EQ(sb->sb_cur.bi_class[7].cs_word, 0xc7u);
	EXPECT_EQ(sb->sb_cur.bi_class[7].cs_c[15], 8u);
}

TEST(LsStatDetail, ClassRecordsOnlyOnMultilinkPppDevices)
{
	for (uint16_t encaps : {uint16_t(40), uint16_t(39)}) {
		SCOPED_TRACE(encaps);
		ls_pic pic("lsq-1/1/0", 1, 1, 64, 566);
		pic.dev.ifd_encaps = encaps;
		ifl *l = pic.bundle(1);
		ASSERT_NE(l, nullptr);
		stat_msg m(LS_STAT_DETAIL, LS_STAT_DETAIL_LEN);
		m.u32(4, 2);
		// Byte 200 is the last of 24 counters starting at 16. The class records follow at 208, 136
		// bytes apart, so class 1 has its word at 344 and its first counter at 352.
		m.u64(16 + 8 * 23, 4242);
		m.u32(208 + 136, 0xbb);
		m.u64(208 + 136 + 8, 17);
		ASSERT_EQ(if_pfe_ls_iflstat_ipc(&pic.dev, l, m.hdr(), 0), 0);
		const ml_detail &d = ls_stat_buf_of(l)->sb_cur.bi_detail;
		EXPECT_EQ(d.dt_c[23], 4242u);
		// Encapsulation 39 still takes the plain counters; just the class part of the same message
		// is passed over.
		EXPECT_EQ(d.dt_class_count, encaps == 40 ? 2u : 0u);
		EXPECT_EQ(d.dt_class[1].dc_word, encaps == 40 ? 0xbbu : 0u);
		EXPECT_EQ(d.dt_class[1].dc_c[0], encaps == 40 ? 17u : 0u);
	}
}

// A unit with a queue-statistics record of eight queues.
struct LsStatQueues : LsStatReply {
	if_pfe_ifl_ext ext{};
	if_pfe_ifl_qstats qs{};

	void SetUp() override
	{
		LsStatReply::SetUp();
		// The device's queue count decides when a set is complete: here with queue 7.
		pic.dev.ifd_nqueues = 8;
		qs.qs_egress = if_pfe_queue_counters_alloc(M_IFL_QSTAT, 8);
		ASSERT_NE(qs.qs_egress, nullptr);
		ext.pe_qstats = &qs;
		l->ifl_pfe_ext = &ext;
	}
	void TearDown() override
	{
		// The extension is a member of this derived struct and is destroyed before the base's
		// device and units, so the unit must drop its pointer first.
		l->ifl_pfe_ext = nullptr;
		free(qs.qs_egress, M_IFL_QSTAT);
	}
	// Static, so that a test on the plain fixture can build a piece for a unit without a queue
	// record.
	static stat_msg piece(uint16_t first, uint16_t n)
	{
		stat_msg m(LS_STAT_IFL_QSTATS, LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * n);
		m.u32(8, 0x5151);
		m.u16(20, first);
		m.u16(22, n);
		for (uint16_t j = 0; j < n; j++) {
			const uint32_t r = LS_STAT_QHEAD_LEN + LS_STAT_QREC_LEN * j;
			m.u64(r, 1000 + first + j);		// Q0
			m.u32(r + 16, 7);			// widened
			m.u32(r + 76, 9);			// S3
		}
		return m;
	}
};

TEST_F(LsStatQueues, OnlyThePieceThatCompletesTheSetIsAReply)
{
	if_pfe_ls_set_peer_replies(l, 0);
	// Queues 0 to 3, then 4 to 7. The first half is stored but not counted; counting it would wake
	// a requester with half the set.
	stat_msg a = piece(0, 4), b = piece(4, 4);
	ASSERT_EQ(reply(a), 0);
	EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 0);
	ASSERT_EQ(reply(b), 0);
	EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 1);
	EXPECT_EQ(qs.qs_value, 0x5151u);
	for (uint32_t q = 0; q < 8; q++) {
		EXPECT_EQ(qs.qs_egress->qa_q[q].q[3], 1000 + q) << "Q0 is the fourth counter";
		EXPECT_EQ(qs.qs_egress->qa_q[q].q[2], 7u);
		EXPECT_EQ(qs.qs_egress->qa_q[q].q[27], 9u);
	}
}

TEST_F(LsStatQueues, InconsistentPiecesAreRefused)
{
	struct row {
		uint16_t first, n;
	};
	// 6 + 4 ends past queue 7, 9 is more than the device has, and 8 is already one past the last
	// queue.
	const row rows[] = {{6, 4}, {0, 9}, {8, 1}};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.first << "+" << r.n);
		stat_msg m = piece(r.first, r.n);
		if_pfe_ls_set_peer_replies(l, 0);
		EXPECT_EQ(reply(m), EINVAL);
		EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 0);
		// The piece carries 0x5151, so a zero here shows that the refusal came before anything was
		// stored.
		EXPECT_EQ(qs.qs_value, 0u);
		EXPECT_EQ(qs.qs_egress->qa_q[7].q[3], 0u);
	}
}

TEST_F(LsStatQueues, APieceLargerThanItsArrayIsRefused)
{
	// The device says 8 queues, the unit's array was made for 4.
	free(qs.qs_egress, M_IFL_QSTAT);
	qs.qs_egress = if_pfe_queue_counters_alloc(M_IFL_QSTAT, 4);
	ASSERT_NE(qs.qs_egress, nullptr);
	// Queues 2 to 5 fit the device's eight but not the array's four, so the array's own size has
	// to be checked too.
	stat_msg m = piece(2, 4);
	EXPECT_EQ(reply(m), EINVAL);
	// This piece fits the array exactly; only its missing last byte can cause the refusal.
	stat_msg cut = piece(0, 4);
	cut.shorten(1);
	EXPECT_EQ(reply(cut), EINVAL) << "records past the message";
}

TEST_F(LsStatReply, QueueStatisticsWithoutARecordAreRefused)
{
	stat_msg m = LsStatQueues::piece(0, 1);
	EXPECT_EQ(reply(m), EINVAL);
}

TEST_F(LsStatReply, ShortRepliesChangeNothing)
{
	const uint16_t subtypes[] = {LS_STAT_INFO, LS_STAT_ERR, LS_STAT_CLASS, LS_STAT_DETAIL};
	const uint32_t lens[] = {LS_STAT_INFO_LEN, LS_STAT_ERR_LEN, LS_STAT_CLASS_LEN,
		LS_STAT_DETAIL_LEN};
	for (size_t i = 0; i < 4; i++) {
		SCOPED_TRACE(subtypes[i]);
		stat_msg m(subtypes[i], lens[i]);
		// The body is all ones so that even a partial copy would show in the comparison with zero.
		// The word at byte 4, the class count in two of the subtypes, is then made a plausible 3,
		// leaving the length as the ground for refusal.
		std::memset(m.p(), 0xff, m.len());
		m.u32(4, 3);
		m.shorten(4);
		if_pfe_ls_set_peer_replies(l, 0);
		EXPECT_EQ(reply(m), EINVAL);
		EXPECT_EQ(if_pfe_ls_get_peer_replies(l), 0);
		const ml_stats_buf zero{};
		EXPECT_EQ(std::memcmp(sb, &zero, sizeof zero), 0);
	}
}

TEST_F(LsStatReply, OtherSubtypesAndUnitsWithoutImagesAreTold)
{
	// An unknown subtype is passed over with 0, not treated as an error, whereas a known one for a
	// unit without images gives EINVAL.
	stat_msg m(99, 16);
	EXPECT_EQ(reply(m), 0);
	ifl bare{};
	bare.ifl_ifd = &pic.dev;
	stat_msg i = info_reply(1, 1);
	EXPECT_EQ(if_pfe_ls_iflstat_ipc(&pic.dev, &bare, i.hdr(), 0), EINVAL);
}

TEST(LsStatGlobalErr, TakenIntoTheDevicesRecordWhenItHasOne)
{
	ls_pic pic("ls-1/0/0", 1, 0, 51, 566);
	stat_msg m(LS_STAT_GLOBAL_ERR, LS_STAT_GLOBAL_ERR_LEN);
	for (uint32_t k = 0; k < 16; k++)
		m.u32(4 * k, 50 + k);
	EXPECT_EQ(if_pfe_ls_ifdstat_ipc(&pic.dev, m.hdr(), 0), EINVAL) << "no record";
	EXPECT_EQ(if_pfe_ml_ifdstat_ipc(&pic.dev, m.hdr(), 0), EINVAL);
	ASSERT_NE(ls_stat_dev_get(&pic.dev), nullptr);
	ASSERT_EQ(if_pfe_ls_ifdstat_ipc(&pic.dev, m.hdr(), 0), 0);
	const ml_ifd_stats *st = ls_ifd_stats_of(&pic.dev);
	EXPECT_EQ(st->ms_word, 0u);
	EXPECT_EQ(st->ms_cur[0], 50u);
	EXPECT_EQ(st->ms_cur[15], 65u);
	stat_msg other(85, 16);
	EXPECT_EQ(if_pfe_ml_ifdstat_ipc(&pic.dev, other.hdr(), 0), 0);
	m.shorten(4);
	// The first counter is changed from 50 to 1, so a copy made before the length check would be
	// visible below.
	m.u32(0, 1);
	EXPECT_EQ(if_pfe_ml_ifdstat_ipc(&pic.dev, m.hdr(), 0), EINVAL);
	EXPECT_EQ(st->ms_cur[0], 50u);
	ls_stat_dev_free(&pic.dev);
	EXPECT_EQ(ls_ifd_stats_of(&pic.dev), nullptr);
}

} // namespace
