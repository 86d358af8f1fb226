// The IPv4, IPv6 and MPLS families of services units: their configuration,
// their next hops (one shared per family, one per service-set member,
// and the IPv4 L2TP one), the rewrite getters and the service-filter
// check of outgoing packets. One code serves both families; what differs
// is in the family's row.

#include "netinet/services/in_services.h"

#include "net/if_wan_media.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_dfw.h"
#include "netinet6/in6_dfw.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in_services_procs = {nullptr, in_services_unnum_nexthop, nullptr,
    in_services_moutput, in_services_ifarequest, in_services_nhfree, in_services_getrewrite,
    nullptr, nullptr, nullptr};
const iff_procs in6_services_procs = {nullptr, in6_services_unnum_nexthop, nullptr,
    in6_services_moutput, in6_services_ifarequest, in6_services_nhfree, in6_services_getrewrite,
    nullptr, nullptr, nullptr};
// The MPLS family has no next-hop requests: its one next hop is made at
// add, for the engines alone.
const iff_procs tag_services_procs = {.getrewrite = tag_services_getrewrite};

namespace {

constexpr uint32_t SVC_MTU_MIN = 64;
// Offsets of the three service filters in the family's filter block.
constexpr int SVC_FILTER_OFF[3] = {30, 32, 34};
// The filter verdict that names a service, and the action kind.
constexpr uint8_t DFW_ACTION_SERVICE = 7;

struct svc_family {
	int af;
	const iff_procs *procs;
	size_t size;
	rnh_output_t output;
	bool ip = true;		// next-hop requests of the route layer (1), changes, any unit
};
const svc_family SVC_V4 = {AF_INET_RT, &in_services_procs, sizeof(in_services_iff),
    in_services_rnhoutput};
const svc_family SVC_V6 = {AF_INET6_RT, &in6_services_procs, sizeof(in6_services_iff),
    in6_services_rnhoutput};
// Monitoring families: the routing engine's packets to their next hops
// are dropped; the engines use the rewrite.
const svc_family SVC_MON = {AF_INET_RT, &in_monitor_procs, sizeof(in_services_iff),
    discard_output};
// The MPLS family, on unit 0 only and never changed: a bare family and
// the tail, as IPv6's; the engines alone send through its next hops.
const svc_family SVC_TAG = {AF_TAG_RT, &tag_services_procs, sizeof(in6_services_iff),
    discard_output, false};

// The services units by unit index: only they have the services tail.
itable32 *svc_units;

const svc_family *
family_row(const iff *f)
{
	if (f == nullptr)
		return nullptr;
	if (f->iff_proc == &in_services_procs)
		return &SVC_V4;
	if (f->iff_proc == &in6_services_procs)
		return &SVC_V6;
	if (f->iff_proc == &in_monitor_procs)
		return &SVC_MON;
	if (f->iff_proc == &tag_services_procs)
		return &SVC_TAG;
	return nullptr;
}

void
unlink_member(svc_rnh *s)
{
	if (s->prevp == nullptr)
		return;
	*s->prevp = s->next;
	if (s->next != nullptr)
		s->next->prevp = s->prevp;
	s->next = nullptr;
	s->prevp = nullptr;
}

// A member's last release: off the list, then freed.
void
member_free(rnh *nh)
{
	unlink_member(reinterpret_cast<svc_rnh *>(nh));
	rnh_free(nh);
}

int
nexthop(const svc_family &row, iff *f, int op, int type, uint32_t index, rnh **out)
{
	*out = nullptr;
	if (type != RNH_UNICAST)
		return EOPNOTSUPP;
	if (op != SVC_NHREQ_SHARED && !(op == SVC_NHREQ_ROUTE && row.ip) && op != SVC_NHREQ_MEMBER)
		return EINVAL;
	const bool member = op == SVC_NHREQ_MEMBER;
	svc_tail *t = svc_tail_of(f);
	if (t == nullptr || f->iff_ifl == nullptr || f->iff_ifl->ifl_unit == SVC_UNIT_INTERNAL)
		return EOPNOTSUPP;
	if (!member && t->svc_unnum_nh != nullptr) {
		*out = t->svc_unnum_nh;
		return 0;
	}
	rnh *nh = rnh_alloc2(member ? sizeof(svc_rnh) : sizeof(rnh), index, 0);
	if (nh == nullptr)
		return ENOMEM;
	nh->rnh_output = row.output;
	nh->rnh_iff = f;
	nh->rnh_af = uint8_t(row.af);
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_flags = RNHF_REFCOUNTED;
	if (!member) {
		nh->rnh_kflags |= RNHKF_REQUESTED;
		t->svc_unnum_nh = nh;
	} else {
		auto *s = reinterpret_cast<svc_rnh *>(nh);
		nh->rnh_owner_byte = SVC_NH_DEDICATED;
		nh->rnh_freefn = member_free;
		s->next = t->svc_nh_list;
		if (s->next != nullptr)
			s->next->prevp = &s->next;
		s->prevp = &t->svc_nh_list;
		t->svc_nh_list = s;
	}
	rnh_attach(nh);
	*out = nh;
	return 0;
}

void
nhfree(rnh *nh)
{
	if (svc_tail *t = svc_tail_of(nh->rnh_iff); t != nullptr) {
		if (t->svc_unnum_nh == nh)
			t->svc_unnum_nh = nullptr;
		if (t->svc_l2tp_nh == nh)
			t->svc_l2tp_nh = nullptr;
	}
	if (nh->rnh_freefn == member_free)
		unlink_member(reinterpret_cast<svc_rnh *>(nh));
	rnh_derived_detach(nh->rnh_index);
	rnh_free(nh);
}

void
drop_slot(rnh **slot)
{
	if (rnh *nh = *slot; nh != nullptr) {
		*slot = nullptr;
		rnh_derived_detach(nh->rnh_index);
		rnh_detach(nh);
	}
}

void
family_delete(iff *f)
{
	svc_tail *t = svc_tail_of(f);
	drop_slot(&t->svc_unnum_nh);
	drop_slot(&t->svc_l2tp_nh);
	// The services detach the members they hold; the rest go here. The
	// list is emptied first: a member still held elsewhere outlives it.
	rnh_service_detach(f);
	while (svc_rnh *s = t->svc_nh_list) {
		unlink_member(s);
		if (!(s->base.rnh_kflags & RNHKF_DETACHED))
			rnh_detach(&s->base);
	}
	iff_detach(f);
	free(f, M_IFFAMILY);
}

// The requested MTU: 0 (the device's) or 64 to the device's.
int
family_mtu(const ifl *l, const iff_config_req *rq, uint32_t *mtu)
{
	const uint32_t dev = wan_ifd_mtu(l->ifl_ifd);
	if (rq->mtu != 0 && (rq->mtu < SVC_MTU_MIN || rq->mtu > dev))
		return EINVAL;
	*mtu = rq->mtu != 0 ? rq->mtu : dev;
	return 0;
}

// The next hops a new family gets on its designated unit.
void
first_nexthops(const svc_family &row, ifl *l, iff *f)
{
	rnh *nh = nullptr;
	const bool dfc = l->ifl_ifd->ifd_type == SVC_PT_DFC;
	const uint32_t unit = row.af == AF_INET_RT && dfc ? 1 : 0;
	if (l->ifl_unit != unit)
		return;
	(void)nexthop(row, f, SVC_NHREQ_SHARED, RNH_UNICAST, 0, &nh);
	if (row.af == AF_INET_RT && !dfc)
		(void)in_l2tp_service_unnum_nexthop(f);
}

int
iffconfig(const svc_family &row, ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter)
{
	if (row.af != AF_INET_RT && rq != nullptr && rq->af != row.af)
		return EPROTONOSUPPORT;
	switch (op) {
	case 1: {
		if (out != nullptr)
			*out = nullptr;
		if (l == nullptr || l->ifl_ifd == nullptr || rq == nullptr)
			return EINVAL;
		if (!row.ip && l->ifl_unit != 0)
			return EOPNOTSUPP;
		uint32_t mtu = 0;
		if (int e = family_mtu(l, rq, &mtu))
			return e;
		iff *nf = nullptr;
		if (int e = in_iff_config_add(l, row.procs, rq, mtu, filter, &nf, row.size, row.af))
			return e;
		if (!in_is_state_replica())
			first_nexthops(row, l, nf);
		if (out != nullptr)
			*out = nf;
		return 0;
	}
	case 2: {
		if (f == nullptr || rq == nullptr || l == nullptr || l->ifl_ifd == nullptr)
			return EINVAL;
		if (!row.ip)
			return 0;
		uint32_t mtu = 0;
		if (int e = family_mtu(l, rq, &mtu))
			return e;
		in_iff_config_change(f, rq, mtu, filter);
		return 0;
	}
	case 3:
		if (out != nullptr)
			*out = nullptr;
		if (svc_tail_of(f) == nullptr)
			return ENOENT;
		family_delete(f);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

// The family's service filters on the packet: 0 go on, 2 kept, 3 with
// the service's next hop, 1 freed.
int
output_check(iff *f, mbuf *m, rnh **out, int af)
{
	*out = nullptr;
	if (f == nullptr || m == nullptr)
		return 0;
	uint16_t filters[3];
	for (int i = 0; i < 3; i++)
		__builtin_memcpy(&filters[i], f->iff_filters + SVC_FILTER_OFF[i], 2);
	if (filters[0] == 0 || svc_ifl_is(f->iff_ifl))
		return 0;
	in_dfw_result res = {};
	int r = 0;
	for (uint16_t filter : filters) {
		if (filter == 0)
			continue;
		r = af == AF_INET6_RT ? in6_dfw_match(filter, m, nullptr, &res, 0) :
		    in_dfw_match(filter, m, nullptr, &res, 0);
		if (r != 0)
			break;
	}
	if (r == 0 || r == 2)
		return r;
	if (r == 3 && res.kind == DFW_ACTION_SERVICE && res.name != nullptr) {
		char name[RNH_SERVICE_NAMELEN] = {};
		__builtin_memcpy(name, res.name,
		    res.namelen < sizeof name - 1 ? res.namelen : sizeof name - 1);
		rnh *svc = rnh_service_find(name, 2, 2, uint8_t(af));
		if (svc != nullptr && reinterpret_cast<rnh_service *>(svc)->sv_fwd != nullptr) {
			*out = reinterpret_cast<rnh_service *>(svc)->sv_fwd;
			return 3;
		}
	}
	m_freem(m);
	return 1;
}

} // namespace

int
svc_ifl_enter(svc_ifl *u)
{
	if (svc_units == nullptr && (svc_units = itable32_create(0, 0)) == nullptr)
		return ENOMEM;
	return itable32_insert(svc_units, u, u->base.ifl_index) != 0 ? ENOMEM : 0;
}

void
svc_ifl_leave(svc_ifl *u)
{
	if (svc_units != nullptr && itable32_lookup(svc_units, u->base.ifl_index) == u)
		itable32_remove(svc_units, u->base.ifl_index);
}

bool
svc_ifl_is(const ifl *l)
{
	return l != nullptr && svc_units != nullptr && itable32_lookup(svc_units, l->ifl_index) == l;
}

uint32_t
svc_ifl_options(const ifl *l)
{
	return svc_ifl_is(l) ? reinterpret_cast<const svc_ifl *>(l)->svc_options : 0;
}

void
svc_ifl_set_options(ifl *l, uint32_t value)
{
	const char *name = l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "";
	if (!svc_ifl_is(l) || (strncmp(name, "sp", 2) != 0 && strncmp(name, "rsp", 3) != 0)) {
		kern_log(LOG_WARNING, "%s.%u: services options configurable only on a services ifl\n",
		    name, l->ifl_unit);
		return;
	}
	reinterpret_cast<svc_ifl *>(l)->svc_options = value;
}

svc_tail *
svc_tail_of(iff *f)
{
	const svc_family *row = family_row(f);
	if (row == nullptr)
		return nullptr;
	return row->af == AF_INET_RT ? &reinterpret_cast<in_services_iff *>(f)->svc :
	    &reinterpret_cast<in6_services_iff *>(f)->svc;
}

int
svc_nexthop(iff *f, int op, int type, uint32_t index, rnh **out)
{
	*out = nullptr;
	const svc_family *row = family_row(f);
	return row != nullptr ? nexthop(*row, f, op, type, index, out) : EOPNOTSUPP;
}

void
svc_family_delete(iff *f)
{
	family_delete(f);
}

int
in_services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(SVC_V4, l, f, op, rq, out, filter);
}

int
in6_services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return iffconfig(SVC_V6, l, f, op, rq, out, filter);
}

