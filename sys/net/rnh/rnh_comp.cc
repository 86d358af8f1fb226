// Composite next hops: requests with option TLVs, component and derived
// references, and the message body for routing sockets and forwarding
// engines. References on new components are always taken before the old
// ones are dropped, so a component shared by both never reaches zero.

#include "net/rnh/rnh_comp.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int (*rnh_comp_alloc_derived_nh)(rnh *, rnh_comp_list **, bool *);
int debug_rnh_comp;
SYSCTL_INT(_net, OID_AUTO, rnh_comp_debug, CTLFLAG_RW, &debug_rnh_comp, 0,
    "log delayed releases of composite next hops");

static rnh_comp *
comp(rnh *nh)
{
	return reinterpret_cast<rnh_comp *>(nh);
}

static size_t
list_bytes(const rnh_comp_list *l)
{
	return sizeof(rnh_comp_list) + 4 * size_t(l->count);
}

int
rnh_comp_parse_tlvs(const uint8_t *opts, uint16_t len, rnh_comp_params *p)
{
	*p = {};
	uint32_t at = 0;
	while (at < len) {
		if (len - at < 4)
			return EINVAL;
		uint16_t type = host16_get(opts + at), tlen = host16_get(opts + at + 2);
		if (tlen < 4 || tlen > len - at)
			return EINVAL;
		const uint8_t *v = opts + at + 4;
		uint16_t vlen = uint16_t(tlen - 4);
		switch (type) {
		case RNH_COMP_TLV_FUNC:
		case RNH_COMP_TLV_FORMAT: {
			const uint8_t *&slot = type == RNH_COMP_TLV_FUNC ? p->func : p->format;
			if (slot != nullptr)
				return EEXIST;
			if (vlen < 2)
				return EINVAL;
			slot = v;
			break;
		}
		case RNH_COMP_TLV_NHLIST:
		case RNH_COMP_TLV_DERIVED: {
			bool derived = type == RNH_COMP_TLV_DERIVED;
			if ((derived ? p->derived : p->nhlist) != nullptr)
				return EEXIST;
			if (vlen < 4 || vlen < 4 + 4u * host16_get(v))
				return EINVAL;
			(derived ? p->derived : p->nhlist) = v;
			(derived ? p->derived_len : p->nhlist_len) = uint16_t(4 + 4 * host16_get(v));
			break;
		}
		case RNH_COMP_TLV_OPAQUE:
			if (p->opaque != nullptr)
				return EEXIST;
			if (vlen < 2 || vlen < 2u + host16_get(v))
				return EINVAL;
			p->opaque = v + 2;
			p->opaque_len = host16_get(v);
			break;
		default:
			return EINVAL;
		}
		at += (tlen + 3u) & ~3u;
	}
	return 0;
}

int
check_nh_ids(const rnh_comp_list *l)
{
	if (l == nullptr)
		return 0;
	for (uint16_t i = 0; i < l->count; i++)
		if (rnh_lookup(l->idx[i]) == nullptr)
			return ENOENT;
	return 0;
}

bool
is_diff_nhids(const rnh_comp_list *a, const rnh_comp_list *b)
{
	if (a == nullptr || b == nullptr || a->count != b->count)
		return true;
	for (uint16_t i = 0; i < a->count; i++)
		if (a->idx[i] != b->idx[i])
			return true;
	return false;
}

int
nh_comp_subnh_ref(int n_ref, const uint32_t *ref_ids, int n_unref, const uint32_t *unref_ids)
{
	for (int i = 0; i < n_ref; i++) {
		rnh *m = rnh_lookup(ref_ids[i]);
		if (m == nullptr) {
			while (i-- > 0)
				rnh_unref(rnh_lookup(ref_ids[i]));
			return ENOENT;
		}
		rnh_ref(m);
	}
	for (int i = 0; i < n_unref; i++) {
		rnh *m = rnh_lookup(unref_ids[i]);
		if (m == nullptr)
			panic("%s: nexthop %u held but gone", "nh_comp_subnh_ref", unref_ids[i]);
		rnh_unref(m);
	}
	return 0;
}

