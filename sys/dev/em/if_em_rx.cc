// The receive path: keeps the ring stocked with cluster buffers,
// assembles frames from the descriptors the controller filled, drops bad
// ones and hands the rest up. Descriptor lengths and error bits come from
// the device: a length that cannot fit the buffer, or a frame that owes
// CRC bytes it never had, is dropped and counted, never handed up.

#include "dev/em/if_em.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

void em_bpf_tap(adapter *a, mbuf *m, int direction);
bool em_diag_recv(adapter *a, mbuf *m);

namespace {

void
em_rx_dmamap_cb(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	if (error == 0 && nseg == 1)
		*static_cast<bus_addr_t *>(arg) = segs[0].ds_addr;
}

// The bytes of a cluster a descriptor may fill: what remains after the
// alignment trim.
uint32_t
em_rx_room(adapter *a)
{
	return a->ifd.ifd_mtu <= 1500 ? a->rx_buffer_len - 2 : a->rx_buffer_len;
}

void
em_drop_partial(adapter *a)
{
	if (a->fmp != nullptr)
		m_freem(a->fmp);
	a->fmp = nullptr;
	a->lmp = nullptr;
}

} // namespace

int
em_get_buf(int i, adapter *a, mbuf *nmp)
{
	mbuf *mp = nmp;
	if (mp == nullptr) {
		if (a->rx_alloc_fail_inject > 0) {
			a->rx_alloc_fail_inject--;
			mp = nullptr;
		} else {
			mp = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
		}
		if (mp == nullptr) {
			a->mbuf_cluster_failed++;
			return ENOBUFS;
		}
	} else {
		mp->data = m_ext_of(mp).ext_buf;
		mp->next = nullptr;
	}
	mp->len = int32_t(a->rx_buffer_len);
	mp->M_dat.mh.hdr.len = int32_t(a->rx_buffer_len);
	if (a->ifd.ifd_mtu <= 1500) {
		// Trim 2 bytes so the IP header after the 14-byte Ethernet header
		// is 4-byte aligned.
		mp->data += 2;
		mp->len -= 2;
		mp->M_dat.mh.hdr.len -= 2;
	}
	bus_addr_t paddr = 0;
	int error = bus_dmamap_load(a->rxtag, a->rx_buffer_area[i].map, mp->data,
	    bus_size_t(mp->len), em_rx_dmamap_cb, &paddr, BUS_DMA_NOWAIT);
	if (error != 0 || paddr == 0) {
		if (nmp == nullptr)
			m_freem(mp);
		return error != 0 ? error : ENOMEM;
	}
	a->rx_buffer_area[i].m_head = mp;
	a->rx_desc_base[i].buffer_addr = paddr;
	bus_dmamap_sync(a->rxtag, a->rx_buffer_area[i].map, BUS_DMASYNC_PREREAD);
	return 0;
}

