// The transmit path: the send queue into the descriptor ring, reclaim of
// finished descriptors, and the 82544 PCI-X and 82547 FIFO workarounds.

#include "dev/em/if_em.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

// em_start_locked takes frames from the send queue while the link is up; em_encap maps each for
// DMA, spreads it over ring descriptors and moves the tail to hand it over.
// em_clean_transmit_interrupts follows behind, freeing frames whose descriptors are done, and
// em_encap calls it when few are left. The two share next_avail_tx_desc, oldest_used_tx_desc and
// num_tx_desc_avail. On a half-duplex 82547, em_82547_move_tail_locked moves the tail instead, a
// frame at a time as FIFO space allows. Setup comes first, then initialization, then sending.
void em_bpf_tap(adapter *a, mbuf *m, int direction);

namespace {

// Tracks in software where the next frame will start in the 82547's on-chip FIFO. A frame takes
// its length plus EM_FIFO_HDR, rounded up to a multiple of 16; em_82547_fifo_workaround must use
// the same rounding, or its estimate of the space drifts.
void
em_82547_update_fifo_head(adapter *a, int len)
{
	int fifo_pkt_len = (len + EM_FIFO_HDR + 15) & ~15;
	a->tx_fifo_head += uint32_t(fifo_pkt_len);
	if (a->tx_fifo_head >= a->tx_fifo_size)
		a->tx_fifo_head -= a->tx_fifo_size;
}

// Moves the FIFO pointers back to the start, and returns 1 only if it did so.
int
em_82547_tx_fifo_reset(adapter *a)
{
	em_hw *hw = &a->hw;
	// The ring, both pairs of FIFO pointers and the FIFO's packet count must all show it idle;
	// moving the pointers under a queued frame would lose it.
	if (em_read_reg(hw, E1000_TDT) == em_read_reg(hw, E1000_TDH) &&
	    em_read_reg(hw, E1000_TDFT) == em_read_reg(hw, E1000_TDFH) &&
	    em_read_reg(hw, E1000_TDFTS) == em_read_reg(hw, E1000_TDFHS) &&
	    em_read_reg(hw, E1000_TDFPC) == 0) {
		uint32_t tctl = em_read_reg(hw, E1000_TCTL);
		// The transmitter is off while the pointers move, and the saved TCTL value turns it on
		// again afterwards.
		em_write_reg(hw, E1000_TCTL, tctl & ~E1000_TCTL_EN);
		em_write_reg(hw, E1000_TDFT, a->tx_head_addr);
		em_write_reg(hw, E1000_TDFH, a->tx_head_addr);
		em_write_reg(hw, E1000_TDFTS, a->tx_head_addr);
		em_write_reg(hw, E1000_TDFHS, a->tx_head_addr);
		em_write_reg(hw, E1000_TCTL, tctl);
		em_write_flush(hw);
		a->tx_fifo_head = 0;
		a->tx_fifo_reset_cnt++;
		return 1;
	}
	return 0;
}

// Returns 1 when the frame must wait, 0 when it may go. Only half duplex is restricted: a frame
// that would run too far past the end of the FIFO goes out only after a reset has put the head
// back at 0.
int
em_82547_fifo_workaround(adapter *a, int len)
{
	int fifo_pkt_len = (len + EM_FIFO_HDR + 15) & ~15;
	if (a->link_duplex == HALF_DUPLEX) {
		uint32_t fifo_space = a->tx_fifo_size - a->tx_fifo_head;
		if (uint32_t(fifo_pkt_len) >= EM_82547_PKT_THRESH + fifo_space) {
			if (em_82547_tx_fifo_reset(a))
				return 0;
			return 1;
		}
	}
	return 0;
}

} // namespace

// Splits a buffer whose end falls where the 82544 must not finish a PCI-X transfer. Returns the
// number of pieces, 1 or 2, so desc_array needs room for two.
int
em_fill_descriptors(uint64_t address, uint32_t length, em_desc_piece *desc_array)
{
	if (length <= 4) {
		desc_array[0] = {address, length};
		return 1;
	}
	// Sums of 1 to 4 and 9 to 12 need the split. Address ending in 2 with length 66 gives 2 + 2 =
	// 4, so it becomes 62 and 4 bytes; the first piece now gives 2 + 14 = 16, which masks to 0 and
	// passes. Taking 4 off always moves a bad sum into an accepted range.
	uint32_t safe_terminator = uint32_t(((address & 0x7) + (length & 0xf)) & 0xf);
	if (safe_terminator == 0 || (safe_terminator > 4 && safe_terminator < 9) ||
	    safe_terminator > 0xc) {
		desc_array[0] = {address, length};
		return 1;
	}
	desc_array[0] = {address, length - 4};
	desc_array[1] = {address + length - 4, 4};
	return 2;
}

