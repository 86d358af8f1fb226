// Fuzz target for what a DS2502 ID EEPROM reader takes from the chip. The
// first byte's low bit picks the reader. The bridge reader: every byte the
// I2C-to-1-wire bridge returns (status and read data) is the next input
// byte, through the PCF8584 transfers. The GPIO reader: every sample of
// the 1-wire line is the next input bit, least significant first. Ones
// once the input ends, as a released line reads. A read must end in its
// bounds, succeed only with checked contents (GPIO) and leave the
// caller's buffers alone when it fails.
#include "fuzz_once.h"
#include <cstdlib>
#include <cstring>

#include "../host/iicbus/pcf8584_model.h"
#include "dev/gpio/gpio.h"
#include "dev/gpio/gpio_ds2502.h"
#include "dev/iicbus/ds2502.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

const uint8_t *input;
size_t input_len, byte_at;
int bit_at;

uint8_t
next_byte()
{
	return byte_at < input_len ? input[byte_at++] : 0xff;
}

uint32_t
next_bit()
{
	if (byte_at >= input_len)
		return 1;
	uint32_t b = (input[byte_at] >> bit_at) & 1;
	if (++bit_at == 8) {
		bit_at = 0;
		byte_at++;
	}
	return b;
}

struct InputBridge : test::Peer {
	void start(bool) override {}
	void put(uint8_t) override {}
	uint8_t get() override { return next_byte(); }
	void stop() override {}
};

test::Model model;
InputBridge bridge;

int
line_io(uint8_t, uint32_t)
{
	return 0;
}

int
line_get(uint8_t, uint32_t *level)
{
	*level = next_bit();
	return 0;
}

int
line_led(uint8_t, uint32_t *)
{
	return 0;
}

int
line_sci(uint8_t, uint32_t, uint32_t *)
{
	return 0;
}

const gpio_chip_ops line_ops = {line_io, line_io, line_io, line_io, line_io, line_led, line_get,
	line_sci};

void
build()
{
	host_kernel_init();
	test::pcf_model_install(&model);
	model.peers[DS2502_BRIDGE_ADDR] = &bridge;
	gpio_chip_register(GPIO_CHIP_LPC, 0, 0, &line_ops);
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	input = data + 1;
	input_len = size - 1;
	byte_at = 0;
	bit_at = 0;
	uint8_t rom[DS2502_ROM_LEN], mem[DS2502_MEM_LEN];
	memset(rom, 0xee, sizeof rom);
	memset(mem, 0xee, sizeof mem);
	if (data[0] & 1) {
		int r = ds2502_read_contents(0, rom, mem);
		// The bridge always acknowledges: only the chip's answers fail.
		if (r != 0 && r != -1)
			abort();
		return;
	}
	const gpio_pin pin = {GPIO_CHIP_LPC, 24, {}};
	int r = ds2502_get_rom_contents(pin, rom, mem);
	if (r == 0 ? !ds2502_contents_valid(rom, mem) : r != -1 || rom[0] != 0xee || mem[0] != 0xee)
		abort();
}
