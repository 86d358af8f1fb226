// PIM decapsulation units: unit and family requests, the Register routes
// the routing daemon points at a unit, and the Register input with its
// length checks for an IPv4 and an IPv6 unit.

#include "inet_fixture.h"

#include "idl/ifl_idl.h"
#include "net/if_fambind.h"
#include "net/tunnel/if_pimd.h"
#include "net/tunnel/if_tunnel_ip.h"
#include "netinet/in_tunnel.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/socket.h"

namespace pimd_t {
namespace {

using namespace kernel;
using inettest::ip_pkt;
using inettest::make_ipv4_table;
using inettest::make_mbuf;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t TABLE = 93;

std::vector<Bytes> in4, in6;
std::vector<uint32_t> in_units;
void
take(std::vector<Bytes> &to, mbuf *m)
{
	Bytes b(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, int(b.size()), b.data());
	to.push_back(b);
	in_units.push_back(m_pkthdr(m).rcv_ifl_index);
	m_freem(m);
}
void take4(mbuf *m) { take(in4, m); }
void take6(mbuf *m) { take(in6, m); }

// A unit address naming the inner family at byte 13.
Bytes
address(uint8_t af)
{
	Bytes ll(16, 0);
	ll[0] = 16;
	ll[1] = 18;
	ll[13] = af;
	return ll;
}

// The Register header: type 1 of version 2, no border or null-register bit.
const Bytes REGISTER = {0x21, 0, 0xde, 0xff, 0, 0, 0, 0};

Bytes
v4_inner(uint8_t first)
{
	ip_pkt p;
	p.dst[0] = first;
	p.dst[3] = 5;
	return p.bytes();
}

// An IPv4 Register: outer header to us (total length as claimed, -1 the
// true one), the Register header, the inner packet.
Bytes
v4_register(const Bytes &inner, int claimed = -1, uint16_t frag = 0)
{
	ip_pkt o;
	o.proto = 103;
	o.off = frag;
	o.payload = REGISTER;
	o.payload.insert(o.payload.end(), inner.begin(), inner.end());
	Bytes b = o.bytes();
	if (claimed >= 0)
		be16_put(&b[2], uint16_t(claimed));
	return b;
}

Bytes
v6_inner(uint8_t first)
{
	Bytes b(48, 0);
	b[0] = 0x60;
	be16_put(&b[4], 8);
	b[6] = 17;
	b[7] = 9;
	b[8] = 0x20;
	b[24] = first;
	b[39] = 1;
	return b;
}

// An IPv6 Register: fixed header with the payload length given (-1: the
// true one), the Register header, the inner packet.
Bytes
v6_register(const Bytes &inner, int payload = -1)
{
	Bytes b(40, 0);
	b[0] = 0x60;
	b[6] = 103;
	b[7] = 64;
	b[8] = 0x20;
	b[24] = 0x20;
	b.insert(b.end(), REGISTER.begin(), REGISTER.end());
	b.insert(b.end(), inner.begin(), inner.end());
	be16_put(&b[4], uint16_t(payload >= 0 ? payload : int(b.size()) - 40));
	return b;
}

struct Pimd : ::testing::Test {
	static rtb *t;
	static void SetUpTestSuite() { t = make_ipv4_table(TABLE, "pimd"); }
	if_tunnel_ip4_ops ops = *in_tunnel_ops();
	const if_tunnel_ip4_ops *saved4 = if_tunnel_ip4;
	void (*saved6)(mbuf *) = if_tunnel_ip6_input;
	ifd dev = {};
	const iff_procs *saved_procs = pimd_inet_procs;

