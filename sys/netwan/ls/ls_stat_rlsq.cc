// A redundant lsq device's and bundle's figures: the active child's,
// plus the inactive child's, plus the residual part that keeps what a
// child had counted before it stopped counting; and the carry-over into
// that residual part when a child's PIC goes down or its device goes.

#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_counters_sum.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_rlsq.h"
#include "netwan/ls/ls_rlsq_dev.h"
#include "netwan/ls/ls_rlsq_ifd.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Keeps a redundant lsq device's totals continuous while its children come and go. The compute
// functions rebuild the current figures: they overwrite them with the active child's, then add the
// residual part and the inactive child's, so running them again counts nothing twice. The adjust
// functions run on events and do accumulate: they add a child's current figures to the residual
// part, or clear it. if_pfe_rlsq_stats_adjust treats the device, then walks its units with
// if_pfe_rlsq_ifl_stats_adjust. The residual blocks are what both paths share, so repeating a
// carry-over event would add the same figures again.
constexpr uint32_t ML_DEBUG_RLSQ = 0x100;

// Lets the debug messages name a child that may be absent.
const char *
name_of(const ifd *d)
{
	return d != nullptr ? d->ifd_name : "not present";
}

if_pfe_ifl_qstats *
qstats(const ifl *l)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	return x != nullptr ? x->pe_qstats : nullptr;
}

void
copy_qarray(if_pfe_qarray *to, const if_pfe_qarray *from)
{
	if (to == nullptr || from == nullptr)
		return;
	// The shorter array sets the length: 8 queues into an array of 4 copies 4, and 4 into 8 leaves
	// the last four entries as they were.
	const uint16_t n = to->qa_n < from->qa_n ? to->qa_n : from->qa_n;
	memcpy(to->qa_q, from->qa_q, sizeof(if_pfe_q_counters) * n);
}

// The bundle's residual queue counters, made for its queue count when
// missing: null without memory or queues.
if_pfe_qarray *
resid_queues(ifl *b, const if_pfe_ifl_qstats *qs)
{
	ls_bundle *lb = ls_bundle_of(b);
	if (lb == nullptr || qs == nullptr || qs->qs_egress == nullptr)
		return nullptr;
	// Made once and then kept, so its size stays the queue count seen at the first carry-over.
	if (lb->lb_q_resid == nullptr)
		lb->lb_q_resid = if_pfe_queue_counters_alloc(M_IFL_QSTAT, qs->qs_egress->qa_n);
	return lb->lb_q_resid;
}

} // namespace

// With 100 from the active child, 30 residual and 20 from the inactive one, the device shows 150.
// When the inactive child goes and its 20 moves to the residual part, the sum is still 100 + 50.
void
if_pfe_rlsq_ifd_compute_stats(ifd *r, ifd *a, ifd *i)
{
	if (ml_debug(ML_DEBUG_RLSQ))
		kern_log(LOG_DEBUG, "%s: computing stats for %s from active lsq: %s and inactive "
		    "lsq: %s\n", "if_pfe_rlsq_ifd_compute_stats", name_of(r), name_of(a), name_of(i));
	// Without an active child the device keeps its last figures; the inactive child may be null.
	if (r == nullptr || a == nullptr)
		return;
	if_pfe_context *rc = if_pfe_ctx(r), *ac = if_pfe_ctx(a), *ic = if_pfe_ctx(i);
	if (rc != nullptr && ac != nullptr && rc->pc_rpfe != nullptr) {
		// The copy has to precede the sum: it discards the previous total, which would otherwise
		// be added to again.
		if_pfe_copy_counters(r, &ac->pc_cur, &rc->pc_cur);
		if_add_pfe_counters_sum(&rc->pc_cur, rc->pc_rpfe, ic != nullptr ? &ic->pc_cur : nullptr);
	}
	ml_ifd_stats *rs = ls_ifd_stats_of(r), *as = ls_ifd_stats_of(a), *is = ls_ifd_stats_of(i);
	// The global errors are summed only when the active child's encapsulation is the MLPPP one;
	// otherwise ms_cur stays as it was.
	if (rs == nullptr || as == nullptr || a->ifd_encaps != RLSQ_LINK_MLPPP)
		return;
	if (ml_debug(ML_DEBUG_RLSQ))
		kern_log(LOG_DEBUG, "%s: summing up ml_ifderrs stats for %s\n",
		    "if_pfe_rlsq_ifd_compute_stats", r->ifd_name);
	memcpy(rs->ms_cur, as->ms_cur, sizeof(rs->ms_cur));
	if_pfe_rlsq_add_mlp_stats_sum(rs->ms_cur, rs->ms_resid, is != nullptr ? is->ms_cur : nullptr);
}

