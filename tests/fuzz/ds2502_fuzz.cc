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

#include "dev/gpio/gpio.h"
#include "dev/gpio/gpio_ds2502.h"
#include "dev/iicbus/ds2502.h"
#include "dev/iicbus/pcf8584.h"
#include "machine/host_sched.h"
#include "sys/kernel.h"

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

// The controller's two registers, every transfer acknowledged and done
// at once; the bytes a read receives are the input's. Reading S0 while
// receiving starts the next byte, as the part does.
uint8_t s0;
bool in_transfer, receiving;

uint8_t
pcf_read(int reg)
{
	if (reg == PCF_S1)
		return in_transfer ? 0 : PCF_STS_BB;
	uint8_t v = s0;
	if (in_transfer && receiving)
		s0 = next_byte();
	return v;
}

void
pcf_write(int reg, uint8_t v)
{
	if (reg == PCF_S0) {
		s0 = v;
		return;
	}
	if (v == PCF_CTL_START) {
		in_transfer = true;
		receiving = s0 & 1;
	} else if (v == PCF_CTL_STOP) {
		in_transfer = false;
	}
}

void
pcf_select(int)
{
}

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
	// A busy bridge's waits are single ticks: the clock is the cost.
	hz = 20;
	iic_hw_read_vect = pcf_read;
	iic_hw_write_vect = pcf_write;
	iic_hw_group_select_vect = pcf_select;
	iic_hw_delay_usec = 0;
	gpio_chip_register(GPIO_CHIP_LPC, 0, 0, &line_ops);
}

} // namespace

FUZZ_TARGET(build, 1, 4096)
{
	input = data + 1;
	input_len = size - 1;
	byte_at = 0;
	bit_at = 0;
	in_transfer = false;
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
