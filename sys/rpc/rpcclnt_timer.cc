// The RPC client's clock: the 10 ms timer that times out, soft-terminates
// and retransmits calls; interrupt checks; the send and receive locks;
// cancelling a client's calls; and the server-state messages.

#include "nfs/nfsm_subs.h"
#include "rpc/rpcclnt.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/signalvar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_SONAME);

namespace {

// The signals that end a wait of an interruptible client.
constexpr int rpc_intr_signals[] = { SIGNO_HUP, SIGNO_INT, SIGNO_QUIT, SIGNO_KILL,
	SIGNO_TERM };

constexpr int RPC_LOCKPRI = 83;	// PZERO + 1 per the sleep priorities in use

// Waits for a lock bit of the client; interruptible clients catch a signal
// once, then wait in bounded uninterruptible sleeps checking for signals.
int
rpc_lock_wait(uint32_t *flagp, uint32_t held, uint32_t want, rpctask *task,
    const char *wmesg)
{
	rpcclnt *rpc = task != nullptr ? task->client : nullptr;
	thread *td = task != nullptr ? task->thread : nullptr;
	int slpflag = 0, slptimeo = 0;
	if (rpc != nullptr && (rpc->flags & RPCCLNT_INT) && td != nullptr)
		slpflag = PCATCH;
	while (*flagp & held) {
		if (rpc != nullptr && rpcclnt_sigintr(rpc, task, td) != 0)
			return EINTR;
		// A reply handed over while waiting for the receive lock ends the
		// wait without the lock: the caller finds it.
		if (held == RPCCLNT_RCVLOCK && task != nullptr && task->reply != nullptr)
			return EALREADY;
		*flagp |= want;
		(void)tsleep(flagp, slpflag | RPC_LOCKPRI, wmesg, slptimeo);
		if (slpflag == PCATCH) {
			slpflag = 0;
			slptimeo = 2 * hz;
		}
	}
	*flagp |= held;
	return 0;
}

} // namespace

int
rpcclnt_sigintr(rpcclnt *rpc, rpctask *task, thread *td)
{
	if (rpc == nullptr)
		return EFAULT;
	if (task != nullptr && (task->task_flags & TASK_SOFTTERM))
		return EINTR;
	if (!(rpc->flags & RPCCLNT_INT) || td == nullptr)
		return 0;
	return sig_intr_pending(td, rpc_intr_signals) ? EINTR : 0;
}

int
rpcclnt_sndlock(uint32_t *flagp, rpctask *task)
{
	return rpc_lock_wait(flagp, RPCCLNT_SNDLOCK, RPCCLNT_WANTSND, task, "rpcsndlck");
}

void
rpcclnt_sndunlock(uint32_t *flagp)
{
	if (!(*flagp & RPCCLNT_SNDLOCK))
		panic("rpc sndunlock");
	*flagp &= ~RPCCLNT_SNDLOCK;
	if (*flagp & RPCCLNT_WANTSND) {
		*flagp &= ~RPCCLNT_WANTSND;
		wakeup(flagp);
	}
}

int
rpcclnt_rcvlock(rpctask *task)
{
	return rpc_lock_wait(&task->client->flags, RPCCLNT_RCVLOCK, RPCCLNT_WANTRCV, task,
	    "rpcrcvlk");
}

void
rpcclnt_rcvunlock(uint32_t *flagp)
{
	if (!(*flagp & RPCCLNT_RCVLOCK))
		panic("nfs rcvunlock");
	*flagp &= ~RPCCLNT_RCVLOCK;
	if (*flagp & RPCCLNT_WANTRCV) {
		*flagp &= ~RPCCLNT_WANTRCV;
		wakeup(flagp);
	}
}

void
rpcclnt_msg(thread *td, const char *server, const char *msg)
{
	proc *p = td != nullptr ? td->td_proc : nullptr;
	tprintf(p, LOG_INFO, "nfs server %s: %s\n", server, msg);
}

void
rpcclnt_softterm(rpctask *task)
{
	task->task_flags |= TASK_SOFTTERM;
	rexmit_release(rpcclnt_rexmit_view(task));
}

