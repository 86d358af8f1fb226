#pragma once
// Walking the descriptors a device sent: the configuration descriptor's
// chain, its interface and endpoint descriptors, string descriptors turned
// into ASCII and the hub descriptor's checks. Every walk stays inside the
// length the caller holds; every length inside comes from the device.

#include "dev/usb/usb.h"

namespace kernel {

struct usbd_desc_iter {
	const uint8_t *cur;
	const uint8_t *end;
};

// The walk covers wTotalLength bytes: the caller holds that many.
void usb_desc_iter_init(const usb_config_descriptor *cd, usbd_desc_iter *iter);
// The next whole descriptor, or null at the end or at a malformed one.
const usb_descriptor *usb_desc_iter_next(usbd_desc_iter *iter);
// The first descriptor of the configuration of that type and, unless
// USBD_SUBTYPE_ANY, of that subtype (its third byte); null when none.
constexpr int USBD_SUBTYPE_ANY = -1;
struct usbd_device_record;
const usb_descriptor *usb_find_desc(usbd_device_record *dev, int type, int subtype);

// Interface descriptors are numbered by changes of bInterfaceNumber; a
// repeated number is the next alternate setting.
const usb_interface_descriptor *usbd_find_idesc(const usb_config_descriptor *cd,
    int ifaceidx, int altidx);
const usb_endpoint_descriptor *usbd_find_edesc(const usb_config_descriptor *cd,
    int ifaceidx, int altidx, int endptidx);

// Why an interface's endpoint walk stopped short.
enum usbd_edesc_error : int {
	USBD_EDESC_FOUND = 0,
	USBD_EDESC_ZERO_LENGTH,
	USBD_EDESC_IFACE,
	USBD_EDESC_OUT_OF_DATA,
};
const char *usbd_edesc_error_text(usbd_edesc_error e);
// From descriptor *pos on (an offset into cd), the next endpoint
// descriptor of the interface; *pos moves past it.
usbd_edesc_error usbd_next_edesc(const usb_config_descriptor *cd, unsigned *pos,
    const usb_endpoint_descriptor **edp);
// An endpoint the controller can run: a packet size other than 0 and
// within what the speed allows.
bool usbd_edesc_sane(const usb_endpoint_descriptor *ed, uint8_t speed);

// count bytes of a string descriptor as read (header included) into at
// most USB_MAX_STRING_LEN - 1 characters and a NUL.
void usbd_string_to_ascii(const uint8_t *desc, unsigned count, bool swapped, char *out);

// The wLength of a hub descriptor that holds both port bitmaps.
unsigned usbd_hub_desc_len(unsigned nports);
// A hub descriptor of actlen bytes as read: a hub type, 1 to
// USB_HUB_MAX_PORTS ports and its DeviceRemovable bitmap inside what was
// read.
usbd_status usbd_check_hub_desc(const usb_hub_descriptor *hd, unsigned actlen);
bool usbd_hub_port_removable(const usb_hub_descriptor *hd, unsigned port);

} // namespace kernel
