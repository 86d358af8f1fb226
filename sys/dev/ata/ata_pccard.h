#pragma once
// An ATA channel on a 16-bit PC Card: fixed-disk functions and the cards
// of the product table.

#include "dev/ata/ata_all.h"
#include "dev/pccard/card_if.h"

namespace kernel {

extern const pccard_product ata_pccard_products[];

int ata_pccard_probe(device_t dev);
int ata_pccard_attach(device_t dev);
int ata_pccard_detach(device_t dev);

// Whether a card function is taken: a fixed disk, or a card of the table.
bool ata_pccard_takes(int function, const pccard_product *found);
// The channel's map: the command block in io; the control register in
// ctlio, or at offset 14 of a window of more than 8 ports (ctlio nullptr).
void ata_pccard_map(ata_chan *ch, resource *io, resource *ctlio);

} // namespace kernel
