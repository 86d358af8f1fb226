// IPv4 on st units: the family, its subnet and peer next hops, the
// addresses (a second address of a subnet shares its next hop) and the
// peers' host routes with their virtual circuits.

#include "netinet/media/in_st.h"

#include "net/ether/if_ether.h"
#include "net/if_vc.h"
#include "net/if_wan_media.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_procs.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_output.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_config.h"
#include "netinet/services/in_services.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

const iff_procs in_st_procs = {nullptr, in_st_nhrequest, in_st_rtrequest, in_st_moutput,
    in_st_ifarequest, in_st_nhfree, nullptr, nullptr, in_st_ifchange, nullptr};

namespace {

constexpr uint8_t RT_IFROUTE = 7;
constexpr uint8_t RT_PEER = 9, RT_PEER_DEST = 12;
constexpr int MATCH_IFL = 0xa7, MATCH_PEER = 0xc9;
constexpr uint16_t ST_IFA_FLAGS = 0x503;
constexpr uint16_t IFA_DEST_FLAG = 0x4;
constexpr uint8_t VC_PEER = 0x2;
constexpr int ST_MFRAG = 2;
// A peer route's gateway: its least length and where the key lies.
constexpr uint8_t ST_GW_MIN = 14, ST_GW_KEY = 12;

bool
point_to_point(const iff *f)
{
	return f->iff_ifl != nullptr && (f->iff_ifl->ifl_flags & IFF_POINTOPOINT);
}

int
priv(const iff *f)
{
	return f->iff_ifl != nullptr && (f->iff_ifl->ifl_kflags & IFLKF_PRIVATE) ? 1 : 0;
}

uint32_t
unit_index(const iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_index : 0;
}

in_st_rnh *
st_of(rnh *nh)
{
	return reinterpret_cast<in_st_rnh *>(nh);
}

uint32_t
unit_mtu(const ifl *l)
{
	return wan_ifd_mtu(l->ifl_ifd);
}

// Releases a subnet or peer next hop and its socket address.
void
nh_drop(rnh *nh)
{
	nh->rnh_link = nullptr;
	in_media_nhdrop(nh);
}

// Another record of the family that shares a's destination next hop.
ifa *
sharer(iff *f, const ifa *a)
{
	for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
		if (x != a && a->ifa_remote_nh != nullptr && x->ifa_remote_nh == a->ifa_remote_nh)
			return x;
	return nullptr;
}

// Whether a record of the subnet group of the destination next hop has
// the local address.
bool
group_has_local(iff *f, const rnh *dest, const uint8_t *local)
{
	for (ifa *x = f->iff_addrs; x != nullptr; x = x->ifa_next)
		if (x->ifa_remote_nh == dest && x->ifa_local_nh != nullptr &&
		    memcmp(x->ifa_addr, local, 4) == 0)
			return true;
	return false;
}

// Every circuit of the unit goes, with its peer's host route.
void
circuits_drop(iff *f, rtb *t)
{
	ifl *l = f->iff_ifl;
	while (ifvc *vc = ifvc_findnext(l, nullptr)) {
		uint8_t peer[4];
		be32_put(peer, vc->ifvc_ipdest);
		if (rt *r = ip_rtfind(peer, MATCH_PEER, l->ifl_index, 0, 0, t);
		    r != nullptr && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_UNICAST) {
			rnh *nh = r->rt_nh;
			rt_delete(t, r);
			nh_drop(nh);
		}
		ifvc_detaching(vc);
		ifvc_remove(vc);
		ifvc_free_stats(vc);
		free(vc, M_RNODE);
	}
}

// The peer's circuit of the key, made and reported.
int
peer_circuit(ifl *l, const uint8_t *peer, uint32_t key)
{
	ifvc *vc = nullptr;
	if (int e = st_ifvc_add(l, &vc, key))
		return e;
	vc->ifvc_ipdest = be32_get(peer);
	vc->ifvc_flags |= VC_PEER;
	ifvc_attached(vc);
	return 0;
}

int
add(iff *f, rtb *t, const ifa_req *rq, ifa **out)
{
	const ifa_slot local = ifa_req_slot(rq, 0), dst = ifa_req_slot(rq, 1);
	const ifa_slot bcast = ifa_req_slot(rq, 2);
	const uint32_t ifidx = unit_index(f);
	if (in_ifaget(f, dst.addr, dst.len, local.addr, local.len) != nullptr)
		return EEXIST;
	ifa *cover = nullptr;
	rt *peer = nullptr;
	if (dst.len == 32) {
		if (ip_rtfind(dst.addr, MATCH_IFL, ifidx, 0, 0, t) != nullptr)
			return EADDRINUSE;
	} else if (local.len != 0 && dst.len != 0) {
		if (rt *r = ip_rtmatch(IP_MATCH_IFROUTE, local.addr, ifidx, t);
		    r != nullptr && r->rt_nh != nullptr) {
			if (r->rt_plen == 32) {
				if (r->rt_nh->rnh_type != RNH_UNICAST)
					return EADDRINUSE;
				peer = r;
			}
			cover = r->rt_nh->rnh_ifa;
			if (cover != nullptr && group_has_local(f, cover->ifa_remote_nh, local.addr))
				return EADDRINUSE;
		}
	}
	const int cls = point_to_point(f) ? IN_CLASS_LOCAL : IN_CLASS_SUBNET;
	if (int e = in_chkaddrs(cls, cover, rq->word, dst.len, dst.addr, local.len, local.addr,
	    bcast.len, bcast.addr, nullptr, nullptr))
		return e;
	in_ifa *a = in_ifa_alloc(f);
	if (a == nullptr)
		return ENOMEM;
	a->ia_plen = rq->word;
	a->ia.ifa_flags = rq->flags & ST_IFA_FLAGS;
	if (local.len != 0) {
		rnh *l = nullptr;
		if (in_nhlocal(rq->req, local.addr, f, &l) != 0) {
			in_ifa_free(&a->ia);
			return ENOMEM;
		}
		a->ia.ifa_local_nh = l;
		memcpy(a->ia.ifa_addr, local.addr, 4);
	}
	if (cover != nullptr && cover->ifa_remote_nh != nullptr) {
		a->ia.ifa_remote_nh = cover->ifa_remote_nh;
		a->ia.ifa_flags |= cover->ifa_flags & IFA_DEST_FLAG;
		memcpy(a->ia.ifa_dest, cover->ifa_dest, 4);
		a->ia.ifa_plen = cover->ifa_plen;
	} else if (dst.len != 0) {
		uint8_t net[4];
		be32_put(net, be32_get(dst.addr) & in_mask(dst.len));
		const uint32_t index = in_media_nhindex(rq->req, 8, 2);
		rnh *nh = in_st_nhalloc(point_to_point(f) ? RNH_UNICAST : RNH_REJECT, f, net, index,
		    &a->ia);
		rt *r = nh != nullptr ?
		    rt_add(t, dst.len, net, 0, RT_IFROUTE, ifidx, 0, nh, nullptr) : nullptr;
		if (r == nullptr) {
			if (nh != nullptr)
				nh_drop(nh);
			if (a->ia.ifa_local_nh != nullptr)
				(void)in_nhfree(a->ia.ifa_local_nh, f);
			in_ifa_free(&a->ia);
			return ENOMEM;
		}
		nh->rnh_link = r;
		a->ia.ifa_remote_nh = nh;
		memcpy(a->ia.ifa_dest, net, 4);
		a->ia.ifa_plen = uint8_t(dst.len);
	}
	// The new local address takes the place of a peer of that address.
	if (peer != nullptr)
		in_st_rtdelete(f->iff_ifl, peer);
	if (ifa *p = in_ifaadd(f, &a->ia); p != nullptr)
		if (rnh *nh = a->ia.ifa_remote_nh; nh != nullptr && nh->rnh_ifa != p)
			nh->rnh_ifa = p;
	*out = &a->ia;
	return 0;
}

int
remove(iff *f, rtb *t, const ifa_req *rq)
{
	const ifa_slot local = ifa_req_slot(rq, 0), dst = ifa_req_slot(rq, 1);
	ifa *a = in_ifaget(f, dst.addr, dst.len, local.addr, local.len, 0, 0);
	if (a == nullptr)
		return ENOENT;
	if (!point_to_point(f))
		circuits_drop(f, t);
	ifa *p = in_ifadelete(f, a);
	ifa *other = sharer(f, a);
	if (rnh *nh = a->ifa_remote_nh; nh != nullptr) {
		if (p != nullptr || other != nullptr) {
			ifa *owner = p != nullptr ? p : other;
			if (nh->rnh_ifa != owner) {
				nh->rnh_ifa = owner;
				rnh_change(nh);
			}
		} else {
			if (auto *r = static_cast<rt *>(nh->rnh_link); r != nullptr)
				rt_delete(t, r);
			nh_drop(nh);
		}
	}
	a->ifa_remote_nh = nullptr;
	if (a->ifa_local_nh != nullptr)
		(void)in_nhfree(a->ifa_local_nh, f);
	a->ifa_local_nh = nullptr;
	in_ifa_free(a);
	return 0;
}

// The config steps on the common shape.
int
cfg_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return in_iff_config_add(l, &in_st_procs, rq, rq->mtu != 0 ? rq->mtu : unit_mtu(l), filter,
	    out);
}

