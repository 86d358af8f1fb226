// Update delivery: whether a peer may be given a record now, the delivery
// of one record through the class vector, sessions, acknowledgement hooks,
// pauses, prods and the synchronous delivery of routing-socket writers.

#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_ipc.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "ifjournal/rtsock_ifstate.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_PFEPEER);

int pfe_pause_hz;
int pfe_new_ack_method = 1;
int peer_try_synchronous = 1;
// Set whenever a peer is marked for a synchronous update, cleared only by
// a pass over the peers that leaves none marked: a request that queued
// nothing for any peer then skips the pass.
static bool peer_sync_maybe_pending;
uint64_t pfe_update_single_ifstate;
int pfe_platform_ack_required;
uint32_t pfe_stall_orphans = 8192;

namespace {

bool
in_upgrade_window()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

bool
socket_writable(pfe_peer *peer)
{
	return pfe_proxy_hooks.so_writable(peer->pfe_so);
}

bool
socket_broken(socket *so)
{
	return so->so_error != 0 || (so->so_snd.sb_state & SBS_CANTSENDMORE);
}

// A transmission unit is open, or a cluster for one can be had now.
bool
unit_available(pfe_peer *peer)
{
	if (peer->pfe_batch != nullptr)
		return true;
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (m == nullptr)
		return false;
	m_freem(m);
	return true;
}

// Steps 1 to 6 and 9 to 11 of the test: everything but taking a record.
bool
may_update(pfe_peer *peer, bool count)
{
	socket *so = peer->pfe_so;
	if (so == nullptr)
		return false;
	if (!pfe_re_is_master && !in_upgrade_window() && !peer->pfe_issu_peer)
		return false;
	if (!unit_available(peer))
		return false;
	if (peer->pfe_ifs_client == nullptr)
		return false;
	if (!socket_writable(peer) && !socket_broken(so)) {
		if (count)
			peer->pfe_proxy_counters[PFE_PC_NOTUPD_SOFULL]++;
		if (peer->pfe_stall_since == 0)
			peer->pfe_stall_since = ticks != 0 ? ticks : 1;
		return false;
	}
	peer->pfe_stall_since = 0;
	if (socket_broken(so) || !if_pfe_state_active(peer))
		return false;
	return true;
}

// Whether the record must wait until the backup routing engine has seen it.
bool
wait_for_backup(pfe_peer *peer, rts_ifstate *record)
{
	pfe_peer *backup = slave_peer;
	if (backup == nullptr || backup == peer)
		return false;
	if (pfe_proxy_hooks.slave_has_seen(record))
		return false;
	if (in_upgrade_window() && backup->pfe_mgmt_state != PFE_STATE_ONLINE)
		return false;
	return true;
}

bool
single_mode(pfe_peer *peer)
{
	uint32_t i = peer_index(peer);
	return int(i) < if_pfe_max_listeners && i < 64 && (pfe_update_single_ifstate >> i & 1);
}

// What an empty queue still owes the peer: the end of its resync or of
// its switchover, sent by the next updatability test that finds it empty.
bool
drain_pending(const pfe_peer *peer)
{
	return peer->pfe_mgmt_state == PFE_STATE_RESYNC || peer->pfe_switchover;
}

// The queue has nothing for the peer: finish a resync and a switchover.
void
queue_drained(pfe_peer *peer)
{
	if (peer->pfe_mgmt_state == PFE_STATE_RESYNC) {
		int error = pfe_proxy_hooks.msg_resync_ack(peer, 0);
		if (error != 0) {
			kern_log(LOG_ERR, "%s:peer resync ack failed(index %d, type %d), err=%d\n",
			    "peer_updatable", int(peer->pfe_index), int(peer->pfe_type), error);
			return;
		}
		kern_log(LOG_INFO, "%s: peer type %d index %d state %s -> %s\n", "peer_updatable",
		    int(peer->pfe_type), int(peer->pfe_index),
		    pfe_mgmt_state_strings[PFE_STATE_RESYNC], pfe_mgmt_state_strings[PFE_STATE_ONLINE]);
		peer->pfe_mgmt_state = PFE_STATE_ONLINE;
		callout_stop(&peer->pfe_timo);
		peer->pfe_resync_count++;
	}
	if (peer->pfe_switchover) {
		if (peer->pfe_ifs_client != nullptr)
			rts_ifstate_client_update_flags(peer->pfe_ifs_client, 0, IFCL_FLAG_UNSEEN_DEL);
		peer->pfe_switchover = 0;
		if (int error = pfe_proxy_hooks.msg_switchover_state(peer, 0, 0); error != 0)
			kern_log(LOG_ERR, "pfe_msg_switchover_state: state is normal failed (index %d, "
			    "type %d) err=%d\n", int(peer->pfe_index), int(peer->pfe_type), error);
	}
}

// The next record for the peer, periodic acknowledgement work first for
// the backup routing engine's own peer.
rts_ifstate *
next_record(pfe_peer *peer)
{
	if (peer == slave_peer) {
		if (rts_ifstate *r = pfe_proxy_hooks.periodic_ack_work(peer))
			return r;
	}
	return rts_ifstate_get_next(peer->pfe_ifs_client);
}

bool
is_periodic_ack(pfe_peer *peer, rts_ifstate *record)
{
	return peer == slave_peer && pfe_proxy_hooks.periodic_ack_work(peer) == record;
}

// One record through the class vector, referenced meanwhile; disposed of
// for the client when its delivery says it is done.
bool
deliver_and_dispose(pfe_peer *peer, rts_ifstate *record)
{
	if (is_periodic_ack(peer, record)) {
		pfe_proxy_hooks.forward_periodic_ack(peer, record);
		return true;
	}
	rts_ifstate_client *client = peer->pfe_ifs_client;
	rts_ifstate_increment_client_refcount(record);
	bool done = peer_deliver_msg(peer, record);
	// A reconnect during the delivery may have replaced the client.
	if (done && peer->pfe_ifs_client == client && client != nullptr)
		rts_ifstate_dispose(record, client);
	rts_ifstate_decrement_client_refcount(record);
	return done;
}

} // namespace

