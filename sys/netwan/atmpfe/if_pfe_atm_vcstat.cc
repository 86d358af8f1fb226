// Statistics of the units, circuits and paths of "at-" devices: the
// unit's statistics block, the VC and VP statistics ioctls sent to every
// engine holding the device, the waits, and the per-VC replies that fill
// the unit's block and the circuit's counters.

#include "netwan/atmpfe/if_pfe_atm.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atm/atm_vp.h"
#include "netwan/if_tdm_reply.h"

#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/net_request.h"
#include "netpfe/if/if_pfe.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFSTAT);

namespace {

constexpr uint32_t VCR_ID = 160, VCR_QUEUES = ATM_VC_STATS_REPLY_HEAD;

uint64_t
c64(const uint8_t *p, uint32_t off)
{
	return be64_get(p + off);
}

uint32_t
c32(const uint8_t *p, uint32_t off)
{
	return be32_get(p + off);
}

// The unit's block, made on the unit's add.
uint8_t *
unit_block(const ifl *l)
{
	const aifl *u = atm_ifl(l);
	return u != nullptr ? u->al_pfestats : nullptr;
}

// The circuit's blocks, made zeroed on first use. Point-to-point units
// count per unit: their circuits keep no blocks of their own.
template <class T>
T *
vc_block(ifvc *vc, void **slot)
{
	if (*slot == nullptr && !(vc->ifvc_ifl->ifl_flags & ATM_IFL_P2P))
		*slot = malloc(sizeof(T), M_IFSTAT, M_NOWAIT | M_ZERO);
	return static_cast<T *>(*slot);
}

// The circuit's counters of one reply (p: its payload, long enough for
// the queues its flags announce).
void
fill_vc(ifvc *vc, const uint8_t *p)
{
	const uint8_t flags = p[6];
	if (auto *b = vc_block<ifvc_statblk>(vc, &vc->ifvc_stats[IFVC_PFE_CUR])) {
		b->c[0] = c64(p, 16);
		b->c[1] = c64(p, 56);
		b->c[2] = c64(p, 8);
		b->c[3] = c64(p, 48);
		b->flags |= 5;
	}
	auto *x = vc_block<atm_vc_xstats>(vc, &vc->ifvc_stats[ATM_VC_XSTATS]);
	if (x == nullptr)
		return;
	static const uint32_t extra64[] = {88, 96, 104, 112, 136, 144};
	static const uint32_t extra32[] = {84, 80, 44, 40};
	for (uint32_t i = 0; i < 6; i++)
		x->xs_extra64[i] = c64(p, extra64[i]);
	for (uint32_t i = 0; i < 4; i++)
		x->xs_extra32[i] = c32(p, extra32[i]);
	if (!(flags & ATM_VCS_QUEUES))
		return;
	const uint32_t nq = (flags & ATM_VCS_EIGHT) ? 8 : 4;
	static const uint32_t q2[] = {4, 5, 6, 7, 10, 11};
	for (uint32_t q = 0; q < nq; q++) {
		const uint8_t *k = p + VCR_QUEUES + ATM_VC_STATS_REPLY_QUEUE * q;
		for (uint32_t i = 0; i < 4; i++)
			x->xs_q[q][i] = c64(k, 8 * i);
		for (uint32_t i = 0; i < 6; i++)
			x->xs_q2[q][i] = c64(k, 8 * q2[i]);
	}
}

int
vc_reply(ifd *d, ifl *l, uint8_t *ub, ipc_msg_hdr *msg, int index)
{
	static const char fn[] = "if_pfe_atm_iflstat_ipc";
	if (!if_tdm_reply_long_enough(msg, ATM_VC_STATS_REPLY_HEAD))
		return EINVAL;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	const uint8_t flags = p[6];
	const uint32_t nq = (flags & ATM_VCS_EIGHT) ? 8 : 4;
	if ((flags & ATM_VCS_QUEUES) &&
	    !if_tdm_reply_long_enough(msg, VCR_QUEUES + ATM_VC_STATS_REPLY_QUEUE * nq))
		return EINVAL;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "if_pfe_atm_iflstat_ipc: ATM Get Info Received(%s.%d)\n",
		    d->ifd_name, int(l->ifl_unit));
	pfestat_req *req = if_tdm_reply_request(d, msg, p + VCR_ID, uint32_t(index), fn);
	if (req == nullptr)
		return 0;
	if (!(req->cflags & PFESTAT_CF_RELAY)) {
		host64_put(ub + ATM_UB_TRAFFIC, c64(p, 64));
		if (flags & ATM_VCS_UNIT) {
			host64_put(ub + ATM_UB_PAIR, c64(p, 152));
			host64_put(ub + ATM_UB_PAIR + 8, c64(p, 32));
		}
		// Cross-connected ports and paths count per unit only.
		const aifl *u = atm_ifl(l);
		if (u != nullptr && u->al_xckind != ATM_XC_VP && u->al_xckind != ATM_XC_PORT) {
			const uint16_t num = be16_get(p + 4);
			ifvc *vc = ifvc_find(l, num);
			if (vc == nullptr) {
				kern_log(LOG_WARNING, "%s ifvc is NULL, cookie:%d \n", fn, int(num));
				return EINVAL;
			}
			fill_vc(vc, p);
		}
	}
	(void)pfestat_req_receive(req, 0, msg, uint32_t(index));
	return 0;
}

