// 16-bit protected-mode BIOS calls (the PnP BIOS and the like). The BIOS
// code addresses its stack with 16-bit registers, so the call runs on a
// stack at the bottom of the address space: virtual page 0 is mapped onto
// the virtual-8086 stack page for the length of the call. The far call
// itself is made from a small stub (bios16_call, vm86bios.S) that runs in
// a 32-bit code segment based at its own page, so that the 16-bit return
// address the BIOS pops holds its offset.

#include "sys/malloc.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/pc_bios.h"
#include "machine/pmap.h"
#include "machine/pmap_bootstrap.h"
#include "machine/segments.h"
#include "machine/trap.h"

extern "C" {
// Loads the registers, switches to stack, far-calls vector with a 16-bit
// return address and stores the registers back; the carry flag.
int bios16_call(kernel::bios_regs *regs, uintptr_t stack, kernel::bios_vector *vector);
extern char bios16_stub_page[];
}

namespace kernel {

namespace {

// The stack starts this far below the end of its page.
constexpr uintptr_t BIOS16_STACK_TOP = PAGE_SIZE - 32;

void
load_slot(int slot, const bios_segment &s, int type, int def32)
{
	soft_segment_descriptor ssd = {s.base, s.limit, uint32_t(type), SEL_KPL, 1, 0, 0,
	    uint32_t(def32), 0};
	ssdtosd(&ssd, &gdt[slot]);
}

} // namespace

void
set_bios_selectors(bios_segments *seg, int flags)
{
	if (flags & BIOSCODE_FLAG) {
		load_slot(GBIOSCODE32_SEL, seg->code32, SDT_MEMERA, 1);
		load_slot(GBIOSCODE16_SEL, seg->code16, SDT_MEMERA, 0);
	}
	if (flags & BIOSDATA_FLAG)
		load_slot(GBIOSDATA_SEL, seg->data, SDT_MEMRWA, 0);
	if (flags & BIOSUTIL_FLAG)
		load_slot(GBIOSUTIL_SEL, seg->util, SDT_MEMRWA, 0);
	if (flags & BIOSARGS_FLAG)
		load_slot(GBIOSARGS_SEL, seg->args, SDT_MEMRWA, 0);
}

int
bios16(bios_args *args, const char *fmt, ...)
{
	bios16_frame frame;
	va_list ap;
	va_start(ap, fmt);
	int error = bios16_layout(fmt, ap, &frame);
	va_end(ap);
	if (error != 0)
		return error;

	// Virtual page 0 needs a page table unless this address space has
	// one there already.
	pt_entry_t *newpt = nullptr;
	if ((*PTD_entry(0) & PG_V) == 0 || (*PTD_entry(0) & PG_PS) != 0) {
		newpt = static_cast<pt_entry_t *>(malloc(PAGE_SIZE, M_TEMP, M_WAITOK | M_ZERO));
		if ((uintptr_t(newpt) & PAGE_MASK) != 0) {
			free(newpt, M_TEMP);
			return ENOMEM;
		}
	}

	args->seg.code32.base = uint32_t(uintptr_t(bios16_stub_page));
	args->seg.code32.limit = 0xffff;
	if (frame.flags & BIOSARGS_FLAG) {
		args->seg.args.base = uint32_t(frame.args_base);
		args->seg.args.limit = frame.args_limit;
	}

	register_t saved = intr_disable();
	pd_entry_t oldpde = *PTD_entry(0);
	pt_entry_t oldpte = 0;
	const pt_entry_t stack_pte = vm86phystk | PG_V | PG_RW;
	if (newpt != nullptr) {
		newpt[0] = stack_pte;
		*PTD_entry(0) = pmap_kextract(uintptr_t(newpt)) | PG_V | PG_RW;
	} else {
		oldpte = *vtopte(0);
		*vtopte(0) = stack_pte;
	}
	invltlb();

	// The arguments go just below the top, through the stack page's
	// kernel address.
	uintptr_t sp = BIOS16_STACK_TOP - frame.len;
	bcopy(frame.bytes, reinterpret_cast<void *>(KERNBASE + vm86phystk + sp), frame.len);
	set_bios_selectors(&args->seg, frame.flags);
	bioscall_vector.vec_offset = args->entry;
	bioscall_vector.vec_segment = GSEL(GBIOSCODE16_SEL, SEL_KPL);
	int carry = bios16_call(&args->r, sp, &bioscall_vector);

	if (newpt != nullptr)
		*PTD_entry(0) = oldpde;
	else
		*vtopte(0) = oldpte;
	invltlb();
	intr_restore(saved);
	if (newpt != nullptr)
		free(newpt, M_TEMP);
	return carry;
}

} // namespace kernel
