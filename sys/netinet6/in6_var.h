#pragma once
// IPv6 interface addresses: the checks an address combination must pass
// before a binding builds anything for it, and the lookups of a family's
// own addresses. Records are the interface core's (net/if_var.h ifa): the
// local address in ifa_addr, the destination prefix in ifa_dest with its
// length in ifa_plen.

#include "net/if_var.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct ifa;
struct iff;
struct rnh;
struct ifa_req;

MALLOC_DECLARE(M_IFADDR);

// Every IPv6 family binding refuses a requested MTU below 64 (0 asks
// for the default): fragments would carry next to nothing.
constexpr uint32_t IN6_IFF_MIN_MTU = 64;
inline bool
in6_iff_mtu_refused(uint32_t mtu)
{
	return mtu >= 1 && mtu < IN6_IFF_MIN_MTU;
}

// ifa_flags of an IPv6 record. Their own namespace: IPv4 gives two of the
// names other bits.
namespace in6 {
enum : uint16_t {
	IFAF_PRIMARY = 0x0001,		// requested: wins the family primary
	IFAF_PREFERRED = 0x0002,	// requested: wins the destination primary
	IFAF_DEST_DOWN = 0x0004,	// host routes use the down route types
	IFAF_OWN_MAC = 0x0008,		// own link address: never any primary
	IFAF_CURRENT_DEFAULT = 0x0020,	// the route table's primary
	IFAF_CURRENT_PREFERRED = 0x0040, // the destination group's primary
	IFAF_CURRENT_PRIMARY = 0x0080,	// the family's primary
	IFAF_DUPLICATED = 0x0200,
	IFAF_REQUESTABLE = 0x0503,	// the bits a request may set
};
} // namespace in6

// The IPv6 address record: the interface model's record, then what only
// IPv6 keeps. The base's fields as IPv6 uses them:
//   ifa_leader     the destination group's head (itself when first)
//   ifa_local_nh   the table's local next hop (type 8) of the address
//   ifa_remote_nh  the destination next hop (subnet or peer), shared
//   ifa_nd_nh      the solicited-node receive next hop (the binding's)
//   ifa_addr       the local address, valid with a local next hop
//   ifa_dest, ifa_plen  the destination prefix, valid with a destination
//   ifa_rtbindex   the table, for the records of a table's local family
struct in6_ifa {
	ifa ia;
	uint16_t ia6_subnetlen;		// the request's local subnet length
	uint16_t ia6_reserved;
	uint32_t ia6_ndflags;		// IN6_IFF_* (netinet6/in6_src.h)
	uint32_t ia6_lifetime[2];	// all ones: infinite
};
static_assert(offsetof(in6_ifa, ia) == 0);

inline in6_ifa *in6_ifa_of(ifa *a) { return reinterpret_cast<in6_ifa *>(a); }

// A zeroed record (none when out of memory; never sleeps).
in6_ifa *in6_ifa_alloc();
// A zeroed record of family f for an add request: the requestable flags
// and the configured length are the request's. None when out of memory.
in6_ifa *in6_ifa_for_request(iff *f, const ifa_req *rq);
void in6_ifa_free(ifa *a);

// The local next hop (type 8) of addr in the table of family f, made or
// shared: 0; 22 without out, 2 without family, table or local family, 12
// when it cannot be made (nothing is left behind).
[[nodiscard]] int in6_nhlocal(const uint8_t *addr, iff *f, rnh **out);
// Drops one use; the last removes the route, the record and the next hop.
// 22 for a next hop this file did not make, 2 when it is not in its tree.
int in6_nhfree(rnh *nh, iff *f);
// The last step of removing a record of f: the use of its local next hop
// is dropped and the record freed.
void in6_ifa_release(iff *f, ifa *a);

// EEXIST when f already has a record of n's local address and
// destination, else 0: the address request's check before it links n.
[[nodiscard]] int in6_ifaadd_check(const iff *f, const ifa *n);
// Links a record whose next hops are built; returns the primary record of
// its destination group (none without one, never an own-MAC record). A
// duplicate is refused by the caller before (a duplicate here is logged
// and the record is not linked).
ifa *in6_ifaadd(iff *f, ifa *a);
// Unlinks a record before its next hops go: the group's new primary.
ifa *in6_ifadelete(iff *f, ifa *a);
// Reruns the elections after a record's requested bits changed: the new
// destination primary, or none when it did not move.
ifa *in6_ifachangef(iff *f, ifa *a);

ifa *in6_ifaget(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen);
ifa *in6_ifagetnext(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local,
    uint16_t llen);
// The get (4) and get-next (5) of an address request: 0 with the address
// in out (when given), 2 when there is none; other operations 45.
[[nodiscard]] int in6_ifa_get_op(iff *f, int op, const uint8_t *dst, uint16_t dlen,
    const uint8_t *local, uint16_t llen, ifa **out);
// The address procedure of a table's local family: 4 get, 5 get-next.
[[nodiscard]] int in6_ifalrequest(iff *f, int op, const ifa_req *rq, ifa **out);

// The family's primary record, or none.
ifa *in6_iff_primary(const iff *f);

// IPv6 socket address whose address mirrors table 0's primary.
extern uint8_t dum_sin6_default_local[28];

// Interface classes of address validation.
enum : int { IN6_IFCLASS_MULTI = 1, IN6_IFCLASS_P2P = 2, IN6_IFCLASS_LOOPBACK = 3 };

// 0, 49 (a combination the class does not take), 39 (an address the
// class needs is missing), or 22 for a class it does not know. owner: the
// record whose route covers the new local address, or null. Lengths are
// bit counts; an absent address has length 0.
[[nodiscard]] int in6_chkaddrs(int ifclass, const ifa *owner, uint16_t subnetlen,
    uint16_t dstlen, const uint8_t *dst, uint16_t locallen, const uint8_t *local,
    bool loopback_ok);

// Whether the family has a record whose local address is addr.
bool in6_addr_scope_check(const uint8_t *addr, const iff *f);

} // namespace kernel
