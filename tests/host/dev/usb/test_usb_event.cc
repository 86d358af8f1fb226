// The control device's event queue: the newest hundred events kept in
// order, a device's detach dropping its queued driver events, and reads of
// whole records only.

#include <gtest/gtest.h>

#include "dev/usb/usb_event.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/uio.h"

using namespace kernel;

namespace {

// The queue is shared by all tests of the process, so each test empties it first.
void
drain()
{
	usb_event ue;
	while (usb_get_next_event(&ue))
		;
}

usb_event
driver_event(uint32_t cookie)
{
	usb_event ue{};
	ue.u.ue_driver.ue_cookie = cookie;
	return ue;
}

TEST(UsbEvents, QueueKeepsTheNewestHundredInOrder)
{
	drain();
	// Events 0 to 104 go in; the five oldest are pushed out, so reading starts at 5.
	for (int i = 0; i < USB_MAX_EVENTS + 5; i++) {
		usb_event ue{};
		ue.u.ue_ctrlr = i;
		usb_add_event(USB_EVENT_CTRLR_ATTACH, &ue);
	}
	EXPECT_EQ(usb_nevents_queued(), USB_MAX_EVENTS);
	usb_event ue;
	for (int i = 5; i < USB_MAX_EVENTS + 5; i++) {
		ASSERT_TRUE(usb_get_next_event(&ue));
		EXPECT_EQ(ue.ue_type, USB_EVENT_CTRLR_ATTACH);
		EXPECT_EQ(ue.u.ue_ctrlr, i);
	}
	EXPECT_FALSE(usb_get_next_event(&ue));
	EXPECT_EQ(usb_nevents_queued(), 0);
}

// Only the queued driver event with the cookie of the detached device goes: 7 is dropped, 8 stays.
TEST(UsbEvents, DeviceDetachDropsItsDriverEvents)
{
	drain();
	usb_event ue = driver_event(7);
	usb_add_event(USB_EVENT_DRIVER_ATTACH, &ue);
	ue = driver_event(8);
	usb_add_event(USB_EVENT_DRIVER_ATTACH, &ue);
	usb_event dev{};
	dev.u.ue_device.udi_addr = 2;
	dev.u.ue_device.udi_cookie = 7;
	usb_add_event(USB_EVENT_DEVICE_ATTACH, &dev);
	usb_add_event(USB_EVENT_DEVICE_DETACH, &dev);
	// The driver event of cookie 8 and both device events stay: a
	// device event holds no cookie at offset 12.
	struct { int32_t type; uint32_t word12; } want[] = {
		{USB_EVENT_DRIVER_ATTACH, 8}, {USB_EVENT_DEVICE_ATTACH, 0x0200},
		{USB_EVENT_DEVICE_DETACH, 0x0200},
	};
	for (auto &w : want) {
		ASSERT_TRUE(usb_get_next_event(&ue));
		EXPECT_EQ(ue.ue_type, w.type);
		uint32_t word;
		// The first word of the union is compared raw. In a device event the address 2 is its
		// second byte, which reads as 0x0200 on a little-endian host.
		memcpy(&word, &ue.u, sizeof(word));
		EXPECT_EQ(word, w.word12);
	}
	EXPECT_FALSE(usb_get_next_event(&ue));
}

TEST(UsbEvents, ReadsTakeWholeRecords)
{
	drain();
	// One byte more than a record, so that the read of 385 bytes has room.
	char buf[sizeof(usb_event) + 1];
	auto read = [&](int len, int flag) {
		iovec iov = {buf, size_t(len)};
		uio u = {&iov, 1, 0, len, UIO_SYSSPACE, UIO_READ, nullptr};
		return usb_event_read(&u, flag);
	};
	// With IO_NDELAY an empty queue returns at once instead of waiting for an event.
	EXPECT_EQ(read(sizeof(usb_event), IO_NDELAY), EWOULDBLOCK);
	usb_event ue = driver_event(9);
	usb_add_event(USB_EVENT_DRIVER_DETACH, &ue);
	// 383 and 385 lie on either side of the 384-byte record. The length is refused before an event
	// is taken, so the queue still holds one.
	for (int len : {383, 385, 0})
		EXPECT_EQ(read(len, IO_NDELAY), EINVAL) << len;
	EXPECT_EQ(usb_nevents_queued(), 1);
	ASSERT_EQ(read(sizeof(usb_event), IO_NDELAY), 0);
	usb_event got;
	memcpy(&got, buf, sizeof(got));
	EXPECT_EQ(got.ue_type, USB_EVENT_DRIVER_DETACH);
	EXPECT_EQ(got.u.ue_driver.ue_cookie, 9u);
	EXPECT_EQ(usb_nevents_queued(), 0);
}

} // namespace
