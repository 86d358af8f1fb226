// The peer proxy thread: its loop on the master and on a replicating
// backup, and the receive side.

#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "sys/bus.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {


// Runs a peer's thread: it frees the record once that has left its listener slot, sleeps until
// there is work, obeys close requests, and otherwise does master or slave work. Master work drains
// the socket and then delivers queued records, sleeping when neither is possible. Slave work moves
// the peer's client up to the commit marker without sending. The mark flags carry requests from
// other threads and are looked at after sleeps; a close returns control to the outer loop, which
// tests the listener slot before using the record again.
bool
in_upgrade_window()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

bool
close_requested(pfe_peer *peer)
{
	return peer->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST;
}

// Closes only the socket, arms the reconnect timer and rewinds the client
// to the peer's commit marker, so that the next connection resumes there.
void
socket_close_and_rewind(pfe_peer *peer)
{
	pfe_proxy_hooks.socket_close(peer);
	pfe_proxy_hooks.reconnect_timeout(peer);
	// Without a client or a commit marker there is no place to rewind to, and the client stays
	// where it is.
	if (peer->pfe_ifs_client != nullptr && peer->pfe_commit_ifstate != nullptr)
		rts_ifstate_retrospective(peer->pfe_commit_ifstate, nullptr, peer->pfe_ifs_client, 1);
}

} // namespace

// Master work runs while this engine is master, or inside the upgrade
// window, or for an upgrade-window peer.
static bool
master_rule_holds(pfe_peer *peer)
{
	// The upgrade window is sysctl_issu_state 4 to 11, both included.
	return pfe_re_is_master || in_upgrade_window() || peer->pfe_issu_peer;
}

// After true the record is gone and the caller must not touch it.
bool
peer_proxy_reap(pfe_peer *peer)
{
	if (peer->pfe_listener_slot != nullptr)
		return false;
	// Nothing finds the record any more: its close took it off the
	// listener and type tables.
	pfe_peer_free(peer);
	return true;
}

void
peer_proxy(void *arg)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	if (!debug_mpsafenet)
		mtx_lock(&Giant);
	for (;;) {
		if (peer_proxy_reap(peer)) {
			if (!debug_mpsafenet)
				mtx_unlock(&Giant);
			kthread_exit(0);
		}
		// A replicating engine may work without a socket, since its pseudo peers have none; a
		// master needs one.
		if (!(peer->pfe_proxy_work && (pfe_replicated() || peer->pfe_so != nullptr)))
			pfe_proxy_hooks.sleep_work(peer, "proxy_work");
		if (close_requested(peer)) {
			pfe_proxy_hooks.peer_close(peer);
			// Back to the top, so that the reap test runs before the closed record is used.
			continue;
		}
		// On a replicating engine only an upgrade peer inside the window gets master work: with
		// pfe_issu_peer set, state 11 gives master work and state 12 slave work.
		bool master = !pfe_replicated() ||
		    (peer->pfe_issu_peer && in_upgrade_window());
		if (master)
			peer_master_work(peer);
		else
			peer_slave_work(peer);
	}
}

