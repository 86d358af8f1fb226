// The PFE listener: accepting forwarding engines on RDP port 1020 and
// identifying each one by its first unit before a peer record takes it.

#include "ifjournal/ifs_rtsock_report.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/if_pfe_ttp_var.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_proxy.h"
#include "nettnp/tnp.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/condvar.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/selinfo.h"
#include "sys/socket.h"
#include "sys/socket_giant.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vlx/vlx_caps.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);

socket *pfe_mgmt_bind;
const sockaddr_tnp pfe_mgmt_port = {8, 38, tnp_htons(PFE_MGMT_PORT), 0};
pfe_listener_list if_pfe_socket_list_head;
int pfe_listener_wchan;
uint32_t if_pfe_listener_stats[4];

namespace {

bool
upgrade_window()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

void
count(int which)
{
	if_pfe_listener_stats[which]++;
}

void
unlink_entry(pfe_listener_entry *e)
{
	pfe_listener_list &l = if_pfe_socket_list_head;
	(e->prev != nullptr ? e->prev->next : l.head) = e->next;
	(e->next != nullptr ? e->next->prev : l.tail) = e->prev;
	e->next = e->prev = nullptr;
}

void
release_entry(pfe_listener_entry *e, bool close_socket)
{
	callout_stop(&e->timo);
	unlink_entry(e);
	if (close_socket) {
		if (e->so != nullptr)
			(void)pfe_socket_close(e->so);
		if (e->addr != nullptr)
			free(e->addr, M_SONAME);
	}
	free(e, M_TEMP);
}

// The callout only marks the entry: the listener closes the socket in its
// own context on its next pass.
void
open_timeout_callout(void *arg)
{
	auto *e = static_cast<pfe_listener_entry *>(arg);
	e->timed_out = 1;
	wakeup(&pfe_listener_wchan);
	if (pfe_mgmt_bind != nullptr)
		sorwakeup(pfe_mgmt_bind);
}

void
sel_record(socket *so)
{
	thread *td = curthread;
	mtx_lock_spin(&sched_lock);
	td->td_flags |= TDF_SELECT;
	mtx_unlock_spin(&sched_lock);
	// SB_SEL makes the socket's wake-ups reach the select channel.
	SOCKBUF_LOCK(&so->so_rcv);
	selrecord(td, &so->so_rcv.sb_sel);
	so->so_rcv.sb_flags |= SB_SEL;
	SOCKBUF_UNLOCK(&so->so_rcv);
}

// The select-style wait over the listening socket and every pending one;
// an open timeout or a reset also ends it (they wake the listening socket
// or leave it gone, which the once-a-second look catches).
int
sleep_sel()
{
	thread *td = curthread;
	int error = 0;
	mtx_lock(&sellock);
	if (td->td_flags & TDF_SELECT)
		error = cv_timedwait_sig(&selwait, &sellock, hz);
	mtx_unlock(&sellock);
	clear_selinfo_list(td);
	mtx_lock_spin(&sched_lock);
	td->td_flags &= ~TDF_SELECT;
	mtx_unlock_spin(&sched_lock);
	return error == EWOULDBLOCK ? 0 : error;
}

ucred *
listener_cred()
{
	proc *p = curproc;
	return p != nullptr && p->p_ucred != nullptr ? p->p_ucred : proc0.p_ucred;
}

} // namespace

void
if_pfe_init()
{
	pfe_listener_init();
	pfe_peer_init();
	pfe_ctrl_init();
	if_pfe_ttp_tag_hooks_init();
}

int
pfe_listener_connect(socket *so, sockaddr **addr)
{
	*addr = nullptr;
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	soref(so);
	SOCK_UNLOCK(so);
	ACCEPT_UNLOCK();
	sockaddr *sa = nullptr;
	int error = soaccept(so, &sa);
	if (error != 0) {
		kern_log(LOG_ERR, "soaccept failed when trying accept connection, err=%d\n", error);
		if (sa != nullptr)
			free(sa, M_SONAME);
		return error;
	}
	tcb *cb = sototcb(so);
	uint32_t tnpaddr = cb != nullptr ? cb->tcb_raddr.stnp_addr : 0;
	if (!pfe_re_is_master && !upgrade_window()) {
		kern_log(LOG_WARNING, "%s: connect from tnp 0x%x: connection on slave while not in "
		    "issu window\n", "pfe_listener_connect", tnpaddr);
		if (sa != nullptr)
			free(sa, M_SONAME);
		return ECONNREFUSED;
	}
	if (tnp_neighbor_lookup(tnpaddr, nullptr) == nullptr) {
		if (sa != nullptr)
			free(sa, M_SONAME);
		kern_log(LOG_ERR, "if_pfe: tnp_lookup failed, dst_addr=0x%x, error=%d\n", tnpaddr,
		    EHOSTUNREACH);
		return EHOSTUNREACH;
	}
	kern_log(LOG_INFO, "%s: conn established: tnpaddr=0x%x\n", "pfe_listener_connect",
	    tnpaddr);
	*addr = sa;
	return 0;
}

