// Fuzz target for PPPoE session input: frames land on the pp0 device as
// the engines hand them up for a session unit carried by an Ethernet
// unit (pppoe_input), and what they queue for PPP is run through the PPP
// soft interrupt. The first byte's low bits put the unit's ethertype and
// session id in place (to reach past the header checks), the second says
// where the frame is cut into two buffers. Every frame ends exactly once,
// no buffer outlives the input, and whatever reaches the PPP queue lies
// within the frame's PPPoE length.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../host/netwan/pppoe_world.h"

using namespace pppoeworld;

namespace {

world *w;
ifl *unit;

void
build()
{
	w = new world;
	if (w->pp == nullptr || w->add(1, 0x1234, 0x10, &unit) != 0)
		abort();
}

} // namespace

FUZZ_TARGET(build, 3, 2 + MHLEN + MLEN)
{
	std::vector<uint8_t> f(data + 2, data + size);
	const bool tagged = data[0] & 0x4;
	const size_t at = tagged ? 16 : 12;
	if (tagged && f.size() > 13) {
		f[12] = 0x81;
		f[13] = 0x00;
	}
	if ((data[0] & 0x1) && f.size() > at + 1) {
		f[at] = 0x88;
		f[at + 1] = 0x64;
	}
	if ((data[0] & 0x2) && f.size() > at + 5) {
		f[at + 4] = 0x12;
		f[at + 5] = 0x34;
	}
	const u_int mbufs = mbstat.m_mbufs;
	if (mbuf *m = fuzz_packet(f.data(), f.size(), data[1])) {
		m_pkthdr(m).rcv_ifl_index = (data[0] & 0x8) ? 0 : unit->ifl_index;
		(void)pppoe_input(w->pp, m);
	}
	while (mbuf *m = ifq_dequeue(&sppp_intrq)) {
		if (uint32_t(m_pkthdr(m).len) + 20 > f.size())
			abort();	// more than the frame held behind its headers
		sppp_softintr(m);
	}
	netisr = 0;
	frworld::sent.clear();
	if (mbstat.m_mbufs != mbufs)
		abort();	// a frame kept or freed twice
}
