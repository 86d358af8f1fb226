// The routing socket's statistics of multilink and link-services bundle
// units: the PICs are asked for the bundle image, its errors, classes,
// details and queues, the engines for the unit's generic counters; the
// reply carries current and cleared figures, which the reader subtracts.

#include "net/ml/if_mlsubr.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_wait.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_tlv.h"
#include "netwan/if_spppsubr.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_msg.h"
#include "netwan/if_uppp.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_store.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

enum : uint16_t {
	TLV_IMAGE = 61, TLV_IMAGE_CLR = 62, TLV_ERR = 63, TLV_ERR_CLR = 64, TLV_ENCAP = 31,
};

// The first other child of a redundant bundle: the child whose device
// is not the active one.
ifl *
inactive_child(const ifl *b, const ifl *active)
{
	ls_bundle *lb = ls_bundle_of(b);
	if (lb == nullptr)
		return nullptr;
	for (ifl *c : lb->lb_child)
		if (c != nullptr && c != active)
			return c;
	return nullptr;
}

// The bundle's statistics area, grown to len bytes when smaller: null
// without memory.
uint8_t *
tlv_area(ls_bundle *lb, uint32_t len)
{
	if (lb->lb_tlv_len >= len)
		return lb->lb_tlv;
	auto *p = static_cast<uint8_t *>(malloc(len, M_IFSTAT, M_NOWAIT | M_ZERO));
	if (p == nullptr)
		return nullptr;
	if (lb->lb_tlv != nullptr)
		free(lb->lb_tlv, M_IFSTAT);
	lb->lb_tlv = p;
	lb->lb_tlv_len = len;
	return p;
}

uint32_t
qarray_tlv_len(const if_pfe_qarray *a)
{
	return a != nullptr ? 4 + if_pfe_qarray_len(a->qa_n) : 0;
}

// The TLVs of a bundle's reply into w: its queue records first (when the
// driver reports them), the images and error blocks, and on MLPPP
// bundles their encapsulation record. False when the queue arrays
// disagree.
bool
put_bundle(tlv_writer &w, ifl *b, const ml_stats_buf *sb, const if_pfe_ifl_qstats *qs)
{
	if (qs != nullptr) {
		w.put(IFL_QTLV_VALUE, &qs->qs_value, sizeof(qs->qs_value));
		if (!put_queue_pair(w, IFL_QTLV_EGRESS, qs->qs_egress, qs->qs_egress_saved) ||
		    !put_queue_pair(w, IFL_QTLV_INGRESS, qs->qs_ingress, qs->qs_ingress_saved))
			return false;
	}
	w.put(TLV_IMAGE, &sb->sb_cur, sizeof(sb->sb_cur));
	w.put(TLV_IMAGE_CLR, &sb->sb_clr, sizeof(sb->sb_clr));
	w.put(TLV_ERR, &sb->sb_err, sizeof(sb->sb_err));
	w.put(TLV_ERR_CLR, &sb->sb_clr_err, sizeof(sb->sb_clr_err));
	if (ml_dialer_block_of(b) != nullptr) {
		const uint32_t secs = dialer_time_to_disconnect(b);
		w.put(DL_TLV_TIME_TO_DISCONNECT, &secs, sizeof(secs));
	}
	uint8_t encap[ML_ENCAP_STATS_LEN];
	if (if_pfe_ml_ifl_encap_stats(b, encap))
		w.put(TLV_ENCAP, encap, sizeof(encap));
	return true;
}

uint32_t
bundle_tlv_len(const if_pfe_ifl_qstats *qs)
{
	// The four images and errors, the seconds to disconnect, the
	// encapsulation record.
	uint32_t n = 4 * 4 + 2 * sizeof(ml_bundle_image) + 2 * sizeof(ml_err_block) + 8 + 4 +
	    ML_ENCAP_STATS_LEN;
	if (qs != nullptr)
		n += 8 + qarray_tlv_len(qs->qs_egress) + qarray_tlv_len(qs->qs_egress_saved) +
		    qarray_tlv_len(qs->qs_ingress) + qarray_tlv_len(qs->qs_ingress_saved);
	return n;
}

