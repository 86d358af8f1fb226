// Indirect next hops: a stable handle that routes point at, over a
// forwarding next hop the routing daemon can swap; every route follows at
// once. The old forwarding next hop keeps its reference until every
// ifstate client has passed the change.

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

static constexpr int RNHINDR_MAX_DEPTH = 4;

static rnhindr *
indr(rnh *nh)
{
	return reinterpret_cast<rnhindr *>(nh);
}

// The forwarding next hop the request names, found or created; no reference.
static int
rnhindr_get_nhs(const rnh_req *rq, rtb *t, rnh **fwd)
{
	*fwd = nullptr;
	// A multicast route next hop named by its outgoing interfaces: the
	// list the caller found, or one made of the request's indexes.
	if (rq->fwdtype == RNH_MULTIRT && rq->ifl_list != nullptr)
		return mnh_mnhrequest(0, 1, rq->ifl_list, fwd, 0, mnh_family_output(rq->af), rq->af);
	if (rq->fwdtype == RNH_MULTIRT && rq->listkind == 1 && rq->list != nullptr)
		return mnh_request_by_idl(rq->af, rq->list, rq->listlen, fwd);
	switch (rq->fwdtype) {
	case RNH_DISCARD: case RNH_REJECT: case RNH_RECEIVE: case RNH_BCAST: case RNH_MCAST:
	case RNH_MDISCARD: case RNH_PROHIBIT: case RNH_MULTIRT: case RNH_TABLE: {
		uint32_t ifl = rq->fwdtype == RNH_TABLE ? 0 : rq->ifindex;
		iff *f = iff_by_index(ifl, rq->af);
		if (f == nullptr)
			return ENOENT;
		if (f->iff_proc == nullptr || f->iff_proc->nh_request == nullptr)
			return EOPNOTSUPP;
		return f->iff_proc->nh_request(f, 1, rq->fwdtype, 0,
		    rq->fwdtype == RNH_TABLE ? nullptr : rq->rewrite, rq->tag, fwd);
	}
	case RNH_UNICAST:
		return rt_nhfind(t, rq->ifindex, rq->rewrite, 0, 0, 0, 0, fwd, rq->tag, rq->af);
	case RNH_UNILIST:
		return rnhlist_request(t, RNH_UNILIST, rq->listlen, rq->list, 0, rq->af, fwd);
	case RNH_INDEXED:
		return rnhidxd_request(t, RNH_INDEXED, rq->listlen, rq->list, 0, rq->af, fwd);
	default:
		return EINVAL;
	}
}

// A forwarding next hop found for a request that then fails: one that
// was made for it and that no one holds goes again.
static void
rnhindr_drop_unused(rnh *fwd)
{
	if (fwd != nullptr && fwd->rnh_refcnt == 0) {
		rnh_ref(fwd);
		rnh_unref(fwd);
	}
}

rnh *
rnhindr_set_fwdnh(rnh *indirect, rnh *fwd)
{
	rnh_ref(fwd);
	rnh *old = indr(indirect)->ind_fwd;
	indr(indirect)->ind_fwd = fwd;
	if (old != fwd)
		mnh_clear_indirect(old, indirect);
	mnh_set_active(fwd, indirect);
	return old;
}

static rnh *
rnhindr_minmtu(rnh *nh)
{
	int depth = 0;
	return rnhindr_get_minmtu_rnh(nh, &depth);
}

rnh *
rnhindr_get_minmtu_rnh(rnh *nh, int *depth)
{
	if (nh == nullptr || nh->rnh_type != RNH_INDIRECT)
		return nh;
	if (++*depth > RNHINDR_MAX_DEPTH)
		return nh;
	rnh *fwd = indr(nh)->ind_fwd;
	if (fwd == nullptr)
		return nh;
	if (fwd->rnh_type == RNH_INDIRECT)
		return rnhindr_get_minmtu_rnh(fwd, depth);
	return fwd->rnh_minmtu_fn != nullptr ? fwd->rnh_minmtu_fn(fwd) : fwd;
}

int
rnhindr_output(rnh *nh, mbuf *m, int flags)
{
	rnh *fwd = indr(nh)->ind_fwd;
	if (fwd == nullptr)
		return ifoutput_discard(nh, m, flags);
	fwd->rnh_packets++;
	if (m != nullptr)
		fwd->rnh_bytes += uint32_t(m_pkthdr(m).len);
	return fwd->rnh_output ? fwd->rnh_output(fwd, m, flags) : ifoutput_discard(fwd, m, flags);
}

int
rnhindr_traverse(rnh *nh, void *ctx, int (*fn)(rnh *, void *))
{
	if (nh == nullptr || nh->rnh_type != RNH_INDIRECT)
		return EINVAL;
	return rnh_traverse(indr(nh)->ind_fwd, ctx, fn) != 0 ? EINVAL : 0;
}

static int
rnhindr_dup_check(rnh *nh, void *target)
{
	return nh == nullptr || nh == target ? EINVAL : 0;
}

bool
rnh_is_indr_multirt(const rnh *nh)
{
	return nh != nullptr && nh->rnh_type == RNH_INDIRECT &&
	    reinterpret_cast<const rnhindr *>(nh)->ind_fwd != nullptr &&
	    reinterpret_cast<const rnhindr *>(nh)->ind_fwd->rnh_type == RNH_MULTIRT;
}