// Walks from the controller's tail to the driver's, adding up descriptor lengths, and releases one
// whole frame at each EOP. The adapter mutex must be held.
void
em_82547_move_tail_locked(adapter *a)
{
	em_hw *hw = &a->hw;
	uint32_t hw_tdt = em_read_reg(hw, E1000_TDT);
	uint32_t sw_tdt = a->next_avail_tx_desc;
	int length = 0;
	while (hw_tdt != sw_tdt) {
		em_tx_desc *d = &a->tx_desc_base[hw_tdt];
		length += int(d->lower & 0xffff);
		bool eop = d->lower & E1000_TXD_CMD_EOP;
		if (++hw_tdt == a->num_tx_desc)
			hw_tdt = 0;
		if (eop) {
			// The tail register still points at the start of this frame, so the retry one tick
			// later reads it back and resumes here with length at 0 again.
			if (em_82547_fifo_workaround(a, length)) {
				a->tx_fifo_wrk_cnt++;
				callout_reset(&a->tx_fifo_timer, 1, em_82547_move_tail, a);
				break;
			}
			em_write_reg(hw, E1000_TDT, hw_tdt);
			em_82547_update_fifo_head(a, length);
			length = 0;
		}
	}
}

void
em_82547_move_tail(void *arg)
{
	auto *a = static_cast<adapter *>(arg);
	mtx_lock(&a->mtx);
	em_82547_move_tail_locked(a);
	mtx_unlock(&a->mtx);
}

