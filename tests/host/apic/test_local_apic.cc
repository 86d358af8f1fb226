// The local APIC's portable half: LVT descriptors and the register values
// they give, per-APIC records, the timer's rate division, the divisor
// codes and IDT vector allocation.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "sys/cons.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "machine/apicreg.h"
#include "machine/apicvar.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

// The code under test keeps its state in globals: the default LVT table lvts, the per-APIC records
// lapics and the vector owners ioint_irqs. Each test starts from the default table and two emptied
// ones, so the tests don't depend on their order.
class LocalApic : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		host_kernel_init();
		cninit();
		// Done once for the suite, because a mutex must not be initialised again while it is live.
		mtx_init(&icu_lock, "icu", nullptr, MTX_SPIN);
	}
	void SetUp() override
	{
		// Calls made with APIC_ID_ALL edit lvts itself, so the defaults are saved here and copied
		// back in TearDown.
		memcpy(saved_lvts, lvts, sizeof(lvts));
		memset(lapics, 0, sizeof(lapics));
		// Zero marks a vector as free, which is why every test sees allocation begin at 48.
		memset(ioint_irqs, 0, sizeof(ioint_irqs));
		host_console_clear();
		// Some tests panic on purpose, and that state must not reach the next one.
		host_reset_panic();
	}
	void TearDown() override
	{
		memcpy(lvts, saved_lvts, sizeof(lvts));
		bootverbose = 0;
	}
	lvt saved_lvts[APIC_LVT_MAX + 1];
};

TEST_F(LocalApic, DefaultLvtsGiveTheirRegisterValues)
{
	lapic_create(0, 1);
	// The before column is what the register held earlier. For LINT0 the old 0xa0ff loses its
	// vector, polarity and trigger bits and becomes 0x10000 for the mask plus 0x700 for ExtINT.
	// For the timer 0x20000 survives and gains the mask and vector 0xef, giving 0x300ef.
	struct {
		u_int pin;
		uint32_t before, after;
	} cases[] = {
		// Old mode, trigger, polarity and vector bits go; others stay.
		{APIC_LVT_LINT0, 0x0000a0ff, 0x00010700},	// ExtINT, masked
		{APIC_LVT_LINT1, 0x00010000, 0x00000400},	// NMI, unmasked
		{APIC_LVT_TIMER, 0x00020000, 0x000300ef},	// periodic bit kept
		{APIC_LVT_ERROR, 0, 0x000100f0},
		{APIC_LVT_PMC, 0, 0x00000400},
		{APIC_LVT_THERMAL, 0, 0x000100f1},
	};
	for (const auto &c : cases)
		EXPECT_EQ(lvt_mode(&lapics[0], c.pin, c.before), c.after) << "pin " << c.pin;
}

TEST_F(LocalApic, PerApicOverrideWinsOnlyForItsApic)
{
	lapic_create(0, 1);
	lapic_create(1, 0);
	// Unmasking LINT0 for APIC 1 gives it an entry of its own, marked lvt_active. The two values
	// then differ in bit 16 alone, and APIC 0 goes on using the shared default.
	ASSERT_EQ(lapic_set_lvt_mask(1, APIC_LVT_LINT0, 0), 0);
	EXPECT_TRUE(lapics[1].la_lvts[APIC_LVT_LINT0].lvt_active);
	EXPECT_EQ(lvt_mode(&lapics[1], APIC_LVT_LINT0, 0), 0x00000700u);
	EXPECT_EQ(lvt_mode(&lapics[0], APIC_LVT_LINT0, 0), 0x00010700u);
	// A global change reaches every APIC without an override.
	ASSERT_EQ(lapic_set_lvt_polarity(APIC_ID_ALL, APIC_LVT_LINT1, INTR_POLARITY_LOW), 0);
	// NMI delivery is 0x400 and active-low adds 0x2000.
	EXPECT_EQ(lvt_mode(&lapics[0], APIC_LVT_LINT1, 0), 0x00002400u);
}