// The blocks a request gives, copied.
struct comp_blocks {
	uint16_t *func;
	rnh_comp_list *nhlist;
	rnh_comp_opaque *opaque;
	rnh_comp_list *derived;
	uint16_t *format;
	bool opaque_given;
};

static void
comp_blocks_release(comp_blocks *b)
{
	if (b->func) free(b->func, M_RTNEXTHOP);
	if (b->nhlist) free(b->nhlist, M_RTNEXTHOP);
	if (b->opaque) free(b->opaque, M_RTNEXTHOP);
	if (b->derived) free(b->derived, M_RTNEXTHOP);
	if (b->format) free(b->format, M_RTNEXTHOP);
	*b = {};
}

static void *
copy_block(const void *src, size_t len, size_t size)
{
	void *b = malloc(size, M_RTNEXTHOP, M_NOWAIT | M_ZERO);
	if (b != nullptr)
		memcpy(b, src, len);
	return b;
}

static int
comp_blocks_copy(const rnh_comp_params *p, comp_blocks *b)
{
	*b = {};
	bool ok = true;
	if (p->func)
		ok = ok && (b->func = static_cast<uint16_t *>(copy_block(p->func, 2, 2)));
	if (p->format)
		ok = ok && (b->format = static_cast<uint16_t *>(copy_block(p->format, 2, 2)));
	if (p->nhlist)
		ok = ok && (b->nhlist = static_cast<rnh_comp_list *>(copy_block(p->nhlist,
		    p->nhlist_len, p->nhlist_len)));
	if (p->derived)
		ok = ok && (b->derived = static_cast<rnh_comp_list *>(copy_block(p->derived,
		    p->derived_len, p->derived_len)));
	if (p->opaque) {
		b->opaque_given = true;
		if (p->opaque_len != 0) {
			b->opaque = static_cast<rnh_comp_opaque *>(malloc(2u + p->opaque_len,
			    M_RTNEXTHOP, M_NOWAIT));
			ok = ok && b->opaque != nullptr;
			if (b->opaque) {
				b->opaque->len = p->opaque_len;
				memcpy(b->opaque->data, p->opaque, p->opaque_len);
			}
		}
	}
	// A zero-count list is stored as none: nothing to reference or send.
	if (ok && b->nhlist && b->nhlist->count == 0)
		free(b->nhlist, M_RTNEXTHOP), b->nhlist = nullptr;
	if (ok && b->derived && b->derived->count == 0)
		free(b->derived, M_RTNEXTHOP), b->derived = nullptr;
	if (!ok) {
		comp_blocks_release(b);
		return ENOMEM;
	}
	return 0;
}

static uint16_t
effective_func(const rnh_comp *c, const comp_blocks *b)
{
	if (b->func)
		return *b->func;
	return c->rnh_comp_func ? *c->rnh_comp_func : 0;
}

static bool
has_func(const rnh_comp *c, const comp_blocks *b)
{
	return b->func != nullptr || c->rnh_comp_func != nullptr;
}

// Checks the new blocks against the record; 0 or the error.
static int
comp_blocks_check(const rnh_comp *c, const comp_blocks *b, bool list_given)
{
	if (list_given && !has_func(c, b))
		return EINVAL;
	if (list_given && !rnh_comp_func_has_no_nhs(effective_func(c, b))) {
		// A function over components needs at least one: an empty list
		// would leave the composite naming nothing it can hold.
		if (b->nhlist == nullptr)
			return EINVAL;
		return check_nh_ids(b->nhlist);
	}
	return 0;
}

static int
is_target(rnh *nh, void *target)
{
	return nh == target ? EINVAL : 0;
}

// Whether a list names the composite itself or a next hop that reaches it:
// every walk below the composite would then never end.
static bool
comp_list_loops(rnh *nh, const rnh_comp_list *l)
{
	if (l == nullptr)
		return false;
	for (uint16_t i = 0; i < l->count; i++)
		if (rnh *m = rnh_lookup(l->idx[i]); m != nullptr && rnh_traverse(m, nh, is_target) != 0)
			return true;
	return false;
}

