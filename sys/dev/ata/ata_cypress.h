#pragma once
// The Cypress 82C693's ATA function.

#include "dev/ata/ata_pci.h"

namespace kernel {

extern const ata_chipent ata_cypress_ids[];

int ata_cypress_ident(device_t dev);
int ata_cypress_chipinit(device_t dev);
void ata_cypress_setmode(device_t dev, int mode);

// The WDMA2 timing of a channel.
void ata_cypress_timing(ata_cfgspace &cfg, int channel);

} // namespace kernel
