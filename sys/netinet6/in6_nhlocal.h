#pragma once
// The local next hop (type 8) of an IPv6 address in one route table.

#include "sys/patricia.h"
#include "net/rnh/rnh.h"
#include "sys/types.h"

namespace kernel {

struct rtb;
struct iff;
struct net_request;

struct in6_nhlocal_rnh {
	rnh base;
	uint32_t i6l_usecount;
	patnode i6l_node;		// in the table's local-address tree
	uint8_t i6l_sin6[28];		// IPv6 socket address; the key at 8
};
static_assert(offsetof(in6_nhlocal_rnh, i6l_usecount) == sizeof(rnh));
static_assert(offsetof(in6_nhlocal_rnh, i6l_sin6) - offsetof(in6_nhlocal_rnh, i6l_node) ==
    sizeof(patnode));

// The table's local-address tree (16-byte keys), made on first use.
patroot *in6_rtb_localtree(rtb *t);

// in6_nhlocal for the request served (net/net_request.h; null, the
// kernel acting): a replica takes the master's next-hop index from it.
[[nodiscard]] int in6_nhlocal_req(const net_request *req, const uint8_t *addr, iff *f,
    rnh **out);

// The reserved next-hop index of the special link-local address in table
// tindex (0 to 2), which includes this routing engine's slot.
uint32_t in6_nhlocal_special_index(uint16_t tindex);

} // namespace kernel
