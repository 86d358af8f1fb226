#pragma once
// The DS2502 1-wire ID EEPROM: the 8-byte ROM id and the 128-byte memory
// with a board's identity, read in one pass and kept. One reader reaches
// the chip through an I2C-to-1-wire bridge on the PCF8584 bus, the other
// drives the 1-wire line from a GPIO pin (dev/gpio/gpio_ds2502.h).

#include "sys/types.h"

namespace kernel {

struct cdev;
struct thread;

constexpr int DS2502_ROM_LEN = 8;
constexpr int DS2502_MEM_LEN = 128;

// 1-wire commands.
constexpr uint8_t DS2502_READ_ROM = 0x33;
constexpr uint8_t DS2502_READ_MEMORY = 0xf0;

// The memory's pages as the boards write them: 30 data bytes, then a
// CRC16 of them stored low byte first.
constexpr int DS2502_PAGE = 32;
constexpr int DS2502_PAGE_DATA = 30;

// The page CRC's table, built by init_crc_table(0x8005, 16).
extern uint32_t crc_table[256];
void init_crc_table(uint32_t poly, int width);
// The CRC of len bytes, taken from the last to the first.
uint32_t ds2502_gen_crc(const uint8_t *data, int len, int width);
// Whether a memory image's four page CRCs and a ROM id's CRC8 hold (and the
// family code is not the zero of a line held low).
bool ds2502_contents_valid(const uint8_t *rom, const uint8_t *mem);

// A platform component's error reporter: a format whose first argument
// is the reporting function's name, then the format's own. Nothing inside
// the system installs it; without it the readers stay silent.
using ds2502_report_fn = void(const char *fmt, ...);
extern ds2502_report_fn *ds2502_error_vect;
extern ds2502_report_fn *ds2502_trace_vect;	// never called

// The bridge: I2C device 0x18 on bus group 1.
constexpr uint8_t DS2502_BRIDGE_GROUP = 1;
constexpr uint8_t DS2502_BRIDGE_ADDR = 0x18;
constexpr uint8_t DS2502_BR_POINTER = 0xe1;	// then one of the two registers
constexpr uint8_t DS2502_BR_STATUS = 0xf0;
constexpr uint8_t DS2502_BR_DATA = 0xe1;
constexpr uint8_t DS2502_BR_RESET = 0xb4;
constexpr uint8_t DS2502_BR_READ = 0x96;
constexpr uint8_t DS2502_BR_WRITE = 0xa5;	// then the byte
constexpr uint8_t DS2502_BR_BUSY = 0x01;	// status: 1-wire busy
constexpr uint8_t DS2502_BR_PRESENCE = 0x02;	// status: presence pulse seen

// The bridge's primitives: 0, -1 (the chip or bridge failed, reported) or
// the negative I2C error.
int ds2502_busy(int unit, uint8_t *status);	// 1: still busy
int ds2502_reset(int unit);
int ds2502_read_byte(int unit, uint8_t *byte);
int ds2502_write_byte(int unit, uint8_t byte);
// The ROM id and the memory through the bridge: 0, -1 or -error.
int ds2502_read_contents(int unit, uint8_t *rom, uint8_t *mem);

// The iic device's ID EEPROM commands on the products that have the
// bridge: the kept copy, read once by the master routing engine under
// the caller's bus ownership.
int iic_ds2502_read_contents(thread *td);
int iic_ds2502_read_vector(cdev *dev, u_long cmd, caddr_t data, int flags, thread *td);
void iic_ds2502_platform_init(void *);

} // namespace kernel
