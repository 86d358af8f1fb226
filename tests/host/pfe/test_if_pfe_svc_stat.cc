// The services-card media modules as readers and engines meet them: the
// statistics replies of the five members, the multiservice device
// information, the control unit a unit add makes and sends, the method
// vectors, the secure-tunnel unit hooks and the monitoring prefix's
// services cards.

#include <gtest/gtest.h>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "machine/host_console.h"
#include "net/if_pointchange.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/families/ifd_services_kind.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/if/if_pfe_pppoe.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/if/if_pfe_services_chan.h"
#include "netpfe/if/if_pfe_svc_dev.h"
#include "sys/module.h"
#include "vlx/vlx_caps.h"
#include "net/if_fambind.h"
#include "netinet/services/in_services.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "vlx/vlx_prodinfo.h"
#include "pfe_suite_boot.h"
#include "pfe_wire.h"

namespace kernel {
namespace {

using create_fn = int (*)(ifd *, int, int, const char *, const void *, ifd **);
using pfetest::wire_msg;

bool
console_has(const char *s)
{
	return std::string(host_console_text()).find(s) != std::string::npos;
}

// TLVs {u16 type, u16 length} in host order, each padded to 4.
std::map<uint16_t, std::vector<uint8_t>>
tlvs_of(const uint8_t *p, uint32_t len, std::vector<uint16_t> *order = nullptr)
{
	std::map<uint16_t, std::vector<uint8_t>> out;
	uint32_t off = 0;
	while (off + 4 <= len) {
		uint16_t type, tlen;
		memcpy(&type, p + off, 2);
		memcpy(&tlen, p + off + 2, 2);
		EXPECT_GE(tlen, 4);
		if (tlen < 4 || off + tlen > len)
			break;
		out[type].assign(p + off, p + off + tlen);
		if (order != nullptr)
			order->push_back(type);
		off += (tlen + 3u) & ~3u;
	}
	EXPECT_EQ(off, len) << "the TLVs fill the section";
	return out;
}

uint16_t
tlv_len(const std::vector<uint8_t> &t)
{
	uint16_t l;
	memcpy(&l, t.data() + 2, 2);
	return l;
}

struct SvcStatTest : ::testing::Test {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	ifdev_msg msg = {};
	std::vector<ifd *> made;
	uint32_t saved_fpcs = vlx_router_max_fpc_slots;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] { ifinit(nullptr); });
	}
	void SetUp() override
	{
		vlx_router_max_fpc_slots = 8;
		cninit();
		host_console_clear();
	}
	void TearDown() override
	{
		for (ifd *d : made)
			EXPECT_EQ(if_pfe_ifdconfig_delete(d), 0) << d->ifd_name;
		vlx_router_max_fpc_slots = saved_fpcs;
	}
	ifd *add(create_fn fn, const char *name, uint16_t porttype, int *error,
	    uint16_t pictype = 0x1c)
	{
		memset(media, 0, sizeof media);
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = porttype;
		m->pm_pictype = pictype;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
		static uint16_t next_index = 160;
		msg.ifdm_index = next_index++;
		ifd *d = nullptr;
		*error = fn(nullptr, 1, int(strlen(name)), name, &msg, &d);
		if (*error == 0)
			made.push_back(d);
		return *error == 0 ? d : nullptr;
	}
	ifd *must_add(create_fn fn, const char *name, uint16_t porttype)
	{
		int e = -1;
		ifd *d = add(fn, name, porttype, &e);
		EXPECT_EQ(e, 0) << name;
		if (d != nullptr)	// counters just taken: no round with the engines
			if_pfe_svc_of(d)->sd_stat_time = ifd_pfestat_stamp();
		return d;
	}
};

if_pfe_qarray *
queues(uint16_t n)
{
	auto *q = static_cast<if_pfe_qarray *>(malloc(if_pfe_qarray_len(n), M_PFECTX,
	    M_WAITOK | M_ZERO));
	q->qa_n = n;
	return q;
}

// What each member's statistics reply holds, in both sections.
TEST_F(SvcStatTest, DeviceStatisticsPerMember)
{
	struct row {
		create_fn fn;
		const char *name;
		uint16_t porttype;
		int (*stat)(ifd *, int, ifl *, int, if_stats_desc *);
		std::vector<uint16_t> stats_part, state_part;
		uint8_t mask_hi, mask_lo, soft;
	} rows[] = {
	    {if_pfe_services_ifd_add, "sp-3/0/0", 53, if_pfe_services_stat, {6, 7, 110, 111},
		{5, 115, 142}, 0x00, 0x08, 0},
	    {if_pfe_monitor_ifd_add, "mo-1/0/0", 38, if_pfe_monitor_stat, {6, 7, 110, 111, 171, 172},
		{5}, 0x00, 0x02, 0},
	    {if_pfe_picpeer_ifd_add, "pc-2/0/0", 78, if_pfe_picpeer_stat, {6, 7, 110, 111}, {5},
		0x00, 0x04, 0},
	    {if_pfe_pppoe_ifd_add, "pp0", 67, if_pfe_pppoe_stat, {6, 7, 110, 111}, {5}, 0, 0, 1},
	    {if_pfe_st_ifd_add, "st0", 97, if_pfe_st_stat, {6, 7, 110, 111}, {5}, 0, 0, 1},
	    {if_pfe_ovmk_ifd_add, "wx-4/0/0", 103, if_pfe_ovmk_stat, {6, 7, 110, 111}, {5}, 0x00,
		0x10, 0},
	};
	for (const row &r : rows) {
		ifd *d = must_add(r.fn, r.name, r.porttype);
		ASSERT_NE(d, nullptr);
		if_pfe_context *c = if_pfe_ctx(d);
		c->pc_cur.pc_egress = queues(3);
		c->pc_saved.pc_egress = queues(3);
		c->pc_cur.pc_remaining = queues(2);
		c->pc_saved.pc_remaining = queues(2);
		if (services_state *st = if_pfe_svc_of(d)->sd_services) {
			st->ss_alarms = 0x05;
			st->ss_health = 1;
		}
		if_stats_desc desc{};
		ASSERT_EQ(r.stat(d, RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc), 0) << r.name;
		std::vector<uint16_t> order;
		auto a = tlvs_of(static_cast<const uint8_t *>(desc.a), desc.a_len, &order);
		EXPECT_EQ(order, r.stats_part) << r.name;
		EXPECT_EQ(tlv_len(a[6]), 340) << r.name;
		EXPECT_EQ(tlv_len(a[110]), 224 * 3 + 12) << r.name;
		if (a.count(171) != 0)
			EXPECT_EQ(tlv_len(a[171]), 224 * 2 + 12) << r.name;
		order.clear();
		auto b = tlvs_of(static_cast<const uint8_t *>(desc.b), desc.b_len, &order);
		EXPECT_EQ(order, r.state_part) << r.name;
		EXPECT_EQ(desc.b_len, r.state_part.size() == 3 ? 28 : 12) << r.name;
		ASSERT_EQ(tlv_len(b[5]), 10) << r.name;
		EXPECT_EQ(b[5][4], r.mask_hi) << r.name;
		EXPECT_EQ(b[5][5], r.mask_lo) << r.name;
		EXPECT_EQ(b[5][8], r.soft) << r.name;
		if (b.count(115) != 0) {
			uint32_t alarms, health;
			memcpy(&alarms, b[115].data() + 4, 4);
			memcpy(&health, b[142].data() + 4, 4);
			EXPECT_EQ(alarms, 0x05u);
			EXPECT_EQ(health, 1u);
		}
		EXPECT_EQ(desc.tlv_len, desc.a_len + desc.b_len) << r.name;
	}
}

