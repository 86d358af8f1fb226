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

namespace kernel {

// Bus types of the bus entries (bus_type_table); NOBUS for an ID no bus
// entry names.
enum : int { NOBUS = 0, EISA = 3, ISA = 6, MCA = 9, PCI = 13, UNKNOWN_BUSTYPE = 255 };

struct mptable_bus_type_row {
	char name[7];
	int type;
};
extern const mptable_bus_type_row bus_type_table[18];

// The type of a bus entry's blank-padded six-character name.
int mptable_bus_type(const char *name);

// Interrupt-entry flags: polarity bits 0-1, trigger bits 2-3.
enum : uint16_t {
	INTENTRY_FLAGS_POLARITY = 0x3, INTENTRY_FLAGS_POLARITY_CONFORM = 0x0,
	INTENTRY_FLAGS_POLARITY_ACTIVEHI = 0x1, INTENTRY_FLAGS_POLARITY_ACTIVELO = 0x3,
	INTENTRY_FLAGS_TRIGGER = 0xc, INTENTRY_FLAGS_TRIGGER_CONFORM = 0x0,
	INTENTRY_FLAGS_TRIGGER_EDGE = 0x4, INTENTRY_FLAGS_TRIGGER_LEVEL = 0xc,
};
enum : uint8_t { INTENTRY_TYPE_INT = 0, INTENTRY_TYPE_NMI = 1, INTENTRY_TYPE_SMI = 2,
	INTENTRY_TYPE_EXTINT = 3 };

// The polarity an entry asks for; a conforming one comes from the source
// bus. Panics on the invalid flag value 2 or a bus type without a rule.
int mptable_entry_polarity(uint16_t flags, int bus_type);
// The trigger an entry asks for; a conforming one comes from the source
// bus, for ISA and EISA from the ELCR (elcr_trigger null: no ELCR).
int mptable_entry_trigger(uint16_t flags, int bus_type, u_int src_irq,
    int (*elcr_trigger)(u_int irq));

// The last I/O interrupt entry whose source is (bus, irq), or null.
const int_entry_ptr *mptable_find_int_entry(const mpct_header *mpct, int src_bus,
    int src_irq);

} // namespace kernel

namespace kernel {

enum : int { PCI_INVALID_IRQ = 255 };

// 0 when the table routes interrupts of PCI bus `bus` (counted from the
// first PCI bus); EINVAL for a negative bus, ENXIO otherwise.
[[nodiscard]] int mptable_pci_probe_table(int bus);
// The IRQ of a PCI device's interrupt pin 1-4 (INTA-INTD), or
// PCI_INVALID_IRQ; bridge names the asking bridge in the messages.
int mptable_pci_route_interrupt(const char *bridge, int pci_bus, int slot, int pin);

} // namespace kernel
