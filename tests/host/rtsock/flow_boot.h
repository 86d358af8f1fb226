#pragma once
// The flow families' record types, registered once for every case that
// reads them.

#include "netflow/rtsock_aggr.h"
#include "netflow/rtsock_cp.h"

namespace kernel {

// The report bits of collector and aggregator configuration.
constexpr int CP_CONFIG_BIT = 29, AGGR_CONFIG_BIT = 33;

inline void
flow_test_boot()
{
	static const bool done = (rts_cp_ifstate_init(nullptr), rts_aggr_ifstate_init(nullptr), true);
	(void)done;
}

} // namespace kernel
