// Addresses configured with a link address of their own: the MAC record
// on the address's host route and the device's unicast filter, both
// released on delete or on a refused add; no duplicate detection; the
// subnet handed to the last such address when its plain address goes;
// solicitations, advertisements and announcements with the address's MAC.

#include "nd6_fixture.h"
#include "net/route/route.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/ip6_var.h"

namespace nd6ownmactest {

using namespace kernel;
using namespace nd6test;

const mac_t own_mac = {0x02, 0x00, 0x5e, 0x00, 0x06, 0x42};
const addr6 own_addr = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 0x42});

ifa *
add_with_mac(nd_link &l, const addr6 &local, uint16_t plen, uint8_t maclen, int *error)
{
	addr6 dst{};
	for (unsigned i = 0; i < plen / 8u; i++)
		dst[i] = local[i];
	ifa_req rq = {};
	rq.a[0] = {128, local.data()};
	rq.a[1] = {uint8_t(plen), dst.data()};
	rq.a[4] = {maclen, own_mac.data()};
	rq.word = plen;
	ifa *a = nullptr;
	*error = nd6_ifarequest(l.f(), 1, &rq, &a);
	return *error == 0 ? a : nullptr;
}

bool
device_receives(nd_link &l, const mac_t &mac)
{
	return i802_filter_find(&ether_of(&l.dev)->ed_filter, 48, mac.data()) != nullptr;
}

rt *
mac_route(nd_link &l, const addr6 &a)
{
	return ip6_rtfind(a.data(), 9 << 4 | 12, l.iflidx(), RTD_KIND_MAC, 0, l.t);
}

size_t
address_count(nd_link &l)
{
	size_t n = 0;
	for (ifa *a = l.f()->iff_addrs; a != nullptr; a = a->ifa_next)
		n++;
	return n;
}

const uint8_t solicited[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xff, 0, 0, 0x42};

TEST(Nd6OwnMac, AddKeepsTheMacOnTheHostRouteAndInTheFilterUntilDelete)
{
	nd_link l;
	ip6_dad_count = 3;	// a plain address would wait for detection
	const int64_t rtdata = live(M_RTDATA);
	int error = 0;
	ifa *a = add_with_mac(l, own_addr, 64, 48, &error);
	ASSERT_NE(a, nullptr) << error;
	EXPECT_TRUE(a->ifa_flags & in6::IFAF_OWN_MAC);
	EXPECT_FALSE(in6_ifa_ndflags(a) & IN6_IFF_TENTATIVE) << "no duplicate detection";
	EXPECT_FALSE(nd6_dad_find(a));
	EXPECT_EQ(a->ifa_remote_nh, l.addr->ifa_remote_nh) << "shares the subnet";
	rt *r = mac_route(l, own_addr);
	ASSERT_NE(r, nullptr);
	EXPECT_EQ(r->rt_nh, a->ifa_local_nh);
	ASSERT_NE(r->rt_data, nullptr);
	const auto *d = reinterpret_cast<const rtdata_mac *>(r->rt_data);
	EXPECT_EQ(d->rtd_kind, RTD_KIND_MAC);
	EXPECT_EQ(d->rtd_maclen, 48);
	EXPECT_EQ(0, memcmp(d->rtd_mac, own_mac.data(), 6));
	ASSERT_NE(nd6_ifa_mac(a), nullptr);
	EXPECT_EQ(0, memcmp(nd6_ifa_mac(a), own_mac.data(), 6));
	EXPECT_EQ(nd6_ifa_mac(l.addr), nullptr) << "a plain address has none";
	EXPECT_TRUE(device_receives(l, own_mac));
	EXPECT_EQ(live(M_RTDATA), rtdata + 1);

	ASSERT_EQ(l.remove_address(own_addr.data()), 0);
	EXPECT_EQ(mac_route(l, own_addr), nullptr);
	EXPECT_EQ(ip6_rtfind(own_addr.data(), 9 << 4 | 12, l.iflidx(), 0, 0, l.t), nullptr);
	EXPECT_FALSE(device_receives(l, own_mac));
	EXPECT_EQ(live(M_RTDATA), rtdata);
}

int refuse_program(ifd *, const void *, int) { return EIO; }

