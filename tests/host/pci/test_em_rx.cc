// The receive path against descriptors as a device might leave them:
// lengths and error bits come from the device, so a frame that cannot fit
// its buffer, carries error bits or owes CRC bytes it never had is dropped
// and counted, never handed up; a buffer shortage drops nothing for good
// and never stalls the ring. A pass takes a bounded number of frames;
// past it the receive task takes the rest with the receive causes masked.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dev/em/if_em.h"
#include "machine/host_mbuf.h"
#include "sys/mbuf.h"
#include "sys/synch.h"
#include "sys/taskqueue.h"
#include "em_test_adapter.h"

using namespace kernel;

namespace {

constexpr int RING = 8;
std::vector<std::vector<uint8_t>> handed_up;

void
capture_input(em_ifd *, mbuf *m)
{
	std::vector<uint8_t> bytes;
	for (mbuf *p = m; p != nullptr; p = p->next)
		bytes.insert(bytes.end(), mtod<uint8_t *>(p), mtod<uint8_t *>(p) + p->len);
	EXPECT_EQ(int32_t(bytes.size()), m->M_dat.mh.hdr.len);
	handed_up.push_back(bytes);
	m_freem(m);
}

class EmRx : public ::testing::Test {
protected:
	FakeEmRegs regs;
	adapter *a = nullptr;
	em_rx_desc ring[RING] = {};

	void SetUp() override
	{
		host_mbuf_boot();
		handed_up.clear();
		a = em_test_adapter(regs, ring, RING);
		a->ifd.ifd_flags |= IFD_RUNNING;
		a->ifd.ifd_input = capture_input;
		ASSERT_EQ(em_setup_receive_structures(a), 0);
	}
	void TearDown() override
	{
		em_free_receive_structures(a);
		EXPECT_EQ(a->fmp, nullptr);
		mtx_destroy(&a->mtx);
		delete a;
	}
	// The device writes a frame of len bytes (CRC included) into slot i.
	void fill(int i, uint16_t len, uint8_t status, uint8_t errors = 0, uint8_t seed = 1)
	{
		uint8_t *p = mtod<uint8_t *>(a->rx_buffer_area[i].m_head);
		for (uint32_t k = 0; k < len && k < em_room(); k++)
			p[k] = uint8_t(seed + k);
		ring[i].length = len;
		ring[i].status = uint8_t(status | E1000_RXD_STAT_DD);
		ring[i].errors = errors;
	}
	uint32_t em_room() const { return a->rx_buffer_len - 2; }
	void run(int count = 100)
	{
		mtx_lock(&a->mtx);
		em_process_receive_interrupts(a, count);
		mtx_unlock(&a->mtx);
	}
	uint32_t tail() const { return regs.rd(E1000_RDT); }
};

TEST_F(EmRx, BadDescriptorsAreDroppedAndCountedAndTheRingMovesOn)
{
	struct Case {
		const char *what;
		uint16_t len;
		uint8_t status, errors;
		bool up;
	};
	const Case cases[] = {
	    {"sound frame", 64, E1000_RXD_STAT_EOP, 0, true},
	    {"longer than its buffer", 2047, E1000_RXD_STAT_EOP, 0, false},
	    {"length past the cluster", 0xffff, E1000_RXD_STAT_EOP, 0, false},
	    {"CRC error", 64, E1000_RXD_STAT_EOP, E1000_RXD_ERR_CE, false},
	    {"other error bits", 64, E1000_RXD_STAT_EOP, 0x80, false},
	    {"owes CRC bytes it never had", 2, E1000_RXD_STAT_EOP, 0, false},
	    {"sound frame after them", 1518, E1000_RXD_STAT_EOP, 0, true},
	};
	int slot = 0;
	uint32_t drops = 0;
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		handed_up.clear();
		fill(slot, c.len, c.status, c.errors, uint8_t(slot * 3));
		uint32_t errors_before = a->ifd.ifd_ierrors;
		run();
		EXPECT_EQ(ring[slot].status, 0);	// given back to the device
		EXPECT_EQ(tail(), uint32_t(slot));
		EXPECT_EQ(a->next_rx_desc_to_check, uint32_t((slot + 1) % RING));
		if (c.up) {
			ASSERT_EQ(handed_up.size(), 1u);
			ASSERT_EQ(handed_up[0].size(), size_t(c.len - ETHER_CRC_LEN));
			for (size_t k = 0; k < handed_up[0].size(); k++)
				ASSERT_EQ(handed_up[0][k], uint8_t(slot * 3 + k)) << k;
		} else {
			EXPECT_TRUE(handed_up.empty());
			EXPECT_EQ(a->ifd.ifd_ierrors, errors_before + 1);
			drops++;
		}
		EXPECT_EQ(a->dropped_pkts, drops);
		ASSERT_NE(a->rx_buffer_area[slot].m_head, nullptr);	// the slot keeps a buffer
		slot = (slot + 1) % RING;
	}
}

