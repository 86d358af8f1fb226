// Self-test of the log device and the device-event channel's wake-ups on
// the real image: both are opened through their device switches from a
// kernel process, as the daemons would open their nodes.

#include "selftest.h"
#include "../host/signal/sig_catch.h"
#include "sys/bus_private.h"
#include "sys/conf.h"
#include "sys/filio.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/msgbuf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

int
read_dev(cdev *dev, char *buf, int len, int ioflag)
{
	iovec iov = {buf, size_t(len)};
	uio u = {&iov, 1, 0, len, UIO_SYSSPACE, UIO_READ, curthread};
	int error = dev->si_devsw->d_read(dev, &u, ioflag);
	return error != 0 ? -error : len - u.uio_resid;
}

void
delayed_log(void *)
{
	kern_log(LOG_NOTICE, "selftest klog wake-up line\n");
}

// True when the thread's poll record on sip was taken back by a wake-up.
bool
woken(const thread *td)
{
	return td->td_selq.empty();
}

void
drain(cdev *dev)
{
	char buf[256];
	while (read_dev(dev, buf, sizeof(buf), IO_NDELAY) > 0)
		;
}

void
clear_sigio(thread *td)
{
	sig_clear(td->td_proc, SIGNO_IO);
}

// Nothing is printed between draining the buffer and the checks that need
// it empty: the results are printed at the end.
void
klog_part()
{
	cdev *dev = log_dev;
	cdevsw *sw = dev != nullptr ? dev->si_devsw : nullptr;
	if (sw == nullptr) {
		printf("selftest: klog no node\n");
		return;
	}
	thread *td = curthread;
	int first = sw->d_open(dev, 0, 0, td);
	int second = sw->d_open(dev, 0, 0, td);

	// Boot text is waiting: the first read returns some of it.
	char boot[256];
	int n = read_dev(dev, boot, sizeof(boot) - 1, IO_NDELAY);
	boot[n > 0 ? n : 0] = '\0';
	bool boot_text = strchr(boot, '\n') != nullptr;
	drain(dev);
	char buf[256];
	int empty = -read_dev(dev, buf, sizeof(buf), IO_NDELAY);
	int nread = -1;
	(void)sw->d_ioctl(dev, FIONREAD, reinterpret_cast<caddr_t>(&nread), 0, td);
	int on = 1, owner = 0;
	(void)sw->d_ioctl(dev, FIOASYNC, reinterpret_cast<caddr_t>(&on), 0, td);
	(void)sw->d_ioctl(dev, FIOGETOWN, reinterpret_cast<caddr_t>(&owner), 0, td);
	int polled = sw->d_poll(dev, POLLIN | POLLRDNORM, td);
	clear_sigio(td);

	// A blocking read sleeps until the log timer sees the new line.
	callout c;
	callout_init(&c, 1);
	callout_reset(&c, 2, delayed_log, nullptr);
	n = read_dev(dev, buf, sizeof(buf) - 1, 0);
	buf[n > 0 ? n : 0] = '\0';
	bool sel_woken = woken(td);
	bool sigio = sig_pending(td->td_proc, SIGNO_IO);
	clear_selinfo_list(td);
	(void)sw->d_close(dev, 0, 0, td);
	int reopen = sw->d_open(dev, 0, 0, td);
	(void)sw->d_close(dev, 0, 0, td);

	printf("selftest: klog node %s mode %o open %d second open %d\n", dev->si_name,
	    dev->si_mode, first, second);
	printf("selftest: klog boot text %s\n", boot_text ? "yes" : "no");
	printf("selftest: klog empty read %d\n", empty);
	printf("selftest: klog FIONREAD %d\n", nread);
	printf("selftest: klog owner is opener %s\n", owner == td->td_proc->p_pid ? "yes" : "no");
	printf("selftest: klog poll empty %d\n", polled);
	printf("selftest: klog blocking read %s", n > 0 ? buf : "failed\n");
	printf("selftest: klog poll woken %s sigio %s\n", sel_woken ? "yes" : "no",
	    sigio ? "yes" : "no");
	printf("selftest: klog reopen after close %d\n", reopen);
}

void
devctl_part()
{
	cdev *dev = devctl_dev;
	cdevsw *sw = dev != nullptr ? dev->si_devsw : nullptr;
	thread *td = curthread;
	if (sw == nullptr || sw->d_open(dev, 0, 0, td) != 0) {
		printf("selftest: klog devctl cannot open\n");
		return;
	}
	int on = 1;
	(void)sw->d_ioctl(dev, FIONBIO, reinterpret_cast<caddr_t>(&on), 0, td);
	char buf[256];
	while (read_dev(dev, buf, sizeof(buf), 0) > 0)
		;
	(void)sw->d_ioctl(dev, FIOASYNC, reinterpret_cast<caddr_t>(&on), 0, td);
	int polled = sw->d_poll(dev, POLLIN, td);
	clear_sigio(td);
	devctl_notify("selftest", "klog", "wake", nullptr);
	bool sel_woken = woken(td);
	bool sigio = sig_pending(td->td_proc, SIGNO_IO);
	int ready = sw->d_poll(dev, POLLIN, td);
	clear_selinfo_list(td);
	printf("selftest: klog devctl poll empty %d\n", polled);
	printf("selftest: klog devctl poll woken %s sigio %s ready %d\n", sel_woken ? "yes" : "no",
	    sigio ? "yes" : "no", ready);
	(void)sw->d_close(dev, 0, 0, td);
}

bool finished;

void
klog_main(void *)
{
	{
		// The opener catches SIGIO, as a daemon asking for it would.
		sig_catch_blocked sigio(curthread, SIGNO_IO);
		klog_part();
		devctl_part();
	}
	finished = true;
	wakeup(&finished);
	kthread_exit(0);
}

void
klog_selftest(void *)
{
	if (!selftest_enabled("klog"))
		return;
	proc *p;
	if (kthread_create(klog_main, nullptr, &p, 0, 0, "klogtest") != 0) {
		printf("selftest: klog cannot start\n");
		return;
	}
	for (int i = 0; i < 500 && !finished; i++)
		(void)tsleep(&finished, PWAIT, "klogst", hz / 10);
	printf("selftest: klog finished %s\n", finished ? "yes" : "no");
}

} // namespace

SYSINIT(klog_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, klog_selftest, nullptr);

} // namespace kernel
