// "selftest=pfeproxy": a peer record without a socket gets a real proxy
// thread, which sleeps in "proxy_work"; a close request with a wake-up makes
// it close the peer and sleep again; once the record has left its listener
// entry, a wake-up makes the thread free it and end. Then the statistics
// request table
// waits on the real clock: a blocking request times out, another one is
// completed by a reply from a callout.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "selftest.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int closes;
pfe_peer *closed_peer;

void
count_close(pfe_peer *peer)
{
	closes++;
	closed_peer = peer;
	peer->pfe_mark_flags &= uint8_t(~PFE_MARK_CLOSE_REQUEST);
	peer->pfe_proxy_work = 0;
}

void
wait_wchan(thread *td, const char *wmesg)
{
	static int chan;
	for (int i = 0; i < 200; i++) {
		if (td->td_wmesg != nullptr && strcmp(td->td_wmesg, wmesg) == 0)
			return;
		(void)tsleep(&chan, PWAIT, "stpfe", 1);
	}
}

pfestat_req *answered;
void
answer(void *)
{
	ipc_msg_hdr h = {9, 4, 0, IPC_MSG_MARKER, 0};
	(void)pfestat_req_receive(answered, 1, &h, 2);
}

void
pfe_proxy_selftest(void *)
{
	if (!selftest_enabled("pfeproxy"))
		return;
	pfe_proxy_hooks.peer_close = count_close;
	pfe_peer *peer = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 1, 0);
	proc *p = nullptr;
	if (peer == nullptr || kthread_create(peer_proxy, peer, &p, 0, 0, "peer proxy") != 0) {
		printf("selftest: pfeproxy start failed\n");
		selftest_exit(false);
	}
	// A record lives in a listener entry; the proxy ends once it leaves.
	pfe_listeners[PFE_LISTENERS - 1] = peer;
	peer->pfe_listener_slot = &pfe_listeners[PFE_LISTENERS - 1];
	thread *td = p->p_threads.first();
	peer->pfe_proxy = td;
	wait_wchan(td, "proxy_work");
	printf("selftest: pfeproxy sleeps in %s\n", td->td_wmesg ? td->td_wmesg : "(running)");
	peer->pfe_mark_flags |= PFE_MARK_CLOSE_REQUEST;
	wakeup(&peer->pfe_proxy);
	wait_wchan(td, "proxy_work");
	printf("selftest: pfeproxy closes %d own %d then sleeps in %s\n", closes,
	    closed_peer == peer, td->td_wmesg ? td->td_wmesg : "(running)");
	pid_t pid = p->p_pid;
	pfe_listeners[PFE_LISTENERS - 1] = nullptr;
	peer->pfe_listener_slot = nullptr;
	wakeup(&peer->pfe_proxy);
	bool ended = false;
	for (int i = 0; i < 200 && !ended; i++) {
		proc *q = pfind(pid);
		ended = q == nullptr || q->p_state == PRS_ZOMBIE;
		if (q != nullptr)
			mtx_unlock(&q->p_mtx);
		if (!ended) {
			static int chan;
			(void)tsleep(&chan, PWAIT, "stpfe", 1);
		}
	}
	printf("selftest: pfeproxy off its entry: thread ended %d\n", ended);

	pfestat_timo_lifetime = hz / 10;
	pfestat_req *r = pfestat_req_create(sizeof(pfestat_req), nullptr, nullptr);
	int error = r != nullptr ? pfestat_req_expect(r, 9, 4, 1, 0x4) : ENOMEM;
	int t0 = ticks;
	if (error == 0)
		error = pfestat_req_wait(r);
	printf("selftest: pfeproxy blocking wait %d after %s ticks, timeouts %u\n", error,
	    ticks - t0 >= hz / 10 ? "enough" : "too few", pfestat_num_blocking_timeo);
	if (r != nullptr)
		pfestat_req_destroy(r);

	pfestat_timo_lifetime = 10 * hz;
	answered = pfestat_req_create(sizeof(pfestat_req), nullptr, nullptr);
	static callout c;
	callout_init(&c, 0);
	error = answered != nullptr ? pfestat_req_expect(answered, 9, 4, 1, 0x4) : ENOMEM;
	callout_reset(&c, 2, answer, nullptr);
	t0 = ticks;
	if (error == 0)
		error = pfestat_req_wait(answered);
	printf("selftest: pfeproxy answered wait %d %s\n", error,
	    ticks - t0 < 10 * hz ? "before the timeout" : "late");
	if (answered != nullptr)
		pfestat_req_destroy(answered);
	pfestat_timo_lifetime = 1000;
}

} // namespace

SYSINIT(pfe_proxy_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, pfe_proxy_selftest, nullptr);

} // namespace kernel
