// The device-event channel: one text line per change in the device tree,
// queued for the one daemon that reads them from "devctl".
//
// The queue is bounded: when it is full the oldest line is dropped, so a
// daemon that stops reading costs a fixed amount of memory and still sees
// the most recent changes.

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/condvar.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/filio.h"
#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/queue.h"
#include "sys/selinfo.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Turns changes in the device tree into text lines and hands them to one reader. devadded,
// devremoved and devnomatch format through devaddq, devctl_notify formats its own line, and both
// end in devctl_queue_data, which takes over the buffer, queues it and wakes the reader by
// condition variable, select and signal. devctl_read then takes one line per call. The channel
// mutex guards the queue and its count, and it is set up by devinit, so lines that arrive earlier
// are discarded.
struct dev_event_info {
	char *dei_data;			// owned, malloc type "bus"
	tailq_entry<dev_event_info> dei_link;
};
using devq_t = tailq_head<dev_event_info, &dev_event_info::dei_link>;

struct dev_softc {
	int inuse;
	int nonblock;
	struct mtx mtx;
	struct cv cv;
	selinfo sel;
	devq_t devq;
	int queued;			// entries in devq
	proc *async_proc;
};

dev_softc devsoftc;
bool devsoftc_ready;

constexpr size_t DEVCTL_LINE = 1024;
constexpr int SIGIO_SIG = 23;

void
free_event(dev_event_info *n1)
{
	free(n1->dei_data, M_BUS);
	free(n1, M_BUS);
}

// Must be called with the channel lock held.
void
devctl_drain_locked()
{
	while (dev_event_info *n1 = devsoftc.devq.first()) {
		devsoftc.devq.remove(n1);
		free_event(n1);
	}
	devsoftc.queued = 0;
}

int
devopen(cdev *, int, int, thread *)
{
	return devctl_open();
}

int
devclose(cdev *, int, int, thread *)
{
	devctl_close();
	return 0;
}

int
devread(cdev *, uio *uio, int)
{
	return devctl_read(uio);
}

int
devioctl(cdev *, u_long cmd, caddr_t data, int, thread *td)
{
	return devctl_ioctl(cmd, data, td != nullptr ? td->td_proc : nullptr);
}

int
devpoll(cdev *, int events, thread *td)
{
	return devctl_poll(events, td);
}

// The entry points just unwrap their arguments; the work is in the devctl_ functions. D_NEEDGIANT
// makes the device layer hold Giant around them.
constinit cdevsw dev_cdevsw = {
	.d_version = D_VERSION,
	.d_flags = D_NEEDGIANT,
	.d_name = "devctl",
	.d_open = devopen,
	.d_close = devclose,
	.d_read = devread,
	.d_ioctl = devioctl,
	.d_poll = devpoll,
};

} // namespace

cdev *devctl_dev;
int devctl_disable = 0;
TUNABLE_INT("hw.bus.devctl_disable", &devctl_disable);

void
devinit()
{
	devctl_dev = make_dev(&dev_cdevsw, 0, 0, 0, 0600, "devctl");
	mtx_init(&devsoftc.mtx, "dev mtx", "devd", MTX_DEF);
	cv_init(&devsoftc.cv, "dev cv");
	devsoftc.devq.init();
	devsoftc.queued = 0;
	// Set last: devctl_queue_data uses this flag to know that the mutex and the queue are ready.
	devsoftc_ready = true;
}

int
devctl_open()
{
	// One opener at a time. The queue is not drained here, so lines queued before the open are
	// still delivered.
	if (devsoftc.inuse)
		return EBUSY;
	devsoftc.inuse = 1;
	devsoftc.nonblock = 0;
	devsoftc.async_proc = nullptr;
	return 0;
}

// The SIGIO process is forgotten too: it may exit once it has closed the
// channel, and a later event must not signal a process that is gone.
void
devctl_close()
{
	devsoftc.inuse = 0;
	devsoftc.async_proc = nullptr;
	mtx_lock(&devsoftc.mtx);
	cv_broadcast(&devsoftc.cv);
	mtx_unlock(&devsoftc.mtx);
}

