#pragma once
// The real-time clock's CMOS (index port 0x70, data port 0x71) as the
// boards' BIOSes use it for boot devices and reboot reasons, and the BIOS
// information registers two boards describe in their OEM table.

#include "sys/types.h"

namespace kernel {

constexpr u_int CMOS_INDEX_PORT = 0x70, CMOS_DATA_PORT = 0x71;
// The BIOS's 16-bit additive checksum, big-endian.
constexpr int CMOS_CKSUM_HI = 0x7d, CMOS_CKSUM_LO = 0x7e;

// Read-modify-write of the bits of mask, with 2-microsecond waits, keeping
// the BIOS checksum; and the matching read.
void re_lumet_cmos_out(int reg, uint8_t mask, uint8_t value);
uint8_t re_lumet_cmos_in(int reg);
// The same without waits or checksum.
void re_varne_cmos_out(int reg, uint8_t mask, uint8_t value);
uint8_t re_varne_cmos_in(int reg);

// One BIOS information entry of the OEM table.
struct vlx_bios_entry {
	uint8_t kind;		// 0 first register, 1 second
	uint8_t flags;
	uint16_t data_port;
	uint16_t index_port;
	uint8_t reg;
	uint8_t unused;
};
static_assert(sizeof(vlx_bios_entry) == 8);
static_assert(offsetof(vlx_bios_entry, data_port) == 2);
static_assert(offsetof(vlx_bios_entry, index_port) == 4);
static_assert(offsetof(vlx_bios_entry, reg) == 6);

extern const vlx_bios_entry *vlx_bios_ctrl[2];

// Finds the "$BOI" table and keeps its two entries; quiet when absent.
void platform_parse_oem_info();
// 0x68 when the entry is absent.
uint8_t vlx_biosinfo_get(int entry);
void vlx_biosinfo_set(int entry, uint8_t mask, uint8_t value);

} // namespace kernel
