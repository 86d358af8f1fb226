// The statistics methods of engine-backed devices: media modules install
// them in their devices' method vector, so a reader's request for a
// device, unit or circuit asks the engines and is answered with their
// sum (with what arrived, when an engine is late past the lifetime).

#include "netpfe/stats/if_pfe_stat.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/net_request.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t SCHED_LINKFLAGS = 0x4410;

bool
scheduled(const ifd *d)
{
	return (d->ifd_linkflags & SCHED_LINKFLAGS) != 0;
}

} // namespace

int
ifd_get_traffic_stats(void *, int op, if_stats_desc *reply, ifd *d)
{
	if (op != 3)
		return EOPNOTSUPP;
	if (d == nullptr)
		return ENOENT;
	if (d->ifd_m.stat != nullptr) {
		int error = if_pfe_ifd_stats_get(d);
		if (error == ENOENT || error == EWOULDBLOCK)
			return error;
		if (error != 0 && if_pfe_traced(d))
			kern_log(LOG_DEBUG, "if_pfe_pos_ifdstat: timed out\n");
	}
	if (reply->counters == nullptr) {
		reply->counters = d->ifd_counters;
		if (d->ifd_snapshot != nullptr)
			reply->baseline = d->ifd_snapshot;
	}
	return 0;
}

int
if_pfe_iflstat(ifd *d, int op, ifl *l, void *, if_stats_desc *reply)
{
	if_pfe_ifl_ext *x = if_pfe_ext(l);
	if_pfe_ifl_qstats *qs = x != nullptr ? x->pe_qstats : nullptr;
	bool sched = scheduled(d);
	if (sched && qs == nullptr)
		return -1;
	int error = if_pfe_ifl_stats_get(l);
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	if (error != 0 && if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_pfe_iflstat: timed out\n");
	if (op <= 3)
		return 0;
	if (op == 4 || op == 5) {
		if (l->ifl_counters == nullptr)
			return -1;
		reply->counters = l->ifl_counters;
		reply->baseline = l->ifl_counters_base;
		if (sched) {
			uint32_t n = if_pfe_ifl_q_stats_tlvs(l);
			if (n != 0 && x->pe_qbuf != nullptr) {
				reply->tlv = x->pe_qbuf;
				reply->tlv_len = uint16_t(n);
			}
		}
		return 0;
	}
	if (op == 6 && sched)
		if_pfe_ifl_q_stats_save(l);
	return 0;
}

int
if_pfe_vcstats(ifl *l, int, ifvc *vc, void *, uint32_t key)
{
	int error = if_pfe_ifvc_stats_get(l, vc, key);
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	if (error != 0 && if_pfe_traced(l->ifl_ifd))
		kern_log(LOG_DEBUG, "if_pfe_ifvcstat: timed out\n");
	return 0;
}

void
if_pfe_check_tlv_buffer_overflow(const char *name, const if_pfe_context *ctx, uint32_t length)
{
	uint32_t room = ctx != nullptr ? ctx->pc_stat_tlv_len : 0;
	// What was written ran past the buffer already: nothing is safe now.
	if (room != 0 && room < length)
		panic("%s - Stats length[%d] > tlv_stat buffer[%d]", name, int(length), int(room));
}

int
if_pfe_ifd_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	// Clears keep the kernel's baseline; kernel counters are the kernel's.
	if ((op != 4 && op != 5) || kind == IFSTAT_KIND_KERNEL)
		return -1;
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	desc->counters = nullptr;
	desc->baseline = nullptr;
	if (int error = ifd_get_traffic_stats(nullptr, 3, desc, d))
		return error;
	// Readers subtract the cleared snapshot themselves.
	desc->baseline = d->ifd_snapshot;
	return 0;
}

int
if_pfe_media_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc,
    if_pfe_ifdstat_fn ifdstat)
{
	if (kind == IFSTAT_KIND_BASE)
		return if_pfe_ifd_stat(d, op, l, kind, desc);
	if (kind != IFSTAT_KIND_ALL && kind != IFSTAT_KIND_MEDIA)
		return -1;
	if (l != nullptr)
		return if_pfe_iflstat(d, op, l, nullptr, desc);
	return ifdstat(d, op, kind, desc);
}

uint32_t
ifd_pfestat_stamp()
{
	return stats_uptime_tenths();
}

bool
ifd_pfestat_stale(uint32_t stamp)
{
	return stats_need_refresh(net_serving, stamp) != 0;
}

void
ifd_pfestat_timed_out(const ifd *d, const char *timeout_trace)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "%s", timeout_trace);
}

int
ifd_pfestat_ask_device(ifd *d, pfestat_req *req, int (*more)(ifd *d, pfestat_req *req))
{
	int e = d->ifd_nqueues != 0 ? if_msg_ifd_quarn_stats(d, req) : 0;
	if (e == 0 && more != nullptr)
		e = more(d, req);
	return e != 0 ? e : if_msg_ifd_stats(d, req);
}

int
ifd_pfestat_refresh_device(ifd *d, uint32_t *stamp, const char *timeout_trace,
    int (*more)(ifd *d, pfestat_req *req))
{
	return ifd_pfestat_refresh(d, stamp, timeout_trace,
	    [d, more](pfestat_req *req) { return ifd_pfestat_ask_device(d, req, more); });
}

} // namespace kernel
