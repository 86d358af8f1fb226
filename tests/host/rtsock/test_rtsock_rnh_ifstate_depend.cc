// Next hops in the ifstate queue reach a client after the records they
// name, whatever the queue order: the entries of a family-fixed next hop's
// own family, the unit a route-bound discard or local next hop stands for,
// the unit whose link state a unicast next hop follows, a service's
// target, a composite's components and derived next hops. And the filter objects through which
// a socket's programs judge tables, routes and next hops.

#include <map>
#include <string>
#include <vector>

#include "machine/host_console.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netrtsock/rtsock_if_ifstate.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/cons.h"
#include "sys/socket.h"

#include "../socket/socket_fixture.h"
#include "ifstate_stack.h"
#include "rt_ifstate_boot.h"
#include "../../../user/librtsock/rtsock_client.h"
#include "../../../user/librtsock/rtsc_filter.h"

namespace kernel {
namespace rnh_ifstate_depend_test {

const rts_ifstate_client_methods quiet = {};

using V = std::vector<std::string>;
using Names = std::map<rts_ifstate *, std::string>;

struct NextHopOrder : SocketTest {
	rtb *t = nullptr;
	rts_ifstate_client *engine = nullptr;

	void SetUp() override
	{
		rt_ifstate_test_boot();
		SocketTest::SetUp();
		if (rts_ifstate_client_types[IFSTATE_CLIENT_PFE] == nullptr)
			rts_ifstate_client_type_register(IFSTATE_CLIENT_PFE, &quiet);
		t = rt_table_find(AF_INET_RT, 0);
		ASSERT_NE(t, nullptr);
	}

	void TearDown() override
	{
		close_engine();
		SocketTest::TearDown();
	}

	// A forwarding-engine client that reads what is queued from now on.
	void open_engine()
	{
		close_engine();
		ASSERT_EQ(rts_ifstate_client_open(&engine, IFSTATE_CLIENT_PFE, ~0ull, 0, 0, 0, "e"), 0);
	}

	void close_engine()
	{
		if (engine != nullptr)
			rts_ifstate_client_close(engine);
		engine = nullptr;
	}

	// The named records in the order the engine receives them, reading
	// to the end of the queue.
	V order(const Names &names)
	{
		V seen;
		while (rts_ifstate *rec = rts_ifstate_get_next(engine)) {
			auto it = names.find(rec);
			if (it != names.end())
				seen.push_back(it->second);
			rts_ifstate_dispose(rec, engine);
		}
		return seen;
	}

