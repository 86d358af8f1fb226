// Self-test of the serial console's terminal, driven from outside: a
// kernel process opens "ttyd0" through its device switch, makes it its
// controlling terminal's foreground group, and answers every line typed at
// it with "tty says <line>" written through the terminal. A line typed
// after an interrupt character also reports whether SIGINT reached the
// foreground group; the reply to "slow" comes two seconds late. "quit"
// ends the test.

#include "selftest.h"
#include "../host/signal/sig_catch.h"
#include "sys/conf.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/signalvar.h"
#include "sys/stat.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"

namespace kernel {

tty *sio_console_tty();

namespace {

bool finished;

int
tty_io(cdev *dev, char *buf, int len, uio_rw rw, int *done)
{
	iovec iov = {buf, size_t(len)};
	uio u = {&iov, 1, 0, len, UIO_SYSSPACE, rw, curthread};
	int error = rw == UIO_READ ? dev->si_devsw->d_read(dev, &u, 0)
				   : dev->si_devsw->d_write(dev, &u, 0);
	*done = len - u.uio_resid;
	return error;
}

void
tty_main(void *)
{
	tty *tp = sio_console_tty();
	cdev *dev = tp != nullptr ? tp->t_dev : nullptr;
	if (dev == nullptr) {
		printf("selftest: tty no console terminal\n");
		kthread_exit(0);
	}
	thread *td = curthread;
	int error = dev->si_devsw->d_open(dev, FREAD | FWRITE, S_IFCHR, td);
	printf("selftest: tty open %s %d\n", devtoname(dev), error);
	// This process stands for the foreground job of the terminal.
	proc *p = td->td_proc;
	mtx_lock(&p->p_mtx);
	p->p_flag |= P_CONTROLT;
	mtx_unlock(&p->p_mtx);
	tp->t_pgrp = p->p_pgrp;
	{
		sig_catch_blocked intr(td, SIGNO_INT);
		printf("selftest: tty ready\n");
		char line[128];
		for (;;) {
			int n;
			error = tty_io(dev, line, sizeof(line) - 1, UIO_READ, &n);
			if (error != 0) {
				printf("selftest: tty read error %d\n", error);
				break;
			}
			while (n > 0 && line[n - 1] == '\n')
				n--;
			line[n] = '\0';
			if (strcmp(line, "quit") == 0)
				break;
			if (strcmp(line, "slow") == 0)	// room to stop output before the reply
				(void)tsleep(&finished, PWAIT, "ttyslow", 2 * hz);
			mtx_lock(&p->p_mtx);
			bool sigint = sig_is_pending(p, SIGNO_INT);
			sigqueue_delete_proc(p, SIGNO_INT);
			mtx_unlock(&p->p_mtx);
			char reply[192];
			snprintf(reply, sizeof(reply), "tty says %s%s\n", line,
			    sigint ? " after SIGINT" : "");
			int w;
			(void)tty_io(dev, reply, int(strlen(reply)), UIO_WRITE, &w);
		}
	}
	tp->t_pgrp = nullptr;
	error = dev->si_devsw->d_close(dev, FREAD | FWRITE, S_IFCHR, td);
	printf("selftest: tty closed %d\n", error);
	finished = true;
	wakeup(&finished);
	kthread_exit(0);
}

void
tty_selftest(void *)
{
	if (!selftest_enabled("tty"))
		return;
	proc *p;
	if (kthread_create(tty_main, nullptr, &p, 0, 0, "ttytest") != 0) {
		printf("selftest: tty cannot start\n");
		return;
	}
	while (!finished)
		(void)tsleep(&finished, PWAIT, "ttyst", hz);
	printf("selftest: done\n");
	selftest_exit(true);
}

} // namespace

SYSINIT(tty_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, tty_selftest, nullptr);

} // namespace kernel
