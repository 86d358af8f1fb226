// "at-" devices: add by port type and card generation, the add refusals,
// configuration TLVs, delete with units, the administrative flag reaching
// every unit, device information, and the full update an engine is sent.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../ether/ge_peer_fixture.h"
#include "atm_unit_rq.h"
#include "stat_tlvs.h"
#include "machine/host_console.h"
#include "machine/host_mbuf.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_oam.h"
#include "netwan/atm/atm_vp.h"
#include "../idl/idl_test_util.h"
#include "idl/envelope_idl.h"
#include "idl/ifvp_idl.h"
#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/atmpfe/if_pfe_dsl.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_tlv.h"
#include "netpfe/if/if_pfe_subs.h"
#include "sys/cons.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "net/if_stats.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_bulk.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/errno.h"
#include "idl/ifl_idl.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/if/if_pfe_point.h"
#include "net/if_gen.h"
#include "net/if_wan_media.h"
#include "netwan/if_wan.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "netrtsock/rtsock_ifvc.h"
#include "rtsmsg/rtsock_decoded.h"
#include "netwan/atm/atm_vp.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/if/if_pfe_rx.h"
#include "vlx/vlx_prodinfo.h"

namespace {

using namespace kernel;
using gepeer::be16;
using gepeer::be32;

bool
console_has(const std::string &s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

struct request {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	uint8_t lladdr[18] = {};
	ifdev_msg msg = {};
	std::vector<uint8_t> tlvs;

	request(uint16_t porttype, uint16_t pictype, uint8_t picmode = 0)
	{
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		m->pm_pictype = pictype;
		media[ATM_MEDIA_PICMODE] = picmode;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		const uint8_t mac[6] = {0x00, 0x05, 0x85, 0, 0, 0x31};
		ether_sdl_init(reinterpret_cast<sockaddr_dl *>(lladdr), mac);
		msg.ifdm_lladdr = lladdr;
		msg.ifdm_lladdr_len = sizeof(lladdr);
	}
	int add(const char *name, ifd **out)
	{
		return if_pfe_atm_ifd_add(nullptr, 1, int(strlen(name)), name, &msg, out);
	}
};

// A configuration TLV as the routing socket hands it (host order).
std::vector<uint8_t>
tlv(uint16_t type, std::vector<uint8_t> value)
{
	std::vector<uint8_t> b(4);
	const uint16_t len = uint16_t(4 + value.size());
	memcpy(&b[0], &type, 2);
	memcpy(&b[2], &len, 2);
	b.insert(b.end(), value.begin(), value.end());
	return b;
}

std::vector<uint8_t>
pairs(std::initializer_list<std::pair<uint16_t, uint16_t>> list)
{
	std::vector<uint8_t> v;
	for (auto [op, val] : list) {
		v.resize(v.size() + 4);
		memcpy(&v[v.size() - 4], &op, 2);
		memcpy(&v[v.size() - 2], &val, 2);
	}
	return v;
}

struct AtmDev : ::testing::Test {
	std::vector<ifd *> made;

	void SetUp() override
	{
		host_mbuf_boot();
		cninit();
		host_console_clear();
	}
	void TearDown() override
	{
		for (ifd *d : made)
			EXPECT_EQ(if_pfe_atm_ifdconfig(d, 3, nullptr), 0);
	}
	ifd *add(const char *name, uint16_t porttype, uint16_t pictype = 0, uint8_t picmode = 0)
	{
		request r(porttype, pictype, picmode);
		ifd *d = nullptr;
		EXPECT_EQ(r.add(name, &d), 0) << name;
		if (d != nullptr)
			made.push_back(d);
		return d;
	}
	int config(ifd *d, const std::vector<uint8_t> &t)
	{
		return if_pfe_atm_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(t.data()));
	}
};

TEST_F(AtmDev, AddRefusalsLeaveNoDevice)
{
	struct row {
		const char *name;
		uint16_t porttype;
		int lladdr;		// 0 good, 1 missing, 2 wrong family
		const char *log;
	};
	const row rows[] = {
		{"at-0/1/0", 30, 0, "if_pfe_atm: Add attempted with unknown port type"},
		{"at-0/4/0", ATM_PT_OC3, 0, "Add attempted with bad pic 4"},
		{"at-0/1/1", ATM_PT_OC12, 1, "if_pfe_atm_ifd_add: no sockaddr_dl"},
		{"at-0/1/2", ATM_PT_OC12, 2, "if_pfe_atm_ifd_add: improper sockaddr_dl"},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		host_console_clear();
		request r(w.porttype, 0);
		if (w.lladdr == 1)
			r.msg.ifdm_lladdr_len = 0;
		if (w.lladdr == 2)
			r.lladdr[1] = 2;
		ifd *d = nullptr;
		EXPECT_EQ(r.add(w.name, &d), EINVAL);
		EXPECT_EQ(d, nullptr);
		EXPECT_TRUE(console_has(w.log)) << host_console_text();
		EXPECT_EQ(ifd_find(w.name, int(strlen(w.name))), nullptr);
	}
}

TEST_F(AtmDev, EveryPortTypeGetsItsSpeedTypeAndBlocks)
{
	struct row {
		uint16_t porttype;
		uint64_t speed;
		uint8_t snmp;
		bool bools_on;
	};
	const row rows[] = {
		{ATM_PT_OC3, 155520000, 37, false}, {ATM_PT_OC12, 622080000, 37, false},
		{ATM_PT_E3, 34368000, 37, true}, {ATM_PT_T3, 44736000, 37, true},
		{ATM_PT_OC48, 2488320000ull, 37, false}, {ATM_PT_ADSL, 8000000, 94, false},
		{ATM_PT_SHDSL2, 2304000, 169, false}, {ATM_PT_SHDSL4, 4608000, 169, false},
	};
	uint32_t port = 0;
	for (const row &w : rows) {
		SCOPED_TRACE(w.porttype);
		const std::string name = "at-1/0/" + std::to_string(port++);
		ifd *d = add(name.c_str(), w.porttype);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(ifd_find(name.c_str(), int(name.size())), d);
		EXPECT_EQ(if_pfe_ifd_speed(d), w.speed);
		EXPECT_EQ(d->ifd_media[0], IFM_ATM);
		EXPECT_EQ(d->ifd_media[1], w.snmp);
		EXPECT_EQ(d->ifd_media[2], 12);
		EXPECT_EQ(d->ifd_encaps, ATM_ENCAPS);
		uint32_t mtu;
		memcpy(&mtu, static_cast<uint8_t *>(d->ifd_media_rec) + 8, 4);
		EXPECT_EQ(mtu, ATM_MTU);
		atm_pfe_area *a = if_pfe_atm_area(d);
		ASSERT_NE(a, nullptr);
		EXPECT_NE(a->aa_cookiedb, nullptr);
		EXPECT_EQ(a->aa_bool1 == 1 && a->aa_bool2 == 1, w.bools_on);
		const atm_pfe_stats &s = reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d))->stats;
		EXPECT_EQ(s.as_sonet_cur != nullptr, atm_sonet_port(w.porttype));
		EXPECT_EQ(s.as_t3e3_alarm != nullptr, atm_t3e3_port(w.porttype));
		EXPECT_EQ(s.as_dsl != nullptr, w.porttype == ATM_PT_ADSL);
		EXPECT_EQ(s.as_shdsl != nullptr, atm_shdsl_port(w.porttype));
		auto *sdl = static_cast<const sockaddr_dl *>(d->ifd_lladdr);
		EXPECT_EQ(sdl->sdl_data[5], 0x31);
		EXPECT_EQ(d->ifd_m.ifdupdate, if_pfe_atm_ifdupdate);
	}
}

TEST_F(AtmDev, PicModelDecidesTheGeneration)
{
	struct row {
		uint16_t pictype;
		uint8_t picmode;
		uint8_t gen, hdrlen;
		bool oam;
	};
	const row rows[] = {
		{661, 0x00, 1, 16, true}, {550, 0x00, 0, 12, false}, {1568, 0x20, 1, 16, true},
		{661, 0x40, 1, 16, false}, {549, 0x80, 1, 16, false},
	};
	uint32_t port = 0;
	for (const row &w : rows) {
		SCOPED_TRACE(w.pictype);
		const std::string name = "at-1/3/" + std::to_string(port++);
		ifd *d = add(name.c_str(), ATM_PT_OC12, w.pictype, w.picmode);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(if_pfe_atm_gen2(d), w.gen == 1);
		EXPECT_EQ(d->ifd_media[2], w.hdrlen);
		aifd *a = atm_ifd(d);
		ASSERT_NE(a, nullptr);
		EXPECT_EQ(a->aifd_gen, w.gen);
		EXPECT_EQ(a->aifd_portmode, w.picmode);
		EXPECT_EQ((a->aifd_caps & ATM_CAP_OAM) != 0, w.oam);
	}
}

TEST_F(AtmDev, AtmOptionsAndTheirLengths)
{
	ifd *oc3 = add("at-3/0/0", ATM_PT_OC3);
	ifd *t3 = add("at-3/0/1", ATM_PT_T3);
	ASSERT_TRUE(oc3 && t3);
	atm_pfe_area *a = if_pfe_atm_area(oc3), *b = if_pfe_atm_area(t3);
	a->aa_bool2 = 1;
	EXPECT_EQ(config(oc3, tlv(19, pairs({{2, 0}, {7, 1}, {1, 1}}))), 0);
	EXPECT_EQ(a->aa_bool2, 0);
	EXPECT_EQ(a->aa_bool1, 1);
	EXPECT_TRUE(console_has("if_pfe: Unknown ATM TLV opcode 7 (at-3/0/0)"));
	EXPECT_EQ(config(t3, tlv(19, pairs({{2, 0}}))), 0);
	EXPECT_EQ(b->aa_bool2, 1);

	// TLV 22 is both options, option 2 first; a wrong length changes nothing.
	EXPECT_EQ(config(oc3, tlv(22, {1, 0})), 0);
	EXPECT_EQ(a->aa_bool2, 1);
	EXPECT_EQ(a->aa_bool1, 0);
	EXPECT_EQ(config(oc3, tlv(22, {0, 1, 0})), 0);
	EXPECT_EQ(a->aa_bool2, 1);
	EXPECT_TRUE(console_has("tlv type 22: invalid len 3, expected 2 (at-3/0/0)"));

	const uint8_t before = a->aa_vpi_mode;
	EXPECT_EQ(config(oc3, tlv(21, std::vector<uint8_t>(996, 3))), 0);
	EXPECT_TRUE(console_has("tlv type 21: invalid len 996, expected 1028 (at-3/0/0)"));
	EXPECT_EQ(a->aa_vpi_mode, before);

	// The DSL record reaches the DSL block; others go to the SONET layer.
	ifd *adsl = add("at-3/0/2", ATM_PT_ADSL);
	ASSERT_NE(adsl, nullptr);
	EXPECT_EQ(config(adsl, tlv(DSL_TLV_RECORD, {9, 0, 0x42, 0})), 0);
	EXPECT_EQ(if_pfe_atm_area(adsl)->aa_dsl.do_mode, 9);
	EXPECT_EQ(if_pfe_atm_area(adsl)->aa_dsl.do_opt51, 0x42);
	EXPECT_EQ(config(oc3, tlv(SONET_TLV_OPTIONS, pairs({{109, 1}}))), 0);
	EXPECT_EQ(*sonet_option_field(&a->aa_sonet, 109), 1);

	// The T3 and E3 options land in the T3/E3 layer's records; on the
	// port of that line the two ATM options follow their bytes.
	struct line_row {
		const char *name;
		uint16_t porttype;
		uint16_t list_tlv, record_tlv;
		uint16_t code2, code1;	// the codes of record bytes the ATM options follow
		uint32_t record_len;
	} lines[] = {
	    {"at-3/0/3", ATM_PT_T3, 26, 27, 101, 103, 28},
	    {"at-3/0/4", ATM_PT_E3, 47, 48, 11, 13, 23},
	};
	for (const line_row &r : lines) {
		SCOPED_TRACE(r.name);
		ifd *dev = add(r.name, r.porttype);
		ASSERT_NE(dev, nullptr);
		atm_pfe_area *x = if_pfe_atm_area(dev);
		const uint8_t *rec = r.porttype == ATM_PT_T3 ? x->aa_t3.to_bytes : x->aa_e3.eo_bytes;
		EXPECT_EQ(config(dev, tlv(r.list_tlv, pairs({{r.code2, 0}, {r.code1, 1}}))), 0);
		EXPECT_EQ(x->aa_bool2, 0);
		EXPECT_EQ(x->aa_bool1, 1);
		std::vector<uint8_t> record(r.record_len, 0);
		record[r.porttype == ATM_PT_T3 ? 1 : 3] = 1;
		EXPECT_EQ(config(dev, tlv(r.record_tlv, record)), 0);
		EXPECT_EQ(memcmp(rec, record.data(), r.record_len), 0);
		EXPECT_EQ(x->aa_bool2, 1);
		EXPECT_EQ(x->aa_bool1, 0);
		// A record of another length is left out.
		EXPECT_EQ(config(dev, tlv(r.record_tlv, std::vector<uint8_t>(5, 7))), 0);
		EXPECT_EQ(memcmp(rec, record.data(), r.record_len), 0);
	}

	// A device of another module is refused.
	ifd other{};
	EXPECT_EQ(config(&other, tlv(22, {1, 1})), EINVAL);
}

ifd *seen_dev;
std::vector<std::pair<uint32_t, int>> downs;

int
record_down(ifd *d, ifl *l, int down)
{
	seen_dev = d;
	downs.push_back({l->ifl_unit, down});
	return 0;
}

TEST_F(AtmDev, DeleteWithUnitsRefusedAndAdminDownReachesEveryUnit)
{
	ifd *d = add("at-4/0/0", ATM_PT_OC12);
	ASSERT_NE(d, nullptr);
	ifl u0{}, u5{};
	u0.ifl_unit = 0;
	u5.ifl_unit = 5;
	ASSERT_EQ(ifl_attach(d, &u0, 0), 0);
	ASSERT_EQ(ifl_attach(d, &u5, 0), 0);
	reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d))->ctx.pc_opts.po_trace = ATM_TR_DEV;
	EXPECT_EQ(if_pfe_atm_ifdconfig(d, 3, nullptr), EBUSY);
	EXPECT_TRUE(console_has("if_pfe_atm: Delete of at-4/0/0 with IFLs present"));
	EXPECT_EQ(ifd_find("at-4/0/0", 8), d);

	// A new device starts administratively down; each change of that
	// flag reaches every unit.
	EXPECT_TRUE(d->ifd_ifflags & 0x2);
	atm_ifd(d)->aifd_ifl_down = record_down;
	downs.clear();
	request r(ATM_PT_OC12, 0);
	r.msg.ifdm_media_len = 0;
	r.msg.ifdm_state = d->ifd_ifflags & ~0x2u;
	EXPECT_EQ(if_pfe_atm_ifdconfig(d, 2, &r.msg), 0);
	const std::vector<std::pair<uint32_t, int>> want_up = {{0, 0}, {5, 0}};
	EXPECT_EQ(downs, want_up);
	EXPECT_EQ(seen_dev, d);
	downs.clear();
	EXPECT_EQ(if_pfe_atm_ifdconfig(d, 2, &r.msg), 0);	// unchanged: nobody told
	EXPECT_TRUE(downs.empty());
	r.msg.ifdm_state |= 0x2;
	EXPECT_EQ(if_pfe_atm_ifdconfig(d, 2, &r.msg), 0);
	const std::vector<std::pair<uint32_t, int>> want_down = {{0, 2}, {5, 2}};
	EXPECT_EQ(downs, want_down);
	downs.clear();
	EXPECT_EQ(if_pfe_atm_ifd_iffdown(d), 0);
	EXPECT_EQ(downs, want_down);

	// A port type change is refused.
	request pt(ATM_PT_OC3, 0);
	pt.msg.ifdm_state = d->ifd_ifflags;
	EXPECT_EQ(if_pfe_atm_ifdconfig(d, 2, &pt.msg), EINVAL);
	EXPECT_EQ(d->ifd_type, ATM_PT_OC12);

	ifl_detach(&u5);
	ifl_detach(&u0);
}

// The TLV types of a device information block, checking each starts on
// a 4-byte boundary inside the block.
std::vector<std::pair<uint16_t, uint16_t>>
info_tlvs(const std::vector<uint8_t> &b)
{
	std::vector<std::pair<uint16_t, uint16_t>> out;
	size_t off = 0;
	while (off + 4 <= b.size()) {
		uint16_t type, len;
		memcpy(&type, &b[off], 2);
		memcpy(&len, &b[off + 2], 2);
		EXPECT_GE(len, 4);
		if (len < 4)
			break;
		out.push_back({type, len});
		off += (len + 3u) & ~3u;
	}
	EXPECT_EQ(off, b.size());
	return out;
}

TEST_F(AtmDev, DeviceInformationBySizeAndOrder)
{
	ifd *oc12 = add("at-5/0/0", ATM_PT_OC12);
	ifd *e3 = add("at-5/0/1", ATM_PT_E3, 551);
	ASSERT_TRUE(oc12 && e3);
	EXPECT_EQ(if_pfe_atm_devinfo(oc12, nullptr), 1412);
	EXPECT_EQ(if_pfe_atm_devinfo(e3, nullptr), 360);

	std::vector<uint8_t> b(1412, 0xee);
	if_pfe_atm_area(oc12)->aa_bool2 = 7;
	if_pfe_atm_area(oc12)->aa_vpi_count = 3;
	EXPECT_EQ(if_pfe_atm_devinfo(oc12, b.data()), 1);
	const std::vector<std::pair<uint16_t, uint16_t>> want = {{4, 44}, {10, 224}, {27, 32},
	    {48, 27}, {21, 1032}, {22, 6}, {177, 17}, {122, 8}, {149, 14}};
	EXPECT_EQ(info_tlvs(b), want);
	const size_t vpis = 44 + 224 + 32 + 28;
	EXPECT_EQ(b[vpis + 4 + 2], 3);		// the VPI count
	const size_t bools = vpis + 1032;
	EXPECT_EQ(b[bools + 4], 7);
	EXPECT_EQ(b[bools + 4 + 2], 0);		// padding written, not left

	std::vector<uint8_t> c(360);
	EXPECT_EQ(if_pfe_atm_devinfo(e3, c.data()), 1);
	const std::vector<std::pair<uint16_t, uint16_t>> want_e3 = {{4, 44}, {10, 224},
	    {27, 32}, {48, 27}, {22, 6}, {122, 8}, {149, 14}};
	EXPECT_EQ(info_tlvs(c), want_e3);
	ifd other{};
	EXPECT_EQ(if_pfe_atm_devinfo(&other, c.data()), EINVAL);
}

// An engine that takes every IF-management subtype.
struct AtmDevPeer : AtmDev {
	pfe_peer *p = nullptr;

	void SetUp() override
	{
		AtmDev::SetUp();
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		gepeer::port_journal::init_registry();
		p = gepeer::online_peer();
		ASSERT_NE(p, nullptr);
		gepeer::wires.clear();
	}
	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
		gepeer::wires.clear();
		AtmDev::TearDown();
	}
};