void
pfe_listener_set_open_timeout(pfe_listener_entry *entry)
{
	(void)callout_reset(&entry->timo, hz * PFE_LISTENER_OPEN_TIMEOUT, open_timeout_callout,
	    entry);
}

void
pfe_listener_open_timeout(pfe_listener_entry *entry)
{
	count(PFE_LSTAT_CONN_ERRORS);
	release_entry(entry, true);
	kern_log(LOG_ERR, "%s: Peer info msg not received\n", "pfe_listener_open_timeout");
}

namespace {

uint32_t
remote_tnpaddr(socket *so)
{
	tcb *cb = sototcb(so);
	return cb != nullptr ? cb->tcb_raddr.stnp_addr : 0;
}

// Makes room for one more pending socket from the address: false when the
// list is full.
bool
pending_room(uint32_t tnpaddr)
{
	int all = 0, mine = 0;
	pfe_listener_entry *oldest = nullptr;
	for (pfe_listener_entry *e = if_pfe_socket_list_head.head; e != nullptr; e = e->next) {
		all++;
		if (e->tnpaddr == tnpaddr && mine++ == 0)
			oldest = e;
	}
	if (mine >= PFE_LISTENER_PENDING_PER_SOURCE) {
		kern_log(LOG_WARNING, "%s: tnp 0x%x has %d connections waiting, dropping the "
		    "oldest\n", "pfe_listener_monitor", tnpaddr, mine);
		count(PFE_LSTAT_CONN_ERRORS);
		release_entry(oldest, true);
		return true;
	}
	return all < PFE_LISTENER_PENDING_MAX;
}

} // namespace

void
pfe_listener_monitor(thread *td, socket *so, sockaddr *addr)
{
	uint32_t tnpaddr = remote_tnpaddr(so);
	if (!pending_room(tnpaddr)) {
		kern_log(LOG_WARNING, "%s: connect from tnp 0x%x: too many connections waiting\n",
		    "pfe_listener_monitor", tnpaddr);
		count(PFE_LSTAT_CONN_ERRORS);
		(void)pfe_socket_close(so);
		if (addr != nullptr)
			free(addr, M_SONAME);
		return;
	}
	auto *e = static_cast<pfe_listener_entry *>(
	    malloc(sizeof(pfe_listener_entry), M_TEMP, M_NOWAIT | M_ZERO));
	if (e == nullptr) {
		kern_log(LOG_ERR, "%s: Unable to allocate memory\n", "pfe_listener_monitor");
		(void)pfe_socket_close(so);
		if (addr != nullptr)
			free(addr, M_SONAME);
		return;
	}
	e->so = so;
	e->addr = addr;
	e->tnpaddr = tnpaddr;
	callout_init(&e->timo, 0);
	pfe_listener_list &l = if_pfe_socket_list_head;
	e->prev = l.tail;
	(l.tail != nullptr ? l.tail->next : l.head) = e;
	l.tail = e;
	if (td != nullptr)
		sel_record(so);
	pfe_listener_set_open_timeout(e);
}

int
pfe_listener_expand(socket *so, uint32_t type, uint32_t index, uint32_t tnpaddr, int flag,
    sockaddr *addr)
{
	pfe_peer *peer = pfe_peer_alloc(so, type, index, tnpaddr, flag != 0);
	if (peer == nullptr) {
		kern_log(LOG_WARNING, "%s: connect from tnp 0x%x: too many open connections\n",
		    "pfe_listener_expand", tnpaddr);
		return EAGAIN;
	}
	peer->pfe_type = type;
	peer->pfe_index = index;
	if (peer->pfe_peer_addr != nullptr)
		free(peer->pfe_peer_addr, M_SONAME);
	peer->pfe_peer_addr = addr;
	if (!pfe_re_is_master && upgrade_window())
		peer->pfe_issu_peer = 1;
	return 0;
}

