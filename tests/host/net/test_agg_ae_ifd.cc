// Aggregated Ethernet bundle devices made by their creators: the three
// prefixes, the refused requests, a new bundle's starting state and its
// slow-protocol address, the member host packets leave by, and a delete
// that waits for the members to go.

#include <algorithm>
#include <functional>

#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/agg/if_agg_linkstate.h"
#include "net/ether/if_ether_vlan.h"
#include "lacp_fixture.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_ifd.h"
#include "netl2/if_agg_ae_point.h"
#include "netl2/if_pfe_ge.h"
#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_agg_stat.h"
#include "netl2/if_agg_ae_stat.h"
#include "netl2/if_agg_bundle.h"
#include "net/if_stats.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "machine/host_reset.h"
#include "sys/msgbuf.h"
#include "../support/log_capture.h"
#include "sys/syslog.h"
#include "../ether/ge_peer_fixture.h"

namespace lacptest {
namespace {

struct ae_request {
	uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
	uint8_t lladdr[18] = {};
	ifdev_msg msg = {};

	explicit ae_request(uint16_t type = AGG_TYPE_AE, const uint8_t *mac = nullptr)
	{
		auto *m = reinterpret_cast<if_pfe_media *>(media);
		m->pm_porttype = type;
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof(media);
		const uint8_t def[6] = {0x00, 0x05, 0x85, 0, 0, 0xae};
		ether_sdl_init(reinterpret_cast<sockaddr_dl *>(lladdr), mac != nullptr ? mac : def);
		msg.ifdm_lladdr = lladdr;
		msg.ifdm_lladdr_len = sizeof(lladdr);
	}
	int add(const char *name, ifd **out)
	{
		*out = nullptr;
		ifd_creator *c = ifd_add_find(int(strlen(name)), name);
		if (c == nullptr)
			return -1;
		return c->ifc_create(nullptr, 1, int(strlen(name)), name, &msg, out);
	}
};

// The bundle module started (with its member procedures when members) and
// bundle name made from rq.
void
start_bundle(ae_request &rq, const char *name, ifd **d, bool members = true)
{
	ASSERT_EQ(ae_initialize(), 0);
	if (members)
		ae_member_init();
	ASSERT_EQ(rq.add(name, d), 0);
}

TEST(AeCreator, ThreePrefixesMakeBundleDevices)
{
	bundle_world w;
	ASSERT_EQ(ae_initialize(), 0);
	ASSERT_EQ(ae_initialize(), 0);	// a second load changes nothing
	struct { const char *name; uint16_t type; uint16_t port; } cases[] = {
		{"ae3", AGG_TYPE_AE, 3}, {"reth1", AGG_TYPE_AE, 1}, {"fab0", AGG_TYPE_FAB, 0},
	};
	for (auto c : cases) {
		ae_request rq(c.type);
		ifd *d = nullptr;
		ASSERT_EQ(rq.add(c.name, &d), 0) << c.name;
		ASSERT_NE(d, nullptr);
		EXPECT_STREQ(d->ifd_name, c.name);
		EXPECT_EQ(d->ifd_type, c.type);
		EXPECT_EQ(d->ifd_port, c.port);
		EXPECT_EQ(d->ifd_fpc, 255);
		EXPECT_TRUE(d->ifd_ifflags & 0x1);	// starts down
		EXPECT_EQ(d->ifd_minlinks, 1);
		EXPECT_EQ(d->ifd_encaps, 1);
		ae_device *a = ae_device_of(d);
		ASSERT_NE(a, nullptr);
		EXPECT_EQ(a->ad_lacp.al_mode, LACP_MODE_OFF);
		EXPECT_EQ(a->ad_lacp.al_aggr_number, uint32_t(c.port) + 1);
		// The slow-protocol address is in the filter with the first
		// hardware index.
		i802_entry *e = i802_filter_find(&ether_of(d)->ed_filter, 48, slow_proto_macaddr);
		ASSERT_NE(e, nullptr) << c.name;
		EXPECT_EQ(e->hwindex, 0);
		EXPECT_EQ(ae_ifdconfig(d, 1, &rq.msg), EINVAL);
		EXPECT_EQ(ae_ifdconfig(d, 4, &rq.msg), 0);
		EXPECT_EQ(ae_ifdconfig(d, 9, &rq.msg), EOPNOTSUPP);
		ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
	}
}

// Minimum links rides in the bundle part of the media record: at most the
// bundle's ports, and only 1 while link protection counts one active
// member; a refusal leaves the old value.
TEST(AeCreator, MinimumLinksAgainstPortsAndLinkProtection)
{
	bundle_world w;
	ae_request rq;
	ifd *d = nullptr;
	ASSERT_NO_FATAL_FAILURE(start_bundle(rq, "ae7", &d, false));
	struct {
		const char *what;
		uint8_t protect, links;
		int error;
		uint8_t after;
	} rows[] = {
	    {"two links", 0, 2, 0, 2},
	    {"zero leaves it", 0, 0, 0, 2},
	    {"more than the ports", 0, uint8_t(ae_ports_used() + 1), EINVAL, 2},
	    {"all the ports", 0, uint8_t(ae_ports_used()), 0, uint8_t(ae_ports_used())},
	    {"one under protection", 1, 1, 0, 1},
	    {"two under protection", 1, 2, EINVAL, 1},
	};
	for (auto r : rows) {
		d->ifd_ae->ae_link_protect = r.protect;
		ae_request ch;
		ch.media[AGG_MEDIA_MINLINKS] = r.links;
		EXPECT_EQ(ae_ifdconfig(d, 2, &ch.msg), r.error) << r.what;
		EXPECT_EQ(d->ifd_minlinks, r.after) << r.what;
	}
	d->ifd_ae->ae_link_protect = 0;
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
}

TEST(AeCreator, MalformedRequestsAreRefused)
{
	bundle_world w;
	ASSERT_EQ(ae_initialize(), 0);
	const uint8_t group[6] = {0x01, 0x00, 0x5e, 0, 0, 1};
	struct { const char *what; const char *name; uint16_t type; int fix; } cases[] = {
		{"no media record", "ae7", AGG_TYPE_AE, 1},
		{"another port type", "ae7", 7, 0},
		{"the SONET aggregate's type", "ae7", AGG_TYPE_AS, 0},
		{"no address", "ae7", AGG_TYPE_AE, 2},
		{"a group address", "ae7", AGG_TYPE_AE, 3},
		{"a short address record", "ae7", AGG_TYPE_AE, 4},
		{"no bundle number", "ae", AGG_TYPE_AE, 0},
		{"letters after the number", "ae1x", AGG_TYPE_AE, 0},
	};
	for (auto c : cases) {
		ae_request rq(c.type, c.fix == 3 ? group : nullptr);
		if (c.fix == 1)
			rq.msg.ifdm_media_len = 0;
		if (c.fix == 2)
			rq.msg.ifdm_lladdr_len = 0;
		if (c.fix == 4)
			rq.msg.ifdm_lladdr_len = 10;
		ifd *d = nullptr;
		EXPECT_EQ(ae_ifd_add(nullptr, 1, int(strlen(c.name)), c.name, &rq.msg, &d), EINVAL)
		    << c.what;
		EXPECT_EQ(d, nullptr);
		EXPECT_EQ(ifd_find(c.name, int(strlen(c.name))), nullptr) << c.what;
	}
}

TEST(AeCreator, HostPacketsLeaveByAMemberThatCarriesTraffic)
{
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	ae_request rq;
	ifd *d = nullptr;
	ASSERT_NO_FATAL_FAILURE(start_bundle(rq, "ae5", &d, false));
	EXPECT_EQ(ae_output_link(d), nullptr);
	mbuf *m = m_gethdr(M_NOWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(if_pfe_ae_ttp_output(d, m), ENETDOWN);
	uint8_t opts[LACP_OPTS_LEN] = {};
	opts[0] = 1;
	ASSERT_EQ(ae_add_cifd_to_pifd(&w.member[0], d, opts, 1), 0);
	opts[0] = 2;
	ASSERT_EQ(ae_add_cifd_to_pifd(&w.member[1], d, opts, 2), 0);
	EXPECT_FALSE(d->ifd_ifflags & 0x1);
	EXPECT_EQ(ae_output_link(d), &w.member[0]);
	w.member[0].ifd_ifflags |= 0x1;
	ae_linkstate_ifd_change(&w.member[0]);
	EXPECT_EQ(ae_output_link(d), &w.member[1]);
	// A protected bundle sends by its active member only.
	w.member[0].ifd_ifflags &= ~0x1u;
	ae_linkstate_ifd_change(&w.member[0]);
	d->ifd_ae->ae_link_protect = 1;
	EXPECT_EQ(ae_output_link(d), nullptr);
	aeifd_lacp_of(d)->al_ports[1].lp_active = 1;
	EXPECT_EQ(ae_output_link(d), &w.member[1]);
	// The bundle stays while its members point at it.
	EXPECT_EQ(ae_ifdconfig(d, 3, &rq.msg), EBUSY);
	EXPECT_EQ(ifd_find("ae5", 3), d);
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(ae_delete_cifd_from_pifd(&w.member[i], d), 0);
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
	EXPECT_EQ(ifd_find("ae5", 3), nullptr);
}

// The items of a device's information: (type, value) in order.
std::vector<std::pair<uint16_t, std::vector<uint8_t>>>
items(ifd *d)
{
	const int len = if_pfe_ae_devinfo(d, nullptr);
	std::vector<uint8_t> buf(size_t(len > 0 ? len : 0));
	EXPECT_EQ(if_pfe_ae_devinfo(d, buf.data()), 1);
	std::vector<std::pair<uint16_t, std::vector<uint8_t>>> out;
	for (size_t at = 0; at + 4 <= buf.size();) {
		uint16_t h[2];
		memcpy(h, buf.data() + at, 4);
		EXPECT_GE(h[1], 4);
		if (h[1] < 4 || at + h[1] > buf.size())
			break;
		out.emplace_back(h[0], std::vector<uint8_t>(buf.begin() + long(at) + 4,
		    buf.begin() + long(at) + h[1]));
		at += (h[1] + 3u) & ~3u;
	}
	return out;
}

// The bundle's STP-enable option reaches its member ports, from the
// configuration and from a point change; a point change takes only that
// option of TLV 32 and only TLV 32.
TEST(AeCreator, StpEnableReachesTheMembersByConfigurationAndPointChange)
{
	LogCapture log;
	bundle_world w;
	ASSERT_EQ(ae_initialize(), 0);
	malloc_init(M_PFEIPC);
	malloc_init(M_PFEPEER);
	pfe_peer *peer = gepeer::online_peer();
	ASSERT_NE(peer, nullptr);
	ae_request rq;
	ifd *d = nullptr;
	ASSERT_EQ(rq.add("ae8", &d), 0);
	EXPECT_EQ(d->ifd_m.ifdpointchange, if_pfe_ae_ifdpointchange);
	gepeer::port_request pr;
	ifd *ge = pr.add("ge-0/2/0", 7);
	ASSERT_NE(ge, nullptr);
	ge_options *o = ge_options_of(ge);
	ASSERT_NE(o, nullptr);
	const uint8_t lacp_opts[72] = {};
	ASSERT_EQ(ae_add_cifd_to_pifd(ge, d, lacp_opts, 0), 0);
	ae_device *a = ae_device_of(d);
	ASSERT_NE(a, nullptr);
	auto tlv32 = [](std::initializer_list<std::pair<uint16_t, uint16_t>> pairs) {
		std::vector<uint8_t> b(4);
		for (auto [code, value] : pairs) {
			const uint16_t pv[2] = {code, value};
			b.insert(b.end(), reinterpret_cast<const uint8_t *>(pv),
			    reinterpret_cast<const uint8_t *>(pv) + 4);
		}
		const uint16_t h[2] = {32, uint16_t(b.size())};
		memcpy(b.data(), h, 4);
		return b;
	};
	std::vector<uint8_t> cfg = tlv32({{110, 1}});
	ASSERT_EQ(if_pfe_ae_ifdconfig_tlv(d, reinterpret_cast<const if_tlv *>(cfg.data())), 0);
	EXPECT_EQ(a->ad_options[AE_OPT_STP], 1);
	EXPECT_EQ(o->go_bytes[GE_OPT_110], 1);
	struct row {
		std::vector<uint8_t> info;
		int result;
		uint8_t stp;		// the bundle's and the member's afterwards
		const char *logged;
	} rows[] = {
		{tlv32({{105, 3}, {110, 0}}), 0, 0, "opcode 00000069 not supported on IFD ae8"},
		{tlv32({{110, 2}}), 0, 2, nullptr},
		{{203 & 0xff, 0, 8, 0, 1, 2, 3, 4}, EOPNOTSUPP, 2, "TLV type 000000cb not supported on IFD ae8"},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.stp);
		msgbuf_clear(msgbufp);
		if_pointchange pc = {};
		pc.info = r.info.data();
		pc.infolen = uint32_t(r.info.size());
		EXPECT_EQ(d->ifd_m.ifdpointchange(d, &pc), r.result);
		EXPECT_EQ(a->ad_options[AE_OPT_STP], r.stp);
		EXPECT_EQ(o->go_bytes[GE_OPT_110], r.stp);
		const std::string text = log.take();
		if (r.logged != nullptr)
			EXPECT_NE(text.find(r.logged), std::string::npos) << text;
	}
	ASSERT_EQ(ae_delete_cifd_from_pifd(ge, d), 0);
	EXPECT_EQ(pr.remove(ge), 0);
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
	pfe_peer_free(peer);
	pfe_listener_init();
	gepeer::wires.clear();
}

TEST(AeCreator, DeviceInformationFollowsTheBundlesState)
{
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	ae_request rq;
	ifd *d = nullptr;
	ASSERT_NO_FATAL_FAILURE(start_bundle(rq, "ae6", &d, false));
	// LACP off, no protection or redundancy: 80 + 56 bytes and the
	// filter item with no source addresses.
	EXPECT_EQ(if_pfe_ae_devinfo(d, nullptr), 80 + 56 + 8);
	auto it = items(d);
	std::vector<uint16_t> types;
	for (auto &i : it)
		types.push_back(i.first);
	ASSERT_EQ(types.size(), 6u);
	EXPECT_EQ(types[0], 4);
	EXPECT_EQ(it[0].second.size(), 40u);
	EXPECT_EQ(types[1], 69);
	EXPECT_EQ(it[1].second.size(), 5u);
	EXPECT_EQ(types[2], 37);	// the source-address filters, none
	EXPECT_EQ(types[3], 70);
	EXPECT_EQ(types[4], 113);
	ASSERT_EQ(it[4].second.size(), 40u);
	EXPECT_EQ(it[4].second[0], LACP_MODE_OFF);
	EXPECT_EQ(it[4].second[6] | it[4].second[7] << 8, 0x7fff);
	EXPECT_EQ(std::vector<uint8_t>(it[4].second.begin() + 8, it[4].second.end()),
	    std::vector<uint8_t>(32, 0));
	EXPECT_EQ(types[5], 202);
	// LACP on: the bundle's address and the system's.
	ae_device *a = ae_device_of(d);
	a->ad_lacp.al_mode = LACP_MODE_ACTIVE;
	it = items(d);
	ASSERT_EQ(it.size(), 6u);
	const std::vector<uint8_t> &l = it[4].second;
	EXPECT_EQ(std::vector<uint8_t>(l.begin() + 8, l.begin() + 14),
	    (std::vector<uint8_t>{0x00, 0x05, 0x85, 0, 0, 0xae}));
	EXPECT_EQ(std::vector<uint8_t>(l.begin() + 16, l.begin() + 22),
	    std::vector<uint8_t>(OUR_SYS, OUR_SYS + 6));
	a->ad_lacp.al_mode = LACP_MODE_OFF;
	// Link protection adds the state and the primary's name.
	uint8_t opts[LACP_OPTS_LEN] = {};
	ASSERT_EQ(ae_add_cifd_to_pifd(&w.member[1], d, opts, 1), 0);
	d->ifd_ae->ae_link_protect = 1;
	EXPECT_EQ(if_pfe_ae_devinfo(d, nullptr), 80 + 200 + 56 + 8);
	it = items(d);
	ASSERT_EQ(it.size(), 7u);
	EXPECT_EQ(it[1].first, 138);
	ASSERT_EQ(it[1].second.size(), 196u);
	EXPECT_EQ(it[1].second[0], 1);
	EXPECT_STREQ(reinterpret_cast<const char *>(it[1].second.data() + 12), "ge-0/0/1");
	EXPECT_EQ(it[1].second[72], 0);
	// Redundant Ethernet: its byte and group.
	d->ifd_ae->ae_link_protect = 0;
	d->ifd_ae->ae_redundant = 1;
	EXPECT_EQ(if_pfe_ae_devinfo(d, nullptr), 80 + 72 + 8);
	it = items(d);
	ASSERT_EQ(it.size(), 8u);
	EXPECT_EQ(it[5].first, 197);
	EXPECT_EQ(it[6].first, 198);
	d->ifd_ae->ae_redundant = 0;
	EXPECT_EQ(if_pfe_ae_devinfo(&w.member[0], nullptr), 0);
	ASSERT_EQ(ae_delete_cifd_from_pifd(&w.member[1], d), 0);
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
}

// A unit request: untagged, or with a one-tag VLAN record of outer id vid.
struct unit_request {
	std::vector<uint8_t> vlan;
	ifl_msg msg = {};
	explicit unit_request(uint32_t unit, int vid = -1)
	{
		msg.iflm_unit = unit;
		if (vid < 0)
			return;
		vlan.assign(ETHER_VLAN_CFG_MINLEN, 0);
		vlan[0] = uint8_t(vlan.size());
		uint8_t *v = vlan.data() + ETHER_VLAN_PART_OFF;
		const uint16_t words[8] = {uint16_t(vid), ETHER_VLAN_ANY_INNER, 0, 0, 0, 0x8100, 0x8100, 1};
		for (int i = 0; i < 8; i++) {
			v[2 * i] = uint8_t(words[i] >> 8);
			v[2 * i + 1] = uint8_t(words[i]);
		}
		msg.iflm_lladdr = vlan.data();
		msg.iflm_lladdr_len = uint32_t(vlan.size());
	}
};

TEST(AeBundleUnit, MembersJoinWhenItComesAndLeaveWhenItGoes)
{
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	ae_request rq;
	ifd *d = nullptr;
	ASSERT_NO_FATAL_FAILURE(start_bundle(rq, "ae5", &d));
	EXPECT_EQ(d->ifd_m.iflconfig, ae_iflconfig);
	const std::vector<uint8_t> rec = member_record("ae5.0");
	iff *f[2] = {};
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(configure_member(&w.unit[i], nullptr, 1, &rec, &f[i]), 0);
	EXPECT_EQ(w.member[0].ifd_bundle, nullptr);
	EXPECT_TRUE(d->ifd_ifflags & 0x1);
	unit_request u0(0);
	ifl *l = nullptr;
	ASSERT_EQ(ae_iflconfig(d, nullptr, 1, &u0.msg, &l), 0);
	ASSERT_NE(l, nullptr);
	EXPECT_EQ(ifunit("ae5.0", 5), l);
	for (int i = 0; i < 2; i++)
		EXPECT_EQ(w.member[i].ifd_bundle, d) << i;
	EXPECT_EQ(ae_num_child_links(d), 2u);
	EXPECT_FALSE(d->ifd_ifflags & 0x1);	// minimum links met
	// Both are listed under the bundle's name and are children of its
	// next hops, in index order.
	agg_bnode *node = agg_get_bnode_from_name("ae5.0");
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node->ab_slots[0].as_ifl, &w.unit[0]);
	EXPECT_EQ(node->ab_slots[1].as_ifl, &w.unit[1]);
	ASSERT_NE(rt_pfe_agg_info(l), nullptr);
	std::vector<ifl *> children;
	for (agg_member *m = rt_pfe_agg_info(l)->ai_members; m != nullptr; m = m->am_next)
		children.push_back(m->am_ifl);
	std::vector<ifl *> want = {&w.unit[0], &w.unit[1]};
	if (w.unit[1].ifl_index < w.unit[0].ifl_index)
		std::swap(want[0], want[1]);
	EXPECT_EQ(children, want);
	EXPECT_EQ(ae_iflconfig(d, nullptr, 1, &u0.msg, nullptr), EEXIST);
	EXPECT_EQ(ae_iflconfig(d, l, 9, &u0.msg, nullptr), EOPNOTSUPP);
	// A unit with a family stays.
	iff fam = {};
	l->ifl_families = &fam;
	EXPECT_EQ(ae_iflconfig(d, l, 3, &u0.msg, nullptr), 56);
	l->ifl_families = nullptr;
	EXPECT_EQ(w.member[0].ifd_bundle, d);
	ASSERT_EQ(ae_iflconfig(d, l, 3, &u0.msg, nullptr), 0);
	EXPECT_EQ(ifunit("ae5.0", 5), nullptr);
	EXPECT_EQ(ae_num_child_links(d), 0u);
	EXPECT_TRUE(d->ifd_ifflags & 0x1);
	EXPECT_EQ(node->ab_slots[0].as_ifl, nullptr);
	EXPECT_EQ(node->ab_slots[1].as_ifl, nullptr);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(w.member[i].ifd_bundle, nullptr) << i;
		EXPECT_EQ(w.unit[i].ifl_families, f[i]) << i;
		ASSERT_EQ(configure_member(&w.unit[i], f[i], 3, &rec, nullptr), 0);
	}
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
	agg_bnodes_reset();
}

