// What route and next-hop requests carry beyond the basics: interface
// routes through their family under the socket's permission, opaque route
// data, adder sets replicated to the backup and the release of parked next
// hops after a switchover.

#include "net_fixture.h"
#include "machine/early_alloc.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "vlx/vlx_caps.h"

#include <optional>

namespace kernel {
extern itable32 *rnhnoreftable;
}

namespace nettest {
namespace {

// Next-hop reports and ifstate changes in their order.
struct nh_events {
	static std::vector<std::string> *cur;
	std::vector<std::string> ev;
	static void report(int op, rnh *nh)
	{
		cur->push_back("nh " + std::to_string(op) + " " + std::to_string(nh->rnh_index));
	}
	static void ifs(rnh *nh) { cur->push_back("ifs 2 " + std::to_string(nh->rnh_index)); }
	rnh_report_hooks hooks = {report, nullptr, ifs, nullptr, nullptr};
	nh_events()
	{
		cur = &ev;
		rnh_reports = &hooks;
	}
	~nh_events()
	{
		rnh_reports = nullptr;
		cur = nullptr;
	}
	std::vector<std::string> take()
	{
		auto v = ev;
		ev.clear();
		return v;
	}
};
std::vector<std::string> *nh_events::cur;

// A /24 request of the type over a discard next hop.
rt_req
option_req(const uint8_t *key, uint8_t type)
{
	rt_req rq = {};
	rq.plen = 24;
	rq.prefix = key;
	rq.type = type;
	rq.nhtype = RNH_DISCARD;
	return rq;
}

// ----- interface routes through the family

struct iff_route_call {
	int calls, op;
	uint8_t type;
	uint32_t ifindex;
	uint8_t flags;
} iffcall;

int
fake_rt_proc(rtb *, int op, uint16_t, const uint8_t *, uint8_t type, uint32_t ifindex, uint8_t,
    uint8_t flags, const uint8_t *, rt **)
{
	iffcall = {iffcall.calls + 1, op, type, ifindex, flags};
	return 0;
}

const iff_procs with_rt_proc = {nullptr, nullptr, fake_rt_proc, nullptr, nullptr, nullptr};
const iff_procs without_rt_proc = {};

TEST(RouteRequests, InterfaceRoutesGoThroughTheirFamilyWhenTheSocketMayActOnIt)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	ipv4_unit u("ifr0", nullptr);
	ifl &unit = u.unit;
	iff &fam = u.fam;
	// A socket once refused, with sticky read-only permissions: public
	// objects are closed to it for writing.
	static rtcb refused, allowed;
	refused.rtcb_filter_failed = 1;
	refused.rtcb_slave_perms = RTS_PERM_STICKY | RTS_PERM_READ;
	static const uint8_t k[4] = {192, 0, 2, 0};
	struct {
		const char *what;
		bool known;	// the next hop's unit has the family
		bool priv;
		rtcb *cb;
		const iff_procs *procs;
		int want;
		int calls;
	} cases[] = {
	    {"no family", false, false, &allowed, &with_rt_proc, ENOENT, 0},
	    {"public unit, refused socket", true, false, &refused, &with_rt_proc, ENOENT, 0},
	    {"private unit, refused socket", true, true, &refused, &with_rt_proc, 0, 1},
	    {"public unit, permitted socket", true, false, &allowed, &with_rt_proc, 0, 1},
	    {"no socket", true, false, nullptr, &with_rt_proc, 0, 1},
	    {"no route procedure", true, false, &allowed, &without_rt_proc, EOPNOTSUPP, 0},
	    {"refused before the missing procedure", true, false, &refused, &without_rt_proc,
		ENOENT, 0},
	};
	recorder rec;
	rtcb *saved = current_rtcb;
	for (auto &c : cases) {
		iffcall = {};
		unit.ifl_kflags = c.priv ? IFLKF_PRIVATE : 0;
		fam.iff_proc = c.procs;
		rt_req rq = option_req(k, 9);
		rq.nhiflidx = c.known ? unit.ifl_index : 0;
		rq.nhflags = 0x40;	// a static neighbour's
		current_rtcb = c.cb;
		EXPECT_EQ(rt_request(serving(), t, 1, &rq, nullptr, nullptr, 0, 0, nullptr),
		    c.want) << c.what;
		EXPECT_EQ(rt_op_through_iff(serving(), t, 3, &rq, nullptr), c.want) << c.what;
		current_rtcb = saved;
		EXPECT_EQ(iffcall.calls, 2 * c.calls) << c.what;
		if (c.calls) {
			EXPECT_EQ(iffcall.op, 3) << c.what;
			EXPECT_EQ(iffcall.type, 9) << c.what;
			EXPECT_EQ(iffcall.ifindex, unit.ifl_index) << c.what;
			EXPECT_EQ(iffcall.flags, 0x40) << c.what << ": the request's flags go along";
		}
	}
	// The family does the route's work; this layer adds nothing of its own.
	EXPECT_TRUE(rec.take().empty());
	EXPECT_EQ(t->rtb_ops->rn_find(t, 24, k, 0, 0, 0, 0), nullptr);
}

// ----- unicast requests through a point-to-multipoint or resolving family

rnh *family_nh;	// what the fake family's next-hop request makes

int
fake_nh_request(iff *, int, int, uint32_t, const uint8_t *, const void *, rnh **out)
{
	*out = family_nh;
	return 0;
}

int
fake_nh_resolve(rtb *, rnh *, uint16_t, const uint8_t *, rnh **, const void *)
{
	return EINVAL;
}

const iff_procs plain_family = {nullptr, fake_nh_request, fake_rt_proc, nullptr, nullptr,
    nullptr};
const iff_procs resolving_family = {fake_nh_resolve, fake_nh_request, fake_rt_proc, nullptr,
    nullptr, nullptr};
const iff_procs resolving_without_rt_proc = {fake_nh_resolve, fake_nh_request, nullptr,
    nullptr, nullptr, nullptr};

// A device with one unit whose IPv4 family the fake procedures serve,
// taken away again at the end of the test.
struct ipv4_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	bool dev_up = false, unit_up = false, attached = false;
	explicit ipv4_unit(const char *name)
	{
		strcpy(dev.ifd_name, name);
		dev_up = ifd_attach(&dev) == 0;
		unit_up = dev_up && ifl_attach(&dev, &unit, 0) == 0;
		fam.iff_af = 2;
		fam.iff_ifl = &unit;
		attached = unit_up && itable32_insert(iftable[2], &fam, unit.ifl_index) == 0;
	}
	~ipv4_unit()
	{
		if (attached)
			itable32_remove(iftable[2], unit.ifl_index);
		if (unit_up)
			ifl_detach(&unit);
		if (dev_up)
			ifd_detach(&dev);
	}
};

