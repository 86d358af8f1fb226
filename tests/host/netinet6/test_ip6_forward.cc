// The forwarding check: the source, the scope of link-local addresses,
// the hop limit, the interface route, the MTU and the redirect, each
// decided and answered as given.

#include "inet6_fixture.h"

#include "net/route/route.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/ip6_exthdr.h"

namespace {

using namespace kernel;
using namespace inet6test;

// Each row sends one packet through ip6_forward_check and compares the verdict, the last ICMPv6
// error, the redirect count and the hop limit left in the packet.
TEST(Ip6ForwardCheck, DecisionTable)
{
	ipv6_unit in("fwd6in0", 0), out("fwd6out0", 0);
	// The limit for the too-big row: 40 header bytes and 1460 of payload make 1500, and the error
	// must carry 1280 as its parameter.
	out.fam.iff_mtu = 1280;
	// The subnet route 2001:db8:1::/64 the next hop's address reaches.
	// A route record holds its key after it.
	alignas(rt) uint8_t routebuf[sizeof(rt) + 16] = {};
	rt *route = reinterpret_cast<rt *>(routebuf);
	addr6 subnet = a6({0x2001, 0xdb8, 1});
	route->rt_plen = 64;
	memcpy(route->rt_key, subnet.data(), 16);
	rnh dest = {};
	// The check finds the interface route by way of the next hop's address record: nh.rnh_ifa,
	// then ifa_remote_nh, then rnh_link. The next hop named bare lacks the record, so its row ends
	// as unreachable.
	dest.rnh_link = route;
	ifa addr = {};
	addr.ifa_remote_nh = &dest;
	uint8_t gw[28] = {28, 28};
	rnh nh = {};
	nh.rnh_iff = &out.fam;
	nh.rnh_ifa = &addr;
	nh.rnh_addr = gw;
	rnh bare = {};
	bare.rnh_iff = &out.fam;
	struct {
		const char *what;
		rnh *nh;
		ip6_pkt pkt;
		// Index of the receiving interface. Rows that give the outgoing unit's index model a
		// packet leaving by the link it came in on, the condition for a redirect.
		uint32_t rcv;
		int flag, result;
		// Type 0 means that no ICMPv6 error may be sent, which also covers packets dropped
		// silently.
		int err_type, err_param;
		uint8_t hlim_after;
		bool redirect;
	} cases[] = {
	    {"forwarded, hop limit lowered", &nh, ip6_pkt{}, in.unit.ifl_index, 1, 1, 0, 0, 63,
		false},
	    {"flag 0 keeps the hop limit", &nh, ip6_pkt{}, in.unit.ifl_index, 0, 1, 0, 0, 64,
		false},
	    {"hop limit 1", &nh, [] { ip6_pkt p; p.hlim = 1; return p; }(), in.unit.ifl_index, 1,
		0, ICMP6_TIME_EXCEEDED, 0, 0, false},
	    {"hop limit 2 leaves with 1", &nh, [] { ip6_pkt p; p.hlim = 2; return p; }(),
		in.unit.ifl_index, 1, 1, 0, 0, 1, false},
	    {"hop limit 0", &nh, [] { ip6_pkt p; p.hlim = 0; return p; }(), in.unit.ifl_index, 1,
		0, ICMP6_TIME_EXCEEDED, 0, 0, false},
	    {"link-local source to another link", &nh,
		[] { ip6_pkt p; p.src = a6({0xfe80, 0, 0, 0, 0, 0, 0, 2}); return p; }(),
		in.unit.ifl_index, 1, 0, ICMP6_DST_UNREACH, 0, 0, false},
	    {"link-local destination to another link", &nh,
		[] { ip6_pkt p; p.dst = a6({0xfe80, 0, 0, 0, 0, 0, 0, 7}); return p; }(),
		in.unit.ifl_index, 1, 0, 0, 0, 0, false},
	    {"link-local source back onto its own link", &nh,
		[] { ip6_pkt p; p.src = a6({0xfe80, 0, 0, 0, 0, 0, 0, 2}); return p; }(),
		out.unit.ifl_index, 1, 1, 0, 0, 63, true},
	    {"unspecified source", &nh, [] { ip6_pkt p; p.src = addr6{}; return p; }(),
		in.unit.ifl_index, 1, 0, 0, 0, 0, false},
	    {"no interface route", &bare, ip6_pkt{}, in.unit.ifl_index, 1, 0, ICMP6_DST_UNREACH,
		0, 0, false},
	    {"too big for the link", &nh,
		[] { ip6_pkt p; p.payload.assign(1460, 0); return p; }(), in.unit.ifl_index, 1, 0,
		ICMP6_PACKET_TOO_BIG, 1280, 0, false},
	    {"back out the way it came, inside the subnet", &nh,
		[] { ip6_pkt p; p.dst = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 7}); return p; }(),
		out.unit.ifl_index, 1, 1, 0, 0, 63, true},
	    {"back out the way it came, ICMPv6", &nh,
		[] { ip6_pkt p; p.nxt = 58; p.dst = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 7}); return p;
		}(), out.unit.ifl_index, 1, 1, 0, 0, 63, false},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Cleared for each row, so an error left by the previous one cannot pass for this one's.
		icmp6_last_error = {};
		uint32_t redirects = icmp6_redirects_unsent;
		uint64_t cant = ip6stat.ip6s_cantforward;
		mbuf *m = make_mbuf(c.pkt.bytes(), c.rcv);
		int r = ip6_forward_check(c.nh, m, c.flag, nullptr);
		EXPECT_EQ(r, c.result);
		EXPECT_EQ(icmp6_last_error.type, c.err_type);
		if (c.err_type != 0)
			EXPECT_EQ(icmp6_last_error.param, c.err_param);
		// Only the link-local source row meets this condition; the row without an interface route
		// is unreachable for another reason, so its code is not compared.
		if (c.err_type == ICMP6_DST_UNREACH && c.nh == &nh)
			EXPECT_EQ(icmp6_last_error.code, ICMP6_DST_UNREACH_BEYONDSCOPE);
		EXPECT_EQ(icmp6_redirects_unsent - redirects, c.redirect ? 1u : 0u);
		if (c.pkt.src == addr6{})
			EXPECT_EQ(ip6stat.ip6s_cantforward, cant + 1);
		// The packet is still the caller's only when the result is 1; after 0 it must not be read
		// or freed here. Byte 7 of the header is the hop limit, 63 after a default of 64 is
		// lowered.
		if (r == 1) {
			EXPECT_EQ(mtod<uint8_t *>(m)[7], c.hlim_after);
			m_freem(m);
		}
	}
}

} // namespace