// The forwarding-level unit method of both aggregate modules: what a
// request without a unit, a query, a change without a record and an
// unknown operation get.
TEST(AeBundleUnit, TheForwardingLevelAnswersTheOperations)
{
	using fe_fn = int (*)(ifl *, int, const void *);
	ifl plain = {};
	const struct {
		ifl *l;
		int op, error;
	} rows[] = {
		{nullptr, 1, EINVAL}, {nullptr, 3, EINVAL}, {&plain, 4, 0}, {&plain, 2, 0},
		{&plain, 0, EOPNOTSUPP}, {&plain, 9, EOPNOTSUPP},
	};
	for (fe_fn fn : {fe_fn(if_pfe_ae_iflconfig), fe_fn(if_pfe_agg_iflconfig)})
		for (const auto &r : rows) {
			SCOPED_TRACE(r.op);
			EXPECT_EQ(fn(r.l, r.op, nullptr), r.error);
		}
	EXPECT_EQ(plain.ifl_pfe_ext, nullptr);
}

// A bundle without a member link speed learns its first member's (and
// says so), refuses members of another speed and forgets the speed when
// its last member device leaves.
TEST(AeBundleUnit, TheFirstMemberSetsTheLinkSpeedAndTheLastForgetsIt)
{
	LogCapture log;
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	ae_request rq;
	ifd *d = nullptr;
	ASSERT_NO_FATAL_FAILURE(start_bundle(rq, "ae6", &d));
	const std::vector<uint8_t> rec = member_record("ae6.0");
	iff *f[2] = {};
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(configure_member(&w.unit[i], nullptr, 1, &rec, &f[i]), 0);
	const uint64_t ten_g = 10000000000ull;
	w.member[0].ifd_speed = ten_g;
	w.member[1].ifd_speed = 1000000000ull;
	unit_request u0(0);
	ifl *l = nullptr;
	// Both schedulers wanted: members that lack them are only warned of.
	d->ifd_linkflags |= 0x0010 | 0x4000;
	w.member[0].ifd_type = 77;	// per-unit scheduling, not hierarchical
	msgbuf_clear(msgbufp);
	ASSERT_EQ(ae_iflconfig(d, nullptr, 1, &u0.msg, &l), 0);
	const std::string text = log.take();
	EXPECT_EQ(text.find("doesn't support per unit scheduler"), std::string::npos) << text;
	EXPECT_NE(text.find("Error: Child link ge-0/0/0 of ae6 doesn't support hierarchial-scheduler."),
	    std::string::npos) << text;
	d->ifd_linkflags &= uint16_t(~(0x0010 | 0x4000));
	EXPECT_NE(text.find("kernel overwrite ae6 link-speed with child speed 10000000000"),
	    std::string::npos) << text;
	EXPECT_NE(text.find("link ge-0/0/1 not added due to speed mismatch"), std::string::npos)
	    << text;
	ae_device *a = ae_device_of(d);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(ae_link_speed(a), ten_g);
	EXPECT_EQ(w.member[0].ifd_bundle, d);
	EXPECT_EQ(w.member[1].ifd_bundle, nullptr);	// refused, still waiting
	EXPECT_FALSE(f[0]->iff_flags & AGG_IFF_SPEED_MISMATCH);
	EXPECT_TRUE(f[1]->iff_flags & AGG_IFF_SPEED_MISMATCH);
	EXPECT_EQ(ae_num_child_links(d), 1u);
	// Every member leaves with the unit: the speed is forgotten and the
	// 1 Gb/s member is the first of the next round.
	ASSERT_EQ(ae_iflconfig(d, l, 3, &u0.msg, nullptr), 0);
	EXPECT_EQ(ae_link_speed(a), 0u);
	w.member[0].ifd_speed = 1000000000ull;
	ASSERT_EQ(ae_iflconfig(d, nullptr, 1, &u0.msg, &l), 0);
	EXPECT_EQ(ae_link_speed(a), 1000000000ull);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(w.member[i].ifd_bundle, d) << i;
		EXPECT_FALSE(f[i]->iff_flags & AGG_IFF_SPEED_MISMATCH) << i;
	}
	ASSERT_EQ(ae_iflconfig(d, l, 3, &u0.msg, nullptr), 0);
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(configure_member(&w.unit[i], f[i], 3, &rec, nullptr), 0);
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
	agg_bnodes_reset();
}