TEST(RouteRequests, InfoKind8UnicastGoesThroughAMultipointOrResolvingFamily)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "kind8");
	ASSERT_NE(t, nullptr);
	family_nh = t->rtb_nh_discard;
	ipv4_unit u("ifk0");
	ASSERT_TRUE(u.attached);
	ifl &unit = u.unit;
	iff &fam = u.fam;
	static rtcb refused;
	refused.rtcb_filter_failed = 1;
	refused.rtcb_slave_perms = RTS_PERM_STICKY | RTS_PERM_READ;
	static const uint8_t k[4] = {203, 0, 113, 0};
	static const uint8_t gw[8] = {8, 2, 0, 0, 203, 0, 113, 1};
	enum { NONE, PLAIN, P2MP, RESOLVING, NO_RT_PROC };
	struct {
		const char *what;
		int op;
		uint8_t infokind;
		int family;
		uint8_t nhtype;
		const uint8_t *gw;
		rtcb *cb;
		int want;
		int calls;	// of the family's route procedure
		bool added;	// the route is in the tree afterwards
	} cases[] = {
	    {"no interface, no gateway", 1, 8, NONE, RNH_UNICAST, nullptr, nullptr, EINVAL, 0,
		false},
	    {"plain family counts as none", 1, 8, PLAIN, RNH_UNICAST, nullptr, nullptr, EINVAL, 0,
		false},
	    {"plain family, delete", 3, 8, PLAIN, RNH_UNICAST, nullptr, nullptr, EINVAL, 0, false},
	    {"plain family with a gateway goes the ordinary way", 1, 8, PLAIN, RNH_DISCARD, gw,
		nullptr, 0, 0, true},
	    {"multipoint family, unicast add", 1, 8, P2MP, RNH_UNICAST, nullptr, nullptr, 0, 1,
		false},
	    {"multipoint family, unicast delete", 3, 8, P2MP, RNH_UNICAST, nullptr, nullptr, 0, 1,
		false},
	    {"resolving family, unicast change", 2, 8, RESOLVING, RNH_UNICAST, gw, nullptr, 0, 1,
		false},
	    {"multipoint family, other next-hop type", 1, 8, P2MP, RNH_DISCARD, nullptr, nullptr,
		0, 0, true},
	    {"multipoint family, other info kind", 1, 0, P2MP, RNH_UNICAST, nullptr, nullptr, 0,
		0, true},
	    {"socket may not act on the interface", 1, 8, P2MP, RNH_UNICAST, nullptr, &refused,
		ENOENT, 0, false},
	    {"resolving family without a route procedure", 1, 8, NO_RT_PROC, RNH_UNICAST, nullptr,
		nullptr, EOPNOTSUPP, 0, false},
	};
	rtcb *saved = current_rtcb;
	for (auto &c : cases) {
		iffcall = {};
		fam.iff_flags = c.family == P2MP ? IFFF_P2MP : 0;
		fam.iff_proc = c.family == RESOLVING ? &resolving_family
		    : c.family == NO_RT_PROC ? &resolving_without_rt_proc : &plain_family;
		uint32_t refs = family_nh->rnh_refcnt;
		recorder rec;
		rt_req rq = option_req(k, 1);
		rq.nhtype = c.nhtype;
		rq.infokind = c.infokind;
		rq.nhiflidx = c.family == NONE ? 0 : unit.ifl_index;
		rq.gateway = c.gw;
		current_rtcb = c.cb;
		rt *r = nullptr;
		EXPECT_EQ(rt_request(serving(), t, c.op, &rq, nullptr, &r, 0, 0, nullptr),
		    c.want) << c.what;
		current_rtcb = saved;
		EXPECT_EQ(iffcall.calls, c.calls) << c.what;
		if (c.calls) {
			EXPECT_EQ(iffcall.op, c.op) << c.what;
			EXPECT_EQ(iffcall.type, 1) << c.what;
			EXPECT_EQ(iffcall.ifindex, unit.ifl_index) << c.what;
		}
		rt *found = t->rtb_ops->rn_find(t, 24, k, 0, 0, 0, 0);
		EXPECT_EQ(found != nullptr, c.added) << c.what;
		if (!c.added) {
			// The family does the work; this layer reports nothing.
			EXPECT_TRUE(rec.take().empty()) << c.what;
			EXPECT_EQ(family_nh->rnh_refcnt, refs) << c.what;
			continue;
		}
		EXPECT_EQ(r, found) << c.what;
		EXPECT_EQ(found->rt_nh, family_nh) << c.what;
		EXPECT_EQ(rec.take(), std::vector<std::string>{"rt 1 24"}) << c.what;
		rt_req del = option_req(k, 1);
		ASSERT_EQ(rt_request(serving(), t, 3, &del, nullptr, nullptr, 0, 0, nullptr),
		    0) << c.what;
		EXPECT_EQ(family_nh->rnh_refcnt, refs) << c.what;
	}
}