TEST_F(EmRx, FrameOverTwoBuffersTakesTheOwedCrcBytesFromTheFirst)
{
	fill(0, uint16_t(em_room()), 0, 0, 5);		// no end of packet
	fill(1, 2, E1000_RXD_STAT_EOP, 0, uint8_t(5 + em_room()));
	run();
	ASSERT_EQ(handed_up.size(), 1u);
	EXPECT_EQ(handed_up[0].size(), size_t(em_room() - 2));
	EXPECT_EQ(handed_up[0][0], 5);
	EXPECT_EQ(a->dropped_pkts, 0u);
}

TEST_F(EmRx, BufferShortageDefersTheFrameWithoutStallingTheRing)
{
	fill(0, 100, E1000_RXD_STAT_EOP, 0, 9);
	fill(1, 80, E1000_RXD_STAT_EOP, 0, 40);
	a->rx_alloc_fail_inject = 1;
	run();
	// No fresh buffer: counted, nothing handed up, the descriptor stays
	// done with its old buffer and the tail does not move.
	EXPECT_TRUE(handed_up.empty());
	EXPECT_EQ(a->dropped_pkts, 1u);
	EXPECT_EQ(a->mbuf_cluster_failed, 1u);
	EXPECT_EQ(ring[0].status & E1000_RXD_STAT_DD, E1000_RXD_STAT_DD);
	EXPECT_EQ(a->next_rx_desc_to_check, 0u);
	// The next pass takes both frames, intact and in order.
	run();
	ASSERT_EQ(handed_up.size(), 2u);
	ASSERT_EQ(handed_up[0].size(), 96u);
	EXPECT_EQ(handed_up[0][0], 9);
	EXPECT_EQ(handed_up[0][95], uint8_t(9 + 95));
	ASSERT_EQ(handed_up[1].size(), 76u);
	EXPECT_EQ(handed_up[1][0], 40);
	EXPECT_EQ(a->next_rx_desc_to_check, 2u);
	EXPECT_EQ(tail(), 1u);
}

TEST_F(EmRx, BurstMovesTheTailOnceAndHandsFramesUpInOrder)
{
	// The ring holds RING slots; the tail stays one behind the last slot
	// given back, as at start.
	const int burst = RING - 1;
	for (int k = 0; k < burst; k++)
		fill(k, uint16_t(64 + k), E1000_RXD_STAT_EOP, 0, uint8_t(k * 11));
	regs.writes.clear();
	run();
	ASSERT_EQ(handed_up.size(), size_t(burst));
	for (int k = 0; k < burst; k++) {
		ASSERT_EQ(handed_up[k].size(), size_t(60 + k)) << k;
		EXPECT_EQ(handed_up[k][0], uint8_t(k * 11)) << k;
		EXPECT_EQ(ring[k].status, 0) << k;
	}
	EXPECT_EQ(regs.writes[E1000_RDT], 1);
	EXPECT_EQ(tail(), uint32_t(burst - 1));
	EXPECT_EQ(a->next_rx_desc_to_check, uint32_t(burst));
	// Nothing new: no register access at all.
	regs.writes.clear();
	run();
	EXPECT_EQ(regs.writes.size(), 0u);
	EXPECT_EQ(handed_up.size(), size_t(burst));
}

