// The master's commit points relayed to its backup routing engine: every
// proposal the backup's proxy reaches goes to it as a commit-proposal
// message (IPC type 20, subtype 2), so that the backup's pseudo peers keep
// their pairs where the master's are; an engine's acknowledgement reaches it
// as a change that advances the marker. The backup's own answers (type 20)
// come back through re_msg_handler.

#include "netpfe/commit/pfe_commit_relay.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_update.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/stats/rt_re_stats.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint32_t PEER_TYPE_BACKUP_RE = 7;
constexpr uint8_t RTS_COMMIT_MSG_VERSION = 89;
constexpr uint8_t RTS_COMMIT_MSG_TYPE = 49;
constexpr uint8_t AF_TNP_PEER = 38;
// The proposal flags that travel as change flags: acknowledged (advance
// the marker), re-proposed (enqueue) and renumbered (reset).
constexpr uint8_t RTS_CP_RELAYED_FLAGS =
    RTS_COMMIT_ADVANCE_MARKER | RTS_COMMIT_PROPOSAL_ENQUEUE | RTS_COMMIT_PROPOSAL_RESET;

void
commit_msg_header(rts_commit_msg *msg, int op)
{
	memset(msg, 0, sizeof(*msg));
	msg->rcm_hdr.rtm_version = RTS_COMMIT_MSG_VERSION;
	msg->rcm_hdr.rtm_type = RTS_COMMIT_MSG_TYPE;
	msg->rcm_hdr.rtm_op = uint8_t(op);
	msg->rcm_hdr.rtm_msglen = sizeof(*msg);
	msg->rcm_hdr.rtm_fixlen = sizeof(*msg);
}

// Sends the message to the backup as 20/2, encoded as the routing socket
// encodes it, with the record as its cookie: 1 sent, 0 not.
int
commit_msg_send(pfe_peer *peer, rts_commit_msg *msg, rts_ifstate *record)
{
	msg->cookie = rts_ifstate_cookie(record);
	mbuf *list = nullptr;
	if (rts_msg_builders == nullptr || rts_msg_builders->decoded_copy == nullptr ||
	    rts_msg_builders->decoded_copy(msg, sizeof(*msg), &list) != 0 || list == nullptr)
		return 0;
	return peer_send_idl(peer, IPC_MSG_TYPE_RE, RE_MSG_COMMIT_PROPOSAL, list);
}

pfe_peer *
owner_of(rts_ifstate *record)
{
	rts_commit_ifs *cp = rts_commit_of(record);
	pfe_peer *owner = pfe_peer_lookup(cp->peer_type, cp->peer_index);
	if (owner == nullptr)
		return nullptr;
	rts_ifstate *mine = cp->slave_ack ? owner->pfe_slave_ack_proposal_ifstate :
	    owner->pfe_commit_proposal_ifstate;
	return mine == record ? owner : nullptr;
}

} // namespace

uint32_t rts_slave_acks_received[PFE_LISTENERS];
uint32_t rts_slave_acks_other_mode[PFE_LISTENERS];

int
rts_commit_proposalmput(int op, uint32_t seq, const pfe_peer *owner, rts_ifstate *record,
    rts_commit_msg *msg)
{
	if (owner == nullptr || record == nullptr || msg == nullptr)
		return EINVAL;
	rts_commit_ifs *cp = rts_commit_of(record);
	commit_msg_header(msg, op);
	msg->rcm_hdr.rtm_seq = seq;
	msg->peer_type = owner->pfe_type;
	msg->peer_index = owner->pfe_index;
	msg->slot = owner->pfe_slot;
	msg->peer_class = owner->pfe_class;
	msg->tnp_addr = owner->pfe_tnpaddr;
	msg->start_time = owner->pfe_boot_time;
	msg->family = owner->pfe_peer_addr != nullptr ? owner->pfe_peer_addr->sa_family : AF_TNP_PEER;
	msg->rcv_info = owner->pfe_rcv_info;
	msg->seqno = cp->seqno;
	msg->flags = uint8_t(cp->flags & RTS_CP_RELAYED_FLAGS);
	if (!cp->slave_ack)
		msg->flags |= RTS_COMMIT_PEER_PROPOSAL;
	return 0;
}

int
rts_commit_proposaldelmput(uint32_t peer_type, uint32_t peer_index, uint8_t slot,
    rts_commit_msg *msg)
{
	if (msg == nullptr)
		return EINVAL;
	commit_msg_header(msg, RTS_COMMIT_OP_DETACH);
	msg->peer_type = peer_type;
	msg->peer_index = peer_index;
	if (!slot)
		msg->flags = RTS_COMMIT_PEER_PROPOSAL;
	return 0;
}

