// Memory-mapped configuration access: the chipset's window is far too
// large to map whole, so each access maps the one page of the function it
// needs, keeping the eight most recently used pages mapped.

#include "i386/pci/pci_cfgreg.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/pmap.h"
#include "vm/vm_kern.h"

namespace kernel {

namespace {

// Serves configuration reads and writes through a memory window, with a few kernel pages as a
// least-recently-used cache. pciereg_cfgopen allocates the elements and addresses, has
// pciereg_cache_setup link them and switches cfgmech last. Each access then checks its address,
// gets a mapped one from pciereg_findaddr and uses it inside a critical section.
constexpr vm_paddr_t PCIE_PAGE_SIZE = 4096;

pcie_cfg_elem *pcie_head, *pcie_tail;

// Where a neighbour is missing, e sits at that end of the list, so the head or tail pointer is
// updated instead.
void
pcie_unlink(pcie_cfg_elem *e)
{
	(e->prev ? e->prev->next : pcie_head) = e->next;
	(e->next ? e->next->prev : pcie_tail) = e->prev;
	e->next = e->prev = nullptr;
}

void
pcie_push_head(pcie_cfg_elem *e)
{
	e->prev = nullptr;
	e->next = pcie_head;
	(pcie_head ? pcie_head->prev : pcie_tail) = e;
	pcie_head = e;
}

} // namespace

vm_offset_t
pciereg_findaddr(int bus, int slot, int func, int reg)
{
	// With base 0xe0000000, bus 1, slot 2, function 3, register 0x104 is 0xe0113104: page
	// 0xe0113000, offset 0x104.
	vm_paddr_t pa = pciebar + (vm_paddr_t(bus) << 20) + (vm_paddr_t(slot) << 15) +
	    (vm_paddr_t(func) << 12) + vm_paddr_t(reg);
	vm_paddr_t papage = pa & ~(PCIE_PAGE_SIZE - 1);
	pcie_cfg_elem *e = pcie_head;
	// An unused element has papage 0, so no real page may be 0; pci_cfgregopen refuses a zero
	// base.
	while (e != nullptr && e->papage != papage)
		e = e->next;
	if (e == nullptr) {
		// The old mapping must go before its address is reused, or a stale translation could reach
		// another function's registers.
		e = pcie_tail;
		if (e->papage != 0)
			pmap_qremove(e->vapage, 1);	// unmaps and flushes the old page
		pmap_kenter(e->vapage, papage);
		e->papage = papage;
	}
	if (e != pcie_head) {
		pcie_unlink(e);
		pcie_push_head(e);
	}
	return e->vapage + (pa & (PCIE_PAGE_SIZE - 1));
}

namespace {

bool
pciereg_valid(int bus, int slot, int func, int reg, int bytes)
{
	// Natural alignment keeps an access inside one page: 4 bytes at 0xffc fit, at 0xffe they are
	// refused.
	return bus >= 0 && bus <= 255 && slot >= 0 && slot < 32 && func >= 0 && func <= 7 &&
	    reg >= 0 && reg < 4096 && (bytes == 1 || bytes == 2 || bytes == 4) &&
	    (reg & (bytes - 1)) == 0;
}

} // namespace

void
pciereg_cache_setup(pcie_cfg_elem *elems, vm_offset_t va)
{
	pcie_head = pcie_tail = nullptr;
	// Each push goes to the head, so elems[0] ends as the tail and is the first one used.
	for (int i = 0; i < PCIE_CACHE; i++) {
		elems[i].vapage = va + vm_offset_t(i) * PCIE_PAGE_SIZE;
		elems[i].papage = 0;
		pcie_push_head(&elems[i]);
	}
}

int
pciereg_cfgopen(uint32_t base)
{
	if (bootverbose)
		printf("Setting up PCIe mappings for BAR 0x%x\n", base);
	auto *elems = static_cast<pcie_cfg_elem *>(
	    malloc(PCIE_CACHE * sizeof(pcie_cfg_elem), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (elems == nullptr)
		return 0;
	vm_offset_t va = kmem_alloc_nofault(kernel_map, PCIE_CACHE * PCIE_PAGE_SIZE);
	if (va == 0) {
		free(elems, M_DEVBUF);
		return 0;
	}
	pciereg_cache_setup(elems, va);
	cfgmech = CFGMECH_PCIE;
	devmax = 32;
	return 1;
}

uint32_t
pciereg_cfgread(int bus, int slot, int func, int reg, int bytes)
{
	if (!pciereg_valid(bus, slot, func, reg, bytes))
		return 0xffffffff;
	critical_enter();
	// The address holds only until a later miss recycles its page, so it must not be kept past
	// critical_exit.
	vm_offset_t va = pciereg_findaddr(bus, slot, func, reg);
	uint32_t v;
	switch (bytes) {
	case 4: v = *reinterpret_cast<volatile uint32_t *>(va); break;
	case 2: v = *reinterpret_cast<volatile uint16_t *>(va); break;
	case 1: v = *reinterpret_cast<volatile uint8_t *>(va); break;
	default: panic("pciereg_cfgread: invalid width");
	}
	critical_exit();
	return v;
}

void
pciereg_cfgwrite(int bus, int slot, int func, int reg, uint32_t data, int bytes)
{
	if (!pciereg_valid(bus, slot, func, reg, bytes))
		return;
	critical_enter();
	vm_offset_t va = pciereg_findaddr(bus, slot, func, reg);
	switch (bytes) {
	case 4: *reinterpret_cast<volatile uint32_t *>(va) = data; break;
	case 2: *reinterpret_cast<volatile uint16_t *>(va) = uint16_t(data); break;
	case 1: *reinterpret_cast<volatile uint8_t *>(va) = uint8_t(data); break;
	default: panic("pciereg_cfgwrite: invalid width");
	}
	critical_exit();
}

} // namespace kernel
