#pragma once
// The IPv6 world the IPv6 fuzz targets run in: both families' tables as
// start-up leaves them, one IPv6 table with a unit of its own, routes of
// every classification (local host, transit, a mismatch bound to another
// unit), and the checks every target shares.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "inet_fuzz_boot.h"
#include "machine/host_mbuf.h"
#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rtable.h"
#include "netinet/raw/raw_ip_var.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netinet6/frag6.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "netkey/key.h"
#include "sys/domain.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"

namespace inet6fuzz {

using namespace kernel;

[[noreturn]] inline void
fault(const char *what)
{
	__builtin_printf("inet6 fuzz: %s\n", what);
	std::abort();
}

constexpr uint16_t TABLE = 50;

struct world {
	rtb *t = nullptr;
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	rnh *fwd = nullptr;
	uint32_t ifl_index() const { return unit.ifl_index; }
};
inline world W;
inline uint32_t sent;

inline int
count_out(rnh *, mbuf *m, int)
{
	sent++;
	m_freem(m);
	return 0;
}

inline void
route(const uint8_t *key, uint16_t plen, rnh *nh, uint16_t flags = 0, uint32_t ifindex = 0)
{
	if (rt_add(W.t, plen, key, 0, RT_DAEMON, ifindex, flags, nh, nullptr) == nullptr)
		fault("route not added");
}

inline void
boot()
{
	nettest::net_core_boot();
	host_mbuf_boot();
	arc4_init(nullptr);
	ip6_queues_init();
	frag6_init();
	// The raw list and UDP's table IPv4 start-up makes, which the IPv6
	// transports share.
	rip_init();
	udp_init();
	// TCP over IPv6 and the key store its replies look their keys up in.
	key_init(nullptr);
	tcp_init();
	domain *saved = domains;
	inet6domain.dom_next = nullptr;
	domains = &inet6domain;
	ip6_protox_init();
	domains = saved;

	W.t = nettest::add_table({AF_INET6_RT, TABLE, "fuzz6", 0, IN6_RTB_MCAST});
	if (W.t == nullptr)
		fault("table not made");
	std::strcpy(W.dev.ifd_name, "fuzz6dev0");
	if (ifd_attach(&W.dev) != 0 || ifl_attach(&W.dev, &W.unit, 0) != 0)
		fault("unit not attached");
	W.fam.iff_af = AF_INET6_RT;
	W.fam.iff_ifl = &W.unit;
	W.fam.iff_rtbindex = TABLE;
	if (itable32_insert(iftable[AF_INET6_RT], &W.fam, W.unit.ifl_index) != 0)
		fault("family not attached");
	W.fwd = rnh_alloc2(sizeof(rnh), 0, 0);
	W.fwd->rnh_type = RNH_UNICAST;
	W.fwd->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
	W.fwd->rnh_output = count_out;
	rnh_attach(W.fwd);
	// 2001:db8:5::/48 is ours, 2001:db8:1::/48 transit, 2001:db8:2::/48
	// bound to another unit, ff05::/16 multicast delivered here.
	const uint8_t local[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 5};
	const uint8_t transit[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1};
	const uint8_t other[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 2};
	const uint8_t mcast[16] = {0xff, 0x05};
	route(local, 48, W.t->rtb_nh_local);
	route(transit, 48, W.fwd);
	route(other, 48, W.fwd, RTF_IFCHECK, 9999);
	route(mcast, 16, W.t->rtb_nh_local);
	// Every type-0 routing header is walked, not dropped at sight.
	ip6_rthdr0_allowed = 1;
}

// Packets cut into buffers as the IPv4 targets cut them.
using inetfuzz::packet;

// Runs the workers until every queue is empty; the mismatch worker only
// reports. Fragments kept for reassembly are drained, so that every
// buffer comes back.
// An IPv6 packet from src to dst (16 bytes each) of next header nxt and
// hop limit hlim, its payload the n bytes at p.
inline std::vector<uint8_t>
ip6_packet(uint8_t nxt, uint8_t hlim, const uint8_t *src, const uint8_t *dst, const uint8_t *p,
    size_t n)
{
	std::vector<uint8_t> b(40, 0);
	b[0] = 0x60;
	be16_put(&b[4], uint16_t(n));
	b[6] = nxt;
	b[7] = hlim;
	memcpy(&b[8], src, 16);
	memcpy(&b[24], dst, 16);
	b.insert(b.end(), p, p + n);
	return b;
}

inline void
run_workers()
{
	for (int rounds = 0; rounds < 4; rounds++) {
		ip6opt_ration.last_ration_time = {};
		swi_ip6opt(nullptr);
		while (mbuf *m = ifq_dequeue(&ip6intr_Q))
			ip6intr(m);
	}
	while (mbuf *m = ifq_dequeue(&ip6mismatch_Q))
		m_freem(m);
	frag6_drain();
	if (frag6_nfragpackets != 0 || ip6_frag_bounds.held.frags != 0)
		fault("reassembly counts are not zero after a drain");
	if (ip6intr_Q.ifq_count != 0 || ip6_optionsQ.ifq_count != 0)
		fault("a queue is left holding packets");
}

} // namespace inet6fuzz