// ----- the label descriptor of a unicast request through its family

struct {
	int calls;
	int type;
	const uint8_t *gw;
	const void *tag;
} slotcall;

int
recording_nh_request(iff *, int, int type, uint32_t, const uint8_t *gw, const void *tag,
    rnh **out)
{
	slotcall = {slotcall.calls + 1, type, gw, tag};
	*out = family_nh;
	return 0;
}

const iff_procs recording_family = {nullptr, recording_nh_request, nullptr, nullptr, nullptr,
    nullptr};

TEST(RouteRequests, AUnicastNamingAnInterfaceHandsItsLabelsToTheFamily)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "labelslot");
	ASSERT_NE(t, nullptr);
	family_nh = t->rtb_nh_discard;
	ipv4_unit u("ifm0");
	ASSERT_TRUE(u.attached);
	ifl &unit = u.unit;
	u.fam.iff_proc = &recording_family;
	uint8_t labels[RNH_TAG_BYTES] = {1, 0, 0, 100};
	static const uint8_t link_gw[8] = {8, 13, 0, 0, 0, 0, 0, 1};
	struct {
		const char *what;
		const uint8_t *gw;
		const void *tag;
	} cases[] = {
	    {"no gateway, with labels", nullptr, labels},
	    {"a link-output gateway, with labels", link_gw, labels},
	    {"no gateway, without labels", nullptr, nullptr},
	};
	for (auto &c : cases) {
		slotcall = {};
		rnh *nh = nullptr;
		EXPECT_EQ(rt_nhfind(t, unit.ifl_index, c.gw, 0, 0, 0, 0, &nh, c.tag, 2), 0) << c.what;
		EXPECT_EQ(nh, family_nh) << c.what;
		EXPECT_EQ(slotcall.calls, 1) << c.what;
		EXPECT_EQ(slotcall.type, RNH_UNICAST) << c.what;
		EXPECT_EQ(slotcall.gw, c.gw) << c.what;
		EXPECT_EQ(slotcall.tag, c.tag) << c.what << ": the descriptor reaches the slot";
	}
	// A unit without the family asks no family at all.
	slotcall = {};
	rnh *nh = family_nh;
	EXPECT_EQ(rt_nhfind(t, unit.ifl_index, nullptr, 0, 0, 0, 0, &nh, labels, 28), ENOENT);
	EXPECT_EQ(nh, nullptr);
	EXPECT_EQ(slotcall.calls, 0);
}

// ----- opaque route data

TEST(RouteRequests, OpaqueRouteDataIsCopiedFromTheRequestItem)
{
	rtb *t = make_table(2, RTB_INDEX_ANY, "opaque");
	ASSERT_NE(t, nullptr);
	static const uint8_t k[4] = {198, 51, 100, 0};
	// First word: subtype 0x2007 above a payload length of 5.
	alignas(4) static const uint8_t item[12] = {5, 0, 0x07, 0x20, 'a', 'b', 'c', 'd', 'e'};
	alignas(4) static const uint8_t empty[4] = {0, 0, 0x01, 0x00};
	struct {
		const char *what;
		const void *data;
		uint32_t len;
		int fail_alloc_after;	// -1: memory does not run out
		int want;
		uint16_t plen;		// of the payload kept
	} cases[] = {
	    {"no item", nullptr, 0, -1, EINVAL, 0},
	    {"shorter than its first word", item, 3, -1, EINVAL, 0},
	    {"payload beyond the stated length", item, 11, -1, EINVAL, 0},
	    {"no memory for the block", item, 12, 0, ENOMEM, 0},
	    {"no memory for the route", item, 12, 1, ENOMEM, 0},
	    {"payload padded to a word", item, 12, -1, 0, 5},
	    {"first word only", empty, 4, -1, 0, 0},
	};
	for (auto &c : cases) {
		recorder rec;
		uint32_t refs = t->rtb_nh_discard->rnh_refcnt;
		rt_req rq = option_req(k, 1);
		rq.datakind = RTD_KIND_OPAQUE;
		rq.data = c.data;
		rq.datalen = c.len;
		rt *r = nullptr;
		if (c.fail_alloc_after >= 0)
			host_malloc_fail_after(c.fail_alloc_after);
		int error = rt_request(serving(), t, 1, &rq, nullptr, &r, 0, 0, nullptr);
		host_malloc_fail_after(-1);
		EXPECT_EQ(error, c.want) << c.what;
		rt *found = t->rtb_ops->rn_find(t, 24, k, 1, 0, RTD_KIND_OPAQUE,
		    c.data == empty ? 1 : 0x2007);
		if (c.want != 0) {
			EXPECT_EQ(found, nullptr) << c.what;
			EXPECT_TRUE(rec.take().empty()) << c.what;
			EXPECT_EQ(t->rtb_nh_discard->rnh_refcnt, refs) << c.what;
			continue;
		}
		ASSERT_NE(r, nullptr) << c.what;
		EXPECT_EQ(found, r) << c.what;
		EXPECT_EQ(rec.take(), (std::vector<std::string>{"rt 1 24"})) << c.what;
		rtdata *d = r->rt_data;
		ASSERT_NE(d, nullptr) << c.what;
		EXPECT_EQ(d->rtd_route, r) << c.what;
		EXPECT_EQ(d->rtd_kind, RTD_KIND_OPAQUE) << c.what;
		EXPECT_EQ(d->rtd_word & 0xffff, c.plen) << c.what;
		EXPECT_EQ(d->rtd_subtype, d->rtd_word >> 16) << c.what;
		EXPECT_EQ(memcmp(d->rtd_payload, "abcde", c.plen), 0) << c.what;
		// The delete releases the block with the route.
		EXPECT_EQ(rt_request(serving(), t, 3, &rq, nullptr, nullptr, 0, 0, nullptr),
		    0) << c.what;
		EXPECT_EQ(t->rtb_nh_discard->rnh_refcnt, refs) << c.what;
	}
	int error = -1;
	EXPECT_EQ(rt_alloc_opaque_rtd(item, 8, RTD_KIND_OPAQUE, &error), nullptr);
	EXPECT_EQ(error, EINVAL);
	EXPECT_EQ(drop_table(t), 0);
}

