#pragma once
// The queue of attach and detach events that user programs read from the
// "usb" control device, and the processes told of each event by a signal.
// Everything runs under Giant.

#include "dev/usb/usb_ioctl.h"
#include "sys/bus.h"

namespace kernel {

struct proc;
struct thread;
struct uio;

enum : int32_t {
	USB_EVENT_CTRLR_ATTACH = 1,
	USB_EVENT_CTRLR_DETACH = 2,
	USB_EVENT_DEVICE_ATTACH = 3,
	USB_EVENT_DEVICE_DETACH = 4,
	USB_EVENT_DRIVER_ATTACH = 5,
	USB_EVENT_DRIVER_DETACH = 6,
};

struct usb_event {
	int32_t ue_type;
	int32_t ue_sec;
	int32_t ue_nsec;
	union {
		int32_t ue_ctrlr;		// the bus unit
		usb_device_info ue_device;
		struct {
			uint32_t ue_cookie;
			char ue_devname[USB_MAX_DEVNAMELEN];
		} ue_driver;
	} u;
};
static_assert(sizeof(usb_event) == 384);
static_assert(offsetof(usb_event, u) == 12);
static_assert(offsetof(usb_event, u.ue_driver.ue_devname) == 16);
static_assert(offsetof(usb_event, u.ue_device.udi_cookie) == 16);

constexpr int USB_MAX_EVENTS = 100;

// Queues a copy of the event with its type and the time; wakes readers,
// pollers and the processes that asked for a signal.
void usb_add_event(int32_t type, usb_event *uep);
void usbd_add_dev_event(int32_t type, usbd_device_record *dev);
void usbd_add_drv_event(int32_t type, usbd_device_record *udev, device_t dev);
// The oldest event, taken off the queue; false when none.
bool usb_get_next_event(usb_event *ue);
int usb_nevents_queued();

// The control device's read: exactly one event record; 35 when none and
// flag has IO_NDELAY, else it sleeps for one.
int usb_event_read(uio *uio, int flag);
// Readable when an event waits, else the selector is recorded.
int usb_event_poll(int events, thread *td);
// The process SIGIO goes to on every event; none with null.
void usb_event_async(proc *p);
// Registers p for signo on every event, replacing its earlier one; 12
// when no memory. usb_event_forget drops p's registration.
int usb_event_signal(proc *p, int signo);
void usb_event_forget(proc *p);

} // namespace kernel
