#pragma once
// The steps the two kinds of unit channels share. A device below a root
// controller takes its scheduler groups from the root's channel map; an E3
// port from its PIC's global channel map. Both maps give group g the 16
// bits at bytes 2g and 2g + 1 (0 free, 0xFFFF taken).

#include "netpfe/if/if_pfe_chan.h"

namespace kernel {

// The texts of one kind, printed with the kind's function name.
struct ifc_unit_texts {
	const char *fn;
	const char *slot_limit;		// (device, unit channel)
	const char *bad_group;		// (fn, device, group, unit channel)
	const char *group_in_use;	// (fn, device, group, unit channel)
	const char *group_differs;	// (fn, device, a, b, unit channel)
	bool differs_old_first;		// a is the slot's group, b the master's
};

// Where the groups come from.
struct ifc_group_table {
	uint8_t *map;
	uint32_t ngroups;
	uint32_t nbits;			// channel bits the map holds
	uint16_t *in_use;		// channels counted in use (the root's), or null
};

// One unit-channel op on device d, whose unit map holds n bits.
// Op 1 takes a unit channel; a replica takes the master's unit channel
// and group (if_pfe_queued_ifl_rep_info). 0; ENOSPC at the limits; ENOMEM
// for a replica's channel already taken or no group, or, below a root,
// when groups run out while the root counts fewer channels than it
// holds; EPERM for an unexpected bit-string error; EINVAL for a slot past
// the 48th or a master's choice this map cannot follow. A refusal leaves
// the maps as they were.
// Op 2 clears the unit bit; the group goes back once its slot is empty.
// Op 255 counts the unit channel out; the bit stays until op 2.
// Another op is logged and ignored (0).
[[nodiscard]] int ifc_unit_op(ifd *d, ifc *r, const ifc_group_table &t, uint32_t n, int op,
    uint32_t *unit, const ifc_unit_texts &tx);

} // namespace kernel
