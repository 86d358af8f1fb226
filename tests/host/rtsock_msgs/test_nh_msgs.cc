// Next-hop and composite next-hop messages: (request, state) -> (error,
// replies, state after), bad input refused with nothing changed, and the
// built messages as a daemon decodes them.

#include "../net/model_units.h"
#include "msgs_fixture.h"
#include "idl/rt_idl.h"
#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "sys/errno.h"

namespace msgtest {
namespace {

int
count_nexthops()
{
	int n = 0;
	rnh_walk([](void *arg, rnh *) { ++*static_cast<int *>(arg); return 0; }, 0, &n);
	return n;
}

TEST(NextHopMessages, RequestsAndReplies)
{
	// The index is learnt from the first reply.
	uint32_t idx = 0;
	struct step {
		const char *what;
		int op;
		bool named;		// the request names the next hop's index
		int error;
		int reply_op;		// 0: no reply
		bool exists_after;
	} steps[] = {
	    {"add-and-get", 8, false, 0, 4, true},
	    {"add-and-get of the existing one", 8, true, 0, 4, true},
	    {"add of the existing one", 1, true, EEXIST, 0, true},
	    {"get", 4, true, 0, 4, true},
	    {"delete", 3, true, 0, 0, false},
	    {"get after delete", 4, true, ENOENT, 0, false},
	    {"delete again", 3, true, ENOENT, 0, false},
	};
	for (auto &s : steps) {
		rnh_msg m = nh_msg(s.op, RNH_UNICAST, s.named ? idx : 0);
		msglist reply;
		EXPECT_EQ(rts_rnhmproc(&m, &reply.head, nullptr), s.error) << s.what;
		ASSERT_EQ(reply.count(), s.reply_op ? 1 : 0) << s.what;
		if (s.reply_op) {
			decoded d;
			ASSERT_TRUE(roundtrip(reply.head, d)) << s.what;
			auto *r = d.body<rnh_msg>();
			EXPECT_EQ(d.msg.rmsg_type, 10u);
			EXPECT_EQ(r->rnhm_hdr.rtm_op, s.reply_op) << s.what;
			EXPECT_EQ(r->rnhm_hdr.rtm_version, 96) << s.what;
			EXPECT_EQ(r->rnhm_hdr.rtm_seq, 41u) << s.what;
			EXPECT_EQ(r->rnhm_type, RNH_UNICAST) << s.what;
			EXPECT_EQ(r->rnhm_family, 2) << s.what;
			EXPECT_EQ(r->rnhm_ifl_idx.iflx_index, 1u) << s.what;
			if (idx == 0)
				idx = r->rnhm_nh_idx.nhx_index;
			EXPECT_EQ(r->rnhm_nh_idx.nhx_index, idx) << s.what;
			rnh *nh = rnh_lookup(idx);
			ASSERT_NE(nh, nullptr);
			EXPECT_EQ(r->rnhm_refcount, nh->rnh_refcnt);
			EXPECT_EQ(r->rnhm_kflags, nh->rnh_kflags);
		}
		ASSERT_NE(idx, 0u) << s.what;
		EXPECT_EQ(rnh_lookup(idx) != nullptr, s.exists_after) << s.what;
	}
}

TEST(NextHopMessages, BadInputIsRefusedBeforeAnyChange)
{
	static uint8_t good_gw[8] = {8, 2, 0, 0, 192, 0, 2, 1};
	static uint8_t zero_len[8] = {0, 2};
	static uint8_t long_len[8] = {12, 2};
	static uint8_t info6[8] = {};
	struct {
		const char *what;
		void (*spoil)(rnh_msg &);
		int error;
	} cases[] = {
	    {"gateway length byte 0", [](rnh_msg &m) { m.rnhm_gateway = zero_len; m.rnhm_gateway_len = 8; }, EMSGSIZE},
	    {"gateway longer than its buffer", [](rnh_msg &m) { m.rnhm_gateway = long_len; m.rnhm_gateway_len = 8; }, EMSGSIZE},
	    {"gateway pointer missing", [](rnh_msg &m) { m.rnhm_gateway_len = 8; }, EMSGSIZE},
	    {"second address longer than its buffer",
		[](rnh_msg &m) {
			m.rnhm_gateway = good_gw;
			m.rnhm_gateway_len = 8;
			m.rnhm_local_addr = long_len;
			m.rnhm_local_addr_len = 8;
		},
		EMSGSIZE},
	    {"op 0", [](rnh_msg &m) { m.rnhm_hdr.rtm_op = 0; }, EINVAL},
	    {"op 10", [](rnh_msg &m) { m.rnhm_hdr.rtm_op = 10; }, EINVAL},
	    {"list info without info", [](rnh_msg &m) { m.rnhm_info_kind = RNH_INFO_LIST; }, EINVAL},
	    {"service info on a unicast", [](rnh_msg &m) { m.rnhm_info_kind = RNH_INFO_SERVICE; m.rnhm_nh_info = info6; m.rnhm_nh_info_len = 8; }, EINVAL},
	    {"flood kind 4",
		[](rnh_msg &m) {
			m.rnhm_type = RNH_FLOOD;
			m.rnhm_info_kind = RNH_INFO_FLOOD;
			m.rnhm_flood_group = 4;
		},
		EINVAL},
	    {"unknown info kind on an add", [](rnh_msg &m) { m.rnhm_info_kind = 9; }, EINVAL},
	    {"interface list on a unicast add", [](rnh_msg &m) { m.rnhm_info_kind = RNH_INFO_IFLIST; m.rnhm_nh_info = info6; m.rnhm_nh_info_len = 4; }, EOPNOTSUPP},
	    {"multicast interface list not in words", [](rnh_msg &m) { m.rnhm_type = RNH_INDIRECT; m.rnhm_fwd_type = RNH_MULTIRT; m.rnhm_info_kind = RNH_INFO_IFLIST; m.rnhm_nh_info = info6; m.rnhm_nh_info_len = 6; }, EINVAL},
	    {"multicast interface list of a missing interface", [](rnh_msg &m) { static uint32_t missing = 0xfffff0; m.rnhm_type = RNH_INDIRECT; m.rnhm_fwd_type = RNH_MULTIRT; m.rnhm_info_kind = RNH_INFO_IFLIST; m.rnhm_nh_info = reinterpret_cast<uint8_t *>(&missing); m.rnhm_nh_info_len = 4; }, EINVAL},
	    {"multicast next hop added directly", [](rnh_msg &m) { m.rnhm_type = RNH_MULTIRT; m.rnhm_info_kind = RNH_INFO_IFLIST; m.rnhm_nh_info = info6; m.rnhm_nh_info_len = 4; }, EOPNOTSUPP},
	    {"info not in whole words",
		[](rnh_msg &m) {
			m.rnhm_info_kind = RNH_INFO_LIST;
			m.rnhm_nh_info = info6;
			m.rnhm_nh_info_len = 6;
		},
		EINVAL},
	};
	int before = count_nexthops();
	for (auto &c : cases) {
		rnh_msg m = nh_msg(8, RNH_UNICAST, 0);
		c.spoil(m);
		msglist reply;
		EXPECT_EQ(rts_rnhmproc(&m, &reply.head, nullptr), c.error) << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
		EXPECT_EQ(count_nexthops(), before) << c.what;
	}
}

TEST(NextHopMessages, AMulticastRequestsListIsFoundFromItsUnits)
{
	uint32_t units[2] = {};
	const int found = nettest::first_units(units, 2);
	ASSERT_GE(found, 1);
	rnh_msg m = nh_msg(1, RNH_INDIRECT, 0);
	m.rnhm_fwd_type = RNH_MULTIRT;
	m.rnhm_info_kind = RNH_INFO_IFLIST;
	m.rnhm_nh_info = reinterpret_cast<uint8_t *>(units);
	m.rnhm_nh_info_len = uint32_t(4 * found);
	iflist *a = nullptr, *b = nullptr;
	ASSERT_EQ(rts_rnhmproc_iflist_idl(IFLT_IPV4_MCAST, &a, &m), 0);
	ASSERT_NE(a, nullptr);
	ASSERT_EQ(a->ifle_count, found);
	EXPECT_EQ(memcmp(a->ifle_members, units, 4u * found), 0);
	// The same units find the same list, one more reference each time.
	ASSERT_EQ(rts_rnhmproc_iflist_idl(IFLT_IPV4_MCAST, &b, &m), 0);
	EXPECT_EQ(a, b);
	uint32_t refs = a->ifle_refcnt;
	iflt_free(b, IFLT_IPV4_MCAST);
	EXPECT_EQ(a->ifle_refcnt, refs - 1);
	iflt_free(a, IFLT_IPV4_MCAST);
	// A unit that does not exist finds no list.
	uint32_t missing = 0xfffff0;
	m.rnhm_nh_info = reinterpret_cast<uint8_t *>(&missing);
	m.rnhm_nh_info_len = 4;
	EXPECT_NE(rts_rnhmproc_iflist_idl(IFLT_IPV4_MCAST, &a, &m), 0);
	EXPECT_EQ(a, nullptr);
}

TEST(NextHopMessages, BuiltMessageCarriesTagAddersAndDeletion)
{
	rnh *nh = nh_add_unicast();
	ASSERT_NE(nh, nullptr);
	uint16_t saved = nh->rnh_kflags;
	uint32_t saved_adders[2] = {nh->rnh_adders[0], nh->rnh_adders[1]};
	nh->rnh_kflags |= RNHKF_DECOUPLED;
	nh->rnh_adders[0] = 0x11223344;
	nh->rnh_adders[1] = 0x55;
	msglist list;
	ASSERT_EQ(rts_rnhmput(4, 9, nh, false, &list.head), 0);
	rts_rnh_ifstate rec{};
	rec.del.rnh_index = nh->rnh_index;
	rec.del.rnh_type = nh->rnh_type;
	rec.del.rnh_af = 2;
	rec.del.rnh_kflags = nh->rnh_kflags;
	ASSERT_EQ(rts_rnhdelmput(&rec.ifs, &list.head), 0);
	nh->rnh_kflags = saved;
	nh->rnh_adders[0] = saved_adders[0];
	nh->rnh_adders[1] = saved_adders[1];
	ASSERT_EQ(list.count(), 2);

	decoded d;
	ASSERT_TRUE(roundtrip(list.at(0), d));
	auto *m = d.body<rnh_msg>();
	EXPECT_EQ(m->rnhm_tlv_info_flag, 1);
	ASSERT_EQ(m->rnhm_hdr.rtm_ninfo, 1u);
	const rts_msg_info *item = m->rnhm_hdr.rtm_info[0];
	ASSERT_EQ(item->rmi_kind, 255u);
	ASSERT_EQ(item->rmi_u.rmi_generic.itg_len, 12u);
	const uint8_t *t = item->rmi_u.rmi_generic.itg_data;
	const uint8_t want[12] = {5, 0, 12, 0, 0x44, 0x33, 0x22, 0x11, 0x55, 0, 0, 0};
	EXPECT_EQ(0, memcmp(t, want, 12)) << "TLV 5: the adder set";

	decoded del;
	ASSERT_TRUE(roundtrip(list.at(1), del));
	auto *dm = del.body<rnh_msg>();
	EXPECT_EQ(dm->rnhm_hdr.rtm_op, 3);
	EXPECT_EQ(dm->rnhm_hdr.rtm_seq, 0u);
	EXPECT_EQ(dm->rnhm_nh_idx.nhx_index, nh->rnh_index);
	EXPECT_EQ(dm->rnhm_type, RNH_UNICAST);
	EXPECT_EQ(dm->rnhm_info_kind, 0);
	EXPECT_EQ(dm->rnhm_refcount, 0u);

	EXPECT_EQ(nh_delete(RNH_UNICAST, nh->rnh_index), 0);
}

// A route through a list next hop carries one member record per member:
// its type, index, weight and token, as a daemon decodes them.
TEST(RouteMessages, AListRouteCarriesItsMembers)
{
	uint32_t members[2] = {};
	for (uint32_t &idx : members) {
		rnh *nh = nh_add_unicast(uint8_t(&idx == &members[0] ? 0 : 1));
		ASSERT_NE(nh, nullptr);
		idx = nh->rnh_index;
	}
	ASSERT_NE(members[0], members[1]);
	uint8_t entries[2 * RNHLIST_ENTRY_LEN] = {};
	for (int i = 0; i < 2; i++) {
		uint8_t *e = entries + i * RNHLIST_ENTRY_LEN;
		uint16_t len = RNHLIST_ENTRY_LEN, weight = uint16_t(10 + i);
		memcpy(e, &len, 2);
		memcpy(e + 8, &members[i], 4);
		memcpy(e + 92, &weight, 2);
	}
	rnh *list = nullptr;
	ASSERT_EQ(rnhlist_request(rt_table_find(2, 0), RNH_UNILIST, sizeof entries, entries, 0, 2,
	    &list), 0);
	alignas(8) uint8_t route_mem[sizeof(rt) + 16] = {};
	rt *r = reinterpret_cast<rt *>(route_mem);
	r->rt_nh = list;
	r->rt_plen = 32;
	const uint8_t key[4] = {10, 9, 8, 7};
	memcpy(r->rt_key, key, 4);
	EXPECT_EQ(rts_rtmsglen(list), 2 * RTS_RT_MEMBER_LEN);
	EXPECT_EQ(rts_rtmsglen(rnh_lookup(members[0])), 0u) << "a unicast next hop has none";
	msglist out;
	ASSERT_EQ(rts_rtmput(4, 5, 2, 0, r, nullptr, 0, &out.head), 0);
	decoded d;
	ASSERT_TRUE(roundtrip(out.head, d));
	auto *m = d.body<rt_msg>();
	EXPECT_EQ(m->rtm_nh_type, RNH_UNILIST);
	EXPECT_EQ(m->rtm_nh_idx.nhx_index, list->rnh_index);
	EXPECT_EQ(m->rtm_nhinfo_kind, 3);
	ASSERT_EQ(m->rtm_nhinfo_len, 2 * RTS_RT_MEMBER_LEN);
	for (int i = 0; i < 2; i++) {
		SCOPED_TRACE(i);
		const uint8_t *e = m->rtm_nhinfo + i * RTS_RT_MEMBER_LEN;
		rnh *mem = rnh_lookup(members[i]);
		uint16_t len, weight, token;
		uint32_t index, final_index;
		memcpy(&len, e, 2);
		memcpy(&index, e + 8, 4);
		memcpy(&final_index, e + 12, 4);
		memcpy(&weight, e + 92, 2);
		memcpy(&token, e + 96, 2);
		EXPECT_EQ(len, RTS_RT_MEMBER_LEN);
		EXPECT_EQ(e[2], RNH_UNICAST);
		EXPECT_EQ(e[3], mem->rnh_flags);
		EXPECT_EQ(index, members[i]);
		EXPECT_EQ(final_index, members[i]);
		EXPECT_EQ(weight, 10 + i);
		EXPECT_EQ(token, mem->rnh_token);
	}
	rnh_unref(list);
	for (uint32_t idx : members)
		EXPECT_EQ(nh_delete(RNH_UNICAST, idx), 0);
}

// The object array built for the backup engine: (route's next hop, its
// reverse-path next hop) -> the index in every slot, 0 in the rest; a
// message for a plain listener carries no array.
TEST(RouteMessages, BuiltForTheBackupEngineTheRouteCarriesItsObjectIndexes)
{
	uint32_t units[2] = {};
	const int found = nettest::first_units(units, 2);
	ASSERT_GE(found, 1);
	// A list needs two members: the first is the route's final next hop.
	rnh *uni[2] = {};
	uint8_t entries[2 * RNHLIST_ENTRY_LEN] = {};
	for (int i = 0; i < 2; i++) {
		uni[i] = nh_add_unicast(uint8_t(i));
		ASSERT_NE(uni[i], nullptr);
		uint16_t elen = RNHLIST_ENTRY_LEN;
		memcpy(entries + i * RNHLIST_ENTRY_LEN, &elen, 2);
		memcpy(entries + i * RNHLIST_ENTRY_LEN + 8, &uni[i]->rnh_index, 4);
	}
	rnh *list = nullptr;
	ASSERT_EQ(rnhlist_request(rt_table_find(2, 0), RNH_UNILIST, sizeof entries, entries, 0, 2,
	    &list), 0);
	rnh *mc = nullptr;
	ASSERT_EQ(mnh_request_by_idl(2, units, uint16_t(4 * found), &mc), 0);
	ASSERT_NE(mc, nullptr);
	rnh_ref(mc);
	auto *m = reinterpret_cast<mnh *>(mc);
	iflist *rpflist = nullptr;
	ASSERT_EQ(iflt_find_idl(units, found, IFLT_NH, &rpflist, 0), 0);
	rnh *rpf = nullptr;
	ASSERT_EQ(iflt_nhrequest(0, 1, rpflist, &rpf, 0), 0);
	ASSERT_NE(rpf, nullptr);

	// The test's units carry no IPv4 family, so the multicast next hop
	// has no members of its own: the unicast ones stand in while built.
	ASSERT_EQ(m->mnh_nchildren, 0u);
	m->mnh_children[0] = uni[0];
	m->mnh_children[1] = uni[1];
	m->mnh_nchildren = 2;
	std::vector<obj_slot> mcast = {{0, mc->rnh_index}, {1, mc->rnh_index},
	    {2, m->mnh_iflist->ifle_index}};
	for (uint32_t i = 0; i < m->mnh_nchildren; i++)
		mcast.push_back({7 + i, m->mnh_children[i]->rnh_index});
	struct kase {
		const char *what;
		rnh *nh, *rpfnh;
		std::vector<obj_slot> set;
	} cases[] = {
	    {"unicast", uni[1], nullptr, {{0, uni[1]->rnh_index}, {1, uni[1]->rnh_index}}},
	    {"list: the final next hop is its first member", list, nullptr,
		{{0, list->rnh_index}, {1, uni[0]->rnh_index}}},
	    {"multicast: its list and members", mc, nullptr, mcast},
	    {"reverse-path interface list", uni[0], rpf,
		{{0, uni[0]->rnh_index}, {1, uni[0]->rnh_index}, {4, rpflist->ifle_index},
		    {5, rpf->rnh_index}}},
	    {"no next hop", nullptr, nullptr, {}},
	};
	for (const kase &c : cases) {
		SCOPED_TRACE(c.what);
		alignas(8) uint8_t route_mem[sizeof(rt) + 16] = {};
		rt *r = reinterpret_cast<rt *>(route_mem);
		r->rt_nh = c.nh;
		r->rt_rpfnh = c.rpfnh;
		r->rt_plen = 24;
		const uint8_t key[3] = {10, 1, 2};
		memcpy(r->rt_key, key, 3);
		msglist out;
		ASSERT_EQ(rts_rtmput(1, 0, 2, 0, r, nullptr, 1, &out.head), 0);
		ASSERT_EQ(rts_rtmput(1, 0, 2, 0, r, nullptr, 0, &out.head), 0);
		decoded backup, plain;
		ASSERT_TRUE(roundtrip(out.at(0), backup));
		ASSERT_TRUE(roundtrip(out.at(1), plain));
		EXPECT_EQ(plain.body<rt_msg>()->rtm_hdr.rtm_ninfo, 0u);
		const rts_hdr &h = backup.body<rt_msg>()->rtm_hdr;
		ASSERT_EQ(h.rtm_ninfo, 1u);
		expect_objects(h.rtm_info[0], c.set);
		EXPECT_EQ(backup.body<rt_msg>()->rtm_prefix.pfx_plen, 24);
	}
	m->mnh_nchildren = 0;
	m->mnh_children[0] = m->mnh_children[1] = nullptr;
	EXPECT_EQ(mcast.size(), 5u);
	EXPECT_NE(rpflist->ifle_index, 0u);
	rnh_unref(rpf);
	iflt_free(rpflist, IFLT_NH);
	rnh_unref(mc);
	rnh_unref(list);
	for (rnh *u : uni)
		EXPECT_EQ(nh_delete(RNH_UNICAST, u->rnh_index), 0);
}

TEST(CompositeNextHopMessages, RefusedRequests)
{
	struct {
		const char *what;
		int op;
		uint32_t index;
		int error;
	} cases[] = {
	    {"op 0", 0, 5, EOPNOTSUPP},
	    {"clear", 6, 5, EOPNOTSUPP},
	    {"get without an index", 4, 0, EINVAL},
	    {"change without an index", 2, 0, EINVAL},
	    {"delete without an index", 3, 0, EINVAL},
	};
	for (auto &c : cases) {
		rnhc_msg m{};
		m.rnhcm_hdr.rtm_type = 83;
		m.rnhcm_hdr.rtm_op = uint8_t(c.op);
		m.rnhcm_nh_idx.nhx_index = c.index;
		m.rnhcm_family = 2;
		msglist reply;
		EXPECT_EQ(rts_nh_composite_mproc(&m, &reply.head, nullptr), c.error) << c.what;
		EXPECT_EQ(reply.count(), 0) << c.what;
	}
	// Only composite next hops are built as composite messages.
	rnh plain{};
	plain.rnh_type = RNH_UNICAST;
	msglist l;
	EXPECT_EQ(rts_nhc_mput(4, 1, 0, &plain, 0, &l.head), EINVAL);
	EXPECT_EQ(l.count(), 0);
	rts_rnh_ifstate rec{};
	rec.del.rnh_type = RNH_COMPOSITE;
	rec.del.rnh_index = 4242;
	rec.del.rnh_af = 2;
	ASSERT_EQ(rts_rnhdelmput(&rec.ifs, &l.head), 0);
	decoded d;
	ASSERT_TRUE(roundtrip(l.head, d));
	EXPECT_EQ(d.msg.rmsg_type, 83u);
	EXPECT_EQ(d.body<rnhc_msg>()->rnhcm_nh_idx.nhx_index, 4242u);
	EXPECT_EQ(d.body<rnhc_msg>()->rnhcm_hdr.rtm_op, 3);
}

} // namespace
} // namespace msgtest
