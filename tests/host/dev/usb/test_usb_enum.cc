// Enumeration through the stand-in controller: a sound device is addressed,
// described and configured; every malformed descriptor, a device that
// never takes its address and one that stops answering are refused with
// their result, and nothing of them stays on the bus or the port.

#include <gtest/gtest.h>

#include <vector>

#include "dev/usb/usb_desc.h"
#include "../../../kernel/usb_standin.h"

using namespace kernel;

namespace {

// A keyboard: one interface, its HID descriptor, one interrupt endpoint.
const std::vector<uint8_t> kbd_device = {
	18, UDESC_DEVICE, 0x10, 0x01, 0, 0, 0, 8, 0x27, 0x06, 0x01, 0x00, 0x00, 0x01,
	1, 2, 0, 1};
// The lengths add up to 9 + 9 + 9 + 7 = 34, the wTotalLength in byte 2. The interface starts at
// offset 9 and the endpoint at 27; the malformed cases patch bytes by these offsets, so a change
// of layout here must be followed there.
const std::vector<uint8_t> kbd_config = {
	9, UDESC_CONFIG, 34, 0, 1, 1, 0, 0xa0, 50,
	9, UDESC_INTERFACE, 0, 0, 1, 3, 1, 1, 0,
	9, UDESC_HID, 0x11, 0x01, 0, 1, UDESC_REPORT, 63, 0,
	7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, 8, 0, 10};

// A test changes ddesc, cdesc or dev first and then calls enumerate(), which plugs the device in
// and runs the enumeration on port.
struct Enum : ::testing::Test {
	standin::standin_bus sb;
	standin::scripted_device dev;
	std::vector<uint8_t> ddesc = kbd_device, cdesc = kbd_config;
	usbd_port_record port{};

	void SetUp() override
	{
		standin::init(&sb);
		port.portno = 1;
		port.power = 100;
	}
	usbd_status enumerate()
	{
		// The scripted device keeps bare pointers into the vectors, so they are taken only now: a
		// test may have resized or replaced a vector, and its storage may have moved.
		dev.ddesc = ddesc.data();
		dev.ddesc_len = unsigned(ddesc.size());
		dev.cdesc = cdesc.data();
		dev.cdesc_len = unsigned(cdesc.size());
		standin::plug(&sb, &dev);
		return usbd_new_device(nullptr, &sb.bus, 1, USB_SPEED_FULL, 1, &port);
	}
	void expect_nothing_left()
	{
		EXPECT_EQ(port.device, nullptr);
		for (auto *d : sb.bus.devices)
			EXPECT_EQ(d, nullptr);
	}
	void TearDown() override
	{
		// After a refused enumeration there is nothing to disconnect; after a good one the
		// disconnect itself has to clear the port and the address slot.
		if (port.device != nullptr)
			usb_disconnect_port(&port, nullptr);
		expect_nothing_left();
	}
};

TEST_F(Enum, SoundDeviceIsAddressedAndConfigured)
{
	ASSERT_EQ(enumerate(), USBD_NORMAL_COMPLETION);
	usbd_device_record *d = port.device;
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->address, 1);
	EXPECT_EQ(dev.address, 1);
	EXPECT_EQ(sb.bus.devices[1], d);
	EXPECT_EQ(usb_getw(d->ddesc.idVendor), 0x0627);
	EXPECT_EQ(usb_getw(d->def_ep_desc.wMaxPacketSize), 8);
	EXPECT_EQ(d->config, 1);
	EXPECT_EQ(dev.config, 1);
	EXPECT_EQ(d->power, 100);
	ASSERT_NE(d->ifaces, nullptr);
	EXPECT_EQ(d->ifaces[0].idesc->bInterfaceClass, 3);
	ASSERT_NE(d->ifaces[0].endpoints, nullptr);
	EXPECT_EQ(d->ifaces[0].endpoints[0].edesc->bEndpointAddress, 0x81);
	EXPECT_EQ(*d->quirks, 0u);

	// A second device gets the next address and a new cookie.
	standin::scripted_device dev2;
	dev2.ddesc = ddesc.data();
	dev2.ddesc_len = unsigned(ddesc.size());
	dev2.cdesc = cdesc.data();
	dev2.cdesc_len = unsigned(cdesc.size());
	usbd_port_record port2{};
	port2.power = 100;
	standin::plug(&sb, &dev2);
	ASSERT_EQ(usbd_new_device(nullptr, &sb.bus, 1, USB_SPEED_FULL, 2, &port2),
	    USBD_NORMAL_COMPLETION);
	EXPECT_EQ(port2.device->address, 2);
	EXPECT_EQ(port2.device->cookie, d->cookie + 1);
	// port2 and dev2 are local and TearDown knows only port, so the second device must go here or
	// its slot would fail the final check.
	usb_disconnect_port(&port2, nullptr);
	EXPECT_EQ(sb.bus.devices[2], nullptr);
}