void
save_qarray(if_pfe_qarray *to, const if_pfe_qarray *from)
{
	if (to != nullptr && from != nullptr && to->qa_n == from->qa_n)
		memcpy(to->qa_q, from->qa_q, sizeof(if_pfe_q_counters) * from->qa_n);
}

} // namespace

int
if_pfe_ml_ifl_encap_stats(ifl *b, uint8_t *out)
{
	if (b == nullptr || out == nullptr || b->ifl_encaps != 28)
		return 0;
	memset(out, 0, ML_ENCAP_STATS_LEN);
	if (const sppp *sp = sppp_of(b->ifl_index)) {
		out[1] = sp->pp_ipcp;
		out[4] = sp->pp_ipv6cp;
		out[5] = sp->pp_osinlcp;
		out[6] = sp->pp_tagcp;
	}
	return 1;
}

void
if_pfe_ml_iflstat_post_proc(pfestat_req *, ifl *l)
{
	ls_bundle *lb = ls_bundle_of(l);
	ml_stats_buf *sb = ls_stat_buf_of(l);
	if (lb == nullptr || sb == nullptr)
		return;
	uint64_t *c = sb->sb_cur.bi_c;
	const ls_local_traffic &now = lb->lb_local;
	ls_local_traffic &in = lb->lb_local_in_image;
	// Only what the image does not hold yet: a round whose PICs were
	// not asked keeps the image it had.
	c[ML_BC_IPKTS] += now.ipkts - in.ipkts;
	c[ML_BC_IPKT_BYTES] += now.ibytes - in.ibytes;
	c[ML_BC_OPKTS] += now.opkts - in.opkts;
	c[ML_BC_OPKT_BYTES] += now.obytes - in.obytes;
	in = now;
}

