// The event queue of the "usb" control device (see usb_event.h).

#include "dev/usb/usb_event.h"
#include "dev/usb/usbdi.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/libkern.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/signalvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// Keeps a linked queue of at most USB_MAX_EVENTS records, filled at the tail by usb_add_event and
// emptied at the head by usb_get_next_event. Adding an event wakes the sleepers in usb_event_read,
// then pollers, then signals usb_async_proc and the processes on usb_sigs. The head, tail pointer
// and count must change together, and Giant is the only thing that serializes them.
struct usb_event_q {
	usb_event ue;
	usb_event_q *next;
};

struct usb_sig {
	proc *p;
	int signo;
	usb_sig *next;
};

usb_event_q *usb_events;
// Points at the next field of the last entry, or at usb_events when the queue is empty, so an
// append needs no special case.
usb_event_q **usb_events_tail = &usb_events;
int usb_nevents;
selinfo usb_selevent;
proc *usb_async_proc;
usb_sig *usb_sigs;
eventhandler_tag usb_exit_tag;

void
usb_signal(proc *p, int signo)
{
	// psignal must be called with the process lock held.
	mtx_lock(&p->p_mtx);
	psignal(p, signo);
	mtx_unlock(&p->p_mtx);
}

// Unlinks *pp and frees it.
void
usb_event_drop(usb_event_q **pp)
{
	usb_event_q *q = *pp;
	*pp = q->next;
	// When the last entry goes, the tail moves back to the link that held it; otherwise the next
	// append would write into freed memory.
	if (*pp == nullptr)
		usb_events_tail = pp;
	free(q, M_USBDEV);
	usb_nevents--;
}

// Registered by the first usb_event_signal. It clears the pointers to the exiting process, so
// later events do not signal a proc that is gone.
void
usb_exit(void *, proc *p)
{
	usb_event_forget(p);
	if (usb_async_proc == p)
		usb_async_proc = nullptr;
}

} // namespace

int
usb_nevents_queued()
{
	return usb_nevents;
}

void
usb_add_event(int32_t type, usb_event *uep)
{
	// This may sleep, and Giant is released during a sleep, so it comes before the queue is
	// touched.
	auto *q = static_cast<usb_event_q *>(malloc(sizeof(usb_event_q), M_USBDEV, M_WAITOK));
	q->ue = *uep;
	q->ue.ue_type = type;
	timeval tv;
	microtime(&tv);
	q->ue.ue_sec = int32_t(tv.tv_sec);
	q->ue.ue_nsec = int32_t(tv.tv_usec * 1000);
	q->next = nullptr;
	if (type == USB_EVENT_DEVICE_DETACH) {
		// The device's queued events go first (its driver events among
		// them): each compared on its word at 12 with the cookie.
		uint32_t cookie = q->ue.u.ue_device.udi_cookie;
		for (usb_event_q **pp = &usb_events; *pp != nullptr;) {
			uint32_t word;
			memcpy(&word, &(*pp)->ue.u, sizeof(word));
			if (word == cookie)
				usb_event_drop(pp);
			else
				pp = &(*pp)->next;
		}
	}
	// With 100 queued the oldest is dropped, leaving 99 before the append, so a slow reader loses
	// the earliest events.
	if (usb_nevents >= USB_MAX_EVENTS)
		usb_event_drop(&usb_events);
	*usb_events_tail = q;
	usb_events_tail = &q->next;
	usb_nevents++;
	wakeup(&usb_events);
	// Polls are recorded under Giant, as we run: none recorded, none to wake.
	if (usb_selevent.si_thread != nullptr || (usb_selevent.si_flags & SI_COLL))
		selwakeuppri(&usb_selevent, PZERO);
	if (usb_async_proc != nullptr)
		usb_signal(usb_async_proc, SIGNO_IO);
	for (usb_sig *s = usb_sigs; s != nullptr; s = s->next)
		usb_signal(s->p, s->signo);
}

void
usbd_add_dev_event(int32_t type, usbd_device_record *dev)
{
	usb_event ue;
	memset(&ue, 0, sizeof(ue));
	// usedev is set for attach events only; a detaching device may no longer answer a request for
	// its strings.
	usbd_fill_deviceinfo(dev, &ue.u.ue_device, type == USB_EVENT_CTRLR_ATTACH ||
	    type == USB_EVENT_DEVICE_ATTACH || type == USB_EVENT_DRIVER_ATTACH);
	usb_add_event(type, &ue);
}

void
usbd_add_drv_event(int32_t type, usbd_device_record *udev, device_t dev)
{
	usb_event ue;
	memset(&ue, 0, sizeof(ue));
	ue.u.ue_driver.ue_cookie = udev->cookie;
	strlcpy(ue.u.ue_driver.ue_devname, device_get_nameunit(dev),
	    sizeof(ue.u.ue_driver.ue_devname));
	usb_add_event(type, &ue);
}

bool
usb_get_next_event(usb_event *ue)
{
	if (usb_events == nullptr)
		return false;
	*ue = usb_events->ue;
	usb_event_drop(&usb_events);
	return true;
}

int
usb_event_read(uio *uio, int flag)
{
	if (uio->uio_resid != int(sizeof(usb_event)))
		return EINVAL;
	usb_event ue;
	for (;;) {
		// Tested again after each wakeup, because another reader may have taken the event first.
		if (usb_get_next_event(&ue))
			return uiomove(&ue, int(sizeof(ue)), uio);
		if (flag & IO_NDELAY)
			return EWOULDBLOCK;
		int error = tsleep(&usb_events, PZERO | PCATCH, "usbrea", 0);
		if (error != 0)
			return error;
	}
}

int
usb_event_poll(int events, thread *td)
{
	constexpr int mask = POLLIN | POLLRDNORM;
	if (!(events & mask))
		return 0;
	if (usb_nevents > 0)
		return events & mask;
	selrecord(td, &usb_selevent);
	return 0;
}

void
usb_event_async(proc *p)
{
	usb_async_proc = p;
}

int
usb_event_signal(proc *p, int signo)
{
	// Dropping the old registration first keeps one entry per process, which lets usb_event_forget
	// stop at its first match. If the allocation below fails, the process is left with none.
	usb_event_forget(p);
	if (usb_exit_tag == nullptr)
		usb_exit_tag = EVENTHANDLER_REGISTER(process_exit, usb_exit,
		    static_cast<void *>(nullptr), EVENTHANDLER_PRI_ANY);
	auto *s = static_cast<usb_sig *>(malloc(sizeof(usb_sig), M_DEVBUF, M_NOWAIT));
	if (s == nullptr)
		return ENOMEM;
	s->p = p;
	s->signo = signo;
	s->next = usb_sigs;
	usb_sigs = s;
	return 0;
}

void
usb_event_forget(proc *p)
{
	for (usb_sig **pp = &usb_sigs; *pp != nullptr; pp = &(*pp)->next)
		if ((*pp)->p == p) {
			usb_sig *s = *pp;
			*pp = s->next;
			free(s, M_DEVBUF);
			break;
		}
}

} // namespace kernel
