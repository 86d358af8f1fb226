#pragma once
// What the interface model asks of the dialer layer: the monitor list of
// units with a dialer activity filter, and a dialer unit's filter state.
// The dialer layer installs its hooks when it starts; without it there are
// no dialer units, so the list calls do nothing and no unit is connected.

#include "sys/types.h"

namespace kernel {

struct ifl;

// A dialer unit's filter state, owned by the dialer layer.
struct dialer_filter_state {
	uint8_t dfi_flags;	// DFI_* below
	uint32_t dfi_timer;	// idle timer word
};

enum : uint8_t {
	DFLT_PFE_CONNECT = 0x01,	// the engine asked for the connection
	DFLT_KERNEL_CONNECT = 0x02,	// the kernel asked
	DFI_ACTIVE = 0x03,
	DFLT_IDLE = 0x04,
	DFI_INET = 0x08,	// a family's filter bit: IPv4, IPv6, family 37
	DFI_INET6 = 0x10,
	DFI_AF37 = 0x20,
	DFI_FAMILIES = 0x38,
};

struct if_dialer_hooks {
	void (*add_to_list)(uint32_t iflidx);
	void (*remove_from_list)(uint32_t iflidx);
	dialer_filter_state *(*get_filter_info)(ifl *l);
	bool (*connected)(ifl *l);
	void (*interesting)(ifl *l, int family);
};
extern const if_dialer_hooks *if_dialer;

void dflt_add_to_list(uint32_t iflidx);
void dflt_remove_from_list(uint32_t iflidx);
dialer_filter_state *dflt_get_filter_info(ifl *l);
bool is_dialer_connected(ifl *l);
// An outgoing packet of the family (2, 28 or 37) matched a dial-on-demand
// filter of unit l.
void dflt_process_interesting_pkt_trigger(ifl *l, int family);

// The filter bit of a family in the dialer filter state; 0 for others.
uint8_t dflt_family_bit(int af);

} // namespace kernel
