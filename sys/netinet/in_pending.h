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
struct ifl;
struct ifa;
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

// The table's local next hop of a local address, made or shared (its
// /32 route without interface is made with it), and the release of one use.
[[nodiscard]] int in_nhlocal(const uint8_t *addr, iff *f, rnh **out);
int in_nhfree(rnh *nh, iff *f);

// The longest route of a match kind covering a /32 address in the table.
rt *ip_rtmatch(int kind, const uint8_t *addr, uint32_t iflidx, rtb *t);

// ARP: the receive and broadcast next hops of an address, the release of
// an ARP next hop (with its owning route when asked: 1 when it went), the
// walk callbacks over a subnet's routes, the subnet's resolve operation,
// a request or gratuitous announcement for a local next hop, and the
// unnumbered-donor hooks.
rnh *arp_nhalloc(int type, iff *f, const uint8_t *addr, int priv);
int arp_free(rnh *nh, int delete_route, int notify);
int arp_rtdelete(void *arg, rt *r);
int arp_rtchange(ifa *a, rt *r);
int arp_resolve(void *arg, rnh *resolve, uint32_t rcv_ifl, uint16_t plen, const uint8_t *addr,
    rt **host);
void arprequest(rnh *nh, iff *f);
int arp_handle_donor_ifa_update(int op, ifa *a, iff *donor, iff *borrower);
void arp_cleanup_iff_unnum_nhs_table(iff *f);

// ARP's side of a family on an ARP link: attach, change (the 64-bit
// flags as two words), detach, a changed device address, the family's
// next-hop slots, and the rewrite block of an ARP next hop (its length
// byte, the MAC offset byte, then the link header).
[[nodiscard]] int arp_iffattach(ifl *l, iff *f);
int arp_iffchange(iff *f, uint32_t mtu, uint32_t flags_low, uint32_t flags_high);
void arp_iffdetach(iff *f);
void arp_ifaddrchange(iff *f);
int arp_nhresolve(rtb *t, rnh *nh, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *tag);
int arp_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw, rnh **out);
int arp_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *prefix, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, const uint8_t *gw, rt **out);
void arp_nhfree(rnh *nh);
int arp_mfilter(iff *f, int op, uint16_t plen, const uint8_t *group);
int arp_getrewrite(rnh *nh, int kind, void *out);
uint8_t *arp_rewrite_of(rnh *nh);

// Output features of a family (result and *consumed as the output paths
// read them), fragmentation to the MTU with a link header in front of each
// fragment, and the sending of a fragment list.
int ip_output_features(iff *f, mbuf *m, int flags, int *consumed);
int ip_fragment(mbuf *m, int flags, uint32_t mtu, int hdrlen, const uint8_t *hdr, mbuf **first);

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
	uint32_t arprequest;	// requests ARP would have sent
	uint32_t arp_resolve;	// resolutions ARP would have started
	uint32_t ip_fragment;	// packets above the MTU
};
extern ip_pending_stats_t ip_pending_stats;

// Input of the inetsw rows whose protocols are not built (their sockets
// get nousrreqs, which refuses them).
void ip_proto_pending_input(mbuf *m, int off);

} // namespace kernel