	// A published next hop of the kind given over the family, with one
	// reference: dropping it releases the next hop.
	static rnh *make(uint8_t type, iff *f, uint8_t flags = 0, size_t size = sizeof(rnh))
	{
		rnh *nh = rnh_alloc2(size, 0, 0);
		EXPECT_NE(nh, nullptr);
		if (nh == nullptr)
			return nullptr;
		nh->rnh_type = type;
		nh->rnh_iff = f;
		nh->rnh_flags = uint8_t(RNHF_REFCOUNTED | RNHF_CORE_FREES | flags);
		nh->rnh_output = ifoutput_discard;
		rnh_ref(nh);
		rnh_attach(nh);
		return nh;
	}
};

TEST_F(NextHopOrder, AFamilyFixedNextHopWaitsForTheAddOfItsOwnFamilysEntries)
{
	struct Row {
		const char *what;
		uint8_t af;		// the next hop's own family
		bool name_other;	// the daemon named the other unit
		bool on_other;		// where the own family's entry is added
		V want;
	} rows[] = {
	    {"own unit", AF_INET6, false, false, {"inet6", "nh"}},
	    {"the unit named", AF_INET6, true, true, {"inet6", "nh"}},
	    {"own unit, another named", AF_INET6, true, false, {"inet6", "nh"}},
	    {"the unit's family is its own", AF_INET, true, true, {"nh", "inet6"}},
	    {"no unit named", AF_INET6, false, true, {"nh", "inet6"}},
	};
	for (const Row &row : rows) {
		Stack a, b;
		a.attach("ge-6/0/0", 1);
		b.attach("ge-6/0/1", 1);
		open_engine();
		rnh *nh = make(RNH_UNICAST, &a.fam);
		rnh_af_info fixed = {row.af, row.name_other ? b.unit.ifl_index : 0, 0};
		ASSERT_EQ(rnh_set_af_flags_and_pfe(nh, &fixed), 0);
		// The entry comes after the next hop in the queue.
		iff own{};
		own.iff_af = AF_INET6;
		ASSERT_EQ(iff_attach(row.on_other ? &b.unit : &a.unit, &own), 0);
		EXPECT_EQ(order({{nh->rnh_ifstate, "nh"}, {own.iff_ifstate, "inet6"}}), row.want)
		    << row.what;
		// Only its add holds the next hop back: a later change does not.
		rnh_change(nh);
		iff_change(&own);
		EXPECT_EQ(order({{nh->rnh_ifstate, "nh"}, {own.iff_ifstate, "inet6"}}),
		    (V{"nh", "inet6"})) << row.what;
		rnh_unref(nh);
		close_engine();
		iff_detach(&own);
		b.detach();
		a.detach();
	}
}

TEST_F(NextHopOrder, ARouteBoundNextHopWaitsForTheAddOfTheRoutesUnit)
{
	struct Row {
		uint8_t type;
		uint8_t flags;
		V want;
	} rows[] = {
	    {RNH_LOCAL, RNHF_ROUTE_UNIT, {"unit", "nh"}},
	    {RNH_DISCARD, RNHF_ROUTE_UNIT, {"unit", "nh"}},
	    {RNH_LOCAL, 0, {"nh", "unit"}},
	    {RNH_DISCARD, 0, {"nh", "unit"}},
	    {RNH_RECEIVE, RNHF_ROUTE_UNIT, {"nh", "unit"}},
	};
	Stack a;
	a.attach("ge-6/1/0", 1);
	for (const Row &row : rows) {
		open_engine();
		rnh *nh = make(row.type, &a.fam, row.flags);
		// The unit the route names is added after the next hop.
		Stack b;
		b.attach("ge-6/1/1", 4);
		const uint8_t key[4] = {10, 66, 1, 0};
		rt *r = rt_add(t, 24, key, 0, RT_DAEMON, b.unit.ifl_index, 0, t->rtb_nh_discard,
		    nullptr);
		ASSERT_NE(r, nullptr);
		nh->rnh_link = r;
		const Names names = {{nh->rnh_ifstate, "nh"}, {b.unit.ifl_ifstate, "unit"}};
		EXPECT_EQ(order(names), row.want) << int(row.type) << "/" << int(row.flags);
		rnh_change(nh);
		rts_ifl_ifstate_change(&b.unit, 1);
		EXPECT_EQ(order(names), (V{"nh", "unit"})) << "a change of the unit holds nothing";
		nh->rnh_link = nullptr;
		rt_delete(t, r);
		rnh_unref(nh);
		close_engine();
		b.detach();
	}
	a.detach();
}

TEST_F(NextHopOrder, AUnicastNextHopWaitsForAnyOperationOfAUnitWhoseLinkStateItFollows)
{
	struct Row {
		uint8_t type;
		uint8_t encaps;
		V want;
	} rows[] = {
	    {RNH_UNICAST, 17, {"unit", "nh"}},
	    {RNH_UNICAST, 19, {"unit", "nh"}},
	    {RNH_UNICAST, 37, {"unit", "nh"}},
	    {RNH_UNICAST, 18, {"nh", "unit"}},
	    {RNH_UNICAST, 0, {"nh", "unit"}},
	    {RNH_DISCARD, 17, {"nh", "unit"}},
	};
	for (const Row &row : rows) {
		Stack a;
		a.attach("so-6/2/0", 2);
		a.unit.ifl_encaps = row.encaps;
		rnh *nh = make(row.type, &a.fam);
		open_engine();
		// The unit's change is queued after the next hop's.
		rnh_change(nh);
		rts_ifl_ifstate_change(&a.unit, 1);
		EXPECT_EQ(order({{nh->rnh_ifstate, "nh"}, {a.unit.ifl_ifstate, "unit"}}), row.want)
		    << int(row.type) << " over encapsulation " << int(row.encaps);
		rnh_unref(nh);
		close_engine();
		a.detach();
	}
}

TEST_F(NextHopOrder, AServiceNextHopWaitsForTheAddOfTheNextHopItForwardsThrough)
{
	Stack a;
	a.attach("ge-6/5/0", 1);
	for (bool held : {true, false}) {
		open_engine();
		rnh *target = make(RNH_UNICAST, &a.fam);
		rnh *service = make(RNH_SERVICE, &a.fam, 0, sizeof(rnh_service));
		if (held)
			reinterpret_cast<rnh_service *>(service)->sv_fwd = target;
		// The engines learn of the target only now: its add goes behind
		// the service's.
		rnh_set_pfe(target, 1);
		const Names names = {{target->rnh_ifstate, "target"}, {service->rnh_ifstate, "service"}};
		EXPECT_EQ(order(names), held ? (V{"target", "service"}) : (V{"service", "target"}));
		reinterpret_cast<rnh_service *>(service)->sv_fwd = nullptr;
		rnh_unref(service);
		rnh_unref(target);
		close_engine();
	}
	a.detach();
}

// Composite next hops, built through the request dispatcher.
struct CompositeOrder : NextHopOrder {
	int (*saved_derive)(rnh *, rnh_comp_list **, bool *) = nullptr;
	Stack a;
	std::vector<rnh *> members;