int
cfg_change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	in_iff_config_change(f, rq, rq->mtu != 0 ? rq->mtu : unit_mtu(l), filter);
	return 0;
}

void
cfg_remove(ifl *, iff *f)
{
	if (rnh *nh = reinterpret_cast<in_iff *>(f)->ii_nh; nh != nullptr) {
		reinterpret_cast<in_iff *>(f)->ii_nh = nullptr;
		rnh_detach(nh);
	}
	iff_detach(f);
	free(f, M_IFFAMILY);
}

} // namespace

int
in_st_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	static constexpr in_wan_config_ops ops = {cfg_add, cfg_change, cfg_remove};
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

int
st_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return svc_family_dispatch(IFF_LINK_ST, l, f, op, rq, out, filter);
}

int
in_st_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *, const void *,
    rnh **out)
{
	if (type != RNH_UNICAST)
		return EPFNOSUPPORT;
	if (iff_nh_op_bad(op))
		return EINVAL;
	auto *in = reinterpret_cast<in_iff *>(f);
	if (in->ii_nh == nullptr) {
		rnh *nh = rnh_alloc2(sizeof(in_st_rnh), index, priv(f));
		if (nh == nullptr)
			return ENOMEM;
		nh->rnh_output = in_st_output;
		nh->rnh_iff = f;
		nh->rnh_af = AF_INET_RT;
		nh->rnh_type = RNH_UNICAST;
		nh->rnh_flags = RNHF_REFCOUNTED;
		nh->rnh_kflags |= RNHKF_REQUESTED;
		rnh_attach(nh);
		in->ii_nh = nh;
	}
	*out = in->ii_nh;
	return 0;
}

