// The PICs' statistics replies for bundle units and devices of
// link-services and multilink PICs, and the lsq statistics request.
// A unit's replies are counted against the requests its requester set
// (ls_bid.h); the last one wakes it.

#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_wait.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netwan/dialer/dialer_msg.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_stat.h"
#include "netwan/ls/ls_stat_reply.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Statistics replies come in here from the PICs, apart from the requests that caused them, and end
// up in the buffers of the bundle unit or device they describe. A unit's reply is checked and
// stored by its subtype's helper, then counted; when the count reaches the number of requests, the
// thread sleeping on the unit is woken. A reply that is refused is not counted. Device replies
// take a shorter path that fills the global error counters and wakes nobody. The sender at the end
// goes the other way, asking an lsq device's PIC for one unit's figures.
const char FN[] = "if_pfe_ls_iflstat_ipc";

void
trace_reply(const ifd *d, const char *what)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s:(%s #%d) - reply\n", what, d->ifd_name, int(d->ifd_index));
}

// Counts a reply: whether it was the last one expected.
bool
count_reply(ifl *l)
{
	// With two requests outstanding the first reply compares 1 with 2 and the second 2 with 2, so
	// the second is the last. A surplus reply also passes, which only repeats the wakeup.
	return if_pfe_ls_inc_peer_replies(l) >= if_pfe_ls_get_peer_requests(l);
}

uint32_t
remote_mrru(const ifl *l)
{
	const ml_bundle *b = ls_bundle_area(l);
	return b != nullptr ? b->mb_remote_mrru : 0;
}

// Subtype 84, with the counters as they were before the sum in the debug
// line.
int
take_info(ifd *d, ifl *l, ml_stats_buf *sb, const uint8_t *p, uint32_t len)
{
	// The length is checked before the trace, which reads the payload up to byte 112.
	if (len < LS_STAT_INFO_LEN)
		return EINVAL;
	// This points into the live image, so the trace has to run before the sum changes it. Payload
	// and image line up by index: output fragments are counter 4, at byte 8 + 8 x 4 = 40.
	const uint64_t *was = sb->sb_cur.bi_c;
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s %s.%d in/msg=%qu %qu in/cou=%qu %qu out/msg=%qu %qu "
		    "out/cou=%qu %qu\n", FN, d->ifd_name, int(l->ifl_unit), be64_get(p + 8),
		    be64_get(p + 8 + 64), was[0], was[8], be64_get(p + 8 + 32), be64_get(p + 8 + 96),
		    was[4], was[12]);
	return ls_stat_take_info(&sb->sb_cur, p, len);
}

} // namespace

int
if_pfe_ls_iflstat_ipc(ifd *d, ifl *l, void *reply, int index)
{
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	ml_stats_buf *sb = ls_stat_buf_of(l);
	// The buffer is required for every subtype, even the dialer reply, which stores nothing in it.
	if (d == nullptr || msg == nullptr || sb == nullptr)
		return EINVAL;
	const uint8_t *p = reinterpret_cast<const uint8_t *>(msg + 1);
	const uint32_t len = msg->length;
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s %s ifl=%d subtype=%d reply=%d req=%d idx=%d\n", FN, d->ifd_name,
		    int(l->ifl_index), int(msg->subtype), int(if_pfe_ls_get_peer_replies(l)),
		    int(if_pfe_ls_get_peer_requests(l)), index);
	int error = 0;
	// Stays false unless a stored reply completes the count, so a partial round leaves the
	// requester asleep.
	bool last = false;
	switch (msg->subtype) {
	case LS_STAT_INFO:
		trace_reply(d, FN);
		if ((error = take_info(d, l, sb, p, len)) == 0)
			last = count_reply(l);
		break;
	case LS_STAT_ERR:
		trace_reply(d, "if_msg_ml_get_err");
		error = ls_stat_take_err(&sb->sb_err, p, len, remote_mrru(l),
		    ls_porttype_lsq(d->ifd_type));
		if (error == 0) {
			last = count_reply(l);
			if (ml_debug(ML_DEBUG_MSGS))
				kern_log(LOG_DEBUG, "%s %s ifl=%d\n", FN, d->ifd_name,
				    int(be32_get(p)));
		}
		break;
	case LS_STAT_CLASS:
		trace_reply(d, FN);
		if ((error = ls_stat_take_class(&sb->sb_cur, p, len)) == 0)
			last = count_reply(l);
		break;
	case LS_STAT_DETAIL:
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s :(%s #%d) - reply\n", FN, d->ifd_name,
			    int(d->ifd_index));
		error = ls_stat_take_detail(&sb->sb_cur, p, len, d->ifd_encaps == 40);
		if (error == 0)
			last = count_reply(l);
		break;
	case LS_STAT_IFL_QSTATS: {
		if_pfe_ifl_ext *x = if_pfe_ext(l);
		if (x == nullptr || x->pe_qstats == nullptr)
			return EINVAL;
		// Here last first tells whether this piece completed the queue set; the count below then
		// turns it into whether the whole round is complete.
		error = ls_stat_take_qstats(x->pe_qstats, p, len, d->ifd_nqueues, d->ifd_name,
		    int(l->ifl_unit), &last);
		// Only the piece that completes the set is a reply.
		if (error == 0 && last)
			last = count_reply(l);
		break;
	}
	case LS_STAT_DIALER_INFO: {
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "if_msg_dialer_get_info:(%s #%d) - reply\n", d->ifd_name,
			    int(l->ifl_index));
		// Handed to the request its id names, not one of the counted
		// replies.
		error = dialer_get_info_reply(l, msg, index);
		// An answer whose request is gone is logged and treated as handled, so the caller sees no
		// error.
		if (error == ENOENT) {
			const int id = be16_get(p + 4);
			kern_log(LOG_ERR, "%s: Could not get req for id=%d iflname=%s ifl_index=%d\n",
			    "if_msg_dialer_get_info", id, d->ifd_name, int(l->ifl_index));
			if (if_pfe_traced(d))
				kern_log(LOG_DEBUG, "%s: Could not get req for id=%d iflname=%s "
				    "ifl_index=%d\n", "if_msg_dialer_get_info", id, d->ifd_name,
				    int(l->ifl_index));
			return 0;
		}
		return error;
	}
	default:
		return 0;
	}
	if (error != 0)
		return error;
	if (last)
		if_pfe_ifl_wakeup(l);
	return 0;
}