void
rnhindr_free(rnh *nh)
{
	rnhindr *r = indr(nh);
	if (r->ind_opaque != nullptr)
		free(r->ind_opaque, M_RTNEXTHOP);
	r->ind_opaque = nullptr;
	rnh_delete(nh);
	rnh *fwd = r->ind_fwd;
	r->ind_fwd = nullptr;
	mnh_clear_indirect(fwd, nh);
	rnh_unref(fwd);
	if (nh->rnh_ifstate == nullptr)
		free(r, M_RTNEXTHOP);
}

static int
rnhindr_add(const rnh_req *rq, rnh **result)
{
	if (rq->af < 1 || rq->af > AF_MAX_RT)
		return EINVAL;
	bool multicast = rq->fwdtype == RNH_MULTIRT || rq->fwdtype == RNH_MDISCARD;
	if (multicast)
		if (int error = rnh_af_options_check(rq))
			return error;
	rtb *t = rt_table_find(rq->af, rq->table);
	rnh *fwd;
	int error = rnhindr_get_nhs(rq, t, &fwd);
	if (error != 0)
		return error;
	if (fwd == nullptr)
		return ENOENT;
	auto *r = static_cast<rnhindr *>(malloc(sizeof(rnhindr), M_RTNEXTHOP, M_NOWAIT | M_ZERO));
	if (r == nullptr) {
		rnhindr_drop_unused(fwd);
		return ENOMEM;
	}
	bool priv = rnh_is_private(fwd);
	error = rnh_index_alloc(&r->base, rq->index, priv ? NHID_PRIVATE : NHID_EXTENDED);
	if (error != 0) {
		free(r, M_RTNEXTHOP);
		rnhindr_drop_unused(fwd);
		return error;
	}
	rnh *nh = &r->base;
	nh->rnh_type = RNH_INDIRECT;
	nh->rnh_flags = uint8_t((rq->reqflags & 0xe0) | RNHF_REFCOUNTED);
	if (priv)
		nh->rnh_kflags |= RNHKF_PRIVATE;
	nh->rnh_owner_byte = rq->header ? rq->header[0] : 0;
	nh->rnh_output = rnhindr_output;
	nh->rnh_minmtu_fn = rnhindr_minmtu;
	nh->rnh_freefn = rnhindr_free;
	nh->rnh_table = rq->table;
	nh->rnh_iff = iff_by_index(0, rq->af);
	(void)rnhindr_set_fwdnh(nh, fwd);
	rnh_ref(nh);	// the routing daemon's, dropped at delete
	rnh_attach(nh);
	if (multicast) {
		error = fixup_nh_af_iflidx_and_pfe(nh, rq->options, rq->optlen, 3, 4, 1);
		if (error != 0) {
			rnh_unref(nh);
			return error;
		}
	}
	*result = nh;
	return 0;
}

static int
rnhindr_change(const rnh_req *rq, rnh *nh, rnh **result)
{
	if (rq->af < 1 || rq->af > AF_MAX_RT)
		return EINVAL;
	if (nh->rnh_kflags & RNHKF_DELETE_PENDING)
		return ENOENT;
	rtb *t = rt_table_find(rq->af, rq->table);
	rnh *fwd;
	int error = rnhindr_get_nhs(rq, t, &fwd);
	if (error != 0)
		return error;
	if (fwd == nullptr)
		return ENOENT;
	*result = nh;
	uint8_t flags = uint8_t((nh->rnh_flags & ~0xe0) | (rq->reqflags & 0xe0));
	if (fwd == indr(nh)->ind_fwd) {
		if (flags != nh->rnh_flags) {
			nh->rnh_flags = flags;
			rnh_change(nh);
		}
		return 0;
	}
	if (rnh_is_private(fwd) != rnh_is_private(nh)) {
		rnhindr_drop_unused(fwd);
		return EPERM;
	}
	// The new forwarding next hop must not lead back to this one.
	if (rnh_traverse(fwd, nh, rnhindr_dup_check) != 0) {
		rnhindr_drop_unused(fwd);
		return EINVAL;
	}
	nh->rnh_flags = flags;
	rnh *old = rnhindr_set_fwdnh(nh, fwd);
	rnh_change(nh);
	rnh_delay_unref(nh, old);
	return 0;
}

static int
rnhindr_delete(rnh *nh)
{
	if (nh->rnh_kflags & RNHKF_DELETE_PENDING)
		return rnh_delete_again(nh);
	nh->rnh_kflags |= RNHKF_DELETE_PENDING;
	rnh_unref(nh);
	return 0;
}

int
rnhindr_request(int op, const rnh_req *rq, rnh *nh, rnh **result)
{
	switch (op) {
	case 1:
		return rnhindr_add(rq, result);
	case 2:
		if (nh == nullptr || nh->rnh_type != RNH_INDIRECT)
			return ENOENT;
		return rnhindr_change(rq, nh, result);
	case 3:
		if (nh == nullptr || nh->rnh_type != RNH_INDIRECT)
			return ENOENT;
		return rnhindr_delete(nh);
	default:
		return EOPNOTSUPP;
	}
}

} // namespace kernel
