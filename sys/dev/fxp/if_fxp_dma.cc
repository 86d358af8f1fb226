// The adapter's DMA memory: the statistics block, the command block list
// and the multicast set-up command in one allocation each, the maps of
// the transmit ring, the spare map and the receive ring with its buffers.

#include "dev/fxp/if_fxpvar.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Allocates and frees the memory and maps the controller works on. fxp_alloc_dma makes the packet
// tag, three areas of one segment each, and then the maps and receive buffers; at the first error
// it returns and leaves what it has built in place. fxp_release_dma copes with such a partial set,
// since it tests each tag, map and buffer before releasing it.
void
fxp_dma_map_addr(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	if (error == 0 && nseg == 1)
		*static_cast<uint32_t *>(arg) = uint32_t(segs[0].ds_addr);
}

int
fxp_area_alloc(fxp_softc *sc, fxp_dma_area *a, bus_size_t size, const char *maperr)
{
	int error = bus_dma_tag_create(nullptr, 4, 0, BUS_SPACE_MAXADDR,
	    BUS_SPACE_MAXADDR, nullptr, nullptr, size, 1, size, 0, busdma_lock_mutex, &Giant,
	    &a->tag);
	if (error != 0) {
		device_printf(sc->dev, "could not allocate dma tag\n");
		return error;
	}
	error = bus_dmamem_alloc(a->tag, &a->vaddr, BUS_DMA_NOWAIT | BUS_DMA_ZERO, &a->map);
	if (error != 0) {
		device_printf(sc->dev, "%s", maperr);
		return error;
	}
	// Zero marks "no address": the callback stores nothing on error, so a zero after the load
	// becomes ENOMEM, and fxp_area_free unloads only when the address is set.
	a->paddr = 0;
	error = bus_dmamap_load(a->tag, a->map, a->vaddr, size, fxp_dma_map_addr, &a->paddr,
	    BUS_DMA_NOWAIT);
	if (error == 0 && a->paddr == 0)
		error = ENOMEM;
	if (error != 0)
		device_printf(sc->dev, "%s", maperr);
	return error;
}

void
fxp_area_free(fxp_dma_area *a)
{
	// The area is zeroed at the end, so a second call stops here.
	if (a->tag == nullptr)
		return;
	// Unload, free, then destroy the tag: a tag cannot go while a map made from it exists.
	if (a->paddr != 0)
		bus_dmamap_unload(a->tag, a->map);
	if (a->vaddr != nullptr)
		bus_dmamem_free(a->tag, a->vaddr, a->map);
	(void)bus_dma_tag_destroy(a->tag);
	*a = {};
}

} // namespace

int
fxp_alloc_dma(fxp_softc *sc)
{
	// Describes one packet as up to maxtxseg pieces of at most MCLBYTES each, so fxp_chip_facts
	// must have set maxtxseg before.
	int error = bus_dma_tag_create(nullptr, 2, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR,
	    nullptr, nullptr, bus_size_t(MCLBYTES) * bus_size_t(sc->maxtxseg), sc->maxtxseg,
	    MCLBYTES, 0, busdma_lock_mutex, &Giant, &sc->fxp_mtag);
	if (error != 0) {
		device_printf(sc->dev, "could not allocate dma tag\n");
		return error;
	}
	if ((error = fxp_area_alloc(sc, &sc->stats_area, sizeof(fxp_stats),
	    "could not map the stats buffer\n")) != 0)
		return error;
	sc->stats = static_cast<fxp_stats *>(sc->stats_area.vaddr);
	if ((error = fxp_area_alloc(sc, &sc->cbl_area, FXP_TXCB_SZ,
	    "could not map DMA memory\n")) != 0)
		return error;
	sc->cbl_base = static_cast<fxp_cb_tx *>(sc->cbl_area.vaddr);
	sc->cbl_addr = sc->cbl_area.paddr;
	if ((error = fxp_area_alloc(sc, &sc->mcs_area, FXP_MCS_AREA,
	    "can't map the multicast setup command\n")) != 0)
		return error;
	sc->mcsp = static_cast<fxp_cb_mcs *>(sc->mcs_area.vaddr);

	for (int i = 0; i < FXP_NTXCB; i++) {
		fxp_tx *t = &sc->fxp_desc_tx[i];
		if ((error = bus_dmamap_create(sc->fxp_mtag, 0, &t->tx_map)) != 0) {
			device_printf(sc->dev, "can't create DMA map for TX\n");
			return error;
		}
		// Descriptor i stays paired with command block i; fxp_init_body sets the same pairing
		// again.
		t->tx_cb = sc->cbl_base + i;
	}
	if ((error = bus_dmamap_create(sc->fxp_mtag, 0, &sc->spare_map)) != 0) {
		device_printf(sc->dev, "can't create spare DMA map\n");
		return error;
	}
	// The list starts empty because the loop hands the descriptors to fxp_add_rfabuf one by one,
	// with no old buffer to pass, unlike fxp_stop.
	sc->rx_head = sc->rx_tail = nullptr;
	for (int i = 0; i < FXP_NRFABUFS; i++) {
		fxp_rx *r = &sc->fxp_desc_rx[i];
		if ((error = bus_dmamap_create(sc->fxp_mtag, 0, &r->rx_map)) != 0) {
			device_printf(sc->dev, "can't create DMA map for RX\n");
			return error;
		}
		if (fxp_add_rfabuf(sc, r, nullptr) != 0)
			return ENOMEM;
	}
	return 0;
}

void
fxp_release_dma(fxp_softc *sc)
{
	fxp_area_free(&sc->cbl_area);
	fxp_area_free(&sc->stats_area);
	fxp_area_free(&sc->mcs_area);
	sc->cbl_base = nullptr;
	sc->stats = nullptr;
	sc->mcsp = nullptr;
	// All the maps below come from this tag, so without it there are none to destroy.
	if (sc->fxp_mtag == nullptr)
		return;
	for (fxp_rx &r : sc->fxp_desc_rx) {
		// A map is loaded only while its descriptor holds an mbuf, so the mbuf pointer decides
		// whether to unload.
		if (r.rx_mbuf != nullptr) {
			bus_dmamap_unload(sc->fxp_mtag, r.rx_map);
			m_freem(r.rx_mbuf);
			r.rx_mbuf = nullptr;
		}
		if (r.rx_map != nullptr)
			(void)bus_dmamap_destroy(sc->fxp_mtag, r.rx_map);
		r.rx_map = nullptr;
	}
	if (sc->spare_map != nullptr)
		(void)bus_dmamap_destroy(sc->fxp_mtag, sc->spare_map);
	sc->spare_map = nullptr;
	for (fxp_tx &t : sc->fxp_desc_tx) {
		if (t.tx_mbuf != nullptr) {
			bus_dmamap_unload(sc->fxp_mtag, t.tx_map);
			m_freem(t.tx_mbuf);
			t.tx_mbuf = nullptr;
		}
		if (t.tx_map != nullptr)
			(void)bus_dmamap_destroy(sc->fxp_mtag, t.tx_map);
		t.tx_map = nullptr;
	}
	(void)bus_dma_tag_destroy(sc->fxp_mtag);
	sc->fxp_mtag = nullptr;
	sc->rx_head = sc->rx_tail = nullptr;
}

} // namespace kernel
