// Ring memory, loading the rings into the prefetch units, stopping them,
// clearing them and recovering the ports without losing the controller.

#include "dev/yukon/if_ykvar.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

void
yk_queue::push(yk_rec *r)
{
	r->next = nullptr;
	if (tail != nullptr)
		tail->next = r;
	else
		head = r;
	tail = r;
}

void
yk_queue::push_front(yk_rec *r)
{
	r->next = head;
	head = r;
	if (tail == nullptr)
		tail = r;
}

yk_rec *
yk_queue::pop()
{
	yk_rec *r = head;
	if (r == nullptr)
		return nullptr;
	head = r->next;
	if (head == nullptr)
		tail = nullptr;
	r->next = nullptr;
	return r;
}

namespace {

void
yk_map_addr(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	auto *out = static_cast<int64_t *>(arg);
	*out = error != 0 ? -1 : nseg != 1 ? -2 : int64_t(segs[0].ds_addr);
}

// DMA memory of the list-element tag, zeroed and 4 KiB aligned.
int
yk_le_alloc(yk_context *c, void **vaddr, bus_dmamap_t *map, bus_addr_t *paddr)
{
	if (bus_dmamem_alloc(c->le_tag, vaddr, BUS_DMA_NOWAIT | BUS_DMA_ZERO, map) != 0)
		return ENXIO;
	int64_t addr = -1;
	(void)bus_dmamap_load(c->le_tag, *map, *vaddr, YK_STATUS_BYTES, yk_map_addr, &addr,
	    BUS_DMA_NOWAIT);
	if (addr == -2)
		printf("fxp: LET memory non-contiguous\n");
	else if (addr < 0)
		printf("dmamap load failed\n");
	if (addr < 0 || (uint32_t(addr) & (YK_RING_ALIGN - 1)) != 0) {
		if (addr >= 0)
			bus_dmamap_unload(c->le_tag, *map);
		bus_dmamem_free(c->le_tag, *vaddr, *map);
		*vaddr = nullptr;
		return ENXIO;
	}
	*paddr = bus_addr_t(addr);
	return 0;
}

void
yk_le_free(yk_context *c, void **vaddr, bus_dmamap_t map)
{
	if (*vaddr == nullptr)
		return;
	bus_dmamap_unload(c->le_tag, map);
	bus_dmamem_free(c->le_tag, *vaddr, map);
	*vaddr = nullptr;
}

void
yk_rec_release(yk_context *c, yk_rec *r)
{
	if (r->nsegs > 0)
		bus_dmamap_unload(c->pkt_tag, r->map);
	r->nsegs = 0;
	if (r->m != nullptr)
		m_freem(r->m);
	r->m = nullptr;
	r->nbufs = 0;
}

void
yk_drain(yk_context *c, yk_ring *r, yk_queue *q)
{
	while (yk_rec *rec = q->pop()) {
		yk_rec_release(c, rec);
		r->free.push(rec);
	}
}

int
yk_ring_init(yk_context *c, yk_ring *r, uint32_t block)
{
	*r = {};
	r->size = YK_RING_LES;
	r->block = block;
	void *mem = nullptr;
	if (int error = yk_le_alloc(c, &mem, &r->le_map, &r->paddr); error != 0)
		return error;
	r->le = static_cast<yk_le *>(mem);
	r->recs = static_cast<yk_rec *>(malloc(sizeof(yk_rec) * YK_RING_LES, M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (r->recs == nullptr)
		return ENXIO;
	for (int i = 0; i < YK_RING_LES; i++) {
		if (bus_dmamap_create(c->pkt_tag, 0, &r->recs[i].map) != 0)
			return ENXIO;
		r->free.push(&r->recs[i]);
	}
	return 0;
}

void
yk_ring_fini(yk_context *c, yk_ring *r)
{
	if (r->recs != nullptr) {
		yk_drain(c, r, &r->working);
		yk_drain(c, r, &r->waiting);
		for (int i = 0; i < YK_RING_LES; i++)
			if (r->recs[i].map != nullptr)
				(void)bus_dmamap_destroy(c->pkt_tag, r->recs[i].map);
		free(r->recs, M_DEVBUF);
	}
	void *mem = r->le;
	yk_le_free(c, &mem, r->le_map);
	*r = {};
}

} // namespace

int
BoardInitMem(yk_context *c)
{
	if (bus_dma_tag_create(nullptr, YK_RING_ALIGN, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR,
	    nullptr, nullptr, YK_STATUS_BYTES, 1, YK_STATUS_BYTES, 0, busdma_lock_mutex, &Giant,
	    &c->le_tag) != 0 ||
	    bus_dma_tag_create(nullptr, 1, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR, nullptr,
	    nullptr, 12 * 1024, 64, 12 * 1024, 0, busdma_lock_mutex, &Giant, &c->pkt_tag) != 0) {
		printf("fxp: Could not allocate DMA tag\n");
		BoardFreeMem(c);
		return ENOMEM;
	}
	if (!c->locks_made) {
		mtx_init(&c->tx_lock[0], "Tx LE async port 1", nullptr, MTX_DEF);
		mtx_init(&c->tx_lock[1], "Tx LE async port 2", nullptr, MTX_DEF);
		mtx_init(&c->lock, "interrupt service routine", nullptr, MTX_DEF);
		c->locks_made = true;
	}
	void *st = nullptr;
	int error = yk_le_alloc(c, &st, &c->status_map, &c->status_paddr);
	c->status = static_cast<yk_st *>(st);
	for (int p = 0; error == 0 && p < c->nports; p++) {
		error = yk_ring_init(c, &c->rx[p], p == 0 ? YK_Q_R1 : YK_Q_R2);
		if (error == 0)
			error = yk_ring_init(c, &c->tx[p], p == 0 ? YK_Q_XA1 : YK_Q_XA2);
	}
	if (error != 0) {
		BoardFreeMem(c);
		return error;
	}
	for (int p = 0; p < 2; p++) {
		c->xmit[p] = NoXmitFrame;
		c->refill[p] = FillRxLeTable;
	}
	SkInitRlmtMbufPool(c);
	return 0;
}

void
BoardFreeMem(yk_context *c)
{
	for (int p = 0; p < 2; p++) {
		if (c->le_tag != nullptr) {
			yk_ring_fini(c, &c->rx[p]);
			yk_ring_fini(c, &c->tx[p]);
		}
	}
	if (c->le_tag != nullptr) {
		void *st = c->status;
		yk_le_free(c, &st, c->status_map);
		c->status = nullptr;
		(void)bus_dma_tag_destroy(c->le_tag);
	}
	if (c->pkt_tag != nullptr)
		(void)bus_dma_tag_destroy(c->pkt_tag);
	c->le_tag = c->pkt_tag = nullptr;
	if (c->locks_made) {
		mtx_destroy(&c->tx_lock[0]);
		mtx_destroy(&c->tx_lock[1]);
		mtx_destroy(&c->lock);
		c->locks_made = false;
	}
}

int
yk_ring_free(const yk_ring *r)
{
	return r->put < r->get ? r->get - r->put - 1 : r->size + r->get - r->put - 1;
}

void
LoadPortLeTable(yk_context *c, yk_ring *r)
{
	uint32_t ctl = r->block + YK_PREF_CTRL;
	yk_write_4(c, ctl, YK_PREF_RESET_ON);
	yk_write_4(c, ctl, YK_PREF_RESET_OFF);
	yk_write_4(c, ctl + 8, r->paddr);
	yk_write_4(c, ctl + 12, 0);
	yk_write_2(c, ctl + 4, uint16_t(r->size - 1));
	yk_write_4(c, ctl, YK_PREF_ON);
	r->active = true;
}

void
PortInitBmu(yk_context *c, int port)
{
	LoadPortLeTable(c, &c->rx[port]);
	LoadPortLeTable(c, &c->tx[port]);
}

void
PortStopBmu(yk_context *c, int port)
{
	c->rx[port].active = c->tx[port].active = false;
	yk_write_4(c, c->rx[port].block + YK_PREF_CTRL, YK_PREF_RESET_ON);
	yk_write_4(c, c->tx[port].block + YK_PREF_CTRL, YK_PREF_RESET_ON);
}

void
PortStopAllBmus(yk_context *c)
{
	for (int p = 0; p < c->nports; p++)
		PortStopBmu(c, p);
}

void
PortStartStatus(yk_context *c)
{
	c->status_idx = 0;
	memset(c->status, 0, YK_STATUS_BYTES);
	yk_write_4(c, YK_REG_STAT_CTRL, 1);	// reset
	yk_write_4(c, YK_REG_STAT_CTRL, 2);	// reset off
	yk_write_4(c, YK_REG_STAT_CTRL + 8, c->status_paddr);
	yk_write_4(c, YK_REG_STAT_CTRL + 12, 0);
	yk_write_2(c, YK_REG_STAT_PUTGET, 0);
	yk_write_4(c, YK_REG_STAT_TIMER, 6250);
	yk_write_4(c, YK_REG_STAT_CTRL, 8);	// on
}

void
PortStopStatus(yk_context *c)
{
	yk_write_4(c, YK_REG_STAT_CTRL, 4);
	for (int i = 0; i < YK_STATUS_LES; i++)
		c->status[i].opcode = 0;
	c->status_idx = 0;
}

void
ClearWorkingQueue(yk_context *c, yk_ring *r, bool keep)
{
	if (!keep) {
		yk_drain(c, r, &r->working);
		return;
	}
	// Buffers already waiting stay ahead of those the controller gave back.
	while (yk_rec *rec = r->working.pop())
		r->waiting.push(rec);
}

void
ClearWaitingQueue(yk_context *c, yk_ring *r)
{
	yk_drain(c, r, &r->waiting);
}

void
ClearPortRxLeTable(yk_context *c, int port, bool keep)
{
	yk_ring *r = &c->rx[port];
	r->get = r->put = 0;
	r->last_high = 0;
	r->inflight = 0;
	ClearWorkingQueue(c, r, keep);
	if (!keep)
		ClearWaitingQueue(c, r);
}

void
ClearPortTxLeTable(yk_context *c, int port)
{
	yk_ring *r = &c->tx[port];
	r->get = r->put = 0;
	r->last_high = 0;
	r->inflight = 0;
	r->done = 0;
	r->last_cs_start = r->last_cs_write = 0;
	ClearWorkingQueue(c, r, false);
	ClearWaitingQueue(c, r);
}

void
SkGeClear(yk_context *c)
{
	for (int p = 0; p < c->nports; p++) {
		ClearPortRxLeTable(c, p, false);
		ClearPortTxLeTable(c, p);
	}
	c->status_idx = 0;
}

void
SkGePortRecover(yk_context *c)
{
	for (int p = 0; p < c->nports; p++) {
		c->operational[p] = false;
		// Let the receive FIFO drain before its queues stop.
		uint32_t base = uint32_t(p) * YK_PORT_STRIDE;
		for (int i = 0; i < 10; i++)
			if (yk_read_4(c, base + YK_RXF_PTR_A) == yk_read_4(c, base + YK_RXF_PTR_B))
				break;
		PortStopBmu(c, p);
		if (p == c->nports - 1)
			PortStopStatus(c);
		ClearPortRxLeTable(c, p, true);
		ClearPortTxLeTable(c, p);
	}
	c->hist_n = c->hist_idx = 0;
	for (int p = c->nports - 1; p >= 0; p--) {
		c->rx_csum[p][0] = c->rx_csum[p][1] = 0;
		if (p == c->nports - 1)
			PortStartStatus(c);
		PortInitBmu(c, p);
		c->operational[p] = true;
		c->received[p] = true;
	}
	c->recover_request = c->recover_reason = 0;
	c->recoveries++;
}

} // namespace kernel
