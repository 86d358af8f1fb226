// The control request a program sends through "usbN": the device's answer
// reaches the program whatever transfer flags it names, the device gets
// the program's bytes, and nothing else of the kernel's memory goes either
// way; a node opened read-only sends nothing.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/usb/usb_ioctl.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "machine/host_uaccess.h"
#include "../../../kernel/usb_standin.h"

using namespace kernel;

namespace {

const std::vector<uint8_t> plain_device = {
	18, UDESC_DEVICE, 0x10, 0x01, 0xff, 0, 0, 8, 0x34, 0x12, 0x01, 0x00, 0x00, 0x01,
	0, 0, 0, 1};
const std::vector<uint8_t> plain_config = {
	9, UDESC_CONFIG, 18, 0, 1, 1, 0, 0x80, 50,
	9, UDESC_INTERFACE, 0, 0, 0, 0xff, 0, 0, 0};

constexpr uint8_t CLASS_RQ = 0x42;

// A class request answers `answer` bytes of its pattern, and a class
// write is kept as the device saw it.
struct Gadget {
	unsigned answer = 0;
	std::vector<uint8_t> written;
};

usbd_status
gadget_request(standin::scripted_device *d, usbd_xfer_record *xfer)
{
	auto *g = static_cast<Gadget *>(d->ctx);
	if (xfer->request.bRequest != CLASS_RQ)
		return USBD_STALLED;
	auto *mem = static_cast<uint8_t *>(usbd_xfer_dma_kaddr(xfer));
	if (xfer->request.bmRequestType == UT_READ_CLASS_INTERFACE) {
		unsigned n = g->answer < xfer->length ? g->answer : xfer->length;
		for (unsigned i = 0; i < n; i++)
			mem[i] = uint8_t(0xa0 + i);
		xfer->actlen = n;
		return USBD_NORMAL_COMPLETION;
	}
	g->written.assign(mem, mem + xfer->length);
	xfer->actlen = xfer->length;
	return USBD_NORMAL_COMPLETION;
}

const standin::scripted_ops gadget_ops = {gadget_request, nullptr};

struct UsbRequest : ::testing::Test {
	standin::standin_bus sb;
	standin::scripted_device dev;
	Gadget gadget;
	usbd_port_record port{};

	void SetUp() override
	{
		standin::init(&sb);
		port.portno = 1;
		port.power = 100;
		dev.ddesc = plain_device.data();
		dev.ddesc_len = unsigned(plain_device.size());
		dev.cdesc = plain_config.data();
		dev.cdesc_len = unsigned(plain_config.size());
		dev.ops = &gadget_ops;
		dev.ctx = &gadget;
		standin::plug(&sb, &dev);
		ASSERT_EQ(usbd_new_device(nullptr, &sb.bus, 1, USB_SPEED_FULL, 1, &port),
		    USBD_NORMAL_COMPLETION);
	}
	void TearDown() override
	{
		if (port.device != nullptr)
			usb_disconnect_port(&port, nullptr);
	}
	usb_ctl_request request(uint8_t type, uint16_t len, void *data, int32_t flags)
	{
		usb_ctl_request ur{};
		ur.ucr_addr = port.device->address;
		usb_request(&ur.ucr_request, type, CLASS_RQ, 0, 0, len);
		ur.ucr_data = host_user_ptr(data);
		ur.ucr_flags = flags;
		return ur;
	}
};

// Whatever the program names of the memory flags, the answer is copied
// to it, and no more of the buffer than the device sent.
TEST_F(UsbRequest, TheAnswerReachesTheProgramWhateverFlagsItNames)
{
	struct Case {
		const char *what;
		int32_t flags;
		unsigned answer;
		int error;
	};
	const Case cases[] = {
		{"plain", 0, 64, 0},
		{"no copy", USBD_NO_COPY, 64, 0},
		{"every flag", USBD_NO_COPY | USBD_SYNCHRONOUS | USBD_FORCE_SHORT_XFER, 64, 0},
		{"short, allowed", USBD_SHORT_XFER_OK | USBD_NO_COPY, 10, 0},
		{"short, not allowed", 0, 10, EIO},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		gadget.answer = c.answer;
		std::vector<uint8_t> user(64, 0xee);
		usb_ctl_request ur = request(UT_READ_CLASS_INTERFACE, 64, user.data(), c.flags);
		ASSERT_EQ(usb_do_ctl_request(&sb.bus, &ur, FREAD | FWRITE), c.error);
		if (c.error != 0)
			continue;
		EXPECT_EQ(ur.ucr_actlen, int(c.answer));
		for (unsigned i = 0; i < 64; i++)
			EXPECT_EQ(user[i], i < c.answer ? uint8_t(0xa0 + i) : 0xee) << i;
	}
}

TEST_F(UsbRequest, TheDeviceGetsTheProgramsBytesWhateverFlagsItNames)
{
	for (int32_t flags : {0, int32_t(USBD_NO_COPY)}) {
		SCOPED_TRACE(flags);
		std::vector<uint8_t> user(48);
		for (size_t i = 0; i < user.size(); i++)
			user[i] = uint8_t(0x30 + i);
		usb_ctl_request ur = request(UT_WRITE_CLASS_INTERFACE, 48, user.data(), flags);
		gadget.written.clear();
		ASSERT_EQ(usb_do_ctl_request(&sb.bus, &ur, FREAD | FWRITE), 0);
		EXPECT_EQ(gadget.written, user);
	}
}

// A read may change a device's state as a write does: both need a node
// opened for writing, and the device hears nothing of a refused one.
TEST_F(UsbRequest, ANodeOpenedReadOnlySendsNoRequest)
{
	gadget.answer = 8;
	for (uint8_t type : {UT_READ_CLASS_INTERFACE, UT_WRITE_CLASS_INTERFACE}) {
		SCOPED_TRACE(int(type));
		std::vector<uint8_t> user(8, 0xee);
		usb_ctl_request ur = request(type, 8, user.data(), 0);
		unsigned before = dev.requests;
		EXPECT_EQ(usb_do_ctl_request(&sb.bus, &ur, FREAD), EPERM);
		EXPECT_EQ(dev.requests, before);
		EXPECT_EQ(user, std::vector<uint8_t>(8, 0xee));
	}
}

TEST_F(UsbRequest, BadLengthsAndAddressesAreRefused)
{
	uint8_t user[4];
	usb_ctl_request ur = request(UT_READ_CLASS_INTERFACE, 4, user, 0);
	usb_setw(ur.ucr_request.wLength, USB_MAX_REQUEST_LEN + 1);
	EXPECT_EQ(usb_do_ctl_request(&sb.bus, &ur, FREAD | FWRITE), EINVAL);
	for (int32_t addr : {-1, 0, 2, int32_t(USB_MAX_DEVICES)}) {
		SCOPED_TRACE(addr);
		ur = request(UT_READ_CLASS_INTERFACE, 4, user, 0);
		ur.ucr_addr = addr;
		EXPECT_EQ(usb_do_ctl_request(&sb.bus, &ur, FREAD | FWRITE), EINVAL);
	}
}

} // namespace