int
commit_proposal_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr)
		return 1;
	rts_commit_ifs *cp = rts_commit_of(record);
	pfe_peer *owner = owner_of(record);
	bool slave = peer_is_slave(peer);
	if (!slave && peer != owner)
		return 1;
	if (owner == nullptr && op != IFS_OP_DEL) {
		// The owner is gone: nothing to mirror, and the backup's
		// position must not stop here.
		if (slave)
			rts_advance_slave_ack_ptr(record);
		return 1;
	}
	if (!slave) {
		// Another routing engine (a line-card chassis) acknowledges its
		// own proposals like an engine.
		if (op == IFS_OP_DEL)
			return 1;
		return pfe_msg_peer_ack(owner, rts_ifstate_cookie(record), cp->seqno, 0) == 0 ? 1 : 0;
	}
	rts_commit_msg msg;
	int error = op == IFS_OP_DEL ?
	    rts_commit_proposaldelmput(cp->peer_type, cp->peer_index, cp->slave_ack, &msg) :
	    rts_commit_proposalmput(op, 0, owner, record, &msg);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: couldn't build message!\n", "commit_proposal_re_update");
		return 0;
	}
	// An acknowledgement still to be forwarded goes as its own change.
	if (op != IFS_OP_DEL)
		msg.flags &= uint8_t(~RTS_COMMIT_ADVANCE_MARKER);
	int sent = commit_msg_send(peer, &msg, record);
	if (sent && op != IFS_OP_DEL)
		record->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
	if (sent)
		rts_ifstate_log_consumer(peer->pfe_ifs_client != nullptr ?
		    int(peer->pfe_ifs_client->id) : -1, &record->ifs_ident, "%s: op %d",
		    "commit_proposal_re_update", op);
	return sent;
}

int
commit_proposal_pic_update(pfe_peer *peer, int op, void *object, void *)
{
	// A PIC is asked for its own proposal only, through its control family.
	auto *record = static_cast<rts_ifstate *>(object);
	if (record == nullptr || op == IFS_OP_DEL || record != peer->pfe_commit_proposal_ifstate)
		return 1;
	rts_commit_ifs *cp = rts_commit_of(record);
	if (pic_msg_peer_ack(peer, rts_ifstate_cookie(record), cp->seqno, 0) != 0)
		return 0;
	rts_ifstate_log_consumer(peer->pfe_ifs_client != nullptr ?
	    int(peer->pfe_ifs_client->id) : -1, &record->ifs_ident, "%s: op %d",
	    "commit_proposal_pic_update", op);
	return 1;
}

rts_ifstate *
rts_get_periodic_ack_work_for_slave()
{
	if (get_slave_peer() == nullptr)
		return nullptr;
	for (pfe_peer *p : pfe_listeners) {
		if (p == nullptr)
			continue;
		rts_ifstate *cp = p->pfe_commit_proposal_ifstate;
		if (!rts_ifs_is_periodic_ack(cp))
			continue;
		if (rts_commit_of(cp)->peer_type == PEER_TYPE_BACKUP_RE) {
			kern_log(LOG_ERR, "%s: advance marker on slave CP unexpected\n",
			    "rts_get_periodic_ack_work_for_slave");
			continue;
		}
		return cp;
	}
	return nullptr;
}

bool
rts_ifs_is_periodic_ack(rts_ifstate *record)
{
	return record != nullptr && record->ifs_ident.type == IFS_TYPE_COMMIT_PROPOSAL &&
	    rts_ifstate_is_queued(record) && !rts_commit_of(record)->slave_ack &&
	    (rts_commit_of(record)->flags & RTS_COMMIT_ADVANCE_MARKER);
}

void
rts_forward_periodic_ack_to_slave(pfe_peer *slave, rts_ifstate *record)
{
	if (slave == nullptr || !rts_ifs_is_periodic_ack(record))
		return;
	rts_commit_ifs *cp = rts_commit_of(record);
	pfe_peer *owner = owner_of(record);
	if (owner == slave) {
		kern_log(LOG_INFO, "%s: periodic ack for slave CP is unexpected\n",
		    "rts_forward_periodic_ack_to_slave");
		return;
	}
	rts_commit_msg msg;
	if (owner != nullptr && (rts_commit_proposalmput(IFS_OP_CHG, 0, owner, record, &msg) != 0 ||
	    !commit_msg_send(slave, &msg, record))) {
		// Found again on the backup's next update check.
		kern_log(LOG_ERR, "commit_marker_advance_notification: Can't send msg to Slave RE\n");
		return;
	}
	// The backup's part of the acknowledgement is done: the proposal
	// leaves the queue as it would have without a backup.
	cp->flags &= uint8_t(~RTS_COMMIT_ADVANCE_MARKER);
	rts_commit_record_unqueue(record);
	if (owner == nullptr)
		return;
	if (cp->flags & RTS_COMMIT_REINSERT_PENDING) {
		cp->flags &= uint8_t(~RTS_COMMIT_REINSERT_PENDING);
		rts_commit_proposal_timo(owner);
		(void)rts_commit_proposal_request_reinsert(slave);
	} else {
		rts_clear_periodic_ack_timer(owner);
		rts_install_periodic_ack_timer(owner);
	}
	if (rts_ifstate_trace_enabled)
		kern_log(LOG_INFO, "+++ Forwarded periodic ack to Slave\n");
}