TEST_F(AtmDevPeer, FullUpdateOfAnAdslPort)
{
	ifd *d = add("at-0/2/0", ATM_PT_ADSL);
	ASSERT_NE(d, nullptr);
	d->ifd_index = 77;
	atm_pfe_area *a = if_pfe_atm_area(d);
	a->aa_dsl.do_mode = 0x0203;
	a->aa_dsl.do_opt51 = 1;
	a->aa_bool1 = 1;
	a->aa_bool2 = 0;
	d->ifd_ifflags |= 0x4000;
	gepeer::wires.clear();
	ASSERT_EQ(if_pfe_atm_ifdupdate(d, p, 2), 0);
	std::vector<gepeer::wire> w = gepeer::wires;
	std::vector<uint16_t> subtypes;
	for (const auto &m : w)
		if (m.subtype == IF_MSG_ADSL_SET_BOOLEAN || m.subtype == IF_MSG_ADSL_SET_UINT16 ||
		    m.subtype == IF_MSG_ATM_SET_BOOLEAN)
			subtypes.push_back(m.subtype);
	const std::vector<uint16_t> want = {147, 149, 47, 47};
	ASSERT_EQ(subtypes, want);
	auto find = [&](uint16_t st, size_t nth) -> const gepeer::wire & {
		for (const auto &m : w)
			if (m.subtype == st && nth-- == 0)
				return m;
		return w.front();
	};
	const auto &b147 = find(147, 0);
	ASSERT_EQ(b147.payload.size(), 12u);
	EXPECT_EQ(be32(&b147.payload[0]), 77u);
	EXPECT_EQ(be32(&b147.payload[4]), 51u);
	EXPECT_EQ(b147.payload[8], 1);
	const auto &s149 = find(149, 0);
	ASSERT_EQ(s149.payload.size(), 12u);
	EXPECT_EQ(be32(&s149.payload[4]), 301u);
	EXPECT_EQ(be16(&s149.payload[8]), 0x0203);
	for (size_t i = 0; i < 2; i++) {
		const auto &b47 = find(47, i);
		ASSERT_EQ(b47.payload.size(), 16u);
		EXPECT_EQ(be32(&b47.payload[0]), 77u);
		EXPECT_EQ(be32(&b47.payload[4]), 0u);
		EXPECT_EQ(be32(&b47.payload[8]), i + 1);
		EXPECT_EQ(b47.payload[12], i == 0 ? 1 : 0);
		EXPECT_EQ(b47.payload[13] | b47.payload[14] | b47.payload[15], 0);
	}

	// Without the send flag only the queued records go.
	d->ifd_ifflags &= ~0x4000u;
	gepeer::wires.clear();
	ASSERT_EQ(if_pfe_atm_ifdupdate(d, p, 2), 0);
	for (const auto &m : gepeer::wires)
		EXPECT_NE(m.subtype, IF_MSG_ATM_SET_BOOLEAN);

	// An option the ADSL layer does not have is refused and logged.
	EXPECT_EQ(if_pfe_dsl_update_parm(d, &a->aa_dsl, 52, p), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_dsl_update_parm: Invalid DSL TLV for ifd at-0/2/0, "
				"ignored 52"));
	// An SHDSL port sends no ADSL option.
	ifd *sh = add("at-0/2/1", ATM_PT_SHDSL2);
	ASSERT_NE(sh, nullptr);
	gepeer::wires.clear();
	EXPECT_EQ(if_pfe_dsl_update_parm(sh, &a->aa_dsl, 51, p), 0);
	EXPECT_TRUE(gepeer::wires.empty());
}

// The line options of SONET, T3 and E3 ports: each of the port's codes
// once, from the port's own option block, none of the options the two ATM
// booleans stand for, then the booleans.
TEST_F(AtmDevPeer, FullUpdateSendsEachMediumsLineOptions)
{
	struct row {
		const char *name;
		uint16_t porttype;
		uint16_t sub_byte, sub_bool, sub_u16;
		size_t count;
		uint32_t probe_code;	// its block byte set to 1 below
		uint32_t probe_at;
		std::vector<uint32_t> absent;
	};
	const row rows[] = {
		{"at-0/1/0", ATM_PT_OC3, 18, 19, 0, 26, 105, 141, {3, 4, 32, 34}},
		{"at-0/1/1", ATM_PT_OC48, 18, 19, 0, 26, 7, 6, {3, 4, 32, 34}},
		{"at-0/1/2", ATM_PT_T3, 49, 50, 122, 21, 110, 7, {101, 102, 103, 104}},
		{"at-0/1/3", ATM_PT_E3, 74, 75, 0, 16, 58, 17, {11, 12, 13, 14}},
	};
	uint32_t index = 90;
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		ifd *d = add(w.name, w.porttype);
		ASSERT_NE(d, nullptr);
		d->ifd_index = index++;
		atm_pfe_area *a = if_pfe_atm_area(d);
		uint8_t *block = atm_sonet_port(w.porttype) ? reinterpret_cast<uint8_t *>(&a->aa_sonet)
		    : w.porttype == ATM_PT_T3 ? a->aa_t3.to_bytes : a->aa_e3.eo_bytes;
		block[w.probe_at] = 1;
		d->ifd_ifflags |= 0x4000;
		gepeer::wires.clear();
		ASSERT_EQ(if_pfe_atm_ifdupdate(d, p, 2), 0);
		std::vector<uint32_t> codes;
		bool probe_sent = false, booleans_after = true;
		size_t last_option = 0, first_bool = SIZE_MAX;
		for (size_t i = 0; i < gepeer::wires.size(); i++) {
			const auto &m = gepeer::wires[i];
			if (m.subtype == IF_MSG_ATM_SET_BOOLEAN && first_bool == SIZE_MAX)
				first_bool = i;
			if (m.subtype != w.sub_byte && m.subtype != w.sub_bool &&
			    (w.sub_u16 == 0 || m.subtype != w.sub_u16))
				continue;
			ASSERT_EQ(m.payload.size(), 12u);
			EXPECT_EQ(be32(&m.payload[0]), d->ifd_index);
			const uint32_t code = be32(&m.payload[4]);
			// SONET options 3 and 4 follow the class-of-service words.
			if (!(atm_sonet_port(w.porttype) && (code == 3 || code == 4))) {
				codes.push_back(code);
				last_option = i;
			}
			if (code == w.probe_code)
				probe_sent = m.payload[8] == 1;
		}
		booleans_after = first_bool != SIZE_MAX && first_bool > last_option;
		EXPECT_EQ(codes.size(), w.count);
		std::vector<uint32_t> sorted = codes;
		std::sort(sorted.begin(), sorted.end());
		EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
		for (uint32_t c : w.absent)
			EXPECT_EQ(std::count(codes.begin(), codes.end(), c), 0) << c;
		EXPECT_TRUE(probe_sent);
		EXPECT_TRUE(booleans_after);
	}
}

TEST_F(AtmDevPeer, NullPeerOrObjectIsAnErrorToldOnce)
{
	ifd *d = add("at-0/3/0", ATM_PT_OC3);
	ASSERT_NE(d, nullptr);
	host_console_clear();
	EXPECT_EQ(if_pfe_atm_ifdupdate(d, nullptr, 2), EINVAL);
	EXPECT_EQ(if_pfe_atm_ifdupdate(nullptr, p, 2), EINVAL);
	EXPECT_EQ(if_pfe_atm_ifl_update(nullptr, 2, p), EINVAL);
	const std::string text = host_console_text();
	const std::string line = "if_pfe_atm: update without";
	const size_t first = text.find(line);
	EXPECT_NE(first, std::string::npos);
	EXPECT_EQ(text.find(line, first + 1), std::string::npos);
	ifd other{};
	EXPECT_EQ(if_pfe_atm_ifdupdate(&other, p, 2), ENOENT);
}

} // namespace

namespace {

// Ioctls queued on the device reach a peer walking it, in order, each
// field of the operation's row big-endian.
TEST_F(AtmDevPeer, QueuedIoctlsReachThePeerInOrderAndSwapped)
{
	ifd *d = add("at-1/2/0", ATM_PT_OC12, 661);
	ASSERT_NE(d, nullptr);
	d->ifd_index = 0x1234;
	gepeer::port_journal journal;
	journal.attach(d, p);

	uint8_t setrate[ATM_IOCTL_PAYLOAD] = {};
	const uint32_t peak = 0x01020304, sustain = 0x05060708;
	const uint16_t handle = 0x0a0b, burst = 0x0c0d, weight = 0x0e0f, bundle = 0x1122;
	memcpy(setrate + 0, &peak, 4);
	memcpy(setrate + 4, &sustain, 4);
	memcpy(setrate + 12, &handle, 2);
	memcpy(setrate + 14, &burst, 2);
	memcpy(setrate + 16, &weight, 2);
	memcpy(setrate + 132, &bundle, 2);
	setrate[147] = 3;
	uint8_t close_vp[ATM_IOCTL_PAYLOAD] = {};
	const uint16_t vpi = 0x0102;
	memcpy(close_vp, &vpi, 2);
	uint8_t unknown[ATM_IOCTL_PAYLOAD] = {};
	memcpy(unknown, &peak, 4);
	ASSERT_EQ(if_msg_atm_ioctl(d, ATM_IOCTL_SETRATE, setrate), 0);
	ASSERT_EQ(if_msg_atm_ioctl(d, ATM_IOCTL_CORRA_CLOSE_VP, close_vp), 0);
	ASSERT_EQ(if_msg_atm_ioctl(d, 12, unknown), 0);

	gepeer::wires.clear();
	ASSERT_EQ(if_pfe_atm_ifdupdate(d, p, 2), 0);
	std::vector<gepeer::wire> io;
	for (const auto &m : gepeer::wires)
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(m);
	ASSERT_EQ(io.size(), 3u);
	for (const auto &m : io) {
		ASSERT_EQ(m.payload.size(), IF_MSG_ATM_IOCTL_LEN);
		EXPECT_EQ(be32(&m.payload[0]), 0x1234u);
		EXPECT_EQ(m.payload[5] | m.payload[6] | m.payload[7], 0);
	}
	const uint8_t *s = &io[0].payload[8];
	EXPECT_EQ(io[0].payload[4], ATM_IOCTL_SETRATE);
	EXPECT_EQ(be32(s + 0), peak);
	EXPECT_EQ(be32(s + 4), sustain);
	EXPECT_EQ(be16(s + 12), handle);
	EXPECT_EQ(be16(s + 14), burst);
	EXPECT_EQ(be16(s + 16), weight);
	uint16_t kept;
	memcpy(&kept, s + 132, 2);
	EXPECT_EQ(kept, bundle);	// the cell-bundle size goes as it was given
	EXPECT_EQ(s[147], 3);
	EXPECT_EQ(io[1].payload[4], ATM_IOCTL_CORRA_CLOSE_VP);
	EXPECT_EQ(be16(&io[1].payload[8]), vpi);
	EXPECT_EQ(io[2].payload[4], 12);
	EXPECT_EQ(memcmp(&io[2].payload[8], unknown, ATM_IOCTL_PAYLOAD), 0);
	EXPECT_STREQ(atm_ioctl_name(12), "<IFD_IOCTL_ATM_UNKNOWN>");
	journal.detach(d);
}

} // namespace

namespace {

TEST_F(AtmDevPeer, CircuitAndPathBuilders)
{
	ifd *g1 = add("at-1/3/0", ATM_PT_OC3);
	ifd *g2 = add("at-1/3/1", ATM_PT_OC3, 549);
	ASSERT_TRUE(g1 && g2);
	g1->ifd_index = 21;
	g2->ifd_index = 22;
	gepeer::port_journal journal;
	journal.attach(g1, p);

	// First generation: the close goes on the device's queue.
	EXPECT_EQ(if_msg_atm_close_vc(g1, nullptr, 0x0088, 0, 1), 0);
	gepeer::wires.clear();
	ASSERT_EQ(if_pfe_atm_ifdupdate(g1, p, 2), 0);
	const gepeer::wire *close = nullptr;
	for (const auto &m : gepeer::wires)
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			close = &m;
	ASSERT_NE(close, nullptr);
	EXPECT_EQ(be32(&close->payload[0]), 21u);
	EXPECT_EQ(close->payload[4], ATM_IOCTL_CLOSE_VC);
	EXPECT_EQ(be16(&close->payload[8 + 4]), 0x0088);
	EXPECT_EQ(close->payload[8 + 9], 1);
	journal.detach(g1);

	// Second generation: circuits' ioctls need the circuit.
	host_console_clear();
	reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(g2))->ctx.pc_opts.po_trace = ATM_TR_IPC;
	EXPECT_EQ(if_msg_atm_close_vc(g2, nullptr, 7, 0, 0), EINVAL);
	EXPECT_TRUE(console_has("corra requires IFVC. cookie 0x7, flags 0x0, vcmode 0"));
	atm_rate_change rc{};
	EXPECT_EQ(if_msg_atm_setrate(g2, nullptr, rc), EINVAL);
	EXPECT_TRUE(console_has("if_msg_atm_setrate: ifvc is NULL"));

	// A path opens on the peer at once, its shaping kind naming the service.
	gepeer::wires.clear();
	const atm_vp_shaping shape{353207, 100000, 64, 2, 1};
	ASSERT_EQ(if_msg_corra_create_vpi(p, g2, 0x0123, &shape), 0);
	ASSERT_EQ(if_msg_corra_create_vpi(p, g2, ATM_VPI_SPECIAL, &shape), 0);
	ASSERT_EQ(if_msg_corra_create_vpi(p, g2, 9, nullptr), 0);
	ASSERT_EQ(peer_flush(p), 0);
	std::vector<gepeer::wire> vp;
	for (const auto &m : gepeer::wires)
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			vp.push_back(m);
	ASSERT_EQ(vp.size(), 2u);
	const uint8_t *s = &vp[0].payload[8];
	EXPECT_EQ(vp[0].payload[4], ATM_IOCTL_CORRA_OPEN_VP);
	EXPECT_EQ(be16(s + 2), 0x0123);
	EXPECT_EQ(be32(s + 4), 353207u);
	EXPECT_EQ(be32(s + 8), 100000u);
	EXPECT_EQ(be16(s + 12), 64);
	EXPECT_EQ(s[14], 2);
	EXPECT_EQ(s[15], ATM_TOS_102);
	EXPECT_EQ(s[16], 1);
	const uint8_t *u = &vp[1].payload[8];
	EXPECT_EQ(be16(u + 2), 9);
	EXPECT_EQ(u[15], 0);
	EXPECT_EQ(u[16], 0);
}

} // namespace

namespace {

// The ioctls a walk of the device hands the peer, by operation.
std::vector<std::vector<uint8_t>>
ioctls(ifd *d, pfe_peer *p, uint8_t op)
{
	gepeer::wires.clear();
	EXPECT_EQ(if_pfe_atm_ifdupdate(d, p, 2), 0);
	std::vector<std::vector<uint8_t>> out;
	for (const auto &m : gepeer::wires)
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE && m.payload.size() > 8 &&
		    m.payload[4] == op)
			out.push_back(std::vector<uint8_t>(m.payload.begin() + 8, m.payload.end()));
	return out;
}

TEST_F(AtmDevPeer, FirstGenerationCircuitsInTheVpiTable)
{
	ifd *d = add("at-2/1/3", ATM_PT_OC3);
	ASSERT_NE(d, nullptr);
	std::vector<uint8_t> table(sizeof(atm_vpi_table));
	auto *t = reinterpret_cast<atm_vpi_table *>(table.data());
	t->vt_count = 2;
	t->vt_ent[0] = {0, 0, 32};
	t->vt_ent[1] = {5, 0, 100};
	ASSERT_EQ(config(d, tlv(ATM_TLV_VPI_TABLE, table)), 0);
	atm_pfe_area *a = if_pfe_atm_area(d);
	const uint32_t base5 = a->aa_vpi_base[5].vb_base;
	ASSERT_EQ(a->aa_vpi_base[5].vb_avail, 100);
	gepeer::port_journal journal;
	journal.attach(d, p);

	ifl unit{};
	unit.ifl_unit = 1;
	unit.ifl_encaps = ATMU_VCMUX;
	ASSERT_EQ(ifl_attach(d, &unit, 0), 0);
	ASSERT_NE(atm_ifl_attach(&unit), nullptr);
	auto vpci = [](uint32_t vpi, uint32_t vci) { return __builtin_bswap32(vpi << 16 | vci); };

	// Administratively down: the circuit takes its index and its place in
	// the VPI, and the PIC hears nothing.
	ASSERT_TRUE(d->ifd_ifflags & 0x2);
	vpci_node *n = nullptr;
	uint32_t cookie = 0;
	ASSERT_EQ(atm_vpci_add(&unit, &n, vpci(5, 2), &cookie, nullptr), 0);
	ASSERT_NE(n, nullptr);
	EXPECT_TRUE(n->vn_flags & VN_CLOSED);
	const uint32_t bihdr = __builtin_bswap32(cookie);
	uint16_t vcid = 0;
	ASSERT_EQ(atm_get_vcid(d, 5, 2, &vcid), 0);
	EXPECT_EQ(vcid, uint16_t((base5 + 64) | ((base5 + 64) >> 16)));
	EXPECT_EQ(bihdr & 0xe0000000, 0x20000000u);
	EXPECT_EQ(bihdr & 0xffff, vcid);
	EXPECT_EQ((bihdr >> 16) & 0x1fff, 1u);
	EXPECT_EQ(a->aa_vpi_base[5].vb_avail, 99);
	EXPECT_TRUE(ioctls(d, p, ATM_IOCTL_OPEN_VC).empty());
	journal.settle(d);

	// Up: VCI 99 opens, VCI 100 lies outside the VPI, VPI 6 is not there.
	request up(ATM_PT_OC3, 0);
	up.msg.ifdm_media_len = 0;
	up.msg.ifdm_state = d->ifd_ifflags & ~0x2u;
	ASSERT_EQ(if_pfe_atm_ifdconfig(d, 2, &up.msg), 0);
	vpci_node *m = nullptr;
	cookie = 0;
	ASSERT_EQ(atm_vpci_add(&unit, &m, vpci(5, 99), &cookie, nullptr), 0);
	uint32_t other = 0;
	vpci_node *x = nullptr;
	EXPECT_EQ(atm_vpci_add(&unit, &x, vpci(5, 100), &other, nullptr), EINVAL);
	EXPECT_EQ(atm_vpci_add(&unit, &x, vpci(6, 1), &other, nullptr), EINVAL);
	// Coming up reopened the circuit added while down; the new one opens.
	auto open = ioctls(d, p, ATM_IOCTL_OPEN_VC);
	ASSERT_EQ(open.size(), 2u);
	EXPECT_EQ(be32(&open[0][4]), bihdr);
	EXPECT_FALSE(n->vn_flags & VN_CLOSED);
	const std::vector<uint8_t> &o = open[1];
	EXPECT_EQ(be32(&o[0]), 5u << 20 | 99u << 4);	// the cell header
	EXPECT_EQ(be32(&o[4]), __builtin_bswap32(cookie));
	EXPECT_EQ(be32(&o[16]), 0x3fffu);
	EXPECT_EQ(be16(&o[26]), __builtin_bswap32(cookie) & 0xffff);
	EXPECT_EQ(o[31], 100);
	EXPECT_EQ(o[32], 0);
	EXPECT_EQ(a->aa_vpi_base[5].vb_avail, 98);
	journal.settle(d);

	// The ILMI circuit has its own class.
	ifl ilmi{};
	ilmi.ifl_unit = ATM_ILMI_UNIT;
	ilmi.ifl_encaps = ATMU_VCMUX;
	ASSERT_EQ(ifl_attach(d, &ilmi, 0), 0);
	ASSERT_NE(atm_ifl_attach(&ilmi), nullptr);
	uint32_t ic = 0;
	vpci_node *in = nullptr;
	ASSERT_EQ(atm_vpci_add(&ilmi, &in, vpci(0, 16), &ic, nullptr), 0);
	EXPECT_EQ(__builtin_bswap32(ic) & 0xe0000000, 0xc0000000u);
	journal.settle(d);

	// The device going down closes every open circuit; coming up reopens
	// every closed one, the one added while down too, without taking more
	// of the VPI.
	request dn(ATM_PT_OC3, 0);
	dn.msg.ifdm_media_len = 0;
	dn.msg.ifdm_state = d->ifd_ifflags | 0x2;
	ASSERT_EQ(if_pfe_atm_ifdconfig(d, 2, &dn.msg), 0);
	auto closed = ioctls(d, p, ATM_IOCTL_CLOSE_VC);
	EXPECT_EQ(closed.size(), 3u);
	EXPECT_TRUE(n->vn_flags & VN_CLOSED);
	EXPECT_TRUE(m->vn_flags & VN_CLOSED);
	EXPECT_TRUE(in->vn_flags & VN_CLOSED);
	journal.settle(d);
	ASSERT_EQ(if_pfe_atm_ifdconfig(d, 2, &up.msg), 0);
	auto reopened = ioctls(d, p, ATM_IOCTL_OPEN_VC);
	ASSERT_EQ(reopened.size(), 3u);
	std::vector<uint32_t> cookies;
	for (const auto &o : reopened)
		cookies.push_back(be32(&o[4]));
	EXPECT_NE(std::find(cookies.begin(), cookies.end(), bihdr), cookies.end());
	EXPECT_FALSE(n->vn_flags & VN_CLOSED);
	EXPECT_FALSE(m->vn_flags & VN_CLOSED);
	EXPECT_EQ(a->aa_vpi_base[5].vb_avail, 98);
	journal.settle(d);

	// New rates go as SETRATE with the circuit's VC id.
	uint8_t params[VINFO_LEN] = {};
	const uint32_t peak = 100000, sustain = 50000, burst = 32;
	memcpy(params + VINFO_PEAK, &peak, 4);
	memcpy(params + VINFO_SUSTAIN, &sustain, 4);
	memcpy(params + VINFO_BURST, &burst, 4);
	uint32_t c = m->vn_cookie;
	ASSERT_EQ(if_pfe_atm_vpci_action(&unit, d, m->vn_vpci, &c, params, m, ATM_CHANGE_VC), 0);
	EXPECT_EQ(if_pfe_atm_vpci_action(&unit, d, m->vn_vpci, &c, nullptr, m, ATM_CHANGE_VC),
	    EINVAL);
	auto rate = ioctls(d, p, ATM_IOCTL_SETRATE);
	ASSERT_EQ(rate.size(), 1u);
	EXPECT_EQ(be32(&rate[0][0]), peak);
	EXPECT_EQ(be32(&rate[0][4]), sustain);
	EXPECT_EQ(be16(&rate[0][12]), __builtin_bswap32(cookie) & 0xffff);
	EXPECT_EQ(be16(&rate[0][14]), burst);
	journal.settle(d);

	// Deleting closes it on the PIC and gives the VPI its place back.
	atm_vpci_delete(&unit, cookie);
	auto close = ioctls(d, p, ATM_IOCTL_CLOSE_VC);
	ASSERT_EQ(close.size(), 1u);
	EXPECT_EQ(be16(&close[0][4]), __builtin_bswap32(cookie) & 0xffff);
	EXPECT_EQ(a->aa_vpi_base[5].vb_avail, 99);

	atm_vpci_delete(&ilmi, ic);
	atm_vpci_delete(&unit, __builtin_bswap32(bihdr));
	journal.detach(d);
	atm_ifl_detach(&ilmi);
	ifl_detach(&ilmi);
	atm_ifl_detach(&unit);
	ifl_detach(&unit);
}

} // namespace

