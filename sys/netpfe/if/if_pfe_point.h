#pragma once
// Point changes of engine-backed devices, units and families (the
// generic methods media modules install), family up/down of a device and
// its sibling channels, the APS family-disable flag, and the unit
// information TLVs of interface replies.

#include "net/if_pointchange.h"
#include "net/if_var.h"

namespace kernel {

// Device flags of this layer.
enum : uint32_t { IFD_PFE_IFF_DOWN = 0x00000002, IFD_PFE_APS_DISABLE = 0x00010000 };
constexpr uint16_t IFTLV_APS = 206;
constexpr uint16_t IFLTLV_CCC_TCC = 82;

// The APS machinery's handler of a device point change's APS TLV: sets
// *change bit 0x01 when the device's configuration changed. Without one
// the TLV is refused as any other.
extern int (*if_pfe_aps_ifdpointchange_tlv)(ifd *d, const iftlv_hdr *tlv, uint32_t *change);

[[nodiscard]] int if_pfe_ifdpointchange(ifd *d, const if_pointchange *rq);
// The same with the medium's own device TLVs first: media(d, tlv,
// &change) gives 0 or its error for a TLV it takes (adding to the change
// mask), -1 for one it leaves to the generic handling.
using if_pfe_ifd_tlv_fn = int (*)(ifd *d, const iftlv_hdr *tlv, uint32_t *change);
[[nodiscard]] int if_pfe_ifdpointchange_media(ifd *d, const if_pointchange *rq,
    if_pfe_ifd_tlv_fn media);
[[nodiscard]] int if_pfe_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq);
[[nodiscard]] int if_pfe_iffpointchange(ifl *l, iff *f, const if_pointchange *rq);
// The two unit and family handlers as the Ethernet layer's point-change
// hooks; installed at start-up (ether_pfe_point).
struct ether_point_hooks;
extern const ether_point_hooks if_pfe_ether_point;

// The cross-connect status TLV of a unit point change: 22 for a TLV of
// another type or without a value, 45 when the device's media takes none.
[[nodiscard]] int if_pfe_ifl_ccc_tcc_info_tlv(ifd *d, ifl *l, const iftlv_hdr *tlv,
    uint32_t tlv_room);

// A device change handed to the media's own change handling (PPP kinds),
// or logged as ignored.
void if_pfe_ifd_change_callback(ifd *d, uint32_t change, uint32_t flags);

// Family up (up != 0) or down of one device; of a device and, for a
// channel, each following sibling channel.
void if_pfe_handle_ifd_iffdown(ifd *d, int up);
// What an MFR member device (encapsulation 39) does when its families go
// up or down: (d, new & 0x2, old & 0x2). Set by the MFR media; none: nothing.
extern void (*if_pfe_mfr_link_iffdown)(ifd *d, uint32_t flags, uint32_t oflags);
void if_pfe_ifd_iffdown(ifd *d, int up);

// The number after ':' in the device name as a signed byte; -1 without.
int if_pfe_ifd_channel_number(const ifd *d);
bool if_pfe_ifd_is_channel(const ifd *d);

bool if_pfe_check_iff_aps_disable(const ifd *d);
// value non-zero allows the families, zero disables them.
void if_pfe_set_iff_aps_disable(const int *value, ifd *d);

// Unit information TLVs: with buf null the length they take, else written
// at buf (room bytes) and their length; 0 when they do not fit.
int if_pfe_linfo(int op, ifl *l, uint8_t *buf, uint32_t room);
// The linfo method shape.
int if_pfe_ifl_linfo(ifl *l, void *buf, int);

} // namespace kernel
