// 32-bit protected-mode BIOS calls: the far call through the BIOS32
// Service Directory, the lookup of a service there, and the PCI BIOS
// services the PCI code reaches through its hooks (the BIOS version, and
// programming an interrupt-router link). The BIOS runs on the kernel's
// flat code selector at the fixed mapping of its physical address, with
// interrupts off.

#include "i386/pci/pci_cfgreg.h"
#include "i386/pci/pci_pir.h"
#include "machine/pc_bios.h"
#include "machine/pmap.h"
#include "machine/segments.h"
#include "sys/systm.h"

namespace kernel {

bios_vector bioscall_vector;
bios32_entry PCIbios = {PCI_BIOS_ID, 0, 0, 0, 0};

int
bios32(bios_regs *br, u_int offset, u_short segment)
{
	bioscall_vector.vec_offset = offset;
	bioscall_vector.vec_segment = segment;
	u_int eax = br->r_eax, ebx = br->r_ebx, ecx = br->r_ecx, edx = br->r_edx;
	u_int esi = br->r_esi, edi = br->r_edi;
	static u_int flags_after;
	u_int saved;
	__asm__ volatile("pushfl; popl %0; cli" : "=r"(saved) : : "memory");
	__asm__ volatile(
	    "pushl %%ebp\n\t"
	    "lcall *%[vec]\n\t"
	    "popl %%ebp\n\t"
	    "pushfl\n\t"
	    "popl %[fl]"
	    : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx), "+S"(esi), "+D"(edi),
	      [fl] "=m"(flags_after)
	    : [vec] "m"(bioscall_vector)
	    : "memory", "cc");
	__asm__ volatile("pushl %0; popfl" : : "r"(saved) : "memory", "cc");
	br->r_eax = eax;
	br->r_ebx = ebx;
	br->r_ecx = ecx;
	br->r_edx = edx;
	br->r_esi = esi;
	br->r_edi = edi;
	return (flags_after & 0x1) ? 1 : 0;	// carry
}

int
bios32_SDlookup(bios32_entry *ent)
{
	if (bios32_SDCI == 0)
		return 1;
	bios_regs br = {};
	br.r_eax = ent->ident;
	(void)bios32(&br, u_int(bios32_SDCI), KCSEL);
	if ((br.r_eax & 0xff) != 0)
		return 1;
	ent->base = br.r_ebx;
	ent->len = br.r_ecx;
	ent->entry = br.r_edx;
	ent->ventry = KERNBASE + br.r_ebx + br.r_edx;
	return 0;
}

namespace {

constexpr u_int PCIBIOS_PRESENT = 0xb101;
constexpr u_int PCIBIOS_ROUTE_INTERRUPT = 0xb10f;
constexpr u_int PCIBIOS_SIGNATURE = 0x20494350;	// "PCI "

} // namespace

int
pcibios_get_version()
{
	if (PCIbios.ventry == 0)
		return 0;
	bios_regs br = {};
	br.r_eax = PCIBIOS_PRESENT;
	if (bios32(&br, u_int(PCIbios.ventry), KCSEL) != 0 || (br.r_eax & 0xff00) != 0 ||
	    br.r_edx != PCIBIOS_SIGNATURE)
		return 0;
	return int(br.r_ebx & 0xffff);
}

int
pcibios_route_interrupt(int bus, int device, int func, int pin, int irq)
{
	if (PCIbios.ventry == 0 || pin < 0 || pin > 3 || irq < 0 || irq > 15)
		return 1;
	bios_regs br = {};
	br.r_eax = PCIBIOS_ROUTE_INTERRUPT;
	br.r_ebx = u_int(bus & 0xff) << 8 | u_int(device & 0x1f) << 3 | u_int(func & 0x7);
	br.r_ecx = u_int(irq) << 8 | u_int(0x0a + pin);
	if (bios32(&br, u_int(PCIbios.ventry), KCSEL) != 0)
		return 1;
	return (br.r_eax & 0xff00) != 0 ? 1 : 0;
}

void
pcibios_init()
{
	if (bios32_SDlookup(&PCIbios) != 0) {
		PCIbios.ventry = 0;
		return;
	}
	if (bootverbose)
		printf("pcibios: PCI BIOS entry at 0x%x+0x%x\n", PCIbios.base, PCIbios.entry);
	pcibios_get_version_hook = pcibios_get_version;
	pci_pir_biosroute_hook = pcibios_route_interrupt;
}

} // namespace kernel
