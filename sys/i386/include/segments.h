#pragma once
// Segment and gate descriptors, the task-state segment and the selectors
// of the global descriptor table.

#include "sys/types.h"

namespace kernel {

// A hardware segment descriptor, kept as its two words.
struct segment_descriptor {
	uint32_t sd_lo;	// limit 0-15, base 0-15
	uint32_t sd_hi;	// base 16-23, type, dpl, p, limit 16-19, xx, def32, gran, base 24-31
};
static_assert(sizeof(segment_descriptor) == 8);

// The soft form the tables are written in.
struct soft_segment_descriptor {
	uint32_t ssd_base;
	uint32_t ssd_limit;	// 20 significant bits
	uint32_t ssd_type;	// 5 bits, including the code/data bit
	uint32_t ssd_dpl;
	uint32_t ssd_p;
	uint32_t ssd_xx;	// unused
	uint32_t ssd_xx1;
	uint32_t ssd_def32;
	uint32_t ssd_gran;
};

// A gate: offset 0-15, selector, copy count, type byte, offset 16-31.
struct gate_descriptor {
	uint16_t gd_looffset;
	uint16_t gd_selector;
	uint8_t gd_stkcpy;	// parameter words copied (call gates)
	uint8_t gd_type;	// 0x80 | dpl << 5 | type
	uint16_t gd_hioffset;
};
static_assert(sizeof(gate_descriptor) == 8);

struct region_descriptor {
	uint16_t rd_limit;
	uint32_t rd_base;
} __packed;
static_assert(sizeof(region_descriptor) == 6);

// The 32-bit task-state segment.
struct i386tss {
	uint32_t tss_link;
	uint32_t tss_esp0, tss_ss0, tss_esp1, tss_ss1, tss_esp2, tss_ss2;
	uint32_t tss_cr3, tss_eip, tss_eflags;
	uint32_t tss_eax, tss_ecx, tss_edx, tss_ebx, tss_esp, tss_ebp, tss_esi, tss_edi;
	uint32_t tss_es, tss_cs, tss_ss, tss_ds, tss_fs, tss_gs;
	uint32_t tss_ldt;
	uint16_t tss_trap, tss_ioopt;	// I/O map base in the high half
};
static_assert(sizeof(i386tss) == 104);
static_assert(offsetof(i386tss, tss_esp0) == 4);
static_assert(offsetof(i386tss, tss_ldt) == 96);

// Descriptor types (5 bits; 16 and up are memory segments).
enum : uint32_t {
	SDT_SYSNULL = 0, SDT_SYSLDT = 2, SDT_SYSTASKGT = 5, SDT_SYS386TSS = 9,
	SDT_SYS386BSY = 11, SDT_SYS386CGT = 12, SDT_SYS386IGT = 14,
	SDT_SYS386TGT = 15,
	SDT_MEMRW = 18, SDT_MEMRWA = 19, SDT_MEMERA = 27,
};
enum : uint32_t { SEL_KPL = 0, SEL_UPL = 3, SEL_RPL_MASK = 3, ISPL_MASK = 3 };

// Global descriptor table slots.
enum : int {
	GNULL_SEL = 0, GPRIV_SEL = 1, GUFS_SEL = 2, GUGS_SEL = 3, GCODE_SEL = 4,
	GDATA_SEL = 5, GUCODE_SEL = 6, GUDATA_SEL = 7, GBIOSLOWMEM_SEL = 8,
	GPROC0_SEL = 9, GLDT_SEL = 10, GUSERLDT_SEL = 11, GPANIC_SEL = 12,
	GBIOSCODE32_SEL = 13, GBIOSCODE16_SEL = 14, GBIOSDATA_SEL = 15,
	GBIOSUTIL_SEL = 16, GBIOSARGS_SEL = 17, GSTACKGUARD_SEL = 18,
	NGDT = 19,
};
// Local descriptor table slots.
enum : int { LSYS5CALLS_SEL = 0, LSYS5SIGR_SEL = 1, L43BSDCALLS_SEL = 2,
	LUCODE_SEL = 3, LSOL26CALLS_SEL = 4, LUDATA_SEL = 5, LBSDICALLS_SEL = 16,
	NLDT = 17 };

constexpr uint32_t GSEL(int s, uint32_t r) { return (uint32_t(s) << 3) | r; }
constexpr uint32_t LSEL(int s, uint32_t r) { return (uint32_t(s) << 3) | 4 | r; }

enum : uint32_t {
	KCSEL = 0x20, KDSEL = 0x28, KPSEL = 0x08, TSSSEL = 0x48,
	DEFAULT_LDT_SEL = 0x50, DBLFAULT_TSS_SEL = 0x60,
};
static_assert(GSEL(GCODE_SEL, SEL_KPL) == KCSEL);
static_assert(GSEL(GPROC0_SEL, SEL_KPL) == TSSSEL);
static_assert(GSEL(GUCODE_SEL, SEL_UPL) == 0x33);

constexpr int NIDT = 256;
constexpr int IDT_SYSCALL = 0x80;

// Packs a soft descriptor into the hardware format, and back.
void ssdtosd(const soft_segment_descriptor *ssd, segment_descriptor *sd);
void sdtossd(const segment_descriptor *sd, soft_segment_descriptor *ssd);
// Writes gate idx of idt.
void setidt_in(gate_descriptor *idt, int idx, uint32_t func, int typ, int dpl, int selec);

} // namespace kernel

namespace kernel {
constexpr uint32_t ISPL(uint32_t s) { return s & SEL_RPL_MASK; }
} // namespace kernel
