// The tunnel-services media module: the devices a tunnel PIC hosts get
// their PFE context through the start and done calls their creators make
// around each device request, and their statistics from the engines,
// with the tunnel-information question of the device's FPC.

#include "netpfe/if/if_pfe_tun_dev.h"

#include "net/if_stats.h"
#include "net/tunnel/if_tunnel.h"
#include "net/net_request.h"
#include "net/pic.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/if_pfe_stat_send.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

if_pfe_tun_errors_t if_pfe_tun_errors;
if_pfe_tun_ctx *if_pfe_tun_memory;

namespace {

// The message block of this module, registered once at the first device
// start.
bool if_pfe_tun_message_registered;

const if_pfe_msg_entry if_pfe_tun_msg_block[] = {
	{IF_MSG_TUN_GET_INFO, 1, "Tunnel get info"},
	{0, 0, nullptr},
};

// The PIC types of tunnel PICs.
constexpr uint16_t TUNNEL_PIC_A = 691, TUNNEL_PIC_B = 692;

uint32_t
op_slot(int op)
{
	return op >= 1 && op <= 3 ? uint32_t(op - 1) : 3;
}

if_pfe_tun_ctx *
tun_ctx(const ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	return c != nullptr && c->pc_driver == &if_pfe_tun_driver ?
	    reinterpret_cast<if_pfe_tun_ctx *>(c) : nullptr;
}

if_pfe_tun_ctx *
ctx_new()
{
	return static_cast<if_pfe_tun_ctx *>(
	    malloc(sizeof(if_pfe_tun_ctx), M_PFECTX, M_NOWAIT | M_ZERO));
}

// Allocation messages: only for a device whose context traces them.
void
log_traced(const ifd *d, const char *fmt)
{
	if (if_pfe_traced(d, 2))
		kern_log(LOG_ERR, fmt, unsigned(d->ifd_index));
}

constexpr const char *NOMEM = "if_pfe_tun: memory allocation failed for ifd %u\n";
constexpr const char *NOCTX = "if_pfe_tun: no PFE context for ifd %u\n";

// Hangs a fresh context off the device: queue counters, the platform's
// set-up and the reply buffer; nothing stays taken on a failure.
int
ctx_attach(ifd *d, if_pfe_tun_ctx *t)
{
	if_pfe_context *c = &t->head;
	memset(t, 0, sizeof *t);
	c->pc_driver = &if_pfe_tun_driver;
	c->pc_size = sizeof *t;
	d->ifd_pfe_context = c;
	c->pc_stat_tlv = malloc(IF_PFE_TUN_REPLY_BUF_LEN, M_PFECTX, M_NOWAIT | M_ZERO);
	// A device without a queue configuration has no queue counters.
	int e = c->pc_stat_tlv == nullptr ? ENOMEM : d->ifd_nqueues != 0 ? ifd_q_stats_alloc(d) : 0;
	if (e == 0 && if_pfe_platform_ifd_config != nullptr)
		e = if_pfe_platform_ifd_config(d, 1);
	if (e != 0) {
		if_pfe_context_free(d);
		return e;
	}
	c->pc_stat_tlv_len = IF_PFE_TUN_REPLY_BUF_LEN;
	// Slots from 16 up do not fit the engines' 16-bit field: none is set.
	be16_put(t->fpc, d->ifd_fpc < 16 ? uint16_t(1u << d->ifd_fpc) : 0);
	return 0;
}

// The device's statistics round: the queue, tunnel, device and chassis
// questions, then the wait (2 and 35 returned, a time-out goes on).
int
refresh(ifd *d, if_pfe_tun_ctx *t)
{
	pfestat_step step;
	int error = ifd_pfestat_round(d, 68, "ifdstat", &step, [d](pfestat_req *req) {
		int e = if_msg_ifd_quarn_stats(d, req);
		if (e == 0)
			e = if_msg_tun_get_info(d, req);
		if (e == 0)
			e = if_msg_ifd_stats(d, req);
		if (e == 0)
			e = if_msg_ifd_chassis_q_stats(d, req);
		return e;
	});
	if (error == ENOENT || error == EWOULDBLOCK || step == pfestat_step::refused)
		return error;
	if (step == pfestat_step::joined)
		return 0;
	timeval up;
	getmicrouptime(&up);
	t->stat_time = uint32_t(up.tv_sec) * 10u + uint32_t(up.tv_usec) / 100000u;
	if (error != 0 && if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_pfe_tun_ifdstat: timed out\n");
	return 0;
}

} // namespace

const if_pfe_driver if_pfe_tun_driver = {nullptr, if_pfe_tun_ifdstat_ipc, nullptr};

int
if_pfe_tun_ifd_start(int op, const if_pfe_media *m, const if_pfe_tun_where *w)
{
	if_pfe_tun_errors_t &er = if_pfe_tun_errors;
	er.start[op_slot(op)]++;
	if (op == 2 || op == 3)
		return 0;
	if (op != 1) {
		er.start_other_op = uint32_t(op);
		return 0;
	}
	if (!if_pfe_tun_message_registered) {
		if_pfe_msg_register(if_pfe_tun_msg_block);
		if_pfe_tun_message_registered = true;
	}
	if (m == nullptr || w == nullptr) {
		er.no_media++;
		return EINVAL;
	}
	if (m->pm_porttype != IF_PFE_TUN_PORTTYPE) {
		er.bad_porttype++;
		return EINVAL;
	}
	if (w->fpc >= vlx_router_max_fpc_slots) {
		er.bad_fpc++;
		return EINVAL;
	}
	if (w->pic > 3) {
		er.bad_pic++;
		return EINVAL;
	}
	if (w->port != 0) {
		const pic *p = pic_find(w->fpc, w->pic);
		if (p == nullptr || (p->pic_type != TUNNEL_PIC_A && p->pic_type != TUNNEL_PIC_B)) {
			er.not_tunnel_pic++;
			return EINVAL;
		}
	}
	if (w->channel != 0) {
		er.bad_channel++;
		return EINVAL;
	}
	if (if_pfe_tun_memory == nullptr && (if_pfe_tun_memory = ctx_new()) == nullptr) {
		er.start_nomem++;
		return ENOMEM;
	}
	return 0;
}

void
if_pfe_tun_ifd_done(int op, ifd *d, uint32_t bits)
{
	if_pfe_tun_errors_t &er = if_pfe_tun_errors;
	if (d == nullptr)
		return;
	switch (op) {
	case 1: {
		er.done[0]++;
		if_pfe_tun_ctx *t = if_pfe_tun_memory != nullptr ? if_pfe_tun_memory : ctx_new();
		if_pfe_tun_memory = nullptr;
		if (t == nullptr || d->ifd_pfe_context != nullptr) {
			if (t != nullptr)
				free(t, M_PFECTX);
			er.done_nomem++;
			log_traced(d, NOMEM);
			return;
		}
		if (ctx_attach(d, t) != 0) {
			er.done_nomem++;
			log_traced(d, NOMEM);
			return;
		}
		ifd_change(d, bits);
		return;
	}
	case 2:
		if (!(d->ifd_devflags & 0x1))
			return;
		er.done[1]++;
		if (tun_ctx(d) == nullptr) {
			er.noctx_change++;
			log_traced(d, NOCTX);
			return;
		}
		ifd_change(d, bits);
		return;
	case 3:
		er.done[2]++;
		if (tun_ctx(d) == nullptr) {
			er.noctx_delete++;
			log_traced(d, NOCTX);
			return;
		}
		if (if_pfe_platform_ifd_config != nullptr)
			(void)if_pfe_platform_ifd_config(d, 3);
		if_pfe_context_free(d);
		return;
	default:
		er.done[3]++;
		er.done_other_op = uint32_t(op);
		return;
	}
}

int
if_pfe_tun_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc)
{
	switch (kind) {
	case IFSTAT_KIND_ALL:
	case IFSTAT_KIND_MEDIA:
		if (l != nullptr)
			return if_pfe_iflstat(d, op, l, nullptr, desc);
		return if_pfe_tun_ifdstat(d, op, kind, desc);
	case IFSTAT_KIND_BASE:
		return ifd_get_traffic_stats(nullptr, op, desc, d);
	default:
		return -1;
	}
}

