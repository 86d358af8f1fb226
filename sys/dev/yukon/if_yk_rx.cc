// Receive: buffers posted to each port's receive ring, the interrupt
// routine's walk of the status ring and the checks a received frame goes
// through. Status elements come from the device: a port other than 0 or
// 1, a length beyond one buffer or a status for a buffer never posted is
// dropped and counted, and never read past the buffer.

#include "dev/yukon/if_ykvar.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// ReceiveFrame compares these with the first six bytes of short multicast frames. A match with the
// second is counted in stp and diverted only when bit 0x10 of the port's rlmt_mode is set.
constexpr uint8_t yk_rlmt_group[6] = {0x01, 0x00, 0x5A, 0x52, 0x4C, 0x4D};
constexpr uint8_t yk_bridge_group[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x00};

// Leaves nsegs untouched on an error, so a caller that zeroed it first can tell failure from
// success by nsegs alone.
void
yk_rx_map_addr(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	auto *rec = static_cast<yk_rec *>(arg);
	if (error != 0 || nseg != 1)
		return;
	rec->segs[0] = segs[0];
	rec->nsegs = 1;
}

// On success the record is in no queue and belongs to the caller, which must post it or queue it.
// On failure it goes back to the free queue. An empty free queue also returns false, but without
// counting a missing buffer.
bool
AllocRxBuffer(yk_context *c, int port, yk_rec **out)
{
	yk_ring *r = &c->rx[port];
	yk_rec *rec = r->free.pop();
	if (rec == nullptr)
		return false;
	mbuf *m = nullptr;
	if (c->rx_alloc_fail_inject > 0)
		c->rx_alloc_fail_inject--;
	else
		m = Yk2AllocMbuf(c);
	if (m != nullptr) {
		m->len = m->M_dat.mh.hdr.len = YK_RX_BUF;
		// The load's return value is discarded, so a stale 1 here would pass a failed mapping off
		// as good.
		rec->nsegs = 0;
		(void)bus_dmamap_load(c->pkt_tag, rec->map, m->data, YK_RX_BUF, yk_rx_map_addr,
		    rec, BUS_DMA_NOWAIT);
		if (rec->nsegs == 1) {
			rec->m = m;
			rec->nbufs = 1;
			*out = rec;
			return true;
		}
		m_freem(m);
	}
	c->rx_nobuf++;
	c->port[port].rx_nobuf++;
	r->free.push(rec);
	return false;
}

// Returns false with the record still the caller's. Two elements per segment are demanded because
// an address may need an ADDR64 element in front of it.
bool
GiveRxBufferToHw(yk_context *c, int port, yk_rec *rec)
{
	yk_ring *r = &c->rx[port];
	if (r->inflight >= YK_RX_MAX_INFLIGHT || yk_ring_free(r) < 2 * rec->nsegs)
		return false;
	uint64_t a = rec->segs[0].ds_addr;
	// The upper address half is posted only when it changes. With last_high 0, address 0x123456000
	// posts the value 1 and then 0x23456000; the next buffer with the same upper half takes one
	// element.
	if (uint32_t(a >> 32) != r->last_high) {
		r->last_high = uint32_t(a >> 32);
		yk_le *le = &r->le[r->put];
		*le = {r->last_high, 0, 0, YK_OP_ADDR64};
		r->put = (r->put + 1) % r->size;
	}
	yk_le *le = &r->le[r->put];
	*le = {uint32_t(a), uint16_t(rec->segs[0].ds_len), uint8_t(c->rx_ctrl | YK_CTRL_RX),
	    YK_OP_PACKET};
	r->put = (r->put + 1) % r->size;
	// Taken after both elements, so when DoReceive copies it to get, a preceding ADDR64 element is
	// given back along with the packet element.
	rec->le_end = r->put;
	r->working.push(rec);
	r->inflight++;
	yk_write_2(c, r->block + YK_PREF_PUT, uint16_t(r->put));
	return true;
}

// Forgets the mbuf without freeing it: the caller must have saved rec->m beforehand, as DoReceive
// does.
void
yk_release(yk_context *c, yk_ring *r, yk_rec *rec)
{
	if (rec->nsegs > 0)
		bus_dmamap_unload(c->pkt_tag, rec->map);
	rec->nsegs = 0;
	rec->m = nullptr;
	r->free.push(rec);
}

} // namespace

