// The transmit path against a device that sends what lies between its
// head and the tail when the tail is written, as an emulated one does:
// every queued packet leaves intact and in order, a start pass writes the
// tail once, a short ring hands the device what is filled and goes on, and
// what a receive pass's frames cause to be sent leaves when the pass ends.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/em/if_em.h"
#include "machine/host_mbuf.h"
#include "sys/mbuf.h"
#include "fake_em_regs.h"

using namespace kernel;

namespace {

using TxFrame = std::vector<uint8_t>;

class EmTx : public ::testing::Test {
public:
	static constexpr int RXRING = 8;
	FakeEmRegs regs;
	adapter *a = nullptr;
	std::vector<em_tx_desc> ring;
	em_rx_desc rxring[RXRING] = {};
	uint32_t head = 0;		// the device's next descriptor
	bool completes = true;		// the device finishes at once
	std::vector<TxFrame> sent;	// what the device sent, in order
	std::vector<int> tail_writes_seen;	// tail writes so far, at each handed-up frame

	void SetUp() override
	{
		host_mbuf_boot();
		regs.owner = this;
		regs.after_write = [](FakeEmRegs *r, uint32_t reg, uint32_t) {
			if (reg == E1000_TDT)
				static_cast<EmTx *>(r->owner)->device_sends();
		};
		a = new adapter{};
		a->hw = regs.hw;
		a->hw.mac_type = em_82540;
		a->hw.min_frame_size = 64;
		a->hw.max_frame_size = 1518;
		a->ifd.ifd_softc = a;
		a->ifd.ifd_mtu = 1500;
		a->ifd.ifd_flags |= IFD_RUNNING;
		a->ifd.ifd_snd.ifq_maxlen = 1 << 20;
		a->ifd.ifd_snd.ifq_maxpackets = 1000;
		a->link_active = 1;
		a->txd_cmd = EM_TXD_CMD;
		mtx_init(&a->mtx, "em tx test", nullptr, MTX_DEF);
		mtx_init(&a->ifd.ifd_snd.ifq_mtx, "em tx test q", nullptr, MTX_DEF);
	}
	void TearDown() override
	{
		if (a->tx_buffer_area != nullptr)
			em_free_transmit_structures(a);
		if (a->rx_buffer_area != nullptr)
			em_free_receive_structures(a);
		while (mbuf *m = a->ifd.ifd_snd.ifq_head) {
			a->ifd.ifd_snd.ifq_head = m->nextpkt;
			m_freem(m);
		}
		mtx_destroy(&a->ifd.ifd_snd.ifq_mtx);
		mtx_destroy(&a->mtx);
		delete a;
	}
	// A fresh transmit ring of count descriptors, the device at its start.
	void tx_ring(int count)
	{
		if (a->tx_buffer_area != nullptr)
			em_free_transmit_structures(a);
		ring.assign(size_t(count), em_tx_desc{});
		a->num_tx_desc = uint16_t(count);
		a->tx_desc_base = ring.data();
		ASSERT_EQ(em_setup_transmit_structures(a), 0);
		regs.regs[E1000_TDT / 4] = 0;
		head = 0;
	}
	void rx_ring()
	{
		a->num_rx_desc = RXRING;
		a->rx_desc_base = rxring;
		a->rx_buffer_len = MCLBYTES;
		ASSERT_EQ(em_setup_receive_structures(a), 0);
	}
	// The device: every descriptor up to the new tail, frames cut at end
	// of packet; done ones get their status bit.
	void device_sends()
	{
		uint32_t tdt = regs.rd(E1000_TDT);
		if (!completes)
			return;
		TxFrame f;
		while (head != tdt) {
			em_tx_desc &d = ring[head];
			const uint8_t *p = reinterpret_cast<const uint8_t *>(uintptr_t(d.buffer_addr));
			f.insert(f.end(), p, p + (d.lower & 0xffff));
			if (d.lower & E1000_TXD_CMD_EOP) {
				sent.push_back(f);
				f.clear();
			}
			d.upper |= E1000_TXD_STAT_DD;
			head = (head + 1) % uint32_t(ring.size());
		}
		EXPECT_TRUE(f.empty()) << "a packet without its end";
	}
	// A packet of len bytes in pieces of at most piece bytes, seeded.
	static mbuf *packet(int len, int piece, uint8_t seed, TxFrame *bytes)
	{
		mbuf *first = m_gethdr(M_DONTWAIT, MT_DATA), *last = first;
		first->len = 0;
		for (int done = 0; done < len;) {
			int n = len - done < piece ? len - done : piece;
			mbuf *m = last;
			if (last->len != 0) {
				m = m_get(M_DONTWAIT, MT_DATA);
				m->len = 0;
				last->next = m;
				last = m;
			}
			for (int k = 0; k < n; k++) {
				mtod<uint8_t *>(m)[k] = uint8_t(seed + done + k);
				bytes->push_back(uint8_t(seed + done + k));
			}
			m->len = n;
			done += n;
		}
		first->M_dat.mh.hdr.len = len;
		return first;
	}
	int tail_writes() { return regs.writes[E1000_TDT]; }
	void start()
	{
		mtx_lock(&a->mtx);
		em_start_locked(&a->ifd);
		mtx_unlock(&a->mtx);
	}
};

EmTx *echo_fixture;

TEST_F(EmTx, StartPassSendsTheQueueInOrderWithOneTailWrite)
{
	struct Case {
		int packets, len, piece;
	};
	const Case cases[] = {{1, 60, 200}, {3, 300, 100}, {7, 150, 64}, {20, 200, 200}};
	tx_ring(256);
	for (const Case &c : cases) {
		SCOPED_TRACE(c.packets);
		std::vector<TxFrame> want(size_t(c.packets));
		for (int k = 0; k < c.packets; k++)
			ifd_sndq_enqueue(&a->ifd.ifd_snd,
			    packet(c.len + k, c.piece, uint8_t(k * 13), &want[size_t(k)]));
		sent.clear();
		regs.writes.clear();
		start();
		EXPECT_EQ(tail_writes(), 1);
		EXPECT_EQ(sent, want);
		EXPECT_EQ(a->ifd.ifd_snd.ifq_head, nullptr);
		EXPECT_EQ(a->ifd.ifd_snd.ifq_packets, 0u);
		// An empty queue touches no register.
		regs.writes.clear();
		start();
		EXPECT_EQ(regs.writes.size(), 0u);
	}
}

TEST_F(EmTx, ShortRingHandsTheDeviceWhatIsFilledAndGoesOn)
{
	// 16 descriptors: a packet needs more than 16 / 8 free, so 14 fit.
	struct Case {
		const char *what;
		bool completes;
		int tail_writes;
		size_t sent_at_once;
	};
	const Case cases[] = {
	    {"device done at once: the rest follows in the same pass", true, 2, 20},
	    {"device still busy: the rest waits queued", false, 1, 0},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		tx_ring(16);
		completes = c.completes;
		std::vector<TxFrame> want(20);
		for (int k = 0; k < 20; k++)
			ifd_sndq_enqueue(&a->ifd.ifd_snd, packet(64 + k, 256, uint8_t(k), &want[size_t(k)]));
		sent.clear();
		regs.writes.clear();
		start();
		EXPECT_EQ(tail_writes(), c.tail_writes);
		EXPECT_EQ(sent.size(), c.sent_at_once);
		if (!c.completes) {
			// 14 filled and handed over, 6 still queued; the device then
			// catches up and the next start (the interrupt's) sends the rest.
			EXPECT_EQ(a->ifd.ifd_snd.ifq_packets, 6u);
			completes = true;
			device_sends();
			start();
		}
		EXPECT_EQ(sent, want);
		EXPECT_EQ(a->ifd.ifd_snd.ifq_head, nullptr);
	}
}

// Answers each frame with a copy of it, from inside the receive pass.
void
echo_input(em_ifd *ifdp, mbuf *m)
{
	echo_fixture->tail_writes_seen.push_back(echo_fixture->tail_writes());
	EXPECT_EQ(em_devoutput(ifdp, m), 0);
}

TEST_F(EmTx, WhatAReceivePassCausesLeavesAtItsEndWithOneTailWrite)
{
	tx_ring(256);
	rx_ring();
	echo_fixture = this;
	a->ifd.ifd_input = echo_input;
	std::vector<TxFrame> want;
	for (int frames : {1, 5, 7}) {
		SCOPED_TRACE(frames);
		want.clear();
		for (int k = 0; k < frames; k++) {
			uint32_t i = (a->next_rx_desc_to_check + uint32_t(k)) % RXRING;
			uint8_t *p = mtod<uint8_t *>(a->rx_buffer_area[i].m_head);
			TxFrame f;
			for (int b = 0; b < 60 + k; b++)
				f.push_back(p[b] = uint8_t(frames * 17 + k + b));
			want.push_back(f);
			rxring[i].length = uint16_t(f.size() + ETHER_CRC_LEN);
			rxring[i].status = E1000_RXD_STAT_DD | E1000_RXD_STAT_EOP;
		}
		sent.clear();
		tail_writes_seen.clear();
		regs.writes.clear();
		mtx_lock(&a->mtx);
		em_process_receive_interrupts(a, -1);
		mtx_unlock(&a->mtx);
		EXPECT_EQ(tail_writes_seen, std::vector<int>(size_t(frames), 0));
		EXPECT_EQ(tail_writes(), 1);
		EXPECT_EQ(sent, want);
	}
	// Outside a pass each packet leaves at once.
	for (int k = 0; k < 3; k++) {
		TxFrame f;
		regs.writes.clear();
		sent.clear();
		EXPECT_EQ(em_devoutput(&a->ifd, packet(80, 256, uint8_t(k), &f)), 0);
		EXPECT_EQ(tail_writes(), 1);
		EXPECT_EQ(sent, std::vector<TxFrame>{f});
	}
	echo_fixture = nullptr;
}

} // namespace
