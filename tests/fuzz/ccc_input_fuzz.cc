// Fuzz target for the inputs of circuit cross-connect units: an
// Ethernet, an ATM and a frame-relay unit with the cross-connect family
// and a PPP cross-connect device's one unit, their circuit routes in the
// MPLS table joined in a ring (Ethernet to ATM to frame relay to
// Ethernet, PPP to ATM). The first byte picks the input and the state
// (the receiving unit disabled, its device's keepalives down, the far
// device down), the second where the frame is cut into two buffers; the
// rest is the frame. A frame leaves whole and unchanged out of its
// circuit's far unit unless an end forbids it, and then not at all; every
// frame ends exactly once.

#include "fuzz_once.h"
#include "fuzz_packet.h"
#include "inet_fuzz_boot.h"
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netccc/ccc_media.h"
#include "netccc/ccc_ppp.h"
#include "netccc/ccc_var.h"
#include "nettag/tag_var.h"

using namespace kernel;
using namespace inetfuzz;

namespace {

enum { ETH, ATM, FR, PPP, NUNITS };
// The unit's disabled bit and the device's keepalive-down bit.
constexpr uint32_t DISABLED = 0x2, KEEPALIVE_DOWN = 0x8;
struct unit {
	ifd dev;
	ifl l;
	iff *fam;
	rnh *nh;
};
unit units[NUNITS];
constexpr int FAR[NUNITS] = {ATM, FR, ETH, ATM};
struct sent_frame {
	ifd *d;
	uint32_t ifl_index;
	std::vector<uint8_t> b;
};
std::vector<sent_frame> sent;

int
capture(ifd *d, mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	sent.push_back({d, m_pkthdr(m).lookup_ifl_index, b});
	m_freem(m);
	return 0;
}

void
build()
{
	inetfuzz::boot();
	tag_init();
	const char *names[NUNITS] = {"ge-0/0/1", "at-0/0/1", "so-0/0/1", "so-0/0/2"};
	for (int i = 0; i < NUNITS; i++) {
		unit &u = units[i];
		strcpy(u.dev.ifd_name, names[i]);
		u.dev.ifd_m.output = capture;
		if (ifd_attach(&u.dev) != 0 || ifl_attach(&u.dev, &u.l, 0) != 0)
			fault("unit not attached");
		u.l.ifl_mtu = 1514;
	}
	iff_config_req rq = {};
	rq.af = AF_CCC_RT;
	if (ccc_ether_iffconfig(&units[ETH].l, nullptr, 1, &rq, &units[ETH].fam, nullptr) != 0 ||
	    ccc_atm_iffconfig(&units[ATM].l, nullptr, 1, &rq, &units[ATM].fam, nullptr) != 0 ||
	    ccc_fr_iffconfig(&units[FR].l, nullptr, 1, &rq, &units[FR].fam, nullptr) != 0)
		fault("family not added");
	for (int i : {ETH, ATM, FR})
		if (ccc_nhrequest(units[i].fam, 0, RNH_UNICAST, 0, nullptr, nullptr, &units[i].nh) != 0)
			fault("next hop not made");
	rtb *t = lr_get_default_rtb(0, AF_TAG_RT);
	for (int i = 0; i < NUNITS; i++) {
		uint8_t key[2] = {};
		ccc_route_key(units[i].l.ifl_index, key);
		if (t == nullptr || rt_add(t, CCC_ROUTE_PLEN, key, 0, RT_DAEMON, 0, 0,
		    units[FAR[i]].nh, nullptr) == nullptr)
			fault("circuit route not added");
	}
}

} // namespace

FUZZ_TARGET(build, 2, 2 + MHLEN + MLEN)
{
	const uint8_t sel = data[0];
	const int in = sel & 3;
	unit &u = units[in], &far = units[FAR[in]];
	u.l.ifl_flags = (sel & 0x04) ? DISABLED : 0;
	u.dev.ifd_ifflags = (sel & 0x08) ? KEEPALIVE_DOWN : 0;
	far.dev.ifd_ifflags |= (sel & 0x10) ? 0x1 : 0;
	sent.clear();
	const u_int mbufs = mbstat.m_mbufs;
	const size_t n = size - 2;
	if (mbuf *m = fuzz_packet(data + 2, n, data[1])) {
		m_pkthdr(m).rcv_ifl_index = u.l.ifl_index;
		switch (in) {
		case ETH: (void)ccc_ether_input(&u.l, m); break;
		case ATM: (void)ccc_atm_input(&u.l, m); break;
		case FR: (void)ccc_fr_input(&u.l, m); break;
		default: (void)ccc_ppp_input(&u.dev, m); break;
		}
		// ATM and frame relay check nothing of their own unit; the
		// others drop for a disabled unit or keepalives down.
		const bool own_stop = (in == ETH || in == PPP) && (sel & 0x0c);
		const bool may = !own_stop && !(sel & 0x10);
		if (sent.size() != (may ? 1u : 0u) ||
		    (sent.size() == 1 && (sent[0].d != &far.dev || sent[0].ifl_index !=
		    far.l.ifl_index || sent[0].b != std::vector<uint8_t>(data + 2, data + 2 + n))))
			fault("a frame did not cross as its circuit says, or changed");
	}
	far.dev.ifd_ifflags = 0;
	u.l.ifl_flags = 0;
	u.dev.ifd_ifflags = 0;
	if (mbstat.m_mbufs != mbufs)
		fault("a frame kept or freed twice");
}
