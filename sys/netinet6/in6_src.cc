// IPv6 scopes, the text form, the interface source choice, the special
// link-local address and the mapped-address conversions.

#include "netinet6/in6_src.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

uint8_t special_linklocal[16];
char ipv6_linklocal_hint[IPV6_LINKLOCAL_HINT_LEN];

int
in6_addrscope(const uint8_t *a)
{
	if (a[0] == 0xfe)
		return (a[1] & 0xc0) == 0x80 ? IPV6_ADDR_SCOPE_LINKLOCAL :
		    (a[1] & 0xc0) == 0xc0 ? IPV6_ADDR_SCOPE_SITELOCAL : IPV6_ADDR_SCOPE_GLOBAL;
	if (a[0] == 0xff) {
		int s = a[1] & 0x0f;
		return s == 1 || s == 2 || s == 5 ? s : IPV6_ADDR_SCOPE_GLOBAL;
	}
	static const uint8_t zero[15] = {};
	if (memcmp(a, zero, 15) == 0) {
		if (a[15] == 1)
			return IPV6_ADDR_SCOPE_INTFACELOCAL;
		if (a[15] == 0)
			return IPV6_ADDR_SCOPE_LINKLOCAL;
	}
	return IPV6_ADDR_SCOPE_GLOBAL;
}

int
scope6_in6_cmp_scope(const uint8_t *a, const uint8_t *b)
{
	return in6_addrscope(a) - in6_addrscope(b);
}

int
in6_clearscope(uint8_t *a)
{
	bool ll = a[0] == 0xfe && (a[1] & 0xc0) == 0x80;
	bool mc = a[0] == 0xff && ((a[1] & 0x0f) == 1 || (a[1] & 0x0f) == 2);
	if (!ll && !mc)
		return 0;
	int had = a[2] != 0 || a[3] != 0;
	a[2] = a[3] = 0;
	return had;
}

int
in6_matchlen(const uint8_t *a, const uint8_t *b)
{
	for (int i = 0; i < 16; i++)
		if (uint8_t x = a[i] ^ b[i]; x != 0)
			return i * 8 + __builtin_clz(uint32_t(x)) - 24;
	return 128;
}

const char *
ip6_sprintf(const uint8_t *a)
{
	static char bufs[8][48];
	static int next;
	char *out = bufs[next];
	next = (next + 1) % 8;
	static const char hex[] = "0123456789abcdef";
	char *p = out;
	bool compressing = false, compressed = false;
	for (int i = 0; i < 8; i++) {
		uint16_t g = be16_get(a + 2 * i);
		if (compressing) {
			if (g == 0) {
				if (i == 7)
					*p++ = ':';
				continue;
			}
			compressing = false;
		}
		if (g != 0) {
			for (int s = 12; s >= 0; s -= 4)
				*p++ = hex[(g >> s) & 0xf];
			*p++ = ':';
			continue;
		}
		bool next_zero = i < 7 && a[2 * i + 2] == 0 && a[2 * i + 3] == 0;
		if (next_zero && !compressed) {
			compressing = compressed = true;
			if (i == 0)
				*p++ = ':';
			*p++ = ':';
			continue;
		}
		*p++ = '0';
		*p++ = ':';
	}
	p[-1] = '\0';
	return out;
}