namespace {

// An engine that answers a round's ATM get info a little later, its
// counters numbered from a base.
struct stat_engine {
	ifd *d = nullptr;
	uint64_t base = 0;
	static inline stat_engine *cur;

	static std::vector<uint8_t> reply(ifd *d, int id, uint64_t base)
	{
		std::vector<uint8_t> p(256);
		be32_put(p.data(), d->ifd_index);
		be16_put(p.data() + 4, uint16_t(id));
		for (uint32_t i = 0; i < 24; i++)
			be64_put(p.data() + 8 + 8 * i, base + i);
		for (uint32_t i = 0; i < 12; i++)
			be32_put(p.data() + 200 + 4 * i, uint32_t(base + 100 + i));
		p[248] = 0;
		p[249] = 1;
		p[251] = 0xa1;
		p[252] = 0xa2;
		p[253] = 0xa3;
		p[254] = 0xa4;
		return p;
	}
	static int asked(uint16_t st)
	{
		for (auto w = gepeer::wires.rbegin(); w != gepeer::wires.rend(); ++w)
			if (w->subtype == st)
				return be16(&w->payload[4]);
		return -1;
	}
	static int deliver(ifd *d, uint16_t st, const std::vector<uint8_t> &payload)
	{
		std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + payload.size());
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = IPC_MSG_TYPE_IFM;
		h->subtype = st;
		h->length = uint16_t(payload.size());
		h->marker = IPC_MSG_MARKER;
		memcpy(m.data() + sizeof(ipc_msg_hdr), payload.data(), payload.size());
		return if_pfe_atm_ifdstat_ipc(d, m.data(), 0);
	}
	void answer_later()
	{
		cur = this;
		static callout c;
		callout_init(&c, 0);
		callout_reset(&c, 5, [](void *) {
			(void)deliver(cur->d, IF_MSG_ATM_GET_INFO,
			    reply(cur->d, asked(IF_MSG_ATM_GET_INFO), cur->base));
		}, nullptr);
	}
};

struct AtmStat : AtmDevPeer {
	void SetUp() override
	{
		AtmDevPeer::SetUp();
		pfestat_init();
		pfe_listeners[0] = p;
		p->pfe_listener_slot = &pfe_listeners[0];
		pfestat_timo_lifetime = 40;
	}
	void TearDown() override
	{
		pfe_listeners[0] = nullptr;
		AtmDevPeer::TearDown();
		pfestat_init();
	}
};

TEST_F(AtmStat, ARoundFillsTheAtmCountersOfThePortsMedium)
{
	struct row {
		const char *name;
		uint16_t porttype;
		bool t3e3;
		uint16_t medium;
	};
	const row rows[] = {{"at-3/1/0", ATM_PT_OC3, false, 12}, {"at-3/1/1", ATM_PT_T3, true, 29}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		ifd *d = add(r.name, r.porttype);
		ASSERT_NE(d, nullptr);
		stat_engine e{d, 1000};
		e.answer_later();
		gepeer::wires.clear();
		if_stats_desc desc{};
		ASSERT_EQ(if_pfe_atm_stat(d, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
		std::vector<uint16_t> asked;
		for (const auto &w : gepeer::wires)
			asked.push_back(w.subtype);
		EXPECT_NE(std::find(asked.begin(), asked.end(), IF_MSG_ATM_GET_INFO), asked.end());
		EXPECT_EQ(std::find(asked.begin(), asked.end(), IF_MSG_SONET_GET_INFO) != asked.end(),
		    !r.t3e3);
		auto stats = tlvs_in(desc.a, desc.a_len), state = tlvs_in(desc.b, desc.b_len);
		std::vector<uint16_t> st, sb;
		for (const auto &t : stats)
			st.push_back(t.type);
		for (const auto &t : state)
			sb.push_back(t.type);
		EXPECT_EQ(st, (std::vector<uint16_t>{r.medium, uint16_t(r.medium + 1), 24, 25, 6, 7}));
		const std::vector<uint16_t> want_state = r.t3e3
		    ? std::vector<uint16_t>{5, 11, 23, 28} : std::vector<uint16_t>{5, 11, 23};
		EXPECT_EQ(sb, want_state);
		ASSERT_EQ(stats[2].value.size(), ATM_COUNTERS_LEN);
		const uint8_t *c = stats[2].value.data();
		uint64_t c64[24];
		uint32_t c32[12];
		memcpy(c64, c, sizeof(c64));
		memcpy(c32, c + sizeof(c64), sizeof(c32));
		// The T3/E3-only counters stay unstored on other ports.
		EXPECT_EQ(c64[0], r.t3e3 ? 1000u : 0u);
		EXPECT_EQ(c64[4], 1004u);
		EXPECT_EQ(c64[23], 1023u);
		EXPECT_EQ(c32[3], 1103u);
		EXPECT_EQ(c32[4], r.t3e3 ? 1104u : 0u);
		ASSERT_EQ(state[2].value.size(), 4u);
		EXPECT_EQ(state[2].value[0], 0xa1);
		EXPECT_EQ(state[2].value[3], r.t3e3 ? 0xa4 : 0);
		EXPECT_EQ(if_pfe_atm_area(d)->aa_bool1, 1);
		EXPECT_EQ(if_pfe_atm_area(d)->aa_bool2, 0);
		EXPECT_EQ(stats[3].value, std::vector<uint8_t>(ATM_COUNTERS_LEN, 0)) << "no clear yet";

		// A clear makes the baseline the current counters.
		ASSERT_EQ(if_pfe_atm_stat(d, RTM_CLEAR, nullptr, IFSTAT_KIND_MEDIA, nullptr), 0);
		ASSERT_EQ(if_pfe_atm_stat(d, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0);
		stats = tlvs_in(desc.a, desc.a_len);
		ASSERT_GE(stats.size(), 4u);
		EXPECT_EQ(stats[2].value, stats[3].value);
	}
	// Kinds past the base are nobody's.
	EXPECT_EQ(if_pfe_atm_stat(made[0], RTM_GET, nullptr, 4, nullptr), -1);
}

TEST_F(AtmStat, LineAlarmsReachTheirLayer)
{
	ifd *d = add("at-3/2/0", ATM_PT_ADSL);
	ASSERT_NE(d, nullptr);
	std::vector<uint8_t> entry(IF_PFE_ALARM_ENTRY_LEN, 0);
	memset(entry.data() + 4, 0xff, 7);
	entry[4] = 11;
	const uint32_t bits = 0x8;
	memcpy(entry.data() + 12, &bits, 4);
	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_IFD_ALARM_ASSERT, entry), 0);
	const dsl_info *li = reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d))->stats.as_dsl;
	ASSERT_NE(li, nullptr);
	EXPECT_EQ(li->di_alarms & 0x8, 0x8u);
	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_IFD_ALARM_CLEAR, entry), 0);
	EXPECT_EQ(li->di_alarms & 0x8, 0u);
	// A short reply changes nothing.
	EXPECT_EQ(stat_engine::deliver(d, IF_MSG_ATM_GET_INFO, std::vector<uint8_t>(100, 0xff)), 0);
	EXPECT_EQ(if_pfe_atm_area(d)->aa_bool2, 0);
}

} // namespace

namespace {

TEST_F(AtmDev, SecondGenerationTrafficCountersComeFromTheAtmCounters)
{
	ifd *g2 = add("at-6/0/0", ATM_PT_OC3, 549);
	ifd *g1 = add("at-6/0/1", ATM_PT_OC3);
	ifd *adsl = add("at-6/0/2", ATM_PT_ADSL, 1550);
	ASSERT_TRUE(g2 && g1 && adsl);
	for (ifd *d : {g2, g1, adsl}) {
		uint64_t c64[24];
		uint32_t c32[12];
		for (uint32_t i = 0; i < 24; i++)
			c64[i] = 0x1000 + i;
		for (uint32_t i = 0; i < 12; i++)
			c32[i] = 0x2000 + i;
		uint8_t *blk = reinterpret_cast<atm_pfe_device *>(if_pfe_ctx(d))->stats.as_counters;
		memcpy(blk, c64, sizeof(c64));
		memcpy(blk + sizeof(c64), c32, sizeof(c32));
		memset(d->ifd_counters, 0, sizeof(d->ifd_counters));
		ASSERT_EQ(if_pfe_ctx(d)->pc_misc(d, 0), 0);
		EXPECT_EQ(if_pfe_ctx(d)->pc_misc(d, 1), EINVAL);
	}
	auto u64 = [](const ifd *d, size_t at) { return host64_get(d->ifd_counters + at); };
	auto u32 = [](const ifd *d, size_t at) { return host32_get(d->ifd_counters + at); };
	EXPECT_EQ(u64(g2, 0), 0x1010u);
	EXPECT_EQ(u64(g2, 8), 0x100cu);
	EXPECT_EQ(u64(g2, 16), 0x100fu);
	EXPECT_EQ(u64(g2, 24), 0x100bu);
	EXPECT_EQ(u64(g2, 64), 0x2003u);
	EXPECT_EQ(u64(g2, 72), 0x2001u);
	EXPECT_EQ(u32(g2, 104), 0x2002u);
	EXPECT_EQ(u32(g2, 108), 0x2000u);
	for (const ifd *d : {g1, adsl})
		EXPECT_EQ(u64(d, 0) | u64(d, 64) | u32(d, 104), 0u) << d->ifd_name;
}

} // namespace

namespace {

TEST(AtmTxCookie, ByModelEncapsulationAndCellMode)
{
	struct row {
		uint16_t pictype;
		uint8_t encaps, cellmode;
		bool packet;
		uint32_t chid, want;
	};
	const row rows[] = {
		{661, ATMU_ETHER, 0, true, 2, 0x8281},
		{549, ATMU_ETHER, 0, true, 2, (2u << 16) + 0x814a},
		{549, ATMU_SNAP, 0, true, 3, (3u << 16) + 0x8140},
		{661, ATMU_CCC, 0, true, 1, (1u << 14) + 0x1282},
		{661, ATMU_SNAP, 0, true, 1, (1u << 14) + 0x280},
		{661, ATMU_CELL_RELAY, 0, false, 5, (5u << 14) + 0x2282},
		{661, ATMU_SNAP, 0, false, 5, (5u << 14) + 0x600},
		{1568, ATMU_CELL_RELAY, 0, false, 5, (5u << 16) + 0x8300},
		{1568, ATMU_CELL_RELAY, 0x1, false, 5, (5u << 16) + 0x8340},
		{661, ATMU_CELL_RELAY, 0x2, false, 5, (5u << 14) + 0x2280},
		{553, ATMU_CELL_RELAY, 0x4, false, 5, (5u << 16) + 0x8540},
	};
	for (const row &r : rows)
		EXPECT_EQ(atm_tx_cookie(r.pictype, r.encaps, r.cellmode, r.packet, r.chid), r.want)
		    << r.pictype << " encaps " << int(r.encaps) << " cellmode " << int(r.cellmode);
}

int
gen2_card(ifl *, ifd *, uint32_t, uint32_t *cookie, const uint8_t *, vpci_node *n, int op)
{
	static uint16_t next = 7;
	if (op == ATM_ADD_VC) {
		n->vn_ifvc_index = next;
		*cookie = uint32_t(next++) << 16 | 0x140;
	}
	return 0;
}

std::vector<uint8_t>
open_reply(uint16_t handle, uint32_t chid, uint8_t status)
{
	std::vector<uint8_t> p(16);
	be16_put(p.data() + 6, handle);
	be32_put(p.data() + 8, chid);
	p[13] = status;
	return p;
}

TEST_F(AtmStat, TheOpenVcReplyGivesTheCircuitItsTransmitCookie)
{
	ifd *d = add("at-4/1/0", ATM_PT_OC12, 1568);
	ASSERT_NE(d, nullptr);
	atm_ifd(d)->aifd_vpci_action = gen2_card;
	ifl unit{};
	unit.ifl_unit = 2;
	unit.ifl_encaps = ATMU_ETHER;
	ASSERT_EQ(ifl_attach(d, &unit, 0), 0);
	ASSERT_NE(atm_ifl_attach(&unit), nullptr);
	vpci_node *n = nullptr, *m = nullptr;
	uint32_t c1 = 0, c2 = 0;
	ASSERT_EQ(atm_vpci_add(&unit, &n, __builtin_bswap32(1u << 16 | 40), &c1, nullptr), 0);
	ASSERT_EQ(atm_vpci_add(&unit, &m, __builtin_bswap32(1u << 16 | 41), &c2, nullptr), 0);
	ASSERT_TRUE(n && m);
	const uint16_t hn = uint16_t(c1 >> 16), hm = uint16_t(c2 >> 16);

	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY, open_reply(hn, 2, 0)), 0);
	EXPECT_TRUE(n->vn_flags & VN_COOKIE_OK);
	EXPECT_EQ(__builtin_bswap32(n->vn_cookie), (2u << 16) + 0x814a);
	EXPECT_EQ(atm_ifl(&unit)->al_txcookie, n->vn_cookie);
	// A second reply for a confirmed circuit changes nothing.
	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY, open_reply(hn, 9, 0)), 0);
	EXPECT_EQ(__builtin_bswap32(n->vn_cookie), (2u << 16) + 0x814a);
	// A failed open leaves the circuit without a cookie.
	const uint32_t before = m->vn_cookie;
	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY, open_reply(hm, 3, 3)), 0);
	EXPECT_FALSE(m->vn_flags & VN_COOKIE_OK);
	EXPECT_EQ(m->vn_cookie, before);
	EXPECT_EQ(m->vn_pending, nullptr);
	// Nobody's handle, and a short reply.
	EXPECT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY, open_reply(999, 3, 0)), 0);
	EXPECT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY, std::vector<uint8_t>(8)), 0);

	atm_vpci_delete(&unit, c2);
	atm_vpci_delete(&unit, c1);
	atm_ifl_detach(&unit);
	ifl_detach(&unit);
}

// A second-generation OC-12 port whose card opens circuits at once, its
// units' families reading them through the WAN media's services.
ifd *
gen2_port(AtmDev *t, const char *name)
{
	if_wan_attach(nullptr);
	ifd *d = t->add(name, ATM_PT_OC12, 1568);
	if (d != nullptr)
		atm_ifd(d)->aifd_vpci_action = gen2_card;
	return d;
}

// A unit made through the device's own unit method waits down for its
// circuit's reply; the reply's cookie brings it up and gives the
// families the unit's cookie header. A backup applies the master's
// cookie the same way.
TEST_F(AtmStat, AUnitsCircuitCookieBringsItUpWithItsHeader)
{
	ifd *d = gen2_port(this, "at-4/2/0");
	ASSERT_NE(d, nullptr);
	ASSERT_EQ(d->ifd_m.iflconfig, atm_iflconfig);
	struct row {
		uint32_t unit;
		bool backup;	// the cookie as a backup takes the master's
	} rows[] = {{3, false}, {4, true}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.unit);
		atmtest::unit_rq rq(r.unit, ATM_IFL_P2P, ATMU_SNAP);
		rq.addr(1, uint16_t(40 + r.unit));
		ifl *l = nullptr;
		ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &l), 0);
		ASSERT_NE(l, nullptr);
		EXPECT_TRUE(l->ifl_flags & ATM_IFL_LINKDOWN);
		const wan_unit *w = wan_unit_of(l);
		ASSERT_NE(w, nullptr);
		EXPECT_EQ(w->wu_hdrlen, 0);
		vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
		ASSERT_NE(n, nullptr);
		const uint16_t handle = uint16_t(atm_ifl_cookie(l) >> 16);
		if (r.backup)
			ASSERT_EQ(if_pfe_atm_update_cookie(l, __builtin_bswap32(0x00058140), n), 0);
		else
			ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY,
			    open_reply(handle, 5, 0)), 0);
		EXPECT_TRUE(n->vn_flags & VN_COOKIE_OK);
		EXPECT_FALSE(l->ifl_flags & ATM_IFL_LINKDOWN);
		const uint8_t want[4] = {0x00, 0x05, 0x81, 0x40};
		ASSERT_EQ(w->wu_hdrlen, 8);
		EXPECT_EQ(memcmp(w->wu_hdr, want, 4), 0);
		EXPECT_TRUE(atm_ifl(l)->al_hdrvalid & AL_HDR_VALID);
		EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	}
	EXPECT_EQ(if_pfe_atm_update_cookie(nullptr, 0, nullptr), EINVAL);
}

// A multipoint unit's VC maps reach every engine in order: the circuit
// hook's multipoint actions queue one entry per circuit on the unit's
// record, which the engine takes as multipoint add and delete messages.
TEST_F(AtmDevPeer, MultipointActionsReachTheEngineThroughTheUnitsRecord)
{
	ifd *d = gen2_port(this, "at-0/3/0");
	ASSERT_NE(d, nullptr);
	ifl unit{};
	unit.ifl_unit = 5;
	unit.ifl_flags = ATM_IFL_MULTI;
	ASSERT_EQ(ifl_attach(d, &unit, 0), 0);
	ASSERT_NE(atm_ifl_attach(&unit), nullptr);
	gepeer::unit_journal j;
	j.attach(&unit, p);
	vpci_node *n = nullptr;
	uint32_t cookie = 0;
	ASSERT_EQ(atm_vpci_add(&unit, &n, __builtin_bswap32(2u << 16 | 77), &cookie, nullptr), 0);
	ASSERT_NE(n, nullptr);

	struct row {
		int op;
		uint16_t subtype;
	} rows[] = {{ATM_SEND_MPT_ADD, 80}, {ATM_SEND_MPT_DEL, 81}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.subtype);
		gepeer::wires.clear();
		uint32_t c = cookie;
		ASSERT_EQ(if_pfe_atm_vpci_action(&unit, d, 0, &c, nullptr, n, r.op), 0);
		ASSERT_NE(n->vn_mpt, nullptr);
		ASSERT_EQ(if_pfe_subs_deliver(p, unit.ifl_ifstate, IF_PFE_SUBS_MPT,
		    if_msg_ifl_multipoint_update), 0);
		const std::vector<gepeer::wire> sent = pfetest::flushed_from(p);
		ASSERT_EQ(sent.size(), 1u);
		const gepeer::wire &w = sent[0];
		EXPECT_EQ(w.subtype, r.subtype);
		ASSERT_GE(w.payload.size(), 8u);
		// The second generation names the circuit by its cookie's upper half.
		EXPECT_EQ(be32(w.payload.data()), cookie >> 16);
		EXPECT_EQ(be32(w.payload.data() + 4), unit.ifl_index);
	}
	// Unknown circuits and actions change nothing.
	EXPECT_EQ(if_msg_ifl_multipoint_request(&unit, 0x12340000, IF_PFE_SUBS_ADD), 0);
	EXPECT_TRUE(console_has("VPCI node not present in the vpci tree"));
	EXPECT_EQ(if_msg_ifl_multipoint_request(&unit, cookie, 2), 0);
	EXPECT_TRUE(console_has("Unknown action code 2 in if_msg_multipoint"));

	j.detach(&unit);
	EXPECT_EQ(n->vn_mpt, nullptr);	// the finished entry is forgotten
	atm_vpci_delete(&unit, cookie);
	atm_ifl_detach(&unit);
	ifl_detach(&unit);
}

// The object-index items of unit information (TLV 104 after the generic
// part): {kind, slot, value} triples.
std::vector<if_obj_entry>
repl_items(const std::vector<uint8_t> &b, size_t from)
{
	std::vector<if_obj_entry> r;
	for (size_t at = from; at + 4 <= b.size();) {
		uint16_t type, len;
		memcpy(&type, &b[at], 2);
		memcpy(&len, &b[at + 2], 2);
		if (len < 4 || at + len > b.size())
			break;
		if (type == 104)
			for (size_t i = at + 4; i + 12 <= at + len; i += 12) {
				if_obj_entry e;
				memcpy(&e, &b[i], 12);
				r.push_back(e);
			}
		at += (len + 3u) & ~3u;
	}
	return r;
}

