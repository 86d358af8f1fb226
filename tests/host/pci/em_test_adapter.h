#pragma once
// An adapter for the ring tests: an 82540 on the register model, with the
// test's own receive ring of cluster buffers and its lock made.

#include "dev/em/if_em.h"
#include "sys/mbuf.h"
#include "fake_em_regs.h"

inline kernel::adapter *
em_test_adapter(FakeEmRegs &regs, kernel::em_rx_desc *rx_ring, int rx_count)
{
	using namespace kernel;
	auto *a = new adapter{};
	a->hw = regs.hw;
	a->hw.mac_type = em_82540;
	a->hw.min_frame_size = 64;
	a->hw.max_frame_size = 1518;
	a->num_rx_desc = uint16_t(rx_count);
	a->rx_desc_base = rx_ring;
	a->rx_buffer_len = MCLBYTES;
	a->ifd.ifd_mtu = 1500;
	mtx_init(&a->mtx, "em ring test", nullptr, MTX_DEF);
	return a;
}
