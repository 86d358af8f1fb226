#pragma once
// A logical interface's extras beyond its own index: the alias index of a
// services channel (a second name in entry 0 of iftable) and the
// active/backup state of a redundant unit.

#include "net/if_var.h"
#include "sys/callout.h"

namespace kernel {

constexpr uint32_t IFL_ALIAS_LIMIT = 8193;	// aliases stay below

// On a backup the alias is the master's (object-index slot 27 of the
// request); on a master a unit keeps its alias or gets a new one. 17 for
// a taken alias, 28 for one out of range (the unit is then left without).
[[nodiscard]] int ifl_alias_alloc(ifl *l);
void ifl_alias_free(ifl *l);

// The redundancy record (80 bytes, M_IFLOGICAL).
struct ifl_redundancy_state {
	char irs_ifd_name[64];		// partner device, NUL-terminated
	uint32_t irs_unit;		// partner unit
	uint32_t irs_working;		// working status
	uint32_t irs_state;		// IFL_RED_*
	callout_handle irs_timer;	// wait-for-active timer while armed
};
static_assert(sizeof(ifl_redundancy_state) == 80);
enum : uint32_t { IFL_RED_STANDBY = 2 };

// The forwarding-engine interface core's handler of a unit that waited
// for its partner too long (null: nobody listens).
extern void (*if_pfe_ifl_redundancy_active_timeout)(ifl *l);
// The unit's media told of the engine's switchover status (1 this unit
// works, 2 the switchover failed, 3 the wait timed out; null: nobody).
extern void (*if_pfe_ifl_switchover_update)(ifl *l, uint32_t status);

[[nodiscard]] int ifl_alloc_redundancy_state(ifl *l);
void ifl_free_redundancy_state(ifl *l);
void ifl_redundancy_start_active_wait_timer(ifl *l);
void ifl_redundancy_stop_active_wait_timer(ifl *l);
ifl *ifl_get_redundant_ifl(ifl *l);
uint32_t ifl_redundancy_get_working_status(ifl *l);
bool ifl_redundancy_is_active(const ifl *l);

} // namespace kernel