// A routing-engine peer reads in a unit's information what a backup opens
// the unit's circuit by: its VC index and, on the second generation, the
// transmit cookie and its validity; a cell-relay unit tells its mode.
TEST_F(AtmStat, UnitInformationCarriesTheReplicationRecordToAnEnginePeer)
{
	ifd *d = gen2_port(this, "at-4/3/0");
	ASSERT_NE(d, nullptr);
	ASSERT_EQ(d->ifd_m.linfo, if_pfe_atm_linfo);
	atmtest::unit_rq rq(6, ATM_IFL_P2P, ATMU_SNAP);
	rq.addr(1, 50);
	ifl *l = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &l), 0);
	vpci_node *n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
	ASSERT_NE(n, nullptr);
	const int generic = if_pfe_ifl_linfo(l, nullptr, 0);

	// No engine peer is served: the generic part only.
	EXPECT_EQ(d->ifd_m.linfo(l, nullptr, 0), generic);
	// The thread serving the engine peer's delivery.
	const auto saved_pid = pfe_proxy_hooks.cur_pid;
	pfe_proxy_hooks.cur_pid = [] { return uint32_t(4242); };
	p->pfe_class = PFE_PEER_CLASS_RE;
	p->pfe_deliver_pid = 4242;
	for (bool confirmed : {false, true}) {
		SCOPED_TRACE(confirmed);
		if (confirmed)
			ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY,
			    open_reply(n->vn_ifvc_index, 6, 0)), 0);
		const int len = d->ifd_m.linfo(l, nullptr, 0);
		EXPECT_EQ(len, generic + 4 + 3 * 12);
		std::vector<uint8_t> b(size_t(len), 0xee);
		ASSERT_EQ(d->ifd_m.linfo(l, b.data(), 0), len);
		const std::vector<if_obj_entry> e = repl_items(b, size_t(generic));
		ASSERT_EQ(e.size(), 3u);
		EXPECT_EQ(e[0].slot, ATM_OBJ_VCINDEX);
		EXPECT_EQ(e[0].value, n->vn_ifvc_index);
		EXPECT_EQ(e[1].slot, ATM_OBJ_TXCOOKIE);
		EXPECT_EQ(e[1].value, confirmed ? n->vn_cookie : 0u);
		EXPECT_EQ(e[2].slot, ATM_OBJ_COOKIE_OK);
		EXPECT_EQ(e[2].value, confirmed ? 1u : 0u);
	}
	p->pfe_deliver_pid = 0;
	p->pfe_class = PFE_PEER_CLASS_PFE;
	pfe_proxy_hooks.cur_pid = saved_pid;
	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);

	// A cell-relay unit of the whole port tells its cell mode (TLV 102).
	atm_ifd(d)->aifd_portmode = 0x10;
	atmtest::unit_rq cr(7, ATM_IFL_P2P, ATMU_CELL_RELAY);
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &cr.msg, &l), 0);
	const int len = d->ifd_m.linfo(l, nullptr, 0);
	ASSERT_EQ(len, generic + 8);
	std::vector<uint8_t> b(size_t(len), 0xee);
	ASSERT_EQ(d->ifd_m.linfo(l, b.data(), 0), len);
	const std::vector<uint8_t> want = {102, 0, 5, 0, 2, 0, 0, 0};
	EXPECT_EQ(std::vector<uint8_t>(b.begin() + generic, b.end()), want);
	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
}

// The ILMI/F4 unit replicates its ILMI circuit's cookie, not that of the
// F4 circuit its card confirmed last.
TEST_F(AtmStat, TheIlmiUnitReplicatesItsIlmiCircuitsCookie)
{
	ifd *d = gen2_port(this, "at-4/2/0");
	ASSERT_NE(d, nullptr);
	uint8_t asked[VINFO_LEN] = {};
	asked[VINFO_FLAGS] = uint8_t(VI_ILMI);
	atmtest::unit_rq rq(ATM_ILMI_UNIT, 0, 0);
	rq.addr(0, 16, asked);
	ifl *l = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &l), 0);
	ASSERT_TRUE(if_pfe_atm_ilmi_configured(l));
	vpci_node *ilmi = vpci_node_from_vpci_tree(l, atm_ifl(l)->rxcookie);
	ASSERT_NE(ilmi, nullptr);
	ifvp_rq path = {0, nullptr, nullptr};
	ifvp *vp = nullptr;
	uint8_t result = 0;
	int e = -1;
	ASSERT_EQ(d->ifd_m.vpinfo(d, &vp, 0, &path, 1, 5, &result, &e, 0), 0);
	ASSERT_EQ(e, 0);
	vpci_node *f4 = reinterpret_cast<atmvp *>(vp)->vp_f4;
	ASSERT_NE(f4, nullptr);
	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY,
	    open_reply(ilmi->vn_ifvc_index, 6, 0)), 0);
	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY,
	    open_reply(f4->vn_ifvc_index, 7, 0)), 0);
	ASSERT_TRUE(f4->vn_flags & VN_COOKIE_OK);
	ASSERT_NE(f4->vn_cookie, ilmi->vn_cookie);
	ASSERT_EQ(atm_ifl(l)->al_txcookie, f4->vn_cookie);

	const int generic = if_pfe_ifl_linfo(l, nullptr, 0);
	const auto saved_pid = pfe_proxy_hooks.cur_pid;
	pfe_proxy_hooks.cur_pid = [] { return uint32_t(4242); };
	p->pfe_class = PFE_PEER_CLASS_RE;
	p->pfe_deliver_pid = 4242;
	const int len = d->ifd_m.linfo(l, nullptr, 0);
	std::vector<uint8_t> b(size_t(len), 0xee);
	ASSERT_EQ(d->ifd_m.linfo(l, b.data(), 0), len);
	p->pfe_deliver_pid = 0;
	p->pfe_class = PFE_PEER_CLASS_PFE;
	pfe_proxy_hooks.cur_pid = saved_pid;
	const std::vector<if_obj_entry> items = repl_items(b, size_t(generic));
	ASSERT_EQ(items.size(), 3u);
	EXPECT_EQ(items[0].value, ilmi->vn_ifvc_index);
	EXPECT_EQ(items[1].value, ilmi->vn_cookie);
	EXPECT_EQ(items[2].value, 1u);

	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	EXPECT_EQ(d->ifd_m.vpinfo(d, &vp, 0, &path, 3, 5, &result, &e, 0), 0);
}

} // namespace

namespace {

// A second-generation unit's circuit: its add tells the card nothing and
// waits on the retry queue with its index and cookie reserved; an engine
// taking the circuit's record is sent its OPEN_VC; the delete leaves the
// close to the engines.
TEST_F(AtmDevPeer, SecondGenerationCircuitOpensOnEachEngineItsRecordReaches)
{
	if_wan_attach(nullptr);
	struct row {
		uint16_t pictype;
		uint32_t low, bits;	// the cookie's low word, word 0's low bits
	} rows[] = {{549, 0, 0x140}, {661, 2, 0x280}};
	uint16_t port = 0;
	for (const row &r : rows) {
		SCOPED_TRACE(r.pictype);
		const std::string name = "at-1/3/" + std::to_string(port++);
		ifd *d = add(name.c_str(), ATM_PT_OC12, r.pictype);
		ASSERT_NE(d, nullptr);
		ASSERT_EQ(atm_ifd(d)->aifd_vpci_action, if_pfe_atm_vpci_action);
		ASSERT_EQ(d->ifd_m.ifvc_update, if_pfe_atm_ifvc_update);
		d->ifd_index = 0x55;
		gepeer::port_journal journal;
		journal.attach(d, p);
		gepeer::wires.clear();
		atmtest::unit_rq rq(3, ATM_IFL_P2P, ATMU_VCMUX);
		rq.addr(1, 40);
		ifl *l = nullptr;
		ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &l), 0);
		ASSERT_NE(l, nullptr);
		for (const auto &m : pfetest::flushed_from(p))
			EXPECT_NE(m.subtype, IF_MSG_IFD_IOCTL_SUBTYPE);
		const uint32_t cookie = atm_ifl_cookie(l);
		vpci_node *n = vpci_node_from_vpci_tree(l, cookie);
		ASSERT_NE(n, nullptr);
		EXPECT_EQ(cookie, uint32_t(n->vn_ifvc_index) << 16 | r.bits);
		EXPECT_EQ(n->vn_fmtid, 1);
		EXPECT_EQ(__builtin_bswap32(n->vn_cookie2), r.low);
		EXPECT_EQ(n->vn_hdrlen, 8);
		EXPECT_EQ(n->vn_chan_flag & 0x3, 0x1);	// a packet circuit
		EXPECT_NE(n->vn_pending, nullptr);
		EXPECT_TRUE(l->ifl_flags & ATM_IFL_LINKDOWN);

		ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 1, p), 0);
		std::vector<gepeer::wire> io;
		for (const auto &m : pfetest::flushed_from(p))
			if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
				io.push_back(m);
		ASSERT_EQ(io.size(), 1u) << host_console_text();
		ASSERT_EQ(io[0].payload.size(), IF_MSG_ATM_IOCTL_LEN);
		const uint8_t *op = io[0].payload.data();
		EXPECT_EQ(be32(op), 0x55u);
		EXPECT_EQ(op[4], ATM_IOCTL_CORRA_OPEN_VC);
		const uint8_t *b = op + 8;
		EXPECT_EQ(be32(b), 0x55u);
		EXPECT_EQ(be16(b + 6), n->vn_ifvc_index);
		EXPECT_EQ(be32(b + 8), 1u << 20 | 40u << 4);
		EXPECT_EQ(b[137], ATM_TOS_UBR);
		EXPECT_EQ(b[144], 1);
		// A change sends nothing more; other operations are refused.
		EXPECT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 2, p), 0);
		EXPECT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 4, p), EINVAL);
		for (const auto &m : pfetest::flushed_from(p))
			EXPECT_NE(m.subtype, IF_MSG_IFD_IOCTL_SUBTYPE);

		// The card's answer brings the unit up behind both cookie words.
		ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY,
		    open_reply(n->vn_ifvc_index, 0x41, 0)), 0);
		EXPECT_EQ(n->vn_pending, nullptr);
		EXPECT_FALSE(l->ifl_flags & ATM_IFL_LINKDOWN);
		const wan_unit *w = wan_unit_of(l);
		ASSERT_NE(w, nullptr);
		ASSERT_EQ(w->wu_hdrlen, 8);
		EXPECT_EQ(be32(w->wu_hdr), atm_tx_cookie(r.pictype, ATMU_VCMUX, 0, true, 0x41));
		EXPECT_EQ(be32(w->wu_hdr + 4), r.low);

		// The delete sends nothing itself.
		(void)pfetest::flushed_from(p);
		EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
		for (const auto &m : pfetest::flushed_from(p))
			EXPECT_NE(m.subtype, IF_MSG_IFD_IOCTL_SUBTYPE);
	}
}

// The ioctl operations one engine was sent, in order.
std::vector<uint8_t>
ioctl_ops(pfe_peer *p)
{
	std::vector<uint8_t> ops;
	for (const auto &m : pfetest::flushed_from(p))
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE && m.payload.size() == IF_MSG_ATM_IOCTL_LEN)
			ops.push_back(m.payload[4]);
	return ops;
}

// A second-generation port with one point-to-point circuit, whose record
// carries its queued ioctls to the test's engine.
struct AtmVcPeer : AtmDevPeer {
	ifd *d = nullptr;
	ifl *l = nullptr;
	vpci_node *n = nullptr;
	gepeer::port_journal journal;

	void SetUp() override
	{
		AtmDevPeer::SetUp();
		if_wan_attach(nullptr);
		ASSERT_EQ(if_pfe_atm_attach(), 0);
		d = add("at-2/1/0", ATM_PT_OC12, 549);
		ASSERT_NE(d, nullptr);
		d->ifd_index = 0x61;
		d->ifd_hwstate |= IFD_HW_PRESENT;	// its card is in: closes are queued
		journal.attach(d, p);
		rts_ifstate_registry[IFS_TYPE_IFVC].interested = 1ull << p->pfe_ifs_client->id;
		atmtest::unit_rq rq(4, ATM_IFL_P2P, ATMU_VCMUX);
		rq.addr(2, 77);
		ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &l), 0);
		n = vpci_node_from_vpci_tree(l, atm_ifl_cookie(l));
		ASSERT_NE(n, nullptr);
		ASSERT_NE(n->vn_vc.ifvc_ifstate, nullptr);
		// The record waits for the engine, so what is queued on it stays.
		n->vn_vc.ifvc_ifstate->rts_ifs_ops.chg |= 1ull << p->pfe_ifs_client->id;
		(void)pfetest::flushed_from(p);
	}
	void TearDown() override
	{
		if (l != nullptr)
			EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
		rts_ifstate_registry[IFS_TYPE_IFVC].interested = 0;
		journal.detach(d);
		AtmDevPeer::TearDown();
	}
	vpci_node *n_of_unit() { return n; }
	int act(int op)
	{
		uint32_t c = n->vn_cookie;
		return atm_ifd(d)->aifd_vpci_action(l, d, n->vn_vpci, &c, nullptr, n, op);
	}
};

// An engine new to a circuit is sent its OPEN_VC afresh and then the
// circuit's queued ioctls, but never a second OPEN_VC while the circuit is
// open there.
TEST_F(AtmVcPeer, ANewEngineIsSentEachOpenOnce)
{
	struct row {
		const char *what;
		std::vector<int> queued;	// circuit actions before the engine comes
		std::vector<uint8_t> sent;
	} rows[] = {
		{"nothing queued", {}, {ATM_IOCTL_CORRA_OPEN_VC}},
		{"an open queued", {ATM_OPEN_VC}, {ATM_IOCTL_CORRA_OPEN_VC}},
		{"a close, then an open", {ATM_CLOSE_VC, ATM_OPEN_VC},
		    {ATM_IOCTL_CORRA_OPEN_VC, ATM_IOCTL_CLOSE_VC, ATM_IOCTL_CORRA_OPEN_VC}},
		{"an open, then a close", {ATM_OPEN_VC, ATM_CLOSE_VC},
		    {ATM_IOCTL_CORRA_OPEN_VC, ATM_IOCTL_CLOSE_VC}},
		{"two opens", {ATM_OPEN_VC, ATM_OPEN_VC}, {ATM_IOCTL_CORRA_OPEN_VC}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		for (int op : r.queued)
			ASSERT_EQ(act(op), 0);
		EXPECT_TRUE(ioctl_ops(p).empty());	// queued, not sent
		ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 1, p), 0);
		EXPECT_EQ(ioctl_ops(p), r.sent);
		// Each queued ioctl was this engine's once: a change sends nothing.
		ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 2, p), 0);
		EXPECT_TRUE(ioctl_ops(p).empty());
	}
}

// An engine that already has the circuit takes each ioctl queued later,
// the second open too (the retry of an open the card did not answer).
TEST_F(AtmVcPeer, AnEngineThatHasTheCircuitTakesEachLaterIoctl)
{
	ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 1, p), 0);
	ASSERT_EQ(ioctl_ops(p), std::vector<uint8_t>{ATM_IOCTL_CORRA_OPEN_VC});
	ASSERT_EQ(act(ATM_OPEN_VC), 0);
	ASSERT_EQ(act(ATM_CLOSE_VC), 0);
	ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 2, p), 0);
	EXPECT_EQ(ioctl_ops(p),
	    (std::vector<uint8_t>{ATM_IOCTL_CORRA_OPEN_VC, ATM_IOCTL_CLOSE_VC}));
}

// What the routing socket keeps of a deleted circuit: the VC index each
// engine closes it by, its circuit mode, whether the card had it open and
// the card generation.
TEST_F(AtmVcPeer, ACircuitsIdentityCarriesWhatItsCloseNeeds)
{
	aifl *u = atm_ifl(l);
	ASSERT_NE(u, nullptr);
	struct row {
		uint8_t encaps, xckind;
		uint16_t flags;
		uint8_t mode, opened;
	} rows[] = {
		{ATMU_VCMUX, 0, 0, 0, 1},
		{ATMU_VCMUX, 0, VN_CLOSED, 0, 0},
		{ATMU_VCMUX, 0, VN_CLOSED | VN_HOOK_DOWN, 0, 1},
		{ATMU_CELL_RELAY, ATM_XC_VC, 0, 1, 1},
		{ATMU_CELL_RELAY, ATM_XC_VP, 0, 4, 1},
		{ATMU_CELL_RELAY, ATM_XC_PORT, 0, 3, 1},
		{ATMU_CELL_RELAY, ATM_XC_TRUNK1, 0, 1, 1},
	};
	const uint8_t encaps = l->ifl_encaps, xckind = u->al_xckind;
	const uint16_t flags = n->vn_flags;
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << int(r.encaps) << "/" << int(r.xckind) << "/"
					       << r.flags);
		l->ifl_encaps = r.encaps;
		u->al_xckind = r.xckind;
		n->vn_flags = uint16_t((flags & ~(VN_CLOSED | VN_HOOK_DOWN)) | r.flags);
		rts_ifvc_del_ident id{};
		rts_ifvc_fill_l2_specific_del_ident(&n->vn_vc, &id);
		EXPECT_EQ(id.atm_value, n->vn_ifvc_index);
		EXPECT_EQ(id.atm_class, r.mode);
		EXPECT_EQ(id.atm_flag, r.opened);
		EXPECT_EQ(id.atm_kind, RTS_ATM_KIND_ATM2);
	}
	l->ifl_encaps = encaps;
	u->al_xckind = xckind;
	n->vn_flags = flags;
}

