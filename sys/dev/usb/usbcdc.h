#pragma once
// The communication device class's records and requests, as they cross
// the wire.

#include <cstddef>

#include "dev/usb/usb.h"

namespace kernel {

constexpr uint8_t UDESC_CS_INTERFACE = 0x24;
enum : uint8_t { UDESCSUB_CDC_CM = 1, UDESCSUB_CDC_ACM = 2 };
constexpr uint8_t UICLASS_CDC = 2;
constexpr uint8_t UISUBCLASS_ABSTRACT_CONTROL_MODEL = 2;
constexpr uint8_t UIPROTO_CDC_AT = 1;

// bmCapabilities of the call-management descriptor.
enum : uint8_t { USB_CDC_CM_DOES_CM = 0x01, USB_CDC_CM_OVER_DATA = 0x02 };
// bmCapabilities of the abstract-control descriptor.
enum : uint8_t {
	USB_CDC_ACM_HAS_FEATURE = 0x01,
	USB_CDC_ACM_HAS_LINE = 0x02,
	USB_CDC_ACM_HAS_BREAK = 0x04,
};

// Class requests.
enum : uint8_t {
	UCDC_SET_COMM_FEATURE = 0x02,
	UCDC_SET_LINE_CODING = 0x20,
	UCDC_SET_CONTROL_LINE_STATE = 0x22,
	UCDC_SEND_BREAK = 0x23,
};
constexpr uint16_t UCDC_ABSTRACT_STATE = 1;
constexpr uint16_t UCDC_DATA_MULTIPLEXED = 0x0002;
enum : uint16_t { UCDC_LINE_DTR = 0x01, UCDC_LINE_RTS = 0x02 };
constexpr uint16_t UCDC_BREAK_ON = 0xffff, UCDC_BREAK_OFF = 0;

struct usb_cdc_line_state {
	uDWord dwDTERate;
	uint8_t bCharFormat;
	uint8_t bParityType;
	uint8_t bDataBits;
};
static_assert(sizeof(usb_cdc_line_state) == 7);
enum : uint8_t { UCDC_STOP_BIT_1 = 0, UCDC_STOP_BIT_2 = 2 };
enum : uint8_t { UCDC_PARITY_NONE = 0, UCDC_PARITY_ODD = 1, UCDC_PARITY_EVEN = 2 };

// A notification on the interrupt endpoint.
struct usb_cdc_notification {
	uint8_t bmRequestType;
	uint8_t bNotification;
	uWord wValue;
	uWord wIndex;
	uWord wLength;
	uint8_t data[16];
};
static_assert(sizeof(usb_cdc_notification) == 24);
static_assert(offsetof(usb_cdc_notification, data) == 8);
constexpr uint8_t UCDC_NOTIFICATION = 0xa1;
constexpr uint8_t UCDC_N_SERIAL_STATE = 0x20;
// The serial state's first byte.
enum : uint8_t { UCDC_N_SERIAL_DCD = 0x01, UCDC_N_SERIAL_DSR = 0x02, UCDC_N_SERIAL_RI = 0x08 };

} // namespace kernel