// ----- adder sets on the backup

// An option block with an adder set of the two words, after a family TLV.
struct adder_opts {
	alignas(4) uint8_t b[20] = {3, 0, 5, 0, 2, 0, 0, 0, 5, 0, 12, 0};
	rnh_req rq = {};
	adder_opts(uint32_t lo, uint32_t hi, uint16_t len = 12)
	{
		memcpy(b + 8 + 2, &len, 2);
		memcpy(b + 12, &lo, 4);
		memcpy(b + 16, &hi, 4);
		rq.options = b;
		rq.optlen = sizeof(b);
	}
};

TEST(NextHopAdderSets, TheRequestsSetIsFound)
{
	uint32_t set[2] = {7, 7};
	EXPECT_EQ(get_nh_adders(set, nullptr), 0);
	rnh_req none = {};
	EXPECT_EQ(get_nh_adders(set, &none), 0);
	adder_opts shorter(1u << 3, 0, 8);
	EXPECT_EQ(get_nh_adders(set, &shorter.rq), 0);
	EXPECT_EQ(set[0], 7u);
	adder_opts both(1u << 3, 1u << 22);
	EXPECT_EQ(get_nh_adders(set, &both.rq), 1);
	EXPECT_EQ(set[0], 1u << 3);
	EXPECT_EQ(set[1], 1u << 22);
}

TEST(NextHopAdderSets, TheBackupTakesTheMastersAdders)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	as_backup b;
	nh_events ev;
	constexpr uint32_t idx = 900201;
	const std::string ch = "nh 2 " + std::to_string(idx), ifs = "ifs 2 " + std::to_string(idx);
	struct {
		const char *what;
		int op;
		uint32_t lo, hi;	// the set carried
		uint32_t adder;		// the requesting client
		int want;
		uint32_t refs;
		bool parked;
		std::vector<std::string> events;
	} cases[] = {
	    // The set's update and the family option each report.
	    {"add with adders 3 and 54", 1, 1u << 3, 1u << 22, 7, 0, 2, false, {ch, ifs, ch, ifs}},
	    {"change to adder 3", 2, 1u << 3, 0, 7, 0, 1, false, {ch, ifs}},
	    {"change to the same set", 2, 1u << 3, 0, 7, 0, 1, false, {ch, ifs}},
	    {"bits 0 and 55 are no adders", 2, (1u << 3) | 1u, 1u << 23, 7, 0, 1, false, {ch, ifs}},
	    {"change to 4 and 5 for 3", 2, (1u << 4) | (1u << 5), 0, 7, 0, 2, false, {ch, ifs}},
	    {"change to no adders parks it", 2, 0, 0, 7, 0, 0, true, {ch, ifs}},
	    {"empty again: still parked", 2, 0, 0, 7, 0, 0, true, {ch, ifs}},
	    {"add again with adder 9 takes it out", 1, 1u << 9, 0, 7, 0, 1, false, {ch, ifs}},
	};
	rnh *nh = nullptr;
	for (auto &c : cases) {
		adder_opts o(c.lo, c.hi);
		rnh *res = nullptr;
		int error;
		if (c.op == 1 && nh != nullptr) {
			// An add naming the existing next hop's index.
			o.rq.rnh_req_op = 1;
			o.rq.af = 2;
			o.rq.type = RNH_UNICAST;
			o.rq.index = idx;
			o.rq.reqflags = 0x2;
			o.rq.adder = c.adder;
			o.rq.result = &res;
			error = rnh_request(&o.rq, serving());
		} else {
			error = rnh_discard_request(c.op, 0, 2, c.adder, idx, 0x2, nh, &res, &o.rq);
		}
		ASSERT_EQ(error, c.want) << c.what;
		if (nh == nullptr) {
			ASSERT_NE(res, nullptr);
			nh = res;
			// The attach of the new next hop comes first.
			ASSERT_FALSE(ev.ev.empty());
			ev.ev.erase(ev.ev.begin());
		}
		EXPECT_EQ(nh->rnh_refcnt, c.refs) << c.what;
		EXPECT_FALSE(is_nh_adder(nh, c.adder)) << c.what << ": the set, not the client";
		for (uint32_t n = 1; n <= 54; n++) {
			bool in_set = n < 32 ? (c.lo >> n) & 1 : (c.hi >> (n - 32)) & 1;
			EXPECT_EQ(is_nh_adder(nh, n), in_set) << c.what << " adder " << n;
		}
		EXPECT_FALSE(is_nh_adder(nh, 0)) << c.what;
		EXPECT_FALSE(is_nh_adder(nh, 55)) << c.what;
		EXPECT_TRUE(nh->rnh_kflags & RNHKF_DECOUPLED) << c.what;
		EXPECT_EQ(itable32_lookup(rnhnoreftable, idx) == nh, c.parked) << c.what;
		EXPECT_EQ(ev.take(), c.events) << c.what;
	}
	// A delete empties the set, whichever client asks.
	EXPECT_EQ(rnh_discard_request(3, 0, 2, 5, idx, 0, nh, nullptr, nullptr), 0);
	EXPECT_EQ(count_nh_adders(nh), 0);
	EXPECT_EQ(nh->rnh_refcnt, 0u);
	EXPECT_EQ(itable32_lookup(rnhnoreftable, idx), nh);
	// The master's delete releases it, and the change that did so finds
	// nothing left to change.
	nh->rnh_kflags |= RNHKF_MASTER_DELETED;
	adder_opts none(0, 0);
	EXPECT_EQ(rnh_discard_request(2, 0, 2, 7, idx, 0x2, nh, nullptr, &none.rq), ENOENT);
	EXPECT_EQ(rnh_lookup(idx), nullptr);
	EXPECT_EQ(itable32_lookup(rnhnoreftable, idx), nullptr);
}

