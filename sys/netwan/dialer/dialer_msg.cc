// What a dialer unit tells the forwarding engines and asks of them
// (dialer_msg.h): its idle time-out as a set-uint32 message, and the
// engine's seconds before it disconnects, asked with the unit's
// statistics and reported beside the kernel's own.

#include "netwan/dialer/dialer_msg.h"

#include "net/if_stats.h"
#include "net/if_var.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "netrtsock/rtsock_rt_msg.h"
#include "netwan/dialer/dialer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

bool
traced(const ifd *d)
{
	return d != nullptr && if_pfe_traced(d);
}

} // namespace

const if_pfe_msg_entry dl_msg_block[] = {
    {IF_MSG_DIALER_SET_UINT32, 2, "Dialer set uint32"},
    {IF_MSG_DIALER_GET_INFO, 2, "Dialer get info"},
    {0, 0, nullptr},
};

int
if_msg_ifl_dialer_set_uint32(ifl *l, uint32_t key, uint32_t value, pfe_peer *peer)
{
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d == nullptr)
		return EINVAL;
	if (traced(d))
		kern_log(LOG_DEBUG, "if_msg_ifl_dialer_set_uint32_cmd_t: %d %u = %d\n",
		    int(l->ifl_index), unsigned(key), int(value));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	int error;
	uint8_t *p = ifm::build(peer, IF_MSG_DIALER_SET_UINT32, IF_MSG_DIALER_SET_UINT32_LEN,
	    ifm::device_key(d, peer), ifm::peer_class_bit(peer), &error);
	if (p == nullptr)
		return error;
	be32_put(p, l->ifl_index);
	be32_put(p + 4, key);
	be32_put(p + 8, value);
	return peer_send(peer, p);
}

int
if_pfe_dl_iflupdate(ifl *l, int, pfe_peer *peer)
{
	const dialer_options *o = l != nullptr ? if_get_dialer_options(l) : nullptr;
	if (peer == nullptr || o == nullptr)
		return EINVAL;
	return if_msg_ifl_dialer_set_uint32(l, DIALER_KEY_IDLE_TIMEOUT, o->idle_timeout, peer);
}

int
if_pfe_dialer_ml_update(ifl *l, int, pfe_peer *peer, const dialer_options *block)
{
	if (peer == nullptr || l == nullptr || block == nullptr)
		return EINVAL;
	return if_msg_ifl_dialer_set_uint32(l, DIALER_KEY_IDLE_TIMEOUT, block->idle_timeout, peer);
}

int
if_msg_dialer_get_info(ifd *d, ifl *l, pfestat_req *req)
{
	if (traced(d))
		kern_log(LOG_DEBUG, "if_msg_dialer_get_info: %s #%u\n", d->ifd_name,
		    unsigned(l->ifl_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	dialer_ifl *u = dialer_ifl_of(l);
	if (u != nullptr)
		u->dl_pfe_time_to_disconnect = 0;
	const uint32_t index = l->ifl_index;
	const uint16_t id = req->id;
	return if_pfestat_send(IF_MSG_DIALER_GET_INFO, IF_MSG_DIALER_GET_INFO_LEN,
	    get_peer_index_by_pic_type(d), get_peer_class_mask(d, nullptr), l->ifl_ifstate, d,
	    index, req, [&](uint8_t *p) {
		    be32_put(p, index);
		    be16_put(p + 4, id);
	    });
}

int
dialer_get_info_reply(ifl *l, ipc_msg_hdr *msg, int index)
{
	// The reply comes from an engine: it must hold what is read of it.
	if (msg->length < IF_MSG_DIALER_GET_INFO_REPLY_LEN) {
		if_pfestat_drops.bad_length++;
		return EINVAL;
	}
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	const uint32_t ifl_index = be32_get(p);
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + 4, p + 6, uint32_t(index), msg, &req);
	if (error != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		return ENOENT;
	}
	if (!if_pfestat_expected(req, msg, ifl_index, uint32_t(index)))
		return 0;
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		// Only the unit the request was made for takes the seconds.
		if (l == nullptr || l->ifl_index != ifl_index ||
		    reinterpret_cast<const ifl_pfestat_req_t *>(req)->ifl_index != ifl_index)
			return EINVAL;
		if (uint32_t *secs = dialer_pfe_seconds(l))
			*secs = be32_get(p + 8);
	}
	(void)pfestat_req_receive(req, ifl_index, msg, uint32_t(index));
	return 0;
}