void
peer_master_work(pfe_peer *peer)
{
	bool left_queued = false;
	for (;;) {
		peer->pfe_proxy_counters[PFE_PC_MASTER_LOOPS]++;
		if (!master_rule_holds(peer)) {
			peer->pfe_close_reason = PFE_CLOSE_TO_SLAVE;
			pfe_proxy_hooks.peer_close(peer);
			return;
		}
		if (peer->pfe_so == nullptr) {
			peer->pfe_proxy_counters[PFE_PC_MASTER_NOSOCK]++;
			return;
		}
		// Only a look: peer_update takes the record.
		bool updatable = !left_queued && peer_updatable_probe(peer);
		// Holds for one pass only: skipping the probe once makes the proxy sleep, unless input
		// waits, instead of spinning on a record it could not deliver.
		left_queued = false;
		if (!updatable)
			pfe_proxy_hooks.sel_record(peer, true);
		bool input = peer_input_pending(peer);
		if (!input)
			pfe_proxy_hooks.sel_record(peer, false);
		// A running dump forces the sleep even when there is work, and the thread then waits for
		// the dump to end.
		if (rts_ifs_dump_in_progress || (!updatable && !input)) {
			(void)pfe_proxy_hooks.sleep_sel(peer, peer_pause_timeout(peer));
			rts_ifstate_wait_dump_end();
			if (peer_stalled(peer)) {
				peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
				pfe_proxy_hooks.peer_close(peer);
				return;
			}
			// Tested before the socket-close mark, so with both set (0x3) the whole peer is
			// closed.
			if (close_requested(peer)) {
				pfe_proxy_hooks.peer_close(peer);
				return;
			}
			if (peer->pfe_mark_flags & PFE_MARK_SOCKET_CLOSE) {
				// Cleared first, so that one request closes one socket.
				peer->pfe_mark_flags &= uint8_t(~PFE_MARK_SOCKET_CLOSE);
				socket_close_and_rewind(peer);
				return;
			}
			peer_clear_pause(peer);
			peer->pfe_more_counters[0]++;	// proxy sleeps
			continue;
		}
		// Input goes first, so the update round sees what the peer's messages changed.
		peer_inputs(peer);
		left_queued = peer_update_round(peer);
	}
}

void
peer_slave_update(pfe_peer *peer, rts_ifstate *record)
{
	int type = record->ifs_ident.type;
	peer_update_fn fn = peer_get_slave_update_vector(type);
	if (fn == nullptr || peer->pfe_ifs_client == nullptr)
		return;
	int op = rts_ifsops_to_op(&record->rts_ifs_ops, peer->pfe_ifs_client);
	if (op != 0)
		(void)fn(peer, op, record, record->rts_ifs_ptr);
}

// Needs a client whose commit marker lies ahead in the chain; running off the end panics. With A,
// B, marker, C queued, A and B are updated and disposed of, and the marker and C stay. The update
// comes before the dispose, while the client still holds the record.
void
peer_slave_sweep(pfe_peer *peer)
{
	rts_ifstate_client *c = peer->pfe_ifs_client;
	for (;;) {
		rts_ifstate *r = rts_ifstate_get_next(c);
		if (r == nullptr)
			panic("%s: reached end of ifstate chain\n", "peer_slave_sweep");
		if (r == peer->pfe_commit_ifstate)
			return;
		rts_ifstate_log_consumer(int(c->id), &r->ifs_ident, "Dispose on slave");
		peer_slave_update(peer, r);
		rts_ifstate_dispose(r, c);
	}
}

void
peer_slave_work(pfe_peer *peer)
{
	for (;;) {
		rts_ifstate_client *c = peer->pfe_ifs_client;
		rts_ifstate *next = c != nullptr ? rts_ifstate_get_next(c) : nullptr;
		if (c == nullptr || next == nullptr || next == peer->pfe_commit_ifstate) {
			pfe_proxy_hooks.sleep_work(peer, "proxy_slave_work");
			// Slave work drops a socket-close request without acting on it.
			peer->pfe_mark_flags &= uint8_t(~PFE_MARK_SOCKET_CLOSE);
			if (close_requested(peer)) {
				pfe_proxy_hooks.peer_close(peer);
				return;
			}
			// With no proposal pending, or once this engine is master, peer_proxy must choose the
			// kind of work anew.
			if (peer->pfe_commit_proposal_ifstate == nullptr || pfe_re_is_master)
				return;
			continue;
		}
		peer_slave_sweep(peer);
	}
}

