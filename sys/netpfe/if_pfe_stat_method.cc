// The statistics method of engine-backed devices: media modules install
// it in their devices' method vector, so a reader's request for a device
// or unit asks the engines, and is answered with their sum.

#include "netpfe/if_pfe_stat.h"

#include "net/if_stats.h"
#include "net/if_var.h"

namespace kernel {

int
if_pfe_ifd_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	// Clears keep the kernel's baseline; kernel counters are the kernel's.
	if ((op != 4 && op != 5) || kind == IFSTAT_KIND_KERNEL)
		return -1;
	if (l != nullptr) {
		if (int error = if_pfe_ifl_stats_get(l))
			return error;
		if (l->ifl_counters == nullptr)
			return -1;
		desc->counters = l->ifl_counters;
		desc->baseline = l->ifl_counters_base;
		return 0;
	}
	if (int error = if_pfe_ifd_stats_get(d))
		return error;
	desc->counters = d->ifd_counters;
	desc->baseline = d->ifd_snapshot;
	return 0;
}

} // namespace kernel