// Puts the new blocks in place; the replaced ones go into *old.
static void
comp_blocks_swap(rnh_comp *c, comp_blocks *b, const rnh_comp_params *p, comp_blocks *old)
{
	*old = {};
	if (p->func) old->func = c->rnh_comp_func, c->rnh_comp_func = b->func;
	if (p->format) old->format = c->rnh_comp_format, c->rnh_comp_format = b->format;
	if (p->nhlist) old->nhlist = c->rnh_comp_nh_list, c->rnh_comp_nh_list = b->nhlist;
	if (p->derived)
		old->derived = c->rnh_comp_derived_nh_list, c->rnh_comp_derived_nh_list = b->derived;
	if (b->opaque_given)
		old->opaque = c->rnh_comp_opaque_data, c->rnh_comp_opaque_data = b->opaque;
	*b = {};
}

int
rnh_comp_setup_parms(int, rnh *nh, const rnh_comp_params *p)
{
	rnh_comp *c = comp(nh);
	comp_blocks b, old;
	if (int e = comp_blocks_copy(p, &b))
		return e;
	if (int e = comp_blocks_check(c, &b, p->nhlist != nullptr)) {
		comp_blocks_release(&b);
		return e;
	}
	comp_blocks_swap(c, &b, p, &old);
	comp_blocks_release(&old);
	return 0;
}

static bool
holds_components(const rnh_comp *c)
{
	return c->rnh_comp_nh_list != nullptr && c->rnh_comp_func != nullptr &&
	    !rnh_comp_func_has_no_nhs(*c->rnh_comp_func);
}

int
rnh_comp_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *))
{
	if (nh == nullptr || nh->rnh_type != RNH_COMPOSITE || comp(nh)->rnh_comp_func == nullptr)
		return EINVAL;
	rnh_comp *c = comp(nh);
	if (rnh_comp_func_has_no_nhs(*c->rnh_comp_func))
		return 0;
	const rnh_comp_list *lists[2] = {c->rnh_comp_nh_list, c->rnh_comp_derived_nh_list};
	for (const rnh_comp_list *l : lists) {
		if (l == nullptr)
			continue;
		for (uint16_t i = 0; i < l->count; i++) {
			rnh *m = rnh_lookup(l->idx[i]);
			if (m == nullptr)
				return ENOENT;
			if (int e = rnh_traverse(m, ctx, fn))
				return e;
		}
	}
	return 0;
}

static int
mark_pfe(rnh *nh, void *)
{
	rnh_set_pfe(nh, 1);
	return 0;
}

int
rnh_comp_send(uint32_t index, int op)
{
	rnh *nh = rnh_lookup(index);
	if (nh == nullptr || nh->rnh_type != RNH_COMPOSITE)
		return EINVAL;
	if (op != 1 && op != 2)
		return EOPNOTSUPP;
	if (op == 2 && nh->rnh_ifstate == nullptr && rnh_reports != nullptr &&
	    rnh_reports->ifstate_attach != nullptr)
		panic("%s: composite %u without its record", "rnh_comp_send", index);
	rnh_comp *c = comp(nh);
	const rnh_comp_list *lists[2] = {c->rnh_comp_nh_list, c->rnh_comp_derived_nh_list};
	for (const rnh_comp_list *l : lists) {
		if (l == nullptr || (l == c->rnh_comp_nh_list && !holds_components(c)))
			continue;
		for (uint16_t i = 0; i < l->count; i++)
			if (rnh *m = rnh_lookup(l->idx[i]))
				(void)rnh_traverse(m, nullptr, mark_pfe);
	}
	return 0;
}

int
rnh_comp_output(rnh *nh, mbuf *m, int flags)
{
	kern_log(LOG_ERR, "%s(): discarding packet for now\n", "rnh_comp_output");
	(void)discard_output(nh, m, flags);
	return EOPNOTSUPP;
}

static void
unref_list(const rnh_comp_list *l)
{
	if (l == nullptr)
		return;
	if (nh_comp_subnh_ref(0, nullptr, l->count, l->idx) != 0)
		panic("%s: unref failed", "rnh_comp");
}

