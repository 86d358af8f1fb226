#pragma once
// Virtual-8086 BIOS calls: real-mode BIOS code run from the kernel on a
// private stack, page table and task-state segment.

#include "sys/types.h"
#include "machine/frame.h"
#include "machine/segments.h"

namespace kernel {

// The register image of a call, also the trap frame of a vm86 entry.
struct vm86frame {
	int kernel_fs, kernel_es, kernel_ds;
	int vf_edi, vf_esi, vf_ebp, vf_isp, vf_ebx, vf_edx, vf_ecx, vf_eax;
	int vf_trapno;
	int vf_err;
	uint16_t vf_ip, vf_ip_pad;
	uint16_t vf_cs, vf_cs_pad;
	uint32_t vf_eflags;
	uint16_t vf_sp, vf_sp_pad;
	uint16_t vf_ss, vf_ss_pad;
	uint16_t vf_es, vf_es_pad;
	uint16_t vf_ds, vf_ds_pad;
	uint16_t vf_fs, vf_fs_pad;
	uint16_t vf_gs, vf_gs_pad;
};
static_assert(sizeof(vm86frame) == 88);
static_assert(offsetof(vm86frame, vf_trapno) == 44);
static_assert(offsetof(vm86frame, vf_eflags) == 60);

struct vm86_kernel {
	caddr_t vm86_intmap;	// interrupt-redirection map
	uint32_t vm86_eflags;	// virtual flags without mode extensions
	int vm86_has_vme;
	int vm86_inited;
	int vm86_debug;
};

struct pcb_ext {
	segment_descriptor ext_tssd;
	i386tss ext_tss;
	caddr_t ext_iomap;
	vm86_kernel ext_vm86;
};

// The real-mode instructions the call stub uses and the emulator knows.
enum : uint8_t { HLT = 0xf4, CLI = 0xfa, STI = 0xfb, PUSHF = 0x9c, POPF = 0x9d,
	INTn = 0xcd, IRET = 0xcf, OPERAND_SIZE_PREFIX = 0x66, ADDRESS_SIZE_PREFIX = 0x67 };

constexpr int VM86_PMAPSIZE = 3;
struct vm86context {
	int npages;
	struct {
		int flags;
		int pte_num;
		vm_offset_t kva;
		uint32_t old_pte;
	} pmap[VM86_PMAPSIZE];
};

void vm86_initialize();
[[nodiscard]] int vm86_intcall(int intnum, vm86frame *vmf);
[[nodiscard]] int vm86_datacall(int intnum, vm86frame *vmf, vm86context *vmc);
vm_offset_t vm86_addpage(vm86context *vmc, int pagenum, vm_offset_t kva);
vm_offset_t vm86_getpage(vm86context *vmc, int pagenum);
vm_offset_t vm86_getaddr(vm86context *vmc, u_short seg, u_short off);
int vm86_getptr(vm86context *vmc, vm_offset_t kva, u_short *sel, u_short *off);
// Emulates the instruction that faulted in vm86 mode: 0, or a signal.
int vm86_emulate(vm86frame *vmf);
[[noreturn]] void vm86_trap(vm86frame *vmf);

} // namespace kernel