// Each member's entries answer for its own devices only, and by the
// kinds of its path: the software devices answer the kernel kind too.
TEST_F(SvcStatTest, EachMembersEntriesAnswerItsOwnDevices)
{
	using stat_fn = int (*)(ifd *, int, ifl *, int, if_stats_desc *);
	using ifdstat_fn = int (*)(ifd *, int, int, if_stats_desc *);
	const struct {
		create_fn add;
		const char *name;
		uint16_t porttype;
		stat_fn stat;
		ifdstat_fn ifdstat;
		bool soft;
	} rows[] = {
	    {if_pfe_services_ifd_add, "sp-0/1/0", 53, if_pfe_services_stat, if_pfe_services_ifdstat,
		false},
	    {if_pfe_monitor_ifd_add, "mo-0/1/0", 38, if_pfe_monitor_stat, if_pfe_monitor_ifdstat,
		false},
	    {if_pfe_picpeer_ifd_add, "pc-0/1/0", 78, if_pfe_picpeer_stat, if_pfe_picpeer_ifdstat,
		false},
	    {if_pfe_pppoe_ifd_add, "pp0", 67, if_pfe_pppoe_stat, if_pfe_pppoe_ifdstat, true},
	    {if_pfe_st_ifd_add, "st0", 97, if_pfe_st_stat, if_pfe_st_ifdstat, true},
	    {if_pfe_ovmk_ifd_add, "wx-1/2/0", 103, if_pfe_ovmk_stat, if_pfe_ovmk_ifdstat, false},
	};
	std::vector<ifd *> devs;
	for (const auto &r : rows) {
		devs.push_back(must_add(r.add, r.name, r.porttype));
		ASSERT_NE(devs.back(), nullptr) << r.name;
	}
	for (size_t i = 0; i < std::size(rows); i++) {
		for (size_t j = 0; j < std::size(rows); j++) {
			if_stats_desc desc{};
			EXPECT_EQ(rows[i].ifdstat(devs[j], RTM_GET, IFSTAT_KIND_MEDIA, &desc) != -1, i == j)
			    << rows[i].name << " on " << rows[j].name;
			if_stats_desc desc2{};
			EXPECT_EQ(rows[i].stat(devs[j], RTM_GET, nullptr, IFSTAT_KIND_MEDIA, &desc2) != -1,
			    i == j) << rows[i].name << " on " << rows[j].name;
		}
		if_stats_desc desc{};
		EXPECT_EQ(rows[i].stat(devs[i], RTM_GET, nullptr, IFSTAT_KIND_KERNEL, &desc) != -1,
		    rows[i].soft) << rows[i].name;
	}
}

TEST_F(SvcStatTest, QueueCountsThatDisagreeFailTheReply)
{
	ifd *d = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ASSERT_NE(d, nullptr);
	if_pfe_context *c = if_pfe_ctx(d);
	c->pc_cur.pc_egress = queues(4);
	c->pc_saved.pc_egress = queues(2);
	if_stats_desc desc{};
	EXPECT_EQ(if_pfe_services_ifdstat(d, RTM_GET, IFSTAT_KIND_MEDIA, &desc), -1);
	EXPECT_TRUE(console_has("inconsistent number of queues in PFE statistics, 4, 2\n"));
	EXPECT_EQ(desc.tlv, nullptr) << "nothing published";
}

TEST_F(SvcStatTest, StatisticsKindsPerMember)
{
	ifd *sp = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ifd *pp = must_add(if_pfe_pppoe_ifd_add, "pp0", 67);
	ASSERT_NE(sp, nullptr);
	ASSERT_NE(pp, nullptr);
	struct row {
		int (*stat)(ifd *, int, ifl *, int, if_stats_desc *);
		ifd *d;
		int kind;
		bool answered;
	} rows[] = {
	    {if_pfe_services_stat, sp, IFSTAT_KIND_ALL, true},
	    {if_pfe_services_stat, sp, IFSTAT_KIND_KERNEL, false},
	    {if_pfe_services_stat, sp, IFSTAT_KIND_MEDIA, true},
	    {if_pfe_services_stat, sp, 4, false},
	    {if_pfe_pppoe_stat, pp, IFSTAT_KIND_KERNEL, true},
	    {if_pfe_pppoe_stat, pp, IFSTAT_KIND_BASE, true},
	    {if_pfe_pppoe_stat, pp, 4, false},
	};
	for (const row &r : rows) {
		if_stats_desc desc{};
		const int e = r.stat(r.d, RTM_GET, nullptr, r.kind, &desc);
		EXPECT_EQ(e != -1, r.answered) << r.d->ifd_name << " kind " << r.kind << ": " << e;
	}
	// Each module's statistics are its own devices'.
	if_stats_desc desc{};
	EXPECT_EQ(if_pfe_monitor_ifdstat(sp, RTM_GET, IFSTAT_KIND_MEDIA, &desc), -1);
	EXPECT_EQ(if_pfe_services_ifdstat(nullptr, RTM_GET, IFSTAT_KIND_MEDIA, &desc), -1);
}

TEST_F(SvcStatTest, ClearTakesTheCountersAsBaseline)
{
	ifd *d = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ASSERT_NE(d, nullptr);
	if_pfe_context *c = if_pfe_ctx(d);
	c->pc_cur.pc_t[0] = 777;
	if_stats_desc desc{};
	ASSERT_EQ(if_pfe_services_ifdstat(d, RTM_CLEAR, IFSTAT_KIND_MEDIA, &desc), 0);
	EXPECT_EQ(c->pc_saved.pc_t[0], 777u);
	EXPECT_EQ(desc.tlv, nullptr) << "a clear publishes nothing";
}

