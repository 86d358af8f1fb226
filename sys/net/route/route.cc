// Routes: allocation, insertion, change, retype and deletion with their
// reports, clones, and the routing-socket route request.

#include "net/if_gen.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/net_request.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_resolve.h"
#include "net/route/route.h"
#include "net/rnh/rt_irb_mnh.h"
#include "net/route/rt_cos.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_RTDATA, "rtdata", "route data");

void
rt_report(rtb *t, int op, rt *r, rt *old_route)
{
	if (rt_reports == nullptr)
		return;
	uint8_t ty = r->rt_type;
	if (ty == 9 || ty == 12) {
		if (rt_reports->rtifreport)
			rt_reports->rtifreport(t, op, r, old_route);
	} else if (ty <= 4 || ty == 7 || ty == 10) {
		if (rt_reports->rtreport)
			rt_reports->rtreport(t, op, r, old_route);
	} else if (ty >= 13) {
		if (rt_reports->rtcreport)
			rt_reports->rtcreport(t, op, r);
	}
}

// Routes whose key fills up to four words (IPv4, MAC and IPv6 prefixes),
// with or without statistics, come from zones of their exact size: the
// size buckets would round 56 bytes up to 64 and 68 to 84 up to 96. Three
// words without statistics fill the 64-byte bucket; longer keys are malloc
// blocks. free() takes either back.
constexpr size_t
rt_size(unsigned words, bool stats)
{
	return offsetof(rt, rt_key) + 4 * words + (stats ? sizeof(rt_stats) : 0);
}
static malloc_exact_zone rt_zones[2][4] = {
	{{"rtable_1w", int(rt_size(1, false)), nullptr},
	    {"rtable_2w", int(rt_size(2, false)), nullptr},
	    {nullptr, 0, nullptr},
	    {"rtable_4w", int(rt_size(4, false)), nullptr}},
	{{"rtable_1w_st", int(rt_size(1, true)), nullptr},
	    {"rtable_2w_st", int(rt_size(2, true)), nullptr},
	    {"rtable_3w_st", int(rt_size(3, true)), nullptr},
	    {"rtable_4w_st", int(rt_size(4, true)), nullptr}},
};
static_assert(rt_size(1, false) == 56 && rt_size(3, false) == 64 && rt_size(4, true) == 84);

static malloc_exact_zone *
rt_zone(unsigned words, uint16_t flags)
{
	if (words > 4)
		return nullptr;
	malloc_exact_zone *ez = &rt_zones[(flags & RTF_STATS) != 0][words - 1];
	return ez->name != nullptr ? ez : nullptr;
}

rt *
rt_alloc(uint16_t plen, const uint8_t *key, uint8_t type, uint32_t ifindex, uint16_t flags,
    rnh *nh, rtdata *data)
{
	unsigned words = rt_key_words(plen);
	size_t size = rt_size(words, flags & RTF_STATS);
	malloc_exact_zone *ez = rt_zone(words, flags);
	auto *r = static_cast<rt *>(ez != nullptr ? malloc_exact(ez, M_RTABLE, M_NOWAIT | M_ZERO) :
	    malloc(size, M_RTABLE, M_NOWAIT | M_ZERO));
	if (r == nullptr)
		return nullptr;
	unsigned full = plen / 8;
	memcpy(r->rt_key, key, full);
	if (plen % 8)
		r->rt_key[full] = uint8_t(key[full] & (0xff00 >> (plen % 8)));
	r->rt_plen = plen;
	r->rt_data = data;
	if (data != nullptr)
		data->rtd_route = r;
	r->rt_nh = nh;
	rnh_ref(nh);
	r->rt_type = type;
	r->rt_ifindex = ifindex;
	r->rt_flags = flags;
	return r;
}

void
rt_free(rt *r)
{
	KASSERT(r->rt_ifstate == nullptr, ("rt->rt_ifstate == NULL"));
	if (r->rt_data != nullptr) {
		r->rt_data->rtd_route = nullptr;
		if (r->rt_data->rtd_kind == 9)
			free(r->rt_data, M_RTDATA);
	}
	rt_cos_delete_rtdata(r);
	rnh_unref(r->rt_nh);
	rnh_unref(r->rt_rpfnh);
	free(r, M_RTABLE);
}

