// The DS2502 read from a GPIO pin against a timed model of the 1-wire
// line and the chip: every slot inside the timing the chip accepts, the
// commands it hears, the retry of a bad ROM CRC, the page CRCs, a missing
// chip and a line held low failing in bounded time, the caller's buffers
// untouched by a failed read.
#include "gpio_fixture.h"

#include <cstring>

#include "dev/gpio/gpio_ds2502.h"
#include "dev/iicbus/ds2502.h"
#include "onewire_line.h"

using namespace kernel;
using namespace kernel::test;
using namespace gpio_test;

namespace {

constexpr uint8_t PIN = 24;

struct Ds2502Gpio : GpioFixture {
	Ds2502Chip chip;
	OneWireLine wire{&chip, PIN};
	uint8_t rom[8], mem[128];
	Ds2502Gpio()
	{
		line = &wire;
		line_others = nullptr;
		gpio_chip_register(GPIO_CHIP_LPC, 0, 0, &line_ops);
		memset(rom, 0xee, sizeof rom);
		memset(mem, 0xee, sizeof mem);
	}
	~Ds2502Gpio() override { line = nullptr; }
};

TEST_F(Ds2502Gpio, ReadsTheRomAndMemoryInTime)
{
	long start = host_delay_total_us;
	ASSERT_EQ(ds2502_get_rom_contents(lpc(PIN), rom, mem), 0);
	long spent = host_delay_total_us - start;
	EXPECT_EQ(memcmp(rom, chip.rom, 8), 0);
	EXPECT_EQ(memcmp(mem, chip.mem, 128), 0);
	EXPECT_EQ(chip.heard, (std::vector<uint8_t>{0x33, 0xf0, 0x00, 0x00}));
	EXPECT_EQ(chip.resets, 1);
	EXPECT_EQ(wire.bad_slots, 0);
	EXPECT_EQ(wire.late_samples, 0);
	// 138 read bytes of 8 slots each: about a tenth of a second at most.
	EXPECT_LT(spent, 150000);
	EXPECT_EQ(gpio_id_1wire_pin.pin, PIN);
	EXPECT_EQ(gpio_state, GPIO_INPUT) << "the line is left released";
	EXPECT_EQ(wire.dir, GPIO_INPUT);
}

TEST_F(Ds2502Gpio, ChecksDecide)
{
	struct Case {
		const char *what;
		int bad_rom_passes;
		int damaged_mem;	// -1: none
		bool present, stuck_low;
		int result;
	} cases[] = {
		{"ROM CRC wrong once: read again", 1, -1, true, false, 0},
		{"ROM CRC wrong twice", 2, -1, true, false, -1},
		{"a page's stored CRC wrong", 0, 95, true, false, -1},
		{"no chip: the line floats high", 0, -1, false, false, -1},
		{"the line held low", 0, -1, true, true, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		chip = Ds2502Chip();
		chip.present = c.present;
		chip.bad_rom_passes = c.bad_rom_passes;
		if (c.damaged_mem >= 0)
			chip.mem[c.damaged_mem] ^= 0x01;
		wire = OneWireLine(&chip, PIN);
		wire.stuck_low = c.stuck_low;
		memset(rom, 0xee, sizeof rom);
		memset(mem, 0xee, sizeof mem);
		long start = host_delay_total_us;
		EXPECT_EQ(ds2502_get_rom_contents(lpc(PIN), rom, mem), c.result);
		EXPECT_EQ(chip.resets, 2) << "every case takes both passes";
		EXPECT_LT(host_delay_total_us - start, 300000) << "two passes at most";
		if (c.result == 0) {
			EXPECT_EQ(memcmp(rom, chip.rom, 8), 0);
		} else {
			EXPECT_EQ(rom[0], 0xee) << "a failed read leaves the buffers";
			EXPECT_EQ(mem[127], 0xee);
		}
	}
}

TEST_F(Ds2502Gpio, ALineSampleWaitsTenMicrosecondsAStep)
{
	// The presence wait on a line that never drops: six samples, 60 us.
	long start = host_delay_total_us;
	ds2502_init_gpio_pin(lpc(PIN));
	wire.samples = 0;
	ds2502_wait_ow_val(0, 60);
	EXPECT_EQ(wire.samples, 6);
	EXPECT_EQ(host_delay_total_us - start, 60);
	// A value already there: one sample, no wait.
	ds2502_wait_ow_val(1, 60);
	EXPECT_EQ(host_delay_total_us - start, 60);
	// The last step waits only what is left.
	ds2502_wait_ow_val(0, 25);
	EXPECT_EQ(host_delay_total_us - start, 85);
}

} // namespace