void
FillRxLeTable(yk_context *c, int port)
{
	yk_ring *r = &c->rx[port];
	if (!r->active)
		return;
	while (r->inflight < YK_RX_MAX_INFLIGHT) {
		// Waiting records already hold a mapped buffer and go first. One that does not fit returns
		// to the front, which keeps their order.
		yk_rec *rec = r->waiting.pop();
		if (rec == nullptr && !AllocRxBuffer(c, port, &rec))
			return;
		if (!GiveRxBufferToHw(c, port, rec)) {
			r->waiting.push_front(rec);
			return;
		}
	}
}

// A refill hook that runs once: after posting the checksum start offsets it puts FillRxLeTable in
// its own place. If the ring is inactive or full it returns early and leaves the hook as it was.
void
CsumRxLeTable(yk_context *c, int port)
{
	yk_ring *r = &c->rx[port];
	if (!r->active || yk_ring_free(r) < 1)
		return;
	r->le[r->put] = {uint32_t(c->rx_csum_start[0]) | uint32_t(c->rx_csum_start[1]) << 16, 0,
	    0, YK_OP_RXCSUM_START};
	r->put = (r->put + 1) % r->size;
	yk_write_2(c, r->block + YK_PREF_PUT, uint16_t(r->put));
	c->refill[port] = FillRxLeTable;
	FillRxLeTable(c, port);
}

// The ones' complement sum of big-endian words, not inverted at the end. An odd last byte counts
// as the high half of a word: 01 02 03 gives 0x0102 + 0x0300 = 0x0402.
uint16_t
SkCsCalculateChecksum(const uint8_t *p, int len)
{
	uint32_t sum = 0;
	for (int i = 0; i + 1 < len; i += 2)
		sum += be16_get(p + i);
	if (len & 1)
		sum += uint32_t(p[len - 1]) << 8;
	// Carries are added back in: FF FF 00 02 sums to 0x10001, which folds to 0x0002.
	while (sum >> 16)
		sum = (sum & 0xFFFF) + (sum >> 16);
	return uint16_t(sum);
}

// Returns 1 when the software sum from byte 14 on equals the port's first hardware sum, 0 to drop
// just this frame, and -1 to make the caller recover. Past the first test the check disarms
// itself, so it judges one frame for each arming.
int
SyncCheck(yk_context *c, mbuf *m, int port)
{
	if (c->rx_csum[port][0] == 1 && c->rx_csum[port][1] == 0)
		return -1;
	c->sync_armed = false;
	int len = m->M_dat.mh.hdr.len;
	const uint8_t *p = mtod<const uint8_t *>(m);
	int max = YK_MAX_FRAME + (len >= 14 && be16_get(p + 12) == 0x8100 ? 4 : 0);
	if (len <= 13 || len > max)
		return 0;
	return SkCsCalculateChecksum(p + 14, len - 14) == c->rx_csum[port][0] ? 1 : -1;
}