namespace {

// A global-errors reply: the device's current counters; 22 without the
// device's record or for a short reply.
int
take_global_err(ifd *d, const ipc_msg_hdr *msg)
{
	ml_ifd_stats *st = ls_ifd_stats_of(d);
	if (st == nullptr)
		return EINVAL;
	// Only the current counters are handed over; the cleared copy that readers subtract stays as
	// it was.
	return ls_stat_take_global_err(st->ms_cur, reinterpret_cast<const uint8_t *>(msg + 1),
	    msg->length);
}

} // namespace

int
if_pfe_ls_ifdstat_ipc(ifd *d, void *reply, int)
{
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	if (d == nullptr || msg == nullptr)
		return EINVAL;
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s %s subtype=%d\n", "if_pfe_ls_ifdstat_ipc", d->ifd_name,
		    int(msg->subtype));
	if (msg->subtype != LS_STAT_GLOBAL_ERR)
		return 0;
	trace_reply(d, "if_msg_ml_get_global_err");
	return take_global_err(d, msg);
}

int
if_pfe_ml_ifdstat_ipc(ifd *d, void *reply, int)
{
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	if (d == nullptr || msg == nullptr)
		return EINVAL;
	if (msg->subtype != LS_STAT_GLOBAL_ERR)
		return 0;
	if (ml_debug(ML_DEBUG_MSGS))
		kern_log(LOG_DEBUG, "%s: (%s #%d) - reply\n", "if_pfe_ml_ifdstat_ipc", d->ifd_name,
		    int(d->ifd_index));
	return take_global_err(d, msg);
}

int
if_pfe_lsq_send_stat_req(ifd *d, ifl *l, uint16_t subtype, uint32_t argument)
{
	if (d == nullptr || l == nullptr)
		return EINVAL;
	// The PIC's number across the chassis, cut to 8 bits: slot 1 of FPC 2 gives 2 x
	// LS_PICS_PER_FPC + 1.
	const uint16_t pic = uint8_t(d->ifd_fpc * LS_PICS_PER_FPC + d->ifd_picslot);
	uint64_t mask = 0;
	if (int e = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_IFM, subtype, pic, 4, &mask, nullptr))
		return e;
	// The builder gets the mask by address, so the mask is split into halves only after this call.
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_IFM, subtype, 8, pic,
	    &mask));
	if (p == nullptr)
		return ENOMEM;
	be32_put(p, l->ifl_index);
	be32_put(p + 4, argument);
	// A mask of 0x100000002 becomes low word 2 and high word 1.
	const uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	int error = peer_send_multi(lo, hi, p);
	// The flush runs even after a failed send, and its error is reported only when the send had
	// none. The unit's count of expected replies is not raised here.
	if (int e = peer_flush_multi(lo, hi); error == 0)
		error = e;
	return error;
}

} // namespace kernel
