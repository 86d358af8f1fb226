// Fuzz target for the control request a program sends through "usbN"
// (USB_REQUEST), as the record and the device's answer arrive: a device
// enumerated on the stand-in controller for each input, then the
// program's 24-byte record (address, request, data pointer, flags) from
// the input, the node's open mode from the first byte, and for a class or
// vendor request the device's status and answer from the rest. The
// program's buffer gets no byte past what the device sent, a read gets
// the device's own bytes, the length the record reports is within the
// request, and the device is gone from the bus at the end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../kernel/usb_standin.h"
#include "dev/usb/usb_ioctl.h"
#include "fuzz_once.h"
#include "machine/host_uaccess.h"
#include "sys/errno.h"
#include "sys/fcntl.h"

using namespace kernel;

namespace {

const uint8_t ddesc[18] = {18, UDESC_DEVICE, 0x10, 0x01, 0xff, 0, 0, 8, 0x34, 0x12, 0x01, 0x00,
	0x00, 0x01, 0, 0, 0, 1};
const uint8_t cdesc[18] = {9, UDESC_CONFIG, 18, 0, 1, 1, 0, 0x80, 50,
	9, UDESC_INTERFACE, 0, 0, 0, 0xff, 0, 0, 0};

// The device's answer to a class or vendor request.
struct answer_script {
	const uint8_t *p = nullptr;
	size_t n = 0;
	std::vector<uint8_t> sent;	// what the device put in the buffer
};
answer_script script;

usbd_status
script_request(standin::scripted_device *, usbd_xfer_record *xfer)
{
	static constexpr usbd_status st[4] = {USBD_NORMAL_COMPLETION, USBD_STALLED, USBD_IOERROR,
		USBD_TIMEOUT};
	uint8_t s = script.n > 0 ? script.p[0] : 0;
	const uint8_t *bytes = script.n > 0 ? script.p + 1 : nullptr;
	size_t have = script.n > 0 ? script.n - 1 : 0;
	auto *mem = static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer));
	if (usbd_xfer_isread(xfer)) {
		uint32_t n = uint32_t(have < xfer->length ? have : xfer->length);
		if ((s & 4) != 0 && n > 0)
			n = n / 2;	// short
		if (n > 0)
			memcpy(mem, bytes, n);
		script.sent.assign(bytes, bytes + n);
		xfer->actlen = n;
	} else {
		xfer->actlen = xfer->length;
	}
	return st[s & 3];
}

const standin::scripted_ops ops = {script_request, nullptr};

} // namespace

FUZZ_TARGET(nullptr, 1 + sizeof(usb_ctl_request), SIZE_MAX)
{
	int fflag = (data[0] & 1) ? FREAD : FREAD | FWRITE;
	usb_ctl_request ur;
	memcpy(&ur, data + 1, sizeof(ur));
	script.p = data + 1 + sizeof(ur);
	script.n = size - 1 - sizeof(ur);
	script.sent.clear();

	standin::standin_bus sb;
	standin::init(&sb);
	standin::scripted_device dev;
	dev.ddesc = ddesc;
	dev.ddesc_len = sizeof(ddesc);
	dev.cdesc = cdesc;
	dev.cdesc_len = sizeof(cdesc);
	dev.ops = &ops;
	usbd_port_record port{};
	port.portno = 1;
	port.power = 100;
	standin::plug(&sb, &dev);
	if (usbd_new_device(nullptr, &sb.bus, 1, USB_SPEED_FULL, 1, &port) != USBD_NORMAL_COMPLETION)
		abort();

	// The program's buffer, with a guard past the request's length.
	constexpr size_t guard = 16;
	uint32_t len = usb_getw(ur.ucr_request.wLength);
	std::vector<uint8_t> user(len + guard, 0xee);
	for (size_t i = 0; i < len; i++)
		user[i] = uint8_t(i * 7);
	const std::vector<uint8_t> before = user;
	ur.ucr_data = host_user_ptr(static_cast<void *>(user.data()));
	ur.ucr_actlen = -1;
	int error = usb_do_ctl_request(&sb.bus, &ur, fflag);
	switch (error) {
	case 0:
	case EINVAL:
	case EPERM:
	case EIO:
		break;
	default:
		abort();
	}
	if (error == EPERM && (fflag & FWRITE) != 0)
		abort();
	bool read = (ur.ucr_request.bmRequestType & UT_READ) != 0;
	if (error == 0 || error == EIO) {
		if (ur.ucr_actlen < 0 || uint32_t(ur.ucr_actlen) > len)
			abort();
	}
	// Past what the device sent the buffer is the program's own.
	size_t got = error == 0 && read ? size_t(ur.ucr_actlen) : 0;
	for (size_t i = got; i < user.size(); i++)
		if (user[i] != before[i])
			abort();
	if (got > 0 && !script.sent.empty() &&
	    (script.sent.size() != got || memcmp(user.data(), script.sent.data(), got) != 0))
		abort();
	usb_disconnect_port(&port, nullptr);
	for (auto *d : sb.bus.devices)
		if (d != nullptr)
			abort();
}