int
if_pfe_dl_iflstat_ipc(ifd *d, ifl *l, void *reply, int index)
{
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	if (msg->subtype != IF_MSG_DIALER_GET_INFO)
		return 0;
	if (traced(d))
		kern_log(LOG_DEBUG, "if_msg_dialer_get_info:(%s #%d) - reply\n", d->ifd_name,
		    l != nullptr ? int(l->ifl_index) : 0);
	const int error = dialer_get_info_reply(l, msg, index);
	if (error == ENOENT) {
		if (traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d iflname=%s ifl_index=%d\n",
			    "if_pfe_dl_iflstat_ipc", int(be16_get(reinterpret_cast<uint8_t *>(msg + 1) + 4)),
			    d->ifd_name, int(be32_get(reinterpret_cast<uint8_t *>(msg + 1))));
		return 0;
	}
	return error;
}

uint32_t
dialer_time_to_disconnect(const ifl *l)
{
	const uint32_t kernel_s = dflt_get_time_to_disconnect(l);
	const uint32_t *p = dialer_pfe_seconds(l);
	const uint32_t pfe_s = p != nullptr ? *p : 0;
	return kernel_s > pfe_s ? kernel_s : pfe_s;
}

int
dialer_stats_round(ifd *d, ifl *l, dialer_ask_fn ask)
{
	pfestat_req *req = nullptr;
	if (ifl_pfestat_req_pending(l, &req))
		return pfestat_req_join(req);
	if (int e = ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l))
		return e;
	int error = ask(d, l, req);
	if (error == 0)
		error = if_msg_ifl_stats(l, 0, req);
	if (error != 0) {
		ifl_pfestat_req_free(req);
		return error;
	}
	auto *rq = reinterpret_cast<ifl_pfestat_req_t *>(req);
	pfestat_req_ref(req);
	error = ifl_pfestat_req_wait(l, "iflstat", req);
	// A time-out publishes what arrived.
	if (error == ETIMEDOUT && rq->replies != 0)
		(void)if_msg_ifl_stats_post_process(l, &rq->accum);
	pfestat_req_unref(req);
	return error;
}

int
if_pfe_dl_iflstat(ifd *d, int op, ifl *l, if_stats_desc *desc)
{
	dialer_ifl *u = dialer_ifl_of(l);
	if (u == nullptr)
		return -1;
	const int error = dialer_stats_round(d, l, if_msg_dialer_get_info);
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	if (error != 0 && traced(d))
		kern_log(LOG_DEBUG, "if_pfe_iflstat: timed out\n");
	if (op != 4 && op != 5)
		return 0;
	if (l->ifl_counters == nullptr)
		return -1;
	desc->counters = l->ifl_counters;
	desc->baseline = l->ifl_counters_base;
	const uint32_t secs = dialer_time_to_disconnect(l);
	if (kernel_debug_flags & 0x2)
		kern_log(LOG_DEBUG, "Time to disconnect ifl=%s.%u kernel=%u pfe=%u\n ", d->ifd_name,
		    unsigned(l->ifl_unit), unsigned(dflt_get_time_to_disconnect(l)),
		    unsigned(u->dl_pfe_time_to_disconnect));
	uint32_t at = 0;
	rts_tlv_put(reinterpret_cast<uint8_t *>(u->dl_stat_tlv), &at, DL_TLV_TIME_TO_DISCONNECT, &secs, sizeof secs);
	desc->tlv = u->dl_stat_tlv;
	desc->tlv_len = uint16_t(at);
	return 0;
}

int
if_pfe_dl_ifdconfig_tlv(ifd *d, const if_tlv *)
{
	kern_log(LOG_WARNING, "if_pfe_dialer: No TLV to config for Dialer ifd (%s)\n",
	    d != nullptr ? d->ifd_name : "");
	return EINVAL;
}

int
if_pfe_dl_ifdstat_ipc(ifd *, void *, int)
{
	return 0;
}

const if_pfe_driver if_pfe_dl_driver = {if_pfe_dl_ifdconfig_tlv, if_pfe_dl_ifdstat_ipc,
    if_pfe_dl_iflstat_ipc};

} // namespace kernel