bool
peer_updatable_probe(pfe_peer *peer)
{
	if (!may_update(peer, false))
		return false;
	rts_ifstate *r = next_record(peer);
	// A replay whose last record filled the socket finds its queue empty
	// only once the socket takes data again: the round must still run
	// then, or the engine never hears that its resync is complete.
	if (r == nullptr)
		return drain_pending(peer);
	if (wait_for_backup(peer, r) || peer->pfe_deliver_pid != 0 || peer->pfe_paused)
		return false;
	return !(single_mode(peer) && peer->pfe_single_sent);
}

bool
peer_updatable(pfe_peer *peer, rts_ifstate **recordp)
{
	*recordp = nullptr;
	if (!may_update(peer, true))
		return false;
	rts_ifstate *r = next_record(peer);
	if (r == nullptr) {
		queue_drained(peer);
		return false;
	}
	if (wait_for_backup(peer, r)) {
		peer->pfe_proxy_counters[PFE_PC_WAIT_BACKUP]++;
		if (rts_ifstate_trace_enabled) {
			rts_ifstate *ack = slave_peer->pfe_slave_ack;
			kern_log(LOG_DEBUG, "<<< PFE waiting: ifs = %p, ifstype = %d, idx = %d, "
			    "slave_ack = %p, slave_ack_type = %d\n", r, int(r->ifs_ident.type),
			    int(peer_index(peer)), ack, ack != nullptr ? int(ack->ifs_ident.type) : -1);
		}
		return false;
	}
	if (peer->pfe_deliver_pid != 0) {
		peer->pfe_more_counters[1]++;	// another thread delivers
		return false;
	}
	if (peer->pfe_paused) {
		peer->pfe_more_counters[2]++;	// paused
		return false;
	}
	if (single_mode(peer)) {
		if (peer->pfe_single_sent)
			return false;
		peer->pfe_single_sent = 1;
	}
	peer->pfe_proxy_counters[PFE_PC_RECORDS]++;
	*recordp = r;
	return true;
}

// A record its function left queued ends the round: offering it again at
// once would spin; the proxy offers it after its next sleep (a second, or
// the pause the function asked for). So does a resync or switchover the
// round could not finish (a full socket, a failed acknowledgement).
bool
peer_update_round(pfe_peer *peer)
{
	uint32_t gen = peer->pfe_generation;
	rts_ifstate *r;
	while (peer->pfe_generation == gen && peer_updatable(peer, &r)) {
		bool done = deliver_and_dispose(peer, r);
		pfe_proxy_hooks.yield();
		if (!done)
			return true;
	}
	return peer->pfe_generation == gen && drain_pending(peer);
}

void
peer_update(pfe_peer *peer)
{
	(void)peer_update_round(peer);
}

