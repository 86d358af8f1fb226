// Families and addresses: their requests, attach and detach, the class
// counters, and the election of one primary family per family number and
// route table.

#include "net/if_famops.h"
#include "net/if_gen.h"
#include "net/if_list.h"
#include "net/if_pointchange.h"
#include "net/rnh/rnh.h"
#include "net/if_var.h"
#include "net/net_report.h"
#include "net/route/route.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

MALLOC_DEFINE(M_IFFCLASSSTAT, "iffclassstat", "family class counters");
MALLOC_DEFINE(M_IFFRSTAT, "iffrstat", "family route statistics");
MALLOC_DECLARE(M_IFSTAT);

// Election slots of families whose route table does not exist.
iff *static_ifprimary[59];
uint8_t static_ifpr_scores[59];

constexpr size_t IFF_CLASS_PART = 2016;

static void
iff_report(int op, iff *f)
{
	if (if_reports != nullptr && if_reports->iff != nullptr)
		if_reports->iff(op, f);
}

static void
ifa_report(int op, ifa *a, uint32_t mask)
{
	if (if_reports != nullptr && if_reports->ifa != nullptr)
		if_reports->ifa(op, a, mask);
}

static void
ifal_report(int op, ifa *a, uint32_t mask)
{
	if (if_reports != nullptr && if_reports->ifal != nullptr)
		if_reports->ifal(op, a, mask);
	else
		ifa_report(op, a, mask);
}

bool
iff_ignore(int af)
{
	switch (af) {
	case 43: case 44: case 45: case 46: case 49: case 52:
		return true;
	}
	return false;
}

bool
iff_request_check_other_rtb(int af, uint16_t index, rtb **out)
{
	*out = nullptr;
	if (af == 40 || af == 47)
		*out = rt_table_find(37, index);
	else if ((af == 38 && index == 1) || af == 54)
		return true;	// these families need no table
	else
		*out = rt_table_find(af, index);
	return *out != nullptr;
}

// The table a request binds a family to; null when the family needs none.
static int
iff_request_rtb(int af, uint16_t index, rtb **out)
{
	rtb *t = rt_table_find(af, index);
	if (t == nullptr && index != 0 && !iff_request_check_other_rtb(af, index, &t))
		return ENOENT;
	if (t != nullptr && (t->rtb_flags & RTBF_DELETED))
		return ENOENT;
	*out = t;
	return 0;
}

// ----- primary-interface election

static bool
iff_on_loopback(const iff *f)
{
	const ifl *l = f->iff_ifl;
	return l == nullptr || l->ifl_ifd == nullptr || (l->ifl_ifd->ifd_devflags & IFD_LOOPBACK);
}

static uint8_t
iff_primary_score(int op, const iff *f)
{
	if (op == 3 || iff_on_loopback(f))
		return 0;
	const ifl *l = f->iff_ifl;
	uint8_t s = (f->iff_flags & IFFF_PRIMARY_REQ) ? 7 : 1;
	if (!(l->ifl_flags & IFF_NOMULTICAST))
		s += 3;
	if (!(l->ifl_flags & IFF_POINTOPOINT))
		s += 2;
	if (l->ifl_unit == 0)
		s += 1;
	return s;
}

void
iff_primarycheck(int op, iff *f)
{
	int af = f->iff_af;
	rtb *t = rt_table_find(af, f->iff_rtbindex);
	iff **primary = t ? &t->rtb_primary_iff : &static_ifprimary[af];
	uint8_t *recorded = t ? &t->rtb_primary_score : &static_ifpr_scores[af];
	uint8_t score = iff_primary_score(op, f);
	if (*primary != f) {
		if (score > *recorded) {
			if (*primary != nullptr)
				(*primary)->iff_flags &= ~IFFF_PRIMARY;
			*primary = f;
			*recorded = score;
			f->iff_flags |= IFFF_PRIMARY;
		}
		return;
	}
	if (score >= *recorded) {
		*recorded = score;
		return;
	}
	// The primary got worse: the best family of the same table wins, the
	// first one found among equals.
	f->iff_flags &= ~IFFF_PRIMARY;
	iff *best = nullptr;
	uint8_t best_score = 0;
	uint32_t i;
	const uint32_t *after = nullptr;
	for (void *v; (v = itable32_getnext(iftable[af], after, &i, ITABLE_WALK_ALL)) != nullptr;
	    after = &i) {
		iff *g = static_cast<iff *>(v);
		if (g->iff_rtbindex != f->iff_rtbindex || iff_on_loopback(g) ||
		    (op == 3 && g == f))
			continue;
		uint8_t gs = iff_primary_score(g == f ? op : 2, g);
		if (best == nullptr || gs > best_score) {
			best = g;
			best_score = gs;
			if (gs == IFF_PRIMARY_MAXSCORE)
				break;
		}
	}
	*primary = best;
	*recorded = best ? best_score : 0;
	if (best != nullptr)
		best->iff_flags |= IFFF_PRIMARY;
}

