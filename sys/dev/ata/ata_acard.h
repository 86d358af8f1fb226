#pragma once
// The Acard ATP850 and ATP86x chips.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg1 1: the ATP850, whose channels share one command path.
enum : int { ATA_ACARD_ATP850 = 1 };

extern const ata_chipent ata_acard_ids[];

int ata_acard_ident(device_t dev);
int ata_acard_chipinit(device_t dev);
int ata_acard_allocate(device_t dev);
int ata_acard_status(device_t dev);
void ata_acard_850_setmode(device_t dev, int mode);
void ata_acard_86X_setmode(device_t dev, int mode);

// The timings on a configuration space; devno = 2 x channel + slave.
void ata_acard_850_timing(ata_cfgspace &cfg, int devno, int mode);
void ata_acard_86X_timing(ata_cfgspace &cfg, int devno, int mode);

} // namespace kernel
