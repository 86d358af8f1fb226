// The log device "klog": the one reader (the system-log daemon) drains
// the message buffer through it. Front ends only set msgbuftrigger; a
// timer running a few times a second turns that into the wake-ups of
// sleeping readers, selectors and the SIGIO owner, so that printing never
// wakes anybody itself.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/filio.h"
#include "sys/kernel.h"
#include "sys/msgbuf.h"
#include "sys/param.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/sigio.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/ttycom.h"
#include "sys/uio.h"

namespace kernel {

extern int log_wakeups_per_second;

namespace {

constexpr int LOG_RDPRI = PZERO + 1;
constexpr int SIGIO_SIG = 23;
constexpr int LOG_CHUNK = 128;

enum : int { LOG_ASYNC = 0x04, LOG_RDWAIT = 0x08 };

// Guarded by Giant: the switch asks for it and the timer runs under it.
struct logsoftc_t {
	int sc_state;
	selinfo sc_selp;
	sigio *sc_sigio;
	callout sc_callout;
};
logsoftc_t logsoftc;

void
log_rate_check()
{
	if (log_wakeups_per_second < 1) {
		printf("syslog wakeup is less than one.  Adjusting to 1.\n");
		log_wakeups_per_second = 1;
	}
}

void
log_arm()
{
	callout_reset(&logsoftc.sc_callout, hz / log_wakeups_per_second, logtimeout, nullptr);
}

int
logopen(cdev *, int, int, thread *td)
{
	if (log_open)
		return EBUSY;
	log_open = 1;
	callout_init(&logsoftc.sc_callout, 0);
	// Signals go to the opening process only.
	pid_t pid = td != nullptr && td->td_proc != nullptr ? td->td_proc->p_pid : 0;
	(void)fsetown(pid, &logsoftc.sc_sigio);
	log_rate_check();
	log_arm();
	return 0;
}

int
logclose(cdev *, int, int, thread *)
{
	log_open = 0;
	callout_stop(&logsoftc.sc_callout);
	logsoftc.sc_state = 0;
	funsetown(&logsoftc.sc_sigio);
	return 0;
}

// Text leaves the buffer only once the caller has it: a failed copy
// leaves it for the next read.
int
logread(cdev *, uio *uio, int flag)
{
	msgbuf *mbp = msgbufp;
	while (msgbuf_getcount(mbp) == 0) {
		if (flag & IO_NDELAY)
			return EWOULDBLOCK;
		logsoftc.sc_state |= LOG_RDWAIT;
		int error = tsleep(mbp, LOG_RDPRI | PCATCH, "klog", 0);
		if (error != 0)
			return error;
	}
	logsoftc.sc_state &= ~LOG_RDWAIT;
	char buf[LOG_CHUNK];
	while (uio->uio_resid > 0) {
		unsigned seq = mbp->read_seq;
		int l = msgbuf_peekbytes(mbp, buf, MIN(int(sizeof(buf)), uio->uio_resid), &seq);
		if (l == 0)
			break;
		int error = uiomove(buf, l, uio);
		if (error != 0)
			return error;
		mbp->read_seq = seq;
	}
	return 0;
}

int
logpoll(cdev *, int events, thread *td)
{
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM)) {
		if (msgbuf_getcount(msgbufp) > 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(td, &logsoftc.sc_selp);
	}
	return revents;
}

int
logioctl(cdev *, u_long com, caddr_t data, int, thread *)
{
	int *ip = reinterpret_cast<int *>(data);
	switch (com) {
	case FIONREAD:
		*ip = int(msgbuf_getcount(msgbufp));
		return 0;
	case FIONBIO:
		return 0;
	case FIOASYNC:
		if (*ip)
			logsoftc.sc_state |= LOG_ASYNC;
		else
			logsoftc.sc_state &= ~LOG_ASYNC;
		return 0;
	case FIOSETOWN:
		return fsetown(*ip, &logsoftc.sc_sigio);
	case FIOGETOWN:
		*ip = fgetown(&logsoftc.sc_sigio);
		return 0;
	case TIOCSPGRP:
		return fsetown(-*ip, &logsoftc.sc_sigio);
	case TIOCGPGRP:
		*ip = -fgetown(&logsoftc.sc_sigio);
		return 0;
	default:
		return ENOTTY;
	}
}

} // namespace

constinit cdevsw log_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_NEEDGIANT,
	.d_name = "log",
	.d_open = logopen,
	.d_close = logclose,
	.d_read = logread,
	.d_ioctl = logioctl,
	.d_poll = logpoll,
};

cdev *log_dev;

void
logtimeout(void *)
{
	if (!log_open)
		return;
	log_rate_check();
	if (msgbuftrigger) {
		msgbuftrigger = 0;
		selwakeuppri(&logsoftc.sc_selp, LOG_RDPRI);
		if ((logsoftc.sc_state & LOG_ASYNC) && logsoftc.sc_sigio != nullptr)
			pgsigio(&logsoftc.sc_sigio, SIGIO_SIG, 0);
		if (logsoftc.sc_state & LOG_RDWAIT) {
			wakeup(msgbufp);
			logsoftc.sc_state &= ~LOG_RDWAIT;
		}
	}
	log_arm();
}

void
log_drvinit(void *)
{
	log_dev = make_dev(&log_cdevsw, 0, 0, 0, 0600, "klog");
}
SYSINIT(logdev, SI_SUB_DRIVERS, SI_ORDER_MIDDLE, log_drvinit, nullptr);

} // namespace kernel
