#pragma once
// The product: the chassis the routing engine sits in, read from the
// chassis EEPROM on the system-management bus (or, for simulations and lab
// set-ups, from the boot environment), with the limits the forwarding-
// engine code reads and the RE's late properties.

#include "sys/types.h"

namespace kernel {

constexpr uint8_t CHASSIS_EEPROM_ADDR = 0x57;
constexpr uint8_t RE_EEPROM_ADDR = 0x54;
constexpr uint8_t CHASSIS_IOEXP_ADDR = 0x27;
constexpr int CHASSIS_EEPROM_LEN = 116;
constexpr uint32_t AGG_MAX_LINKS = 8;
constexpr uint64_t AGG_MAX_BANDWIDTH = 159232000000ull;

// The product type (the chassis model), fixed after start-up; 1 until
// identification.
extern int vlx_product_type;
// hw.product.model: the model text of the type.
extern char product_model[64];

// Set when the product comes from the boot environment (a simulation or
// a lab set-up); hw.product.simulation.
extern int vlx_product_simulation;
// The boot variables "bevrin_simulation" (read on the Ulvar) and
// "orvis_simulation".
extern int vlx_bevrin_simulation;
extern int vlx_orvis_simulation;

// The other routing engine of the chassis: 1 present, 0 absent, -1 not
// determined (hw.ore.present is the management software's own view).
extern int vlx_ore_present;

// Product limits (hw.product.*).
extern int32_t vlx_chassis_max_fpc_slots;
extern uint32_t vlx_router_max_fpc_slots;
extern int32_t vlx_router_max_pfe_per_fpc;
extern int32_t vlx_router_max_lcc_slots;
// The aggregate limits: member links of an aggregated Ethernet device and
// of any other aggregate, and an aggregate's bandwidth (bits a second).
// Product identification sets them; the forwarding-engine platform raises
// the link counts on the products that take more members.
extern uint32_t ae_max_links, agg_max_links;
extern uint64_t agg_max_bandwidth;
// Read-write overrides of the two line-card figures; 0: computed.
extern int vlx_override_lcs_per_nic;
extern int vlx_override_ports_per_lc;

// What identification asks of the layers above the board, which install
// these at start-up (none: nothing to do): routing on private next hops
// (the lab routing engine), and the interface-state journal's trace from
// boot (the multichassis kinds).
extern void (*prodinfo_route_private_nh)();
extern void (*prodinfo_trace_ifstate)();

// len bytes at off of the chassis EEPROM (or of the RE's own, at
// RE_EEPROM_ADDR); 0, or an error number when the bus or the device does
// not answer.
[[nodiscard]] int vlx_chassis_eeprom_read(uint8_t *buf, int off, int len);
[[nodiscard]] int vlx_re_eeprom_read(uint8_t *buf, int off, int len);

// The line-card figures of the switching products.
int vlx_lcs_per_nic();
int vlx_ports_per_lc();
int vlx_product_has_lc();

// The product's identification, from the boot environment alone: 1 when
// that decided the product, 0 when the chassis EEPROM must.
int vlx_product_ulvar_or_simulation();
// The boot variable "cid": 1 when present (stored in *id, 0 when out of
// range), else 0.
int vlx_get_chassis_id_from_boot_arg(int *id);
// The chassis readers: 0 or the kind, -1 on failure (with its message).
int cb_tolan_chassis_type();
int vlx_galtor_get_chassis_id();
int vlx_tolan_get_chassis_id();

// The identification itself; start-up runs it through vlx_set_prodinfo.
void platform_set_prodinfo();
void vlx_set_prodinfo(void *);

// Pulses the SCB reset line (the Sevrin chassis only) and the OSTREL NMI
// line; the router call's requests. Return 0.
int scb_restart();
int ostrel_nmi();

// Start-up, after device configuration: the board's late properties.
void platform_set_re_misc_properties();
void vlx_set_re_misc_properties(void *);

} // namespace kernel