TEST(AeBundleUnit, ANewVlanWaitsForTheMembersToGo)
{
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	ae_request rq;
	ifd *d = nullptr;
	ASSERT_NO_FATAL_FAILURE(start_bundle(rq, "ae6", &d));
	unit_request tag10(1, 10), tag11(1, 11), tag4095(2, 4095);
	EXPECT_EQ(ae_iflconfig(d, nullptr, 1, &tag4095.msg, nullptr), EINVAL);
	ifl *l = nullptr;
	ASSERT_EQ(ae_iflconfig(d, nullptr, 1, &tag10.msg, &l), 0);
	const std::vector<uint8_t> rec = member_record("ae6.1");
	iff *f = nullptr;
	ASSERT_EQ(configure_member(&w.unit[0], nullptr, 1, &rec, &f), 0);
	EXPECT_EQ(w.member[0].ifd_bundle, d);
	EXPECT_EQ(ae_iflconfig(d, l, 2, &tag11.msg, nullptr), EINVAL);
	EXPECT_EQ(ether_vlan_be16(ether_ifl_vlan(l)->ev_outer), 10);
	// The same tags are no change of VLAN.
	EXPECT_EQ(ae_iflconfig(d, l, 2, &tag10.msg, nullptr), 0);
	ASSERT_EQ(configure_member(&w.unit[0], f, 3, &rec, nullptr), 0);
	ASSERT_EQ(ae_iflconfig(d, l, 2, &tag11.msg, nullptr), 0);
	EXPECT_EQ(ether_vlan_be16(ether_ifl_vlan(l)->ev_outer), 11);
	ASSERT_EQ(ae_iflconfig(d, l, 3, &tag11.msg, nullptr), 0);
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
}

