// The socket events of a model bridge: the interrupt's acknowledgement,
// the event thread's look at the socket (insertion by card kind into the
// right child bus, removal, the not-a-card retries) and what a removed
// card leaves behind.

#include <gtest/gtest.h>

#include <string>

#include "dev/pccard/card_if.h"
#include "dev/pccbb/pccbb_event.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/bus_if.h"
#include "sys/bus_private.h"
#include "sys/cons.h"
#include "sys/malloc.h"
#include "model_socket.h"

using namespace kernel;
using cbb_model::ModelSocket;

namespace cbb_event {

// Two child buses that count the cards handed to them.
int attaches[2], detaches[2];

int ok(device_t) { return 0; }
// The bus index is a template argument because a method table takes plain functions with no
// context: each instance has its counter fixed, 0 for the 16-bit bus and 1 for CardBus.
template <int bus> int attach_card(device_t) { attaches[bus]++; return 0; }
template <int bus> int detach_card(device_t) { detaches[bus]++; return 0; }

// The generic attach brings up the children too, so attaching the parent once is enough for both
// buses.
kobj_method parent_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, bus_generic_attach),
	KOBJMETHOD_END,
};
// The name must match the string used for the devclass and the child device in SetUp, since that
// is how the driver is found.
driver_t parent_driver = {"cbbevparent", parent_methods, 0, nullptr, 0, nullptr};
kobj_method pccard_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD(card_attach_card, attach_card<0>),
	KOBJMETHOD(card_detach_card, detach_card<0>),
	KOBJMETHOD_END,
};
driver_t pccard_model = {"cbbev16", pccard_methods, 0, nullptr, 0, nullptr};
kobj_method cardbus_methods[] = {
	KOBJMETHOD(device_probe, ok),
	KOBJMETHOD(device_attach, ok),
	KOBJMETHOD(card_attach_card, attach_card<1>),
	KOBJMETHOD(card_detach_card, detach_card<1>),
	KOBJMETHOD_END,
};
driver_t cardbus_model = {"cbbev32", cardbus_methods, 0, nullptr, 0, nullptr};

// Filled by the first SetUp and shared by all later tests, unlike the socket, which is new for
// each.
device_t pccard_bus, cardbus_bus;

// Each state pairs a card voltage with the same socket voltage, so there is a supply both can use,
// and leaves CBB_STATE_CD clear, which reads as a card in place.
constexpr uint32_t CARD_16 = CBB_STATE_16BIT_CARD | CBB_STATE_5VCARD | CBB_STATE_5VSOCK;
constexpr uint32_t CARD_32 = CBB_STATE_CB_CARD | CBB_STATE_3VCARD | CBB_STATE_3VSOCK;

class CbbEvent : public ::testing::Test {
protected:
	ModelSocket s;
	void SetUp() override
	{
		host_kernel_init();
		// The test library builds a new fixture for each test, but the device tree is global, so
		// only a static can keep the drivers from being added twice.
		static bool once;
		if (!once) {
			once = true;
			cninit();
			// One root bus for the whole binary, whichever fixture runs first.
			if (root_bus == nullptr)
				ASSERT_EQ(root_bus_module_handler(nullptr, MOD_LOAD, nullptr), 0);
			// Drivers go in before the devices are probed, because the probe picks from the
			// drivers already in the parent's devclass.
			ASSERT_EQ(devclass_add_driver(root_devclass, &parent_driver), 0);
			devclass_t dc = devclass_create("cbbevparent");
			ASSERT_EQ(devclass_add_driver(dc, &pccard_model), 0);
			ASSERT_EQ(devclass_add_driver(dc, &cardbus_model), 0);
			device_t parent = device_add_child(root_bus, "cbbevparent", -1);
			pccard_bus = device_add_child(parent, "cbbev16", -1);
			cardbus_bus = device_add_child(parent, "cbbev32", -1);
			ASSERT_EQ(device_probe_and_attach(parent), 0);
		}
		// The counters are globals and would otherwise carry over from the previous test.
		for (int i = 0; i < 2; i++)
			attaches[i] = detaches[i] = 0;
		// The two buses hang in different places: the 16-bit one in the ExCA softc, the CardBus
		// one in the bridge's own.
		s.excasc.pccarddev = pccard_bus;
		s.sc.cbdev = cardbus_bus;
		host_console_clear();
	}
	std::string console() { return host_console_text(); }
};

} // namespace cbb_event

using cbb_event::CbbEvent;
using namespace cbb_event;

TEST_F(CbbEvent, InterruptAcknowledgesAndReportsCardDetect)
{
	// Every pending bit is written back, but only 0x02 and 0x04 count as card detect: 0x04 with
	// 0x08 writes 0x0c and reports true, 0x08 alone is acknowledged and reports false.
	struct Case {
		uint32_t events;
		bool card_detect;
		uint32_t written;
	} cases[] = {
	    {0x02, true, 0x02},
	    {0x04 | 0x08, true, 0x0c},
	    {0x08, false, 0x08},		// power cycle only
	    {0x00, false, 0xdeadbeef},		// nothing pending: nothing written
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.events);
		// A socket of its own for each case keeps the written value and the read count from adding
		// up.
		ModelSocket m;
		m.power_after = -1;
		m.event = c.events;
		EXPECT_EQ(cbb_intr_events(&m.sc), c.card_detect);
		EXPECT_EQ(m.event_written, c.written);
		// Exactly one read is expected even when no event is pending.
		EXPECT_EQ(m.csc_reads, 1);	// clears the interrupt on some chips
	}
}

