#pragma once
// An IPv6 Ethernet link for the neighbour-discovery host tests: a unit
// of media class Ethernet with its IPv6 family attached by ND and our
// address 2001:db8:1::1/64 added through the family's address procedure,
// link procedures that record what ND sends, a seconds clock the test
// moves, and ND messages built from their fields.

#include <array>
#include <cstring>
#include <vector>

#include "inet6_fixture.h"
#include "net/ether/if_ether.h"
#include "netinet6/icmp6.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_ether.h"
#include "netinet6/in6_src.h"
#include "netinet6/in6_var.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_lookup.h"
#include "netinet6/nd6.h"
#include "sys/errno.h"

namespace nd6test {

using namespace kernel;
using namespace inet6test;

using mac_t = std::array<uint8_t, 6>;
inline const mac_t peer_mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const mac_t link_mac = {0x02, 0x00, 0x5e, 0x00, 0x06, 0x01};	// ours
inline const mac_t other_mac = {0x02, 0x66, 0x77, 0x88, 0x99, 0xaa};
inline const addr6 our_addr = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 1});
inline const addr6 subnet = a6({0x2001, 0xdb8, 1});
inline addr6 peer(uint16_t n) { return a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, n}); }

struct sent_nd {
	std::vector<uint8_t> pkt;	// the IPv6 packet
	std::vector<uint8_t> rw;	// the rewrite given (empty: none)
	addr6 dst;
	uint8_t type() const { return pkt.size() > 40 ? pkt[40] : 0; }
	addr6 target() const
	{
		addr6 t{};
		if (pkt.size() >= 64)
			std::memcpy(t.data(), &pkt[48], 16);
		return t;
	}
	addr6 src() const
	{
		addr6 s{};
		std::memcpy(s.data(), &pkt[8], 16);
		return s;
	}
};

struct nd_link;
inline nd_link *cur;
inline uint32_t fake_now;
inline uint32_t fake_clock() { return fake_now; }

struct icmp_err {
	int type, code;
};
inline std::vector<icmp_err> errors;
inline void
catch_error(mbuf *m, int type, int code, int)
{
	errors.push_back({type, code});
	m_freem(m);
}

struct nd_link {
	rtb *t = nullptr;
	ifd dev = {};
	ifl unit = {};
	in6_ether_iff fam = {};
	in6_link_procs procs = {};
	ifa *addr = nullptr;
	std::vector<sent_nd> nd;
	std::vector<std::vector<uint8_t>> out;	// what the unicast output sent
	int driver_fail = 0;
	int saved_dad = 0;

	static int output(rnh *, mbuf *m, int)
	{
		cur->out.push_back(packet_bytes(m));
		m_freem(m);
		return 0;
	}
	static int ndoutput(ifl *, mbuf *m, int rwlen, const uint8_t *rw, const uint8_t *dst)
	{
		sent_nd s;
		s.pkt = packet_bytes(m);
		if (rw != nullptr && rwlen > 0)
			s.rw.assign(rw, rw + rwlen);
		std::memcpy(s.dst.data(), dst, 16);
		cur->nd.push_back(s);
		m_freem(m);
		return 0;
	}
	static int driver_nh(int, rnh *) { return cur->driver_fail; }
	static int drop_frame(ifd *, mbuf *m)
	{
		m_freem(m);
		return 0;
	}

	int64_t nhs_before = live(M_RTNEXTHOP);
	uint32_t routes_before = 0;

