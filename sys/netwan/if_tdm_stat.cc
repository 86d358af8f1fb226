// The statistics methods of the time-division devices: which kinds a
// device answers itself, and its device statistics from its media
// blocks through the controllers' round.

#include "netwan/if_tdm_dev.h"
#include "netwan/if_ctlr.h"
#include "netwan/if_ctlr_media.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_stat.h"

namespace kernel {

int
tdm_dev_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc, const tdm_stat_kinds &k,
    int (*ifdstat)(ifd *, int, int, if_stats_desc *))
{
	const int n = kind & 0xff;
	if (n > IFSTAT_KIND_BASE || (n == IFSTAT_KIND_KERNEL && !k.kernel))
		return -1;
	if (n == IFSTAT_KIND_BASE && !k.base)
		return ifd_get_traffic_stats(nullptr, op, desc, d);
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return ifdstat(d, op, n, desc);
}

int
tdm_dev_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc, bool has_block)
{
	const if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_stat_tlv == nullptr || !has_block)
		return -1;
	return if_pfe_ctlr_ifdstat(d, op, kind, desc);
}

} // namespace kernel
