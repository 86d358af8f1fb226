// Fuzz target for ICMPv6 input with neighbour discovery behind it: the
// first input byte picks the source (a neighbour, the unspecified
// address, a link-local router, a group), the destination (our address,
// the solicited-node or all-nodes group), the hop limit (255 or 64) and
// whether the checksum is made right; the rest is the ICMPv6 message.
// Between messages the cache's timer runs. Every buffer must come back,
// and the unresolved entries stay within their bound.

#include "fuzz_once.h"
#include "ether6_fuzz_unit.h"
#include "inet6_fuzz_boot.h"
#include "net/ether/if_ether.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_ether.h"
#include "netinet6/in6_var.h"
#include "netinet6/nd6.h"

using namespace kernel;
using namespace inet6fuzz;

namespace {

ifd edev;
ifl eunit;
iff *efam;
uint32_t now_s = 1000;
uint32_t clock_s() { return now_s; }

int
drop_out(mbuf *m, rtb *)
{
	m_freem(m);
	return 0;
}

const uint8_t our[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

void
build_world()
{
	boot();
	static const uint8_t mac[6] = {0x02, 0, 0x5e, 0, 7, 1};
	ether6_attach(edev, eunit, &efam, "fuzz6eth0", mac);
	const uint8_t net[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 7};
	ether6_address(efam, our, net);
	nd6_clock = clock_s;
	icmp6_output_fn = drop_out;
	icmp6_init();
	nd6_max_unresolved = 64;
}

// Buffers of the packets waiting in the cache.
uint32_t
held_buffers()
{
	uint32_t held = 0;
	for (uint8_t list = 0; list <= 1; list++)
		for (nd6_nh *n = nd6_list_first(list); n != nullptr; n = nd6_list_next(n))
			for (mbuf *h = n->nd_hold_head; h != nullptr; h = h->nextpkt)
				for (mbuf *x = h; x != nullptr; x = x->next)
					held++;
	return held;
}

} // namespace

FUZZ_TARGET(build_world, 1, 2048)
{
	const uint8_t cfg = data[0];
	const u_int mbufs = mbstat.m_mbufs - held_buffers();
	static const uint8_t sources[4][16] = {
	    {0x20, 0x01, 0x0d, 0xb8, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
	    {},
	    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
	    {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
	};
	uint8_t dsts[3][16] = {};
	std::memcpy(dsts[0], our, 16);
	nd6_solicited_node(our, dsts[1]);
	dsts[2][0] = 0xff;
	dsts[2][1] = 0x02;
	dsts[2][15] = 1;
	const size_t len = size - 1;
	std::vector<uint8_t> b = ip6_packet(58, (cfg & 0x10) ? 64 : 255, sources[cfg & 3],
	    dsts[((cfg >> 2) & 3) % 3], data + 1, len);
	mbuf *m = packet(b.data(), b.size(), size_t(cfg >> 6) * 24, eunit.ifl_index);
	if (m == nullptr)
		return;
	if (!(cfg & 0x20) && len >= 4)
		icmp6_cksum_set(m, 40);
	int off = 40;
	int r = icmp6_input(&m, &off, 58);
	if (r != IP6_INPUT_TAKEN && r != IP6_INPUT_DROPPED)
		fault("ICMPv6 input returned something else");
	if (m != nullptr)
		fault("the packet is still the caller's");
	now_s += 1;
	nd6_timer();
	if (nd6_unresolved > uint32_t(nd6_max_unresolved))
		fault("unresolved entries past their bound");
	// Held packets wait in the cache; the rest must be back.
	if (mbstat.m_mbufs != mbufs + held_buffers())
		fault("a buffer was left behind");
}
