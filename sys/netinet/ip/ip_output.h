#pragma once
// IPv4 output of the routing engine's own packets, the output features a
// media next hop runs, fragmentation to the family MTU and chain sending.
// All of it runs under Giant in the sender's context.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtb;
struct rt;
struct rnh;
struct iff;
struct inpcb;

// Output flags of ip_output.
enum : uint32_t {
	IP_RAWOUTPUT = 0x2,		// the header's identifier is the sender's
	IP_ROUTETOIF = 0x10,		// don't route: match type 5, then the unit
	IP_RAWOUT_MARK = 0x20,		// raw output; for the tag hook only
	IP_PRIMARY_SRC = 0x4000,	// passed on unchanged
};
// Next-hop output flags.
constexpr int IP_NH_FORWARDED = 1;
constexpr int IP_NH_LOCAL = 2;
// Table next hops followed by one send.
constexpr int IP_MAX_TABLE_HOPS = 16;

// Sends a packet whose header is built; takes it in every case.
[[nodiscard]] int ip_output(mbuf *m, rtb *table, rt *route, uint32_t flags, inpcb *pcb);
// The unicast next hop the IPv4 family of unit ifl makes for a send that
// names the unit but has no route; null when it makes none.
rnh *ip_unit_nexthop(uint32_t ifl);
// A socket's send under its own label instructions (control message 112)
// through next hop nh, or when the caller found none, the unit's next hop
// (don't-route to a unit alone) or the final next hop of the route to the
// header's destination. The header gets its identifier and checksum and
// the label layer's hook sends it; 65 without a next hop, 45 without the
// label layer. Takes the packet in every case.
[[nodiscard]] int ip_label_output(mbuf *m, rtb *table, rnh *nh, uint32_t flags, uint32_t ifl,
    bool nh_given, const uint8_t *labels);
// The label layer's send through a next hop with a socket's instructions
// (installed by that layer; takes the packet).
extern int (*ip_label_raw_output)(rnh *nh, const uint8_t *labels, mbuf *m, int flags);
// Output-time source-route and timestamp options: 0, 65 or 49.
[[nodiscard]] int ip_outoptions(rt **route, mbuf *m);
void set_local_traffic_ip4_dscp_bits(mbuf *m, uint8_t *header);
// Identifier (unless IP_RAWOUTPUT) and header checksum.
void ip_check(uint32_t flags, uint8_t *header);
// The header checksum: stored right whatever the field held.
void ip_header_cksum(uint8_t *header);
// The outgoing family's filters and the services hand-off: a nonzero
// result, or consumed 1, ends the caller's output.
[[nodiscard]] int ip_output_features(iff *f, mbuf *m, int flags, int *consumed);
// Marks packets of device-typed links for layer-3 output (platform hook).
void ip_l3output_required(mbuf *m, rnh *nh);
// The platform's layer-3 output marker, ip_l3output_required on the platforms
// whose engines do layer-3 output; null elsewhere. No output path here
// consults it.
extern void (*ip_platform_dependent)(mbuf *m, rnh *nh);

// Cuts the packet into fragments of at most mtu bytes, each behind the
// link header; on 0 *first is the list (linked by nextpkt). On 40 or 55
// the packet and its fragments are gone.
[[nodiscard]] int ip_fragment(mbuf *m, int flags, int mtu, int linklen, const uint8_t *link,
    mbuf **first);
// Writes the options later fragments carry after dst's 20 bytes.
int ip_optcopy(const uint8_t *src, uint8_t *dst);
using ip_flush_send_t = int (*)(void *context, mbuf *m);
// Sends each packet of the list after trimming trim bytes from its front
// (trim > 0) or back (trim < 0); after the first error the rest are released.
[[nodiscard]] int ip_flush(mbuf *list, int trim, ip_flush_send_t send, void *context);

extern int fragoptlen;
extern int lt_feature_status, lt_dscp;

// Platform hooks (empty on most platforms).
extern void *(*ip_output_platform_dependent_pfe_tag_handler)(mbuf *m, rtb *table, rt *route,
    uint32_t flags, inpcb *pcb, int dir);
extern void (*ip_fragment_platform_dependent_pfe_tag_handler)(mbuf *m, int linklen);

} // namespace kernel
