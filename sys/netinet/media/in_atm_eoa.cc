// Ethernet over ATM (RFC 2684 bridged Ethernet, encapsulation 41): ARP
// learns the next hops as on Ethernet, and each rewrite is the family's
// ATM header and bridged LLC prefix, then the Ethernet header. The prefix
// is 14 bytes on brisa, 18 on corra DSL and 8 (the bare header) on other
// corra devices, so the destination MAC sits at that offset.

#include "netinet/media/in_atm.h"

#include "net/ether/if_ether_famout.h"
#include "net/route/radix.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/arp/arp_var.h"
#include "netinet/in_arp.h"
#include "netinet/in_rtable.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int MAC = 6;
constexpr uint8_t bcast_mac[MAC] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
constexpr uint8_t zero_mac[MAC] = {};
constexpr int EOA_HDR_MAX = 32;

in_atm_iff *
atm_fam(iff *f)
{
	return reinterpret_cast<in_atm_iff *>(f);
}

// The family's ATM header and prefix, then dst, the device's address
// and the type: the header's length.
int
eoa_header(iff *f, const in_atm_unit &u, const uint8_t *dst, uint16_t type,
    uint8_t out[EOA_HDR_MAX])
{
	const int p = in_atm_eoa_prefix_len(&u);
	__builtin_memcpy(out, atm_fam(f)->ai_rw.rw_hdr, size_t(p));
	__builtin_memcpy(out + p, dst, MAC);
	__builtin_memcpy(out + p + MAC, u.lladdr != nullptr ? u.lladdr : zero_mac, MAC);
	out[p + 2 * MAC] = uint8_t(type >> 8);
	out[p + 2 * MAC + 1] = uint8_t(type);
	return p + 2 * MAC + 2;
}

void
count(iff *f, const in_atm_unit &u, uint32_t bytes, uint32_t packets)
{
	if (in_atm_module == nullptr || in_atm_module->incr_local_output_stats == nullptr)
		return;
	in_atm_module->incr_local_output_stats(f->iff_ifl, u.corra ? atm_fam(f)->ai_vckey : u.hdr[0],
	    bytes, packets);
}

// What the rewrite walk hands each route: the family and the length of
// its ATM header and prefix.
struct rewrite_walk {
	iff *f;
	int prefix;
};

} // namespace

// A unicast or unresolved ARP next hop under the family's routes takes
// the family's new ATM header and prefix.
int
in_atm_eoa_nhrewriteupdate(void *arg, rt *r)
{
	auto *w = static_cast<rewrite_walk *>(arg);
	rnh *nh = r->rt_nh;
	if (nh == nullptr || nh->rnh_iff != w->f ||
	    (nh->rnh_type != RNH_UNICAST && nh->rnh_type != RNH_HOLD))
		return 0;
	uint8_t *rw = arp_rewrite_of(nh);
	if (rw[0] == 0)
		return 0;
	__builtin_memcpy(rw + 2, atm_fam(w->f)->ai_rw.rw_hdr, size_t(w->prefix));
	rnh_change(nh);
	return 0;
}

void
in_atm_eoa_iffnhrewriteupdate(iff *f, const in_atm_unit &u)
{
	rtb *t = in_iff_rtb(f);
	if (t == nullptr)
		return;
	rewrite_walk w = {f, in_atm_eoa_prefix_len(&u)};
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
		rnh *s = a->ifa_remote_nh;
		auto *sub = s != nullptr ? static_cast<rt *>(s->rnh_link) : nullptr;
		if (sub == nullptr || a->ifa_leader != a)
			continue;
		t->rtb_ops->rn_walk(t, sub, 3, f->iff_ifl->ifl_index, nullptr, 0,
		    in_atm_eoa_nhrewriteupdate, &w);
	}
}

const uint8_t *
in_atm_eoa_getenaddr(iff *f)
{
	in_atm_unit u;
	if (f == nullptr || !in_atm_unit_of(f->iff_ifl, &u) || u.lladdr == nullptr)
		return zero_mac;
	return u.lladdr;
}

uint16_t
in_atm_eoa_arpoffset(iff *, mbuf *)
{
	return 24;
}

int
in_atm_eoa_driver_nh(int, rnh *)
{
	return 0;
}

void
in_atm_eoa_setlocal(rnh *nh, const uint8_t *lladdr)
{
	uint8_t *rw = arp_rewrite_of(nh);
	if (rw[0] != 0)
		__builtin_memcpy(rw + 2 + rw[1] + MAC, lladdr, MAC);
}

int
in_atm_eoa_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *)
{
	uint8_t *rw = arp_rewrite_of(nh);
	if (rw[0] != 0) {
		char text[16];
		const char *addr = nullptr;
		if (auto *sin = static_cast<const uint8_t *>(nh->rnh_addr)) {
			snprintf(text, sizeof text, "%u.%u.%u.%u", sin[4], sin[5], sin[6], sin[7]);
			addr = text;
		}
		return ether_fam_rewrite_update(rw + 2 + rw[1], lladdr, "arp", addr);
	}
	in_atm_unit u;
	if (!in_atm_unit_of(f->iff_ifl, &u))
		return 0;
	uint8_t hdr[EOA_HDR_MAX];
	const int n = eoa_header(f, u, lladdr, 0x0800, hdr);
	if (uint32_t(n) > in_iff_linkprocs(f)->linkhdr_bound)
		return 0;
	__builtin_memcpy(rw + 2, hdr, size_t(n));
	rw[0] = uint8_t(n);
	rw[1] = uint8_t(in_atm_eoa_prefix_len(&u));
	return 1;
}

