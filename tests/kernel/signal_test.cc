// Self-test of signals on the real image, posted to kernel processes:
// interruptible sleeps ended with EINTR or ERESTART by the action's
// restart flag, a stop that suspends a sleeper and tells its parent, the
// continue that resumes it, sigtimedwait, an interrupted nanosleep with
// its remainder, the real interval timer's SIGALRM from its callout, and
// interruptible sleeps entered with a signal already pending, blocked or
// not.

#include "selftest.h"
#include "../host/signal/sig_catch.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time_calls.h"

namespace kernel {

namespace {

constexpr uintptr_t HANDLER = 0x1000;	// never run: nothing returns to user mode here

struct worker {
	int chan;
	int results[16];
	int n;
	bool leave;
	int mode;		// what the worker does each round
	int go;			// a new round of a mode other than SLEEP
	timespec left;
	siginfo_u info;
	proc *p;
};
enum : int { SLEEP, NANOSLEEP, TIMEDWAIT, ALARM, PENDING };

void
worker_body(void *arg)
{
	auto *w = static_cast<worker *>(arg);
	thread *td = curthread;
	int seen = 0;
	while (!w->leave && w->n < 16) {
		if (w->mode != SLEEP) {
			while (!w->leave && w->go == seen)
				(void)tsleep(&w->go, PWAIT, "sigidle", 0);
			seen = w->go;
			if (w->leave)
				break;
		}
		int error = 0;
		switch (w->mode) {
		case SLEEP:
			error = tsleep(&w->chan, PWAIT | PCATCH, "sigst", 0);
			break;
		case NANOSLEEP: {
			timespec rq = {2, 0};
			error = kern_nanosleep(td, &rq, &w->left);
			break;
		}
		case TIMEDWAIT: {
			sigset_t set;
			SIGEMPTYSET(set);
			SIGADDSET(set, SIGNO_USR1);
			timespec to = {5, 0};
			error = kern_sigtimedwait(td, set, &w->info, &to);
			break;
		}
		case PENDING:
			// A timed sleep, so that one the signal does not end
			// comes back by itself.
			error = tsleep(&w->chan, PWAIT | PCATCH, "sigpend", 5);
			break;
		case ALARM: {
			itimerval it = {{0, 0}, {0, 30000}}, old;
			error = kern_setitimer(td, ITIMER_REAL, &it, &old);
			sigset_t set;
			SIGEMPTYSET(set);
			SIGADDSET(set, SIGNO_ALRM);
			timespec to = {5, 0};
			if (error == 0)
				error = kern_sigtimedwait(td, set, &w->info, &to);
			break;
		}
		}
		w->results[w->n++] = error;
		sig_clear_all(td->td_proc);	// nothing is delivered in the kernel
	}
	wakeup(&w->leave);
	kthread_exit(0);
}

proc *
start_worker(worker *w)
{
	proc *p;
	if (kthread_create(worker_body, w, &p, RFSTOPPED, 0, "sigtest") != 0)
		panic("selftest: kthread_create");
	p->p_sigacts = sigacts_alloc();
	siginit(p);
	w->p = p;
	thread *td = p->p_threads.first();
	mtx_lock_spin(&sched_lock);
	setrunqueue(td, SRQ_BORING);
	mtx_unlock_spin(&sched_lock);
	return p;
}

void
settle()
{
	static int chan;
	(void)tsleep(&chan, PWAIT, "sigwait", 3);
}

void
post(proc *p, int sig)
{
	mtx_lock(&p->p_mtx);
	psignal(p, sig);
	mtx_unlock(&p->p_mtx);
}

int
set_action(thread *td, int sig, int flags)
{
	sigaction_u a = {};
	a.sa_handler_addr = HANDLER;
	a.sa_flags = flags;
	return kern_sigaction(td, sig, &a, nullptr, 0);
}

const char *
err_name(int e)
{
	switch (e) {
	case 0: return "0";
	case EINTR: return "EINTR";
	case ERESTART: return "ERESTART";
	case EAGAIN: return "EAGAIN";
	default: return "other";
	}
}

void
signal_selftest(void *)
{
	if (!selftest_enabled("signal"))
		return;
	worker w = {};
	proc *p = start_worker(&w);
	thread *wtd = p->p_threads.first();
	settle();
	(void)set_action(wtd, SIGNO_USR1, 0);
	(void)set_action(wtd, SIGNO_USR2, SIGACT_RESTART);
	printf("selftest: signal sleeper %s\n", wtd->td_wmesg != nullptr ? wtd->td_wmesg : "none");
	post(p, SIGNO_USR1);
	settle();
	post(p, SIGNO_USR2);
	settle();
	post(p, SIGNO_TERM);
	settle();
	post(p, SIGNO_CHLD);	// ignored by default: nobody wakes
	settle();
	printf("selftest: signal interrupted %d: %s %s %s\n", w.n, err_name(w.results[0]),
	    err_name(w.results[1]), err_name(w.results[2]));

	// Stop and continue.
	sig_catch_blocked chld(curthread, SIGNO_CHLD);
	proc0.p_flag &= ~P_STATCHILD;
	post(p, SIGNO_STOP);
	settle();
	bool stopped = (p->p_flag & P_STOPPED_SIG) && TD_IS_SUSPENDED(wtd);
	bool told = (proc0.p_flag & P_STATCHILD) && sig_pending(&proc0, SIGNO_CHLD);
	int before = w.n;
	wakeup(&w.chan);
	settle();
	printf("selftest: signal stopped %s status %d parent told %s ran while stopped %s\n",
	    stopped ? "yes" : "no", p->p_xstat, told ? "yes" : "no", w.n != before ? "yes" : "no");
	post(p, SIGNO_CONT);
	settle();
	printf("selftest: signal continued %s resumed %s pending %s\n",
	    (p->p_flag & (P_STOPPED_SIG | P_CONTINUED)) == P_CONTINUED ? "yes" : "no",
	    w.n == before + 1 ? "yes" : "no", sig_pending(p, SIGNO_CONT) ? "yes" : "no");

	// kill() refuses a bad number; a broadcast passes over kernel
	// processes and the first two, leaving nobody here.
	kill_args ka = {p->p_pid, 200};
	int kbad = kill(curthread, &ka);
	ka = {-1, SIGNO_TERM};
	int kall = kill(curthread, &ka);
	ka = {99998, SIGNO_TERM};
	int knone = kill(curthread, &ka);
	printf("selftest: signal kill %d %d %d\n", kbad, kall, knone);

	// A nanosleep cut short by a caught signal reports what was left.
	w.mode = NANOSLEEP;
	w.go++;
	wakeup(&w.chan);	// out of the sleep of the first rounds
	settle();
	before = w.n;
	post(p, SIGNO_USR1);
	settle();
	bool left_ok = w.left.tv_sec >= 1 && w.left.tv_sec <= 2;
	printf("selftest: signal nanosleep %s left %s\n", err_name(w.results[before]),
	    left_ok ? "yes" : "no");

	// sigtimedwait takes the signal without a handler.
	w.mode = TIMEDWAIT;
	w.go++;
	wakeup(&w.go);
	settle();
	before = w.n;
	post(p, SIGNO_USR1);
	settle();
	printf("selftest: signal sigtimedwait %s signo %d\n", err_name(w.results[before]),
	    w.info.si_signo);

	// The real timer's callout posts SIGALRM.
	before = w.n;
	w.info = {};
	w.mode = ALARM;
	w.go++;
	wakeup(&w.go);
	for (int i = 0; i < 100 && w.n == before; i++)
		settle();
	printf("selftest: signal alarm %s signo %d\n", err_name(w.results[before]),
	    w.info.si_signo);

	// A signal already pending when the sleep begins ends it at once,
	// unless the thread blocks it: then the sleep runs to its time-out.
	struct {
		const char *name;
		bool block;
		int sig;
	} pending_cases[] = {
		{"unblocked", false, SIGNO_USR1},
		{"unblocked-restart", false, SIGNO_USR2},
		{"blocked", true, SIGNO_USR1},
		{"none", false, 0},
	};
	w.mode = PENDING;
	for (auto &c : pending_cases) {
		mtx_lock(&p->p_mtx);
		if (c.block)
			SIGADDSET(wtd->td_sigmask, c.sig);
		mtx_unlock(&p->p_mtx);
		if (c.sig != 0)
			post(p, c.sig);	// the worker idles uninterruptibly: it stays pending
		bool was_pending = c.sig == 0 || sig_pending(p, c.sig);
		before = w.n;
		w.go++;
		wakeup(&w.go);
		for (int i = 0; i < 100 && w.n == before; i++)
			settle();
		mtx_lock(&p->p_mtx);
		SIGEMPTYSET(wtd->td_sigmask);
		mtx_unlock(&p->p_mtx);
		printf("selftest: signal pending %s %s %s\n", c.name, was_pending ? "held" : "lost",
		    w.n > before ? err_name(w.results[before]) : "asleep");
	}

	timespec t0, t1;
	(void)kern_clock_gettime(curthread, CLOCKID_MONOTONIC, &t0);
	settle();
	(void)kern_clock_gettime(curthread, CLOCKID_MONOTONIC, &t1);
	printf("selftest: signal monotonic %s\n", timespec_lt(&t0, &t1) ? "advances" : "stuck");

	w.leave = true;
	wakeup(&w.go);
	settle();
}
SYSINIT(signal_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_SECOND, signal_selftest, nullptr);

} // namespace

} // namespace kernel
