#pragma once
// The BIOS's published structures in physical 0xE0000-0xFFFFF: the BIOS32
// Service Directory, the Plug-and-Play installation structure and the
// SMBIOS entry point with its structure table.

#include "sys/types.h"
#include "sys/stdarg.h"

namespace kernel {

constexpr uint32_t BIOS_START = 0xe0000;
constexpr uint32_t BIOS_END = 0x100000;

struct bios32_SDheader {
	uint8_t sig[4];		// "_32_"
	uint32_t entry;		// physical
	uint8_t revision;
	uint8_t len;		// in 16-byte units
	uint8_t cksum;
	uint8_t pad[5];
};
static_assert(sizeof(bios32_SDheader) == 16);

struct PnPBIOStable {
	uint8_t sig[4];		// "$PnP"
	uint8_t version;
	uint8_t len;
	uint16_t control;
	uint8_t cksum;
	uint32_t evflagaddr;
	uint16_t rmentryoffset;
	uint16_t rmentryseg;
	uint16_t pmentryoffset;
	uint32_t pmentrybase;
	uint32_t oemdevid;
	uint16_t rmbase;
	uint32_t pmdatabase;
} __attribute__((packed));
static_assert(sizeof(PnPBIOStable) == 33);
static_assert(offsetof(PnPBIOStable, pmentryoffset) == 17);
static_assert(offsetof(PnPBIOStable, pmdatabase) == 29);

// The SMBIOS 2.x entry point ("_SM_").
struct smbios_eps {
	uint8_t anchor[4];
	uint8_t checksum;
	uint8_t length;
	uint8_t major, minor;
	uint16_t max_struct;
	uint8_t revision;
	uint8_t formatted[5];
	uint8_t ianchor[5];	// "_DMI_"
	uint8_t ichecksum;
	uint16_t table_length;
	uint32_t table_address;
	uint16_t nstructs;
	uint8_t bcd_revision;
} __attribute__((packed));
static_assert(sizeof(smbios_eps) == 31);
static_assert(offsetof(smbios_eps, table_address) == 24);
static_assert(offsetof(smbios_eps, nstructs) == 28);

// The registers a BIOS call reads and writes back.
struct bios_regs {
	u_int r_eax, r_ebx, r_ecx, r_edx, r_esi, r_edi;
};

// The far pointer every BIOS call goes through.
struct bios_vector {
	uint32_t vec_offset;
	uint16_t vec_segment;
} __attribute__((packed));
static_assert(sizeof(bios_vector) == 6);

// A service of the BIOS32 directory.
struct bios32_entry {
	uint32_t ident;		// "$PCI" and the like
	uint32_t base;		// physical
	uint32_t len;
	uint32_t entry;		// offset from base
	uintptr_t ventry;	// virtual entry point
};
constexpr uint32_t PCI_BIOS_ID = 0x49435024;	// "$PCI"

extern bios_vector bioscall_vector;
extern bios32_entry PCIbios;

// Far-calls segment:offset with the six registers; 1 when the BIOS
// returned with carry set, else 0.
int bios32(bios_regs *br, u_int offset, u_short segment);
// 0 when the directory has the service of ent->ident (the rest filled
// in), 1 otherwise.
int bios32_SDlookup(bios32_entry *ent);
// The PCI BIOS: looked up at start-up, then the version (0 without a
// PCI BIOS) and interrupt-router programming (0 success).
void pcibios_init();
int pcibios_get_version();
int pcibios_route_interrupt(int bus, int device, int func, int pin, int irq);

// 16-bit protected-mode BIOS calls. A segment's base is a linear (kernel
// virtual) address.
struct bios_segment {
	u_int base;
	u_int limit;
};
struct bios_segments {
	bios_segment code32;	// the page of the return stub
	bios_segment code16;	// the BIOS's 16-bit code
	bios_segment data;	// the BIOS's data
	bios_segment util;	// a utility segment the caller chooses
	bios_segment args;	// spans the pointer arguments
};
// What a 16-bit call is given: the entry's offset in the 16-bit code
// segment, the segments, and the registers loaded before the call and
// stored after it.
struct bios_args {
	u_int entry;
	bios_segments seg;
	bios_regs r;
};
// Which descriptors set_bios_selectors loads.
enum : int { BIOSCODE_FLAG = 1, BIOSDATA_FLAG = 2, BIOSUTIL_FLAG = 4, BIOSARGS_FLAG = 8 };
// The farthest a pointer argument may lie above the lowest one: its
// offset in the argument segment must fit 16 bits.
constexpr uintptr_t BIOS16_ARGS_SPAN = 0xffff;

// The stack arguments of a 16-bit call as bios16_layout lays them out.
struct bios16_frame {
	uint8_t bytes[64];
	size_t len;
	int flags;		// descriptors the call needs
	uintptr_t args_base;	// the lowest pointer argument
	u_int args_limit;
};
// Lays out the arguments fmt describes ('p' pointer, 'i' 32-bit integer,
// 's' 16-bit integer, 'U', 'D', 'C' the utility, data and 16-bit code
// selectors): 0, EINVAL for another character or too many arguments,
// EACCES when a pointer lies more than BIOS16_ARGS_SPAN above the lowest.
[[nodiscard]] int bios16_layout(const char *fmt, va_list ap, bios16_frame *f);
// Calls the 16-bit entry args->entry with the arguments fmt describes:
// 0 when the BIOS returned with carry clear, 1 with carry set; EINVAL or
// EACCES (as bios16_layout) without calling it.
int bios16(bios_args *args, const char *fmt, ...);
// Loads the BIOS descriptor-table slots that flags name.
void set_bios_selectors(bios_segments *seg, int flags);

extern uintptr_t bios32_SDCI;
extern PnPBIOStable *PnPBIOStable_ptr;
extern caddr_t SMBIOStable;
extern uint16_t SMBIOSnb_struct;

// Byte sum of len bytes.
uint8_t bios_cksum(const uint8_t *p, size_t len);
// The first match of sig (len bytes) at candidate + offset, candidates
// start, start + step, ... inside [area, area + size); null when none.
const uint8_t *bios_sigsearch_in(const uint8_t *area, size_t size, size_t start,
    const void *sig, size_t len, size_t step, size_t offset);
// The first structure of a type in a table of len bytes holding at most
// count structures; null when none. The walk never leaves the table.
const uint8_t *smbios_find_struct(const uint8_t *table, size_t len, int count, int type);
// String number num (from 1) of a structure; null for 0, a missing string
// or one that runs past the table's end.
const char *smbios_struct_string(const uint8_t *st, const uint8_t *table_end, int num);

// An OEM string search: a physical range and the signatures to look for
// in it, each an anchor string, the offset of the text from the anchor and
// the number of bytes to take; the list ends with a null anchor.
struct bios_oem_signature {
	const char *anchor;
	int offset;
	int totlen;
};
struct bios_oem_range {
	u_int from;
	u_int to;
};
struct bios_oem {
	bios_oem_range range;
	const bios_oem_signature *signature;
};
constexpr u_int BIOS_OEM_LOW = 0xe0000, BIOS_OEM_HIGH = 0x100000;
// The search over area, the bytes of physical [BIOS_OEM_LOW, BIOS_OEM_HIGH):
// the characters stored in buffer (NUL-terminated), or -1 (no search or
// buffer, or size below 2), -2 (no signatures), -3 (an empty range or one
// outside the area), -4 (a signature's range leaves the area), -5 (no room).
int bios_oem_strings_in(const uint8_t *area, const bios_oem *oem, char *buffer, size_t size);
// The same over the BIOS area itself.
int bios_oem_strings(const bios_oem *oem, char *buffer, size_t size);

// The scan of the BIOS area, under the kernel's fixed mapping.
vm_offset_t bios_sigsearch(vm_offset_t start, const void *sig, int siglen, int paralen,
    int sigofs);
void bios32_init(void *arg);
void smbios_init();
const char *smbios_whomadeit();
const char *smbios_baseboard_product();
const char *smbios_biosversion();
const char *smbios_biosdate();

} // namespace kernel