// One way to damage the sound keyboard. The damage is a plain function pointer, so the lambdas
// cannot capture and work only through their arguments.
struct malformed_case {
	const char *what;
	void (*damage)(std::vector<uint8_t> &ddesc, std::vector<uint8_t> &cdesc,
	    standin::scripted_device &dev);
	usbd_status expect;
};

// 0x2c, 0x01 is 300, low byte first. Its case pads the full descriptor to 300 bytes but leaves the
// 34 in it, so the two lengths disagree without a short transfer.
const uint8_t head_says_300[9] = {9, UDESC_CONFIG, 0x2c, 0x01, 1, 1, 0, 0xa0, 50};

// USBD_SHORT_XFER is expected where the device sends fewer bytes than asked for, USBD_INVAL where
// the bytes arrive but contradict themselves. In the configuration, byte 4 is the number of
// interfaces, byte 8 the power in 2 mA units (150 is 300 mA), byte 13 the number of endpoints,
// bytes 31 and 32 the packet size (0xff, 0x07 is 2047). With wTotalLength 12 just 3 bytes follow
// the head, too few for an interface descriptor of 9.
const malformed_case malformed[] = {
	{"device descriptor of another type",
	    [](auto &d, auto &, auto &) { d[1] = UDESC_CONFIG; }, USBD_INVAL},
	{"device descriptor shorter than 18",
	    [](auto &d, auto &, auto &) { d[0] = 17; }, USBD_INVAL},
	{"default packet size 0",
	    [](auto &d, auto &, auto &) { d[7] = 0; }, USBD_INVAL},
	{"device descriptor cut at 8 bytes",
	    [](auto &d, auto &, auto &) { d.resize(8); }, USBD_SHORT_XFER},
	{"wTotalLength below the 9-byte head",
	    [](auto &, auto &c, auto &) { c[2] = 4; }, USBD_INVAL},
	{"wTotalLength past what the device sends",
	    [](auto &, auto &c, auto &) { c[2] = 0xff; c[3] = 0xff; }, USBD_SHORT_XFER},
	{"wTotalLength that grows between the two reads",
	    [](auto &, auto &c, auto &dev) { dev.chead = head_says_300; c.resize(300); },
	    USBD_INVAL},
	{"interface descriptor of length 0",
	    [](auto &, auto &c, auto &) { c[9] = 0; }, USBD_INVAL},
	{"interface descriptor running past the end",
	    [](auto &, auto &c, auto &) { c[2] = 12; c.resize(12); }, USBD_INVAL},
	{"more interfaces than described",
	    [](auto &, auto &c, auto &) { c[4] = 2; }, USBD_INVAL},
	{"endpoint descriptor of length 0",
	    [](auto &, auto &c, auto &) { c[27] = 0; }, USBD_INVAL},
	{"endpoints cut by the next interface",
	    [](auto &, auto &c, auto &) { c[13] = 2; c.insert(c.end(), {9, UDESC_INTERFACE,
	    1, 0, 0, 3, 0, 0, 0}); c[2] = uint8_t(c.size()); }, USBD_INVAL},
	{"more endpoints than described",
	    [](auto &, auto &c, auto &) { c[13] = 5; }, USBD_INVAL},
	{"endpoint of packet size 0",
	    [](auto &, auto &c, auto &) { c[31] = 0; }, USBD_INVAL},
	{"endpoint of packet size 2047",
	    [](auto &, auto &c, auto &) { c[31] = 0xff; c[32] = 0x07; }, USBD_INVAL},
	{"300 mA on a 100 mA port",
	    [](auto &, auto &c, auto &) { c[8] = 150; }, USBD_NO_POWER},
	{"configuration of another type",
	    [](auto &, auto &c, auto &) { c[1] = UDESC_STRING; }, USBD_INVAL},
	{"device that stops answering after its address",
	    [](auto &, auto &, auto &dev) { dev.silent_after_address = true; }, USBD_TIMEOUT},
};

TEST_F(Enum, MalformedDevicesAreRefused)
{
	for (const auto &c : malformed) {
		SCOPED_TRACE(c.what);
		// gtest runs SetUp once per test, not per case, so bus and port are set up again here; the
		// new device below drops the address and flags of the case before.
		SetUp();
		dev = standin::scripted_device{};
		ddesc = kbd_device;
		cdesc = kbd_config;
		c.damage(ddesc, cdesc, dev);
		EXPECT_EQ(enumerate(), c.expect);
		// Checked per case, since the next SetUp could hide what this one left.
		expect_nothing_left();
	}
}