int
rpcclnt_timeout(const rpcclnt *rpc, const rpctask *task)
{
	const uint32_t cls = rpcclnt_proct(rpc, task->procnum);
	return rexmit_timeout((rpc->flags & RPCCLNT_DUMBTIMR) || cls > RPC_TIMER_CLASSES ? 0 :
	    int(cls), rpc->timeo, rpc->srtt, rpc->sdrtt, rpc->timeouts, rpcclnt_backoff);
}

rexmit_view
rpcclnt_rexmit_view(rpctask *task)
{
	rpcclnt *rpc = task->client;
	return {&task->task_flags, TASK_SENT, TASK_TIMING, &task->rexmit, &task->rtt, rpc->srtt,
		rpc->sdrtt, &rpc->sent, &rpc->cwnd, &rpc->timeouts};
}

void
rpcclnt_timer(void *)
{
	mtx_guard g(&Giant);
	for (rpctask *rep = rpctask_q.first(); rep != nullptr; rep = rpctask_q_t::next(rep)) {
		rpcclnt *rpc = rep->client;
		if (rep->reply != nullptr || (rep->task_flags & TASK_SOFTTERM))
			continue;
		if (rpcclnt_sigintr(rpc, rep, rep->thread) != 0) {
			rpcclnt_softterm(rep);
			continue;
		}
		if (rep->rtt >= 0) {
			rep->rtt++;
			if (rep->rtt <= rpcclnt_timeout(rpc, rep))
				continue;
			if (rpc->timeouts < RPC_MAXBACKOFF)
				rpc->timeouts++;
		}
		if (!(rep->task_flags & TASK_TPRINTFMSG) && rep->rexmit > rpc->dead_thresh) {
			rpcclnt_msg(rep->thread, rpc->program->prog_name, "not responding");
			rep->task_flags |= TASK_TPRINTFMSG;
		}
		if (rep->rexmit >= rep->retry) {
			rpcstats.rpctimeouts++;
			rpcclnt_softterm(rep);
			continue;
		}
		if (rpc->sock_type != SOCK_DGRAM) {
			// Streams go again only after a reconnect.
			rexmit_count(rpcclnt_rexmit_view(rep));
			continue;
		}
		socket *so = rpc->socket;
		if (so == nullptr)
			continue;
		rep->rtt = -1;
		if (sbspace(&so->so_snd) < m_pkthdr(rep->request).len)
			continue;
		if (!((rpc->flags & RPCCLNT_DUMBTIMR) || (rep->task_flags & TASK_SENT) ||
		    rpc->sent < rpc->cwnd))
			continue;
		mbuf *m = m_copym(rep->request, 0, M_COPYALL, M_DONTWAIT);
		if (m == nullptr)
			continue;
		sockaddr *nam = (rpc->flags & RPCCLNT_NOCONN) ? rpc->server_addr : nullptr;
		int error = so->so_proto->pr_usrreqs->pru_send(so, 0, m, nam, nullptr, curthread);
		if (error != 0) {
			if (error != EINTR && error != ERESTART && error != EWOULDBLOCK &&
			    !(rpc->proto_flags & PR_CONNREQUIRED))
				so->so_error = 0;
			continue;
		}
		if (rexmit_timer_sent(rpcclnt_rexmit_view(rep)))
			rpcstats.rpcretries++;
	}
	callout_reset(&rpcclnt_callout, rpcclnt_ticks, rpcclnt_timer, nullptr);
}

int
rpcclnt_cancelreqs(rpcclnt *rpc)
{
	{
		mtx_guard g(&Giant);
		for (rpctask *rep = rpctask_q.first(); rep != nullptr;
		    rep = rpctask_q_t::next(rep)) {
			if (rep->client != rpc || rep->reply != nullptr ||
			    (rep->task_flags & TASK_SOFTTERM))
				continue;
			rpcclnt_softterm(rep);
		}
	}
	for (int i = 0; i < 30; i++) {
		bool left = false;
		{
			mtx_guard g(&Giant);
			for (rpctask *rep = rpctask_q.first(); rep != nullptr;
			    rep = rpctask_q_t::next(rep))
				if (rep->client == rpc) {
					left = true;
					break;
				}
		}
		if (!left)
			return 0;
		(void)tsleep(&lbolt, PSOCK, "nfscancel", 0);
	}
	return EBUSY;
}

} // namespace kernel