int
devctl_read(uio *uio)
{
	mtx_lock(&devsoftc.mtx);
	// Tested again after a wakeup, since the queue may have been drained in between.
	while (devsoftc.devq.empty()) {
		if (devsoftc.nonblock) {
			mtx_unlock(&devsoftc.mtx);
			return EAGAIN;
		}
		int error = cv_wait_sig(&devsoftc.cv, &devsoftc.mtx);
		if (error != 0) {
			mtx_unlock(&devsoftc.mtx);
			return error;
		}
	}
	dev_event_info *n1 = devsoftc.devq.first();
	// Unlinked under the mutex, so a full queue cannot free this entry while it is copied out.
	// uiomove may fault and sleep, so the mutex is dropped before it.
	devsoftc.devq.remove(n1);
	devsoftc.queued--;
	mtx_unlock(&devsoftc.mtx);
	// A short read loses the rest of the line.
	int len = static_cast<int>(strlen(n1->dei_data));
	// The NUL is not copied; the newline ends the line for the reader.
	int error = uiomove(n1->dei_data, len < uio->uio_resid ? len : uio->uio_resid, uio);
	free_event(n1);
	return error;
}

int
devctl_ioctl(u_long cmd, void *data, proc *p)
{
	switch (cmd) {
	case FIONBIO:
		devsoftc.nonblock = *static_cast<int *>(data) != 0;
		return 0;
	case FIOASYNC:
		devsoftc.async_proc = *static_cast<int *>(data) != 0 ? p : nullptr;
		return 0;
	default:
		return ENOTTY;
	}
}

int
devctl_poll(int events, thread *td)
{
	int revents = 0;
	mtx_lock(&devsoftc.mtx);
	if (events & (POLLIN | POLLRDNORM)) {
		// The check and selrecord share one hold of the mutex, so a line cannot slip in between
		// them without a wakeup.
		if (!devsoftc.devq.empty())
			revents = events & (POLLIN | POLLRDNORM);
		else if (td != nullptr)
			selrecord(td, &devsoftc.sel);
	}
	mtx_unlock(&devsoftc.mtx);
	return revents;
}

int
devctl_queue_length()
{
	mtx_lock(&devsoftc.mtx);
	int n = devsoftc.queued;
	mtx_unlock(&devsoftc.mtx);
	return n;
}

void
devctl_drain()
{
	mtx_lock(&devsoftc.mtx);
	devctl_drain_locked();
	mtx_unlock(&devsoftc.mtx);
}

// Owns data from the call on: it is freed here when it cannot be queued, and through free_event
// otherwise. It must come from malloc type M_BUS.
void
devctl_queue_data(char *data)
{
	if (!devsoftc_ready) {
		free(data, M_BUS);
		return;
	}
	auto *n1 = static_cast<dev_event_info *>(malloc(sizeof(dev_event_info), M_BUS,
	    M_NOWAIT | M_ZERO));
	if (n1 == nullptr) {
		free(data, M_BUS);
		return;
	}
	n1->dei_data = data;
	dev_event_info *dropped = nullptr;
	mtx_lock(&devsoftc.mtx);
	// At the limit the oldest entry makes room, so the count stays at DEVCTL_MAXQ. That has to be
	// above zero, or there would be no first entry to take.
	if (devsoftc.queued >= DEVCTL_MAXQ) {
		dropped = devsoftc.devq.first();
		devsoftc.devq.remove(dropped);
		devsoftc.queued--;
	}
	devsoftc.devq.insert_tail(n1);
	devsoftc.queued++;
	cv_broadcast(&devsoftc.cv);
	mtx_unlock(&devsoftc.mtx);
	if (dropped != nullptr)
		free_event(dropped);
	selwakeup(&devsoftc.sel);
	if (proc *p = devsoftc.async_proc) {
		// psignal needs the process lock.
		mtx_lock(&p->p_mtx);
		psignal(p, SIGIO_SIG);
		mtx_unlock(&p->p_mtx);
	}
}

