// The DSL line layer under ATM ports: ADSL modes against the PIC's annex,
// SHDSL options and line rate, line alarms with their names and reports,
// and the PIC's info replies into the line and statistics records.

#include "../wan/sonet_fixture.h"

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/atmpfe/if_pfe_dsl.h"
#include "netwan/if_media_set.h"

namespace sonet {

using namespace kernel;

struct AtmDsl : fixture {
	dsl_options dopt{};
	shdsl_options sopt{};
	dsl_info dinfo{};
	shdsl_info sinfo{};

	int adsl(const std::vector<uint8_t> &b)
	{
		return if_pfe_dsl_ifdconfig_tlv(d, &dopt, reinterpret_cast<const if_tlv *>(b.data()));
	}
	int shdsl(const std::vector<uint8_t> &b)
	{
		return if_pfe_shdsl_ifdconfig_tlv(d, &sopt,
		    reinterpret_cast<const if_tlv *>(b.data()));
	}
};

TEST_F(AtmDsl, AdslModeMustFitThePicAnnex)
{
	struct row {
		uint16_t pictype, mode;
		bool taken;
	};
	const row rows[] = {
	    {1550, 1, true}, {1551, 1, false}, {1551, 4, true}, {1550, 4, false},
	    {1551, 6, true}, {1234, 5, false}, {1234, 9, true}, {1550, 9, true},
	    {1551, 0, true}, {1234, 8, false}, {1234, 10, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << r.pictype << " mode " << r.mode);
		host_console_clear();
		d->ifd_pictype = r.pictype;
		dopt.do_mode = 3;
		EXPECT_EQ(adsl(pair_tlv(DSL_TLV_OPTIONS, {{DSL_OPT_MODE, r.mode}})),
		    r.taken ? 0 : EINVAL);
		EXPECT_EQ(dopt.do_mode, r.taken ? r.mode : 3);
		EXPECT_EQ(console_has("ADSL mode and PIC annex mismatch (ge-0/1/0)"), !r.taken);
	}
}

TEST_F(AtmDsl, AdslListGoesOnAfterARefusal)
{
	d->ifd_pictype = 1551;
	EXPECT_EQ(adsl(pair_tlv(DSL_TLV_OPTIONS, {{DSL_OPT_MODE, 1}, {77, 1}, {DSL_OPT_51, 0x1a5}})),
	    EINVAL);
	EXPECT_EQ(dopt.do_opt51, 0xa5);
	EXPECT_TRUE(console_has("Unknown DSL TLV opcode 77 (ge-0/1/0)"));
	// A list shorter than its head carries nothing.
	const uint8_t head[4] = {DSL_TLV_OPTIONS, 0, 2, 0};
	EXPECT_EQ(adsl(std::vector<uint8_t>(head, head + 4)), 0);
}

TEST_F(AtmDsl, AdslRecordAndOtherTypes)
{
	const uint8_t rec[4] = {9, 0, 0x42, 0};
	EXPECT_EQ(adsl(tlv_bytes(DSL_TLV_RECORD, rec, 4)), 0);
	EXPECT_EQ(dopt.do_mode, 9);
	EXPECT_EQ(dopt.do_opt51, 0x42);
	EXPECT_EQ(adsl(tlv_bytes(DSL_TLV_RECORD, rec, 3)), EINVAL);
	EXPECT_TRUE(console_has("tlv type 122: invalid len 3, expected 4 (ge-0/1/0)"));
	EXPECT_EQ(adsl(tlv_bytes(130, rec, 4)), EINVAL);
	EXPECT_TRUE(console_has("unknown DSL TLV type 130 (ge-0/1/0)"));
	EXPECT_EQ(dopt.do_mode, 9);
}

TEST_F(AtmDsl, ShdslLineRateSetsTheSpeedOnlyFromTheRecord)
{
	d->ifd_speed = 4608000;
	EXPECT_EQ(shdsl(pair_tlv(SHDSL_TLV_OPTIONS, {{SHDSL_OPT_RATE, 36}})), 0);
	EXPECT_EQ(sopt.so_opt[6], 36);
	EXPECT_EQ(d->ifd_speed, 4608000u);
	sopt.so_opt[6] = 0;
	shdsl_options rec{};
	rec.so_opt[6] = 36;
	EXPECT_EQ(shdsl(tlv_bytes(SHDSL_TLV_RECORD, &rec, sizeof(rec))), 0);
	EXPECT_EQ(d->ifd_speed, 2304000u);
	EXPECT_EQ(device_changes, std::vector<uint32_t>{4});
	// The same rate again, or a rate of 0, leaves the speed alone.
	d->ifd_speed = 1;
	EXPECT_EQ(shdsl(tlv_bytes(SHDSL_TLV_RECORD, &rec, sizeof(rec))), 0);
	rec.so_opt[6] = 0;
	EXPECT_EQ(shdsl(tlv_bytes(SHDSL_TLV_RECORD, &rec, sizeof(rec))), 0);
	EXPECT_EQ(d->ifd_speed, 1u);
	EXPECT_EQ(device_changes.size(), 1u);
	// A wrong length is logged and changes nothing; the result stays 0.
	EXPECT_EQ(shdsl(tlv_bytes(SHDSL_TLV_RECORD, &rec, 9)), 0);
	EXPECT_TRUE(console_has("if_pfe_shdsl: tlv type 149: invalid len 9, expected 10"));
}

TEST_F(AtmDsl, ShdslOption101OffClearsTheStateBitInBothForms)
{
	for (bool record : {false, true}) {
		SCOPED_TRACE(record);
		device_changes.clear();
		sopt = {};
		sopt.so_opt[0] = 1;
		d->ifd_linkflags |= IFD_LF_SHDSL_101;
		shdsl_options rec = sopt;
		rec.so_opt[0] = 0;
		EXPECT_EQ(record ? shdsl(tlv_bytes(SHDSL_TLV_RECORD, &rec, sizeof(rec)))
				 : shdsl(pair_tlv(SHDSL_TLV_OPTIONS, {{SHDSL_OPT_101, 0}})),
		    0);
		EXPECT_EQ(d->ifd_linkflags & IFD_LF_SHDSL_101, 0);
		EXPECT_EQ(device_changes, std::vector<uint32_t>{2});
	}
	// 0 to 0 reports nothing.
	device_changes.clear();
	EXPECT_EQ(shdsl(pair_tlv(SHDSL_TLV_OPTIONS, {{SHDSL_OPT_101, 0}})), 0);
	EXPECT_TRUE(device_changes.empty());
}

TEST_F(AtmDsl, ShdslUnknownOpcodesAreLoggedOnly)
{
	EXPECT_EQ(shdsl(pair_tlv(SHDSL_TLV_OPTIONS, {{206, 1}, {300, 1}, {105, 7}})), 0);
	EXPECT_TRUE(console_has("if_pfe_shdsl: Unknown u_int8 TLV opcode 206 (ge-0/1/0)"));
	EXPECT_TRUE(console_has("if_pfe_shdsl: Unknown SHDSL TLV opcode 300 (ge-0/1/0)"));
	EXPECT_EQ(sopt.so_opt[4], 7);
	EXPECT_EQ(shdsl(tlv_bytes(150, &sopt, sizeof(sopt))), 0);
	EXPECT_TRUE(console_has("if_pfe_shdsl: Unknown SHDSL TLV type 150 (ge-0/1/0)"));
}

TEST_F(AtmDsl, AdslAlarmsTakeOnlyTheirBits)
{
	if_pfe_dsl_adjust_alarms(d, &dinfo, 0x300, 1, "test");
	EXPECT_EQ(dinfo.di_alarms, 0u);
	EXPECT_TRUE(seen.empty());
	if_pfe_dsl_adjust_alarms(d, &dinfo, 0x8084 | 0x3, 1, "test");
	EXPECT_EQ(dinfo.di_alarms, 0x8084u);
	EXPECT_TRUE(console_has("ge-0/1/0: Asserting DSL alarm(s) LOM LOS FAR_LOS \n"));
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{IFD_ALARM_ADSL, 0x8084, 0x8084}}));
	if_pfe_dsl_adjust_alarms(d, &dinfo, 0x80, 0, "test");
	EXPECT_TRUE(console_has("ge-0/1/0: Clearing DSL alarm(s) LOS \n"));
	EXPECT_EQ(seen.back(), (alarm_seen{IFD_ALARM_ADSL, 0x8004, 0x80}));
}

