// The NxDS0 module's own driver: its handlers and misc steps by port
// type, the engines' alarms and replies reaching a bundle's T1/E1, T3
// and DS0 blocks, the bundle's channel statistics and the counters
// rebuilt from them, its record helpers and statistics kinds.

#include "tdm_fixture.h"

#include "netwan/if_chan_ds0.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_chan_ds1.h"
#include "net/if_stats.h"

namespace sonet {

using namespace kernel;

TEST_F(TdmMedia, NxDs0DriversAndStepsByPortType)
{
	using misc_fn = int (*)(ifd *, int);
	struct {
		const char *name;
		uint16_t type;
		misc_fn misc;
	} const cases[] = {
		{"ds-0/2/0:1", 33, if_pfe_ct3nds0_misc_handler},
		{"ds-0/2/1:1", 35, if_pfe_ce1nds0_misc_handler},
		{"ds-0/3/0:1", 44, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ifd *t = add(c.name, c.type, nullptr, if_pfe_nxds0_ifd_add);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(if_pfe_ctx(t)->pc_driver, &if_pfe_nxds0_driver);
		EXPECT_EQ(if_pfe_ctx(t)->pc_misc, c.misc);
		EXPECT_EQ(t->ifd_m.ifdconfig, &if_pfe_nxds0_ifdconfig);
		EXPECT_EQ(t->ifd_m.stat, &if_pfe_nxds0_stat);
	}
	// A DS0 channel has no channel block to rebuild its counters from.
	EXPECT_EQ(if_pfe_ds0_stats_correction(made.back()), EINVAL);
	EXPECT_EQ(if_pfe_ct3nds0_misc_handler(made.front(), 1), EINVAL);
	if_stats_desc desc{};
	EXPECT_EQ(made.front()->ifd_m.stat(made.front(), 4, nullptr, 1, &desc), -1);
	EXPECT_EQ(made.front()->ifd_m.stat(made.front(), 4, nullptr, 4, &desc), -1);
}

TEST_F(TdmMedia, NxDs0ChannelBelowAControllerIsOneOfItsMediaDevices)
{
	ifd *root = add("ct1-0/1/0", 74);
	ASSERT_NE(root, nullptr);
	ifd *ch = add("ds-0/1/0:1", 44, root, if_pfe_nxds0_ifd_add);
	ASSERT_NE(ch, nullptr);
	EXPECT_EQ(if_pfe_ctx(ch)->pc_driver, &if_pfe_qds0_driver);
	EXPECT_EQ(if_pfe_ctx(ch)->pc_misc, &if_pfe_ctlr_misc_handler);
	EXPECT_EQ(ch->ifd_m.devinfo, &if_pfe_media_devinfo);
	EXPECT_EQ(ch->ifd_m.ifdupdate, &if_pfe_media_ifdupdate);
	EXPECT_EQ(ch->ifd_m.stat, &if_pfe_ctlr_stat);
	// Its options go to its DS0 block through the controllers' parser.
	EXPECT_EQ(config(ch, pair_tlv(73, {{201, 5}})), 0);
	EXPECT_EQ(if_pfe_get_media(ch)->media_ds0->md_parms.dp_bytes[0], 5);
}

TEST_F(TdmMedia, NxDs0AlarmsReachTheLinesOfTheBundle)
{
	ifd *t3b = add("ds-0/2/0:1", 33, nullptr, if_pfe_nxds0_ifd_add);
	ifd *e1b = add("ds-0/2/1:1", 35, nullptr, if_pfe_nxds0_ifd_add);
	ifd *q = add("ds-0/3/0:1", 44, nullptr, if_pfe_nxds0_ifd_add);
	ASSERT_TRUE(t3b && e1b && q);
	auto al = alarm(IF_MSG_IFD_ALARM_ASSERT, {{4, 0x3ff}, {ALARM_KIND_DS1, 0xff}});
	auto ds3_word = [](ifd *dev) {
		uint32_t w;
		memcpy(&w, if_pfe_get_media(dev)->media_ds3->md_state.ds_bytes, 4);
		return w;
	};
	for (ifd *dev : {t3b, e1b, q})
		EXPECT_EQ(if_pfe_ctx(dev)->pc_driver->ifdstat_ipc(dev, al.data(), 0), 0);
	EXPECT_EQ(if_pfe_get_media(t3b)->media_ds1->md_rec.dr_state.ds_alarms, 0x3fu);
	EXPECT_EQ(ds3_word(t3b), 0x1ffu);
	// An E1 bundle has no T3 above it: its T3 block stays untouched.
	EXPECT_EQ(if_pfe_get_media(e1b)->media_ds1->md_rec.dr_state.ds_alarms, 0x3fu);
	EXPECT_EQ(ds3_word(e1b), 0u);
	const ds0_state empty{};
	EXPECT_EQ(memcmp(&if_pfe_get_media(q)->media_ds0->md_state, &empty, sizeof(empty)), 0);
}

TEST_F(TdmReply, NxDs0InfoFillsTheChannelBlockAndCounters)
{
	ifd *b = add("ds-0/2/0:1", 33, nullptr, if_pfe_nxds0_ifd_add);
	ASSERT_NE(b, nullptr);
	auto m = reply(IF_MSG_DS0_GET_INFO, IF_MSG_DS0_INFO_LEN);
	be32(m, 24, 0x11);	// first group: its first word
	be32(m, 36, 0x22);	// its first counter's low half
	be32(m, 184, 0x33);	// the first lone word
	be32(m, 204, 0x44);	// the second lone counter's low half
	m[sizeof(ipc_msg_hdr) + 208] = 0x5a;	// passed as it is
	EXPECT_EQ(if_pfe_ctx(b)->pc_driver->ifdstat_ipc(b, m.data(), 0), 0);
	media_ds0_block *blk = if_pfe_get_media(b)->media_ds0;
	const uint8_t *ch = blk->md_chan.dc_bytes;
	EXPECT_EQ(at<uint32_t>(ch, 56), 0x11u);
	EXPECT_EQ(at<uint64_t>(ch, 24), 0x22u);
	EXPECT_EQ(at<uint32_t>(ch, 16), 0x33u);
	EXPECT_EQ(at<uint64_t>(ch, 8), 0x44u);
	EXPECT_EQ(blk->md_state.ds_bytes[68], 0x5a);
	EXPECT_EQ(if_pfe_ctx(b)->pc_misc(b, 0), 0);
	EXPECT_EQ(at<uint64_t>(b->ifd_counters, 24), 0x22u);
	EXPECT_EQ(at<uint64_t>(b->ifd_counters, 0), 0x44u);
	EXPECT_EQ(at<uint32_t>(b->ifd_counters, 104), 0x33u);
	EXPECT_EQ(at<uint32_t>(b->ifd_counters, 108), 0x11u);
}

TEST_F(TdmMedia, NxDs0CorrectionTakesTheBundlesCountersWithTheirWrap)
{
	ifd *b = add("ds-0/2/0:1", 33, nullptr, if_pfe_nxds0_ifd_add);
	ASSERT_NE(b, nullptr);
	uint8_t *ch = if_pfe_get_media(b)->media_ds0->md_chan.dc_bytes;
	auto put = [&](uint32_t off, uint64_t v, size_t w) { memcpy(ch + off, &v, w); };
	// Block byte, width, value: sums in 64 bits and in 32 bits wrap.
	struct {
		uint32_t off;
		size_t width;
		uint64_t v;
	} const block[] = {
		{8, 8, 1000}, {0, 8, 2000}, {32, 8, 5}, {72, 8, 6},
		{24, 8, 0xffffffffffffffffull}, {64, 8, 2}, {20, 4, 77}, {60, 4, 0xfffffffe},
		{100, 4, 3}, {16, 4, 88}, {56, 4, 0x80000000}, {96, 4, 0x80000001},
		{48, 8, 10}, {88, 8, 20},
	};
	for (const auto &k : block)
		put(k.off, k.v, k.width);
	if_pfe_context *c = if_pfe_ctx(b);
	memset(b->ifd_counters, 0x5a, sizeof(b->ifd_counters));
	const uint64_t before = c->pc_cur.pc_t[6];
	ASSERT_EQ(if_pfe_ds0_stats_correction(b), 0);
	const uint8_t *t = b->ifd_counters;
	EXPECT_EQ(TdmReply::at<uint64_t>(t, 0), 1000u);
	EXPECT_EQ(TdmReply::at<uint64_t>(t, 16), 2000u);
	EXPECT_EQ(TdmReply::at<uint64_t>(t, 8), 11u);
	EXPECT_EQ(TdmReply::at<uint64_t>(t, 24), 1u);
	EXPECT_EQ(TdmReply::at<uint64_t>(t, 64), 77u);
	EXPECT_EQ(TdmReply::at<uint64_t>(t, 72), 1u);
	EXPECT_EQ(TdmReply::at<uint32_t>(t, 104), 88u);
	EXPECT_EQ(TdmReply::at<uint32_t>(t, 108), 1u);
	EXPECT_EQ(t[32], 0x5a);	// the rest of the record is left alone
	EXPECT_EQ(t[112], 0x5a);
	EXPECT_EQ(c->pc_cur.pc_t[6], before + 30);
}

TEST_F(TdmMedia, NxDs0RecordHelpers)
{
	ifd *b = add("ds-0/2/0:1", 33, nullptr, if_pfe_nxds0_ifd_add);
	ASSERT_NE(b, nullptr);
	ds0_parms *p = &if_pfe_get_media(b)->media_ds0->md_parms;
	EXPECT_EQ(ds0_option_field(p, 105), p->dp_bytes + 6);
	EXPECT_EQ(ds0_option_field(p, 111), p->dp_bytes + 17);
	EXPECT_EQ(ds0_option_field(p, 112), nullptr);
	host_console_clear();
	auto t = pair_tlv(51, {{201, 1}});
	EXPECT_EQ(if_pfe_ds0_ifdconfig_tlv(b, p, reinterpret_cast<const if_tlv *>(t.data())), 0);
	EXPECT_TRUE(console_has("if_pfe_ds0: Unknown TLV type 51 (ds-0/2/0:1)"));
	EXPECT_EQ(if_pfe_nxds0_ifdupdate_ds0_parm(b, p, 112, this->p), EINVAL);
	if_ctlr_media_rec *rec = nullptr;
	EXPECT_EQ(if_pfe_nxds0_add_delete_config_stats(&rec, 2), EOPNOTSUPP);
	EXPECT_EQ(rec, nullptr);
	ASSERT_EQ(if_pfe_nxds0_add_delete_config_stats(&rec, 1), 0);
	ASSERT_NE(rec, nullptr);
	EXPECT_TRUE(rec->media_ds1 != nullptr && rec->media_ds3 != nullptr);
	EXPECT_EQ(if_pfe_nxds0_add_delete_config_stats(&rec, 3), 0);
	EXPECT_EQ(rec, nullptr);
}

} // namespace sonet
