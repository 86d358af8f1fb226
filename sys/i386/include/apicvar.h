#pragma once
// APIC enumerators: firmware-table drivers that find the local and I/O
// APICs. apic_init picks the best one that probes usable.

#include "sys/types.h"

namespace kernel {

struct apic_enumerator {
	const char *apic_name;
	int (*apic_probe)();	// <= 0 usable, larger is better; > 0 not usable
	int (*apic_probe_cpus)();
	int (*apic_setup_local)();
	int (*apic_setup_io)();
	apic_enumerator *apic_next;
};

void apic_register_enumerator(apic_enumerator *e);
extern apic_enumerator *best_enum;

} // namespace kernel
