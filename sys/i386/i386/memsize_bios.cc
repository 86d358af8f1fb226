// The BIOS services of memory sizing on the real machine: vm86 calls,
// the CMOS, and the page test through the physical map's CMAP1 window.

#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/memsize.h"
#include "machine/param.h"
#include "machine/pmap.h"
#include "machine/vm86.h"

namespace kernel {

namespace {

uint32_t *
vm86_pte()
{
	return reinterpret_cast<uint32_t *>(vm86paddr);
}

int
bios_int12(void *, u_int *kb)
{
	vm86frame vmf = {};
	int error = vm86_intcall(0x12, &vmf);
	*kb = vmf.vf_eax & 0xffff;
	return error;
}

int
bios_e820(void *, uint32_t *cont, bios_smap *desc)
{
	// Physical page 1 is the buffer, at 0xc0001000 in the kernel.
	vm86context vmc = {};
	auto *buf = reinterpret_cast<volatile bios_smap *>(KERNBASE + 0x1000);
	vm86_addpage(&vmc, 1, KERNBASE + 0x1000);
	vm86frame vmf = {};
	vmf.vf_eax = 0xe820;
	vmf.vf_edx = SMAP_SIG;
	vmf.vf_ecx = sizeof(bios_smap);
	vmf.vf_ebx = *cont;
	u_short seg, off;
	vm86_getptr(&vmc, KERNBASE + 0x1000, &seg, &off);
	vmf.vf_es = seg;
	vmf.vf_edi = off;
	int error = vm86_datacall(0x15, &vmf, &vmc);
	if (error || uint32_t(vmf.vf_eax) != SMAP_SIG)
		return 1;
	desc->base = buf->base;
	desc->length = buf->length;
	desc->type = buf->type;
	*cont = vmf.vf_ebx;
	return 0;
}

int
bios_e801(void *, u_int *kb)
{
	vm86frame vmf = {};
	vmf.vf_eax = 0xe801;
	if (vm86_intcall(0x15, &vmf) != 0)
		return 1;
	*kb = (vmf.vf_ecx & 0xffff) + 64 * (vmf.vf_edx & 0xffff);
	return 0;
}

u_int
rtcin(u_int reg)
{
	outb(0x70, reg);
	return inb(0x71);
}

u_int
cmos_extmem(void *)
{
	return rtcin(0x17) | (rtcin(0x18) << 8);
}

void
map_basemem(void *, u_int kb)
{
	// The BIOS may write from the end of base memory to 640K.
	for (u_int i = kb / 4; i < 160; i++)
		vm86_pte()[i] = (i << PAGE_SHIFT) | PG_V | PG_RW | PG_U;
}

bool
test_page(void *, vm_paddr_t pa)
{
	// Present, writable, write-through and uncached. Only the window's
	// entry changed, so only it is flushed: a whole-TLB flush for each of
	// 32768 pages costs an emulator about a tenth of a second.
	*CMAP1 = pa | 0x1b;
	invlpg(vm_offset_t(CADDR1));
	auto *p = reinterpret_cast<volatile uint32_t *>(CADDR1);
	uint32_t save = *p;
	bool ok = true;
	static const uint32_t patterns[] = {0xaaaaaaaau, 0x55555555u, 0xffffffffu, 0u};
	for (uint32_t pattern : patterns) {
		*p = pattern;
		if (*p != pattern)
			ok = false;
	}
	*p = save;
	return ok;
}

void
bootstrap_pmap(void *, vm_paddr_t first)
{
	pmap_bootstrap(first);
}

} // namespace

void
getmemsize(vm_paddr_t first)
{
	const memsize_services svc = {nullptr, bios_int12, bios_e820, bios_e801,
		cmos_extmem, map_basemem, test_page, bootstrap_pmap};
	getmemsize_with(first, &svc);
	*CMAP1 = 0;
	invltlb();
}

} // namespace kernel
