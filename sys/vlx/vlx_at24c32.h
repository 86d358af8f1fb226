#pragma once
// The two I/O-port lines on which the Teknor and Force boards keep their
// ID EEPROMs, driven in software as an I2C bus. Each board's descriptor
// names the primitive set and the line record that reach its lines; the
// SMBus host of the one board that shares them releases them through here.

#include "sys/types.h"

namespace kernel {

// The three line primitives; each waits 1 µs after touching the line.
struct at24c32_io_prims {
	void (*put_sda)(int value);
	void (*put_scl)(int value);
	int (*get_sda)();
};

// A Force board's lines: bits of one indexed board register.
struct at24c32_force_regs {
	uint16_t index_port;
	uint16_t data_port;
	uint8_t index;		// register holding the lines
	uint8_t sda_out;	// bit masks
	uint8_t sda_in;
	uint8_t scl;
};

// The Teknor boards' lines: bits 0 (SDA) and 1 (SCL) of one port.
struct at24c32_teknor_regs {
	uint16_t port;
	uint8_t sda;		// the SDA value last driven
};

extern const at24c32_io_prims teknor_io_primitives;
extern const at24c32_io_prims force_io_primitives;
extern at24c32_teknor_regs at24c32_regs_teknor;
extern const at24c32_force_regs at24c32_regs_force3;	// RE-Varne
extern const at24c32_force_regs at24c32_regs_force4;	// RE-Dossa
extern uint8_t force_sda;				// the SDA value last driven

// Copied from the descriptor by at24c32_init; null on boards without lines.
extern const at24c32_io_prims *at24c32_io_primitives;
extern const at24c32_force_regs *at24c32_regs_force;

// Takes the board's primitives and line record from the descriptor.
void at24c32_init();
// Clocks a device that holds SDA low off the bus (at most 9 clocks).
void at24c32_reset();
// Releases both lines (SDA 1, SCL 1).
void at24c32_tristate();

// n bytes to or from EEPROM device 0-7 at address (flags are only
// traced): 0, or EIO when the EEPROM did not acknowledge (or there are no
// lines). Writes go in 4-byte pages, each followed by its write cycle.
int at24c32_read(uint8_t device, uint16_t address, int flags, long n, uint8_t *buf);
int at24c32_write(uint8_t device, uint16_t address, int flags, long n, const uint8_t *buf);

// The PCMCIA slot-LED register of the board with RE_F_SLOT_LED, and one
// slot's (0-2) LED state set in it (elsewhere: nothing).
uint8_t force4_pcmcia_slot_led_get();
void force4_pcmcia_slot_led_set(int slot, int state);

extern uint32_t tekiic_trace;	// non-zero: every operation logs a trace line
extern uint32_t at24c32_busy;	// the write cycles sleep on it

} // namespace kernel