int
if_pfe_ml_query_iflstat(ifl *b, ifd *d, ifl *c)
{
	if (b == nullptr || d == nullptr || c == nullptr)
		return 0;
	const uint32_t index = b->ifl_index, gen = b->ifl_gen;
	if_pfe_ls_set_peer_replies(c, 0);
	uint16_t count = 0;
	// A PIC not in the hardware is not asked: the generic counters only.
	if (if_pfe_msg_ifd_present(d) == 0) {
		int e = if_pfe_ml_get_ifl_q_stats(d, c, &count);
		if (e == 0 && ls_porttype_lsq(d->ifd_type)) {
			if ((e = if_pfe_ml_get_class_stat(d, c)) == 0)
				count++;
			if (e == 0 && (e = if_pfe_ml_get_detail_stat(d, c)) == 0)
				count++;
		}
		if (e == 0 && (e = if_pfe_ml_get_bundle_err(d, c)) == 0)
			count++;
		if (e != 0)
			return e;
	}
	if_pfe_ls_set_peer_requests(c, count);
	if (if_pfe_ls_get_peer_replies(c) < count) {
		int e = if_pfe_ifl_tsleep(c, "iflstat");
		if (e == ENOENT)
			return e;
	}
	// A multilink dialer's question for the engines' seconds to
	// disconnect goes with the generic round, whose request id its
	// answers name.
	int e = ml_dialer_block_of(c) != nullptr ? dialer_stats_round(d, c,
	    if_pfe_ml_get_dialer_info) :
	    if_pfe_ifl_stats_get(c);
	if (e == ENOENT || e == EWOULDBLOCK)
		return e;
	if (e != 0 && if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: timed out\n", "if_pfe_ml_query_iflstat");
	// The generic round is over: the engine's own traffic joins the
	// image the PICs gave.
	if_pfe_ml_iflstat_post_proc(nullptr, c);
	// The waits tell when c went; b, when another unit, is looked up.
	if (b == c)
		return 0;
	ifl *now = ifl_by_index(index);
	return now == b && b->ifl_gen == gen ? 0 : ENOENT;
}

// The bundle's figures after its PICs were asked: a redundant bundle's
// summed from its children, the cleared image repaired, then the reply
// (ops 4, 5) or the clear (6).
int
ls_stat_bundle_reply(ifd *d, int op, ifl *b, ifl *c, if_stats_desc *reply)
{
	ml_stats_buf *sb = ls_stat_buf_of(b);
	ls_bundle *lb = ls_bundle_of(b);
	if_pfe_ifl_ext *x = if_pfe_ext(b);
	if_pfe_ifl_qstats *qs = x != nullptr ? x->pe_qstats : nullptr;
	if (sb == nullptr || lb == nullptr)
		return -1;
	if (ls_stat_is_rlsq(d) && c != nullptr) {
		if_pfe_rlsq_ifl_compute_stats(b, c, inactive_child(b, c));
		if (ml_debug(0x100)) {
			const uint64_t *cur = sb->sb_cur.bi_c, *clr = sb->sb_clr.bi_c;
			kern_log(LOG_DEBUG, "%s: stats:\n ifrags: %qu, ofrags: %qu, ipkts: %qu, opkts: %qu\n",
			    "if_pfe_ml_iflstat", cur[ML_BC_IFRAGS], cur[ML_BC_OFRAGS], cur[ML_BC_IPKTS],
			    cur[ML_BC_OPKTS]);
			kern_log(LOG_DEBUG, "%s: cleared stats:\n ifrags: %qu, ofrags: %qu, ipkts: %qu, "
			    "opkts: %qu\n", "if_pfe_ml_iflstat", clr[ML_BC_IFRAGS], clr[ML_BC_OFRAGS],
			    clr[ML_BC_IPKTS], clr[ML_BC_OPKTS]);
		}
	}
	if_pfe_ml_adjust_cleared_stats(sb);
	if (op == RTM_CLEAR) {
		sb->sb_clr = sb->sb_cur;
		sb->sb_clr_err = sb->sb_err;
		if (qs != nullptr) {
			save_qarray(qs->qs_egress_saved, qs->qs_egress);
			save_qarray(qs->qs_ingress_saved, qs->qs_ingress);
		}
		return 0;
	}
	if (op != RTM_GET && op != RTM_GETNEXT)
		return 0;
	const uint32_t need = bundle_tlv_len(qs);
	uint8_t *area = tlv_area(lb, need);
	if (area == nullptr)
		return ENOMEM;
	tlv_writer w{area, lb->lb_tlv_len};
	if (!put_bundle(w, b, sb, qs))
		return -1;
	// Never a reply that did not fit its area.
	if (w.full) {
		kern_log(LOG_ERR, "%s.%d: statistics block larger than its buffer (%u bytes)\n",
		    d->ifd_name, int(b->ifl_unit), unsigned(w.room));
		return -1;
	}
	reply->counters = b->ifl_counters;
	reply->baseline = b->ifl_counters_base;
	// The routing socket carries a unit's TLVs as its block A.
	stat_desc_publish(reply, area, w.len, w.len);
	return 0;
}

int
if_pfe_ml_iflstat(ifd *d, int op, ifl *b, int, if_stats_desc *reply)
{
	const bool rlsq = ls_stat_is_rlsq(d);
	ifl *c = rlsq ? if_pfe_rlsq_get_active_child_ifl(b) : b;
	if_pfe_ifl_ext *x = if_pfe_ext(b);
	if (ls_stat_buf_of(b) == nullptr || if_pfe_ctx(d) == nullptr ||
	    (if_pfe_driver_handles_ifd_q_stats(d) && (x == nullptr || x->pe_qstats == nullptr)))
		return -1;
	if (!rlsq || c != nullptr) {
		if (int e = if_pfe_ml_query_iflstat(b, c != nullptr ? c->ifl_ifd : nullptr, c))
			return e;
	}
	if (rlsq && c != nullptr) {
		if (ifl *ci = inactive_child(b, c))
			if (int e = if_pfe_ml_query_iflstat(b, ci->ifl_ifd, ci))
				return e;
	}
	return ls_stat_bundle_reply(d, op, b, c, reply);
}

} // namespace kernel
