#pragma once
// The branch routers' PCI slot maps: which logical forwarding-processor
// slot a bus and device number is. The descriptor names its board's maps;
// on RE-Dunmel and RE-Effrin they are completed at start-up from the PCI
// device list, with a reset of the PCI-X bridge when one card is present.

#include "sys/types.h"

namespace kernel {

// One logical slot per pair, from slot 0; a bus of 0xff ends the map.
struct re_phys_to_logical {
	uint8_t bus;
	uint8_t device;
};
static_assert(sizeof(re_phys_to_logical) == 2);

// A PCIe map entry; a bus of 0xff ends the map.
struct re_pcie_phys_to_logical {
	uint8_t bus;
	uint8_t device;
	uint8_t slot;
};
static_assert(sizeof(re_pcie_phys_to_logical) == 3);

constexpr uint8_t RE_SLOT_MAP_LAST = 0xff;

extern const re_phys_to_logical halvek_phys_to_logical[];
extern const re_phys_to_logical belsar_cadrun_phys_to_logical[];
extern re_phys_to_logical cosmet_phys_to_logical[];	// buses set at start-up
extern const re_phys_to_logical doveth_phys_to_logical[];
extern const re_phys_to_logical elsket_phys_to_logical[];
extern re_pcie_phys_to_logical fenlow_pcie_phys_to_logical[];	// slots set at start-up
extern re_pcie_phys_to_logical gossin_pcie_phys_to_logical[];
extern const uint8_t cosmet_pcie_func_to_slot_map[4];
extern const uint16_t pcie_vendor_support_tbl[2];
extern const uint32_t pci_dev_vendor_support_tbl[4];	// device id in the high half

// The logical slot of (bus, device): 0 without a map, 255 for an empty map
// or a pair the map lacks. A simulated product answers from the device.
int pci_get_logical_slot(int bus, int device);

// Where the slot-map work reaches the PCI configuration space and the
// device list. The PCI implementation is the default; host tests install
// a model.
struct pci_conf_entry;
struct re_pci_access {
	// Fills up to max records and their count; 0 or the list's error.
	int (*list)(pci_conf_entry *buf, int max, int *count);
	// A function that is absent reads as all ones.
	uint32_t (*read)(int bus, int slot, int func, int reg, int width);
	void (*write)(int bus, int slot, int func, int reg, uint32_t value, int width);
};
extern const re_pci_access *re_pci_access_ops;

// The set_misc hook of RE-Dunmel and RE-Effrin: completes the slot maps,
// then sets the boot list the BIOS starts from; returns 0.
int re_dunmel_reconfig();
// 0, 1 for a root-port function beyond the slots, or the error of a
// missing device or of the bridge reset.
int re_dunmel_get_pci_dev_info();
// Resets the PCI-X bridge's secondary bus with the card's registers kept;
// 0 or ENODEV when the bridge or the card is missing.
int re_reconfig_pxh();

} // namespace kernel