// The ways a request reaches a next hop's adder set.
enum adder_path { DISPATCHER, DISCARD_KIND, DECOUPLED };
struct release_case {
	const char *what;
	adder_path path;
	uint32_t set;	// the adder set the request carries
	int want;
};

// A next hop the master deleted, which adder 3 alone holds, put to an add
// (op 1) or a change (op 2) carrying each case's set from index idx on: a
// set that lets adder 3 go releases the next hop, and the request fails
// with no result naming it; one that keeps an adder keeps it.
void
expect_sets_release(int op, std::initializer_list<release_case> cases, uint32_t idx)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	as_backup b;
	for (const release_case &c : cases) {
		nh_events ev;
		rnh *nh = rnh_alloc2(sizeof(rnh), idx, 0);
		ASSERT_NE(nh, nullptr) << c.what;
		nh->rnh_flags = RNHF_CORE_FREES | RNHF_REFCOUNTED;
		nh->rnh_kflags |= RNHKF_DECOUPLED | RNHKF_MASTER_DELETED;
		nh->rnh_adders[0] = 1u << 3;
		nh->rnh_refcnt = 1;
		adder_opts o(c.set, 0);
		rnh *res = nh;
		int error;
		if (c.path == DISPATCHER) {
			o.rq.rnh_req_op = uint32_t(op);
			o.rq.af = 2;
			o.rq.type = RNH_UNICAST;
			o.rq.index = idx;
			o.rq.reqflags = 0x2;
			o.rq.adder = 7;
			o.rq.result = &res;
			error = rnh_request(&o.rq, serving());
		} else if (c.path == DISCARD_KIND) {
			error = rnh_discard_request(op, 0, 2, 7, idx, 0x2, op == 1 ? nullptr : nh, &res,
			    &o.rq);
			if (op == 2 && error != 0)
				res = nullptr;	// the kind names no result of its own
		} else {
			error = rnh_dc_change_processing(nh, &o.rq);
			res = error == 0 ? nh : nullptr;
		}
		EXPECT_EQ(error, c.want) << c.what;
		if (c.want != 0) {
			EXPECT_EQ(res, nullptr) << c.what << ": the result names no freed next hop";
			EXPECT_EQ(rnh_lookup(idx), nullptr) << c.what;
		} else {
			EXPECT_EQ(res, nh) << c.what;
			ASSERT_EQ(rnh_lookup(idx), nh) << c.what;
			EXPECT_EQ(nh->rnh_adders[0], c.set) << c.what;
			EXPECT_EQ(nh->rnh_refcnt, 1u) << c.what;
			rnh_free(nh);
		}
		idx++;
	}
}

constexpr uint32_t KEEPS_ADDER_4 = 1u << 4;

TEST(NextHopAdderSets, AnAddWhoseSetReleasesTheNextHopFails)
{
	expect_sets_release(1, {
	    {"an add of the existing next hop", DISPATCHER, 0, ENOENT},
	    {"a discard add that finds it", DISCARD_KIND, 0, ENOENT},
	    {"an add that keeps an adder", DISPATCHER, KEEPS_ADDER_4, 0},
	    {"a discard add that keeps an adder", DISCARD_KIND, KEEPS_ADDER_4, 0},
	}, 900211);
}

TEST(NextHopAdderSets, AChangeWhoseSetReleasesTheNextHopFails)
{
	expect_sets_release(2, {
	    {"a change through the dispatcher", DISPATCHER, 0, ENOENT},
	    {"a discard change", DISCARD_KIND, 0, ENOENT},
	    {"the decoupled change", DECOUPLED, 0, ENOENT},
	    {"a change that keeps an adder", DISPATCHER, KEEPS_ADDER_4, 0},
	    {"a discard change that keeps an adder", DISCARD_KIND, KEEPS_ADDER_4, 0},
	}, 900311);
}

