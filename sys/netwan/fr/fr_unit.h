#pragma once
// The frame-relay steps of the WAN device layer's device and unit
// configuration (netwan/if_wan.h calls them for frame-relay devices;
// each does nothing on another device).

#include "netwan/fr/fr_var.h"

namespace kernel {

// Before a unit is made: 22 for both point-to-point and no own DLCI, 39
// without an address when it needs one, 48 for DLCI 0, 34 for another
// address length than the device's units use.
[[nodiscard]] int fr_unit_check(ifd *d, uint32_t flags, bool has_addr, uint32_t hdlci);
// The unit encapsulation a request asks for (0: none given) as the unit
// keeps it: plain (10, also for 0), 11, PPP (12), the cross-connects (13,
// 36, 71), 48 and Ethertype (70); 0 for any other, which is refused (22).
uint8_t fr_unit_encaps(uint8_t requested);
// The unit is attached: its DLCI goes into the tree (its error: the
// caller undoes the unit); the first unit starts the device's LMI.
[[nodiscard]] int fr_unit_added(ifl *l);
// Before a change takes effect: 22 for a flag or DLCI change under
// families, 39 and the address errors as above.
[[nodiscard]] int fr_unit_changing(ifl *l, uint32_t flags, bool has_addr, uint32_t hdlci);
// After it: the DLCI rebound, an asynchronous PVC status when the unit's
// down flag changed, the unit's DLCI active as the flags say.
[[nodiscard]] int fr_unit_changed(ifl *l, uint32_t old_flags, uint32_t old_dlci, bool has_addr);
// Before the unit goes: its DLCI leaves the tree. After it: the last unit
// stops the device's LMI.
void fr_unit_deleting(ifl *l);
void fr_unit_deleted(ifd *d);
// The unit's own DLCI as the tree keys it: false for a unit of a device
// that is not frame relay or a unit without a DLCI of its own.
bool fr_unit_dlci_key(const ifl *l, uint32_t *key);

} // namespace kernel
