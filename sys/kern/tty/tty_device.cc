// The terminal device: open with its call-in and call-out rules, close,
// read, write, poll and event filters, the carrier events of the
// discipline, the status line, and the init and lock mode nodes.

#include "sys/conf.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/poll.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "vm/vm_map.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/tty.h"
#include "sys/uio.h"
#include "sys/ioctl_compat.h"

namespace kernel {

namespace {

// Connects terminal nodes to their tty: the tty_cdevsw entries look it up with tty_gettp and pass
// reads, writes and closes to its line discipline, with driver hooks such as t_param, t_open and
// t_close around them. An open that slept for a call-out user or for carrier repeats its checks,
// because the line may have changed meanwhile. ttymodem turns carrier changes into the t_state
// bits that open, poll and the event filters test. The ttys_cdevsw nodes do no I/O; they give
// ioctl access to a termios held in si_drv2.
int ttysopen(cdev *dev, int, int, thread *);
int ttysclose(cdev *, int, int, thread *) { return 0; }
int ttysrdwr(cdev *, uio *, int) { return ENODEV; }
int ttysioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td);

} // namespace

cdevsw tty_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_TTY | D_NEEDGIANT,
	.d_name = "ttydrv",
	.d_open = ttyopen,
	.d_close = ttyclose,
	.d_read = ttyread,
	.d_write = ttywrite,
	.d_ioctl = ttyioctl,
	.d_poll = ttypoll,
	.d_kqfilter = ttykqfilter,
	.d_purge = ttypurge,
};

cdevsw ttys_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_TTY | D_NEEDGIANT,
	.d_name = "TTYS",
	.d_open = ttysopen,
	.d_close = ttysclose,
	.d_read = ttysrdwr,
	.d_write = ttysrdwr,
	.d_ioctl = ttysioctl,
};

int
ttyopen(cdev *dev, int flag, int, thread *td)
{
	tty *tp = tty_gettp(dev);
	if (tp == nullptr)
		return ENXIO;
	bool callout = minor(dev) & MINOR_CALLOUT;
	int error;
open_top:
	// Tested again on each pass, since the device can go away while the open sleeps.
	if (tp->t_state & TS_GONE)
		return ENXIO;
	error = ttydtrwaitsleep(tp);
	if (error != 0)
		return error;
	if (tp->t_state & TS_ISOPEN) {
		// Call-in and call-out users exclude each other. A call-out open fails at once on a line
		// in call-in use, while a call-in open sleeps until ttyclose clears t_actout, unless
		// FNONBLOCK asks for EBUSY.
		if (callout) {
			if (!tp->t_actout)
				return EBUSY;
		} else if (tp->t_actout) {
			if (flag & FNONBLOCK)
				return EBUSY;
			error = tsleep(&tp->t_actout, TTIPRI | PCATCH, "ttybi", 0);
			if (error != 0 || (tp->t_state & TS_GONE))
				return error != 0 ? error : ENXIO;
			goto open_top;
		}
		if ((tp->t_state & TS_XCLUDE) && suser(td) != 0)
			return EBUSY;
	} else {
		// The first open resets the modes; settings left by the previous user are replaced by the
		// initial ones of the node being opened.
		tp->t_termios = callout ? tp->t_init_out : tp->t_init_in;
		if (tp->t_modem != nullptr)
			tp->t_modem(tp, SER_DTR | SER_RTS, 0);
		// While the count is raised, another open that fails meanwhile skips t_close at out and
		// does not shut the device down under this one.
		++tp->t_wopeners;
		error = tp->t_param != nullptr ? tp->t_param(tp, &tp->t_termios) : 0;
		--tp->t_wopeners;
		if (error == 0 && tp->t_open != nullptr)
			error = tp->t_open(tp, dev);
		if (error != 0)
			goto out;
		// A call-out line is treated as having carrier without looking at DCD, because a dialer
		// must talk to the modem before there is a connection.
		if (callout || (tp->t_modem != nullptr && (tp->t_modem(tp, 0, 0) & SER_DCD)))
			(void)ttyld_modem(tp, 1);
	}
	if (!(tp->t_state & TS_CARR_ON) && !callout && !(tp->t_cflag & CLOCAL) &&
	    !(flag & FNONBLOCK)) {
		// Sleeps on tp, which ttymodem wakes when carrier comes up. The line is not marked open by
		// this caller yet, so the loop back to open_top handles the case where someone else opened
		// it first.
		++tp->t_wopeners;
		error = tsleep(tp, TTIPRI | PCATCH, "ttydcd", 0);
		--tp->t_wopeners;
		// With TS_GONE and a zero error, the code at out turns the result into ENXIO.
		if (error != 0 || (tp->t_state & TS_GONE))
			goto out;
		goto open_top;
	}
	error = ttyld_open(tp, dev);
	ttyldoptim(tp);
	if ((tp->t_state & TS_ISOPEN) && callout)
		tp->t_actout = 1;
out:
	// Reached on success too. The hardware is shut down only when the line ended up not open and
	// no other open is still waiting on it.
	if (!(tp->t_state & TS_ISOPEN) && tp->t_wopeners == 0 && tp->t_close != nullptr)
		tp->t_close(tp);
	if (error == 0 && (tp->t_state & TS_GONE))
		error = ENXIO;
	return error;
}

