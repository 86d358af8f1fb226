// The net daemon: a kernel process that runs the netisrs which overran
// their per-run quota, under a CPU budget, sleeping a tick whenever the
// budget is spent, so one protocol's packet rate cannot starve the rest.
// It holds Giant for its whole life and lets go only while asleep.

#include "net/netisr.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/callout.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/sockbuf.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

int netdaemon_enabled = 1;
int netdaemon_maxrun = 100;
uint32_t netdaemon_stats[NETISR_NNAMES + 1];
static int netdaemon_slept_at;		// ticks when the daemon last slept
static uint32_t netdaemon_log_next;	// rate-limit sleeps before the next warning
static int netdaemon_rl_chan;
static proc *netdaemon_proc;

static int
hardclock_ticks()
{
	return ticks;
}
int (*netdaemon_ticks)() = hardclock_ticks;
void (*netdaemon_yield)() = uio_yield;

static int
drain_wait()
{
	return sb_wait_drain(&Giant, netisr_drained_at_mark, NETISR_READER_TICKS);
}
int (*netdaemon_reader_wait)() = drain_wait;
bool netdaemon_waits_for_readers = true;

// Before a run of q: a reader that fell behind is let drain its buffer
// while the backlog waits in q, unless q is half full itself, when the
// backlog is better taken than held (the reader's buffer then refuses
// what it cannot hold, as without the wait).
static void
netdaemon_let_readers_drain(const ifqueue *q)
{
	if (!netisr_reader_behind_now())
		return;
	netisr_readers_behind = false;
	// A reader that drained since, while the daemon was not yet running,
	// is not waited for.
	if (sb_drained_gen != netisr_drained_at_mark || !netdaemon_waits_for_readers ||
	    q == nullptr || 2 * q->ifq_count >= q->ifq_maxcount || 2 * q->ifq_len >= q->ifq_maxlen)
		return;
	// A wait that runs out with no record taken from such a buffer meanwhile
	// ends the waits: the reader does not get the processor. One that ran
	// out while the reader read (a guest that lost its processor to the
	// host for a while) does not.
	const u_int reads = sb_draining_reads;
	if (netdaemon_reader_wait() == EWOULDBLOCK && sb_draining_reads == reads)
		netdaemon_waits_for_readers = false;
	netdaemon_slept_at = netdaemon_ticks();
}

int
sysctl_net_netdaemon_enabled(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req)
{
	int error = sysctl_handle_int(oidp, arg1, arg2, req);
	if (error == 0 && req->newptr != nullptr)
		// 29 is past every named netisr: none is handed over.
		netdaemon_prio = netdaemon_enabled ? NETISR_IP : NETISR_NNAMES;
	return error;
}
SYSCTL_PROC(_net, OID_AUTO, netdaemon_enabled, CTLTYPE_INT | CTLFLAG_RW,
    &netdaemon_enabled, 0, sysctl_net_netdaemon_enabled, "I",
    "hand rate-limited netisrs to the net daemon");
SYSCTL_INT(_net, OID_AUTO, netdaemon_maxrun, CTLFLAG_RW, &netdaemon_maxrun, 0,
    "net daemon budget between rate-limit sleeps, in ticks");

int
sysctl_netdaemon_stats(sysctl_oid *, void *, int, sysctl_req *req)
{
	char line[256];
	snprintf(line, sizeof(line), "\nRate limited\t%d ticks\n",
	    int(netdaemon_stats[NETISR_NNAMES]));
	int error = SYSCTL_OUT(req, line, strlen(line));
	for (int i = 0; error == 0 && i < NETISR_NNAMES; i++) {
		snprintf(line, sizeof(line), "Netisr %s handler\t%d calls\n", netisrname[i],
		    int(netdaemon_stats[i]));
		error = SYSCTL_OUT(req, line, strlen(line));
	}
	if (error == 0)
		error = SYSCTL_OUT(req, "", 1);
	return error;
}
SYSCTL_PROC(_net, OID_AUTO, netdaemon_stats, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    sysctl_netdaemon_stats, "A", "net daemon counters");

bool
netdaemon_pass()
{
	for (;;) {
		if (netdaemon_isr != 0) {
			int n = __builtin_ctz(netdaemon_isr);
			netdaemon_isr &= ~(1u << n);
			// The netisr stays the daemon's until its queue is empty:
			// packets that come while it works are queued behind the
			// backlog for the daemon, rather than waking the software
			// interrupt, which would take them, and the backlog after
			// them, at interrupt priority.
			const ifqueue *q = n < NETISR_MAX ? netisrs[n].queue : nullptr;
			netdaemon_let_readers_drain(q);
			netisr_proc_isr(n);
			if (q == nullptr || q->ifq_count == 0)
				netratelimit &= ~(1u << n);
			if (n < NETISR_NNAMES)
				netdaemon_stats[n]++;
		} else if (netisr_swi *s = netdaemon_next_swi(); s != nullptr) {
			// A software interrupt's queue left over from its run, the
			// same way (it stays the daemon's until it is empty).
			netdaemon_let_readers_drain(s->queue);
			netisr_swi_run(s);
		} else {
			// Out of work: the next backlog may wait for readers again.
			netdaemon_waits_for_readers = true;
			return false;
		}
		// Woken at a kernel priority, the daemon would keep the processor
		// from every process for as long as packets come faster than it
		// takes them: the program they are for among them, whose socket
		// buffer then fills and refuses the rest. After each run it gives
		// way to what waits, at its own timesharing priority.
		netdaemon_yield();
		if (netdaemon_maxrun > 0 && netdaemon_ticks() - netdaemon_slept_at > netdaemon_maxrun)
			return true;
	}
}

int
netdaemon_after_pass(bool exceeded)
{
	uint32_t &sleeps = netdaemon_stats[NETISR_NNAMES];
	if (exceeded) {
		sleeps++;
		return 1;
	}
	if (sleeps > netdaemon_log_next) {
		kern_log(LOG_WARNING, "netdaemon: excessive interrupt rate, slept %d ticks",
		    int(sleeps));
		netdaemon_log_next = sleeps + 500;
	}
	return 0;
}

void
netdaemon(void *)
{
	if (debug_mpsafenet)
		panic("%s:debug_mpsafenet set %d\n", "netdaemon", debug_mpsafenet);
	mtx_lock(&Giant);
	if (netdaemon_enabled)
		netdaemon_prio = NETISR_IP;
	netdaemon_slept_at = netdaemon_ticks();
	for (;;) {
		if (netdaemon_after_pass(netdaemon_pass())) {
			(void)msleep(&netdaemon_rl_chan, &Giant, PSOCK, "ratelimit", 1);
			netdaemon_slept_at = netdaemon_ticks();
			continue;
		}
		if (netdaemon_isr == 0) {
			netdaemon_wchan = 1;
			(void)msleep(&netdaemon_wchan, &Giant, PSOCK, "sleep", 0);
			netdaemon_wchan = 0;
			netdaemon_slept_at = netdaemon_ticks();
		}
	}
}

static const kproc_desc netdaemon_kp = {"netdaemon", netdaemon, &netdaemon_proc};

// Started whether or not direct dispatch is on: rate-limited netisrs are
// queued either way and only the daemon finishes them.
void
start_netdaemon(void *)
{
	kproc_start(&netdaemon_kp);
}
SYSINIT(netdaemon, SI_SUB_KTHREAD_ROUTER, SI_ORDER_FIRST, start_netdaemon, nullptr);

} // namespace kernel