TEST_F(SvcStatTest, MultiserviceDeviceInformation)
{
	struct row {
		create_fn fn;
		const char *name;
		uint16_t porttype;
		std::vector<uint16_t> types;
		int len;
	} rows[] = {
	    {if_pfe_services_ifd_add, "sp-0/1/0", 53, {4, 93, 138, 142}, 44 + 416 + 8},
	    {if_pfe_monitor_ifd_add, "mo-0/1/0", 38, {4, 93, 138}, 44 + 416},
	    {if_pfe_picpeer_ifd_add, "pc-0/1/0", 78, {4, 93, 138}, 44 + 416},
	};
	for (const row &r : rows) {
		ifd *d = must_add(r.fn, r.name, r.porttype);
		ASSERT_NE(d, nullptr);
		EXPECT_EQ(d->ifd_m.devinfo, if_pfe_multiservice_devinfo) << r.name;
		ASSERT_EQ(if_pfe_multiservice_devinfo(d, nullptr), r.len) << r.name;
		if_pfe_ctx(d)->pc_opts.po_trace = 0x2;
		ms_options *o = if_pfe_multiservice_options(d);
		o->mo_control = 0x11223344;
		o->mo_ext[195] = 0x9c;
		if (services_state *st = if_pfe_svc_of(d)->sd_services)
			st->ss_health = 1;
		std::vector<uint8_t> buf(size_t(r.len) + 16, 0xee);
		EXPECT_EQ(if_pfe_multiservice_devinfo(d, buf.data()), 1) << r.name;
		EXPECT_EQ(buf[size_t(r.len)], 0xee) << r.name << ": nothing past its length";
		std::vector<uint16_t> order;
		auto t = tlvs_of(buf.data(), uint32_t(r.len), &order);
		EXPECT_EQ(order, r.types) << r.name;
		EXPECT_EQ(tlv_len(t[93]), 216);
		EXPECT_EQ(tlv_len(t[138]), 200);
		uint32_t trace, control;
		memcpy(&trace, t[4].data() + 4 + offsetof(if_pfe_ifd_opts, po_trace), 4);
		memcpy(&control, t[93].data() + 4 + offsetof(ms_options, mo_control), 4);
		EXPECT_EQ(trace, 0x2u);
		EXPECT_EQ(control, 0x11223344u);
		EXPECT_EQ(t[138][4 + 195], 0x9c);
	}
	ifd *pp = must_add(if_pfe_pppoe_ifd_add, "pp0", 67);
	ifd *st = must_add(if_pfe_st_ifd_add, "st0", 97);
	EXPECT_EQ(if_pfe_multiservice_devinfo(pp, nullptr), 44) << "a context, no options";
	EXPECT_EQ(pp->ifd_m.devinfo(pp, nullptr), 0);
	EXPECT_EQ(st->ifd_m.devinfo(st, nullptr), 0);
	uint8_t b[4];
	EXPECT_EQ(if_pfe_multiservice_devinfo(nullptr, nullptr), 0);
	EXPECT_EQ(if_pfe_multiservice_devinfo(nullptr, b), EINVAL);
}

TEST_F(SvcStatTest, MethodVectorsPerMember)
{
	ifd *sp = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ifd *mo = must_add(if_pfe_monitor_ifd_add, "mo-0/1/0", 38);
	ifd *pc = must_add(if_pfe_picpeer_ifd_add, "pc-0/1/0", 78);
	ifd *pp = must_add(if_pfe_pppoe_ifd_add, "pp0", 67);
	ifd *st = must_add(if_pfe_st_ifd_add, "st0", 97);
	ASSERT_TRUE(sp && mo && pc && pp && st);
	EXPECT_EQ(sp->ifd_m.stat, if_pfe_services_stat);
	EXPECT_EQ(mo->ifd_m.stat, if_pfe_monitor_stat);
	EXPECT_EQ(pc->ifd_m.stat, if_pfe_picpeer_stat);
	EXPECT_EQ(pp->ifd_m.stat, if_pfe_pppoe_stat);
	EXPECT_EQ(st->ifd_m.stat, if_pfe_st_stat);
	EXPECT_EQ(sp->ifd_m.ifdconfig, if_pfe_multiservice_ifdconfig);
	EXPECT_EQ(pp->ifd_m.ifdconfig, if_pfe_pppoe_ifdconfig);
	EXPECT_EQ(st->ifd_m.ifdconfig, if_pfe_st_ifdconfig);
	EXPECT_EQ(sp->ifd_m.iflupdate, if_pfe_services_iflupdate);
	EXPECT_EQ(mo->ifd_m.iflupdate, if_pfe_monitor_ifl_update);
	EXPECT_EQ(pc->ifd_m.iflupdate, if_pfe_picpeer_ifl_update);
	EXPECT_EQ(st->ifd_m.iflupdate, if_pfe_st_iflupdate);
	EXPECT_EQ(mo->ifd_m.iffinfo, if_pfe_monitor_iffinfo);
	EXPECT_EQ(pc->ifd_m.iffinfo, if_pfe_picpeer_iffinfo);
	EXPECT_EQ(sp->ifd_m.iffinfo, nullptr);
	EXPECT_EQ(st->ifd_m.iflpointchange, if_pfe_st_iflpointchange);
	EXPECT_EQ(pp->ifd_m.iflpointchange, if_pfe_iflpointchange);
	EXPECT_NE(sp->ifd_m.iflpointchange, if_pfe_st_iflpointchange);
	EXPECT_NE(sp->ifd_m.ifdupdate, nullptr);
	EXPECT_EQ(pp->ifd_m.ifdupdate, nullptr);
	EXPECT_NE(st->ifd_m.iffconfig, nullptr);
	// The device configuration methods: add refused, others as generic.
	for (ifd *d : {sp, pp, st}) {
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 1, &msg), EINVAL) << d->ifd_name;
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 4, &msg), 0) << d->ifd_name;
		EXPECT_EQ(d->ifd_m.ifdconfig(d, 9, &msg), EOPNOTSUPP) << d->ifd_name;
	}
}