void
in_st_nhfree(rnh *nh)
{
	if (auto *in = reinterpret_cast<in_iff *>(nh->rnh_iff); in != nullptr && in->ii_nh == nh)
		in->ii_nh = nullptr;
	void *sin = nh->rnh_addr;
	nh->rnh_addr = nullptr;
	rnh_free(nh);
	free(sin, M_SOCKET);
}

int
in_st_ifchange(iff *f, uint32_t, uint32_t)
{
	if (f->iff_ifl == nullptr)
		return 0;
	if (const uint32_t mtu = unit_mtu(f->iff_ifl); mtu != f->iff_mtu)
		(void)in_iffchange(f, mtu, uint32_t(f->iff_flags), uint32_t(f->iff_flags >> 32));
	return 0;
}

rnh *
in_st_nhalloc(int type, iff *f, const uint8_t *addr, uint32_t index, ifa *a)
{
	rnh_output_t output;
	if (type == RNH_REJECT)
		output = in_reject_output;
	else if (type == RNH_UNICAST)
		output = in_st_output;
	else
		return nullptr;
	auto *sin = static_cast<uint8_t *>(malloc(16, M_SOCKET, M_NOWAIT | M_ZERO));
	if (sin == nullptr)
		return nullptr;
	rnh *nh = rnh_alloc2(sizeof(in_st_rnh), index, priv(f));
	if (nh == nullptr) {
		free(sin, M_SOCKET);
		return nullptr;
	}
	sin[0] = 16;
	sin[1] = AF_INET_RT;
	memcpy(sin + 4, addr, 4);
	nh->rnh_output = output;
	nh->rnh_type = uint8_t(type);
	nh->rnh_af = AF_INET_RT;
	nh->rnh_iff = f;
	nh->rnh_addr = sin;
	nh->rnh_ifa = a;
	rnh_attach(nh);
	return nh;
}

