#pragma once
// An ARP link whose table can answer with ICMP: our address 10.1.0.1/24
// as the table's primary, a learned neighbour 10.1.0.5 whose datagrams
// the link's unicast output records, a local unit for replies, and a clock
// for the token bucket that the test moves.

#include "arp_fixture.h"
#include "sin_of.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/in_var.h"
#include "sys/sysctl.h"

namespace icmptest {

using namespace kernel;
using namespace inettest;
using namespace arptest;

inline const ip4_t peer_ip = {10, 1, 0, 5};
inline const mac_t peer_mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};

inline kernel::timeval fake_now = {1000, 0};
inline void fake_microuptime(kernel::timeval *tv) { *tv = fake_now; }

// An ICMP message behind an IPv4 header; checksum right unless asked.
inline std::vector<uint8_t>
icmp_payload(uint8_t type, uint8_t code, std::vector<uint8_t> rest = {0, 0, 0, 0},
    bool bad_sum = false)
{
	std::vector<uint8_t> b = {type, code, 0, 0};
	b.insert(b.end(), rest.begin(), rest.end());
	uint32_t s = 0;
	for (size_t i = 0; i < b.size(); i += 2)
		s += uint32_t(b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0));
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	uint16_t c = uint16_t(~s);
	if (bad_sum)
		c ^= 0x0101;
	b[2] = uint8_t(c >> 8);
	b[3] = uint8_t(c);
	return b;
}

// The one's-complement sum of a byte range holds.
inline bool
sum_ok(const uint8_t *p, size_t n)
{
	uint32_t s = 0;
	for (size_t i = 0; i < n; i += 2)
		s += uint32_t(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return s == 0xffff;
}

// Integer sysctl nodes by name.
inline int
sysctl_set(const char *name, int v)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof v, nullptr, 0);
}

inline int
sysctl_get(const char *name, void *out, size_t *len)
{
	return kernel_sysctlbyname(nullptr, name, out, len, nullptr, 0, nullptr, 0);
}

inline std::vector<uint32_t>
icmp_words()
{
	std::vector<uint32_t> w(96);
	std::memcpy(w.data(), &icmpstat, sizeof icmpstat);
	return w;
}

struct icmp_link : arp_link {
	nettest::ipv4_unit lo{"icmplo0", nullptr};
	arp_node *peer = nullptr;

	icmp_link()
	{
		addr.ifa_flags |= IFAF_CURRENT_PRIMARY;
		std::memcpy(static_cast<in_rtb_aux *>(t->rtb_afdata)->sin_addr, our_ip.data(), 4);
		t->rtb_loopback_iff = &lo.fam;
		peer = arp_rtclone(resolve, &unit.fam, &addr, peer_ip.data(), 0, peer_mac.data(),
		    nullptr, nullptr, 0, 1, 0, 9);
		EXPECT_NE(peer, nullptr);
		if (peer != nullptr)
			arp_expire(peer, ARPQ_TIMEOUT);	// so the link's teardown frees it
		icmp_clock = fake_microuptime;
		icmp_tokens = int64_t(icmptokenrate) * icmpbucketsize;
		icmp_timestamp = fake_now;
	}
	~icmp_link()
	{
		t->rtb_loopback_iff = nullptr;
		icmp_clock = microuptime;
	}
	// A packet received on the link.
	mbuf *rx(const ip_pkt &p, int split = 0) { return make_mbuf(p.bytes(), ifl(), split); }
};

// The subnet's broadcast address with its host route to a broadcast next
// hop, as the address binding makes it, for as long as it lives.
struct subnet_bcast {
	icmp_link &L;
	rnh *nh = nullptr;
	rt *r = nullptr;
	static constexpr ip4_t addr = {10, 1, 0, 255};
	explicit subnet_bcast(icmp_link &l) : L(l)
	{
		nh = L.plain_nh(RNH_BCAST);
		r = rt_add(L.t, 32, addr.data(), 0, RT_IFROUTE, L.ifl(), 0, nh, nullptr);
		EXPECT_NE(r, nullptr);
	}
	~subnet_bcast()
	{
		if (r != nullptr)
			rt_delete(L.t, r);
	}
};

// Sources that name no single host, each with its name.
struct bad_source {
	const char *what;
	ip4_t src;
};
inline const bad_source bad_sources[] = {
	{"source 0.0.0.0", {0, 0, 0, 0}},
	{"source 255.255.255.255", {255, 255, 255, 255}},
	{"multicast source", {224, 0, 0, 5}},
	{"class E source", {240, 0, 0, 1}},
	{"loopback source from outside", {127, 0, 0, 1}},
	{"subnet broadcast source", subnet_bcast::addr},
};

// A packet from the neighbour to an address beyond the router.
inline ip_pkt
from_peer(uint8_t proto = 17)
{
	ip_pkt p;
	std::memcpy(p.src, peer_ip.data(), 4);
	p.proto = proto;
	return p;
}

using inaddr::sin_of;

} // namespace icmptest
