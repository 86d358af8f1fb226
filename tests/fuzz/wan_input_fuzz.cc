// Fuzz target for the WAN media's input of frames the engines hand up
// (wan_input): a PPP, a Cisco HDLC and a second PPP device made as the
// routing socket makes them, each with its unit 0. The first byte picks
// the device, which unit the engine's header names (the device's own,
// another device's, none, or an index nothing has), the unit's down bits
// and the PPP states; the second where the frame is cut into two
// buffers; the rest is the frame. The pull-up, the unit check and the
// fallbacks to the PPP and Cisco HDLC inputs all run, the control
// packets they queue go through the PPP soft interrupt at once, and
// every frame ends exactly once with no buffer left behind.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>

#include "../host/netwan/fr_world.h"

using namespace frworld;

namespace {

constexpr int NDEV = 3;
ifd *devs[NDEV];
ifl *units[NDEV];

void
build()
{
	boot();
	const char *names[NDEV] = {"so-0/0/0", "so-0/0/1", "so-0/0/2"};
	const uint16_t links[NDEV] = {WAN_IFE_PPP, WAN_IFE_CHDLC, WAN_IFE_PPP};
	for (int k = 0; k < NDEV; k++) {
		devs[k] = make_dev(names[k], 0, 1500, links[k]);
		if (devs[k] == nullptr || devs[k]->ifd_input != wan_input ||
		    make_unit(devs[k], 0, {}, 0x10, 0, &units[k]) != 0 || units[k] == nullptr)
			abort();
	}
}

} // namespace

FUZZ_TARGET(build, 2, 2 + MHLEN + MLEN)
{
	const uint8_t sel = data[0];
	const int k = (sel & 0x3) % NDEV;
	ifd *d = devs[k];
	ifl *l = units[k];
	l->ifl_flags = (sel & 0x40) ? (l->ifl_flags | UPPP_IFL_DOWN) : (l->ifl_flags & ~0xfu);
	d->ifd_ifflags &= ~0xfu;
	if (sppp *sp = sppp_of(l->ifl_index)) {
		sp->pp_lcp = (sel & 0x10) ? UPPP_ST_OPEN : UPPP_ST_INITIAL;
		sp->pp_ipcp = sp->pp_ipv6cp = (sel & 0x20) ? UPPP_ST_OPEN : 0;
		sp->pp_layer1 = 1;
	}
	const uint32_t names[4] = {l->ifl_index, units[(k + 1) % NDEV]->ifl_index, 0, 0x3fff};
	const u_int mbufs = mbstat.m_mbufs;
	if (mbuf *m = fuzz_packet(data + 2, size - 2, data[1])) {
		m_pkthdr(m).rcv_ifl_index = names[(sel >> 2) & 0x3];
		if (wan_input(d, m) != 0)
			abort();	// the input always consumes and answers 0
	}
	while (mbuf *m = ifq_dequeue(&sppp_intrq))
		sppp_softintr(m);
	netisr = 0;
	sent.clear();
	if (mbstat.m_mbufs != mbufs)
		abort();	// a frame kept or freed twice
}
