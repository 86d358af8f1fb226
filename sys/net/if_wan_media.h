#pragma once
// What the WAN media (frame relay, ATM of both card generations, PPP,
// Cisco HDLC, PPPoE, the multilink bundles and vp devices) give the
// protocol families' bindings of their units: the kind of a device, the
// record a unit keeps of its medium, and the bundles' cookie headers.
// The media module installs wan_media at start-up; without it no device
// is of a WAN kind and the cookie builders refuse (6).

#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pppoe_session;
struct dialer_ifl;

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
	WAN_IFE_MLPPP = 17, WAN_IFE_MLFR_LINK = 18, WAN_IFE_ML = 19, WAN_IFE_MLFR = 39,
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
enum : uint8_t {
	WAN_PPP_IPCP_OPEN = 0x01,
	WAN_PPP_TAGCP_OPEN = 0x08,	// MPLSCP
	WAN_PPP_OSINLCP_OPEN = 0x10,
	WAN_PPP_IPV6CP_OPEN = 0x80,
};

// What a frame-relay unit keeps beside its DLCI: its count of active
// DLCIs, frames of protocols it does not carry, and its inverse ARP
// counters.
struct fr_inarp_stats {
	uint32_t received, replies, invalid, nofamily, malformed, proto, plen, hlen;
	uint32_t reply_at, recv_at;	// wall-clock seconds
};
// An MLFR member link's part: the bundle unit it names ("dev.unit", its
// length in byte 15; 0 none), its state in the bundle (joined 0x2, up
// 0x4, held down by the bundle 0x8), its link index and link next hop.
struct fr_unit {
	uint16_t fu_active;
	uint16_t fu_pad;
	uint32_t fu_unknown;
	char fu_bundle[16];
	uint8_t fu_lflags;
	int16_t fu_lindex;
	uint32_t fu_nhidx;
	fr_inarp_stats fu_inarp;
};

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
	fr_unit wu_fr;		// frame relay
	pppoe_session *wu_pppoe;	// PPPoE: the session record, owned by the unit
	dialer_ifl *wu_dialer;		// dialer units: their record, owned by the unit
};

// Length of a Q.922 address held in an address word (first byte in the
// low bits): 2, 3 or 4 by the extension bits.
constexpr int
wan_q922_len(uint32_t w)
{
	return (w & 0x100) ? 2 : (w & 0x10000) ? 3 : 4;
}

// The bundles' cookie header builders (link-services, multilink and
// queuing link-services): (address of the packet pointer, bundle unit,
// family 2 or 28, the unit's encapsulation, prepend flag, out header,
// out length). With prepend 1 the header goes in front of *mp (which may
// change; 55 without a buffer, *mp then null); with 0 it is returned in
// hdr (room for WAN_COOKIE_MAX bytes) and *len.
constexpr int WAN_COOKIE_MAX = 9;
using wan_cookie_fn = int (*)(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend,
    uint8_t *hdr, int *len);

// A device's encapsulation statistics as the media statistics report
// them (24 bytes): PPP the LCP, IPCP, two authentication, IPv6CP,
// OSINLCP and MPLSCP states of the first unit; frame relay the LMI
// flags, the three sequence numbers and the two event histories; then
// the keepalive messages sent and received and the seconds of the last
// of each.
struct wan_encap_stats {
	uint8_t state[8];
	uint32_t sent, received, sent_at, received_at;
};
static_assert(sizeof(wan_encap_stats) == 24);
constexpr uint32_t WAN_LMI_STATS_LEN = 176;

