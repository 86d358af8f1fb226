#pragma once
// Which of the two lsq PICs behind a redundant lsq device carries its
// bundles: the state machine over the children's joins, leaves, health
// and the operator's switch, the request that tells the engines, and
// which child the device's aggregate state leaves out.

#include "sys/types.h"

namespace kernel {

enum : uint8_t {
	RLSQ_WAIT_FOR_PRIMARY = 1,
	RLSQ_PRIMARY_ACTIVE = 2,
	RLSQ_SECONDARY_ACTIVE = 4,
	RLSQ_READY = 8,
};
enum : int {
	RLSQ_EV_IFF_ADD = 1,
	RLSQ_EV_IFF_DELETE = 2,
	RLSQ_EV_HSTATUS_UP = 3,
	RLSQ_EV_HSTATUS_DOWN = 4,
	RLSQ_EV_IFD_DELETE = 5,
	RLSQ_EV_CLI_SWITCH = 6,
};
inline constexpr uint32_t RLSQ_HEALTH_UP = 1, RLSQ_HEALTH_DOWN = 2;

const char *rlsq_state_to_str(uint8_t state);
const char *rlsq_state_to_str_log(uint8_t state);
const char *rlsq_ev_to_str(int event);
const char *rlsq_ev_to_msg(int event);

// One event on child C of a redundant device in state `state`; O is the
// other child (absent: other false, its health down).
struct rlsq_step_in {
	int event;
	uint8_t state;
	bool primary;		// C is the configured primary
	bool active;		// C's active flag
	uint32_t health;	// C's PIC health word
	bool other;
	bool other_active;
	uint32_t other_health;
	bool replica;		// a routing engine that receives replicated state
};
struct rlsq_step_out {
	uint8_t state;
	bool active, other_active;
};
// The transition table; a state left as it was changes nothing else.
rlsq_step_out rlsq_step(const rlsq_step_in &in);

// The body of the engines' redundancy request: the device's index, the
// primary's and secondary's (0 absent), and 0x04 / 0x08 for the state.
void rlsq_update_body(uint8_t body[68], uint32_t rlsq_index, uint32_t primary,
    uint32_t secondary, uint8_t state);

// The operator's switch (requested state, command) on a master: whether
// the active child gets the switch event.
bool rlsq_switch_applies(uint8_t state, uint8_t command);

// Whether the aggregate state of the device leaves child C out: in
// state 1 or 8 always; in 2 the secondary while the primary is up; in 4
// the primary while the secondary is up.
bool rlsq_ignore_link(uint8_t state, bool c_primary, bool other_up);

// The redundancy flags of a link body for a child of a redundant bundle:
// 0x01 primary, 0x02 secondary, with 0x04 / 0x08 when it is active.
uint8_t rlsq_link_flags(bool redundant, bool primary, bool active);

} // namespace kernel