TEST_F(Enum, DeviceRefusingItsAddressIsRetriedWithPortResets)
{
	// A hub on address 1 whose port carries the device.
	standin::scripted_device hub;
	std::vector<uint8_t> hub_device = kbd_device;
	hub_device[4] = UCLASS_HUB;
	hub.ddesc = hub_device.data();
	hub.ddesc_len = 18;
	const uint8_t hubdesc[] = {9, UDESC_HUB, 4, 0, 0, 50, 0, 0x00, 0xff};
	hub.hubdesc = hubdesc;
	hub.hubdesc_len = sizeof(hubdesc);
	hub.cdesc = cdesc.data();
	hub.cdesc_len = unsigned(cdesc.size());
	usbd_port_record root{};
	root.power = 500;
	standin::plug(&sb, &hub);
	ASSERT_EQ(usbd_new_device(nullptr, &sb.bus, 0, USB_SPEED_FULL, 0, &root),
	    USBD_NORMAL_COMPLETION);
	// The port is reset through its parent hub, so without this link no hub would count the
	// resets. The hub holds address 1, which leaves address 2 for the device.
	port.parent = root.device;

	dev.refuse_address = true;
	EXPECT_EQ(enumerate(), USBD_SET_ADDR_FAILED);
	EXPECT_EQ(hub.port_resets, 3u);		// after the 4th, 8th and 12th try
	EXPECT_EQ(port.device, nullptr);
	EXPECT_EQ(sb.bus.devices[2], nullptr);
	// The hub's script is a local and TearDown expects an empty bus, so the hub has to be detached
	// before the body ends.
	usb_disconnect_port(&root, nullptr);
}

TEST(UsbStrings, DescriptorsFromTheDevice)
{
	// Two bytes of head precede the 16-bit characters, so 6 bytes hold two and 5 bytes hold (5 -
	// 2) / 2 = 1. With swapped the high byte comes first; without it 0, 'A' is 0x4100, which has
	// no ASCII form and becomes '?'.
	struct { std::vector<uint8_t> s; bool swapped; const char *text; } cases[] = {
		{{6, UDESC_STRING, 'A', 0, 'B', 0}, false, "AB"},
		{{6, UDESC_STRING, 0, 'A', 0, 'B'}, true, "AB"},
		{{6, UDESC_STRING, 0, 'A', 0, 'B'}, false, "??"},
		{{1}, false, ""},
		{{5, UDESC_STRING, 'A', 0, 'B'}, false, "A"},	// an odd length
	};
	for (auto &c : cases) {
		char out[USB_MAX_STRING_LEN];
		usbd_string_to_ascii(c.s.data(), unsigned(c.s.size()), c.swapped, out);
		EXPECT_STREQ(out, c.text);
	}
	// The longest descriptor the record holds fills the buffer exactly.
	std::vector<uint8_t> longest(sizeof(usb_string_descriptor), 'x');
	// The spare bytes filled with '#' reveal a write past the limit. 254 bytes give (254 - 2) / 2
	// = 126 characters; the first byte, 'x', read as a length of 120 would give 59, so the count
	// has to come from the length argument.
	char out[USB_MAX_STRING_LEN + 8];
	memset(out, '#', sizeof(out));
	usbd_string_to_ascii(longest.data(), unsigned(longest.size()), false, out);
	EXPECT_EQ(strlen(out), USB_MAX_STRING_LEN - 1);
	EXPECT_EQ(out[USB_MAX_STRING_LEN], '#');
}

