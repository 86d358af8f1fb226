#pragma once
// IPv4 interface addresses: the address record of an IPv4 family, the
// checks an address must pass, the lookups of a family's sorted list and
// the elections of the subnet's preferred address, the family's primary
// and the route table's primary. The media bindings build and tear down
// the next hops of a record and call the elections in between. Everything
// here runs under Giant, inside address requests and socket ioctls.

#include "net/if_var.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct rtb;
struct rnh;
struct rt;

MALLOC_DECLARE(M_IFADDR);

// ifa_flags: requested bits (0x503) and the elections' bits.
enum : uint16_t {
	IFAF_PRIMARY_REQ = 0x1,		// prefer as the family's primary
	IFAF_PREFERRED_REQ = 0x2,	// prefer within the subnet
	IFAF_IFDEST = 0x4,		// host routes of route type 12
	IFAF_OWN_LLADDR = 0x8,		// carries its own link-layer address
	IFAF_RTB_PRIMARY = 0x20,
	IFAF_PREFERRED = 0x40,
	IFAF_CURRENT_PRIMARY = 0x80,
	IFAF_MASTER_ONLY = 0x100,
	IFAF_REPORTED = 0x400,
	IFAF_REQUESTED = 0x503,
};

// The IPv4 address record: the interface model's record, then what only
// IPv4 keeps. The base's fields as IPv4 uses them:
//   ifa_leader     the subnet group's owner (itself when it starts one)
//   ifa_local_nh   the table's local next hop of the local address
//   ifa_remote_nh  the subnet next hop (shared within the subnet)
//   ifa_mcast_nh   the broadcast next hop (type 11, shared)
//   ifa_nd_nh      the receive next hop (type 9, the network address)
//   ifa_addr       the local address, valid with a local next hop
//   ifa_dest, ifa_plen  the subnet's key and length, valid with a subnet
struct in_ifa {
	ifa ia;
	uint16_t ia_plen;	// configured prefix length
	uint16_t ia_tiebreak;	// the table index in a local family, else 0
};
static_assert(offsetof(in_ifa, ia) == 0);

inline in_ifa *in_ifa_of(ifa *a) { return reinterpret_cast<in_ifa *>(a); }

// Allocates a zeroed record of family f (none when out of memory).
in_ifa *in_ifa_alloc(iff *f);
void in_ifa_free(ifa *a);

// Address classes of in_chkaddrs.
enum : int { IN_CLASS_SUBNET = 1, IN_CLASS_LOCAL = 2, IN_CLASS_HOST = 3 };

// Checks an address combination of a class; a length of 0 means absent.
// 49 for a bad address or combination, 39 for a missing one, 22 for an
// unknown class. bcast and net (optional) get the broadcast and network
// addresses.
[[nodiscard]] int in_chkaddrs(int cls, const ifa *owner, uint16_t cfglen, uint16_t dlen,
    const uint8_t *dst, uint16_t llen, const uint8_t *local, uint16_t blen,
    const uint8_t *bcast, uint8_t *out_bcast, uint8_t *out_net);

// Lookups of a family's list (the trailing arguments are ignored).
ifa *in_ifaget(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local, uint16_t llen,
    int = 0, int = 0);
ifa *in_ifagetnext(iff *f, const uint8_t *dst, uint16_t dlen, const uint8_t *local,
    uint16_t llen, int = 0, int = 0);

// The elections. in_ifaadd links a record whose next hops are built and
// returns what its subnet next hop should name; in_ifadelete unlinks one
// before its next hops go and returns the subnet's new preferred record;
// in_ifachangef reruns them after the requested bits changed. Each result
// is none when nothing changed. A duplicate record is refused by the
// caller before (in_ifaadd panics on one).
ifa *in_ifaadd(iff *f, ifa *a);
ifa *in_ifadelete(iff *f, ifa *a);
ifa *in_ifachangef(iff *f, ifa *a);

// An address request's slots as the IPv4 media read them (the routing
// socket puts a link-level address, which they ignore, in a last slot),
// with its word, its flags and the request served.
struct in_ifa_request {
	ifa_slot local, dst, bcast, fifth, sixth;
	uint16_t cfglen, flags;
	const net_request *req;
};

