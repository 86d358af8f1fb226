// The T1/E1 module's devices by what they are: plain ports, and the
// channels of T3, OC-3/STM-1 and E1 lines with their drivers, their
// lines' records, device information, update orders, engine messages,
// channel statistics and statistics kinds.

#include "tdm_fixture.h"

#include "netwan/if_chan_ds1.h"
#include "netwan/if_tdm_opts.h"
#include "net/if_stats.h"
#include "net/route/route.h"

namespace sonet {

using namespace kernel;

namespace {

uint16_t
u16_at(const std::vector<uint8_t> &b, size_t at)
{
	uint16_t v;
	memcpy(&v, b.data() + at, 2);
	return v;
}

} // namespace

TEST_F(TdmMedia, T1E1VariantsTakeTheirDriversAndInformation)
{
	using misc_fn = int (*)(ifd *, int);
	struct {
		const char *name;
		uint16_t type;
		const if_pfe_driver *driver;
		misc_fn misc;
		int info;
		std::vector<std::pair<size_t, uint16_t>> tlvs;	// {offset, type}
	} const cases[] = {
		{"t1-0/1/0:0", 17, &if_pfe_ct3_driver, if_pfe_ct3ds1_misc_handler, 112,
		    {{0, 4}, {44, 52}, {80, 27}}},
		{"t1-0/1/0:1", 26, &if_pfe_coc3_driver, if_pfe_coc3ds1_misc_handler, 324,
		    {{0, 4}, {44, 52}, {80, 10}, {304, 177}}},
		{"e1-0/1/0:2", 25, &if_pfe_coc3_driver, if_pfe_coc3ds1_misc_handler, 324,
		    {{80, 10}, {304, 177}}},
		{"e1-0/2/0:1", 34, &if_pfe_ds1_driver, if_pfe_ce1e1_misc_handler, 80, {{44, 52}}},
		{"t1-0/3/0", 19, &if_pfe_ds1_driver, nullptr, 80, {{44, 52}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ifd *t = add(c.name, c.type, nullptr, if_pfe_ds1_ifd_add);
		ASSERT_NE(t, nullptr);
		EXPECT_EQ(if_pfe_ctx(t)->pc_driver, c.driver);
		EXPECT_EQ(if_pfe_ctx(t)->pc_misc, c.misc);
		EXPECT_EQ(t->ifd_m.ifdconfig, &if_pfe_ds1_ifdconfig);
		const int len = t->ifd_m.devinfo(t, nullptr);
		ASSERT_EQ(len, c.info);
		std::vector<uint8_t> buf(size_t(len), 0);
		EXPECT_EQ(t->ifd_m.devinfo(t, buf.data()), 1);
		for (auto [at, type] : c.tlvs)
			EXPECT_EQ(u16_at(buf, at), type) << at;
		if (c.type == 26)
			EXPECT_EQ(u16_at(buf, 306), 17);	// APS state, padded after
	}
	// Plain ports carry no channel block, so the correction refuses them.
	EXPECT_EQ(if_pfe_ce1e1_misc_handler(made.back(), 0), EINVAL);
}

TEST_F(TdmMedia, T1E1DeviceMethodAndOptionHelpers)
{
	ifd *t = add("t1-0/3/0", 19, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_NE(t, nullptr);
	EXPECT_EQ(if_pfe_ds1_ifdconfig(t, 1, nullptr), EINVAL);
	EXPECT_EQ(if_pfe_ds1_ifdconfig(t, 4, nullptr), 0);
	EXPECT_EQ(if_pfe_ds1_ifdconfig(t, 9, nullptr), EOPNOTSUPP);
	ds1_parms *p = &if_pfe_get_media(t)->media_ds1->md_parms;
	EXPECT_EQ(ds1_option_field(p, 201), p->dp_bytes + 0);
	EXPECT_EQ(ds1_option_field(p, 105), p->dp_bytes + 12);
	EXPECT_EQ(ds1_option_field(p, 112), p->dp_bytes + 29);
	EXPECT_EQ(ds1_option_field(p, 107), nullptr);
	EXPECT_EQ(ds1_option_field(p, 109), nullptr);
	// The time-slot helper takes only its own TLV.
	host_console_clear();
	auto opts = pair_tlv(51, {{2, 0x00ff}});
	EXPECT_EQ(if_pfe_ds1_ts_ifdconfig_tlv(t, p, reinterpret_cast<const if_tlv *>(opts.data())),
	    0);
	EXPECT_TRUE(console_has("if_pfe_ds1_ts: Unknown TLV type 51 (t1-0/3/0)"));
	uint32_t mask;
	memcpy(&mask, p->dp_bytes + 24, 4);
	EXPECT_EQ(mask, 0u);
	host_console_clear();
	EXPECT_EQ(config(t, pair_tlv(99, {{1, 1}})), 0);
	EXPECT_TRUE(console_has("if_pfe_ds1: Unknown TLV type 99 (t1-0/3/0)"));
	// Port types with DLCI channels get their record.
	bool needed = true;
	EXPECT_EQ(if_pfe_ds1_dlci_map_needed(t, &needed), 0);
	EXPECT_FALSE(needed);
}

TEST_F(TdmMedia, T3ChannelKeepsItsLinesOptionsAndTheFirstSendsThem)
{
	ifd *first = add("t1-0/1/0:0", 17, nullptr, if_pfe_ds1_ifd_add);
	ifd *third = add("t1-0/1/0:3", 17, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_TRUE(first && third);
	for (ifd *t : {first, third}) {
		EXPECT_EQ(config(t, pair_tlv(26, {{110, 1}, {111, 1}})), 0);
		EXPECT_EQ(config(t, pair_tlv(51, {{201, 4}})), 0);
	}
	auto *line = &if_pfe_get_media(first)->media_ds3->md_parms;
	ASSERT_NE(mds3_option_field(line, 110), nullptr);
	EXPECT_EQ(*mds3_option_field(line, 110), 1);
	EXPECT_EQ(if_pfe_get_media(first)->media_ds1->md_parms.dp_bytes[0], 4);
	host_console_clear();
	EXPECT_EQ(config(first, pair_tlv(99, {{1, 1}})), 0);
	EXPECT_TRUE(console_has("if_pfe_ct3: Unknown TLV type 99 (t1-0/1/0:0)"));
	// The first channel sends its line's options ahead of its own; a
	// later channel sends only its own, in the T1 order.
	auto is_ds3 = [](uint16_t st) { return st == 49 || st == 50 || st == 122; };
	const auto a = update(first), b = update(third);
	ASSERT_GE(a.size(), 2u);
	EXPECT_TRUE(is_ds3(a[0].first));
	EXPECT_EQ(a[0].second, 110u);
	EXPECT_EQ(a[1].second, 111u);
	EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](auto &e) { return e.first == 76; }));
	ASSERT_FALSE(b.empty());
	EXPECT_TRUE(std::none_of(b.begin(), b.end(), [&](auto &e) { return is_ds3(e.first); }));
	EXPECT_EQ(b.front(), (std::pair<uint16_t, uint32_t>{76, 205}));
}

TEST_F(TdmMedia, Stm1ChannelZeroSpeaksForItsLine)
{
	ifd *zero = add("e1-0/1/0", 25, nullptr, if_pfe_ds1_ifd_add);
	ifd *one = add("e1-0/1/0:1", 25, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_TRUE(zero && one);
	host_console_clear();
	EXPECT_EQ(config(one, pair_tlv(99, {{1, 1}})), 0);
	EXPECT_TRUE(console_has("if_pfe_coc3: Unknown TLV type 99 (e1-0/1/0:1)"));
	const auto a = update(zero), b = update(one);
	ASSERT_FALSE(a.empty());
	ASSERT_FALSE(b.empty());
	// SONET set uint8 or boolean first, then the E1 order.
	EXPECT_TRUE(a.front().first == 18 || a.front().first == 19) << a.front().first;
	EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](auto &e) { return e.first == 21; }));
	EXPECT_EQ(b.front(), (std::pair<uint16_t, uint32_t>{77, 103}));
	// Up to its time-slot map (class of service may follow) only T1/E1.
	const auto ts = std::find_if(b.begin(), b.end(), [](auto &e) { return e.first == 83; });
	ASSERT_NE(ts, b.end());
	EXPECT_TRUE(std::all_of(b.begin(), ts, [](auto &e) { return e.first == 76 || e.first == 77; }));
}

