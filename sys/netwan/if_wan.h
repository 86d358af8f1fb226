#pragma once
// The WAN media devices in their least form: frame relay, ATM (both card
// generations), PPP, Cisco HDLC, PPPoE, the multilink bundles and vp
// devices. A device's kind follows from its name and its encapsulation;
// each unit keeps the link address its request gave (a DLCI, a VC, a
// PPPoE session) and the state the family bindings read. A family
// request goes to the binding registered for the unit's link type and
// the family byte (net/if_fambind.h); frames the engines hand up lose
// their link header here and go to the protocol's input.

#include "net/if_fambind.h"
#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

enum wan_kind : uint8_t {
	WAN_NONE = 0,
	WAN_FR,		// frame relay
	WAN_ATM1,	// ATM, first card generation: 4-byte VC header
	WAN_ATM2,	// ATM, second card generation: 8-byte VC header
	WAN_PPP,
	WAN_CHDLC,	// Cisco HDLC
	WAN_PPPOE,	// PPPoE sessions over Ethernet units
	WAN_LS,		// link-services bundles (MLPPP or MLFR by unit)
	WAN_ML,		// multilink bundles (link type 15)
	WAN_VP,		// vp devices (port type 96)
	WAN_NKINDS,
};

// Device encapsulations that choose the kind of a serial port.
enum : uint16_t {
	WAN_IFE_PPP = 4, WAN_IFE_FR = 5, WAN_IFE_CHDLC = 6, WAN_IFE_ATM = 8,
	WAN_IFE_MLPPP = 17, WAN_IFE_ML = 19, WAN_IFE_MLFR = 39,
};
// Unit encapsulations the bindings look at.
enum : uint8_t {
	WAN_IFLE_PPP_FR = 12,	// PPP over frame relay
	WAN_IFLE_MLPPP = 28,	// multilink PPP bundle unit
	WAN_IFLE_MLFR = 29,	// multilink frame-relay bundle unit
	WAN_IFLE_PPPOE = 63,
	WAN_IFLE_FR_ETHER = 70,	// frame relay with an ethertype
};
// Port types the bundle bindings test (queuing link-services cards).
constexpr bool
wan_lsq_porttype(uint16_t t)
{
	return t == 64 || t == 73 || t == 79;
}
constexpr uint16_t WAN_PT_VP = 96;

// Link-level address types of unit requests (the record's type byte).
enum : uint8_t { WAN_SDL_FR = 32, WAN_SDL_ATM = 37, WAN_SDL_PPPOE = 23 };
// PPP control-protocol byte of a unit.
enum : uint8_t { WAN_PPP_IPCP_OPEN = 0x01, WAN_PPP_IPV6CP_OPEN = 0x80 };

// What a unit keeps of its medium. Owned by the unit's forwarding
// extension (M_IFLOGICAL), freed with the unit.
struct wan_unit {
	uint32_t wu_addr;	// FR: the Q.922 address word; ATM: VPI << 16 | VCI
	uint8_t wu_hdr[8];	// ATM: the VC header words, in wire order
	uint8_t wu_hdrlen;	// 4 or 8 on ATM, else 0
	uint8_t wu_bundle;	// bundle unit type: 15 MLPPP, 16 MLFR, else 0
	uint16_t wu_session;	// PPPoE session id
	uint8_t wu_peer[6];	// PPPoE: the concentrator's MAC
	uint16_t wu_ppp_mtu;	// PPP: the negotiated MTU, 0 none
	uint8_t wu_ppp_cp;	// PPP: control protocols open (WAN_PPP_*)
	uint8_t wu_pad;
	uint32_t wu_under;	// PPPoE: the underlying Ethernet unit's index, 0 none
};

// Parses a unit request's link-level address record (len bytes; null or
// 0 for none) into u for a unit of kind k: a record of the kind's type
// with a 2 to 4 byte Q.922 address (FR), a 4-byte VPI and VCI (ATM) or
// the session id and peer MAC (PPPoE, naming the underlying unit by
// name); the name and address lie inside the record. 0, or 22 for a
// malformed record or one of another type. Pure: unit tests and the
// fuzz target call it directly.
struct wan_lladdr {
	uint32_t addr;
	uint16_t session;
	uint8_t peer[6];
	const char *name;	// into the record, not terminated
	uint8_t namelen;
	uint8_t alen;
};
[[nodiscard]] int wan_lladdr_parse(uint8_t kind, const uint8_t *rec, uint32_t len, wan_lladdr *out);

// Length of a Q.922 address held in an address word (first byte in the
// low bits): 2, 3 or 4 by the extension bits.
constexpr int
wan_q922_len(uint32_t w)
{
	return (w & 0x100) ? 2 : (w & 0x10000) ? 3 : 4;
}

// The device's kind, or WAN_NONE for a device not of this layer.
wan_kind wan_kind_of(const ifd *d);
// The unit's record, or null.
wan_unit *wan_unit_of(const ifl *l);
// The binding link type of the unit's families (IFF_LINK_*), 0 for none.
uint8_t wan_link_of(const ifl *l);
// The device's MTU (its media record), 0 without one.
uint32_t wan_ifd_mtu(const ifd *d);

// ATM: the VC header of a unit on a device of kind k for the VC word
// (VPI << 16 | VCI): first generation the four bytes of the cell header
// without HEC (GFC 0, PTI 0, CLP 0); second generation a 32-bit VC index
// word (the VC word) and then the cell header. Returns its length.
int wan_atm_header(wan_kind k, uint32_t vc, uint8_t *out);

// The family dispatcher every device of this layer installs: the binding
// of (the unit's link type, the family byte), 46 when none.
[[nodiscard]] int wan_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);

// Frames the engines hand up: strips the unit's link header and queues
// the packet for its protocol's input (IPv4, IPv6); anything else is
// dropped and counted on the device. Always consumes the frame.
int wan_input(ifd *d, mbuf *m);
// What the decode of a unit's frames needs of the unit.
struct wan_frame_unit {
	uint8_t kind;		// wan_kind of the device
	uint8_t encaps;		// the unit's encapsulation
	uint8_t vchdr;		// ATM: the VC header's length
	uint16_t session;	// PPPoE: the unit's session
	uint16_t unit;		// bundles: the unit index (low 16 bits)
};
wan_frame_unit wan_frame_unit_of(const ifl *l);
// The protocol a WAN frame of the unit carries and its header length:
// 2 IPv4, 28 IPv6, 0 none. Pure: the fuzz target calls it directly.
int wan_frame_decode(const wan_frame_unit &u, const uint8_t *p, uint32_t len, uint32_t *hdrlen);

// Bundle cookie headers (link-services, multilink and queuing link-
// services): 4 bytes, the bundle unit's index (u16, big-endian), the
// family and the unit's encapsulation. With prepend 1 the header is put
// in front of *mp (which may change; 55 without a buffer); with 0 it is
// returned in hdr (room for WAN_COOKIE_MAX) and *len.
constexpr int WAN_COOKIE_MAX = 4;
[[nodiscard]] int if_pfe_ls_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps,
    int prepend, uint8_t *hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps,
    int prepend, uint8_t *hdr, int *len);
[[nodiscard]] int if_pfe_ml_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps,
    int prepend, uint8_t *hdr, int *len);

// Writes the rcvidx word of every packet of the chain.
void mfr_set_rcvidx(mbuf *chain, uint32_t value);

} // namespace kernel