TEST_F(Enum, StringLongerThanTheRecordIsCut)
{
	std::vector<uint8_t> lang = {4, UDESC_STRING, 0x09, 0x04};
	std::vector<uint8_t> product(400, 0);
	product[0] = 255;		// claims more than the 254-byte record
	product[1] = UDESC_STRING;
	for (size_t i = 2; i < product.size(); i += 2)
		product[i] = 'p';
	dev.strings[0] = lang.data();
	dev.string_len[0] = 4;
	dev.strings[2] = product.data();
	dev.string_len[2] = unsigned(product.size());
	ASSERT_EQ(enumerate(), USBD_NORMAL_COMPLETION);
	char buf[USB_MAX_STRING_LEN];
	ASSERT_EQ(usbd_get_string(port.device, 2, buf), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(port.device->langid, 0x0409);
	// (254 - 2) / 2 = 126: the record's size sets the limit, not the 255 claimed or the 400 bytes
	// on offer.
	EXPECT_EQ(strlen(buf), 126u);
	// Index 0 is the language table, not a string, so it is refused; for index 3 the device has no
	// string, and its stall is passed on.
	EXPECT_EQ(usbd_get_string(port.device, 0, buf), USBD_INVAL);
	EXPECT_EQ(usbd_get_string(port.device, 3, buf), USBD_STALLED);
}

TEST_F(Enum, OneByteLanguageTableMeansLanguageZero)
{
	std::vector<uint8_t> lang = {4};
	std::vector<uint8_t> s = {4, UDESC_STRING, 'K', 0};
	dev.strings[0] = lang.data();
	// The first language ID would be in bytes 2 and 3, so one byte holds none; the string must
	// still be readable.
	dev.string_len[0] = 1;
	dev.strings[1] = s.data();
	dev.string_len[1] = 4;
	ASSERT_EQ(enumerate(), USBD_NORMAL_COMPLETION);
	char buf[USB_MAX_STRING_LEN];
	EXPECT_EQ(usbd_get_string(port.device, 1, buf), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(port.device->langid, 0);
	EXPECT_STREQ(buf, "K");
}

TEST(UsbHubDesc, PortsAndBitmapChecked)
{
	// Seven fixed bytes come before DeviceRemovable, which has one bit per port and a reserved bit
	// 0: 4 ports fit one byte, 15 ports need 16 bits. The second bitmap is as long, hence 7 + 2 +
	// 2 = 11 for 15 ports.
	struct { std::vector<uint8_t> d; usbd_status expect; } cases[] = {
		{{9, UDESC_HUB, 4, 0, 0, 50, 0, 0x00, 0xff}, USBD_NORMAL_COMPLETION},
		{{9, UDESC_HUB, 0, 0, 0, 50, 0, 0x00, 0xff}, USBD_INVAL},	// no ports
		{{9, UDESC_HUB, 255, 0, 0, 50, 0, 0x00, 0xff}, USBD_INVAL},	// 255 ports
		{{9, 0x22, 4, 0, 0, 50, 0, 0x00, 0xff}, USBD_INVAL},		// not a hub
		{{7, UDESC_HUB, 4, 0, 0, 50, 0}, USBD_INVAL},			// no bitmap
		// 15 ports need two bytes of DeviceRemovable; one came.
		{{9, UDESC_HUB, 15, 0, 0, 50, 0, 0x00}, USBD_INVAL},
		{{11, UDESC_HUB, 15, 0, 0, 50, 0, 0x00, 0x00, 0xff, 0xff},
		    USBD_NORMAL_COMPLETION},
		// bDescLength shorter than the bitmap it should hold.
		{{8, UDESC_HUB, 15, 0, 0, 50, 0, 0x00, 0x00, 0xff}, USBD_INVAL},
	};
	for (auto &c : cases) {
		usb_hub_descriptor hd{};
		memcpy(&hd, c.d.data(), c.d.size());
		EXPECT_EQ(usbd_check_hub_desc(&hd, unsigned(c.d.size())), c.expect)
		    << int(c.d[2]) << " ports, " << c.d.size() << " bytes";
	}
	EXPECT_EQ(usbd_hub_desc_len(15), 11u);
	EXPECT_LE(usbd_hub_desc_len(USB_HUB_MAX_PORTS), sizeof(usb_hub_descriptor));
}

TEST(UsbDescIter, EndsAtMalformedDescriptors)
{
	// Length 0 would keep the iterator on the same spot for ever. In the third case 4 bytes remain
	// but the descriptor claims 9. In the last, the 2 bytes are not handed out although their own
	// length of 2 would fit.
	struct { std::vector<uint8_t> cd; int count; } cases[] = {
		{kbd_config, 4},
		{{9, UDESC_CONFIG, 12, 0, 1, 1, 0, 0x80, 0, 0, 4, 0}, 1},	// length 0
		{{9, UDESC_CONFIG, 13, 0, 1, 1, 0, 0x80, 0, 9, 4, 0, 0}, 1},	// too large
		{{9, UDESC_CONFIG, 11, 0, 1, 1, 0, 0x80, 0, 2, 4}, 1},	// 2 bytes left
	};
	for (auto &c : cases) {
		usbd_desc_iter it;
		usb_desc_iter_init(reinterpret_cast<const usb_config_descriptor *>(c.cd.data()),
		    &it);
		int n = 0;
		while (usb_desc_iter_next(&it) != nullptr)
			n++;
		EXPECT_EQ(n, c.count);
	}
}

// A mass-storage interface whose bulk endpoints are in alternate setting
// 1 only, and the SET_INTERFACE requests it saw.
const std::vector<uint8_t> alt_config = {
	9, UDESC_CONFIG, 41, 0, 1, 1, 0, 0x80, 50,
	9, UDESC_INTERFACE, 0, 0, 0, 8, 6, 0x50, 0,
	9, UDESC_INTERFACE, 0, 1, 2, 8, 6, 0x50, 0,
	7, UDESC_ENDPOINT, 0x81, UE_BULK, 64, 0, 0,
	7, UDESC_ENDPOINT, 0x02, UE_BULK, 64, 0, 0};
// Pairs of wValue and wIndex, that is the alternate setting and the interface number, in the order
// sent.
std::vector<std::pair<uint16_t, uint16_t>> set_interfaces;

usbd_status
record_set_interface(standin::scripted_device *, usbd_xfer_record *xfer)
{
	const usb_device_request &r = xfer->request;
	if (r.bmRequestType != UT_WRITE_INTERFACE || r.bRequest != UR_SET_INTERFACE)
		return USBD_STALLED;
	set_interfaces.emplace_back(usb_getw(r.wValue), usb_getw(r.wIndex));
	return USBD_NORMAL_COMPLETION;
}

TEST_F(Enum, AlternateSettingRebuildsTheInterface)
{
	// Static because dev keeps the pointer and TearDown still disconnects the device after this
	// body has returned.
	static const standin::scripted_ops ops = {record_set_interface, nullptr};
	cdesc = alt_config;
	dev.ops = &ops;
	set_interfaces.clear();
	ASSERT_EQ(enumerate(), USBD_NORMAL_COMPLETION);
	usbd_interface_record *ifc = &port.device->ifaces[0];
	EXPECT_EQ(ifc->idesc->bNumEndpoints, 0);
	// No such setting: the record stays, nothing is sent.
	EXPECT_EQ(usbd_set_interface(ifc, 2), USBD_INVAL);
	EXPECT_EQ(ifc->altindex, 0);
	EXPECT_EQ(ifc->idesc->bAlternateSetting, 0);
	EXPECT_TRUE(set_interfaces.empty());
	ASSERT_EQ(usbd_set_interface(ifc, 1), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(ifc->altindex, 1);
	ASSERT_EQ(ifc->idesc->bNumEndpoints, 2);
	EXPECT_EQ(ifc->endpoints[0].edesc->bEndpointAddress, 0x81);
	EXPECT_EQ(ifc->endpoints[1].edesc->bEndpointAddress, 0x02);
	EXPECT_EQ(set_interfaces, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 0}}));
	// With a pipe open the setting cannot change under it.
	usbd_pipe_record *pipe = nullptr;
	ASSERT_EQ(usbd_open_pipe(ifc, 0x81, USBD_EXCLUSIVE_USE, &pipe), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(usbd_set_interface(ifc, 0), USBD_IN_USE);
	EXPECT_EQ(ifc->altindex, 1);
	usbd_close_pipe(pipe);
	ASSERT_EQ(usbd_set_interface(ifc, 0), USBD_NORMAL_COMPLETION);
	EXPECT_EQ(ifc->idesc->bNumEndpoints, 0);
	EXPECT_EQ(ifc->endpoints, nullptr);
	// One request for setting 1 and one for the return to 0; the refused calls sent none.
	EXPECT_EQ(set_interfaces.size(), 2u);
}

TEST(UsbCore, ErrorTextsAndQuirks)
{
	EXPECT_STREQ(usbd_errstr(USBD_NO_POWER), "NO_POWER");
	EXPECT_STREQ(usbd_errstr(USBD_INTERRUPTED), "INTERRUPTED");
	EXPECT_STREQ(usbd_errstr(usbd_status(19)), "19");
	usb_device_descriptor d{};
	usb_setw(d.idVendor, 0x1608);
	usb_setw(d.idProduct, 0x0001);
	usb_setw(d.bcdDevice, 0x0094);
	// The quirk is bound to the release: 0x0094 matches, 0x0095 does not. No match gives the
	// address of usbd_no_quirk rather than null, so the result can be dereferenced, as the first
	// test does with d->quirks.
	EXPECT_EQ(*usbd_find_quirk(&d), UQ_SWAP_UNICODE);
	usb_setw(d.bcdDevice, 0x0095);
	EXPECT_EQ(usbd_find_quirk(&d), &usbd_no_quirk);
}

} // namespace
