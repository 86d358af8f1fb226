// Standard and hub-class requests on a device's default pipe, and string
// descriptors read into ASCII.

#include "dev/usb/usb_desc.h"
#include "dev/usb/usbdi.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Most calls here build a setup packet on the stack with usb_request, pass it to usbd_do_request,
// or to usbd_do_request_flags where a short reply is acceptable, and return the status. Text takes
// a longer path: usbd_get_string_desc fetches the raw descriptor, usbd_get_string picks the
// language and converts, usbd_devinfo_vp trims the result or substitutes the numeric IDs, and
// usbd_devinfo joins it all into one line. Two calls also depend on the device's stored
// configuration: usbd_set_interface swaps an interface's endpoint records, and
// usbd_read_report_desc finds its length in the configuration descriptor, which must already be
// loaded.
void
usb_request(usb_device_request *req, uint8_t type, uint8_t request, uint16_t value,
    uint16_t index, uint16_t length)
{
	req->bmRequestType = type;
	req->bRequest = request;
	usb_setw(req->wValue, value);
	usb_setw(req->wIndex, index);
	usb_setw(req->wLength, length);
}

usbd_status
usbd_get_desc(usbd_device_record *dev, uint8_t type, uint8_t index, uint32_t len, void *desc)
{
	usb_device_request req;
	// The descriptor type goes in the high byte of wValue and the index in the low byte, so
	// configuration (type 2) at index 1 is sent as 0x0201.
	usb_request(&req, UT_READ_DEVICE, UR_GET_DESCRIPTOR, uint16_t(type << 8 | index), 0,
	    uint16_t(len));
	return usbd_do_request(dev, &req, desc);
}

usbd_status
usbd_get_device_desc(usbd_device_record *dev, usb_device_descriptor *d)
{
	return usbd_get_desc(dev, UDESC_DEVICE, 0, USB_DEVICE_DESCRIPTOR_SIZE, d);
}

usbd_status
usbd_get_config_desc(usbd_device_record *dev, int confidx, usb_config_descriptor *d)
{
	// Only the fixed-size header is read, not the interface and endpoint descriptors behind it;
	// its wTotalLength gives the size of the whole set.
	usbd_status err = usbd_get_desc(dev, UDESC_CONFIG, uint8_t(confidx),
	    USB_CONFIG_DESCRIPTOR_SIZE, d);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	if (d->bDescriptorType != UDESC_CONFIG)
		return USBD_INVAL;
	return USBD_NORMAL_COMPLETION;
}

usbd_status
usbd_set_address(usbd_device_record *dev, int addr)
{
	usb_device_request req;
	usb_request(&req, UT_WRITE_DEVICE, UR_SET_ADDRESS, uint16_t(addr), 0, 0);
	return usbd_do_request(dev, &req, nullptr);
}

usbd_status
usbd_set_config(usbd_device_record *dev, int conf)
{
	usb_device_request req;
	usb_request(&req, UT_WRITE_DEVICE, UR_SET_CONFIG, uint16_t(conf), 0, 0);
	return usbd_do_request(dev, &req, nullptr);
}

usbd_status
usbd_set_interface(usbd_interface_record *iface, int altidx)
{
	// An open pipe points at one of the endpoint records freed below, so the setting can change
	// only while the interface has none.
	if (iface->pipes != nullptr)
		return USBD_IN_USE;
	// The record is rebuilt for the setting first; the old endpoints go
	// only once the new ones stand, and a failure leaves it as it was.
	usbd_interface_record old = *iface;
	usbd_status err = usbd_fill_iface_data(iface->device, iface->index, altidx);
	if (err != USBD_NORMAL_COMPLETION) {
		*iface = old;
		return err;
	}
	free(old.endpoints, M_USB);
	usb_device_request req;
	// idesc already describes the new setting here, so both numbers come from the descriptor and
	// altidx is not sent itself.
	usb_request(&req, UT_WRITE_INTERFACE, UR_SET_INTERFACE, iface->idesc->bAlternateSetting,
	    iface->idesc->bInterfaceNumber, 0);
	return usbd_do_request(iface->device, &req, nullptr);
}

usbd_status
usbd_get_device_status(usbd_device_record *dev, uint16_t *status)
{
	usb_device_request req;
	uWord w;
	usb_request(&req, UT_READ_DEVICE, UR_GET_STATUS, 0, 0, sizeof(w));
	usbd_status err = usbd_do_request(dev, &req, w);
	// The reply arrives as two little-endian bytes; on failure the caller's status is left
	// untouched.
	if (err == USBD_NORMAL_COMPLETION)
		*status = usb_getw(w);
	return err;
}