// A member port's configuration method: takes the request's address as
// an Ethernet port's change does.
int port_changes;

int
port_ifdconfig(ifd *d, int op, const void *rq)
{
	auto *msg = static_cast<const ifdev_msg *>(rq);
	const uint8_t *mac = nullptr;
	if (op != 2 || ether_lladdr_check(msg->ifdm_lladdr, msg->ifdm_lladdr_len, &mac) != 0)
		return EINVAL;
	port_changes++;
	return ether_set_lladdr(d, mac);
}

TEST(AeBundleUnit, MembersTakeTheBundlesAddress)
{
	bundle_world w(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false);
	const uint8_t first[6] = {0x02, 0, 0, 0, 0, 0xa1}, second[6] = {0x02, 0, 0, 0, 0, 0xa2};
	ae_request rq(AGG_TYPE_AE, first);
	ifd *d = nullptr;
	ASSERT_NO_FATAL_FAILURE(start_bundle(rq, "ae7", &d));
	unit_request u0(0);
	ASSERT_EQ(ae_iflconfig(d, nullptr, 1, &u0.msg, nullptr), 0);
	uint8_t own[2][6];
	for (int i = 0; i < 2; i++) {
		w.member[i].ifd_m.ifdconfig = port_ifdconfig;
		memcpy(own[i], w.member[i].ifd_ether->ed_lladdr.sdl_data, 6);
	}
	auto address = [](ifd *m) { return std::vector<uint8_t>(m->ifd_ether->ed_lladdr.sdl_data,
					m->ifd_ether->ed_lladdr.sdl_data + 6); };
	auto station = [](ifd *m, const uint8_t *mac) {
		i802_entry *e = i802_filter_find(&m->ifd_ether->ed_filter, 48, mac);
		return e != nullptr && (e->flags & I802FF_DEVICE);
	};
	const std::vector<uint8_t> rec = member_record("ae7.0");
	iff *f = nullptr;
	port_changes = 0;
	ASSERT_EQ(configure_member(&w.unit[0], nullptr, 1, &rec, &f), 0);
	EXPECT_EQ(address(&w.member[0]), std::vector<uint8_t>(first, first + 6));
	EXPECT_TRUE(station(&w.member[0], first));
	EXPECT_FALSE(station(&w.member[0], own[0]));
	EXPECT_EQ(address(&w.member[1]), std::vector<uint8_t>(own[1], own[1] + 6));
	// The bundle's new address reaches its member; a group address is
	// refused with nothing changed.
	sockaddr_dl sdl;
	const uint8_t group[6] = {0x01, 0, 0x5e, 0, 0, 1};
	ether_sdl_init(&sdl, group);
	rq.msg.ifdm_lladdr = reinterpret_cast<uint8_t *>(&sdl);
	EXPECT_EQ(ae_ifdconfig(d, 2, &rq.msg), EINVAL);
	EXPECT_EQ(address(d), std::vector<uint8_t>(first, first + 6));
	ether_sdl_init(&sdl, second);
	ASSERT_EQ(ae_ifdconfig(d, 2, &rq.msg), 0);
	EXPECT_EQ(address(d), std::vector<uint8_t>(second, second + 6));
	EXPECT_TRUE(station(d, second));
	EXPECT_FALSE(station(d, first));
	EXPECT_EQ(address(&w.member[0]), std::vector<uint8_t>(second, second + 6));
	EXPECT_EQ(port_changes, 2);
	ASSERT_EQ(ae_ifdconfig(d, 2, &rq.msg), 0);	// the same address: no member change
	EXPECT_EQ(port_changes, 2);
	// Out of the bundle the member has its own address again.
	ASSERT_EQ(configure_member(&w.unit[0], f, 3, &rec, nullptr), 0);
	EXPECT_EQ(address(&w.member[0]), std::vector<uint8_t>(own[0], own[0] + 6));
	EXPECT_TRUE(station(&w.member[0], own[0]));
	EXPECT_FALSE(station(&w.member[0], second));
	for (int i = 0; i < 2; i++)
		w.member[i].ifd_m.ifdconfig = nullptr;
	ifl *l = ifunit("ae7.0", 5);
	ASSERT_NE(l, nullptr);
	ASSERT_EQ(ae_iflconfig(d, l, 3, &u0.msg, nullptr), 0);
	ASSERT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
	agg_bnodes_reset();
}

} // namespace
} // namespace lacptest

namespace lacptest {
namespace {

// An engine's IF-management reply of room payload bytes, its header
// claiming len.
std::vector<uint8_t>
ifm_reply(uint16_t subtype, uint32_t room, uint32_t len)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + room);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = subtype;
	h->length = uint16_t(len);
	h->marker = IPC_MSG_MARKER;
	return m;
}

// An engine's "Ae get info" reply for request id: the bundle's input
// packets, and one member record per (unit index, input packets).
std::vector<uint8_t>
agg_reply(uint16_t id, uint64_t bundle_in, std::vector<std::pair<uint32_t, uint64_t>> members,
    uint16_t subtype = IF_MSG_AGG_GET_INFO, uint32_t len = IF_MSG_AGG_GET_INFO_REPLY_LEN)
{
	std::vector<uint8_t> m = ifm_reply(subtype, IF_MSG_AGG_GET_INFO_REPLY_LEN, len);
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	be64_put(p + 8, bundle_in);
	for (size_t i = 0; i < members.size(); i++) {
		be32_put(p + 64 + 64 * i, members[i].first);
		be32_put(p + 68 + 64 * i, 1);
		be64_put(p + 72 + 64 * i, members[i].second);
	}
	p[1088] = uint8_t(id >> 8);
	p[1089] = uint8_t(id);
	return m;
}

// The bundle ae7 of the module, whose unit 0 both members of the world
// name, with the statistics layer ready.
struct ae7_world : bundle_world {
	ae_request rq;
	ifd *d = nullptr;
	const std::vector<uint8_t> rec = member_record("ae7.0");
	iff *f[2] = {};
	ae7_world() : bundle_world(1, LACP_MODE_OFF, LACP_PERIODIC_FAST, false)
	{
		pfestat_init();
		EXPECT_EQ(ae_initialize(), 0);
		ae_member_init();
		EXPECT_EQ(rq.add("ae7", &d), 0);
	}

	// The first n members joined and the bundle's unit 0 made: false when
	// refused.
	unit_request u0{0};
	ifl *l = nullptr;
	bool unit_with(int n)
	{
		for (int i = 0; i < n; i++)
			if (configure_member(&unit[i], nullptr, 1, &rec, &f[i]) != 0)
				return false;
		return d != nullptr && ae_iflconfig(d, nullptr, 1, &u0.msg, &l) == 0;
	}
	// The n members leave, the unit and the bundle go.
	void take_down(int n)
	{
		for (int i = 0; i < n; i++)
			EXPECT_EQ(configure_member(&unit[i], f[i], 3, &rec, nullptr), 0) << i;
		EXPECT_EQ(ae_iflconfig(d, l, 3, &u0.msg, nullptr), 0);
		EXPECT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
		agg_bnodes_reset();
	}
};

