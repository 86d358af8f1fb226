#pragma once
// The system-state words the IPv4 layer and its media bindings consult,
// one reader per word, all from the routing engine's system-state record.

#include "vlx/vlx_caps.h"

namespace kernel {

extern int vlx_product_type;

// This engine's state is replayed from another engine (a backup that
// mirrors the master).
inline bool
in_is_state_replica()
{
	return vlx_cap_p->is_state_replica != 0;
}

// This engine is the master routing engine.
inline bool
in_is_master()
{
	return vlx_cap_p->is_master != 0;
}

// The master routing engine of a line-card chassis in a multichassis
// system.
inline bool
in_is_lcc_master_mc()
{
	return vlx_cap_p->is_lcc_master_mc != 0;
}

// The chassis product number, fixed after start-up.
inline int
in_product_type()
{
	return vlx_product_type;
}

} // namespace kernel
