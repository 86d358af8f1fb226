#pragma once
// PPPoE sessions as the routing socket makes them: an Ethernet carrier
// "ge-0/0/5" with its unit 0, the device "pp0", and session units on it
// naming the carrier and the concentrator; what the devices send is kept
// (frworld::sent). The host tests and the session-input fuzz target
// share it.

#include <cstring>
#include <vector>

#include "fr_world.h"
#include "net/ether/if_ether.h"
#include "net/if_stats.h"
#include "netinet/media/in_pppoe.h"
#include "netwan/if_pppoe.h"
#include "netwan/if_sppp_keepalive.h"
#include "netwan/if_sppp_lcp.h"

namespace pppoeworld {

using namespace kernel;
using frworld::bytes;

inline const uint8_t CARRIER_MAC[6] = {0x52, 0x54, 0x00, 0x00, 0x00, 0x05};
inline const uint8_t PEER_MAC[6] = {0x00, 0x90, 0x1a, 0x42, 0x00, 0x01};
constexpr char CARRIER[] = "ge-0/0/5.0";

// The frame-relay world's kernel pieces, the families' view of the WAN
// media, the PPPoE layer; frames and timers kept by the tests.
inline void
boot()
{
	static const bool booted = [] {
		frworld::boot();
		in_wan_layers_attach(nullptr);
		pppoe_init();
		sppp_output = frworld::capture;
		sppp_ka_arm = [](uint32_t) {};
		pppoe_idle_arm = [](bool) {};
		return true;
	}();
	(void)booted;
}

// The session's link-level address record: type 23, the carrier's name,
// the session id and the concentrator's MAC.
inline bytes
session_lladdr(uint16_t session, const char *carrier = CARRIER)
{
	const uint8_t nlen = uint8_t(strlen(carrier));
	bytes r = {uint8_t(12 + nlen + 8), 18, 0, 0, 0, 0, 0, 0, WAN_SDL_PPPOE, nlen, 8, 0};
	r.insert(r.end(), carrier, carrier + nlen);
	r.push_back(uint8_t(session >> 8));
	r.push_back(uint8_t(session));
	r.insert(r.end(), PEER_MAC, PEER_MAC + 6);
	return r;
}

struct world {
	ifd eth = {};
	ifl eunit = {};
	alignas(8) uint8_t ecounters[IFSTAT_BASE_LEN] = {};
	ifd *pp = nullptr;

	world()
	{
		boot();
		frworld::sent.clear();
		strcpy(eth.ifd_name, "ge-0/0/5");
		eunit.ifl_counters = ecounters;
		if (ether_ifattach(&eth, CARRIER_MAC, nullptr) != 0 || ifl_attach(&eth, &eunit, 0) != 0)
			return;
		eth.ifd_m.output = frworld::capture;
		uint8_t media[IF_PFE_MEDIA_REC_LEN] = {};
		ifdev_msg msg = {};
		msg.ifdm_media = media;
		msg.ifdm_media_len = sizeof media;
		(void)if_wan_ifd_add(nullptr, 1, 3, "pp0", &msg, &pp);
	}
	~world()
	{
		frworld::delete_dev(pp);
		ifl_detach(&eunit);
		ifd_detach(&eth);
		frworld::sent.clear();
	}
	// A session unit: 0 and the unit in *out, or the refusal.
	int add(uint32_t unit, uint16_t session, uint32_t flags, ifl **out,
	    const char *carrier = CARRIER)
	{
		bytes ll = session_lladdr(session, carrier);
		ifl_msg m = {};
		m.iflm_unit = unit;
		m.iflm_flags = flags;
		m.iflm_lladdr = ll.data();
		m.iflm_lladdr_len = uint32_t(ll.size());
		return pp->ifd_m.iflconfig(pp, nullptr, 1, &m, out);
	}
};

// A session frame on the carrier: our MAC, the concentrator's, an
// optional 802.1Q tag, 0x8864, the session header with the length given
// (-1: the payload's), the payload, then pad bytes.
inline bytes
session_frame(uint16_t session, const bytes &payload, int length = -1, bool tagged = false,
    size_t pad = 0, uint8_t vertype = 0x11, uint8_t code = 0)
{
	bytes f(CARRIER_MAC, CARRIER_MAC + 6);
	f.insert(f.end(), PEER_MAC, PEER_MAC + 6);
	if (tagged)
		f.insert(f.end(), {0x81, 0x00, 0x00, 0x07});
	const uint16_t n = length < 0 ? uint16_t(payload.size()) : uint16_t(length);
	f.insert(f.end(), {0x88, 0x64, vertype, code, uint8_t(session >> 8), uint8_t(session),
	    uint8_t(n >> 8), uint8_t(n)});
	f.insert(f.end(), payload.begin(), payload.end());
	f.insert(f.end(), pad, 0);
	return f;
}

// A frame as the engines hand it up on the session unit.
inline mbuf *
engine_frame(const ifl *l, const bytes &f)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	if (!f.empty() && m_append(m, int(f.size()), f.data()) == 0) {
		m_freem(m);
		return nullptr;
	}
	m_pkthdr(m).rcv_ifl_index = l != nullptr ? l->ifl_index : 0;
	return m;
}

// What waits on the PPP control queue, emptied.
inline std::vector<std::pair<uint32_t, bytes>>
take_ppp_queue()
{
	std::vector<std::pair<uint32_t, bytes>> out;
	while (mbuf *m = ifq_dequeue(&sppp_intrq)) {
		bytes b(size_t(m_pkthdr(m).len));
		m_copydata(m, 0, int(b.size()), b.data());
		out.push_back({m_pkthdr(m).rcv_ifl_index, b});
		m_freem(m);
	}
	return out;
}

} // namespace pppoeworld