TEST(NextHopAdderSets, ThePrivateAndTheMastersNextHopsKeepTheirClients)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	adder_opts o(1u << 3, 0);
	rnh nh = {};
	nh.rnh_flags = RNHF_REFCOUNTED;
	// On the master the set is not read; the client adds itself.
	EXPECT_EQ(rnh_dc_post_add_processing(8, &nh, &o.rq), 0);
	EXPECT_TRUE(is_nh_adder(&nh, 8));
	EXPECT_FALSE(is_nh_adder(&nh, 3));
	EXPECT_EQ(rnh_dc_change_processing(&nh, &o.rq), 0);
	EXPECT_FALSE(is_nh_adder(&nh, 3));
	// So on the backup for a private next hop.
	as_backup b;
	nh.rnh_kflags = RNHKF_PRIVATE;
	EXPECT_EQ(rnh_dc_post_add_processing(9, &nh, &o.rq), 0);
	EXPECT_TRUE(is_nh_adder(&nh, 9));
	EXPECT_FALSE(is_nh_adder(&nh, 3));
	EXPECT_EQ(nh.rnh_refcnt, 2u);
}

// On the master, and for private next hops, a delete takes out only the
// client that asks; on the backup the master's delete empties a public next
// hop's adder set.
TEST(NextHopAdderSets, DeletesByEngineAndPrivacy)
{
	constexpr uint32_t a3 = 1u << 3, a4 = 1u << 4;
	enum { KEPT, PARKED, RELEASED };
	struct {
		const char *what;
		bool backup, priv, refcounted, decoupled, master_deleted;
		uint32_t held;		// adders, one reference each
		uint32_t routes;	// references beyond the adders
		uint32_t adder;		// the requesting client
		int want;
		uint32_t want_held;
		uint32_t want_refs;
		int after;
	} cases[] = {
	    {"master: not a holder", false, false, true, true, false, a3, 0, 5, EPERM, a3, 1, KEPT},
	    {"master: the holder leaves", false, false, true, true, false, a3 | a4, 0, 3, 0, a4, 1,
		KEPT},
	    {"master: the last holder leaves", false, false, true, true, false, a3, 0, 3, 0, 0, 0,
		RELEASED},
	    {"backup, private: not a holder", true, true, true, true, false, a3, 0, 5, EPERM, a3, 1,
		KEPT},
	    {"backup, private: the last holder leaves", true, true, true, true, false, a3, 0, 3, 0,
		0, 0, RELEASED},
	    {"backup: the master's delete empties the set", true, false, true, true, false,
		a3 | a4, 0, 5, 0, 0, 0, PARKED},
	    {"backup: a route still holds it", true, false, true, true, false, a3, 1, 5, 0, 0, 1,
		KEPT},
	    {"backup: deleted by the master and unheld", true, false, true, true, true, a3, 0, 3,
		0, 0, 0, RELEASED},
	    {"backup: not decoupled, not counted", true, false, false, false, false, 0, 0, 3,
		EOPNOTSUPP, 0, 0, KEPT},
	    {"backup: not decoupled, unreferenced", true, false, true, false, false, 0, 0, 3, 0, 0,
		0, PARKED},
	    {"backup: not decoupled, referenced", true, false, true, false, false, 0, 1, 3, 0, 0, 1,
		KEPT},
	};
	uint32_t next = 900401;
	for (auto &c : cases) {
		std::optional<as_backup> engine;
		if (c.backup)
			engine.emplace();
		nh_events ev;
		// The backup takes public indexes from the master.
		rnh *nh = rnh_alloc2(sizeof(rnh), c.backup && !c.priv ? next++ : 0, c.priv);
		ASSERT_NE(nh, nullptr) << c.what;
		uint32_t idx = nh->rnh_index;
		nh->rnh_flags = uint8_t(RNHF_CORE_FREES | (c.refcounted ? RNHF_REFCOUNTED : 0));
		nh->rnh_kflags |= uint16_t((c.decoupled ? RNHKF_DECOUPLED : 0) |
		    (c.master_deleted ? RNHKF_MASTER_DELETED : 0));
		nh->rnh_adders[0] = c.held;
		nh->rnh_refcnt = uint32_t(__builtin_popcount(c.held)) + c.routes;
		EXPECT_EQ(rnh_dc_delete_processing(c.adder, nh), c.want) << c.what;
		if (c.after == RELEASED) {
			EXPECT_EQ(rnh_lookup(idx), nullptr) << c.what;
			continue;
		}
		ASSERT_EQ(rnh_lookup(idx), nh) << c.what;
		EXPECT_EQ(nh->rnh_adders[0], c.want_held) << c.what;
		EXPECT_EQ(nh->rnh_refcnt, c.want_refs) << c.what;
		EXPECT_EQ(itable32_lookup(rnhnoreftable, idx) == nh, c.after == PARKED) << c.what;
		if (c.want != 0)
			EXPECT_TRUE(ev.take().empty()) << c.what << ": nothing reported";
		rnh_free(nh);
	}
}

