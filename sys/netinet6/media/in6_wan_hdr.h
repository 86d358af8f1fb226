#pragma once
// The link headers IPv6 leaves with on the WAN media, and the MTU rules
// that follow from their lengths: the ATM VC cookie and encapsulation
// header (RFC 2684, RFC 2364), the frame-relay Q.922 address with its
// control and protocol bytes (RFC 2427, RFC 1973), and the PPP (RFC 5072)
// and Cisco HDLC headers. Pure functions of what the unit holds.

#include "sys/types.h"

namespace kernel {

// ----- ATM

// ATM encapsulation codes of a unit IPv6 runs over.
enum : uint8_t {
	ATM_ENC_LLCSNAP = 2,		// LLC/SNAP routed
	ATM_ENC_NLPID = 3,
	ATM_ENC_VCMUX = 4,
	ATM_ENC_PPP_VCMUX = 6,		// PPP over ATM, VC multiplexed
	ATM_ENC_PPP_LLC = 7,		// PPP over ATM, LLC
	ATM_ENC_NLPID_NOLLC = 26,
	ATM_ENC_ETHER_LLC = 41,		// the MTU rule's special codes
	ATM_ENC_PPPOE_LLC = 55,
	ATM_ENC_ETHER_VCMUX = 61,
};
constexpr int IN6_ATM_RW_BYTES = 40;
constexpr int ATM_COOKIE_GEN1 = 4;	// first-generation cards
constexpr int ATM_COOKIE_GEN2 = 8;	// second-generation cards

// Whether the unit's encapsulation is PPP over ATM.
bool atm_enc_is_ppp(uint8_t code);
// The encapsulation header of code written to out (8 bytes of room): its
// length, or -1 for a code IPv6 does not run over.
int in6_atm_encap_hdr(uint8_t code, uint8_t *out);

// A unit's cookie as its card keeps it: one word (first generation) or
// two; trim cuts the first word to its low 16 bits.
struct atm_cookie {
	uint32_t word[2];
	uint8_t len;		// ATM_COOKIE_GEN1 or ATM_COOKIE_GEN2
	bool trim;
};
// Cookie then encapsulation header into area (IN6_ATM_RW_BYTES): the
// length, or -1 for an unsupported code (area then holds the cookie).
int in6_atm_rewrite(const atm_cookie &c, uint8_t code, uint8_t *area);
// The length in6_atm_rewrite builds; the cookie's alone for an
// unsupported code.
int in6_atm_rewrite_len(int cookielen, uint8_t code);

// What the family MTU of an ATM unit is measured against.
struct atm_mtu_unit {
	uint32_t ifd_mtu;
	uint16_t port_type;
	bool gen2;
	uint8_t encaps;
	const char *ifd_name;
};
// The family MTU for a request (0: the default) under the family flags
// (0x800: the MTU was set explicitly): 0 with *out set, or E2BIG (logged)
// when an explicit MTU and its header do not fit the device.
[[nodiscard]] int atm_check_inet_mtu(const atm_mtu_unit &u, uint32_t req, uint64_t flags,
    uint32_t *out);
// Bytes of a packet's header on an ATM unit's device past the family
// MTU: the rewrite less the cookie.
inline int atm_rw_overhead(int rwlen, int cookielen) { return rwlen - cookielen; }

// ----- frame relay

// Q.922 address word: the address bytes in transmission order from the
// low byte up. Its length by the extension bits: 2, 3 or 4.
int q922_addr_len(uint32_t w);
// The word without its command/response, congestion and discard bits.
uint32_t q922_addr_clean(uint32_t w);
// Frame-relay encapsulation codes of a unit.
enum : uint8_t { FR_ENC_PPP = 12, FR_ENC_ETHERTYPE = 70 };
constexpr int IN6_FR_HDR_BYTES = 14;
// The header of a DLCI (address word w) on a unit of encapsulation code:
// written to out (IN6_FR_HDR_BYTES), its length.
int in6frame_hdr(uint32_t w, uint8_t encaps, uint8_t *out);
// The header length the family MTU rule counts.
uint32_t in6frame_mtu_hdrlen(uint32_t w, uint8_t encaps);

// ----- point-to-point

// The PPP header of IPv6 by the negotiated compressions (address and
// control field, protocol field): its bytes in *hdr, its length.
int in6_ppp_hdr(bool acfc, bool pfc, const uint8_t **hdr);
extern const uint8_t in6_ppp_full_hdr[4];
// The Cisco HDLC headers, unicast and multicast.
extern const uint8_t in6_cisco_hdr[4];
extern const uint8_t in6_cisco_mcast_hdr[4];

} // namespace kernel
