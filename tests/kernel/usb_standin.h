#pragma once
// A software host controller for the USB core, for tests: scripted devices
// answer the standard requests from the bytes of their descriptors; hubs
// (the root hub among them) keep the state of their ports; class requests
// and the endpoints other than 0 go to the device's own handlers. Control
// transfers complete inside the controller's transfer call. Others wait on
// their pipe until standin_run finds their device ready: a callout runs it
// in the kernel, host tests call it themselves. Everything under Giant.

#include "dev/usb/usbdi.h"

namespace kernel::standin {

constexpr unsigned STANDIN_MAX_PORTS = 15;
constexpr unsigned STANDIN_MAX_DEVS = 24;
constexpr unsigned STANDIN_MAX_PIPES = 32;
constexpr unsigned STANDIN_MAX_STRINGS = 4;

struct scripted_device;
struct standin_bus;

// What a device does beyond its descriptors.
struct scripted_ops {
	// A class or vendor request on the default pipe: its status, with
	// xfer->actlen set for a read. Without it such requests stall.
	usbd_status (*request)(scripted_device *d, usbd_xfer_record *xfer);
	// A transfer on another endpoint: its status with xfer->actlen set,
	// or USBD_IN_PROGRESS while the device has nothing to say.
	usbd_status (*data)(scripted_device *d, usbd_xfer_record *xfer);
};

struct scripted_device {
	const uint8_t *ddesc = nullptr;
	unsigned ddesc_len = 0;
	const uint8_t *cdesc = nullptr;		// configuration 0, whole
	unsigned cdesc_len = 0;
	// When set, the 9-byte read of the head gets these bytes instead.
	const uint8_t *chead = nullptr;
	const uint8_t *strings[STANDIN_MAX_STRINGS] = {};	// by index
	unsigned string_len[STANDIN_MAX_STRINGS] = {};
	const uint8_t *hubdesc = nullptr;	// a hub: its ports are below
	unsigned hubdesc_len = 0;
	const scripted_ops *ops = nullptr;
	void *ctx = nullptr;			// the script's own
	bool refuse_address = false;
	bool silent_after_address = false;	// stops answering once addressed
	unsigned pull_after = 0;		// pulled at that request, if not 0
	bool low_speed = false;
	bool self_powered = false;		// in its GET_STATUS answer
	// Where it is plugged: a hub's port, or loose (plug()), answering at
	// once without a port.
	scripted_device *hub = nullptr;
	uint8_t portno = 0;
	// State the script sees.
	uint8_t address = 0;
	uint8_t config = 0;
	unsigned port_resets = 0;		// resets of its own ports
	unsigned requests = 0;
	bool attached = false;			// in the default state or addressed
	bool connected = false;			// on its port
	// A hub's ports, 1-based.
	uint16_t port_status[STANDIN_MAX_PORTS + 1] = {};
	uint16_t port_change[STANDIN_MAX_PORTS + 1] = {};
	bool change_reported = false;		// on the status endpoint
};

struct standin_bus {
	usbd_bus_record bus;				// first, as the core expects
	scripted_device *devs[STANDIN_MAX_DEVS] = {};	// known, in order
	unsigned ndevs = 0;
	usbd_pipe_record *pipes[STANDIN_MAX_PIPES] = {};	// open, other than control
	// Asks for standin_run soon; none in host tests, which call it.
	void (*schedule)(standin_bus *sb) = nullptr;
};

// Resets the bus to no device and no pipe.
void init(standin_bus *sb);
// A loose device: it answers at address 0 until it takes its address.
void plug(standin_bus *sb, scripted_device *d);
// A device on a port of a hub: the hub reports the connection, the
// device answers once the port is reset. Returns false when no room.
bool plug_port(standin_bus *sb, scripted_device *hub, unsigned port, scripted_device *d);
// Takes a device off its port, as when it is pulled.
void unplug(standin_bus *sb, scripted_device *d);
// Completes each waiting transfer whose device is ready, each pipe at
// most once; returns how many.
unsigned standin_run(standin_bus *sb);
// The scripted device of a core device.
scripted_device *find_device(standin_bus *sb, uint8_t address);

} // namespace kernel::standin
