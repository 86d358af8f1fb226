// Sums and repairs of bundle images: a redundant bundle's summed and
// active-only fields, counters wrapping in their width, MFR units added
// into their device, the cleared image repaired after a PIC restart, and
// slots zeroed when links change or a PIC's health goes down.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ls_world.h"

#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"

namespace {

using namespace kernel;
using lstest::ls_pic;

// Builds an image with every 64-bit counter at v and the narrow link counters close to their
// limit, so that one sum of three images shows both plain addition and wrapping.
std::unique_ptr<ml_bundle_image>
image(uint64_t v)
{
	auto img = std::make_unique<ml_bundle_image>();
	std::memset(img.get(), 0, sizeof *img);
	for (uint64_t &c : img->bi_c)
		c = v;
	for (ml_link_stats &s : img->bi_link) {
		for (uint64_t &c : s.ls_c)
			c = v;
		s.ls_hello_tx = s.ls_hello_rx = s.ls_hello_ack_tx = s.ls_hello_ack_rx = 0xfff0;
		s.ls_diff_delay = 3;
		std::memset(s.ls_lip, 0xf0, sizeof s.ls_lip);
	}
	for (ml_class_slot &cs : img->bi_class)
		for (uint64_t &c : cs.cs_c)
			c = v;
	for (uint64_t &c : img->bi_detail.dt_c)
		c = v;
	for (ml_detail_class &dc : img->bi_detail.dt_class)
		for (uint64_t &c : dc.dc_c)
			c = v;
	return img;
}

TEST(LsStatSum, RedundantBundlesSumOnlyTheirSummedCounters)
{
	// The values 1, 10 and 100 tell the sources apart: 111 means both were added to the target's
	// own, while 11 or 101 would mean that one was missed.
	auto dst = image(1), a = image(10), b = image(100);
	if_pfe_rlsq_add_ml_bundle_link_stats_sum(dst.get(), a.get(), b.get());
	// Input fragments and bytes, packets and bytes both ways; not output fragments.
	const bool summed[16] = {1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0};
	// A counter that isn't summed keeps the target's 1; it is neither zeroed nor taken from a
	// source, since the caller supplies the active child's value.
	for (uint32_t k = 0; k < 16; k++)
		EXPECT_EQ(dst->bi_c[k], summed[k] ? 111u : 1u) << k;
	const ml_link_stats &s = dst->bi_link[15];
	EXPECT_EQ(s.ls_c[0], 111u);
	EXPECT_EQ(s.ls_c[1], 111u);
	EXPECT_EQ(s.ls_c[2], 1u);
	// Three times 0xfff0 is 0x2ffd0, kept as 0xffd0; the byte counters likewise go from 0x2d0 to
	// 0xd0.
	EXPECT_EQ(s.ls_hello_rx, uint16_t(3 * 0xfff0)) << "16-bit counters wrap";
	EXPECT_EQ(s.ls_lip[9], uint8_t(3 * 0xf0)) << "8-bit counters wrap";
	EXPECT_EQ(s.ls_diff_delay, 3) << "not a counter";
	if_pfe_rlsq_add_ml_bundle_link_stats_sum(dst.get(), nullptr, nullptr);
	EXPECT_EQ(dst->bi_c[0], 111u) << "absent sources add nothing";
}

TEST(LsStatSum, ClassErrorAndDetailSums)
{
	auto dst = image(1), a = image(10);
	ml_err_block edst{}, ea{};
	for (uint32_t &w : ea.eb_w)
		w = 5;
	// Set after the fill with 5, or five records would count as valid instead of records 0 and 1.
	ea.eb_w[ML_ERR_COUNT] = 2;
	for (ml_err_record &r : ea.eb_rec)
		for (uint32_t &c : r.er_c)
			c = 7;
	if_pfe_rlsq_add_ml_class_err_stats_sum(dst.get(), a.get(), nullptr, &edst, &ea, nullptr);
	EXPECT_EQ(dst->bi_class[3].cs_c[0], 11u);
	EXPECT_EQ(dst->bi_class[3].cs_c[1], 1u) << "every other class counter";
	EXPECT_EQ(dst->bi_class[3].cs_c[14], 11u);
	// Words 1, 8 and 13 are summed, while 0, 9, 12 and the count stay as the target had them.
	EXPECT_EQ(edst.eb_w[0], 0u);
	EXPECT_EQ(edst.eb_w[1], 5u);
	EXPECT_EQ(edst.eb_w[8], 5u);
	EXPECT_EQ(edst.eb_w[ML_ERR_MRRU], 0u);
	EXPECT_EQ(edst.eb_w[12], 0u);
	EXPECT_EQ(edst.eb_w[13], 5u);
	EXPECT_EQ(edst.eb_w[ML_ERR_COUNT], 0u) << "the count is the caller's";
	EXPECT_EQ(edst.eb_rec[1].er_c[3], 7u);
	EXPECT_EQ(edst.eb_rec[1].er_c[2], 0u);
	EXPECT_EQ(edst.eb_rec[1].er_c[17], 0u);
	EXPECT_EQ(edst.eb_rec[2].er_c[3], 0u) << "only the source's records";
	// Record 7 was empty until now, so it shows exactly 7 once the count of 1000 is cut to the
	// eight records there are.
	ea.eb_w[ML_ERR_COUNT] = 1000;
	if_pfe_rlsq_add_ml_class_err_stats_sum(dst.get(), nullptr, nullptr, &edst, &ea, nullptr);
	EXPECT_EQ(edst.eb_rec[7].er_c[3], 7u) << "a count past the records takes the eight";

	// The same source is given twice: 1 + 10 + 10 = 21. This also shows that the class sum above
	// left the detail counters alone.
	if_pfe_rlsq_add_ml_detail_stats_sum(&dst->bi_detail, &a->bi_detail, &a->bi_detail);
	EXPECT_EQ(dst->bi_detail.dt_c[23], 21u);
	EXPECT_EQ(dst->bi_detail.dt_class[7].dc_c[15], 21u);
	uint32_t g[16] = {}, ga[16], gb[16];
	// Adding 0xffffffff to a 32-bit counter is the same as subtracting one, so counter 5 ends as 0
	// + 5 - 1 = 4.
	for (uint32_t k = 0; k < 16; k++)
		ga[k] = k, gb[k] = 0xffffffff;
	if_pfe_rlsq_add_mlp_stats_sum(g, ga, gb);
	EXPECT_EQ(g[5], 4u) << "32-bit counters wrap";
}

TEST(LsStatSum, MfrUnitsAddIntoTheirDevice)
{
	auto sum = std::make_unique<ml_stats_buf>(), part = std::make_unique<ml_stats_buf>();
	std::memset(sum.get(), 0, sizeof *sum);
	std::memset(part.get(), 0, sizeof *part);
	part->sb_cur.bi_c[3] = 4;
	part->sb_clr.bi_c[3] = 1;
	// A link is added only where the unit names a member. Link 1 has member 31, while link 2 gets
	// a counter without an index and must be left out.
	part->sb_cur.bi_link[1].ls_ifl_index = 31;
	part->sb_cur.bi_link[1].ls_c[7] = 8;
	part->sb_cur.bi_link[1].ls_hello_rx = 2;
	part->sb_cur.bi_link[1].ls_hello_tx = 6;
	part->sb_cur.bi_link[2].ls_c[0] = 50;	// no member: not added
	part->sb_err.eb_w[1] = 9;
	part->sb_err.eb_w[9] = 1500;
	// Collecting the same part twice stands for two units of one device: each summed figure
	// doubles, as 4 to 8 in the current image and 1 to 2 in the cleared one.
	for (int i = 0; i < 2; i++)
		if_pfe_ls_mfr_bundle_stat_collect(nullptr, sum.get(), part.get());
	EXPECT_EQ(sum->sb_cur.bi_c[3], 8u);
	EXPECT_EQ(sum->sb_clr.bi_c[3], 2u);
	EXPECT_EQ(sum->sb_cur.bi_link[1].ls_ifl_index, 31u);
	EXPECT_EQ(sum->sb_cur.bi_link[1].ls_c[7], 16u);
	EXPECT_EQ(sum->sb_cur.bi_link[1].ls_hello_rx, 4);
	EXPECT_EQ(sum->sb_cur.bi_link[1].ls_hello_tx, 0) << "the device's own from its slots";
	EXPECT_EQ(sum->sb_cur.bi_link[2].ls_c[0], 0u);
	EXPECT_EQ(sum->sb_err.eb_w[1], 18u);
	EXPECT_EQ(sum->sb_err.eb_w[9], 0u) << "carried, not summed";
	// The clear covers the current and cleared images only, so the 18 collected in the error block
	// remains.
	if_pfe_ls_mfr_bundle_stat_clear(sum.get());
	EXPECT_EQ(sum->sb_cur.bi_c[3], 0u);
	EXPECT_EQ(sum->sb_clr.bi_c[3], 0u);
	EXPECT_EQ(sum->sb_err.eb_w[1], 18u) << "the error blocks are not the statistics blocks";
}

TEST(LsStatCleared, ACounterBelowItsClearedCopyZeroesThePair)
{
	struct row {
		uint8_t count, bytes;
	};
	const row rows[] = {{ML_BC_IPKTS, ML_BC_IPKT_BYTES}, {ML_BC_OPKTS, ML_BC_OPKT_BYTES},
		{ML_BC_IFRAGS, ML_BC_IFRAG_BYTES}, {ML_BC_OFRAGS, ML_BC_OFRAG_BYTES}};
	for (const row &r : rows) {
		SCOPED_TRACE(int(r.count));
		auto b = std::make_unique<ml_stats_buf>();
		std::memset(b.get(), 0, sizeof *b);
		// Cleared copies of 400 under current values of 500 are in order, so nothing but the
		// counter lowered below may trigger a repair.
		for (uint64_t &c : b->sb_clr.bi_c)
			c = 400;
		for (uint64_t &c : b->sb_cur.bi_c)
			c = 500;
		// A reader subtracts the cleared copy from the current one; 10 - 400 would wrap to a huge
		// unsigned number. With the copy zeroed the reader gets 10.
		b->sb_cur.bi_c[r.count] = 10;
		if_pfe_ml_adjust_cleared_stats(b.get());
		// The byte counter is still at 500, above its copy, yet its copy is zeroed as well,
		// because packets and bytes must be measured from the same moment. The other copies stay
		// at 400.
		for (uint32_t k = 0; k < 16; k++)
			EXPECT_EQ(b->sb_clr.bi_c[k], k == r.count || k == r.bytes ? 0u : 400u) << k;
	}
	if_pfe_ml_adjust_cleared_stats(nullptr);
}

TEST(LsStatLinks, ALinkChangeZeroesItsSlotInEveryImage)
{
	ls_pic pic("lsq-1/1/0", 1, 1, 64, 566);
	ifl *l = pic.bundle(1);
	ASSERT_NE(l, nullptr);
	ml_stats_buf *sb = ls_stat_buf_of(l);
	// Slot 4 is seeded in both images, as zeroing only the current one would leave the cleared
	// copy larger. Slot 3 is the neighbour that must survive.
	sb->sb_cur.bi_link[4].ls_c[0] = sb->sb_clr.bi_link[4].ls_c[0] = 5;
	sb->sb_cur.bi_link[3].ls_c[0] = 6;
	ml_bundle *mb = ls_bundle_area(l);
	ASSERT_NE(mb->mb_dev, nullptr);
	ASSERT_NE(mb->mb_dev->link_stats, nullptr);
	// The call goes through the bundle's device table, which also checks that attaching the bundle
	// put a handler there.
	mb->mb_dev->link_stats(l, 4, 1);
	EXPECT_EQ(sb->sb_cur.bi_link[4].ls_c[0], 0u);
	EXPECT_EQ(sb->sb_clr.bi_link[4].ls_c[0], 0u);
	EXPECT_EQ(sb->sb_cur.bi_link[3].ls_c[0], 6u);
	// Valid slots are 0 to 15, so 16 and -1 are the nearest values outside on either side.
	if_pfe_ml_stats_handle_link_op(l, 16, 1);
	if_pfe_ml_stats_handle_link_op(l, -1, 1);
	EXPECT_EQ(sb->sb_cur.bi_link[3].ls_c[0], 6u) << "links outside the slots change nothing";

	ifl *m = pic.bundle(2, 48);
	ASSERT_NE(m, nullptr);
	ml_stats_buf *mf = ls_stat_buf_of(m);
	mf->sb_cur.bi_link[7].ls_c[1] = mf->sb_clr.bi_link[7].ls_c[1] = 3;
	mf->sb_cur.bi_link[8].ls_c[1] = 3;
	ls_bundle_area(m)->mb_dev->link_stats(m, 7, 1);
	// The image does have a slot 8, but an MFR bundle's link ids end at 7, so the limit is the
	// bundle kind's and not the array's.
	if_pfe_ls_mfr_handle_link_stats(m, 8);
	EXPECT_EQ(mf->sb_cur.bi_link[7].ls_c[1], 0u);
	EXPECT_EQ(mf->sb_clr.bi_link[7].ls_c[1], 0u);
	EXPECT_EQ(mf->sb_cur.bi_link[8].ls_c[1], 3u) << "MFR bundles have eight link ids";
}

TEST(LsStatLinks, APicGoingDownClearsItsFigures)
{
	ls_pic pic("lsq-1/1/0", 1, 1, 64, 566);
	ifl *l = pic.bundle(1);
	ASSERT_NE(l, nullptr);
	if_pfe_ifl_ext ext{};
	if_pfe_ifl_qstats qs{};
	qs.qs_egress = if_pfe_queue_counters_alloc(M_IFL_QSTAT, 2);
	ASSERT_NE(qs.qs_egress, nullptr);
	qs.qs_egress->qa_q[1].q[0] = 9;
	ext.pe_qstats = &qs;
	l->ifl_pfe_ext = &ext;
	ml_stats_buf *sb = ls_stat_buf_of(l);
	sb->sb_cur.bi_c[8] = 77;
	// Two classes in use means that slots 0 and 1 are cleared, and slot 2 keeps its 4.
	sb->sb_cur.bi_class_count = 2;
	sb->sb_cur.bi_class[1].cs_c[0] = 4;
	sb->sb_cur.bi_class[2].cs_c[0] = 4;
	// A count of 99 is beyond the eight slots; the clear must stop at slot 7, which is why that
	// one is seeded.
	sb->sb_clr.bi_class_count = 99;
	sb->sb_clr.bi_class[7].cs_c[0] = 4;
	sb->sb_cur.bi_detail.dt_c[0] = 1;
	sb->sb_err.eb_w[3] = sb->sb_clr_err.eb_w[3] = 2;
	if_pfe_ml_clr_pic_iflstats(nullptr, l);
	EXPECT_EQ(sb->sb_cur.bi_c[8], 77u) << "bundle counters are kept";
	EXPECT_EQ(sb->sb_cur.bi_class[1].cs_c[0], 0u);
	EXPECT_EQ(sb->sb_cur.bi_class[2].cs_c[0], 4u) << "only the classes in use";
	EXPECT_EQ(sb->sb_clr.bi_class[7].cs_c[0], 0u);
	EXPECT_EQ(sb->sb_cur.bi_detail.dt_c[0], 0u);
	EXPECT_EQ(sb->sb_err.eb_w[3], 0u);
	EXPECT_EQ(sb->sb_clr_err.eb_w[3], 0u);
	EXPECT_EQ(qs.qs_egress->qa_q[1].q[0], 0u);
	EXPECT_EQ(qs.qs_egress->qa_n, 2) << "counts kept";
	// The extension and the queue record are locals destroyed before the device and its unit, so
	// the unit has to let go of them here.
	l->ifl_pfe_ext = nullptr;
	free(qs.qs_egress, M_IFL_QSTAT);
}

} // namespace

