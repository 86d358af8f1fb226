#pragma once
// Machine part of the per-CPU record.

#include "sys/types.h"
#include "machine/segments.h"

namespace kernel {
struct pcpu;
}

#define PCPU_MD_FIELDS                                                        \
	::kernel::pcpu *pc_prvspace;	/* the record itself */               \
	void *pc_curpmap;                                                     \
	::kernel::i386tss pc_common_tss;                                      \
	::kernel::segment_descriptor pc_common_tssd;                          \
	::kernel::segment_descriptor *pc_tss_gdt;                             \
	::kernel::segment_descriptor *pc_fsgs_gdt;                            \
	int pc_currentldt;                                                    \
	u_int pc_acpi_id;                                                     \
	u_int pc_apic_id
