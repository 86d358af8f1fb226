#pragma once
// The Marvell 88SX50xx and 88SX60xx SATA controllers: four ports to a host
// controller block, taskfile shadow registers, and DMA reads and writes run
// by the port's EDMA engine from a request and a response queue in the
// channel's work area.

#include "dev/ata/ata_pci.h"
#include "sys/bus_dma.h"

namespace kernel {

// cfg2: the generation.
enum : int { ATA_MV_GEN1 = 5, ATA_MV_GEN2 = 6 };

extern const ata_chipent ata_marvell_ids[];

// A request queue entry as the engine reads it.
struct ata_marvell_request {
	uint32_t prd_addr;
	uint32_t prd_addr_hi;
	uint16_t control;
	uint8_t reg[20];	// (value, register id) pairs, the command last
	uint8_t reserved[2];
};
static_assert(sizeof(ata_marvell_request) == 32);

struct ata_marvell_response {
	uint16_t tag;
	uint8_t reserved;
	uint8_t status;		// the device's status register
	uint32_t timestamp;
};
static_assert(sizeof(ata_marvell_response) == 8);

struct ata_marvell_dma_prd {
	uint32_t addr;
	uint32_t count;		// bit 31 set in the last entry
	uint32_t addr_hi;
	uint32_t reserved;
};
static_assert(sizeof(ata_marvell_dma_prd) == 16);

enum : int {
	ATA_MV_REQ_SLOTS = 32,
	ATA_MV_RESPONSE_OFFSET = 1024,	// of the response queue in the work area
	// EDMA command register bits.
	ATA_MV_EDMA_ON = 0x1, ATA_MV_EDMA_OFF = 0x2,
	// Registers of the port block.
	ATA_MV_EDMA_CFG = 0x00, ATA_MV_CAUSE = 0x08, ATA_MV_MASK = 0x0c,
	ATA_MV_REQ_BASE_HI = 0x10, ATA_MV_REQ_IN = 0x14, ATA_MV_REQ_OUT = 0x18,
	ATA_MV_RSP_BASE_HI = 0x1c, ATA_MV_RSP_IN = 0x20, ATA_MV_RSP_OUT = 0x24,
	ATA_MV_EDMA_CMD = 0x28,
	// Registers of the chip.
	ATA_MV_MAIN_CAUSE = 0x1d60,
};

int ata_marvell_ident(device_t dev);
int ata_marvell_chipinit(device_t dev);
int ata_marvell_allocate(device_t dev);
int ata_marvell_status(device_t dev);
int ata_marvell_begin_transaction(ata_request *request);
int ata_marvell_end_transaction(ata_request *request);
void ata_marvell_reset(device_t dev);
void ata_marvell_dmasetprd(void *xsc, bus_dma_segment_t *segs, int nsegs, int error);
void ata_marvell_dmainit(device_t dev);

// The window offsets of a unit's host controller block and port block.
int ata_marvell_host(int unit);
int ata_marvell_port(int unit);
// The chip's window set-up of chipinit.
void ata_marvell_setup(resource *win, const ata_chipent &chip);
// The channel's map into the window.
void ata_marvell_map(ata_chan *ch, resource *win, const ata_chipent &chip);
// The EDMA queues of a port: off, the queues at work_bus, on.
void ata_marvell_edma_init(resource *win, int unit, uint32_t work_bus);
// Fills the request entry of a DMA read or write at prd_bus.
void ata_marvell_fill_request(ata_marvell_request *e, const ata_request *request,
    uint32_t prd_bus);
// What the main cause register and a port's cause say: the hot-plug event
// (0, ATA_C_ATTACH or ATA_C_DETACH) and whether the port's request is done.
struct ata_marvell_intr { int action; bool ours; bool port_cause; };
ata_marvell_intr ata_marvell_decode(uint32_t main_cause, uint32_t port_cause, int unit);
// Main cause bit of the port's error and cause summary.
int ata_marvell_cause_bit(int unit);

} // namespace kernel