rt *
rt_add(rtb *t, uint16_t plen, const uint8_t *key, uint32_t value, uint8_t type,
    uint32_t ifindex, uint16_t flags, rnh *nh, rtdata *data)
{
	rt *r = rt_alloc(plen, key, type, ifindex, flags, nh, data);
	if (r == nullptr)
		return nullptr;
	r->rt_value = value;
	if (t->rtb_ops->rn_add(t, r) != 0) {
		rt_free(r);
		return nullptr;
	}
	// A route over an interface family that checks arrival interfaces
	// carries its reverse-path information from the start (made once the
	// tree has stamped the route with its table).
	if (ifindex != 0)
		if (iff *f = iff_by_index(ifindex, t->rtb_af); f != nullptr && (f->iff_flags & IFFF_RPF))
			rt_rpf_info_update(1, r, f, 0);
	rt_report(t, 1, r, nullptr);
	return r;
}

rt *
rt_change(rtb *t, rt *old_route, rnh *nh)
{
	if (old_route->rt_type > 12)
		panic("rt_change: just changed a clone!");
	rt *r = rt_alloc(old_route->rt_plen, old_route->rt_key, old_route->rt_type,
	    old_route->rt_ifindex, old_route->rt_flags & RTF_REQUEST_MASK, nh, old_route->rt_data);
	if (r == nullptr)
		return nullptr;
	r->rt_kflags = old_route->rt_kflags;
	r->rt_value = old_route->rt_value;
	if (t->rtb_ops->rn_change(t, old_route, r) != 0) {
		r->rt_data = nullptr;
		rt_free(r);
		return nullptr;
	}
	// Only a route that is in the tree may be the next hop's route.
	if (nh != nullptr && old_route->rt_nh != nullptr && old_route->rt_nh->rnh_link == old_route)
		nh->rnh_link = r;
	old_route->rt_data = nullptr;	// the new route owns it now
	// So does the class-of-service record: a change of next hop keeps the
	// route's class of service.
	r->rt_cosinfo = old_route->rt_cosinfo;
	old_route->rt_cosinfo = nullptr;
	// And its reverse-path information: the same interface, so the same
	// list next hop, held by each route until its own release.
	if (old_route->rt_rpfnh != nullptr) {
		r->rt_rpfnh = old_route->rt_rpfnh;
		rnh_ref(r->rt_rpfnh);
	}
	rt_report(t, 2, r, old_route);
	return r;
}

rt *
rt_change_and_release(rtb *t, rt *old_route, rnh *nh)
{
	rt *r = rt_change(t, old_route, nh);
	if (r != nullptr) {
		old_route->rt_ifstate = nullptr;
		rt_free(old_route);
	}
	return r;
}

void
nuke_rtb_if_required(rtb *t)
{
	if ((t->rtb_flags & RTBF_DELETED) && !(t->rtb_flags & RTBF_DONT_FREE) &&
	    t->rtb_routes - t->rtb_clones - t->rtb_ifclones < 6)
		(void)rt_table_unref(t);
}

void
rt_delete(rtb *t, rt *r)
{
	rt_report(t, 3, r, nullptr);
	r->rt_ifstate = nullptr;
	t->rtb_ops->rn_delete(t, r);
	bool set = !(t->rtb_flags & RTBF_DONT_FREE);
	t->rtb_flags |= RTBF_DONT_FREE;
	if (r->rt_nh != nullptr && r->rt_nh->rnh_link == r)
		r->rt_nh->rnh_link = nullptr;
	rt_free(r);
	if (set)
		t->rtb_flags &= ~RTBF_DONT_FREE;
	nuke_rtb_if_required(t);
}

void
rt_retype(rtb *t, rt *r, uint8_t type)
{
	if (r->rt_type == type)
		return;
	t->rtb_ops->rn_retype(t, r, type);
	rt_report(t, 2, r, r);
}

void rt_change_ifindex(rt *r, uint32_t index) { if (r) r->rt_ifindex = index; }
void rt_change_flags(rt *r, uint16_t flags) { if (r) r->rt_flags = flags; }

