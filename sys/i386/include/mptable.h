#pragma once
// The MP configuration table of the firmware: the floating pointer, the
// table header and its base entries, and a parser over a byte image of
// low memory that host tests feed with synthetic tables.
//
// Firmware tables are input: both checksums are verified and every walk
// is bounded by the table's own length as well as its entry count.

#include "sys/types.h"

namespace kernel {

struct mpfps {
	char signature[4];	// "_MP_"
	uint32_t pap;		// physical address of the table, 0 for a default one
	uint8_t length;		// in 16-byte units
	uint8_t spec_rev;
	uint8_t checksum;
	uint8_t config_type;	// feature byte 1: default configuration, 0 = table
	uint8_t mpfb2;		// bit 7: IMCR present
	uint8_t mpfb3, mpfb4, mpfb5;
};
static_assert(sizeof(mpfps) == 16);

struct mpct_header {
	char signature[4];	// "PCMP"
	uint16_t base_table_length;
	uint8_t spec_rev;
	uint8_t checksum;
	char oem_id[8];
	char product_id[12];
	uint32_t oem_table_pointer;
	uint16_t oem_table_size;
	uint16_t entry_count;
	uint32_t apic_address;
	uint16_t extended_table_length;
	uint8_t extended_table_checksum;
	uint8_t reserved;
};
static_assert(sizeof(mpct_header) == 44);
static_assert(offsetof(mpct_header, entry_count) == 34);
static_assert(offsetof(mpct_header, apic_address) == 36);

enum : uint8_t {
	MPCT_ENTRY_PROCESSOR = 0, MPCT_ENTRY_BUS = 1, MPCT_ENTRY_IOAPIC = 2,
	MPCT_ENTRY_INT = 3, MPCT_ENTRY_LOCAL_INT = 4,
};

struct proc_entry_ptr {
	uint8_t type, apic_id, apic_version, cpu_flags;	// bit 0 enabled, bit 1 BSP
	uint32_t cpu_signature, feature_flags;
	uint32_t reserved1, reserved2;
};
static_assert(sizeof(proc_entry_ptr) == 20);

struct bus_entry_ptr {
	uint8_t type, bus_id;
	char bus_type[6];
};
static_assert(sizeof(bus_entry_ptr) == 8);

struct io_apic_entry_ptr {
	uint8_t type, apic_id, apic_version, apic_flags;
	uint32_t apic_address;
};
static_assert(sizeof(io_apic_entry_ptr) == 8);

struct int_entry_ptr {
	uint8_t type, int_type;
	uint16_t int_flags;	// bits 0-1 polarity, 2-3 trigger
	uint8_t src_bus_id, src_bus_irq, dst_apic_id, dst_apic_int;
};
static_assert(sizeof(int_entry_ptr) == 8);

// The base entry types 0-4: name and length.
struct mpct_entry_type {
	const char *name;
	uint8_t length;
};
extern const mpct_entry_type basetable_entry_types[5];

// The bytes sum to 0 modulo 256.
bool mptable_checksum_ok(const void *p, size_t len);

// A window of physical memory: mem[0] is physical address base.
struct phys_window {
	const uint8_t *mem;
	uint32_t base;
	size_t len;
	const void *at(uint32_t pa, size_t n) const
	{
		if (pa < base || pa - base > len || n > len - (pa - base))
			return nullptr;
		return mem + (pa - base);
	}
};

// Searches [start, start + len) at 16-byte steps for a floating pointer
// whose checksum holds. Returns its physical address or 0.
uint32_t mptable_search(const phys_window &w, uint32_t start, uint32_t len);

// Why a table was refused.
enum mptable_error : int {
	MPT_OK = 0, MPT_NOT_MAPPED, MPT_END_NOT_MAPPED, MPT_BAD_SIGNATURE, MPT_BAD_CHECKSUM,
	MPT_BAD_ENTRY, MPT_TRUNCATED, MPT_BAD_DEFAULT,
};

// Checks the table a floating pointer names: inside the window and below
// 1 MiB, signature, checksum, and every entry of a known type inside the
// base table's length. *out gets the header.
mptable_error mptable_check(const phys_window &w, const mpfps *fps, const mpct_header **out);

// Calls fn for each base entry, at most entry_count of them and never past
// the base table's length; a table that passed mptable_check walks whole.
// Returns the number of entries visited.
int mptable_walk_table(const mpct_header *mpct, void (*fn)(const uint8_t *entry, void *arg),
    void *arg);

} // namespace kernel
