// The T3/E3, T1/E1 and DS0 blocks of channelised ports: options stored
// at their bytes, the state bit their "down" option clears, bad records,
// the order options travel to an engine, time-slot maps and speed, DS3
// alarms and the DS3 and DS0 get-info replies; the checksum option a
// multilink member's device is read for, the time-slot records carried
// to the engines and the shaping step of ATM over E3.

#include "tdm_fixture.h"

#include "netwan/if_chan_ds0.h"
#include "netwan/if_chan_ds1.h"
#include "netwan/if_chan_ds3.h"
#include "netwan/if_ctlr_media.h"
#include "netwan/if_tdm_opts.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/if/if_pfe_tlv.h"
#include <algorithm>
#include <memory>

namespace sonet {

using namespace kernel;

TEST_F(TdmMedia, OptionListsStoreEachCodeAtItsByte)
{
	ifd *t3 = add("ct3-0/2/0", 49);
	ifd *e1 = add("ce1-0/3/0", 48);
	ifd *ds0 = add("ct1-0/3/1", 44);
	ASSERT_TRUE(t3 && e1 && ds0);
	uint8_t *p3 = if_pfe_get_media(t3)->media_ds3->md_parms.dp_bytes;
	uint8_t *p1 = if_pfe_get_media(e1)->media_ds1->md_parms.dp_bytes;
	uint8_t *p0 = if_pfe_get_media(ds0)->media_ds0->md_parms.dp_bytes;
	struct {
		ifd *dev;
		uint16_t type, code, value;
		uint8_t *rec;
		uint32_t at;
	} const cases[] = {
		{t3, 26, 201, 7, p3, 0}, {t3, 26, 107, 1, p3, 13}, {t3, 26, 117, 1, p3, 23},
		{t3, 26, 209, 9, p3, 21}, {e1, 51, 211, 3, p1, 6}, {e1, 51, 105, 1, p1, 12},
		{e1, 51, 112, 1, p1, 29}, {ds0, 73, 112, 1, p0, 7}, {ds0, 73, 111, 1, p0, 17},
	};
	for (auto c : cases) {
		EXPECT_EQ(config(c.dev, pair_tlv(c.type, {{c.code, c.value}})), 0) << c.code;
		EXPECT_EQ(c.rec[c.at], c.value) << c.code;
	}
	// Option 301 is a u16; 109 is accepted and stored nowhere; an unknown
	// code is logged and the rest of the list still taken.
	uint8_t before[sizeof(ds3_parms)];
	memcpy(before, p3, sizeof(before));
	host_console_clear();
	EXPECT_EQ(config(t3, pair_tlv(26, {{109, 5}, {150, 1}, {301, 0x1234}})), 0);
	EXPECT_TRUE(console_has("if_pfe_ds3: Unknown DS3 TLV opcode 150 (ct3-0/2/0)"));
	uint16_t v301;
	memcpy(&v301, p3 + 26, 2);
	EXPECT_EQ(v301, 0x1234);
	EXPECT_EQ(memcmp(before, p3, 26), 0);
	EXPECT_EQ(*mds3_option_field(
	    &if_pfe_get_media(t3)->media_ds3->md_parms, 117), 1);
	EXPECT_EQ(mds1_option_field(&if_pfe_get_media(e1)->media_ds1->md_parms, 107), nullptr);
}

TEST_F(TdmMedia, ClearingTheDownOptionClearsTheStateBitOnce)
{
	ifd *t3 = add("ct3-0/2/0", 49);
	ifd *ds0 = add("ct1-0/3/1", 44);
	ASSERT_TRUE(t3 && ds0);
	struct {
		ifd *dev;
		uint16_t list, code;
	} const cases[] = {{t3, 26, 107}, {ds0, 73, 105}};
	for (auto c : cases) {
		SCOPED_TRACE(c.code);
		ASSERT_EQ(config(c.dev, pair_tlv(c.list, {{c.code, 1}})), 0);
		c.dev->ifd_linkflags |= 0x2000;
		device_changes.clear();
		ASSERT_EQ(config(c.dev, pair_tlv(c.list, {{c.code, 0}})), 0);
		EXPECT_EQ(c.dev->ifd_linkflags & 0x2000, 0);
		EXPECT_EQ(device_changes, std::vector<uint32_t>{2});
		c.dev->ifd_linkflags |= 0x2000;
		device_changes.clear();
		ASSERT_EQ(config(c.dev, pair_tlv(c.list, {{c.code, 0}})), 0);
		EXPECT_NE(c.dev->ifd_linkflags & 0x2000, 0);
		EXPECT_TRUE(device_changes.empty());
	}
}

TEST_F(TdmMedia, BadRecordsAndUnknownTypes)
{
	ifd *t3 = add("ct3-0/2/0", 49);
	ifd *e1 = add("ce1-0/3/0", 48);
	ifd *ds0 = add("ct1-0/3/1", 44);
	ASSERT_TRUE(t3 && e1 && ds0);
	std::vector<uint8_t> junk(70, 0x55);
	struct {
		ifd *dev;
		uint16_t type;
		size_t len;
		int result;
		const char *log;
		media_tlv_handler direct = nullptr;	// the medium's own parser
	} const cases[] = {
		{t3, 27, 27, 0, "if_pfe_ds3: tlv type 27: invalid len 27, expected 28 (ct3-0/2/0)"},
		{e1, 52, 31, 0, "if_pfe_ds1: tlv type 52: invalid len 31, expected 32 (ce1-0/3/0)"},
		{ds0, 74, 16, EINVAL, "if_pfe_ds0: tlv type 74: invalid len 16, expected 20"},
		{e1, 192, 61, EINVAL, "if_pfe_ds1: tlv type 192: invalid len 61, expected 62"},
		{ds0, 191, 63, EINVAL, "if_pfe_ds0: tlv type 191: invalid len 63, expected 62"},
		// Types of no medium stop at the dispatcher.
		{ds0, 80, 4, EINVAL, "if_pfe_media_ifdconfig_tlv: ct1-0/3/1 TLV 80 not supported"},
		{ds0, 80, 4, 0, "if_pfe_mds0_ifdconfig_tlv: Unknown TLV type 80 (ct1-0/3/1)",
		    if_pfe_mds0_ifdconfig_tlv},
		{t3, 28, 4, 0, "if_pfe_ds3: Unknown TLV type 28 (ct3-0/2/0)", if_pfe_mds3_ifdconfig_tlv},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.type);
		host_console_clear();
		const auto b = tlv_bytes(c.type, junk.data(), c.len);
		const int r = c.direct != nullptr ?
		    c.direct(c.dev, if_pfe_get_media(c.dev), reinterpret_cast<const if_tlv *>(b.data())) :
		    config(c.dev, b);
		EXPECT_EQ(r, c.result);
		EXPECT_TRUE(console_has(c.log)) << host_console_text();
	}
	EXPECT_EQ(if_pfe_get_media(t3)->media_ds3->md_parms.dp_bytes[0], 0);
	EXPECT_EQ(if_pfe_get_media(ds0)->media_ds0->md_parms.dp_bytes[0], 0);
	EXPECT_EQ(if_pfe_get_media(e1)->media_ds1->md_timeslots[0], 0);
	// The right lengths are taken whole.
	EXPECT_EQ(config(e1, tlv_bytes(192, junk.data(), TIMESLOT_REC_LEN)), 0);
	EXPECT_EQ(if_pfe_get_media(e1)->media_ds1->md_timeslots[61], 0x55);
	EXPECT_EQ(config(ds0, tlv_bytes(74, junk.data(), sizeof(ds0_parms))), 0);
	EXPECT_EQ(if_pfe_get_media(ds0)->media_ds0->md_parms.dp_bytes[19], 0x55);
}