rt *
rt_clone_add(rtb *t, uint16_t plen, const uint8_t *key, uint8_t type, uint32_t ifindex,
    rtdata *data)
{
	rt *r = rt_alloc(plen, key, type, ifindex, 0, nullptr, data);
	if (r == nullptr)
		return nullptr;
	if (t->rtb_ops->rn_add(t, r) != 0) {
		rt_free(r);
		return nullptr;
	}
	return r;
}

int
rt_clone_change(rtb *t, rt *clone, rnh *nh)
{
	int op = clone->rt_nh == nullptr ? 1 : (nh == nullptr ? 3 : 2);
	if (clone->rt_data != nullptr && clone->rt_data->rtd_change != nullptr)
		if (int veto = clone->rt_data->rtd_change(t, op, clone, nh))
			return veto;
	if (nh != clone->rt_nh) {
		rnh *old_nh = clone->rt_nh;
		rnh_ref(nh);
		clone->rt_nh = nh;
		rnh_unref(old_nh);
		if (rt_reports != nullptr && rt_reports->rtcreport != nullptr)
			rt_reports->rtcreport(t, op, clone);
	}
	return 0;
}

bool
rt_is_private(rt *r)
{
	return r == nullptr || rnh_is_private(r->rt_nh);
}

int
rnh_lookup_chk_nhtype(uint32_t index, uint8_t type, rnh **out)
{
	rnh *nh = rnh_lookup(index);
	*out = nh;
	if (nh == nullptr)
		return ENOENT;
	if (type == RNH_UNICAST)
		return nh->rnh_type <= 2 || nh->rnh_type == RNH_HOLD ? 0 : EINVAL;
	return nh->rnh_type == type ? 0 : EINVAL;
}

rt *
rt_rtcb_getnext_rt(const net_request *req, rtb *t, uint16_t plen, const uint8_t *key,
    uint8_t type, uint32_t ifindex, uint16_t dkind, uint16_t dsub)
{
	// Routes the requester may not see are stepped over.
	rt *r = t->rtb_ops->rn_findnext(t, plen, key, type, ifindex, dkind, dsub);
	while (r != nullptr && !net_sync_op_ok(req, rt_is_private(r), 5, r, 2))
		r = t->rtb_ops->rn_findnext(t, r->rt_plen, r->rt_key, r->rt_type, r->rt_ifindex,
		    r->rt_data ? r->rt_data->rtd_kind : 0, r->rt_data ? r->rt_data->rtd_subtype : 0);
	return r;
}

// The interface family a request's logical-interface index names.
static iff *
rt_req_iff(rtb *t, uint32_t iflidx, int af)
{
	if (iflidx == 0 || (af == 0 && t == nullptr))
		return nullptr;	// no family to look in
	return iff_by_index(iflidx, af ? af : t->rtb_af);
}

