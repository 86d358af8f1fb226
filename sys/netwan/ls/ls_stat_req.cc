// The statistics questions one bundle puts to its PICs: each sender
// adds to *count the replies it expects, which the requester then waits
// for (ls_bid.h keeps the counts on the bundle).

#include "net/ml/if_mlsubr.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netwan/dialer/dialer.h"
#include "netwan/dialer/dialer_msg.h"
#include "netwan/ls/ls_bid.h"
#include "netwan/ls/ls_bundle.h"
#include "netwan/ls/ls_ioctl.h"
#include "netwan/ls/ls_ioctl_req.h"
#include "netwan/ls/ls_stat.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

namespace {

constexpr uint16_t ANY_SLOT = 255;
constexpr uint8_t CLASS_ANY = 0, CLASS_PIC = 4;

void
trace(const ifd *d, const char *fn, const ifl *b)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s #%u\n", fn, d->ifd_name, unsigned(b->ifl_index));
}

// One statistics message of the subtype with the payload fill writes, to
// the peers of slot and class that hold the record (null: any). The
// peers asked are added to *count.
template <class Fill>
int
send_stats(uint16_t subtype, uint32_t size, uint16_t slot, uint8_t pclass, void *record,
    uint16_t *count, Fill fill)
{
	uint64_t mask = 0;
	if (int e = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_IFM, subtype, slot, pclass, &mask,
	    record))
		return e;
	if (mask == 0)
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_IFM, subtype, size,
	    slot, &mask));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, ipc_round4(size));
	fill(p);
	const uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	int error = peer_send_multi(lo, hi, p);
	if (error == 0)
		*count = uint16_t(*count + if_pfe_ls_peer_count(lo, hi));
	if (int e = peer_flush_multi(lo, hi); error == 0)
		error = e;
	return error;
}

bool
ls_product_queues()
{
	const int t = vlx_product_type;
	return (t >= 16 && t <= 18) || (t >= 22 && t <= 32);
}

void
fill_q_req(uint8_t *p, const ifl *b)
{
	be32_put(p, b->ifl_ifd->ifd_index);
	be32_put(p + 4, b->ifl_index);
}

// The queue question of a bundle to the peers of slot and class. Where
// the driver reports queue statistics its answers (subtype 127) reach
// the bundle's reply handler, which counts the piece that completes each
// peer's set: the peers asked are among the replies awaited.
int
send_q_req(ifl *b, uint16_t slot, uint8_t pclass, uint16_t *count)
{
	return send_stats(LS_STAT_IFL_QSTATS, IF_MSG_IFL_QSTATS_LEN, slot, pclass, nullptr, count,
	    [b](uint8_t *p) { fill_q_req(p, b); });
}

} // namespace

int
if_pfe_ml_send_ifl_ipc_stats_req(ifl *b, uint16_t *count, uint16_t subtype)
{
	const uint32_t bid = ls_bundle_bid(b);
	return send_stats(subtype, 8, ANY_SLOT, CLASS_ANY, b->ifl_ifstate, count,
	    [b, bid](uint8_t *p) {
		    be32_put(p, b->ifl_index);
		    be32_put(p + 4, bid);
	    });
}

int
if_pfe_ml_send_ls_ifl_q_stats_req(ifl *b, uint16_t *count)
{
	const ifd *d = b->ifl_ifd;
	if (d->ifd_type != LS_PT_LS || !ls_product_queues())
		return EINVAL;
	return send_q_req(b, d->ifd_fpc, CLASS_ANY, count);
}

int
if_pfe_ml_send_ifl_q_stats_req(ifl *b, uint16_t *count)
{
	const ifd *d = b->ifl_ifd;
	if (d->ifd_type == LS_PT_LS && ls_product_queues())
		return if_pfe_ml_send_ls_ifl_q_stats_req(b, count);
	if (!ls_porttype_lsq(d->ifd_type))
		return EINVAL;
	const uint16_t pic = uint16_t(d->ifd_fpc * LS_PICS_PER_FPC | d->ifd_picslot);
	return send_q_req(b, pic, CLASS_PIC, count);
}

