// I/O APIC pins before registration: the roles the firmware-table code
// gives them, their descriptions, and the redirection-entry words.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/systm.h"
#include "machine/apicreg.h"
#include "machine/apicvar.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

// A controller record with 24 pins set up as creation leaves them: pin 0
// ExtINT, 1-15 ISA edge/high, 16-23 PCI level/low, all masked.
struct FakeIoapic {
	// Valid pins are therefore 0 to 23, and 24 is the first number the setters must refuse.
	static constexpr u_int PINS = 24;
	// Room for the ioapic header followed by its pin records, zero-filled. Using uint64_t elements
	// gives the block 8-byte alignment, and the extra element makes up for the division rounding
	// down.
	std::vector<uint64_t> mem =
	    std::vector<uint64_t>((sizeof(ioapic) + PINS * sizeof(ioapic_intsrc)) / 8 + 1);
	// Points into mem, so it has to stay declared after it: members are initialised in declaration
	// order.
	ioapic *io = reinterpret_cast<ioapic *>(mem.data());

	// The unit becomes the number in the "ioapicN:" prefix of messages. Pins 16 to 23 get no
	// polarity or trigger here because the zeros already in the buffer mean active-low and level.
	explicit FakeIoapic(u_int unit = 0)
	{
		io->io_id = unit;
		io->io_numintr = PINS;
		for (u_int i = 0; i < PINS; i++) {
			ioapic_intsrc *p = &io->io_pins[i];
			p->io_intsrc.is_pic = &io->io_pic;
			p->io_intpin = i;
			p->io_irq = i;
			p->io_masked = 1;
			// Whether pin 0 ends up unmasked is decided from enable_extint during this call, so a
			// test that wants it open must set that variable before building the record.
			if (i == 0)
				EXPECT_EQ(ioapic_set_extint(io, 0), 0);
			else if (i < 16) {
				p->io_bus = APIC_BUS_ISA;
				p->io_activehi = 1;
				p->io_edgetrigger = 1;
			} else
				p->io_bus = APIC_BUS_PCI;
		}
	}
	ioapic_intsrc *pin(u_int i) { return &io->io_pins[i]; }
};

class IoApic : public ::testing::Test {
protected:
	// The console is brought up once for the suite. Each test then starts with cleared text, since
	// out() is compared as a whole and leftovers from an earlier test would break the match.
	static void SetUpTestSuite()
	{
		host_kernel_init();
		cninit();
	}
	void SetUp() override { host_console_clear(); }
	// Both are kernel globals that outlive the test, so they are put back here even when an
	// assertion ends the test early.
	void TearDown() override
	{
		bootverbose = 0;
		enable_extint = 0;
	}
	static std::string out() { return host_console_text(); }
};

TEST_F(IoApic, ExtIntPinStaysMaskedUnlessEnabled)
{
	FakeIoapic a;
	EXPECT_EQ(a.pin(0)->io_irq, IRQ_EXTINT);
	EXPECT_TRUE(a.pin(0)->io_masked);
	EXPECT_EQ(a.pin(0)->io_bus, APIC_BUS_UNKNOWN);
	enable_extint = 1;
	FakeIoapic b;
	EXPECT_FALSE(b.pin(0)->io_masked);
}

TEST_F(IoApic, SpecialRolesAreFixedOnceSet)
{
	FakeIoapic a;
	ASSERT_EQ(ioapic_set_nmi(a.io, 5), 0);
	EXPECT_EQ(a.pin(5)->io_irq, IRQ_NMI);
	EXPECT_FALSE(a.pin(5)->io_masked);
	EXPECT_EQ(ioapic_set_nmi(a.io, 5), 0);	// already so
	// The calls run in order while the array is being filled, and the loop below only looks at the
	// stored results. By then all six attempts on the NMI pin have been made, so the checks after
	// the loop see their combined effect.
	struct {
		const char *what;
		int error;
	} cases[] = {
		{"smi", ioapic_set_smi(a.io, 5)},
		{"extint", ioapic_set_extint(a.io, 5)},
		{"remap", ioapic_remap_vector(a.io, 5, 9)},
		{"bus", ioapic_set_bus(a.io, 5, APIC_BUS_ISA)},
		{"polarity", ioapic_set_polarity(a.io, 5, INTR_POLARITY_LOW)},
		{"trigger", ioapic_set_triggermode(a.io, 5, INTR_TRIGGER_LEVEL)},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.error, EINVAL) << c.what;
	EXPECT_EQ(a.pin(5)->io_irq, IRQ_NMI);
	// Pin 5 began as an edge, active-high ISA pin, so these two would be false had the refused
	// level or low setting been applied.
	EXPECT_TRUE(a.pin(5)->io_edgetrigger);
	EXPECT_TRUE(a.pin(5)->io_activehi);
}

