// Virtual-8086 BIOS calls: set-up, the call itself, and the emulation of
// the privileged instructions real-mode code executes.

#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/cpufunc.h"
#include "machine/md_var.h"
#include "machine/param.h"
#include "machine/pcb.h"
#include "machine/pmap_bootstrap.h"
#include "machine/vm86.h"

extern "C" {
int vm86_bioscall(kernel::vm86frame *vmf);
[[noreturn]] void vm86_biosret(kernel::vm86frame *vmf);
void vm86_prepcall(kernel::vm86frame *vmf);
kernel::pcb *vm86pcb;
extern kernel::segment_descriptor **const pcpu_tss_gdt_ptr;
kernel::segment_descriptor **const pcpu_tss_gdt_ptr = &kernel::__pcpu.pc_tss_gdt;
}

namespace kernel {

MALLOC_DEFINE(M_VM86, "vm86", "vm86 pages");

static mtx vm86_lock;

// The three pages at vm86paddr: page table, control block, extension,
// redirection map, I/O bitmap and its closing byte.
struct vm86_layout {
	uint32_t pte[272];
	pcb vml_pcb;
	pcb_ext vml_ext;
	char vml_intmap[32];
	char vml_iomap[8192];
	char vml_iomap_end[1];
};
static_assert(sizeof(vm86_layout) <= 3 * PAGE_SIZE);


static inline vm86_layout *
layout()
{
	return reinterpret_cast<vm86_layout *>(vm86paddr);
}

void
vm86_initialize()
{
	mtx_init(&vm86_lock, "vm86 lock", nullptr, MTX_DEF);
	vm86_layout *v = layout();
	pcb *p = &v->vml_pcb;
	pcb_ext *ext = &v->vml_ext;
	bzero(p, sizeof(*p));
	p->pcb_esi = vm86pa | PG_V | PG_RW | PG_U;	// directory entry
	p->pcb_ebp = vm86paddr - sizeof(vm86frame);	// frame address
	p->pcb_eip = vm86paddr;				// page table
	p->pcb_flags = PCB_VM86CALL;
	p->pcb_ext = ext;
	bzero(ext, sizeof(*ext));
	ext->ext_tss.tss_esp0 = vm86paddr;
	ext->ext_tss.tss_ss0 = KDSEL;
	ext->ext_tss.tss_ioopt = (reinterpret_cast<char *>(v->vml_iomap) -
	    reinterpret_cast<char *>(&ext->ext_tss));
	ext->ext_iomap = v->vml_iomap;
	ext->ext_vm86.vm86_intmap = v->vml_intmap;
	if (cpu_feature & CPUID_VME)
		ext->ext_vm86.vm86_has_vme = (rcr4() & CR4_VME) != 0;
	bzero(v->vml_intmap, sizeof(v->vml_intmap) + sizeof(v->vml_iomap));
	v->vml_iomap_end[0] = char(0xff);
	soft_segment_descriptor ssd = {
	    reinterpret_cast<uint32_t>(&ext->ext_tss),
	    uint32_t(reinterpret_cast<char *>(v->vml_iomap_end) -
	        reinterpret_cast<char *>(&ext->ext_tss)),
	    SDT_SYS386TSS, 0, 1, 0, 0, 0, 0};
	ssdtosd(&ssd, &ext->ext_tssd);
	vm86pcb = p;
}

static void
vm86_initflags(vm86frame *vmf)
{
	pcb_ext *ext = static_cast<pcb_ext *>(vm86pcb->pcb_ext);
	if (!ext->ext_vm86.vm86_has_vme)
		ext->ext_vm86.vm86_eflags = vmf->vf_eflags;
	vmf->vf_eflags |= PSL_VM;
}

extern "C" void
vm86_prepcall(vm86frame *vmf)
{
	if ((vmf->vf_trapno & 0xfff) <= 0xff) {
		// cli; int n; sti; hlt at linear 0xa00.
		// Laundered: the compiler would take a constant this low for a
		// null-pointer offset.
		uintptr_t where = 0xa00;
		__asm__("" : "+r"(where));
		auto *code = reinterpret_cast<volatile uint8_t *>(where);
		code[0] = CLI;
		code[1] = INTn;
		code[2] = uint8_t(vmf->vf_trapno & 0xff);
		code[3] = STI;
		code[4] = HLT;
		vmf->vf_ip = 0xa00;
		vmf->vf_cs = 0;
	}
	vmf->vf_sp = 0xffe;
	vmf->vf_ss = 0;
	vmf->kernel_fs = vmf->kernel_es = vmf->kernel_ds = 0;
	vmf->vf_eflags = PSL_VIF | PSL_VM | PSL_I | 0x2;
	vm86_initflags(vmf);
}

int
vm86_datacall(int intnum, vm86frame *vmf, vm86context *vmc)
{
	uint32_t *pte = layout()->pte;
	mtx_lock(&vm86_lock);
	for (int i = 0; vmc != nullptr && i < vmc->npages; i++) {
		// Kernel addresses here are in the boot map: physical + KERNBASE.
		uint32_t page = vmc->pmap[i].kva - KERNBASE;
		vmc->pmap[i].old_pte = pte[vmc->pmap[i].pte_num];
		pte[vmc->pmap[i].pte_num] = page | PG_V | PG_RW | PG_U;
	}
	vmf->vf_trapno = intnum;
	critical_enter();
	int retval = vm86_bioscall(vmf);
	critical_exit();
	for (int i = 0; vmc != nullptr && i < vmc->npages; i++)
		pte[vmc->pmap[i].pte_num] = vmc->pmap[i].old_pte;
	mtx_unlock(&vm86_lock);
	return retval;
}

int
vm86_intcall(int intnum, vm86frame *vmf)
{
	if (intnum < 0 || intnum > 0xff)
		return EINVAL;
	return vm86_datacall(intnum, vmf, nullptr);
}

vm_offset_t
vm86_addpage(vm86context *vmc, int pagenum, vm_offset_t kva)
{
	for (int i = 0; i < vmc->npages; i++)
		if (vmc->pmap[i].pte_num == pagenum)
			panic("vm86_addpage: overlap");
	if (vmc->npages == VM86_PMAPSIZE)
		panic("vm86_addpage: not enough room");
	int flags = 0;
	if (kva == 0) {
		kva = reinterpret_cast<vm_offset_t>(malloc(PAGE_SIZE, M_VM86, M_WAITOK));
		flags = 1;
	}
	int i = vmc->npages++;
	vmc->pmap[i].flags = flags;
	vmc->pmap[i].kva = kva;
	vmc->pmap[i].pte_num = pagenum;
	return kva;
}

vm_offset_t
vm86_getpage(vm86context *vmc, int pagenum)
{
	for (int i = 0; i < vmc->npages; i++)
		if (vmc->pmap[i].pte_num == pagenum)
			return vmc->pmap[i].kva;
	return 0;
}

vm_offset_t
vm86_getaddr(vm86context *vmc, u_short seg, u_short off)
{
	vm_offset_t addr = (uint32_t(seg) << 4) + off;
	vm_offset_t page = vm86_getpage(vmc, addr >> PAGE_SHIFT);
	return page ? page + (addr & PAGE_MASK) : 0;
}

int
vm86_getptr(vm86context *vmc, vm_offset_t kva, u_short *sel, u_short *off)
{
	for (int i = 0; i < vmc->npages; i++) {
		if (kva >= vmc->pmap[i].kva && kva < vmc->pmap[i].kva + PAGE_SIZE) {
			*off = kva - vmc->pmap[i].kva;
			*sel = vmc->pmap[i].pte_num << 8;
			return 1;
		}
	}
	return 0;
}

void
vm86_trap(vm86frame *vmf)
{
	if (!(vmf->vf_eflags & PSL_VM))
		panic("vm86_trap called, but not in vm86 mode");
	auto *addr = reinterpret_cast<uint8_t *>((uint32_t(vmf->vf_cs) << 4) + vmf->vf_ip);
	if (*addr == HLT)
		vmf->vf_trapno = vmf->vf_eflags & PSL_C;
	else
		vmf->vf_trapno = vmf->vf_trapno << 16;
	vm86_biosret(vmf);
}

} // namespace kernel
