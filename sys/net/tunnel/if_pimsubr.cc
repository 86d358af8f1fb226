// PIM decapsulation units: unit and family requests, the decapsulation
// next hop, the Register routes that lead to it, and the input that takes
// a Register apart. A Register is outside input twice over: its lengths
// are checked before anything is stripped, and the inner packet then
// meets every check of IPv4 or IPv6 input. Under the network lock.

#include "net/tunnel/if_pimd.h"

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/if_gen.h"
#include "net/if_filter.h"
#include "net/if_pointchange.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "net/tunnel/if_tunnel_unit.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/module.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// Configures units that unwrap PIM Registers and feeds the inner packets to IPv4 or IPv6 input.
// pimd_iflconfig makes the unit, then pimd_iffconfig its family and with it the decapsulation next
// hop, and after that pimd_rtrequest can hang routes on it. An arriving Register follows such a
// route to the next hop, whose output is pimd_nhinput. Teardown goes through routes, next hop,
// family and unit in that order, because each refers to the one after it.
const iff_procs pimd_iffprocs_v6 = {.rt_proc = pimd_rtrequest};
const iff_procs *pimd_inet_procs;

ifd *pimd_dev;

namespace {

// Flag bits a request may set, one mask for a master and one for a replica. Neither holds 0x10 or
// 0x4000, which add sets itself, so a later change can't clear them.
constexpr uint32_t IFL_FLAGS = 0x191CACC6, IFL_FLAGS_REPLICA = 0x197CBCCF;
constexpr uint32_t IFL_PUBLISHED = 0x4000;
constexpr int REGISTER_HDR = 8;
constexpr uint32_t NO_MTU = 0xffffffff;

bool replica() { return vlx_cap_p != nullptr && vlx_cap_p->is_state_replica; }

// The family flags a request sets (both words); the family's others stay.
uint64_t
family_flags(uint64_t requested, uint64_t old)
{
	// The replica's mask has one bit more, 0x4. With 0x5 requested over old flags 0x40, a master
	// ends at 0x41 and a replica at 0x45; 0x40 lies outside both masks and stays.
	const uint64_t mask = uint64_t(0xfe) << 32 | (replica() ? 0x29FFF93Fu : 0x29FFF93Bu);
	return (requested & mask) | (old & ~mask);
}


void
unit_free(pimd_unit *u)
{
	free(u, M_IFLOGICAL);
}

int
add(ifd *d, const ifl_msg *msg, ifl **out)
{
	// What a master publishes a replica takes back; a master takes none.
	if (!replica() && tun_msg_has_tlvs(msg))
		return EINVAL;
	// The address starts with its own length byte. At least 14 puts byte 13, the family, inside
	// it; the other bounds keep the copy below within the message and within the 64 bytes of ll.
	if (msg->iflm_lladdr == nullptr || msg->iflm_lladdr_len < 14 ||
	    msg->iflm_lladdr[0] < 14 || msg->iflm_lladdr[0] > msg->iflm_lladdr_len ||
	    msg->iflm_lladdr[0] > sizeof(pimd_unit::ll))
		return EINVAL;
	const uint8_t af = msg->iflm_lladdr[13];
	if (af != AF_INET_RT && af != AF_INET6_RT)
		return EPROTONOSUPPORT;
	if (ifl_find(d, msg->iflm_unit) != nullptr)
		return EADDRINUSE;
	auto *u = static_cast<pimd_unit *>(malloc(sizeof(pimd_unit), M_IFLOGICAL, M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	ifl *l = &u->t.base;
	if_tunnel_cookie *c = &u->t.cookie;
	u->af = af;
	memcpy(u->ll, msg->iflm_lladdr, msg->iflm_lladdr[0]);
	l->ifl_unit = msg->iflm_unit;
	l->ifl_flags = (msg->iflm_flags & (replica() ? IFL_FLAGS_REPLICA : IFL_FLAGS)) | 0x10;
	l->ifl_lrid = msg->iflm_lr_index;
	l->ifl_encaps = IFT_ENCAPS_PIMD;
	l->ifl_ifd = d;
	c->tc_owner = l;
	c->tc_link = af == AF_INET_RT ? IFT_LINK_PIMD : IFT_LINK_PIMD6;
	c->tc_base = d->ifd_type == 108 ? 1024 : 0;
	if (replica())
		(void)if_tunnel_set_cookies_from_info(l, nullptr, 0);
	else
		l->ifl_flags |= IFL_PUBLISHED;
	if (int e = if_tunnel_cookie_get(c)) {
		unit_free(u);
		return e;
	}
	// The cookie is held by now, so a failure gives it back before the record is freed. A negative
	// result becomes ENOMEM, so callers see a positive error number.
	if (int e = ifl_attach(d, l, msg->iflm_index.iflx_index)) {
		if_tunnel_cookie_free(c);
		unit_free(u);
		return e > 0 ? e : ENOMEM;
	}
	*out = l;
	return 0;
}

// Flags are all that can change. The address in the message is not looked at, so the unit keeps
// the inner family it was made with, and equal flags report nothing.
int
change(pimd_unit *u, const ifl_msg *msg)
{
	if (!replica() && tun_msg_has_tlvs(msg))
		return EINVAL;
	ifl *l = &u->t.base;
	const uint32_t mask = replica() ? IFL_FLAGS_REPLICA : IFL_FLAGS;
	const uint32_t flags = (l->ifl_flags & ~mask) | (msg->iflm_flags & mask);
	if (flags != l->ifl_flags) {
		l->ifl_flags = flags;
		ifl_change(l, 0x1);
	}
	return 0;
}

void
nh_drop(pimd_unit *u)
{
	// Clearing u->decap first makes a second call do nothing. The next hop's family pointer is
	// cleared too, since family_delete frees that family right afterwards.
	if (rnh *nh = u->decap) {
		u->decap = nullptr;
		nh->rnh_iff = nullptr;
		rnh_detach(nh);
	}
}

int
del(pimd_unit *u)
{
	ifl *l = &u->t.base;
	// Families hold the next hop and the routes through it: they go first.
	if (l->ifl_families != nullptr)
		return EBUSY;
	if_tunnel_cookie_free(&u->t.cookie);
	nh_drop(u);
	ifl_detach(l);
	unit_free(u);
	return 0;
}

int
family_add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	pimd_unit *u = pimd_unit_of(l);
	auto *f = static_cast<iff *>(malloc(sizeof(iff), M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (f == nullptr)
		return ENOMEM;
	f->iff_proc = rq->af == AF_INET_RT && pimd_inet_procs != nullptr ? pimd_inet_procs :
	    &pimd_iffprocs_v6;
	f->iff_flags = family_flags(rq->flags, 0);
	f->iff_af = rq->af;
	f->iff_rtbindex = rq->rtbindex;
	f->iff_mtu = NO_MTU;
	f->iff_filterword = -1;
	if (int e = iff_attach(l, f)) {
		free(f, M_IFFAMILY);
		return e;
	}
	(void)iff_copy_filter(f, static_cast<const uint8_t *>(filter));
	if (u->decap != nullptr) {
		kern_log(LOG_ERR, "%s(): ifl_idx %d, pd decap nexthop already set\n", "pimd_iffconfig",
		    int(l->ifl_index));
		*out = f;
		return 0;
	}
	// Allocated at the size of pimd_rnh so that the unit pointer fits behind the base;
	// pimd_nhinput casts back to reach it. A failure takes the family off again, so the request
	// leaves nothing behind.
	rnh *nh = rnh_alloc2(sizeof(pimd_rnh), 0, (l->ifl_kflags & IFLKF_PRIVATE) ? 1 : 0);
	if (nh == nullptr) {
		iff_detach(f);
		free(f, M_IFFAMILY);
		return ENOMEM;
	}
	nh->rnh_type = RNH_LOCAL;
	nh->rnh_flags = 0x8;
	nh->rnh_iff = f;
	nh->rnh_af = rq->af;
	nh->rnh_table = rq->rtbindex;
	nh->rnh_output = pimd_nhinput;
	reinterpret_cast<pimd_rnh *>(nh)->unit = u;
	rnh_attach(nh);
	// Set last: pimd_rtrequest answers EINVAL while this pointer is null, so no route can lead to
	// a half-filled next hop.
	u->decap = nh;
	*out = f;
	return 0;
}

void
family_delete(ifl *l, iff *f)
{
	pimd_unit *u = pimd_unit_of(l);
	// Routes go first because they lead to the next hop, then the next hop because it points at
	// the family freed below.
	pimd_remove_rt(&u->t.base);
	if (u->decap != nullptr)
		nh_drop(u);
	else
		kern_log(LOG_ERR, "%s(): iff_delete for ifl_idx %d; pd decap nh not initialized\n",
		    "pimd_iffconfig", int(l->ifl_index));
	iff_detach(f);
	free(f, M_IFFAMILY);
}

// A packet that a Register holds may go to a multicast-only family when
// it is to a group. False with the packet released (or lost in a pull-up,
// *mp null).
bool
takes(const iff *f, mbuf **mp, int af, pimd_unit *u)
{
	if (!(f->iff_flags & TUN_IFFF_MCAST_ONLY))
		return true;
	const int need = af == AF_INET_RT ? 20 : 40;
	if ((*mp)->len < need && (*mp = m_pullup(*mp, need)) == nullptr)
		return false;
	const uint8_t first = mtod<const uint8_t *>(*mp)[af == AF_INET_RT ? 16 : 24];
	if (af == AF_INET_RT ? first >= 224 : first == 0xff)
		return true;
	u->st.in_unicast++;
	m_freem(*mp);
	*mp = nullptr;
	return false;
}

} // namespace

void
pimd_remove_rt(ifl *l)
{
	if (pimd_unit *u = pimd_unit_of(l))
		tun_route_remove_all(&u->routes);
}

pimd_unit *
pimd_unit_of(ifl *l)
{
	// The device's iflconfig being this driver's shows that add allocated the record as a
	// pimd_unit, which starts with the ifl, so the cast below holds.
	if (l == nullptr || l->ifl_encaps != IFT_ENCAPS_PIMD || l->ifl_ifd == nullptr ||
	    l->ifl_ifd->ifd_m.iflconfig != pimd_iflconfig)
		return nullptr;
	return reinterpret_cast<pimd_unit *>(l);
}

int
pimd_nhinput(rnh *nh, mbuf *m, int)
{
	pimd_unit *u = reinterpret_cast<pimd_rnh *>(nh)->unit;
	ifl *l = &u->t.base;
	const uint32_t total = uint32_t(m_pkthdr(m).len);
	u->st.in_packets++;
	u->st.in_bytes += total;
	const iff *f = iff_find(l, u->af);
	// The outer header: IPv4's header length, or IPv6's fixed 40 bytes.
	const uint32_t first = u->af == AF_INET_RT ? 20 : 40;
	// claimed stays 0 when the family is missing or the packet is shorter than the first header; 0
	// then fails the length test further down, which counts and releases the packet.
	uint32_t hlen = first, claimed = 0;
	bool fragment = false;
	if (f != nullptr && total >= first && (m->len >= int(first) ||
	    (m = m_pullup(m, int(first))) != nullptr)) {
		const uint8_t *ip = mtod<const uint8_t *>(m);
		if (u->af == AF_INET_RT) {
			hlen = uint32_t(ip[0] & 0xf) * 4;
			claimed = be16_get(ip + 2);
			// The mask covers the more-fragments bit (0x2000) and the 13-bit offset but not
			// don't-fragment, so a field of 0x4000 passes.
			fragment = (be16_get(ip + 6) & 0x3fff) != 0;
		} else {
			claimed = 40u + be16_get(ip + 4);
		}
	} else if (m == nullptr) {
		// m_pullup has already freed the packet, so there is nothing to release here.
		u->st.in_errors++;
		return ENOPROTOOPT;
	}
	if (fragment) {
		u->st.in_fragments++;
		m_freem(m);
		return ENOPROTOOPT;
	}
	// A Register carries an inner packet behind its two headers, and its
	// length stays within what arrived.
	if (f == nullptr || hlen < first || claimed > total || claimed <= hlen + REGISTER_HDR) {
		u->st.in_errors++;
		m_freem(m);
		return ENOPROTOOPT;
	}
	// Trailing bytes are cut before the headers go. With total 130, claimed 128 and a 20-byte
	// header, 2 bytes leave the end and 28 the front, and 100 reach input.
	if (claimed < total)
		m_adj(m, -int(total - claimed));
	m_adj(m, int(hlen) + REGISTER_HDR);
	if (!takes(f, &m, u->af, u))
		return EHOSTUNREACH;
	void (*in)(mbuf *) = u->af == AF_INET_RT ? (if_tunnel_ip4 ? if_tunnel_ip4->input : nullptr)
	    : if_tunnel_ip6_input;
	if (in == nullptr) {
		u->st.in_errors++;
		m_freem(m);
		return ENOPROTOOPT;
	}
	// The inner packet counts as received on this unit, without a next-hop index from the outer
	// one. Once in() is called the mbuf is no longer ours to touch.
	m_pkthdr(m).rcv_ifl_index = l->ifl_index;
	m_pkthdr(m).rcv_nh_index = 0;
	in(m);
	return 0;
}

int
pimd_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *key, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t, const uint8_t *, rt **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (op < 1 || op > 3)
		return EOPNOTSUPP;
	if (t == nullptr || key == nullptr)
		return EINVAL;
	const bool v6 = t->rtb_af == AF_INET6_RT;
	const bool plen_ok = v6 ? plen == 296 : plen >= 80 && plen <= 104;
	if (!plen_ok || nhtype != RNH_LOCAL || !tun_route_type_ok(type))
		return EADDRNOTAVAIL;
	// ifindex names a family, looked up under the route table's own address family, and the family
	// leads to the unit. Without a next hop the route would have no target.
	iff *f = static_cast<iff *>(itable32_lookup(iftable[t->rtb_af], ifindex));
	pimd_unit *u = f != nullptr ? pimd_unit_of(f->iff_ifl) : nullptr;
	if (u == nullptr || u->decap == nullptr)
		return EINVAL;
	return tun_route_request(&u->routes, t, op, plen, key, ifindex, 0, u->decap, out);
}

int
pimd_iflinfo(ifl *l, void *buf, int)
{
	if (pimd_unit_of(l) == nullptr)
		return 0;
	if_obj_entry e[4];
	const uint32_t n = if_tunnel_iflinfo(1, l, reinterpret_cast<uint8_t *>(e), 0);
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_EMPTY};
	return int(if_info_obj_index(buf != nullptr ? &area : nullptr, n, e, 0));
}

int
pimd_iffinfo(int op, iff *f, void *buf, int)
{
	pimd_unit *u = f != nullptr ? pimd_unit_of(f->iff_ifl) : nullptr;
	if (op == 3 || u == nullptr || u->decap == nullptr)
		return 0;
	const if_obj_entry e = {5, 0, u->decap->rnh_index};
	if_info area = {static_cast<uint8_t *>(buf), 0, IFINFO_EMPTY};
	return int(if_info_obj_index(buf != nullptr ? &area : nullptr, 1, &e, 0));
}

int
pimd_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out)
{
	if (out != nullptr)
		*out = nullptr;
	auto *msg = static_cast<const ifl_msg *>(rq);
	switch (op) {
	case 1: {
		if (msg == nullptr || d == nullptr)
			return EINVAL;
		ifl *made = nullptr;
		int e = add(d, msg, &made);
		if (e == 0 && out != nullptr)
			*out = made;
		return e;
	}
	case 2:
		if (msg == nullptr || pimd_unit_of(l) == nullptr)
			return EINVAL;
		if (out != nullptr)
			*out = l;
		return change(pimd_unit_of(l), msg);
	case 3:
		if (pimd_unit_of(l) == nullptr)
			return ENOENT;
		return del(pimd_unit_of(l));
	default:
		return EOPNOTSUPP;
	}
}

