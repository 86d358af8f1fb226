#pragma once
// IPv4 over PPP (RFC 1661, 1332) and Cisco HDLC serial units, and the
// address requests the PPP-carrying units share (PPP, PPPoE). A PPP
// family starts hard-down until the PPP layer reports IPCP open; the
// family has one family next hop, and each address a subnet next hop of
// its own. Address requests may register PPP destination profiles.
// Everything here runs under Giant.

#include "netinet/in_procs.h"
#include "netinet/media/in_wan_send.h"
#include "sys/types.h"

namespace kernel {

extern const iff_procs in_sppp_procs;

// Device encapsulations of the serial units.
constexpr uint16_t IFD_ENCAP_PPP = 4;
constexpr uint16_t IFD_ENCAP_CISCO_HDLC = 6;
// Every serial family leaves room for the longest PPP or HDLC header.
constexpr uint32_t IN_SPPP_OVERHEAD = 4;

// The link headers.
extern const uint8_t sppp_ip_header[4];
extern const uint8_t sppp_ip_header_with_acfc[2];
extern const uint8_t sppp_ip_header_with_pfc[3];
extern const uint8_t sppp_ip_header_with_acfc_pfc[1];
// The same headers under the names of the label layer, which frames
// IPv4 with them when a pop leaves an IPv4 packet.
inline constexpr const auto &pppv4_uheader = sppp_ip_header;
inline constexpr const auto &pppv4_uheader_with_acfc = sppp_ip_header_with_acfc;
inline constexpr const auto &pppv4_uheader_with_pfc = sppp_ip_header_with_pfc;
inline constexpr const auto &pppv4_uheader_with_acfc_pfc = sppp_ip_header_with_acfc_pfc;
extern const uint8_t cisco_ip_header[4];
extern const uint8_t cisco_ip_mcast_header[4];

// The PPP header the unit's negotiated compression marks choose.
void in_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr, int *len);
// The same on the marks themselves (UPPP_ACFC, UPPP_PFC).
void in_sppp_ppp_header_of(uint32_t negotiated, const uint8_t **hdr, int *len);

// A PPP-family next hop: the common fields, the destination of an
// address's next hop, and the medium's link header copy (PPPoE).
struct in_sppp_nh {
	rnh base;
	uint8_t sn_sin[16];
	uint8_t sn_rw[48];	// PPPoE: 40 header bytes, the length in byte 40
};

// The family record: the IPv4 record (its family next hop, and in the
// medium's word the destination profiles), then the PPP tail.
struct in_sppp_iff {
	in_iff base;
	uint8_t sp_rw[48];		// PPPoE: the session's link header
};

[[nodiscard]] int in_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// A next hop of kind 2 (the medium's unicast output, with a copy of rw
// when given), 9 or 11 for an address; null for another kind.
in_sppp_nh *in_sppp_nhalloc_with(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a,
    rnh_output_t unicast, const uint8_t *rw);
int in_sppp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
in_sppp_nh *in_sppp_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index, ifa *a);
void in_sppp_nhfree(rnh *nh);
int in_sppp_getrewrite(rnh *nh, int kind, void *out);
int in_sppp_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// The output of the point-to-point media: down checks (hard-down first),
// the forwarding step, the features, then hdr in front (none for a
// packet the engine outputs at layer 3), fragmenting above the family
// MTU. A null nh sends a multicast or broadcast packet (features with
// flags 0, fragments with flags 2). On 0, *bytes and *packets (may be
// null) say what left. Takes m.
[[nodiscard]] int in_sppp_send(iff *f, rnh *nh, mbuf *m, int flags, in_wan_hdr h,
    uint32_t *bytes, uint32_t *packets);
int in_sppp_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_ciscohdlc_rnhoutput(rnh *nh, mbuf *m, int flags);
int in_sppp_moutput(iff *f, mbuf *m, rnh *nh);
int in_sppp_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

// The member-link family of multilink PPP bundles (family 43): on a PPP
// link (framing overhead 4), on PPP over ATM (6); the common form takes
// the overhead and the family record's size. Operations 1 add, 2 change,
// 3 delete; others 22.
extern const iff_procs ml_sppp_procs;
[[nodiscard]] int ml_sppp_common_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter, uint32_t overhead, size_t size);
[[nodiscard]] int ml_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
[[nodiscard]] int ml_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// PPP over frame relay frames its members as a PPP link does (overhead 4).
inline constexpr auto ml_frppp_iffconfig = ml_sppp_iffconfig;

// net.link.ppp.debug: address requests of PPP units are logged.
extern int ppp_debug;
// Flag changes of PPP addresses: only where user-space PPP runs the unit.
int in_sppp_ifa_change_ok(iff *f);
bool in_sppp_ifa_ppp(const iff *f);
// Subnets through a unicast next hop, broadcast addresses through a
// broadcast one.
int in_sppp_ifa_subnet_kind(const iff *f);
int in_sppp_ifa_bcast_kind(const iff *f);

} // namespace kernel