TEST(AeBundleUnit, EngineRepliesAreSummedIntoTheMembersSlots)
{
	ae7_world w;
	ASSERT_NE(w.d, nullptr);
	for (int i = 0; i < 2; i++)
		ASSERT_EQ(configure_member(&w.unit[i], nullptr, 1, &w.rec, &w.f[i]), 0);
	unit_request u0(0);
	ifl *l = nullptr;
	ASSERT_EQ(ae_iflconfig(w.d, nullptr, 1, &u0.msg, &l), 0);
	agg_stat_area *a = agg_stat_area_of(l);
	ASSERT_NE(a, nullptr);
	ASSERT_EQ(w.member[1].ifd_bundle, w.d);
	const uint32_t slot1 = w.member[1].ifd_agg_slot, slot0 = w.member[0].ifd_agg_slot;
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
	ASSERT_EQ(pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_AGG_GET_INFO, 0, 0x3), 0);
	// Engine 0 names member 1 and a unit that is in no bundle.
	auto r0 = agg_reply(req->id, 100, {{w.unit[1].ifl_index, 7}, {w.unit[0].ifl_index + 1000, 9}});
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, r0.data(), 0), 0);
	EXPECT_EQ(a->accum.bundle.c.in_packets, 100u);
	EXPECT_EQ(a->accum.member[slot1].c.in_packets, 7u);
	EXPECT_EQ(a->accum.member[slot1].ifl_index, w.unit[1].ifl_index);
	EXPECT_EQ(a->accum.member[slot0].valid, 0u);
	// The same engine again, another subtype, a short or another unit's
	// reply and an unknown id add nothing.
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, r0.data(), 0), 0);
	auto other = agg_reply(req->id, 5, {}, 88);
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, other.data(), 1), 0);
	auto shorter = agg_reply(req->id, 5, {}, IF_MSG_AGG_GET_INFO, IF_MSG_AGG_GET_INFO_REPLY_LEN - 4);
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, shorter.data(), 1), EINVAL);
	auto stale = agg_reply(uint16_t(req->id + 1), 5, {});
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, stale.data(), 1), 0);
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, &w.unit[0], r0.data(), 1), EINVAL);	// no area
	EXPECT_EQ(a->accum.bundle.c.in_packets, 100u);
	// Engine 1 adds to both.
	auto r1 = agg_reply(req->id, 50, {{w.unit[0].ifl_index, 3}, {w.unit[1].ifl_index, 4}});
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, r1.data(), 1), 0);
	EXPECT_EQ(a->accum.bundle.c.in_packets, 150u);
	EXPECT_EQ(a->accum.member[slot1].c.in_packets, 11u);
	EXPECT_EQ(a->accum.member[slot0].c.in_packets, 3u);
	// Completion fills the members' LACP part (LACP off: current and
	// collecting-distributing, no events) and publishes the sum.
	lacp_port *port1 = lacp_port_of(&w.member[1]);
	ASSERT_NE(port1, nullptr);
	port1->lacpdu_rx = 6;
	port1->lp_unselect_events = 2;
	if_pfe_ae_iflstat_post_proc(req, l);
	ifl_pfestat_req_free(req);
	const agg_member_stat &m1 = a->published.member[slot1];
	EXPECT_EQ(m1.c.in_packets, 11u);
	EXPECT_EQ(m1.lacp_pkts[0], 6u);
	EXPECT_EQ(m1.lacp_events[2], 0u);
	EXPECT_EQ(m1.lacp_mode, LACP_MODE_OFF);
	EXPECT_EQ(m1.rcv_state, LACP_RCV_CURRENT);
	EXPECT_EQ(m1.mux_state, LACP_MUX_COLLECTING_DISTRIBUTING);
	EXPECT_EQ(a->published.bundle.c.in_packets, 150u);
	// The stat method answers a bundle unit with both blocks; a unit
	// without the area and unknown kinds get -1.
	if_stats_desc desc = {};
	EXPECT_EQ(if_pfe_ae_stat(w.d, 4, &w.unit[0], 0, &desc), -1);
	EXPECT_EQ(if_pfe_ae_stat(w.d, 4, l, 7, &desc), -1);
	ASSERT_EQ(if_pfe_ae_stat(w.d, 6, l, 0, &desc), 0);
	ASSERT_EQ(if_pfe_ae_stat(w.d, 4, l, 0, &desc), 0);
	ASSERT_EQ(desc.tlv_len, 2 * AGG_STAT_TLV_LEN);
	const auto *t = static_cast<const uint8_t *>(desc.tlv);
	const if_tlv *h0 = reinterpret_cast<const if_tlv *>(t);
	const if_tlv *h1 = reinterpret_cast<const if_tlv *>(t + AGG_STAT_TLV_LEN);
	EXPECT_EQ(h0->it_type, AGG_STAT_TLV_PUBLISHED);
	EXPECT_EQ(h0->it_len, 2520);
	EXPECT_EQ(h1->it_type, AGG_STAT_TLV_BASELINE);
	EXPECT_EQ(h1->it_len, 2520);
	// No new traffic since the clear: both blocks alike; and each round
	// sums afresh, so one no engine answers publishes nothing.
	EXPECT_EQ(memcmp(t + 4, t + AGG_STAT_TLV_LEN + 4, sizeof(agg_statblk)), 0);
	agg_statblk got;
	memcpy(&got, t + 4, sizeof(got));
	EXPECT_EQ(got.bundle.c.in_packets, 0u);
	EXPECT_EQ(got.member[slot1].valid, 0u);
	// A member that leaves takes its slot's records with it.
	a->published.member[slot1].valid = 1;
	a->baseline.member[slot1].valid = 1;
	ASSERT_EQ(configure_member(&w.unit[1], w.f[1], 3, &w.rec, nullptr), 0);
	EXPECT_EQ(a->published.member[slot1].valid, 0u);
	EXPECT_EQ(a->baseline.member[slot1].valid, 0u);
	ASSERT_EQ(configure_member(&w.unit[0], w.f[0], 3, &w.rec, nullptr), 0);
	ASSERT_EQ(ae_iflconfig(w.d, l, 3, &u0.msg, nullptr), 0);
	ASSERT_EQ(ae_ifdconfig(w.d, 3, &w.rq.msg), 0);
	agg_bnodes_reset();
}


// A bundle unit starts down and is up while minimum-links member units
// count: members joining and leaving, a member's port or unit going down
// or up and a new minimum all move it.
TEST(AeBundleUnit, TheUnitFollowsItsMembersAgainstMinimumLinks)
{
	ae7_world w;
	ASSERT_TRUE(w.unit_with(0));
	ifl *l = w.l;
	EXPECT_TRUE(l->ifl_flags & 0x1) << "a unit without members starts down";
	// The unit's bandwidth is its counted members' sum while up, else 0.
	constexpr uint64_t G = 1000000000ull;
	w.unit[0].ifl_bandwidth = G;
	w.unit[1].ifl_bandwidth = G;
	struct row {
		const char *what;
		std::function<void()> act;
		bool down;
		uint64_t bw;
	};
	auto member_unit_flags = [&](int i, uint32_t flags) {
		w.unit[i].ifl_flags = flags;
		agg_linkstate_ifl_change(&w.unit[i]);
	};
	auto port = [&](int i, bool down) {
		w.member[i].ifd_ifflags = down ? 0x1 : 0;
		agg_linkstate_ifd_change(&w.member[i]);
	};
	const row rows[] = {
	    {"the first member joins", [&] { ASSERT_EQ(configure_member(&w.unit[0], nullptr, 1, &w.rec, &w.f[0]), 0); }, false, G},
	    {"the second joins", [&] { ASSERT_EQ(configure_member(&w.unit[1], nullptr, 1, &w.rec, &w.f[1]), 0); }, false, 2 * G},
	    {"minimum links 2", [&] { w.d->ifd_minlinks = 2; ae_bundlestate_ifd_change(w.d); }, false, 2 * G},
	    {"the first port goes down", [&] { port(0, true); }, true, 0},
	    {"it comes back", [&] { port(0, false); }, false, 2 * G},
	    {"the second member unit goes down", [&] { member_unit_flags(1, 0x2); }, true, 0},
	    {"minimum links 1", [&] { w.d->ifd_minlinks = 1; ae_bundlestate_ifd_change(w.d); }, false, G},
	    {"the first member leaves", [&] { ASSERT_EQ(configure_member(&w.unit[0], w.f[0], 3, &w.rec, nullptr), 0); }, true, 0},
	    {"the second member unit comes up", [&] { member_unit_flags(1, 0); }, false, G},
	};
	for (const row &r : rows) {
		r.act();
		EXPECT_EQ((l->ifl_flags & 0x1) != 0, r.down) << r.what;
		EXPECT_EQ(l->ifl_bandwidth, r.bw) << r.what;
	}
	ASSERT_EQ(configure_member(&w.unit[1], w.f[1], 3, &w.rec, nullptr), 0);
	EXPECT_TRUE(l->ifl_flags & 0x1) << "no member left";
	ASSERT_EQ(ae_iflconfig(w.d, l, 3, &w.u0.msg, nullptr), 0);
	ASSERT_EQ(ae_ifdconfig(w.d, 3, &w.rq.msg), 0);
	agg_bnodes_reset();
}

// Whether the member unit has children in the bundle unit's next hops.
bool
in_next_hops(ifl *bundle, const ifl *member)
{
	const agg_info *ai = rt_pfe_agg_info(bundle);
	for (const agg_member *m = ai != nullptr ? ai->ai_members : nullptr; m != nullptr; m = m->am_next)
		if (m->am_ifl == member)
			return true;
	return false;
}