// The dispatcher sends the backup's deletes of public next hops of other
// types to the same rule; elsewhere those need to be decoupled.
TEST(NextHopAdderSets, DeletesOfOtherTypes)
{
	nh_events ev;
	rnh_req rq = {};
	rq.rnh_req_op = 3;
	rq.af = 2;
	rq.type = RNH_LOCAL;
	rq.reqflags = 0x4;	// accepted on the backup without module support
	rq.adder = 3;
	rnh *res = nullptr;
	rq.result = &res;
	rnh *local = rnh_alloc2(sizeof(rnh), 0, 1);
	ASSERT_NE(local, nullptr);
	local->rnh_type = RNH_LOCAL;
	local->rnh_flags = RNHF_CORE_FREES | RNHF_REFCOUNTED;
	rq.index = local->rnh_index;
	{
		as_backup b;
		// Private: the master's rule, and it is not decoupled.
		EXPECT_EQ(rnh_request(&rq, serving()), EOPNOTSUPP);
	}
	EXPECT_EQ(rnh_request(&rq, serving()), EOPNOTSUPP) << "the master, without module support";
	rnh_free(local);
	as_backup b;
	constexpr uint32_t idx = 900431;
	local = rnh_alloc2(sizeof(rnh), idx, 0);
	ASSERT_NE(local, nullptr);
	local->rnh_type = RNH_LOCAL;
	local->rnh_flags = RNHF_CORE_FREES | RNHF_REFCOUNTED;
	rq.index = idx;
	// Public and unreferenced: the master's delete releases it.
	EXPECT_EQ(rnh_request(&rq, serving()), 0);
	EXPECT_EQ(rnh_lookup(idx), nullptr);
}

// An option block of {type, value} TLVs, each padded to four bytes.
std::vector<uint8_t>
af_opts(std::initializer_list<std::pair<uint16_t, std::vector<uint8_t>>> tlvs)
{
	std::vector<uint8_t> b;
	for (auto &t : tlvs) {
		uint16_t len = uint16_t(4 + t.second.size());
		b.push_back(uint8_t(t.first));
		b.push_back(uint8_t(t.first >> 8));
		b.push_back(uint8_t(len));
		b.push_back(uint8_t(len >> 8));
		b.insert(b.end(), t.second.begin(), t.second.end());
		while (b.size() % 4)
			b.push_back(0);
	}
	return b;
}

TEST(NextHopFamilyOptions, DecoupledAndFamilyFixedNextHopsTakeThem)
{
	constexpr uint16_t dc = RNHKF_DECOUPLED, fx = RNHKF_AF_FIXED;
	constexpr uint32_t a3 = 1u << 3, a4 = 1u << 4;
	const std::vector<uint8_t> af2 = {2}, af28 = {28}, ifl7 = {7, 0, 0, 0},
	    ifl11 = {11, 0, 0, 0}, two = {1, 2}, eight = {1, 0, 0, 0, 0, 0, 0, 0},
	    set3 = {8, 0, 0, 0, 0, 0, 0, 0};	// the master's adder set: adder 3
	// Client 4 asks; before the request the next hop is held by `held`
	// with one reference per adder.
	struct {
		const char *what;
		int op;			// 1 post-add, 2 change
		bool backup;
		uint16_t kflags;	// before
		uint8_t pfe;		// before
		uint32_t held;		// adders before (low word)
		std::vector<uint8_t> opts;
		int want;
		uint8_t af;
		uint32_t iflidx;
		uint16_t want_kflags;
		uint8_t want_pfe;
		uint32_t want_held;	// adders after, one reference each
		size_t reports;
	} cases[] = {
	    {"add with family and interface", 1, false, 0, 0, 0, af_opts({{3, af2}, {4, ifl7}}), 0,
		2, 7, dc | fx, 1, a4, 2},
	    {"add with the interface only", 1, false, 0, 0, 0, af_opts({{4, ifl7}}), 0, 0, 7, dc,
		1, a4, 2},
	    {"add without options still sets pfe", 1, false, 0, 0, 0, {}, 0, 0, 0, dc, 1, a4, 1},
	    // A refused request leaves everything as it was.
	    {"add: a 2-byte family", 1, false, 0, 0, 0, af_opts({{3, two}}), EINVAL, 0, 0, 0, 0,
		0, 0},
	    {"add: a 2-byte interface after a good family", 1, false, 0, 0, 0,
		af_opts({{3, af2}, {4, two}}), EINVAL, 0, 0, 0, 0, 0, 0},
	    {"add: an 8-byte interface to a held one", 1, false, dc, 1, a3, af_opts({{4, eight}}),
		EINVAL, 0, 0, dc, 1, a3, 0},
	    {"add by a holder is a repeat before the lengths count", 1, false, dc, 1, a4,
		af_opts({{3, two}}), EACCES, 0, 0, dc, 1, a4, 0},
	    {"add on the backup takes the master's set", 1, true, 0, 0, 0,
		af_opts({{5, set3}, {4, ifl7}}), 0, 0, 7, dc, 1, a3, 2},
	    {"add on the backup: the master's set and a 2-byte interface", 1, true, 0, 0, 0,
		af_opts({{5, set3}, {4, two}}), EINVAL, 0, 0, 0, 0, 0, 0},
	    {"change of a plain one", 2, false, 0, 0, 0, af_opts({{3, af2}, {4, ifl7}}), 0, 0, 0,
		0, 0, 0, 0},
	    {"change of a plain one: lengths unread", 2, false, 0, 0, 0, af_opts({{3, two}}), 0,
		0, 0, 0, 0, 0, 0},
	    {"change of a decoupled one leaves pfe", 2, false, dc, 0, 0, af_opts({{3, af28}}), 0,
		28, 0, dc | fx, 0, 0, 1},
	    {"change of a family-fixed one", 2, false, fx, 5, 0, af_opts({{4, ifl11}}), 0, 0, 11,
		fx, 5, 0, 1},
	    {"change: an empty family", 2, false, dc, 0, 0, af_opts({{3, {}}}), EINVAL, 0, 0, dc,
		0, 0, 0},
	    {"change: an 8-byte interface", 2, false, fx, 3, 0, af_opts({{4, eight}}), EINVAL, 0,
		0, fx, 3, 0, 0},
	    {"change on the backup: the master's set and a 2-byte family", 2, true, dc, 1, a4,
		af_opts({{5, set3}, {3, two}}), EINVAL, 0, 0, dc, 1, a4, 0},
	    {"change on the backup: a plain one taking the master's set", 2, true, 0, 0, 0,
		af_opts({{5, set3}, {4, eight}}), EINVAL, 0, 0, 0, 0, 0, 0},
	    {"change on the backup: the master's set replaces the adders", 2, true, dc, 1, a4,
		af_opts({{5, set3}, {3, af2}}), 0, 2, 0, dc | fx, 1, a3, 2},
	};
	for (auto &c : cases) {
		std::optional<as_backup> engine;
		if (c.backup)
			engine.emplace();
		rnh nh = {};
		nh.rnh_flags = RNHF_REFCOUNTED;
		nh.rnh_kflags = c.kflags;
		nh.rnh_pfe = c.pfe;
		nh.rnh_adders[0] = c.held;
		nh.rnh_refcnt = uint32_t(__builtin_popcount(c.held));
		nh_events ev;
		rnh_req rq = {};
		rq.options = c.opts.empty() ? nullptr : c.opts.data();
		rq.optlen = uint16_t(c.opts.size());
		int error = c.op == 1 ? rnh_dc_post_add_processing(4, &nh, &rq)
				      : rnh_dc_change_processing(&nh, &rq);
		EXPECT_EQ(error, c.want) << c.what;
		EXPECT_EQ(nh.rnh_af, c.af) << c.what;
		EXPECT_EQ(nh.rnh_iflidx, c.iflidx) << c.what;
		EXPECT_EQ(nh.rnh_kflags, c.want_kflags) << c.what;
		EXPECT_EQ(nh.rnh_pfe, c.want_pfe) << c.what;
		EXPECT_EQ(nh.rnh_adders[0], c.want_held) << c.what;
		EXPECT_EQ(nh.rnh_adders[1], 0u) << c.what;
		EXPECT_EQ(nh.rnh_refcnt, uint32_t(__builtin_popcount(c.want_held))) << c.what;
		auto events = ev.take();
		if (c.want != 0) {
			// Neither a report nor an ifstate change.
			EXPECT_TRUE(events.empty()) << c.what;
			continue;
		}
		size_t reports = 0;
		for (auto &e : events)
			reports += e.rfind("nh 2 ", 0) == 0;
		EXPECT_EQ(reports, c.reports) << c.what;
	}
}

