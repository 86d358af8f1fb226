#pragma once
// The address space a CardBus function's BARs get: one region per kind
// (prefetchable memory, other memory, I/O) from the bridge, carved
// largest BAR first so that the bridge's two windows stay compact, and
// the bridge's interrupt; and all of it given back on removal.

#include <cstdint>

#include "sys/bus.h"

namespace kernel {

struct cardbus_res_target {
	device_t cbdev;			// the CardBus bus; its parent is the bridge
	resource_list *rl;		// the function's BARs (identifier = register)
	uint16_t mprefetchable;		// bit n: BAR 0x10 + 4n; bit 8: the ROM
	void *arg;
	void (*cfg_write)(void *arg, int reg, uint32_t value, int width);
	uint8_t *intline;		// the record's interrupt line
};

// 0; 5 when the bridge has no region or interrupt for them; 12 when a BAR
// does not fit its region.
[[nodiscard]] int cardbus_alloc_resources(cardbus_res_target *t);
void cardbus_release_all_resources(cardbus_res_target *t);

extern int cardbus_debug;	// hw.cardbus.debug
extern int cardbus_cis_debug;	// hw.cardbus.cis_debug

} // namespace kernel