// A deleted second-generation circuit leaving an engine is closed on its
// card there by its VC index; one the card never had open is not, and a
// first-generation one (closed by the device's own queued close) neither.
TEST_F(AtmVcPeer, ADeletedCircuitIsClosedOnEachEnginesCard)
{
	rts_ifvc_del_ident id{};
	rts_ifvc_fill_l2_specific_del_ident(&n->vn_vc, &id);
	id.devindex = d->ifd_index;
	id.fpc = d->ifd_fpc;
	const uint16_t index = n->vn_ifvc_index;
	rts_ifvc_ifstate rec{};
	rec.ifs.ifs_ident.type = IFS_TYPE_IFVC;
	rec.del = &id;
	ASSERT_EQ(ifvc_pfe_update(p, IFS_OP_DEL, &rec, nullptr), 1);
	std::vector<gepeer::wire> io;
	for (const auto &m : pfetest::flushed_from(p))
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(m);
	ASSERT_EQ(io.size(), 1u) << host_console_text();
	const uint8_t *op = io[0].payload.data();
	EXPECT_EQ(be32(op), 0x61u);
	EXPECT_EQ(op[4], ATM_IOCTL_CLOSE_VC);
	EXPECT_EQ(be16(op + 8 + 4), index);
	EXPECT_EQ(op[8 + 8], 0);	// flags
	EXPECT_EQ(op[8 + 9], 0);	// a packet circuit

	id.atm_flag = 0;
	EXPECT_EQ(ifvc_pfe_update(p, IFS_OP_DEL, &rec, nullptr), 1);
	id.atm_flag = 1;
	id.atm_kind = RTS_ATM_KIND_ATM1;
	EXPECT_EQ(ifvc_pfe_update(p, IFS_OP_DEL, &rec, nullptr), 1);
	EXPECT_TRUE(ioctl_ops(p).empty());
	EXPECT_EQ(if_pfe_atm_ifvc_delete(p, nullptr), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_atm_ifvc_delete:"));
}

// A path leaving an engine is closed there (CLOSE_VP by its VPI), but the
// special path, which no card was told of.
TEST_F(AtmVcPeer, ADeletedPathIsClosedOnEachEnginesCard)
{
	rts_ifvp_del_ident id{};
	id.vpi = 9;
	id.devindex = 0x61;
	id.fpc = d->ifd_fpc;
	rts_ifvp_ifstate rec{};
	rec.ifs.ifs_ident.type = IFS_TYPE_IFVP;
	rec.del = &id;
	ASSERT_EQ(ifvp_pfe_update(p, IFS_OP_DEL, &rec, nullptr), 1);
	std::vector<gepeer::wire> io;
	for (const auto &m : pfetest::flushed_from(p))
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(m);
	ASSERT_EQ(io.size(), 1u);
	EXPECT_EQ(io[0].payload[4], ATM_IOCTL_CORRA_CLOSE_VP);
	EXPECT_EQ(be16(io[0].payload.data() + 8), 9u);
	id.vpi = ATM_VPI_SPECIAL;
	EXPECT_EQ(ifvp_pfe_update(p, IFS_OP_DEL, &rec, nullptr), 1);
	EXPECT_TRUE(ioctl_ops(p).empty());
}

// The circuit and path updates and deletes refuse a missing engine, circuit,
// path or device with an error, send nothing and tell it at most once.
TEST_F(AtmVcPeer, CircuitAndPathUpdatesWithoutPeerOrObjectAreErrors)
{
	host_console_clear();
	ifl deviceless{};
	ifvc no_device{};
	no_device.ifvc_ifl = &deviceless;
	ifvp path_without_device{};
	rts_ifvc_del_ident vcid{};
	rts_ifvc_fill_l2_specific_del_ident(&n->vn_vc, &vcid);
	rts_ifvp_del_ident vpid{};
	vpid.vpi = 9;
	struct row {
		const char *what;
		int (*call)(AtmVcPeer &, ifvc *, ifvp *, rts_ifvc_del_ident *, rts_ifvp_del_ident *);
	} rows[] = {
		{"circuit add without peer", [](AtmVcPeer &t, ifvc *, ifvp *, rts_ifvc_del_ident *,
		    rts_ifvp_del_ident *) { return if_pfe_atm_ifvc_update(&t.n->vn_vc, 1, nullptr); }},
		{"circuit change without peer", [](AtmVcPeer &t, ifvc *, ifvp *, rts_ifvc_del_ident *,
		    rts_ifvp_del_ident *) { return if_pfe_atm_ifvc_update(&t.n->vn_vc, 2, nullptr); }},
		{"no circuit", [](AtmVcPeer &t, ifvc *, ifvp *, rts_ifvc_del_ident *,
		    rts_ifvp_del_ident *) { return if_pfe_atm_ifvc_update(nullptr, 1, t.p); }},
		{"a circuit whose unit has no device", [](AtmVcPeer &t, ifvc *v, ifvp *,
		    rts_ifvc_del_ident *, rts_ifvp_del_ident *) {
			return if_pfe_atm_ifvc_update(v, 1, t.p); }},
		{"path add without peer", [](AtmVcPeer &, ifvc *, ifvp *vp, rts_ifvc_del_ident *,
		    rts_ifvp_del_ident *) { return if_pfe_atm_ifvp_update(vp, 1, nullptr); }},
		{"no path", [](AtmVcPeer &t, ifvc *, ifvp *, rts_ifvc_del_ident *,
		    rts_ifvp_del_ident *) { return if_pfe_atm_ifvp_update(nullptr, 1, t.p); }},
		{"a path without device", [](AtmVcPeer &t, ifvc *, ifvp *vp, rts_ifvc_del_ident *,
		    rts_ifvp_del_ident *) { return if_pfe_atm_ifvp_update(vp, 1, t.p); }},
		{"circuit delete without peer", [](AtmVcPeer &, ifvc *, ifvp *,
		    rts_ifvc_del_ident *id, rts_ifvp_del_ident *) {
			return if_pfe_atm_ifvc_delete(nullptr, id); }},
		{"path delete without peer", [](AtmVcPeer &, ifvc *, ifvp *, rts_ifvc_del_ident *,
		    rts_ifvp_del_ident *id) { return if_pfe_atm_ifvp_delete(nullptr, id); }},
	};
	vcid.atm_flag = 1;
	for (const row &r : rows)
		EXPECT_EQ(r.call(*this, &no_device, &path_without_device, &vcid, &vpid), EINVAL)
		    << r.what;
	EXPECT_TRUE(pfetest::flushed_from(p).empty()) << "nothing sent";
	const std::string text = host_console_text();
	const std::string line = "if_pfe_atm: update without";
	const size_t first = text.find(line);
	EXPECT_TRUE(first == std::string::npos || text.find(line, first + 1) == std::string::npos)
	    << "told at most once";
	// The same calls with everything present still work.
	EXPECT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 2, p), 0);
}

// A second-generation circuit's new rates travel as one SETRATE queued on
// its record, by its VC index, with the trunk weight; a trunk asking more
// than the card carries changes nothing.
TEST_F(AtmVcPeer, ARateChangeIsOneSetrateByTheVcIndex)
{
	ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 1, p), 0);
	(void)ioctl_ops(p);
	uint8_t b[VINFO_LEN] = {};
	const uint32_t peak = 1500000, sustained = 900000, burst = 40;
	memcpy(b + VINFO_PEAK, &peak, 4);
	memcpy(b + VINFO_SUSTAIN, &sustained, 4);
	memcpy(b + VINFO_BURST, &burst, 4);
	uint32_t c = n->vn_cookie;
	ASSERT_EQ(atm_ifd(d)->aifd_vpci_action(l, d, n->vn_vpci, &c, b, n, ATM_CHANGE_VC), 0);
	ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 2, p), 0);
	std::vector<gepeer::wire> io;
	for (const auto &m : pfetest::flushed_from(p))
		if (m.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(m);
	ASSERT_EQ(io.size(), 1u) << host_console_text();
	const uint8_t *w = io[0].payload.data();
	EXPECT_EQ(w[4], ATM_IOCTL_SETRATE);
	EXPECT_EQ(be32(w + 8), peak);
	EXPECT_EQ(be32(w + 8 + 4), sustained);
	EXPECT_EQ(be16(w + 8 + 12), n->vn_ifvc_index);
	EXPECT_EQ(be16(w + 8 + 14), burst);
	EXPECT_EQ(be16(w + 8 + 16), 0u);	// no trunk, no weight

	// A trunk of 600 Mb/s on a card of about 540.
	const uint16_t trunk = VI_TRUNK1;
	const uint32_t bw = 600000000;
	memcpy(b + VINFO_FLAGS, &trunk, 2);
	memcpy(b + VINFO_TRUNKBW, &bw, 4);
	EXPECT_EQ(atm_ifd(d)->aifd_vpci_action(l, d, n->vn_vpci, &c, b, n, ATM_CHANGE_VC), EINVAL);
	EXPECT_EQ(atm_ifd(d)->aifd_vpci_action(l, d, n->vn_vpci, &c, nullptr, n, ATM_CHANGE_VC),
	    EINVAL);
	ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 2, p), 0);
	EXPECT_TRUE(ioctl_ops(p).empty());
}

// A class-of-service circuit's rate change keeps the queues' thresholds
// computed at its open: the new block brings rates, not those words.
TEST_F(AtmVcPeer, ARateChangeKeepsTheQueuesThresholds)
{
	ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 1, p), 0);
	(void)ioctl_ops(p);
	uint8_t stored[VINFO_LEN] = {};
	const uint16_t cos = VI_COS;
	memcpy(stored + VINFO_FLAGS, &cos, 2);
	const size_t words = VINFO_Q_LEN - VQ_WEIGHT - 2;
	for (uint32_t q = 0; q < 4; q++)
		memset(stored + VINFO_COSQ + q * VINFO_Q_LEN + VQ_EPD, 0xab, words);
	uint8_t *saved = n->vn_traffic;
	n->vn_traffic = stored;
	uint8_t b[VINFO_LEN] = {};
	memcpy(b + VINFO_FLAGS, &cos, 2);
	const uint32_t peak = 1500000, sustained = 900000;
	memcpy(b + VINFO_PEAK, &peak, 4);
	memcpy(b + VINFO_SUSTAIN, &sustained, 4);
	uint32_t c = n->vn_cookie;
	const int e = atm_ifd(d)->aifd_vpci_action(l, d, n->vn_vpci, &c, b, n, ATM_CHANGE_VC);
	n->vn_traffic = saved;
	ASSERT_EQ(e, 0);
	EXPECT_EQ(vinfo_u32(stored, VINFO_PEAK), peak);
	for (uint32_t q = 0; q < 4; q++) {
		SCOPED_TRACE(q);
		const uint8_t *t = stored + VINFO_COSQ + q * VINFO_Q_LEN + VQ_EPD;
		EXPECT_EQ(std::count(t, t + words, 0xab), long(words));
	}
}

// A second-generation circuit's VC index found by its VPI and VCI.
TEST_F(AtmVcPeer, TheVcIndexOfACircuitByItsVpiAndVci)
{
	uint32_t c = 0;
	ASSERT_EQ(atm_ifd(d)->aifd_vpci_action(l, d, n->vn_vpci, &c, nullptr, n, ATM_GET_VCINDEX),
	    0);
	EXPECT_EQ(c, n->vn_ifvc_index);
	EXPECT_EQ(atm_ifd(d)->aifd_vpci_action(l, d, 2u << 16 | 78, &c, nullptr, nullptr,
	    ATM_GET_VCINDEX), ENOENT);
}

// A second-generation port's paths: added, found, refused twice or with
// both kinds of F4 OAM, carrying the circuits of their VPI; each engine
// taking a path's record opens it with its shaping; the delete takes it.
TEST_F(AtmVcPeer, PathsCarryTheirCircuitsAndOpenOnEachEngine)
{
	ASSERT_EQ(d->ifd_m.vpinfo, atm_vpinfo);
	ASSERT_EQ(d->ifd_m.ifvp_update, if_pfe_atm_ifvp_update);
	uint8_t shape[ATMVP_SHAPE_LEN] = {};
	const uint32_t pcr = 50000, scr = 30000, mbs = 64;
	memcpy(shape + VPSH_PCR, &pcr, 4);
	memcpy(shape + VPSH_SCR, &scr, 4);
	memcpy(shape + VPSH_MBS, &mbs, 4);
	shape[VPSH_PCRL] = 1;
	shape[VPSH_TOS] = 2;
	const uint8_t oam[ATMVP_OAM_LEN] = {10, 0, 3, 5};
	struct row {
		const char *what;
		int op;
		uint16_t vpi, flags;
		int error;
	} rows[] = {
		{"a shaped path", 1, 3, ATMVP_SHAPED, 0},
		{"the same VPI again", 1, 3, 0, EEXIST},
		{"active and passive OAM", 1, 4, ATMVP_OAM | ATMVP_PASSIVE, EINVAL},
		{"a change of a path not there", 2, 5, 0, ENODEV},
		{"a delete of a path not there", 3, 5, 0, ENODEV},
		{"a path with F4 OAM", 1, 6, ATMVP_OAM, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ifvp_rq rq = {r.flags, shape, oam};
		ifvp *vp = nullptr;
		uint8_t result = 0;
		int e = -1;
		EXPECT_EQ(d->ifd_m.vpinfo(d, &vp, 0, &rq, r.op, r.vpi, &result, &e, 0), 0);
		EXPECT_EQ(e, r.error);
		EXPECT_EQ(vp != nullptr, r.error == 0);
	}
	ifvp *vp = atmvp_find(d, 3);
	ASSERT_NE(vp, nullptr);
	EXPECT_EQ(vp->ifvp_flags, ATMVP_SHAPED | ATMVP_UP);
	EXPECT_EQ(atmvp_find(d, 4), nullptr);
	EXPECT_EQ(atmvp_getnext(d, 3), atmvp_get(d, 6));

	// A circuit on VPI 3 joins its path; the path's status is its own.
	atmtest::unit_rq rq(9, ATM_IFL_P2P, ATMU_VCMUX);
	rq.addr(3, 33);
	ifl *m = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &m), 0);
	atmvp *p3 = atmvp_get(d, 3);
	EXPECT_EQ(p3->vcicnt, 1u);
	EXPECT_TRUE(atmvp_findvci(d, 3u << 16 | 33));
	EXPECT_FALSE(atmvp_findvci(d, 3u << 16 | 34));
	EXPECT_EQ(atm_vp->vp_status(d, 3), 1);
	EXPECT_EQ(atm_vp->vp_status(d, 4), -1);
	atmvp_get(d, 3)->vp_head.ifvp_flags &= uint16_t(~ATMVP_UP);
	EXPECT_EQ(atm_vp->vp_status(d, 3), 0);
	atmvp_get(d, 3)->vp_head.ifvp_flags |= ATMVP_UP;

	// Each engine is sent the path's open with its shaping.
	(void)pfetest::flushed_from(p);
	ASSERT_EQ(if_pfe_atm_ifvp_update(vp, 1, p), 0);
	EXPECT_EQ(if_pfe_atm_ifvp_update(vp, 2, p), 0);
	EXPECT_EQ(if_pfe_atm_ifvp_update(vp, 4, p), EINVAL);
	std::vector<gepeer::wire> io;
	for (const auto &w : pfetest::flushed_from(p))
		if (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(w);
	ASSERT_EQ(io.size(), 1u);
	const uint8_t *b = io[0].payload.data() + 8;
	EXPECT_EQ(io[0].payload[4], ATM_IOCTL_CORRA_OPEN_VP);
	EXPECT_EQ(be16(b + 2), 3u);
	EXPECT_EQ(be32(b + 4), pcr);
	EXPECT_EQ(be32(b + 8), scr);
	EXPECT_EQ(be16(b + 12), mbs);
	EXPECT_EQ(b[14], 1);
	EXPECT_EQ(b[15], ATM_TOS_101);
	EXPECT_EQ(b[16], 1);

	// The circuit leaves its path with its unit; the paths go.
	EXPECT_EQ(d->ifd_m.iflconfig(d, m, 3, nullptr, nullptr), 0);
	EXPECT_EQ(p3->vcicnt, 0u);
	for (uint16_t vpi : {3, 6}) {
		ifvp *gone = nullptr;
		uint8_t result = 0;
		int e = -1;
		EXPECT_EQ(d->ifd_m.vpinfo(d, &gone, 0, nullptr, 3, vpi, &result, &e, 0), 0);
		EXPECT_EQ(e, 0);
	}
	EXPECT_EQ(atmvp_find(d, 3), nullptr);
	// Without any path every path counts as up.
	EXPECT_EQ(atm_vp->vp_status(d, 3), 1);
}

// A second-generation virtual-path cross-connect: refused without its
// path; with it the cross-connect's own cell circuit is made with its
// index and cookie and waits for the card, each engine is sent its open in
// the cross-connect form (VC mode 4), and the delete leaves the close to
// the engines.
TEST_F(AtmVcPeer, AVirtualPathCrossConnectOpensOnEachEngine)
{
	atm_ifd(d)->aifd_portmode = 0x20;
	uint8_t params[VINFO_LEN] = {};
	const uint16_t vpxc = VI_VPXC;
	memcpy(params + VINFO_FLAGS, &vpxc, 2);
	atmtest::unit_rq rq(11, ATM_IFL_P2P, ATMU_CELL_RELAY);
	rq.addr(4, 0, params);
	ifl *x = nullptr;
	EXPECT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &x), ENODEV);
	EXPECT_EQ(x, nullptr);

	ifvp_rq path = {0, nullptr, nullptr};
	ifvp *vp = nullptr;
	uint8_t result = 0;
	int e = -1;
	ASSERT_EQ(d->ifd_m.vpinfo(d, &vp, 0, &path, 1, 4, &result, &e, 0), 0);
	ASSERT_EQ(e, 0);
	// A port administratively down makes the node but tells no card.
	const uint32_t flags = d->ifd_ifflags;
	d->ifd_ifflags |= 0x2;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &x), 0);
	vpci_node *held = vpci_node_from_vpci_tree(x, atm_ifl(x)->anhrw_data);
	ASSERT_NE(held, nullptr);
	EXPECT_TRUE(held->vn_flags & VN_CLOSED);
	EXPECT_EQ(held->vn_pending, nullptr);
	EXPECT_EQ(d->ifd_m.iflconfig(d, x, 3, nullptr, nullptr), 0);
	d->ifd_ifflags = flags & ~0x2u;
	x = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &x), 0);
	ASSERT_NE(x, nullptr);
	EXPECT_EQ(atm_ifl(x)->al_xckind, ATM_XC_VP);
	vpci_node *n = vpci_node_from_vpci_tree(x, atm_ifl(x)->anhrw_data);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->vn_chan_flag & 0x3, 0x2);	// a cell circuit
	EXPECT_EQ(n->vn_hdrlen, 8);
	EXPECT_EQ(__builtin_bswap32(n->vn_cookie2), 0x10000000u);
	EXPECT_NE(n->vn_pending, nullptr);
	EXPECT_EQ(atm_ifl(x)->anhrw_data >> 16, n->vn_ifvc_index);

	(void)pfetest::flushed_from(p);
	ASSERT_EQ(if_pfe_atm_ifvc_update(&n->vn_vc, 1, p), 0);
	std::vector<gepeer::wire> io;
	for (const auto &w : pfetest::flushed_from(p))
		if (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(w);
	ASSERT_EQ(io.size(), 1u);
	const uint8_t *b = io[0].payload.data() + 8;
	EXPECT_EQ(io[0].payload[4], ATM_IOCTL_CORRA_OPEN_VC);
	EXPECT_EQ(be16(b + 6), n->vn_ifvc_index);
	EXPECT_EQ(b[138], 4);	// the VPI cross-connect's mode

	EXPECT_EQ(d->ifd_m.iflconfig(d, x, 3, nullptr, nullptr), 0);
	EXPECT_TRUE(ioctl_ops(p).empty());
	EXPECT_EQ(vpci_node_from_vpci_tree(l, atm_ifl(l)->anhrw_data), n_of_unit());
	ASSERT_EQ(d->ifd_m.vpinfo(d, &vp, 0, nullptr, 3, 4, &result, &e, 0), 0);
	EXPECT_EQ(e, 0);
	d->ifd_ifflags = flags;
}


// Path requests through the device's path method: the error, the path.
struct vp_result {
	int error;
	atmvp *vp;
};
vp_result
vp_request(ifd *d, int op, uint16_t vpi, uint16_t flags, const uint8_t *oam = nullptr)
{
	ifvp_rq rq = {flags, nullptr, oam};
	ifvp *vp = nullptr;
	uint8_t result = 0;
	int e = -1;
	EXPECT_EQ(d->ifd_m.vpinfo(d, &vp, 0, &rq, op, vpi, &result, &e, 0), 0);
	return {e, reinterpret_cast<atmvp *>(vp)};
}

// The ILMI/F4 unit on VPCI 0/16.
ifl *
add_ilmi_unit(ifd *d)
{
	atmtest::unit_rq rq(ATM_ILMI_UNIT, 0, ATMU_VCMUX);
	rq.addr(0, 16);
	ifl *u = nullptr;
	EXPECT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &u), 0);
	return u;
}

