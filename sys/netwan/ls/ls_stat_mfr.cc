// Statistics of MFR bundle devices on link-services PICs: each unit's
// figures asked of its PIC as any bundle's are, and the device's the sum
// of its units, current and baseline both rebuilt at every query.

#include "net/ml/if_mlsubr.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_mfr_mb.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint16_t { TLV_IMAGE = 61, TLV_IMAGE_CLR = 62, TLV_ERR = 63, TLV_ERR_CLR = 64 };

// A bundle device is ready once its bundle is made.
bool
ready(const ifd *d)
{
	return ls_mfr_mb_of(d) != nullptr;
}

struct sum_walk {
	ifd *dev;
	int op;
	ml_stats_buf *sum;
	int error;
};

void
add_unit(void *arg, ifl *unit)
{
	auto *w = static_cast<sum_walk *>(arg);
	if (w->error != 0)
		return;
	ml_stats_buf *ub = ls_stat_buf_of(unit);
	if (ub == nullptr) {
		w->error = ENOENT;
		return;
	}
	if ((w->error = if_pfe_ls_mfr_ifl_stat(w->dev, unit)) != 0)
		return;
	if (w->op == RTM_CLEAR)
		(void)if_pfe_ls_mfr_ifl_stat_return(w->dev, RTM_CLEAR, unit, nullptr);
	if_pfe_ls_mfr_bundle_stat_collect(unit, w->sum, ub);
}

} // namespace

int
if_pfe_ls_mfr_ifl_stat(ifd *d, ifl *unit)
{
	if (!ready(d))
		return 0;
	if (ls_stat_buf_of(unit) == nullptr)
		return ENOENT;
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s %s.%d ifl=%x stat=%x ifl_index=%u\n", "if_pfe_ls_mfr_ifl_stat",
		    d->ifd_name, int(unit->ifl_unit), 0u, 0u, unsigned(unit->ifl_index));
	ifl *c = ls_stat_is_rlsq(d) ? if_pfe_rlsq_get_active_child_ifl(unit) : unit;
	if (c == nullptr)
		return 0;
	return if_pfe_ml_query_iflstat(unit, c->ifl_ifd, c);
}

int
if_pfe_ls_mfr_ifl_stat_return(ifd *d, int op, ifl *unit, if_stats_desc *out)
{
	if (!ready(d))
		return 0;
	if (ls_stat_buf_of(unit) == nullptr)
		return ENOENT;
	if (if_pfe_ctx(d) == nullptr)
		return -1;
	ifl *c = ls_stat_is_rlsq(d) ? if_pfe_rlsq_get_active_child_ifl(unit) : unit;
	return ls_stat_bundle_reply(d, op, unit, c, out);
}

int
if_pfe_ls_mfr_get_ifd_stat(ifd *d, int op, if_stats_desc *out)
{
	if (!ready(d))
		return 0;
	ls_stat_dev *s = ls_stat_dev_of(d);
	if_pfe_context *c = if_pfe_ctx(d);
	if (s == nullptr || s->sd_mfr == nullptr || c == nullptr)
		return -1;
	ml_stats_buf *sum = s->sd_mfr;
	// Both blocks and both error blocks are rebuilt from the units.
	if_pfe_ls_mfr_bundle_stat_clear(sum);
	memset(&sum->sb_err, 0, sizeof(sum->sb_err));
	memset(&sum->sb_clr_err, 0, sizeof(sum->sb_clr_err));
	sum_walk w{d, op, sum, 0};
	ifl_walk(d, add_unit, &w);
	if (w.error != 0)
		return w.error;
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s %s op=%d\n", "if_pfe_ls_mfr_get_ifd_stat", d->ifd_name, op);
	if (op == RTM_CLEAR) {
		sum->sb_clr = sum->sb_cur;
		sum->sb_clr_err = sum->sb_err;
		return 0;
	}
	if (op != RTM_GET && op != RTM_GETNEXT)
		return 0;
	// After what the device's own statistics wrote, when they did.
	const uint32_t at = out->tlv == c->pc_stat_tlv ? out->tlv_len : 0;
	if (at > c->pc_stat_tlv_len)
		return -1;
	tlv_writer tw{static_cast<uint8_t *>(c->pc_stat_tlv) + at, c->pc_stat_tlv_len - at};
	tw.put(TLV_IMAGE, &sum->sb_cur, sizeof(sum->sb_cur));
	tw.put(TLV_IMAGE_CLR, &sum->sb_clr, sizeof(sum->sb_clr));
	tw.put(TLV_ERR, &sum->sb_err, sizeof(sum->sb_err));
	tw.put(TLV_ERR_CLR, &sum->sb_clr_err, sizeof(sum->sb_clr_err));
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s %s tlv size=%d length=%d\n", "if_pfe_ls_mfr_get_ifd_stat",
		    d->ifd_name, int(tw.len), int(at + tw.len));
	if (tw.full) {
		kern_log(LOG_ERR, "%s: statistics block larger than its buffer (%u bytes)\n",
		    d->ifd_name, unsigned(c->pc_stat_tlv_len));
		return -1;
	}
	if_pfe_check_tlv_buffer_overflow("if_pfe_ls_mfr_get_ifd_stat", c, at + tw.len);
	stat_desc_publish(out, c->pc_stat_tlv, at + tw.len, at + tw.len);
	return 0;
}

int
if_pfe_ls_mfr_ifd_stat(ifd *d, int op, ifl *unit, int who, if_stats_desc *out)
{
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s %s.%d who=%d op=%d\n", "if_pfe_ls_mfr_ifd_stat", d->ifd_name,
		    unit != nullptr ? int(unit->ifl_unit) : -1, who, op);
	// A unit's clear comes with the kernel's kind (see if_pfe_ml_stat):
	// its PICs are asked first, so that the baseline is what they count
	// now and the next read starts from zero.
	if (unit != nullptr && op == RTM_CLEAR && (who & 0xff) <= 2) {
		if (int e = if_pfe_ls_mfr_ifl_stat(d, unit))
			return e;
		return if_pfe_ls_mfr_ifl_stat_return(d, op, unit, out);
	}
	switch (who & 0xff) {
	case 0:
	case 2:
		if (unit != nullptr) {
			if (int e = if_pfe_ls_mfr_ifl_stat(d, unit))
				return e;
			return if_pfe_ls_mfr_ifl_stat_return(d, op, unit, out);
		}
		if (int e = if_pfe_ml_stat(d, op, nullptr, who, out))
			return e;
		return if_pfe_ls_mfr_get_ifd_stat(d, op, out);
	case 3:
		return unit == nullptr ? if_pfe_ml_stat(d, op, nullptr, who, out) : -1;
	default:
		return -1;
	}
}

} // namespace kernel
