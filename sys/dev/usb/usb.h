#pragma once
// The USB wire: the setup packet, the standard and hub descriptors in the
// layout devices send them (16-bit words little-endian at any alignment,
// read through usb_getw), the request and feature codes the stack sends,
// and the stack's result codes.

#include "sys/types.h"

namespace kernel {

// Result of every operation of the stack; usbd_errstr names them.
enum usbd_status : uint32_t {
	USBD_NORMAL_COMPLETION = 0,
	USBD_IN_PROGRESS = 1,
	USBD_PENDING_REQUESTS = 2,
	USBD_NOT_STARTED = 3,
	USBD_INVAL = 4,
	USBD_NOMEM = 5,
	USBD_CANCELLED = 6,
	USBD_BAD_ADDRESS = 7,
	USBD_IN_USE = 8,
	USBD_NO_ADDR = 9,
	USBD_SET_ADDR_FAILED = 10,
	USBD_NO_POWER = 11,
	USBD_TOO_DEEP = 12,
	USBD_IOERROR = 13,
	USBD_NOT_CONFIGURED = 14,
	USBD_TIMEOUT = 15,
	USBD_SHORT_XFER = 16,
	USBD_STALLED = 17,
	USBD_INTERRUPTED = 18,
};

const char *usbd_errstr(usbd_status err);

using uWord = uint8_t[2];

inline uint16_t
usb_getw(const uWord w)
{
	return uint16_t(w[0] | (w[1] << 8));
}

inline void
usb_setw(uWord w, uint16_t v)
{
	w[0] = uint8_t(v);
	w[1] = uint8_t(v >> 8);
}

using uDWord = uint8_t[4];

inline uint32_t
usb_getdw(const uDWord w)
{
	return uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;
}

inline void
usb_setdw(uDWord w, uint32_t v)
{
	w[0] = uint8_t(v);
	w[1] = uint8_t(v >> 8);
	w[2] = uint8_t(v >> 16);
	w[3] = uint8_t(v >> 24);
}

struct usb_device_request {
	uint8_t bmRequestType;
	uint8_t bRequest;
	uWord wValue;
	uWord wIndex;
	uWord wLength;
};
static_assert(sizeof(usb_device_request) == 8);

// bmRequestType: direction, kind and recipient.
enum : uint8_t {
	UT_READ = 0x80,
	UT_WRITE = 0x00,
	UT_CLASS = 0x20,
	UT_DEVICE = 0x00,
	UT_INTERFACE = 0x01,
	UT_ENDPOINT = 0x02,
	UT_OTHER = 0x03,
	UT_READ_DEVICE = UT_READ | UT_DEVICE,
	UT_WRITE_DEVICE = UT_WRITE | UT_DEVICE,
	UT_READ_INTERFACE = UT_READ | UT_INTERFACE,
	UT_WRITE_INTERFACE = UT_WRITE | UT_INTERFACE,
	UT_READ_ENDPOINT = UT_READ | UT_ENDPOINT,
	UT_WRITE_ENDPOINT = UT_WRITE | UT_ENDPOINT,
	UT_READ_CLASS_DEVICE = UT_READ | UT_CLASS | UT_DEVICE,
	UT_WRITE_CLASS_DEVICE = UT_WRITE | UT_CLASS | UT_DEVICE,
	UT_READ_CLASS_INTERFACE = UT_READ | UT_CLASS | UT_INTERFACE,
	UT_WRITE_CLASS_INTERFACE = UT_WRITE | UT_CLASS | UT_INTERFACE,
	UT_READ_CLASS_OTHER = UT_READ | UT_CLASS | UT_OTHER,
	UT_WRITE_CLASS_OTHER = UT_WRITE | UT_CLASS | UT_OTHER,
};

// Standard requests.
enum : uint8_t {
	UR_GET_STATUS = 0,
	UR_CLEAR_FEATURE = 1,
	UR_SET_FEATURE = 3,
	UR_SET_ADDRESS = 5,
	UR_GET_DESCRIPTOR = 6,
	UR_SET_DESCRIPTOR = 7,
	UR_GET_CONFIG = 8,
	UR_SET_CONFIG = 9,
	UR_GET_INTERFACE = 10,
	UR_SET_INTERFACE = 11,
	UR_SYNCH_FRAME = 12,
};

// GET_STATUS of a device.
enum : uint8_t { UDS_SELF_POWERED = 0x01 };

// Descriptor types.
enum : uint8_t {
	UDESC_DEVICE = 1,
	UDESC_CONFIG = 2,
	UDESC_STRING = 3,
	UDESC_INTERFACE = 4,
	UDESC_ENDPOINT = 5,
	UDESC_HID = 0x21,
	UDESC_REPORT = 0x22,
	UDESC_HUB = 0x29,
};

// Features.
enum : uint16_t {
	UF_ENDPOINT_HALT = 0,
	UHF_PORT_ENABLE = 1,
	UHF_PORT_SUSPEND = 2,
	UHF_PORT_RESET = 4,
	UHF_PORT_POWER = 8,
	UHF_C_PORT_CONNECTION = 16,
	UHF_C_PORT_ENABLE = 17,
	UHF_C_PORT_OVER_CURRENT = 19,
	UHF_C_PORT_RESET = 20,
};

// wPortStatus and wPortChange bits.
enum : uint16_t {
	UPS_CURRENT_CONNECT_STATUS = 0x0001,
	UPS_PORT_ENABLED = 0x0002,
	UPS_SUSPEND = 0x0004,
	UPS_OVERCURRENT_INDICATOR = 0x0008,
	UPS_RESET = 0x0010,
	UPS_PORT_POWER = 0x0100,
	UPS_LOW_SPEED = 0x0200,
	UPS_HIGH_SPEED = 0x0400,
	UPS_C_CONNECT_STATUS = 0x0001,
	UPS_C_PORT_ENABLED = 0x0002,
	UPS_C_OVERCURRENT_INDICATOR = 0x0008,
	UPS_C_PORT_RESET = 0x0010,
};

enum : uint8_t {
	USB_SPEED_LOW = 1,
	USB_SPEED_FULL = 2,
	USB_SPEED_HIGH = 3,
};

// Endpoint address and attributes.
enum : uint8_t {
	UE_DIR_IN = 0x80,
	UE_ADDR = 0x0f,
	UE_XFERTYPE = 0x03,
	UE_CONTROL = 0,
	UE_ISOCHRONOUS = 1,
	UE_BULK = 2,
	UE_INTERRUPT = 3,
};

enum : uint8_t {
	UC_SELF_POWERED = 0x40,
	UC_BUS_POWERED = 0x80,
	UCLASS_HUB = 9,
	USB_MAX_DEVICES = 128,
	USB_START_ADDR = 0,
	USB_MAX_POWER_UNIT = 2,	// bMaxPower counts 2 mA
};

struct usb_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bDescriptorSubtype;
};
static_assert(sizeof(usb_descriptor) == 3);

