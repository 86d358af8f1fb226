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
#include "net/if_wan_media.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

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

// The device creator of every prefix but "at-" (the routing socket's device add);
// the start-up registers it with if_wan_attach, which a second call
// leaves as it is.
[[nodiscard]] int if_wan_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq,
    ifd **out);
void if_wan_attach(void *);
// The layer's device method, for the media modules whose own method ends
// in it.
[[nodiscard]] int if_wan_ifdconfig(ifd *d, int op, const void *rq);
// The device method of a medium over this layer's: op 1 22 (devices come
// from their creators), 2 the medium's change, 3 its delete (null: this
// layer's own), 4 (an update of nothing) 0, other ops 45.
using wan_ifd_change_fn = int (*)(ifd *d, int op, const void *rq);
using wan_ifd_delete_fn = int (*)(ifd *d);
[[nodiscard]] int if_wan_media_ifdconfig(ifd *d, int op, const void *rq, wan_ifd_change_fn change,
    wan_ifd_delete_fn del);
// A medium's delete: refused with 16 while the device has units, after
// logging msg (with the device's name) at priority prio when the device
// traces the flag (0: always); else this layer's delete.
[[nodiscard]] int if_wan_ifd_delete_idle(ifd *d, int prio, uint32_t flag, const char *msg);

// The frame-relay record's place in a frame-relay device, null for
// another device.
struct fr_dev;
fr_dev **wan_fr_slot(const ifd *d);

// A unit of device d from its request with the given flags and
// encapsulation (0: the request's, else the device's): allocated,
// its medium parsed, attached and given to the engines (0, or the error,
// nothing left behind); and undone (detached and released). The medium of
// a change request: 0 or 22 for a malformed link address.
struct ifl_msg;
struct if_pfe_ifl_config_req;
[[nodiscard]] int wan_ifl_make(ifd *d, const ifl_msg *msg, uint32_t flags, uint8_t encaps,
    const if_pfe_ifl_config_req &r, ifl **out);
void wan_ifl_unmake(ifl *l);
// The first steps of a unit add on device d: 22 without a request, the
// request's decode error, 17 when the unit exists; 0 with *r decoded.
[[nodiscard]] int wan_ifl_add_request(ifd *d, const ifl_msg *msg, if_pfe_ifl_config_req *r);
// Whether a unit may go: 19 for none, 56 while it has families.
[[nodiscard]] int wan_ifl_delete_check(const ifl *l);
[[nodiscard]] int wan_ifl_medium(ifd *d, ifl *l, const ifl_msg *msg);

// The binding link type of the unit's families (IFF_LINK_*), 0 for none.
uint8_t wan_link_of(const ifl *l);

// The family dispatcher every device of this layer installs: the binding
// of (the unit's link type, the family byte), 46 when none. The media's
// dispatchers are this one.
[[nodiscard]] int wan_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);
inline constexpr auto &fr_iffconfig = wan_iffconfig;
inline constexpr auto &sppp_iffconfig = wan_iffconfig;
inline constexpr auto &pppoe_iffconfig = wan_iffconfig;
inline constexpr auto &vp_iffconfig = wan_iffconfig;
inline constexpr auto &if_pfe_ls_mfr_iff_config = wan_iffconfig;
inline constexpr auto &if_pfe_ls_mlppp_iff_config = wan_iffconfig;
inline constexpr auto &if_pfe_lsx_iffconfig = wan_iffconfig;

// Frames the engines hand up: strips the unit's link header and hands
// the packet to its protocol's receive path (IPv4, IPv6), which makes
// every check of an arriving packet; anything else is dropped and
// counted on the device. Always consumes the frame.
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

} // namespace kernel