	void SetUp() override
	{
		NextHopOrder::SetUp();
		// The engines' derivation stays out: the requests give the lists.
		saved_derive = rnh_comp_alloc_derived_nh;
		rnh_comp_alloc_derived_nh = nullptr;
		a.attach("ge-6/3/0", 1);
		for (int i = 0; i < 3; i++)
			members.push_back(make(RNH_UNICAST, &a.fam));
	}

	void TearDown() override
	{
		close_engine();
		for (rnh *m : members)
			rnh_unref(m);
		a.detach();
		rnh_comp_alloc_derived_nh = saved_derive;
		NextHopOrder::TearDown();
	}

	static void tlv(std::vector<uint8_t> &b, uint16_t type, const std::vector<uint8_t> &v)
	{
		size_t at = b.size();
		uint16_t len = uint16_t(4 + v.size());
		b.resize(at + ((len + 3u) & ~3u));
		memcpy(&b[at], &type, 2);
		memcpy(&b[at + 2], &len, 2);
		memcpy(&b[at + 4], v.data(), v.size());
	}

	static std::vector<uint8_t> list(const std::vector<rnh *> &nhs)
	{
		std::vector<uint8_t> v(4 + 4 * nhs.size());
		uint16_t n = uint16_t(nhs.size());
		memcpy(v.data(), &n, 2);
		for (size_t i = 0; i < nhs.size(); i++)
			memcpy(v.data() + 4 + 4 * i, &nhs[i]->rnh_index, 4);
		return v;
	}

	// A composite of the function over the components, with the derived
	// list when one is given; it holds the daemon's reference.
	static rnh *composite(uint16_t func, const std::vector<rnh *> &comps,
	    const std::vector<rnh *> &derived)
	{
		std::vector<uint8_t> opts;
		tlv(opts, RNH_COMP_TLV_FUNC, {uint8_t(func), uint8_t(func >> 8), 0, 0});
		tlv(opts, RNH_COMP_TLV_NHLIST, list(comps));
		if (!derived.empty())
			tlv(opts, RNH_COMP_TLV_DERIVED, list(derived));
		rnh *nh = nullptr;
		rnh_req rq = {};
		rq.rnh_req_op = 1;
		rq.af = AF_INET;
		rq.type = RNH_COMPOSITE;
		rq.include_composite = 1;
		rq.result = &nh;
		rq.options = opts.data();
		rq.optlen = uint16_t(opts.size());
		EXPECT_EQ(rnh_request(&rq, nullptr), 0);
		return nh;
	}

