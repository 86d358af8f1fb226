#pragma once
// The Cyrix 5530 companion's ATA function.

#include "dev/ata/ata_pci.h"

namespace kernel {

extern const ata_chipent ata_cyrix_ids[];

int ata_cyrix_ident(device_t dev);
int ata_cyrix_chipinit(device_t dev);
void ata_cyrix_setmode(device_t dev, int mode);
// The transfer-mode step this part shares with the National one: DMA in
// 16-byte aligned pieces of at most 0xfc00 bytes, *mode limited to UDMA2,
// then SETFEATURES; the command's error.
int ata_cyrix_setxfer(device_t dev, int *mode);

// The timing words, written into the bus-master window (given as a
// register space); devno = 2 x channel + slave.
void ata_cyrix_timing(ata_cfgspace &window, int devno, int mode);

} // namespace kernel