// ----- attach, detach, change

int
iff_attach(ifl *l, iff *f)
{
	if (f->iff_af < 1 || f->iff_af > AF_MAX_RT || l == nullptr)
		return EINVAL;	// entry 0 of iftable holds the units themselves
	const iff_family_ops *ops = iff_family_find(f->iff_af);
	if (ops != nullptr && ops->mcast_check != nullptr)
		if (int e = ops->mcast_check(f, l))
			return e;
	uint32_t gen;
	(void)iff_check_gen_num(l, f, &gen);
	int error = itable32_insert(iftable[f->iff_af], f, l->ifl_index);
	if (error != 0)
		return error;
	iff_add(l, f);
	iff_assign_gen_num(f, gen);
	if (pfe_reports != nullptr && pfe_reports->lsi_capable_iff != nullptr)
		(void)pfe_reports->lsi_capable_iff(1, f);
	if (!iff_ignore(f->iff_af))
		iff_primarycheck(1, f);
	iff_report(1, f);
	return 0;
}

void
iff_detach(iff *f)
{
	if (f->iff_addrs != nullptr)
		panic("iff_detach still configured");
	if (pfe_reports != nullptr) {
		pfe_reports->iff_detaching(f);
		if (pfe_reports->lsi_capable_iff != nullptr)
			(void)pfe_reports->lsi_capable_iff(3, f);
	}
	iff_report(3, f);
	if (!iff_ignore(f->iff_af))
		iff_primarycheck(3, f);
	itable32_remove(iftable[f->iff_af], f->iff_ifl->ifl_index);
	iff_remove(f);
}

void
iff_change(iff *f)
{
	if (!iff_ignore(f->iff_af))
		iff_primarycheck(2, f);
	iff_report(2, f);
}

void
iff_kern_change(iff *f)
{
	iff_report(2, f);
}

int
iff_rpfcheck(int op, iff *f)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		rnh *nh = a->ifa_local_nh;
		if (nh != nullptr && nh->rnh_link != nullptr)
			rt_rpf_info_update(op, static_cast<rt *>(nh->rnh_link), f, 1);
	}
	return 0;
}

// On a backup, whether the unit's reverse-path list and next hop differ
// from the numbers the master sent with this request.
static bool
iff_rpf_indexes_differ(const iff *f)
{
	uint16_t mine_list = 0, req_list = 0;
	uint32_t mine_nh = 0, req_nh = 0;
	iflt_rpf_ifindex_get(f->iff_ifl->ifl_index, &mine_list, &mine_nh);
	rt_rpf_get_ifle_nhlist_index(nullptr, &req_list, &req_nh);
	return (mine_list != 0 && req_list != 0 && mine_list != req_list) ||
	    (mine_nh != 0 && req_nh != 0 && mine_nh != req_nh);
}

