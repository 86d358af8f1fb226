#pragma once
// The system-state words the IPv4 layer and its media bindings consult,
// one reader per word. The system-state record is being rebuilt; until it
// lands these read today's capability record, so only this file changes.

#include "vlx/vlx_caps.h"

namespace kernel {

extern int vlx_product_type;

// This engine's state is replayed from another engine (a backup that
// mirrors the master).
inline bool
in_is_state_replica()
{
	return vlx_cap(VLX_CAP_REPLICATED);
}

// This engine is the master: today every engine that is not a replica.
inline bool
in_is_master()
{
	return !in_is_state_replica();
}

// The chassis product number, fixed after start-up.
inline int
in_product_type()
{
	return vlx_product_type;
}

} // namespace kernel