TEST_F(EmRx, ABoundedPassCountsFramesAndSaysWhetherMoreWait)
{
	struct Case {
		const char *what;
		int frames;	// one descriptor each
		bool split_first;	// the first frame over two descriptors
		int count;
		size_t taken;
		bool more;
	};
	const Case cases[] = {
	    {"more than the bound", 5, false, 2, 2, true},
	    {"exactly the bound", 2, false, 2, 2, false},
	    {"fewer than the bound", 1, false, 2, 1, false},
	    {"no bound", RING - 1, false, -1, RING - 1, false},
	    {"a frame of two descriptors counts once", 2, true, 1, 1, true},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		handed_up.clear();
		int slot = int(a->next_rx_desc_to_check);
		int descs = c.frames + (c.split_first ? 1 : 0);
		for (int k = 0; k < descs; k++) {
			bool body = c.split_first && k == 0;
			fill((slot + k) % RING, body ? uint16_t(em_room()) : 64,
			    body ? 0 : E1000_RXD_STAT_EOP);
		}
		mtx_lock(&a->mtx);
		bool more = em_process_receive_interrupts(a, c.count);
		EXPECT_EQ(more, c.more);
		EXPECT_EQ(handed_up.size(), c.taken);
		// What is left goes in a later pass.
		if (more)
			EXPECT_FALSE(em_process_receive_interrupts(a, -1));
		mtx_unlock(&a->mtx);
		EXPECT_EQ(handed_up.size(), size_t(c.frames));
	}
}

void
no_thread(void *)
{
}

int yields;

void
count_yield()
{
	yields++;
}

class EmRxLimit : public EmRx {
protected:
	static inline taskqueue *tq;
	static constexpr uint32_t RX_CAUSES = E1000_ICR_RXT0 | E1000_ICR_RXDMT0 | E1000_ICR_RXO;

	void SetUp() override
	{
		EmRx::SetUp();
		if (tq == nullptr) {
			init_taskqueue_list(nullptr);
			tq = taskqueue_create("em rx test", M_WAITOK, no_thread, nullptr, nullptr);
		}
		a->rx_tq = tq;
		a->rx_process_limit = 2;
		TASK_INIT(&a->rx_task, 0, em_rx_task, a);
		yields = 0;
		em_rx_yield = count_yield;
	}
	void TearDown() override
	{
		em_rx_yield = uio_yield;
		EmRx::TearDown();
	}
	void interrupt()
	{
		mtx_lock(&a->mtx);
		em_rx_intr(a);
		mtx_unlock(&a->mtx);
	}
};

TEST_F(EmRxLimit, PastTheBoundTheTaskTakesTheRestWithReceiveCausesMasked)
{
	for (int k = 0; k < 5; k++)
		fill(k, 64, E1000_RXD_STAT_EOP, 0, uint8_t(k * 7));
	interrupt();
	EXPECT_EQ(handed_up.size(), 2u);
	EXPECT_TRUE(a->rx_deferred);
	EXPECT_EQ(regs.rd(E1000_IMC), RX_CAUSES);
	EXPECT_EQ(a->rx_task.ta_pending, 1);
	// Another interrupt (a transmit one) while the task holds the ring
	// takes nothing.
	regs.writes.clear();
	interrupt();
	EXPECT_EQ(handed_up.size(), 2u);
	EXPECT_EQ(regs.writes[E1000_RDT], 0);
	// The task takes a batch, queues itself behind what waits, and the
	// pass that finds the ring empty unmasks the receive causes.
	taskqueue_run(tq);
	ASSERT_EQ(handed_up.size(), 5u);
	EXPECT_EQ(yields, 1);	// after the batch that left one waiting
	for (int k = 0; k < 5; k++)
		EXPECT_EQ(handed_up[k][0], uint8_t(k * 7)) << k;
	EXPECT_FALSE(a->rx_deferred);
	EXPECT_EQ(regs.rd(E1000_IMS), RX_CAUSES);
	EXPECT_EQ(a->rx_task.ta_pending, 0);
	// Unmasked again: the next interrupt takes frames itself.
	fill(5, 64, E1000_RXD_STAT_EOP);
	interrupt();
	EXPECT_EQ(handed_up.size(), 6u);
	EXPECT_EQ(a->rx_task.ta_pending, 0);
}

TEST_F(EmRxLimit, AStoppedPortsTaskGivesTheRingUpWithoutUnmasking)
{
	for (int k = 0; k < 3; k++)
		fill(k, 64, E1000_RXD_STAT_EOP);
	interrupt();
	ASSERT_TRUE(a->rx_deferred);
	a->ifd.ifd_flags &= ~IFD_RUNNING;
	regs.writes.clear();
	taskqueue_run(tq);
	EXPECT_FALSE(a->rx_deferred);
	EXPECT_EQ(regs.writes[E1000_IMS], 0);
	EXPECT_EQ(handed_up.size(), 2u);
	a->ifd.ifd_flags |= IFD_RUNNING;
}

} // namespace