TEST_F(AtmDsl, ShdslAlarmNamesFollowTheWires)
{
	d->ifd_type = ATM_PT_SHDSL2;
	if_pfe_shdsl_adjust_alarms(d, &sinfo, 0x4 | 0x10, 1, "test");
	EXPECT_EQ(sinfo.si_alarms, 0x4u);
	EXPECT_EQ(seen, (std::vector<alarm_seen>{{IFD_ALARM_SHDSL, 0x4, 0x4}}));
	EXPECT_FALSE(console_has("Asserting"));
	if_pfe_shdsl_adjust_alarms(d, &sinfo, 0x2, 1, "test");
	EXPECT_TRUE(console_has("ge-0/1/0: Asserting SHDSL alarm(s) LOSW \n"));
	d->ifd_type = ATM_PT_SHDSL4;
	if_pfe_shdsl_adjust_alarms(d, &sinfo, 0x6, 0, "test");
	EXPECT_TRUE(console_has("ge-0/1/0: Clearing SHDSL alarm(s) LINE0-LOSW LINE1_LOSD  \n"));
	EXPECT_EQ(sinfo.si_alarms, 0u);
}

// An info reply whose byte i is i * 7 + 1, naming a waiting request.
struct AtmDslReply : AtmDsl {
	pfestat_req *req = nullptr;
	std::vector<uint8_t> m;

