#pragma once
// The JMicron JMB36x controllers: AHCI ports behind a memory window and,
// after them, parallel channels of the PCI function.

#include "dev/ata/ata_pci.h"

namespace kernel {

extern const ata_chipent ata_jmicron_ids[];

int ata_jmicron_ident(device_t dev);
int ata_jmicron_chipinit(device_t dev);
int ata_jmicron_allocate(device_t dev);
void ata_jmicron_reset(device_t dev);
void ata_jmicron_dmainit(device_t dev);
void ata_jmicron_setmode(device_t dev, int mode);

// The configuration set-up of chipinit.
void ata_jmicron_setup(ata_cfgspace &cfg);
// Whether channel unit of chip is an AHCI port (else a parallel channel).
bool ata_jmicron_is_ahci(const ata_chipent &chip, int unit);
// The highest mode of the parallel channels.
int ata_jmicron_pata_max(ata_cfgspace &cfg);

} // namespace kernel