	// Which of the composite and the member changed after it the engine
	// receives first.
	V after_changes(rnh *comp, rnh *member)
	{
		open_engine();
		rnh_change(comp);
		rnh_change(member);
		return order({{comp->rnh_ifstate, "comp"}, {member->rnh_ifstate, "member"}});
	}
};

TEST_F(CompositeOrder, WaitsForAnyOperationOfItsComponentsAndDerivedNextHops)
{
	struct Row {
		const char *what;
		uint16_t func;
		std::vector<int> comps;
		std::vector<int> derived;
		int changed;
		V want;
	} rows[] = {
	    {"a component", 1, {0, 1}, {2}, 1, {"member", "comp"}},
	    {"a derived next hop", 1, {0, 1}, {2}, 2, {"member", "comp"}},
	    {"a next hop it does not name", 1, {0}, {}, 1, {"comp", "member"}},
	    {"a function without components", 3, {0, 1}, {}, 1, {"comp", "member"}},
	    {"a function without components, an empty list", 4, {}, {}, 1, {"comp", "member"}},
	};
	for (const Row &row : rows) {
		std::vector<rnh *> comps, derived;
		for (int i : row.comps)
			comps.push_back(members[size_t(i)]);
		for (int i : row.derived)
			derived.push_back(members[size_t(i)]);
		rnh *comp = composite(row.func, comps, derived);
		ASSERT_NE(comp, nullptr) << row.what;
		EXPECT_EQ(after_changes(comp, members[size_t(row.changed)]), row.want) << row.what;
		close_engine();
		rnh_unref(comp);
	}
}

TEST_F(CompositeOrder, AComponentThatHasGoneIsSaidAndSkipped)
{
	rnh *comp = composite(1, {members[0], members[1]}, {});
	ASSERT_NE(comp, nullptr);
	auto *c = reinterpret_cast<rnh_comp *>(comp);
	uint32_t held = c->rnh_comp_nh_list->idx[0];
	uint32_t gone = 0x7fff0;
	ASSERT_EQ(rnh_lookup(gone), nullptr);
	c->rnh_comp_nh_list->idx[0] = gone;
	static bool console;
	if (!console)
		cninit();
	console = true;
	host_console_clear();
	EXPECT_EQ(after_changes(comp, members[1]), (V{"member", "comp"}));
	std::string said = host_console_text();
	EXPECT_NE(said.find("rts_rnh_ifstate_depend(): component rnh idx " +
	    std::to_string(gone) + " missing from comp-nh " + std::to_string(comp->rnh_index)),
	    std::string::npos) << said;
	c->rnh_comp_nh_list->idx[0] = held;
	close_engine();
	rnh_unref(comp);
}

// The objects a socket's filter programs judge, under the report bit of
// each type; nothing once the object is gone.
TEST_F(NextHopOrder, FilterObjectsAreTheLiveTableRouteAndNextHop)
{
	Stack a;
	a.attach("ge-6/4/0", 1);
	open_engine();	// holds the records past their deletes
	rnh *nh = make(RNH_UNICAST, &a.fam);
	const uint8_t key[4] = {10, 66, 4, 0};
	rt *r = rt_add(t, 24, key, 0, RT_DAEMON, a.unit.ifl_index, 0, nh, nullptr);
	ASSERT_NE(r, nullptr);
	struct Row {
		rts_ifstate *record;
		int kind;
		void *object;
	} rows[] = {
	    {t->rtb_ifstate, RTS_BIT_RTB, t},
	    {r->rt_ifstate, RTS_BIT_RT, r},
	    {nh->rnh_ifstate, RTS_BIT_NH, nh},
	};
	for (const Row &row : rows) {
		const rts_ifstate_methods *m = rts_ifstate_type_methods(row.record->ifs_ident.type);
		ASSERT_NE(m->filter_object, nullptr);
		int kind = -1;
		EXPECT_EQ(m->filter_object(row.record, &kind), row.object);
		EXPECT_EQ(kind, row.kind);
		rts_ifstate_ref(row.record);
	}
	rt_delete(t, r);
	rnh_unref(nh);
	for (const Row &row : rows) {
		if (row.object == t)
			continue;	// the table stays
		int kind = -1;
		EXPECT_EQ(rts_ifstate_type_methods(row.record->ifs_ident.type)->filter_object(
		    row.record, &kind), nullptr) << row.kind;
		EXPECT_EQ(kind, row.kind);
	}
	for (const Row &row : rows)
		rts_ifstate_unref(row.record);
	close_engine();
	a.detach();
}

// An ifstate-mode socket whose route program takes /24 routes receives
// those and not the others.
TEST_F(NextHopOrder, ARouteProgramChoosesTheRoutesAnIfstateSocketReads)
{
	static rtsc_filter plen24;
	rtsc_filter_init(&plen24);
	rtsc_filter_load(&plen24, "rt_plen");
	rtsc_filter_int(&plen24, 24);
	rtsc_filter_op(&plen24, RTSC_FOP_EQ, 0);
	int s = sock(AF_ROUTE, SOCK_SEQPACKET);
	rtsc_filter_opt opt = {};
	opt.flags = 1ull << RTSC_BIT_RT;
	opt.progs = 1ull << RTSC_BIT_RT;
	opt.addr[RTSC_BIT_RT] = uint32_t(uintptr_t(plen24.buf));
	ASSERT_EQ(setopt(s, SOL_ROUTE, RTSC_ROUTE_FILTERS, &opt, sizeof opt), 0);
	uint32_t mode = RTS_ASYNC_IFSTATE;
	ASSERT_EQ(setopt(s, SOL_ROUTE, ROUTE_ASYNC_MODE, &mode, sizeof mode), 0);
	const uint8_t k16[4] = {10, 67, 0, 0}, k24[4] = {10, 67, 1, 0};
	rt *r16 = rt_add(t, 16, k16, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	rt *r24 = rt_add(t, 24, k24, 0, RT_DAEMON, 0, 0, t->rtb_nh_discard, nullptr);
	ASSERT_TRUE(r16 && r24);
	std::vector<int> plens;
	static unsigned char buf[4096];
	for (int n = 0; n < 100; n++) {
		int len = recv_bytes(s, buf, sizeof buf, MSG_DONTWAIT);
		if (len <= 0)
			break;
		rtsc_msg m;
		ASSERT_EQ(rtsc_decode(buf, len, &m), 0);
		if (m.type == 2)
			plens.push_back(m.obj.plen);
	}
	EXPECT_EQ(plens, std::vector<int>{24});
	EXPECT_EQ(do_close(s), 0);
	rt_delete(t, r24);
	rt_delete(t, r16);
}

} // namespace rnh_ifstate_depend_test
} // namespace kernel
