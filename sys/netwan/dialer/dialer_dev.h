#pragma once
// The dialer media module: "dl" devices (port type 68) made by the WAN
// device creator with the dialer's unit configuration and output, the
// dialer option TLV of their unit, and the unit's channel on its
// subordinate device (an ISDN B channel, port types 60 and 93, or the
// modem, 98), whose media tell which dialer owns them.

#include "sys/module.h"
#include "sys/types.h"

namespace kernel {

struct pfe_peer;

struct ifd;
struct ifl;
struct mbuf;

struct if_stats_desc;

// The owner of an ISDN B channel or of the modem: its dialer device and
// unit, or null. Installed by those media; without them no subordinate
// names a dialer.
extern ifd *(*if_isdn_get_dialer)(ifd *sub, ifl **out);
extern ifd *(*if_modem_get_dialer)(ifd *sub, ifl **out);
ifd *if_sub_ifd_get_dialer(ifd *sub, ifl **out);

// The creator of "dl" devices: 22 without a media record, for a slot
// other than 255, a PIC of 4 or more or a port type other than 68 and 51
// (a multilink dialer, made by the link-services module). Device option
// TLVs are refused.
[[nodiscard]] int dl_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq,
    ifd **out);
// The unit configuration of a multilink dialer device: the link-services
// module's, each bundle unit made with its dialer block (12 without
// memory, nothing kept) and deleted with it.
[[nodiscard]] int dl_ml_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// The per-engine update of a multilink dialer's bundle unit: the
// link-services module's, then, for a unit with its dialer block, the
// block's idle time-out to the engine (the error of the first that fails).
[[nodiscard]] int dl_ml_iflupdate(ifl *l, int op, pfe_peer *peer);
// A device change of a dialer keeps its encapsulation, PPP or Cisco HDLC:
// 22 for another (logged); 0 for every other device and request.
struct if_pfe_media;
[[nodiscard]] int dl_ifdconfig_check(const ifd *d, const if_pfe_media *media);
// A multilink dialer's port type (51); whether the unit may name a
// subordinate (its device is a dialer, port type 68).
bool dialer_is_multilink(uint16_t porttype);
// The device method of a dialer: a change checked as above, then the WAN
// layer's; ops as every medium's over that layer (if_wan_media_ifdconfig).
[[nodiscard]] int dl_ifdconfig(ifd *d, int op, const void *rq);
// The forwarding level of a dialer unit: the engines' record made or
// changed (ops 1, 2), released (3); 4 is 0, other ops 45.
[[nodiscard]] int if_pfe_dl_iflconfig(ifl *l, int op, const void *rq);
bool if_pfe_permit_subordinate(const ifl *l);
// The statistics method: a unit's media counters with the seconds to
// disconnect (dialer_msg.h); the rest as every WAN device's; -1 for
// kinds past 3.
[[nodiscard]] int if_pfe_dl_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// Its device part: as every WAN device's.
[[nodiscard]] int if_pfe_dl_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// The device information of a dialer: none (0).
int if_pfe_dl_devinfo(ifd *d, void *buf);
// The unit's option block (328 bytes, unaligned): idle time-out and
// redial delay stored, a changed subordinate's channel moved. 0 or 22.
[[nodiscard]] int dialer_options_update(ifd *d, ifl *l, const uint8_t *block);
// Adds (add 1) or removes the unit's channel on its subordinate: an added
// channel starts PPP when the subordinate carries and watches the
// families' dial-on-demand filters; a removed one stops PPP and the
// watch. 0, 22 for an add without a subordinate unit.
int if_pfe_dialer_chan_setup(ifd *d, ifl *l, ifd *sub, ifl *subl, int add);
// The channel of the unit with this index set up (op 1: the unit takes
// the subordinate's speed as its bandwidth and PPP starts when the
// subordinate carries) or removed (3: its next hops refreshed); a unit
// gone is logged on a set-up.
void dialer_chan_update_done(uint32_t ifl_index, int op);
// A subordinate device or its unit changed (op 3: removed).
void if_check_config_dialer_state(ifd *sub, int op);
// Output through the subordinate: 50 (the packet freed) when the unit,
// its subordinate or the subordinate's carrier is missing.
int if_pfe_dl_ttp_output(ifd *d, mbuf *m);
// The unit's information: TLV 139 with its option block, TLV 31 with
// its PPP link state (LCP first), TLV 153 with the interesting-traffic
// indication (0, 1 or 2; padded), then the PPP daemon's items. The
// length, the size needed with a null buf.
enum : uint16_t { DL_TLV_OPTIONS = 139, DL_TLV_PPP_STATE = 31, DL_TLV_INTERESTING = 153 };
constexpr uint32_t DIALER_INFO_LEN = 368;
int if_pfe_dialer_linfo(ifl *l, void *buf, int privileged);
// Start-up: the dialer's hooks, the "dl" creator and the dialer's
// IF-management subtypes (once; the prefix taken is the error).
int dialer_initialize();
void if_pfe_dialer_attach(void *);
// Module events: load initializes, unload is refused (22).
int if_pfe_dialer_modevent(module_t, int event, void *);

} // namespace kernel
