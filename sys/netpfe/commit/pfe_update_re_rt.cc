// Routes, multicast-group routes and composite next hops to the backup
// routing engine and the line-card chassis: the members of the routing-
// engine vector whose rules go beyond one builder per operation.

#include "idl/rt_idl.h"
#include "ifjournal/ifs_rt_records.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_comp.h"
#include "net/route/route.h"
#include "rtsmsg/rtsock_decoded.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t RE_RT_SUBTYPE = 17, RE_MGR_SUBTYPE = 19, RE_NH_SUBTYPE = 32;

bool
is_mgroup_route(uint8_t kind, uint8_t nhtype)
{
	return kind == RT_CLONE && nhtype == RNH_MGROUP;
}

// A group message carries no cookie the backup could acknowledge it by:
// once sent, the backup has seen the record.
int
mgr_send(pfe_peer *peer, rts_ifstate *record, int error, mbuf *list)
{
	if (error != 0 || list == nullptr) {
		re_free_list(list);
		return 0;
	}
	if (re_send_stamped(peer, IPC_MSG_TYPE_ROUTE, RE_MGR_SUBTYPE, nullptr, list) == 0)
		return 0;
	re_ack_at_once(peer, record);
	return 1;
}

} // namespace

int
mgr_re_update(pfe_peer *peer, int op, rts_ifstate *record, const rt *r)
{
	mbuf *list = nullptr;
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	int error = rts_msg_builders->mgr_put(op, 0, rec->family, r, &list);
	return mgr_send(peer, record, error, list);
}

int
mgr_re_delete(pfe_peer *peer, rts_ifstate *record)
{
	mbuf *list = nullptr;
	int error = rts_msg_builders->mgr_del(record, &list);
	return mgr_send(peer, record, error, list);
}

int
rt_re_delete(pfe_peer *peer, rts_ifstate *record)
{
	const rts_rt_del_ident *id = reinterpret_cast<rts_rt_ifstate *>(record)->del;
	// Permanent routes are the backup's own; a route kept on the master
	// was never sent.
	if (id == nullptr || id->rt_type == RT_PERM || (id->rt_kflags & RTKF_RE_LOCAL)) {
		re_ack_at_once(peer, record);
		return 1;
	}
	if (is_mgroup_route(id->rt_type, id->nhtype))
		return mgr_re_delete(peer, record);
	mbuf *list = nullptr;
	if (int error = rts_msg_builders->rt_del(record, &list); error != 0 || list == nullptr) {
		re_free_list(list);
		kern_log(LOG_ERR, "%s failed: ret = %d", "rt_re_delete", error);
		return 0;
	}
	// A route still resolving is a plain unicast route to the backup,
	// which resolves it again by itself.
	auto *msg = reinterpret_cast<rt_msg *>(rtsm_hdr(list));
	if (msg->rtm_nh_type == RNH_HOLD)
		msg->rtm_nh_type = RNH_UNICAST;
	// A message that could not go out leaves the record pending: offered
	// again, rather than lost to the backup.
	if (re_send_stamped(peer, IPC_MSG_TYPE_ROUTE, RE_RT_SUBTYPE, record, list) == 0)
		return 0;
	if (peer->pfe_type == PEER_TYPE_LCC)
		peer_set_ack_required(peer);
	return 1;
}

int
rt_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	if (rts_ifstate_is_private(&record->ifs_ident)) {
		re_ack_at_once(peer, record);
		return 1;
	}
	if (op == IFS_OP_DEL)
		return rt_re_delete(peer, record);
	rt *r = rts_rt_of(record);
	if (r == nullptr || (r->rt_kflags & RTKF_RE_LOCAL)) {
		re_ack_at_once(peer, record);
		return 1;
	}
	rnh *nh = r->rt_nh;
	if (nh != nullptr && is_mgroup_route(r->rt_type, nh->rnh_type))
		return mgr_re_update(peer, op, record, r);
	// A line-card chassis takes a unicast route only once the chassis
	// whose interface it leaves by has its next hop.
	if (nh != nullptr && nh->rnh_type == RNH_UNICAST && rnh_needs_home_check(nh) &&
	    rt_pfe_nh_home_lcc_check(peer, nh) != 0)
		return 0;
	auto *rec = reinterpret_cast<rts_rt_ifstate *>(record);
	mbuf *list = nullptr;
	if (int error = rts_msg_builders->rt_put(op, 0, rec->family, rec->tableid, r, nullptr, 1,
		&list); error != 0 || list == nullptr) {
		re_free_list(list);
		kern_log(LOG_ERR, "%s failed: ret = %d", "rt_re_update", error);
		return 0;
	}
	const int sent = re_send_stamped(peer, IPC_MSG_TYPE_ROUTE, RE_RT_SUBTYPE, record, list);
	// A requester waits on the next hop's acknowledgement: send at once.
	if (sent && nh != nullptr && nh->rnh_ifstate != nullptr &&
	    nh->rnh_ifstate->ifs_ident.ack_offset != 0)
		peer_mark_flush(peer);
	rts_ifstate_log_consumer(re_client_id(peer), &record->ifs_ident, "%s: op %d sent=%d",
	    "rt_re_update", op, sent);
	return sent;
}

// The composite's body is laid out by the composite next-hop code: sized,
// then written into the message (rts_msg_builders->nhc_put). Failures leave
// the record pending.
int
rnh_comp_re_update(pfe_peer *peer, int op, rts_ifstate *record, rnh *nh)
{
	const auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	const uint32_t index = nh != nullptr ? nh->rnh_index : rec->del.rnh_index;
	if (debug_rnh_comp)
		kern_log(LOG_DEBUG, "%s(): op %u for comp-NH %u\n", "rnh_comp_re_update",
		    unsigned(op), index);
	mbuf *list = nullptr;
	int error = 0;
	if (op == IFS_OP_DEL || nh == nullptr) {
		error = rts_msg_builders->rnh_del(record, &list);
	} else {
		uint32_t len = 0;
		if ((error = rnh_comp_buf_prep(op, nh, nullptr, &len, 0)) != 0) {
			if (debug_rnh_comp)
				kern_log(LOG_DEBUG,
				    "%s(): op %u for comp-NH %u: buf-len calculation error %u\n",
				    "rnh_comp_re_update", unsigned(op), index, unsigned(error));
			return 0;
		}
		if ((error = rts_msg_builders->nhc_put(op, 0, 0, nh, 0, &list)) != 0) {
			re_free_list(list);
			if (debug_rnh_comp)
				kern_log(LOG_DEBUG, "%s(): op %u for comp-NH %u: buf-stuffing error %u\n",
				    "rnh_comp_re_update", unsigned(op), index, unsigned(error));
			return 0;
		}
	}
	if (error != 0 || list == nullptr) {
		re_free_list(list);
		if (debug_rnh_comp)
			kern_log(LOG_DEBUG, "%s(): op %u for comp-NH %u: error %u\n",
			    "rnh_comp_re_update", unsigned(op), index, unsigned(error));
		return 0;
	}
	int sent = re_send_stamped(peer, IPC_MSG_TYPE_NHDB, RE_NH_SUBTYPE, record, list);
	if (sent && op == IFS_OP_DEL && peer->pfe_type == PEER_TYPE_LCC)
		peer_set_ack_required(peer);
	rts_ifstate_log_consumer(re_client_id(peer), &record->ifs_ident, "%s: op %d error %d",
	    "rnh_re_update", op, sent ? 0 : 1);
	return sent;
}

} // namespace kernel