int
if_pfe_tun_ifdstat(ifd *d, int op, int, if_stats_desc *desc)
{
	if_pfe_tun_ctx *t = tun_ctx(d);
	if (t == nullptr || t->head.pc_stat_tlv == nullptr)
		return -1;
	if (op != RTM_CLEAR && stats_need_refresh(net_serving, t->stat_time))
		if (int e = refresh(d, t))
			return e;
	if (op != RTM_GET && op != RTM_GETNEXT)
		return 0;
	auto *b = static_cast<uint8_t *>(t->head.pc_stat_tlv);
	be16_put(b, 5);
	be16_put(b + 2, 10);
	memcpy(b + 4, t->fpc, sizeof t->fpc);
	be16_put(b + 10, 0);
	be16_put(b + 12, 38);
	be16_put(b + 14, 8);
	memcpy(b + 16, &t->info, 4);
	if_pfe_check_tlv_buffer_overflow("if_pfe_tun_ifdstat", &t->head, IF_PFE_TUN_STAT_TLV_LEN);
	desc->tlv = b;
	desc->tlv_len = IF_PFE_TUN_STAT_TLV_LEN;
	return 0;
}

int
if_msg_tun_get_info(ifd *d, pfestat_req *req)
{
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_tun_get_info: %s #%d\n", d->ifd_name, int(d->ifd_index));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	const uint32_t devindex = d->ifd_index;
	const uint16_t id = req->id;
	return if_pfestat_send(IF_MSG_TUN_GET_INFO, IF_MSG_TUN_GET_INFO_LEN,
	    get_peer_index_by_pic_type(d), get_peer_class_mask(d, nullptr), d->ifd_ifstate, nullptr,
	    0, req, [&](uint8_t *p) {
		    be32_put(p, devindex);
		    be16_put(p + 4, id);
		    be16_put(p + 6, 0);
		    be32_put(p + 8, 0);
	    });
}

