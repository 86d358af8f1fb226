#pragma once
// The MPLS family on the IP tunnels (GRE, IP-IP), IPsec services units,
// virtual tunnels and label-switched interfaces: their configuration
// bindings, MTU rules and procedure tables. The labelled next hops come
// from the unit's IPv4 family (nettag/tag_sppp.h).

#include "nettag/tag_sppp.h"
#include "net/if_fambind.h"
#include "netinet/in_tunnel.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

extern const iff_procs tag_greprocs, tag_ipip_procs, tag_ipsec_procs, tag_vt_procs,
    tag_lsi_procs;

// Operations 1 add, 2 change, 3 delete; others 45. A requested MTU of 1
// to 67 is refused (22) on the tunnels and IPsec units, 1 to 63 on lsi
// units; a change replaces the flag words by the request's.
extern const iff_config_fn tag_gre_iffconfig, tag_ipip_iffconfig;
[[nodiscard]] int tag_ipsec_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// A vt family takes the device's MTU; it is added and deleted only (a
// change is 45).
extern const iff_config_fn tag_vt_iffconfig;
// An lsi family: only units up to 32767 (45); a requested MTU capped at
// the device's, none the device's capped at 4458.
extern const iff_config_fn tag_lsi_iffconfig;
// The binding of the tunnel link type: a GRE unit's or an IP-IP unit's
// member (22 for a unit of neither kind).
[[nodiscard]] int tag_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

// The family MTU on a GRE unit: a requested MTU under flag 0x800, else
// the unit's less its headers and room for three labels (no limit stays
// none).
uint32_t tag_gre_config_mtu(ifl *l, uint32_t requested, uint64_t flags);
// IP-IP: the unit takes a requested MTU plus its header (no limit for
// none), the family the unit's less it.
uint32_t tag_ipip_config_mtu(ifl *l, uint32_t requested);
// IPsec: the unit takes 3900 for none, a requested MTU up to 3800 plus
// the 100 bytes of overhead, a larger one as it is; the family the
// unit's less the overhead. 1 when the family MTU moved.
int tag_ipsec_config_mtu(ifl *l, iff *f, uint32_t requested);
// The unit's MTU moved (change bit 0x8000): a GRE family without an MTU
// of its own follows it.
int tag_gre_ifchange(iff *f, uint32_t, uint32_t change);
// The rewrite of a labelled next hop on a GRE unit for the engines: the
// unit's outer and GRE headers with the MPLS protocol type (path 0), the
// tunnel's cookies in front (path 2, unicast only); none on other paths
// or for an IP operation (0, *out cleared).
int tag_gre_getrewrite(rnh *nh, int path, void *out);

// Labelled output on a GRE unit (the output of the GRE parents'
// labelled next hops): the labels, then the unit's outer and GRE headers
// (protocol 0x0800 for an IP operation, 0x8847 otherwise) in front; 64
// while the tunnel is down, 7 above the next hop's family MTU, 55
// without room. Takes m.
int tag_gre_output(rnh *nh, mbuf *m, int flags);
// The GRE member's labelled next hop of parent: as the point-to-point
// members' (nettag/tag_member.h), sending through tag_gre_output.
[[nodiscard]] int tag_gre_nhalloc(rnh *parent, const uint8_t *tag, const uint8_t *gw,
    uint32_t index, rnh **out);

// The MPLS family's next-hop requests: a GRE unit's any (22 when the
// IPv4 family makes none), the others' only the pops toward the
// customer (45); IPsec's errors are the IPv4 family's.
inline constexpr auto tag_gre_nhR = tag_inet_nhR<false, false>;
inline constexpr auto tag_ipip_nhR = tag_inet_nhR<true, false>;
inline constexpr auto tag_vt_nhR = tag_inet_nhR<true, false>;
inline constexpr auto tag_ipsec_nhR = tag_inet_nhR<true, true>;
// An IP-IP family follows its unit's MTU as the IPv4 family does.
inline constexpr auto tag_ipip_ifchange = in_ipip_ifchange;

// The labelled next hops of a label-switched interface's parent: the
// parent index only, discard output; 12 when none can be made.
[[nodiscard]] int tag_lsi_nhrequest(iff *f, rnh *parent, rnh **out, const void *tag);
[[nodiscard]] int tag_lsi_nhalloc(rnh *parent, const void *tag, rnh **out);
inline constexpr auto tag_lsi_nhfree = tag_ppp_nhfree;

} // namespace kernel