// A joined member's next hops follow its state: its device down or, with
// LACP on, its port short of collecting and distributing takes them away,
// its unit going down too; coming back gives them again.
TEST(AeBundleUnit, MemberNextHopsFollowTheMembersState)
{
	ae7_world w;
	ASSERT_TRUE(w.unit_with(2));
	ifl *l = w.l;
	ae_device *a = ae_device_of(w.d);
	ASSERT_NE(a, nullptr);
	auto port_flags = [&](int i, uint32_t flags) {
		w.member[i].ifd_ifflags = flags;
		agg_linkstate_ifd_change(&w.member[i]);
	};
	auto unit_flags = [&](int i, uint32_t flags) {
		w.unit[i].ifl_flags = flags;
		agg_linkstate_ifl_change(&w.unit[i]);
	};
	// With LACP on the machines move the port; the test moves it by hand.
	auto mux = [&](int i, uint32_t state) {
		lacp_port *p = lacp_port_of(&w.member[i]);
		ASSERT_NE(p, nullptr);
		p->lp_mux_state = state;
		lacp_linkstate_ifd_change(p);
	};
	struct row {
		const char *what;
		std::function<void()> act;
		bool nh0, nh1;
	} rows[] = {
	    {"both joined and up", [] {}, true, true},
	    {"port 0 down", [&] { port_flags(0, 0x1); }, false, true},
	    {"port 0 loopback-down (0x08)", [&] { port_flags(0, 0x8); }, false, true},
	    {"port 0 up again", [&] { port_flags(0, 0); }, true, true},
	    {"unit 1 down", [&] { unit_flags(1, 0x2); }, true, false},
	    {"unit 1 up", [&] { unit_flags(1, 0); }, true, true},
	    {"LACP on: ports not collecting", [&] {
		    a->ad_lacp.al_mode = LACP_MODE_ACTIVE;
		    mux(0, LACP_MUX_ATTACHED);
		    mux(1, LACP_MUX_WAITING);
	    }, false, false},
	    {"port 1 collects and distributes", [&] { mux(1, LACP_MUX_COLLECTING_DISTRIBUTING); }, false, true},
	    {"unit 0 flaps up on a port that does not forward", [&] { unit_flags(0, 0); }, false, true},
	    {"port 0 collects and distributes", [&] { mux(0, LACP_MUX_COLLECTING_DISTRIBUTING); }, true, true},
	    {"port 1 falls back to attached", [&] { mux(1, LACP_MUX_ATTACHED); }, true, false},
	};
	for (const row &r : rows) {
		r.act();
		EXPECT_EQ(in_next_hops(l, &w.unit[0]), r.nh0) << r.what;
		EXPECT_EQ(in_next_hops(l, &w.unit[1]), r.nh1) << r.what;
	}
	a->ad_lacp.al_mode = LACP_MODE_OFF;
	w.take_down(2);
}

// A point change's TLV bytes for the unit.
std::vector<uint8_t>
tlv(uint16_t type, std::vector<uint8_t> value)
{
	std::vector<uint8_t> t(4);
	const uint16_t len = uint16_t(4 + value.size());
	memcpy(t.data(), &type, 2);
	memcpy(t.data() + 2, &len, 2);
	t.insert(t.end(), value.begin(), value.end());
	while (t.size() % 4)
		t.push_back(0);
	return t;
}

// A bundle unit keeps the redundancy items a point change gives it and
// shows them in its information instead of the device's; a refused change
// keeps the items as they were; a change without them is an Ethernet
// unit's.
TEST(AeBundleUnit, PointChangesStoreTheUnitsRedundancyItems)
{
	ae7_world w;
	ASSERT_TRUE(w.unit_with(0));
	ifl *l = w.l;
	auto change = [&](std::vector<uint8_t> info) {
		if_pointchange pc = {};
		pc.info = info.data();
		pc.infolen = uint32_t(info.size());
		return w.d->ifd_m.iflpointchange(w.d, l, &pc);
	};
	auto join = [](std::vector<std::vector<uint8_t>> parts) {
		std::vector<uint8_t> all;
		for (auto &p : parts)
			all.insert(all.end(), p.begin(), p.end());
		return all;
	};
	auto stored = [&]() {
		const agg_info_block *b = ae_ifl_info_block(l);
		return b != nullptr ? std::vector<uint8_t>(b->aib_data, b->aib_data + b->aib_len) :
		    std::vector<uint8_t>{};
	};
	EXPECT_EQ(ae_ifl_info_block(l), nullptr);
	const int base = if_pfe_agg_iflinfo(l, nullptr, 1);
	const auto r5 = tlv(197, {5}), g7 = tlv(198, {7}), g9 = tlv(198, {9}), g_long = tlv(198, {1, 2});
	struct row {
		const char *what;
		std::vector<uint8_t> info;
		int error;
		std::vector<uint8_t> after;
	} rows[] = {
	    {"the byte is appended", r5, 0, r5},
	    {"the group follows it", g7, 0, join({r5, g7})},
	    {"the same length overwrites", g9, 0, join({r5, g9})},
	    {"another length is refused, nothing taken", join({tlv(197, {6}), g_long}), EINVAL, join({r5, g9})},
	    {"an unknown TLV beside them is not applied", join({tlv(77, {1}), tlv(197, {8})}), 0,
	     join({tlv(197, {8}), g9})},
	};
	for (const row &r : rows) {
		EXPECT_EQ(change(r.info), r.error) << r.what;
		EXPECT_EQ(stored(), r.after) << r.what;
	}
	// The information carries the stored items after its object index.
	const std::vector<uint8_t> want = join({tlv(197, {8}), g9});
	ASSERT_EQ(if_pfe_agg_iflinfo(l, nullptr, 1), base + int(want.size()));
	std::vector<uint8_t> buf(size_t(base + want.size()) + 16, 0xee);
	ASSERT_EQ(if_pfe_agg_iflinfo(l, buf.data(), 1), base + int(want.size()));
	EXPECT_EQ(std::vector<uint8_t>(buf.begin() + base, buf.begin() + base + long(want.size())), want);
	EXPECT_EQ(buf[size_t(base) + want.size()], 0xee) << "nothing past the counted length";
	// Without those items the change is an Ethernet unit's: an unknown
	// TLV is refused there, and the items stay.
	EXPECT_EQ(change(tlv(77, {1})), EOPNOTSUPP);
	EXPECT_EQ(stored(), want);
	w.take_down(0);
}

// An engine's unit statistics reply for the unit and request id.
std::vector<uint8_t>
unit_reply(uint32_t ifl_index, uint16_t id)
{
	std::vector<uint8_t> m = ifm_reply(IF_MSG_IFL_STATS, IF_MSG_IFL_STATS_REPLY_LEN,
	    IF_MSG_IFL_STATS_REPLY_LEN);
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	be32_put(p, ifl_index);
	be64_put(p + 8, 40);
	be16_put(p + 96, id);
	return m;
}

// A bundle unit's request asks the engines for each member unit's own
// statistics too; the members' replies complete it without being summed
// as the bundle's, and a unit it did not ask for is no answer.
TEST(AeBundleUnit, TheRequestAsksForEachMembersOwnStatistics)
{
	ae7_world w;
	ASSERT_TRUE(w.unit_with(2));
	ifl *l = w.l;
	ifl stray = {};
	stray.ifl_unit = 5;
	ASSERT_EQ(ifl_attach(&w.member[0], &stray, 0), 0);	// on a member's port, in no bundle
	malloc_init(M_PFEIPC);
	malloc_init(M_PFEPEER);
	pfe_peer *p = gepeer::online_peer();
	ASSERT_NE(p, nullptr);
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
	ASSERT_EQ(if_pfe_ae_child_iflstat(req, l), 0);
	ASSERT_EQ(peer_flush(p), 0);
	std::vector<uint32_t> asked;
	for (const gepeer::wire &m : gepeer::wires) {
		ASSERT_EQ(m.subtype, IF_MSG_IFL_STATS);
		ASSERT_GE(m.payload.size(), 6u);
		EXPECT_EQ(gepeer::be16(&m.payload[4]), req->id);
		asked.push_back(gepeer::be32(&m.payload[0]));
	}
	std::sort(asked.begin(), asked.end());
	std::vector<uint32_t> want = {w.unit[0].ifl_index, w.unit[1].ifl_index};
	std::sort(want.begin(), want.end());
	EXPECT_EQ(asked, want);
	struct row {
		const char *what;
		ifl *unit;
		int state;
	} rows[] = {
	    {"a unit not asked for", &stray, PFESTAT_STATE_WAITING},
	    {"the first member", &w.unit[0], PFESTAT_STATE_WAITING},
	    {"the first member again", &w.unit[0], PFESTAT_STATE_WAITING},
	    {"the second member", &w.unit[1], PFESTAT_STATE_COMPLETE},
	};
	for (const row &r : rows) {
		std::vector<uint8_t> m = unit_reply(r.unit->ifl_index, req->id);
		EXPECT_EQ(if_pfe_stat_reply(reinterpret_cast<ipc_msg_hdr *>(m.data()), 0,
		    r.unit->ifl_ifd, r.unit), 0) << r.what;
		EXPECT_EQ(pfestat_req_state(req), r.state) << r.what;
	}
	EXPECT_EQ(reinterpret_cast<ifl_pfestat_req_t *>(req)->replies, 0u)
	    << "no member's counters are the bundle's";
	ifl_pfestat_req_free(req);
	pfe_peer_free(p);
	pfe_listener_init();
	gepeer::wires.clear();
	ifl_detach(&stray);
	w.take_down(2);
}

// A request relayed from another chassis: an engine's aggregate reply
// goes on to the switch-card chassis under the relay's id and names the
// engine chassis-wide; nothing of it is summed here.
std::vector<uint8_t> relayed;

