#pragma once
// PCI configuration space on the PC: mechanism 1 (two 32-bit ports),
// mechanism 2 (enable/forward ports) or memory-mapped access for the
// chipsets that offer it.

#include "sys/types.h"

namespace kernel {

enum : int {
	CFGMECH_NONE = 0,
	CFGMECH_1 = 1,
	CFGMECH_2 = 2,
	CFGMECH_PCIE = 3,
};
constexpr u_int CONF1_ADDR_PORT = 0x0cf8;
constexpr u_int CONF1_DATA_PORT = 0x0cfc;
constexpr u_int CONF2_ENABLE_PORT = 0x0cf8;
constexpr u_int CONF2_FORWARD_PORT = 0x0cfa;

extern int cfgmech;
extern int devmax;
extern uint32_t pciebar;

// 1 once configuration space is usable.
int pci_cfgregopen();
// An invalid address reads all ones and is not written.
uint32_t pci_cfgregread(int bus, int slot, int func, int reg, int bytes);
void pci_cfgregwrite(int bus, int slot, int func, int reg, uint32_t data, int bytes);
// The memory-mapped mechanism; the machine supplies it (null: none).
struct pcie_cfg_ops {
	int (*open)(uint32_t base);
	uint32_t (*read)(int bus, int slot, int func, int reg, int bytes);
	void (*write)(int bus, int slot, int func, int reg, uint32_t data, int bytes);
};
extern pcie_cfg_ops pcie_cfg;
// The chipset window at base, reached through eight mapped pages: 1 and
// memory-mapped access from then on, or 0 leaving the ports in use.
int pciereg_cfgopen(uint32_t base);
// An invalid address reads all ones and is not written.
uint32_t pciereg_cfgread(int bus, int slot, int func, int reg, int bytes);
void pciereg_cfgwrite(int bus, int slot, int func, int reg, uint32_t data, int bytes);
// The cache of mapped pages: one element per page of kernel addresses,
// the list running from the most to the least recently used.
constexpr int PCIE_CACHE = 8;
struct pcie_cfg_elem {
	pcie_cfg_elem *next, *prev;
	vm_offset_t vapage;
	vm_paddr_t papage;	// 0: nothing mapped yet
};
// Makes elems (PCIE_CACHE of them) the cache over the pages from va on.
void pciereg_cache_setup(pcie_cfg_elem *elems, vm_offset_t va);
// The kernel address of a configuration byte, its page mapped in place
// of the least recently used one; called in a critical section.
vm_offset_t pciereg_findaddr(int bus, int slot, int func, int reg);
// The PCI BIOS version, 0 when the BIOS services are absent.
extern int (*pcibios_get_version_hook)();
// Resets the module's state (tests).
void pci_cfgreg_reset();

} // namespace kernel
