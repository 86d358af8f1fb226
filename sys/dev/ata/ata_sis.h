#pragma once
// The SiS parallel-ATA chips, found by their south bridge.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg1: the generation.
enum : int { ATA_SIS_SATA = 2, ATA_SIS133NEW = 3, ATA_SIS133OLD = 4, ATA_SIS100NEW = 5,
	ATA_SIS100OLD = 6, ATA_SIS66 = 7, ATA_SIS33 = 8 };
// cfg2 1: the 5513 IDE function itself, whose real chip is looked for.
enum : int { ATA_SIS_IDE_FUNCTION = 1 };

extern const ata_chipent ata_sis_ids[];

int ata_sis_ident(device_t dev);
int ata_sis_chipinit(device_t dev);
void ata_sis_setmode(device_t dev, int mode);

// The register work on a configuration space; chipinit's fails with ENXIO
// for a generation it does not know.
int ata_sis_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip);
// False when the channel's cable bit says it has no 80-conductor cable.
bool ata_sis_cable_ok(ata_cfgspace &cfg, const ata_chipent &chip, int channel);
void ata_sis_timing(ata_cfgspace &cfg, const ata_chipent &chip, int devno, int mode);

} // namespace kernel