int
in_atm_eoa_getrewrite(rnh *nh, int kind, void *out)
{
	if (kind != IFFP_GETREPLICATION)
		return arp_getrewrite(nh, kind, out);
	auto **o = static_cast<uint8_t **>(out);
	arp_node *an = AN(nh);
	if ((nh->rnh_flags & ARPF_LABELLED) && an->arp_parent != nullptr)
		an = AN(an->arp_parent);
	iff *f = an->base.rnh_iff;
	if (f == nullptr || (an->base.rnh_type != RNH_DISCARD && an->base.rnh_type != RNH_UNICAST)) {
		if (o != nullptr)
			*o = nullptr;
		return 0;
	}
	// Each family answers in its own record, which its caller copies
	// before the next request under the network lock.
	const uint8_t *rw = arp_rewrite_of(&an->base);
	return ether_fam_replication(rw + 2 + rw[1], atm_fam(f)->ai_repl, o);
}

int
in_atm_eoa_moutput(iff *f, mbuf *m, rnh *nh)
{
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	if (l != nullptr && (l->ifl_flags & ATM_IFL_MULTIPOINT)) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	if (int e = 0; !in_media_out_ready(f, nullptr, m, 0, false, &e))
		return e;
	in_atm_unit u;
	(void)in_atm_unit_of(l, &u);
	uint8_t dst[MAC];
	if (nh != nullptr && nh->rnh_type == RNH_BCAST) {
		__builtin_memcpy(dst, bcast_mac, MAC);
	} else {
		// RFC 1112: 01:00:5e and the low 23 bits of the group.
		uint8_t ip[4] = {};
		if (m->len >= 20)
			__builtin_memcpy(ip, m->data + 16, 4);
		const uint8_t map[MAC] = {0x01, 0x00, 0x5e, uint8_t(ip[1] & 0x7f), ip[2], ip[3]};
		__builtin_memcpy(dst, map, MAC);
	}
	uint8_t hdr[EOA_HDR_MAX];
	const int n = eoa_header(f, u, dst, 0x0800, hdr);
	m->flags |= M_LINK_BMCAST;
	uint32_t bytes = 0, packets = 0;
	int e = in_wan_send(f, m, 2, {hdr, n, 0, -1}, &bytes, &packets);
	if (e == 0)
		count(f, u, bytes, packets);
	return e;
}

int
in_atm_eoa_arpoutput(iff *f, mbuf *m, int len, const uint8_t *target)
{
	if (int e = in_media_down_check(f, m, false))
		return e;
	ifl *l = f->iff_ifl;
	in_atm_unit u;
	(void)in_atm_unit_of(l, &u);
	uint8_t hdr[EOA_HDR_MAX];
	int n;
	const int p = in_atm_eoa_prefix_len(&u);
	if (target != nullptr && len != 0) {
		// The target's rewrite: its ATM header and prefix, then its MAC.
		if (len < p + MAC) {
			m_freem(m);
			return EINVAL;
		}
		__builtin_memcpy(hdr, target, size_t(p + MAC));
		__builtin_memcpy(hdr + p + MAC, u.lladdr != nullptr ? u.lladdr : zero_mac, MAC);
		hdr[p + 2 * MAC] = 0x08;
		hdr[p + 2 * MAC + 1] = 0x06;
		n = p + 2 * MAC + 2;
	} else {
		n = eoa_header(f, u, bcast_mac, 0x0806, hdr);
		m->flags |= M_LINK_BMCAST;
	}
	uint32_t bytes = 0;
	int e = in_wan_send_frame(f, m, {hdr, n, 0, -1}, &bytes);
	if (e == 0)
		count(f, u, bytes, 1);
	return e;
}

int
in_atm_eoa_ifchange(iff *f, uint32_t mask, uint32_t mask2)
{
	ifl *l = f->iff_ifl;
	in_atm_unit u;
	if (l == nullptr || !in_atm_unit_of(l, &u))
		return 0;
	if (mask & 0x8)
		arp_ifaddrchange(f);
	if (mask & 0x4) {
		uint32_t mtu = 0;
		uint64_t flags = f->iff_flags;
		if (atm_check_inet_mtu(&u, l->ifl_encaps, l->ifl_ifd->ifd_name,
		    (flags & IFFF_MTU_SET) ? f->iff_mtu : 0, flags, &mtu) != 0)
			(void)atm_check_inet_mtu(&u, l->ifl_encaps, l->ifl_ifd->ifd_name, 0, 0, &mtu);
		if (mtu != f->iff_mtu)
			(void)arp_iffchange(f, mtu, flags, 0);
	}
	if (mask2 & 0x2) {
		in_atm_rewrite_build(&u, l->ifl_encaps, &atm_fam(f)->ai_rw);
		atm_fam(f)->ai_vckey = u.hdr[0];
		in_atm_eoa_iffnhrewriteupdate(f, u);
	}
	return 0;
}

} // namespace kernel