int
if_pfe_peek_peer_info(pfe_listener_entry *entry, int *done)
{
	*done = 0;
	socket *so = entry->so;
	if (so->so_error != 0 || (so->so_rcv.sb_state & SBS_CANTRCVMORE)) {
		count(PFE_LSTAT_CONN_ERRORS);
		return EIO;
	}
	if (so->so_rcv.sb_cc < PFE_PEER_INFO_UNIT)
		return 0;
	static uint8_t unit[PFE_PEER_INFO_UNIT];
	memset(unit, 0, sizeof(unit));
	iovec iov = {unit, PFE_PEER_INFO_UNIT};
	uio u = {&iov, 1, 0, int(PFE_PEER_INFO_UNIT), UIO_SYSSPACE, UIO_READ, curthread};
	int flags = MSG_PEEK | MSG_DONTWAIT;
	int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &u, nullptr, nullptr,
	    &flags);
	if (error != 0) {
		count(PFE_LSTAT_CONN_ERRORS);
		return error;
	}
	if (be16_get(unit) != IPC_MSG_TYPE_HEADER || be16_get(unit + 8) != 10 ||
	    be16_get(unit + 10) != PFE_MSG_PEER_INFO) {
		count(PFE_LSTAT_REJECTED);
		return EINVAL;
	}
	uint32_t type = be32_get(unit + 16 + 16);
	uint32_t index = be32_get(unit + 16 + 20);
	kern_log(LOG_INFO, "%s: peer_type %u, peer_index %d\n", "if_pfe_peek_peer_info", type,
	    int(index));
	error = pfe_listener_expand(so, type, index, entry->tnpaddr, 1, entry->addr);
	if (error != 0) {
		count(PFE_LSTAT_REJECTED);
		return error;
	}
	entry->addr = nullptr;	// the peer record owns it now
	*done = 1;
	return 0;
}

void
pfe_listener_flush_pending()
{
	while (pfe_listener_entry *e = if_pfe_socket_list_head.head)
		release_entry(e, true);
}

int
pfe_listener_pass(socket *lso)
{
	if (lso->so_error != 0) {
		int error = lso->so_error;
		kern_log(LOG_ERR, "error when listening for new connections, err=%d\n", error);
		return error;
	}
	ACCEPT_LOCK();
	socket *so = lso->so_comp.first();
	if (so != nullptr) {
		lso->so_comp.remove(so);
		lso->so_qlen--;
		so->so_qstate &= ~SQ_COMP;
		so->so_head = nullptr;
	}
	ACCEPT_UNLOCK();
	if (so != nullptr) {
		sockaddr *addr = nullptr;
		if (pfe_listener_connect(so, &addr) != 0) {
			(void)pfe_socket_close(so);
			count(PFE_LSTAT_CONN_ERRORS);
		} else
			// The loop records every pending socket before it sleeps.
			pfe_listener_monitor(nullptr, so, addr);
	}
	for (pfe_listener_entry *e = if_pfe_socket_list_head.head, *next; e != nullptr; e = next) {
		next = e->next;
		if (e->timed_out) {
			pfe_listener_open_timeout(e);
			continue;
		}
		int done = 0;
		int error = if_pfe_peek_peer_info(e, &done);
		if (error != 0 || done)
			release_entry(e, error != 0);
	}
	return 0;
}