TEST_F(TdmMedia, UpdatesSendEachMediumsOrder)
{
	ifd *oc = add("coc12-0/1/0", 46);
	ifd *root_t3 = add("ct3-0/2/0", 49);
	ASSERT_TRUE(oc && root_t3);
	ifd *chan_t3 = add("ct3-0/1/0:1", 49, oc);
	ifd *root_ds0 = add("ct1-0/3/1", 44);
	ASSERT_TRUE(chan_t3 && root_ds0);
	// A channel T3 is no controller once its interface module made it.
	chan_t3->ifd_encaps = 15;
	const auto root3 = update(root_t3);
	EXPECT_EQ(codes(root3), (std::vector<uint32_t>{107, 108, 118, 116, 117, 204, 205, 203, 110,
	    115, 202, 112, 111}));
	const auto leaf3 = update(chan_t3);
	EXPECT_EQ(codes(leaf3), (std::vector<uint32_t>{110, 112, 111, 201, 105, 106, 202, 204, 205,
	    203, 107, 108, 118, 116, 117, 207, 208, 206, 209, 301, 103, 101, 104, 102}));
	for (const auto &[subtype, code] : leaf3)
		EXPECT_EQ(subtype, code == 301 ? 122 : code < 200 ? 50 : 49) << code;
	const auto d0 = update(root_ds0);
	EXPECT_EQ(codes(d0), (std::vector<uint32_t>{201, 108, 103, 104, 105, 106, 112, 110, 111, 202,
	    203, 204, 102, 101}));
	EXPECT_EQ(d0[6], (std::pair<uint16_t, uint32_t>{94, 112}));
	// Nothing before the configuration arrived.
	root_t3->ifd_ifflags &= ~IFD_MEDIA_OPTS_SENT;
	(void)sent();
	EXPECT_EQ(root_t3->ifd_m.ifdupdate(root_t3, p, 2), 0);
	EXPECT_TRUE(sent().empty());
}

