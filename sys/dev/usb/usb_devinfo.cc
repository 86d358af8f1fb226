// The device-information record of a device, as the control devices and
// the event queue hand it to user programs.

#include "dev/usb/usb_ioctl.h"
#include "dev/usb/usbvar.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Builds one fixed-size snapshot from what the stack already holds about a device: its identity
// from the device descriptor, the names of attached drivers and, for a hub, one byte per port. The
// vendor and product strings come from usbd_devinfo_vp, which is passed usedev. Zeroing the record
// first leaves unused names, ports and padding as zeros.
void
usbd_fill_deviceinfo(usbd_device_record *dev, usb_device_info *di, int usedev)
{
	usb_softc *sc = static_cast<usb_softc *>(dev->bus->usbctl);
	memset(di, 0, sizeof(*di));
	di->udi_bus = uint8_t(sc != nullptr ? device_get_unit(sc->dev) : 0);
	di->udi_addr = dev->address;
	di->udi_cookie = dev->cookie;
	uint16_t vendor = usb_getw(dev->ddesc.idVendor), product = usb_getw(dev->ddesc.idProduct);
	uint16_t release = usb_getw(dev->ddesc.bcdDevice);
	static_assert(sizeof(di->udi_vendor) >= USB_MAX_STRING_LEN &&
	    sizeof(di->udi_product) >= USB_MAX_STRING_LEN);
	usbd_devinfo_vp(dev, di->udi_vendor, di->udi_product, usedev);
	// The release is binary-coded decimal, so hex digits print it: 0x0110 becomes 1.10. The
	// longest text, ff.ff, takes 6 of the 8 bytes with its NUL.
	snprintf(di->udi_release, sizeof(di->udi_release), "%x.%02x", release >> 8,
	    release & 0xff);
	di->udi_vendorNo = vendor;
	di->udi_productNo = product;
	di->udi_releaseNo = release;
	di->udi_class = dev->ddesc.bDeviceClass;
	di->udi_subclass = dev->ddesc.bDeviceSubClass;
	di->udi_protocol = dev->ddesc.bDeviceProtocol;
	di->udi_config = dev->config;
	di->udi_speed = dev->speed;
	di->udi_power = dev->self_powered ? 0 : dev->power;
	if (dev->subdevs != nullptr)
		for (unsigned i = 0; i < USB_MAX_DEVNAMES && dev->subdevs[i] != nullptr; i++)
			if (device_is_attached(dev->subdevs[i]))
				strlcpy(di->udi_devnames[i], device_get_nameunit(dev->subdevs[i]),
				    USB_MAX_DEVNAMELEN);
	if (dev->hub != nullptr) {
		unsigned n = dev->hub->hubdesc.bNbrPorts;
		// The full port count is reported even when udi_ports holds only the first 16, so a reader
		// must bound its loop by both.
		di->udi_nports = int32_t(n);
		for (unsigned i = 0; i < n && i < USB_MAX_INFO_PORTS; i++) {
			usbd_port_record *p = &dev->hub->ports[i];
			uint16_t s = usb_getw(p->status.wPortStatus);
			// A USB address is at most 127, so it cannot be mistaken for the port codes from 0xfc
			// up.
			if (p->device != nullptr)
				di->udi_ports[i] = p->device->address;
			else if (s & UPS_PORT_ENABLED)
				di->udi_ports[i] = USB_PORT_ENABLED;
			else if (s & 0x0004)
				di->udi_ports[i] = USB_PORT_SUSPENDED;
			else if (s & UPS_PORT_POWER)
				di->udi_ports[i] = USB_PORT_POWERED;
			else
				di->udi_ports[i] = USB_PORT_DISABLED;
		}
	}
}

} // namespace kernel
