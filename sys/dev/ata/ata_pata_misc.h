#pragma once
// Parallel-ATA chips of ATI, ServerWorks, ITE and National.

#include "dev/ata/ata_pci.h"

namespace kernel {

// ServerWorks cfg1: the south bridge generation.
enum : int { ATA_SWKS_ROSB4 = 0, ATA_SWKS_CSB_NO100 = 1, ATA_SWKS_CSB100 = 2 };
// ATI cfg1: the SATA functions with a Silicon Image core.
enum : int { ATA_ATI_SIIMAGE = 1 };

extern const ata_chipent ata_ati_ids[];
extern const ata_chipent ata_serverworks_ids[];
extern const ata_chipent ata_ite_ids[];
extern const ata_chipent ata_national_ids[];

int ata_ati_ident(device_t dev);
int ata_ati_chipinit(device_t dev);
void ata_ati_setmode(device_t dev, int mode);
int ata_serverworks_ident(device_t dev);
int ata_serverworks_chipinit(device_t dev);
void ata_serverworks_setmode(device_t dev, int mode);
int ata_ite_ident(device_t dev);
int ata_ite_chipinit(device_t dev);
void ata_ite_setmode(device_t dev, int mode);
int ata_national_ident(device_t dev);
int ata_national_chipinit(device_t dev);
void ata_national_setmode(device_t dev, int mode);

// The register work on a configuration space; devno = 2 x channel + slave.
void ata_ati_timing(ata_cfgspace &cfg, int devno, int mode);
void ata_serverworks_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip);
void ata_serverworks_rosb4_bridge_regs(ata_cfgspace &bridge);
void ata_ite_chipinit_regs(ata_cfgspace &cfg);
// False when the channel's cable bit says it has no 80-conductor cable.
bool ata_ite_cable_ok(ata_cfgspace &cfg, int channel);
void ata_ite_timing(ata_cfgspace &cfg, int devno, int mode);
void ata_national_timing(ata_cfgspace &cfg, int devno, int mode);

} // namespace kernel
