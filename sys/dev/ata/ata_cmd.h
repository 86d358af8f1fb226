#pragma once
// The CMD 64x chips (the older Silicon Image parts): their channels'
// interrupt bits and timings. The Silicon Image table finds them.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg2 1: channel interrupts through configuration byte 0x71.
enum : int { ATA_CMD_PRIINTR = 1 };

int ata_cmd_allocate(device_t dev);
int ata_cmd_status(device_t dev);
void ata_cmd_setmode(device_t dev, int mode);

// Whether the channel's interrupt bit in byte 0x71 is set; a set bit is
// cleared.
bool ata_cmd_take_interrupt(ata_cfgspace &cfg, int channel);
void ata_cmd_timing(ata_cfgspace &cfg, int devno, int mode);

} // namespace kernel