void
if_pfe_open()
{
	thread *td = curthread;
	socket *so = nullptr;
	int error = socreate(38, &so, SOCK_SEQPACKET, TNPPROTO_RDP, listener_cred(), td);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: socreate failed, PFE will not come up (error=%d)\n",
		    "if_pfe_open", error);
		if_pfe_close(false);
		return;
	}
	pfe_mgmt_bind = so;
	int on = 1;
	error = so_setsockopt(so, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
	if (error == 0)
		error = so_setsockopt(so, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
	sockaddr_tnp addr = pfe_mgmt_port;
	if (error == 0)
		error = sobind(so, reinterpret_cast<sockaddr *>(&addr), td);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: sobind failed, PFE will not come up (error = %d)\n",
		    "if_pfe_open", error);
		if_pfe_close(false);
		return;
	}
	error = solisten(so, if_pfe_max_listeners, td);
	if (error != 0) {
		kern_log(LOG_ERR, "%s: solisten failed, PFE will not come up (error = %d)\n",
		    "if_pfe_open", error);
		if_pfe_close(false);
		return;
	}
	kern_log(LOG_INFO, "%s: listener socket opened, listening on port %d\n", "if_pfe_open",
	    int(PFE_MGMT_PORT));
	bool woken = false;
	for (;;) {
		so = pfe_mgmt_bind;
		if (so == nullptr) {
			error = ENOTCONN;
			break;
		}
		if (so->so_comp.empty() && so->so_error == 0 && !woken) {
			if (so->so_rcv.sb_state & SBS_CANTRCVMORE) {
				error = ENOTSOCK;
				break;
			}
			sel_record(so);
			for (pfe_listener_entry *e = if_pfe_socket_list_head.head; e != nullptr;
			     e = e->next)
				sel_record(e->so);
			error = sleep_sel();
			if (pfe_mgmt_bind == nullptr) {
				error = ENOTCONN;
				break;
			}
			if (error != 0)
				break;
			woken = true;
			continue;
		}
		error = pfe_listener_pass(so);
		if (error != 0)
			break;
		woken = false;
	}
	if_pfe_close(error == ENOTCONN);
}

void
if_pfe_close(bool soft)
{
	kern_log(LOG_INFO, "%s: listener socket %s close.\n", "if_pfe_close", soft ? "soft" : "hard");
	if (pfe_mgmt_bind != nullptr) {
		(void)soclose(pfe_mgmt_bind);
		pfe_mgmt_bind = nullptr;
	}
	pfe_listener_flush_pending();
	for (int i = 0; i < if_pfe_max_listeners && i < PFE_LISTENERS; i++) {
		pfe_peer *peer = pfe_listeners[i];
		if (peer == nullptr)
			continue;
		if (!soft) {
			peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
			kern_log(LOG_DEBUG, "Mark peer 0x%x for socket close\n", peer->pfe_tnpaddr);
			pfe_peer_mark_close(peer);
		} else if (peer == slave_peer) {
			continue;
		} else if (peer->pfe_mgmt_state == PFE_STATE_ONLINE) {
			kern_log(LOG_DEBUG, "Mark peer 0x%x for socket close\n", peer->pfe_tnpaddr);
			pfe_peer_mark_socket_close(peer);
		} else {
			kern_log(LOG_DEBUG, "Mark peer 0x%x for close\n", peer->pfe_tnpaddr);
			peer->pfe_close_reason = PFE_CLOSE_NO_MASTER;
			pfe_peer_mark_close(peer);
		}
	}
}

void
if_pfe_reset()
{
	if (pfe_mgmt_bind != nullptr) {
		kern_log(LOG_INFO, "%s: closing listener socket\n", "if_pfe_reset");
		socket *so = pfe_mgmt_bind;
		pfe_mgmt_bind = nullptr;
		(void)soclose(so);
	}
	wakeup(&pfe_listener_wchan);
}

void
if_pfe_listen(void *)
{
	if (!debug_mpsafenet)
		mtx_lock(&Giant);
	if_pfe_socket_list_head = {};
	if_pfe_init();
	if_pfe_msg_init();
	for (;;) {
		// A single chassis or the switch chassis, master or not, never
		// waits; a member chassis listens only while the gate is open.
		if (vlx_cap_p->is_main_chassis ||
		    (rts_pfe_connect_gate != nullptr && rts_pfe_connect_gate()))
			if_pfe_open();
		else
			(void)tsleep(&pfe_listener_wchan, PSOCK | PCATCH, "pfenoconn", 0);
		// A listener that failed at once waits a little before it tries again.
		(void)tsleep(&pfe_listener_wchan, PSOCK, "pfenoconn", hz);
	}
}

namespace {

proc *if_pfe_listen_proc;
const kproc_desc if_pfe_listen_kp = {"if_pfe_listen", if_pfe_listen, &if_pfe_listen_proc};

} // namespace

SYSINIT(if_pfe_listen, SI_SUB_KTHREAD_ROUTER, SI_ORDER_ANY, kproc_start, &if_pfe_listen_kp);

} // namespace kernel