TEST_F(TdmMedia, ChannelAlarmsReachEachRecordOfTheirKinds)
{
	ifd *ct3 = add("t1-0/1/0:0", 17, nullptr, if_pfe_ds1_ifd_add);
	ifd *plain = add("t1-0/3/0", 19, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_TRUE(ct3 && plain);
	auto al = alarm(IF_MSG_IFD_ALARM_ASSERT, {{4, 0x5}, {ALARM_KIND_DS1, 0xff}});
	EXPECT_EQ(if_pfe_ctx(ct3)->pc_driver->ifdstat_ipc(ct3, al.data(), 0), 0);
	if_ctlr_media_rec *m = if_pfe_get_media(ct3);
	EXPECT_EQ(m->media_ds1->md_rec.dr_state.ds_alarms, 0x3fu);
	uint32_t t3;
	memcpy(&t3, m->media_ds3->md_state.ds_bytes, 4);
	EXPECT_EQ(t3, 0x5u);
	auto clr = alarm(IF_MSG_IFD_ALARM_CLEAR, {{ALARM_KIND_DS1, 0x1}});
	EXPECT_EQ(if_pfe_ct3_ifdstat_ipc(ct3, clr.data(), 0), 0);
	EXPECT_EQ(m->media_ds1->md_rec.dr_state.ds_alarms, 0x3eu);
	// A handler of another variant refuses a device without its line.
	EXPECT_EQ(if_pfe_ct3_ifdstat_ipc(plain, al.data(), 0), EINVAL);
	EXPECT_EQ(if_pfe_coc3_ifdstat_ipc(plain, al.data(), 0), EINVAL);
	EXPECT_EQ(if_pfe_ds1_ifdstat_ipc(plain, al.data(), 0), 0);
	EXPECT_EQ(if_pfe_get_media(plain)->media_ds1->md_rec.dr_state.ds_alarms, 0x3fu);
}

TEST_F(TdmReply, E1ChannelInfoFillsItsChannelBlockAndCounters)
{
	ifd *ce1 = add("e1-0/2/0:1", 34, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_NE(ce1, nullptr);
	auto m = reply(IF_MSG_DS1_GET_INFO, IF_MSG_DS1_INFO_LEN);
	be32(m, 64, 0x11);	// first group: its first word
	be32(m, 76, 0x22);	// its first counter's low half
	be32(m, 224, 0x33);	// the first of the two lone words
	be32(m, 244, 0x44);	// the last counter's low half
	EXPECT_EQ(if_pfe_ctx(ce1)->pc_driver->ifdstat_ipc(ce1, m.data(), 0), 0);
	const ds1_chan_stats *ch = if_pfe_ds1_chan_block(ce1);
	ASSERT_NE(ch, nullptr);
	EXPECT_EQ(at<uint32_t>(ch->dc_bytes, 32), 0x11u);
	EXPECT_EQ(at<uint64_t>(ch->dc_bytes, 0), 0x22u);
	EXPECT_EQ(at<uint32_t>(ch->dc_bytes, 160), 0x33u);
	EXPECT_EQ(at<uint64_t>(ch->dc_bytes, 176), 0x44u);
	// After the device statistics the counters come from the block.
	EXPECT_EQ(if_pfe_ce1e1_misc_handler(ce1, 1), EINVAL);
	EXPECT_EQ(if_pfe_ctx(ce1)->pc_misc(ce1, 0), 0);
	EXPECT_EQ(at<uint64_t>(ce1->ifd_counters, 0), 0x44u);
	EXPECT_EQ(at<uint32_t>(ce1->ifd_counters, 104), 0x33u);
	// A clear takes the block as its cleared copy.
	if_stats_desc desc{};
	EXPECT_EQ(if_pfe_media_ifdstat(ce1, RTM_CLEAR, 0, &desc), 0);
	media_ds1_block *b = if_pfe_get_media(ce1)->media_ds1;
	EXPECT_EQ(memcmp(&b->md_chan_base, &b->md_chan, sizeof(b->md_chan)), 0);
	EXPECT_EQ(at<uint32_t>(b->md_chan_base.dc_bytes, 32), 0x11u);
}

TEST_F(TdmMedia, T1E1StatisticsKindsByVariant)
{
	ifd *plain = add("t1-0/3/0", 19, nullptr, if_pfe_ds1_ifd_add);
	ifd *ct3 = add("t1-0/1/0:0", 17, nullptr, if_pfe_ds1_ifd_add);
	ifd *coc3 = add("t1-0/1/1:1", 26, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_TRUE(plain && ct3 && coc3);
	EXPECT_EQ(plain->ifd_m.stat, &if_pfe_ds1_stat);
	EXPECT_EQ(ct3->ifd_m.stat, &if_pfe_ct3_stat);
	EXPECT_EQ(coc3->ifd_m.stat, &if_pfe_coc3_stat);
	if_stats_desc desc{};
	struct {
		ifd *dev;
		int kind;
	} const refused[] = {{plain, 1}, {plain, 4}, {ct3, 1}, {ct3, 4}, {coc3, 4}, {coc3, 0x105}};
	for (auto r : refused)
		EXPECT_EQ(r.dev->ifd_m.stat(r.dev, 4, nullptr, r.kind, &desc), -1)
		    << r.dev->ifd_name << " " << r.kind;
	// A device whose records are gone is refused too.
	if_ctlr_media_rec *saved = if_pfe_ctx(plain)->pc_media;
	if_pfe_ctx(plain)->pc_media = nullptr;
	EXPECT_EQ(if_pfe_ds1_ifdstat(plain, 4, 0, &desc), -1);
	if_pfe_ctx(plain)->pc_media = saved;
}

} // namespace sonet
