#pragma once
// The Intel chip family.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg1 of AHCI-capable SATA parts; 2 marks a part that only runs as AHCI.
enum : int { ATA_INTEL_AHCI = 1, ATA_INTEL_AHCI_ONLY = 2 };

extern const ata_chipent ata_intel_ids[];
extern const uint8_t ata_intel_timings[14];

int ata_intel_ident(device_t dev);
int ata_intel_chipinit(device_t dev);
void ata_intel_new_setmode(device_t dev, int mode);

// The parallel-ATA timing registers after programming mode on device devno
// (2 x channel + slave), from their values before.
struct ata_intel_timing {
	uint32_t reg40;
	uint8_t reg44;
	uint8_t reg48;
	uint16_t reg4a;
	uint16_t reg54;
};
ata_intel_timing ata_intel_timing_for(uint32_t reg40, uint8_t reg44, uint8_t reg48,
    uint16_t reg4a, uint16_t reg54, int devno, int mode);

} // namespace kernel
