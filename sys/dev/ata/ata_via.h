#pragma once
// The VIA and AMD parallel-ATA chips and the timing scheme they share.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg1 of the family: the timing generation (4 for AMD).
enum : int { ATA_VIA33 = 0, ATA_VIA66 = 1, ATA_VIA100 = 2, ATA_VIA133 = 3, ATA_AMDNVIDIA = 4 };
// cfg2 bits.
enum : int {
	ATA_AMD_CABLE = 0x01,	// cable bits in configuration byte 0x42
	ATA_AMD_PREFETCH = 0x02,	// prefetch fix
	ATA_NVIDIA_BANK = 0x04,	// timing registers moved up by 0x10
	ATA_VIA_CLOCK = 0x10,	// clock fix
	ATA_VIA_SOUTHBRIDGE = 0x20,	// south-bridge data corruption fix
	ATA_VIA_BAR = 0x40,	// parallel channel through a base register
	ATA_VIA_AHCI = 0x80,
};

extern const ata_chipent ata_via_southbridge_ids[];
extern const ata_chipent ata_via_ids[];
extern const ata_chipent ata_amd_ids[];

int ata_via_ident(device_t dev);
int ata_via_chipinit(device_t dev);
void ata_via_southbridge_fixup(device_t dev);
int ata_amd_ident(device_t dev);
int ata_amd_chipinit(device_t dev);
void ata_via_family_setmode(device_t dev, int mode);

// The register work of the above on a configuration space.
void ata_via_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip);
void ata_amd_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip);
// Whether a south bridge needed the fix (and got it).
bool ata_via_southbridge_fix_regs(ata_cfgspace &bridge);
// The family's timing register for devno (2 x channel + slave).
int ata_via_family_reg(const ata_chipent &chip, int devno);
// False when the chip's own cable bit says devno has no 80-conductor cable;
// true also for chips without cable bits (the device's word then decides).
bool ata_via_family_cable_ok(ata_cfgspace &cfg, const ata_chipent &chip, int devno);
// Before SET FEATURES: the PIO/DMA timing byte.
void ata_via_family_pre_timing(ata_cfgspace &cfg, const ata_chipent &chip, int devno, int mode);
// After a successful SET FEATURES: the UDMA timing byte.
void ata_via_family_timing(ata_cfgspace &cfg, const ata_chipent &chip, int devno, int mode);

} // namespace kernel
