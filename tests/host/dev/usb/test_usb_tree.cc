// The hub tree with its drivers: devices plugged into the root hub and
// behind hubs are explored, attached and, when the root hub is pulled,
// detached with everything they took; a hub that reports no ports is
// refused once, and no other driver is offered it; a hub's ports are
// powered together.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "usb_tree.h"
#include "../../../kernel/usb_standin_modem.h"
#include "dev/usb/usb_event.h"
#include "dev/usb/usbcdc.h"

MALLOC_DECLARE(M_TTYS);
namespace kernel {
MALLOC_DECLARE(M_DEVFS1);
extern long host_delay_total_us;	// the busy-waits, counted
}

using namespace kernel;

namespace {

// Live allocations of the types a device's attach takes memory of: the
// stack's records, the terminal and its device nodes, the framework's
// devices and their names.
// The two event queues nobody reads here (the "usb" device's and the
// device-control one) are emptied first: they hold what they hold by
// design, up to their bounds.
std::map<std::string, int64_t>
live_allocations()
{
	usb_event ue;
	while (usb_get_next_event(&ue))
		;
	devctl_drain();
	malloc_type *types[] = {M_USB, M_USBDEV, M_TTYS, M_DEVFS1, M_TEMP, M_DEVBUF, M_BUS, M_BUS_SC};
	std::map<std::string, int64_t> m;
	for (malloc_type *t : types) {
		if (t->ks_handle == nullptr)
			malloc_init(t);
		auto *s = static_cast<malloc_type_stats *>(t->ks_handle);
		m[t->ks_shortdesc] = int64_t(s->mts_numallocs - s->mts_numfrees);
	}
	return m;
}

const uint8_t hub_ddesc[18] = {18, UDESC_DEVICE, 0x10, 0x01, UCLASS_HUB, 0, 0, 8, 0x51, 0x04,
	0x11, 0x11, 0x00, 0x01, 0, 0, 0, 1};
const uint8_t hub_cdesc[25] = {
	9, UDESC_CONFIG, 25, 0, 1, 1, 0, 0xe0, 0,
	9, UDESC_INTERFACE, 0, 0, 1, UCLASS_HUB, 0, 0, 0,
	7, UDESC_ENDPOINT, 0x81, UE_INTERRUPT, 2, 0, 255};
const uint8_t hub4_desc[9] = {9, UDESC_HUB, 4, 0, 0, 1, 0, 0x00, 0xff};
const uint8_t hub0_desc[9] = {9, UDESC_HUB, 0, 0, 0, 1, 0, 0x00, 0xff};

// One round: a modem on root port 1, a hub on port 2 with a second modem
// behind it; explored, attached, then the root hub pulled.
void
modem_and_hub_round()
{
	standin::standin_tree t;
	standin::scripted_device m1, hub, m2;
	standin::modem_script s1, s2;
	standin::modem_script_init(&m1, &s1, USB_CDC_ACM_HAS_LINE, &t.sb);
	standin::modem_script_init(&m2, &s2, USB_CDC_ACM_HAS_LINE, &t.sb);
	standin::script_hub(&hub, hub_ddesc, hub_cdesc, hub4_desc, sizeof(hub4_desc));
	ASSERT_TRUE(standin::plug_port(&t.sb, &t.root, 1, &m1));
	ASSERT_TRUE(standin::plug_port(&t.sb, &t.root, 2, &hub));
	ASSERT_TRUE(standin::plug_port(&t.sb, &hub, 3, &m2));
	ASSERT_TRUE(t.start());
	t.explore();
	// Root hub, modem, hub, modem behind it: four devices on the bus, two
	// terminals.
	int ndev = 0;
	for (auto *d : t.sb.bus.devices)
		ndev += d != nullptr;
	EXPECT_EQ(ndev, 4);
	EXPECT_NE(strstr(host_console_text(), "ucom1:"), nullptr) << host_console_text();
	EXPECT_TRUE(t.stop());
}

TEST(UsbTree, AttachDetachCyclesReturnMemory)
{
	// The first rounds fill the caches that stay (unit numbers, device
	// classes, names); after them every round must give back all it took.
	standin::tree_top();
	(void)live_allocations();
	host_console_clear();
	modem_and_hub_round();
	modem_and_hub_round();
	auto before = live_allocations();
	for (int i = 0; i < 5; i++)
		modem_and_hub_round();
	auto after = live_allocations();
	for (const auto &[type, n] : after)
		EXPECT_EQ(n, before[type]) << "malloc type " << type << " after 5 rounds";
}

unsigned
count(const char *text, const char *what)
{
	unsigned n = 0;
	for (const char *p = strstr(text, what); p != nullptr; p = strstr(p + 1, what))
		n++;
	return n;
}

TEST(UsbTree, HubWithoutPortsIsRefusedOnce)
{
	standin::standin_tree t;
	standin::scripted_device hub;
	standin::script_hub(&hub, hub_ddesc, hub_cdesc, hub0_desc, sizeof(hub0_desc));
	ASSERT_TRUE(standin::plug_port(&t.sb, &t.root, 1, &hub));
	ASSERT_TRUE(t.start());
	host_console_clear();
	t.explore();
	const char *text = host_console_text();
	EXPECT_EQ(count(text, "no ports, hub ignored"), 1u) << text;
	EXPECT_EQ(count(text, "0 ports with 0 removable"), 1u) << text;
	// The device stays on the bus, unclaimed, and its port enabled.
	ASSERT_NE(t.rp.device->hub->ports[0].device, nullptr);
	EXPECT_EQ(t.rp.device->hub->ports[0].device->hub, nullptr);
	EXPECT_TRUE(t.stop());
}

// A hub's ports are switched on together and its power-good time waited
// once, whatever the number of ports: the attach of a hub of 15 ports
// whose power takes 200 ms waits 200 ms longer than one whose power is
// good at once, and every port is powered.
TEST(UsbTree, HubPortsArePoweredTogether)
{
	long waited[2];
	for (int slow = 0; slow < 2; slow++) {
		SCOPED_TRACE(slow);
		const uint8_t hub15_desc[11] = {11, UDESC_HUB, 15, 0, 0, uint8_t(slow ? 100 : 0), 0,
			0, 0, 0xff, 0xff};
		standin::standin_tree t;
		standin::scripted_device hub;
		standin::script_hub(&hub, hub_ddesc, hub_cdesc, hub15_desc, sizeof(hub15_desc));
		ASSERT_TRUE(standin::plug_port(&t.sb, &t.root, 1, &hub));
		ASSERT_TRUE(t.start());
		long before = host_delay_total_us;
		t.explore();
		waited[slow] = host_delay_total_us - before;
		ASSERT_NE(t.rp.device->hub->ports[0].device, nullptr);
		ASSERT_NE(t.rp.device->hub->ports[0].device->hub, nullptr) << host_console_text();
		for (unsigned p = 1; p <= 15; p++)
			EXPECT_NE(hub.port_status[p] & UPS_PORT_POWER, 0) << p;
		EXPECT_TRUE(t.stop());
	}
	EXPECT_EQ(waited[1] - waited[0], 200 * 1000L);
}

} // namespace