int
ttyclose(cdev *dev, int flag, int, thread *)
{
	tty *tp = tty_gettp(dev);
	if (tp == nullptr)
		return ENXIO;
	(void)ttyld_close(tp, flag);
	ttyldoptim(tp);
	// Comes after the discipline's close, which may still be draining output through the device.
	if (tp->t_close != nullptr)
		tp->t_close(tp);
	if (tp->t_pps != nullptr)
		tp->t_pps->ppsparam.mode = 0;	// capture ends with the last close
	if (tp->t_actout) {
		// Cleared before the wakeup, so that call-in opens sleeping in ttyopen find the line
		// released when they retry.
		tp->t_actout = 0;
		wakeup(&tp->t_actout);
	}
	(void)tty_close(tp);
	return 0;
}

int
ttylclose(tty *tp, int flag)
{
	// A nonblocking close discards both queues at once. Otherwise ttywflush waits for the output
	// to drain, and the queues are discarded only if that wait fails.
	if ((flag & FNONBLOCK) || ttywflush(tp) != 0)
		ttyflush(tp, FREAD | FWRITE);
	return 0;
}

int
ttyread(cdev *dev, uio *uio, int flag)
{
	tty *tp = tty_gettp(dev);
	if (tp == nullptr || (tp->t_state & TS_GONE))
		return ENODEV;
	return ttyld_read(tp, uio, flag);
}

int
ttywrite(cdev *dev, uio *uio, int flag)
{
	tty *tp = tty_gettp(dev);
	if (tp == nullptr || (tp->t_state & TS_GONE))
		return ENODEV;
	return ttyld_write(tp, uio, flag);
}

int
ttymodem(tty *tp, int on)
{
	if ((tp->t_state & TS_CARR_ON) && (tp->t_cflag & MDMBUF)) {
		// Carrier as output flow control.
		if (on) {
			tp->t_state &= ~(TS_CAR_OFLOW | TS_TTSTOP);
			(void)ttstart(tp);
		} else if (!(tp->t_state & TS_CAR_OFLOW)) {
			// TS_CARR_ON stays set, so the next change takes this branch again, and TS_CAR_OFLOW
			// keeps a repeated drop from calling t_stop twice.
			tp->t_state |= TS_CAR_OFLOW | TS_TTSTOP;
			if (tp->t_stop != nullptr)
				tp->t_stop(tp, 0);
		}
		return 1;
	}
	if (!on) {
		tp->t_state &= ~TS_CARR_ON;
		// Loss of carrier on an open line without CLOCAL is a hangup: the session leader gets the
		// signal, both queues are discarded, and the result is 0 where the other paths return 1.
		if ((tp->t_state & TS_ISOPEN) && !(tp->t_cflag & CLOCAL)) {
			tp->t_state |= TS_ZOMBIE;
			tp->t_state &= ~TS_CONNECTED;
			if (tp->t_session != nullptr && tp->t_session->s_leader != nullptr) {
				proc *p = tp->t_session->s_leader;
				mtx_lock(&p->p_mtx);
				psignal(p, SIGNO_HUP);
				mtx_unlock(&p->p_mtx);
			}
			ttyflush(tp, FREAD | FWRITE);
			return 0;
		}
		return 1;
	}
	tp->t_state |= TS_CARR_ON;
	// Returning carrier does not revive a zombie line; it stays disconnected for the users who saw
	// the hangup.
	if (!(tp->t_state & TS_ZOMBIE))
		tp->t_state |= TS_CONNECTED;
	// Three kinds of sleepers depend on carrier: opens waiting on tp, readers and writers.
	wakeup(tp);
	ttwakeup(tp);
	ttwwakeup(tp);
	return 1;
}