TEST_F(CbbEvent, InsertionGoesToTheBusOfTheCardsKind)
{
	s.state = CARD_16;
	// The check is called directly, in place of the event thread, so each call is one look at the
	// socket.
	cbb_check_socket(&s.sc);
	EXPECT_EQ(attaches[0], 1);
	EXPECT_EQ(attaches[1], 0);
	EXPECT_TRUE(s.sc.flags & CBB_16BIT_CARD);

	s.state = CARD_32;
	cbb_check_socket(&s.sc);
	EXPECT_EQ(attaches[1], 1);
	// The card kind changed with no removal in between, so the insertion itself must clear the old
	// flag; a later removal picks the bus by it.
	EXPECT_FALSE(s.sc.flags & CBB_16BIT_CARD);
	EXPECT_EQ(console(), "");

	// Neither kind.
	s.state = CBB_STATE_5VSOCK;
	cbb_check_socket(&s.sc);
	EXPECT_NE(console().find("Unsupported card type detected\n"), std::string::npos);
	// The total is still the two from above: an unknown kind reaches neither bus.
	EXPECT_EQ(attaches[0] + attaches[1], 2);
}

TEST_F(CbbEvent, InsertionWithoutTheChildBus)
{
	s.sc.cbdev = nullptr;
	s.state = CARD_32;
	cbb_check_socket(&s.sc);
	EXPECT_NE(console().find("CardBus card inserted, but no cardbus bus.\n"),
	    std::string::npos);
	// A 16-bit card without its bus is left alone, the flag untouched.
	s.excasc.pccarddev = nullptr;
	s.state = CARD_16;
	cbb_check_socket(&s.sc);
	EXPECT_FALSE(s.sc.flags & CBB_16BIT_CARD);
	EXPECT_EQ(attaches[0] + attaches[1], 0);
}

TEST_F(CbbEvent, RemovalByTheCardsKindForgetsItsRanges)
{
	s.state = CARD_16;
	cbb_check_socket(&s.sc);
	// Set by hand, as no interrupt handler is set up here to do it; the removal must clear it.
	s.sc.flags |= CBB_CARD_OK;
	// The entry is handed over to the list and never freed by the test, so it comes from the
	// kernel allocator and not from the stack. Its null resource is why the message shows addr=0.
	auto *rle = static_cast<cbb_reslist *>(malloc(sizeof(cbb_reslist), M_DEVBUF, M_WAITOK));
	*rle = {nullptr, nullptr, SYS_RES_IOPORT, 3};
	s.sc.rl = rle;
	// An empty socket no longer says what kind of card was there, so the bus to tell comes from
	// the flag kept since insertion.
	s.state = CBB_STATE_CD | CBB_STATE_5VSOCK;
	cbb_check_socket(&s.sc);
	EXPECT_EQ(detaches[0], 1);
	EXPECT_EQ(detaches[1], 0);
	EXPECT_FALSE(s.sc.flags & CBB_CARD_OK);
	EXPECT_EQ(s.sc.rl, nullptr);
	EXPECT_NE(console().find("(rid=3, type=4, addr=0)"), std::string::npos);

	// A CardBus card leaves through its own bus.
	s.state = CARD_32;
	cbb_check_socket(&s.sc);
	s.state = CBB_STATE_CD;
	cbb_check_socket(&s.sc);
	EXPECT_EQ(detaches[1], 1);
	// Still the one from the first card, so the second removal went to the CardBus side only.
	EXPECT_EQ(detaches[0], 1);
}

TEST_F(CbbEvent, NotACardIsRetriedTwentyTimes)
{
	s.state = CBB_STATE_NOT_A_CARD;
	// Each look at the unreadable card forces one new voltage test and stays silent, up to the
	// limit.
	for (int i = 0; i < CBB_NOT_A_CARD_RETRIES; i++)
		cbb_check_socket(&s.sc);
	EXPECT_EQ(s.force_writes.size(), size_t(CBB_NOT_A_CARD_RETRIES));
	for (uint32_t v : s.force_writes)
		EXPECT_EQ(v, CBB_FORCE_CV_TEST);
	EXPECT_EQ(console().find("Can't determine card type"), std::string::npos);
	// Past the limit each look prints the message and forces nothing. Two calls are made so that
	// the second search below can show that the message repeats.
	cbb_check_socket(&s.sc);
	cbb_check_socket(&s.sc);
	EXPECT_EQ(s.force_writes.size(), size_t(CBB_NOT_A_CARD_RETRIES));
	std::string out = console();
	size_t first = out.find("Can't determine card type\n");
	ASSERT_NE(first, std::string::npos);
	EXPECT_NE(out.find("Can't determine card type\n", first + 1), std::string::npos);

	// A real card resets the count: the next not-a-card is retried again.
	s.state = CARD_16;
	cbb_check_socket(&s.sc);
	s.state = CBB_STATE_NOT_A_CARD;
	cbb_check_socket(&s.sc);
	// One more write than before proves that the count went back to zero; had it stayed at the
	// limit, this call would only have printed.
	EXPECT_EQ(s.force_writes.size(), size_t(CBB_NOT_A_CARD_RETRIES + 1));
}