// Every path but the special one and those that ask for none gets an F4
// circuit (VCI 4) on the ILMI/F4 unit, whether the unit came first or the
// path; the flag that asks for none takes and gives it back; the unit's
// and the path's deletes take it off the tree.
TEST_F(AtmVcPeer, PathsGetTheirF4CircuitOnTheIlmiUnit)
{
	ASSERT_EQ(vp_request(d, 1, 7, 0).error, 0);
	ifl *ilmi = add_ilmi_unit(d);
	ASSERT_NE(ilmi, nullptr);
	atmvp *p7 = atmvp_get(d, 7);
	ASSERT_NE(p7->vp_f4, nullptr);
	EXPECT_EQ(p7->vp_f4_present, 1u);
	EXPECT_EQ(p7->vp_f4->vn_vpci, 7u << 16 | 4);
	EXPECT_EQ(p7->vp_f4->dn_ifl, ilmi);
	EXPECT_EQ(p7->vcicnt, 1u);	// the F4 circuit is the path's own circuit

	const uint8_t oam[ATMVP_OAM_LEN] = {10, 0, 3, 5};
	struct row {
		const char *what;
		uint16_t vpi, flags;
		bool f4;
	} rows[] = {
		{"a path with F4 OAM", 5, ATMVP_OAM, true},
		{"a path with passive F4 OAM", 6, ATMVP_PASSIVE, true},
		{"the special path", ATMVP_SPECIAL, 0, false},
		{"a path asking for no F4 circuit", 8, ATMVP_NOF4, false},
		{"a path asking for none the other way", 9, ATMVP_NOF4_2, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		vp_result v = vp_request(d, 1, r.vpi, r.flags, oam);
		ASSERT_EQ(v.error, 0);
		EXPECT_EQ(v.vp->vp_f4 != nullptr, r.f4);
		EXPECT_EQ(v.vp->vp_f4_present, r.f4 ? 1u : 0u);
	}
	atmvp *p5 = atmvp_get(d, 5), *p6 = atmvp_get(d, 6);
	// Active F4 OAM gives the circuit the path's loopback parameters.
	ASSERT_NE(p5->vp_f4->vn_traffic, nullptr);
	EXPECT_EQ(vinfo_u16(p5->vp_f4->vn_traffic, VINFO_OAM_PERIOD), 10u);
	EXPECT_EQ(p5->vp_f4->vn_traffic[VINFO_OAM_UP], 3);
	EXPECT_EQ(p5->vp_f4->vn_traffic[VINFO_OAM_DOWN], 5);
	EXPECT_NE(p5->vp_f4->oam, nullptr);
	EXPECT_TRUE(p6->vp_f4->vn_flags & VN_PASSIVE_OAM);
	EXPECT_EQ(p7->vp_f4->vn_traffic, nullptr);

	// The no-F4 flag cleared makes the circuit; set again takes it.
	ASSERT_EQ(vp_request(d, 2, 8, 0).error, 0);
	atmvp *p8 = atmvp_get(d, 8);
	ASSERT_NE(p8->vp_f4, nullptr);
	const uint32_t c8 = p8->vp_f4->vn_cookie;
	ASSERT_EQ(vp_request(d, 2, 8, ATMVP_NOF4).error, 0);
	EXPECT_EQ(p8->vp_f4, nullptr);
	EXPECT_EQ(vpci_node_from_vpci_tree(ilmi, c8), nullptr);

	// The path's delete takes its F4 circuit.
	const uint32_t c6 = p6->vp_f4->vn_cookie;
	ASSERT_EQ(vp_request(d, 3, 6, 0).error, 0);
	EXPECT_EQ(vpci_node_from_vpci_tree(ilmi, c6), nullptr);

	// The unit's delete takes every F4 circuit; a new unit brings them back.
	const uint32_t c5 = p5->vp_f4->vn_cookie;
	ASSERT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
	EXPECT_EQ(atm_vpci_find(d, c5, nullptr, nullptr, 1), nullptr);
	EXPECT_EQ(p5->vp_f4, nullptr);
	EXPECT_EQ(p7->vp_f4, nullptr);
	EXPECT_EQ(p7->vcicnt, 0u);
	ilmi = add_ilmi_unit(d);
	ASSERT_NE(ilmi, nullptr);
	ASSERT_NE(p5->vp_f4, nullptr);
	ASSERT_NE(p7->vp_f4, nullptr);
	EXPECT_EQ(atmvp_get(d, ATMVP_SPECIAL)->vp_f4, nullptr);
	EXPECT_EQ(atmvp_get(d, 8)->vp_f4, nullptr);
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
	for (uint16_t vpi : {5, 7, 8, 9, int(ATMVP_SPECIAL)})
		EXPECT_EQ(vp_request(d, 3, vpi, 0).error, 0);
}

// OAM on a path's F4 circuit acts on the whole path: down takes the path's
// up bit and every circuit of the path down, up brings them back.
TEST_F(AtmVcPeer, F4OamTakesTheWholePathDownAndUp)
{
	ifl *ilmi = add_ilmi_unit(d);
	ASSERT_NE(ilmi, nullptr);
	ASSERT_EQ(vp_request(d, 1, 3, 0).error, 0);
	atmvp *vp = atmvp_get(d, 3);
	ASSERT_NE(vp->vp_f4, nullptr);
	atmtest::unit_rq rq(9, ATM_IFL_P2P, ATMU_VCMUX);
	rq.addr(3, 33);
	ifl *m = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &m), 0);
	vpci_node *c = vpci_node_from_vpci_tree(m, atm_ifl_cookie(m));
	ASSERT_NE(c, nullptr);
	c->vn_flags |= VN_UP;
	// Another path's circuit is not touched.
	ASSERT_EQ(vpci_node_from_vpci_tree(l, atm_ifl_cookie(l)), n);
	n->vn_flags |= VN_UP;

	atm_oam_vc_down(d, vp->vp_f4, OAM_R_LOOP, 0);
	EXPECT_FALSE(vp->vp_head.ifvp_flags & ATMVP_UP);
	EXPECT_FALSE(c->vn_flags & VN_UP);
	EXPECT_TRUE(n->vn_flags & VN_UP);
	EXPECT_EQ(get_vpi_status(c), 0);

	atm_oam_vc_up(d, vp->vp_f4, OAM_R_LOOP);
	EXPECT_TRUE(vp->vp_head.ifvp_flags & ATMVP_UP);
	EXPECT_TRUE(c->vn_flags & VN_UP);
	EXPECT_EQ(get_vpi_status(c), 1);

	// A circuit with VCI 4 that is no path's F4 circuit is only itself.
	atm_oamf4_down(d, vp->vp_f4, OAM_R_LOOP, 0);
	EXPECT_FALSE(c->vn_flags & VN_UP);
	atm_oamf4_up(d, nullptr, vp, OAM_R_PERIOD, 0);
	EXPECT_TRUE(c->vn_flags & VN_UP);

	EXPECT_EQ(d->ifd_m.iflconfig(d, m, 3, nullptr, nullptr), 0);
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
	EXPECT_EQ(vp_request(d, 3, 3, 0).error, 0);
}

// A path's OAM parameters follow to its F4 circuit; taking them away
// while the path's loopback runs stops it and marks the path up.
TEST_F(AtmVcPeer, PathOamParametersFollowToTheF4Circuit)
{
	ifl *ilmi = add_ilmi_unit(d);
	ASSERT_NE(ilmi, nullptr);
	const uint8_t oam[ATMVP_OAM_LEN] = {10, 0, 3, 5};
	ASSERT_EQ(vp_request(d, 1, 3, ATMVP_OAM, oam).error, 0);
	atmvp *vp = atmvp_get(d, 3);
	vpci_node *f4 = vp->vp_f4;
	ASSERT_NE(f4, nullptr);
	ASSERT_NE(f4->oam, nullptr);
	// New parameters reach the circuit; confirmed by the card, its
	// loopback runs.
	const uint8_t faster[ATMVP_OAM_LEN] = {4, 0, 2, 6};
	ASSERT_EQ(vp_request(d, 2, 3, ATMVP_OAM, faster).error, 0);
	EXPECT_EQ(vinfo_u16(f4->vn_traffic, VINFO_OAM_PERIOD), 4u);
	EXPECT_EQ(f4->vn_traffic[VINFO_OAM_DOWN], 6);
	EXPECT_EQ(f4->oam->period, 40u);
	EXPECT_FALSE(atm_oamf4_loopback_effective(vp));
	f4->vn_flags |= VN_COOKIE_OK;
	if_atm_oam_action(f4, OAM_Q_LOOP, 1);
	ASSERT_TRUE(atm_oamf4_loopback_effective(vp));

	// The path goes down by its F4 OAM, loopback still running.
	atm_oamf4_down(d, f4, OAM_R_LOOP, 1);
	ASSERT_FALSE(vp->vp_head.ifvp_flags & ATMVP_UP);
	ASSERT_TRUE(atm_oamf4_loopback_effective(vp));
	ASSERT_EQ(vp_request(d, 2, 3, 0).error, 0);
	EXPECT_TRUE(vp->vp_head.ifvp_flags & ATMVP_UP);
	EXPECT_FALSE(atm_oamf4_loopback_effective(vp));
	EXPECT_EQ(vp->vp_f4, f4);	// the circuit stays, without OAM

	// No F4 circuit to change: the change of a path without one says so.
	atm_delete_f4_vci(d, ilmi, vp);
	EXPECT_EQ(atm_change_f4_vci(d, ilmi, vp), ENOENT);
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
	EXPECT_EQ(vp_request(d, 3, 3, 0).error, 0);
}

// The ILMI/F4 unit opens its ILMI circuit only when its parameter block
// asks for it, and a change of the flag opens or closes it; the
// circuit's VPCI cannot change.
TEST_F(AtmVcPeer, TheIlmiUnitOpensItsIlmiCircuitWhenAsked)
{
	atmtest::unit_rq none(ATM_ILMI_UNIT, 0, 0);
	ifl *ilmi = nullptr;
	EXPECT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &none.msg, &ilmi), EINVAL);
	EXPECT_EQ(ilmi, nullptr);

	uint8_t asked[VINFO_LEN] = {};
	asked[VINFO_FLAGS] = uint8_t(VI_ILMI);
	atmtest::unit_rq rq(ATM_ILMI_UNIT, 0, 0);
	rq.addr(0, 16, asked);
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &ilmi), 0);
	EXPECT_EQ(ilmi->ifl_encaps, ATMU_VCMUX);	// the unit's default
	aifl *u = atm_ifl(ilmi);
	vpci_node *c = vpci_node_from_vpci_tree(ilmi, u->rxcookie);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(c->vn_vpci, 16u);
	EXPECT_TRUE(c->vn_flags & VN_ILMI);
	// A path's F4 circuit rides on the same unit beside it.
	ASSERT_EQ(vp_request(d, 1, 3, 0).error, 0);
	ASSERT_NE(atmvp_get(d, 3)->vp_f4, nullptr);

	struct row {
		const char *what;
		uint16_t vpi, vci;
		bool block, flag;
		int error;
		bool open;
	} rows[] = {
		{"the flag cleared", 0, 16, true, false, 0, false},
		{"cleared again", 0, 16, true, false, 0, false},
		{"the flag set", 0, 16, true, true, 0, true},
		{"set again", 0, 16, true, true, 0, true},
		{"another VPCI", 0, 17, true, false, EINVAL, true},
		{"no block: nothing asked", 0, 16, false, false, 0, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		uint8_t b[VINFO_LEN] = {};
		if (r.flag)
			b[VINFO_FLAGS] = uint8_t(VI_ILMI);
		atmtest::unit_rq ch(ATM_ILMI_UNIT, 0, 0);
		ch.addr(r.vpi, r.vci, r.block ? b : nullptr);
		EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 2, &ch.msg, nullptr), r.error);
		const uint32_t cookie = u->rxcookie;
		EXPECT_EQ(u->anhrwlen != 0, r.open);
		EXPECT_EQ(r.open && vpci_node_from_vpci_tree(ilmi, cookie) != nullptr, r.open);
	}
	const uint32_t cookie = u->rxcookie;
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
	EXPECT_EQ(atm_vpci_find(d, cookie, nullptr, nullptr, 1), nullptr);
	EXPECT_EQ(vp_request(d, 3, 3, 0).error, 0);

	// A unit made without a block takes the one a change brings.
	atmtest::unit_rq bare(ATM_ILMI_UNIT, 0, 0);
	bare.addr(0, 16);
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &bare.msg, &ilmi), 0);
	u = atm_ifl(ilmi);
	EXPECT_EQ(u->anhrwlen, 0);
	EXPECT_EQ(atm_ilmivc_delete(ilmi), 1);	// nothing to close
	ASSERT_EQ(d->ifd_m.iflconfig(d, ilmi, 2, &rq.msg, nullptr), 0);
	EXPECT_NE(vpci_node_from_vpci_tree(ilmi, u->rxcookie), nullptr);
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
}

// A unit's statistics: the ILMI/F4 unit and a unit without block count
// in the kernel; a clear moves the block's counter pair to its baseline.
TEST_F(AtmVcPeer, UnitStatisticsAndTheirClear)
{
	if_stats_desc desc = {};
	ifl *ilmi = add_ilmi_unit(d);
	ASSERT_NE(ilmi, nullptr);
	EXPECT_EQ(d->ifd_m.stat(d, RTM_CLEAR, ilmi, 0, &desc), -1);
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);

	uint8_t *ub = atm_ifl(l)->al_pfestats;
	const uint64_t pair[2] = {0x1111, 0x2222};
	memcpy(ub + ATM_UB_PAIR, pair, sizeof pair);
	EXPECT_NE(d->ifd_m.stat(d, RTM_CLEAR, l, 0, &desc), -1);
	uint64_t base[2];
	memcpy(base, ub + ATM_UB_PAIR_BASE, sizeof base);
	EXPECT_EQ(base[0], pair[0]);
	EXPECT_EQ(base[1], pair[1]);

	atm_ifl(l)->al_pfestats = nullptr;
	EXPECT_EQ(d->ifd_m.stat(d, RTM_CLEAR, l, 0, &desc), -1);
	atm_ifl(l)->al_pfestats = ub;
}

// A cell-mode unit's get carries the per-circuit reply's counter pair and
// its baseline as TLVs 39 and 40; other units carry neither.
TEST_F(AtmVcPeer, CellModeUnitsReportTheirCounterPair)
{
	uint8_t *ub = atm_ifl(l)->al_pfestats;
	ASSERT_NE(ub, nullptr);
	const uint64_t pair[2] = {0x1111, 0x2222}, base[2] = {0x11, 0x22};
	memcpy(ub + ATM_UB_PAIR, pair, sizeof pair);
	memcpy(ub + ATM_UB_PAIR_BASE, base, sizeof base);
	auto tlv_types = [](const if_stats_desc &desc) {
		std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
		const auto *t = static_cast<const uint8_t *>(desc.tlv);
		for (uint32_t at = 0; t != nullptr && at + 4 <= desc.tlv_len;) {
			uint16_t type, len;
			memcpy(&type, t + at, 2);
			memcpy(&len, t + at + 2, 2);
			if (len < 4 || at + len > desc.tlv_len)
				break;
			out.push_back({type, std::vector<uint8_t>(t + at + 4, t + at + len)});
			at += (len + 3u) & ~3u;
		}
		return out;
	};
	for (uint8_t mode : {0, 1, 2, 4}) {
		SCOPED_TRACE(int(mode));
		atm_ifl(l)->al_cellmode = mode;
		if_stats_desc desc = {};
		ASSERT_EQ(d->ifd_m.stat(d, RTM_GET, l, 0, &desc), 0);
		const auto got = tlv_types(desc);
		const bool want = (mode & 7) != 0;
		ASSERT_EQ(got.size() >= 2, want);
		if (!want)
			continue;
		EXPECT_EQ(got[0].first, 39);
		EXPECT_EQ(got[1].first, 40);
		ASSERT_EQ(got[0].second.size(), 16u);
		ASSERT_EQ(got[1].second.size(), 16u);
		EXPECT_EQ(0, memcmp(got[0].second.data(), pair, 16));
		EXPECT_EQ(0, memcmp(got[1].second.data(), base, 16));
	}
	atm_ifl(l)->al_cellmode = 0;
}

// The decoded path request of a relayed message's payload.
bool
decode_vp_msg(const std::vector<uint8_t> &payload, ifvp_msg *out)
{
	idltest::bytes b(payload.begin(), payload.end());
	mbuf *m = idltest::chain(b);
	rts_msg env = {};
	idltest::counting_alloc a;
	const int32_t n = idr_decode_rts_msg_0(&env, m, 0, int32_t(b.size()),
	    idltest::counting_alloc::alloc, &a);
	const bool ok = n > 0 && env.rmsg_type == 46 && env.rmsg_body != nullptr;
	if (ok)
		memcpy(out, env.rmsg_body, sizeof(*out));
	idr_release_rts_msg_0(&env, idltest::counting_alloc::release, &a);
	idltest::drop(m);
	return ok;
}

// A path's statistics: the question goes to the card; a clear zeroes the
// OAM counters and keeps the traffic block as the baseline; for a device
// in another chassis the decoded path request goes on to the engines as a
// relayed read under the request's id, the caller's message unchanged.
TEST_F(AtmVcPeer, PathCountersAndTheirRelay)
{
	ifvp_rq path = {0, nullptr, nullptr};
	ifvp *vp = nullptr;
	uint8_t result = 0;
	int e = -1;
	ASSERT_EQ(d->ifd_m.vpinfo(d, &vp, 0, &path, 1, 6, &result, &e, 0), 0);
	ASSERT_EQ(e, 0);
	ASSERT_NE(vp, nullptr);
	auto *avp = reinterpret_cast<atmvp *>(vp);
	(void)pfetest::flushed_from(p);

	// (The fixture's device index is its own, so the wait finds no
	// device and ends with 2.)
	EXPECT_EQ(if_pfe_atm_vpstats(d, RTM_GET, vp, 0), ENOENT);
	const std::vector<uint8_t> ops = ioctl_ops(p);
	EXPECT_EQ(std::count(ops.begin(), ops.end(), ATM_IOCTL_CORRA_VP_STATS), 1);

	// A clear without traffic block gives a zero baseline.
	memset(avp->vp_oam_stats, 0x5a, sizeof avp->vp_oam_stats);
	ASSERT_EQ(atmvp_stats_clear(avp), 0);
	ASSERT_NE(avp->vp_stats_base, nullptr);
	const uint8_t zeros[ATMVP_STATS_LEN] = {};
	EXPECT_EQ(memcmp(avp->vp_stats_base, zeros, ATMVP_STATS_LEN), 0);
	for (uint8_t b : avp->vp_oam_stats)
		EXPECT_EQ(b, 0);
	avp->vp_stats = static_cast<uint8_t *>(malloc(ATMVP_STATS_LEN, M_IFSTAT, M_WAITOK));
	for (uint32_t i = 0; i < ATMVP_STATS_LEN; i++)
		avp->vp_stats[i] = uint8_t(i + 1);
	ASSERT_EQ(atmvp_stats_clear(avp), 0);
	EXPECT_EQ(memcmp(avp->vp_stats_base, avp->vp_stats, ATMVP_STATS_LEN), 0);

	// The relay: nothing while the device is here or nothing is served.
	ifvp_msg msg = {};
	msg.ifvpm_hdr.rtm_type = 46;
	msg.ifvpm_hdr.rtm_op = RTM_CLEAR;
	msg.ifvpm_vpi = 6;
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
	EXPECT_EQ(if_msg_ifvp_lcc_stats(vp, req, &msg), 0);
	d->ifd_hwstate &= ~IFD_HW_PRESENT;
	EXPECT_EQ(if_msg_ifvp_lcc_stats(vp, req, nullptr), 0);
	EXPECT_EQ(if_msg_ifvp_lcc_stats(vp, nullptr, &msg), EINVAL);
	for (const auto &w : pfetest::flushed_from(p))
		EXPECT_NE(w.subtype, 141);
	p->pfe_rcv_info_eff.rcv_if_stypes[141] = 4;
	EXPECT_EQ(if_msg_ifvp_lcc_stats(vp, req, &msg), 0);
	EXPECT_EQ(msg.ifvpm_hdr.rtm_op, RTM_CLEAR);	// the caller's message is its own
	EXPECT_EQ(msg.ifvpm_relay_id, 0);
	EXPECT_EQ(msg.ifvpm_cflags, 0);
	std::vector<std::vector<uint8_t>> relayed;
	for (const auto &w : pfetest::flushed_from(p))
		if (w.subtype == 141)
			relayed.push_back(w.payload);
	ASSERT_EQ(relayed.size(), 1u);
	ifvp_msg got = {};
	ASSERT_TRUE(decode_vp_msg(relayed[0], &got));
	EXPECT_EQ(got.ifvpm_hdr.rtm_op, RTM_GET) << "a clear is passed on as a read";
	EXPECT_EQ(got.ifvpm_relay_id, req->id);
	EXPECT_EQ(got.ifvpm_cflags, 3);
	EXPECT_EQ(got.ifvpm_vpi, 6);
	EXPECT_TRUE(pfestat_req_expects(req, 20, 7, 0, 0));
	d->ifd_hwstate |= IFD_HW_PRESENT;
	ifd_pfestat_req_free(req);
	ASSERT_EQ(d->ifd_m.vpinfo(d, &vp, 0, nullptr, 3, 6, &result, &e, 0), 0);
	EXPECT_EQ(e, 0);
}

// A path statistics reply (116) as an engine sends it: device, VPI byte,
// flags, the eight counters (counter i = base + i), the request id.
std::vector<uint8_t>
vp_reply(uint32_t dev, uint8_t vpi, uint8_t flags, uint64_t base, uint16_t id, size_t len = 76)
{
	std::vector<uint8_t> b(sizeof(ipc_msg_hdr) + len);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(b.data());
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = IF_MSG_IFVP_STATS;
	h->length = uint16_t(len);
	uint8_t *p = b.data() + sizeof(*h);
	be32_put(p, dev);
	if (len > 7) {
		p[6] = vpi;
		p[7] = flags;
	}
	for (uint32_t i = 0; i < 8 && 16 + 8 * i <= len; i++)
		be64_put(p + 8 + 8 * i, base + i);
	if (len >= 74)
		be16_put(p + 72, id);
	return b;
}

