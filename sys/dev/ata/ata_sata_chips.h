#pragma once
// The serial-ATA functions of the SiS, VIA and AcerLabs families: PCI
// channels (or channels behind base registers of their own) with their
// SATA registers in an I/O window.

#include "dev/ata/ata_pci.h"

namespace kernel {

int ata_sis_sata_chipinit(device_t dev);
int ata_sis_allocate(device_t dev);
void ata_sis_reset(device_t dev);
int ata_via_sata_chipinit(device_t dev);
int ata_via_allocate(device_t dev);
void ata_via_reset(device_t dev);
int ata_ali_sata_chipinit(device_t dev);
int ata_ali_sata_allocate(device_t dev);

// The SATA registers of a SiS channel (chipid picks the spacing).
void ata_sis_sata_map(ata_chan *ch, resource *win, uint32_t chipid);
// The SATA registers of a VIA channel: unit << shift of the window.
void ata_via_sata_map(ata_chan *ch, resource *win, int shift);
// The taskfile of a VIA 6421 channel in its own base register, and its
// bus-master registers in window 1.
void ata_via_bar_map(ata_chan *ch, resource *cmd, resource *bm);
// The configuration offsets of an AcerLabs SATA channel's command and
// control base registers.
int ata_ali_sata_cmd_bar(int unit);
int ata_ali_sata_ctl_bar(int unit);
void ata_ali_sata_map(ata_chan *ch, resource *cmd, resource *ctl, resource *bm);

} // namespace kernel
