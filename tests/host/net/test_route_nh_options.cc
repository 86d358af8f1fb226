// Where a route request leaves its next hop: the family and interface the
// request's option block gives (the route then remembers that the block
// fixed them), or the table's family; a next hop its adders placed is left
// alone, and a block that cannot be applied refuses the request before
// anything changes.

#include "net_fixture.h"
#include "net/if_gen.h"
#include "netpfe/rt/rt_pfe.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"

namespace nettest {
namespace {

// An option block's items, written as a daemon writes them.
struct opt_bytes {
	std::vector<uint8_t> b;
	opt_bytes &item(uint16_t type, uint16_t len, std::vector<uint8_t> value)
	{
		size_t at = b.size();
		b.resize(at + 4);
		memcpy(b.data() + at, &type, 2);
		memcpy(b.data() + at + 2, &len, 2);
		b.insert(b.end(), value.begin(), value.end());
		while (b.size() % 4)
			b.push_back(0);
		return *this;
	}
	opt_bytes &raw(std::vector<uint8_t> bytes)
	{
		b.insert(b.end(), bytes.begin(), bytes.end());
		return *this;
	}
};

const std::vector<uint8_t> ifl_77 = {77, 0, 0, 0};

// A daemon's /24 route over the table's discard next hop.
rt_req
discard_route(const uint8_t *key)
{
	rt_req rq = {};
	rq.plen = 24;
	rq.prefix = key;
	rq.type = 1;
	rq.nhtype = RNH_DISCARD;
	return rq;
}

struct placement {
	uint8_t af;
	uint32_t iflidx;
	bool af_fixed;	// the next hop's RNHKF_AF_FIXED
	bool route_fixed;	// the route's RTKF_NH_FIXED
};

// (option block, block kind, a next hop its adders placed) -> result,
// where the next hop stands after, the route's mark, and what is reported.
TEST(RouteRequestNextHopPlacement, TheOptionBlockOrTheTablesFamily)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "placement");
	ASSERT_NE(t, nullptr);
	rnh *nh = t->rtb_nh_discard;
	ASSERT_NE(nh, nullptr);
	static const uint8_t k[4] = {192, 0, 2, 0};
	const placement table_family = {2, 0, false, false};
	struct kase {
		const char *what;
		opt_bytes opts;
		uint8_t kind;
		bool placed;
		int want;
		placement after;
	} cases[] = {
	    {"no option block", {}, 0, false, 0, table_family},
	    {"family and interface", opt_bytes().item(1, 5, {28}).item(2, 8, ifl_77), 1, false, 0,
		{28, 77, true, true}},
	    {"family alone", opt_bytes().item(1, 5, {28}), 1, false, 0, {28, 0, true, true}},
	    {"an unknown item is skipped", opt_bytes().item(9, 8, {1, 2, 3, 4}).item(1, 5, {28}), 1,
		false, 0, {28, 0, true, true}},
	    {"a block of another kind is not read", opt_bytes().item(1, 5, {28}), 2, false, 0,
		table_family},
	    {"an interface without a family", opt_bytes().item(2, 8, ifl_77), 1, false, 0,
		table_family},
	    {"a short item ends the walk", opt_bytes().raw({1, 0, 5}), 1, false, 0, table_family},
	    {"a length below 4 ends the walk", opt_bytes().item(9, 3, {}).item(1, 5, {28}), 1, false,
		0, table_family},
	    {"an item beyond the block after the family", opt_bytes().item(1, 5, {28}).raw({9, 0, 40, 0}),
		1, false, 0, {28, 0, true, true}},
	    {"a family item beyond the block", opt_bytes().raw({1, 0, 12, 0, 28, 0, 0, 0}), 1, false,
		0, table_family},
	    {"a two-byte family", opt_bytes().item(1, 6, {28, 0}), 1, false, EINVAL, {}},
	    {"a two-byte interface beside a family", opt_bytes().item(1, 5, {28}).item(2, 6, {77, 0}),
		1, false, EINVAL, {}},
	    {"placed by its adders", opt_bytes().item(1, 5, {28}).item(2, 8, ifl_77), 1, true, 0,
		{0, 0, false, false}},
	    {"placed by its adders, no block", {}, 0, true, 0, {0, 0, false, false}},
	};
	const uint8_t saved_af = nh->rnh_af;
	const uint16_t saved_kflags = nh->rnh_kflags;
	for (kase &c : cases) {
		SCOPED_TRACE(c.what);
		// A next hop of no family yet, so that every placement shows.
		nh->rnh_af = 0;
		nh->rnh_iflidx = 0;
		nh->rnh_kflags = uint16_t(saved_kflags | (c.placed ? RNHKF_DECOUPLED : 0));
		uint32_t refs = nh->rnh_refcnt, routes = t->rtb_routes;
		rt_req_opts o = {c.kind, c.opts.b.empty() ? nullptr : c.opts.b.data(),
		    uint32_t(c.opts.b.size())};
		rt_req rq = discard_route(k);
		recorder rec;
		rt *r = nullptr;
		ASSERT_EQ(rt_request(serving(), t, 1, &rq, nullptr, &r, 0, 0,
		    c.kind ? &o : nullptr), c.want);
		if (c.want != 0) {
			EXPECT_EQ(nh->rnh_af, 0);
			EXPECT_EQ(nh->rnh_iflidx, 0u);
			EXPECT_EQ(nh->rnh_kflags, saved_kflags);
			EXPECT_EQ(nh->rnh_refcnt, refs);
			EXPECT_EQ(t->rtb_routes, routes);
			EXPECT_TRUE(rec.take().empty());
			continue;
		}
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(nh->rnh_af, c.after.af);
		EXPECT_EQ(nh->rnh_iflidx, c.after.iflidx);
		EXPECT_EQ((nh->rnh_kflags & RNHKF_AF_FIXED) != 0, c.after.af_fixed);
		EXPECT_EQ((r->rt_kflags & RTKF_NH_FIXED) != 0, c.after.route_fixed);
		// The next hop's change reaches its listeners before the route.
		std::vector<std::string> want;
		if (c.after.af != 0)
			want.push_back("nh 2 " + std::to_string(RNH_DISCARD));
		want.push_back("rt 1 24");
		EXPECT_EQ(rec.take(), want);
		ASSERT_EQ(rt_request(serving(), t, 3, &rq, nullptr, nullptr, 0, 0, nullptr), 0);
	}
	nh->rnh_af = saved_af;
	nh->rnh_iflidx = 0;
	nh->rnh_kflags = saved_kflags;
	EXPECT_EQ(drop_table(t), 0);
}

