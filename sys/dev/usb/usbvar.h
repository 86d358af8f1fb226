#pragma once
// The state of a bus's "usb" device, which the bus record points back at.

#include "dev/usb/usbdi.h"

namespace kernel {

struct cdev;
struct proc;

struct usb_softc {
	device_t dev;
	cdev *node;			// "usbN"
	usb_softc *cold_next;
	usbd_bus_record *bus;
	usbd_port_record root_port;
	proc *event_thread;
	uint8_t dying;
};

} // namespace kernel