// Every slot of each member's method vector after the add: the named
// methods where they lie, "some" where a member's own adapter sits, the
// generic point changes where the member has none, null elsewhere.
TEST_F(SvcStatTest, EveryMethodSlotPerMember)
{
	using slot = void (*)();
	const slot some = reinterpret_cast<slot>(1);
	auto f = [](auto fn) { return reinterpret_cast<slot>(fn); };
	const slot gl = f(if_generic_iflpointchange), gf = f(if_generic_iffpointchange);
	struct row {
		create_fn add;
		const char *name;
		uint16_t porttype;
		slot output, ifdconfig, stat, devinfo, getrewrite, iflconfig, iflpointchange,
		    pfe_iflconfig, linfo, iffconfig, iffpointchange, ifdupdate, iflupdate, iffinfo;
	};
	const row rows[] = {
	    {if_pfe_services_ifd_add, "sp-0/1/0", 53, f(if_pfe_ttp_output),
		f(if_pfe_multiservice_ifdconfig), f(if_pfe_services_stat),
		f(if_pfe_multiservice_devinfo), nullptr, f(services_iflconfig), gl,
		f(if_pfe_services_iflconfig), f(if_pfe_services_ifl_linfo), some, gf, some,
		f(if_pfe_services_iflupdate), nullptr},
	    {if_pfe_monitor_ifd_add, "mo-0/1/0", 38, f(if_pfe_ttp_output),
		f(if_pfe_multiservice_ifdconfig), f(if_pfe_monitor_stat),
		f(if_pfe_multiservice_devinfo), nullptr, f(monitor_iflconfig), gl,
		f(if_pfe_monitor_iflconfig), f(if_pfe_ifl_linfo), some, gf, some,
		f(if_pfe_monitor_ifl_update), f(if_pfe_monitor_iffinfo)},
	    {if_pfe_picpeer_ifd_add, "pc-0/1/0", 78, f(if_pfe_ttp_output),
		f(if_pfe_multiservice_ifdconfig), f(if_pfe_picpeer_stat),
		f(if_pfe_multiservice_devinfo), nullptr, f(picpeer_iflconfig), gl,
		f(if_pfe_picpeer_iflconfig), f(if_pfe_ifl_linfo), some, gf, some,
		f(if_pfe_picpeer_ifl_update), f(if_pfe_picpeer_iffinfo)},
	    {if_pfe_pppoe_ifd_add, "pp0", 67, f(if_pfe_pppoe_output), f(if_pfe_pppoe_ifdconfig),
		f(if_pfe_pppoe_stat), f(if_pfe_pppoe_devinfo), f(if_pfe_pppoe_getrewrite), nullptr,
		f(if_pfe_iflpointchange), f(if_pfe_pppoe_iflconfig), f(if_pfe_pppoe_ifl_linfo),
		nullptr, f(if_pfe_iffpointchange), nullptr, f(if_pfe_pppoe_iflupdate), nullptr},
	    {if_pfe_st_ifd_add, "st0", 97, f(if_pfe_ttp_output), f(if_pfe_st_ifdconfig),
		f(if_pfe_st_stat), f(if_pfe_st_devinfo), nullptr, f(st_iflconfig),
		f(if_pfe_st_iflpointchange), f(if_pfe_st_iflconfig), f(if_pfe_st_ifl_linfo), some,
		f(if_pfe_iffpointchange), nullptr, f(if_pfe_st_iflupdate), nullptr},
	    {if_pfe_ovmk_ifd_add, "wx-1/2/0", 103, f(if_pfe_ttp_output), f(if_pfe_ovmk_ifdconfig),
		f(if_pfe_ovmk_stat), nullptr, nullptr, f(ovmk_iflconfig), gl,
		f(if_pfe_ovmk_iflconfig), f(if_pfe_ifl_linfo), some, gf, nullptr, nullptr,
		f(if_pfe_ovmk_iffinfo)},
	};
	for (const row &r : rows) {
		ifd *d = must_add(r.add, r.name, r.porttype);
		ASSERT_NE(d, nullptr) << r.name;
		ifd_methods v = d->ifd_m;
		const struct {
			const char *what;
			slot want;
			slot got;
		} slots[] = {
		    {"output", r.output, f(v.output)}, {"ifdconfig", r.ifdconfig, f(v.ifdconfig)},
		    {"stat", r.stat, f(v.stat)}, {"devinfo", r.devinfo, f(v.devinfo)},
		    {"getrewrite", r.getrewrite, f(v.getrewrite)},
		    {"iflconfig", r.iflconfig, f(v.iflconfig)},
		    {"iflpointchange", r.iflpointchange, f(v.iflpointchange)},
		    {"pfe_iflconfig", r.pfe_iflconfig, f(v.pfe_iflconfig)},
		    {"linfo", r.linfo, f(v.linfo)}, {"iffconfig", r.iffconfig, f(v.iffconfig)},
		    {"iffpointchange", r.iffpointchange, f(v.iffpointchange)},
		    {"ifdupdate", r.ifdupdate, f(v.ifdupdate)},
		    {"iflupdate", r.iflupdate, f(v.iflupdate)}, {"iffinfo", r.iffinfo, f(v.iffinfo)},
		};
		for (const auto &s : slots) {
			if (s.want == some)
				EXPECT_NE(s.got, nullptr) << r.name << " " << s.what;
			else
				EXPECT_EQ(s.got, s.want) << r.name << " " << s.what;
		}
		// Nothing else is set but the generic device point change.
		EXPECT_EQ(f(v.ifdpointchange), f(if_generic_ifdpointchange)) << r.name;
		v.ifdpointchange = nullptr;
		v.output = nullptr;
		v.ifdconfig = nullptr;
		v.stat = nullptr;
		v.devinfo = nullptr;
		v.getrewrite = nullptr;
		v.iflconfig = nullptr;
		v.iflpointchange = nullptr;
		v.pfe_iflconfig = nullptr;
		v.linfo = nullptr;
		v.iffconfig = nullptr;
		v.iffpointchange = nullptr;
		v.ifdupdate = nullptr;
		v.iflupdate = nullptr;
		v.iffinfo = nullptr;
		const ifd_methods none = {};
		EXPECT_EQ(memcmp(&v, &none, sizeof v), 0) << r.name;
	}
}