void
rnh_comp_free(rnh *nh)
{
	rnh_comp *c = comp(nh);
	rnh_delete(nh);
	if (holds_components(c))
		unref_list(c->rnh_comp_nh_list);
	unref_list(c->rnh_comp_derived_nh_list);
	comp_blocks b = {c->rnh_comp_func, c->rnh_comp_nh_list, c->rnh_comp_opaque_data,
	    c->rnh_comp_derived_nh_list, c->rnh_comp_format, false};
	c->rnh_comp_func = nullptr;
	c->rnh_comp_nh_list = c->rnh_comp_derived_nh_list = nullptr;
	c->rnh_comp_opaque_data = nullptr;
	c->rnh_comp_format = nullptr;
	comp_blocks_release(&b);
	if (nh->rnh_ifstate == nullptr)
		free(c, M_RTNEXTHOP);
}

namespace {

constexpr uint8_t RTS_SUBS_COMP_DELAY = 11;

void
rnh_comp_log_list(const char *what, const rnh *nh, const rnh_comp_list *l)
{
	if (!debug_rnh_comp)
		return;
	if (nh != nullptr)
		kern_log(LOG_DEBUG, what, nh->rnh_index);
	else
		kern_log(LOG_DEBUG, "%s", what);
	for (uint16_t i = 0; i < l->count; i++)
		kern_log(LOG_DEBUG, "%u, ", l->idx[i]);
}

// A change's old derived list, released once every client has passed
// the change.
void
comp_list_release(void *arg)
{
	auto *old = static_cast<rnh_comp_list *>(arg);
	rnh_comp_log_list("Delay-unref-callback NHs: ", nullptr, old);
	unref_list(old);
	free(old, M_RTNEXTHOP);
}

} // namespace

// Drops the old derived references once every ifstate client has passed
// the change, and releases the list (it takes it over). On a record with
// substructures one node carries the whole list; without one each
// reference goes through the next-hop layer's delayed release.
static void
rnh_comp_delay_unref(rnh *nh, rnh_comp_list *old)
{
	if (old == nullptr)
		return;
	rnh_comp_log_list("Delaying unref of NH %u, NHs: ", nh, old);
	for (uint16_t i = 0; i < old->count; i++)
		if (rnh_lookup(old->idx[i]) == nullptr)
			panic("%s: derived %u gone", "rnh_comp_delay_unref", old->idx[i]);
	if (nh->rnh_ifstate != nullptr && rnh_ifstate_defer != nullptr &&
	    rnh_ifstate_defer->defer(nh->rnh_ifstate, RTS_SUBS_COMP_DELAY, comp_list_release, old))
		return;
	for (uint16_t i = 0; i < old->count; i++)
		rnh_delay_unref(nh, rnh_lookup(old->idx[i]));
	free(old, M_RTNEXTHOP);
}

// Derived next hops from the forwarding-engine layer; the request's own
// list (a replicated engine's) stays when the layer derives nothing.
static int
comp_derive(rnh *nh)
{
	if (rnh_comp_alloc_derived_nh == nullptr)
		return 0;
	rnh_comp_list *d = nullptr;
	bool required = false;
	if (int e = rnh_comp_alloc_derived_nh(nh, &d, &required))
		return e;
	if (d == nullptr) {
		if (required && comp(nh)->rnh_comp_derived_nh_list == nullptr)
			panic("%s: derived list required", "rnh_comp_request");
		return 0;
	}
	rnh_comp_list *was = comp(nh)->rnh_comp_derived_nh_list;
	comp(nh)->rnh_comp_derived_nh_list = d;
	unref_list(was);
	if (was != nullptr)
		free(was, M_RTNEXTHOP);
	return 0;
}