// Sends a statistics ioctl to the engines the mask gathers.
int
stats_ioctl(ifd *d, uint8_t op, const uint8_t *payload, uint64_t *mask)
{
	*mask = 0;
	uint64_t m = 0;
	if (int e = peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_IFM, IF_MSG_IFD_IOCTL_SUBTYPE,
	        d->ifd_fpc, 1, &m, d->ifd_ifstate))
		return e;
	if (m == 0)
		return 0;
	auto *p = static_cast<uint8_t *>(peer_build_ipc_stats_msg(IPC_MSG_TYPE_IFM,
	    IF_MSG_IFD_IOCTL_SUBTYPE, IF_MSG_ATM_IOCTL_LEN, d->ifd_fpc, &m));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, IF_MSG_ATM_IOCTL_LEN);
	be32_put(p, d->ifd_index);
	p[4] = op;
	atm_ioctl_to_wire(op, payload, p + 8);
	const uint32_t lo = uint32_t(m), hi = uint32_t(m >> 32);
	if (int e = peer_send_multi(lo, hi, p))
		return e;
	if (int e = peer_flush_multi(lo, hi))
		return e;
	*mask = m;
	return 0;
}

uint16_t
vpi_of(const vpci_node *n)
{
	return uint16_t(n->vn_vpci >> 16 & 0xfff);
}

// The circuit's handle the card knows: its VC index on the second
// generation, the VC id of its cookie on the first.
uint16_t
vc_handle(const ifd *d, const vpci_node *n)
{
	return if_pfe_atm_gen2(d) ? n->vn_ifvc_index : uint16_t(__builtin_bswap32(n->vn_cookie));
}

void
clear_vc(ifvc *vc, const uint8_t *ub)
{
	if (vc->ifvc_stats[IFVC_PFE_CUR] != nullptr) {
		if (auto *b = vc_block<ifvc_statblk>(vc, &vc->ifvc_stats[IFVC_PFE_BASE]))
			memcpy(b, vc->ifvc_stats[IFVC_PFE_CUR], sizeof(*b));
	}
	if (auto *x = static_cast<atm_vc_xstats *>(vc->ifvc_stats[ATM_VC_XSTATS])) {
		memcpy(x->xs_q_base, x->xs_q, sizeof(x->xs_q));
		memcpy(x->xs_q2_base, x->xs_q2, sizeof(x->xs_q2));
		x->xs_traffic = x->xs_traffic_base = host64_get(ub + ATM_UB_TRAFFIC);
	}
}

// The circuit's question passed on to the other chassis when the device
// is there, with the routing-socket message being served.
int
vc_lcc_stats(ifl *l, ifvc *vc, pfestat_req *req)
{
	mbuf *const *mp = net_req_msg(net_serving);
	if (mp == nullptr || *mp == nullptr || if_pfe_msg_ifd_present(l->ifl_ifd) != 0)
		return 0;
	// The message stays the routing socket's: passed on only as the one
	// buffer it came in.
	mbuf *m = *mp;
	if (m->len != m_pkthdr(m).len)
		return EMSGSIZE;
	return if_msg_ifvc_lcc_stats(l, vc, req, &m);
}

} // namespace

