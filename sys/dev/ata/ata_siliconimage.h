#pragma once
// The Silicon Image controllers: the SATA core behind a memory window
// (SiI 3112, 3512, 3114 and the ATI parts built on it), the SiI 0680
// parallel chip, and the older CMD parts found through the same table.

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg1: 1 the SATA core with its memory window, 0 a CMD chip.
enum : int { ATA_SII_CMD = 0, ATA_SII_MEMIO = 1 };
// cfg2 bits of the window chips.
enum : int { ATA_SII_ATA133 = 0x2, ATA_SII_DMA_LIMIT = 0x4, ATA_SII_4CH = 0x8 };

extern const ata_chipent ata_sii_ids[];

int ata_sii_ident(device_t dev);
int ata_sii_chipinit(device_t dev);
int ata_sii_allocate(device_t dev);
int ata_sii_status(device_t dev);
void ata_sii_reset(device_t dev);
void ata_sii_setmode(device_t dev, int mode);

// The window set-up of chipinit (cfg1 1); the number of channels.
int ata_sii_setup(ata_cfgspace &cfg, resource *win, const ata_chipent &chip,
    device_t dev);
// The channel's map into the window and its SATA set-up.
void ata_sii_map(ata_chan *ch, resource *win, const ata_chipent &chip);
// Offsets of a channel's taskfile block and of its SATA registers.
int ata_sii_taskfile_base(int unit);
int ata_sii_sata_base(int unit);
// The set-up of a CMD chip: its channel count.
int ata_cmd_setup(ata_cfgspace &cfg, device_t dev);
// Timing and mode registers of the SiI 0680 for devno and mode.
void ata_sii_timing(ata_cfgspace &cfg, int devno, int mode);

} // namespace kernel
