#pragma once
// The USB core's records and calls: a bus and the devices on it, their
// interfaces, endpoints and pipes, and transfers run through the host
// controller's method tables. Everything runs under Giant.

#include "dev/usb/usb.h"
#include "sys/bus.h"
#include "sys/malloc.h"

MALLOC_DECLARE(M_USB);
MALLOC_DECLARE(M_USBDEV);

namespace kernel {

struct usbd_bus;
struct usbd_device;
struct usbd_interface;
struct usbd_pipe;
struct usbd_xfer;
struct usbd_port;
struct usbd_hub;

using usbd_callback = void (*)(usbd_xfer *xfer, void *priv, usbd_status status);

// Transfer flags.
enum : uint16_t {
	USBD_NO_COPY = 0x01,
	USBD_SYNCHRONOUS = 0x02,
	USBD_SHORT_XFER_OK = 0x04,
	USBD_FORCE_SHORT_XFER = 0x08,
};
// Pipe-open flags.
enum : uint8_t { USBD_EXCLUSIVE_USE = 0x01 };
// Request flags of a transfer.
enum : uint8_t { URQ_REQUEST = 0x01 };
constexpr uint32_t USBD_DEFAULT_TIMEOUT = 5000;
constexpr int USBD_DEFAULT_INTERVAL = -1;

// What the host controller does for the bus.
struct usbd_bus_methods {
	usbd_status (*open_pipe)(usbd_pipe *pipe);
	void (*soft_intr)(void *bus);
	void (*do_poll)(usbd_bus *bus);
	usbd_xfer *(*allocx)(usbd_bus *bus);
	void (*freex)(usbd_bus *bus, usbd_xfer *xfer);
};

// What the host controller does for one pipe.
struct usbd_pipe_methods {
	usbd_status (*transfer)(usbd_xfer *xfer);
	usbd_status (*start)(usbd_xfer *xfer);
	void (*abort)(usbd_xfer *xfer);
	void (*close)(usbd_pipe *pipe);
	void (*cleartoggle)(usbd_pipe *pipe);
	void (*done)(usbd_xfer *xfer);
};

struct usbd_bus {
	device_t bdev;
	const usbd_bus_methods *methods;
	uint32_t pipe_size;		// the controller's pipe record, ours first
	usbd_device *root_hub;
	usbd_device *devices[USB_MAX_DEVICES];
	uint8_t needs_explore;
	uint8_t use_polling;
	void *usbctl;
	uint32_t stats[4];		// completed transfers by endpoint type
	uint32_t intr_context;
	uint32_t no_intrs;
	uint8_t usbrev;
};

struct usbd_endpoint {
	const usb_endpoint_descriptor *edesc;
	int refcnt;
	int savedtoggle;
};

struct usbd_interface {
	usbd_device *device;
	const usb_interface_descriptor *idesc;
	int index;
	int altindex;
	usbd_endpoint *endpoints;
	intptr_t priv;
	usbd_pipe *pipes;		// the open pipes on it
};

struct usbd_port {
	usb_port_status status;
	uint16_t power;			// budget in mA
	uint8_t portno;
	uint8_t restartcnt;
	usbd_device *device;
	usbd_device *parent;
	void *tt;
};

struct usbd_hub {
	usbd_status (*explore)(usbd_device *hub);
	void *hubsoftc;
	usb_hub_descriptor hubdesc;
	usbd_port *ports;		// bNbrPorts of them
};

struct usbd_device {
	usbd_bus *bus;
	usbd_pipe *default_pipe;
	uint8_t address;
	uint8_t config;
	uint8_t depth;
	uint8_t speed;
	uint8_t self_powered;
	uint16_t power;
	int16_t langid;
	uint32_t cookie;
	usbd_device *myhub;
	usbd_port *powersrc;
	usbd_port *myhsport;
	usbd_endpoint def_ep;
	usb_endpoint_descriptor def_ep_desc;
	usb_device_descriptor ddesc;
	usb_config_descriptor *cdesc;	// owned, wTotalLength bytes
	usbd_interface *ifaces;		// owned, bNumInterface of them
	const uint32_t *quirks;
	usbd_hub *hub;
	device_t *subdevs;		// null-terminated
	int *ifacenums;
};

struct usbd_pipe {
	usbd_device *device;
	usbd_interface *iface;
	usbd_endpoint *endpoint;
	int refcnt;
	uint8_t running;
	uint8_t aborting;
	usbd_xfer *queue_head;
	usbd_xfer **queue_tail;
	usbd_xfer *intrxfer;
	uint8_t repeat;
	int interval;
	const usbd_pipe_methods *methods;
	usbd_pipe *next;		// in the interface's list
};

struct usbd_xfer {
	usbd_pipe *pipe;
	void *priv;
	void *buffer;
	uint32_t length;
	uint32_t actlen;
	uint16_t flags;
	uint32_t timeout;
	usbd_status status;
	usbd_callback callback;
	uint8_t done;
	usb_device_request request;
	uint8_t rqflags;
	uint32_t nframes;
	uint16_t *frlengths;
	usbd_device *device;
	usbd_xfer *next;		// in the pipe's queue
};

// The attach arguments every child device of a USB device holds.
struct usb_attach_arg {
	int port;
	int configno;
	int ifaceno;
	int vendor;
	int product;
	int release;
	int matchlvl;
	usbd_device *device;
	usbd_interface *iface;
	int usegeneric;
	usbd_interface **ifaces;
	int nifaces;
};

// The bus device, for host controllers that attach it from elsewhere, and
// the drivers of its children, for harnesses that make a tree without it.
extern driver_t usb_driver;
extern devclass_t usb_devclass;
extern driver_t uhub_driver;
extern driver_t umodem_driver;

// Core (pipes, transfers, requests).
usbd_status usbd_setup_pipe(usbd_device *dev, usbd_interface *iface, usbd_endpoint *ep,
    int ival, usbd_pipe **pipe);
usbd_status usbd_open_pipe(usbd_interface *iface, uint8_t address, uint8_t flags,
    usbd_pipe **pipe);
// ival -1: the endpoint's own bInterval.
usbd_status usbd_open_pipe_ival(usbd_interface *iface, uint8_t address, uint8_t flags,
    usbd_pipe **pipe, int ival);
usbd_status usbd_close_pipe(usbd_pipe *pipe);
void usbd_kill_pipe(usbd_pipe *pipe);
usbd_status usbd_abort_pipe(usbd_pipe *pipe);
void usbd_clear_endpoint_toggle(usbd_pipe *pipe);
usbd_xfer *usbd_alloc_xfer(usbd_device *dev);
void usbd_free_xfer(usbd_xfer *xfer);
void usbd_setup_xfer(usbd_xfer *xfer, usbd_pipe *pipe, void *priv, void *buffer,
    uint32_t length, uint16_t flags, uint32_t timeout, usbd_callback callback);
void usbd_setup_default_xfer(usbd_xfer *xfer, usbd_device *dev, void *priv, uint32_t timeout,
    const usb_device_request *req, void *buffer, uint32_t length, uint16_t flags,
    usbd_callback callback);
usbd_status usbd_transfer(usbd_xfer *xfer);
usbd_status usbd_sync_transfer(usbd_xfer *xfer);
usbd_status usb_insert_transfer(usbd_xfer *xfer);
void usbd_start_next(usbd_pipe *pipe);
void usb_transfer_complete(usbd_xfer *xfer);
usbd_status usbd_do_request(usbd_device *dev, const usb_device_request *req, void *data);
usbd_status usbd_do_request_flags(usbd_device *dev, const usb_device_request *req,
    void *data, uint16_t flags, int *actlen, uint32_t timeout);
usbd_status usbd_do_request_flags_pipe(usbd_device *dev, usbd_pipe *pipe,
    const usb_device_request *req, void *data, uint16_t flags, int *actlen,
    uint32_t timeout);
bool usbd_xfer_isread(const usbd_xfer *xfer);
void usbd_get_xfer_status(usbd_xfer *xfer, void **priv, void **buffer, uint32_t *count,
    usbd_status *status);
// Starts a request whose transfer frees itself when done.
usbd_status usbd_do_request_async(usbd_device *dev, const usb_device_request *req,
    void *data);
usbd_status usbd_clear_endpoint_stall(usbd_pipe *pipe);
usbd_status usbd_clear_endpoint_stall_async(usbd_pipe *pipe);
// Transfers the caller sleeps for, interruptibly (USBD_INTERRUPTED and
// the pipe aborted on a signal); *size in: the length, out: what moved.
usbd_status usbd_bulk_transfer(usbd_xfer *xfer, usbd_pipe *pipe, uint16_t flags,
    uint32_t timeout, void *buf, uint32_t *size, const char *wmesg);
usbd_status usbd_intr_transfer(usbd_xfer *xfer, usbd_pipe *pipe, uint16_t flags,
    uint32_t timeout, void *buf, uint32_t *size, const char *wmesg);
const usb_config_descriptor *usbd_get_config_descriptor(usbd_device *dev);
const usb_device_descriptor *usbd_get_device_descriptor(usbd_device *dev);
const usb_interface_descriptor *usbd_get_interface_descriptor(usbd_interface *iface);
int usbd_get_speed(usbd_device *dev);
const uint32_t *usbd_get_quirks(usbd_device *dev);
usbd_device *usbd_interface2device_handle(usbd_interface *iface);
usbd_device *usbd_pipe2device_handle(usbd_pipe *pipe);
int usbd_get_interface_altindex(usbd_interface *iface);
// Asks the bus's explore thread to look at the hub tree.
void usb_needs_explore(usbd_device *dev);

// Standard requests.
void usb_request(usb_device_request *req, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, uint16_t length);
usbd_status usbd_get_desc(usbd_device *dev, uint8_t type, uint8_t index, uint32_t len,
    void *desc);
usbd_status usbd_get_device_desc(usbd_device *dev, usb_device_descriptor *d);
usbd_status usbd_get_config_desc(usbd_device *dev, int confidx, usb_config_descriptor *d);
usbd_status usbd_set_address(usbd_device *dev, int addr);
usbd_status usbd_set_config(usbd_device *dev, int conf);
usbd_status usbd_get_device_status(usbd_device *dev, uint16_t *status);
usbd_status usbd_get_hub_descriptor(usbd_device *dev, usb_hub_descriptor *hd, uint32_t len,
    int *actlen);
usbd_status usbd_get_port_status(usbd_device *dev, int port, usb_port_status *ps);
usbd_status usbd_set_port_feature(usbd_device *dev, int port, uint16_t sel);
usbd_status usbd_clear_port_feature(usbd_device *dev, int port, uint16_t sel);
usbd_status usbd_get_string_desc(usbd_device *dev, int sindex, int langid,
    usb_string_descriptor *sdesc, int *sizep);
usbd_status usbd_get_string(usbd_device *dev, int si, char *buf);
void usbd_trim_spaces(char *s);
// The manufacturer and product texts (USB_MAX_STRING_LEN each), read from
// the device with usedev, else or when empty made of the numbers.
void usbd_devinfo_vp(usbd_device *dev, char *v, char *p, int usedev);
constexpr unsigned USBD_DEVINFO_LEN = 1024;
// One line describing the device, into USBD_DEVINFO_LEN bytes.
void usbd_devinfo(usbd_device *dev, int showclass, char *buf);
// The report descriptor of a HID interface, in memory of type mem that
// the caller frees.
usbd_status usbd_read_report_desc(usbd_interface *ifc, void **descp, int *sizep,
    malloc_type *mem);
usbd_status usbd_open_pipe_intr(usbd_interface *iface, uint8_t address, uint8_t flags,
    usbd_pipe **pipe, void *priv, void *buffer, uint32_t len, usbd_callback cb, int ival);

// Enumeration and configuration.
usbd_status usbd_new_device(device_t parent, usbd_bus *bus, int depth, int speed, int port,
    usbd_port *up);
usbd_status usbd_probe_and_attach(device_t parent, usbd_device *dev, int port, int addr);
usbd_status usbd_set_config_index(usbd_device *dev, int index, int msg);
usbd_status usbd_set_config_no(usbd_device *dev, int no, int msg);
usbd_status usbd_fill_iface_data(usbd_device *dev, int ifaceidx, int altidx);
void usbd_free_iface_data(usbd_device *dev, int ifaceidx);
usbd_status usbd_reload_device_desc(usbd_device *dev);
void usbd_remove_device(usbd_device *dev, usbd_port *up);
void usb_disconnect_port(usbd_port *up, device_t parent);
void usb_free_device(usbd_device *dev);
int usbd_getnewaddr(usbd_bus *bus);
void usbd_delay_ms(usbd_device *dev, unsigned ms);
void usb_delay_ms(usbd_bus *bus, unsigned ms);
usbd_status usbd_reset_port(usbd_device *hub, int port, usb_port_status *ps);

// The quirk flags of a device, from the quirk table.
const uint32_t *usbd_find_quirk(const usb_device_descriptor *d);
extern const uint32_t usbd_no_quirk;
enum : uint32_t {
	UQ_SWAP_UNICODE = 0x0002,
	UQ_NO_STRINGS = 0x0008,
	UQ_BUS_POWERED = 0x0020,
	UQ_POWER_CLAIM = 0x0200,
	UQ_ASSUME_CM_OVER_DATA = 0x1000,
};

} // namespace kernel