// Receive elements are expected in the cycle timestamp, checksum, status. The result is the kind
// the caller must act on, which may differ from the one passed in, and e->word may be altered to
// make DoReceive drop the frame.
int
CheckListElement(yk_context *c, uint8_t kind, yk_st *e)
{
	if (kind != YK_ST_RXSTAT && kind != YK_ST_RXTIMESTAMP && kind != YK_ST_RXCSUM)
		return kind;
	auto append = [c](uint8_t k) {
		c->hist[c->hist_idx] = k;
		c->hist_idx = (c->hist_idx + 1) % 3;
		if (c->hist_n < 3)
			c->hist_n++;
	};
	if (c->hist_n == 0) {
		append(kind);
		return kind;
	}
	// The newest entry sits just behind hist_idx: with hist_idx 0 that is slot 2.
	uint8_t prev = c->hist[(c->hist_idx + 2) % 3];
	uint8_t expected = prev == YK_ST_RXSTAT ? YK_ST_RXTIMESTAMP
	    : prev == YK_ST_RXTIMESTAMP ? YK_ST_RXCSUM : YK_ST_RXSTAT;
	if (prev == YK_ST_INVALID || kind == expected) {
		append(kind);
		return kind;
	}
	if (prev == YK_ST_RXTIMESTAMP && kind == YK_ST_RXSTAT) {
		// The status shows an error: the frame is dropped, not delivered.
		e->word = 1;
		c->hist_n = c->hist_idx = 0;
		return YK_ST_RXSTAT;
	}
	// Another kind came where a status was due. It is passed on as a status with bit 0x2 set,
	// which lies in YK_RX_ERRORS.
	if (prev == YK_ST_RXCSUM) {
		e->word |= 0x2;
		c->recover_reason = 2;
		c->hist_n = c->hist_idx = 0;
		return YK_ST_RXSTAT;
	}
	// The history notes a timestamp whatever arrived, so a status coming next is taken for one
	// without its checksum and dropped.
	if (prev == YK_ST_RXSTAT) {
		append(YK_ST_RXTIMESTAMP);
		return kind;
	}
	// Reached by two timestamps in a row; the history stays as it was.
	c->recover_reason = 3;
	return kind;
}

// Returns 0 when the element was dealt with, even if the frame was dropped, and -1 when the ring
// no longer matches the device's reports, on which ProcessStatusList recovers the ports.
int
DoReceive(yk_context *c, const yk_st *e)
{
	if (e->link > 1) {
		c->len_errors++;
		return 0;
	}
	int port = e->link;
	if (port >= c->nports) {
		c->len_errors++;
		return 0;
	}
	yk_ring *r = &c->rx[port];
	yk_port_counts *pc = &c->port[port];
	int len = e->len;
	// The buffers that hold the frame, in posting order.
	mbuf *head = nullptr, **tail = &head;
	int nbufs = 0, covered = 0;
	// At least one buffer is taken even for length 0. A length of 3000 takes two, 4096 bytes in
	// all, and is then refused below.
	do {
		yk_rec *rec = r->working.pop();
		if (rec == nullptr)
			break;
		r->inflight--;
		r->get = rec->le_end;
		mbuf *m = rec->m;
		yk_release(c, r, rec);
		m->len = YK_RX_BUF;
		*tail = m;
		tail = &m->next;
		covered += YK_RX_BUF;
		nbufs++;
	} while (covered < len);
	if (head == nullptr)
		return -1;
	if (nbufs > 1 || covered < len) {
		m_freem(head);
		pc->ierrors++;
		c->len_errors++;
		return -1;
	}
	head->len = head->M_dat.mh.hdr.len = len;
	const uint8_t *p = mtod<const uint8_t *>(head);
	bool tagged = len >= 14 && be16_get(p + 12) == 0x8100;
	if (c->sync_armed) {
		int s = SyncCheck(c, head, port);
		if (s <= 0) {
			m_freem(head);
			return s;
		}
	}
	if (len < YK_MIN_FRAME || len > YK_MAX_FRAME + (tagged ? 4 : 0)) {
		m_freem(head);
		pc->ierrors++;
		c->len_errors++;
		return 0;
	}
	uint32_t st = e->word;
	// The upper half of the status word must repeat the length: a good 60-byte frame shows
	// 0x003C0100.
	if (!(st & YK_RX_GOOD) || (st & YK_RX_ERRORS) || int(st >> 16) != len) {
		m_freem(head);
		pc->ierrors++;
		return 0;
	}
	if (c->csum_offload)
		SkGeGetRxCsum(c, head, port);
	bool bcast = st & YK_RX_BCAST;
	ReceiveFrame(c, head, bcast, !bcast && (st & YK_RX_MCAST), port);
	// Cleared once used, so that a later frame without a checksum element is not judged by these
	// sums.
	c->rx_csum[port][0] = c->rx_csum[port][1] = 0;
	return 0;
}