TEST_F(SvcStatTest, OvmkDevices)
{
	int e = 0;
	EXPECT_EQ(add(if_pfe_ovmk_ifd_add, "wx-0/4/0", 103, &e), nullptr);
	EXPECT_EQ(e, EINVAL);
	EXPECT_TRUE(console_has("if_pfe_ovmk: Add attempted with bad pic 4/n"));
	EXPECT_EQ(add(if_pfe_ovmk_ifd_add, "wx-0/1/0", 102, &e), nullptr);
	EXPECT_EQ(e, EINVAL);
	EXPECT_TRUE(console_has("if_pfe_ovmk: Add attempted with unknown port type 0x66\n"));
	EXPECT_EQ(add(if_pfe_ovmk_ifd_add, "wx-8/0/0", 103, &e), nullptr);
	EXPECT_EQ(e, EINVAL);
	EXPECT_EQ(ifd_find("wx-0/4/0", 8), nullptr);

	ifd *d = must_add(if_pfe_ovmk_ifd_add, "wx-1/2/0", 103);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->ifd_ifflags & 0xff, 0x13u);
	EXPECT_EQ(d->ifd_media[0], 28);
	EXPECT_EQ(d->ifd_encaps, 60);
	EXPECT_EQ(d->ifd_devflags, 3);
	EXPECT_EQ(d->ifd_speed, 800000000u);
	EXPECT_EQ(reinterpret_cast<const if_pfe_media *>(d->ifd_media_rec)->pm_mtu, 1526u);
	EXPECT_EQ(d->ifd_m.stat, if_pfe_ovmk_stat);
	EXPECT_EQ(d->ifd_m.ifdconfig, if_pfe_ovmk_ifdconfig);
	EXPECT_EQ(d->ifd_m.iflconfig, ovmk_iflconfig);
	EXPECT_EQ(d->ifd_m.pfe_iflconfig, if_pfe_ovmk_iflconfig);
	EXPECT_EQ(d->ifd_m.iffinfo, if_pfe_ovmk_iffinfo);
	EXPECT_EQ(d->ifd_m.devinfo, nullptr);
	EXPECT_EQ(d->ifd_m.ifdupdate, nullptr);
	EXPECT_EQ(d->ifd_m.iflupdate, nullptr);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 1, &msg), EINVAL);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 4, &msg), 0);
	EXPECT_EQ(d->ifd_m.ifdconfig(d, 9, &msg), EOPNOTSUPP);
	EXPECT_EQ(if_pfe_ovmk_stat(d, RTM_GET, nullptr, 7, nullptr), -1);
	// The driver hooks take anything.
	EXPECT_EQ(if_pfe_ovmk_driver.ifdconfig_tlv(d, nullptr), 0);
	EXPECT_EQ(if_pfe_ovmk_driver.ifdstat_ipc(d, nullptr, 0), 0);
	EXPECT_EQ(if_pfe_ovmk_driver.iflstat_ipc(d, nullptr, nullptr, 0), 0);
	// A backup's device starts with 0x10 only.
	const int32_t was = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = 1;
	ifd *b = must_add(if_pfe_ovmk_ifd_add, "wx-1/3/0", 103);
	vlx_cap_p->is_state_replica = was;
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(b->ifd_ifflags & 0xff, 0x10u);
	EXPECT_EQ(if_pfe_ovmk_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_ovmk module unload - not possible for this module type\n"));
}

TEST_F(SvcStatTest, MonitoringPrefixServicesCards)
{
	int e = -1;
	ifd *d = add(if_pfe_monitor_ifd_add, "mo-0/2/0", 65, &e, 679);
	ASSERT_EQ(e, 0);
	EXPECT_EQ(ifd_services_kind(d), IFD_SVC_SERVICES);
	EXPECT_EQ(d->ifd_encaps, 45);
	EXPECT_NE(if_pfe_svc_of(d)->sd_services, nullptr) << "a services device in every respect";
	EXPECT_EQ(add(if_pfe_monitor_ifd_add, "mo-0/2/1", 38, &e, 623), nullptr);
	EXPECT_EQ(e, EINVAL) << "only with a services port type";
	host_console_clear();
	EXPECT_EQ(add(if_pfe_monitor_ifd_add, "mo-0/2/2", 38, &e, 656), nullptr);
	EXPECT_EQ(e, ENXIO);
	EXPECT_STREQ(host_console_text(), "") << "refused without a log";
	ifd *m = add(if_pfe_monitor_ifd_add, "mo-0/2/3", 38, &e, 0);
	ASSERT_EQ(e, 0);
	EXPECT_EQ(ifd_services_kind(m), IFD_SVC_MONITOR);
}

// Units of multiservice devices: the control unit an add takes and the
// bundle message that tells the engines.
struct SvcUnitTest : SvcStatTest {
	pfe_peer *p = nullptr;
	void SetUp() override
	{
		SvcStatTest::SetUp();
		ASSERT_TRUE(pfetest::fresh_engines());
		p = pfetest::online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
			r = 4;
	}
	void TearDown() override
	{
		pfe_peer_free(p);
		pfe_listener_init();
		pfetest::sent.clear();
		SvcStatTest::TearDown();
	}
	// The control-unit indexes of the bundle messages sent.
	std::vector<uint32_t> control_messages()
	{
		std::vector<uint32_t> out;
		for (const wire_msg &w : pfetest::flushed_from(p))
			if (w.subtype == 10 && w.payload.size() >= 12 && w.payload[4] == 2)
				out.push_back(pfetest::rd32(w.payload.data() + 8));
		return out;
	}
};

TEST_F(SvcUnitTest, ControlUnitOfEachMember)
{
	ifd *sp = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ifd *mo = must_add(if_pfe_monitor_ifd_add, "mo-0/1/0", 38);
	ifd *pp = must_add(if_pfe_pppoe_ifd_add, "pp0", 67);
	ASSERT_TRUE(sp && mo && pp);
	ifl_msg rq{};
	struct row {
		ifd *d;
		uint32_t unit, index;
		uint32_t control;	// afterwards
		std::vector<uint32_t> sent;
	} rows[] = {
	    {sp, 3, 500, 0, {}},
	    {sp, SERVICES_CONTROL_UNIT, 501, 501, {501}},
	    {mo, 0, 502, 502, {502}},
	    {mo, 5, 503, 503, {503}},
	};
	std::vector<ifl> units(4);
	for (size_t i = 0; i < 4; i++) {
		const row &r = rows[i];
		ifl &l = units[i];
		l.ifl_ifd = r.d;
		l.ifl_unit = r.unit;
		l.ifl_index = r.index;
		ASSERT_EQ(r.d->ifd_m.pfe_iflconfig(&l, 1, &rq), 0) << r.unit;
		EXPECT_EQ(if_pfe_multiservice_options(r.d)->mo_control, r.control) << r.unit;
		(void)control_messages();
		EXPECT_EQ(r.d->ifd_m.iflupdate(&l, 1, p), 0) << r.unit;
		EXPECT_EQ(control_messages(), r.sent) << r.unit;
		EXPECT_EQ(r.d->ifd_m.iflupdate(&l, 2, p), 0) << r.unit;
		EXPECT_TRUE(control_messages().empty()) << r.unit << ": a change sends nothing";
		EXPECT_EQ(r.d->ifd_m.pfe_iflconfig(&l, 3, nullptr), 0) << r.unit;
	}
	// A device without options record refuses to take a control unit.
	ifl l{};
	l.ifl_ifd = pp;
	l.ifl_unit = SERVICES_CONTROL_UNIT;
	EXPECT_EQ(if_pfe_services_iflconfig(&l, 1, &rq), EINVAL);
	EXPECT_EQ(if_pfe_monitor_ifl_update(&l, 1, p), EINVAL);
	EXPECT_EQ(if_pfe_monitor_iflconfig(&l, 7, &rq), EOPNOTSUPP);
}

