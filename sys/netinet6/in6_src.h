#pragma once
// IPv6 scopes (RFC 4291), the text form of addresses, the choice of a
// source address on an interface, the special link-local address of the
// management Ethernet, and the IPv4-mapped socket-address conversions.

#include "sys/types.h"

namespace kernel {

struct iff;
struct ifa;

enum : int {
	IPV6_ADDR_SCOPE_INTFACELOCAL = 1,
	IPV6_ADDR_SCOPE_LINKLOCAL = 2,
	IPV6_ADDR_SCOPE_SITELOCAL = 5,
	IPV6_ADDR_SCOPE_GLOBAL = 14,
};

int in6_addrscope(const uint8_t *addr);
int scope6_in6_cmp_scope(const uint8_t *a, const uint8_t *b);
// Clears the embedded scope identifier of a link-local unicast or an
// interface- or link-local multicast address: 1 when it was not zero.
int in6_clearscope(uint8_t *addr);
int in6_matchlen(const uint8_t *a, const uint8_t *b);
// One of eight static buffers, used in turn.
const char *ip6_sprintf(const uint8_t *addr);

// A source on the family for the destination, or null (netinet6/ip6_var.h
// counts the choice in ip6stat).
const uint8_t *in6_getsrc(const iff *f, const uint8_t *dst);
// The family's first usable link-local address, or null.
const uint8_t *in6_get_linklocal(const iff *f);

// Neighbour-discovery flags of an address record (anycast, tentative,
// duplicated, detached, deprecated).
enum : uint32_t {
	IN6_IFF_ANYCAST = 0x1,
	IN6_IFF_TENTATIVE = 0x2,
	IN6_IFF_DUPLICATED = 0x4,
	IN6_IFF_DETACHED = 0x8,
	IN6_IFF_DEPRECATED = 0x10,
};
uint32_t in6_ifa_ndflags(const ifa *a);
// False for an address that waits on or failed duplicate detection; an
// absent record is usable.
inline bool
in6_ifa_ready(const ifa *a)
{
	return a == nullptr || !(in6_ifa_ndflags(a) & (IN6_IFF_TENTATIVE | IN6_IFF_DUPLICATED));
}

// fe80::/64 with an identifier made from the management Ethernet's
// address; zero until made or when the platform does not allow it.
extern uint8_t special_linklocal[16];
void in6_special_linklocal_init();
// Builds it from a 6-byte link address.
void in6_special_linklocal_from(const uint8_t *mac);
// The management port's link address as text ("xx:xx:xx:xx:xx:xx"), left
// by its driver for the link-local set-up; empty until then.
constexpr size_t IPV6_LINKLOCAL_HINT_LEN = 23;
extern char ipv6_linklocal_hint[IPV6_LINKLOCAL_HINT_LEN];

// Socket-address conversions between IPv4 and IPv4-mapped IPv6; the
// in-place ones rewrite a buffer of 28 bytes, or replace a socket-name
// block of 16 with a new one of 28 (waiting for memory).
void in6_sin6_2_sin(uint8_t *sin, const uint8_t *sin6);
void in6_sin_2_v4mapsin6(const uint8_t *sin, uint8_t *sin6);
void in6_sin6_2_sin_in_sock(uint8_t *nam);
void in6_sin_2_v4mapsin6_in_sock(uint8_t **nam);

// The source for packets through a route's next hop in table t: the
// table's primary address on the fast path, else the first usable
// primary of unit a, of the next hop's family, of unit b, then the
// table's. flag asks for the per-interface choice. Null when none.
struct rnh;
struct rtb;
const uint8_t *in6_primary(rtb *t, rnh *nh, uint32_t a, uint32_t b, int flag,
    const uint8_t *dst);
// The logical interface a raw or UDP send leaves by (0: any); an unbound
// PCB sending to a multicast group is bound to its table's designated
// interface family.
struct ip6_pktopts;
struct inpcb;
uint32_t in6_get_dstif(const ip6_pktopts *opt, const uint8_t *dst, inpcb *pcb);

} // namespace kernel
