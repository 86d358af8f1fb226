#pragma once
// The Ethernet media module: the ports of the forwarding engines that
// carry Ethernet ("fe-", "ge-", "xe-"), their device records and the
// checks of their media changes.

#include "net/if_var.h"
#include "netpfe/if_pfe_ctx.h"
#include "sys/types.h"

namespace kernel {

// A served port type: its label, speed, mode and filter limits.
struct ge_port {
	uint16_t gp_type;
	const char *gp_label;
	uint64_t gp_speed;	// bits per second
	uint8_t gp_mode;
	uint16_t gp_dst_filters;
	uint16_t gp_src_filters;
	bool gp_wan_phy;
};
// Null for a port type the module does not serve.
const ge_port *ge_port_find(uint16_t porttype);
// Ports that take flexible VLAN tagging and send VLAN state.
bool ge_tagged_vlan_port(uint16_t porttype);

// The option record: its first 52 bytes are the value of option TLV 33.
struct ge_options {
	uint8_t go_bytes[16];
	uint16_t go_tpid[16];	// TPID table; 0x8100 x 4 on port types 77, 88, 89
	uint16_t go_opt302;
	uint16_t go_opt303;
	uint32_t go_filter_count;
};
static_assert(offsetof(ge_options, go_tpid) == 16);
static_assert(offsetof(ge_options, go_opt302) == 48);

// Module-private state of a port.
struct ge_state {
	uint32_t gs_alarms;	// bit 0: the link alarm
	uint32_t gs_llc2_units;
};

// Flexible VLAN tagging in the media flag word.
inline constexpr uint16_t IFD_LF_FLEX_VLAN = 0x0800;

// A refused MTU is logged; the caller does not take it.
bool if_pfe_ge_valid_mtu(const ifd *d, uint32_t mtu);
bool if_pfe_ge_valid_encap(uint16_t porttype, uint8_t encaps);

// The creator of the three prefixes: 0 with the attached device, 22 for a
// missing media record, bad slots, an unknown port type or a missing or
// bad MAC address, 12 when memory runs out; nothing survives a failure.
[[nodiscard]] int if_pfe_ge_ifd_add(ifd *creator, int op, int namelen, const char *name,
    const void *rq, ifd **out);
// The device method: 1 add refused (22), 2 change, 3 delete, 4 nothing.
[[nodiscard]] int if_pfe_ge_ifdconfig(ifd *d, int op, const void *rq);
// A media change: 0, 22 (MTU 0, bad request) or 45 (an encapsulation or
// tagging the port does not take); refused MTUs are logged and skipped.
[[nodiscard]] int if_pfe_ge_ifdconfig_change(ifd *d, const void *caller, const void *rq);
// The unit method: the Ethernet binding and the unit's engine extension.
[[nodiscard]] int if_pfe_ge_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);

extern const if_pfe_driver if_pfe_ge_driver;
extern const if_pfe_msg_entry *const if_pfe_ge_msg_block;
[[nodiscard]] int if_pfe_ge_attach();

} // namespace kernel