bool
peer_deliver_msg(pfe_peer *peer, rts_ifstate *record)
{
	peer->pfe_deliver_pid = pfe_proxy_hooks.cur_pid();
	int type = record->ifs_ident.type;
	peer_update_fn fn = peer_get_update_fn(peer->pfe_class, type);
	if (fn == nullptr) {
		peer->pfe_proxy_counters[PFE_PC_NO_UPDATE_FN]++;
		peer->pfe_deliver_pid = 0;
		return true;
	}
	uint32_t gen = peer->pfe_generation;
	int op = peer->pfe_ifs_client != nullptr ?
	    rts_ifsops_to_op(&record->rts_ifs_ops, peer->pfe_ifs_client) : 0;
	if (op == 0) {
		peer->pfe_deliver_pid = 0;
		return true;
	}
	pfe_session_start(peer, type);
	void *handle = record->rts_ifs_ptr;
	int r;
	peertype_t *pt = peer->pfe_peertype;
	if (pt != nullptr && pt->deliver_hook != nullptr && (pt->flags & PEERTYPE_HOOK_FIRST)) {
		r = pt->deliver_hook(peer, record);
		if (r == 2)
			r = fn(peer, op, record, handle);
	} else {
		r = fn(peer, op, record, handle);
	}
	if (peer->pfe_generation != gen || !if_pfe_state_active(peer))
		return false;
	pfe_session_end(peer, record);
	peer_resource_management(peer, record);
	if (r != 0) {
		peer->pfe_proxy_counters[PFE_PC_PRODUCED]++;
		peer->pfe_ifs_delivered[type]++;
	} else {
		peer->pfe_proxy_counters[PFE_PC_PRODUCED_NOTHING]++;
	}
	peer->pfe_deliver_pid = 0;
	return r != 0;
}

bool
pfe_session_required(pfe_peer *peer, int type)
{
	return peer->pfe_class != PFE_PEER_CLASS_RE && type != 5 && type != 7;
}

void
pfe_session_start(pfe_peer *peer, int type)
{
	if (peer->pfe_ack_capable && pfe_session_required(peer, type))
		(void)pfe_proxy_hooks.msg_ifstate_record(peer, 1);
}

void
pfe_session_end(pfe_peer *peer, rts_ifstate *record)
{
	int type = record->ifs_ident.type;
	if (peer->pfe_ack_capable && pfe_session_required(peer, type))
		(void)pfe_proxy_hooks.msg_ifstate_record(peer, 2);
	if (type == IFS_TYPE_COMMIT_PROPOSAL || peer->pfe_flush_mark) {
		peer->pfe_flush_mark = 0;
		(void)peer_flush(peer);
	}
}

void
peer_set_ack_required(pfe_peer *peer)
{
	if (pfe_platform_ack_required)
		peer->pfe_ack_required = 1;
}

int
peer_callback_set_ack_required(void *peer, rts_ifstate_substruct *, int)
{
	peer_set_ack_required(static_cast<pfe_peer *>(peer));
	return 0;
}

void
peer_resource_management(pfe_peer *peer, rts_ifstate *record)
{
	rts_ifstate_client *c = peer->pfe_ifs_client;
	if (c == nullptr || !peer->pfe_ack_capable)
		return;
	if (pfe_new_ack_method) {
		if (pfe_platform_ack_required && !rts_ifs_client_ack_enabled)
			rts_ifstate_set_ack_expected(record, c, 0);
		return;
	}
	if (peer->pfe_ack_required) {
		peer->pfe_ack_required = 0;
		rts_ifstate_set_ack_expected(record, c, 1);
	}
}

int
peer_ifs_substruct_update(pfe_peer *peer, rts_ifstate *record, int code, rts_subs_update_t fn)
{
	if (peer->pfe_ifs_client == nullptr)
		return 0;
	return rts_ifstate_substruct_update(record, peer->pfe_ifs_client, code, fn, peer);
}

int
peer_ifs_substruct_update_with_args(pfe_peer *peer, rts_ifstate *record, int code, void *value,
    rts_subs_update_t fn)
{
	if (peer->pfe_ifs_client == nullptr)
		return 0;
	peer_substruct_args args = {peer, value};
	return rts_ifstate_substruct_update(record, peer->pfe_ifs_client, code, fn, &args);
}