	Pimd()
	{
		pimd_inet_procs = &pimd_iffprocs_v4;
		ops.input = take4;
		if_tunnel_ip4 = &ops;
		if_tunnel_ip6_input = take6;
		in4.clear();
		in6.clear();
		in_units.clear();
		std::strcpy(dev.ifd_name, "pd-1/0/0");
		dev.ifd_fpc = 255;
		dev.ifd_m.iflconfig = pimd_iflconfig;
		dev.ifd_m.iffconfig = pimd_iffconfig;
		EXPECT_EQ(ifd_attach(&dev), 0);
	}
	~Pimd() override
	{
		ifd_detach(&dev);
		if_tunnel_ip4 = saved4;
		if_tunnel_ip6_input = saved6;
		pimd_inet_procs = saved_procs;
	}
	int unit(uint32_t n, const Bytes &ll, ifl **out)
	{
		ifl_msg m = {};
		m.iflm_unit = n;
		m.iflm_lladdr = const_cast<uint8_t *>(ll.data());
		m.iflm_lladdr_len = uint32_t(ll.size());
		return pimd_iflconfig(&dev, nullptr, 1, &m, out);
	}
	int family(ifl *l, uint8_t af, iff **out, uint64_t flags = 0)
	{
		iff_req r = {};
		r.af = af;
		r.rtbindex = TABLE;
		r.flags = flags;
		return pimd_iffconfig(l, nullptr, 1, &r, out, nullptr);
	}
};
rtb *Pimd::t;

TEST_F(Pimd, UnitsAndFamilies)
{
	ifl *l = nullptr;
	EXPECT_EQ(unit(1, address(7), &l), EPROTONOSUPPORT);
	Bytes cut = address(AF_INET_RT);
	cut.resize(13);
	cut[0] = 13;
	EXPECT_EQ(unit(1, cut, &l), EINVAL);
	ASSERT_EQ(unit(1, address(AF_INET_RT), &l), 0);
	ifl *again = nullptr;
	EXPECT_EQ(unit(1, address(AF_INET6_RT), &again), EADDRINUSE);
	pimd_unit *u = pimd_unit_of(l);
	ASSERT_NE(u, nullptr);
	EXPECT_EQ(l->ifl_encaps, IFT_ENCAPS_PIMD);
	EXPECT_EQ(u->t.cookie.tc_link, IFT_LINK_PIMD);
	EXPECT_EQ(u->decap, nullptr);
	iff *f = nullptr;
	EXPECT_EQ(family(l, 7, &f), EPROTONOSUPPORT);
	ASSERT_EQ(family(l, AF_INET_RT, &f), 0);
	ASSERT_NE(u->decap, nullptr);
	EXPECT_EQ(u->decap->rnh_type, RNH_LOCAL);
	EXPECT_EQ(u->decap->rnh_iff, f);
	EXPECT_EQ(f->iff_mtu, 0xffffffffu);
	// A second family keeps the first one's next hop.
	rnh *first = u->decap;
	iff *f6 = nullptr;
	ASSERT_EQ(family(l, AF_INET6_RT, &f6), 0);
	EXPECT_EQ(u->decap, first);
	// IPv4 takes local addresses; IPv6 has only the Register routes.
	EXPECT_EQ(f->iff_proc->ifa_proc, pimd_ifarequest);
	EXPECT_EQ(f6->iff_proc->ifa_proc, nullptr);
	EXPECT_EQ(f6->iff_proc->rt_proc, f->iff_proc->rt_proc);
	// The unit goes only after its families.
	EXPECT_EQ(pimd_iflconfig(&dev, l, 3, nullptr, nullptr), EBUSY);
	EXPECT_EQ(pimd_iffconfig(l, f6, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(u->decap, nullptr);
	EXPECT_EQ(pimd_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(pimd_iflconfig(&dev, l, 3, nullptr, nullptr), 0);
}

// What arrives at the decapsulation next hop: a Register whose lengths
// hold goes on to its family's input without its two headers, stamped
// with the unit; one of no inner packet, one whose outer length passes
// the packet, an outer fragment or one on a unit without a family is
// refused (42) and counted; a multicast-only family takes groups alone.
TEST_F(Pimd, RegisterInputChecksItsLengths)
{
	ifl *l4 = nullptr, *l6 = nullptr;
	ASSERT_EQ(unit(1, address(AF_INET_RT), &l4), 0);
	ASSERT_EQ(unit(2, address(AF_INET6_RT), &l6), 0);
	iff *f4 = nullptr, *f6 = nullptr;
	ASSERT_EQ(family(l4, AF_INET_RT, &f4), 0);
	ASSERT_EQ(family(l6, AF_INET6_RT, &f6, TUN_IFFF_MCAST_ONLY), 0);
	const Bytes g4 = v4_inner(224), g6 = v6_inner(0xff);
	Bytes padded = v4_register(g4);
	padded.insert(padded.end(), 6, 0xee);	// link padding behind it
	be16_put(&padded[2], uint16_t(padded.size() - 6));
	struct row {
		const char *name;
		ifl *l;
		Bytes pkt;
		int result;
		Bytes inner;	// what input gets, none when refused
	} rows[] = {
		{"IPv4 Register of a group", l4, v4_register(g4), 0, g4},
		{"IPv4 Register of a unicast packet", l4, v4_register(v4_inner(10)), 0, v4_inner(10)},
		{"IPv4 Register behind link padding", l4, padded, 0, g4},
		{"IPv4 Register of nothing", l4, v4_register({}), ENOPROTOOPT, {}},
		{"IPv4 length past the packet", l4, v4_register(g4, 200), ENOPROTOOPT, {}},
		{"IPv4 outer fragment", l4, v4_register(g4, -1, 0x2000), ENOPROTOOPT, {}},
		{"IPv4 header shorter than itself", l4, Bytes(16, 0x45), ENOPROTOOPT, {}},
		{"IPv6 Register of a group", l6, v6_register(g6), 0, g6},
		{"IPv6 Register of 48 bytes", l6, v6_register({}), ENOPROTOOPT, {}},
		{"IPv6 payload length 8", l6, v6_register(g6, 8), ENOPROTOOPT, {}},
		{"IPv6 payload length past the packet", l6, v6_register(g6, 57), ENOPROTOOPT, {}},
		{"IPv6 unicast inside, multicast only", l6, v6_register(v6_inner(0x20)), EHOSTUNREACH,
		    {}},
	};
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		pimd_unit *u = pimd_unit_of(w.l);
		const pimd_stats before = u->st;
		in4.clear();
		in6.clear();
		in_units.clear();
		const int64_t bufs = inettest::mbufs_live();
		EXPECT_EQ(u->decap->rnh_output(u->decap, make_mbuf(w.pkt, 0), 0), w.result);
		EXPECT_EQ(inettest::mbufs_live(), bufs);
		EXPECT_EQ(u->st.in_packets, before.in_packets + 1);
		const auto &got = w.l == l4 ? in4 : in6;
		ASSERT_EQ(got.size(), w.inner.empty() ? 0u : 1u);
		if (!w.inner.empty()) {
			EXPECT_EQ(got[0], w.inner);
			EXPECT_EQ(in_units[0], w.l->ifl_index);
		}
		const bool refused = w.result == ENOPROTOOPT;
		EXPECT_EQ(u->st.in_errors + u->st.in_fragments,
		    before.in_errors + before.in_fragments + (refused ? 1 : 0));
		EXPECT_EQ(u->st.in_unicast, before.in_unicast + (w.result == EHOSTUNREACH ? 1 : 0));
	}
	// Without a family a Register is refused too.
	pimd_unit *u = pimd_unit_of(l4);
	rnh *nh = u->decap;
	rnh_ref(nh);
	ASSERT_EQ(pimd_iffconfig(l4, f4, 3, nullptr, nullptr, nullptr), 0);
	nh->rnh_iff = nullptr;
	const uint64_t errors = u->st.in_errors;
	EXPECT_EQ(pimd_nhinput(nh, make_mbuf(v4_register(g4), 0), 0), ENOPROTOOPT);
	EXPECT_EQ(u->st.in_errors, errors + 1);
	EXPECT_TRUE(in4.empty());
	rnh_unref(nh);
	ASSERT_EQ(pimd_iffconfig(l6, f6, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(pimd_iflconfig(&dev, l4, 3, nullptr, nullptr), 0);
	EXPECT_EQ(pimd_iflconfig(&dev, l6, 3, nullptr, nullptr), 0);
}

// Register routes lead the routing daemon's keys to the unit's
// decapsulation next hop: key lengths 80 to 104 bits, next-hop type 8,
// route type 9; a second add is refused, a change finds the route, a
// delete of none is refused, and the family's delete takes them all.
TEST_F(Pimd, RegisterRoutes)
{
	ifl *l = nullptr;
	ASSERT_EQ(unit(1, address(AF_INET_RT), &l), 0);
	iff *f = nullptr;
	ASSERT_EQ(family(l, AF_INET_RT, &f), 0);
	ASSERT_EQ(itable32_insert(iftable[AF_INET_RT], f, l->ifl_index), 0);
	// The family's information item: the next hop the routes lead to, for
	// a replica to take its index again; none with a delete.
	{
		Bytes b(size_t(pimd_iffinfo(1, f, nullptr, 0)), 0);
		ASSERT_EQ(b.size(), 4u + 12);
		EXPECT_EQ(pimd_iffinfo(1, f, b.data(), 0), int(b.size()));
		uint32_t w[3];
		std::memcpy(w, &b[4], 12);
		EXPECT_EQ(w[0], 5u);
		EXPECT_EQ(w[1], 0u);
		EXPECT_EQ(w[2], pimd_unit_of(l)->decap->rnh_index);
		EXPECT_EQ(pimd_iffinfo(3, f, nullptr, 0), 0);
	}
	const uint8_t key[13] = {198, 51, 100, 7, 192, 0, 2, 1, 103, 0x21, 0, 0, 0};
	struct row {
		const char *name;
		uint16_t plen;
		uint8_t nhtype, type;
		int result;
	} rows[] = {
		{"72 bits", 72, RNH_LOCAL, 9, EADDRNOTAVAIL},
		{"112 bits", 112, RNH_LOCAL, 9, EADDRNOTAVAIL},
		{"a unicast next hop", 80, RNH_UNICAST, 9, EADDRNOTAVAIL},
		{"route type 12 on a master", 80, RNH_LOCAL, 12, EADDRNOTAVAIL},
		{"80 bits", 80, RNH_LOCAL, 9, 0},
		{"104 bits", 104, RNH_LOCAL, 9, 0},
	};
	pimd_unit *u = pimd_unit_of(l);
	for (const row &w : rows) {
		SCOPED_TRACE(w.name);
		rt *r = nullptr;
		ASSERT_EQ(f->iff_proc->rt_proc(t, 1, w.plen, key, w.type, l->ifl_index, w.nhtype, 0,
		    nullptr, &r), w.result);
		if (w.result != 0) {
			EXPECT_EQ(r, nullptr);
			continue;
		}
		ASSERT_NE(r, nullptr);
		EXPECT_EQ(r->rt_nh, u->decap);
		rt *same = nullptr;
		EXPECT_EQ(f->iff_proc->rt_proc(t, 1, w.plen, key, 9, l->ifl_index, RNH_LOCAL, 0,
		    nullptr, &same), EEXIST);
		EXPECT_EQ(f->iff_proc->rt_proc(t, 2, w.plen, key, 9, l->ifl_index, RNH_LOCAL, 0,
		    nullptr, &same), 0);
		EXPECT_EQ(same, r);
	}
	// An interface index that names no family of a PIM unit.
	EXPECT_EQ(f->iff_proc->rt_proc(t, 1, 88, key, 9, l->ifl_index + 1000, RNH_LOCAL, 0, nullptr,
	    nullptr), EINVAL);
	EXPECT_EQ(f->iff_proc->rt_proc(t, 3, 80, key, 9, l->ifl_index, RNH_LOCAL, 0, nullptr,
	    nullptr), 0);
	EXPECT_EQ(f->iff_proc->rt_proc(t, 3, 80, key, 9, l->ifl_index, RNH_LOCAL, 0, nullptr,
	    nullptr), EADDRNOTAVAIL);
	EXPECT_EQ(f->iff_proc->rt_proc(t, 4, 80, key, 9, l->ifl_index, RNH_LOCAL, 0, nullptr,
	    nullptr), EOPNOTSUPP);
	ASSERT_NE(u->routes, nullptr);
	itable32_remove(iftable[AF_INET_RT], l->ifl_index);
	ASSERT_EQ(pimd_iffconfig(l, f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(u->routes, nullptr);
	EXPECT_EQ(t->rtb_ops->rn_find(t, 104, key, 0, 0, 0, 0), nullptr);
	EXPECT_EQ(pimd_iflconfig(&dev, l, 3, nullptr, nullptr), 0);
}

} // namespace
} // namespace pimd_t
