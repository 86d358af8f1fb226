#pragma once
// The forwarding processors on the host's PCI bus as the slot-lock
// clean-up sees them: their memory windows, mapped, with the processor-
// local address range each shows.

#include "sys/types.h"

namespace kernel {

struct pfpc_window {
	uint32_t phys;		// bus address from the base address register
	void *vaddr;		// host mapping; null: none
	uint32_t local_start;	// processor-local range shown, end exclusive
	uint32_t local_end;
	uint32_t size;		// mapped length
};

constexpr int PFPC_WINDOWS = 5;

struct pfpc_card {
	pfpc_window windows[PFPC_WINDOWS];
	int nwindows;
	int first_window;	// the first the translation searches
	uint8_t slot;		// logical slot
};

// The host address of a processor-local address, or null.
void *pfpc_get_vaddr(const pfpc_card *card, uint32_t local);

// When pid holds a read entry on the card's slot: clears the slot's
// clean-up pair, marks the slot as needing reload and releases pid's locks.
void pfpc_check_and_clean(pfpc_card *card, int32_t pid);

// Builds the card of each PowerQUICC II and IXP4xx processor on the PCI
// bus, runs action on it and unmaps its windows.
using pfpc_action = void(pfpc_card *card, int32_t pid);
void pfpc_walk(pfpc_action *action, int32_t pid);

// Where the walk maps device memory; the machine's mapping by default.
extern void *(*pfpc_mapdev)(uint32_t pa, uint32_t len);
extern void (*pfpc_unmapdev)(void *va, uint32_t len);

// The processors the walk knows.
constexpr uint16_t PFPC_PQ2_VENDOR = 0x1057, PFPC_PQ2_DEVICE = 0x18c1;
constexpr uint16_t PFPC_IXP_VENDOR = 0x8086, PFPC_IXP_DEVICE = 0x8500;

} // namespace kernel
