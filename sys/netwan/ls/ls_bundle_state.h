#pragma once
// The up and down state of a bundle unit of an ls-, lsq-, rlsq- or ml-
// device as its configuration sets it: a master's new bundle starts down
// and comes up through its members (the multilink layer's link state);
// a new minimum of links takes an up bundle down or brings a down one up.

#include "sys/types.h"

namespace kernel {

struct ifl;

// A bundle unit of a "dl" device, which keeps the down flag its request
// gave it: its call brings it up.
bool ls_dialer_bundle(const ifl *l);

// A new MLPPP or MLFR bundle unit on a master engine: unless it is a
// dialer bundle its down flag (0x1) is set, its bundle-up mark cleared,
// and the unit is reported. The change flags reported: 0x11 when the
// down flag was set here, else 0x10; 0 on a backup engine, which follows
// its master, and for a unit of an MFR bundle device, whose device holds
// the state.
uint32_t ls_bundle_start_down(ifl *l);

// The minimum-links option of an existing bundle unit changed from
// old_min: an up bundle with too few members up sends link down for each
// up member, then bundle down; a down bundle with enough sends bundle
// up, then link up for each up member. *change gets the unit's change
// flags (0x11, or 0x10 for a dialer bundle going down; 0 when nothing
// changed). 0, or the failed bundle message's error (logged).
[[nodiscard]] int ls_bundle_min_links_change(ifl *l, uint8_t old_min, uint32_t *change);

} // namespace kernel
