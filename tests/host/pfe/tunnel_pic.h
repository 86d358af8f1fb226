#pragma once
// A tunnel services PIC on the network core as the start-up leaves it:
// what the tunnel devices of a slot attach to.

#include <gtest/gtest.h>

#include "../net/net_core_boot.h"
#include "machine/host_mbuf.h"
#include "net/pic.h"

namespace kernel {

constexpr uint16_t PIC_TUNNEL = 691;

// The network core once a process, and a tunnel PIC at fpc/slot.
inline void
tunnel_pic_boot(int fpc, int slot)
{
	static const bool booted = (nettest::net_core_boot(), host_mbuf_boot(), true);
	(void)booted;
	pic_table_init(nullptr);
	if (pic_find(fpc, slot) == nullptr) {
		ASSERT_NE(pic_alloc(fpc, slot, sizeof(pic)), nullptr);
		pic_find(fpc, slot)->pic_type = PIC_TUNNEL;
	}
}

} // namespace kernel