int
in_st_gateway_key(const uint8_t *gw, uint32_t *key)
{
	if (gw == nullptr || gw[0] < ST_GW_MIN || gw[1] != AF_LINK_SDL)
		return EDESTADDRREQ;
	// The key's four bytes must lie inside the address.
	if (gw[10] < 4 || gw[0] < ST_GW_KEY + 4)
		return EINVAL;
	memcpy(key, gw + ST_GW_KEY, 4);
	return 0;
}

int
st_ifvc_add(ifl *l, ifvc **out, uint32_t key)
{
	auto *vc = static_cast<ifvc *>(malloc(sizeof(ifvc), M_RNODE, M_WAITOK | M_ZERO));
	if (vc == nullptr)
		return ENOMEM;
	const uint32_t num = be32(key);
	if (ifvc_find(l, num) != nullptr) {
		free(vc, M_RNODE);
		return EEXIST;
	}
	ifvc_add(l, vc, num);
	*out = vc;
	return 0;
}

void
st_ifvc_delete(ifl *l, uint32_t key)
{
	ifvc *vc = ifvc_find(l, be32(key));
	if (vc == nullptr)
		panic("Could not found ifvc to delete");
	ifvc_detaching(vc);
	ifvc_remove(vc);
	ifvc_free_stats(vc);
	free(vc, M_RNODE);
}

void
in_st_rtdelete(ifl *l, rt *r)
{
	rtb *t = rt_table_find(AF_INET_RT, r->rt_tableid);
	rnh *nh = r->rt_nh;
	if (t != nullptr)
		rt_delete(t, r);
	if (nh == nullptr)
		return;
	if (st_of(nh)->has_key && l != nullptr)
		st_ifvc_delete(l, st_of(nh)->key);
	nh_drop(nh);
}

