// Statistics records of link-services and multilink bundles and devices
// (ls_stat_store.h).

#include "netwan/ls/ls_stat_store.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ifd.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_stat.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Keeps two kinds of statistics storage: buffers hung on a bundle record, and one record per
// device on a linked list headed by devices. ls_stat_bundle_alloc makes a bundle's buffers and
// ls_stat_bundle_free returns them, while ls_stat_ifd_attach makes the device record and picks the
// device's statistics method. The lookups return pointers into that storage, so their results hold
// only until the matching free.
MALLOC_DEFINE(M_IFL_QSTAT, "ifl_qstat", "bundle queue statistics");

namespace {

ls_stat_dev *devices;

} // namespace

bool
ls_stat_is_rlsq(const ifd *d)
{
	return d != nullptr && ls_rlsq_of(d) != nullptr;
}

int
ls_stat_bundle_alloc(ls_bundle *b, ifl *l)
{
	const size_t size = ls_stat_is_rlsq(l->ifl_ifd) ? sizeof(ml_rlsq_stats_buf) :
	    sizeof(ml_stats_buf);
	b->lb_stats = malloc(size, M_IFSTAT, M_NOWAIT | M_ZERO);
	if (b->lb_stats == nullptr)
		return ENOMEM;
	// Where the PIC reports the queues (never where the generic unit
	// configuration makes the record), the bundle's current and cleared
	// queue arrays, one record per queue of the device.
	if (if_pfe_driver_handles_ifd_q_stats(l->ifl_ifd)) {
		int e = if_pfe_ext(l) != nullptr ? 0 : if_pfe_ifl_add(l);
		if (e == 0)
			e = if_pfe_ifl_q_stats_alloc_n(l, l->ifl_ifd->ifd_nqueues, 0, 0);
		// Either step failing gives the buffer back, so after an error lb_stats is null and
		// ls_stat_buf_of answers null.
		if (e != 0) {
			free(b->lb_stats, M_IFSTAT);
			b->lb_stats = nullptr;
			return e;
		}
	}
	return 0;
}

void
ls_stat_bundle_free(ls_bundle *b)
{
	// Where the PIC reports the queues the record is the bundle's.
	if (b->lb_ifl != nullptr && b->lb_ifd != nullptr &&
	    if_pfe_driver_handles_ifd_q_stats(b->lb_ifd))
		if_pfe_ifl_q_stats_free(b->lb_ifl);
	if (b->lb_stats != nullptr)
		free(b->lb_stats, M_IFSTAT);
	if (b->lb_q_resid != nullptr)
		free(b->lb_q_resid, M_IFL_QSTAT);
	if (b->lb_tlv != nullptr)
		free(b->lb_tlv, M_IFSTAT);
	b->lb_stats = nullptr;
	b->lb_q_resid = nullptr;
	b->lb_tlv = nullptr;
	b->lb_tlv_len = 0;
}

// A redundant bundle's ml_rlsq_stats_buf is returned through this type as well, so it must begin
// with the layout of ml_stats_buf.
ml_stats_buf *
ls_stat_buf_of(const ifl *l)
{
	ls_bundle *b = l != nullptr ? ls_bundle_of(l) : nullptr;
	return b != nullptr ? static_cast<ml_stats_buf *>(b->lb_stats) : nullptr;
}

ml_rlsq_stats_buf *
ls_rlsq_stat_buf_of(const ifl *l)
{
	ls_bundle *b = l != nullptr ? ls_bundle_of(l) : nullptr;
	// The device test guards the cast: a plain bundle's buffer was allocated at the smaller size
	// and has no residual part to read.
	if (b == nullptr || b->lb_stats == nullptr || !ls_stat_is_rlsq(b->lb_ifd))
		return nullptr;
	return static_cast<ml_rlsq_stats_buf *>(b->lb_stats);
}

ls_stat_dev *
ls_stat_dev_of(const ifd *d)
{
	for (ls_stat_dev *s = devices; s != nullptr; s = s->sd_next)
		if (s->sd_ifd == d)
			return s;
	return nullptr;
}

ls_stat_dev *
ls_stat_dev_get(const ifd *d)
{
	if (d == nullptr)
		return nullptr;
	// Looking up before allocating keeps one record per device, which is what lets
	// ls_stat_dev_free stop at the first match.
	if (ls_stat_dev *s = ls_stat_dev_of(d))
		return s;
	auto *s = static_cast<ls_stat_dev *>(malloc(sizeof(ls_stat_dev), M_IFSTAT,
	    M_NOWAIT | M_ZERO));
	if (s == nullptr)
		return nullptr;
	s->sd_ifd = d;
	s->sd_next = devices;
	devices = s;
	return s;
}

void
ls_stat_dev_free(const ifd *d)
{
	// p points at the link leading to the record, so the head and a middle record are unlinked by
	// the same store.
	for (ls_stat_dev **p = &devices; *p != nullptr; p = &(*p)->sd_next)
		if ((*p)->sd_ifd == d) {
			ls_stat_dev *s = *p;
			*p = s->sd_next;
			if (s->sd_mfr != nullptr)
				free(s->sd_mfr, M_IFSTAT);
			free(s, M_IFSTAT);
			return;
		}
}

void
ls_stat_ifd_attach(ifd *d)
{
	ls_stat_dev *s = ls_stat_dev_get(d);
	if (s == nullptr)
		return;
	if (!if_pfe_ls_is_mfr_ifd(d->ifd_name, int(strlen(d->ifd_name)))) {
		d->ifd_m.stat = if_pfe_ml_stat;
		return;
	}
	if (s->sd_mfr == nullptr)
		s->sd_mfr = static_cast<ml_stats_buf *>(malloc(sizeof(ml_stats_buf), M_IFSTAT,
		    M_NOWAIT | M_ZERO));
	// The MFR method is installed only once its sum buffer exists; a repeated attach keeps the
	// buffer it has.
	if (s->sd_mfr != nullptr)
		d->ifd_m.stat = if_pfe_ls_mfr_ifd_stat;
}

ml_ifd_stats *
ls_ifd_stats_of(const ifd *d)
{
	ls_stat_dev *s = ls_stat_dev_of(d);
	return s != nullptr ? &s->sd_stats : nullptr;
}

} // namespace kernel