namespace {

// A redundant bundle rlsq0.1 with its children lsq-1/0/0.1 (primary)
// and lsq-1/1/0.1.
struct LsStatRedundant : ::testing::Test {
	ls_pic rl{"rlsq0", 2, 3, LS_PT_RLSQ, 566};
	ls_pic p0{"lsq-1/0/0", 1, 0, 64, 566};
	ls_pic p1{"lsq-1/1/0", 1, 1, 64, 566};
	ifl *b = nullptr, *c0 = nullptr, *c1 = nullptr;

	void SetUp() override
	{
		// The device is attached as a redundant one before its bundle is made, and TearDown
		// detaches it only after all units are gone.
		ASSERT_EQ(ls_rlsq_attach(&rl.dev), 0);
		b = rl.bundle(1);
		c0 = p0.bundle(1);
		c1 = p1.bundle(1);
		ASSERT_TRUE(b != nullptr && c0 != nullptr && c1 != nullptr);
		// The children are linked by hand. The adjust function looks at both places, as the
		// one-child case further down shows.
		ls_bundle_of(b)->lb_child[0] = c0;
		ls_bundle_of(b)->lb_child[1] = c1;
		ASSERT_NE(ls_rlsq_stat_buf_of(b), nullptr) << "a redundant bundle has its residual part";
		EXPECT_EQ(ls_rlsq_stat_buf_of(c0), nullptr);
	}
	void TearDown() override
	{
		// The order matters: first the links to the children are cut, then every bundle is
		// detached while its unit still exists, and only then are the units destroyed.
		ls_bundle_of(b)->lb_child[0] = ls_bundle_of(b)->lb_child[1] = nullptr;
		for (ls_pic *p : {&rl, &p0, &p1})
			for (auto &u : p->units)
				ls_bundle_detach(u.second.get(), false);
		for (ls_pic *p : {&rl, &p0, &p1})
			p->units.clear();
		ls_rlsq_detach(&rl.dev);
	}
	// Sets one figure in each block: a summed bundle counter, one taken from the active child
	// only, and a class, a detail and an error counter. It assigns, so filling with 0 empties the
	// child again.
	static void fill(ifl *l, uint64_t v)
	{
		ml_stats_buf *s = ls_stat_buf_of(l);
		s->sb_cur.bi_c[ML_BC_IPKTS] = v;
		s->sb_cur.bi_c[ML_BC_OFRAGS] = v;
		s->sb_cur.bi_class[0].cs_c[0] = v;
		s->sb_cur.bi_detail.dt_c[0] = v;
		s->sb_err.eb_w[1] = uint32_t(v);
	}
	ml_rlsq_stats_buf *rb() { return ls_rlsq_stat_buf_of(b); }
	// The first child passed is the active one, so c0 is active here; passing c1 first models a
	// switch.
	void compute() { if_pfe_rlsq_ifl_compute_stats(b, c0, c1); }
	void event(ifd *child, int ev)
	{
		rlsq_stats_event e{child, ev};
		if_pfe_rlsq_ifl_stats_adjust(&e, b);
	}
};

TEST_F(LsStatRedundant, TheBundleIsTheSumOfBothChildrenAndItsResidualPart)
{
	fill(c0, 10);
	fill(c1, 3);
	ls_bundle_area(b)->mb_remote_mrru = 1600;
	compute();
	const ml_stats_buf &s = rb()->rb_base;
	EXPECT_EQ(s.sb_cur.bi_c[ML_BC_IPKTS], 13u);
	// Adding the standby child's 3 would give 13; output fragments must stay at the active child's
	// 10.
	EXPECT_EQ(s.sb_cur.bi_c[ML_BC_OFRAGS], 10u) << "output fragments: the active child's";
	EXPECT_EQ(s.sb_cur.bi_class[0].cs_c[0], 13u);
	EXPECT_EQ(s.sb_cur.bi_detail.dt_c[0], 13u);
	EXPECT_EQ(s.sb_err.eb_w[1], 13u);
	EXPECT_EQ(s.sb_err.eb_w[ML_ERR_MRRU], 1600u) << "the redundant bundle's own MRRU";
}

// The engine's own packets go out through the redundant bundle, not a
// child: its image adds them to the active child's, each time anew.
TEST_F(LsStatRedundant, TheEnginesOwnOutputJoinsTheRedundantBundle)
{
	// No child has output packets here, so the 2 packets and 150 bytes can come only from the two
	// local output counts. The 70 bytes counted as input must not reach the image.
	fill(c0, 10);
	ls_bundle_count_local(b, true, 100);
	ls_bundle_count_local(b, true, 50);
	ls_bundle_count_local(b, false, 70);
	// The image is rebuilt from its sources on each round; if it accumulated, the second round
	// would show 4 packets and 300 bytes.
	for (int round = 0; round < 2; round++) {
		compute();
		const ml_stats_buf &s = rb()->rb_base;
		EXPECT_EQ(s.sb_cur.bi_c[ML_BC_OPKTS], 2u) << round;
		EXPECT_EQ(s.sb_cur.bi_c[ML_BC_OPKT_BYTES], 150u) << round;
		EXPECT_EQ(s.sb_cur.bi_c[ML_BC_IPKTS], 10u) << "input: the children's";
	}
}

TEST_F(LsStatRedundant, CarryOversKeepWhatAChildCountedAcrossASwitch)
{
	struct row {
		int event;
		uint64_t ipkts, classes;	// in the residual part afterwards
	};
	// A PIC gone down keeps its bundle counters (they come back with it);
	// a device deleted gives them up; a child leaving empties the part.
	const row rows[] = {{4, 0, 10}, {5, 10, 10}, {2, 0, 0}};
	// On event 4 the child keeps its bundle counters but loses its class, detail and error
	// figures, as the PIC clear does, so only those are carried; carrying the bundle counters too
	// would count them twice.
	for (const row &r : rows) {
		SCOPED_TRACE(r.event);
		std::memset(rb(), 0, sizeof(*rb()));
		fill(c0, 10);
		event(&p0.dev, r.event);
		EXPECT_EQ(rb()->rb_resid.bi_c[ML_BC_IPKTS], r.ipkts);
		EXPECT_EQ(rb()->rb_resid.bi_class[0].cs_c[0], r.classes);
		EXPECT_EQ(rb()->rb_resid.bi_detail.dt_c[0], r.classes);
		EXPECT_EQ(rb()->rb_resid_err.eb_w[1], uint32_t(r.classes));
	}
	// After a device delete and the switch to the secondary, the bundle
	// still counts what the first child had.
	std::memset(rb(), 0, sizeof(*rb()));
	fill(c0, 10);
	// The carry-over reads the child's images at the time of the event, so it must come before the
	// child is emptied. The sum is then 4 from c1, 0 from c0 and 10 carried: 14.
	event(&p0.dev, 5);
	fill(c0, 0);
	fill(c1, 4);
	if_pfe_rlsq_ifl_compute_stats(b, c1, c0);
	EXPECT_EQ(rb()->rb_base.sb_cur.bi_c[ML_BC_IPKTS], 14u);
}

TEST_F(LsStatRedundant, ABundleWithOneChildHasNoResidualPart)
{
	fill(c0, 10);
	// The stale 99 must go, and the class figure that event 4 carries for a bundle with two
	// children must not appear.
	rb()->rb_resid.bi_c[ML_BC_IPKTS] = 99;
	ls_bundle_of(b)->lb_child[1] = nullptr;
	event(&p0.dev, 4);
	EXPECT_EQ(rb()->rb_resid.bi_c[ML_BC_IPKTS], 0u);
	EXPECT_EQ(rb()->rb_resid.bi_class[0].cs_c[0], 0u);
}

} // namespace

