// Fuzz target for frame-relay input: frames land on a frame-relay device
// as the engines hand them up (fr_input), with units on four DLCIs
// (plain, inverse ARP on, PPP over frame relay, Ethertype), and the LMI
// frames they queue are run through the LMI handler at once. The first
// byte picks the device's role (user, network, both), its LMI type and
// whether a poll and a watch run after the frame; the second where the
// frame is cut into two buffers; the rest is the frame. Every frame ends
// exactly once with no buffer left behind, and whatever the device sends
// in answer is no longer than a full status report of its DLCIs.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include <cstdint>
#include <cstdlib>

#include "../host/netwan/fr_world.h"
#include "net/netisr.h"
#include "netwan/if_spppsubr.h"

using namespace frworld;

namespace {

ifd *dev;

void
build()
{
	boot();
	dev = make_dev("so-0/0/0");
	if (dev == nullptr)
		abort();
	const struct {
		uint32_t dlci, flags;
		uint8_t encaps;
	} units[] = {
	    {100, FR_IFL_P2P, 0},
	    {101, FR_IFL_P2P | FR_IFL_INARP, 0},
	    {102, FR_IFL_P2P, WAN_IFLE_PPP_FR},
	    {103, FR_IFL_P2P, WAN_IFLE_FR_ETHER},
	};
	uint32_t n = 0;
	for (auto &u : units)
		if (make_unit(dev, n++, q922(u.dlci), u.flags, u.encaps) != 0)
			abort();
}

} // namespace

FUZZ_TARGET(build, 2, 2 + MHLEN + MLEN)
{
	const uint8_t sel = data[0];
	const u_int mbufs = mbstat.m_mbufs;
	fr_dev *fd = fr_dev_of(dev);
	dev->ifd_linkflags = uint16_t((sel & 0x1 ? FR_LF_DCE : 0) | (sel & 0x2 ? FR_LF_NOKA : 0));
	const uint8_t ka[8] = {3, 4, 15, uint8_t(sel >> 4), 3, 4, 10,
	    uint8_t(sel & 0x4 ? FR_LMI_ITU : FR_LMI_ANSI)};
	(void)fr_ka_config(dev, nullptr, ka);
	dev->ifd_ifflags &= ~FR_IFD_LMIDOWN;
	fr_set_all_dlcis(dev, true);
	sent.clear();
	if (mbuf *m = fuzz_packet(data + 2, size - 2, data[1]))
		(void)fr_input(dev, m);
	fr_recv_LMI(nullptr);
	if (sel & 0x8) {
		const fr_lmi_env e = fr_lmi_env_of(dev);
		fr_lmi_dce_watch(&fd->fd_lmi, e);
		fr_lmi_dte_poll(&fd->fd_lmi, e);
	}
	while (mbuf *m = ifq_dequeue(&sppp_intrq))
		m_freem(m);
	netisr = 0;
	for (const bytes &b : sent)
		if (b.size() > fd->fd_lmi.fullsize + 30u)
			abort();
	if (fr_lmi_q.ifq_count != 0 || mbstat.m_mbufs != mbufs)
		abort();	// a frame kept or freed twice
}
