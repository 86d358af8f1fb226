#pragma once
// What the receive path and the route tables hand to parts of the IPv4
// layer that are not built yet. ip_pending.cc holds their least forms:
// each takes the packet, drops it and counts it in ip_pending_stats, so
// a part that lands replaces its definitions and nothing else.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct iff;
struct rtb;

// Permanent next-hop outputs: broadcast and all-hosts multicast, receive,
// multicast discard, reject and prohibit.
int in_bmcast_output(rnh *nh, void *m, int flags);
int in_recv_output(rnh *nh, void *m, int flags);
int in_mdiscard_output(rnh *nh, void *m, int flags);
int in_reject_output(rnh *nh, void *m, int flags);
// Table walk callback that removes a route when it is a clone.
int in_remove_clone(void *table, rt *r);

// An ICMP error about the packet (which it takes) of type and code.
void icmp_error(mbuf *m, int type, int code, uint32_t dest, int mtu);

// Filter adapter verdicts and result.
enum : int { IN_DFW_ACCEPT = 0, IN_DFW_DISCARD = 1, IN_DFW_REJECTED = 2, IN_DFW_INSTANCE = 3 };
struct in_dfw_result {
	uint8_t kind;		// 1: a routing instance given by name
	const char *name;
	uint32_t namelen;	// bytes of name that may be read
};
// Runs the filter of that index on the packet: 0 the packet stays the
// caller's, 1 the caller releases it, 2 it was consumed, 3 forward in the
// routing instance named in the result.
int in_dfw_match(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result, int output);
// Until the adapter lands a filter that names a program discards (filters
// fail closed); host tests install a verdict of their own.
extern int (*in_dfw_pending_match)(uint16_t filter, mbuf *m, iff *f, in_dfw_result *result);

// Route lookups by match type: 3 interface routes (types 7 to 12) on the
// unit, 7 routes of types 0 to 2 on it, 1 routes of odd type anywhere.
rt *ip_rtmatch(int match, const uint8_t *addr, uint32_t iflidx, rtb *t);
// The exact /32 route of one of up to two route types (one per nibble:
// 0xc9 is 12 or 9) on the unit.
rt *ip_rtfind(const uint8_t *addr, uint8_t types, uint32_t iflidx, int a, int b, rtb *t);
// A family joins (1) or leaves (3) the table's multicast traffic: the
// class-D filter through the family's mfilter.
int ip_ifmulticast(rtb *t, iff *f, int op);

// Packets each least form took and dropped.
struct ip_pending_stats_t {
	uint32_t ip_input;
	uint32_t ip_forward;
	uint32_t ip_dooptions;
	uint32_t icmp_error;
	uint32_t bmcast_output;
	uint32_t recv_output;
	uint32_t mdiscard_output;
	uint32_t reject_output;
	uint32_t dfw_discards;
	uint32_t proto_input;	// inetsw rows whose protocol is not built
};
extern ip_pending_stats_t ip_pending_stats;

// Input of the inetsw rows whose protocols are not built (their sockets
// get nousrreqs, which refuses them).
void ip_proto_pending_input(mbuf *m, int off);

} // namespace kernel
