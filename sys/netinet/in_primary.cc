// Source-address selection, mask trimming and the IPv4 address ioctls.

#include "netinet/in_var.h"

#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "sys/errno.h"
#include "sys/sysctl.h"

namespace kernel {

// Chooses a source address by trying candidates in a fixed order, and answers address ioctls from
// the first record of a unit's IPv4 family. Addresses are copied byte for byte into a uint32_t, so
// they stay in network order, and 0 stands for none. The ioctl and mask code works on raw socket
// addresses: length in byte 0, family in byte 1, address in bytes 4 to 7.
int in_local_address_sel;

SYSCTL_DECL(_net_inet_ip);
SYSCTL_INT(_net_inet_ip, OID_AUTO, local_address_selection, CTLFLAG_RW, &in_local_address_sel,
    0, "");

namespace {

constexpr uint8_t AF_MPLS_RT = 37;

uint32_t
addr_of(const ifa *a)
{
	uint32_t v = 0;
	if (a != nullptr)
		__builtin_memcpy(&v, a->ifa_addr, 4);
	return v;
}

// The primary address of the IPv4 family of unit index i.
const ifa *
unit_primary(uint32_t i)
{
	iff *f = iff_by_index(i, AF_INET_RT);
	return f != nullptr ? in_iff_primary(f) : nullptr;
}

// The table must have its rtb_afdata; both calls in in_primary test it first.
uint32_t
table_primary(const rtb *t)
{
	auto *aux = static_cast<const in_rtb_aux *>(t->rtb_afdata);
	uint32_t v = 0;
	__builtin_memcpy(&v, aux->sin_addr, 4);
	return v;
}

// Matches first bytes 224 to 239: 232 is 0xe8 and masks to 0xe0, while 240 masks to 0xf0. The next
// hop must also be the record's remote one.
bool
classd_subnet(const rnh *nh)
{
	const ifa *a = nh->rnh_ifa;
	return a != nullptr && a->ifa_remote_nh == nh && (a->ifa_dest[0] & 0xf0) == 0xe0;
}

} // namespace

// The order is the table's address when the sysctl applies, unit a, the next hop's own address or
// family, unit b, then the table again. A candidate without an address falls through to the next,
// and an index of 0 skips its unit.
uint32_t
in_primary(rtb *t, rnh *nh, uint32_t a, uint32_t b, int flag)
{
	if (in_local_address_sel && t != nullptr && nh != nullptr && flag == 0 &&
	    !(nh->rnh_type >= RNH_LOCAL && nh->rnh_type <= RNH_MDISCARD) &&
	    !rnh_is_indr_multirt(nh) && !(nh->rnh_type == RNH_RESOLVE && classd_subnet(nh)) &&
	    t->rtb_afdata != nullptr)
		return table_primary(t);
	if (a != 0)
		if (const ifa *p = unit_primary(a))
			return addr_of(p);
	if (nh != nullptr && nh->rnh_iff != nullptr) {
		iff *g = nh->rnh_iff;
		rtb *r = in_iff_rtb(g);
		bool same = t == nullptr || t == r;
		// A record without a local next hop is passed over, and a next hop from another table may
		// not lend its address.
		if (same && nh->rnh_ifa != nullptr && nh->rnh_ifa->ifa_local_nh != nullptr)
			return addr_of(nh->rnh_ifa);
		ifl *l = g->iff_ifl;
		if (l != nullptr && l->ifl_ifd != &ifd_local) {
			if (same && g->iff_af == AF_INET_RT)
				if (const ifa *p = in_iff_primary(g))
					return addr_of(p);
			// An MPLS family has no IPv4 primary to give, so the IPv4 family on the same unit is
			// asked; t may match the table of either family.
			if (g->iff_af == AF_MPLS_RT) {
				iff *h = iff_find(l, AF_INET_RT);
				const ifa *p = h != nullptr ? in_iff_primary(h) : nullptr;
				if (p != nullptr && (t == nullptr || t == r || t == in_iff_rtb(h)))
					return addr_of(p);
			}
		}
	}
	if (b != 0)
		if (const ifa *p = unit_primary(b))
			return addr_of(p);
	if (t != nullptr && t->rtb_afdata != nullptr)
		return table_primary(t);
	return 0;
}

void
in_socktrim(uint8_t *sa)
{
	sa[0] = 0;
	for (int i = 7; i >= 4; i--)
		if (sa[i] != 0) {
			sa[0] = uint8_t(i + 1);
			return;
		}
}

namespace {

constexpr int IFREQ_ADDR_OFF = 60;	// the socket address in the 76-byte argument
constexpr uint16_t IFD_P2P_FLAG = 0x10;
constexpr uint32_t IFD_NOBCAST_FLAG = 0x80;

void
put_sin(uint8_t *out, const uint8_t *addr)
{
	__builtin_memset(out, 0, 16);
	out[0] = 16;
	out[1] = AF_INET_RT;
	__builtin_memcpy(out + 4, addr, 4);
}

// The address a next hop stands for: its owning route's key when it has
// one; a subnet next hop's address is the record's subnet key.
bool
nh_addr(const rnh *nh, uint8_t *out)
{
	if (nh == nullptr)
		return false;
	if (const rt *r = static_cast<const rt *>(nh->rnh_link)) {
		__builtin_memcpy(out, r->rt_key, 4);
		return true;
	}
	if (nh->rnh_ifa != nullptr) {
		__builtin_memcpy(out, nh->rnh_ifa->ifa_dest, 4);
		return true;
	}
	return false;
}

} // namespace

int
in_control(void *, unsigned long cmd, void *data, ifl *l)
{
	if (l == nullptr)
		return ENXIO;
	auto *sa = static_cast<uint8_t *>(data) + IFREQ_ADDR_OFF;
	iff *f = iff_find(l, AF_INET_RT);
	// A unit without an IPv4 family is treated like one without addresses.
	ifa *r = f != nullptr ? f->iff_addrs : nullptr;
	ifd *d = l->ifl_ifd;
	uint8_t addr[4];
	switch (cmd) {
	case SIOCGIFADDR_IN: {
		ifa *a = r;
		// A length of 1 with family 0 in the caller's buffer asks for the current primary; if none
		// is marked, the first record still answers. It has to be read before put_sin overwrites
		// it.
		if (sa[0] == 1 && sa[1] == 0)
			for (ifa *p = r; p != nullptr; p = p->ifa_next)
				if (p->ifa_local_nh != nullptr && (p->ifa_flags & IFAF_CURRENT_PRIMARY)) {
					a = p;
					break;
				}
		if (a == nullptr)
			return EADDRNOTAVAIL;
		put_sin(sa, a->ifa_addr);
		return 0;
	}
	case SIOCGIFDSTADDR_IN:
		if (d == nullptr || !(d->ifd_devflags & IFD_P2P_FLAG))
			return EINVAL;
		if (r == nullptr || !nh_addr(r->ifa_remote_nh, addr))
			return EADDRNOTAVAIL;
		put_sin(sa, addr);
		return 0;
	case SIOCGIFBRDADDR_IN:
		if (d != nullptr && (d->ifd_ifflags & IFD_NOBCAST_FLAG))
			return EINVAL;
		if (r == nullptr || !nh_addr(r->ifa_mcast_nh, addr))
			return EADDRNOTAVAIL;
		put_sin(sa, addr);
		return 0;
	case SIOCGIFNETMASK_IN: {
		if (r == nullptr)
			return EADDRNOTAVAIL;
		uint8_t m[4];
		be32_put(m, r->ifa_remote_nh != nullptr ? in_mask(r->ifa_plen) : 0);
		put_sin(sa, m);
		return 0;
	}
	}
	return EOPNOTSUPP;
}

} // namespace kernel