static int
rnh_comp_add(const rnh_req *rq, const rnh_comp_params *p, rnh **result)
{
	if (p->nhlist == nullptr || p->func == nullptr)
		return EINVAL;
	if (vlx_cap_p->is_main_master && p->derived != nullptr)
		return EINVAL;
	rnh *nh = rnh_alloc2(sizeof(rnh_comp), rq->index, 0);
	if (nh == nullptr)
		return ENOMEM;
	rnh_comp *c = comp(nh);
	if (int e = rnh_comp_setup_parms(1, nh, p)) {
		rnh_free(nh);
		return e;
	}
	// The composite holds its index from its allocation, so a request that
	// picks the index can name the composite among its own next hops: every
	// walk below it would then never end. (A function that names no next
	// hops walks neither list; a change to one that does checks them.)
	int error = 0;
	if (holds_components(c) && (comp_list_loops(nh, c->rnh_comp_nh_list) ||
	    comp_list_loops(nh, c->rnh_comp_derived_nh_list)))
		error = EINVAL;
	if (error == 0 && holds_components(c))
		error = nh_comp_subnh_ref(c->rnh_comp_nh_list->count, c->rnh_comp_nh_list->idx, 0,
		    nullptr);
	if (error == 0 && c->rnh_comp_derived_nh_list != nullptr) {
		error = nh_comp_subnh_ref(c->rnh_comp_derived_nh_list->count,
		    c->rnh_comp_derived_nh_list->idx, 0, nullptr);
		if (error != 0 && holds_components(c))
			unref_list(c->rnh_comp_nh_list);
	}
	if (error != 0) {
		// Nothing held: free the blocks without the references.
		if (c->rnh_comp_derived_nh_list) free(c->rnh_comp_derived_nh_list, M_RTNEXTHOP);
		c->rnh_comp_derived_nh_list = nullptr;
		if (c->rnh_comp_nh_list) free(c->rnh_comp_nh_list, M_RTNEXTHOP);
		c->rnh_comp_nh_list = nullptr;
		rnh_comp_free(nh);
		return error;
	}
	nh->rnh_type = RNH_COMPOSITE;
	nh->rnh_flags |= RNHF_REFCOUNTED;
	nh->rnh_table = rq->table;
	// A table without a local unit gives the composite no family.
	ifl *local = iflocal_find(rq->table);
	nh->rnh_iff = local != nullptr ? iff_find(local, rq->af) : nullptr;
	nh->rnh_output = rnh_comp_output;
	nh->rnh_freefn = rnh_comp_free;
	nh->rnh_af = rq->af;	// the derived next hops take it
	if ((error = comp_derive(nh)) != 0) {
		rnh_comp_free(nh);
		return error;
	}
	rnh_ref(nh);	// the routing daemon's, dropped at delete
	rnh_attach(nh);
	nh->rnh_af = rq->af;
	(void)rnh_comp_send(nh->rnh_index, 1);
	rtb *t = rt_table_find(rq->af, rq->table);
	if (t != nullptr && nh->rnh_iff != nullptr) {
		t->rtb_refs++;	// given back by rnh_delete
		nh->rnh_kflags |= RNHKF_TABLE_REF;
	}
	*result = nh;
	return 0;
}

