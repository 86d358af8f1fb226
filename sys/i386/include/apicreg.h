#pragma once
// Register layouts of the local APIC and the I/O APIC, and the pure
// encodings of the words written into them.

#include "sys/types.h"

namespace kernel {

// Local APIC registers: byte offsets into the one mapped page.
enum : u_int {
	LAPIC_ID = 0x020, LAPIC_VERSION = 0x030, LAPIC_TPR = 0x080, LAPIC_EOI = 0x0b0,
	LAPIC_LDR = 0x0d0, LAPIC_DFR = 0x0e0, LAPIC_SVR = 0x0f0,
	LAPIC_ISR0 = 0x100, LAPIC_IRR0 = 0x200,
	LAPIC_LVT_TIMER = 0x320, LAPIC_LVT_THERMAL = 0x330, LAPIC_LVT_PCINT = 0x340,
	LAPIC_LVT_LINT0 = 0x350, LAPIC_LVT_LINT1 = 0x360, LAPIC_LVT_ERROR = 0x370,
	LAPIC_ICR_TIMER = 0x380, LAPIC_CCR_TIMER = 0x390, LAPIC_DCR_TIMER = 0x3e0,
};

enum : uint32_t {
	APIC_TPR_PRIO = 0xff,
	APIC_SVR_VECTOR = 0xff, APIC_SVR_SWEN = 0x100, APIC_SVR_FOCUS = 0x200,
	APIC_LVT_VECTOR = 0xff, APIC_LVT_DM = 0x700, APIC_LVT_IIPP = 0x2000,
	APIC_LVT_TM = 0x8000, APIC_LVT_M = 0x10000, APIC_LVTT_TM = 0x20000,
};

// Delivery modes, as they sit in an LVT or redirection entry.
enum : uint32_t {
	APIC_LVT_DM_FIXED = 0x000, APIC_LVT_DM_SMI = 0x200, APIC_LVT_DM_NMI = 0x400,
	APIC_LVT_DM_INIT = 0x500, APIC_LVT_DM_EXTINT = 0x700,
};

// The divide configuration code of a timer divisor 1..128 (a power of
// two); 0xffffffff for any other divisor.
constexpr uint32_t
lapic_divisor_code(u_int divisor)
{
	constexpr uint32_t codes[8] = {0x0b, 0x00, 0x01, 0x02, 0x03, 0x08, 0x09, 0x0a};
	for (u_int i = 0; i < 8; i++)
		if (divisor == (1u << i))
			return codes[i];
	return 0xffffffff;
}

// I/O APIC: index register, data window, and the registers behind them.
enum : u_int {
	IOAPIC_REGSEL = 0x00, IOAPIC_WINDOW = 0x10, IOAPIC_WINDOW_SIZE = 32,
	IOAPIC_ID = 0x00, IOAPIC_VER = 0x01, IOAPIC_REDTBL = 0x10,
};

constexpr u_int IOAPIC_REDTBL_LO(u_int pin) { return IOAPIC_REDTBL + 2 * pin; }
constexpr u_int IOAPIC_REDTBL_HI(u_int pin) { return IOAPIC_REDTBL + 2 * pin + 1; }

enum : uint32_t {
	IOART_INTVEC = 0xff, IOART_DELMOD = 0x700, IOART_DESTPHY = 0x000,
	IOART_INTALO = 0x2000, IOART_TRGRLVL = 0x8000, IOART_INTMSET = 0x10000,
	IOART_DEST = 0xff000000,
	IOART_VER_VERSION = 0xff, IOART_VER_MAXREDIR = 0xff0000,
	IOAPIC_ID_MASK = 0x0f000000,
};

} // namespace kernel