TEST_F(IoApic, BadPinsAndValuesAreRefused)
{
	FakeIoapic a;
	// The calls on pin 3 pass a good pin with a bad value and the others a bad pin, so both kinds
	// of argument check are reached.
	struct {
		const char *what;
		int error;
	} cases[] = {
		{"pin out of range", ioapic_set_bus(a.io, 24, APIC_BUS_ISA)},
		{"bus none", ioapic_set_bus(a.io, 3, APIC_BUS_UNKNOWN)},
		{"bus 3", ioapic_set_bus(a.io, 3, 3)},
		{"negative irq", ioapic_remap_vector(a.io, 3, -1)},
		{"irq past the real ones", ioapic_remap_vector(a.io, 3, int(NUM_IO_INTS))},
		{"conforming polarity", ioapic_set_polarity(a.io, 3, INTR_POLARITY_CONFORM)},
		{"conforming trigger", ioapic_set_triggermode(a.io, 3, INTR_TRIGGER_CONFORM)},
		{"nmi out of range", ioapic_set_nmi(a.io, 30)},
		{"disable out of range", ioapic_disable_pin(a.io, 24)},
	};
	for (const auto &c : cases)
		EXPECT_EQ(c.error, EINVAL) << c.what;
	// Pin 3 still has its starting IRQ and bus after six refused changes.
	EXPECT_EQ(a.pin(3)->io_irq, 3u);
	EXPECT_EQ(a.pin(3)->io_bus, APIC_BUS_ISA);
	// The vector lookup reports a bad pin as -1, not EINVAL, since a positive error number could
	// be mistaken for an IRQ.
	EXPECT_EQ(ioapic_get_vector(a.io, 24), -1);
	EXPECT_EQ(ioapic_get_vector(a.io, 3), 3);
}

TEST_F(IoApic, DisablingAPinTwiceFails)
{
	FakeIoapic a;
	EXPECT_EQ(ioapic_disable_pin(a.io, 7), 0);
	EXPECT_EQ(ioapic_get_vector(a.io, 7), int(IRQ_DISABLED));
	// Disabling isn't repeatable, unlike setting a pin to NMI twice, which succeeds.
	EXPECT_EQ(ioapic_disable_pin(a.io, 7), EINVAL);
}

TEST_F(IoApic, VerboseSetUpMessages)
{
	FakeIoapic a(1);
	// Turned on after the record is built, so that nothing said while pin 0 is set up can get into
	// the text compared below.
	bootverbose = 1;
	ASSERT_EQ(ioapic_remap_vector(a.io, 2, 0), 0);
	ASSERT_EQ(ioapic_set_bus(a.io, 9, APIC_BUS_PCI), 0);
	ASSERT_EQ(ioapic_set_polarity(a.io, 9, INTR_POLARITY_LOW), 0);
	ASSERT_EQ(ioapic_set_triggermode(a.io, 9, INTR_TRIGGER_LEVEL), 0);
	ASSERT_EQ(ioapic_set_smi(a.io, 11), 0);
	ASSERT_EQ(ioapic_disable_pin(a.io, 12), 0);
	EXPECT_EQ(out(), "ioapic1: Routing IRQ 0 -> intpin 2\n"
	    "ioapic1: intpin 9 bus PCI\n"
	    "ioapic1: intpin 9 polarity: low\n"
	    "ioapic1: intpin 9 trigger: level\n"
	    "ioapic1: Routing SMI -> intpin 11\n"
	    "ioapic1: intpin 12 disabled\n");
}

TEST_F(IoApic, PinDescriptions)
{
	FakeIoapic a;
	ASSERT_EQ(ioapic_set_nmi(a.io, 1), 0);
	ASSERT_EQ(ioapic_set_smi(a.io, 2), 0);
	ASSERT_EQ(ioapic_disable_pin(a.io, 3), 0);
	ASSERT_EQ(ioapic_set_bus(a.io, 5, APIC_BUS_EISA), 0);
	// Written straight into the record because ioapic_set_bus refuses APIC_BUS_UNKNOWN.
	a.pin(6)->io_bus = APIC_BUS_UNKNOWN;
	// Pins 1 to 3 show that a special role is printed in place of the bus and IRQ; the others
	// print the bus name and the number. The bar marks where one description ends.
	for (u_int i : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 17u}) {
		ioapic_print_irq(a.pin(i));
		kernel::printf("|");
	}
	EXPECT_EQ(out(), "ExtINT|NMI|SMI|disabled|ISA IRQ 4|EISA IRQ 5|unknown IRQ 6|PCI IRQ 17|");
}

// The low word holds the vector in bits 0-7, the delivery mode in bits 8-10, active-low in bit 13,
// level in bit 15 and the mask in bit 16. Pin 17 is thus 0x10000 + 0x8000 + 0x2000 + 0x51 =
// 0x1a051, while pin 4 has every flag clear and is just its vector, 48 = 0x30.
TEST_F(IoApic, RedirectionEntryLowWords)
{
	FakeIoapic a;
	a.pin(4)->io_vector = 48;
	a.pin(4)->io_masked = 0;
	a.pin(17)->io_vector = 0x51;
	ASSERT_EQ(ioapic_set_nmi(a.io, 9), 0);
	ASSERT_EQ(ioapic_set_smi(a.io, 10), 0);
	struct {
		u_int pin;
		uint32_t low;
	} cases[] = {
		{0, 0x00010700},	// ExtINT, masked, no vector
		{4, 0x00000030},	// ISA edge/high, fixed to its vector
		{17, 0x0001a051},	// PCI level/low, masked
		{9, 0x00000400},	// NMI
		{10, 0x00000200},	// SMI
	};
	for (const auto &c : cases)
		EXPECT_EQ(ioapic_rte_low(a.pin(c.pin)), c.low) << "pin " << c.pin;
}

} // namespace
