// DMA tags and memory, ring memory, loading the rings into the prefetch
// units, stopping and clearing them.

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
	if (int error = xmalloc(c, YK_RING_BYTES, &mem, &r->le_map, &r->paddr); error != 0)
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
	xmfree(c, &mem, r->le_map);
	*r = {};
}

} // namespace

int
xmalloc(yk_context *c, int length, void **vaddr, bus_dmamap_t *map, bus_addr_t *paddr)
{
	*vaddr = nullptr;
	if (length <= 0 || length > YK_STATUS_BYTES ||
	    bus_dmamem_alloc(c->le_tag, vaddr, BUS_DMA_NOWAIT | BUS_DMA_ZERO, map) != 0) {
		*vaddr = nullptr;
		return ENXIO;
	}
	int64_t addr = -1;
	(void)bus_dmamap_load(c->le_tag, *map, *vaddr, bus_size_t(length), yk_map_addr, &addr,
	    BUS_DMA_NOWAIT);
	if (addr == -2)
		printf("%s: LET memory non-contiguous\n", "fxp");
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
xmfree(yk_context *c, void **vaddr, bus_dmamap_t map)
{
	if (*vaddr == nullptr)
		return;
	bus_dmamap_unload(c->le_tag, map);
	bus_dmamem_free(c->le_tag, *vaddr, map);
	*vaddr = nullptr;
}

int
AllocDmaTags(yk_context *c)
{
	struct {
		bus_dma_tag_t *tag;
		bus_size_t align, size;
		int nsegs;
	} const tags[] = {
		{&c->parent_tag, 64, 32 * 1024, 1},
		{&c->pkt_tag, 1, 12 * 1024, 64},
		{&c->jumbo_tag, 8, 16 * 1024, 1},
		{&c->le_tag, YK_RING_ALIGN, YK_STATUS_BYTES, 1},
	};
	for (const auto &t : tags) {
		if (bus_dma_tag_create(nullptr, t.align, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR,
		    nullptr, nullptr, t.size, t.nsegs, t.size, 0, busdma_lock_mutex, &Giant,
		    t.tag) != 0) {
			*t.tag = nullptr;
			printf("%s: Could not allocate DMA tag\n", "fxp");
			FreeDmaTags(c);
			return ENOMEM;
		}
	}
	return 0;
}

void
FreeDmaTags(yk_context *c)
{
	bus_dma_tag_t *const tags[] = {&c->le_tag, &c->jumbo_tag, &c->pkt_tag, &c->parent_tag};
	for (bus_dma_tag_t *t : tags) {
		if (*t != nullptr)
			(void)bus_dma_tag_destroy(*t);
		*t = nullptr;
	}
}

void
SetChipSpecific(yk_context *c)
{
	c->rx_stat_mask = YK_RX_GOOD | YK_RX_ERRORS;
	c->max_frame = YK_MAX_FRAME;
	c->rx_buf_size = YK_RX_BUF;
	c->rx_ctrl = 0x01;
	// The hardware sums start at the IP header and at the transport
	// header of an IP header without options.
	c->rx_csum_start[0] = 14;
	c->rx_csum_start[1] = 34;
	c->status_timer = 1;
}

mbuf *
Yk1AllocMbuf(yk_context *)
{
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (m != nullptr)
		m->len = m->M_dat.mh.hdr.len = YK_RX_BUF;
	return m;
}

mbuf *
Yk2AllocMbuf(yk_context *)
{
	return m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
}

int
BoardInitMem(yk_context *c)
{
	if (c->le_tag == nullptr || c->pkt_tag == nullptr)
		return ENXIO;
	if (!c->locks_made) {
		static const char *const names[2][3] = {
			{"Rx LE port 1", "Tx LE async port 1", "Tx LE sync port 1"},
			{"Rx LE port 2", "Tx LE async port 2", "Tx LE sync port 2"},
		};
		for (int p = 0; p < 2; p++) {
			mtx_init(&c->rx_lock[p], names[p][0], nullptr, MTX_DEF | MTX_RECURSE);
			mtx_init(&c->tx_lock[p], names[p][1], nullptr, MTX_DEF | MTX_RECURSE);
			mtx_init(&c->tx_sync_lock[p], names[p][2], nullptr, MTX_DEF | MTX_RECURSE);
		}
		mtx_init(&c->status_lock, "LE Status", nullptr, MTX_DEF | MTX_RECURSE);
		mtx_init(&c->lock, "interrupt service routine", nullptr, MTX_DEF);
		c->locks_made = true;
	}
	void *st = nullptr;
	int error = xmalloc(c, YK_STATUS_BYTES, &st, &c->status_map, &c->status_paddr);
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
	c->state |= YK_STATE_MEM;
	return 0;
}

void
BoardFreeMem(yk_context *c)
{
	if (c->le_tag != nullptr) {
		for (int p = 0; p < 2; p++) {
			yk_ring_fini(c, &c->rx[p]);
			yk_ring_fini(c, &c->tx[p]);
		}
		void *st = c->status;
		xmfree(c, &st, c->status_map);
		c->status = nullptr;
	}
	if (c->locks_made) {
		for (int p = 0; p < 2; p++) {
			mtx_destroy(&c->rx_lock[p]);
			mtx_destroy(&c->tx_lock[p]);
			mtx_destroy(&c->tx_sync_lock[p]);
		}
		mtx_destroy(&c->status_lock);
		mtx_destroy(&c->lock);
		c->locks_made = false;
	}
	c->state &= ~YK_STATE_MEM;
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
	yk_write_4(c, YK_REG_STAT_TIMER, 6250 * (c->status_timer != 0 ? c->status_timer : 1));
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

} // namespace kernel