int
pimd_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	const auto *r = static_cast<const iff_req *>(rq);
	if (pimd_unit_of(l) == nullptr || (r == nullptr && f == nullptr))
		return EINVAL;
	const iff_config_req c = iff_config_req_of(r, f, op);
	if (c.af != AF_INET_RT && c.af != AF_INET6_RT)
		return EPROTONOSUPPORT;
	switch (op) {
	case 1:
		return family_add(l, &c, filter, out);
	case 2: {
		if (f == nullptr)
			return ENOENT;
		const uint64_t flags = family_flags(c.flags, f->iff_flags);
		// Run before the test, not inside it: behind the || a flag change would skip the filter
		// copy.
		const bool filters = iff_copy_filter(f, static_cast<const uint8_t *>(filter)) != 0;
		if (flags != f->iff_flags || filters) {
			f->iff_flags = flags;
			iff_change(f);
		}
		if (out != nullptr)
			*out = f;
		return 0;
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		family_delete(l, f);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

namespace {

ifd pimd_software;

void
pimd_initialize(void *)
{
	// The static record starts zeroed, and its fields are filled before ifd_attach makes the
	// device known. pimd_dev is set after success, so a non-null pointer means an attached device.
	strlcpy(pimd_software.ifd_name, "pimd", sizeof pimd_software.ifd_name);
	pimd_software.ifd_index = 0;
	pimd_software.ifd_type = 131;
	pimd_software.ifd_fpc = 255;
	pimd_software.ifd_media[2] = 255;
	pimd_software.ifd_m.iflconfig = pimd_iflconfig;
	pimd_software.ifd_m.iffconfig = pimd_iffconfig;
	pimd_software.ifd_m.linfo = pimd_iflinfo;
	pimd_software.ifd_m.iffinfo = pimd_iffinfo;
	if (ifd_attach(&pimd_software) != 0)
		panic("pimd_initialize can't attach");
	pimd_dev = &pimd_software;
}

} // namespace

int
if_pimd_modevent(module_t, int event, void *)
{
	return tun_modevent("if_pimd", event, pimd_initialize);
}

namespace {

moduledata_t if_pimd_mod = {"if_pimd", if_pimd_modevent, nullptr};

} // namespace

DECLARE_MODULE(if_pimd, if_pimd_mod, SI_SUB_PSEUDO, SI_ORDER_ANY);

} // namespace kernel
