#pragma once
// The USB core's records and calls: a bus and the devices on it, their
// interfaces, endpoints and pipes, and transfers run through the host
// controller's method tables. Everything runs under Giant.

#include "dev/usb/usb.h"
#include "dev/usb/usb_mem.h"
#include "sys/bus.h"
#include "sys/malloc.h"

MALLOC_DECLARE(M_USB);
MALLOC_DECLARE(M_USBDEV);

namespace kernel {

struct usbd_bus_record;
struct usbd_device_record;
struct usbd_interface_record;
struct usbd_pipe_record;
struct usbd_xfer_record;
struct usbd_port_record;
struct usbd_hub_record;

using usbd_callback = void (*)(usbd_xfer_record *xfer, void *priv, usbd_status status);

// Transfer flags.
enum : uint16_t {
	USBD_NO_COPY = 0x01,
	USBD_SYNCHRONOUS = 0x02,
	USBD_SHORT_XFER_OK = 0x04,
	USBD_FORCE_SHORT_XFER = 0x08,
};
// Pipe-open flags.
enum : uint8_t { USBD_EXCLUSIVE_USE = 0x01 };
// Request flags of a transfer: the setup packet is valid; the core took
// the DMA slice for this transfer; the driver took it (usbd_alloc_buffer).
enum : uint8_t { URQ_REQUEST = 0x01, URQ_AUTO_DMABUF = 0x10, URQ_DEV_DMABUF = 0x20 };
constexpr uint32_t USBD_DEFAULT_TIMEOUT = 5000;
constexpr int USBD_DEFAULT_INTERVAL = -1;

// What the host controller does for the bus.
struct usbd_bus_methods {
	usbd_status (*open_pipe)(usbd_pipe_record *pipe);
	void (*soft_intr)(void *bus);
	void (*do_poll)(usbd_bus_record *bus);
	// DMA memory of the size (alignment 0); 0 or USBD_NOMEM.
	usbd_status (*allocm)(usbd_bus_record *bus, usbd_dma_slice *dma, uint32_t size);
	void (*freem)(usbd_bus_record *bus, usbd_dma_slice *dma);
	usbd_xfer_record *(*allocx)(usbd_bus_record *bus);
	void (*freex)(usbd_bus_record *bus, usbd_xfer_record *xfer);
};

// What the host controller does for one pipe.
struct usbd_pipe_methods {
	usbd_status (*transfer)(usbd_xfer_record *xfer);
	usbd_status (*start)(usbd_xfer_record *xfer);
	void (*abort)(usbd_xfer_record *xfer);
	void (*close)(usbd_pipe_record *pipe);
	void (*cleartoggle)(usbd_pipe_record *pipe);
	void (*done)(usbd_xfer_record *xfer);
};

struct usbd_bus_record {
	device_t bdev;
	const usbd_bus_methods *methods;
	uint32_t pipe_size;		// the controller's pipe record, ours first
	usbd_device_record *root_hub;
	usbd_device_record *devices[USB_MAX_DEVICES];
	uint8_t needs_explore;
	uint8_t use_polling;
	void *usbctl;
	uint32_t stats[4];		// completed transfers by endpoint type
	uint32_t intr_context;
	uint32_t no_intrs;
	uint8_t usbrev;
};

struct usbd_endpoint_record {
	const usb_endpoint_descriptor *edesc;
	int refcnt;
	int savedtoggle;
};

struct usbd_interface_record {
	usbd_device_record *device;
	const usb_interface_descriptor *idesc;
	int index;
	int altindex;
	usbd_endpoint_record *endpoints;
	intptr_t priv;
	usbd_pipe_record *pipes;		// the open pipes on it
};

struct usbd_port_record {
	usb_port_status status;
	uint16_t power;			// budget in mA
	uint8_t portno;
	uint8_t restartcnt;
	usbd_device_record *device;
	usbd_device_record *parent;
	void *tt;
};

struct usbd_hub_record {
	usbd_status (*explore)(usbd_device_record *hub);
	void *hubsoftc;
	usb_hub_descriptor hubdesc;
	usbd_port_record *ports;		// bNbrPorts of them
};

struct usbd_device_record {
	usbd_bus_record *bus;
	usbd_pipe_record *default_pipe;
	uint8_t address;
	uint8_t config;
	uint8_t depth;
	uint8_t speed;
	uint8_t self_powered;
	uint16_t power;
	int16_t langid;
	uint32_t cookie;
	usbd_device_record *myhub;
	usbd_port_record *powersrc;
	usbd_port_record *myhsport;
	usbd_endpoint_record def_ep;
	usb_endpoint_descriptor def_ep_desc;
	usb_device_descriptor ddesc;
	usb_config_descriptor *cdesc;	// owned, wTotalLength bytes
	usbd_interface_record *ifaces;		// owned, bNumInterface of them
	const uint32_t *quirks;
	usbd_hub_record *hub;
	device_t *subdevs;		// null-terminated
	int *ifacenums;
};

struct usbd_pipe_record {
	usbd_device_record *device;
	usbd_interface_record *iface;
	usbd_endpoint_record *endpoint;
	int refcnt;
	uint8_t running;
	uint8_t aborting;
	usbd_xfer_record *queue_head;
	usbd_xfer_record **queue_tail;
	usbd_xfer_record *intrxfer;
	uint8_t repeat;
	int interval;
	const usbd_pipe_methods *methods;
	usbd_pipe_record *next;		// in the interface's list
};

struct usbd_xfer_record {
	usbd_pipe_record *pipe;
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
	usbd_dma_slice dmabuf;		// what the controller reads and writes
	uint8_t rqflags;
	uint32_t nframes;
	uint16_t *frlengths;
	usbd_device_record *device;
	usbd_xfer_record *next;		// in the pipe's queue
};

// Work for the shared "usbtask" thread, embedded in its owner.
struct usb_task {
	usb_task *next;
	usb_task **prevp;
	void (*fun)(void *arg);
	void *arg;
	uint8_t onqueue;
};

inline void
usb_init_task(usb_task *task, void (*fun)(void *), void *arg)
{
	task->next = nullptr;
	task->prevp = nullptr;
	task->fun = fun;
	task->arg = arg;
	task->onqueue = 0;
}

// The attach arguments every child device of a USB device holds.
struct usbd_attach_args_record {
	int port;
	int configno;
	int ifaceno;
	int vendor;
	int product;
	int release;
	int matchlvl;
	usbd_device_record *device;
	usbd_interface_record *iface;
	int usegeneric;
	usbd_interface_record **ifaces;
	int nifaces;
};

// The bus device, for host controllers that attach it from elsewhere, and
// the drivers of its children, for harnesses that make a tree without it.
extern driver_t usb_driver;
extern devclass_t usb_devclass;
extern driver_t uhub_driver;
extern driver_t umodem_driver;

// Core (pipes, transfers, requests).
usbd_status usbd_setup_pipe(usbd_device_record *dev, usbd_interface_record *iface,
    usbd_endpoint_record *ep, int ival, usbd_pipe_record **pipe);
usbd_status usbd_open_pipe(usbd_interface_record *iface, uint8_t address, uint8_t flags,
    usbd_pipe_record **pipe);
// ival -1: the endpoint's own bInterval.
usbd_status usbd_open_pipe_ival(usbd_interface_record *iface, uint8_t address, uint8_t flags,
    usbd_pipe_record **pipe, int ival);
usbd_status usbd_close_pipe(usbd_pipe_record *pipe);
void usbd_kill_pipe(usbd_pipe_record *pipe);
usbd_status usbd_abort_pipe(usbd_pipe_record *pipe);
void usbd_clear_endpoint_toggle(usbd_pipe_record *pipe);
usbd_xfer_record *usbd_alloc_xfer(usbd_device_record *dev);
void usbd_free_xfer(usbd_xfer_record *xfer);
// A DMA buffer of the transfer's own, kept across its transfers: the
// caller fills and reads it and sends with USBD_NO_COPY. Its address, or
// null when no memory.
void *usbd_alloc_buffer(usbd_xfer_record *xfer, uint32_t size);
void *usbd_get_buffer(usbd_xfer_record *xfer);
void usbd_free_buffer(usbd_xfer_record *xfer);
// Where the controller moves a transfer's bytes (null without any).
inline void *
usbd_xfer_dma_kaddr(const usbd_xfer_record *xfer)
{
	return xfer->dmabuf.block != nullptr ? usb_dma_kaddr(&xfer->dmabuf) : nullptr;
}
void usbd_setup_xfer(usbd_xfer_record *xfer, usbd_pipe_record *pipe, void *priv, void *buffer,
    uint32_t length, uint16_t flags, uint32_t timeout, usbd_callback callback);
void usbd_setup_default_xfer(usbd_xfer_record *xfer, usbd_device_record *dev, void *priv,
    uint32_t timeout, const usb_device_request *req, void *buffer, uint32_t length, uint16_t flags,
    usbd_callback callback);
usbd_status usbd_transfer(usbd_xfer_record *xfer);
usbd_status usbd_sync_transfer(usbd_xfer_record *xfer);
usbd_status usb_insert_transfer(usbd_xfer_record *xfer);
void usbd_start_next(usbd_pipe_record *pipe);
void usb_transfer_complete(usbd_xfer_record *xfer);
usbd_status usbd_do_request(usbd_device_record *dev, const usb_device_request *req, void *data);
usbd_status usbd_do_request_flags(usbd_device_record *dev, const usb_device_request *req,
    void *data, uint16_t flags, int *actlen, uint32_t timeout);
usbd_status usbd_do_request_flags_pipe(usbd_device_record *dev, usbd_pipe_record *pipe,
    const usb_device_request *req, void *data, uint16_t flags, int *actlen,
    uint32_t timeout);
bool usbd_xfer_isread(const usbd_xfer_record *xfer);
void usbd_get_xfer_status(usbd_xfer_record *xfer, void **priv, void **buffer, uint32_t *count,
    usbd_status *status);
// Starts a request whose transfer frees itself when done.
usbd_status usbd_do_request_async(usbd_device_record *dev, const usb_device_request *req,
    void *data);
usbd_status usbd_clear_endpoint_stall(usbd_pipe_record *pipe);
usbd_status usbd_clear_endpoint_stall_async(usbd_pipe_record *pipe);
// Transfers the caller sleeps for, interruptibly (USBD_INTERRUPTED and
// the pipe aborted on a signal); *size in: the length, out: what moved.
usbd_status usbd_bulk_transfer(usbd_xfer_record *xfer, usbd_pipe_record *pipe, uint16_t flags,
    uint32_t timeout, void *buf, uint32_t *size, const char *wmesg);
usbd_status usbd_intr_transfer(usbd_xfer_record *xfer, usbd_pipe_record *pipe, uint16_t flags,
    uint32_t timeout, void *buf, uint32_t *size, const char *wmesg);
const usb_config_descriptor *usbd_get_config_descriptor(usbd_device_record *dev);
const usb_device_descriptor *usbd_get_device_descriptor(usbd_device_record *dev);
const usb_interface_descriptor *usbd_get_interface_descriptor(usbd_interface_record *iface);
int usbd_get_speed(usbd_device_record *dev);
const uint32_t *usbd_get_quirks(usbd_device_record *dev);
usbd_device_record *usbd_interface2device_handle(usbd_interface_record *iface);
usbd_device_record *usbd_pipe2device_handle(usbd_pipe_record *pipe);
int usbd_get_interface_altindex(usbd_interface_record *iface);
// Looks at the interface's host controller once (completions without
// interrupts, as a dump runs).
void usbd_dopoll(usbd_interface_record *iface);
// Asks the bus's explore thread to look at the hub tree.
void usb_needs_explore(usbd_device_record *dev);
// Queues the task for the "usbtask" thread unless it is queued already,
// and wakes the thread; usb_rem_task takes it off if it is still queued.
void usb_add_task(usbd_device_record *dev, usb_task *task);
void usb_rem_task(usbd_device_record *dev, usb_task *task);
// The thread comes with the first bus and goes with the last.
void usb_task_thread_start();
void usb_task_thread_stop();

// Standard requests.
void usb_request(usb_device_request *req, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, uint16_t length);
usbd_status usbd_get_desc(usbd_device_record *dev, uint8_t type, uint8_t index, uint32_t len,
    void *desc);
usbd_status usbd_get_device_desc(usbd_device_record *dev, usb_device_descriptor *d);
usbd_status usbd_get_config_desc(usbd_device_record *dev, int confidx, usb_config_descriptor *d);
usbd_status usbd_set_address(usbd_device_record *dev, int addr);
usbd_status usbd_set_config(usbd_device_record *dev, int conf);
// Selects an alternate setting of an interface without open pipes
// (USBD_IN_USE otherwise): the record follows it, then the device.
usbd_status usbd_set_interface(usbd_interface_record *iface, int altidx);
usbd_status usbd_get_device_status(usbd_device_record *dev, uint16_t *status);
usbd_status usbd_get_hub_descriptor(usbd_device_record *dev, usb_hub_descriptor *hd, uint32_t len,
    int *actlen);
usbd_status usbd_get_port_status(usbd_device_record *dev, int port, usb_port_status *ps);
usbd_status usbd_set_port_feature(usbd_device_record *dev, int port, uint16_t sel);
usbd_status usbd_clear_port_feature(usbd_device_record *dev, int port, uint16_t sel);
usbd_status usbd_get_string_desc(usbd_device_record *dev, int sindex, int langid,
    usb_string_descriptor *sdesc, int *sizep);
usbd_status usbd_get_string(usbd_device_record *dev, int si, char *buf);
void usbd_trim_spaces(char *s);
// The manufacturer and product texts (USB_MAX_STRING_LEN each), read from
// the device with usedev, else or when empty made of the numbers.
void usbd_devinfo_vp(usbd_device_record *dev, char *v, char *p, int usedev);
constexpr unsigned USBD_DEVINFO_LEN = 1024;
// One line describing the device, into USBD_DEVINFO_LEN bytes.
void usbd_devinfo(usbd_device_record *dev, int showclass, char *buf);
// The report descriptor of a HID interface, in memory of type mem that
// the caller frees.
usbd_status usbd_read_report_desc(usbd_interface_record *ifc, void **descp, int *sizep,
    malloc_type *mem);
usbd_status usbd_open_pipe_intr(usbd_interface_record *iface, uint8_t address, uint8_t flags,
    usbd_pipe_record **pipe, void *priv, void *buffer, uint32_t len, usbd_callback cb, int ival);

// Enumeration and configuration.
usbd_status usbd_new_device(device_t parent, usbd_bus_record *bus, int depth, int speed, int port,
    usbd_port_record *up);
usbd_status usbd_probe_and_attach(device_t parent, usbd_device_record *dev, int port, int addr);
usbd_status usbd_set_config_index(usbd_device_record *dev, int index, int msg);
usbd_status usbd_set_config_no(usbd_device_record *dev, int no, int msg);
usbd_status usbd_fill_iface_data(usbd_device_record *dev, int ifaceidx, int altidx);
void usbd_free_iface_data(usbd_device_record *dev, int ifaceidx);
usbd_status usbd_reload_device_desc(usbd_device_record *dev);
void usbd_remove_device(usbd_device_record *dev, usbd_port_record *up);
void usb_disconnect_port(usbd_port_record *up, device_t parent);
void usb_free_device(usbd_device_record *dev);
int usbd_getnewaddr(usbd_bus_record *bus);
void usbd_delay_ms(usbd_device_record *dev, unsigned ms);
void usb_delay_ms(usbd_bus_record *bus, unsigned ms);
usbd_status usbd_reset_port(usbd_device_record *hub, int port, usb_port_status *ps);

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
