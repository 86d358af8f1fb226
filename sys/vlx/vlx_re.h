#pragma once
// The current routing-engine descriptor: the board's feature words, the
// PCI slot maps that order its Ethernet ports, and what the platform
// needs to form the internal Ethernet addresses. No board model fills it
// yet: this_re stays null, which reads as a board without any feature.

#include "sys/types.h"

namespace kernel {

// One port of a PCI slot map; a location key of RE_SLOT_MAP_END ends it.
struct re_slot_map {
	uint32_t location;
	uint8_t enable;		// set by the platform when the chassis uses the port
	uint8_t bus;
	uint8_t slot;
	uint8_t function;
	uint8_t unit;
	uint8_t pad[3];
};
static_assert(sizeof(re_slot_map) == 12);
static_assert(offsetof(re_slot_map, enable) == 4);
static_assert(offsetof(re_slot_map, bus) == 5);
static_assert(offsetof(re_slot_map, slot) == 6);
static_assert(offsetof(re_slot_map, function) == 7);
static_assert(offsetof(re_slot_map, unit) == 8);

constexpr uint32_t RE_SLOT_MAP_END = 0xff;

// Bits of the first feature word.
enum : uint32_t {
	RE_F_SIO_SWAP = 0x00000800,	// exchange serial units 1 and 2
	RE_F_INTERNAL_MAC = 0x00100000,	// the platform forms internal addresses
};

struct re_desc {
	uint32_t re_features[2];
	const re_slot_map *re_fxp_map;	// null: the model has none
	const re_slot_map *re_em_map;
	uint8_t re_slot;		// the engine's slot in the chassis
	const char *re_to_pfe_name;	// interface names of the internal ports
	const char *re_to_ore_name;
};

extern const re_desc *this_re;

// The routing-engine type word: 0 when no routing-engine model is set,
// non-zero on a real routing engine.
extern uint32_t vlx_re_type;

inline bool
re_has_feature(uint32_t bit)
{
	return this_re != nullptr && (this_re->re_features[0] & bit) != 0;
}

// Writes the internal address of the port named name and returns 1 when
// the name begins with the to-forwarding-engine or to-other-engine port
// name; returns 0 and leaves mac alone otherwise.
int vlx_form_re_mac_addr(const char *name, uint8_t *mac);

} // namespace kernel
