// Fuzz target for what a USB device tells the host while it is enumerated:
// its device, configuration, string and hub descriptors, answered by the
// stand-in controller as the core asks for them. The first byte picks the
// misbehaviour (a configuration head that differs from the whole, a device
// that stops answering) and whether the device descriptor's head is kept
// sound so the walk reaches the configuration; the second the length of
// the configuration part; then 18 bytes of device descriptor, the
// configuration, and the rest as string 1, string 0 and the hub descriptor.
// No read may leave the bytes the device sent; a failed enumeration leaves
// nothing on the bus.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../kernel/usb_standin.h"
#include "dev/usb/usb_desc.h"
#include "fuzz_once.h"

using namespace kernel;

FUZZ_TARGET(nullptr, 2, SIZE_MAX)
{
	uint8_t mode = data[0];
	size_t clen = data[1] * 2u;
	data += 2;
	size -= 2;
	// Each part in its own allocation, so a read past one is seen.
	uint8_t *ddesc = static_cast<uint8_t *>(calloc(1, 18));
	memcpy(ddesc, data, size < 18 ? size : 18);
	size_t at = size < 18 ? size : 18;
	if (!(mode & 0x01)) {
		ddesc[0] = 18;
		ddesc[1] = UDESC_DEVICE;
		ddesc[7] = 8;
		ddesc[17] = 1;
	}
	if (clen > size - at)
		clen = size - at;
	uint8_t *cdesc = static_cast<uint8_t *>(malloc(clen ? clen : 1));
	memcpy(cdesc, data + at, clen);
	at += clen;
	size_t rest = size - at;
	uint8_t *tail = static_cast<uint8_t *>(malloc(rest ? rest : 1));
	memcpy(tail, data + at, rest);

	standin::standin_bus sb;
	standin::init(&sb);
	standin::scripted_device dev;
	dev.ddesc = ddesc;
	dev.ddesc_len = 18;
	dev.cdesc = cdesc;
	dev.cdesc_len = unsigned(clen);
	dev.strings[1] = tail;
	dev.string_len[1] = unsigned(rest);
	dev.strings[0] = tail;
	dev.string_len[0] = unsigned(rest < 4 ? rest : 4);
	dev.hubdesc = tail;
	dev.hubdesc_len = unsigned(rest);
	if ((mode & 0x02) && rest >= 9)
		dev.chead = tail;
	dev.silent_after_address = (mode & 0x0c) == 0x0c;
	usbd_port_record port{};
	port.portno = 1;
	port.power = (mode & 0x10) ? 500 : 100;
	standin::plug(&sb, &dev);
	usbd_status err = usbd_new_device(nullptr, &sb.bus, 1,
	    (mode & 0x20) ? USB_SPEED_LOW : USB_SPEED_FULL, 1, &port);
	if (err == USBD_NORMAL_COMPLETION) {
		usbd_device_record *d = port.device;
		char buf[USB_MAX_STRING_LEN];
		(void)usbd_get_string(d, 1, buf);
		if (strlen(buf) >= USB_MAX_STRING_LEN)
			abort();
		for (int i = 0; d->cdesc != nullptr && i < d->cdesc->bNumInterface; i++)
			for (int e = 0; e < d->ifaces[i].idesc->bNumEndpoints; e++)
				(void)usbd_find_edesc(d->cdesc, i, 0, e);
		usb_hub_descriptor hd{};
		int actlen = 0;
		if (usbd_get_hub_descriptor(d, &hd, sizeof(hd),
		    &actlen) == USBD_NORMAL_COMPLETION &&
		    usbd_check_hub_desc(&hd, unsigned(actlen)) == USBD_NORMAL_COMPLETION) {
			if (usbd_hub_desc_len(hd.bNbrPorts) > sizeof(hd))
				abort();
			for (unsigned p = 1; p <= hd.bNbrPorts; p++)
				(void)usbd_hub_port_removable(&hd, p);
		}
		usb_disconnect_port(&port, nullptr);
	} else if (port.device != nullptr) {
		abort();
	}
	for (auto *d : sb.bus.devices)
		if (d != nullptr)
			abort();
	free(ddesc);
	free(cdesc);
	free(tail);
}