TEST(AeBundleUnit, ARelayedRequestsReplyGoesOnUnsummed)
{
	ae7_world w;
	ASSERT_TRUE(w.unit_with(1));
	ifl *l = w.l;
	agg_stat_area *a = agg_stat_area_of(l);
	ASSERT_NE(a, nullptr);
	if_pfe_message_forward_to_scc = [](ipc_msg_hdr *m) {
		auto *b = reinterpret_cast<uint8_t *>(m);
		relayed.assign(b, b + sizeof(ipc_msg_hdr) + m->length);
		return 0;
	};
	relayed.clear();
	pfestat_req *req = nullptr;
	ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
	req->cflags |= PFESTAT_CF_RELAY;
	req->relay_id = 0x1234;
	ASSERT_EQ(pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_AGG_GET_INFO, 0, 1ull << 3), 0);
	auto r = agg_reply(req->id, 100, {{w.unit[0].ifl_index, 7}});
	EXPECT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, r.data(), 3), 0);
	ASSERT_EQ(relayed.size(), r.size());
	const uint8_t *out = relayed.data() + sizeof(ipc_msg_hdr);
	EXPECT_EQ(gepeer::be16(out + 1088), 0x1234) << "the relay's id";
	EXPECT_EQ(gepeer::be16(out + 1090), 3) << "the engine's chassis-wide index";
	EXPECT_EQ(be64_get(out + 8), 100u) << "the counters as the engine sent them";
	EXPECT_EQ(a->accum.bundle.c.in_packets, 0u);
	EXPECT_EQ(a->accum.member[w.member[0].ifd_agg_slot].valid, 0u);
	EXPECT_EQ(pfestat_req_state(req), PFESTAT_STATE_COMPLETE);
	if_pfe_message_forward_to_scc = nullptr;
	ifl_pfestat_req_free(req);
	w.take_down(1);
}

// The TLV types of a unit answer, in order.
std::vector<uint16_t>
tlv_types(const if_stats_desc &desc)
{
	return answer_tlv_types(desc, false);
}

TEST(AeBundleUnit, QueueCountersAreTheMembersSum)
{
	ae7_world w;
	ASSERT_NE(w.d, nullptr);
	w.d->ifd_nqueues = 4;
	// Each member unit keeps queue counters of its own: queue k counts
	// (member + 1) * 100 + k in its first counter, in all four blocks.
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(configure_member(&w.unit[i], nullptr, 1, &w.rec, &w.f[i]), 0);
		ASSERT_EQ(if_pfe_ifl_add(&w.unit[i]), 0);
		ASSERT_EQ(if_pfe_ifl_q_stats_alloc_n(&w.unit[i], 4, 4, 0), 0);
		if_pfe_ifl_qstats *q = if_pfe_ext(&w.unit[i])->pe_qstats;
		for (if_pfe_qarray *a : {q->qs_egress, q->qs_egress_saved, q->qs_ingress, q->qs_ingress_saved})
			for (int k = 0; k < 4; k++)
				a->qa_q[k].q[0] = uint64_t((i + 1) * 100 + k);
	}
	unit_request u0(0);
	ifl *l = nullptr;
	ASSERT_EQ(ae_iflconfig(w.d, nullptr, 1, &u0.msg, &l), 0);
	// The bundle unit's blocks: the bundle's four queues each way (type 29
	// queues ingress), and room for the answer's TLVs.
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	ASSERT_NE(x, nullptr);
	ASSERT_NE(x->pe_qstats, nullptr);
	if_pfe_ifl_qstats *q = x->pe_qstats;
	ASSERT_NE(q->qs_ingress, nullptr);
	EXPECT_EQ(q->qs_egress->qa_n, 4);
	EXPECT_EQ(q->qs_ingress_saved->qa_n, 4);
	EXPECT_EQ(x->pe_qbuf_len, 2 * AGG_STAT_TLV_LEN + 8 + 4 * (4 + if_pfe_qarray_len(4)));
	// A completed round: what the bundle held goes, the described members'
	// counters are summed (a member no reply described adds nothing).
	q->qs_egress->qa_q[3].q[5] = 77;
	agg_stat_area *a = agg_stat_area_of(l);
	struct { std::vector<std::pair<uint32_t, uint64_t>> described; uint64_t q3; } rounds[] = {
	    {{{w.unit[0].ifl_index, 3}, {w.unit[1].ifl_index, 4}}, 103 + 203},
	    {{{w.unit[1].ifl_index, 4}}, 203},
	};
	for (auto &r : rounds) {
		memset(static_cast<void *>(&a->accum), 0, sizeof(a->accum));
		pfestat_req *req = nullptr;
		ASSERT_EQ(ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l), 0);
		ASSERT_EQ(pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_AGG_GET_INFO, 0, 0x1), 0);
		auto reply = agg_reply(req->id, 10, r.described);
		ASSERT_EQ(if_pfe_driver_iflstat_ipc(w.d, l, reply.data(), 0), 0);
		if_pfe_ae_iflstat_post_proc(req, l);
		for (if_pfe_qarray *b : {q->qs_egress, q->qs_egress_saved, q->qs_ingress, q->qs_ingress_saved}) {
			EXPECT_EQ(b->qa_q[3].q[0], r.q3);
			EXPECT_EQ(b->qa_q[3].q[5], 0u);
		}
		ifl_pfestat_req_free(req);
	}
	// The answer: the queue TLVs follow 67 and 68 only on a scheduled
	// bundle, the ingress ones only when a member queues ingress.
	struct { uint16_t linkflags; uint16_t member_qflags; std::vector<uint16_t> types; } cases[] = {
	    {0, 0x04, {67, 68}},
	    {0x0010, 0, {67, 68, 179, 107, 108}},
	    {0x4000, 0x04, {67, 68, 179, 107, 108, 173, 174}},
	    {0x0400, 0x04, {67, 68, 179, 107, 108, 173, 174}},
	};
	for (auto &c : cases) {
		w.d->ifd_linkflags = c.linkflags;
		w.member[0].ifd_qflags = c.member_qflags;
		EXPECT_EQ(if_pfe_ae_ingress_q_supported(w.d), c.member_qflags != 0);
		if_stats_desc desc = {};
		ASSERT_EQ(if_pfe_ae_stat(w.d, 4, l, 0, &desc), 0);
		EXPECT_EQ(tlv_types(desc), c.types) << c.linkflags;
		if (c.types.size() > 2) {
			if_tlv h;
			memcpy(&h, static_cast<const uint8_t *>(desc.tlv) + 2 * AGG_STAT_TLV_LEN + 8, 4);
			EXPECT_EQ(h.it_len, 4 + if_pfe_qarray_len(4));
		}
	}
	for (int i = 0; i < 2; i++) {
		ASSERT_EQ(configure_member(&w.unit[i], w.f[i], 3, &w.rec, nullptr), 0);
		(void)if_pfe_iflconfig_delete(&w.unit[i]);
	}
	ASSERT_EQ(ae_iflconfig(w.d, l, 3, &u0.msg, nullptr), 0);
	ASSERT_EQ(ae_ifdconfig(w.d, 3, &w.rq.msg), 0);
	agg_bnodes_reset();
}

} // namespace
} // namespace lacptest

#include "net/if_stp.h"
#include "net/net_request.h"
#include "vlx/vlx_prodinfo.h"