int
iff_config_change(iff *f, int op, ifl *, uint32_t oldlow, uint32_t oldhigh)
{
	uint64_t old = uint64_t(oldhigh) << 32 | oldlow;
	uint64_t now = f->iff_flags;
	if (op == 2) {
		bool was = old & IFFF_RPF, is = now & IFFF_RPF;
		if (is && !was) {
			(void)iff_rpfcheck(1, f);
		} else if (was && !is) {
			(void)iff_rpfcheck(3, f);
		} else if (was && is && vlx_cap_p->is_state_replica && f->iff_ifl != nullptr &&
		    iff_rpf_indexes_differ(f)) {
			(void)iff_rpfcheck(3, f);
			(void)iff_rpfcheck(1, f);
		}
	}
	if (now == old)
		return 0;
	if (f->iff_classstats == nullptr) {
		if (now & IFFF_CLASS_BITS)	// counting stays off without memory
			f->iff_classstats = malloc(IFF_CLASSSTAT_LEN, M_IFFCLASSSTAT,
			    M_NOWAIT | M_ZERO);
		return 0;
	}
	if (!(now & IFFF_CLASS_BITS)) {
		free(f->iff_classstats, M_IFFCLASSSTAT);
		f->iff_classstats = nullptr;
		return 0;
	}
	auto *b = static_cast<uint8_t *>(f->iff_classstats);
	auto went_off = [&](uint64_t bit) { return (old & bit) && !(now & bit); };
	if (went_off(IFFF_CLASS_A))
		memset(b, 0, IFF_CLASS_PART);
	if (went_off(IFFF_CLASS_B))
		memset(b + IFF_CLASS_PART, 0, IFF_CLASS_PART);
	if (went_off(IFFF_RPF))
		memset(b + 2 * IFF_CLASS_PART, 0, IFF_CLASSSTAT_LEN - 2 * IFF_CLASS_PART);
	return 0;
}

// ----- family requests

// Finds the unit and the family a request names: by the unit's index, or
// by device (name or index) and unit number.
static void
iff_request_find(uint32_t iflidx, uint16_t devindex, int namelen, const char *name,
    uint32_t unit, int af, ifl **lp, iff **fp)
{
	ifl *l = nullptr;
	iff *f = nullptr;
	if (iflidx != 0) {
		if (af != 0)
			f = iff_by_index(iflidx, af);
		l = f ? f->iff_ifl : ifl_by_index(iflidx);
	} else {
		ifd *d = namelen > 0 ? ifd_find(name, namelen) : ifd_by_index(devindex);
		if (d != nullptr)
			l = ifl_find(d, unit);
		if (l != nullptr && af != 0)
			f = iff_find(l, af);
	}
	*lp = l;
	*fp = f;
}

static void
iff_release_table_ref(rtb *t)
{
	if (t == nullptr || t->rtb_index == 0 || t->rtb_refs == 0)
		return;
	if (--t->rtb_refs == 0 && (t->rtb_flags & RTBF_DELETED) &&
	    !(t->rtb_flags & RTBF_DONT_FREE))
		(void)rt_table_unref(t);
}

static int
iff_request_delete(ifl *l, iff *f, const iff_req *rq, void *extra)
{
	if (f->iff_addrs != nullptr && !(f->iff_flags & IFFF_KERNEL))
		return EBUSY;
	ifd *d = l->ifl_ifd;
	if (d->ifd_m.iffconfig == nullptr)
		return EOPNOTSUPP;
	// The table the family is bound to (the one its reference was taken on).
	rtb *t = rt_table_find(f->iff_af, f->iff_rtbindex);
	if (t == nullptr && f->iff_rtbindex != 0 &&
	    !iff_request_check_other_rtb(f->iff_af, f->iff_rtbindex, &t))
		kern_log(LOG_ERR, "%s: rtb is NULL\n", "iff_request");
	// The counters go only when the family does: a refused delete keeps them.
	void *cls = f->iff_classstats;
	void *rs0 = f->iff_rstats[0], *rs1 = f->iff_rstats[1];
	void *pfe = f->iff_pfe_counters;
	f->iff_classstats = f->iff_rstats[0] = f->iff_rstats[1] = nullptr;
	f->iff_pfe_counters = nullptr;
	iff *unused = nullptr;
	int error = d->ifd_m.iffconfig(l, f, 3, rq, &unused, extra);
	if (error != 0) {
		f->iff_classstats = cls;
		f->iff_rstats[0] = rs0;
		f->iff_rstats[1] = rs1;
		f->iff_pfe_counters = pfe;
		return error;
	}
	if (cls != nullptr)
		free(cls, M_IFFCLASSSTAT);
	if (rs0 != nullptr)
		free(rs0, M_IFFRSTAT);
	if (rs1 != nullptr)
		free(rs1, M_IFFRSTAT);
	if (pfe != nullptr)
		free(pfe, M_IFSTAT);
	iff_release_table_ref(t);
	return 0;
}

