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
// The 31244's register block: a channel's map into window 2, with its
// interrupt enabled there.
void ata_intel_31244_map(ata_chan *ch, resource *win);
int ata_intel_31244_allocate(device_t dev);
int ata_intel_31244_status(device_t dev);
int ata_intel_31244_command(ata_request *request);
void ata_intel_31244_reset(device_t dev);
// The 48-bit taskfile of request through the 31244's 16-bit registers.
void ata_intel_31244_taskfile48(ata_chan *ch, const ata_request *request, int unit);

ata_intel_timing ata_intel_timing_for(uint32_t reg40, uint8_t reg44, uint8_t reg48,
    uint16_t reg4a, uint16_t reg54, int devno, int mode);

} // namespace kernel