// A change replaces the route: the new one carries the mark its own
// request's block gives, not the old route's.
TEST(RouteRequestNextHopPlacement, AChangeTakesItsOwnBlock)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "placement-change");
	ASSERT_NE(t, nullptr);
	static const uint8_t k[4] = {198, 51, 100, 0};
	rt_req rq = discard_route(k);
	opt_bytes fixing;
	fixing.item(1, 5, {2}).item(2, 8, ifl_77);
	rt_req_opts o = {RT_REQ_OPTS_GENERIC, fixing.b.data(), uint32_t(fixing.b.size())};
	rt *r = nullptr;
	ASSERT_EQ(rt_request(serving(), t, 1, &rq, nullptr, &r, 0, 0, &o), 0);
	EXPECT_EQ(r->rt_kflags & RTKF_NH_FIXED, RTKF_NH_FIXED);
	EXPECT_EQ(t->rtb_nh_discard->rnh_iflidx, 77u);
	ASSERT_EQ(rt_request(serving(), t, 2, &rq, nullptr, &r, 0, 0, nullptr), 0);
	EXPECT_EQ(r->rt_kflags & RTKF_NH_FIXED, 0);
	ASSERT_EQ(rt_request(serving(), t, 3, &rq, nullptr, nullptr, 0, 0, nullptr), 0);
	t->rtb_nh_discard->rnh_iflidx = 0;
	t->rtb_nh_discard->rnh_kflags &= uint16_t(~RNHKF_AF_FIXED);
	EXPECT_EQ(drop_table(t), 0);
}

// ----- the engines' flags of a placed next hop