struct usb_device_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uWord bcdUSB;
	uint8_t bDeviceClass;
	uint8_t bDeviceSubClass;
	uint8_t bDeviceProtocol;
	uint8_t bMaxPacketSize;
	uWord idVendor;
	uWord idProduct;
	uWord bcdDevice;
	uint8_t iManufacturer;
	uint8_t iProduct;
	uint8_t iSerialNumber;
	uint8_t bNumConfigurations;
};
static_assert(sizeof(usb_device_descriptor) == 18);
constexpr unsigned USB_DEVICE_DESCRIPTOR_SIZE = 18;
// The part every device must answer before its packet size is known.
constexpr unsigned USB_MAX_IPACKET = 8;

struct usb_config_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uWord wTotalLength;
	uint8_t bNumInterface;
	uint8_t bConfigurationValue;
	uint8_t iConfiguration;
	uint8_t bmAttributes;
	uint8_t bMaxPower;
};
static_assert(sizeof(usb_config_descriptor) == 9);
constexpr unsigned USB_CONFIG_DESCRIPTOR_SIZE = 9;
// A HID class descriptor up to the length of its first class descriptor.
constexpr unsigned USB_HID_DESCRIPTOR_SIZE = 9;

struct usb_interface_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bInterfaceNumber;
	uint8_t bAlternateSetting;
	uint8_t bNumEndpoints;
	uint8_t bInterfaceClass;
	uint8_t bInterfaceSubClass;
	uint8_t bInterfaceProtocol;
	uint8_t iInterface;
};
static_assert(sizeof(usb_interface_descriptor) == 9);

struct usb_endpoint_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uint8_t bEndpointAddress;
	uint8_t bmAttributes;
	uWord wMaxPacketSize;
	uint8_t bInterval;
};
static_assert(sizeof(usb_endpoint_descriptor) == 7);

struct usb_string_descriptor {
	uint8_t bLength;
	uint8_t bDescriptorType;
	uWord bString[126];
};
static_assert(sizeof(usb_string_descriptor) == 254);
// usbd_get_string's buffer: 126 characters and the NUL.
constexpr unsigned USB_MAX_STRING_LEN = 127;

// A hub descriptor: a 7-byte head, then DeviceRemovable and
// PortPowerCtrlMask, (ports + 1 + 7) / 8 bytes each.
struct usb_hub_descriptor {
	uint8_t bDescLength;
	uint8_t bDescriptorType;
	uint8_t bNbrPorts;
	uWord wHubCharacteristics;
	uint8_t bPwrOn2PwrGood;
	uint8_t bHubContrCurrent;
	uint8_t DeviceRemovable[32];
	uint8_t PortPowerCtrlMask[1];
};
static_assert(sizeof(usb_hub_descriptor) == 40);
constexpr unsigned USB_HUB_DESCRIPTOR_SIZE = 9;
constexpr unsigned USB_HUB_DESCRIPTOR_HEAD = 7;
constexpr unsigned USB_HUB_MAX_PORTS = 127;

struct usb_port_status {
	uWord wPortStatus;
	uWord wPortChange;
};
static_assert(sizeof(usb_port_status) == 4);

} // namespace kernel