	void make(uint16_t subtype, uint32_t len)
	{
		pfestat_init();
		ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
		ASSERT_EQ(pfestat_req_expect(req, 3, subtype, 0, 1), 0);
		m.assign(sizeof(ipc_msg_hdr) + len, 0);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = 3;
		h->subtype = subtype;
		h->length = uint16_t(len);
		for (uint32_t i = 0; i < len; i++)
			m[sizeof(ipc_msg_hdr) + i] = uint8_t(i * 7 + 1);
		m[sizeof(ipc_msg_hdr) + 4] = uint8_t(req->id >> 8);
		m[sizeof(ipc_msg_hdr) + 5] = uint8_t(req->id);
	}
	void TearDown() override
	{
		if (req != nullptr)
			pfestat_req_destroy(req);
		AtmDsl::TearDown();
	}
	ipc_msg_hdr *msg() { return reinterpret_cast<ipc_msg_hdr *>(m.data()); }
	// The reply's big-endian field of width w at off.
	uint64_t field(uint32_t off, uint32_t w) const
	{
		uint64_t v = 0;
		for (uint32_t i = 0; i < w; i++)
			v = v << 8 | m[sizeof(ipc_msg_hdr) + off + i];
		return v;
	}
	// A record's host-order field of width w at off.
	static uint64_t rec(const void *r, uint32_t off, uint32_t w)
	{
		uint64_t v = 0;
		memcpy(&v, static_cast<const uint8_t *>(r) + off, w);
		return v;
	}
	// {record offset, record width, reply offset, reply width}
	struct place {
		uint32_t at, w, from, fw;
	};
	void check(const void *r, std::initializer_list<place> places) const
	{
		for (const place &p : places)
			EXPECT_EQ(rec(r, p.at, p.w), field(p.from, p.fw) & (p.w < 8 ? (1ull << 8 * p.w) - 1 : ~0ull))
			    << "record byte " << p.at << " from reply byte " << p.from;
	}
};