int
rt_nhfind(rtb *t, uint32_t iflidx, const uint8_t *gw, uint8_t, uint32_t nhindex,
    uint8_t infokind, int, rnh **out, const void *tag, int af)
{
	*out = nullptr;
	int fam = af ? af : (t ? t->rtb_af : 0);
	// A gateway of family 13 is a link address of an output: it names a
	// neighbour on the unit, whose next hop the unit's family makes.
	constexpr uint8_t GW_LINK_OUTPUT = 13;
	if (gw != nullptr && gw[0] >= 3 && gw[1] != GW_LINK_OUTPUT) {
		rtb *st = t;
		if (iflidx != 0) {
			iff *f = rt_req_iff(t, iflidx, gw[1]);
			if (f == nullptr)
				return ENOENT;
			st = rt_table_find(f->iff_af, f->iff_rtbindex);
			if (st == nullptr)
				st = lr_get_default_rtb(f->iff_ifl ? f->iff_ifl->ifl_lrid : 0, f->iff_af);
		}
		if (st == nullptr)
			return ENOENT;
		uint16_t off = st->rtb_rtprocs ? st->rtb_rtprocs->addr_offset : 2;
		uint16_t maxp = st->rtb_rtprocs ? st->rtb_rtprocs->max_plen : 32;
		if (gw[0] <= off || (infokind != 0 && infokind != 9))
			return EINVAL;
		unsigned bits = (gw[0] - off) * 8u;
		uint16_t plen = uint16_t(bits < maxp ? bits : maxp);
		rt *cover = st->rtb_ops->rn_match(st, infokind == 9 ? 7 : 3, plen, gw + off, 0);
		if (cover == nullptr || cover->rt_nh == nullptr)
			return ENOENT;
		rnh *nh = cover->rt_nh;
		// A label the neighbour's next hop does not carry is its labelled
		// twin's, which the family makes as it resolves.
		bool twin = tag != nullptr && (nh->rnh_type == RNH_UNICAST ||
		    nh->rnh_type == RNH_HOLD) && !rnh_has_valid_tag(nh);
		if (nh->rnh_type == RNH_RESOLVE || twin) {
			// The found next hop's family resolves: its link knows how.
			const iff_procs *fp = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_proc : nullptr;
			auto resolve = fp != nullptr && fp->nh_resolve != nullptr ? fp->nh_resolve :
			    st->rtb_rtprocs != nullptr ? st->rtb_rtprocs->nh_resolve : nullptr;
			if (resolve == nullptr)
				return ENOENT;
			return resolve(st, nh, plen, gw + off, out, tag);
		}
		switch (nh->rnh_type) {
		case RNH_DISCARD: case RNH_REJECT:
			if (cover->rt_plen != plen)
				return ENOENT;
			if (cover->rt_kflags & RTKF_NO_ADD_AT)
				return EINVAL;
			[[fallthrough]];
		case RNH_UNICAST: case RNH_HOLD:
			*out = nh;
			return 0;
		default:
			return ENOENT;
		}
	}
	iff *f = rt_req_iff(t, iflidx, fam);
	if (f == nullptr)
		return ENOENT;
	if (f->iff_proc == nullptr || f->iff_proc->nh_request == nullptr)
		return EOPNOTSUPP;
	return f->iff_proc->nh_request(f, 1, RNH_UNICAST, nhindex, gw, tag, out);
}

static bool
rt_nh_type_public(uint8_t t)
{
	return t == 3 || t == 4 || t == 7 || t == 15 || t == 20 || t == 21 || t == 22;
}

// A counted next hop made for a request that no route took goes again.
static void
rt_request_nh_unused(rnh *nh)
{
	if (nh->rnh_refcnt == 0 && (nh->rnh_flags & RNHF_REFCOUNTED)) {
		rnh_ref(nh);
		rnh_unref(nh);
	}
}

static int
rt_request_nh(rtb *t, const rt_req *rq, rnh **nh)
{
	*nh = nullptr;
	if ((rq->flags & RTF_NH_BY_INDEX) && decoupled_rtnh_supported(rq->nhtype)) {
		if (rq->nhindex == 0)
			return EINVAL;
		return rnh_lookup_chk_nhtype(rq->nhindex, rq->nhtype, nh);
	}
	switch (rq->nhtype) {
	case RNH_DISCARD: case RNH_REJECT: case RNH_RECEIVE: case RNH_BCAST: case RNH_MCAST:
	case RNH_MDISCARD: case RNH_PROHIBIT: {
		iff *f = rq->nhiflidx ? rt_req_iff(t, rq->nhiflidx, 0)
		    : iff_find(iflocal_find(t->rtb_index), t->rtb_af);
		if (f == nullptr)
			return ENOENT;
		if (f->iff_proc == nullptr || f->iff_proc->nh_request == nullptr)
			return EOPNOTSUPP;
		return f->iff_proc->nh_request(f, 1, rq->nhtype, 0, nullptr, nullptr, nh);
	}
	case RNH_UNICAST:
		return rt_nhfind(t, rq->nhiflidx, rq->gateway, rq->nhflags, rq->nhindex,
		    rq->infokind, 0, nh, nullptr, 0);
	case RNH_INDIRECT: case RNH_SAMPLE: case RNH_FLOOD: case RNH_SERVICE: case RNH_COMPOSITE: {
		if (rq->nhindex == 0)
			return ENOENT;
		rnh *x = rnh_lookup(rq->nhindex);
		if (x == nullptr || x->rnh_type != rq->nhtype)
			return ENOENT;
		*nh = x;
		return 0;
	}
	case RNH_UNILIST:
		return rnhlist_request(t, RNH_UNILIST, rq->listlen, rq->list, rq->nhindex, t->rtb_af, nh);
	case RNH_RESOLVE:
		return rtr_nhrequest(t, rq->plen, rq->nhtype, rq->nhindex, rq->infokind, rq->resolve,
		    nh);
	case RNH_HOLD: case RNH_MGROUP:
		return EPERM;
	case RNH_TABLE: {
		if (rq->nhindex == 0)
			return ENOENT;
		rnh *x = rnh_lookup(rq->nhindex);
		if (x == nullptr || x->rnh_type != RNH_TABLE)
			return ENOENT;
		if (reinterpret_cast<rnh_table_nh *>(x)->rnht_table == t)
			return EINVAL;
		*nh = x;
		return 0;
	}
	default:
		return EINVAL;
	}
}

