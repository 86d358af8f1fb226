#pragma once
// Sockets of the IPv6 transports in one table with our address behind a
// local next hop and the subnet behind a next hop whose output keeps
// what it is handed.

#include "../kern/cred_fixture.h"
#include "../kern/socket_suite.h"
#include "inet6_fixture.h"

#include "netinet6/in6_pcb.h"
#include "netinet6/in6_rtb.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_PCB);
}

namespace pcb6test {

using namespace kernel;
using namespace inet6test;
using bytes = std::vector<uint8_t>;

constexpr uint16_t TABLE = 93;
inline const addr6 OURS = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 1});
inline const addr6 PEER = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 2});
inline const addr6 FOREIGN = a6({0x2001, 0xdb8, 1, 0, 0, 0, 0, 9});
inline const addr6 ANY = {};

inline std::vector<bytes> sent;
inline std::vector<int32_t> sent_mflags;

inline int
keep_output(rnh *, mbuf *m, int)
{
	sent.push_back(packet_bytes(m));
	sent_mflags.push_back(m->flags);
	m_freem(m);
	return 0;
}

inline sockaddr_in6
sin6(const addr6 &a, uint16_t port)
{
	sockaddr_in6 s = {};
	s.sin6_len = sizeof s;
	s.sin6_family = AF_INET6;
	s.sin6_port = be16(port);
	std::memcpy(s.sin6_addr, a.data(), 16);
	return s;
}

inline addr6
mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	addr6 m{};
	m[10] = m[11] = 0xff;
	m[12] = a;
	m[13] = b;
	m[14] = c;
	m[15] = d;
	return m;
}

inline sockaddr *
sa(sockaddr_in6 &s)
{
	return reinterpret_cast<sockaddr *>(&s);
}

// One table, made with the options and default of the start-up tables,
// with our address (a local next hop) and the subnet behind a unicast
// next hop whose output keeps the packets.
struct world {
	rtb *t = nullptr;
	ipv6_unit unit{"pcb6test0", TABLE};
	rnh *local = nullptr, *link = nullptr;
	std::vector<rt *> routes;
	world()
	{
		t = make_ipv6_table(TABLE, "pcb6-main", ip6_rtb.options, 0, ip6_rtb.defrt_nhtype);
		if (t == nullptr)
			std::abort();
		unit.fam.iff_mtu = 1500;
		local = nh(RNH_LOCAL);
		link = nh(RNH_UNICAST);
		add(OURS, 128, 7, local);	// as an address request makes it
		add(a6({0x2001, 0xdb8, 1}), 64, 7, link);
		add(a6({0xfe80}), 64, 7, link);
		// The table's own primary address is the default source.
		auto *aux = static_cast<in6_rtb_aux *>(t->rtb_afdata);
		std::memcpy(aux->sin6_addr, OURS.data(), 16);
		sent.clear();
		sent_mflags.clear();
	}
	~world()
	{
		for (rt *r : routes)
			rt_delete(t, r);
		(void)nettest::drop_table(t);
		sent.clear();
	}
	rnh *nh(uint8_t type)
	{
		rnh *n = rnh_alloc2(sizeof(rnh), 0, 0);
		n->rnh_type = type;
		n->rnh_flags = RNHF_REFCOUNTED | RNHF_CORE_FREES;
		n->rnh_iff = &unit.fam;
		n->rnh_output = keep_output;
		rnh_attach(n);
		return n;
	}
	void add(const addr6 &key, uint16_t plen, uint8_t type, rnh *n)
	{
		rt *r = rt_add(t, plen, key.data(), 0, type, 0, 0, n, nullptr);
		ASSERT_NE(r, nullptr);
		routes.push_back(r);
	}
};

// One world for the suite: IPv6 tables are not made and dropped freely
// in one process.
inline world &
the_world()
{
	static world *one = new world;
	return *one;
}

} // namespace pcb6test