// A link address of any length but 48 bits, or a device that will not
// take the MAC: refused, and the family is as before.
TEST(Nd6OwnMac, RefusedAddLeavesNothingBehind)
{
	nd_link l;
	struct {
		const char *what;
		uint8_t maclen;
		bool device_refuses;
		int error;
	} cases[] = {
	    {"47 bits", 47, false, ENOMEM},
	    {"six (bytes, not bits)", 6, false, ENOMEM},
	    {"64 bits", 64, false, ENOMEM},
	    {"device refuses the MAC", 48, true, EIO},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		const uint32_t routes = l.t->rtb_routes;
		const int64_t nhs = live(M_RTNEXTHOP), rtdata = live(M_RTDATA);
		const size_t addrs = address_count(l);
		l.dev.ifd_m.mfilter = c.device_refuses ? refuse_program : nullptr;
		int error = 0;
		EXPECT_EQ(add_with_mac(l, own_addr, 64, c.maclen, &error), nullptr);
		l.dev.ifd_m.mfilter = nullptr;
		EXPECT_EQ(error, c.error);
		EXPECT_EQ(l.t->rtb_routes, routes);
		EXPECT_EQ(live(M_RTNEXTHOP), nhs);
		EXPECT_EQ(live(M_RTDATA), rtdata);
		EXPECT_EQ(address_count(l), addrs);
		EXPECT_FALSE(device_receives(l, own_mac));
		EXPECT_EQ(ip6_rtfind(solicited, 7, l.iflidx(), 0, 0, l.t), nullptr);
	}
	// The same address without a link address is still taken.
	EXPECT_NE(l.add_address(own_addr, 64), nullptr);
}

// The subnet's plain address goes while an own-MAC address stays: the
// resolve next hop and the neighbours move to it; when it goes too, the
// neighbours go with the subnet.
TEST(Nd6OwnMac, LastOwnMacAddressTakesTheSubnet)
{
	nd_link l;
	int error = 0;
	ifa *a = add_with_mac(l, own_addr, 64, 48, &error);
	ASSERT_NE(a, nullptr) << error;
	rnh *res = l.resolve_nh();
	ASSERT_EQ(res->rnh_ifa, l.addr) << "an own-MAC address never heads the subnet";
	const addr6 p = peer(0x62);
	nd6_nh *n = l.resolve(p);
	ASSERT_NE(n, nullptr);
	ASSERT_EQ(n->base.rnh_ifa, l.addr);

	ASSERT_EQ(l.remove_address(our_addr.data()), 0);
	l.addr = nullptr;
	EXPECT_EQ(res->rnh_ifa, a);
	ASSERT_EQ(l.entry(p), n);
	EXPECT_EQ(n->base.rnh_ifa, a);
	EXPECT_TRUE(device_receives(l, own_mac));

	ASSERT_EQ(l.remove_address(own_addr.data()), 0);
	EXPECT_EQ(l.entry(p), nullptr);
	rt *left = ip6_rtmatch(3, p.data(), l.iflidx(), l.t);
	EXPECT_TRUE(left == nullptr || left->rt_plen < 64) << "the subnet went too";
	EXPECT_FALSE(device_receives(l, own_mac));
}

const uint8_t *
target_option(const sent_nd &na)
{
	return na.pkt.size() >= 72 && na.pkt[64] == ND_OPT_TARGET_LINKADDR ? &na.pkt[66] : nullptr;
}