// The path's counters come back from the engine: the reply of the request
// that asked for them sets the path's block (counters 0-3 from the reply's
// 16, 8, 48, 40) and ends the request with its last reply; a reply of an
// unknown path, id or length changes nothing; a relayed request ends
// without taking the counters. The path's message then carries them with
// the baseline, and a report (flag set) carries none.
TEST_F(AtmVcPeer, PathCountersComeBackFromTheEngine)
{
	ASSERT_EQ(vp_request(d, 1, 6, 0).error, 0);
	atmvp *vp = atmvp_get(d, 6);
	ASSERT_NE(vp, nullptr);
	(void)pfetest::flushed_from(p);
	auto ask = [&](bool relay) {
		pfestat_req *req = nullptr;
		EXPECT_EQ(ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d), 0);
		if (relay)
			req->cflags |= PFESTAT_CF_RELAY;
		uint8_t payload[ATM_IOCTL_PAYLOAD] = {};
		EXPECT_EQ(if_msg_atm_vp_stats_request(d, ATM_IOCTL_CORRA_VP_STATS, payload, req), 0);
		EXPECT_TRUE(pfestat_req_expects(req, IPC_MSG_TYPE_IFM, IF_MSG_IFVP_STATS, 1, 0))
		    << "one last reply, in peer bit 0";
		return req;
	};
	ifd other{};
	other.ifd_index = uint16_t(d->ifd_index + 1);
	auto deliver = [&](std::vector<uint8_t> b, ifd *to = nullptr) {
		return if_pfe_stat_reply(reinterpret_cast<ipc_msg_hdr *>(b.data()), 3,
		    to != nullptr ? to : d, nullptr);
	};
	pfestat_req *req = ask(false);
	const uint16_t id = req->id;
	const struct {
		const char *what;
		std::vector<uint8_t> reply;
		int error;
		ifd *to = nullptr;
	} refused[] = {
	    {"an unknown path", vp_reply(d->ifd_index, 9, 1, 100, id), EINVAL},
	    {"an unknown id", vp_reply(d->ifd_index, 6, 1, 100, uint16_t(id + 1)), 0},
	    {"another device", vp_reply(d->ifd_index + 1, 6, 1, 100, id), 0, &other},
	    {"short", vp_reply(d->ifd_index, 6, 1, 100, id, 72), EINVAL},
	};
	for (const auto &c : refused) {
		EXPECT_EQ(deliver(c.reply, c.to), c.error) << c.what;
		EXPECT_EQ(vp->vp_stats, nullptr) << c.what;
		EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING) << c.what;
	}
	// A reply that is not the last sets the counters; the last ends the
	// request.
	EXPECT_EQ(deliver(vp_reply(d->ifd_index, 6, 0, 100, id)), 0);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	EXPECT_EQ(deliver(vp_reply(d->ifd_index, 6, 1, 200, id)), 0);
	EXPECT_NE(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	ASSERT_NE(vp->vp_stats, nullptr);
	ifvc_statblk b;
	memcpy(&b, vp->vp_stats, sizeof b);
	EXPECT_EQ(b.c[0], 201u);	// the reply's 16
	EXPECT_EQ(b.c[2], 200u);	// 8
	EXPECT_EQ(b.c[1], 205u);	// 48
	EXPECT_EQ(b.c[3], 204u);	// 40
	EXPECT_EQ(b.flags, 5u);
	ifd_pfestat_req_free(req);

	// A relayed question ends without touching the path.
	req = ask(true);
	EXPECT_EQ(deliver(vp_reply(d->ifd_index, 6, 1, 900, req->id)), 0);
	EXPECT_NE(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	memcpy(&b, vp->vp_stats, sizeof b);
	EXPECT_EQ(b.c[0], 201u);
	ifd_pfestat_req_free(req);

	ASSERT_EQ(atmvp_stats_clear(vp), 0);
	vp->vp_stats[0] = 0x77;
	const struct {
		int flag;
		uint8_t len;
	} fills[] = {{0, ATMVP_STATS_LEN}, {1, 0}};
	for (const auto &f : fills) {
		ifvp_msg msg = {};
		ifvp *head = &vp->vp_head;
		EXPECT_EQ(d->ifd_m.vpinfo(d, &head, 1, &msg, RTM_GET, 6, nullptr, nullptr, f.flag), 0);
		EXPECT_EQ(msg.ifvpm_stats_len, f.len) << f.flag;
		EXPECT_EQ(msg.ifvpm_cleared_stats_len, f.len) << f.flag;
		if (f.len != 0) {
			EXPECT_EQ(memcmp(&msg.ifvpm_stats, vp->vp_stats, ATMVP_STATS_LEN), 0);
			EXPECT_EQ(memcmp(&msg.ifvpm_cleared_stats, vp->vp_stats_base, ATMVP_STATS_LEN), 0);
			EXPECT_NE(msg.ifvpm_stats.vcs_in_bytes, msg.ifvpm_cleared_stats.vcs_in_bytes);
		}
	}
	EXPECT_EQ(vp_request(d, 3, 6, 0).error, 0);
}

// The cookies a backup takes over from its master.
struct taken_cookie {
	ifl *l;
	uint32_t cookie;
	vpci_node *n;
};
std::vector<taken_cookie> taken;
int
take_cookie(ifl *l, uint32_t cookie, vpci_node *n)
{
	taken.push_back({l, cookie, n});
	return 0;
}

// A backup's paths and ILMI circuit follow the master's: a path that
// comes before the ILMI/F4 unit keeps the master's word on its F4 circuit
// (its latest change's), which the unit's arrival spends: the circuit
// opens on the master's channel, takes the master's confirmed cookie and
// replays the master's OAM state where the master's path status differs;
// the ILMI circuit opens on the master's channel and takes its cookie.
// The master keeps no such word.
TEST_F(AtmVcPeer, ABackupsF4AndIlmiCircuitsFollowTheMaster)
{
	atm_ifd(d)->aifd_update_cookie = take_cookie;
	taken.clear();
	uint8_t type = ATMVP_REQ_TYPE, flags = 0;
	void *slot = nullptr;
	const net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &slot};
	if_obj_entry path[IF_OBJ_IFVP_SLOTS] = {
	    {IF_OBJ_IFL, ATMVP_OBJ_CHANNEL, 0x33}, {IF_OBJ_IFL, ATMVP_OBJ_COOKIE_OK, 1},
	    {IF_OBJ_IFL, ATMVP_OBJ_COOKIE, 0xc0ffee00}, {IF_OBJ_IFL, ATMVP_OBJ_OAM_STATE, 2}};
	net_req_set_addi(&req, path);
	const net_request *saved = net_serving;
	net_serving = &req;

	// The master: no word kept.
	ASSERT_EQ(vp_request(d, 1, 8, 0).error, 0);
	EXPECT_EQ(atmvp_get(d, 8)->vp_repl, nullptr);
	EXPECT_EQ(vp_request(d, 3, 8, 0).error, 0);

	vlx_cap_p->is_state_replica = 1;
	// The master's path is down (its status bit clear).
	ASSERT_EQ(vp_request(d, 1, 7, 0).error, 0);
	atmvp *vp = atmvp_get(d, 7);
	ASSERT_NE(vp->vp_repl, nullptr);
	EXPECT_EQ(vp->vp_repl->channel, 0x33u);
	EXPECT_EQ(vp->vp_repl->cookie, 0xc0ffee00u);
	path[ATMVP_OBJ_COOKIE].value = 0xbeef0000;
	ASSERT_EQ(vp_request(d, 2, 7, 0).error, 0);
	EXPECT_EQ(vp->vp_repl->cookie, 0xbeef0000u) << "the latest change's word";
	EXPECT_EQ(vp->vp_repl->status, 0);
	EXPECT_EQ(vp->vp_repl->oam_state, 2u);
	// A path without F4 circuit keeps nothing.
	ASSERT_EQ(vp_request(d, 1, 9, ATMVP_NOF4).error, 0);
	EXPECT_EQ(atmvp_get(d, 9)->vp_repl, nullptr);

	// The ILMI/F4 unit, with its ILMI circuit, under a unit request.
	type = 0;
	if_obj_entry unit[IF_OBJ_IFL_SLOTS] = {};
	unit[ATM_OBJ_VCINDEX] = {IF_OBJ_IFL, ATM_OBJ_VCINDEX, 0x44};
	unit[ATM_OBJ_TXCOOKIE] = {IF_OBJ_IFL, ATM_OBJ_TXCOOKIE, 0xabcd0000};
	unit[ATM_OBJ_COOKIE_OK] = {IF_OBJ_IFL, ATM_OBJ_COOKIE_OK, 1};
	net_req_set_addi(&req, unit);
	host_console_clear();
	uint8_t asked[VINFO_LEN] = {};
	asked[VINFO_FLAGS] = uint8_t(VI_ILMI);
	atmtest::unit_rq rq(ATM_ILMI_UNIT, 0, ATMU_VCMUX);
	rq.addr(0, 16, asked);
	ifl *ilmi = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &ilmi), 0);
	ASSERT_NE(vp->vp_f4, nullptr);
	EXPECT_EQ(vp->vp_repl, nullptr) << "the word is spent";
	EXPECT_TRUE(console_has("replicating vpci 7.4 with channel 51")) << host_console_text();
	EXPECT_TRUE(console_has("replicating ilmi vci with channel 68")) << host_console_text();
	EXPECT_TRUE(console_has("oam_m 2")) << "the master's OAM state replayed";
	vpci_node *n_ilmi = vpci_node_from_vpci_tree(ilmi, atm_ifl(ilmi)->rxcookie);
	ASSERT_NE(n_ilmi, nullptr);
	ASSERT_EQ(taken.size(), 2u);
	EXPECT_EQ(taken[0].l, ilmi);
	EXPECT_EQ(taken[0].cookie, 0xabcd0000u);
	EXPECT_EQ(taken[0].n, n_ilmi);
	EXPECT_EQ(taken[1].l, ilmi);
	EXPECT_EQ(taken[1].cookie, 0xbeef0000u);
	EXPECT_EQ(taken[1].n, vp->vp_f4);

	vlx_cap_p->is_state_replica = 0;
	net_serving = saved;
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
	for (uint16_t vpi : {7, 9})
		EXPECT_EQ(vp_request(d, 3, vpi, 0).error, 0);
}

// Path queries: the special path counts only when the request's flag is 2.
TEST_F(AtmVcPeer, PathQueriesSkipTheSpecialPath)
{
	for (uint16_t vpi : {5, int(ATMVP_SPECIAL)})
		ASSERT_EQ(vp_request(d, 1, vpi, 0).error, 0);
	struct row {
		int op;
		uint32_t vpi;
		int flag;
		int error;
		uint32_t found;
	} rows[] = {
		{5, 0, 0, 0, 5}, {5, 5, 0, ENOENT, 0}, {5, 5, 2, 0, ATMVP_SPECIAL},
		{4, ATMVP_SPECIAL, 0, ENOENT, 0}, {4, ATMVP_SPECIAL, 2, 0, ATMVP_SPECIAL},
		{6, ATMVP_SPECIAL, 0, 0, ATMVP_SPECIAL}, {4, 6, 0, ENOENT, 0}, {7, 5, 2, ENOENT, 0},
		{4, 0x10000 | 5, 2, ENOENT, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "op " << r.op << " vpi " << r.vpi << " flag " <<
		    r.flag);
		atmvp *vp = reinterpret_cast<atmvp *>(1);
		EXPECT_EQ(atmvp_request(d, r.op, r.vpi, r.flag, &vp), r.error);
		if (r.error == 0) {
			ASSERT_NE(vp, nullptr);
			EXPECT_EQ(vp->vp_head.ifvp_vpi, r.found);
		} else {
			EXPECT_EQ(vp, nullptr);
		}
	}
	for (uint16_t vpi : {5, int(ATMVP_SPECIAL)})
		EXPECT_EQ(vp_request(d, 3, vpi, 0).error, 0);
}


// A per-VC statistics reply (subtype 72) for a unit's circuit: every
// field its offset's low byte, the request naming a waiting request.
struct vc_reply {
	std::vector<uint8_t> m;
	pfestat_req *req = nullptr;

	vc_reply(ifl *l, uint16_t num, uint8_t flags, uint32_t queues, bool waiting = true)
	{
		const uint32_t len = ATM_VC_STATS_REPLY_HEAD + ATM_VC_STATS_REPLY_QUEUE * queues;
		m.assign(sizeof(ipc_msg_hdr) + len, 0);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = IPC_MSG_TYPE_IFM;
		h->subtype = IF_MSG_ATM_VC_STATS;
		h->length = uint16_t(len);
		uint8_t *p = payload();
		for (uint32_t off = 8; off + 8 <= len; off += 8)
			be64_put(p + off, 0x0100000000000000ull | off);
		for (uint32_t off : {40u, 44u, 80u, 84u})
			be32_put(p + off, 0x02000000u | off);
		be32_put(p, l->ifl_index);
		be16_put(p + 4, num);
		p[6] = flags;
		if (waiting) {
			EXPECT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
			EXPECT_EQ(pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_ATM_VC_STATS, 0, 1), 0);
			be16_put(p + 160, req->id);
		}
	}
	~vc_reply()
	{
		if (req != nullptr)
			pfestat_req_destroy(req);
	}
	uint8_t *payload() { return m.data() + sizeof(ipc_msg_hdr); }
	void *msg() { return m.data(); }
};

uint64_t
ub64(ifl *l, uint32_t off)
{
	uint64_t v;
	memcpy(&v, atm_ifl(l)->al_pfestats + off, 8);
	return v;
}

// Units keep their statistics block from their add to their delete; the
// engine-level method takes the unit requests the generic way.
TEST_F(AtmVcPeer, UnitsKeepTheirStatisticsBlock)
{
	ASSERT_EQ(d->ifd_m.pfe_iflconfig, if_pfe_atm_iflconfig);
	ASSERT_EQ(if_pfe_atm_driver.iflstat_ipc, if_pfe_atm_iflstat_ipc);
	ASSERT_NE(atm_ifl(l)->al_pfestats, nullptr);
	EXPECT_EQ(if_pfe_atm_iflconfig(l, 4, nullptr), 0);
	EXPECT_EQ(if_pfe_atm_iflconfig(l, 9, nullptr), EOPNOTSUPP);
	EXPECT_EQ(if_pfe_atm_iflconfig(nullptr, 1, nullptr), EINVAL);
	// Without the block a unit takes no per-VC reply.
	uint8_t *kept = atm_ifl(l)->al_pfestats;
	atm_ifl(l)->al_pfestats = nullptr;
	vc_reply r(l, uint16_t(n->vn_vc.ifvc_num), 0, 0);
	EXPECT_EQ(if_pfe_atm_iflstat_ipc(d, l, r.msg(), 0), EINVAL);
	atm_ifl(l)->al_pfestats = kept;
	// Other unit-keyed replies are none of the module's.
	vc_reply other(l, uint16_t(n->vn_vc.ifvc_num), 0, 0, false);
	reinterpret_cast<ipc_msg_hdr *>(other.msg())->subtype = 99;
	EXPECT_EQ(if_pfe_atm_iflstat_ipc(d, l, other.msg(), 0), 0);
}

// A per-VC reply fills the unit's block and the circuit's counters: the
// four traffic counters, the extra ones and, when announced, the queues.
TEST_F(AtmVcPeer, APerVcReplyFillsTheUnitAndItsCircuit)
{
	atmtest::unit_rq rq(12, 0, ATMU_VCMUX);
	rq.addr(2, 90);
	ifl *m = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &m), 0);
	ifvc *vc = ifvc_findnext(m, nullptr);
	ASSERT_NE(vc, nullptr);
	vc_reply r(m, uint16_t(vc->ifvc_num), ATM_VCS_UNIT | ATM_VCS_QUEUES, 4);
	ASSERT_EQ(if_pfe_driver_iflstat_ipc(d, m, r.msg(), 0), 0);
	const uint64_t k = 0x0100000000000000ull;
	EXPECT_EQ(ub64(m, ATM_UB_TRAFFIC), k | 64);
	EXPECT_EQ(ub64(m, ATM_UB_PAIR), k | 152);
	EXPECT_EQ(ub64(m, ATM_UB_PAIR + 8), k | 32);
	auto *b = static_cast<const ifvc_statblk *>(vc->ifvc_stats[IFVC_PFE_CUR]);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->c[0], k | 16);
	EXPECT_EQ(b->c[1], k | 56);
	EXPECT_EQ(b->c[2], k | 8);
	EXPECT_EQ(b->c[3], k | 48);
	EXPECT_EQ(b->flags & 5, 5u);
	auto *x = static_cast<const atm_vc_xstats *>(vc->ifvc_stats[ATM_VC_XSTATS]);
	ASSERT_NE(x, nullptr);
	const uint64_t extra64[] = {88, 96, 104, 112, 136, 144};
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(x->xs_extra64[i], k | extra64[i]);
	const uint32_t extra32[] = {84, 80, 44, 40};
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(x->xs_extra32[i], 0x02000000u | extra32[i]);
	for (uint64_t q = 0; q < 4; q++) {
		SCOPED_TRACE(q);
		const uint64_t at = 168 + 96 * q;
		EXPECT_EQ(x->xs_q[q][0], k | at);
		EXPECT_EQ(x->xs_q[q][3], k | (at + 24));
		EXPECT_EQ(x->xs_q2[q][0], k | (at + 32));
		EXPECT_EQ(x->xs_q2[q][4], k | (at + 80));
		EXPECT_EQ(x->xs_q2[q][5], k | (at + 88));
	}
	EXPECT_EQ(x->xs_q[4][0], 0u);	// four queues announced, four taken

	// What is refused changes nothing.
	struct row {
		const char *what;
		uint16_t num;
		uint8_t flags;
		uint32_t queues, cut;
		bool waiting;
		int error;
		uint64_t traffic;	// the unit's traffic word after it
	} rows[] = {
		{"shorter than the fixed part", uint16_t(vc->ifvc_num), 0, 0, 8, true, EINVAL, k | 64},
		{"eight queues announced, four sent", uint16_t(vc->ifvc_num),
		    ATM_VCS_QUEUES | ATM_VCS_EIGHT, 4, 0, true, EINVAL, k | 64},
		{"no request waiting", uint16_t(vc->ifvc_num), 0, 0, 0, false, 0, k | 64},
		// The unit's counters are taken before its circuit is looked for.
		{"a circuit the unit does not have", 777, 0, 0, 0, true, EINVAL, 5},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.what);
		vc_reply bad(m, w.num, w.flags, w.queues, w.waiting);
		uint8_t *p = bad.payload();
		be64_put(p + 16, 5);
		be64_put(p + 64, 5);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(bad.msg());
		h->length = uint16_t(h->length - w.cut);
		EXPECT_EQ(if_pfe_atm_iflstat_ipc(d, m, bad.msg(), 0), w.error);
		EXPECT_EQ(b->c[0], k | 16);
		EXPECT_EQ(ub64(m, ATM_UB_TRAFFIC), w.traffic);
	}
	EXPECT_EQ(d->ifd_m.iflconfig(d, m, 3, nullptr, nullptr), 0);
}

// A point-to-point unit counts per unit: the reply fills its block, its
// circuit keeps no counters of its own.
TEST_F(AtmVcPeer, APointToPointUnitCountsPerUnit)
{
	vc_reply r(l, uint16_t(n->vn_vc.ifvc_num), ATM_VCS_QUEUES, 4);
	ASSERT_EQ(if_pfe_atm_iflstat_ipc(d, l, r.msg(), 0), 0);
	EXPECT_EQ(ub64(l, ATM_UB_TRAFFIC), 0x0100000000000000ull | 64);
	EXPECT_EQ(ub64(l, ATM_UB_PAIR), 0u);	// not announced
	EXPECT_EQ(n->vn_vc.ifvc_stats[IFVC_PFE_CUR], nullptr);
	EXPECT_EQ(n->vn_vc.ifvc_stats[ATM_VC_XSTATS], nullptr);
}

// The statistics ioctls: VC and VP statistics only, a second-generation
// circuit only once the card confirmed it, each to every engine of the
// device in the ioctl's wire form; the VC question's reply is awaited.
TEST_F(AtmVcPeer, StatisticsIoctlsGoToEveryEngineOfTheDevice)
{
	uint8_t payload[ATM_IOCTL_PAYLOAD] = {};
	atm_put32(payload, 0, l->ifl_index);
	atm_put16(payload, 4, n->vn_ifvc_index);
	uint64_t mask = 1;
	const uint16_t flags = n->vn_flags;
	n->vn_flags |= VN_COOKIE_OK;
	EXPECT_EQ(if_msg_atm_stats_request(d, ATM_IOCTL_SETRATE, payload, n, &mask), EINVAL);
	EXPECT_EQ(mask, 0u);
	n->vn_flags &= uint16_t(~VN_COOKIE_OK);
	gepeer::wires.clear();
	EXPECT_EQ(if_msg_atm_stats_request(d, ATM_IOCTL_VC_STATS, payload, n, &mask), ENOENT);
	n->vn_flags = uint16_t(flags | VN_COOKIE_OK);
	EXPECT_TRUE(gepeer::wires.empty());

	pfestat_req *req = nullptr;
	ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
	atm_put16(payload, 6, req->id);
	ASSERT_EQ(if_msg_atm_vc_stats_request(d, ATM_IOCTL_VC_STATS, payload, n, req), 0);
	std::vector<gepeer::wire> io;
	for (const auto &w : pfetest::flushed_from(p))
		if (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(w);
	for (const auto &w : gepeer::wires)
		if (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE)
			io.push_back(w);
	ASSERT_EQ(io.size(), 1u);
	const uint8_t *b = io[0].payload.data();
	EXPECT_EQ(be32(b), d->ifd_index);
	EXPECT_EQ(b[4], ATM_IOCTL_VC_STATS);
	EXPECT_EQ(be32(b + 8), l->ifl_index);
	EXPECT_EQ(be16(b + 12), n->vn_ifvc_index);
	EXPECT_EQ(be16(b + 14), req->id);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_WAITING);
	pfestat_req_destroy(req);
}