namespace lacptest {
namespace {

struct stat_tlv {
	uint16_t type;
	std::vector<uint8_t> value;
};

// The TLVs of a device answer, in order, with their values.
std::vector<stat_tlv>
stat_tlvs(const if_stats_desc &desc)
{
	std::vector<stat_tlv> out;
	const auto *t = static_cast<const uint8_t *>(desc.tlv);
	for (uint32_t at = 0; t != nullptr && at + 4 <= desc.tlv_len;) {
		if_tlv h;
		memcpy(&h, t + at, sizeof(h));
		if (h.it_len < 4 || at + h.it_len > desc.tlv_len)
			break;
		out.push_back({h.it_type, std::vector<uint8_t>(t + at + 4, t + at + h.it_len)});
		at += (h.it_len + 3u) & ~3u;
	}
	return out;
}

std::vector<uint16_t>
types_of(const std::vector<stat_tlv> &v)
{
	std::vector<uint16_t> out;
	for (const stat_tlv &t : v)
		out.push_back(t.type);
	return out;
}

uint64_t
u64_at(const std::vector<uint8_t> &v, size_t off)
{
	uint64_t x = 0;
	if (off + 8 <= v.size())
		memcpy(&x, v.data() + off, 8);
	return x;
}

// The bundle ae7 alone; its going checks the delete.
struct ae7_alone : ae7_world {
	~ae7_alone()
	{
		if (d != nullptr)
			EXPECT_EQ(ae_ifdconfig(d, 3, &rq.msg), 0);
		d = nullptr;
		agg_bnodes_reset();
	}
};

TEST(AeDeviceStat, TheBlockCarriesBothCounterBlocksAndWhatTheDeviceHas)
{
	ae7_alone w;
	ASSERT_NE(w.d, nullptr);
	if_pfe_context *c = if_pfe_ctx(w.d);
	ASSERT_NE(c->pc_stat_tlv, nullptr);
	EXPECT_EQ(c->pc_stat_tlv_len, AGG_AE_STAT_BUF_LEN);
	const uint32_t q = if_pfe_qarray_len(4) + 4;
	struct row {
		const char *what;
		std::function<void()> setup;
		std::vector<uint16_t> types;
		std::vector<uint32_t> lens;
	} rows[] = {
	    {"no queues", [] {}, {6, 7}, {340, 340}},
	    // Type 29 queues ingress too.
	    {"four queues", [&] { w.d->ifd_nqueues = 4; ASSERT_EQ(ifd_q_stats_alloc(w.d), 0); },
	     {6, 7, 110, 111, 171, 172}, {340, 340, q, q, q, q}},
	    {"extra records", [&] { ASSERT_EQ(ifd_lsi_stats_alloc(w.d), 0); },
	     {6, 7, 110, 111, 171, 172, 154, 155}, {340, 340, q, q, q, q, 32, 32}},
	};
	for (row &r : rows) {
		SCOPED_TRACE(r.what);
		r.setup();
		c->pc_cur.pc_t[0] = 11;
		c->pc_saved.pc_t[0] = 3;
		if (c->pc_cur.pc_egress != nullptr)
			c->pc_cur.pc_egress->qa_q[2].q[1] = 77;
		// Counters as fresh as a refresh allows are not asked for again.
		ae_device_of(w.d)->ad_stat_time = ifd_pfestat_stamp();
		if_stats_desc desc = {};
		ASSERT_EQ(if_pfe_ae_stat(w.d, RTM_GET, nullptr, 0, &desc), 0);
		EXPECT_EQ(desc.tlv, c->pc_stat_tlv);
		auto t = stat_tlvs(desc);
		EXPECT_EQ(types_of(t), r.types);
		uint32_t total = 0;
		for (size_t i = 0; i < t.size() && i < r.lens.size(); i++) {
			EXPECT_EQ(t[i].value.size() + 4, r.lens[i]) << t[i].type;
			total += (r.lens[i] + 3u) & ~3u;
		}
		EXPECT_EQ(desc.tlv_len, total);
		EXPECT_EQ(desc.a_len, total);
		ASSERT_GE(t.size(), 2u);
		EXPECT_EQ(u64_at(t[0].value, 0), 11u);
		EXPECT_EQ(u64_at(t[1].value, 0), 3u);
		// The array pointers stay in the kernel.
		EXPECT_EQ(u64_at(t[0].value, 88) | u64_at(t[0].value, 92), 0u);
		if (t.size() > 2) {
			EXPECT_EQ(t[2].value[0], 4u) << "queue count";
			EXPECT_EQ(u64_at(t[2].value, 8 + 2 * 224 + 8), 77u);
		}
	}
	// Kinds: 3 is the traffic statistics, 1 and the rest are refused.
	if_stats_desc desc = {};
	EXPECT_EQ(if_pfe_ae_stat(w.d, RTM_GET, nullptr, 3, &desc), 0);
	EXPECT_EQ(if_pfe_ae_stat(w.d, RTM_GET, nullptr, 1, &desc), -1);
	EXPECT_EQ(if_pfe_ae_stat(w.d, RTM_GET, nullptr, 7, &desc), -1);
	// Operations below a get answer 0 and write nothing.
	memset(c->pc_stat_tlv, 0xee, 4);
	EXPECT_EQ(if_pfe_ae_stat(w.d, 3, nullptr, 0, &desc), 0);
	EXPECT_EQ(static_cast<uint8_t *>(c->pc_stat_tlv)[0], 0xee);
}

TEST(AeDeviceStat, QueueCountsThatDisagreeRefuseTheGetAndAClearMakesThemAgree)
{
	ae7_alone w;
	ASSERT_NE(w.d, nullptr);
	w.d->ifd_nqueues = 4;
	ASSERT_EQ(ifd_q_stats_alloc(w.d), 0);
	if_pfe_context *c = if_pfe_ctx(w.d);
	ae_device_of(w.d)->ad_stat_time = ifd_pfestat_stamp();
	// A baseline of three queues beside a current block of four.
	if_pfe_qarray *four = c->pc_saved.pc_egress;
	c->pc_saved.pc_egress = if_pfe_queue_counters_alloc(M_IFDEVICE, 3);
	ASSERT_NE(c->pc_saved.pc_egress, nullptr);
	if_stats_desc desc = {};
	LogCapture log;
	EXPECT_EQ(if_pfe_ae_stat(w.d, RTM_GET, nullptr, 0, &desc), -1);
	EXPECT_TRUE(log.has("inconsistent number of queues in PFE statistics, 4, 3\n"));
	EXPECT_EQ(desc.tlv, nullptr) << "nothing published";
	free(c->pc_saved.pc_egress, M_IFDEVICE);
	c->pc_saved.pc_egress = four;
	// A clear copies the current block, queues included, to the baseline:
	// the get then shows both alike.
	c->pc_cur.pc_t[4] = 123;
	c->pc_cur.pc_egress->qa_q[3].q[0] = 9;
	c->pc_cur.pc_ingress->qa_q[0].q[27] = 5;
	ASSERT_EQ(if_pfe_ae_stat(w.d, RTM_CLEAR, nullptr, 0, &desc), 0);
	EXPECT_EQ(c->pc_saved.pc_t[4], 123u);
	EXPECT_EQ(c->pc_saved.pc_egress->qa_q[3].q[0], 9u);
	EXPECT_EQ(c->pc_saved.pc_egress, four) << "the baseline keeps its own arrays";
	ASSERT_EQ(if_pfe_ae_stat(w.d, RTM_GET, nullptr, 0, &desc), 0);
	auto t = stat_tlvs(desc);
	ASSERT_EQ(types_of(t), (std::vector<uint16_t>{6, 7, 110, 111, 171, 172}));
	for (size_t i = 0; i < t.size(); i += 2)
		EXPECT_EQ(t[i].value, t[i + 1].value) << t[i].type;
}

TEST(AeDeviceStat, TheDeviceAsksTheEnginesWhenItsCountersAreStale)
{
	ae7_alone w;
	ASSERT_NE(w.d, nullptr);
	ae_device *a = ae_device_of(w.d);
	a->ad_stat_time = 0;
	if_stats_desc desc = {};
	ASSERT_EQ(if_pfe_ae_stat(w.d, RTM_GET, nullptr, 0, &desc), 0);
	EXPECT_NE(a->ad_stat_time, 0u) << "a round ran and was stamped";
	EXPECT_EQ(types_of(stat_tlvs(desc)), (std::vector<uint16_t>{6, 7}));
}

TEST(AeDeviceStat, ABundleKeepsAnStpIndexWhoseTrafficEndsItsBlock)
{
	ae7_alone w;
	ASSERT_NE(w.d, nullptr);
	// Without line cards there are no indexes.
	EXPECT_EQ(ae_device_of(w.d)->ad_stp_index, 0u);
	const int saved_product = vlx_product_type;
	vlx_product_type = 21;
	ifd *d = nullptr;
	ASSERT_EQ(w.rq.add("ae8", &d), 0);
	ASSERT_NE(d, nullptr);
	const uint16_t index = ae_device_of(d)->ad_stp_index;
	EXPECT_NE(index, 0u);
	stp_forw_state *rec = stp_by_index(index);
	ASSERT_NE(rec, nullptr);
	EXPECT_STREQ(rec->name, "ae8");
	EXPECT_EQ(rec->instance, STP_GLOBAL_INSTANCE);
	rec->reported_counters[1] = 42;
	ae_device_of(d)->ad_stat_time = ifd_pfestat_stamp();
	if_stats_desc desc = {};
	ASSERT_EQ(if_pfe_ae_stat(d, RTM_GET, nullptr, 0, &desc), 0);
	auto t = stat_tlvs(desc);
	ASSERT_EQ(types_of(t), (std::vector<uint16_t>{6, 7, 200, 199}));
	EXPECT_EQ(t[2].value.size(), 32u);
	EXPECT_EQ(u64_at(t[2].value, 8), 42u);
	// The index goes with the device: the name can be made again.
	ASSERT_EQ(ae_ifdconfig(d, 3, &w.rq.msg), 0);
	EXPECT_EQ(stp_get_idx("ae8", STP_GLOBAL_INSTANCE), nullptr);
	stp_remove_idx(index);
	ASSERT_EQ(w.rq.add("ae8", &d), 0);
	EXPECT_NE(ae_device_of(d)->ad_stp_index, 0u);
	const uint16_t again = ae_device_of(d)->ad_stp_index;
	ASSERT_EQ(ae_ifdconfig(d, 3, &w.rq.msg), 0);
	stp_remove_idx(again);
	// A name whose record exists already is refused, nothing made.
	stp_forw_state *taken = nullptr;
	ASSERT_EQ(stp_alloc_idx("ae9", STP_GLOBAL_INSTANCE, false, {}, 0, &taken), 0);
	EXPECT_EQ(w.rq.add("ae9", &d), EINVAL);
	EXPECT_EQ(d, nullptr);
	EXPECT_EQ(ifstats_find_ifd(0, 3, "ae9"), nullptr);
	EXPECT_EQ(stp_get_idx("ae9", STP_GLOBAL_INSTANCE), taken);
	const uint16_t ti = taken->index;
	EXPECT_EQ(stp_delete_idx(ti), 0);
	stp_remove_idx(ti);
	vlx_product_type = saved_product;
}

} // namespace
} // namespace lacptest