TEST_F(TdmMedia, T1OptionsAndTimeSlotMapsByPlace)
{
	ifd *qcds1 = add("ct1-0/1/0", 74);
	ifd *ct3 = add("ct3-0/2/0", 49);
	ifd *e1root = add("ce1-0/3/0", 48);
	ASSERT_TRUE(qcds1 && ct3 && e1root);
	ifd *t1a = add("ct1-0/1/0:1", 43, qcds1);
	ifd *t1b = add("ct1-0/2/0:1", 43, ct3);
	ASSERT_TRUE(t1a && t1b);
	for (ifd *t : {t1a, t1b})
		t->ifd_encaps = 15;
	auto has = [](const std::vector<uint32_t> &v, uint32_t c) {
		return std::find(v.begin(), v.end(), c) != v.end();
	};
	const auto a = update(t1a), b = update(t1b);
	EXPECT_FALSE(has(codes(a), 210));
	EXPECT_FALSE(has(codes(a), 211));
	EXPECT_TRUE(has(codes(b), 210));
	EXPECT_TRUE(has(codes(b), 211));
	EXPECT_EQ(b.back().first, 83);	// a channel's map goes last
	const auto e = update(e1root);
	EXPECT_EQ(e.size(), 10u);
	for (const auto &w : e)
		EXPECT_NE(w.first, 83) << "a root E1 sends no time-slot map";
	// The map sets a channel's speed only where the line does not.
	struct {
		uint16_t type;
		uint16_t hi, lo;
		int result;
		uint64_t speed;
	} const cases[] = {
		{91, 0x00ff, 0xffff, 0, 1536000},
		{43, 0x00ff, 0xffff, 0, 0},
		{91, 0, 0, EINVAL, 0},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.type);
		ifd *dev = add(c.type == 91 ? "ct1-0/3/1" : "ct1-0/3/2", c.type);
		ASSERT_NE(dev, nullptr);
		if_pfe_ifd_set_speed(dev, 0);
		device_changes.clear();
		host_console_clear();
		EXPECT_EQ(config(dev, pair_tlv(58, {{0, 1}, {1, c.hi}, {2, c.lo}})), c.result);
		uint64_t speed;
		memcpy(&speed, dev->ifd_media_rec, 8);	// the media record starts with it
		EXPECT_EQ(speed, c.speed);
		if (c.result == 0)
			EXPECT_EQ(device_changes, std::vector<uint32_t>{4});
		else
			EXPECT_TRUE(console_has("if_msg_mds1_set_ts: ct1-0/3/1 invalid port type 91"));
		EXPECT_EQ(made.back()->ifd_m.ifdconfig(made.back(), 3, &reqs.back()->msg), 0);
		made.pop_back();
		encaps.pop_back();
		reqs.pop_back();
	}
}

TEST_F(TdmReply, Ds3InfoReplyFillsStateAndStatistics)
{
	ifd *t3 = add("ct3-0/2/0", 49);
	ASSERT_NE(t3, nullptr);
	auto m = reply(IF_MSG_DS3_GET_INFO, 345);
	be32(m, 12, 0x11);	// low half of the first u64
	be32(m, 112, 0x22);	// first u32
	be32(m, 236, 0x33);	// last u32
	be32(m, 264, 0x1234);	// its low byte
	be32(m, 284, 0x44);
	m[sizeof(ipc_msg_hdr) + 312] = 0x55;
	m[sizeof(ipc_msg_hdr) + 344] = 0x66;
	auto shorter = m;
	reinterpret_cast<ipc_msg_hdr *>(shorter.data())->length = 344;
	const auto deliver = [t3](std::vector<uint8_t> &v) {
		return if_pfe_ctx(t3)->pc_driver->ifdstat_ipc(t3, v.data(), 0);
	};
	EXPECT_EQ(deliver(shorter), 0);
	media_ds3_block *b = if_pfe_get_media(t3)->media_ds3;
	EXPECT_EQ(at<uint64_t>(b->md_cur.ds_bytes, 0), 0u) << "a short reply is not read";
	EXPECT_EQ(deliver(m), 0);
	EXPECT_EQ(at<uint64_t>(b->md_cur.ds_bytes, 0), 0x11u);
	EXPECT_EQ(at<uint32_t>(b->md_cur.ds_bytes, 88), 0x22u);
	EXPECT_EQ(at<uint32_t>(b->md_cur.ds_bytes, 212), 0x33u);
	EXPECT_EQ(b->md_state.ds_bytes[34], 0x34);
	EXPECT_EQ(at<uint32_t>(b->md_state.ds_bytes, 52), 0x44u);
	EXPECT_EQ(b->md_state.ds_bytes[14], 0x55);
	EXPECT_EQ(b->md_state.ds_bytes[96], 0x66);
	// Alarms keep bits 0-8 and report kind 2.
	auto both = alarm(IF_MSG_IFD_ALARM_ASSERT, {{4, 0x205}});
	EXPECT_EQ(deliver(both), 0);
	EXPECT_EQ(at<uint32_t>(b->md_state.ds_bytes, 0), 0x005u);
	auto only9 = alarm(IF_MSG_IFD_ALARM_ASSERT, {{4, 0x200}});
	seen.clear();
	EXPECT_EQ(deliver(only9), 0);
	EXPECT_EQ(at<uint32_t>(b->md_state.ds_bytes, 0), 0x005u);
	EXPECT_TRUE(seen.empty());
	auto clear = alarm(IF_MSG_IFD_ALARM_CLEAR, {{4, 0x1}});
	EXPECT_EQ(deliver(clear), 0);
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{2, 0x4, 0x1}}));
}

