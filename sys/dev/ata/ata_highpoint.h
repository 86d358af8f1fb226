#pragma once
// The HighPoint HPT366 to HPT374 parallel-ATA chips: a 32-bit timing word
// per device, a cable bit per channel, and the HPT374's two functions.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg1: the timing generation; cfg2 1: the HPT366 set-up.
enum : int { ATA_HPT366 = 0, ATA_HPT370 = 1, ATA_HPT372 = 2, ATA_HPT374 = 3 };
enum : int { ATA_HPT_OLD = 1 };

extern const ata_chipent ata_highpoint_ids[];

int ata_highpoint_ident(device_t dev);
int ata_highpoint_chipinit(device_t dev);
int ata_highpoint_allocate(device_t dev);
void ata_highpoint_setmode(device_t dev, int mode);
int ata_highpoint_check_80pin(device_t dev, int mode);

// What the description gains for the HPT374's functions (nullptr for the
// other chips).
const char *ata_highpoint_function_suffix(const ata_chipent &chip, int function);
// The chip set-up on a configuration space.
void ata_highpoint_chipinit_regs(ata_cfgspace &cfg, const ata_chipent &chip);
// Whether the channel's cable bit says it has no 80-conductor cable; the
// enable bit around the read is set and put back as the chip needs.
bool ata_highpoint_cable_bit(ata_cfgspace &cfg, const ata_chipent &chip, int function,
    int unit);
// The timing word for a mode on the chip's generation (0 where the
// generation runs no such mode, and for modes past the table).
uint32_t ata_highpoint_timing(const ata_chipent &chip, int mode);
// The mode SET FEATURES is sent with: the chips' protocol stops at UDMA100.
int ata_highpoint_xfer_mode(int mode);

} // namespace kernel