// Adds refuse a wrong option length before they find or make a next hop.
TEST(NextHopFamilyOptions, AddsRefuseAWrongLengthBeforeMakingAnything)
{
	as_backup b;
	nh_events ev;
	constexpr uint32_t idx = 900211;
	const std::vector<uint8_t> bad = af_opts({{4, {7, 0}}});
	rnh_req rq = {};
	rq.options = bad.data();
	rq.optlen = uint16_t(bad.size());
	rnh *res = reinterpret_cast<rnh *>(1);
	EXPECT_EQ(rnh_discard_request(1, 0, 2, 3, idx, 0x2, nullptr, &res, &rq), EINVAL);
	EXPECT_EQ(res, nullptr);
	EXPECT_EQ(rnh_lookup(idx), nullptr) << "no dead next hop made";
	EXPECT_TRUE(ev.take().empty());
	EXPECT_EQ(rnh_unicast_request(serving(), 1, 0, 2, idx, 0, nullptr, nullptr, 0, 3, nullptr,
	    &res, &rq),
	    EINVAL);
	EXPECT_EQ(res, nullptr);
	EXPECT_EQ(rnh_lookup(idx), nullptr);
	EXPECT_TRUE(ev.take().empty());
}

// ----- after a switchover

TEST(NextHopNoRefCleanup, ParkedNextHopsGoOnceThisEngineIsMaster)
{
	rtb *t = rt_table_find(2, 0);
	ASSERT_NE(t, nullptr);
	constexpr uint32_t idx[3] = {900301, 900302, 900303};
	rnh *nh[3] = {};
	{
		as_backup b;
		for (int i = 0; i < 3; i++) {
			ASSERT_EQ(rnh_alloc_dead_nexthop(t, idx[i], &nh[i]), 0);
			rnh_ref(nh[i]);
			rnh_unref(nh[i]);
			ASSERT_EQ(itable32_lookup(rnhnoreftable, idx[i]), nh[i]) << i;
		}
		// One is held by a holder that took it without the first-reference
		// step: left in place, though no longer parked.
		nh[1]->rnh_refcnt++;
	}
	// The switchover: master now.
	rnh_noref_cleanup();
	EXPECT_EQ(rnh_lookup(idx[0]), nullptr);
	EXPECT_EQ(rnh_lookup(idx[2]), nullptr);
	EXPECT_EQ(rnh_lookup(idx[1]), nh[1]);
	EXPECT_EQ(nh[1]->rnh_refcnt, 1u);
	for (uint32_t i : idx)
		EXPECT_EQ(itable32_lookup(rnhnoreftable, i), nullptr) << i;
	// Nothing parked: nothing to do.
	rnh_noref_cleanup();
	rnh_unref(nh[1]);
	EXPECT_EQ(rnh_lookup(idx[1]), nullptr);
}

} // namespace
} // namespace nettest