int
em_setup_transmit_structures(adapter *a)
{
	// Rounds the largest frame up to whole clusters, which needs MCLBYTES to be a power of two.
	// With 2048-byte clusters, 1518 gives 2048 and 9018 gives 10240.
	bus_size_t size = (a->hw.max_frame_size + MCLBYTES - 1) & ~bus_size_t(MCLBYTES - 1);
	if (bus_dma_tag_create(nullptr, 1, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR, nullptr,
	    nullptr, size, EM_MAX_SCATTER, size, BUS_DMA_ALLOCNOW, nullptr, nullptr,
	    &a->txtag) != 0) {
		printf("em%d: Unable to allocate TX DMA tag\n", a->unit);
		return ENOMEM;
	}
	a->tx_buffer_area = static_cast<em_buffer *>(malloc(sizeof(em_buffer) * a->num_tx_desc,
	    M_DEVBUF, M_NOWAIT | M_ZERO));
	if (a->tx_buffer_area == nullptr) {
		printf("em%d: Unable to allocate tx_buffer memory\n", a->unit);
		em_free_transmit_structures(a);
		return ENOMEM;
	}
	bzero(a->tx_desc_base, sizeof(em_tx_desc) * a->num_tx_desc);
	if (em_create_buffer_maps(a->txtag, a->tx_buffer_area, a->num_tx_desc,
	    &a->tx_maps_made) != 0) {
		printf("em%d: Unable to create TX DMA map\n", a->unit);
		em_free_transmit_structures(a);
		return ENOMEM;
	}
	// Both indexes start at 0 to match the head and tail that em_initialize_transmit_unit writes.
	a->next_avail_tx_desc = 0;
	a->oldest_used_tx_desc = 0;
	a->num_tx_desc_avail = a->num_tx_desc;
	bus_dmamap_sync(a->txdma.dma_tag, a->txdma.dma_map,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	return 0;
}

// Programs the ring before the final TCTL write. The high half of the base is written as 0, so the
// ring has to lie below 4 GB.
void
em_initialize_transmit_unit(adapter *a)
{
	em_hw *hw = &a->hw;
	em_write_reg(hw, em_reg(hw, E1000_TDBAL), a->txdma.dma_paddr);
	em_write_reg(hw, em_reg(hw, E1000_TDBAH), 0);
	em_write_reg(hw, em_reg(hw, E1000_TDLEN), a->num_tx_desc * sizeof(em_tx_desc));
	em_write_reg(hw, em_reg(hw, E1000_TDH), 0);
	em_write_reg(hw, em_reg(hw, E1000_TDT), 0);
	uint32_t tipg;
	if (hw->mac_type == em_82542_rev2_0 || hw->mac_type == em_82542_rev2_1)
		tipg = 0x00a0280a;
	else if (hw->media_type == em_media_type_fiber)
		tipg = 0x00602009;
	else
		tipg = 0x00602008;
	em_write_reg(hw, E1000_TIPG, tipg);
	em_write_reg(hw, em_reg(hw, E1000_TIDV), uint32_t(a->tx_int_delay.value));
	if (hw->mac_type >= em_82540)
		em_write_reg(hw, E1000_TADV, uint32_t(a->tx_abs_int_delay.value));
	em_write_reg(hw, E1000_TCTL, hw->mac_type >= em_82571 ? 0x100400fa : 0x000400fa);
	// em_encap puts this command word into each descriptor; the IDE bit asks for the delayed
	// interrupt and is set only when a delay is configured.
	a->txd_cmd = EM_TXD_CMD;
	if (a->tx_int_delay.value > 0)
		a->txd_cmd |= E1000_TXD_CMD_IDE;
}

void
em_free_transmit_structures(adapter *a)
{
	em_free_buffers(&a->txtag, &a->tx_buffer_area, a->num_tx_desc, &a->tx_maps_made,
	    BUS_DMASYNC_POSTWRITE);
}

// Reclaims finished descriptors in ring order from the oldest, stopping at the first one not done.
void
em_clean_transmit_interrupts(adapter *a)
{
	if (a->num_tx_desc_avail == a->num_tx_desc)
		return;
	uint32_t num_avail = a->num_tx_desc_avail;
	uint32_t i = a->oldest_used_tx_desc;
	bus_dmamap_sync(a->txdma.dma_tag, a->txdma.dma_map, BUS_DMASYNC_POSTREAD);
	uint32_t freed = 0;
	while ((a->tx_desc_base[i].upper & E1000_TXD_STAT_DD) && num_avail < a->num_tx_desc) {
		em_tx_desc *d = &a->tx_desc_base[i];
		// Clearing the done bit keeps a later pass around the ring from taking this descriptor as
		// finished before it is used again.
		d->upper = 0;
		em_buffer *b = &a->tx_buffer_area[i];
		// Only the last descriptor of a frame holds its mbuf chain, so a frame of several
		// descriptors is counted, unloaded and freed once.
		if (b->m_head != nullptr) {
			a->ifd.ifd_opackets++;
			bus_dmamap_sync(a->txtag, b->map, BUS_DMASYNC_POSTWRITE);
			bus_dmamap_unload(a->txtag, b->map);
			m_freem(b->m_head);
			b->m_head = nullptr;
		}
		if (++i == a->num_tx_desc)
			i = 0;
		num_avail++;
		freed++;
	}
	bus_dmamap_sync(a->txdma.dma_tag, a->txdma.dma_map,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	a->oldest_used_tx_desc = i;
	if (num_avail > uint32_t(a->num_tx_desc / EM_TX_CLEANUP_THRESHOLD_DIV)) {
		a->ifd.ifd_flags &= ~IFD_OACTIVE;
		// With every descriptor reclaimed nothing is outstanding, so the countdown goes to 0;
		// em_start_locked sets it again with the next frame.
		if (num_avail == a->num_tx_desc)
			a->iftimer.countdown = 0;
		else if (freed == 0)
			a->iftimer.countdown = EM_TX_TIMEOUT;
	}
	a->num_tx_desc_avail = uint16_t(num_avail);
}

// Maps one frame and queues it on the ring. On success the ring owns the chain until reclaim; on
// an error the chain still belongs to the caller and the tail has not moved.
int
em_encap(adapter *a, mbuf **m_headp)
{
	mbuf *m_head = *m_headp;
	uint32_t threshold = a->num_tx_desc / EM_TX_CLEANUP_THRESHOLD_DIV;
	if (a->num_tx_desc_avail <= threshold) {
		em_clean_transmit_interrupts(a);
		if (a->num_tx_desc_avail <= threshold) {
			a->no_tx_desc_avail1++;
			return ENOBUFS;
		}
	}
	// No VLAN-tagged packets reach this driver until the Ethernet layer
	// marks them; the promiscuous-mode software insertion starts then.
	uint32_t first = a->next_avail_tx_desc;
	em_buffer *tx_buffer = &a->tx_buffer_area[first];
	bus_dmamap_t map = tx_buffer->map;
	bus_dma_segment_t segs[EM_MAX_SCATTER];
	int nsegs = 0;
	int error = bus_dmamap_load_mbuf_sg(a->txtag, map, m_head, segs, &nsegs, BUS_DMA_NOWAIT);
	if (error != 0) {
		a->no_tx_dma_setup++;
		return error;
	}
	if (uint32_t(nsegs) > a->num_tx_desc_avail) {
		a->no_tx_desc_avail2++;
		bus_dmamap_unload(a->txtag, map);
		return ENOBUFS;
	}
	uint32_t i = a->next_avail_tx_desc;
	uint32_t last = i;
	uint32_t used = 0;
	for (int j = 0; j < nsegs; j++) {
		em_desc_piece pieces[2];
		int count = 1;
		if (a->pcix_82544)
			count = em_fill_descriptors(segs[j].ds_addr, segs[j].ds_len, pieces);
		else
			pieces[0] = {segs[j].ds_addr, segs[j].ds_len};
		for (int k = 0; k < count; k++) {
			// The check on nsegs counted one descriptor per segment, but an 82544 split can need
			// two. Giving up here is harmless to the ring: the tail was not moved, and the next
			// frame overwrites the descriptors already filled.
			if (used == a->num_tx_desc_avail) {
				a->next_avail_tx_desc = first;
				a->no_tx_desc_avail2++;
				bus_dmamap_unload(a->txtag, map);
				return ENOBUFS;
			}
			em_tx_desc *d = &a->tx_desc_base[i];
			d->buffer_addr = pieces[k].address;
			// The length sits in the low 16 bits, where em_82547_move_tail_locked reads it back.
			d->lower = a->txd_cmd | pieces[k].length;
			d->upper = 0;
			a->tx_buffer_area[i].m_head = nullptr;
			last = i;
			if (++i == a->num_tx_desc)
				i = 0;
			used++;
		}
	}
	a->next_avail_tx_desc = i;
	a->num_tx_desc_avail = uint16_t(a->num_tx_desc_avail - used);
	// The last descriptor's record owns the chain and the loaded map, so
	// reclaim unloads the right one.
	a->tx_buffer_area[last].m_head = m_head;
	// The chain was loaded through the first record's map, so the two records swap maps and each
	// keeps exactly one. For a single-descriptor frame first equals last and the swap changes
	// nothing.
	tx_buffer->map = a->tx_buffer_area[last].map;
	a->tx_buffer_area[last].map = map;
	bus_dmamap_sync(a->txtag, map, BUS_DMASYNC_PREWRITE);
	// EOP goes on the last descriptor only, and must be in place before the sync and the tail
	// write let the controller see the frame.
	a->tx_desc_base[last].lower |= E1000_TXD_CMD_EOP;
	bus_dmamap_sync(a->txdma.dma_tag, a->txdma.dma_map,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	if (a->hw.mac_type == em_82547 && a->link_duplex == HALF_DUPLEX) {
		em_82547_move_tail_locked(a);
	} else {
		em_write_reg(&a->hw, em_reg(&a->hw, E1000_TDT), i);
		if (a->hw.mac_type == em_82547)
			em_82547_update_fifo_head(a, m_head->M_dat.mh.hdr.len);
	}
	return 0;
}

// Sends until the queue is empty or the ring refuses a frame; without link the frames stay queued.
// The adapter mutex must be held.
void
em_start_locked(em_ifd *ifdp)
{
	adapter *a = em_adapter_of(ifdp);
	if (!a->link_active)
		return;
	ifd_sndq *q = &ifdp->ifd_snd;
	while (q->ifq_head != nullptr) {
		mbuf *m = ifd_sndq_dequeue(ifdp);
		// The loop test looks at ifq_head without the queue's mutex, so the dequeue can still come
		// back empty.
		if (m == nullptr)
			break;
		int len = m->M_dat.mh.hdr.len;

		// A refused frame goes back to the front of the queue, which keeps the sending order.
		if (em_encap(a, &m) != 0) {
			if (m != nullptr)
				ifd_sndq_prepend(q, m);
			break;
		}
		ifdp->ifd_obytes += uint64_t(len);
		if (!em_diag_active(a))
			em_bpf_tap(a, m, 0);
		a->iftimer.countdown = EM_TX_TIMEOUT;
	}
}

} // namespace kernel
