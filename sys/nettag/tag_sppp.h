#pragma once
// The MPLS family on the WAN units (PPP, Cisco HDLC, ATM, frame relay):
// their configuration bindings and procedure tables, the labelled next
// hops of point-to-point parents and the link headers labelled output
// takes on PPP and Cisco HDLC.

#include "nettag/tag_member.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct iff_config_req;
struct iff_procs;
struct mbuf;
struct rnh;
struct rtb;

extern const iff_procs tag_pppprocs;

// The family MTU: a requested MTU capped at the device's MTU less the
// longest link header (4); none leaves room for three labels below that.
uint32_t tag_sppp_mtu(const ifd *d, uint32_t requested);
// Operations 1 add, 2 change, 3 delete; others 45. An MTU of 1-63 is
// refused (22).
[[nodiscard]] int tag_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

// A labelled next hop of a point-to-point parent: a member next hop
// (nettag/tag_member.h).
// The member allocation: the parent must be unicast (22); the next hop is
// shared or made through the common allocation (with the request's index,
// 0 for any) and attached, its output labelled output. 0 or the
// allocation's error.
[[nodiscard]] int tag_p2p_nhalloc(rnh *parent, const uint8_t *tag, const uint8_t *gw,
    uint32_t index, rnh **out);
// The point-to-point members: the request (no gateway), the resolve (an
// address length of 0 or 32, else 22; a 32-bit address is the gateway),
// the MPLS family's next-hop request (its own permanent next hops, else
// the unit's IPv4 family's with the descriptor: none 22) and the release.
[[nodiscard]] int tag_pppnhrequest(iff *f, rnh *parent, rnh **out, const void *tag);
[[nodiscard]] int tag_pppnhresolve(rtb *t, rnh *parent, uint16_t plen, const uint8_t *gw,
    rnh **out, const void *tag);
