// Composite next hops through the request dispatcher: option TLVs,
// component and derived references across add, change and delete, and the
// message body in both forms.

#include "net_fixture.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_kinds.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "machine/host_mbuf.h"
#include "nh_requests.h"

namespace nettest {
namespace {

constexpr uint32_t ADDER = 11;

// Option block builder: {u16 type, u16 length with head, value padded}.
struct opts {
	std::vector<uint8_t> b;
	opts &raw(uint16_t type, std::vector<uint8_t> v, int lendelta = 0)
	{
		size_t at = b.size();
		uint16_t len = uint16_t(4 + v.size() + lendelta);
		b.resize(at + ((4 + v.size() + 3) & ~size_t(3)));
		memcpy(&b[at], &type, 2);
		memcpy(&b[at + 2], &len, 2);
		if (!v.empty())	// an empty vector's data() may be null
			memcpy(&b[at + 4], v.data(), v.size());
		return *this;
	}
	opts &func(uint16_t f) { return raw(RNH_COMP_TLV_FUNC, {uint8_t(f), uint8_t(f >> 8), 0, 0}); }
	opts &list(uint16_t type, const std::vector<uint32_t> &idx)
	{
		std::vector<uint8_t> v(4 + 4 * idx.size());
		uint16_t n = uint16_t(idx.size());
		memcpy(v.data(), &n, 2);
		if (!idx.empty())
			memcpy(v.data() + 4, idx.data(), 4 * idx.size());
		return raw(type, v);
	}
	opts &nhs(const std::vector<uint32_t> &idx) { return list(RNH_COMP_TLV_NHLIST, idx); }
	opts &derived(const std::vector<uint32_t> &idx) { return list(RNH_COMP_TLV_DERIVED, idx); }
	opts &opaque(const std::vector<uint8_t> &d)
	{
		std::vector<uint8_t> v(2 + d.size());
		uint16_t n = uint16_t(d.size());
		memcpy(v.data(), &n, 2);
		memcpy(v.data() + 2, d.data(), d.size());
		return raw(RNH_COMP_TLV_OPAQUE, v);
	}
};

rnh_req
comp_req(uint32_t op, uint32_t index, const opts *o, rnh **res)
{
	return nhtest::composite_req(op, index, o != nullptr ? &o->b : nullptr, res);
}

struct unicasts {
	std::vector<rnh *> nh;
	explicit unicasts(int n)
	{
		for (int i = 0; i < n; i++) {
			rnh *m = nullptr;
			EXPECT_EQ(nhtest::add_unicast(ADDER, &m), 0);
			nh.push_back(m);
		}
	}
	~unicasts()
	{
		for (rnh *m : nh)
			if (m != nullptr) {
				EXPECT_EQ(m->rnh_refcnt, 1u) << "member " << m->rnh_index << " still held";
				EXPECT_EQ(rnh_dc_delete_processing(ADDER, m), 0);
			}
	}
	uint32_t idx(int i) const { return nh[size_t(i)]->rnh_index; }
	std::vector<uint32_t> refs() const
	{
		std::vector<uint32_t> v;
		for (rnh *m : nh)
			v.push_back(m->rnh_refcnt);
		return v;
	}
};

// Derivation stand-in: counts its calls, derives nothing.
int derive_calls;
int
count_derive(rnh *, rnh_comp_list **d, bool *required)
{
	derive_calls++;
	*d = nullptr;
	*required = false;
	return 0;
}

// Holds delayed unreferences until the clients pass.
std::vector<rnh *> delayed_old;
void
hold_unref(rnh *, rnh *old)
{
	delayed_old.push_back(old);
}
void
pass_clients()
{
	auto v = delayed_old;
	delayed_old.clear();
	for (rnh *o : v)
		rnh_unref(o);
}

TEST(CompositeNextHops, AddRequestTable)
{
	unicasts u(3);
	uint32_t a = u.idx(0), b = u.idx(1);
	struct {
		const char *what;
		bool no_block;
		opts o;
		int want;
		std::vector<uint32_t> refs_after;
	} cases[] = {
	    {"no option block", true, opts(), EINVAL, {1, 1, 1}},
	    {"list without a function", false, opts().nhs({a}), EINVAL, {1, 1, 1}},
	    {"function without a list", false, opts().func(1), EINVAL, {1, 1, 1}},
	    {"two function TLVs", false, opts().func(1).func(2).nhs({a}), EEXIST, {1, 1, 1}},
	    {"two lists", false, opts().func(1).nhs({a}).nhs({b}), EEXIST, {1, 1, 1}},
	    {"unknown TLV", false, opts().func(1).nhs({a}).raw(9, {0, 0, 0, 0}), EINVAL, {1, 1, 1}},
	    {"TLV longer than the block", false, opts().func(1).raw(RNH_COMP_TLV_NHLIST,
		{1, 0, 0, 0, 1, 0, 0, 0}, 8), EINVAL, {1, 1, 1}},
	    {"list count beyond its TLV", false, opts().func(1).raw(RNH_COMP_TLV_NHLIST,
		{3, 0, 0, 0, 1, 0, 0, 0}), EINVAL, {1, 1, 1}},
	    {"missing component", false, opts().func(1).nhs({a, 999999}), ENOENT, {1, 1, 1}},
	    {"empty component list", false, opts().func(1).nhs({}), EINVAL, {1, 1, 1}},
	    {"function 4 with an empty list", false, opts().func(4).nhs({}), 0, {1, 1, 1}},
	    {"two components", false, opts().func(1).nhs({a, b}), 0, {2, 2, 1}},
	    {"function 4 names no next hops", false, opts().func(4).nhs({999999}), 0, {1, 1, 1}},
	    {"derived list", false, opts().func(1).nhs({a}).derived({b}), 0, {2, 2, 1}},
	};
	for (auto &c : cases) {
		recorder rec;
		rnh *res = nullptr;
		rnh_req rq = comp_req(1, 0, c.no_block ? nullptr : &c.o, &res);
		EXPECT_EQ(rnh_request(&rq, nullptr), c.want) << c.what;
		EXPECT_EQ(u.refs(), c.refs_after) << c.what;
		auto ev = rec.take();
		if (c.want != 0) {
			EXPECT_TRUE(ev.empty()) << c.what;
			continue;
		}
		ASSERT_NE(res, nullptr) << c.what;
		EXPECT_EQ(ev, (std::vector<std::string>{"nh 1 24"})) << c.what;
		EXPECT_EQ(res->rnh_type, RNH_COMPOSITE);
		EXPECT_EQ(res->rnh_refcnt, 1u) << c.what;
		EXPECT_EQ(res->rnh_af, 2);
		EXPECT_TRUE(res->rnh_flags & RNHF_REFCOUNTED);
		uint32_t idx = res->rnh_index;
		// A second add of the index is EEXIST with the existing one.
		rnh *again = nullptr;
		rnh_req dup = comp_req(1, idx, &c.o, &again);
		EXPECT_EQ(rnh_request(&dup, nullptr), EEXIST) << c.what;
		EXPECT_EQ(again, res);
		rnh_req del = comp_req(3, idx, nullptr, nullptr);
		bool no_nhs = c.o.b.size() > 4 && c.o.b[4] == 4;
		EXPECT_EQ(rnh_request(&del, nullptr), no_nhs ? EINVAL : 0) << c.what;
		if (no_nhs) {
			// Not deletable by request: its daemon reference goes by hand.
			rnh_unref(res);
		}
		EXPECT_EQ(rnh_lookup(idx), nullptr) << c.what;
		EXPECT_EQ(u.refs(), (std::vector<uint32_t>{1, 1, 1})) << c.what;
	}
}

TEST(CompositeNextHops, ChangeTakesNewReferencesFirst)
{
	unicasts u(3);
	// A component the composite alone holds: dropping it before taking the
	// new references would free it under the change.
	rnh *solo = nullptr;
	{
		rnh_req rq = {};
		rq.rnh_req_op = 1;
		rq.af = 2;
		rq.type = RNH_UNICAST;
		rq.ifindex = 1;
		rq.adder = ADDER + 1;
		rq.result = &solo;
		ASSERT_EQ(rnh_request(&rq, nullptr), 0);
	}
	uint32_t s = solo->rnh_index, a = u.idx(0), b = u.idx(1), c = u.idx(2);
	rnh *res = nullptr;
	opts add = opts().func(1).nhs({s, a});
	rnh_req rq = comp_req(1, 0, &add, &res);
	ASSERT_EQ(rnh_request(&rq, nullptr), 0);
	uint32_t idx = res->rnh_index;
	ASSERT_EQ(rnh_dc_delete_processing(ADDER + 1, solo), 0);
	EXPECT_EQ(solo->rnh_refcnt, 1u);

	struct {
		const char *what;
		opts o;
		int want;
		std::vector<uint32_t> refs_after;	// a, b, c
		uint32_t solo_refs;
	} cases[] = {
	    {"missing new component", opts().nhs({s, 999999}), ENOENT, {2, 1, 1}, 1},
	    {"same components, new function", opts().func(2), 0, {2, 1, 1}, 1},
	    {"keeps solo, a to b", opts().nhs({s, b}), 0, {1, 2, 1}, 1},
	    {"two formats", opts().raw(5, {1, 0, 0, 0}).raw(5, {1, 0, 0, 0}), EEXIST, {1, 2, 1}, 1},
	    {"solo and b to c", opts().nhs({c}), 0, {1, 1, 2}, 0},
	    {"empty component list", opts().nhs({}), EINVAL, {1, 1, 2}, 0},
	    {"itself as a component", opts().nhs({c, idx}), EINVAL, {1, 1, 2}, 0},
	    {"itself as a derived next hop", opts().derived({idx}), EINVAL, {1, 1, 2}, 0},
	};
	for (auto &cs : cases) {
		rnh *out = nullptr;
		rnh_req chg = comp_req(2, idx, &cs.o, &out);
		EXPECT_EQ(rnh_request(&chg, nullptr), cs.want) << cs.what;
		EXPECT_EQ(u.refs(), cs.refs_after) << cs.what;
		if (cs.solo_refs != 0)
			EXPECT_EQ(solo->rnh_refcnt, cs.solo_refs) << cs.what;
		else
			EXPECT_EQ(rnh_lookup(s), nullptr) << cs.what << ": released with its last holder";
	}
	// A change of another type's next hop, or of a missing one.
	rnh *out;
	rnh_req wrong = comp_req(2, a, &cases[1].o, &out);
	EXPECT_EQ(rnh_request(&wrong, nullptr), EINVAL);
	rnh_req gone = comp_req(2, 999999, &cases[1].o, &out);
	EXPECT_EQ(rnh_request(&gone, nullptr), ENOENT);
	rnh_req del = comp_req(3, idx, nullptr, nullptr);
	EXPECT_EQ(rnh_request(&del, nullptr), 0);
	EXPECT_EQ(rnh_request(&del, nullptr), ENOENT);
}

TEST(CompositeNextHops, AChangeThatWouldCloseALoopIsRefused)
{
	unicasts u(1);
	uint32_t a = u.idx(0);
	rnh *x = nullptr, *y = nullptr;
	opts over_a = opts().func(1).nhs({a});
	rnh_req rx = comp_req(1, 0, &over_a, &x);
	ASSERT_EQ(rnh_request(&rx, nullptr), 0);
	opts over_x = opts().func(1).nhs({x->rnh_index});
	rnh_req ry = comp_req(1, 0, &over_x, &y);
	ASSERT_EQ(rnh_request(&ry, nullptr), 0);
	EXPECT_EQ(x->rnh_refcnt, 2u);

	// x over y would make x reach itself through y.
	recorder rec;
	rnh *out = nullptr;
	opts over_y = opts().nhs({a, y->rnh_index});
	rnh_req chg = comp_req(2, x->rnh_index, &over_y, &out);
	EXPECT_EQ(rnh_request(&chg, nullptr), EINVAL);
	EXPECT_TRUE(rec.take().empty()) << "a refused change reports nothing";
	EXPECT_EQ(y->rnh_refcnt, 1u) << "and takes no reference";
	EXPECT_EQ(reinterpret_cast<rnh_comp *>(x)->rnh_comp_nh_list->count, 1) << "x keeps its components";

	rnh_req dy = comp_req(3, y->rnh_index, nullptr, nullptr);
	EXPECT_EQ(rnh_request(&dy, nullptr), 0);
	rnh_req dx = comp_req(3, x->rnh_index, nullptr, nullptr);
	EXPECT_EQ(rnh_request(&dx, nullptr), 0);
}

// A function that names no next hops walks no derived list, so it may keep
// one that reaches the composite; the change to a function over components
// that would start walking it is refused.
TEST(CompositeNextHops, AFunctionChangeThatWouldWalkALoopIsRefused)
{
	unicasts u(1);
	uint32_t a = u.idx(0);
	rnh *x = nullptr, *y = nullptr;
	opts no_nhs = opts().func(4).nhs({});
	rnh_req rx = comp_req(1, 0, &no_nhs, &x);
	ASSERT_EQ(rnh_request(&rx, nullptr), 0);
	opts over_x = opts().func(1).nhs({x->rnh_index});
	rnh_req ry = comp_req(1, 0, &over_x, &y);
	ASSERT_EQ(rnh_request(&ry, nullptr), 0);
	rnh *out = nullptr;
	opts derived_y = opts().derived({y->rnh_index});
	rnh_req kept = comp_req(2, x->rnh_index, &derived_y, &out);
	ASSERT_EQ(rnh_request(&kept, nullptr), 0) << "walked by nothing yet";
	opts over_a = opts().func(1).nhs({a});
	rnh_req chg = comp_req(2, x->rnh_index, &over_a, &out);
	EXPECT_EQ(rnh_request(&chg, nullptr), EINVAL);
	EXPECT_EQ(*reinterpret_cast<rnh_comp *>(x)->rnh_comp_func, 4) << "x keeps its function";
	EXPECT_EQ(u.refs(), (std::vector<uint32_t>{1})) << "and takes no reference";

	// Apart again: x's derived list moves to a, then y goes, and x, which
	// names no next hops and so is not deletable by request, by hand.
	opts derived_a = opts().derived({a});
	rnh_req back = comp_req(2, x->rnh_index, &derived_a, &out);
	ASSERT_EQ(rnh_request(&back, nullptr), 0);
	rnh_req dy = comp_req(3, y->rnh_index, nullptr, nullptr);
	EXPECT_EQ(rnh_request(&dy, nullptr), 0);
	EXPECT_EQ(x->rnh_refcnt, 1u);
	rnh_unref(x);
}

// An add may pick its index, and the composite holds it from the start:
// naming it among its own next hops is refused, with nothing held after.
TEST(CompositeNextHops, AnAddNamingItsOwnIndexIsRefused)
{
	unicasts u(1);
	uint32_t a = u.idx(0);
	rnh *res = nullptr;
	opts over_a = opts().func(1).nhs({a});
	rnh_req first = comp_req(1, 0, &over_a, &res);
	ASSERT_EQ(rnh_request(&first, nullptr), 0);
	uint32_t own = res->rnh_index;	// free again once this one goes
	rnh_req del = comp_req(3, own, nullptr, nullptr);
	ASSERT_EQ(rnh_request(&del, nullptr), 0);
	ASSERT_EQ(rnh_lookup(own), nullptr);
	struct {
		const char *what;
		opts o;
	} cases[] = {
	    {"as its only component", opts().func(1).nhs({own})},
	    {"beside another component", opts().func(1).nhs({a, own})},
	    {"as a derived next hop", opts().func(1).nhs({a}).derived({own})},
	};
	for (auto &c : cases) {
		recorder rec;
		rnh *out = nullptr;
		rnh_req rq = comp_req(1, own, &c.o, &out);
		EXPECT_EQ(rnh_request(&rq, nullptr), EINVAL) << c.what;
		EXPECT_TRUE(rec.take().empty()) << c.what << ": a refused add reports nothing";
		EXPECT_EQ(rnh_lookup(own), nullptr) << c.what << ": the index is free again";
		EXPECT_EQ(u.refs(), (std::vector<uint32_t>{1})) << c.what;
	}
}

TEST(CompositeNextHops, DerivedListsAndDelayedRelease)
{
	unicasts u(4);
	uint32_t a = u.idx(0), d1 = u.idx(1), d2 = u.idx(2), d3 = u.idx(3);
	rnh_report_hooks hooks = {nullptr, nullptr, nullptr, nullptr, hold_unref};
	rnh_reports = &hooks;
	rnh_comp_alloc_derived_nh = count_derive;
	derive_calls = 0;
	rnh *res = nullptr;
	opts add = opts().func(1).nhs({a}).derived({d1, d2});
	rnh_req rq = comp_req(1, 0, &add, &res);
	ASSERT_EQ(rnh_request(&rq, nullptr), 0);
	EXPECT_EQ(derive_calls, 1);
	EXPECT_EQ(u.refs(), (std::vector<uint32_t>{2, 2, 2, 1}));
	uint32_t idx = res->rnh_index;
	// The same derived list: the engines' layer is not asked again.
	opts same = opts().derived({d1, d2});
	rnh_req chg = comp_req(2, idx, &same, &res);
	ASSERT_EQ(rnh_request(&chg, nullptr), 0);
	EXPECT_EQ(derive_calls, 1);
	EXPECT_EQ(u.refs(), (std::vector<uint32_t>{2, 2, 2, 1}));
	// Another list: new references at once, the old ones after the clients.
	opts other = opts().derived({d2, d3});
	chg = comp_req(2, idx, &other, &res);
	ASSERT_EQ(rnh_request(&chg, nullptr), 0);
	EXPECT_EQ(derive_calls, 2);
	EXPECT_EQ(u.refs(), (std::vector<uint32_t>{2, 2, 3, 2}));
	pass_clients();
	EXPECT_EQ(u.refs(), (std::vector<uint32_t>{2, 1, 2, 2}));
	rnh_req del = comp_req(3, idx, nullptr, nullptr);
	EXPECT_EQ(rnh_request(&del, nullptr), 0);
	EXPECT_EQ(u.refs(), (std::vector<uint32_t>{1, 1, 1, 1}));
	rnh_comp_alloc_derived_nh = nullptr;
	rnh_reports = nullptr;
}

TEST(CompositeNextHops, BodyFormsGetNextAndOutput)
{
	unicasts u(2);
	rnh *res = nullptr;
	opts add = opts().func(7).nhs({u.idx(0), u.idx(1)}).raw(RNH_COMP_TLV_FORMAT, {3, 0, 0, 0})
	    .opaque({1, 2, 3, 4, 5});
	rnh_req rq = comp_req(1, 0, &add, &res);
	ASSERT_EQ(rnh_request(&rq, nullptr), 0);
	uint32_t idx = res->rnh_index;
	// Sized without a buffer exactly as written with one.
	for (int format : {0, 1}) {
		uint32_t need = 0;
		ASSERT_EQ(rnh_comp_buf_prep(1, res, nullptr, &need, format), 0);
		std::vector<uint8_t> buf(need + 16, 0xee);
		uint32_t len = uint32_t(buf.size());
		ASSERT_EQ(rnh_comp_buf_prep(1, res, buf.data(), &len, format), 0);
		EXPECT_EQ(len, need) << format;
		uint32_t hdr = format == 0 ? 52 : 12;
		// function, list of two, format word; opaque only for sockets.
		uint32_t tlvs = 8 + (8 + 8) + 8 + (format == 0 ? 4 + 8 : 0);
		EXPECT_EQ(need, hdr + tlvs) << format;
		uint16_t t0;
		memcpy(&t0, &buf[hdr], 2);
		EXPECT_EQ(t0, RNH_COMP_TLV_FUNC);
		EXPECT_EQ(buf[need], 0xee) << "wrote past the body";
		if (format == 0) {
			EXPECT_EQ(buf[0], 88);
			EXPECT_EQ(buf[1], 83);
			uint32_t total, index;
			memcpy(&total, &buf[24], 4);
			memcpy(&index, &buf[16], 4);
			EXPECT_EQ(total, need);
			EXPECT_EQ(index, idx);
		} else {
			uint32_t index;
			memcpy(&index, &buf[0], 4);
			EXPECT_EQ(index, idx);
			EXPECT_EQ(buf[7], 2);	// IPv4's protocol code
		}
	}
	uint32_t len = 0;
	EXPECT_EQ(rnh_comp_buf_prep(1, res, nullptr, &len, 2), EINVAL);
	std::vector<uint8_t> one(4);
	EXPECT_EQ(rnh_comp_buf_prep(1, res, one.data(), &len, 0), EINVAL);
	EXPECT_EQ(rnh_comp_buf_prep(1, nullptr, nullptr, &len, 0), ENOENT);
	// Get and get-next are not the kind's; get-next skips it unless asked.
	rnh *got = nullptr;
	rnh_req next = comp_req(5, idx - 1, nullptr, &got);
	next.include_composite = 0;
	int e = rnh_request(&next, nullptr);
	EXPECT_TRUE(e == ENOENT || got != res);
	next.include_composite = 1;
	EXPECT_EQ(rnh_request(&next, nullptr), 0);
	EXPECT_EQ(got, res);
	// Packets through it are dropped, never leaked.
	host_mbuf_boot();
	u_int before = mbstat.m_mbufs;
	mbuf *p = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(res->rnh_output(res, p, 0), EOPNOTSUPP);
	EXPECT_EQ(mbstat.m_mbufs, before);
	rnh_req del = comp_req(3, idx, nullptr, nullptr);
	EXPECT_EQ(rnh_request(&del, nullptr), 0);
}

} // namespace
} // namespace nettest