int
if_pfe_ml_get_ifl_q_stats(ifd *d, ifl *b, uint16_t *count)
{
	trace(d, "if_pfe_ml_get_ifl_q_stats", b);
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	ml_stats_buf *sb = ls_stat_buf_of(b);
	if (sb == nullptr)
		return EINVAL;
	memset(&sb->sb_cur, 0, sizeof(sb->sb_cur));
	if (ls_bundle *lb = ls_bundle_of(b))
		lb->lb_local_in_image = {};
	if (int e = if_pfe_ml_send_ifl_ipc_stats_req(b, count, LS_STAT_INFO))
		return e;
	if (!if_pfe_driver_handles_ifd_q_stats(d))
		return 0;
	return if_pfe_ml_send_ifl_q_stats_req(b, count);
}

int
if_pfe_ml_get_class_stat(ifd *d, ifl *b)
{
	trace(d, "if_pfe_ml_get_class_stat", b);
	return if_pfe_lsq_send_stat_req(d, b, LS_STAT_CLASS, ls_bundle_bid(b));
}

int
if_pfe_ml_get_detail_stat(ifd *d, ifl *b)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s %u\n", "if_pfe_ml_get_detail_stat", d->ifd_name,
		    unsigned(b->ifl_index));
	return if_pfe_lsq_send_stat_req(d, b, LS_STAT_DETAIL, ls_bundle_bid(b));
}

int
if_pfe_ml_get_bundle_err(ifd *d, ifl *b)
{
	trace(d, "if_pfe_ml_get_bundle_err", b);
	if (ls_porttype_lsq(d->ifd_type))
		return if_pfe_lsq_send_stat_req(d, b, LS_STAT_ERR, ls_bundle_bid(b));
	// Other PICs answer the bundle-error request, naming the bundle as a
	// bundle down does.
	uint8_t body[ML_IOCTL_BODY] = {};
	const uint32_t index = b->ifl_index;
	const uint16_t bid = ls_bundle_bid(b);
	const ifl *parent = if_pfe_rlsq_get_parent_ifl(b);
	const uint32_t parent_index = parent != nullptr ? parent->ifl_index : index;
	memcpy(body, &index, 4);
	memcpy(body + 4, &bid, 2);
	memcpy(body + 56, &parent_index, 4);
	return if_pfe_ml_ioctl_request(d, b, IOCTL_ML_BUNDLE_ERROR, body, nullptr);
}

int
if_pfe_ml_get_dialer_info(ifd *d, ifl *b, pfestat_req *req)
{
	trace(d, "if_pfe_ml_get_dialer_info", b);
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (uint32_t *secs = dialer_pfe_seconds(b))
		*secs = 0;
	const uint32_t index = b->ifl_index;
	const uint16_t id = req->id;
	// To the engines that hold the bundle, as its information question.
	return if_pfestat_send(LS_STAT_DIALER_INFO, IF_MSG_DIALER_GET_INFO_LEN, ANY_SLOT, CLASS_ANY,
	    b->ifl_ifstate, nullptr, index, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be16_put(p + 4, id);
	    });
}

int
if_pfe_ml_get_global_err(ifd *d)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: %s\n", "if_pfe_ml_get_global_err", d->ifd_name);
	return if_pfe_ml_ioctl_request(d, nullptr, IOCTL_ML_GLOBAL_ERROR, nullptr, nullptr);
}

// ----- MFR bundle units

int
if_pfe_ls_mfr_send_stat_req(ifl *unit, uint16_t *count, uint16_t subtype)
{
	return if_pfe_ml_send_ifl_ipc_stats_req(unit, count, subtype);
}

int
if_pfe_ls_mfr_get_stats_info(ifd *d, ifl *unit, uint16_t *count)
{
	return if_pfe_ml_get_ifl_q_stats(d, unit, count);
}

int
if_pfe_ls_mfr_handle_bundle_err(ifd *d, ifl *unit)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s: ifl %x bid %d\n", "if_pfe_ls_mfr_handle_bundle_err",
		    unsigned(unit->ifl_index), int(ls_bundle_bid(unit)));
	return if_pfe_ml_get_bundle_err(d, unit);
}

int
if_pfe_ls_mfr_get_detail_stats(ifd *d, ifl *unit)
{
	return if_pfe_ml_get_detail_stat(d, unit);
}

} // namespace kernel
