#pragma once
// IPv4 as the GRE and IP-IP units' outer and inner layer, and what the
// IPv4 and IPv6 families of those units share.

#include "netinet/media/in_media.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

struct sockaddr;
struct if_tunnel_ip4_ops;
struct ifl;
struct iff;
struct iff_config_req;

// Sets what the tunnel units ask of IPv4; from IPv4's start-up.
void in_tunnel_attach();
const if_tunnel_ip4_ops *in_tunnel_ops();
// Too-big reports of protocols 47 and 4/41.
void gre_ctlinput(int cmd, sockaddr *sa, void *arg);
void ipip_ctlinput(int cmd, sockaddr *sa, void *arg);
// The IPv4 family of a GRE or IP-IP unit: operations 1 add, 2 change,
// 3 delete (the binding of the tunnel link for family 2).
int in_tunnel_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);

// A unit that is down (taken down, its far end unreachable, or reached
// through itself) sends nothing: GRE refuses as a host that is down (64),
// IP-IP as a network (50); m is freed then, as it is on a unit that is
// no tunnel's (50). 0 when it can send.
int in_tunnel_down(const iff *f, mbuf *m);
// Sends a packet of family af (2 or 28) through f's unit behind its outer
// header (and GRE header, protocol type of the family): whole within the
// family MTU, else cut by frag (a function of that family) with the headers in front of every
// fragment. An inner IPv4 GRE packet lowers the recursion count; one
// whose count ran out is refused (59). With clear_df the outer header
// goes without don't-fragment. Takes m.
int in_tunnel_send(iff *f, mbuf *m, int af, int fragflags, in_media_frag_fn frag,
    bool clear_df = false);
// The family MTU a request of MTU requested (0: none) and flags leaves:
// the unit's less the headers in front (none stays none), or the
// requested one on a GRE unit under flag 0x800. An IP-IP or PIM unit
// takes a requested MTU plus its headers (20 or 28 bytes) as its own, an
// IP-IP unit no limit for 0, its other families (all but f, the family
// asking, when it exists) following. An IPv6 family (af 28) takes no MTU
// below 1280.
uint32_t in_tunnel_config_mtu(ifl *l, uint32_t requested, uint64_t flags, const iff *f = nullptr,
    int af = AF_INET_RT);
// Puts back an IP-IP unit's configured MTU (from before a family add that
// was refused), its families told when its MTU moves back.
void in_tunnel_restore_mtu(ifl *l, uint32_t cfg_mtu);
// Retypes the destination route of each of f's addresses: down (10)
// while the family's flag 0x8 or the address's own down mark is set,
// else up (7).
void in_tunnel_dest_types(iff *f);
// A family's ifchange slot: the unit's MTU moved (change bit 0x8000) and
// a family without an MTU of its own follows it; the tunnel layer
// reports the family then.
int in_tunnel_ifchange(iff *f, uint32_t, uint32_t change);
struct rnh;
struct ifa;
struct ifa_req;
struct iff_procs;
// The output of a family next hop: nothing from a down unit, a forwarded
// packet to the far end itself dropped and counted, then through
// in_tunnel_send; the same for the family's multicast packets.
int in_tunnel_nhoutput(rnh *nh, mbuf *m, int flags);
int in_tunnel_moutput(iff *f, mbuf *m, rnh *group);
// The point-to-point address request of the tunnel families.
int in_tunnel_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// The family's one next hop (type 2, sending through in_tunnel_nhoutput);
// with a label descriptor its labelled twin, which the request holds.
int in_tunnel_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// The IPv4 form of in_tunnel_getrewrite.
int in_tunnel_nhgetrewrite(rnh *nh, int path, void *out);
// A packet the unit of family f took out of the tunnel, to f's family
// input as arriving on the unit (tun_deliver's checks); 22 for a family
// of no tunnel unit.
int in_tunnel_input(iff *f, mbuf *m);
// Sets f's MTU from a requested one (0: none) as in_tunnel_config_mtu
// does under f's flags: 1 when it moved, else 0.
int in_tunnel_family_mtu(ifl *l, iff *f, uint32_t requested);

// The IPv4 family of GRE and IP-IP units (labelled next hops resolved
// through the family's own; an IP-IP unit's only pop toward the
// customer), under each kind's names.
extern const iff_procs ingre_iffprocs, in_ipip_iffprocs;
inline constexpr auto ingre_iffconfig = in_tunnel_iffconfig,
		      in_ipip_iffconfig = in_tunnel_iffconfig;
inline constexpr auto ingre_config_mtu = in_tunnel_family_mtu,
		      in_ipip_config_mtu = in_tunnel_family_mtu;
inline constexpr auto ingre_ifchange = in_tunnel_ifchange, in_ipip_ifchange = in_tunnel_ifchange;
inline constexpr auto ingre_nhrequest = in_tunnel_nhrequest,
		      in_ipip_nhrequest = in_tunnel_nhrequest;
inline constexpr auto ingre_nhfree = in_media_nhfree, in_ipip_nhfree = in_media_nhfree;
inline constexpr auto ingre_output = in_tunnel_nhoutput, in_ipip_output = in_tunnel_nhoutput;
inline constexpr auto ingre_moutput = in_tunnel_moutput, in_ipip_moutput = in_tunnel_moutput;
inline constexpr auto ingre_ifarequest = in_tunnel_ifarequest,
		      in_ipip_ifarequest = in_tunnel_ifarequest;
inline constexpr auto in_ipip_getrewrite = in_tunnel_nhgetrewrite;
inline constexpr auto ingre_input = in_tunnel_input, in_ipip_input = in_tunnel_input;
// The rewrite of a family next hop for the engines (network order), for
// inner family af: path 0 the outer header (and GRE header) the unit puts
// in front; path 2 the encapsulation and decapsulation cookie indexes,
// then that header; other paths none (0, *out cleared). *out holds until
// the next call.
int in_tunnel_getrewrite(rnh *nh, int af, int path, void *out);
// A GRE unit's rewrite with GRE protocol proto in its header: kinds 1 and
// 3, and kind 2 of a next hop that is not unicast, none; kind 2 the
// cookie indexes then the headers; any other kind the headers alone.
int gre_rnh_getrewrite(rnh *nh, int kind, void *out, uint16_t proto);

struct tun_unit;
// A GRE unit whose services PIC puts the service cookie in front of its
// packets (the clear-dont-fragment option or the unit's service-cookie
// byte, on a services PIC).
bool ingre_svc_cookie_mode(const tun_unit *u);
// The IPv4 family next hop's rewrite: as in_tunnel_getrewrite (path 2
// only for a unicast next hop), but in service-cookie mode path 0 gives
// none and path 2 the encapsulation cookie index then the 8-byte service
// cookie.
int ingre_getrewrite(rnh *nh, int path, void *out);
// The rewrite of a keyed or reassembling unit's decapsulation next hops
// (next-hop flag 0x8), path 2 only: on a reassembling unit without a
// service-cookie byte, the two cookie indexes, then 1 and the service
// cookie for the fragments' next hop (flag 0x10) or 0 for the other; 0
// bytes otherwise. *out at the buffer for such a next hop on path 2,
// cleared for any other.
int ingre_get_decaps_rewrite(rnh *nh, int path, void *out);
// The family those next hops share (if_tunnel_ip4_ops): a copy of the
// local unit's IPv4 family whose rewrite is ingre_get_decaps_rewrite.
iff *ingre_decaps_family(iff *local);
void ingre_decaps_family_free(iff *copy);

} // namespace kernel
