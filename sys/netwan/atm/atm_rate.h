#pragma once
// What the ATM media module asks of the layer while it opens circuits on
// the card: the shaping check against the card family's ranges, the cell
// header word of a circuit, and a reference-counted map of 32-bit keys to
// 32-bit values.

#include "netwan/atm/atm_var.h"

namespace kernel {

// PIC types of the second card family, whose ranges are wider.
bool atm_corra_family(uint16_t pictype);
// 0, or 22 (logged) when the parameter block's rates or burst lie outside
// the ranges of the device's port type and card family.
[[nodiscard]] int atm_check_rates(const ifd *d, const aifd *a, const uint8_t *params);
uint32_t atm_get_hdr(const ifd *d, uint32_t vpi, uint32_t vci, uint32_t pti, uint32_t clp,
    bool vp_mode);

struct atm_map_node {
	uint8_t bt_bit;
	uint16_t refcnt;
	atm_map_node *bt_left, *bt_right;
	uint32_t bt_key;
	uint32_t value;
};
// 0 new, 12, 34 at 255 references, 48 the key maps to another value, or
// the references held before.
[[nodiscard]] int atm_map_insert(atm_map_node **root, uint32_t key, uint32_t value);
void atm_map_delete(atm_map_node **root, uint32_t key);
uint32_t atm_map_find(atm_map_node *root, uint32_t key);

} // namespace kernel