usbd_status
usbd_get_hub_descriptor(usbd_device_record *dev, usb_hub_descriptor *hd, uint32_t len, int *actlen)
{
	usb_device_request req;
	// The reply is written straight into hd, so a longer request would run past the record.
	if (len > sizeof(*hd))
		return USBD_INVAL;
	// The root hub answers to descriptor index 0.
	uint16_t value = dev->address < 2 ? 0 : uint16_t(UDESC_HUB << 8);
	usb_request(&req, UT_READ_CLASS_DEVICE, UR_GET_DESCRIPTOR, value, 0, uint16_t(len));
	return usbd_do_request_flags(dev, &req, hd, USBD_SHORT_XFER_OK, actlen,
	    USBD_DEFAULT_TIMEOUT);
}

usbd_status
usbd_get_port_status(usbd_device_record *dev, int port, usb_port_status *ps)
{
	usb_device_request req;
	usb_request(&req, UT_READ_CLASS_OTHER, UR_GET_STATUS, 0, uint16_t(port), sizeof(*ps));
	return usbd_do_request(dev, &req, ps);
}

usbd_status
usbd_set_port_feature(usbd_device_record *dev, int port, uint16_t sel)
{
	usb_device_request req;
	usb_request(&req, UT_WRITE_CLASS_OTHER, UR_SET_FEATURE, sel, uint16_t(port), 0);
	return usbd_do_request(dev, &req, nullptr);
}

usbd_status
usbd_clear_port_feature(usbd_device_record *dev, int port, uint16_t sel)
{
	usb_device_request req;
	usb_request(&req, UT_WRITE_CLASS_OTHER, UR_CLEAR_FEATURE, sel, uint16_t(port), 0);
	return usbd_do_request(dev, &req, nullptr);
}

// Reads the descriptor in two steps: the first two bytes give its length, then the same request is
// repeated for that many. sizep is set only on success, to the bytes that moved rather than to
// bLength.
usbd_status
usbd_get_string_desc(usbd_device_record *dev, int sindex, int langid, usb_string_descriptor *sdesc,
    int *sizep)
{
	usb_device_request req;
	int actlen;
	usb_request(&req, UT_READ_DEVICE, UR_GET_DESCRIPTOR, uint16_t(UDESC_STRING << 8 | sindex),
	    uint16_t(langid), 2);
	usbd_status err = usbd_do_request_flags(dev, &req, sdesc, USBD_SHORT_XFER_OK, &actlen,
	    USBD_DEFAULT_TIMEOUT);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	if (actlen < 2)
		return USBD_SHORT_XFER;
	// bLength is the device's word: never more than the record holds.
	unsigned want = sdesc->bLength;
	if (want > sizeof(*sdesc))
		want = sizeof(*sdesc);
	usb_setw(req.wLength, uint16_t(want));
	err = usbd_do_request_flags(dev, &req, sdesc, USBD_SHORT_XFER_OK, &actlen,
	    USBD_DEFAULT_TIMEOUT);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	*sizep = actlen;
	return USBD_NORMAL_COMPLETION;
}

// Empties buf before anything can fail, so an early error leaves an empty string; usbd_devinfo_vp
// ignores the status and relies on this. Index 0 means the device has no such string.
usbd_status
usbd_get_string(usbd_device_record *dev, int si, char *buf)
{
	buf[0] = '\0';
	if (si == 0)
		return USBD_INVAL;
	if (*dev->quirks & UQ_NO_STRINGS)
		return USBD_STALLED;
	usb_string_descriptor us;
	int size;
	// A langid of -1 means the language has not been asked for yet. String 0 lists the supported
	// languages and the first is taken; fewer than 4 bytes cannot hold the 2-byte header and one
	// ID. A failure stores 0, so the question is not repeated for each string.
	if (dev->langid == -1) {
		usbd_status err = usbd_get_string_desc(dev, 0, 0, &us, &size);
		if (err != USBD_NORMAL_COMPLETION || size < 4)
			dev->langid = 0;
		else
			dev->langid = int16_t(usb_getw(us.bString[0]));
	}
	usbd_status err = usbd_get_string_desc(dev, si, dev->langid, &us, &size);
	if (err != USBD_NORMAL_COMPLETION)
		return err;
	usbd_string_to_ascii(reinterpret_cast<const uint8_t *>(&us), unsigned(size),
	    (*dev->quirks & UQ_SWAP_UNICODE) != 0, buf);
	return USBD_NORMAL_COMPLETION;
}

void
usbd_devinfo_vp(usbd_device_record *dev, char *v, char *p, int usedev)
{
	v[0] = p[0] = '\0';
	if (dev == nullptr)
		return;
	if (usedev) {
		(void)usbd_get_string(dev, dev->ddesc.iManufacturer, v);
		(void)usbd_get_string(dev, dev->ddesc.iProduct, p);
		usbd_trim_spaces(v);
		usbd_trim_spaces(p);
	}
	// Catches strings that could not be read as well as those that were only spaces and were
	// trimmed to nothing.
	if (v[0] == '\0')
		snprintf(v, USB_MAX_STRING_LEN, "vendor 0x%04x", usb_getw(dev->ddesc.idVendor));
	if (p[0] == '\0')
		snprintf(p, USB_MAX_STRING_LEN, "product 0x%04x", usb_getw(dev->ddesc.idProduct));
}