[[nodiscard]] int tag_nhrequest1(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
// The MPLS family's next-hop request on any unit whose IPv4 family makes
// the labelled next hops: with pe_ce only the pops toward the customer
// (45 before anything else); then the family's own permanent next hops,
// else the IPv4 family's request with the descriptor (none: 22), whose
// error stands with keep_error and is 22 otherwise, as is no next hop.
[[nodiscard]] int tag_inet_nhrequest(iff *f, int op, int type, uint32_t index,
    const uint8_t *gw, const void *tag, rnh **out, bool pe_ce, bool keep_error);
template <bool PeCe, bool KeepError>
int
tag_inet_nhR(iff *f, int op, int type, uint32_t index, const uint8_t *gw, const void *tag,
    rnh **out)
{
	return tag_inet_nhrequest(f, op, type, index, gw, tag, out, PeCe, KeepError);
}
inline constexpr auto tag_pppnhR = tag_nhrequest1;
void tag_ppp_nhfree(rnh *nh);
// ATM and frame-relay parents resolve and release the same way (their
// labelled next hops take a rewrite: nettag/tag_rw_nh.h).
inline constexpr auto tag_atmnhresolve = tag_pppnhresolve, tag_frame_nhresolve = tag_pppnhresolve;
inline constexpr auto tag_atmnhrequest = tag_pppnhrequest, tag_frame_nhrequest = tag_pppnhrequest;
inline constexpr auto tag_atm_nhfree = tag_ppp_nhfree, tag_frame_nhfree = tag_ppp_nhfree;
// So does the IPv4 family of GRE units, whose one next hop is a
// point-to-point parent.
inline constexpr auto tag_gre_nhrequest = tag_pppnhrequest;
inline constexpr auto tag_gre_nhresolve = tag_pppnhresolve;
inline constexpr auto tag_gre_nhfree = tag_ppp_nhfree;
// The IPv4 family of IP-IP units: only the pops toward the customer
// (45 otherwise), with a discard output (the engines alone send through
// them); the resolve checks the operation before the address length (0
// or 32, else 22).
inline constexpr auto tag_inet_pe_ce_nhrequest = tag_pe_ce_request<AF_INET>;
inline constexpr auto tag_inet_pe_ce_nhresolve = tag_pe_ce_resolve<AF_INET>;
inline constexpr auto tag_ipip_nhrequest = tag_inet_pe_ce_nhrequest;
inline constexpr auto tag_ipip_nhresolve = tag_inet_pe_ce_nhresolve;
inline constexpr auto tag_ipip_nhfree = tag_ppp_nhfree;
// The IPsec services family's the same; their rewrite is the parent's
// (what the parent's family gives; 0 for a discard parent or none), and
// a parent's new type goes to each of them (reported).
int tag_parent_getrewrite(rnh *nh, int path, void *out);
void tag_twins_retype(uint32_t parent, uint8_t type);
inline constexpr auto tag_ipsec_nhrequest = tag_inet_pe_ce_nhrequest;
inline constexpr auto tag_ipsec_nhresolve = tag_inet_pe_ce_nhresolve;
inline constexpr auto tag_ipsec_nhfree = tag_ppp_nhfree;
inline constexpr auto tag_ipsec_getrewrite = tag_parent_getrewrite;
inline constexpr auto tag_ipsec_update_rnh = tag_twins_retype;
// And the virtual-tunnel families'.
inline constexpr auto tag_vt_nhrequest = tag_inet_pe_ce_nhrequest;
inline constexpr auto tag_vt_nhresolve = tag_inet_pe_ce_nhresolve;
inline constexpr auto tag_vt_nhfree = tag_ppp_nhfree;

// What the WAN bindings share: a new MPLS family of the unit with the
// medium's procedures and MTU, held down on a PPP unit of a master until
// its control protocol opens (with ppp_tlvs, the PPP layer's data taken;
// its refusal undoes the add; a record of size bytes, 0 a plain family);
// and a family's delete, its labelled next hops first, PPP's state of it
// last.
[[nodiscard]] int tag_wan_family_add(ifl *l, const iff_procs *procs, const iff_config_req *rq,
    uint32_t mtu, void *filter, bool ppp, bool ppp_tlvs, iff **out, size_t size = 0);
void tag_wan_family_remove(iff *f, bool ppp);

// The MPLS family on ATM and frame-relay units: operations 1 add, 2
// change, 3 delete, others 45. ATM: an explicit MTU as given, else the
// device's less 20; frame relay: a requested MTU, else the device's less
// the 12-byte header and room for three labels; an MTU that does not fit
// with the header is refused (7).
extern const iff_procs tag_atmprocs;
extern const iff_procs tag_frameprocs;
[[nodiscard]] int tag_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
[[nodiscard]] int tag_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

// The PPP header of a labelled packet on unit l by the compressions it
// negotiated (IPv4's with ipv4); whether protocol-field compression is on.
bool tag_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr, int *len, bool ipv4);
// Whether labelled output frames for the device's encapsulation here.
bool tag_sppp_framed(const ifd *d);
// The link header (PPP protocol 0x0281 or Cisco HDLC 0x8847; IPv4's with
// ipv4) and the device output of a labelled packet on unit l: 50 while the
// family is held down, 55 without room, else the device's result. Takes m.
int tag_sppp_send(ifl *l, mbuf *m, bool ipv4);
// The last step of labelled output on the WAN units: hdr in front (spare
// more bytes of room ahead of it; none: a device output drop and 55), the
// unit's index as the output word, the device's output; on success the
// unit counts the frame and `beyond` bytes more. Takes m.
int tag_wan_frame_send(ifl *l, mbuf *m, const uint8_t *hdr, int len, int spare,
    uint32_t beyond);
// The same without the count: the frame's length, once the device took
// it, in sent (else 0), for a medium that counts it its own way.
int tag_wan_frame_out(ifl *l, mbuf *m, const uint8_t *hdr, int len, int spare, int32_t *sent);

} // namespace kernel