TEST_F(LocalApic, LevelTriggeredNmiIsForcedToEdge)
{
	lapic_create(3, 1);
	ASSERT_EQ(lapic_set_lvt_mode(3, APIC_LVT_LINT1, APIC_LVT_DM_NMI), 0);
	ASSERT_EQ(lapic_set_lvt_triggermode(3, APIC_LVT_LINT1, INTR_TRIGGER_LEVEL), 0);
	// Bit 15, 0x8000, would be set for level but is absent, although the trigger setting above was
	// accepted without error.
	EXPECT_EQ(lvt_mode(&lapics[3], APIC_LVT_LINT1, 0), 0x00000400u);
	EXPECT_NE(std::string(host_console_text()).find("lapic3: Forcing LINT1 to edge trigger\n"),
	    std::string::npos);
}

TEST_F(LocalApic, BadLvtArgumentsChangeNothing)
{
	lapic_create(0, 1);
	// Copies of the shared table and of APIC 0's record, compared byte by byte after the refused
	// calls. Both are needed because a call naming one APIC and a call for all of them write to
	// different places.
	lvt before[APIC_LVT_MAX + 1];
	memcpy(before, lvts, sizeof(lvts));
	lapic_state la_before = lapics[0];
	EXPECT_EQ(lapic_set_lvt_mask(0, 6, 1), EINVAL);
	EXPECT_EQ(lapic_set_lvt_mask(APIC_ID_ALL, 6, 1), EINVAL);
	EXPECT_EQ(lapic_set_lvt_mode(0, 6, APIC_LVT_DM_NMI), EINVAL);
	EXPECT_EQ(lapic_set_lvt_polarity(0, APIC_LVT_LINT0, INTR_POLARITY_CONFORM), EINVAL);
	EXPECT_EQ(lapic_set_lvt_triggermode(0, APIC_LVT_LINT0, INTR_TRIGGER_CONFORM), EINVAL);
	EXPECT_EQ(memcmp(before, lvts, sizeof(lvts)), 0);
	EXPECT_EQ(memcmp(&la_before, &lapics[0], sizeof(la_before)), 0);
	// An unsupported delivery mode panics where the other bad arguments return EINVAL, so it comes
	// after the comparisons.
	EXPECT_THROW((void)lapic_set_lvt_mode(0, APIC_LVT_LINT0, APIC_LVT_DM_FIXED), host_panic);
	EXPECT_NE(std::string(host_console_text()).find("Unsupported delivery mode: 0x0"), std::string::npos);
}

TEST_F(LocalApic, VerboseChangesSayWhoseAndWhat)
{
	// Set before lapic_create, so the exact match below also shows that creating an APIC prints
	// nothing. A change for all APICs is prefixed "lapic:", one for a single APIC carries its id.
	bootverbose = 1;
	lapic_create(2, 1);
	ASSERT_EQ(lapic_set_lvt_mode(APIC_ID_ALL, APIC_LVT_LINT0, APIC_LVT_DM_EXTINT), 0);
	ASSERT_EQ(lapic_set_lvt_mask(2, APIC_LVT_LINT1, 1), 0);
	ASSERT_EQ(lapic_set_lvt_triggermode(2, APIC_LVT_LINT1, INTR_TRIGGER_EDGE), 0);
	EXPECT_EQ(std::string(host_console_text()), "lapic: Routing ExtINT -> LINT0\n"
	    "lapic2: LINT1 masked\n"
	    "lapic2: LINT1 trigger: edge\n");
}

TEST_F(LocalApic, IdAboveFifteenIsIgnoredUnlessItIsTheBootCpu)
{
	lapic_create(16, 0);
	EXPECT_EQ(std::string(host_console_text()), "APIC: Ignoring local APIC with ID 16\n");
	for (const auto &la : lapics)
		EXPECT_FALSE(la.la_present);
	// The same id is fatal when the second argument marks the boot CPU, since the machine can't go
	// on without it.
	EXPECT_THROW(lapic_create(16, 1), host_panic);
	EXPECT_NE(std::string(host_console_text()).find("Can't ignore BSP"), std::string::npos);
	// 15 is the highest id accepted, and the id is used directly as the index into lapics.
	lapic_create(15, 0);
	EXPECT_TRUE(lapics[15].la_present);
	EXPECT_EQ(lapics[15].la_id, 15u);
}