// A logical interface of a device of its own with a family record of the
// given family, encapsulation and family flags.
struct family_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	family_unit(const char *name, uint8_t af, uint8_t encaps, uint64_t flags)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		unit.ifl_encaps = encaps;
		fam.iff_af = af;
		fam.iff_ifl = &unit;
		fam.iff_flags = flags;
		EXPECT_EQ(itable32_insert(iftable[af], &fam, unit.ifl_index), 0);
	}
	~family_unit()
	{
		itable32_remove(iftable[fam.iff_af], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	family_unit(const family_unit &) = delete;
	family_unit &operator=(const family_unit &) = delete;
};

// (next hop, its family and engine flags before, the placement) -> the
// engine flags the peers layer gives for where it now stands, and whether
// the next hop's change is reported.
TEST(NextHopPlacementFlags, TheEnginesFlagsFollowWhereTheNextHopStands)
{
	rt_pfe_reports_install();	// the peers give the flags, as after start-up
	family_unit inet("ifpfe0", 2, 0, 0);
	family_unit tcc("ifpfe1", 47, 0, 0);
	family_unit ccc13("ifpfe2", 40, 13, 0x100000 | 0x200000);
	family_unit ccc19("ifpfe3", 40, 19, 0);
	family_unit ccc19_off("ifpfe4", 40, 19, 0x400000);
	struct {
		const char *what;
		uint8_t type;
		iff *via;
		uint8_t af_before;
		uint16_t flags_before;
		rnh_af_info place;
		uint16_t want;
		bool reported;
	} cases[] = {
	    {"unicast placed in the TCC family", RNH_UNICAST, &inet.fam, 2, 0, {47, 0, 0}, 0x10,
		true},
	    {"only the flags change", RNH_UNICAST, &inet.fam, 47, 0, {47, 0, 0}, 0x10, true},
	    {"MPLS over a TCC family", RNH_UNICAST, &tcc.fam, 47, 0, {37, 0, 0}, 0x10, true},
	    {"CCC at encapsulation 13 with both options", RNH_UNICAST, &inet.fam, 2, 0,
		{40, ccc13.unit.ifl_index, 0}, 0x38, true},
	    {"CCC at encapsulation 19", RNH_UNICAST, &inet.fam, 2, 0, {40, ccc19.unit.ifl_index, 0},
		0x80, true},
	    {"CCC at encapsulation 19 with the option off", RNH_UNICAST, &inet.fam, 2, 0,
		{40, ccc19_off.unit.ifl_index, 0}, 0, true},
	    {"IPv4 where it stood: nothing changes", RNH_UNICAST, &inet.fam, 2, 0x100, {2, 0, 0},
		0x100, false},
	    {"a discard keeps the high byte and bits 0x47", RNH_DISCARD, nullptr, 2, 0x1ff,
		{2, 0, 0}, 0x147, true},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		rnh nh = {};
		nh.rnh_type = c.type;
		nh.rnh_rtype = c.type;
		nh.rnh_iff = c.via;
		nh.rnh_af = c.af_before;
		nh.rnh_pfe_flags = c.flags_before;
		recorder rec;
		ASSERT_EQ(rnh_set_af_flags_and_pfe(&nh, &c.place), 0);
		EXPECT_EQ(nh.rnh_pfe_flags, c.want);
		EXPECT_EQ(nh.rnh_af, c.place.af);
		EXPECT_EQ(rec.take(), c.reported ? std::vector<std::string>{"nh 2 " +
		    std::to_string(c.type)} : std::vector<std::string>{});
	}
}

// ----- the master's object indexes while a request runs

struct addi_seen {
	bool present;
	std::vector<if_obj_entry> entries;
} seen;

// An interface route's family looks at what the request installed.
int
look_at_addi(rtb *, int, uint16_t, const uint8_t *, uint8_t, uint32_t, uint8_t, uint8_t,
    const uint8_t *, rt **)
{
	seen = {};
	if (current_rtcb == nullptr || current_rtcb->rtcb_addi == nullptr)
		return 0;
	seen.present = (current_rtcb->rtcb_reqflags & 1) != 0;
	auto *a = static_cast<const if_obj_entry *>(current_rtcb->rtcb_addi);
	seen.entries.assign(a, a + 16);
	return 0;
}

const iff_procs addi_procs = {nullptr, nullptr, look_at_addi, nullptr, nullptr, nullptr};

// (object items, next-hop word, request type) -> the 16 entries the
// request's work sees, laid out by slot; nothing is left behind after.
TEST(RouteRequestObjectIndexes, TheMastersIndexesWhileTheRequestRuns)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	ipv4_unit u("ifaddi0", &addi_procs);
	static const uint8_t k[4] = {192, 0, 2, 0};
	const std::vector<if_obj_entry> rpf = {{0, 4, 901}, {0, 5, 120005}};
	struct {
		const char *what;
		std::vector<if_obj_entry> objects;
		uint16_t nhword;
		uint8_t type;
		std::vector<if_obj_entry> set;	// the entries that are not {0, slot, 0}
	} cases[] = {
	    {"reverse-path indexes", rpf, 0, 2, rpf},
	    {"the next-hop word of a route request", rpf, 33, 2,
		{{0, 4, 901}, {0, 5, 120005}, {2, 6, 33}}},
	    {"the word over the master's slot 6", {{0, 6, 5}}, 33, 2, {{2, 6, 33}}},
	    {"no word in another request", {{0, 6, 5}}, 33, 10, {{0, 6, 5}}},
	    {"a slot beyond the array", {{0, 16, 7}, {0, 40, 9}}, 0, 2, {}},
	    {"no items", {}, 0, 2, {}},
	};
	static rtcb daemon;
	rtcb *saved = current_rtcb;
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		rt_req rq = {};
		rq.plen = 24;
		rq.prefix = k;
		rq.type = 9;
		rq.nhiflidx = u.unit.ifl_index;
		rq.objects = c.objects.empty() ? nullptr : c.objects.data();
		rq.nobjects = uint32_t(c.objects.size());
		rq.nhword = c.nhword;
		daemon.rtcb_type = c.type;
		current_rtcb = &daemon;
		seen = {};
		EXPECT_EQ(rt_request(serving(), t, 1, &rq, nullptr, nullptr, 0, 0, nullptr), 0);
		EXPECT_EQ(daemon.rtcb_addi, nullptr);
		EXPECT_EQ(daemon.rtcb_reqflags & 1, 0);
		current_rtcb = saved;
		ASSERT_TRUE(seen.present);
		ASSERT_EQ(seen.entries.size(), 16u);
		std::vector<if_obj_entry> want(16);
		for (uint32_t i = 0; i < 16; i++)
			want[i] = {0, i, 0};
		for (const if_obj_entry &e : c.set)
			want[e.slot] = e;
		for (uint32_t i = 0; i < 16; i++) {
			EXPECT_EQ(seen.entries[i].kind, want[i].kind) << i;
			EXPECT_EQ(seen.entries[i].slot, i);
			EXPECT_EQ(seen.entries[i].value, want[i].value) << i;
		}
	}
}

} // namespace
} // namespace nettest

