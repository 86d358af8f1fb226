#pragma once
// IPv6 multicast links for the host tests: an ND Ethernet link whose
// family also has a link-local address, whose multicast output and link
// filter record what they are given, and a tenths clock the test moves;
// MLD messages built from their fields.

#include <cstring>
#include <vector>

#include "nd6_fixture.h"
#include "../netinet/mcast_link_record.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/mld6_var.h"
#include "sys/itable.h"
#include "vm/uma.h"

namespace mcast6test {

using namespace kernel;
using namespace nd6test;

inline const addr6 grp1 = a6({0xff05, 0, 0, 0, 0, 0, 1, 3});
inline const addr6 grp2 = a6({0xff02, 0, 0, 0, 0, 0, 0, 0x77});
inline const addr6 ours_ll = a6({0xfe80, 0, 0, 0, 0, 0, 0, 1});
inline const addr6 other_ll = a6({0xfe80, 0, 0, 0, 0, 0, 0, 9});
inline const addr6 allrouters6 = a6({0xff02, 0, 0, 0, 0, 0, 0, 2});
inline const addr6 unspec6 = {};

struct sent_pkt {
	uint32_t ifl;
	std::vector<uint8_t> bytes;
	rnh *nh;
	uint8_t type() const { return bytes.size() == 72 ? bytes[48] : 0; }
	addr6 dst() const
	{
		addr6 a{};
		std::memcpy(a.data(), &bytes[24], 16);
		return a;
	}
	addr6 group() const
	{
		addr6 a{};
		if (bytes.size() == 72)
			std::memcpy(a.data(), &bytes[56], 16);
		return a;
	}
};
struct filter_call {
	uint32_t ifl;
	int op;
	uint16_t plen;
	addr6 group;
};

using link_record = mcastrec::link_record<sent_pkt, filter_call, packet_bytes>;
inline std::vector<sent_pkt> &sent = link_record::sent;
inline std::vector<filter_call> &filters = link_record::filters;
inline int &mfilter_error = link_record::mfilter_error;
inline uint32_t &fake_tenths = link_record::tenths;

// Packet buffers now live, over every per-processor cache.
inline int64_t
mbufs_live()
{
	uint64_t allocs = 0, frees = 0;
	uma_zone_sumstat(zone_mbuf, nullptr, &allocs, &frees);
	return int64_t(allocs - frees);
}

inline int64_t
group_records()
{
	return live(M_IN6GRENTRY) + live(M_IN6IFMULTI);
}

// An ND link with fe80::1 besides its global address, its multicast
// output and filter recorded, MLD on the test's clock.
struct mcast6_link : nd_link {
	explicit mcast6_link(const char *name = "mc6test0") : nd_link(231, name)
	{
		static bool started;
		if (!started) {
			if (in6_mtable == nullptr)
				in6_mtable = itable32_create(0, 0);
			mld6_init();
			started = true;
		}
		mld6_clock = link_record::clock;
		fake_tenths = 1000;
		mld6_timeout();	// what earlier links left armed runs now
		procs.base.moutput = link_record::moutput;
		procs.base.mfilter = link_record::mfilter;
		EXPECT_NE(add_address(ours_ll, 64), nullptr);
		sent.clear();
		filters.clear();
		mfilter_error = 0;
	}
	~mcast6_link()
	{
		drain_all();
		mld6_clock = nullptr;
	}
	in6grentry *join(const addr6 &g)
	{
		in6grentry *e = nullptr;
		EXPECT_EQ(in6_addgroup(g.data(), iflidx(), &e), 0);
		return e;
	}
	std::vector<sent_pkt> take()
	{
		std::vector<sent_pkt> v;
		v.swap(sent);
		drain_all();	// our own looped copies
		return v;
	}
};

// An MLD message received on the unit (a 24-byte message after the IPv6
// header, hop limit 1).
inline mbuf *
mld_msg(uint32_t ifl, uint8_t type, uint16_t delay_ms, const addr6 &group, const addr6 &src,
    const addr6 &dst)
{
	ip6_pkt p;
	p.nxt = 58;
	p.hlim = 1;
	p.src = src;
	p.dst = dst;
	p.payload.assign(24, 0);
	p.payload[0] = type;
	p.payload[4] = uint8_t(delay_ms >> 8);
	p.payload[5] = uint8_t(delay_ms);
	std::memcpy(&p.payload[8], group.data(), 16);
	mbuf *m = make_mbuf(p.bytes(), ifl);
	icmp6_cksum_set(m, 40);
	return m;
}

} // namespace mcast6test
