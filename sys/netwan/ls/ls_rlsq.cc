// The redundant lsq state machine (ls_rlsq.h).

#include "netwan/ls/ls_rlsq.h"

#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Decides, without touching a device, which child of a redundant pair should be active. rlsq_step
// maps one event and a snapshot of both children to a new state and new active flags;
// if_pfe_rlsq_process_event stores the result and sends the body that rlsq_update_body builds. The
// remaining helpers turn a state into link flags, yes or no answers, or constant strings for the
// logs, with a fallback for unknown values.
const char *
rlsq_state_to_str(uint8_t state)
{
	switch (state) {
	case RLSQ_WAIT_FOR_PRIMARY: return "WAIT_FOR_PRIMARY";
	case RLSQ_PRIMARY_ACTIVE: return "PRIMARY_ACTIVE";
	case RLSQ_SECONDARY_ACTIVE: return "SECONDARY_ACTIVE";
	case RLSQ_READY: return "READY";
	}
	return "INVALID";
}

const char *
rlsq_state_to_str_log(uint8_t state)
{
	switch (state) {
	case RLSQ_WAIT_FOR_PRIMARY: return "Wait for primary";
	case RLSQ_PRIMARY_ACTIVE: return "On Primary";
	case RLSQ_SECONDARY_ACTIVE: return "On Secondary";
	case RLSQ_READY: return "Ready";
	}
	return "Invalid";
}

const char *
rlsq_ev_to_str(int event)
{
	// The order follows the event numbers from 1, so event 3 reads names[2]; a new event must
	// extend both this table and the bound below.
	static const char *const names[] = {"RLSQ_EV_IFF_ADD", "RLSQ_EV_IFF_DELETE",
	    "RLSQ_EV_HSTATUS_UP", "RLSQ_EV_HSTATUS_DOWN", "RLSQ_EV_IFD_DELETE",
	    "RLSQ_EV_CLI_SWITCH"};
	return event >= 1 && event <= 6 ? names[event - 1] : "UNKNOWN";
}

const char *
rlsq_ev_to_msg(int event)
{
	switch (event) {
	case RLSQ_EV_IFF_DELETE: return "Configuration Change";
	case RLSQ_EV_HSTATUS_DOWN: return "PIC Reboot or Failure";
	case RLSQ_EV_IFD_DELETE: return "PIC Offline or Configuration change";
	case RLSQ_EV_CLI_SWITCH: return "CLI Switchover";
	}
	return "Unknown";
}

rlsq_step_out
rlsq_step(const rlsq_step_in &in)
{
	rlsq_step_out out = {in.state, in.active, in.other_active};
	const uint8_t s = in.state;
	switch (in.event) {
	case RLSQ_EV_IFF_ADD:
	case RLSQ_EV_HSTATUS_UP:
		if (in.health != RLSQ_HEALTH_UP)
			break;
		// A secondary coming up in RLSQ_WAIT_FOR_PRIMARY matches neither branch, and a primary
		// returning in RLSQ_SECONDARY_ACTIVE does not take the bundles back.
		if (in.primary && (s == RLSQ_WAIT_FOR_PRIMARY || s == RLSQ_READY ||
		    (in.replica && s == RLSQ_PRIMARY_ACTIVE))) {
			out.state = RLSQ_PRIMARY_ACTIVE;
			out.active = true;
		} else if (!in.primary && (s == RLSQ_READY || (in.replica && s == RLSQ_SECONDARY_ACTIVE))) {
			out.state = RLSQ_SECONDARY_ACTIVE;
			out.active = true;
		}
		if (out.active && in.other)
			out.other_active = false;
		break;
	case RLSQ_EV_IFF_DELETE:
	case RLSQ_EV_HSTATUS_DOWN:
	case RLSQ_EV_IFD_DELETE:
	case RLSQ_EV_CLI_SWITCH:
		if (!in.active)
			break;
		out.active = false;
		// If the active primary fails in state 2 while the secondary is healthy, the result is
		// state 4. Without a healthy partner the device falls to RLSQ_READY, where either child
		// may take over once its PIC is up.
		if (in.other && in.other_health == RLSQ_HEALTH_UP) {
			out.state = in.primary ? RLSQ_SECONDARY_ACTIVE : RLSQ_PRIMARY_ACTIVE;
			out.other_active = true;
		} else {
			out.state = RLSQ_READY;
		}
		break;
	}
	return out;
}

void
rlsq_update_body(uint8_t body[68], uint32_t rlsq_index, uint32_t primary, uint32_t secondary,
    uint8_t state)
{
	memset(body, 0, 68);
	memcpy(body, &rlsq_index, 4);
	memcpy(body + 4, &primary, 4);
	memcpy(body + 8, &secondary, 4);
	body[12] = state == RLSQ_PRIMARY_ACTIVE ? 0x04 : state == RLSQ_SECONDARY_ACTIVE ? 0x08 : 0;
}

bool
rlsq_switch_applies(uint8_t state, uint8_t command)
{
	// Command 1 moves off the primary and 2 off the secondary, so repeating one after the move
	// does nothing.
	if (command == 1)
		return state == RLSQ_PRIMARY_ACTIVE;
	if (command == 2)
		return state == RLSQ_SECONDARY_ACTIVE;
	return command != 0;
}

bool
rlsq_ignore_link(uint8_t state, bool c_primary, bool other_up)
{
	switch (state) {
	case RLSQ_WAIT_FOR_PRIMARY:
	case RLSQ_READY:
		return true;
	case RLSQ_PRIMARY_ACTIVE:
		return !c_primary && other_up;
	case RLSQ_SECONDARY_ACTIVE:
		return c_primary && other_up;
	}
	return false;
}

uint8_t
rlsq_link_flags(bool redundant, bool primary, bool active)
{
	if (!redundant)
		return 0;
	return primary ? (active ? 0x05 : 0x01) : (active ? 0x0a : 0x02);
}

} // namespace kernel