inline in_ifa_request
in_ifa_decode(const ifa_req *rq)
{
	auto p = [&](int i) { return ifa_req_slot(rq, i); };
	return {p(0), p(1), p(2), p(3), p(4), rq->word, rq->flags, rq->req};
}

// The steps of an address request's change and delete that every medium
// shares. A change sets the requested bits under mask to those of flags;
// when they differ, the elections rerun and the change is reported.
void in_ifa_change_flags(iff *f, ifa *a, uint16_t flags, uint16_t mask);
// A delete unlinks the address and releases its local next hop; the
// caller then drops its routes and frees the record.
void in_ifa_unlink(iff *f, ifa *a);
// The get (4) and get-next (5) of an address request by its destination
// and local slots: 0 with the address in out (when given), 2 when there
// is none; other operations 45.
[[nodiscard]] int in_ifa_get_op(iff *f, int op, const ifa_slot &dst, const ifa_slot &local,
    ifa **out);

// The ifarequest of every table's local family (1 add, 3 delete, 4 get,
// 5 get-next): a local address is a use of the table's local next hop.
[[nodiscard]] int in_ifalrequest(iff *f, int op, const ifa_req *rq, ifa **out);

// Tells the borrowers of a donor family: 1 add, 2 change, 3 delete.
[[nodiscard]] int in_unnum_donor_ifa_op(int op, iff *f, ifa *a);

// The source address for traffic through nh in table t: its four bytes
// as they lie in memory (network order), 0 for none.
uint32_t in_primary(rtb *t, rnh *nh, uint32_t iflidx_a, uint32_t iflidx_b, int flag);
extern int in_local_address_sel;
extern uint8_t dum_sin_default_local[16];	// IPv4 socket address

// Trims a mask socket address to its last nonzero address byte.
void in_socktrim(uint8_t *sa);

// The IPv4 address ioctls on logical interface l.
[[nodiscard]] int in_control(void *so, unsigned long cmd, void *data, ifl *l);
constexpr unsigned long SIOCGIFADDR_IN = 0xc04c6921;
constexpr unsigned long SIOCGIFDSTADDR_IN = 0xc04c6922;
constexpr unsigned long SIOCGIFBRDADDR_IN = 0xc04c6923;
constexpr unsigned long SIOCGIFNETMASK_IN = 0xc04c6925;

// Helpers shared by the bindings: the family's table and its primary.
rtb *in_iff_rtb(const iff *f);
ifa *in_iff_primary(const iff *f);

// The netmask of each prefix length, as host-order words.
inline constexpr uint32_t prf_tmask[33] = {
	0x00000000, 0x80000000, 0xc0000000, 0xe0000000, 0xf0000000, 0xf8000000, 0xfc000000,
	0xfe000000, 0xff000000, 0xff800000, 0xffc00000, 0xffe00000, 0xfff00000, 0xfff80000,
	0xfffc0000, 0xfffe0000, 0xffff0000, 0xffff8000, 0xffffc000, 0xffffe000, 0xfffff000,
	0xfffff800, 0xfffffc00, 0xfffffe00, 0xffffff00, 0xffffff80, 0xffffffc0, 0xffffffe0,
	0xfffffff0, 0xfffffff8, 0xfffffffc, 0xfffffffe, 0xffffffff};
static_assert(prf_tmask[1] == 0x80000000u && prf_tmask[24] == 0xffffff00u && prf_tmask[32] == ~0u);

inline uint32_t in_mask(unsigned plen) { return prf_tmask[plen > 32 ? 32 : plen]; }

// A source no packet from outside may carry (RFC 1812 5.3.7): network 0,
// loopback, multicast, class E and the limited broadcast.
inline bool
in_martian_source(const uint8_t *src)
{
	const uint32_t a = be32_get(src);
	return (a >> 24) == 0 || (a >> 24) == 127 || (a >> 28) >= 0xe;
}

} // namespace kernel
