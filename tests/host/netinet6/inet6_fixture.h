#pragma once
// Shared pieces of the IPv6 host tests: tables and units of family 28,
// packets built from header fields, and the queues drained.

#include <array>
#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "../net/net_fixture.h"
#include "net/if_pseudo.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/ip6_var.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

namespace inet6test {

using namespace kernel;
using addr6 = std::array<uint8_t, 16>;

using nettest::live;

inline rtb *
make_ipv6_table(uint16_t index, const char *name, uint16_t options = IN6_RTB_MCAST,
    int8_t type = 0, int deftype = RNH_REJECT, int *error = nullptr)
{
	return nettest::add_table({AF_INET6_RT, index, name, type, options, deftype}, error);
}

// A unit with an IPv6 family in the table of that index.
struct ipv6_unit {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	ipv6_unit(const char *name, uint16_t rtbindex, const iff_procs *procs = nullptr)
	{
		std::strcpy(dev.ifd_name, name);
		EXPECT_EQ(ifd_attach(&dev), 0);
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
		fam.iff_af = AF_INET6_RT;
		fam.iff_ifl = &unit;
		fam.iff_proc = procs;
		fam.iff_rtbindex = rtbindex;
		EXPECT_EQ(itable32_insert(iftable[AF_INET6_RT], &fam, unit.ifl_index), 0);
	}
	~ipv6_unit()
	{
		itable32_remove(iftable[AF_INET6_RT], unit.ifl_index);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
	ipv6_unit(const ipv6_unit &) = delete;
	ipv6_unit &operator=(const ipv6_unit &) = delete;
};

// A loopback device with one unit, standing in for "lo0" while it lives.
struct loopback_dev {
	ifd dev = {};
	ifl unit = {};
	ifd *saved = lodev;
	explicit loopback_dev(const char *name)
	{
		std::strcpy(dev.ifd_name, name);
		dev.ifd_devflags = IFD_LOOPBACK;
		EXPECT_EQ(ifd_attach(&dev), 0);
		lodev = &dev;
		EXPECT_EQ(ifl_attach(&dev, &unit, 0), 0);
	}
	~loopback_dev()
	{
		ifl_detach(&unit);
		lodev = saved;
		ifd_detach(&dev);
	}
	loopback_dev(const loopback_dev &) = delete;
	loopback_dev &operator=(const loopback_dev &) = delete;
};

inline addr6
a6(std::initializer_list<uint16_t> groups)
{
	addr6 a{};
	size_t i = 0;
	for (uint16_t g : groups) {
		a[i++] = uint8_t(g >> 8);
		a[i++] = uint8_t(g);
	}
	return a;
}

// An IPv6 packet from its fields: header, then the payload bytes.
struct ip6_pkt {
	uint8_t version = 6;
	uint8_t tclass = 0;
	uint32_t flow = 0x12345;
	int plen = -1;		// -1: the payload's length
	uint8_t nxt = 17;
	uint8_t hlim = 64;
	addr6 src = a6({0x2001, 0xdb8, 0, 0, 0, 0, 0, 1});
	addr6 dst = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 2});
	std::vector<uint8_t> payload = std::vector<uint8_t>(16, 0xab);
	int trailing = 0;
	int cut = -1;

	std::vector<uint8_t> bytes() const
	{
		std::vector<uint8_t> b(40);
		b[0] = uint8_t(version << 4 | tclass >> 4);
		b[1] = uint8_t((tclass & 0xf) << 4 | (flow >> 16 & 0xf));
		b[2] = uint8_t(flow >> 8);
		b[3] = uint8_t(flow);
		int p = plen >= 0 ? plen : int(payload.size());
		b[4] = uint8_t(p >> 8);
		b[5] = uint8_t(p);
		b[6] = nxt;
		b[7] = hlim;
		std::memcpy(&b[8], src.data(), 16);
		std::memcpy(&b[24], dst.data(), 16);
		b.insert(b.end(), payload.begin(), payload.end());
		b.insert(b.end(), size_t(trailing), 0xee);
		if (cut >= 0)
			b.resize(size_t(cut));
		return b;
	}
};

// A received packet: in one buffer (a cluster when it is long), or split
// after split bytes into a chain.
inline mbuf *
make_mbuf(const std::vector<uint8_t> &b, uint32_t iflidx, int split = 0)
{
	size_t first = split > 0 && size_t(split) < b.size() ? size_t(split) : b.size();
	auto piece = [](mbuf *m, const uint8_t *p, size_t n) {
		if (n > size_t(m_trailingspace(m)))
			m_clget(m, M_DONTWAIT);
		EXPECT_LE(n, size_t(m_trailingspace(m))) << "split the packet";
		if (n > size_t(m_trailingspace(m)))
			n = size_t(m_trailingspace(m));
		std::memcpy(mtod<uint8_t *>(m), p, n);
		m->len = int32_t(n);
	};
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	m_pkthdr(m).rcv_ifl_index = iflidx;
	piece(m, b.data(), first);
	if (first < b.size()) {
		mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		piece(n, b.data() + first, b.size() - first);
		m->next = n;
	}
	m_pkthdr(m).len = int32_t(b.size());
	return m;
}

inline std::vector<uint8_t>
packet_bytes(mbuf *m)
{
	std::vector<uint8_t> b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	return b;
}

// Releases every queued packet and the reference it carries.
inline void
drain(ifqueue *q, bool refs = true)
{
	while (mbuf *m = ifq_dequeue(q)) {
		if (refs)
			if (rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index); nh && nh->rnh_refcnt)
				nh->rnh_refcnt--;
		m_freem(m);
	}
}

inline void
drain_all()
{
	drain(&ip6intr_Q);
	drain(&ip6_optionsQ);
	drain(&ip6mismatch_Q, false);
}

// The statistics word at a byte offset of ip6stat.
inline uint64_t
ip6stat_at(size_t off)
{
	uint64_t v = 0;
	std::memcpy(&v, reinterpret_cast<const uint8_t *>(&ip6stat) + off,
	    off >= 0xbe8 ? 4 : 8);
	return v;
}

} // namespace inet6test