TEST_F(LocalApic, TimerAtTwiceHzDividesIntoTheClocks)
{
	// hz 1000: the timer runs at 2000 per second.
	lapic_timer_hz = 2000;
	// The rates are 1000, 2000 / 15 = 133 and 2000 / 3 = 666, rounded down.
	int rates[3] = {1000, int(lapic_timer_hz / 15), int(lapic_timer_hz / 3)};
	// Each clock needs an accumulator of its own. Over 2000 interrupts the second one gains 2000 *
	// 133, which contains 2000 exactly 133 times, so it fires 133 times and ends at 0.
	u_int acc[3] = {};
	int fired[3] = {};
	for (int i = 0; i < 2000; i++)
		for (int k = 0; k < 3; k++)
			fired[k] += lapic_timer_accumulate(&acc[k], rates[k]);
	EXPECT_EQ(fired[0], 1000);	// every second interrupt
	EXPECT_EQ(fired[1], 133);
	EXPECT_EQ(fired[2], 666);
	// The remainders carry into the next second.
	EXPECT_EQ(acc[1], 2000u * 133 % 2000);
	EXPECT_EQ(acc[2], 2000u * 666 % 2000);
}

TEST(LapicDivisor, CodesByPowerOfTwo)
{
	// Indexed by the power of two, so 0x0b is for divisor 1 and 0x0a for 128. The codes don't run
	// in sequence because the register keeps its three-bit value in bits 0, 1 and 3, with bit 2
	// left out.
	const uint32_t want[8] = {0x0b, 0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0a};
	for (u_int i = 0; i < 8; i++)
		EXPECT_EQ(lapic_divisor_code(1u << i), want[i]) << "divisor " << (1u << i);
	// Zero, a number that isn't a power of two, and one past the largest divisor, 128, all give
	// the all-ones value, which can't be mistaken for a code.
	for (u_int bad : {0u, 3u, 256u})
		EXPECT_EQ(lapic_divisor_code(bad), 0xffffffffu) << "divisor " << bad;
}

TEST_F(LocalApic, VectorsAreHandedOutInOrderAroundTheSystemCall)
{
	EXPECT_EQ(apic_alloc_vector(5), 48u);
	EXPECT_EQ(apic_idt_to_irq(48), 5u);
	// Each vector from 49 to 127 gets an IRQ equal to its own number, which later lets vector 61
	// be checked against 61.
	for (u_int v = 49; v < 128; v++)
		ASSERT_EQ(apic_alloc_vector(v), v);
	// Vector 128 is the system call's, so the search steps over it to 129.
	EXPECT_EQ(apic_alloc_vector(200), 129u);
	EXPECT_EQ(apic_idt_to_irq(IDT_SYSCALL), IRQ_SYSCALL);
	// A freed vector is the next one given.
	apic_free_vector(60, 60);
	// A vector with no owner reads as IRQ 0; so do 20, below the first I/O vector, and 300, beyond
	// the table, at the end of this test.
	EXPECT_EQ(apic_idt_to_irq(60), 0u);
	EXPECT_EQ(apic_alloc_vector(7), 60u);
	// Freeing the system call's vector, or with the wrong IRQ, does nothing.
	apic_free_vector(IDT_SYSCALL, IRQ_SYSCALL);
	apic_free_vector(61, 5);
	EXPECT_EQ(apic_idt_to_irq(IDT_SYSCALL), IRQ_SYSCALL);
	EXPECT_EQ(apic_idt_to_irq(61), 61u);
	EXPECT_EQ(apic_idt_to_irq(20), 0u);
	EXPECT_EQ(apic_idt_to_irq(300), 0u);
}

TEST_F(LocalApic, RunningOutOfVectorsPanics)
{
	// One slot belongs to the system call, so one fewer than APIC_NUM_IOINTS can be handed out.
	// Asking for IRQ 1 each time is fine, as an IRQ may own several vectors.
	for (u_int i = 0; i < APIC_NUM_IOINTS - 1; i++)
		ASSERT_NE(apic_alloc_vector(1), 0u);
	EXPECT_EQ(apic_idt_to_irq(238), 1u);
	EXPECT_THROW(apic_alloc_vector(9), host_panic);
	EXPECT_NE(std::string(host_console_text()).find("Couldn't find an APIC vector for IRQ 9"),
	    std::string::npos);
	// The lock was released before the panic.
	apic_free_vector(48, 1);
	EXPECT_EQ(apic_alloc_vector(9), 48u);
}

} // namespace
