#pragma once
// A channel's DMA engine: the generic part builds physical region
// descriptor tables through bus DMA; the PCI bus-master variant adds start,
// stop and reset of the standard IDE bus-master registers. Controllers with
// their own DMA keep allocation and loading and replace the rest.

#include "dev/ata/ata_all.h"
#include "sys/bus_dma.h"

namespace kernel {

// One physical region descriptor, as the hardware reads it.
struct ata_dma_prdentry {
	uint32_t addr;
	uint32_t count;		// bit 31 set in the last entry
};
static_assert(sizeof(ata_dma_prdentry) == 8);
constexpr uint32_t ATA_DMA_EOT = 0x80000000;
constexpr int ATA_DMA_ENTRIES = 256;

enum : uint32_t { ATA_DMA_READ = 0x1, ATA_DMA_LOADED = 0x2, ATA_DMA_ACTIVE = 0x4 };

// What the PRD builder is handed through the mapping callback.
struct ata_dmasetprd_args {
	void *dmatab;
	int nsegs;
	int error;
};

struct ata_dmaeng {
	bus_dma_tag_t dmatag;
	bus_dma_tag_t sg_tag;
	bus_dmamap_t sg_map;
	void *sg;
	bus_addr_t sg_bus;
	bus_dma_tag_t data_tag;
	bus_dmamap_t data_map;
	bus_dma_tag_t work_tag;
	bus_dmamap_t work_map;
	void *work;
	bus_addr_t work_bus;
	uint32_t alignment;
	uint32_t boundary;
	uint32_t segsize;
	uint32_t max_iosize;
	uint32_t cur_iosize;
	uint32_t flags;
	void (*alloc)(device_t dev);
	void (*free)(device_t dev);
	bus_dmamap_callback_t *setprd;
	int (*load)(device_t dev, caddr_t data, int32_t count, int dir, void *addr,
	    int *nsegs);
	int (*unload)(device_t dev);
	int (*start)(device_t dev);
	int (*stop)(device_t dev);
	void (*reset)(device_t dev);
};

constexpr uint32_t ATA_DMA_WORKSIZE = 8192;

void ata_dmainit(device_t dev);
void ata_pci_dmainit(device_t dev);
void ata_dmaalloc(device_t dev);
void ata_dmafree(device_t dev);
void ata_dmasetprd(void *xsc, bus_dma_segment_t *segs, int nsegs, int error);
int ata_dmaload(device_t dev, caddr_t data, int32_t count, int dir, void *addr, int *nsegs);
int ata_dmaunload(device_t dev);
int ata_pci_dmastart(device_t dev);
int ata_pci_dmastop(device_t dev);
void ata_pci_dmareset(device_t dev);

} // namespace kernel
