// Fuzz target for the frames the engines hand up on a logical-tunnel
// device (lt_input): the device lt-3/1/0 made as the routing socket
// makes it, a frame-relay pair of units on DLCI 100 and an Ethernet pair.
// The first byte picks the unit the engine's header names (one of the
// four, none, or an index nothing has), the second where the frame is cut
// into two buffers; the rest is the frame, which takes the frame-relay or
// the Ethernet receive path by the unit's class. Whatever the verdict,
// every frame ends exactly once: what the paths queue is drained here.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>

#include "../host/net/net_core_boot.h"
#include "../host/pfe/lt_world.h"
#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "net/pic.h"
#include "netwan/fr/fr_var.h"
#include "sys/module.h"
#include "vlx/vlx_caps.h"

using namespace kernel;

namespace {

constexpr uint16_t TUNNEL_PIC = 691;
constexpr uint8_t DEV_MAC[6] = {0x00, 0x05, 0x85, 0x00, 0x00, 0xfe};
ifd *dev;
uint32_t names[6];

void
build()
{
	nettest::net_core_boot();
	host_mbuf_boot();
	vlx_router_max_fpc_slots = 8;
	pic_table_init(nullptr);
	if (pic_alloc(3, 1, sizeof(pic)) == nullptr)
		abort();
	pic_find(3, 1)->pic_type = TUNNEL_PIC;
	if (lt_fr_input == nullptr)
		lt_fr_input = fr_input;	// as the frame-relay layer's start-up sets it
	if (if_lt_modevent(MOD_LOAD) != 0 ||
	    ltworld::make_dev("lt-3/1/0", 40, ltworld::lladdr(DEV_MAC), 500, &dev) != 0)
		abort();
	const struct {
		uint32_t unit, peer;
		uint8_t encaps;
		ltworld::Bytes data;
	} units[4] = {{1, 2, LT_ENC_FR, {6, 2, 0x18, 0x41, 0, 0}},
	    {2, 1, LT_ENC_FR, {6, 2, 0x18, 0x41, 0, 0}}, {3, 4, LT_ENC_ETHER, {}},
	    {4, 3, LT_ENC_ETHER, {}}};
	for (int i = 0; i < 4; i++) {
		ltworld::unit_rq rq(units[i].unit, uint16_t(600 + i), units[i].peer, units[i].encaps,
		    units[i].data);
		ifl *l = nullptr;
		if (dev->ifd_m.iflconfig(dev, nullptr, 1, &rq.msg, &l) != 0 || l == nullptr)
			abort();
		names[i] = l->ifl_index;
	}
	names[4] = 0;
	names[5] = 0x3fff;
	fr_lmi_q_init();
	dev->ifd_ifflags &= ~IFF_DOWN_BITS;	// up, as when the engine hands frames up
}

void
drain()
{
	while (mbuf *m = ifq_dequeue(&fr_lmi_q))
		m_freem(m);
	for (netisr_entry &e : netisrs)
		if (e.queue != nullptr)
			while (mbuf *m = ifq_dequeue(e.queue))
				m_freem(m);
	netisr = 0;
}

} // namespace

FUZZ_TARGET(build, 2, 2 + MHLEN + MLEN)
{
	const u_int mbufs = mbstat.m_mbufs;
	if (mbuf *m = fuzz_packet(data + 2, size - 2, data[1])) {
		m_pkthdr(m).rcv_ifl_index = names[data[0] % 6];
		(void)lt_input(dev, m);
	}
	drain();
	if (mbstat.m_mbufs != mbufs)
		abort();	// a frame kept or freed twice
}