int
rt_op_through_iff(const net_request *req, rtb *t, int op, const rt_req *rq, rt **out)
{
	iff *f = rt_req_iff(t, rq->nhiflidx, 0);
	if (f == nullptr)
		return ENOENT;
	bool priv = f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE);
	if (!net_op_ok(req, priv, op))
		return ENOENT;
	if (f->iff_proc == nullptr || f->iff_proc->rt_proc == nullptr)
		return EOPNOTSUPP;
	return f->iff_proc->rt_proc(t, op, rq->plen, rq->prefix, rq->type, rq->nhiflidx,
	    rq->nhtype, rq->nhflags, rq->gateway, out);
}

rtdata *
rt_alloc_opaque_rtd(const void *item, uint32_t len, uint16_t kind, int *error)
{
	*error = EINVAL;
	uint32_t word;
	if (item == nullptr || len < sizeof(word))
		return nullptr;
	memcpy(&word, item, sizeof(word));
	// The first word and the payload padded to whole words.
	uint32_t size = ((word & 0xffff) + 7u) & ~3u;
	if (size > len)
		return nullptr;
	auto *d = static_cast<rtdata *>(malloc(offsetof(rtdata, rtd_word) + size, M_RTDATA,
	    M_NOWAIT | M_ZERO));
	if (d == nullptr) {
		*error = ENOMEM;
		return nullptr;
	}
	d->rtd_kind = kind;
	d->rtd_subtype = uint16_t(word >> 16);
	memcpy(reinterpret_cast<uint8_t *>(d) + offsetof(rtdata, rtd_word), item, size);
	*error = 0;
	return d;
}

// Whether the interface route of a prefix forbids adds at it. The longest
// covering interface route sits at the prefix itself exactly when the
// prefix's own chain (head) holds one, and then it is the chain's first
// interface route: the chain already found answers without a second
// search through the covering prefixes.
static bool
rt_prefix_refuses_add(const rt *head)
{
	for (const rt *r = head; r != nullptr; r = r->rt_next)
		if (rt_type_ifroute(r->rt_type))
			return (r->rt_kflags & RTKF_NO_ADD_AT) != 0;
	return false;
}

// ----- where a new route's next hop stands

// A next hop its adders hold was placed by their own requests.
static bool
rt_nh_placed(const rnh *nh)
{
	return nh->rnh_kflags & RNHKF_DECOUPLED;
}

// The items of the request's option block a walk may read: none unless
// the routing socket made the block.
static uint16_t
rt_opts_len(const rt_req_opts *o)
{
	if (o == nullptr || o->kind != RT_REQ_OPTS_GENERIC || o->items == nullptr)
		return 0;
	return uint16_t(o->len < 0xffff ? o->len : 0xffff);
}

// Whether the block's walk reaches a family item: the walk stops at a
// short item or at one whose length is below 4 or beyond the block.
static bool
rt_opts_fix_af(const rt_req_opts *o)
{
	uint16_t vlen;
	return rnh_opt_find(o ? o->items : nullptr, rt_opts_len(o), RT_OPT_AF, &vlen) != nullptr;
}