int
if_pfe_atm_iflconfig(ifl *l, int op, const void *rq)
{
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1: {
		aifl *u = atm_ifl(l);
		if (u == nullptr)
			return EINVAL;
		if (int e = if_pfe_generic_iflconfig(l, 1, rq))
			return e;
		if (l->ifl_pfe_ext == nullptr)
			if (int e = if_pfe_ifl_add(l))
				return e;
		if (u->al_pfestats == nullptr) {
			u->al_pfestats = static_cast<uint8_t *>(malloc(ATM_IFL_STATBLK_LEN,
			    M_IFLOGICAL, M_WAITOK | M_ZERO));
			if (u->al_pfestats == nullptr)
				return ENOMEM;
		}
		// Units of ports whose driver keeps device queue statistics keep
		// their own queue arrays, which the queue replies rewrite.
		if (ifd *d = l->ifl_ifd; if_pfe_driver_handles_ifd_q_stats(d)) {
			const uint16_t nq = d->ifd_nqueues;
			if (int e = if_pfe_ifl_q_stats_alloc_n(l, nq,
			        if_pfe_ifd_ingress_queues(d) ? nq : 0, 0)) {
				free(u->al_pfestats, M_IFLOGICAL);
				u->al_pfestats = nullptr;
				return e;
			}
		}
		return 0;
	}
	case 2:
		return if_pfe_generic_iflconfig(l, 2, rq);
	case 3:
		if (aifl *u = atm_ifl(l); u != nullptr) {
			free(u->al_pfestats, M_IFLOGICAL);
			u->al_pfestats = nullptr;
		}
		return if_pfe_iflconfig_delete(l);
	case 4:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

bool
if_pfe_atm_ilmi_configured(const ifl *l)
{
	const aifl *u = atm_ifl(l);
	return u != nullptr && u->al_lladdr != nullptr && u->al_lladdr_len > 4 &&
	    (vinfo_u16(u->al_lladdr + 4, VINFO_FLAGS) & VI_ILMI);
}

int
if_pfe_atm_iflstat_ipc(ifd *d, ifl *l, void *reply, int index)
{
	auto *msg = static_cast<ipc_msg_hdr *>(reply);
	uint8_t *ub = unit_block(l);
	if (d == nullptr || msg == nullptr || ub == nullptr)
		return EINVAL;
	if (msg->subtype == IF_MSG_IFL_QUEUE_STATS)
		return if_pfe_atm_ifl_q_reply(d, l, msg, index);
	if (msg->subtype != IF_MSG_ATM_VC_STATS)
		return 0;
	return vc_reply(d, l, ub, msg, index);
}

int
if_msg_atm_stats_request(ifd *d, uint8_t op, const uint8_t *payload, const vpci_node *n,
    uint64_t *mask)
{
	static const char fn[] = "if_msg_atm_stats_request";
	*mask = 0;
	if (if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_DEBUG, "%s:(%s #%d) op %d\n", fn, d->ifd_name, int(d->ifd_index),
		    int(op));
	if (if_pfe_msg_ifd_present(d) != 0)
		return 0;
	if (n != nullptr && if_pfe_atm_gen2(d) && !(n->vn_flags & VN_COOKIE_OK)) {
		if (if_pfe_atm_traced(d, ATM_TR_IPC))
			kern_log(LOG_DEBUG, "%s:(%s) vpi=%d vci=%d cookie not valid\n", fn,
			    d->ifd_name, int(vpi_of(n)), int(n->vn_vpci & 0xffff));
		return ENOENT;
	}
	if (op != ATM_IOCTL_VC_STATS && op != ATM_IOCTL_CORRA_VP_STATS) {
		kern_log(LOG_WARNING, "%s(%s): Invalid op %d\n", fn, d->ifd_name, int(op));
		return EINVAL;
	}
	return stats_ioctl(d, op, payload, mask);
}

int
if_msg_atm_vc_stats_request(ifd *d, uint8_t op, const uint8_t *payload, const vpci_node *n,
    pfestat_req *req)
{
	uint64_t mask = 0;
	if (int e = if_msg_atm_stats_request(d, op, payload, n, &mask))
		return e;
	return mask != 0 ? pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_ATM_VC_STATS, 0, mask)
	    : 0;
}

int
if_msg_atm_vp_stats_request(ifd *d, uint8_t op, const uint8_t *payload, pfestat_req *req)
{
	uint64_t mask = 0;
	if (int e = if_msg_atm_stats_request(d, op, payload, nullptr, &mask))
		return e;
	return mask != 0 ? pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_ATM_VP_STATS_REPLY,
	    IFVP_REPLY_LAST, 1) : 0;
}