int
iff_request(const net_request *req, int op, uint32_t iflidx, uint16_t devindex, int namelen,
    const char *name, uint32_t unit, void *extra, const iff_req *rq, iff **out, const void *)
{
	if (out != nullptr)
		*out = nullptr;
	if (rq == nullptr || rq->af > AF_MAX_RT || op < 1 || op > 5)
		return EINVAL;
	int af = rq->af;
	// Family 0 names no family (its iftable entry holds the units); only
	// get-next may start from it.
	if (af == 0 && op != 5)
		return EINVAL;
	ifl *l;
	iff *f;
	iff_request_find(iflidx, devindex, namelen, name, unit, af, &l, &f);
	ifd *d = l ? l->ifl_ifd : nullptr;
	uint64_t old = f ? f->iff_flags : 0;
	iff *res = f;
	int error = 0;
	// The master's numbers for the family being added or changed.
	if_obj_entry addi[IF_OBJ_IFF_SLOTS] = {};
	if_addi_scope scope(req, addi);
	auto install_addi = [&]() -> int {
		if (rq->hdr == nullptr)
			return 0;
		if (int e = if_req_addi_prepare(rq->hdr, "iff_request", addi, IF_OBJ_IFF_SLOTS, scope))
			return e;
		scope.install();
		return iff_set_addi_gen_num(req, rq->hdr->generation, af, addi);
	};
	switch (op) {
	case 1: {
		if (f != nullptr)
			return EEXIST;
		if (l == nullptr)
			return ENOENT;
		if (d->ifd_m.iffconfig == nullptr)
			return EOPNOTSUPP;
		rtb *t = nullptr;
		error = iff_request_rtb(af, rq->rtbindex, &t);
		if (error != 0)
			return error;
		if ((error = install_addi()) != 0)
			return error;
		res = nullptr;
		error = d->ifd_m.iffconfig(l, nullptr, 1, rq, &res, extra);
		if (error != 0)
			return error;
		if (t != nullptr && t->rtb_index != 0)
			t->rtb_refs++;
		if (res == nullptr)
			res = iff_find(l, af);
		break;
	}
	case 2:
		if (f == nullptr)
			return ENOENT;
		if (d->ifd_m.iffconfig == nullptr)
			return EOPNOTSUPP;
		if ((error = install_addi()) != 0)
			return error;
		if (rq->reqflags & IFFRQ_POINTCHANGE) {
			if (d->ifd_m.iffpointchange == nullptr) {
				kern_log(LOG_ERR, "%s: IFF pointchange not supported on %s.%d\n",
				    "iff_request", d->ifd_name, int(l->ifl_unit));
				return EOPNOTSUPP;
			}
			error = d->ifd_m.iffpointchange(l, f, rq->pc);
		} else {
			(void)if_change_validate_user("iff_request");
			error = d->ifd_m.iffconfig(l, f, 2, rq, &res, extra);
		}
		if (error != 0)
			return error;
		res = f;
		break;
	case 3:
		if (f == nullptr)
			return ENOENT;
		return iff_request_delete(l, f, rq, extra);
	case 4:
		if (f == nullptr)
			return ENOENT;
		break;
	case 5:
		if (l == nullptr)
			return ENOENT;
		res = f ? f->iff_next : iff_getnext(l, af);
		if (res == nullptr)
			return ENOENT;
		break;
	}
	if ((op == 1 || op == 2) && res != nullptr)
		(void)iff_config_change(res, op, l, uint32_t(old), uint32_t(old >> 32));
	if (out != nullptr)
		*out = res;
	return 0;
}

// ----- address requests

