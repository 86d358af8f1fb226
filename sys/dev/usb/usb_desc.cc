// Descriptor walks inside the bytes a device sent.

#include "dev/usb/usb_desc.h"
#include "dev/usb/usbdi.h"
#include "sys/systm.h"

namespace kernel {

// Steps through a chain of variable-length descriptors by adding each bLength to the current
// position, and hands out pointers into the caller's buffer, which must outlive them.
// usb_find_desc runs on the iterator pair, while usbd_find_edesc takes the interface from
// usbd_find_idesc and then counts endpoints with usbd_next_edesc. The string and hub helpers work
// on separate buffers and join in no walk.
void
usb_desc_iter_init(const usb_config_descriptor *cd, usbd_desc_iter *iter)
{
	iter->cur = reinterpret_cast<const uint8_t *>(cd);
	iter->end = iter->cur + usb_getw(cd->wTotalLength);
}

// A malformed descriptor leaves cur where it is, so a further call fails the same way instead of
// skipping ahead. A returned descriptor may be shorter than the type it claims, so bLength must be
// checked before its fields are used.
const usb_descriptor *
usb_desc_iter_next(usbd_desc_iter *iter)
{
	if (iter->cur == iter->end)
		return nullptr;
	size_t left = size_t(iter->end - iter->cur);
	if (left < 4) {
		printf("usb_desc_iter_next: bad descriptor\n");
		return nullptr;
	}
	auto *desc = reinterpret_cast<const usb_descriptor *>(iter->cur);
	if (desc->bLength == 0) {
		printf("usb_desc_iter_next: descriptor length = 0\n");
		return nullptr;
	}
	if (desc->bLength > left) {
		printf("usb_desc_iter_next: descriptor length too large\n");
		return nullptr;
	}
	// bLength is at most left, so cur can land on end but not pass it, which the equality test
	// above relies on.
	iter->cur += desc->bLength;
	return desc;
}

const usb_descriptor *
usb_find_desc(usbd_device_record *dev, int type, int subtype)
{
	const usb_config_descriptor *cd = dev->cdesc;
	if (cd == nullptr)
		return nullptr;
	usbd_desc_iter it;
	usb_desc_iter_init(cd, &it);
	const usb_descriptor *d;
	// The walk starts at the configuration descriptor itself, so that one can match too.
	while ((d = usb_desc_iter_next(&it)) != nullptr)
		if (d->bDescriptorType == type && (subtype == USBD_SUBTYPE_ANY ||
		    (d->bLength >= 3 && reinterpret_cast<const uint8_t *>(d)[2] == subtype)))
			return d;
	return nullptr;
}

// ifaceidx counts interfaces in order of appearance and is not bInterfaceNumber: interface numbers
// 2, 2, 5 are found as (0, 0), (0, 1) and (1, 0).
const usb_interface_descriptor *
usbd_find_idesc(const usb_config_descriptor *cd, int ifaceidx, int altidx)
{
	const uint8_t *p = reinterpret_cast<const uint8_t *>(cd);
	const uint8_t *end = p + usb_getw(cd->wTotalLength);
	// No uint8_t equals -1, so the first interface descriptor counts as a change and gets index 0.
	int curidx = -1, lastidx = -1, curaidx = 0;
	while (p < end) {
		auto *d = reinterpret_cast<const usb_interface_descriptor *>(p);
		// A descriptor's first two bytes must lie inside before they
		// are read, and its whole length before it is used.
		if (size_t(end - p) < 2 || d->bLength == 0 || d->bLength > size_t(end - p))
			break;
		p += d->bLength;
		if (d->bDescriptorType != UDESC_INTERFACE ||
		    d->bLength < sizeof(usb_interface_descriptor))
			continue;
		if (d->bInterfaceNumber != lastidx) {
			lastidx = d->bInterfaceNumber;
			curidx++;
			curaidx = 0;
		} else {
			curaidx++;
		}
		if (ifaceidx == curidx && altidx == curaidx)
			return d;
	}
	return nullptr;
}

const char *
usbd_edesc_error_text(usbd_edesc_error e)
{
	switch (e) {
	case USBD_EDESC_ZERO_LENGTH:
		return "0 length";
	case USBD_EDESC_IFACE:
		return "iface desc";
	case USBD_EDESC_OUT_OF_DATA:
		return "out of data";
	default:
		return "";
	}
}

// Descriptors of other types are stepped over. On USBD_EDESC_IFACE *pos is already past the
// interface descriptor; on the other failures it stays where the walk stopped. *edp is written
// only on success.
usbd_edesc_error
usbd_next_edesc(const usb_config_descriptor *cd, unsigned *pos,
    const usb_endpoint_descriptor **edp)
{
	const uint8_t *base = reinterpret_cast<const uint8_t *>(cd);
	unsigned end = usb_getw(cd->wTotalLength);
	for (;;) {
		// Testing *pos >= end first keeps the unsigned subtraction from wrapping.
		if (*pos >= end || end - *pos < 2)
			return USBD_EDESC_OUT_OF_DATA;
		auto *d = reinterpret_cast<const usb_descriptor *>(base + *pos);
		if (d->bLength == 0)
			return USBD_EDESC_ZERO_LENGTH;
		if (d->bLength > end - *pos)
			return USBD_EDESC_OUT_OF_DATA;	// truncated: nothing follows it
		*pos += d->bLength;
		if (d->bDescriptorType == UDESC_INTERFACE)
			return USBD_EDESC_IFACE;
		if (d->bDescriptorType == UDESC_ENDPOINT &&
		    d->bLength >= sizeof(usb_endpoint_descriptor)) {
			*edp = reinterpret_cast<const usb_endpoint_descriptor *>(d);
			return USBD_EDESC_FOUND;
		}
	}
}

const usb_endpoint_descriptor *
usbd_find_edesc(const usb_config_descriptor *cd, int ifaceidx, int altidx, int endptidx)
{
	const usb_interface_descriptor *d = usbd_find_idesc(cd, ifaceidx, altidx);
	if (d == nullptr || endptidx < 0 || endptidx >= d->bNumEndpoints)
		return nullptr;
	unsigned pos = unsigned(reinterpret_cast<const uint8_t *>(d) -
	    reinterpret_cast<const uint8_t *>(cd)) + d->bLength;
	const usb_endpoint_descriptor *ed = nullptr;
	// bNumEndpoints is only the device's claim, so the walk can still run into the next interface
	// or the end.
	for (int i = 0; i <= endptidx; i++)
		if (usbd_next_edesc(cd, &pos, &ed) != USBD_EDESC_FOUND)
			return nullptr;
	return ed;
}

bool
usbd_edesc_sane(const usb_endpoint_descriptor *ed, uint8_t speed)
{
	// Only the low 11 bits are the packet size: 0x1400 gives 0x400, that is 1024, which passes at
	// high speed.
	unsigned size = usb_getw(ed->wMaxPacketSize) & 0x7ff;
	unsigned type = ed->bmAttributes & UE_XFERTYPE;
	if (size == 0)
		return false;
	if (speed == USB_SPEED_HIGH)
		return size <= 1024;
	if (type == UE_ISOCHRONOUS)
		return speed == USB_SPEED_FULL && size <= 1023;
	// Control, bulk and interrupt packets of full and low speed.
	return size <= (speed == USB_SPEED_LOW ? 8u : 64u);
}

void
usbd_string_to_ascii(const uint8_t *desc, unsigned count, bool swapped, char *out)
{
	// A 2-byte header, then 2 bytes per character: 10 bytes give 4 units. Counts below 2 are set
	// apart because 0 / 2 - 1 would wrap.
	unsigned units = count >= 2 ? count / 2 - 1 : 0;
	if (units > USB_MAX_STRING_LEN - 1)
		units = USB_MAX_STRING_LEN - 1;
	char *s = out;
	for (unsigned i = 0; i < units; i++) {
		uint8_t lo = desc[2 + 2 * i], hi = desc[3 + 2 * i];
		if (hi == 0)
			*s++ = char(lo);
		else if (lo == 0 && swapped)
			*s++ = char(hi);
		else
			*s++ = '?';
	}
	*s = '\0';
}

unsigned
usbd_hub_desc_len(unsigned nports)
{
	return USB_HUB_DESCRIPTOR_SIZE + (nports + 1) / 8;
}

usbd_status
usbd_check_hub_desc(const usb_hub_descriptor *hd, unsigned actlen)
{
	if (actlen < USB_HUB_DESCRIPTOR_HEAD + 1 || hd->bDescriptorType != UDESC_HUB)
		return USBD_INVAL;
	unsigned nports = hd->bNbrPorts;
	if (nports == 0 || nports > USB_HUB_MAX_PORTS)
		return USBD_INVAL;
	// DeviceRemovable holds bits 0 (reserved) to nports.
	unsigned removable = (nports + 1 + 7) / 8;
	// 7 ports need a 1-byte bitmap, so 8 bytes in all; 8 ports need 2, so 9.
	if (USB_HUB_DESCRIPTOR_HEAD + removable > actlen ||
	    USB_HUB_DESCRIPTOR_HEAD + removable > hd->bDescLength)
		return USBD_INVAL;
	return USBD_NORMAL_COMPLETION;
}

// A set bit marks a fixed device. Port 9 is bit 1 of byte 1. The port must not exceed the
// bNbrPorts that usbd_check_hub_desc accepted, or its bit may lie outside what was read.
bool
usbd_hub_port_removable(const usb_hub_descriptor *hd, unsigned port)
{
	return !(hd->DeviceRemovable[port / 8] & (1u << (port % 8)));
}

} // namespace kernel