TEST_F(AtmDslReply, AdslReplyFillsTheRecordsAtTheirPlaces)
{
	make(IF_MSG_ADSL_GET_INFO, IF_MSG_ADSL_INFO_LEN);
	dinfo.di_alarms = 0x84;
	dsl_stats st{};
	EXPECT_EQ(if_pfe_dsl_ifdstat_ipc(d, &st, &dinfo, msg(), 0), 0);
	EXPECT_EQ(dinfo.di_alarms, 0x84u);
	check(&dinfo, {{0, 4, 280, 4}, {8, 1, 284, 1}, {17, 1, 293, 1}, {18, 2, 260, 1},
	    {20, 2, 261, 1}, {22, 2, 256, 2}, {24, 2, 258, 2}, {26, 1, 262, 1}, {31, 1, 267, 1},
	    {32, 2, 268, 2}, {38, 2, 274, 2}, {40, 1, 294, 1}, {128, 1, 382, 1}, {141, 1, 395, 1},
	    {143, 1, 396, 1}, {145, 1, 398, 1}, {148, 4, 400, 2}});
	EXPECT_EQ(rec(&dinfo, 142, 1), 0u);
	check(&st, {{0, 4, 8, 4}, {84, 4, 92, 4}, {88, 8, 96, 8}, {112, 8, 120, 8},
	    {120, 4, 132, 4}, {132, 4, 156, 4}, {136, 8, 160, 8}, {144, 8, 176, 8},
	    {176, 8, 240, 8}, {184, 8, 168, 8}, {224, 8, 248, 8}, {232, 4, 276, 4}});
}

TEST_F(AtmDslReply, ShdslReplyFillsTheRecordsAtTheirPlaces)
{
	make(IF_MSG_SHDSL_GET_INFO, IF_MSG_SHDSL_INFO_LEN);
	shdsl_stats st{};
	sinfo.si_alarms = 3;
	EXPECT_EQ(if_pfe_shdsl_ifdstat_ipc(d, &st, &sinfo, msg(), 0), 0);
	EXPECT_EQ(sinfo.si_alarms, 3u);
	check(&sinfo, {{4, 1, 186, 1}, {7, 1, 189, 1}, {8, 2, 98, 2}, {68, 2, 158, 2}, {70, 2, 160, 2},
	    {80, 2, 170, 2}, {82, 2, 172, 2}, {84, 2, 174, 2}, {94, 2, 184, 2}, {96, 2, 96, 2},
	    {98, 1, 200, 1}, {99, 1, 201, 1}, {101, 1, 203, 1}, {102, 1, 204, 1}, {108, 1, 210, 1},
	    {109, 1, 211, 1}, {110, 2, 212, 2}, {116, 2, 218, 2}, {118, 2, 220, 2},
	    {122, 2, 224, 2}, {124, 2, 226, 2}});
	EXPECT_EQ(rec(&sinfo, 100, 1), 0u);
	check(&st, {{0, 4, 8, 4}, {52, 4, 60, 4}, {56, 8, 72, 8}, {64, 8, 80, 8}, {72, 4, 88, 4},
	    {76, 4, 92, 4}, {80, 4, 64, 4}, {84, 4, 68, 4}, {88, 4, 228, 4}});
}

TEST_F(AtmDslReply, ShortUnknownOrOtherRepliesChangeNothing)
{
	make(IF_MSG_ADSL_GET_INFO, IF_MSG_ADSL_INFO_LEN);
	dsl_stats st{};
	auto unknown = m;
	unknown[sizeof(ipc_msg_hdr) + 4] ^= 0x40;
	EXPECT_EQ(if_pfe_dsl_ifdstat_ipc(d, &st, &dinfo, reinterpret_cast<ipc_msg_hdr *>(unknown.data()), 0), 0);
	msg()->length = IF_MSG_ADSL_INFO_LEN - 1;
	EXPECT_EQ(if_pfe_dsl_ifdstat_ipc(d, &st, &dinfo, msg(), 0), 0);
	msg()->length = IF_MSG_ADSL_INFO_LEN;
	msg()->subtype = IF_MSG_SHDSL_GET_INFO;
	EXPECT_EQ(if_pfe_dsl_ifdstat_ipc(d, &st, &dinfo, msg(), 0), 0);
	const dsl_info zero_info{};
	const dsl_stats zero_stats{};
	EXPECT_EQ(memcmp(&dinfo, &zero_info, sizeof(dinfo)), 0);
	EXPECT_EQ(memcmp(&st, &zero_stats, sizeof(st)), 0);
	// The request still waits: the right reply fills the records.
	msg()->subtype = IF_MSG_ADSL_GET_INFO;
	EXPECT_EQ(if_pfe_dsl_ifdstat_ipc(d, &st, &dinfo, msg(), 0), 0);
	EXPECT_NE(memcmp(&st, &zero_stats, sizeof(st)), 0);
}

} // namespace sonet