int
if_pfe_atm_vcstats(ifl *l, int op, ifvc *vc, uint8_t mode)
{
	if (vc == nullptr)
		return ENOENT;
	auto *n = reinterpret_cast<vpci_node *>(vc);
	if (n->vn_flags & VN_CLOSED)
		return 0;
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	uint8_t *ub = unit_block(l);
	if (d == nullptr || ub == nullptr)
		return EINVAL;
	pfestat_req *req = nullptr;
	int error;
	if (ifvc_pfestat_req_pending(vc, &req)) {
		error = pfestat_req_join(req);
	} else {
		if (int e = ifvc_pfestat_req_alloc(&req, sizeof(ifvc_pfestat_req_t), vc, vc->ifvc_num))
			return e;
		uint8_t payload[ATM_IOCTL_PAYLOAD] = {};
		atm_put32(payload, 0, l->ifl_index);
		atm_put16(payload, 4, vc_handle(d, n));
		atm_put16(payload, 6, req->id);
		int e = 0;
		if (mode == 0)
			e = if_msg_atm_vc_stats_request(d, ATM_IOCTL_VC_STATS, payload, n, req);
		if (e == 0 && !if_pfe_atm_gen2(d) && mode != 1 && !(n->vn_flags & VN_NOPTP) &&
		    !(l->ifl_flags & ATM_IFL_P2P))
			e = if_msg_ifvc_stats(l, vc, req);
		if (e == 0)
			e = vc_lcc_stats(l, vc, req);
		if (e != 0) {
			ifvc_pfestat_req_free(req);
			return e;
		}
		error = ifvc_pfestat_req_wait(l, vc, "vcstats", req);
	}
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	// The unit block went with the unit when it left during the wait.
	if ((ub = unit_block(l)) == nullptr)
		return ENOENT;
	if (op == 4 || op == 5) {
		if (auto *x = vc_block<atm_vc_xstats>(vc, &vc->ifvc_stats[ATM_VC_XSTATS]))
			x->xs_traffic = host64_get(ub + ATM_UB_TRAFFIC);
	} else if (op == 6) {
		memcpy(ub + ATM_UB_HEAD, ub, ATM_UB_HEAD);
		clear_vc(vc, ub);
	}
	return 0;
}

int
if_pfe_atm_vpstats(ifd *d, int op, ifvp *vp, int)
{
	if (d == nullptr || vp == nullptr)
		return ENOENT;
	pfestat_req *req = nullptr;
	if (int e = ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d))
		return e;
	uint8_t payload[ATM_IOCTL_PAYLOAD] = {};
	atm_put32(payload, 0, d->ifd_index);
	payload[4] = uint8_t(vp->ifvp_vpi);
	payload[5] = 1;
	atm_put16(payload, 6, req->id);
	if (int e = if_msg_atm_vp_stats_request(d, ATM_IOCTL_CORRA_VP_STATS, payload, req)) {
		ifd_pfestat_req_free(req);
		return e;
	}
	if (int e = if_msg_ifvp_lcc_stats(vp, req, if_pfe_atm_served_vp_msg())) {
		ifd_pfestat_req_free(req);
		return e;
	}
	const int error = ifd_pfestat_req_wait(d, "ifvpstats", req);
	if (error == ENOENT || error == EWOULDBLOCK)
		return error;
	if (error != 0 && if_pfe_atm_traced(d, ATM_TR_IPC))
		kern_log(LOG_ERR, "if_pfe_atm_vpstats:IFD_IOCTL_ATM_VP_STATS timed out\n");
	if (op == RTM_CLEAR)
		return atmvp_stats_clear(reinterpret_cast<atmvp *>(vp));
	return 0;
}

int
if_pfe_atm_ifvp_stats_reply(ifd *d, const uint8_t *p, bool relayed)
{
	const uint16_t vpi = p[IFVP_REPLY_VPI];
	atmvp *vp = atmvp_get(d, vpi);
	if (vp == nullptr)
		return EINVAL;
	if (relayed)
		return 0;
	kern_log(LOG_DEBUG, "%s Received IFVP_STATS, vpi:%d atm_vpinode:%x\n", d->ifd_name,
	    int(vpi), unsigned(uintptr_t(vp)));
	if (vp->vp_stats == nullptr) {
		vp->vp_stats = static_cast<uint8_t *>(malloc(ATMVP_STATS_LEN, M_IFSTAT,
		    M_NOWAIT | M_ZERO));
		if (vp->vp_stats == nullptr)
			return ENOMEM;
	}
	// The block is the circuit layout: counters 0-3, then the flags.
	ifvc_statblk b;
	memcpy(&b, vp->vp_stats, sizeof(b));
	b.c[0] = c64(p, 16);
	b.c[2] = c64(p, 8);
	b.c[1] = c64(p, 48);
	b.c[3] = c64(p, 40);
	b.flags |= 5;
	memcpy(vp->vp_stats, &b, sizeof(b));
	kern_log(LOG_DEBUG, "%s Received IFVP_STATS, vpi:%d opackets:%dipackets:%d\n",
	    d->ifd_name, int(vpi), int(b.c[IFVC_C_OPACKETS]), int(b.c[IFVC_C_IPACKETS]));
	return 0;
}

} // namespace kernel
