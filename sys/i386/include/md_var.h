#pragma once
// Machine globals shared across the i386 layer.

#include "sys/types.h"

namespace kernel {

// Processor identification, filled by the entry code.
extern "C" u_int cpu;
extern "C" char cpu_vendor[20];
extern "C" u_int cpu_high, cpu_id, cpu_procinfo, cpu_feature, cpu_feature2;

enum : u_int { CPU_386 = 2, CPU_486 = 4, CPU_586 = 5, CPU_686 = 7, CPU_NX586 = 12 };

extern "C" void init386(uint32_t first);


} // namespace kernel