TEST_F(TdmReply, Ds0InfoReplyFillsStateAndAlarmsLeaveIt)
{
	ifd *ds0 = add("ct1-0/3/1", 44);
	ASSERT_NE(ds0, nullptr);
	auto m = reply(IF_MSG_DS0_GET_INFO, 282);
	be32(m, 240, 0x1ab);	// low byte to state byte 2
	be32(m, 260, 0x77);
	be32(m, 228, 0x88);
	m[sizeof(ipc_msg_hdr) + 281] = 0x99;
	media_ds0_block *b = if_pfe_get_media(ds0)->media_ds0;
	auto a = alarm(IF_MSG_IFD_ALARM_ASSERT, {{6, 0x3f}, {4, 0x1ff}});
	EXPECT_EQ(if_pfe_ctx(ds0)->pc_driver->ifdstat_ipc(ds0, a.data(), 0), 0);
	const ds0_state empty{};
	EXPECT_EQ(memcmp(&b->md_state, &empty, sizeof(empty)), 0);
	EXPECT_EQ(if_pfe_ctx(ds0)->pc_driver->ifdstat_ipc(ds0, m.data(), 0), 0);
	EXPECT_EQ(b->md_state.ds_bytes[2], 0xab);
	EXPECT_EQ(at<uint32_t>(b->md_state.ds_bytes, 20), 0x77u);
	EXPECT_EQ(at<uint32_t>(b->md_state.ds_bytes, 56), 0x88u);
	EXPECT_EQ(b->md_state.ds_bytes[67], 0x99);
}

TEST_F(TdmMedia, T1E1DevicesByPortType)
{
	for (auto [type, pic] : std::vector<std::pair<uint16_t, const char *>>{
	    {20, "t1-0/1/0"}, {19, "t1-0/4/0"}}) {
		ctlr_request r;
		int error = 0;
		host_console_clear();
		EXPECT_EQ(r.add(pic, type, &error, 0, if_pfe_ds1_ifd_add), nullptr);
		EXPECT_EQ(error, EINVAL);
		EXPECT_TRUE(console_has(type == 20 ? "if_pfe_ds1: Add attempted with bad port type 20" :
		    "bad pic 4")) << host_console_text();
	}
	struct {
		const char *name;
		uint16_t type;
		uint8_t chan, mode;
		uint64_t speed;
		int info;	// a T3's channel adds the line's record
	} const cases[] = {
		{"t1-0/1/1:3", 17, 31, 2, 1536000, 112}, {"t1-0/1/0:3", 17, 3, 2, 1536000, 112},
		{"e1-0/2/0", 18, 0, 1, 2048000, 80}, {"e1-0/2/1", 95, 0, 0, 2048000, 80},
		{"t1-0/3/0", 19, 0, 1, 1536000, 80},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.name);
		ifd *t = add(c.name, c.type, nullptr, if_pfe_ds1_ifd_add);
		ASSERT_NE(t, nullptr);
		const uint8_t *a = if_pfe_ctx(t)->pc_addr;
		EXPECT_EQ(a[0] << 8 | a[1], 1);	// FPC 0 as a bit
		EXPECT_EQ(a[2], c.chan);
		EXPECT_EQ(a[4], c.mode);
		uint64_t speed;
		memcpy(&speed, t->ifd_media_rec, 8);
		EXPECT_EQ(speed, c.speed);
		// The device information: options and DS1 record.
		const int len = t->ifd_m.devinfo(t, nullptr);
		ASSERT_EQ(len, c.info);
		std::vector<uint8_t> buf(static_cast<size_t>(len), 0);
		EXPECT_EQ(t->ifd_m.devinfo(t, buf.data()), 1);
		uint16_t second;
		memcpy(&second, buf.data() + 44, 2);
		EXPECT_EQ(second, 52);
	}
}

