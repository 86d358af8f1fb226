#pragma once
// The nVidia controllers: parallel-ATA functions on the VIA family's
// timings, and serial-ATA functions, PCI channels with their SATA registers
// and a hot-plug byte per controller in a window of their own.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg2 0x8: the hot-plug registers at 0x440 of the window instead of 0x10.
enum : int { ATA_NV_HOTPLUG_HIGH = 0x8 };

extern const ata_chipent ata_nvidia_pata_ids[];
extern const ata_chipent ata_nvidia_ids[];

int ata_nvidia_ident(device_t dev);
int ata_nvidia_pata_chipinit(device_t dev);
// The parallel functions' set-up on a configuration space.
void ata_nvidia_pata_chipinit_regs(ata_cfgspace &cfg);
int ata_nvidia_chipinit(device_t dev);
int ata_nvidia_allocate(device_t dev);
int ata_nvidia_status(device_t dev);
void ata_nvidia_reset(device_t dev);

int ata_nvidia_hotplug_offset(const ata_chipent &chip);
// Chip set-up in configuration space and the window.
void ata_nvidia_setup(ata_cfgspace &cfg, resource *win, const ata_chipent &chip);
// The SATA registers of the channel.
void ata_nvidia_map(ata_chan *ch, resource *win);
// What the hot-plug byte says for a channel: the event (0, ATA_C_ATTACH
// or ATA_C_DETACH), whether the interrupt is the channel's, and the value
// that clears the channel's bits.
struct ata_nvidia_intr { int action; bool ours; uint8_t clear; };
ata_nvidia_intr ata_nvidia_decode(uint8_t hotplug, int unit);

} // namespace kernel