static int
rnh_comp_change(const rnh_comp_params *p, rnh *nh, rnh **result)
{
	rnh_comp *c = comp(nh);
	comp_blocks b;
	if (int e = comp_blocks_copy(p, &b))
		return e;
	uint16_t f = effective_func(c, &b);
	int error = 0;
	if (vlx_cap_p->is_main_master && (rnh_comp_func_has_no_nhs(f) || p->derived))
		error = EINVAL;
	if (error == 0)
		error = comp_blocks_check(c, &b, p->nhlist != nullptr);
	// Components held after the change, and those held before.
	const rnh_comp_list *now = p->nhlist ? b.nhlist : c->rnh_comp_nh_list;
	bool held_before = holds_components(c);
	bool held_after = now != nullptr && has_func(c, &b) && !rnh_comp_func_has_no_nhs(f);
	bool comps_change = p->nhlist != nullptr || p->func != nullptr;
	if (error == 0 && comps_change && held_after && !p->nhlist)
		error = check_nh_ids(now);
	// The derived list walked after the change: a new one, or the one kept
	// (a function that names no next hops walks none, and may have kept one
	// that a change to a function over components starts to walk).
	const rnh_comp_list *derived_now = p->derived ? b.derived : c->rnh_comp_derived_nh_list;
	if (error == 0 && ((held_after && comp_list_loops(nh, now)) ||
	    (has_func(c, &b) && !rnh_comp_func_has_no_nhs(f) && comp_list_loops(nh, derived_now))))
		error = EINVAL;
	bool derived_diff = p->derived != nullptr && is_diff_nhids(c->rnh_comp_derived_nh_list,
	    b.derived);
	if (error == 0 && derived_diff && b.derived != nullptr)
		error = nh_comp_subnh_ref(b.derived->count, b.derived->idx, 0, nullptr);
	if (error == 0 && comps_change) {
		// New components first, then the old ones go.
		error = nh_comp_subnh_ref(held_after ? now->count : 0, held_after ? now->idx : nullptr,
		    held_before ? c->rnh_comp_nh_list->count : 0,
		    held_before ? c->rnh_comp_nh_list->idx : nullptr);
		if (error != 0 && derived_diff)
			unref_list(b.derived);
	}
	if (error != 0) {
		comp_blocks_release(&b);
		return error;
	}
	rnh_comp_params same_derived = *p;
	if (!derived_diff && p->derived != nullptr) {
		// An identical list keeps the old one and its references.
		same_derived.derived = nullptr;
		if (b.derived) free(b.derived, M_RTNEXTHOP);
		b.derived = nullptr;
	}
	comp_blocks old;
	comp_blocks_swap(c, &b, &same_derived, &old);
	if (derived_diff)
		(void)comp_derive(nh);
	rnh_change(nh);
	(void)rnh_comp_send(nh->rnh_index, 2);
	if (derived_diff) {
		rnh_comp_delay_unref(nh, old.derived);
		old.derived = nullptr;	// the delayed release owns it now
	}
	comp_blocks_release(&old);
	*result = nh;
	return 0;
}

static int
rnh_comp_delete(rnh *nh)
{
	if (nh->rnh_kflags & RNHKF_DELETE_PENDING)
		return rnh_delete_again(nh);
	nh->rnh_kflags |= RNHKF_DELETE_PENDING;
	rnh_unref(nh);
	return 0;
}

int
rnh_comp_request(const rnh_req *rq, rnh *nh, rnh **result)
{
	int op = int(rq->rnh_req_op);
	if (op == 4 || op == 5)
		return EOPNOTSUPP;
	rnh_comp_params p = {};
	if (op == 1 || op == 2) {
		if (rq->options == nullptr)
			return EINVAL;
		if (int e = rnh_comp_parse_tlvs(rq->options, rq->optlen, &p))
			return e;
	}
	bool is_comp = nh != nullptr && nh->rnh_type == RNH_COMPOSITE;
	switch (op) {
	case 1:
		return rnh_comp_add(rq, &p, result);
	case 2:
		if (!is_comp)
			return EINVAL;
		return rnh_comp_change(&p, nh, result);
	case 3:
		if (!is_comp || comp(nh)->rnh_comp_func == nullptr ||
		    rnh_comp_func_has_no_nhs(*comp(nh)->rnh_comp_func))
			return EINVAL;
		return rnh_comp_delete(nh);
	default:
		return EOPNOTSUPP;
	}
}

// ----- message body