static int
rt_nh_walk_nothing(rnh *, void *)
{
	return 0;
}

// Everything that could refuse the placement, checked before the route
// is made: a refused request changes no next hop. 22 for a family or
// interface item of the wrong size, or a next-hop tree the walk cannot
// pass.
static int
rt_request_place_check(rnh *nh, const rt_req_opts *o)
{
	if (rt_nh_placed(nh))
		return 0;
	if (rt_opts_fix_af(o) &&
	    fixup_nh_af_iflidx_check(o->items, rt_opts_len(o), RT_OPT_AF, RT_OPT_IFL) != 0)
		return EINVAL;
	return rnh_traverse(nh, nullptr, rt_nh_walk_nothing) != 0 ? EINVAL : 0;
}

// Once the route stands in the tree, before anyone hears of it: the next
// hop takes the family and interface the option block gives (and the
// route remembers that, for the backup engine), or else the table's
// family. The engines' interest follows the route's publication, not
// this. What could fail was checked first.
static void
rt_request_place_nh(rtb *t, rt *r, const rt_req_opts *o)
{
	rnh *nh = r->rt_nh;
	if (rt_nh_placed(nh))
		return;
	if (rt_opts_fix_af(o)) {
		(void)fixup_nh_af_iflidx_and_pfe(nh, o->items, rt_opts_len(o), RT_OPT_AF, RT_OPT_IFL,
		    0);
		r->rt_kflags |= RTKF_NH_FIXED;
		return;
	}
	rnh_af_info info = {t->rtb_af, 0, 0};
	(void)rnh_traverse_set_af(nh, &info);
}

// ----- the master's object indexes while a request runs

constexpr uint32_t RT_REQ_ADDI_SLOTS = 16;
constexpr uint32_t RT_REQ_ADDI_NHWORD = 6;	// slot of the message's next-hop word

// Lays the request's object indexes out by slot for the kinds and families
// that make objects while it runs, and installs them as the current
// request's replication information; the scope takes them away again on
// every way out.
static void
rt_request_addi_install(const net_request *req, const rt_req *rq,
    if_obj_entry (&a)[RT_REQ_ADDI_SLOTS], if_addi_scope &scope)
{
	if (req == nullptr)
		return;
	if (net_req_addi(req) != nullptr)
		__assert_fail_kernel("current_rtcb->rtcb_addi == NULL", __FILE__, __LINE__);
	for (uint32_t i = 0; i < RT_REQ_ADDI_SLOTS; i++)
		a[i] = {0, i, 0};
	for (uint32_t i = 0; rq->objects != nullptr && i < rq->nobjects; i++)
		if (rq->objects[i].slot < RT_REQ_ADDI_SLOTS)
			a[rq->objects[i].slot] = rq->objects[i];
	scope.install();
	if (net_req_type(req) == 2 && rq->nhword != 0)
		a[RT_REQ_ADDI_NHWORD] = {2, RT_REQ_ADDI_NHWORD, rq->nhword};
}