int
ttypoll(cdev *dev, int events, thread *td)
{
	tty *tp = tty_gettp(dev);
	if (tp == nullptr)
		return (events & (POLLIN | POLLOUT | POLLRDNORM | POLLWRNORM)) | POLLHUP;
	int revents = 0;
	if (events & (POLLIN | POLLRDNORM)) {
		// A dead line polls as readable so that the reader returns and finds out, instead of
		// waiting for input that cannot come.
		if (tp->t_state & TS_ZOMBIE)
			revents |= (events & (POLLIN | POLLRDNORM)) | POLLHUP;
		else if (ttnread(tp) > 0)
			revents |= events & (POLLIN | POLLRDNORM);
		else
			selrecord(td, &tp->t_rsel);
	}
	if (events & POLLOUT) {
		if (tp->t_state & TS_ZOMBIE)
			revents |= POLLHUP;
		else if (tp->t_outq.c_cc <= tp->t_olowat && (tp->t_state & TS_CONNECTED))
			revents |= events & POLLOUT;
		else
			selrecord(td, &tp->t_wsel);
	}
	return revents;
}

namespace {

tty *
note_tty(struct knote *kn)
{
	// Relies on ttykqfilter having stored the cdev, not the tty, in kn_hook.
	return static_cast<tty *>(static_cast<cdev *>(kn->kn_hook)->si_drv1);
}

void
filt_ttyrdetach(struct knote *kn)
{
	knlist_remove(&note_tty(kn)->t_rsel.si_note, kn, 0);
}

int
filt_ttyread(struct knote *kn, long)
{
	tty *tp = note_tty(kn);
	kn->kn_data = ttnread(tp);
	if (tp->t_state & TS_ZOMBIE) {
		kn->kn_flags |= EV_EOF;
		return 1;
	}
	return kn->kn_data > 0;
}

void
filt_ttywdetach(struct knote *kn)
{
	knlist_remove(&note_tty(kn)->t_wsel.si_note, kn, 0);
}

int
filt_ttywrite(struct knote *kn, long)
{
	tty *tp = note_tty(kn);
	// Reports the characters still queued for output, not the free space.
	kn->kn_data = tp->t_outq.c_cc;
	if (tp->t_state & TS_ZOMBIE)
		return 1;
	return kn->kn_data <= tp->t_olowat && (tp->t_state & TS_CONNECTED);
}

} // namespace

filterops ttyread_filtops = {1, nullptr, filt_ttyrdetach, filt_ttyread};
filterops ttywrite_filtops = {1, nullptr, filt_ttywdetach, filt_ttywrite};

int
ttykqfilter(cdev *dev, struct knote *kn)
{
	tty *tp = tty_gettp(dev);
	if (tp == nullptr)
		return ENXIO;
	knlist *list;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		list = &tp->t_rsel.si_note;
		kn->kn_fop = &ttyread_filtops;
		break;
	case EVFILT_WRITE:
		list = &tp->t_wsel.si_note;
		kn->kn_fop = &ttywrite_filtops;
		break;
	default:
		return EINVAL;
	}
	// Set before knlist_add, because the filter functions reach the tty through kn_hook once the
	// note is on the list.
	kn->kn_hook = dev;
	knlist_add(list, kn, 0);
	return 0;
}