struct wan_media_ops {
	wan_kind (*kind_of)(const ifd *d);
	wan_unit *(*unit_of)(const ifl *l);
	wan_cookie_fn ls_cookie, lsq_cookie, ml_cookie;
	// Frame relay: a DLCI (its Q.922 address word) of a unit registered
	// with its device, and removed.
	int (*dlci_add)(ifl *l, uint32_t addr);
	void (*dlci_delete)(ifl *l, uint32_t addr);
	// The channel the device's DLCI tree keeps for the DLCI, 0xFFFF none.
	uint32_t (*dlci_chan)(ifd *d, uint32_t addr);
	// The device's circuit notification: a static map's DLCI added (1,
	// which the device may refuse) or going (2); null for none.
	int (*dlci_notify)(ifl *l, uint32_t addr, int action);
	// Output the families sent themselves, counted by the medium: on the
	// DLCI of the address word (the device's unknown count without one),
	// and on the unit and the ATM circuit of the cookie (the device's
	// lookup failures without one). Null: not counted.
	void (*dlci_output_stats)(ifd *d, uint32_t addr, uint32_t bytes, uint32_t packets);
	void (*atm_output_stats)(ifl *l, uint32_t cookie, uint32_t bytes, uint32_t packets);
	// The statistics the media keep of a device: the encapsulation
	// record of its first PPP unit or of its frame-relay state, and the
	// LMI statistics (WAN_LMI_STATS_LEN bytes, null none). Op 6 zeroes
	// them instead (and gives none).
	bool (*ppp_encap_stats)(ifd *d, int op, wan_encap_stats *out);
	bool (*fr_encap_stats)(ifd *d, int op, wan_encap_stats *out);
	const void *(*lmi_stats)(ifd *d, int op);
	// ATM: a VC (its VPI/VCI word) of a unit opened in its device's
	// circuit tree with its shaping parameters (null, or 148 bytes): 0
	// with its cookie (network byte order; read as a backup's channel)
	// and its circuit record (null for none); closed and found by that
	// cookie. The families' VC maps of every ATM unit use these.
	int (*atm_vc_add)(ifl *l, uint32_t vc, uint32_t *cookie, const uint8_t *params, ifvc **out);
	void (*atm_vc_delete)(ifl *l, uint32_t cookie);
	bool (*atm_vc_find)(ifd *d, uint32_t cookie);
};
extern const wan_media_ops *wan_media;

// The medium's output counts (wan_media_ops), where it keeps them.
inline void
wan_dlci_output_stats(ifd *d, uint32_t addr, uint32_t bytes, uint32_t packets)
{
	if (wan_media != nullptr && wan_media->dlci_output_stats != nullptr)
		wan_media->dlci_output_stats(d, addr, bytes, packets);
}
inline void
wan_atm_output_stats(ifl *l, uint32_t cookie, uint32_t bytes, uint32_t packets)
{
	if (wan_media != nullptr && wan_media->atm_output_stats != nullptr)
		wan_media->atm_output_stats(l, cookie, bytes, packets);
}

// The ATM VC operations of the media (wan_media_ops): ENXIO, nothing
// and false without them.
inline int
wan_atm_vc_add(ifl *l, uint32_t vc, uint32_t *cookie, const uint8_t *params, ifvc **out)
{
	if (out != nullptr)
		*out = nullptr;
	if (wan_media == nullptr || wan_media->atm_vc_add == nullptr)
		return ENXIO;
	return wan_media->atm_vc_add(l, vc, cookie, params, out);
}
inline void
wan_atm_vc_delete(ifl *l, uint32_t cookie)
{
	if (wan_media != nullptr && wan_media->atm_vc_delete != nullptr)
		wan_media->atm_vc_delete(l, cookie);
}
inline bool
wan_atm_vc_find(ifd *d, uint32_t cookie)
{
	return wan_media != nullptr && wan_media->atm_vc_find != nullptr &&
	    wan_media->atm_vc_find(d, cookie);
}

// The device's kind, or WAN_NONE for a device not of these media.
inline wan_kind
wan_kind_of(const ifd *d)
{
	return wan_media != nullptr && d != nullptr ? wan_media->kind_of(d) : WAN_NONE;
}
// Whether the device is a link-services or multilink PIC, whose bundle
// units the PIC numbers.
inline bool
wan_bundle_pic(const ifd *d)
{
	const wan_kind k = wan_kind_of(d);
	return k == WAN_LS || k == WAN_ML;
}
// The unit's record, or null.
inline wan_unit *
wan_unit_of(const ifl *l)
{
	return wan_media != nullptr && l != nullptr ? wan_media->unit_of(l) : nullptr;
}
// A field of the unit's record: wan_unit_field(l, &wan_unit::wu_addr); 0
// for a unit without a record.
template <class T>
T
wan_unit_field(const ifl *l, T wan_unit::*field)
{
	const wan_unit *u = wan_unit_of(l);
	return u != nullptr ? u->*field : T{};
}
[[nodiscard]] int if_pfe_ls_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps,
    int prepend, uint8_t *hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps,
    int prepend, uint8_t *hdr, int *len);