int
em_setup_receive_structures(adapter *a)
{
	bzero(a->rx_desc_base, sizeof(em_rx_desc) * a->num_rx_desc);
	a->rx_buffer_area = static_cast<em_buffer *>(malloc(sizeof(em_buffer) * a->num_rx_desc,
	    M_DEVBUF, M_NOWAIT | M_ZERO));
	if (a->rx_buffer_area == nullptr) {
		printf("em%d: Unable to allocate rx_buffer memory\n", a->unit);
		return ENOMEM;
	}
	int error = bus_dma_tag_create(nullptr, 1, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR,
	    nullptr, nullptr, MCLBYTES, 1, MCLBYTES, BUS_DMA_ALLOCNOW, nullptr, nullptr,
	    &a->rxtag);
	if (error != 0) {
		printf("em%d: em_allocate_receive_structures: bus_dma_tag_create failed; "
		    "error %u\n", a->unit, unsigned(error));
		goto fail;
	}
	error = em_create_buffer_maps(a->rxtag, a->rx_buffer_area, a->num_rx_desc,
	    &a->rx_maps_made);
	if (error != 0) {
		printf("em%d: em_allocate_receive_structures: bus_dmamap_create failed; "
		    "error %u\n", a->unit, unsigned(error));
		goto fail;
	}
	for (int i = 0; i < a->num_rx_desc; i++) {
		if (em_get_buf(i, a, nullptr) != 0)
			goto fail;
	}
	bus_dmamap_sync(a->rxdma.dma_tag, a->rxdma.dma_map,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	a->next_rx_desc_to_check = 0;
	return 0;
fail:
	em_free_receive_structures(a);
	return ENOMEM;
}

void
em_initialize_receive_unit(adapter *a)
{
	em_hw *hw = &a->hw;
	em_write_reg(hw, E1000_RCTL, 0);
	em_write_reg(hw, em_reg(hw, E1000_RDTR), uint32_t(a->rx_int_delay.value) | 0x80000000);
	if (hw->mac_type >= em_82540) {
		em_write_reg(hw, E1000_RADV, uint32_t(a->rx_abs_int_delay.value));
		em_write_reg(hw, E1000_ITR, 488);
	}
	em_write_reg(hw, em_reg(hw, E1000_RDBAL), a->rxdma.dma_paddr);
	em_write_reg(hw, em_reg(hw, E1000_RDBAH), 0);
	em_write_reg(hw, em_reg(hw, E1000_RDLEN), a->num_rx_desc * sizeof(em_rx_desc));
	em_write_reg(hw, em_reg(hw, E1000_RDH), 0);
	em_write_reg(hw, em_reg(hw, E1000_RDT), uint32_t(a->num_rx_desc - 1));
	uint32_t rctl = E1000_RCTL_EN | E1000_RCTL_BAM | (hw->mc_filter_type << 12);
	if (hw->tbi_compatibility_on)
		rctl |= E1000_RCTL_SBP;
	switch (a->rx_buffer_len) {
	case 4096: rctl |= 0x02030020; break;
	case 8192: rctl |= 0x02020020; break;
	case 16384: rctl |= 0x02010020; break;
	default: break;
	}
	if (a->ifd.ifd_mtu > 1500)
		rctl |= E1000_RCTL_LPE;
	em_write_reg(hw, E1000_RCTL, rctl);
}

void
em_free_receive_structures(adapter *a)
{
	em_free_buffers(&a->rxtag, &a->rx_buffer_area, a->num_rx_desc, &a->rx_maps_made,
	    BUS_DMASYNC_POSTREAD);
	em_drop_partial(a);
}

namespace {

// Each tail write is a register access, which costs a bus cycle and, in an
// emulator, an exit: the tail moves once per pass, and every
// EM_RX_TAIL_BATCH descriptors of a long one so the device never runs dry.
constexpr uint32_t EM_RX_TAIL_BATCH = 32;

void
em_give_back(adapter *a, uint32_t last)
{
	bus_dmamap_sync(a->rxdma.dma_tag, a->rxdma.dma_map,
	    BUS_DMASYNC_PREREAD | BUS_DMASYNC_PREWRITE);
	em_write_reg(&a->hw, em_reg(&a->hw, E1000_RDT), last);
}

// Hands the pass's frames up in arrival order, without the adapter's lock.
void
em_deliver(adapter *a, mbuf *list)
{
	if (list == nullptr)
		return;
	mtx_unlock(&a->mtx);
	while (list != nullptr) {
		mbuf *m = list;
		list = m->nextpkt;
		m->nextpkt = nullptr;
		if (em_diag_recv(a, m))
			continue;
		if (!em_diag_active(a))
			em_bpf_tap(a, m, 1);
		if (a->ifd.ifd_input != nullptr)
			a->ifd.ifd_input(&a->ifd, m);
		else
			m_freem(m);
	}
	mtx_lock(&a->mtx);
}

} // namespace

bool
em_process_receive_interrupts(adapter *a, int count)
{
	uint32_t i = a->next_rx_desc_to_check;
	bus_dmamap_sync(a->rxdma.dma_tag, a->rxdma.dma_map, BUS_DMASYNC_POSTREAD);
	if (!(a->rx_desc_base[i].status & E1000_RXD_STAT_DD))
		return false;
	mbuf *head = nullptr, *tail = nullptr;
	uint32_t given = 0, last = 0;
	bool short_of_buffers = false;
	while ((a->rx_desc_base[i].status & E1000_RXD_STAT_DD) && count != 0 &&
	    (a->ifd.ifd_flags & IFD_RUNNING)) {
		em_rx_desc *d = &a->rx_desc_base[i];
		mbuf *mp = a->rx_buffer_area[i].m_head;
		bus_dmamap_sync(a->rxtag, a->rx_buffer_area[i].map, BUS_DMASYNC_POSTREAD);
		bus_dmamap_unload(a->rxtag, a->rx_buffer_area[i].map);

		bool accept = true;
		bool eop = d->status & E1000_RXD_STAT_EOP;
		uint32_t desc_len = d->length;
		uint32_t len = desc_len;
		uint32_t prev_len_adj = 0;
		if (desc_len > em_rx_room(a))
			accept = false;	// longer than the buffer it was written into
		if (eop) {
			count--;
			if (len < ETHER_CRC_LEN) {
				prev_len_adj = ETHER_CRC_LEN - len;
				len = 0;
				if (a->lmp == nullptr || uint32_t(a->lmp->len) < prev_len_adj)
					accept = false;	// CRC bytes owed by nothing
			} else {
				len -= ETHER_CRC_LEN;
			}
		}
		if (accept && (d->errors & E1000_RXD_ERR_FRAME_ERR_MASK)) {
			accept = false;
			uint8_t last_byte = mp->data[desc_len > 0 ? desc_len - 1 : 0];
			uint32_t pkt_len = desc_len + (a->fmp != nullptr ?
			    uint32_t(a->fmp->M_dat.mh.hdr.len) : 0);
			bool tagged = d->status & E1000_RXD_STAT_VP;
			uint32_t lo = tagged ? a->hw.min_frame_size - 4 : a->hw.min_frame_size;
			uint32_t hi = tagged ? a->hw.max_frame_size + 1 : a->hw.max_frame_size + 5;
			if (a->hw.tbi_compatibility_on && d->errors == E1000_RXD_ERR_CE &&
			    desc_len > 0 && last_byte == 0x0f && pkt_len > lo && pkt_len <= hi) {
				em_tbi_adjust_stats(&a->hw, &a->stats, pkt_len, a->hw.mac_addr);
				if (len > 0)
					len--;
				accept = true;
			}
		}
		mbuf *complete = nullptr;
		if (accept) {
			if (em_get_buf(int(i), a, nullptr) != 0) {
				a->dropped_pkts++;
				(void)em_get_buf(int(i), a, mp);
				em_drop_partial(a);
				short_of_buffers = true;
				break;	// descriptor i stays done; looked at again next pass
			}
			mp->len = int32_t(len);
			if (a->fmp == nullptr) {
				mp->M_dat.mh.hdr.len = int32_t(len);
				a->fmp = mp;
				a->lmp = mp;
			} else {
				m_setflags(mp, mp->flags & ~M_PKTHDR);
				if (prev_len_adj) {
					a->lmp->len -= int32_t(prev_len_adj);
					a->fmp->M_dat.mh.hdr.len -= int32_t(prev_len_adj);
				}
				a->lmp->next = mp;
				a->lmp = mp;
				a->fmp->M_dat.mh.hdr.len += int32_t(len);
			}
			if (eop) {
				complete = a->fmp;
				a->ifd.ifd_ipackets++;
				a->ifd.ifd_ibytes += uint64_t(complete->M_dat.mh.hdr.len);
				a->fmp = nullptr;
				a->lmp = nullptr;
			}
		} else {
			a->dropped_pkts++;
			a->ifd.ifd_ierrors++;
			(void)em_get_buf(int(i), a, mp);
			em_drop_partial(a);
		}
		d->status = 0;
		last = i;
		if (++given == EM_RX_TAIL_BATCH) {
			em_give_back(a, last);
			given = 0;
		}
		if (++i == a->num_rx_desc)
			i = 0;
		if (complete != nullptr) {
			if (tail != nullptr)
				tail->nextpkt = complete;
			else
				head = complete;
			tail = complete;
		}
	}
	if (given != 0)
		em_give_back(a, last);
	a->next_rx_desc_to_check = i;
	bool more = count == 0 && !short_of_buffers &&
	    (a->rx_desc_base[i].status & E1000_RXD_STAT_DD);
	em_deliver(a, head);
	return more;
}

} // namespace kernel
