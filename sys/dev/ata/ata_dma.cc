// The generic DMA engine and the PCI bus-master registers.

#include "dev/ata/ata_dma.h"
#include "machine/param.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_ATADMA, "ATA DMA", "ATA driver DMA");

namespace {

void
ata_dmasetupc_cb(void *xsc, bus_dma_segment_t *segs, int, int error)
{
	auto *d = static_cast<ata_dmaeng *>(xsc);
	if (error == 0)
		d->sg_bus = segs[0].ds_addr;
	else
		d->sg_bus = 0;
}

void
ata_worksetupc_cb(void *xsc, bus_dma_segment_t *segs, int, int error)
{
	auto *d = static_cast<ata_dmaeng *>(xsc);
	d->work_bus = error == 0 ? segs[0].ds_addr : 0;
}

} // namespace

void
ata_dmainit(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	auto *d = static_cast<ata_dmaeng *>(malloc(sizeof(ata_dmaeng), M_ATADMA, M_NOWAIT | M_ZERO));
	if (d == nullptr)
		return;	// the channel stays without DMA
	d->alignment = 2;
	d->boundary = 0x10000;
	d->segsize = 0x10000;
	d->max_iosize = 0x10000;
	d->alloc = ata_dmaalloc;
	d->free = ata_dmafree;
	d->setprd = ata_dmasetprd;
	d->load = ata_dmaload;
	d->unload = ata_dmaunload;
	ch->dma = d;
}

void
ata_pci_dmainit(device_t dev)
{
	ata_dmainit(dev);
	ata_chan *ch = ata_chan_of(dev);
	if (ch->dma == nullptr)
		return;
	ch->dma->start = ata_pci_dmastart;
	ch->dma->stop = ata_pci_dmastop;
	ch->dma->reset = ata_pci_dmareset;
}

void
ata_dmaalloc(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	ata_dmaeng *d = ch->dma;
	if (bus_dma_tag_create(nullptr, d->alignment, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR,
	    nullptr, nullptr, d->max_iosize, ATA_DMA_ENTRIES, d->segsize, 0, nullptr, nullptr,
	    &d->dmatag) != 0)
		goto error;
	if (bus_dma_tag_create(d->dmatag, PAGE_SIZE, PAGE_SIZE, BUS_SPACE_MAXADDR,
	    BUS_SPACE_MAXADDR, nullptr, nullptr, PAGE_SIZE, 1, PAGE_SIZE, 0, nullptr, nullptr,
	    &d->sg_tag) != 0)
		goto error;
	if (bus_dmamem_alloc(d->sg_tag, &d->sg, BUS_DMA_NOWAIT, &d->sg_map) != 0)
		goto error;
	if (bus_dmamap_load(d->sg_tag, d->sg_map, d->sg, PAGE_SIZE, ata_dmasetupc_cb, d, 0) != 0 ||
	    d->sg_bus == 0) {
		bus_dmamem_free(d->sg_tag, d->sg, d->sg_map);
		d->sg = nullptr;
		goto error;
	}
	if (bus_dma_tag_create(d->dmatag, d->alignment, d->boundary, BUS_SPACE_MAXADDR,
	    BUS_SPACE_MAXADDR, nullptr, nullptr, d->max_iosize, ATA_DMA_ENTRIES, d->segsize, 0,
	    nullptr, nullptr, &d->data_tag) != 0)
		goto error;
	if (bus_dmamap_create(d->data_tag, 0, &d->data_map) != 0)
		goto error;
	if (bus_dma_tag_create(d->dmatag, PAGE_SIZE, 64 * 1024, BUS_SPACE_MAXADDR,
	    BUS_SPACE_MAXADDR, nullptr, nullptr, ATA_DMA_WORKSIZE, 1, ATA_DMA_WORKSIZE, 0, nullptr,
	    nullptr, &d->work_tag) != 0)
		goto error;
	if (bus_dmamem_alloc(d->work_tag, &d->work, BUS_DMA_NOWAIT, &d->work_map) != 0)
		goto error;
	if (bus_dmamap_load(d->work_tag, d->work_map, d->work, ATA_DMA_WORKSIZE,
	    ata_worksetupc_cb, d, 0) != 0 || d->work_bus == 0) {
		bus_dmamem_free(d->work_tag, d->work, d->work_map);
		d->work = nullptr;
		goto error;
	}
	return;
error:
	device_printf(dev, "WARNING - DMA allocation failed, disabling DMA\n");
	ata_dmafree(dev);
	free(ch->dma, M_ATADMA);
	ch->dma = nullptr;
}

void
ata_dmafree(device_t dev)
{
	ata_dmaeng *d = ata_chan_of(dev)->dma;
	if (d == nullptr)
		return;
	if (d->work_bus != 0) {
		bus_dmamap_unload(d->work_tag, d->work_map);
		d->work_bus = 0;
	}
	if (d->work != nullptr) {
		bus_dmamem_free(d->work_tag, d->work, d->work_map);
		d->work = nullptr;
	}
	if (d->work_tag != nullptr) {
		(void)bus_dma_tag_destroy(d->work_tag);
		d->work_tag = nullptr;
	}
	if (d->sg_bus != 0) {
		bus_dmamap_unload(d->sg_tag, d->sg_map);
		d->sg_bus = 0;
	}
	if (d->sg != nullptr) {
		bus_dmamem_free(d->sg_tag, d->sg, d->sg_map);
		d->sg = nullptr;
	}
	if (d->data_map != nullptr) {
		(void)bus_dmamap_destroy(d->data_tag, d->data_map);
		d->data_map = nullptr;
	}
	if (d->sg_tag != nullptr) {
		(void)bus_dma_tag_destroy(d->sg_tag);
		d->sg_tag = nullptr;
	}
	if (d->data_tag != nullptr) {
		(void)bus_dma_tag_destroy(d->data_tag);
		d->data_tag = nullptr;
	}
	if (d->dmatag != nullptr) {
		(void)bus_dma_tag_destroy(d->dmatag);
		d->dmatag = nullptr;
	}
}

