// The statistics of a VPLS family on any medium: the engines' counters
// of the family and, beside them, what the family learnt.

#include "net/if_stats.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_var.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int
vpls_iff_generic_stats(iff *f, int, void *desc)
{
	if (f == nullptr)
		return ENOENT;
	if (f->iff_af != VPLS_AF)
		return EINVAL;
	if (int e = if_pfe_iff_stats_get(f)) {
		// The family went, or the engines want to be asked again.
		if (e == ENOENT || e == EAGAIN)
			return e;
		// Any other failure: the counters as they stand.
		if (f->iff_ifl != nullptr && if_pfe_traced(f->iff_ifl->ifl_ifd))
			kern_log(LOG_DEBUG, "if_pfe_iffstat: timed out\n");
	}
	if (desc == nullptr)
		return 0;
	auto *d = static_cast<iff_stats_desc *>(desc);
	if (f->iff_pfe_counters != nullptr)
		memcpy(d->counters, f->iff_pfe_counters, IFF_STATS_BLOCK_LEN);
	vpls_media_iff *v = vpls_media_of(f);
	vpls_iff_stats_ext ext = {};
	if (vpls_iff_aux_stats_get(f, &ext) != 0)
		return 0;	// no aux: the counters alone
	v->vmi_stats_ext = ext;
	d->extra = &v->vmi_stats_ext;
	d->extra_len = uint16_t(d->extra_len + sizeof ext);
	return 0;
}

} // namespace kernel
