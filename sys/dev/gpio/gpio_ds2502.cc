// The DS2502 read from a GPIO pin with software timing: a reset and
// presence wait, then every bit a timed slot. The whole read busy-waits
// about 70 ms; only the page and ROM CRCs decide whether it succeeded.

#include "dev/gpio/gpio_ds2502.h"
#include "dev/iicbus/ds2502.h"
#include "machine/clock.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

gpio_pin gpio_id_1wire_pin = GPIO_NO_PIN;
uint32_t gpio_state = GPIO_OUTPUT;

namespace {

constexpr int ATTEMPTS = 2;
// Slot timing, microseconds.
constexpr int T_RESET = 480, T_RISE = 5, T_PRESENCE = 60, T_AFTER_RESET = 240;
constexpr int T_SLOT = 85, T_START = 1, T_SAMPLE = 4, T_BIT_GAP = 5;

uint8_t rom_buf[DS2502_ROM_LEN];
uint8_t mem_buf[DS2502_MEM_LEN];
int init_done;

void
write_bit(int bit)
{
	ds2502_ow_set_bit(0);
	if (bit == 0) {
		DELAY(T_SLOT);
		ds2502_ow_set_bit(1);
		return;
	}
	DELAY(T_START);
	ds2502_ow_set_bit(1);
	DELAY(T_SLOT);
}

void
write_byte(uint8_t byte)
{
	for (int i = 0; i < 8; i++) {
		write_bit((byte >> i) & 1);
		DELAY(T_BIT_GAP);
	}
	DELAY(T_SLOT);
}

uint8_t
read_byte()
{
	uint8_t byte = 0;
	for (int i = 0; i < 8; i++) {
		ds2502_ow_set_bit(0);
		DELAY(T_START);
		ds2502_ow_set_bit(1);
		DELAY(T_SAMPLE);
		byte = uint8_t(byte | ds2502_ow_get_bit() << i);
		DELAY(T_SLOT);
	}
	return byte;
}

void
set_direction(uint32_t direction)
{
	if (gpio_state != direction) {
		(void)gpio_select_io(gpio_id_1wire_pin, direction);
		gpio_state = direction;
	}
}

} // namespace

void
ds2502_init_gpio_pin(gpio_pin pin)
{
	gpio_id_1wire_pin = pin;
	(void)gpio_select_io(pin, GPIO_OUTPUT);
	gpio_state = GPIO_OUTPUT;
}

void
ds2502_ow_set_bit(int bit)
{
	if (bit) {
		set_direction(GPIO_INPUT);
		return;
	}
	set_direction(GPIO_OUTPUT);
	(void)gpio_set_level(gpio_id_1wire_pin, 0);
}

int
ds2502_ow_get_bit()
{
	set_direction(GPIO_INPUT);
	uint32_t level = 0;
	(void)gpio_get_level(gpio_id_1wire_pin, &level);
	return level == 1;
}

void
ds2502_wait_ow_val(int value, int n)
{
	while (n > 0) {
		if (ds2502_ow_get_bit() == value)
			return;
		if (n <= 10) {
			DELAY(n);
			return;
		}
		DELAY(10);
		n -= 10;
	}
}

uint8_t
gpio_ds2502_read_contents(uint8_t *rom, uint8_t *mem)
{
	ds2502_ow_set_bit(0);
	DELAY(T_RESET);
	ds2502_ow_set_bit(1);
	ds2502_wait_ow_val(1, T_RISE);
	ds2502_wait_ow_val(0, T_PRESENCE);
	DELAY(T_AFTER_RESET);
	write_byte(DS2502_READ_ROM);
	for (int i = 0; i < DS2502_ROM_LEN; i++)
		rom[i] = read_byte();
	const uint8_t from_zero[3] = {DS2502_READ_MEMORY, 0x00, 0x00};
	for (uint8_t b : from_zero)
		write_byte(b);
	(void)read_byte();	// the command's CRC
	for (int i = 0; i < DS2502_MEM_LEN; i++)
		mem[i] = read_byte();
	return read_byte();
}

int
ds2502_get_rom_contents(gpio_pin pin, uint8_t *rom, uint8_t *mem)
{
	// Read aside: a failed read leaves the caller's buffers as they were.
	uint8_t r[DS2502_ROM_LEN], m[DS2502_MEM_LEN];
	for (int attempt = 0; attempt < ATTEMPTS; attempt++) {
		ds2502_init_gpio_pin(pin);
		(void)gpio_ds2502_read_contents(r, m);
		if (ds2502_contents_valid(r, m)) {
			memcpy(rom, r, sizeof r);
			memcpy(mem, m, sizeof m);
			return 0;
		}
	}
	return -1;
}

int
gpio_ds2502_get_contents(gpio_pin pin, uint8_t *rom, uint8_t *mem)
{
	if (!init_done) {
		if (ds2502_get_rom_contents(pin, rom_buf, mem_buf) != 0) {
			kern_log(LOG_ERR, "Unable to read ds2502 error - %d\n", 1);
			return 1;
		}
		init_done = 1;
	}
	if (rom != nullptr)
		memcpy(rom, rom_buf, sizeof rom_buf);
	if (mem != nullptr)
		memcpy(mem, mem_buf, sizeof mem_buf);
	return 0;
}

int
gpio_ds2502_read_save_contents(gpio_pin pin)
{
	return ds2502_get_rom_contents(pin, rom_buf, mem_buf);
}

} // namespace kernel