namespace nettest {
namespace {

// Finding one option of a list: the walk keeps to the list's length, even
// where the bytes after it look like an option. The last option of the
// first cases claims 5 bytes, so its rounded length (8) passes a list of
// 6 bytes; what follows in the buffer is an option of the type asked for.
TEST(RouteOptionList, TheWalkNeverLeavesTheList)
{
	const struct {
		const char *what;
		std::vector<uint8_t> bytes;
		uint16_t optlen;
		bool found;
		size_t at;	// of the value, when found
		uint16_t vlen;
	} cases[] = {
	    {"the last option rounds past the list",
	        opt_bytes{}.item(7, 5, {1}).item(RNH_TLV_IFL, 8, ifl_77).b, 6, false, 0, 0},
	    {"the same list read whole", opt_bytes{}.item(7, 5, {1}).item(RNH_TLV_IFL, 8, ifl_77).b,
	        16, true, 12, 4},
	    {"an option longer than the list", opt_bytes{}.item(RNH_TLV_IFL, 8, ifl_77).b, 6, false,
	        0, 0},
	    {"an option shorter than its header", opt_bytes{}.raw({4, 0, 3, 0, 0, 0, 0, 0}).b, 8,
	        false, 0, 0},
	    {"a list too short for a header", opt_bytes{}.item(RNH_TLV_IFL, 8, ifl_77).b, 3, false, 0,
	        0},
	    {"the first of two", opt_bytes{}.item(RNH_TLV_IFL, 8, ifl_77).item(RNH_TLV_AF, 5, {2}).b,
	        16, true, 4, 4},
	    {"the second of two", opt_bytes{}.item(RNH_TLV_AF, 5, {2}).item(RNH_TLV_IFL, 8, ifl_77).b,
	        16, true, 12, 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		uint16_t vlen = 0xffff;
		const uint8_t *v = rnh_opt_find(c.bytes.data(), c.optlen, RNH_TLV_IFL, &vlen);
		if (!c.found) {
			EXPECT_EQ(v, nullptr);
			continue;
		}
		ASSERT_NE(v, nullptr);
		EXPECT_EQ(size_t(v - c.bytes.data()), c.at);
		EXPECT_EQ(vlen, c.vlen);
	}
}

} // namespace
} // namespace nettest