TEST(Nd6OwnMac, AnsweredAndAnnouncedWithItsOwnMac)
{
	nd_link l;
	int error = 0;
	ifa *a = add_with_mac(l, own_addr, 64, 48, &error);
	ASSERT_NE(a, nullptr) << error;
	nd_msg ns;
	ns.type = ND_NEIGHBOR_SOLICIT;
	ns.target = own_addr;
	ns.dst = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 0x42});
	ns.opts = lladdr_opt(ND_OPT_SOURCE_LINKADDR, peer_mac);
	nd6_ns_input(ns.packet(l.iflidx()), 40, 32);
	ASSERT_EQ(l.nd.size(), 1u);
	EXPECT_EQ(l.nd[0].type(), ND_NEIGHBOR_ADVERT);
	EXPECT_EQ(l.nd[0].target(), own_addr);
	EXPECT_EQ(l.nd[0].pkt[44], 0xe0) << "router, solicited, override";
	const uint8_t *opt = target_option(l.nd[0]);
	ASSERT_NE(opt, nullptr);
	EXPECT_EQ(0, memcmp(opt, own_mac.data(), 6));
	// A detection probe from someone else: the answer to all nodes names
	// the address's MAC too.
	ns.src = addr6{};
	ns.opts.clear();
	nd6_ns_input(ns.packet(l.iflidx()), 40, 24);
	ASSERT_EQ(l.nd.size(), 2u);
	EXPECT_EQ(l.nd[1].dst, a6({0xff02, 0, 0, 0, 0, 0, 0, 1}));
	opt = target_option(l.nd[1]);
	ASSERT_NE(opt, nullptr);
	EXPECT_EQ(0, memcmp(opt, own_mac.data(), 6));
	// The plain address still answers with the device's.
	ns.src = peer(2);
	ns.target = our_addr;
	ns.dst = a6({0xff02, 0, 0, 0, 0, 1, 0xff00, 1});
	ns.opts = lladdr_opt(ND_OPT_SOURCE_LINKADDR, peer_mac);
	nd6_ns_input(ns.packet(l.iflidx()), 40, 32);
	ASSERT_EQ(l.nd.size(), 3u);
	opt = target_option(l.nd[2]);
	ASSERT_NE(opt, nullptr);
	EXPECT_EQ(0, memcmp(opt, link_mac.data(), 6));

	// The device takes a new link address: the own-MAC address keeps
	// announcing its own, the plain one announces the device's new one.
	const mac_t next_mac = {0x02, 0x00, 0x5e, 0x00, 0x06, 0x77};
	uint8_t *dev_mac = ether_of(&l.dev)->ed_lladdr.sdl_data;
	memcpy(dev_mac, next_mac.data(), 6);
	const size_t sent = l.nd.size();
	nd6_ifaddrchange(l.f());
	memcpy(dev_mac, link_mac.data(), 6);
	bool own_seen = false, plain_seen = false;
	for (size_t i = sent; i < l.nd.size(); i++) {
		const sent_nd &na = l.nd[i];
		ASSERT_EQ(na.type(), ND_NEIGHBOR_ADVERT);
		opt = target_option(na);
		ASSERT_NE(opt, nullptr);
		if (na.target() == own_addr) {
			own_seen = true;
			EXPECT_EQ(0, memcmp(opt, own_mac.data(), 6));
		} else if (na.target() == our_addr) {
			plain_seen = true;
			EXPECT_EQ(0, memcmp(opt, next_mac.data(), 6));
		}
	}
	EXPECT_TRUE(own_seen);
	EXPECT_TRUE(plain_seen);
	// An advertisement from elsewhere for the address changes nothing.
	nd_msg na;
	na.src = peer(3);
	na.target = own_addr;
	na.flags = 0x20;
	na.opts = lladdr_opt(ND_OPT_TARGET_LINKADDR, other_mac);
	nd6_na_input(l.f(), na.packet(l.iflidx()), 40, 32);
	EXPECT_EQ(l.entry(own_addr), nullptr);
	ASSERT_NE(nd6_ifa_mac(a), nullptr);
	EXPECT_EQ(0, memcmp(nd6_ifa_mac(a), own_mac.data(), 6));
}

// A neighbour solicited for a packet from the address: the source
// link-address option names the address's MAC, not the device's.
TEST(Nd6OwnMac, SolicitationsFromTheAddressCarryItsMac)
{
	nd_link l;
	int error = 0;
	ASSERT_NE(add_with_mac(l, own_addr, 64, 48, &error), nullptr) << error;
	struct {
		const addr6 *src;
		const mac_t *mac;
	} cases[] = {{&own_addr, &own_mac}, {&our_addr, &link_mac}};
	uint16_t host = 0x70;
	for (auto &c : cases) {
		SCOPED_TRACE(host);
		nd6_nh *n = l.resolve(peer(host));
		ASSERT_NE(n, nullptr);
		ip6_pkt p;
		p.src = *c.src;
		p.dst = peer(host);
		p.payload.assign(16, 1);
		const size_t sent = l.nd.size();
		EXPECT_EQ(nd6_output(l.f(), &n->base, make_mbuf(p.bytes(), 0), 0), 0);
		ASSERT_EQ(l.nd.size(), sent + 1);
		const sent_nd &ns = l.nd.back();
		EXPECT_EQ(ns.type(), ND_NEIGHBOR_SOLICIT);
		EXPECT_EQ(ns.src(), *c.src);
		ASSERT_EQ(ns.pkt.size(), 72u);
		EXPECT_EQ(ns.pkt[64], ND_OPT_SOURCE_LINKADDR);
		EXPECT_EQ(0, memcmp(&ns.pkt[66], c.mac->data(), 6));
		nd6_free(n, 1);
		host++;
	}
}

} // namespace nd6ownmactest
