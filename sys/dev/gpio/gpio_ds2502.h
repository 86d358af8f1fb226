#pragma once
// The DS2502 on a GPIO pin: the 1-wire line driven in software, low by
// making the pin an output at level 0, released by making it an input.

#include "dev/gpio/gpio.h"

namespace kernel {

extern gpio_pin gpio_id_1wire_pin;
extern uint32_t gpio_state;	// the pin's direction: GPIO_OUTPUT or GPIO_INPUT

// Takes the pin: remembered, made an output.
void ds2502_init_gpio_pin(gpio_pin pin);
void ds2502_ow_set_bit(int bit);	// 1 releases the line, 0 drives it low
int ds2502_ow_get_bit();
// Samples every 10 microseconds until the line reads value, n at most.
void ds2502_wait_ow_val(int value, int n);
// One pass: reset, the ROM id, the memory; returns the data CRC byte
// (unchecked). The line itself cannot fail a read.
uint8_t gpio_ds2502_read_contents(uint8_t *rom, uint8_t *mem);
// Up to two passes until the page CRCs and the ROM CRC hold: 0, or -1.
int ds2502_get_rom_contents(gpio_pin pin, uint8_t *rom, uint8_t *mem);
// The kept copy, read on the first call that succeeds; rom and mem may be
// null. 0, or 1 when the chip could not be read.
int gpio_ds2502_get_contents(gpio_pin pin, uint8_t *rom, uint8_t *mem);
// Reads the chip into the kept copy again: 0, or -1.
int gpio_ds2502_read_save_contents(gpio_pin pin);

} // namespace kernel