// ----- what the backup has seen

bool
rts_ifs_no_slave_ack(rts_ifstate *record)
{
	pfe_peer *slave = get_slave_peer();
	return slave == nullptr || !slave_update_vector_exists_for_ifstate(record->ifs_ident.type) ||
	    rts_ifstate_is_private(&record->ifs_ident) || slave->pfe_ifs_client == nullptr ||
	    rts_ifstate_ops(record, slave->pfe_ifs_client) == 0;
}

bool
rts_slave_plain_ack()
{
	return get_slave_peer() != nullptr && !slave_peer_compressed_ack();
}

bool
rts_slave_has_seen(rts_ifstate *record)
{
	return get_slave_peer() == nullptr ||
	    (record != nullptr && (record->ifs_ident.flags & RTS_IFS_FLAG_SLAVE_SEEN));
}

void
rts_clear_slave_has_seen()
{
	for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
		r->ifs_ident.flags &= uint8_t(~RTS_IFS_FLAG_SLAVE_SEEN);
}

void
rts_advance_slave_state(pfe_peer *peer, rts_ifstate *record)
{
	pfe_peer *slave = get_slave_peer();
	if (slave == nullptr || slave->pfe_compressed_ack || record == nullptr ||
	    !is_slave_next_ack_ptr(record))
		return;
	if (peer != slave) {
		// Only the backup moves its own state: another peer doing so is
		// logged and made to start over, never trusted.
		kern_log(LOG_ERR, "%s: slave peer state being advanced by non-slave peer %p\n",
		    "rts_advance_slave_state", peer);
		if (peer != nullptr)
			pfe_peer_set_state(peer, PFE_STATE_RESYNC);
		return;
	}
	record->ifs_ident.flags |= RTS_IFS_FLAG_SLAVE_SEEN;
	rts_advance_slave_ack_ptr(record);
	peer_prod_all();
}

// ----- the routing engines' control messages

int
re_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload, uint32_t plen)
{
	if (hdr == nullptr || hdr->type != IPC_MSG_TYPE_RE)
		return EOPNOTSUPP;
	switch (hdr->subtype) {
	case RE_MSG_SLAVE_ACK: {
		uint32_t i = peer != nullptr ? peer_index(peer) : PFE_LISTENERS;
		if (i < PFE_LISTENERS)
			rts_slave_acks_received[i]++;
		if (peer == nullptr || peer != get_slave_peer() || payload == nullptr || plen < 8)
			return EINVAL;
		uint32_t flags;
		memcpy(&flags, payload + 4, 4);
		if (bool(flags & 0x1) != slave_peer_compressed_ack()) {
			rts_slave_acks_other_mode[i]++;
			return 0;
		}
		return rts_slave_ack_handler(peer, payload, plen);
	}
	case RE_MSG_STATS_CLOSE:
		return re_msg_pfestat_close_handler(peer, hdr, payload, plen);
	case RE_MSG_REPLICATION_INFO:
		return re_msg_replication_info_handler(peer, hdr, payload, plen);
	default:
		return EOPNOTSUPP;
	}
}

void
pfe_commit_relay_init(void *)
{
	pfe_proxy_hooks.periodic_ack_work = [](pfe_peer *) {
		return rts_get_periodic_ack_work_for_slave();
	};
	pfe_proxy_hooks.forward_periodic_ack = rts_forward_periodic_ack_to_slave;
	// No engine is sent a record the backup has not seen.
	pfe_proxy_hooks.slave_has_seen = rts_slave_has_seen;
	pfe_ipc_handler_register(IPC_MSG_TYPE_RE, re_msg_handler);
}
SYSINIT(pfe_commit_relay_init, SI_SUB_IFSTATE, SI_ORDER_ANY, pfe_commit_relay_init, nullptr);

} // namespace kernel
