#pragma once
// One forwarding engine's queue counters as the CoS relay fills them: the
// codec treats each counter as a field of its own, so the record is
// written here as the array its readers index.

#include "sys/types.h"

namespace kernel {

struct cos_fqstats {
	uint64_t fq_counter[24];
};
static_assert(sizeof(cos_fqstats) == 192);

} // namespace kernel
