#pragma once
// The cookie header in front of every packet the routing engine sends on
// a bundle of a link-services or multilink PIC: the ls format (ls-
// devices), the lsq format (lsq- and redundant lsq devices) and the ml
// format (ml- devices). It names the bundle, on link-services PICs the
// output queue and queue path, and the payload's framing in the bundle.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct mbuf;

inline constexpr int LS_COOKIE_MAX = 9;
enum : uint8_t { LS_FMT_LS = 0, LS_FMT_LSQ = 1, LS_FMT_ML = 2 };
// The packet-header flag of locally generated control packets.
inline constexpr int32_t LS_M_PRIORITY = 0x200;
// Multilink debug bits the builders read.
inline constexpr uint32_t ML_DEBUG_MFR_ETHERTYPE = 0x40, ML_DEBUG_PRIO_ALL = 0x4000;

struct ls_cookie_in {
	uint8_t fmt;		// LS_FMT_*
	uint8_t family;		// 2, 28, 7, 37
	uint8_t encaps;		// 28 MLPPP, 29 MLFR, 48 MFR
	bool in_place;
	bool no_child;		// lsq: the redundant bundle has no active child
	uint16_t bid;		// of the (resolved) bundle unit
	uint8_t qpath;
	uint32_t dlci;		// MFR: the bundle unit's DLCI
	uint8_t opt10;		// the bundle's option byte 10
	int tq;			// the packet's local traffic queue, -1 none
	uint32_t pktlen;	// the packet's length (with the header in place)
	bool prio;		// the priority flag as it comes
};
struct ls_cookie_out {
	uint8_t hdr[LS_COOKIE_MAX];
	int len;
	bool prio;		// the priority flag as it leaves
};

// The header of one packet: 0, 22 (unknown family or encapsulation, MPLS
// in place, ISO as a template in the ml format) or 50 (lsq IPv6 on MLPPP
// or MLFR, template mode, no active child). Pure: the tables live here.
[[nodiscard]] int ls_cookie_build(const ls_cookie_in &in, ls_cookie_out *out);
// The header's length for a format, family and encapsulation; 0 unknown.
int ls_cookie_len(uint8_t fmt, uint8_t family, uint8_t encaps);

// The one path every builder takes: the header of format fmt put in
// front of *mp (prepend 1) or copied to hdr and *len; on error the packet
// is freed, *mp null, and the failure logged under who.
[[nodiscard]] int ls_cookie_add(const char *who, uint8_t fmt, mbuf **mp, ifl *l, int af,
    uint8_t encaps, int prepend, uint8_t *hdr, int *len);

// The dispatchers the family bindings call (net/if_wan_media.h's form):
// prepend 1 puts the header in front of *mp, 0 returns it in hdr (room
// for LS_COOKIE_MAX bytes) and *len. On error the packet is freed and
// *mp null.
[[nodiscard]] int ls_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend,
    uint8_t *hdr, int *len);
[[nodiscard]] int lsq_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend,
    uint8_t *hdr, int *len);
[[nodiscard]] int ml_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend,
    uint8_t *hdr, int *len);

// The ml format's builders, one per family and bundle encapsulation,
// which the dispatcher above picks: {bid, 0, two protocol bytes}. IPv4
// and IPv6 are put in front or returned, ISO only put in front, MPLS
// only returned; the other mode frees the packet with 22.
using ml_cookie_builder = int (*)(mbuf **mp, ifl *l, int prepend, uint8_t *hdr, int *len);
extern const ml_cookie_builder if_pfe_ml_add_inet_mlppp_cookie_header,
    if_pfe_ml_add_inet_mlfr_cookie_header, if_pfe_ml_add_inet6_mlppp_cookie_header,
    if_pfe_ml_add_inet6_mlfr_cookie_header, if_pfe_ml_add_iso_mlppp_cookie_header,
    if_pfe_ml_add_iso_mlfr_cookie_header, if_pfe_ml_add_mpls_mlppp_cookie_header,
    if_pfe_ml_add_mpls_mlfr_cookie_header;
// The builder of a family and encapsulation (28 MLPPP, 29 MLFR), or null.
ml_cookie_builder ml_cookie_builder_of(int af, uint8_t encaps);

} // namespace kernel