[[nodiscard]] int if_pfe_ml_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps,
    int prepend, uint8_t *hdr, int *len);

// ATM: the VC header of a unit on a device of kind k for the VC word
// (VPI << 16 | VCI): first generation the four bytes of the cell header
// without HEC (GFC 0, PTI 0, CLP 0); second generation a 32-bit VC index
// word (the VC word) and then the cell header. Returns its length.
int wan_atm_header(wan_kind k, uint32_t vc, uint8_t *out);

// RFC 2684 bridged Ethernet on ATM: the LLC/SNAP header's first six
// bytes, then 00 and the PID (0x07 without the FCS), then a 2-byte pad.
inline constexpr uint8_t WAN_BRIDGED_LLC[6] = {0xaa, 0xaa, 0x03, 0x00, 0x80, 0xc2};
constexpr uint8_t WAN_BRIDGED_PID_NO_FCS = 0x07;
constexpr uint32_t WAN_BRIDGED_LLC_LEN = 10;
constexpr uint8_t WAN_ATM_ENCAPS_PPPOE = 61;	// ATM unit of PPPoE sessions
// Which PPPoE frame a carrier header goes in front of: the platforms
// differ in whose job the bridged LLC of an ATM carrier is.
enum wan_pppoe_frame : uint8_t { WAN_PPPOE_SESSION, WAN_PPPOE_DISCOVERY };
// Whether the kernel writes the bridged LLC and pad of an ATM unit of
// PPPoE encapsulation on a platform of product type product: session
// rewrites on types 16-18 and 22-32 only (elsewhere the engine frames the
// session), discovery frames on every type but 7, 8, 10 and 12 (whose
// cards add it).
constexpr bool
wan_pppoe_bridged_llc(wan_pppoe_frame f, int product)
{
	if (f == WAN_PPPOE_SESSION)
		return (product >= 16 && product <= 18) || (product >= 22 && product <= 32);
	return product != 7 && product != 8 && product != 10 && product != 12;
}
// The carrier's framing in front of a PPPoE frame of kind f on unit under
// (*len bytes into hdr): the VC header, and on an ATM unit of PPPoE
// encapsulation the bridged LLC with its pad where the platform wants it
// (wan_pppoe_bridged_llc); nothing on an Ethernet unit. 22 when hdr (room
// bytes) cannot hold the VC header and the LLC.
int wan_pppoe_carrier_header(const ifl *under, wan_pppoe_frame f, uint8_t *hdr, int room,
    int *len);
// Told of a unit about to be deleted that may carry PPPoE sessions
// (Ethernet and ATM units); installed by the PPPoE layer, null without it.
extern void (*wan_pppoe_carrier_deleted)(ifl *under);

// A unit's DLCI registered with the frame-relay device: 0, or 12 without
// memory (6 without the media module); and its removal.
[[nodiscard]] int fr_dlci_add(ifl *l, uint32_t addr);
void fr_dlci_delete(ifl *l, uint32_t addr);
uint32_t fr_dlci_get_chan(ifd *d, uint32_t addr);
// Tells the device's circuit notification of a mapped DLCI (1 added, 2
// going): its refusal, or 0 when the device has none.
[[nodiscard]] int fr_dlci_notify(ifl *l, uint32_t addr, int action);

// The device's MTU (its media record), 0 without one.
uint32_t wan_ifd_mtu(const ifd *d);
// Writes the rcvidx word of every packet of the chain.
void mfr_set_rcvidx(mbuf *chain, uint32_t value);

// What both families' bindings do with a packet behind a link header:
// the device's output (a device without one frees the packet: 50), in
// the form the fragment flush calls; and the header put in front of a
// whole packet, spare more bytes of room kept ahead of it for the layers
// below. The packet, or null without a buffer (m is then freed).
int wan_device_output(void *dev, mbuf *m);
mbuf *wan_hdr_prepend(mbuf *m, const uint8_t *hdr, int hdrlen, int spare);
// A u16 length field at off in the frame's first buffer (the header's),
// set to the bytes after it (PPPoE's payload length); off -1: none.
void wan_hdr_set_length(mbuf *m, int off);

} // namespace kernel