int
if_pfe_tun_ifdstat_ipc(ifd *d, void *reply, int index)
{
	if_pfe_tun_ctx *t = tun_ctx(d);
	if (t == nullptr)
		return EINVAL;
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	if (msg->subtype != IF_MSG_TUN_GET_INFO)
		return 0;
	if (if_pfe_traced(d))
		kern_log(LOG_DEBUG, "if_msg_tun_get_info:(%s #%d) - reply\n", d->ifd_name,
		    int(d->ifd_index));
	// The reply comes from an engine: it must hold what is read of it.
	if (msg->length < IF_MSG_TUN_GET_INFO_REPLY_LEN) {
		if_pfestat_drops.bad_length++;
		return EINVAL;
	}
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = nullptr;
	int error = if_pfestat_ntoh_get_and_relay(p + 8, p + 10, uint32_t(index), msg, &req);
	if (error != 0 || req == nullptr) {
		if_pfestat_drops.no_request++;
		if (if_pfe_traced(d))
			kern_log(LOG_DEBUG, "%s: Could not get req for id=%d ifdname=%s ifd_index=%d\n",
			    "if_pfe_tun_ifdstat_ipc", int(be16_get(p + 8)), d->ifd_name,
			    int(d->ifd_index));
		return 0;
	}
	if (!if_pfestat_expected(req, msg, 0, uint32_t(index)))
		return 0;
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		if (reinterpret_cast<const ifd_pfestat_req_t *>(req)->ifd_index != d->ifd_index)
			return EINVAL;
		reinterpret_cast<uint8_t *>(&t->info)[0] = uint8_t(be32_get(p + 4));
	}
	(void)pfestat_req_receive(req, 0, msg, uint32_t(index));
	return 0;
}

int
if_pfe_tunnel_resync_encaps_channel(ifl *l, pfe_peer *peer)
{
	if_tunnel_cookie *c = if_tunnel_ptr_from_ifl_ptr(l);
	if (c == nullptr || (c->tc_link != IFT_LINK_IPIP && c->tc_link != IFT_LINK_GRE))
		return -1;
	const ifd *d = l->ifl_ifd;
	if (d == nullptr)
		return 0;
	const if_tunnel *x = c->tc_tracker;
	const bool up = x != nullptr && x->it_route != nullptr && x->it_route->rt_nh != nullptr &&
	    x->it_route->rt_nh->rnh_type != 0;
	if (!up || c->tc_encap == nullptr)
		return 0;
	const uint32_t channel = c->tc_encap_cookie & 0x1FFF;
	if (int e = if_msg_ifl_channel_add(l, channel, c->tc_encap, peer))
		return e > 0 ? -1 : e;
	return int(channel);
}

} // namespace kernel