namespace sonet {

using namespace kernel;

using AtmShdslMessages = engine_fixture;

TEST_F(AtmShdslMessages, EachOptionGoesAsItsKind)
{
	shdsl_options so{};
	for (int i = 0; i < 10; i++)
		so.so_opt[i] = uint8_t(0x10 + i);
	struct row {
		uint32_t option;
		int result;
		uint16_t subtype;	// 0: nothing sent
		uint8_t value;
	};
	const row rows[] = {
	    {101, 0, IF_MSG_SHDSL_SET_BOOLEAN, 0x10}, {105, 0, IF_MSG_SHDSL_SET_BOOLEAN, 0x14},
	    {201, 0, IF_MSG_SHDSL_SET_UINT8, 0x15}, {202, 0, IF_MSG_SHDSL_SET_UINT8, 0x16},
	    {205, 0, IF_MSG_SHDSL_SET_UINT8, 0x19}, {106, EINVAL, 0, 0}, {200, EINVAL, 0, 0},
	    {206, EINVAL, 0, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.option);
		EXPECT_EQ(if_pfe_shdsl_update_parm(d, &so, r.option, p), r.result);
		auto w = sent();
		ASSERT_EQ(w.size(), r.subtype != 0 ? 1u : 0u);
		if (r.subtype == 0)
			continue;
		EXPECT_EQ(w[0].subtype, r.subtype);
		ASSERT_GE(w[0].payload.size(), IF_MSG_MEDIA_SET_LEN);
		EXPECT_EQ(gepeer::be32(&w[0].payload[0]), d->ifd_index);
		EXPECT_EQ(gepeer::be32(&w[0].payload[4]), r.option);
		EXPECT_EQ(w[0].payload[8], r.value);
	}
	EXPECT_TRUE(console_has("if_pfe_shdsl_update_parm: Invalid SHDSL TLV for ifd ge-0/1/0, ignored 206"));
}

TEST_F(AtmShdslMessages, AtmPortsOtherThanShdslSendNothing)
{
	shdsl_options so{};
	const uint8_t media = d->ifd_media[0];
	const uint16_t type = d->ifd_type;
	d->ifd_media[0] = IFM_ATM;
	d->ifd_type = ATM_PT_ADSL;
	EXPECT_EQ(if_pfe_shdsl_update_parm(d, &so, 101, p), 0);
	EXPECT_EQ(if_pfe_shdsl_update_parm(d, &so, 999, p), 0);
	EXPECT_TRUE(sent().empty());
	d->ifd_type = ATM_PT_SHDSL2;
	EXPECT_EQ(if_pfe_shdsl_update_parm(d, &so, 101, p), 0);
	EXPECT_EQ(sent().size(), 1u);
	d->ifd_media[0] = media;
	d->ifd_type = type;
}

} // namespace sonet

namespace sonet {

using namespace kernel;

TEST_F(AtmShdslMessages, InfoQuestionsNameTheDeviceAndRequest)
{
	pfestat_init();
	using ask_fn = int (*)(ifd *, pfestat_req *);
	const std::pair<uint16_t, ask_fn> rows[] = {{IF_MSG_ADSL_GET_INFO, if_msg_dsl_get_info},
	    {IF_MSG_SHDSL_GET_INFO, if_msg_shdsl_get_info}};
	for (auto [subtype, ask] : rows) {
		SCOPED_TRACE(subtype);
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
		EXPECT_EQ(ask(d, req), 0);
		auto w = sent();
		ASSERT_EQ(w.size(), 1u);
		EXPECT_EQ(w[0].subtype, subtype);
		ASSERT_GE(w[0].payload.size(), 6u);
		EXPECT_EQ(gepeer::be32(&w[0].payload[0]), d->ifd_index);
		EXPECT_EQ(uint16_t(w[0].payload[4] << 8 | w[0].payload[5]), req->id);
		pfestat_req_destroy(req);
	}
}

} // namespace sonet
