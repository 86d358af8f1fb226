#pragma once
// The life of a PPP unit as the configuration drives it: made, its
// flags changed, the daemon's state TLVs of a unit request, and deleted
// with an LCP Terminate-Request so that the peer does not wait for its
// keepalives to time out.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct sppp;
struct uppp_ka_opts;
struct if_pfe_ifl_config_req;

// A new PPP unit with record sp: a unit or device that negotiates
// nothing is open at once; else its LCP starts initial, layer 1 is ready
// and its keepalive options (null: the defaults) apply.
void uppp_ifl_add(ifl *l, sppp *sp, uint32_t add_flags, const uppp_ka_opts *ka);
// Leaving: off the keepalive list, the peer told (unless the unit sends
// no Terminate-Request), and out of its bundle.
void uppp_ifl_delete(ifl *l, sppp *sp);
// Whether the unit must not send a Terminate-Request: a redundant unit
// that is not the active one being deleted with its device present, or
// the no-terminate-request option.
bool uppp_ifl_lcp_no_term_req(const ifl *l, const sppp *sp, bool deleting);
// The Terminate-Request of a unit going down: a device change (device:
// true) bringing down bit 0x2 in bits and flags while the device was up,
// or a unit change (bit 0x1) bringing down while the unit was up.
void uppp_ifl_change_callback(ifl *l, uint32_t bits, uint32_t flags, bool device);
// A configuration change's flags: the down and administrative bits
// follow; on a backup engine's active unit hard down follows too, the
// unit joining, coming up in or leaving its bundle. *mask |= 0x1 on a
// change. 0.
[[nodiscard]] int uppp_ifl_change_flags(ifl *l, sppp *sp, uint32_t flags, uint32_t *mask);
// The daemon's state TLVs of a unit request (format, TLVs and length of
// the request's information block; none: 0): applied, then keepalives
// started or stopped by LCP. *mask collects UPPP_CH_*. 22 for a bundle
// unit, else 0 or the TLVs' error.
[[nodiscard]] int uppp_ifl_change(ifl *l, sppp *sp, uint8_t format, const uint8_t *tlvs,
    uint32_t len, uint32_t *mask);
// The daemon's state TLVs an add request carries for a new PPP unit
// whose record is attached: applied as a change would apply them. 0 when
// the request has none, else as uppp_ifl_change.
[[nodiscard]] int uppp_ifl_add_handle_tlvs(ifl *l, const if_pfe_ifl_config_req &r);

} // namespace kernel