// Rebuilds only the current side of the bundle's buffer. The cleared image is left alone, so the
// difference a reader takes carries on when the active child changes.
void
if_pfe_rlsq_ifl_compute_stats(ifl *b, ifl *ca, ifl *ci)
{
	ml_rlsq_stats_buf *rb = ls_rlsq_stat_buf_of(b);
	ml_stats_buf *as = ls_stat_buf_of(ca), *is = ls_stat_buf_of(ci);
	if (rb == nullptr || as == nullptr)
		return;
	const char *fn = "if_pfe_rlsq_ifl_compute_stats";
	if (ml_debug(ML_DEBUG_RLSQ))
		kern_log(LOG_DEBUG, "%s: computing ifl stats for %s.%d from active lsq: %s and "
		    "inactive lsq: %s\n", fn, name_of(b->ifl_ifd), int(b->ifl_unit),
		    name_of(ca->ifl_ifd), ci != nullptr ? name_of(ci->ifl_ifd) : "not present");
	ml_stats_buf &bb = rb->rb_base;
	// Replaces the whole image, links, classes and details included; everything below adds to this
	// base.
	bb.sb_cur = as->sb_cur;
	// What the routing engine sent through the redundant bundle itself.
	if (const ls_bundle *lb = ls_bundle_of(b)) {
		// The full local count is added, not a difference, because the copy above has just dropped
		// what an earlier run put in.
		bb.sb_cur.bi_c[ML_BC_OPKTS] += lb->lb_local.opkts;
		bb.sb_cur.bi_c[ML_BC_OPKT_BYTES] += lb->lb_local.obytes;
	}
	bb.sb_err = as->sb_err;
	const ml_bundle *mb = ls_bundle_area(b);
	// The MRRU is a setting and not a count, so the bundle's own value takes the place of the
	// child's, or 0 without a bundle area.
	bb.sb_err.eb_w[ML_ERR_MRRU] = mb != nullptr ? mb->mb_remote_mrru : 0;
	if (ml_debug(ML_DEBUG_RLSQ))
		kern_log(LOG_DEBUG, "%s: summing up ml_counters and ml_errors for %s.%d\n", fn,
		    name_of(b->ifl_ifd), int(b->ifl_unit));
	// A null image stands for an absent inactive child in the three sums that follow.
	const ml_bundle_image *ii = is != nullptr ? &is->sb_cur : nullptr;
	if_pfe_rlsq_add_ml_bundle_link_stats_sum(&bb.sb_cur, &rb->rb_resid, ii);
	if_pfe_rlsq_add_ml_class_err_stats_sum(&bb.sb_cur, &rb->rb_resid, ii, &bb.sb_err,
	    &rb->rb_resid_err, is != nullptr ? &is->sb_err : nullptr);
	if_pfe_rlsq_add_ml_detail_stats_sum(&bb.sb_cur.bi_detail, &rb->rb_resid.bi_detail,
	    ii != nullptr ? &ii->bi_detail : nullptr);
	// Taken from the active child alone, with no residual or inactive part.
	bb.sb_health = as->sb_health;
	if_pfe_ifl_qstats *bq = qstats(b), *aq = qstats(ca), *iq = qstats(ci);
	// Queue counters come last, so a bundle or child without them still gets the sums above.
	if (bq == nullptr || aq == nullptr)
		return;
	bq->qs_value = aq->qs_value;
	if (ml_debug(ML_DEBUG_RLSQ))
		kern_log(LOG_DEBUG, "%s: summing up q_counters stats for %s.%d\n", fn,
		    name_of(b->ifl_ifd), int(b->ifl_unit));
	if (bq->qs_egress == nullptr)
		return;
	// Sets the base again before the residual and inactive queues are added, for the same reason
	// as the image copy.
	copy_qarray(bq->qs_egress, aq->qs_egress);
	ls_bundle *lb = ls_bundle_of(b);
	(void)if_add_pfe_q_counters_sum(bq->qs_egress, lb != nullptr ? lb->lb_q_resid : nullptr,
	    iq != nullptr ? iq->qs_egress : nullptr, 1);
}

