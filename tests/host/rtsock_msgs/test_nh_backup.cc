// Next-hop messages and the backup routing engine: the object array of
// the objects behind a next hop (the backup's messages only), bridging
// interface lists carried both ways, and the interface list of a request
// read from a packet chain with its object-index block.

#include <algorithm>
#include <optional>

#include "../net/model_units.h"
#include "msgs_fixture.h"
#include "idl/rt_idl.h"
#include "machine/host_console.h"
#include "net/if_gen.h"
#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "netrtsock/rtsock_handlers.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/cons.h"
#include "sys/errno.h"

namespace msgtest {
namespace {

using nettest::as_backup;


// A daemon's indirect next hop over the multicast next hop of the units;
// null when refused.
rnh *
add_mcast(std::vector<uint32_t> &u, bool bridging)
{
	rnh_msg m = nh_msg(8, RNH_INDIRECT, 0);
	m.rnhm_fwd_type = RNH_MULTIRT;
	m.rnhm_info_kind = RNH_INFO_IFLIST;
	m.rnhm_nh_info = reinterpret_cast<uint8_t *>(u.data());
	m.rnhm_nh_info_len = uint32_t(4 * u.size());
	m.rnhm_mcast_flags = bridging ? RTS_RNH_LISTFLAG_BRIDGING : 0;
	return nh_added(m);
}

void
delete_nh(rnh *nh)
{
	EXPECT_EQ(nh_delete(nh->rnh_type, nh->rnh_index), 0);
}

mnh *
mcast_of(rnh *indirect)
{
	return reinterpret_cast<mnh *>(reinterpret_cast<rnhindr *>(indirect)->ind_fwd);
}

const rts_msg_info *
objects_of(const rts_hdr &h)
{
	for (uint32_t i = 0; i < h.rtm_ninfo; i++)
		if (h.rtm_info[i]->rmi_kind == 104)
			return h.rtm_info[i];
	return nullptr;
}

// (next hop) -> the backup's message names every object behind it in its
// slot, 0 in the rest; an ordinary build carries no array.
TEST(NextHopBackupMessages, OnlyTheBackupEngineGetsTheObjectArray)
{
	std::vector<uint32_t> u = nettest::first_units(2);
	ASSERT_EQ(u.size(), 2u);
	rnh *uni = nh_add_unicast();
	ASSERT_NE(uni, nullptr);
	std::vector<uint32_t> one = {u[0]}, two = {u[0], u[1]};
	rnh *plain = add_mcast(two, false), *bridged = add_mcast(one, true);
	ASSERT_NE(plain, nullptr);
	ASSERT_NE(bridged, nullptr);
	mnh *pm = mcast_of(plain), *bm = mcast_of(bridged);
	ASSERT_EQ(pm->base.rnh_type, RNH_MULTIRT);
	ASSERT_EQ(bm->base.rnh_type, RNH_MULTIRT);
	auto mcast_slots = [](rnh *top, mnh *m, bool bridging) {
		std::vector<obj_slot> s = {{0, top->rnh_index}, {1, m->base.rnh_index},
		    {2, m->mnh_iflist->ifle_index}};
		if (bridging)
			s.push_back({3, RTS_RNH_OBJ_FLAG_BRIDGING});
		for (uint32_t i = 0; i < m->mnh_nchildren; i++)
			s.push_back({7 + i, m->mnh_children[i]->rnh_index});
		return s;
	};
	struct kase {
		const char *what;
		rnh *nh;
		std::vector<obj_slot> set;
	} cases[] = {
	    {"unicast: itself twice", uni, {{0, uni->rnh_index}, {1, uni->rnh_index}}},
	    {"indirect over multicast: the multicast one is final", plain,
		mcast_slots(plain, pm, false)},
	    {"over a bridging list: its mark in slot 3", bridged, mcast_slots(bridged, bm, true)},
	    {"the multicast next hop itself", &pm->base, mcast_slots(&pm->base, pm, false)},
	};
	for (const kase &c : cases) {
		SCOPED_TRACE(c.what);
		msglist out;
		ASSERT_EQ(rts_rnhmput(2, 0, c.nh, 1, &out.head), 0);
		ASSERT_EQ(rts_rnhmput(2, 0, c.nh, 0, &out.head), 0);
		decoded backup, ordinary;
		ASSERT_TRUE(roundtrip(out.at(0), backup));
		ASSERT_TRUE(roundtrip(out.at(1), ordinary));
		EXPECT_EQ(objects_of(ordinary.body<rnh_msg>()->rnhm_hdr), nullptr);
		expect_objects(objects_of(backup.body<rnh_msg>()->rnhm_hdr), c.set);
		EXPECT_EQ(backup.body<rnh_msg>()->rnhm_nh_idx.nhx_index, c.nh->rnh_index);
	}
	{
		// The most members a multicast next hop has take slots 7 to 38,
		// short of the route-data slot.
		SCOPED_TRACE("the most members");
		ASSERT_EQ(pm->mnh_nchildren, 0u) << "the test's units have no member links";
		for (rnh *&child : pm->mnh_children)
			child = uni;
		pm->mnh_nchildren = MAX_MNH_CHILDREN;
		msglist out;
		int error = rts_rnhmput(2, 0, plain, 1, &out.head);
		pm->mnh_nchildren = 0;
		for (rnh *&child : pm->mnh_children)
			child = nullptr;
		ASSERT_EQ(error, 0);
		decoded backup;
		ASSERT_TRUE(roundtrip(out.head, backup));
		std::vector<obj_slot> want = {{0, plain->rnh_index}, {1, pm->base.rnh_index},
		    {2, pm->mnh_iflist->ifle_index}};
		for (uint32_t i = 0; i < uint32_t(MAX_MNH_CHILDREN); i++)
			want.push_back({RTS_RT_OBJ_MCAST_MEMBERS + i, uni->rnh_index});
		EXPECT_EQ(want.back().id, RTS_RT_OBJ_DATA_NH - 2);
		expect_objects(objects_of(backup.body<rnh_msg>()->rnhm_hdr), want);
		EXPECT_EQ(backup.body<rnh_msg>()->rnhm_member_count, uint32_t(MAX_MNH_CHILDREN));
	}
	delete_nh(bridged);
	delete_nh(plain);
	delete_nh(uni);
}

// A request's list-flags bit 0 marks its list as a bridging list, whose
// multicast next hop lives in the IPv4 layer-2 table; without it the list
// and its next hop are ordinary ones.
TEST(NextHopBackupMessages, ABridgingListGoesToTheLayer2Table)
{
	std::vector<uint32_t> u = nettest::first_units(2);
	ASSERT_EQ(u.size(), 2u);
	std::vector<uint32_t> one = {u[1]}, two = {u[0], u[1]};
	struct {
		const char *what;
		std::vector<uint32_t> *units;
		bool bridging;
	} cases[] = {
	    {"bridging", &one, true},
	    {"ordinary", &two, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		rnh *nh = add_mcast(*c.units, c.bridging);
		ASSERT_NE(nh, nullptr);
		mnh *m = mcast_of(nh);
		EXPECT_EQ(iflist_flag_test(m->mnh_iflist, IFLT_IPV4_MCAST), c.bridging);
		EXPECT_EQ((m->mnh_flags & MNH_FLAGS_L2) != 0, c.bridging);
		EXPECT_EQ(m->mnh_table_kind, c.bridging ? MNH_TABLE_IPV4_L2 : MNH_TABLE_IPV4);
		// Either table answers for the list's index.
		EXPECT_EQ(mnh_getmnh(m->mnh_iflist->ifle_index, 2), &m->base);
		delete_nh(nh);
	}
}

TEST(NextHopBackupMessages, AFreedListLosesItsMark)
{
	std::vector<uint32_t> u = nettest::first_units(1);
	ASSERT_EQ(u.size(), 1u);
	iflist *l = nullptr;
	ASSERT_EQ(iflt_find_idl(u.data(), 1, IFLT_IPV6_MCAST, &l, 0), 0);
	EXPECT_FALSE(iflist_flag_test(l, IFLT_IPV6_MCAST));
	ASSERT_EQ(iflist_flag_set(l, IFLT_IPV6_MCAST), 0);
	EXPECT_TRUE(iflist_flag_test(l, IFLT_IPV6_MCAST));
	EXPECT_FALSE(iflist_flag_test(l, IFLT_IPV4_MCAST)) << "marks are per table";
	EXPECT_EQ(iflist_flag_set(l, 3), EINVAL);
	uint16_t index = l->ifle_index;
	iflt_free(l, IFLT_IPV6_MCAST);
	ASSERT_EQ(iflt_find_idl(u.data(), 1, IFLT_IPV6_MCAST, &l, index), 0);
	EXPECT_EQ(l->ifle_index, index);
	EXPECT_FALSE(iflist_flag_test(l, IFLT_IPV6_MCAST));
	iflt_free(l, IFLT_IPV6_MCAST);
}

// The master's object array of a next-hop request: a replicating backup
// takes the list's index and bridging mark from it, a master neither.
TEST(NextHopBackupMessages, TheBackupTakesTheMastersListIndexAndMark)
{
	std::vector<uint32_t> u = nettest::first_units(1);
	ASSERT_EQ(u.size(), 1u);
	iftlv_type_id_idx_idl entries[2] = {{0, RTS_RNH_OBJ_LIST, 777},
	    {0, RTS_RNH_OBJ_FLAGS, RTS_RNH_OBJ_FLAG_BRIDGING}};
	rts_msg_info item{};
	item.rmi_kind = 104;
	item.rmi_u.rmi_tis.tis_items = entries;
	item.rmi_u.rmi_tis.tis_count = 2;
	rts_msg_info *items[1] = {&item};
	rnh_msg m = nh_msg(1, RNH_INDIRECT, 0);
	m.rnhm_hdr.rtm_info = items;
	m.rnhm_hdr.rtm_ninfo = 1;
	m.rnhm_nh_info = reinterpret_cast<uint8_t *>(u.data());
	m.rnhm_nh_info_len = 4;
	struct {
		const char *what;
		bool backup;
		uint32_t entries;
		bool taken;
	} cases[] = {
	    {"master", false, 2, false},
	    {"backup", true, 2, true},
	    {"backup, an array without the list's slots", true, 0, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::optional<as_backup> role;
		if (c.backup)
			role.emplace();
		item.rmi_u.rmi_tis.tis_count = c.entries;
		iflist *l = nullptr;
		ASSERT_EQ(rts_rnhmproc_iflist_idl(IFLT_IPV4_MCAST, &l, &m), 0);
		EXPECT_EQ(l->ifle_index == 777, c.taken);
		EXPECT_EQ(iflist_flag_test(l, IFLT_IPV4_MCAST), c.taken);
		iflt_free(l, IFLT_IPV4_MCAST);
	}
}

// An information block with one object-index TLV of the given entries.
struct info_area {
	uint8_t data[64] = {};
	if_info info = {data, 0, IFINFO_EMPTY};
	explicit info_area(std::vector<if_obj_entry> e)
	{
		(void)if_info_obj_index(&info, uint32_t(e.size()), e.data(), 0);
	}
};

// (units in a packet, offset, role, information block) -> (error, the
// list's members, index and mark); a block that cannot be read is logged.
TEST(NextHopBackupMessages, AnInterfaceListFromAPacket)
{
	std::vector<uint32_t> u = nettest::first_units(2);
	ASSERT_EQ(u.size(), 2u);
	idltest::bytes pkt(4 + 8, 0xee);
	memcpy(pkt.data() + 4, &u[1], 4);
	memcpy(pkt.data() + 8, &u[0], 4);
	info_area objects({{0, RTS_RNH_OBJ_LIST, 901}, {0, RTS_RNH_OBJ_FLAGS, 0x40}});
	info_area unreadable({});
	unreadable.info.state = IFINFO_EMPTY;
	struct {
		const char *what;
		int len, off;
		bool backup;
		const if_info *info;
		int error;
		uint16_t index;	// 0: any
		bool bridging;
	} cases[] = {
	    {"two units after a word, sorted", 8, 4, false, nullptr, 0, 0, false},
	    {"a master numbers the list itself", 8, 4, false, &objects.info, 0, 0, false},
	    {"a backup takes index and mark", 8, 4, true, &objects.info, 0, 901, true},
	    {"a backup without a block", 8, 4, true, nullptr, 0, 0, false},
	    {"an unreadable block", 8, 4, true, &unreadable.info, EINVAL, 0, false},
	    {"no units", 0, 4, false, nullptr, EINVAL, 0, false},
	    {"past the chain", 8, 8, false, nullptr, EINVAL, 0, false},
	};
	static bool console;
	if (!console)
		cninit();
	console = true;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::optional<as_backup> role;
		if (c.backup)
			role.emplace();
		host_console_clear();
		mbuf *m = idltest::chain(pkt, 5);
		iflist *l = nullptr;
		EXPECT_EQ(rts_rnhmproc_iflist(IFLT_IPV4_MCAST, m, c.len, c.off, &l, c.info), c.error);
		idltest::drop(m);
		bool logged = std::string(host_console_text()).find(
		    "rts_rnhmproc_iflist: Error 22 parsing info!") != std::string::npos;
		EXPECT_EQ(logged, c.info == &unreadable.info);
		if (c.error != 0) {
			EXPECT_EQ(l, nullptr);
			continue;
		}
		ASSERT_NE(l, nullptr);
		ASSERT_EQ(l->ifle_count, 2);
		EXPECT_EQ(l->ifle_members[0], std::min(u[0], u[1]));
		EXPECT_EQ(l->ifle_members[1], std::max(u[0], u[1]));
		if (c.index != 0)
			EXPECT_EQ(l->ifle_index, c.index);
		else
			EXPECT_NE(l->ifle_index, 901);
		EXPECT_EQ(iflist_flag_test(l, IFLT_IPV4_MCAST), c.bridging);
		iflt_free(l, IFLT_IPV4_MCAST);
	}
}

// (route's kernel flags, audience, op) -> the generic info TLVs of a
// route whose next hop a request's option block fixed: its family and its
// logical-interface index, as that block gave them.
TEST(RouteBackupMessages, AFixedNextHopsFamilyAndInterfaceGoToTheBackup)
{
	rnh *nh = nh_add_unicast();
	ASSERT_NE(nh, nullptr);
	uint8_t saved_af = nh->rnh_af;
	uint32_t saved_ifl = nh->rnh_iflidx;
	nh->rnh_af = 2;
	nh->rnh_iflidx = 0x01020377;
	struct {
		const char *what;
		uint8_t kflags;
		int for_backup, op;
		bool tlvs;
	} cases[] = {
	    {"fixed, for the backup", RTKF_NH_FIXED, 1, 1, true},
	    {"fixed, a change for the backup", RTKF_NH_FIXED, 1, 2, true},
	    {"fixed, a deletion", RTKF_NH_FIXED, 1, 3, false},
	    {"fixed, for a listener", RTKF_NH_FIXED, 0, 1, false},
	    {"not fixed", 0, 1, 1, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		alignas(8) uint8_t route_mem[sizeof(rt) + 16] = {};
		rt *r = reinterpret_cast<rt *>(route_mem);
		r->rt_nh = nh;
		r->rt_kflags = c.kflags;
		r->rt_plen = 8;
		r->rt_key[0] = 10;
		msglist out;
		ASSERT_EQ(rts_rtmput(c.op, 0, 2, 0, r, nullptr, c.for_backup, &out.head), 0);
		decoded rd;
		ASSERT_TRUE(roundtrip(out.head, rd));
		const rt_msg *m = rd.body<rt_msg>();
		EXPECT_EQ(m->rtm_tlvinfo, c.tlvs ? 1 : 0);
		const rts_msg_info *tlv = nullptr;
		for (uint32_t i = 0; i < m->rtm_hdr.rtm_ninfo; i++)
			if (m->rtm_hdr.rtm_info[i]->rmi_kind == 255)
				tlv = m->rtm_hdr.rtm_info[i];
		ASSERT_EQ(tlv != nullptr, c.tlvs);
		if (!c.tlvs)
			continue;
		ASSERT_EQ(tlv->rmi_u.rmi_generic.itg_len, 16u);
		const uint8_t want[16] = {1, 0, 5, 0, 2, 0, 0, 0, 2, 0, 8, 0, 0x77, 0x03, 0x02, 0x01};
		EXPECT_EQ(memcmp(tlv->rmi_u.rmi_generic.itg_data, want, 16), 0);
	}
	nh->rnh_af = saved_af;
	nh->rnh_iflidx = saved_ifl;
	delete_nh(nh);
}

// A daemon's route add of 203.0.113.0/24 in the IPv4 table over its
// discard next hop, with a generic info item of the given bytes when any.
struct route_add {
	uint8_t key[4] = {203, 0, 113, 0};
	std::vector<uint8_t> opts;
	rts_msg_info item = {};
	rts_msg_info *items[1] = {&item};
	rt_msg m = {};
	explicit route_add(std::vector<uint8_t> o) : opts(std::move(o))
	{
		m.rtm_hdr.rtm_type = 2;
		m.rtm_hdr.rtm_version = 93;
		m.rtm_hdr.rtm_op = 1;
		m.rtm_af = 2;
		m.rtm_table_idx = 0;
		m.rtm_rt_kind = 1;
		m.rtm_nh_type = RNH_DISCARD;
		m.rtm_prefix = {24, key, 4};
		if (opts.empty())
			return;
		item.rmi_kind = 255;
		item.rmi_u.rmi_generic.itg_data = opts.data();
		item.rmi_u.rmi_generic.itg_len = uint32_t(opts.size());
		m.rtm_hdr.rtm_info = items;
		m.rtm_hdr.rtm_ninfo = 1;
	}
};

// (the route message's generic info) -> the handler's result, where the
// route's next hop stands, and the generic info the backup engine's
// message of that route carries: what the request's block fixed, as the
// master's message would give it again.
TEST(RouteBackupMessages, ARouteMessagesOptionsReachTheBackup)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	rnh *nh = t->rtb_nh_discard;
	ASSERT_NE(nh, nullptr);
	const uint8_t saved_af = nh->rnh_af;
	const uint16_t saved_kflags = nh->rnh_kflags;
	const std::vector<uint8_t> fixing = {1, 0, 5, 0, 28, 0, 0, 0, 2, 0, 8, 0, 0x77, 3, 2, 1};
	struct {
		const char *what;
		std::vector<uint8_t> opts;
		int want;
		bool fixed;
	} cases[] = {
	    {"family and interface", fixing, 0, true},
	    {"no generic info", {}, 0, false},
	    {"only an unknown item", {7, 0, 8, 0, 1, 2, 3, 4}, 0, false},
	    {"a short block", {1, 0, 5}, 0, false},
	    {"a four-byte family", {1, 0, 8, 0, 28, 0, 0, 0}, EINVAL, false},
	};
	static rtcb daemon;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		nh->rnh_iflidx = 0;
		nh->rnh_kflags = saved_kflags;
		route_add add(c.opts);
		msglist none;
		uint32_t routes = t->rtb_routes;
		ASSERT_EQ(rts_rtmproc(&add.m, &none.head, &daemon), c.want);
		EXPECT_EQ(none.count(), 0);
		rt *r = t->rtb_ops->rn_find(t, 24, add.key, 1, 0, 0, 0);
		if (c.want != 0) {
			EXPECT_EQ(r, nullptr);
			EXPECT_EQ(t->rtb_routes, routes);
			EXPECT_EQ(nh->rnh_iflidx, 0u);
			EXPECT_EQ(nh->rnh_kflags, saved_kflags);
			continue;
		}
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(nh->rnh_af, c.fixed ? 28 : 2);
		EXPECT_EQ(nh->rnh_iflidx, c.fixed ? 0x01020377u : 0u);
		msglist out;
		ASSERT_EQ(rts_rtmput(1, 0, 2, 0, r, nullptr, 1, &out.head), 0);
		decoded rd;
		ASSERT_TRUE(roundtrip(out.head, rd));
		const rt_msg *m = rd.body<rt_msg>();
		EXPECT_EQ(m->rtm_tlvinfo, c.fixed ? 1 : 0);
		const rts_msg_info *tlv = rts_msg_info_find(&m->rtm_hdr, 255);
		ASSERT_EQ(tlv != nullptr, c.fixed);
		if (c.fixed) {
			ASSERT_EQ(tlv->rmi_u.rmi_generic.itg_len, fixing.size());
			EXPECT_EQ(std::vector<uint8_t>(tlv->rmi_u.rmi_generic.itg_data,
			    tlv->rmi_u.rmi_generic.itg_data + fixing.size()), fixing);
		}
		route_add del({});
		del.m.rtm_hdr.rtm_op = 3;
		ASSERT_EQ(rts_rtmproc(&del.m, &none.head, &daemon), 0);
	}
	nh->rnh_af = saved_af;
	nh->rnh_iflidx = 0;
	nh->rnh_kflags = saved_kflags;
}

// (route data) -> slot 40 of the backup's object array: the next hop a
// route data block of kind 10 names; nothing for other data.
TEST(RouteBackupMessages, TheNextHopOfTheRouteDataInSlot40)
{
	rnh *data_nh = nh_add_unicast();
	rnh *route_nh = nh_add_unicast();
	ASSERT_NE(data_nh, nullptr);
	ASSERT_NE(route_nh, nullptr);
	rtdata_nh names = {nullptr, nullptr, RTD_KIND_NH, 0, data_nh};
	rtdata_nh empty = {nullptr, nullptr, RTD_KIND_NH, 0, nullptr};
	rtdata_nh other = {nullptr, nullptr, 7, 0, data_nh};
	struct {
		const char *what;
		rtdata_nh *data;
		uint32_t slot40;
	} cases[] = {
	    {"kind 10 names a next hop", &names, data_nh->rnh_index},
	    {"kind 10 without one", &empty, 0},
	    {"another kind", &other, 0},
	    {"no route data", nullptr, 0},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		alignas(8) uint8_t route_mem[sizeof(rt) + 16] = {};
		rt *r = reinterpret_cast<rt *>(route_mem);
		r->rt_nh = route_nh;
		r->rt_data = reinterpret_cast<rtdata *>(c.data);
		r->rt_plen = 8;
		r->rt_key[0] = 10;
		msglist out;
		ASSERT_EQ(rts_rtmput(1, 0, 2, 0, r, nullptr, 1, &out.head), 0);
		decoded rd;
		ASSERT_TRUE(roundtrip(out.head, rd));
		std::vector<obj_slot> want = {{0, route_nh->rnh_index}, {1, route_nh->rnh_index}};
		if (c.slot40 != 0)
			want.push_back({RTS_RT_OBJ_DATA_NH, c.slot40});
		expect_objects(objects_of(rd.body<rt_msg>()->rtm_hdr), want);
	}
	delete_nh(route_nh);
	delete_nh(data_nh);
}

// A replicated engine's multicast next hop (type 10) named by its
// interfaces: (role, family, info, table) -> the handler's result, the
// next hop made under the master's index over the list of those
// interfaces, with the bridging mark the message gives.
TEST(NextHopBackupMessages, TheMastersMulticastNextHopByItsInterfaces)
{
	std::vector<uint32_t> u = nettest::first_units(2);
	ASSERT_EQ(u.size(), 2u);
	std::vector<uint32_t> odd = {u[0], u[1]};
	struct {
		const char *what;
		bool backup;
		uint8_t family;
		uint32_t info_len;
		uint16_t table;
		bool bridging;
		int want;
	} cases[] = {
	    {"on the master", false, 2, 8, 0, false, EOPNOTSUPP},
	    {"on the backup", true, 2, 8, 0, false, 0},
	    {"on the backup, bridging", true, 2, 8, 0, true, 0},
	    {"on the backup, IPv6", true, 28, 8, 0, false, 0},
	    {"another family", true, 5, 8, 0, false, EINVAL},
	    {"no interfaces", true, 2, 0, 0, false, EINVAL},
	    {"a partial index", true, 2, 6, 0, false, EINVAL},
	    {"a missing table", true, 2, 8, 4000, false, ENOENT},
	};
	const uint32_t index = 120001;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::optional<as_backup> role;
		if (c.backup)
			role.emplace();
		rnh_msg m = nh_msg(1, RNH_MULTIRT, index);
		m.rnhm_family = c.family;
		m.rnhm_table = c.table;
		m.rnhm_info_kind = RNH_INFO_IFLIST;
		m.rnhm_nh_info = reinterpret_cast<uint8_t *>(odd.data());
		m.rnhm_nh_info_len = c.info_len;
		m.rnhm_mcast_flags = c.bridging ? RTS_RNH_LISTFLAG_BRIDGING : 0;
		msglist none;
		ASSERT_EQ(rts_rnhmproc(&m, &none.head, nullptr), c.want);
		rnh *nh = rnh_lookup(index);
		if (c.want != 0) {
			EXPECT_EQ(nh, nullptr);
			continue;
		}
		ASSERT_NE(nh, nullptr);
		EXPECT_EQ(nh->rnh_type, RNH_MULTIRT);
		EXPECT_EQ(nh->rnh_af, c.family);
		iflist *l = mnh_iflist(nh);
		ASSERT_NE(l, nullptr);
		ASSERT_EQ(l->ifle_count, 2);
		int space = c.family == 2 ? IFLT_IPV4_MCAST : IFLT_IPV6_MCAST;
		EXPECT_EQ(iflist_flag_test(l, space), c.bridging);
		// The list's one holder is the next hop: the request's reference
		// went with the request.
		EXPECT_EQ(l->ifle_refcnt, 1u);
		// The same add again finds it; a change of this type is the
		// dispatcher's to refuse.
		EXPECT_EQ(rts_rnhmproc(&m, &none.head, nullptr), EEXIST);
		m.rnhm_hdr.rtm_op = 2;
		EXPECT_EQ(rts_rnhmproc(&m, &none.head, nullptr), EOPNOTSUPP);
		EXPECT_EQ(nh_delete(RNH_MULTIRT, index), 0);
	}
}

} // namespace
} // namespace msgtest
