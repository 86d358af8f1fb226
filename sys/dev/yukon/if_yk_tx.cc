// Transmit: a packet's mbufs become one list element each in the port's
// transmit ring; the controller reports in the status ring how far it
// has sent, and the records up to there are reclaimed in posting order.

#include "dev/yukon/if_ykvar.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
yk_post(yk_ring *r, uint32_t addr, uint16_t len, uint8_t ctrl, uint8_t opcode)
{
	yk_le *le = &r->le[r->put];
	le->addr = addr;
	le->len = len;
	le->ctrl = ctrl;
	le->opcode = opcode;	// last: hands the element over
	r->put = (r->put + 1) % r->size;
}

// The scatter list of a packet: one segment per non-empty mbuf.
int
SkGeScGt(yk_context *c, yk_rec *rec, mbuf *m)
{
	bus_dma_segment_t segs[64];
	int nsegs = 0;
	if (bus_dmamap_load_mbuf_sg(c->pkt_tag, rec->map, m, segs, &nsegs, BUS_DMA_NOWAIT) != 0) {
		printf("%s: could not create DMA map\n", "fxp");
		return -1;
	}
	if (CreateScGtList(c, rec, segs, nsegs) != 0) {
		bus_dmamap_unload(c->pkt_tag, rec->map);
		return -1;
	}
	return 0;
}

void
SkGeScGtFree(yk_context *c, yk_rec *rec)
{
	if (rec->nsegs > 0)
		bus_dmamap_unload(c->pkt_tag, rec->map);
	rec->nsegs = 0;
}

bool
GiveTxBufferToHw(yk_context *c, int port, yk_rec *rec)
{
	yk_ring *r = &c->tx[port];
	int need = rec->nsegs + (rec->cs_wanted ? 1 : 0);
	for (int i = 0; i < rec->nsegs; i++)
		if (uint32_t(uint64_t(rec->segs[i].ds_addr) >> 32) != r->last_high)
			need++;
	if (yk_ring_free(r) < need)
		return false;
	if (rec->cs_wanted &&
	    (rec->cs_start != r->last_cs_start || rec->cs_write != r->last_cs_write)) {
		yk_post(r, uint32_t(rec->cs_write) | uint32_t(rec->cs_start) << 16, 0, 1,
		    YK_OP_TCPCSUM);
		r->last_cs_start = rec->cs_start;
		r->last_cs_write = rec->cs_write;
	}
	for (int i = 0; i < rec->nsegs; i++) {
		uint64_t a = rec->segs[i].ds_addr;
		if (uint32_t(a >> 32) != r->last_high) {
			r->last_high = uint32_t(a >> 32);
			yk_post(r, r->last_high, 0, 0, YK_OP_ADDR64);
		}
		uint8_t ctrl = rec->cs_wanted ? YK_CTRL_CSUM : 0;
		if (i == rec->nsegs - 1)
			ctrl |= YK_CTRL_EOP;
		yk_post(r, uint32_t(a), uint16_t(rec->segs[i].ds_len), ctrl,
		    i == 0 ? YK_OP_PACKET : YK_OP_BUFFER);
	}
	rec->le_end = r->put;
	yk_write_2(c, r->block + YK_PREF_PUT, uint16_t(r->put));
	r->working.push(rec);
	r->inflight++;
	return true;
}

// The distance from a to b going forward round a ring.
int
yk_dist(const yk_ring *r, int a, int b)
{
	return (b - a + r->size) % r->size;
}

void
TxCompleteFrame(yk_context *c, int port, int done)
{
	yk_ring *r = &c->tx[port];
	int reach = yk_dist(r, r->get, done);
	while (yk_rec *rec = r->working.head) {
		if (yk_dist(r, r->get, rec->le_end) > reach || rec->le_end == r->get)
			break;
		r->working.pop();
		r->get = rec->le_end;
		reach = yk_dist(r, r->get, done);
		SkGeScGtFree(c, rec);
		m_freem(rec->m);
		rec->m = nullptr;
		r->free.push(rec);
		r->inflight--;
	}
	r->done = done;
}

} // namespace

int
CreateScGtList(yk_context *, yk_rec *rec, const bus_dma_segment_t *segs, int nsegs)
{
	rec->nsegs = 0;
	if (nsegs <= 0 || nsegs > YK_MAX_SEGS) {
		printf("%s: address conversion failure nSegs %d\n", "fxp", nsegs);
		return -1;
	}
	for (int i = 0; i < nsegs; i++) {
		// An element of length 0 would end the controller's gather early.
		if (segs[i].ds_len == 0 || segs[i].ds_len > 0xFFFF) {
			printf("%s: address conversion failure\n", "fxp");
			return -1;
		}
		rec->segs[i] = segs[i];
	}
	rec->nsegs = nsegs;
	return 0;
}

mbuf *
SpecTxHdlr(mbuf *m)
{
	return m;
}

int
GetTxQueueLevel(yk_context *c, bool reset)
{
	int level = 0;
	for (int p = 0; p < c->nports; p++) {
		const yk_ring *r = &c->tx[p];
		level = r->size == 0 ? 0 : (r->put - r->get + r->size) % r->size;
		if (reset)
			c->tx_level_max[p] = YK_TX_MAX_INFLIGHT;
		else if (level > c->tx_level_max[p])
			c->tx_level_max[p] = level;
	}
	return level;
}

int
NoXmitFrame(yk_context *, int, mbuf *)
{
	return 0;
}

int
XmitFrame(yk_context *c, int port, mbuf *packets)
{
	yk_ring *r = &c->tx[port];
	int taken = 0;
	mbuf *m = packets;
	while (m != nullptr && r->inflight < YK_TX_MAX_INFLIGHT) {
		yk_rec *rec = r->free.pop();
		if (rec == nullptr) {
			c->tx_nobuf++;
			break;
		}
		mbuf *next = m->nextpkt;
		SkGeGetTxCsum(c, m, rec);
		if (m->M_dat.mh.hdr.len <= 0 || SkGeScGt(c, rec, m) != 0) {
			c->port[port].tx_nobuf++;
			r->free.push(rec);
			break;
		}
		if (!GiveTxBufferToHw(c, port, rec)) {
			c->port[port].tx_nobuf++;
			SkGeScGtFree(c, rec);
			r->free.push(rec);
			break;
		}
		m->nextpkt = nullptr;
		rec->m = m;
		rec->nbufs = rec->nsegs;
		taken++;
		m = next;
	}
	if (taken > 0) {
		// The rest of a chain that stopped early is dropped.
		for (mbuf *n = m; n != nullptr; n = n->nextpkt)
			c->port[port].oerrors++;
		SkGeFreePackets(m);
	}
	return taken;
}

void
DoTxComplete(yk_context *c, const yk_st *e)
{
	int idx[2] = {int(e->word & 0xFFF), int((uint32_t(e->len) << 8 | e->word >> 24) & 0xFFF)};
	for (int p = 0; p < c->nports; p++) {
		if (idx[p] == c->tx[p].done)
			continue;
		// An index outside the ring is the device's fault: nothing is reclaimed.
		if (idx[p] >= c->tx[p].size) {
			c->port[p].oerrors++;
			continue;
		}
		mtx_lock(&c->tx_lock[p]);
		TxCompleteFrame(c, p, idx[p]);
		mtx_unlock(&c->tx_lock[p]);
	}
}

} // namespace kernel