	explicit nd_link(uint16_t table = 231, const char *name = "nd6test0")
	{
		cur = this;
		saved_dad = ip6_dad_count;
		ip6_dad_count = 0;	// addresses usable at once unless a test asks
		nd6_clock = fake_clock;
		fake_now = 1000;
		errors.clear();
		icmp6_error_hook = catch_error;
		procs = in6_ether_linkprocs;
		procs.output = output;
		procs.ndoutput = ndoutput;
		procs.driver_nh = driver_nh;
		// One table for every link of the run: it must be back to its
		// permanent routes after each.
		static rtb *shared;
		if (shared == nullptr) {
			int terr = 0;
			shared = make_ipv6_table(table, "nd6-main", IN6_RTB_MCAST, 0, RNH_REJECT, &terr);
			EXPECT_NE(shared, nullptr) << "table error " << terr;
		}
		t = shared;
		routes_before = t != nullptr ? t->rtb_routes : 0;
		nhs_before = live(M_RTNEXTHOP);
		std::strcpy(dev.ifd_name, name);
		dev.ifd_m.output = drop_frame;
		EXPECT_EQ(ether_ifattach(&dev, link_mac.data(), link_mac.data()), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.base.iff_af = AF_INET6_RT;
		fam.base.iff_ifl = &unit;
		fam.base.iff_proc = &procs.base;
		fam.base.iff_rtbindex = table;
		fam.base.iff_mtu = 1500;
		EXPECT_EQ(nd6_iffattach(&unit, &fam.base), 0);
		addr = add_address(our_addr, 64);
		EXPECT_NE(addr, nullptr);
	}
	~nd_link()
	{
		while (fam.base.iff_addrs != nullptr)
			if (remove_address(fam.base.iff_addrs->ifa_addr) != 0)
				break;
		nd6_iffdetach(&fam.base);
		ifl_detach(&unit);
		ifd_detach(&dev);
		ether_ifdetach(&dev);
		EXPECT_EQ(t->rtb_routes, routes_before) << "routes left behind";
		EXPECT_EQ(live(M_RTNEXTHOP), nhs_before) << "next hops left behind";
		nd6_clock = nullptr;
		icmp6_error_hook = nullptr;
		ip6_dad_count = saved_dad;
		cur = nullptr;
	}
	nd_link(const nd_link &) = delete;
	nd_link &operator=(const nd_link &) = delete;

	iff *f() { return &fam.base; }
	uint32_t iflidx() const { return unit.ifl_index; }

	ifa *add_address(const addr6 &local, uint16_t plen, int *error = nullptr)
	{
		addr6 dst{};
		for (unsigned i = 0; i < plen / 8u; i++)
			dst[i] = local[i];
		ifa_req rq = {};
		rq.a[0] = {128, local.data()};
		rq.a[1] = {uint8_t(plen), dst.data()};
		rq.word = plen;
		ifa *a = nullptr;
		int e = nd6_ifarequest(f(), 1, &rq, &a);
		if (error != nullptr)
			*error = e;
		return e == 0 ? a : nullptr;
	}
	int remove_address(const uint8_t *local)
	{
		uint8_t copy[16];
		std::memcpy(copy, local, 16);
		ifa_req rq = {};
		rq.a[0] = {128, copy};
		return nd6_ifarequest(f(), 3, &rq, nullptr);
	}
	rnh *resolve_nh() { return addr->ifa_remote_nh; }
	// The neighbour next hop of an address, or null.
	nd6_nh *entry(const addr6 &a)
	{
		rt *r = ip6_rtmatch(3, a.data(), iflidx(), t);
		if (r == nullptr || r->rt_plen != 128 || r->rt_nh == nullptr ||
		    !nd6_is_nbr_type(r->rt_nh) || !(r->rt_nh->rnh_flags & ND6F_ND))
			return nullptr;
		return ND(r->rt_nh);
	}
	// Makes the hold entry of a neighbour as a packet to it would.
	nd6_nh *resolve(const addr6 &a)
	{
		rt *r = nullptr;
		if (nd6_resolve(nullptr, resolve_nh(), iflidx(), 128, a.data(), &r) != 0 || r == nullptr)
			return nullptr;
		return ND(r->rt_nh);
	}
	// Runs the timer at now + secs.
	void tick(uint32_t secs = 1)
	{
		fake_now += secs;
		nd6_timer();
	}
};

// A packet to dst from our address, marked by its first payload byte.
inline mbuf *
data_packet(const addr6 &dst, uint8_t mark, uint32_t ifl = 0)
{
	ip6_pkt p;
	p.src = our_addr;
	p.dst = dst;
	p.payload.assign(16, mark);
	return make_mbuf(p.bytes(), ifl);
}

// An ND message: type, the first flags byte, the target, options.
struct nd_msg {
	uint8_t type = ND_NEIGHBOR_ADVERT;
	uint8_t code = 0;
	uint8_t flags = 0;
	uint8_t hlim = 255;
	addr6 src = peer(2);
	addr6 dst = our_addr;
	addr6 target = peer(2);
	std::vector<uint8_t> opts;
	int body = 24;		// the fixed part: 8 for RS, 16 for RA
	std::vector<uint8_t> ra;	// RA: bytes 4 to 15 of the message

	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> m(size_t(body), 0);
		if (body >= 4) {
			m[0] = type;
			m[1] = code;
		}
		if (body >= 8)
			m[4] = flags;
		if (body >= 24)
			std::memcpy(&m[8], target.data(), 16);
		if (body == 16 && ra.size() == 12)
			std::memcpy(&m[4], ra.data(), 12);
		m.insert(m.end(), opts.begin(), opts.end());
		ip6_pkt p;
		p.nxt = 58;
		p.hlim = hlim;
		p.src = src;
		p.dst = dst;
		p.payload = m;
		return p.bytes();
	}
	mbuf *packet(uint32_t ifl) const
	{
		mbuf *m = make_mbuf(bytes(), ifl);
		icmp6_cksum_set(m, 40);
		return m;
	}
};

inline std::vector<uint8_t>
lladdr_opt(uint8_t type, const mac_t &mac)
{
	std::vector<uint8_t> o = {type, 1};
	o.insert(o.end(), mac.begin(), mac.end());
	return o;
}

// A neighbour advertisement from an address for itself, with its link
// address, received on the link.
inline void
answer(nd_link &l, const addr6 &from, uint8_t flags, const mac_t &mac)
{
	nd_msg na;
	na.src = from;
	na.target = from;
	na.flags = flags;
	na.opts = lladdr_opt(ND_OPT_TARGET_LINKADDR, mac);
	nd6_na_input(l.f(), na.packet(l.iflidx()), 40, 32);
}

// A neighbour solicitation from src for target, sent to dst with the
// peer's link address, received on the link.
inline void
solicit(nd_link &l, const addr6 &target, const addr6 &dst, const addr6 &src = peer(2))
{
	nd_msg ns;
	ns.type = ND_NEIGHBOR_SOLICIT;
	ns.src = src;
	ns.dst = dst;
	ns.target = target;
	ns.opts = lladdr_opt(ND_OPT_SOURCE_LINKADDR, peer_mac);
	nd6_ns_input(ns.packet(l.iflidx()), 40, 32);
}

} // namespace nd6test
