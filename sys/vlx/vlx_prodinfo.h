#pragma once
// The product: the chassis the routing engine sits in, read from the
// chassis EEPROM on the system-management bus.

#include "sys/types.h"

namespace kernel {

constexpr uint8_t CHASSIS_EEPROM_ADDR = 0x57;

// The product type (the chassis model), fixed after start-up.
extern int vlx_product_type;

// Set when the product comes from the boot environment (a simulation or
// a lab set-up); hw.product.simulation.
extern int vlx_product_simulation;

// The other routing engine of the chassis: 1 present, 0 absent, -1 not
// determined (hw.ore.present is the management software's own view).
extern int vlx_ore_present;

// Product limits (hw.product.*); the FPC slots of the router are the
// interface core's own (vlx_router_max_fpc_slots).
extern int32_t vlx_chassis_max_fpc_slots;
extern int32_t vlx_router_max_pfe_per_fpc;
extern int32_t vlx_router_max_lcc_slots;

// len bytes at off of the chassis EEPROM; 0, or an error number when the
// bus or the device does not answer.
[[nodiscard]] int vlx_chassis_eeprom_read(uint8_t *buf, int off, int len);

// Start-up, after device configuration: the board's late properties.
void vlx_set_re_misc_properties(void *);

} // namespace kernel
