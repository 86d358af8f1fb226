// The cleared images of bundles kept sound: repaired after a PIC restart
// made a counter fall below its cleared copy, and member-link slots and
// PIC-based figures zeroed when the links or the PIC behind them change.

#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_stat.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A counter and its bytes, named in the repair's log line.
struct counter_pair {
	uint8_t count, bytes;
	const char *name;
};
constexpr counter_pair pairs[] = {
	{ML_BC_IPKTS, ML_BC_IPKT_BYTES, "ipkts"},
	{ML_BC_OPKTS, ML_BC_OPKT_BYTES, "opkts"},
	{ML_BC_IFRAGS, ML_BC_IFRAG_BYTES, "ifrags"},
	{ML_BC_OFRAGS, ML_BC_OFRAG_BYTES, "ofrags"},
};

// Slot link of the image; links outside the slots have none.
void
zero_slot(ml_bundle_image *img, int link, uint32_t slots = ML_LINK_SLOTS)
{
	if (link >= 0 && uint32_t(link) < slots)
		memset(&img->bi_link[link], 0, sizeof(img->bi_link[link]));
}

// The class records of an image in use; a count past the slots is
// taken as all of them.
void
zero_classes(ml_bundle_image *img)
{
	const uint32_t n = img->bi_class_count < ML_CLASS_SLOTS ? img->bi_class_count :
	    ML_CLASS_SLOTS;
	memset(img->bi_class, 0, n * sizeof(ml_class_slot));
}

} // namespace

void
if_pfe_ml_adjust_cleared_stats(ml_stats_buf *buf)
{
	if (buf == nullptr)
		return;
	for (const counter_pair &p : pairs) {
		const uint64_t cur = buf->sb_cur.bi_c[p.count], clr = buf->sb_clr.bi_c[p.count];
		if (cur >= clr)
			continue;
		kern_log(LOG_DEBUG, "%s-- %s::\nml_counters: %qu < cml_counters: %qu\n",
		    "if_pfe_ml_adjust_cleared_stats", p.name, cur, clr);
		buf->sb_clr.bi_c[p.count] = 0;
		buf->sb_clr.bi_c[p.bytes] = 0;
	}
}

void
if_pfe_ml_stats_handle_link_op(ifl *b, int link, int)
{
	ml_stats_buf *sb = ls_stat_buf_of(b);
	if (sb == nullptr)
		return;
	zero_slot(&sb->sb_cur, link);
	zero_slot(&sb->sb_clr, link);
}

void
if_pfe_rlsq_stats_handle_link_op(ifl *b, int link, int op)
{
	if_pfe_ml_stats_handle_link_op(b, link, op);
	if (ml_rlsq_stats_buf *rb = ls_rlsq_stat_buf_of(b))
		zero_slot(&rb->rb_resid, link);
}

void
if_pfe_ls_mfr_handle_link_stats(ifl *unit, int link)
{
	ml_stats_buf *sb = ls_stat_buf_of(unit);
	if (sb == nullptr)
		return;
	zero_slot(&sb->sb_cur, link, LS_MFR_LINKS);
	zero_slot(&sb->sb_clr, link, LS_MFR_LINKS);
}

void
if_pfe_ls_mfr_stats_on_link_op(ifd *d, int link)
{
	if (d != nullptr)
		ifl_walk(d, [](void *arg, ifl *l) {
			if_pfe_ls_mfr_handle_link_stats(l, *static_cast<int *>(arg));
		}, &link);
}

void
if_pfe_ml_clr_pic_iflstats(void *, ifl *l)
{
	ml_stats_buf *sb = ls_stat_buf_of(l);
	if (sb == nullptr)
		return;
	if (ml_debug(0x100))
		kern_log(LOG_DEBUG, "%s: clearing the pic based stats for ifl %s.%d\n",
		    "if_pfe_ml_clr_pic_iflstats", l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_name : "",
		    int(l->ifl_unit));
	memset(&sb->sb_err, 0, sizeof(sb->sb_err));
	memset(&sb->sb_clr_err, 0, sizeof(sb->sb_clr_err));
	ml_bundle_image *imgs[] = {&sb->sb_cur, &sb->sb_clr};
	for (ml_bundle_image *img : imgs) {
		zero_classes(img);
		memset(&img->bi_detail, 0, sizeof(img->bi_detail));
	}
	if_pfe_ifl_q_stats_zero(l);
}

} // namespace kernel