int
rt_request(const net_request *req, rtb *t, int op, const rt_req *rq, rnh *rpfnh, rt **out, int,
    int, const rt_req_opts *opts)
{
	const rn_table_ops *ops = t->rtb_ops;
	if (op == 4) {
		rt *r = ops->rn_find(t, rq->plen, rq->prefix, rq->type, rq->ifindex, rq->datakind,
		    rq->datasubtype);
		if (r != nullptr && !net_sync_op_ok(req, rt_is_private(r), 4, r, 2))
			r = nullptr;
		if (out)
			*out = r;
		return r ? 0 : ENOENT;
	}
	if (op == 5) {
		rt *r = rt_rtcb_getnext_rt(req, t, rq->plen, rq->prefix, rq->type, rq->ifindex,
		    rq->datakind, rq->datasubtype);
		if (out)
			*out = r;
		return r ? 0 : ENOENT;
	}
	if_obj_entry addi[RT_REQ_ADDI_SLOTS];
	if_addi_scope addi_scope(req, addi);
	rt_request_addi_install(req, rq, addi, addi_scope);
	// Only a point-to-multipoint or resolving family of the next hop's
	// interface counts here; with info kind 8 such a family takes a
	// unicast request as it takes an interface route.
	iff *nhf = rt_req_iff(t, rq->nhiflidx, 0);
	if (nhf != nullptr && !(nhf->iff_flags & IFFF_P2MP) &&
	    (nhf->iff_proc == nullptr || nhf->iff_proc->nh_resolve == nullptr))
		nhf = nullptr;
	if (rq->infokind == RT_NHINFO_VIA_FAMILY) {
		if (nhf == nullptr && rq->gateway == nullptr)
			return EINVAL;
		if (nhf != nullptr && rq->nhtype == RNH_UNICAST)
			return rt_op_through_iff(req, t, op, rq, out);
	}
	if (rq->type >= 7 && rq->type <= 12)
		return rt_op_through_iff(req, t, op, rq, out);
	if (rq->type > 3)
		return (rq->type == 13 || rq->type == 14) ? EPERM : EINVAL;
	rt *old = ops->rn_find(t, rq->plen, rq->prefix, 0, 0, 0, 0);
	if (op == 3) {
		if (old == nullptr)
			return ENOENT;
		if (old->rt_type > 3)
			return EPERM;
		if (!net_sync_op_ok(req, rt_is_private(old), 3, old, 2))
			return ENOENT;
		if (old->rt_nh != nullptr && old->rt_nh->rnh_type == RNH_RESOLVE)
			rtr_user_delete(old);
		if (old->rt_nh != nullptr && old->rt_nh->rnh_iff != nullptr &&
		    (old->rt_nh->rnh_iff->iff_flags & IFFF_P2MP) && old->rt_nh->rnh_link == old &&
		    old->rt_nh->rnh_refcnt > 1)
			return EBUSY;
		(void)rt_do_other_refs(t->rtb_af, nullptr, old);
		if (rq->flags & RTF_DELETE_MARK)
			old->rt_flags |= RTF_DELETE_MARK;
		(void)rt_request_af_specific_update(t, 3, old, nullptr);
		rt_delete(t, old);
		if (out)
			*out = nullptr;
		return 0;
	}
	if (rq->type == 0)
		return EINVAL;
	if (rq->type == 3)
		return EPERM;
	if (rq->type == 2 && rq->nhtype != RNH_DISCARD && rq->nhtype != RNH_REJECT)
		return EINVAL;
	if ((rq->flags & RTF_TABLE_GW) && !(t->rtb_af == 37 && rq->nhtype == RNH_RECEIVE))
		return EINVAL;
	rt *head = old;
	if (old != nullptr && old->rt_type > 3)
		old = nullptr;	// left alone; the new route goes beside it
	(void)rt_nh_type_public;
	rnh *nh = nullptr;
	int error = rt_request_nh(t, rq, &nh);
	if (error != 0)
		return error;
	if (nh == nullptr)
		return ENOENT;
	if (rt_prefix_refuses_add(head)) {
		rt_request_nh_unused(nh);
		return EINVAL;
	}
	if (int e = rt_request_place_check(nh, opts)) {
		rt_request_nh_unused(nh);
		return e;
	}
	rtdata *data = nullptr;
	if (rq->datakind == RTD_KIND_OPAQUE) {
		data = rt_alloc_opaque_rtd(rq->data, rq->datalen, rq->datakind, &error);
		if (data == nullptr) {
			rt_request_nh_unused(nh);
			return error;
		}
	}
	// From here the route owns the data block: releasing it frees both.
	rt *r = rt_alloc(rq->plen, rq->prefix, rq->type, rq->ifindex, rq->flags & RTF_REQUEST_MASK,
	    nh, data);
	if (r == nullptr) {
		free(data, M_RTDATA);
		rt_request_nh_unused(nh);
		return ENOMEM;
	}
	r->rt_word1 = rq->word1;
	r->rt_word2 = rq->word2;
	if (rpfnh != nullptr) {
		r->rt_rpfnh = rpfnh;
		rnh_ref(rpfnh);
	}
	if (!net_filter_sync(req, r, 2)) {
		rt_free(r);
		return old == nullptr ? EPERM : ENOENT;
	}
	// Attached once the filter took the route, so that a refused route
	// publishes no class-of-service record. A block it cannot take makes
	// no record: releasing the route undoes all the request took.
	if (rq->cos != nullptr && rq->cos->present) {
		error = rt_cos_add_rtdata(r, rq->cos);
		if (error != 0) {
			rt_free(r);
			return error;
		}
	}
	if (old == nullptr) {
		error = ops->rn_add(t, r);
		if (error != 0) {
			rt_free(r);
			return error;
		}
		// The family's references are taken once the route is in: no
		// failure after this point has to give them back.
		(void)rt_do_other_refs(t->rtb_af, r, nullptr);
		rt_request_place_nh(t, r, opts);
		rt_report(t, 1, r, nullptr);
	} else {
		if (old->rt_nh != nullptr && old->rt_nh->rnh_type == RNH_RESOLVE)
			rtr_user_delete(old);
		r->rt_value = old->rt_value;
		error = ops->rn_change(t, old, r);
		if (error != 0) {
			rt_free(r);
			return error;
		}
		(void)rt_do_other_refs(t->rtb_af, r, old);
		rt_request_place_nh(t, r, opts);
		rt_report(t, 2, r, old);
	}
	// The route is in place: what the family's update says does not undo it.
	(void)rt_request_af_specific_update(t, old ? 2 : 1, r, old);
	if (rnh_is_indr_multirt(r->rt_nh))
		rt_expand_oif(t, r, old, rpfnh != nullptr ? rpfnh->rnh_index : 0);
	if (old != nullptr) {
		old->rt_ifstate = nullptr;
		rt_free(old);
	}
	if (out)
		*out = r;
	return 0;
}

} // namespace kernel

