#pragma once
// Processor feature bits of CPUID leaf 1 EDX (cpu_feature), by the names
// the code that must ask before it uses a feature reads them.

#include "sys/types.h"

namespace kernel {

extern "C" u_int cpu_feature, cpu_feature2;

namespace cpufeat {
enum : u_int {
	FPU = 1u << 0, VME = 1u << 1, DE = 1u << 2, PSE = 1u << 3, TSC = 1u << 4,
	MSR = 1u << 5, PAE = 1u << 6, MCE = 1u << 7, CX8 = 1u << 8, APIC = 1u << 9,
	SEP = 1u << 11, MTRR = 1u << 12, PGE = 1u << 13, MCA = 1u << 14,
	CMOV = 1u << 15, PAT = 1u << 16, CLFLUSH = 1u << 19, FXSR = 1u << 24,
	SSE = 1u << 25, SSE2 = 1u << 26,
};
} // namespace cpufeat

// Whether CPUID leaf 1 reported every bit of `bits`; a processor without
// CPUID reports none.
inline bool
cpu_has(u_int bits)
{
	return (cpu_feature & bits) == bits;
}

// Whether a hypervisor runs this processor: CPUID leaf 1 ECX bit 31,
// which hypervisors set for their guests and real processors leave clear.
// Only start-up waits that measure one emulated clock against another ask.
inline bool
cpu_under_hypervisor()
{
	return (cpu_feature2 & (1u << 31)) != 0;
}

} // namespace kernel
