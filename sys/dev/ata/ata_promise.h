#pragma once
// The Promise controllers: the older parallel chips (with the 48-bit DMA
// extension of the 66/100 parts), the TX2 chips, and the memory-mapped MIO
// generation with SATA, SATA II and parallel ports, whose DMA commands go
// to the chip as ATA packets, and the SX4 among them (ata_promise_sx4.h).

#include "dev/ata/ata_pci.h"

namespace kernel {

// cfg1: the generation.
enum : int { ATA_PR_OLD = 0, ATA_PR_NEW = 1, ATA_PR_TX2 = 2, ATA_PR_MIO = 3 };
// cfg2 bits.
enum : int {
	ATA_PR_DUALCHIP = 0x01, ATA_PR_SX4 = 0x02, ATA_PR_NOBRIDGE = 0x04,
	ATA_PR_PATA = 0x08, ATA_PR_SATA_PATA = 0x10, ATA_PR_SATA2_PATA = 0x20,
	ATA_PR_SATA4 = 0x40, ATA_PR_SATA2_4 = 0x80,
};

extern const ata_chipent ata_promise_ids[];

int ata_promise_ident(device_t dev);
int ata_promise_chipinit(device_t dev);
int ata_promise_allocate(device_t dev);
int ata_promise_status(device_t dev);
int ata_promise_dmastart(device_t dev);
int ata_promise_dmastop(device_t dev);
void ata_promise_dmareset(device_t dev);
void ata_promise_dmainit(device_t dev);
void ata_promise_setmode(device_t dev, int mode);
int ata_promise_tx2_allocate(device_t dev);
int ata_promise_tx2_status(device_t dev);
int ata_promise_mio_allocate(device_t dev);
void ata_promise_mio_intr(void *data);
int ata_promise_mio_status(device_t dev);
int ata_promise_mio_command(ata_request *request);
void ata_promise_mio_reset(device_t dev);
void ata_promise_mio_dmainit(device_t dev);
void ata_promise_mio_setmode(device_t dev, int mode);

// The register list of an ATA packet, from byte 12 of bytes, for request
// on the device with unit (0 or ATA_DEV_SLAVE) and device flags; the
// offset after the command.
int ata_promise_apkt(uint8_t *bytes, const ata_request *request, int unit, uint32_t devflags);

// The channel count of an MIO chip (reg48: window register 0x48).
int ata_promise_mio_channels(const ata_chipent &chip, uint32_t reg48);
// Whether an MIO channel is a SATA port, and of the second generation.
bool ata_promise_mio_sata(const ata_chipent &chip, int unit);
bool ata_promise_mio_sata2(const ata_chipent &chip, int unit);
// The interrupt vector and plug registers of an MIO chip.
int ata_promise_mio_vector_reg(const ata_chipent &chip);
int ata_promise_mio_plug_reg(const ata_chipent &chip);
// The channel's map into window 2.
void ata_promise_mio_map(ata_chan *ch, resource *win, const ata_chipent &chip);
// What the plug and vector registers say for a channel.
struct ata_promise_intr { int action; bool ours; uint32_t plug_clear; };
ata_promise_intr ata_promise_mio_decode(uint32_t vector, uint32_t plug, int unit);
// The register work of the MIO reset before the channel's own reset (the
// port reset pulse) and after it (SATA II phy bits and plug interrupts);
// the phy enable or generic reset runs in between.
void ata_promise_mio_reset_begin(resource *win, const ata_chipent &chip, int unit);
void ata_promise_mio_reset_end(resource *win, const ata_chipent &chip, int unit);
// The 48-bit DMA extension of the 66/100 chips in window 1.
void ata_promise_dma48_on(resource *bm, int channel, uint32_t size, bool read);
void ata_promise_dma48_off(resource *bm, int channel);
// The timing word of generation 0 or 1 for a mode.
uint32_t ata_promise_timing(int generation, int mode);
// The dual-chip description suffix for the chip in slot (nullptr: none).
const char *ata_promise_dual_suffix(int slot);
// The interrupt a chip of a dual-chip card behind bridge uses: the chip in
// slot 1 keeps its own and leaves it for its twin, the chip in slot 2
// takes its twin's over; -1 when neither applies.
int ata_promise_dual_irq(device_t bridge, int slot, int irq);
// Forgets the first chips' interrupts (tests).
void ata_promise_dual_irq_forget();

} // namespace kernel