TEST_F(TdmMedia, T1E1MapsSpeedOptionsAndUpdate)
{
	ifd *oc3 = add("t1-0/1/0:1", 26, nullptr, if_pfe_ds1_ifd_add);
	ifd *t1 = add("t1-0/3/0", 19, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_TRUE(oc3 && t1);
	auto speed = [](ifd *dev) {
		uint64_t s;
		memcpy(&s, dev->ifd_media_rec, 8);
		return s;
	};
	EXPECT_EQ(config(oc3, pair_tlv(58, {{2, 0x00ff}, {1, 0}})), 0);
	EXPECT_EQ(speed(oc3), 512000u);
	EXPECT_EQ(config(t1, pair_tlv(58, {{2, 0x00ff}, {1, 0}})), 0);
	EXPECT_EQ(speed(t1), 1536000u);
	host_console_clear();
	EXPECT_EQ(config(oc3, pair_tlv(58, {{2, 0}, {1, 0}})), EINVAL);
	EXPECT_TRUE(console_has("if_msg_ds1_set_ts: t1-0/1/0:1 invalid port type 26"));
	EXPECT_EQ(speed(oc3), 512000u);
	// A mask past the line's slots is refused, the map before kept: 24
	// slots on a T1, 31 on an E1.
	const uint8_t *ts = if_pfe_get_media(oc3)->media_ds1->md_parms.dp_bytes + 24;
	host_console_clear();
	EXPECT_EQ(config(oc3, pair_tlv(58, {{1, 0x0100}, {2, 0}})), EINVAL);
	EXPECT_TRUE(console_has("t1-0/1/0:1 time-slot mask 0x1000000 past 24 slots"));
	EXPECT_EQ(ts[0], 0xff);
	EXPECT_EQ(speed(oc3), 512000u);
	ifd *e1 = add("e1-0/2/0", 18, nullptr, if_pfe_ds1_ifd_add);
	ASSERT_NE(e1, nullptr);
	EXPECT_EQ(config(e1, pair_tlv(58, {{1, 0x7fff}, {2, 0xffff}})), 0);
	EXPECT_EQ(config(e1, pair_tlv(58, {{1, 0x8000}, {2, 0}})), EINVAL);
	// Options of the module's own list, logged under its name.
	host_console_clear();
	EXPECT_EQ(config(t1, pair_tlv(51, {{201, 4}, {150, 1}})), 0);
	EXPECT_TRUE(console_has("if_pfe_ds1ct3: Unknown DS1 TLV opcode 150 (t1-0/3/0)"));
	EXPECT_EQ(if_pfe_get_media(t1)->media_ds1->md_parms.dp_bytes[0], 4);
	// The update: the E1 order for an OC-3 channel, the T1 order without
	// 210 and 211 for a plain T1, each closed by the time-slot map.
	// (The class-of-service configuration may follow.)
	const auto e = update(oc3), t = update(t1);
	ASSERT_GE(e.size(), 16u);
	EXPECT_EQ(e.front().second, 103u);
	EXPECT_EQ(e[15].first, 83);
	ASSERT_GE(t.size(), 20u);
	EXPECT_EQ(t.front(), (std::pair<uint16_t, uint32_t>{76, 205}));
	EXPECT_EQ(t[19].first, 83);
	for (size_t i = 0; i < 19; i++)
		EXPECT_TRUE(t[i].second != 210 && t[i].second != 211 && t[i].first != 83) << i;
	EXPECT_EQ(t[5], (std::pair<uint16_t, uint32_t>{76, 201}));
	EXPECT_EQ(t[9], (std::pair<uint16_t, uint32_t>{77, 105}));
}

TEST_F(TdmMedia, T1ChannelBelowAControllerTakesARootIndex)
{
	ifd *oc = add("coc12-0/1/0", 46);
	ASSERT_NE(oc, nullptr);
	ifd *a = add("t1-0/1/0:1", 43, oc, if_pfe_ds1_ifd_add);
	ifd *b = add("t1-0/1/0:2", 43, oc, if_pfe_ds1_ifd_add);
	ASSERT_TRUE(a && b);
	EXPECT_EQ(if_pfe_ifd_ifc_channel(a), 0);
	EXPECT_EQ(if_pfe_ifd_ifc_channel(b), 1);
	EXPECT_EQ(if_pfe_ctx(b)->pc_misc, &if_pfe_ctlr_misc_handler);
	EXPECT_EQ(if_pfe_ctx(oc)->pc_ctlr->ifds_in_use, 2);
	// Its engine messages reach its DS1 block through the media code.
	auto al = alarm(IF_MSG_IFD_ALARM_ASSERT, {{ALARM_KIND_DS1, 0x3}});
	EXPECT_EQ(if_pfe_ctx(b)->pc_driver->ifdstat_ipc(b, al.data(), 0), 0);
	EXPECT_EQ(if_pfe_get_media(b)->media_ds1->md_rec.dr_state.ds_alarms, 0x3u);
}

TEST_F(TdmMedia, T3E3DevicesIndexesOptionsAndOrders)
{
	{
		ctlr_request r;
		int error = 0;
		host_console_clear();
		EXPECT_EQ(r.add("t3-0/1/0", 10, &error, 0, if_pfe_ds3_ifd_add), nullptr);
		EXPECT_EQ(error, EINVAL);
		EXPECT_TRUE(console_has("if_pfe_ds3: Add attempted with bad port type 10"));
	}
	ifd *qe3 = add("e3-0/1/5", 42, nullptr, if_pfe_ds3_ifd_add);
	ifd *coc = add("e3-0/2/0:7", 14, nullptr, if_pfe_ds3_ifd_add);
	ifd *t3 = add("t3-0/3/0", 8, nullptr, if_pfe_ds3_ifd_add);
	ifd *e3 = add("e3-0/3/1", 9, nullptr, if_pfe_ds3_ifd_add);
	ASSERT_TRUE(qe3 && coc && t3 && e3);
	const uint8_t *a = if_pfe_ctx(qe3)->pc_addr;
	EXPECT_EQ((std::vector<uint8_t>{a[2], a[3], a[4]}), (std::vector<uint8_t>{1, 0x40, 4}));
	EXPECT_EQ(if_pfe_ctx(qe3)->pc_misc, &if_pfe_ctlr_misc_handler);
	EXPECT_EQ(if_pfe_ctx(coc)->pc_addr[2], 1);	// channel 7 of three a group
	EXPECT_EQ(t3->ifd_m.devinfo(t3, nullptr), 76);
	EXPECT_EQ(e3->ifd_m.devinfo(e3, nullptr), 72);
	uint64_t speed;
	memcpy(&speed, e3->ifd_media_rec, 8);
	EXPECT_EQ(speed, 34368000u);
	// Option 301 travels as a u16 in "DS3 set uint16".
	ASSERT_EQ(config(t3, pair_tlv(26, {{301, 0x1234}})), 0);
	t3->ifd_ifflags |= IFD_MEDIA_OPTS_SENT;
	(void)sent();
	ASSERT_EQ(t3->ifd_m.ifdupdate(t3, p, 2), 0);
	bool u16 = false;
	for (const auto &w : sent())
		if (w.subtype == 122) {
			ASSERT_GE(w.payload.size(), 10u);
			EXPECT_EQ(w.payload[7], 45);	// 301
			EXPECT_EQ(w.payload[8] << 8 | w.payload[9], 0x1234);
			u16 = true;
		}
	EXPECT_TRUE(u16);
	// An E3 keeps its own record and order.
	ASSERT_EQ(config(e3, pair_tlv(47, {{17, 1}, {60, 9}})), 0);
	const uint8_t *e3p = if_pfe_get_media(e3)->media_ds3->md_parms.dp_bytes;
	EXPECT_EQ(e3p[12], 1);
	EXPECT_EQ(e3p[0], 9);
	host_console_clear();
	std::vector<uint8_t> junk(20, 0);
	EXPECT_EQ(config(e3, tlv_bytes(48, junk.data(), junk.size())), 0);
	EXPECT_TRUE(console_has("if_pfe_e3: tlv type 48: invalid len 20, expected 23 (e3-0/3/1)"));
	const auto order = update(e3);
	ASSERT_GE(order.size(), 22u);
	EXPECT_EQ(order[0], (std::pair<uint16_t, uint32_t>{74, 51}));
	EXPECT_EQ(order[1], (std::pair<uint16_t, uint32_t>{75, 21}));
	EXPECT_EQ(order[21], (std::pair<uint16_t, uint32_t>{75, 12}));
}

TEST_F(TdmMedia, NxDs0BundlesSpeakForTheirLines)
{
	ifd *card = add("ds-0/1/0:1", 93, nullptr, if_pfe_nxds0_ifd_add);
	ifd *b1 = add("ds-0/2/0:1", 33, nullptr, if_pfe_nxds0_ifd_add);
	ifd *b10 = add("ds-0/2/0:10", 33, nullptr, if_pfe_nxds0_ifd_add);
	ASSERT_TRUE(card && b1 && b10);
	EXPECT_EQ(if_pfe_ctx(card)->pc_addr[4], 0);
	EXPECT_EQ(if_pfe_ctx(b1)->pc_addr[4], 2);
	EXPECT_EQ(if_pfe_ctx(card)->pc_stat_tlv_len, 17388u);
	EXPECT_EQ(if_pfe_ctx(b1)->pc_stat_tlv_len, 10172u);
	EXPECT_EQ(b1->ifd_m.devinfo(b1, nullptr), 136);
	EXPECT_EQ(card->ifd_m.devinfo(card, nullptr), 104);
	// The card's channel has no update of its own.
	card->ifd_ifflags |= IFD_MEDIA_OPTS_SENT;
	host_console_clear();
	EXPECT_EQ(card->ifd_m.ifdupdate(card, p, 2), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_nxds0: Update attempted with bad port type 93"));
	// A whole record of another length is refused; 112 is a command.
	std::vector<uint8_t> junk(24, 0);
	host_console_clear();
	EXPECT_EQ(config(b1, tlv_bytes(74, junk.data(), junk.size())), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_ds0: tlv type 74: invalid len 24, expected 20"));
	// (Without an ifstate record here, the command is refused.)
	ASSERT_EQ(b1->ifd_ifstate, nullptr);
	EXPECT_EQ(config(b1, pair_tlv(73, {{112, 1}, {201, 3}})), EINVAL);
	const uint8_t *p0 = if_pfe_get_media(b1)->media_ds0->md_parms.dp_bytes;
	EXPECT_EQ(p0[7], 0);
	EXPECT_EQ(p0[0], 3);
	// The T1 and T3 options go with the bundle that speaks for them.
	const auto one = update(b1), ten = update(b10);
	ASSERT_GE(one.size(), 38u);
	ASSERT_GE(ten.size(), 28u);
	EXPECT_EQ(one[0], (std::pair<uint16_t, uint32_t>{50, 110}));	// T3 first
	EXPECT_EQ(one[10], (std::pair<uint16_t, uint32_t>{76, 205}));	// then the T1
	EXPECT_EQ(ten[0], (std::pair<uint16_t, uint32_t>{76, 205}));	// 10 mod 9 = 1
	EXPECT_EQ(ten[15], (std::pair<uint16_t, uint32_t>{93, 201}));	// its own
	EXPECT_EQ(ten[27], (std::pair<uint16_t, uint32_t>{94, 101}));	// closing options
}

TEST_F(TdmMedia, LinkOptionsReadTheMediumsChecksumByte)
{
	ifd *qds0 = add("ct1-0/3/1", 44);
	ifd *qcds1 = add("ct1-0/1/0", 74);
	ifd *qce1 = add("ce1-0/3/0", 48);
	ifd *qds3 = add("t3-0/2/1", 41);
	ifd *t1 = add("t1-0/3/0", 19, nullptr, if_pfe_ds1_ifd_add);
	ifd *e1 = add("e1-0/2/0", 18, nullptr, if_pfe_ds1_ifd_add);
	ifd *t3 = add("t3-0/3/0", 8, nullptr, if_pfe_ds3_ifd_add);
	ifd *e3 = add("e3-0/3/1", 9, nullptr, if_pfe_ds3_ifd_add);
	ifd *ce1ds0 = add("ds-0/2/0:1", 35, nullptr, if_pfe_nxds0_ifd_add);
	ifd *ct3 = add("ct3-0/2/0", 49);
	ASSERT_TRUE(qds0 && qcds1 && qce1 && qds3 && t1 && e1 && t3 && e3 && ce1ds0 && ct3);
	struct {
		ifd *dev;
		uint16_t list, code;	// the option that holds the checksum there
	} const cases[] = {
		{qds0, 73, 102}, {qcds1, 51, 102}, {qce1, 51, 102}, {qds3, 26, 104},
		{t1, 51, 102}, {e1, 51, 102}, {t3, 26, 104}, {e3, 47, 12}, {ce1ds0, 73, 108},
	};
	for (auto c : cases) {
		SCOPED_TRACE(c.dev->ifd_name);
		int out = 7;
		if_pfe_media_get_link_options(c.dev, &out);
		EXPECT_EQ(out, 0);
		ASSERT_EQ(config(c.dev, pair_tlv(c.list, {{c.code, 1}})), 0);
		out = 7;
		if_pfe_media_get_link_options(c.dev, &out);
		EXPECT_EQ(out, 1);
		// And back to 0.
		ASSERT_EQ(config(c.dev, pair_tlv(c.list, {{c.code, 0}})), 0);
		if_pfe_media_get_link_options(c.dev, &out);
		EXPECT_EQ(out, 0);
	}
	// A port type that keeps none leaves the value alone, as does a
	// device without media record.
	ASSERT_EQ(config(ct3, pair_tlv(26, {{104, 1}})), 0);
	int out = 7;
	if_pfe_media_get_link_options(ct3, &out);
	EXPECT_EQ(out, 7);
	if_pfe_media_get_link_options(d, &out);
	EXPECT_EQ(out, 7);
	// Traced, the value is logged.
	if_pfe_ctx(t3)->pc_opts.po_trace = 2;
	host_console_clear();
	if_pfe_media_get_link_options(t3, &out);
	EXPECT_TRUE(console_has("if_pfe_media_get_link_options: ifd t3-0/3/0, type 8, tx_fcs32 0"));
}

TEST_F(TdmMedia, TimeSlotRecordsTravelAsInputIoctls)
{
	ifd *ct1 = add("ct1-0/1/0", 91);
	ifd *ds0 = add("ct1-0/1/1", 44);
	ASSERT_TRUE(ct1 && ds0);
	// Each device's record, so that what is queued waits for the engine.
	gepeer::port_journal j1, j0;
	struct detach {
		gepeer::port_journal &j;
		ifd *dev;
		~detach() { j.detach(dev); }
	} d1{j1, ct1}, d0{j0, ds0};
	j1.attach(ct1, p);
	j0.attach(ds0, p);
	struct {
		ifd *dev;
		uint16_t type;
		uint8_t op, count;
		size_t sent;	// bytes of the record that reach the engine
	} const cases[] = {
		{ct1, 192, 28, 10, 10}, {ct1, 192, 28, 80, 62}, {ds0, 191, 27, 62, 62},
		{ds0, 191, 27, 0, 0},
	};
	for (auto c : cases) {
		SCOPED_TRACE(int(c.count));
		std::vector<uint8_t> rec(TIMESLOT_REC_LEN);
		for (size_t i = 0; i < rec.size(); i++)
			rec[i] = uint8_t(0xa0 + i);
		rec.back() = c.count;
		device_changes.clear();
		ASSERT_EQ(config(c.dev, tlv_bytes(c.type, rec.data(), rec.size())), 0);
		if_ctlr_media_rec *m = if_pfe_get_media(c.dev);
		const uint8_t *stored = c.type == 192 ? m->media_ds1->md_timeslots :
		    m->media_ds0->md_timeslots;
		EXPECT_EQ(std::vector<uint8_t>(stored, stored + TIMESLOT_REC_LEN), rec);
		EXPECT_NE(std::find(device_changes.begin(), device_changes.end(), 16u),
		    device_changes.end());
		// The next update carries it once, as an IFD ioctl of its op.
		std::vector<uint8_t> want(72, 0);
		want[0] = uint8_t(c.dev->ifd_index >> 24);
		want[1] = uint8_t(c.dev->ifd_index >> 16);
		want[2] = uint8_t(c.dev->ifd_index >> 8);
		want[3] = uint8_t(c.dev->ifd_index);
		want[4] = c.op;
		want[5] = 4;
		std::copy(rec.begin(), rec.begin() + long(c.sent), want.begin() + 8);
		for (int round = 0; round < 2; round++) {
			(void)sent();
			ASSERT_EQ(c.dev->ifd_m.ifdupdate(c.dev, p, 2), 0);
			std::vector<std::vector<uint8_t>> ioctls;
			for (const auto &w : sent())
				if (w.subtype == 10)
					ioctls.push_back(w.payload);
			if (round == 0) {
				ASSERT_EQ(ioctls.size(), 1u);
				EXPECT_EQ(ioctls[0], want);
			} else {
				EXPECT_TRUE(ioctls.empty());
			}
		}
	}
	// A record of another length queues nothing.
	std::vector<uint8_t> junk(61, 1);
	EXPECT_EQ(config(ct1, tlv_bytes(192, junk.data(), junk.size())), EINVAL);
	(void)sent();
	ASSERT_EQ(ct1->ifd_m.ifdupdate(ct1, p, 2), 0);
	for (const auto &w : sent())
		EXPECT_NE(w.subtype, 10);
}

TEST_F(TdmMedia, AtmOverE3ShapingOptionsTellTheAtmLayer)
{
	static std::vector<ifd *> told;
	told.clear();
	if_e3_shaping_changed = [](ifd *dev) { told.push_back(dev); };
	uint8_t rec[23] = {};
	struct {
		uint16_t porttype, type;
		std::vector<uint8_t> value;	// list pairs or a whole record
		size_t calls;
	} cases[] = {
		{21, 47, {58, 0, 5, 0}, 1},
		{21, 47, {58, 0, 5, 0}, 0},	// unchanged
		{21, 47, {59, 0, 1, 0}, 1},
		{21, 47, {60, 0, 3, 0, 17, 0, 1, 0}, 0},
		{9, 47, {58, 0, 7, 0}, 0},	// a plain E3 port shapes nothing
		{21, 48, std::vector<uint8_t>(23, 0), 1},	// 58 and 59 back to 0
		{21, 48, std::vector<uint8_t>(23, 0), 0},
		{21, 48, std::vector<uint8_t>(20, 9), 0},	// refused length
	};
	cases[5].value[12] = 1;
	cases[6].value[12] = 1;
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.porttype << "/" << c.type << " #" << (&c - cases));
		d->ifd_type = c.porttype;
		told.clear();
		const auto b = tlv_bytes(c.type, c.value.data(), c.value.size());
		EXPECT_EQ(tdm_opts_config_tlv(if_e3_module, d, rec,
		    reinterpret_cast<const if_tlv *>(b.data())), 0);
		EXPECT_EQ(told.size(), c.calls);
		for (ifd *t : told)
			EXPECT_EQ(t, d);
	}
	EXPECT_EQ(rec[17], 0);
	EXPECT_EQ(rec[12], 1);
	if_e3_shaping_changed = nullptr;
}

// The E3 record kept at the media level: the option list and whole
// record through the E3 table, device information as TLVs 4 and 48 (a
// DS3 record's as 4 and 27), and a full update that leaves the sending
// to the T3/E3 device.
TEST_F(TdmMedia, MediaLevelE3RecordOptionsInformationAndUpdate)
{
	ifd *t3 = add("ct3-0/2/0", 49);
	ASSERT_NE(t3, nullptr);
	e3_parms rec{};
	struct {
		uint16_t type;
		std::vector<uint8_t> value;
		size_t byte;
		uint8_t expect;
	} const cases[] = {
		{47, {60, 0, 3, 0}, 0, 3},
		{47, {11, 0, 1, 0}, 3, 1},
		{47, {59, 0, 7, 0}, 19, 7},
		{47, {19, 0, 9, 0}, 0, 3},		// ignored: byte 0 unchanged
		{47, {99, 0, 9, 0}, 0, 3},		// unknown: logged, skipped
		{48, std::vector<uint8_t>(23, 4), 5, 4},
		{48, std::vector<uint8_t>(22, 8), 5, 4},	// refused length
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.type << " #" << (&c - cases));
		const auto b = tlv_bytes(c.type, c.value.data(), c.value.size());
		EXPECT_EQ(if_pfe_me3_ifdconfig_tlv(t3, &rec, reinterpret_cast<const if_tlv *>(b.data())),
		    0);
		EXPECT_EQ(rec.ep_bytes[c.byte], c.expect);
	}
	EXPECT_EQ(if_pfe_me3_ifdconfig_tlv(t3, nullptr, nullptr), EINVAL);
	ASSERT_EQ(if_pfe_me3_devinfo(t3, &rec, nullptr), 72);
	std::vector<uint8_t> info(80, 0xEE);
	ASSERT_EQ(if_pfe_me3_devinfo(t3, &rec, info.data()), 0);
	uint16_t hdr[2];
	memcpy(hdr, info.data(), 4);
	EXPECT_EQ(hdr[0], 4);
	EXPECT_EQ(hdr[1], 44);
	memcpy(hdr, info.data() + 44, 4);
	EXPECT_EQ(hdr[0], 48);
	EXPECT_EQ(hdr[1], 27);
	EXPECT_EQ(memcmp(info.data() + 48, rec.ep_bytes, 23), 0);
	EXPECT_EQ(info[72], 0xEE) << "written past its length";
	EXPECT_EQ(if_pfe_me3_devinfo(t3, nullptr, info.data()), EINVAL);
	// A DS3 record's information has the same shape: TLVs 4 and 27.
	ds3_parms dp{};
	dp.dp_bytes[13] = 1;
	ASSERT_EQ(if_pfe_mds3_devinfo(t3, &dp, nullptr), 76);
	std::vector<uint8_t> ds3(84, 0xEE);
	ASSERT_EQ(if_pfe_mds3_devinfo(t3, &dp, ds3.data()), 0);
	memcpy(hdr, ds3.data() + 44, 4);
	EXPECT_EQ(hdr[0], 27);
	EXPECT_EQ(hdr[1], 32);
	EXPECT_EQ(memcmp(ds3.data() + 48, dp.dp_bytes, 28), 0);
	EXPECT_EQ(ds3[76], 0xEE) << "written past its length";
	(void)sent();
	EXPECT_EQ(if_pfe_me3_ifdupdate(t3, p, &rec, 0), 0);
	EXPECT_TRUE(sent().empty());
}

} // namespace sonet