namespace {

struct comp_rts_hdr {
	uint8_t version;
	uint8_t type;
	uint8_t op;
	uint8_t priv;
	uint16_t hdrlen;
	uint8_t flags;
	uint8_t spare0;
	uint16_t kflags;
	uint16_t spare1;
	uint32_t refcnt;
	uint32_t index;
	uint8_t af;
	uint8_t spare2;
	uint16_t table;
	uint32_t total;
	uint32_t info_kind;	// 0xff: the TLVs follow
	uint32_t info_len;
	uint8_t spare3[16];
};
static_assert(sizeof(comp_rts_hdr) == RNH_COMP_RTS_HDRLEN);
static_assert(offsetof(comp_rts_hdr, refcnt) == 12 && offsetof(comp_rts_hdr, total) == 24);

struct comp_pfe_hdr {
	uint32_t index;
	uint16_t spare0;
	uint8_t op;
	uint8_t proto;
	uint16_t table;
	uint16_t spare1;
};
static_assert(sizeof(comp_pfe_hdr) == 12);

uint8_t
pfe_proto_code(int af)
{
	switch (af) {
	case 2: return 2;
	case 7: return 10;
	case 28: return 6;
	case 37: return 5;
	case 40: return 14;
	case 47: return 23;
	case 50: return 27;
	case 51: return 36;
	case 54: return 39;
	default: return 1;
	}
}

// Appends one TLV (or only counts it when out is null).
void
tlv(uint8_t *out, uint32_t *at, uint16_t type, const void *v, uint32_t vlen, uint32_t cap)
{
	uint32_t total = (4 + vlen + 3) & ~3u;
	if (out != nullptr) {
		if (*at + total > cap)
			panic("%s: body beyond %u bytes", "rnh_comp_buf_prep", cap);
		uint16_t t = type, l = uint16_t(4 + vlen);
		memcpy(out + *at, &t, 2);
		memcpy(out + *at + 2, &l, 2);
		memset(out + *at + 4, 0, total - 4);
		memcpy(out + *at + 4, v, vlen);
	}
	*at += total;
}

} // namespace

int
rnh_comp_buf_prep(int op, rnh *nh, uint8_t *buf, uint32_t *len, int format)
{
	if (nh == nullptr || nh->rnh_type != RNH_COMPOSITE)
		return ENOENT;
	if (format > 1 || (buf != nullptr && *len == 0))
		return EINVAL;
	rnh_comp *c = comp(nh);
	uint32_t cap = buf != nullptr ? *len : 0;
	uint32_t at = format == 0 ? RNH_COMP_RTS_HDRLEN : uint32_t(sizeof(comp_pfe_hdr));
	if (buf != nullptr && at > cap)
		panic("%s: body beyond %u bytes", "rnh_comp_buf_prep", cap);
	if (c->rnh_comp_func) {
		uint32_t v = *c->rnh_comp_func;
		tlv(buf, &at, RNH_COMP_TLV_FUNC, &v, 4, cap);
	}
	if (c->rnh_comp_nh_list)
		tlv(buf, &at, RNH_COMP_TLV_NHLIST, c->rnh_comp_nh_list,
		    uint32_t(list_bytes(c->rnh_comp_nh_list)), cap);
	if (c->rnh_comp_derived_nh_list)
		tlv(buf, &at, RNH_COMP_TLV_DERIVED, c->rnh_comp_derived_nh_list,
		    uint32_t(list_bytes(c->rnh_comp_derived_nh_list)), cap);
	if (c->rnh_comp_format) {
		uint32_t v = *c->rnh_comp_format;
		tlv(buf, &at, RNH_COMP_TLV_FORMAT, &v, 4, cap);
	}
	if (format == 0 && c->rnh_comp_opaque_data)
		tlv(buf, &at, RNH_COMP_TLV_OPAQUE, c->rnh_comp_opaque_data,
		    2u + c->rnh_comp_opaque_data->len, cap);
	if (buf != nullptr) {
		if (format == 0) {
			comp_rts_hdr h = {};
			h.version = 88;
			h.type = 83;
			h.op = uint8_t(op);
			h.priv = rnh_is_private(nh) ? 1 : 0;
			h.hdrlen = RNH_COMP_RTS_HDRLEN;
			h.flags = nh->rnh_flags;
			h.kflags = nh->rnh_kflags;
			h.refcnt = nh->rnh_refcnt;
			h.index = nh->rnh_index;
			h.af = nh->rnh_af;
			h.table = nh->rnh_table;
			h.total = at;
			h.info_kind = 0xff;
			h.info_len = at - RNH_COMP_RTS_HDRLEN;
			memcpy(buf, &h, sizeof(h));
		} else {
			comp_pfe_hdr h = {};
			h.index = nh->rnh_index;
			h.op = uint8_t(op);
			h.proto = pfe_proto_code(nh->rnh_af);
			h.table = nh->rnh_table;
			memcpy(buf, &h, sizeof(h));
		}
	}
	*len = at;
	return 0;
}

} // namespace kernel
