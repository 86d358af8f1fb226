#pragma once
// Keepalive configuration and reset of PPP units: the options record of
// the device configuration (type 23) and the device changes that start
// the keepalive count afresh.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;

constexpr uint16_t SPPP_KA_OPTIONS_TYPE = 23;
struct uppp_ka_opts {
	int16_t interval;	// seconds; 0 or below: 10
	uint8_t up_count;	// 0: 1
	uint8_t down_count;	// 0: 3
};
static_assert(sizeof(uppp_ka_opts) == 4 && offsetof(uppp_ka_opts, down_count) == 3);

// Applies the options (null: the defaults); *interval_changed and
// *count_changed tell what moved. A listed unit whose interval changed is
// requeued so that its next keepalive follows the new interval.
void uppp_ifl_keepalive_config(ifl *l, const uppp_ka_opts *o, bool *interval_changed,
    bool *count_changed);

// The options of device d's saved keepalive record (a link-level
// address record of type 23: its options after the head and the name,
// all within its length), or null for the defaults.
const uppp_ka_opts *sppp_saved_ka(const ifd *d);
// The keepalive configuration of a PPP or Cisco HDLC device: ka is the
// saved record's structure (null: none), applied to the unit l (null:
// the device's). A PPP member whose interval or down count changed makes
// its bundle recompute the bundle's keepalive. 0.
int sppp_ka_config(ifd *d, void *l, const uint8_t *ka);
// A Cisco HDLC unit's options (null: the defaults); a changed interval
// puts the listed unit back so that its next keepalive follows it.
void sppp_ka_config_value(ifl *l, const uppp_ka_opts *o);

// Device change bits of a keepalive reset.
enum : uint32_t { UPPP_KA_RESET = 0x1, UPPP_KA_LOOP_CLEAR = 0x4, UPPP_KA_RESTART = 0x10 };
// The reset of a PPP unit on device d by the change bits; the result has
// 0x2 when the device changed. A null device resets the unit alone (its
// own device's state left as it is).
uint32_t uppp_ifl_reset_ka(ifl *l, ifd *d, uint32_t bits);
uint32_t uppp_ifl_handle_ifd_modifications(ifd *d, uint32_t bits, ifl *l);
// The keepalive reset of a PPP or Cisco HDLC device by the change bits:
// the unit takes the device's keepalive word; a PPP unit then resets as
// above; for Cisco HDLC, UPPP_KA_LOOP_CLEAR lifts the link down of device
// and unit (and the families' hard down) and UPPP_KA_RESET also clears
// the loop and starts the counts and sequences afresh. The result has
// 0x2 when the device changed.
uint32_t sppp_reset_ka(ifd *d, uint32_t bits);

} // namespace kernel
