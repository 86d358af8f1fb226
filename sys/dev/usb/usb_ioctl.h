#pragma once
// The records user programs exchange with the "usb" and "usbN" devices.

#include "dev/usb/usb.h"
#include "sys/user_ptr.h"

namespace kernel {

constexpr unsigned USB_MAX_DEVNAMES = 4;
constexpr unsigned USB_MAX_DEVNAMELEN = 16;
constexpr unsigned USB_MAX_INFO_PORTS = 16;

struct usb_device_info {
	uint8_t udi_bus;
	uint8_t udi_addr;
	uint8_t udi_pad0[2];
	uint32_t udi_cookie;
	char udi_product[128];
	char udi_vendor[128];
	char udi_release[8];
	uint16_t udi_productNo;
	uint16_t udi_vendorNo;
	uint16_t udi_releaseNo;
	uint8_t udi_class;
	uint8_t udi_subclass;
	uint8_t udi_protocol;
	uint8_t udi_config;
	uint8_t udi_speed;
	uint8_t udi_pad1;
	int32_t udi_power;
	int32_t udi_nports;
	char udi_devnames[USB_MAX_DEVNAMES][USB_MAX_DEVNAMELEN];
	uint8_t udi_ports[USB_MAX_INFO_PORTS];
};
static_assert(sizeof(usb_device_info) == 372);
static_assert(offsetof(usb_device_info, udi_release) == 264);
static_assert(offsetof(usb_device_info, udi_power) == 284);
static_assert(offsetof(usb_device_info, udi_devnames) == 292);
static_assert(offsetof(usb_device_info, udi_ports) == 356);

// What a port holds when no device is on it.
enum : uint8_t {
	USB_PORT_ENABLED = 0xff,
	USB_PORT_SUSPENDED = 0xfe,
	USB_PORT_POWERED = 0xfd,
	USB_PORT_DISABLED = 0xfc,
};

struct usb_ctl_request {
	int32_t ucr_addr;
	usb_device_request ucr_request;
	user_ptr<void> ucr_data;
	int32_t ucr_flags;
	int32_t ucr_actlen;
};
static_assert(sizeof(usb_ctl_request) == 24);

enum : u_long {
	USB_REQUEST = 0xc0185501,
	USB_DISCOVER = 0x20005503,
	USB_DEVICEINFO = 0xc1745504,
	USB_DEVICESTATS = 0x40105505,
	USB_SETSIGNAL = 0x80045506,
};
constexpr uint32_t USB_MAX_REQUEST_LEN = 32768;

struct usbd_device_record;
struct usbd_bus_record;
// The control request of USB_REQUEST to a device of the bus; fflag is the
// open node's, which must allow writing.
int usb_do_ctl_request(usbd_bus_record *bus, usb_ctl_request *ur, int fflag);
// Fills the record of a device; with usedev its strings are read from it.
void usbd_fill_deviceinfo(usbd_device_record *dev, usb_device_info *di, int usedev);

} // namespace kernel