int
ifa_request(const net_request *req, int op, uint32_t iflidx, uint16_t devindex, int namelen,
    const char *name, uint32_t unit, int af, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (af < 1 || af > AF_MAX_RT || rq == nullptr || op < 1 || op > 6)
		return EINVAL;
	ifl *l;
	iff *f;
	iff_request_find(iflidx, devindex, namelen, name, unit, af, &l, &f);
	if (f == nullptr)
		return EAFNOSUPPORT;
	auto *proc = f->iff_proc ? f->iff_proc->ifa_proc : nullptr;
	if (proc == nullptr)
		return (op == 4 || op == 5) ? ENOENT : EOPNOTSUPP;
	bool master = !vlx_cap_p->is_state_replica;
	if (master && (f->iff_flags & IFFF_KERNEL) && (op < 4 || op > 6))
		return EOPNOTSUPP;
	if_obj_entry addi[IF_OBJ_IFA_SLOTS] = {};
	if_addi_scope scope(req, addi);
	if ((op == 1 || op == 2) && rq->hdr != nullptr) {
		if (int e = if_req_addi_prepare(rq->hdr, "ifa_request", addi, IF_OBJ_IFA_SLOTS, scope))
			return e;
		scope.install();
		if (int e = ifa_set_addi_gen_num(req, rq->hdr->generation, l->ifl_index, af, addi))
			return e;
	}
	ifa_req r = *rq;
	r.req = req;
	if (master)
		r.flags &= uint16_t(~IFARQ_FLAG_MASTER_CLEARS);
	ifa *a = nullptr;
	int error = proc(f, op, &r, &a);
	if (error != 0)
		return error;
	if ((op == 1 || op == 2) && a != nullptr) {
		a->ifa_rtbindex = f->iff_rtbindex;
		if (f->iff_flags & IFFF_RPF)
			(void)iff_rpfcheck(2, f);
	}
	if (out != nullptr)
		*out = a;
	return 0;
}

// Addresses of the .local. unit (ifl index 0) are address-list entries.
static bool
ifa_on_local_unit(const ifa *a)
{
	return a->ifa_iff != nullptr && a->ifa_iff->iff_ifl != nullptr &&
	    a->ifa_iff->iff_ifl->ifl_index == 0;
}

static void
ifa_take_gen(ifa *a)
{
	uint32_t gen;
	(void)ifa_check_gen_num(a, &gen);
	ifa_assign_gen_num(a, gen);
}

void
ifa_attached(ifa *a)
{
	ifa_take_gen(a);
	ifa_report(1, a, 0);
}

void
ifa_detaching(ifa *a)
{
	ifa_report(3, a, 0);
}

void
ifa_changed(ifa *a)
{
	if (ifa_on_local_unit(a))
		ifal_change(a);
	else
		ifa_report(2, a, 2);
}

void
ifa_changed_secondary(ifa *a)
{
	if (ifa_on_local_unit(a))
		ifal_change(a);
	else
		ifa_report(2, a, 6);
}

void
ifal_attached(ifa *a)
{
	ifa_take_gen(a);
	ifal_report(1, a, 0);
}

void
ifal_detaching(ifa *a)
{
	ifal_report(3, a, 0);
}

void
ifal_change(ifa *a)
{
	ifal_report(2, a, 2);
}

// ----- next-hop summary of an address

enum : uint32_t { IFA_NH_LOCAL = 0, IFA_NH_REMOTE = 1, IFA_NH_MCAST = 2, IFA_NH_ND = 3,
    IFA_NH_PREFIX = 6 };

static void
ifa_nh_entry(if_obj_entry *out, uint32_t kind, const rnh *nh)
{
	if (nh != nullptr)
		out[kind] = {1, kind, nh->rnh_index};
}

void
ifa_get_iff_nhs(ifa *a, if_obj_entry *out)
{
	ifa_nh_entry(out, IFA_NH_LOCAL, a->ifa_local_nh);
	ifa_nh_entry(out, IFA_NH_REMOTE, a->ifa_remote_nh);
	ifa_nh_entry(out, IFA_NH_MCAST, a->ifa_mcast_nh);
	ifa_nh_entry(out, IFA_NH_ND, a->ifa_nd_nh);
	iff *f = a->ifa_iff;
	const ifd *d = f != nullptr && f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
	if (f == nullptr || d == nullptr || d->ifd_media[1] != 3)
		return;
	// Only a family that finds prefix routes (IPv6) reports the prefix's.
	const iff_family_ops *ops = iff_family_find(f->iff_af);
	if (ops == nullptr || ops->prefix_route == nullptr)
		return;
	// The address's prefix: its first plen bits, the rest zero.
	uint8_t prefix[16] = {};
	unsigned plen = a->ifa_plen > 128 ? 128 : a->ifa_plen;
	memcpy(prefix, a->ifa_addr, plen / 8);
	if (plen % 8)
		prefix[plen / 8] = uint8_t(a->ifa_addr[plen / 8] & (0xff << (8 - plen % 8)));
	rt *r = ops->prefix_route(f, prefix);
	if (r != nullptr && r->rt_nh != nullptr)
		out[IFA_NH_PREFIX] = {1, IFA_NH_PREFIX, r->rt_nh->rnh_index};
}

} // namespace kernel