namespace {

TEST_F(LsStatRedundant, ADeletedChildsDeviceCountersStayInTheRedundantDevice)
{
	ifd *devs[] = {&rl.dev, &p0.dev, &p1.dev};
	// Traffic counters live in the device's context and global errors in its statistics record, so
	// all three devices need both before anything is adjusted.
	for (ifd *d : devs) {
		ASSERT_EQ(if_pfe_context_alloc(d, nullptr, 0), 0);
		ASSERT_NE(ls_stat_dev_get(d), nullptr);
	}
	rl.dev.ifd_encaps = p0.dev.ifd_encaps = p1.dev.ifd_encaps = RLSQ_LINK_MLPPP;
	// The hook that tells the active child is global, so its former value is kept and put back at
	// the end, or later tests would run with this one.
	auto *was = ls_rlsq_active_of;
	ls_rlsq_active_of = [](const ifd *) { return 1; };
	if_pfe_ctx(&p0.dev)->pc_cur.pc_t[0] = 100;
	ls_ifd_stats_of(&p0.dev)->ms_cur[2] = 6;
	if_pfe_rlsq_stats_adjust(&rl.dev, &p0.dev, 5);
	if_pfe_ctx(&p1.dev)->pc_cur.pc_t[0] = 7;
	ls_ifd_stats_of(&p1.dev)->ms_cur[2] = 1;
	// The first child is not passed at all, so its share can come only from the residual counters:
	// 100 + 7 = 107 and 6 + 1 = 7.
	if_pfe_rlsq_ifd_compute_stats(&rl.dev, &p1.dev, nullptr);
	EXPECT_EQ(if_pfe_ctx(&rl.dev)->pc_cur.pc_t[0], 107u);
	EXPECT_EQ(ls_ifd_stats_of(&rl.dev)->ms_cur[2], 7u);
	// A child leaving empties the residual counters.
	if_pfe_rlsq_stats_adjust(&rl.dev, &p0.dev, 2);
	EXPECT_EQ(ls_ifd_stats_of(&rl.dev)->ms_resid[2], 0u);
	ls_rlsq_active_of = was;
	for (ifd *d : devs) {
		ls_stat_dev_free(d);
		if_pfe_context_free(d);
	}
}

} // namespace