int
tag_services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter)
{
	return iffconfig(SVC_TAG, l, f, op, rq, out, filter);
}

int
tag_services_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *, rnh **out)
{
	return nexthop(SVC_TAG, f, op, type, index, out);
}

int
svc_family_dispatch(uint8_t link, ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter)
{
	const int af = rq != nullptr ? rq->af : f != nullptr ? f->iff_af : 0;
	if (iff_config_fn fn = iff_binding_find(link, uint8_t(af)); fn != nullptr)
		return fn(l, f, op, rq, out, filter);
	if (out != nullptr)
		*out = nullptr;
	return EPFNOSUPPORT;
}

int
services_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return svc_family_dispatch(IFF_LINK_SERVICES, l, f, op, rq, out, filter);
}

int
in_services_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *, rnh **out)
{
	return nexthop(SVC_V4, f, op, type, index, out);
}

int
in6_services_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *, rnh **out)
{
	return nexthop(SVC_V6, f, op, type, index, out);
}

void
in_services_nhfree(rnh *nh)
{
	nhfree(nh);
}

void
in6_services_nhfree(rnh *nh)
{
	nhfree(nh);
}

int
in_l2tp_service_unnum_nexthop(iff *f)
{
	svc_tail *t = svc_tail_of(f);
	if (t == nullptr || f->iff_ifl == nullptr)
		return ENOENT;
	if (f->iff_ifl->ifl_unit != 0)
		return EINVAL;
	if (t->svc_l2tp_nh != nullptr)
		return 0;
	rnh *nh = rnh_alloc2(sizeof(rnh), 0, 0);
	if (nh == nullptr)
		return ENOMEM;
	nh->rnh_output = in_services_rnhoutput;
	nh->rnh_iff = f;
	nh->rnh_af = AF_INET_RT;
	nh->rnh_type = RNH_UNICAST;
	nh->rnh_flags = RNHF_REFCOUNTED;
	rnh_attach(nh);
	t->svc_l2tp_nh = nh;
	return 0;
}

int
in_services_output_check(iff *f, mbuf *m, rnh **out)
{
	return output_check(f, m, out, AF_INET_RT);
}

int
in6_services_output_check(iff *f, mbuf *m, rnh **out)
{
	return output_check(f, m, out, AF_INET6_RT);
}

namespace {

void
in_services_register(void *)
{
	iff_binding_register_boot(IFF_LINK_SERVICES, AF_INET_RT, in_services_iffconfig,
	    "in_services");
	iff_binding_register_boot(IFF_LINK_SERVICES, AF_INET6_RT, in6_services_iffconfig,
	    "in6_services");
	iff_binding_register_boot(IFF_LINK_SERVICES, AF_TAG_RT, tag_services_iffconfig,
	    "tag_services");
}

} // namespace

SYSINIT(in_services_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_services_register, nullptr);

} // namespace kernel
