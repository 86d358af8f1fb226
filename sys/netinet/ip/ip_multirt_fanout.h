#pragma once
// What the multicast-route next hops of IPv4 and IPv6 share: the request
// through the core's multicast next hops, and the replication of a packet
// over a next hop's interface list, where a leading 0 asks for a copy
// delivered locally.

#include "sys/types.h"

namespace kernel {

struct iflist;
struct mbuf;
struct rnh;

// A multicast-route next-hop request of family af whose packets leave by
// output: 22 when a change or delete names no list.
[[nodiscard]] int mnh_family_request(uint32_t index, int op, iflist *list, rnh **out, uint8_t lrid,
    int (*output)(rnh *, mbuf *, int), int af);

// Takes the list's leading 0 (local delivery) off list and count. The
// local packet is copy(m) when more units follow and the copy could be
// made, else m itself (m becomes null). Null without a leading 0.
mbuf *mnh_take_local(mbuf *&m, const uint32_t *&list, uint32_t &count, mbuf *(*copy)(mbuf *));

// Sends m out of every listed unit of family af that has a multicast
// output, a copy to each but the last; consumes m.
void mnh_send_all(rnh *nh, mbuf *m, const uint32_t *list, uint32_t count, int af);

} // namespace kernel
