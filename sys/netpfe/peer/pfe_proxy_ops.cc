// The proxy's default operations: the peer life cycle, the control
// messages, the socket layer and the scheduler, and the least forms of
// what the backup routing engine's acknowledgement code provides once it
// exists.

#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "sys/condvar.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/selinfo.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// The control messages the proxy sends around deliveries.
int
resync_ack(pfe_peer *peer, int status)
{
	return pfe_msg_resync_ack(peer, uint8_t(status));
}

int
switchover_state(pfe_peer *peer, int state, int reserved)
{
	return pfe_msg_switchover_state(peer, uint32_t(state), uint32_t(reserved));
}

int
ifstate_record(pfe_peer *peer, int marker)
{
	return pfe_msg_ifstate_record(peer, uint32_t(marker), 0);
}

rts_ifstate *no_ack_work(pfe_peer *) { return nullptr; }
void no_forward(pfe_peer *, rts_ifstate *) {}
// Without a backup routing engine's acknowledgement code nothing waits.
bool seen(rts_ifstate *) { return true; }
void no_cp_enqueue(int) {}

bool
readable(socket *so)
{
	return so->so_rcv.sb_cc >= u_int(so->so_rcv.sb_lowat) ||
	    (so->so_rcv.sb_state & SBS_CANTRCVMORE) || so->so_qlen != 0 || so->so_error != 0;
}

bool
writable(socket *so)
{
	long space = sbspace(&so->so_snd);
	return space >= long(so->so_snd.sb_lowat) &&
	    ((so->so_state & SS_ISCONNECTED) || !(so->so_proto->pr_flags & PR_CONNREQUIRED));
}

int
peek(pfe_peer *peer, uint8_t *buf, uint32_t len, uint32_t *got)
{
	socket *so = peer->pfe_so;
	iovec iov = {buf, len};
	uio u = {&iov, 1, 0, int(len), UIO_SYSSPACE, UIO_READ, curthread};
	int flags = MSG_PEEK | MSG_DONTWAIT;
	int error = so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &u, nullptr, nullptr,
	    &flags);
	*got = len - uint32_t(u.uio_resid);
	return error;
}

int
receive(pfe_peer *peer, uint32_t len, mbuf **mp)
{
	socket *so = peer->pfe_so;
	uio u = {nullptr, 0, 0, int(len), UIO_SYSSPACE, UIO_READ, curthread};
	int flags = MSG_DONTWAIT;
	*mp = nullptr;
	return so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, &u, mp, nullptr, &flags);
}

void
sel_record(pfe_peer *peer, bool send)
{
	thread *td = curthread;
	mtx_lock_spin(&sched_lock);
	td->td_flags |= TDF_SELECT;
	mtx_unlock_spin(&sched_lock);
	socket *so = peer->pfe_so;
	sockbuf *sb = send ? &so->so_snd : &so->so_rcv;
	// SB_SEL makes the socket's wake-ups reach the select channel.
	SOCKBUF_LOCK(sb);
	selrecord(td, &sb->sb_sel);
	sb->sb_flags |= SB_SEL;
	SOCKBUF_UNLOCK(sb);
}

// The system select channel, as select(2) sleeps on it: a wake-up that came
// after the records were made clears TDF_SELECT and the sleep is skipped.
int
sleep_sel(pfe_peer *, int timo)
{
	thread *td = curthread;
	int error = 0;
	mtx_lock(&sellock);
	if (td->td_flags & TDF_SELECT)
		error = cv_timedwait_sig(&selwait, &sellock, timo > 0 ? timo : 1);
	mtx_unlock(&sellock);
	clear_selinfo_list(td);
	mtx_lock_spin(&sched_lock);
	td->td_flags &= ~TDF_SELECT;
	mtx_unlock_spin(&sched_lock);
	return error;
}

void
sleep_work(pfe_peer *peer, const char *wmesg)
{
	(void)tsleep(&peer->pfe_proxy, PSOCK | PCATCH, wmesg, 0);
}

uint32_t
cur_pid()
{
	return uint32_t(curproc->p_pid);
}

bool
in_interrupt()
{
	return curthread->td_intr_nesting_level != 0 || (curthread->td_pflags & TDP_ITHREAD);
}

void
yield()
{
	uio_yield();
}

constexpr pfe_proxy_ops default_ops = {
	pfe_peer_close, peer_socket_close, pfe_listener_disconnect, pfe_peer_reconnect_timeout,
	resync_ack, switchover_state, ifstate_record,
	no_ack_work, no_forward, seen, no_cp_enqueue,
	readable, writable, peek, receive, sel_record, sleep_sel, sleep_work, cur_pid,
	in_interrupt, yield,
};

} // namespace

constinit const pfe_proxy_ops pfe_proxy_default_ops = default_ops;
constinit pfe_proxy_ops pfe_proxy_hooks = default_ops;

} // namespace kernel