void
ata_dmasetprd(void *xsc, bus_dma_segment_t *segs, int nsegs, int error)
{
	auto *args = static_cast<ata_dmasetprd_args *>(xsc);
	if ((args->error = error) != 0)
		return;
	if (nsegs <= 0 || nsegs > ATA_DMA_ENTRIES) {
		args->error = EFBIG;
		return;
	}
	auto *prd = static_cast<ata_dma_prdentry *>(args->dmatab);
	for (int i = 0; i < nsegs; i++) {
		prd[i].addr = segs[i].ds_addr;
		prd[i].count = segs[i].ds_len;
	}
	prd[nsegs - 1].count |= ATA_DMA_EOT;
	args->nsegs = nsegs;
}

int
ata_dmaload(device_t dev, caddr_t data, int32_t count, int dir, void *addr, int *entries)
{
	ata_chan *ch = ata_chan_of(dev);
	ata_dmaeng *d = ch->dma;
	if (d->flags & ATA_DMA_LOADED) {
		device_printf(dev, "FAILURE - already active DMA on this device\n");
		return EIO;
	}
	if (count == 0) {
		device_printf(dev, "FAILURE - zero length DMA transfer attempted\n");
		return EIO;
	}
	if ((reinterpret_cast<uintptr_t>(data) & (d->alignment - 1)) ||
	    (uint32_t(count) & (d->alignment - 1))) {
		device_printf(dev, "FAILURE - non aligned DMA transfer attempted\n");
		return EIO;
	}
	if (count < 0 || uint32_t(count) > d->max_iosize) {
		device_printf(dev, "FAILURE - oversized DMA transfer attempt %d > %d\n", count,
		    int(d->max_iosize));
		return EIO;
	}
	ata_dmasetprd_args args = {addr, 0, 0};
	int error = bus_dmamap_load(d->data_tag, d->data_map, data, bus_size_t(count), d->setprd,
	    &args, BUS_DMA_NOWAIT);
	if (error != 0)
		return error;
	if (args.error != 0) {
		bus_dmamap_unload(d->data_tag, d->data_map);
		return args.error;
	}
	*entries = args.nsegs;
	bus_dmamap_sync(d->sg_tag, d->sg_map, BUS_DMASYNC_PREWRITE);
	bus_dmamap_sync(d->data_tag, d->data_map, dir ? BUS_DMASYNC_PREREAD
	    : BUS_DMASYNC_PREWRITE);
	d->cur_iosize = uint32_t(count);
	d->flags = dir ? (ATA_DMA_LOADED | ATA_DMA_READ) : ATA_DMA_LOADED;
	return 0;
}

int
ata_dmaunload(device_t dev)
{
	ata_dmaeng *d = ata_chan_of(dev)->dma;
	if (d->flags & ATA_DMA_LOADED) {
		bus_dmamap_sync(d->sg_tag, d->sg_map, BUS_DMASYNC_POSTWRITE);
		bus_dmamap_sync(d->data_tag, d->data_map, (d->flags & ATA_DMA_READ) ?
		    BUS_DMASYNC_POSTREAD : BUS_DMASYNC_POSTWRITE);
		bus_dmamap_unload(d->data_tag, d->data_map);
		d->cur_iosize = 0;
		d->flags &= ~ATA_DMA_LOADED;
	}
	return 0;
}

int
ata_pci_dmastart(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_idx_outb(ch, ATA_BMSTAT_PORT, uint8_t(ata_idx_inb(ch, ATA_BMSTAT_PORT) |
	    ATA_BMSTAT_INTERRUPT | ATA_BMSTAT_ERROR));
	ata_idx_outl(ch, ATA_BMDTP_PORT, ch->dma->sg_bus);
	ch->dma->flags |= ATA_DMA_ACTIVE;
	ata_idx_outb(ch, ATA_BMCMD_PORT, uint8_t((ata_idx_inb(ch, ATA_BMCMD_PORT) &
	    ~ATA_BMCMD_WRITE_READ) | ((ch->dma->flags & ATA_DMA_READ) ? ATA_BMCMD_WRITE_READ : 0) |
	    ATA_BMCMD_START_STOP));
	return 0;
}

int
ata_pci_dmastop(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_idx_outb(ch, ATA_BMCMD_PORT, uint8_t(ata_idx_inb(ch, ATA_BMCMD_PORT) &
	    ~ATA_BMCMD_START_STOP));
	ch->dma->flags &= ~ATA_DMA_ACTIVE;
	int error = ata_idx_inb(ch, ATA_BMSTAT_PORT) & ATA_BMSTAT_MASK;
	ata_idx_outb(ch, ATA_BMSTAT_PORT, ATA_BMSTAT_INTERRUPT | ATA_BMSTAT_ERROR);
	return error;
}

void
ata_pci_dmareset(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	ata_idx_outb(ch, ATA_BMCMD_PORT, uint8_t(ata_idx_inb(ch, ATA_BMCMD_PORT) &
	    ~ATA_BMCMD_START_STOP));
	ch->dma->flags &= ~ATA_DMA_ACTIVE;
	ata_idx_outb(ch, ATA_BMSTAT_PORT, ATA_BMSTAT_INTERRUPT | ATA_BMSTAT_ERROR);
	ch->dma->unload(dev);
}

} // namespace kernel