namespace kernel {

const rt_vpls_hooks *rt_vpls;

int
rt_do_other_refs(int af, rt *r, rt *old_route)
{
	if (af == AF_VPLS && rt_vpls != nullptr && rt_vpls->refs != nullptr)
		rt_vpls->refs(r, old_route);
	return 0;
}

int
rt_request_af_specific_update(rtb *t, int op, rt *r, rt *old_route)
{
	if (t->rtb_rtprocs != nullptr && t->rtb_rtprocs->rt_update != nullptr)
		t->rtb_rtprocs->rt_update(t, op, r, old_route);
	if (t->rtb_af == AF_VPLS && rt_vpls != nullptr && rt_vpls->update != nullptr)
		return rt_vpls->update(t, op, r, old_route);
	return 0;
}

int
rt_unicast_request_is_private(rtb *t, uint32_t iflidx, const uint8_t *gw, uint8_t infokind,
    const void *tag, bool *priv)
{
	*priv = false;
	if (t == nullptr)
		return 0;
	if (iflidx != 0) {
		if (iff_by_index(iflidx, t->rtb_af) != nullptr) {
			ifl *l = ifl_by_index(iflidx);
			*priv = l != nullptr && (l->ifl_kflags & IFLKF_PRIVATE);
			return 0;
		}
	}
	uint16_t off = t->rtb_rtprocs != nullptr ? t->rtb_rtprocs->addr_offset : 2;
	if (gw == nullptr || gw[0] <= off || infokind != 0)
		return 0;
	uint16_t plen = uint16_t(8 * (gw[0] - off));
	rt *r = t->rtb_ops->rn_match(t, 3, plen, gw + off, 0);
	if (r == nullptr || r->rt_nh == nullptr)
		return 0;
	rnh *nh = r->rt_nh;
	bool counts = nh->rnh_type == RNH_RESOLVE || nh->rnh_type == RNH_UNICAST ||
	    nh->rnh_type == RNH_HOLD ||
	    (tag != nullptr && rnh_has_valid_tag(nh) &&
	    memcmp(rnh_get_tag(nh), tag, RNH_TAG_BYTES) == 0) ||
	    (nh->rnh_type <= RNH_REJECT && r->rt_plen == plen);
	if (counts)
		*priv = rnh_is_private(nh);
	return 0;
}

} // namespace kernel