TEST_F(SvcUnitTest, PppoeIdleTimeoutMessage)
{
	ifd *pp = must_add(if_pfe_pppoe_ifd_add, "pp0", 67);
	ASSERT_NE(pp, nullptr);
	ifl l{};
	l.ifl_ifd = pp;
	l.ifl_index = 612;
	(void)pfetest::flushed_from(p);
	ASSERT_EQ(if_msg_ifl_pppoe_set_uint32(&l, PPPOE_ATTR_IDLE_TIMEOUT, 300, p), 0);
	std::vector<wire_msg> w = pfetest::flushed_from(p);
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, IF_MSG_PPPOE_SET_UINT32);
	ASSERT_EQ(w[0].payload.size(), 12u);
	EXPECT_EQ(pfetest::rd32(w[0].payload.data()), 612u);
	EXPECT_EQ(pfetest::rd32(w[0].payload.data() + 4), 0u);
	EXPECT_EQ(pfetest::rd32(w[0].payload.data() + 8), 300u);
	EXPECT_EQ(pp->ifd_m.iflupdate, if_pfe_pppoe_iflupdate);
	EXPECT_EQ(if_pfe_pppoe_iflupdate(&l, 1, p), 0) << "a unit without session";
	EXPECT_TRUE(pfetest::flushed_from(p).empty());
	EXPECT_EQ(if_msg_ifl_pppoe_set_uint32(nullptr, 0, 0, p), EINVAL);
	ifd *st = must_add(if_pfe_st_ifd_add, "st0", 97);
	EXPECT_EQ(if_pfe_st_ifdconfig_tlv(st, nullptr), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_st: No TLV to config for Secure Tunnel ifd (st0)\n"));
	EXPECT_EQ(if_pfe_pppoe_ifdconfig_tlv(pp, nullptr), EINVAL);
	EXPECT_TRUE(console_has("if_pfe_pppoe: No TLV to config for PPPoE ifd (pp0)\n"));
}

TEST_F(SvcStatTest, SecureTunnelUnitHooks)
{
	ifd *st = must_add(if_pfe_st_ifd_add, "st0", 97);
	ifd *sp = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ASSERT_TRUE(st && sp);
	ifl l{};
	if_pfe_ifl_ext x{};
	l.ifl_pfe_ext = &x;
	ASSERT_EQ(ifl_attach(st, &l, 0), 0);
	// Unit changes as the listeners hear of them.
	static int changes;
	changes = 0;
	if_report_hooks hooks = if_reports != nullptr ? *if_reports : if_report_hooks{};
	hooks.ifl = [](int op, ifl *) { changes += op == 2; };
	const if_report_hooks *saved = if_reports;
	if_reports = &hooks;

	const int base = if_pfe_linfo(2, &l, nullptr, 0);
	EXPECT_EQ(if_pfe_st_linfo(2, &l, nullptr, 0), base);
	EXPECT_EQ(changes, 0) << "a length alone changes nothing";
	std::vector<uint8_t> buf(size_t(base) + 8);
	EXPECT_EQ(if_pfe_st_linfo(2, &l, buf.data(), uint32_t(buf.size())), base);
	EXPECT_EQ(changes, 1);
	EXPECT_EQ(if_pfe_st_linfo(3, &l, buf.data(), uint32_t(buf.size())), base);
	EXPECT_EQ(changes, 1) << "a delete does not mark the unit";
	ifl other{};
	other.ifl_ifd = sp;
	EXPECT_EQ(if_pfe_st_linfo(2, &other, nullptr, 0), EOPNOTSUPP);

	if_pointchange pc{};
	pc.items = IF_PC_ITEM_FLAGS;
	pc.flags = 0x8;
	pc.values = 0x8;
	EXPECT_EQ(if_pfe_st_iflpointchange(st, &l, &pc), 0);
	EXPECT_EQ(l.ifl_flags & 0x8, 0x8u);
	EXPECT_EQ(changes, 2);
	pc.values = 0;
	EXPECT_EQ(if_pfe_st_iflpointchange(st, &l, &pc), 0);
	EXPECT_EQ(l.ifl_flags & 0x8, 0u);
	EXPECT_EQ(if_pfe_st_iflpointchange(st, &l, nullptr), EINVAL);
	if_reports = saved;
	ifl_detach(&l);
}

} // namespace
} // namespace kernel

namespace kernel {
MALLOC_DECLARE(M_IFSERVICE);
namespace {

// Units as the interface daemon asks for them.
struct SvcUnitConfigTest : SvcStatTest {
	ifl_msg rq{};
	uint8_t params[8] = {};
	std::vector<ifl *> units;
	static inline uint32_t next_index = 7000;

