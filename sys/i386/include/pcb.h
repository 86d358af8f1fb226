#pragma once
// The process control block: a thread's processor state outside its trap
// frame, at the top of its kernel stack.

#include "sys/types.h"

namespace kernel {

struct segment_descriptor_raw {
	uint32_t lo, hi;
};

struct pcb {
	uint32_t pcb_cr3;
	uint32_t pcb_edi, pcb_esi, pcb_ebp, pcb_esp, pcb_ebx, pcb_eip;
	uint32_t pcb_dr0, pcb_dr1, pcb_dr2, pcb_dr3, pcb_dr6, pcb_dr7;
	uint8_t pcb_save[512];	// FPU state
	uint32_t pcb_flags;
	void *pcb_onfault;	// user-memory fault recovery
	uint32_t pcb_gs;
	segment_descriptor_raw pcb_fsd, pcb_gsd;
	void *pcb_ext;
	uint32_t pcb_psl;
	void *pcb_switchout;
	uint32_t pcb_vm86[2];
};
static_assert(offsetof(pcb, pcb_cr3) == 0);
static_assert(offsetof(pcb, pcb_eip) == 24);
static_assert(offsetof(pcb, pcb_dr0) == 28);
static_assert(offsetof(pcb, pcb_dr6) == 44);
static_assert(offsetof(pcb, pcb_dr7) == 48);
static_assert(offsetof(pcb, pcb_save) == 52);
static_assert(offsetof(pcb, pcb_flags) == 564);
static_assert(offsetof(pcb, pcb_onfault) == 568);
static_assert(sizeof(pcb) == 612);

} // namespace kernel

namespace kernel {
enum : uint32_t { PCB_NPXEMULINIT = 0x1, PCB_DBREGS = 0x2, PCB_NPXTRAP = 0x4, PCB_NPXINITDONE = 0x8,
	PCB_VM86CALL = 0x10 };
static_assert(offsetof(pcb, pcb_gs) == 572);
static_assert(offsetof(pcb, pcb_psl) == 596);
static_assert(offsetof(pcb, pcb_ext) == 592);
} // namespace kernel

namespace kernel {
// Saves the caller's context into pcb (for crash dumps).
extern "C" void savectx(pcb *pcb);
} // namespace kernel
