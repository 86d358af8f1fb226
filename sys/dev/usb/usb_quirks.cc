// Devices that need special treatment, by vendor, product and release.

#include "dev/usb/usbdi.h"

namespace kernel {

// Looks up a device's quirk flags by scanning a table up to the row with vendor 0 and returns a
// pointer to the flags of the first row that matches. A device with no row gets a pointer to this
// zero word, so the caller can read through the result without a null test.
const uint32_t usbd_no_quirk = 0;

namespace {

constexpr uint16_t ANY_RELEASE = 0xffff;

struct usbd_quirk_entry {
	uint16_t vendor;
	uint16_t product;
	uint16_t release;
	uint32_t flags;
};

constexpr usbd_quirk_entry usb_quirks[] = {
	{0x0458, 0x0001, 0x0100, 0x0001},
	{0x1608, 0x0001, 0x0094, UQ_SWAP_UNICODE},
	{0x04fa, 0x4201, 0x00a2, 0x0010},
	{0x04fa, 0x4201, 0x00a2, 0x0100},
	{0x04d2, 0x0070, 0x0103, 0x0010},
	{0x04d2, 0xff05, 0x0000, 0x0040},
	{0x05c7, 0x2011, 0x0110, 0x0080},
	{0x0566, 0x2802, 0x0001, 0x0080},
	{0x0711, 0x0100, 0x0102, UQ_BUS_POWERED},
	{0x0711, 0x0210, 0x0102, UQ_BUS_POWERED},
	{0x0870, 0x0001, 0x0100, UQ_ASSUME_CM_OVER_DATA},
	{0x0474, 0x0701, 0x0000, UQ_ASSUME_CM_OVER_DATA},
	{0, 0, 0, 0},
};

} // namespace

const uint32_t *
usbd_find_quirk(const usb_device_descriptor *d)
{
	uint16_t vendor = usb_getw(d->idVendor), product = usb_getw(d->idProduct);
	uint16_t release = usb_getw(d->bcdDevice);
	// A release of 0x0000 in a row is no wildcard: it matches only a device that reports 0x0000.
	for (const usbd_quirk_entry *q = usb_quirks; q->vendor != 0; q++)
		if (q->vendor == vendor && q->product == product &&
		    (q->release == release || q->release == ANY_RELEASE))
			return &q->flags;
	return &usbd_no_quirk;
}

} // namespace kernel