// A unit queue statistics reply (subtype 127) for the unit: count
// queues from first, each 192-byte block's u64 fields their offset's low
// byte (a queue's blocks told apart by bit 40 + i), u32 fields 0x02000000
// | offset.
struct q_reply {
	std::vector<uint8_t> m;
	q_reply(ifl *l, uint16_t id, uint16_t first, uint16_t count, uint32_t cut = 0)
	{
		const uint32_t len = 224 + IF_PFE_ATM_Q_BLOCK * count - cut;
		m.assign(sizeof(ipc_msg_hdr) + 224 + IF_PFE_ATM_Q_BLOCK * count, 0);
		auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
		h->type = IPC_MSG_TYPE_IFM;
		h->subtype = IF_MSG_IFL_QUEUE_STATS;
		h->length = uint16_t(len);
		uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
		be32_put(p + 4, l->ifl_index);
		be32_put(p + 8, 0x5151);
		be16_put(p + 12, id);
		be16_put(p + 20, first);
		be16_put(p + 22, count);
		for (uint32_t i = 0; i < count; i++) {
			uint8_t *b = p + 224 + IF_PFE_ATM_Q_BLOCK * i;
			for (uint32_t off : {0u, 8u, 80u, 88u, 96u, 104u, 112u, 120u, 128u, 136u, 144u,
			         152u, 160u, 168u, 176u, 184u})
				be64_put(b + off, (1ull << (40 + first + i)) | off);
			for (uint32_t off = 16; off < 80; off += 4)
				if (off < 32 || off >= 48)
					be32_put(b + off, 0x02000000u | off);
		}
	}
	void *msg() { return m.data(); }
};

// Units of DSL ports keep queue arrays that the engine's queue replies
// rewrite, each queue's 28 counters from its block in the fixed order;
// a reply of more queues than the device has, or running past them, or
// shorter than its queues, stores nothing. The question goes only to
// DSL ports on the platforms that serve it.
TEST_F(AtmDevPeer, UnitQueueStatisticsOfDslPorts)
{
	const int saved_product = vlx_product_type;
	vlx_product_type = 16;
	if_wan_attach(nullptr);
	ASSERT_EQ(if_pfe_atm_attach(), 0);
	ifd *d = add("at-0/3/0", ATM_PT_ADSL, 1550);
	ASSERT_NE(d, nullptr);
	d->ifd_index = 0x71;
	d->ifd_linkflags |= 0x0010;
	d->ifd_nqueues = 8;
	gepeer::port_journal journal;
	journal.attach(d, p);
	atmtest::unit_rq rq(3, ATM_IFL_P2P, ATMU_SNAP);
	rq.addr(1, 40);
	ifl *l = nullptr;
	ASSERT_EQ(d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &l), 0);
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	ASSERT_NE(x, nullptr);
	ASSERT_NE(x->pe_qstats, nullptr);
	if_pfe_qarray *a = x->pe_qstats->qs_egress;
	ASSERT_EQ(a->qa_n, 8);

	struct row {
		const char *what;
		uint16_t first, count;
		uint32_t cut;
		bool waiting;
		int error;
		bool stored;
	} rows[] = {
		{"queues 0-3", 0, 4, 0, true, 0, true},
		{"queues 4-7, the last", 4, 4, 0, true, 0, true},
		{"nine queues on a device of eight", 0, 9, 0, true, EINVAL, false},
		{"a run past the device's queues", 6, 4, 0, true, EINVAL, false},
		{"shorter than its queues", 0, 2, 8, true, EINVAL, false},
		{"no request waiting", 0, 1, 0, false, 0, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		memset(a->qa_q, 0, sizeof(if_pfe_q_counters) * 8);
		x->pe_qstats->qs_value = 0;
		pfestat_req *req = nullptr;
		uint16_t id = 0x7777;
		if (r.waiting) {
			ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
			ASSERT_EQ(pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_IFL_QUEUE_STATS,
			    l->ifl_index, 1), 0);
			id = req->id;
		}
		q_reply m(l, id, r.first, r.count, r.cut);
		EXPECT_EQ(if_pfe_driver_iflstat_ipc(d, l, m.msg(), 0), r.error);
		EXPECT_EQ(x->pe_qstats->qs_value, r.stored ? 0x5151u : 0u);
		for (uint32_t q = 0; q < 8; q++) {
			SCOPED_TRACE(q);
			const bool mine = r.stored && q >= r.first && q < uint32_t(r.first + r.count);
			const uint64_t bit = 1ull << (40 + q);
			const if_pfe_q_counters &e = a->qa_q[q];
			EXPECT_EQ(e.q[0], mine ? (bit | 80) : 0u);
			EXPECT_EQ(e.q[2], mine ? 0x02000000u | 16 : 0u);
			EXPECT_EQ(e.q[3], mine ? bit : 0u);
			EXPECT_EQ(e.q[7], mine ? (bit | 8) : 0u);
			EXPECT_EQ(e.q[12], mine ? (bit | 128) : 0u);
			EXPECT_EQ(e.q[19], mine ? (bit | 184) : 0u);
			EXPECT_EQ(e.q[20], mine ? 0x02000000u | 48 : 0u);
			EXPECT_EQ(e.q[27], mine ? 0x02000000u | 76 : 0u);
		}
		if (req != nullptr)
			pfestat_req_destroy(req);
	}

	// The question: DSL ports on the served platforms only.
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
	gepeer::wires.clear();
	(void)pfetest::flushed_from(p);
	EXPECT_EQ(if_pfe_atm_send_ifl_q_stats_req(l, req), 0);
	std::vector<gepeer::wire> sent;
	for (const auto &w : pfetest::flushed_from(p))
		if (w.subtype == IF_MSG_IFL_QUEUE_STATS)
			sent.push_back(w);
	for (const auto &w : gepeer::wires)
		if (w.subtype == IF_MSG_IFL_QUEUE_STATS)
			sent.push_back(w);
	ASSERT_EQ(sent.size(), 1u);
	ASSERT_EQ(sent[0].payload.size(), IF_MSG_ATM_IFL_Q_STATS_LEN);
	EXPECT_EQ(be32(sent[0].payload.data()), d->ifd_index);
	EXPECT_EQ(be32(sent[0].payload.data() + 4), l->ifl_index);
	EXPECT_EQ(be16(sent[0].payload.data() + 8), req->id);
	vlx_product_type = 5;
	EXPECT_EQ(if_pfe_atm_send_ifl_q_stats_req(l, req), EINVAL);
	vlx_product_type = 16;
	d->ifd_type = ATM_PT_OC12;
	EXPECT_EQ(if_pfe_atm_send_ifl_q_stats_req(l, req), EINVAL);
	d->ifd_type = ATM_PT_ADSL;
	pfestat_req_destroy(req);

	// A unit get asks for the queues too, once; a clear does not.
	struct ask_row {
		int product, op;
		size_t asked;
	} asks[] = {{16, RTM_GET, 1}, {16, RTM_CLEAR, 0}};
	for (const ask_row &r : asks) {
		SCOPED_TRACE(testing::Message() << "product " << r.product << " op " << r.op);
		vlx_product_type = r.product;
		gepeer::wires.clear();
		(void)pfetest::flushed_from(p);
		if_stats_desc desc = {};
		(void)d->ifd_m.stat(d, r.op, l, 0, &desc);
		size_t asked = 0;
		for (const auto &w : pfetest::flushed_from(p))
			asked += w.subtype == IF_MSG_IFL_QUEUE_STATS;
		for (const auto &w : gepeer::wires)
			asked += w.subtype == IF_MSG_IFL_QUEUE_STATS;
		EXPECT_EQ(asked, r.asked);
	}
	vlx_product_type = 16;

	EXPECT_EQ(d->ifd_m.iflconfig(d, l, 3, nullptr, nullptr), 0);
	journal.detach(d);
	vlx_product_type = saved_product;
}

} // namespace

namespace {

// A path request as the routing socket serves it: the message type of
// paths, the master's entries of the path's F4 circuit in its header.
struct path_request {
	uint8_t type = ATMVP_REQ_TYPE, flags = 0;
	void *slot = nullptr;
	net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &slot};
	if_obj_entry entries[IF_OBJ_IFVP_SLOTS] = {};
	if_reqhdr hdr = {};

	int run(ifd *d, int op, uint16_t vpi, uint16_t vpflags, const uint8_t *oam, atmvp **out)
	{
		hdr.entries = entries;
		hdr.nentries = IF_OBJ_IFVP_SLOTS;
		ifvp_rq rq = {vpflags, nullptr, oam};
		ifvp *vp = nullptr;
		const int e = ifvp_request(op, 0, vpi, int(strlen(d->ifd_name)), d->ifd_name, &rq, &vp,
		    &req, &hdr);
		*out = reinterpret_cast<atmvp *>(vp);
		return e;
	}
};

// The master sends its backup, with each path message, what the backup
// opens and follows the path's F4 circuit by: the circuit's channel, its
// cookie and whether the card confirmed it, and its OAM state when it runs
// OAM. Only the routing-engine peer is sent them.
TEST_F(AtmVcPeer, AMastersPathMessageCarriesItsF4CircuitToTheBackup)
{
	ifl *ilmi = add_ilmi_unit(d);
	ASSERT_NE(ilmi, nullptr);
	const uint8_t oam[ATMVP_OAM_LEN] = {10, 0, 3, 5};
	struct row {
		uint16_t vpi, flags;
		uint32_t items;
	} rows[] = {{7, ATMVP_OAM, 4}, {8, 0, 3}, {9, ATMVP_NOF4, 0}};
	for (const row &r : rows)
		ASSERT_EQ(vp_request(d, 1, r.vpi, r.flags, r.flags & ATMVP_OAM ? oam : nullptr).error,
		    0);
	atmvp *p7 = atmvp_get(d, 7);
	ASSERT_NE(p7->vp_f4, nullptr);
	ASSERT_EQ(stat_engine::deliver(d, IF_MSG_ATM_OPEN_VC_REPLY,
	    open_reply(p7->vp_f4->vn_ifvc_index, 7, 0)), 0);
	ASSERT_TRUE(p7->vp_f4->vn_flags & VN_COOKIE_OK);

	const auto saved_pid = pfe_proxy_hooks.cur_pid;
	for (bool to_backup : {false, true}) {
		SCOPED_TRACE(to_backup);
		if (to_backup) {
			pfe_proxy_hooks.cur_pid = [] { return uint32_t(4242); };
			p->pfe_class = PFE_PEER_CLASS_RE;
			p->pfe_deliver_pid = 4242;
		}
		for (const row &r : rows) {
			SCOPED_TRACE(r.vpi);
			atmvp *vp = atmvp_get(d, r.vpi);
			const uint32_t want = to_backup ? r.items : 0;
			ifvp *head = &vp->vp_head;
			EXPECT_EQ(atm_vpinfo(d, &head, 1, nullptr, 4, r.vpi, nullptr, nullptr, 0),
			    int(want * sizeof(if_obj_entry)));
			mbuf *m = nullptr;
			ASSERT_EQ(rts_ifvpmput(4, 1, 0, &vp->vp_head, &m), 0);
			ASSERT_NE(m, nullptr);
			const auto *msg = reinterpret_cast<const ifvp_msg *>(m->data);
			const rts_msg_info *item = rts_msg_info_find(&msg->ifvpm_hdr, 104);
			if (want == 0) {
				EXPECT_EQ(item, nullptr);
				m_freem(m);
				continue;
			}
			ASSERT_NE(item, nullptr);
			ASSERT_EQ(item->rmi_u.rmi_tis.tis_count, want);
			const auto *e = reinterpret_cast<const if_obj_entry *>(
			    item->rmi_u.rmi_tis.tis_items);
			const vpci_node *f4 = vp->vp_f4;
			const if_obj_entry expect[] = {
			    {IF_OBJ_IFL, ATMVP_OBJ_CHANNEL, f4->vn_ifvc_index},
			    {IF_OBJ_IFL, ATMVP_OBJ_COOKIE_OK, uint32_t(f4->vn_flags & VN_COOKIE_OK)},
			    {IF_OBJ_IFL, ATMVP_OBJ_COOKIE, f4->vn_cookie},
			    {IF_OBJ_IFL, ATMVP_OBJ_OAM_STATE,
			        f4->oam != nullptr ? uint32_t(f4->oam->oam_state) : 0u}};
			for (uint32_t i = 0; i < want; i++) {
				EXPECT_EQ(e[i].kind, expect[i].kind) << i;
				EXPECT_EQ(e[i].slot, expect[i].slot) << i;
				EXPECT_EQ(e[i].value, expect[i].value) << i;
			}
			if (r.vpi == 7)
				EXPECT_EQ(e[ATMVP_OBJ_COOKIE_OK].value, uint32_t(VN_COOKIE_OK));
			m_freem(m);
		}
	}
	p->pfe_deliver_pid = 0;
	p->pfe_class = PFE_PEER_CLASS_PFE;
	pfe_proxy_hooks.cur_pid = saved_pid;
	for (const row &r : rows)
		EXPECT_EQ(vp_request(d, 3, r.vpi, 0).error, 0);
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
}

// A backup's path request installs the master's entries while the media
// module serves it (and only then): the path's F4 circuit opens on the
// master's channel and takes the master's confirmed cookie, and whenever
// the master's path status (the request's up bit) differs from the
// path's, the master's OAM state is replayed on the F4 circuit, taking
// the path down or up. A request whose status agrees replays nothing.
TEST_F(AtmVcPeer, ABackupsPathFollowsTheMastersStatusOnEachRequest)
{
	atm_ifd(d)->aifd_update_cookie = take_cookie;
	taken.clear();
	ifl *ilmi = add_ilmi_unit(d);
	ASSERT_NE(ilmi, nullptr);
	vlx_cap_p->is_state_replica = 1;
	const uint8_t oam[ATMVP_OAM_LEN] = {10, 0, 3, 5};
	path_request pr;
	pr.entries[ATMVP_OBJ_CHANNEL] = {IF_OBJ_IFL, ATMVP_OBJ_CHANNEL, 0x35};
	pr.entries[ATMVP_OBJ_COOKIE_OK] = {IF_OBJ_IFL, ATMVP_OBJ_COOKIE_OK, VN_COOKIE_OK};
	pr.entries[ATMVP_OBJ_COOKIE] = {IF_OBJ_IFL, ATMVP_OBJ_COOKIE, 0xc0ffee00};
	pr.entries[ATMVP_OBJ_OAM_STATE] = {IF_OBJ_IFL, ATMVP_OBJ_OAM_STATE, OAM_LOOP};

	// The master's path is down: the new path follows it down.
	host_console_clear();
	atmvp *vp = nullptr;
	ASSERT_EQ(pr.run(d, 1, 7, ATMVP_OAM, oam, &vp), 0);
	ASSERT_NE(vp, nullptr);
	EXPECT_EQ(net_req_addi(&pr.req), nullptr) << "the entries are taken away again";
	ASSERT_NE(vp->vp_f4, nullptr);
	EXPECT_TRUE(console_has("replicating vpci 7.4 with channel 53")) << host_console_text();
	ASSERT_EQ(taken.size(), 1u);
	EXPECT_EQ(taken[0].cookie, 0xc0ffee00u);
	EXPECT_EQ(taken[0].n, vp->vp_f4);
	EXPECT_TRUE(console_has("F4 OAM vci 7.4 state inactive oam_state 1")) <<
	    host_console_text();
	EXPECT_FALSE(vp->vp_head.ifvp_flags & ATMVP_UP);

	struct row {
		uint16_t flags;
		bool replayed, up;
	} rows[] = {
	    {ATMVP_OAM, false, false},		// the status agrees: nothing replayed
	    {ATMVP_OAM | ATMVP_UP, true, true},	// the master's path came up
	    {ATMVP_OAM | ATMVP_UP, false, true},
	    {ATMVP_OAM, true, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.flags);
		host_console_clear();
		atmvp *same = nullptr;
		ASSERT_EQ(pr.run(d, 2, 7, r.flags, oam, &same), 0);
		EXPECT_EQ(same, vp);
		EXPECT_EQ(console_has("F4 OAM vci 7.4 state"), r.replayed) << host_console_text();
		EXPECT_EQ(bool(vp->vp_head.ifvp_flags & ATMVP_UP), r.up);
	}

	// A path request without entries replays the idle state.
	path_request bare;
	host_console_clear();
	atmvp *same = nullptr;
	ASSERT_EQ(bare.run(d, 2, 7, ATMVP_OAM | ATMVP_UP, oam, &same), 0);
	EXPECT_TRUE(console_has("F4 OAM vci 7.4 state active oam_state 0")) << host_console_text();

	vlx_cap_p->is_state_replica = 0;
	EXPECT_EQ(vp_request(d, 3, 7, 0).error, 0);
	EXPECT_EQ(d->ifd_m.iflconfig(d, ilmi, 3, nullptr, nullptr), 0);
}

} // namespace

namespace {

// The statistics ioctls the engine was sent, as payloads.
std::vector<std::vector<uint8_t>>
vc_stats_ioctls(pfe_peer *p)
{
	std::vector<std::vector<uint8_t>> out;
	auto take = [&](const gepeer::wire &w) {
		if (w.subtype == IF_MSG_IFD_IOCTL_SUBTYPE && w.payload.size() > 4 &&
		    w.payload[4] == ATM_IOCTL_VC_STATS)
			out.push_back(w.payload);
	};
	for (const auto &w : pfetest::flushed_from(p))
		take(w);
	for (const auto &w : gepeer::wires)
		take(w);
	gepeer::wires.clear();
	return out;
}

// A second-generation cell-mode unit's read asks the card for its
// circuit first (the reply brings the counter pair its TLVs 39 and 40
// carry), once the card confirmed the circuit; other units, and a
// circuit still unconfirmed, ask nothing of it.
TEST_F(AtmVcPeer, ACellModeUnitsReadAsksTheCardForItsCircuit)
{
	const uint16_t flags = n->vn_flags;
	struct row {
		uint8_t mode;
		bool confirmed, asked;
	} rows[] = {{0, true, false}, {2, false, false}, {2, true, true}, {1, true, true},
	    {4, true, true}, {8, true, false}};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "mode " << int(r.mode) << " confirmed " <<
		    r.confirmed);
		atm_ifl(l)->al_cellmode = r.mode;
		n->vn_flags = r.confirmed ? uint16_t(flags | VN_COOKIE_OK) :
		    uint16_t(flags & ~VN_COOKIE_OK);
		(void)vc_stats_ioctls(p);
		if_stats_desc desc = {};
		(void)d->ifd_m.stat(d, RTM_GET, l, 0, &desc);
		const auto asked = vc_stats_ioctls(p);
		ASSERT_EQ(asked.size(), r.asked ? 1u : 0u);
		if (!r.asked)
			continue;
		EXPECT_EQ(be32(&asked[0][0]), d->ifd_index);
		EXPECT_EQ(be32(&asked[0][8]), l->ifl_index);
		EXPECT_EQ(be16(&asked[0][12]), n->vn_ifvc_index);
	}
	// The read's TLVs are the reply's A block, the pair's two first.
	{
		atm_ifl(l)->al_cellmode = 1;
		if_stats_desc desc = {};
		ASSERT_EQ(d->ifd_m.stat(d, RTM_GET, l, 0, &desc), 0);
		ASSERT_NE(desc.a, nullptr);
		EXPECT_EQ(desc.a, desc.tlv);
		ASSERT_GE(desc.a_len, 40u);
		EXPECT_EQ(desc.a_len, desc.tlv_len);
		const auto *t = static_cast<const uint8_t *>(desc.a);
		uint16_t w[4];
		memcpy(&w[0], t, 4);
		memcpy(&w[2], t + 20, 4);
		EXPECT_EQ(w[0], 39u);
		EXPECT_EQ(w[1], 20u);
		EXPECT_EQ(w[2], 40u);
		EXPECT_EQ(w[3], 20u);
		(void)vc_stats_ioctls(p);
	}
	// A clear takes the pair as its baseline and asks nothing.
	atm_ifl(l)->al_cellmode = 2;
	n->vn_flags = uint16_t(flags | VN_COOKIE_OK);
	if_stats_desc desc = {};
	(void)d->ifd_m.stat(d, RTM_CLEAR, l, 0, &desc);
	EXPECT_TRUE(vc_stats_ioctls(p).empty());
	atm_ifl(l)->al_cellmode = 0;
	n->vn_flags = flags;
}

} // namespace