void
devctl_notify(const char *system, const char *subsystem, const char *type, const char *data)
{
	if (system == nullptr || subsystem == nullptr || type == nullptr)
		return;
	constexpr char fmt_words[] = "!system= subsystem= type= \n";
	// sizeof counts the 27 fixed characters and the NUL. For arguments of 1, 2 and 3 characters
	// without data that gives 28 + 6 = 34, one more than the line uses, as the space before the
	// data is left out.
	size_t len = sizeof(fmt_words) + strlen(system) + strlen(subsystem) + strlen(type);
	if (data != nullptr)
		len += strlen(data);
	auto *msg = static_cast<char *>(malloc(len, M_BUS, M_NOWAIT));
	if (msg == nullptr)
		return;
	if (data != nullptr)
		snprintf(msg, len, "!system=%s subsystem=%s type=%s %s\n", system, subsystem,
		    type, data);
	else
		snprintf(msg, len, "!system=%s subsystem=%s type=%s\n", system, subsystem, type);
	devctl_queue_data(msg);
}

// Builds "<kind><name part> at <location> <pnpinfo> on <parent>\n" and
// queues it.
static void
devaddq(const char *kind, bool named, device_t dev)
{
	if (devctl_disable)
		return;
	auto *data = static_cast<char *>(malloc(DEVCTL_LINE, M_BUS, M_NOWAIT));
	auto *loc = static_cast<char *>(malloc(DEVCTL_LINE, M_BUS, M_NOWAIT));
	auto *pnp = static_cast<char *>(malloc(DEVCTL_LINE, M_BUS, M_NOWAIT));
	if (data == nullptr || loc == nullptr || pnp == nullptr) {
		free(data, M_BUS);
		free(loc, M_BUS);
		free(pnp, M_BUS);
		return;
	}
	*loc = '\0';
	*pnp = '\0';
	(void)bus_child_location_str(dev, loc, DEVCTL_LINE);
	(void)bus_child_pnpinfo_str(dev, pnp, DEVCTL_LINE);
	const char *parent = dev->parent != nullptr && dev->parent->nameunit != nullptr ?
	    dev->parent->nameunit : ".";
	char *name = nullptr;
	if (named) {
		const char *nameunit = dev->nameunit != nullptr ? dev->nameunit : "";
		// Room for the space and the NUL.
		size_t len = strlen(nameunit) + strlen(pnp) + 2;
		name = static_cast<char *>(malloc(len, M_BUS, M_NOWAIT));
		if (name == nullptr) {
			free(data, M_BUS);
			free(loc, M_BUS);
			free(pnp, M_BUS);
			return;
		}
		snprintf(name, len, "%s %s", nameunit, pnp);
	}
	// For kind +, name fd0, pnpinfo x=1, location drive=0 and parent fdc0 the line is "+fd0 x=1 at
	// drive=0 x=1 on fdc0".
	snprintf(data, DEVCTL_LINE, "%s%s at %s %s on %s\n", kind, name != nullptr ? name : "",
	    loc, pnp, parent);
	free(name, M_BUS);
	free(loc, M_BUS);
	free(pnp, M_BUS);
	devctl_queue_data(data);
}

void
devadded(device_t dev)
{
	devaddq("+", true, dev);
}

void
devremoved(device_t dev)
{
	devaddq("-", true, dev);
}

void
devnomatch(device_t dev)
{
	devaddq("?", false, dev);
}

static int
sysctl_devctl_disable(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// Works on a copy, so a failed write leaves the setting alone.
	int value = devctl_disable;
	int error = sysctl_handle_int(oidp, &value, 0, req);
	// Without a new value this was just a read.
	if (error != 0 || req->newptr == nullptr)
		return error;
	devctl_disable = value;
	// Turning events off also discards the lines already queued.
	if (value != 0 && devsoftc_ready)
		devctl_drain();
	return 0;
}
SYSCTL_PROC(_hw_bus, OID_AUTO, devctl_disable, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_devctl_disable, "I", "devctl disable");

} // namespace kernel