const uint8_t *
in6_getsrc(const iff *f, const uint8_t *dst)
{
	if (f == nullptr || f->iff_af != AF_INET6_RT)
		return nullptr;
	const int D = in6_addrscope(dst);
	const ifa *best = nullptr, *dep = nullptr;
	for (const ifa *c = f->iff_addrs; c != nullptr; c = c->ifa_next) {
		if (c->ifa_local_nh == nullptr)
			continue;
		uint32_t nd = in6_ifa_ndflags(c);
		if (nd & (IN6_IFF_ANYCAST | IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED |
		    IN6_IFF_DETACHED))
			continue;
		if (nd & IN6_IFF_DEPRECATED) {
			if (ip6_use_deprecated)
				dep = c;
			continue;
		}
		if (best == nullptr) {
			best = c;
			continue;
		}
		if (c->ifa_addr[0] == 0xff)
			continue;
		if (memcmp(c->ifa_addr, dst, 16) == 0) {
			best = c;
			break;
		}
		int b = in6_addrscope(best->ifa_addr), s = in6_addrscope(c->ifa_addr);
		if (b < D && s >= D)
			best = c;
		else if (s < D && b >= D)
			continue;
		else if (in6_matchlen(c->ifa_addr, dst) > in6_matchlen(best->ifa_addr, dst))
			best = c;
	}
	const ifa *chosen = best != nullptr && in6_addrscope(best->ifa_addr) >= D ? best : dep;
	if (chosen != nullptr) {
		int b = in6_addrscope(chosen->ifa_addr);
		ip6stat.ip6s_sources_sameif[b]++;
		if (b == D)
			ip6stat.ip6s_sources_samescope[b]++;
		else
			ip6stat.ip6s_sources_otherscope[b]++;
		if (in6_ifa_ndflags(chosen) & IN6_IFF_DEPRECATED)
			ip6stat.ip6s_sources_deprecated[b]++;
		return chosen->ifa_addr;
	}
	rtb *t = rt_table_find(AF_INET6_RT, f->iff_rtbindex);
	const auto *aux = t != nullptr ? static_cast<const in6_rtb_aux *>(t->rtb_afdata) : nullptr;
	static const uint8_t zero[16] = {};
	if (aux == nullptr || memcmp(aux->sin6_addr, zero, 16) == 0) {
		ip6stat.ip6s_sources_none++;
		return nullptr;
	}
	ip6stat.ip6s_sources_otherscope[best != nullptr ? in6_addrscope(best->ifa_addr) : 0]++;
	return aux->sin6_addr;
}

const uint8_t *
in6_get_linklocal(const iff *f)
{
	if (f == nullptr || f->iff_af != AF_INET6_RT)
		return nullptr;
	for (const ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_local_nh != nullptr && a->ifa_addr[0] == 0xfe &&
		    (a->ifa_addr[1] & 0xc0) == 0x80 &&
		    !(in6_ifa_ndflags(a) & (IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED)))
			return a->ifa_addr;
	return nullptr;
}

void
in6_special_linklocal_from(const uint8_t *m)
{
	memset(special_linklocal, 0, 16);
	special_linklocal[0] = 0xfe;
	special_linklocal[1] = 0x80;
	const uint8_t id[8] = {uint8_t(m[0] | 0x02), m[1], m[2], 0xff, 0xfe, m[3], m[4], m[5]};
	memcpy(special_linklocal + 8, id, 8);
}

void
in6_special_linklocal_init()
{
	memset(special_linklocal, 0, 16);
	if (vlx_cap_p == nullptr || !vlx_cap_p->special_linklocal)
		return;
	ifd *d = ifd_find("fxp0", 4);
	if (d == nullptr || d->ifd_lladdr == nullptr)
		return;
	in6_special_linklocal_from(static_cast<const uint8_t *>(d->ifd_lladdr));
}

namespace {

void
special_linklocal_sysinit(void *)
{
	in6_special_linklocal_init();
}

} // namespace

SYSINIT(in6_special_linklocal, SI_SUB_KTHREAD_ROUTER, SI_ORDER_ANY, special_linklocal_sysinit,
    nullptr);

void
in6_sin6_2_sin(uint8_t *sin, const uint8_t *sin6)
{
	memset(sin, 0, 16);
	sin[0] = 16;
	sin[1] = AF_INET_RT;
	memcpy(sin + 2, sin6 + 2, 2);
	memcpy(sin + 4, sin6 + 8 + 12, 4);
}

void
in6_sin_2_v4mapsin6(const uint8_t *sin, uint8_t *sin6)
{
	memset(sin6, 0, 28);
	sin6[0] = 28;
	sin6[1] = AF_INET6_RT;
	memcpy(sin6 + 2, sin + 2, 2);
	sin6[8 + 10] = 0xff;
	sin6[8 + 11] = 0xff;
	memcpy(sin6 + 8 + 12, sin + 4, 4);
}

} // namespace kernel
