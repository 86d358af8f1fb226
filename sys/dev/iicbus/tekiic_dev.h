#pragma once
// The "tekiic" character device: per-process handles over the AT24C32 ID
// EEPROMs on the bit-bang lines, and the PCMCIA slot LEDs of the board
// that has them.

#include "dev/smbus/bus_handles.h"

namespace kernel {

struct tekiic_sc {
	uint32_t pid;		// 0: free
	uint32_t device;	// EEPROM 0-7
	uint32_t addr_lo;	// EEPROM address (signed 64-bit, low word first)
	uint32_t addr_hi;
	uint32_t flags;		// TEKIIC_SC_* below
};
static_assert(sizeof(tekiic_sc) == 20);
static_assert(offsetof(tekiic_sc, addr_lo) == 8);
static_assert(offsetof(tekiic_sc, flags) == 16);

enum : uint32_t {
	TEKIIC_SC_OWNER = BUS_SC_OWNER,
	TEKIIC_SC_NOWAIT = BUS_SC_NOWAIT,
	TEKIIC_SC_ADDR = 0x08,	// the handle's address instead of the file offset
};
constexpr int TEKIIC_HANDLES = 10;
constexpr int TEKIIC_BUF_SIZE = 4096;
constexpr int TEKIIC_MAX_DEVICE = 7;
constexpr int TEKIIC_MAX_ADDR = 4096;

using tekiic_table = bus_table<tekiic_sc, TEKIIC_HANDLES, TEKIIC_BUF_SIZE>;
extern tekiic_table *tekiic_sc_head;
extern uint32_t tekiic_busy;

constexpr u_long TEKIIC_IOC_NOWAIT = 0x80047a01;	// int
constexpr u_long TEKIIC_IOC_DEVICE = 0x80017a02;	// u8: 0-7
constexpr u_long TEKIIC_IOC_USE_ADDR = 0x80047a03;	// int: set or clear TEKIIC_SC_ADDR
constexpr u_long TEKIIC_IOC_ADDR = 0x80047a04;		// int: 0-4096
constexpr u_long TEKIIC_IOC_TRACE = 0x80047a05;		// int
constexpr u_long TEKIIC_IOC_RESET = 0x80047a06;		// int: reset the EEPROM bus
constexpr u_long TEKIIC_IOC_LED_GET = 0x40017a07;	// u8 out: the slot-LED register
constexpr u_long TEKIIC_IOC_LED_SET = 0xc0087a08;	// int slot, int state (back: state & 3)

struct cdev;
extern cdev *tekiic_node;	// null until the driver phase made it
// The driver phase on boards with the lines: sets them up, frees a stuck
// bus and creates the node once.
void tekiic_drvinit(void *);

tekiic_sc *tekiic_get_scp(thread *td);
int tekiic_request_bus(tekiic_sc *scp);
int tekiic_release_bus(tekiic_sc *scp);

} // namespace kernel