// Takes over the mbuf: each path frees it, lends it to a link-management record or hands it to
// input.
void
ReceiveFrame(yk_context *c, mbuf *m, bool broadcast, bool multicast, int port)
{
	yk_port_counts *pc = &c->port[port];
	const uint8_t *dst = mtod<const uint8_t *>(m);
	int len = m->M_dat.mh.hdr.len;
	bool rlmt = false;
	if (multicast && len <= YK_MIN_FRAME) {
		if (memcmp(dst, yk_bridge_group, 6) == 0) {
			pc->stp++;
			rlmt = c->rlmt_mode[port] & 0x10;
		} else {
			rlmt = memcmp(dst, yk_rlmt_group, 6) == 0;
		}
	} else if (!broadcast && !multicast && len <= YK_MIN_FRAME) {
		rlmt = memcmp(dst, c->rlmt_addr[port], 6) == 0;
	}
	if (rlmt) {
		// Link-management frames are the redundancy module's, not the router's.
		pc->rlmt++;
		yk_rlmt_buf *b = SkDrvGetRlmtMbuf(c, m);
		if (b == nullptr) {
			m_freem(m);
			return;
		}
		b->port = uint16_t(port);
		SkEventQueue(c, 2, YK_RLMT_RECEIVED, 0, 0, b);
		return;
	}
	// Tested after the link-management branch, so the inactive port still delivers those frames in
	// single-network mode.
	if (!c->dual && port != c->active) {
		m_freem(m);
		return;
	}
	pc->ipackets++;
	pc->ibytes += uint64_t(len);
	if (c->input != nullptr)
		c->input(c, port, m);
	else
		m_freem(m);
}

void
ProcessStatusList(yk_context *c)
{
	yk_write_4(c, YK_REG_STAT_CTRL, 0x10);
	// At most one lap: a device that keeps writing cannot hold us here.
	for (int n = 0; n < YK_STATUS_LES; n++) {
		yk_st *e = &c->status[c->status_idx];
		if (!(e->opcode & YK_OP_OWN))
			return;
		int kind = CheckListElement(c, uint8_t(e->opcode & 0x7F), e);
		// The stored kind has bit 7 clear, so 0xE0 becomes 0x60 and the element is not taken again
		// on the next lap until the controller rewrites it.
		e->opcode = uint8_t(kind);
		c->status_idx = (c->status_idx + 1) % YK_STATUS_LES;
		int port = e->link & 1;
		switch (kind) {
		case YK_ST_RXCSUM:
			c->rx_csum[port][0] = uint16_t(e->word);
			c->rx_csum[port][1] = uint16_t(e->word >> 16);
			break;
		case YK_ST_TXINDEX:
			c->port[port].tx_events++;
			DoTxComplete(c, e);
			break;
		case YK_ST_RXSTAT:
			c->port[port].rx_events++;
			c->received[port] = true;
			if (DoReceive(c, e) != 0) {
				// The walk ends here because recovery stops and restarts the status unit and both
				// ports' rings.
				SkGePortRecover(c);
				return;
			}
			break;
		case YK_ST_INVALID:
			SkGePortRecover(c);
			return;
		default:
			break;
		}
	}
}

void
Yk2IntServiceRoutine(yk_context *c)
{
	if (yk_read_4(c, YK_REG_INT_SRC) == 0) {
		yk_write_4(c, YK_REG_INT_CTRL, 2);
		return;
	}
	uint32_t main_src = yk_read_4(c, YK_REG_MAIN_SRC);
	ProcessStatusList(c);
	uint64_t now = SkOsGetTime();
	PrepareReceiveFifo(c, now);
	// Runs after the status walk has reclaimed sent frames, when stalled ports may find room
	// again.
	if (c->restart_output != nullptr)
		c->restart_output(c);
	if (main_src & 0xBFFFFFFF) {
		// Every second special interrupt arms the receive sync check.
		SkGeSirqIsr(c, main_src);
		c->every_other ^= 1;
		if (c->every_other == 0)
			c->sync_armed = true;
		CheckReceiveFifo(c, now);
	}
	// Delivers what the steps above queued, including link-management frames from ReceiveFrame.
	// The refill follows, replacing the buffers the walk used up.
	SkEventDispatcher(c);
	for (int p = 0; p < c->nports; p++)
		if (c->refill[p] != nullptr)
			c->refill[p](c, p);
	yk_write_4(c, YK_REG_INT_CTRL, 2);
}

} // namespace kernel
