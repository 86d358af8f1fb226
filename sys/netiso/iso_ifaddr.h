#pragma once
// ISO interface addresses (NETs and other NSAP prefixes): the ordered
// address list of each family with its primary, the shared local next
// hop that makes an address the router's own in its table, the table's
// primary address, and the address ioctls of ISO sockets.

#include "net/rnh/rnh.h"
#include "netiso/iso.h"
#include "sys/types.h"

namespace kernel {

struct ifa;
struct ifa_req;
struct iff;
struct net_request;
struct rt;
struct rtb;
struct socket;
struct ifl;

// The local next hop: one per (table, address), counted by its users;
// its address lives here and its destination pointer names it.
struct iso_nhlocal_rnh {
	rnh base;
	uint32_t inl_users;
	rt *inl_route;
	iso_sockaddr inl_siso;
};

enum : uint16_t {
	ISO_IFA_PREFERRED = 0x1,
	ISO_IFA_TABLE_PRIMARY = 0x20,
	ISO_IFA_PRIMARY = 0x80,
	ISO_IFA_REQ_FLAGS = 0x503,
};

// The address of an ISO interface address record.
const iso_address *iso_ifa_addr(const ifa *a);
// A NET longer than the record's 16 bytes in full, for the messages that
// report the address: its bytes into out and its length in bits; 0 for
// one the record holds whole.
uint16_t iso_ifa_local_addr(const ifa *a, uint8_t *out);

int iso_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
int iso_loop_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
int iso_ifalrequest(iff *f, int op, const ifa_req *rq, ifa **out);
ifa *iso_ifaget(iff *f, const uint8_t *addr, int plen);
ifa *iso_ifagetnext(iff *f, const uint8_t *addr, int plen);
void iso_ifaadd(iff *f, ifa *a);
[[nodiscard]] int iso_ifadelete(iff *f, ifa *a);
// The local next hop of the address in the table, made when missing
// (one more user otherwise); null on failure, error set.
rnh *iso_nhlocal(const net_request *req, rtb *t, const uint8_t *addr, int plen, iff *by,
    int *error);
void iso_nhfree(rnh *nh);
// The ioctls reading a unit's first address (command 33) and its
// destination (34).
int iso_control(socket *so, u_long cmd, caddr_t data, ifl *l);

} // namespace kernel