void
peer_substruct_set_ack_required(pfe_peer *peer, rts_ifstate *object)
{
	if (peer == nullptr || object == nullptr)
		return;
	static const int family[] = {10}, route[] = {13}, nexthop[] = {15, 10};
	const int *codes = nullptr;
	int n = 0;
	switch (object->ifs_ident.type) {
	case 2: codes = family; n = 1; break;
	case 5: codes = route; n = 1; break;
	case 6: codes = nexthop; n = 2; break;
	default: return;
	}
	for (int i = 0; i < n; i++)
		(void)peer_ifs_substruct_update(peer, object, codes[i], peer_callback_set_ack_required);
}

void
peer_set_pause_retry(pfe_peer *peer, uint32_t ticks)
{
	peer->pfe_paused = 1;
	peer->pfe_pause_ticks = ticks;
}

void
peer_clear_pause(pfe_peer *peer)
{
	peer->pfe_paused = 0;
	peer->pfe_pause_ticks = 0;
}

int
peer_pause_timeout(pfe_peer *peer)
{
	if (!peer->pfe_paused && !rts_ifs_dump_in_progress)
		return hz;
	if (peer->pfe_pause_ticks != 0)
		return int(peer->pfe_pause_ticks);
	if (pfe_pause_hz != 0)
		return pfe_pause_hz;
	return hz;
}

void
peer_prod(pfe_peer *peer, int flag)
{
	if (flag == 0 && peer_try_synchronous) {
		peer->pfe_sync_pending = 1;
		peer_sync_maybe_pending = true;
		return;
	}
	if (peer->pfe_so != nullptr)
		selwakeup(&peer->pfe_so->so_snd.sb_sel);
}

void
peer_prod_all()
{
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr)
			peer_prod(p, 1);
}

void
peer_update_synchronous(int flag)
{
	pfe_proxy_hooks.cp_enqueue(flag);
	if (!peer_try_synchronous || !rts_thread_serving_update() || !peer_sync_maybe_pending)
		return;
	peer_sync_maybe_pending = false;
	for (pfe_peer *p : pfe_listeners) {
		if (p == nullptr || !p->pfe_sync_pending)
			continue;
		if (!if_pfe_state_active(p)) {
			peer_sync_maybe_pending = true;	// still marked, for a later pass
			continue;
		}
		uint32_t gen = p->pfe_generation;
		rts_ifstate *r;
		if (!peer_updatable(p, &r)) {
			peer_prod(p, 1);
			p->pfe_sync_pending = 0;
			continue;
		}
		do {
			if (!deliver_and_dispose(p, r))
				break;	// left queued
		} while (p->pfe_generation == gen && peer_updatable(p, &r));
		if (p->pfe_generation != gen || !if_pfe_state_active(p)) {
			peer_sync_maybe_pending = true;
			continue;
		}
		p->pfe_sync_pending = 0;
		if (p->pfe_ifs_client != nullptr && rts_ifstate_get_next(p->pfe_ifs_client) != nullptr)
			peer_prod(p, 1);
	}
}

bool
peer_re_process()
{
	uint32_t pid = pfe_proxy_hooks.cur_pid();
	for (int i = 0; i < if_pfe_max_listeners && i < PFE_LISTENERS; i++) {
		pfe_peer *p = pfe_listeners[i];
		if (p != nullptr && p->pfe_class == PFE_PEER_CLASS_RE && p->pfe_deliver_pid != 0 &&
		    p->pfe_deliver_pid == pid)
			return true;
	}
	return false;
}

void *
peer_get_update_context(pfe_peer *peer, int type, size_t len)
{
	if (type != 7)
		return nullptr;
	if (peer->pfe_update_ctx == nullptr)
		peer->pfe_update_ctx = malloc(len, M_PFEPEER, M_WAITOK | M_ZERO);
	return peer->pfe_update_ctx;
}

void
pfe_free_update_context(pfe_peer *peer)
{
	if (peer->pfe_update_ctx != nullptr)
		free(peer->pfe_update_ctx, M_PFEPEER);
	peer->pfe_update_ctx = nullptr;
}

bool
peer_stalled(pfe_peer *peer)
{
	if (peer->pfe_stall_since == 0 || ticks - peer->pfe_stall_since < PFE_STALL_SECONDS * hz ||
	    rts_ifs_stats.queued_orphan <= pfe_stall_orphans)
		return false;
	kern_log(LOG_ERR, "%s: peer type %d index %d takes no data while %u deleted records "
	    "wait, resetting it\n", "peer_master_work", int(peer->pfe_type), int(peer->pfe_index),
	    unsigned(rts_ifs_stats.queued_orphan));
	peer->pfe_stall_since = 0;
	return true;
}

} // namespace kernel