void
usbd_devinfo(usbd_device_record *dev, int showclass, char *buf)
{
	char vendor[USB_MAX_STRING_LEN], product[USB_MAX_STRING_LEN];
	usbd_devinfo_vp(dev, vendor, product, 1);
	const usb_device_descriptor &dd = dev->ddesc;
	unsigned usb = usb_getw(dd.bcdUSB), rel = usb_getw(dd.bcdDevice);
	int n = snprintf(buf, USBD_DEVINFO_LEN, "%s %s", vendor, product);
	if (showclass & 1)
		n += snprintf(buf + n, USBD_DEVINFO_LEN - unsigned(n), ", class %d/%d",
		    dd.bDeviceClass, dd.bDeviceSubClass);
	// Both versions are binary-coded decimal, hence the hex formats: bcdUSB 0x0200 with bcdDevice
	// 0x0110 prints as rev 2.00/1.10.
	n += snprintf(buf + n, USBD_DEVINFO_LEN - unsigned(n), ", rev %x.%02x/%x.%02x, addr %d",
	    usb >> 8, usb & 0xff, rel >> 8, rel & 0xff, dev->address);
	if ((showclass & 2) && dev->ifaces != nullptr && dev->ifaces[0].idesc != nullptr)
		(void)snprintf(buf + n, USBD_DEVINFO_LEN - unsigned(n), ", iclass %d/%d",
		    dev->ifaces[0].idesc->bInterfaceClass,
		    dev->ifaces[0].idesc->bInterfaceSubClass);
}

} // namespace kernel

namespace kernel {

// Trims both ends in place, keeping inner spaces. With two spaces on either side of "ab c", p
// skips the first two, the rest is copied down, and e stops just after the c at offset 4. A string
// of spaces alone never enters the copy loop and becomes empty.
void
usbd_trim_spaces(char *s)
{
	if (s == nullptr)
		return;
	char *p = s;
	while (*p == ' ')
		p++;
	char *e = s;
	for (char *q = s; *p != '\0'; q++) {
		*q = *p++;
		if (*q != ' ')
			e = q + 1;
	}
	*e = '\0';
}

} // namespace kernel

namespace kernel {

usbd_status
usbd_read_report_desc(usbd_interface_record *ifc, void **descp, int *sizep, malloc_type *mem)
{
	usbd_device_record *dev = ifc->device;
	const usb_config_descriptor *cd = dev->cdesc;
	if (cd == nullptr)
		return USBD_NOT_CONFIGURED;
	// The class descriptor follows the interface's, before the next one.
	usbd_desc_iter it;
	usb_desc_iter_init(cd, &it);
	const usb_descriptor *d;
	// Matches by address, not by number, so idesc must point into this same configuration
	// descriptor. If nothing matches, d ends null, the next loop is skipped and the call returns
	// USBD_IOERROR.
	while ((d = usb_desc_iter_next(&it)) != nullptr &&
	    d != reinterpret_cast<const usb_descriptor *>(ifc->idesc))
		;
	const uint8_t *hid = nullptr;
	while (d != nullptr && (d = usb_desc_iter_next(&it)) != nullptr &&
	    d->bDescriptorType != UDESC_INTERFACE)
		if (d->bDescriptorType == UDESC_HID && d->bLength >= USB_HID_DESCRIPTOR_SIZE) {
			hid = reinterpret_cast<const uint8_t *>(d);
			break;
		}
	if (hid == nullptr)
		return USBD_IOERROR;
	// The report descriptor's length is little-endian in bytes 7 and 8: 0x41 and 0x01 give 0x141,
	// or 321 bytes.
	unsigned size = hid[7] | hid[8] << 8;
	if (size == 0)
		return USBD_INVAL;
	void *desc = malloc(size, mem, M_NOWAIT);
	if (desc == nullptr)
		return USBD_NOMEM;
	usb_device_request req;
	usb_request(&req, UT_READ_INTERFACE, UR_GET_DESCRIPTOR, uint16_t(UDESC_REPORT << 8),
	    ifc->idesc->bInterfaceNumber, uint16_t(size));
	usbd_status err = usbd_do_request(dev, &req, desc);
	if (err != USBD_NORMAL_COMPLETION) {
		// Ownership passes to the caller only on success; here the buffer is released and descp
		// and sizep stay unset.
		free(desc, mem);
		return err;
	}
	*descp = desc;
	*sizep = int(size);
	return USBD_NORMAL_COMPLETION;
}

} // namespace kernel