// The ifl_walk callback for one unit of the redundant device; event points to the caller's
// rlsq_stats_event.
void
if_pfe_rlsq_ifl_stats_adjust(void *event, ifl *b)
{
	const auto *ev = static_cast<const rlsq_stats_event *>(event);
	ml_rlsq_stats_buf *rb = ls_rlsq_stat_buf_of(b);
	ls_bundle *lb = ls_bundle_of(b);
	if_pfe_ifl_qstats *qs = qstats(b);
	if (ml_debug(ML_DEBUG_RLSQ))
		kern_log(LOG_DEBUG, "%s: adjusting the ifl stats for %s.%d due to event %d on %s\n",
		    "if_pfe_rlsq_ifl_stats_adjust", name_of(b->ifl_ifd), int(b->ifl_unit), ev->event,
		    name_of(ev->child));
	if (rb == nullptr || lb == nullptr)
		return;
	// Residuals are kept only while both children exist. With one missing, or on
	// RLSQ_EV_IFF_DELETE, the unit starts again from zero and nothing is carried over.
	if (lb->lb_child[0] == nullptr || lb->lb_child[1] == nullptr ||
	    ev->event == RLSQ_EV_IFF_DELETE) {
		if (ml_debug(ML_DEBUG_RLSQ))
			kern_log(LOG_DEBUG, "%s: clearing the bundle_stats and rlsq_q_ctrs of %s\n",
			    "if_pfe_rlsq_ifl_stats_adjust", name_of(b->ifl_ifd));
		memset(rb, 0, sizeof(*rb));
		// Only the counters are zeroed; the array and its qa_n stay for the next carry-over.
		if (lb->lb_q_resid != nullptr)
			memset(lb->lb_q_resid->qa_q, 0, sizeof(if_pfe_q_counters) * lb->lb_q_resid->qa_n);
		if_pfe_ifl_q_stats_zero(b);
		return;
	}
	// The child bundle on the device the event is about.
	ifl *cc = nullptr;
	for (ifl *c : lb->lb_child)
		if (c != nullptr && c->ifl_ifd == ev->child)
			cc = c;
	ml_stats_buf *cs = ls_stat_buf_of(cc);
	if (cs == nullptr)
		return;
	// Here the residual part is the target and the child the single source, hence the null: 30
	// residual and 20 from the child leave 50.
	if_pfe_rlsq_add_ml_detail_stats_sum(&rb->rb_resid.bi_detail, &cs->sb_cur.bi_detail, nullptr);
	if_pfe_rlsq_add_ml_class_err_stats_sum(&rb->rb_resid, &cs->sb_cur, nullptr,
	    &rb->rb_resid_err, &cs->sb_err, nullptr);
	// The number of error records is set and not added up: 3 before and 2 in the child leaves 2.
	rb->rb_resid_err.eb_w[ML_ERR_COUNT] = cs->sb_err.eb_w[ML_ERR_COUNT];
	if (if_pfe_ifl_qstats *cq = qstats(cc); cq != nullptr && cq->qs_egress != nullptr)
		if (if_pfe_qarray *r = resid_queues(b, qs))
			(void)if_add_pfe_q_counters_sum(r, cq->qs_egress, nullptr, 1);
	// A PIC that only went down keeps its bundle counters (they come back
	// with it); a deleted device's are carried over.
	if (ev->event != RLSQ_EV_HSTATUS_DOWN)
		if_pfe_rlsq_add_ml_bundle_link_stats_sum(&rb->rb_resid, &cs->sb_cur, nullptr);
}

// RLSQ_EV_HSTATUS_DOWN changes nothing at device level while a child is active; it matters only to
// the units walked at the end.
void
if_pfe_rlsq_stats_adjust(ifd *r, ifd *c, int event)
{
	const char *fn = "if_pfe_rlsq_stats_adjust";
	if (ml_debug(ML_DEBUG_RLSQ))
		kern_log(LOG_DEBUG, "%s: adjusting the ifd stats for %s due to event %d on %s\n",
		    fn, name_of(r), event, name_of(c));
	if (r == nullptr)
		return;
	ml_ifd_stats *rs = ls_ifd_stats_of(r);
	// An unset hook counts as no active child, which leads to the clearing branch below.
	const int active = ls_rlsq_active_of != nullptr ? ls_rlsq_active_of(r) : -1;
	if (event == RLSQ_EV_IFF_DELETE || active < 0) {
		if (ml_debug(ML_DEBUG_RLSQ))
			kern_log(LOG_DEBUG, "%s: clearing the ifd_errs and ifd_stats of %s\n", fn,
			    r->ifd_name);
		if (rs != nullptr)
			memset(rs, 0, sizeof(*rs));
	} else if (c != nullptr && event == RLSQ_EV_IFD_DELETE) {
		// A device going takes its engines' counters with it: they are
		// kept in the residual block, made at the first such carry-over.
		if_pfe_context *rc = if_pfe_ctx(r), *cc = if_pfe_ctx(c);
		if (rc != nullptr && cc != nullptr) {
			// On failure the whole adjustment is given up: the global errors are not carried over
			// and the units are not walked.
			if (if_rpfe_counters_stats_alloc(rc, r->ifd_nqueues) != 0) {
				kern_log(LOG_ERR, "%s Couldn't allocate residual pfe counters!\n", fn);
				return;
			}
			if (ml_debug(ML_DEBUG_RLSQ))
				kern_log(LOG_DEBUG, "%s: saving the pfe_counters of %s to %s\n", fn,
				    c->ifd_name, r->ifd_name);
			if_add_pfe_counters_sum(rc->pc_rpfe, &cc->pc_cur, nullptr);
		}
		if (const ml_ifd_stats *cs = ls_ifd_stats_of(c); cs != nullptr && rs != nullptr) {
			if (ml_debug(ML_DEBUG_RLSQ))
				kern_log(LOG_DEBUG, "%s: saving the ifd_errs of %s to %s\n", fn,
				    c->ifd_name, r->ifd_name);
			// Only the residual part grows here; the device's ms_cur picks it up at the next
			// if_pfe_rlsq_ifd_compute_stats.
			if_pfe_rlsq_add_mlp_stats_sum(rs->ms_resid, cs->ms_cur, nullptr);
		}
	}
	// The event lives on this stack frame, so the callback must not keep the pointer. The walk
	// also follows the clearing branch, and each unit decides for itself whether to clear or carry
	// over.
	rlsq_stats_event ev{c, event};
	ifl_walk(r, if_pfe_rlsq_ifl_stats_adjust, &ev);
}

} // namespace kernel