// For peers not attached by type, true means either a whole message is buffered, with its length
// in pfe_input_len, or the connection is broken, with pfe_input_len 0. peer_inputs turns that 0
// into EIO and closes.
bool
peer_input_pending(pfe_peer *peer)
{
	socket *so = peer->pfe_so;
	if (so == nullptr)
		return false;
	if (peer->pfe_by_type)
		return pfe_proxy_hooks.so_readable(so);
	peer->pfe_input_len = 0;
	if (!pfe_proxy_hooks.so_readable(so))
		return false;
	if (so->so_error != 0 || (so->so_rcv.sb_state & SBS_CANTRCVMORE))
		return true;
	if (so->so_rcv.sb_cc < sizeof(ipc_msg_hdr))
		return false;
	uint8_t h[sizeof(ipc_msg_hdr)];
	uint32_t got = 0;
	int error = pfe_proxy_hooks.so_peek(peer, h, sizeof(h), &got);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: error %d from soreceive()\n", "peer_input_pending", error);
		return true;
	}
	if (got < sizeof(h)) {
		kern_log(LOG_ERR, "%s: couldn't read IPC header %d\n", "peer_input_pending",
		    int(sizeof(h) - got));
		return true;
	}
	uint32_t type = be16_get(h), len = be16_get(h + 4);
	if (type != IPC_MSG_TYPE_HEADER) {
		kern_log(LOG_ERR, "%s: invalid IPC type %d\n", "peer_input_pending", int(type));
		return true;
	}
	// A message larger than the buffer's high-water mark could never arrive whole, and waiting for
	// it would hang the connection.
	if (len + sizeof(ipc_msg_hdr) > so->so_rcv.sb_hiwat) {
		kern_log(LOG_ERR, "%s: invalid IPC length %d\n", "peer_input_pending", int(len));
		return true;
	}
	if (so->so_rcv.sb_cc < len + sizeof(ipc_msg_hdr))
		return false;
	// The peek consumed nothing, so the length covers header and body: a body of 100 gives 100
	// plus the header size.
	peer->pfe_input_len = len + uint32_t(sizeof(ipc_msg_hdr));
	return true;
}

void
peer_inputs(pfe_peer *peer)
{
	// The socket is tested again on each turn because handling a message may have closed it.
	while (peer->pfe_so != nullptr && peer_input_pending(peer)) {
		mbuf *m = nullptr;
		int error;
		if (peer->pfe_by_type)
			error = pfe_proxy_hooks.so_receive(peer, 100000000, &m);
		else if (peer->pfe_input_len == 0)
			error = EIO;
		else
			error = pfe_proxy_hooks.so_receive(peer, peer->pfe_input_len, &m);
		// An empty read without an error counts as a lost connection too.
		if (error != 0 || m == nullptr) {
			if (m != nullptr)
				m_freem(m);
			kern_log(LOG_INFO, "%s: soreceive() error %d\n", "peer_inputs", error);
			if (peer->pfe_type == 0) {
				pfe_proxy_hooks.listener_disconnect(peer);
			} else if (peer->pfe_proxy_counters[PFE_PC_MSGS_RCVD] == 0 &&
			    (peer->pfe_mgmt_state == PFE_STATE_REOPENING ||
			    peer->pfe_mgmt_state == PFE_STATE_VALID)) {
				kern_log(LOG_INFO, "%s Socket closing... peer type %d index %d\n",
				    "peer_inputs", int(peer->pfe_type), int(peer->pfe_index));
				pfe_proxy_hooks.socket_close(peer);
			} else if (peer->pfe_mgmt_state == PFE_STATE_ONLINE &&
			    peer->pfe_commit_ifstate != nullptr &&
			    peer->pfe_commit_proposal_ifstate != nullptr) {
				// With both marker and proposal present the record is kept, and the next
				// connection resumes from the marker.
				socket_close_and_rewind(peer);
			} else {
				peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
				pfe_proxy_hooks.peer_close(peer);
			}
			return;
		}
		peer->pfe_proxy_counters[PFE_PC_MSGS_RCVD]++;
		(void)if_pfe_msg_handler(m, peer_index(peer));
	}
}

} // namespace kernel
