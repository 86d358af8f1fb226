#pragma once
// IPv6 on the GRE and IP-IP units.

#include "net/if_fambind.h"
#include "netinet/in_tunnel.h"
#include "netinet6/media/in6_media_nh.h"

namespace kernel {

struct ifa;
struct ifa_req;
struct iff_procs;
struct mbuf;
struct rnh;

// The IPv6 family of a GRE or IP-IP unit (the tunnel link's binding for
// family 28): 1 add, 2 change, 3 delete; a requested MTU from 1 to 67 is
// refused (22), another family's request too (43).
int in6_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// Output of the family's next hops and of its multicast packets: nothing
// from a down unit, then behind the unit's headers (cut with them in
// front of every fragment past the family MTU).
int in6_tunnel_output(rnh *nh, mbuf *m, int flags);
int in6_tunnel_moutput(iff *f, mbuf *m, rnh *group);
// The family's one next hop (type 2); with a label descriptor its
// labelled twin (the pops toward the customer only).
int in6_tunnel_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// The point-to-point address request: a /128 destination is the
// destination next hop's address.
int in6_tunnel_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// in_tunnel_getrewrite for IPv6 inside.
int in6_tunnel_getrewrite(rnh *nh, int path, void *out);

// The family under each kind's names: one table serves both kinds.
extern const iff_procs in6_gre_iffprocs;
inline constexpr const iff_procs &in6_ipip_iffprocs = in6_gre_iffprocs;
inline constexpr auto in6_gre_iffconfig = in6_tunnel_iffconfig,
		      in6_ipip_iffconfig = in6_tunnel_iffconfig;
inline constexpr auto in6_gre_config_mtu = in_tunnel_family_mtu,
		      in6_ipip_config_mtu = in_tunnel_family_mtu;
inline constexpr auto in6_gre_ifchange = in_tunnel_ifchange,
		      in6_ipip_ifchange = in_tunnel_ifchange;
inline constexpr auto in6_gre_nhrequest = in6_tunnel_nhrequest,
		      in6_ipip_nhrequest = in6_tunnel_nhrequest;
inline constexpr auto in6_gre_nhfree = in6_media_nhfree, in6_ipip_nhfree = in6_media_nhfree;
inline constexpr auto in6_gre_output = in6_tunnel_output, in6_ipip_output = in6_tunnel_output;
inline constexpr auto in6_gre_moutput = in6_tunnel_moutput,
		      in6_ipip_moutput = in6_tunnel_moutput;
inline constexpr auto in6_gre_ifarequest = in6_tunnel_ifarequest,
		      in6_ipip_ifarequest = in6_tunnel_ifarequest;
inline constexpr auto in6_gre_getrewrite = in6_tunnel_getrewrite,
		      in6_ipip_getrewrite = in6_tunnel_getrewrite;
inline constexpr auto in6_gre_input = in_tunnel_input, in6_ipip_input = in_tunnel_input;

} // namespace kernel