int
in_st_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *gw, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (plen != 32 || nhtype != RNH_UNICAST || (type != RT_PEER && type != RT_PEER_DEST))
		return EINVAL;
	iff *f = iff_by_index(ifindex, AF_INET_RT);
	if (f == nullptr || f->iff_ifl == nullptr || f->iff_proc != &in_st_procs)
		return ENOENT;
	if (point_to_point(f))
		return EOPNOTSUPP;
	ifl *l = f->iff_ifl;
	uint32_t key = 0;
	switch (op) {
	case 1: {
		rt *sub = ip_rtmatch(IP_MATCH_IFROUTE, dst, ifindex, t);
		if (sub == nullptr || sub->rt_nh == nullptr)
			return ENOENT;
		if (sub->rt_plen == 32)
			return EEXIST;
		ifa *cover = sub->rt_nh->rnh_ifa;
		if (group_has_local(f, sub->rt_nh, dst))
			return EEXIST;
		if (int e = in_st_gateway_key(gw, &key))
			return e;
		if (int e = peer_circuit(l, dst, key))
			return e;
		rnh *nh = in_st_nhalloc(RNH_UNICAST, f, dst, 0, cover);
		const uint8_t rtype = cover != nullptr && (cover->ifa_flags & IFA_DEST_FLAG) ?
		    RT_PEER_DEST : RT_PEER;
		rt *r = nh != nullptr ? rt_add(t, 32, dst, 0, rtype, ifindex, 0, nh, nullptr) :
		    nullptr;
		if (r == nullptr) {
			if (nh != nullptr)
				nh_drop(nh);
			st_ifvc_delete(l, key);
			return ENOMEM;
		}
		st_of(nh)->key = key;
		st_of(nh)->has_key = true;
		nh->rnh_link = r;
		if (out != nullptr)
			*out = r;
		return 0;
	}
	case 2:
	case 3: {
		rt *r = ip_rtfind(dst, MATCH_PEER, ifindex, 0, 0, t);
		if (r == nullptr)
			return ENOENT;
		rnh *nh = r->rt_nh;
		if (nh == nullptr || nh->rnh_type != RNH_UNICAST || nh->rnh_output != in_st_output)
			return EINVAL;
		if (op == 3) {
			in_st_rtdelete(l, r);
			return 0;
		}
		if (int e = in_st_gateway_key(gw, &key))
			return e;
		if (st_of(nh)->has_key && st_of(nh)->key == key)
			return 0;
		if (int e = peer_circuit(l, dst, key))
			return e;
		const bool had = st_of(nh)->has_key;
		const uint32_t old = st_of(nh)->key;
		st_of(nh)->key = key;
		st_of(nh)->has_key = true;
		if (had)
			st_ifvc_delete(l, old);
		rnh_change(nh);
		if (out != nullptr)
			*out = r;
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
in_st_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (f == nullptr || rq == nullptr || ifa_req_slot(rq, 4).len != 0)
		return EINVAL;
	rtb *t = in_iff_rtb(f);
	if (t == nullptr)
		return EINVAL;
	const ifa_slot local = ifa_req_slot(rq, 0), dst = ifa_req_slot(rq, 1);
	switch (op) {
	case 1: {
		ifa *made = nullptr;
		const int e = add(f, t, rq, &made);
		if (e == 0 && out != nullptr)
			*out = made;
		return e;
	}
	case 3:
		return remove(f, t, rq);
	case 2:
	case 4:
	case 5: {
		ifa *a = op == 5 ? in_ifagetnext(f, dst.addr, dst.len, local.addr, local.len) :
		    in_ifaget(f, dst.addr, dst.len, local.addr, local.len);
		if (a == nullptr)
			return ENOENT;
		if (op == 2)
			in_ifa_change_flags(f, a, rq->flags, ST_IFA_FLAGS);
		if (out != nullptr)
			*out = a;
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
in_st_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = 0; !in_media_out_ready(f, nh, m, flags, true, &e))
		return e;
	return in_media_send(f, m, flags, nullptr, 0, false);
}

int
in_st_moutput(iff *f, mbuf *m, rnh *group)
{
	if (int e = in_media_down_check(f, m, true))
		return e;
	int consumed = 0;
	if (int e = ip_output_features(f, m, 0, &consumed); e != 0 || consumed) {
		kern_log(LOG_DEBUG, " ip output error  %p\n", static_cast<void *>(group));
		return e;
	}
	return in_media_send(f, m, ST_MFRAG, nullptr, 0, false);
}

namespace {

void
in_st_register(void *)
{
	iff_binding_register_boot(IFF_LINK_ST, AF_INET_RT, in_st_iffconfig, "in_st");
}

} // namespace

SYSINIT(in_st_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, in_st_register, nullptr);

} // namespace kernel