void
ttyinfo(tty *tp)
{
	// The status line is dropped when output is backed up. ttyinput calls here while handling a
	// received character, so waiting for room is not an option.
	if (!ttycheckoutq(tp, 0))
		return;
	// Load average with 11 fraction bits, in hundredths.
	int load = int((averunnable[0] * 100 + 1024) >> 11);
	// With averunnable[0] at 3072, which is 1.5 times 2048, load is 150 and prints as 1.50.
	ttyprintf(tp, "load: %d.%02d ", load / 100, load % 100);
	if (tp->t_session == nullptr) {
		ttyprintf(tp, "not a controlling terminal\n");
	} else if (tp->t_pgrp == nullptr) {
		ttyprintf(tp, "no foreground process group\n");
	} else {
		pgrp *pg = tp->t_pgrp;
		// Held from the walk until the line is printed, so that the member list cannot change
		// underneath pick.
		mtx_lock(&pg->pg_mtx);
		proc *pick = nullptr;
		for (proc *p = pg->pg_members.first(); p != nullptr; p = pg->pg_members.next(p))
			if (proc_compare(pick, p))
				pick = p;
		if (pick == nullptr) {
			ttyprintf(tp, "empty foreground process group\n");
		} else {
			thread *td = pick->p_threads.first();
			if (td == nullptr) {
				ttyprintf(tp, "foreground process without thread\n");
			} else {
				const char *state = TD_IS_RUNNING(td) ? "running"
				    : TD_ON_RUNQ(td) ? "runnable"
				    : td->td_wmesg != nullptr ? td->td_wmesg
				    : td->td_wchan == nullptr ? "sleeping without queue" : "unknown";
				timeval utime{}, stime{};
				calcru(pick, &utime, &stime);
				// The scheduler's value is a fraction with 2048 for a whole CPU: 1024 gives
				// 10241024 / 204800, which is 50 percent.
				u_int pctcpu = (sched_pctcpu(td) * 10000 + 1024) / 204800;
				long rss = 0;
				// A new or zombie process may have no usable address space, so its size is shown
				// as 0. The factor 4 turns pages into kilobytes.
				if (pick->p_state != PRS_NEW && pick->p_state != PRS_ZOMBIE &&
				    pick->p_vmspace != nullptr)
					rss = 4 * vmspace_resident_count(pick->p_vmspace);
				ttyprintf(tp, " cmd: %s %d [%s] %ld.%02ldu %ld.%02lds %d%% %ldk\n",
				    pick->p_comm, pick->p_pid, state, long(utime.tv_sec),
				    long(utime.tv_usec / 10000), long(stime.tv_sec),
				    long(stime.tv_usec / 10000), int(pctcpu), rss);
			}
		}
		mtx_unlock(&pg->pg_mtx);
	}
	// The status text has separated the cursor from the input line. A zero count makes the next
	// erase with ECHOE retype the line instead of rubbing out the wrong characters.
	tp->t_rocount = 0;
}

// The more interesting of two foreground processes for the status line:
// true when p2 is better than p1.
bool
proc_compare(proc *p1, proc *p2)
{
	if (p1 == nullptr)
		return true;
	auto active = [](proc *p) {
		for (thread *td = p->p_threads.first(); td != nullptr; td = p->p_threads.next(td))
			if (TD_IS_RUNNING(td) || TD_ON_RUNQ(td))
				return true;
		return false;
	};
	bool a1 = active(p1), a2 = active(p2);
	// The tests go from strongest to weakest: a runnable process beats a sleeping one, then a live
	// one beats a zombie, then the higher pid wins. Runnable pid 10 beats sleeping pid 90, but of
	// two sleepers 90 is chosen.
	if (a1 != a2)
		return a2;
	bool z1 = p1->p_state == PRS_ZOMBIE, z2 = p2->p_state == PRS_ZOMBIE;
	if (z1 != z2)
		return z1;
	return p2->p_pid > p1->p_pid;
}

namespace {

int
ttysopen(cdev *dev, int, int, thread *)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	if (tp == nullptr || (tp->t_state & TS_GONE))
		return ENODEV;
	return 0;
}

int
ttysioctl(cdev *dev, u_long cmd, caddr_t data, int flag, thread *td)
{
	tty *tp = static_cast<tty *>(dev->si_drv1);
	auto *ct = static_cast<termios *>(dev->si_drv2);
	if (tp == nullptr || (tp->t_state & TS_GONE))
		return ENODEV;
	switch (cmd) {
	case TIOCSETA: {
		// Changing the stored modes takes privilege; reading them below does not.
		int error = suser(td);
		if (error != 0)
			return error;
		*ct = *reinterpret_cast<termios *>(data);
		return 0;
	}
	case TIOCGETA:
		*reinterpret_cast<termios *>(data) = *ct;
		return 0;
	// This and the window size get fixed answers, so a program that queries them as on an ordinary
	// terminal does not fail.
	case TIOCGETD:
		*reinterpret_cast<int *>(data) = TTYDISC;
		return 0;
	case TIOCGWINSZ:
		bzero(data, sizeof(winsize));
		return 0;
	default:
		if (tp->t_cioctl != nullptr)
			return tp->t_cioctl(tp, cmd, data, flag, td);
		return ENOTTY;
	}
}

} // namespace

} // namespace kernel
