#pragma once
// The AcerLabs M5229 parallel-ATA chips.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg2: the generation.
enum : int { ATA_ALI_OLD = 0x01, ATA_ALI_NEW = 0x02, ATA_ALI_SATA = 0x04 };

extern const ata_chipent ata_ali_ids[];

int ata_ali_ident(device_t dev);
int ata_ali_chipinit(device_t dev);
int ata_ali_allocate(device_t dev);
void ata_ali_reset(device_t dev);
void ata_ali_setmode(device_t dev, int mode);

// The register work on a configuration space.
void ata_ali_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip);
// False when a new-generation chip's cable bit says the channel has no
// 80-conductor cable.
bool ata_ali_cable_ok(ata_cfgspace &cfg, int channel);
// Resets the channel's state in the ISA bridge (revisions 0xc2 and 0xc3).
void ata_ali_bridge_reset_regs(ata_cfgspace &bridge, int channel);
void ata_ali_timing(ata_cfgspace &cfg, int devno, int mode);

} // namespace kernel