	void SetUp() override
	{
		SvcStatTest::SetUp();
		static const bool once = (malloc_init(M_IFSERVICE), true);
		(void)once;
		if_pfe_services_init();
	}
	void TearDown() override
	{
		for (auto it = units.rbegin(); it != units.rend(); ++it) {
			ifl *l = *it;
			l->ifl_families = nullptr;
			ifl *out = nullptr;
			EXPECT_EQ(l->ifl_ifd->ifd_m.iflconfig(l->ifl_ifd, l, 3, &rq, &out), 0);
		}
		SvcStatTest::TearDown();
	}
	// Adds a unit; params of MTU and the two encapsulations when mtu or
	// either code is given.
	int unit(ifd *d, uint32_t number, uint32_t flags, ifl **out, uint32_t mtu = 0,
	    uint8_t encaps = 0, uint8_t link = 0, uint32_t params_len = 8)
	{
		rq = {};
		rq.iflm_unit = number;
		rq.iflm_index.iflx_index = next_index++;
		rq.iflm_flags = flags;
		if (mtu != 0 || encaps != 0 || link != 0) {
			memcpy(params, &mtu, 4);
			params[4] = encaps;
			params[5] = link;
			rq.iflm_link_params = params;
			rq.iflm_link_params_len = params_len;
		}
		*out = nullptr;
		const int e = d->ifd_m.iflconfig(d, nullptr, 1, &rq, out);
		if (e == 0)
			units.push_back(*out);
		return e;
	}
};

TEST_F(SvcUnitConfigTest, EncapsulationsPerDeviceKind)
{
	struct row {
		create_fn fn;
		const char *name;
		uint16_t porttype;
		uint32_t number;
		uint32_t mtu;
		uint8_t encaps, link;	// requested
		uint32_t want_mtu;
		uint8_t want_encaps, want_link;
	} rows[] = {
	    {if_pfe_services_ifd_add, "cp-0/2/1", 56, 5, 0, 0, 0, 9192, 38, 58},
	    {if_pfe_services_ifd_add, "ap-0/2/2", 58, 5, 0, 0, 0, 9192, 39, 59},
	    {if_pfe_services_ifd_add, "dfc-0/3/0", 71, 5, 0, 0, 0, 9192, 36, 66},
	    {if_pfe_services_ifd_add, "sp-0/1/0", 53, 5, 1500, 0, 0, 1500, 36, 52},
	    {if_pfe_services_ifd_add, "sp-0/1/1", 53, 6, 0, 9, 70, 9192, 9, 70},
	    {if_pfe_monitor_ifd_add, "mo-0/1/0", 38, 0, 0, 0, 0, 0xffffffff, 27, 44},
	    {if_pfe_picpeer_ifd_add, "pc-0/1/0", 78, SERVICES_CONTROL_UNIT, 0, 0, 0, 0xffffffff, 44,
		67},
	    {if_pfe_st_ifd_add, "st0", 97, 0, 0, 0, 0, 9192, 46, 69},
	    {if_pfe_st_ifd_add, "st1", 97, 0, 0, 9, 70, 9192, 9, 69},
	};
	for (const row &r : rows) {
		ifd *d = must_add(r.fn, r.name, r.porttype);
		ASSERT_NE(d, nullptr);
		ifl *l = nullptr;
		ASSERT_EQ(unit(d, r.number, 0, &l, r.mtu, r.encaps, r.link), 0) << r.name;
		EXPECT_EQ(l->ifl_mtu, r.want_mtu) << r.name;
		EXPECT_EQ(l->ifl_encaps, r.want_encaps) << r.name;
		EXPECT_EQ(l->ifl_linkkind, r.want_link) << r.name;
		EXPECT_EQ(l->ifl_bandwidth, d->ifd_speed) << r.name;
		EXPECT_EQ(l->ifl_ifd, d);
		EXPECT_EQ(l->ifl_index, rq.iflm_index.iflx_index);
	}
}

// The services-module driver's ovmk units: any unit number, encapsulation
// 47 and link 67 unless the request names its own, present from the add,
// and no delete under families.
TEST_F(SvcUnitConfigTest, OvmkUnits)
{
	ifd *d = must_add(if_pfe_monitor_ifd_add, "mo-0/1/5", 38);
	ASSERT_NE(d, nullptr);
	d->ifd_m.iflconfig = ovmk_iflconfig;
	struct row {
		uint32_t number, flags;
		uint8_t encaps, link;
		uint8_t want_encaps, want_link;
		uint32_t want_flags;	// a master keeps 0x1 its own
	} rows[] = {
	    {3, 0, 0, 0, 47, 67, 0x10},
	    {16384, 0x5, 0, 0, 47, 67, 0x14},
	    {8, 0, 9, 70, 9, 70, 0x10},
	};
	for (const row &r : rows) {
		ifl *l = nullptr;
		ASSERT_EQ(unit(d, r.number, r.flags, &l, 0, r.encaps, r.link), 0) << r.number;
		EXPECT_EQ(l->ifl_encaps, r.want_encaps) << r.number;
		EXPECT_EQ(l->ifl_linkkind, r.want_link) << r.number;
		EXPECT_EQ(l->ifl_flags, r.want_flags) << r.number;
		EXPECT_EQ(l->ifl_mtu, 0xffffffffu) << r.number << ": the device's";
	}
	ifl *l = units.back();
	iff f{};
	l->ifl_families = &f;
	ifl *out = l;
	EXPECT_EQ(ovmk_iflconfig(d, l, 3, &rq, &out), EISCONN);
	EXPECT_EQ(out, l) << "kept under its family";
	l->ifl_families = nullptr;
	EXPECT_EQ(ovmk_iflconfig(d, nullptr, 2, &rq, &out), EINVAL);
}

// The record's first type byte is the unit's encapsulation, the second its
// link encapsulation, on every member; a record cut short of its 8 bytes
// is taken as none.
TEST_F(SvcUnitConfigTest, RecordTypeBytesInOrderAndShortRecord)
{
	struct row {
		create_fn fn;
		const char *name;
		uint16_t porttype;
		uint32_t number;
		uint32_t len;
		uint32_t want_mtu;
		uint8_t want_encaps, want_link;
	} rows[] = {
	    {if_pfe_services_ifd_add, "sp-0/1/2", 53, 5, 8, 1400, 38, 58},
	    {if_pfe_services_ifd_add, "sp-0/1/3", 53, 5, 6, 9192, 36, 52},
	    {if_pfe_services_ifd_add, "dfc-0/1/4", 71, 5, 7, 9192, 36, 66},
	    {if_pfe_monitor_ifd_add, "mo-0/1/5", 38, 0, 8, 1400, 38, 58},
	    {if_pfe_monitor_ifd_add, "mo-0/1/6", 38, 0, 6, 0xffffffff, 27, 44},
	    {if_pfe_picpeer_ifd_add, "pc-0/1/7", 78, SERVICES_CONTROL_UNIT, 8, 1400, 38, 58},
	};
	for (const row &r : rows) {
		ifd *d = must_add(r.fn, r.name, r.porttype);
		ASSERT_NE(d, nullptr);
		ifl *l = nullptr;
		ASSERT_EQ(unit(d, r.number, 0, &l, 1400, 38, 58, r.len), 0) << r.name;
		EXPECT_EQ(l->ifl_mtu, r.want_mtu) << r.name;
		EXPECT_EQ(l->ifl_encaps, r.want_encaps) << r.name;
		EXPECT_EQ(l->ifl_linkkind, r.want_link) << r.name;
		// The unit's extension pointer is the forwarding layer's alone:
		// without options or TLVs there is none.
		EXPECT_EQ(if_pfe_ext(l), nullptr) << r.name;
	}
}

TEST_F(SvcUnitConfigTest, ServicesUnitsEnterTheTablesAndWaitForTheCard)
{
	ifd *d = must_add(if_pfe_services_ifd_add, "cp-0/2/1", 56);
	ASSERT_NE(d, nullptr);
	ASSERT_TRUE(d->ifd_ifflags & IFD_DATA_IFLS_DOWN) << "a master holds the data units";
	ifl *user = nullptr, *ctl = nullptr, *marked = nullptr;
	ASSERT_EQ(unit(d, 5, 0, &user), 0);
	ASSERT_EQ(unit(d, SERVICES_CONTROL_UNIT, 0, &ctl), 0);
	ASSERT_EQ(unit(d, 7, 0x80000, &marked), 0);
	EXPECT_EQ(user->ifl_flags & 0x1, 0x1u) << "down until the card says up";
	EXPECT_EQ(ctl->ifl_flags & 0x1, 0u) << "the control unit is not held";
	EXPECT_EQ(if_pfe_multiservice_options(d)->mo_control, ctl->ifl_index)
	    << "the engine-level method ran with the add";
	EXPECT_EQ(marked->ifl_flags & 0x18, 0x18u);
	EXPECT_EQ(user->ifl_flags & 0x18, 0x10u);
	EXPECT_TRUE(svc_ifl_is(user));
	uint16_t ch = 0;
	uint32_t alias = 0;
	EXPECT_EQ(if_pfe_services_ifl_channel_get(user->ifl_index, &ch, &alias), 1);
	EXPECT_NE(ch, 0);
	// A unit with a family stays.
	iff fake{};
	user->ifl_families = &fake;
	ifl *out = nullptr;
	EXPECT_EQ(services_iflconfig(d, user, 3, &rq, &out), EISCONN);
	EXPECT_EQ(out, user);
	EXPECT_NE(ifl_find(d, 5), nullptr);
	user->ifl_families = nullptr;
	EXPECT_EQ(services_iflconfig(d, user, 3, &rq, &out), 0);
	EXPECT_EQ(out, nullptr);
	units.erase(units.begin());
	EXPECT_EQ(ifl_find(d, 5), nullptr);
}

TEST_F(SvcUnitConfigTest, UnitRulesPerKind)
{
	ifd *pc = must_add(if_pfe_picpeer_ifd_add, "pc-0/1/0", 78);
	ifd *st = must_add(if_pfe_st_ifd_add, "st0", 97);
	ifd *sp = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ASSERT_TRUE(pc && st && sp);
	ifl *l = nullptr;
	EXPECT_EQ(unit(pc, 3, 0, &l), EOPNOTSUPP);
	EXPECT_EQ(l, nullptr);
	EXPECT_EQ(unit(pc, SERVICES_CONTROL_UNIT, 0, &l), 0);
	EXPECT_EQ(unit(pc, 16384, 0, &l), 0);
	ifl *s = nullptr;
	ASSERT_EQ(unit(st, 0, 0x4 | 0x1, &s), 0);
	EXPECT_EQ(s->ifl_flags, 0x4u) << "the request's flags only, through the mask";
	ifl *out = nullptr;
	EXPECT_EQ(st_iflconfig(st, nullptr, 2, &rq, &out), EINVAL) << "a change needs its unit";
	EXPECT_EQ(st_iflconfig(st, s, 9, &rq, &out), EOPNOTSUPP);
	EXPECT_EQ(services_iflconfig(sp, nullptr, 9, &rq, &out), EINVAL);
	ifl *u = nullptr;
	ASSERT_EQ(unit(sp, 2, 0, &u), 0);
	EXPECT_EQ(services_iflconfig(sp, u, 9, &rq, &out), 0) << "other ops are nothing";
	// Families, as the family request hands them to the device: IPv6 is
	// no family of a secure-tunnel unit.
	iff_req frq{};
	frq.af = 28;
	iff *f = nullptr;
	EXPECT_EQ(st->ifd_m.iffconfig(s, nullptr, 1, &frq, &f, nullptr), EPFNOSUPPORT);
	EXPECT_EQ(f, nullptr);
}

TEST_F(SvcUnitConfigTest, FamilyRequestsReachTheServicesBindings)
{
	ifd *sp = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ASSERT_NE(sp, nullptr);
	ifl *u = nullptr;
	ASSERT_EQ(unit(sp, 2, 0, &u), 0);
	// The IPv4 binding as the kernel registers it at start-up.
	ASSERT_EQ(iff_binding_register(IFF_LINK_SERVICES, AF_INET_RT, in_services_iffconfig), 0);
	struct {
		uint32_t mtu;
		int error;
	} const cases[] = {{63, EINVAL}, {1u << 20, EINVAL}, {1400, 0}};
	for (const auto &c : cases) {
		iff_req frq{};
		frq.af = AF_INET_RT;
		frq.mtu = c.mtu;
		iff *f = reinterpret_cast<iff *>(1);
		EXPECT_EQ(sp->ifd_m.iffconfig(u, nullptr, 1, &frq, &f, nullptr), c.error)
		    << "MTU " << c.mtu;
		if (c.error != 0) {
			EXPECT_EQ(f, nullptr);
			EXPECT_EQ(iff_find(u, AF_INET_RT), nullptr) << "nothing left of a refused add";
			continue;
		}
		ASSERT_NE(f, nullptr);
		EXPECT_EQ(f->iff_af, AF_INET_RT);
		EXPECT_EQ(f->iff_mtu, c.mtu);
		EXPECT_NE(svc_tail_of(f), nullptr) << "a services family record";
		// The delete comes with the family and no request.
		iff *gone = f;
		EXPECT_EQ(sp->ifd_m.iffconfig(u, f, 3, nullptr, &gone, nullptr), 0);
		EXPECT_EQ(gone, nullptr);
	}
	ASSERT_EQ(iff_binding_register(IFF_LINK_SERVICES, AF_INET_RT, nullptr), 0);
}

TEST_F(SvcUnitConfigTest, ChangesTakeWordSpeedAndFlags)
{
	ifd *sp = must_add(if_pfe_services_ifd_add, "sp-0/1/0", 53);
	ifd *mo = must_add(if_pfe_monitor_ifd_add, "mo-0/1/0", 38);
	ASSERT_TRUE(sp && mo);
	ifl *u = nullptr, *m = nullptr;
	ASSERT_EQ(unit(sp, 2, 0, &u), 0);
	ASSERT_EQ(unit(mo, 2, 0, &m), 0);
	rq = {};
	rq.iflm_options = 0x55;
	rq.iflm_bandwidth = 1000;
	rq.iflm_flags = 0x4 | 0x1;	// 0x1 stays the master's
	ifl *out = nullptr;
	ASSERT_EQ(services_iflconfig(sp, u, 2, &rq, &out), 0);
	EXPECT_EQ(out, u);
	EXPECT_EQ(u->ifl_devword, 0x55u);
	EXPECT_EQ(u->ifl_bandwidth, 1000u);
	EXPECT_EQ(u->ifl_flags & 0x5, 0x5u) << "0x4 taken, the held-down 0x1 kept";
	ASSERT_EQ(monitor_iflconfig(mo, m, 2, &rq, &out), 0);
	EXPECT_EQ(m->ifl_devword, 0x55u);
	EXPECT_EQ(m->ifl_flags & 0x4, 0u) << "monitoring units keep their flags";
	rq.iflm_bandwidth = 0;
	rq.iflm_options = 0;
	ASSERT_EQ(services_iflconfig(sp, u, 2, &rq, &out), 0);
	EXPECT_EQ(u->ifl_bandwidth, sp->ifd_speed) << "no speed asked: the device's";
	EXPECT_EQ(u->ifl_devword, 0x55u) << "a zero word changes nothing";
}

} // namespace
} // namespace kernel
