// Control blocks: allocation defaults, lists and release, connect and its
// errors, the exported addresses, inheritance, notification and the list
// entry that carries no kernel address.

#include "pcb_fixture.h"

#include <set>

#include "net/if_var.h"
#include "netinet/in_rtb.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/malloc.h"

namespace pcb_t {

using namespace kernel;
using namespace pcbtest;

// Exercises IPv4 control blocks from allocation through bind and connect to detach and export. A
// sock from the fixture pairs a socket with its block in a pcb_table; most tests set the version
// flag by hand, bind or connect, then read the block's fields and look it up in the table. Failed
// calls must leave the block as it was. Later tests pick the source address through a route
// table's designated unit, its own address or a jail. X serves as the local address and PEER as
// the remote one, both in network order.
const uint32_t X = ip4(10, 63, 0, 1), PEER = ip4(192, 0, 2, 7);

TEST(PcbAlloc, DefaultsListsAndRelease)
{
	pcb_table t;
	// Each allocation takes the next generation number, so the first block gets gen + 1 and the
	// second gen + 2.
	uint64_t gen = t.info.ipi_gencnt;
	{
		// The inner scope ends the sockets before the table is checked for being empty. The count
		// runs 2, 1 after the detach by hand, then 0.
		sock s4(t, udp), s6(t, udp6);
		EXPECT_EQ(t.info.ipi_count, 2u);
		EXPECT_EQ(t.head.first(), s6.inp);	// at the head
		EXPECT_EQ(s4.so.so_pcb, s4.inp);
		EXPECT_EQ(s4.inp->inp_socket, &s4.so);
		EXPECT_EQ(s4.inp->inp_pcbinfo, &t.info);
		EXPECT_EQ(s4.inp->inp_gencnt, gen + 1);
		EXPECT_EQ(s6.inp->inp_gencnt, gen + 2);
		EXPECT_EQ(s4.inp->inp_ip_ttl, 64);
		EXPECT_EQ(s4.inp->inp_ip_mttl, 1);
		EXPECT_EQ(s4.inp->inp_ip_tos, 0);
		EXPECT_EQ(s4.inp->inp_vflag, 0);
		EXPECT_EQ(s4.inp->inp_flags, IN6P_AUTOFLOWLABEL);
		EXPECT_EQ(s6.inp->inp_vflag, INP_IPV6PROTO);
		// net.inet6.ip6.v6only is 0 by default.
		EXPECT_EQ(s6.inp->inp_flags, IN6P_AUTOFLOWLABEL);
		// A fresh IPv4 block has no version flag, as checked above, so it is set before the bind.
		s4.inp->inp_vflag |= INP_IPV4;
		sockaddr_in n = sin4(0, 7300);
		ASSERT_EQ(in_pcbbind(s4.inp, sa(n), &s4.cred), 0);
		ASSERT_NE(s4.inp->inp_phd, nullptr);
		EXPECT_EQ(s4.inp->inp_phd->phd_port, net16(7300));
		in_pcbdetach(s4.inp);
		EXPECT_EQ(s4.so.so_pcb, nullptr);
		EXPECT_EQ(t.info.ipi_count, 1u);
		EXPECT_EQ(in_pcblookup_local(&t.info, 0, net16(7300), MATCH_ANY_ROUTE_TABLE, 255, 1),
		    nullptr);
		// Two allocations brought the counter to gen + 2, so anything higher shows that the detach
		// advanced it too.
		EXPECT_GT(t.info.ipi_gencnt, gen + 2);
	}
	EXPECT_EQ(t.info.ipi_count, 0u);
	EXPECT_TRUE(t.head.empty());
}

TEST(PcbAlloc, AnExhaustedZoneGivesNoBuffers)
{
	uma_zone_t z = uma_zcreate("test_inpcb_full", sizeof(inpcb), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, 0);
	ASSERT_NE(z, nullptr);
	// The test does not rely on exactly one block fitting: it allocates until the zone refuses and
	// compares the table's count with the number that succeeded.
	uma_zone_set_max(z, 1);
	pcb_table t;
	t.info.ipi_zone = z;
	std::vector<inpcb *> got;
	int error = 0;
	socket so[64] = {};
	for (auto &s : so) {
		s.so_proto = &udp.pr;
		if ((error = in_pcballoc(&s, &t.info, "testinp")) != 0)
			break;
		got.push_back(sotoinpcb(&s));
	}
	EXPECT_EQ(error, ENOBUFS);
	EXPECT_EQ(t.info.ipi_count, got.size());
	for (inpcb *inp : got) {
		// These blocks have no fixture object and come from a private zone, so they are released
		// by hand: off the lists first, then the mutex, then the memory.
		in_pcbremlists(inp);
		mtx_destroy(&inp->inp_mtx);
		uma_zfree(z, inp);
	}
}

TEST(PcbConnect, Errors)
{
	pcb_table t;
	// Table 4000 does not exist, and the protocol decides how that shows: TCP reports
	// EHOSTUNREACH, UDP finds no source address and reports EADDRNOTAVAIL. The short address
	// claims 8 bytes where a sockaddr_in has 16.
	struct {
		const char *what;
		proto *p;
		sockaddr_in nam;
		uint16_t rtbl;
		int want;
	} cases[] = {
	    {"port 0", &udp, sin4(PEER, 0), 0, EADDRNOTAVAIL},
	    {"an IPv6 address", &udp, sin4(PEER, 53, AF_INET6), 0, EAFNOSUPPORT},
	    {"a short address", &udp, sin4(PEER, 53, AF_INET, 8), 0, EINVAL},
	    {"TCP in a table that does not exist", &tcp, sin4(PEER, 53), 4000, EHOSTUNREACH},
	    {"no source address", &udp, sin4(PEER, 53), 4000, EADDRNOTAVAIL},
	};
	for (auto &c : cases) {
		sock s(t, *c.p);
		s.inp->inp_vflag |= INP_IPV4;
		s.inp->inp_rtbl_idx = c.rtbl;
		EXPECT_EQ(in_pcbconnect(s.inp, sa(c.nam), &s.cred), c.want) << c.what;
		// A failed connect leaves peer, ports and cached route unset, so the block can be used for
		// another attempt.
		EXPECT_EQ(s.inp->inp_faddr.ia4, 0u) << c.what;
		EXPECT_EQ(s.inp->inp_fport, 0) << c.what;
		EXPECT_EQ(s.inp->inp_lport, 0) << c.what;
		EXPECT_EQ(s.inp->inp_rt, nullptr) << c.what;
	}
}

TEST(PcbConnect, ConnectDisconnectAndTheSameConnectionTwice)
{
	pcb_table t;
	local_addr a{"pcbc0", 0, X};
	// Both sockets need SO_REUSEPORT to bind the same address and port; the conflict must come
	// from the connection, not from the bind.
	sock s1(t, udp, 0, SO_REUSEPORT), s2(t, udp, 0, SO_REUSEPORT);
	sockaddr_in local = sin4(X, 7400), peer = sin4(PEER, 53);
	for (sock *s : {&s1, &s2}) {
		s->inp->inp_vflag |= INP_IPV4;
		ASSERT_EQ(in_pcbbind(s->inp, sa(local), &s->cred), 0);
	}
	ASSERT_EQ(in_pcbconnect(s1.inp, sa(peer), &s1.cred), 0);
	EXPECT_EQ(s1.inp->inp_faddr.ia4, PEER);
	EXPECT_EQ(s1.inp->inp_fport, net16(53));
	// The port was chosen by the bind above, so it is not marked as assigned automatically.
	EXPECT_EQ(s1.inp->inp_flags & INP_ANONPORT, 0u);
	EXPECT_EQ(in_pcblookup_hash(&t.info, PEER, net16(53), X, net16(7400), 0, 0), s1.inp);
	// The second may not make the same connection, and learns who holds it.
	uint32_t laddr = s2.inp->inp_laddr.ia4, faddr = 0;
	uint16_t lport = s2.inp->inp_lport, fport = 0;
	inpcb *conflict = nullptr;
	EXPECT_EQ(in_pcbconnect_setup(s2.inp, sa(peer), &laddr, &lport, &faddr, &fport, &conflict,
		      &s2.cred), EADDRINUSE);
	EXPECT_EQ(conflict, s1.inp);
	EXPECT_EQ(in_pcbconnect(s2.inp, sa(peer), &s2.cred), EADDRINUSE);
	EXPECT_EQ(s2.inp->inp_faddr.ia4, 0u);
	// Disconnected, the first is a bound block again.
	in_pcbdisconnect(s1.inp);
	EXPECT_EQ(s1.inp->inp_faddr.ia4, 0u);
	EXPECT_EQ(in_pcblookup_hash(&t.info, PEER, net16(53), X, net16(7400), 0, 0), nullptr);
	// With the first connection gone, the same pair of addresses and ports is free for the second
	// socket.
	EXPECT_EQ(in_pcbconnect(s2.inp, sa(peer), &s2.cred), 0);
}

TEST(PcbAddresses, LocalAndPeerAddresses)
{
	pcb_table t;
	sock s(t, udp);
	// The fields are written directly because the two calls just report what the block holds; no
	// bind or connect is needed.
	s.inp->inp_laddr.ia4 = X;
	s.inp->inp_lport = net16(7500);
	s.inp->inp_faddr.ia4 = PEER;
	s.inp->inp_fport = net16(53);
	int64_t names = inettest::live(M_SONAME);
	sockaddr *mine = nullptr, *theirs = nullptr;
	ASSERT_EQ(in_setsockaddr(&s.so, &mine, &t.info), 0);
	ASSERT_EQ(in_setpeeraddr(&s.so, &theirs, &t.info), 0);
	auto *m = reinterpret_cast<sockaddr_in *>(mine), *p = reinterpret_cast<sockaddr_in *>(theirs);
	EXPECT_EQ(m->sin_len, 16);
	EXPECT_EQ(m->sin_family, AF_INET);
	EXPECT_EQ(m->sin_addr, X);
	EXPECT_EQ(m->sin_port, net16(7500));
	EXPECT_EQ(p->sin_addr, PEER);
	EXPECT_EQ(p->sin_port, net16(53));
	// The caller owns the returned addresses and must free them with the M_SONAME type, which the
	// count below confirms.
	free(mine, M_SONAME);
	free(theirs, M_SONAME);
	EXPECT_EQ(inettest::live(M_SONAME), names);
	// A socket without a block.
	socket bare = {};
	sockaddr *none = nullptr;
	EXPECT_EQ(in_setsockaddr(&bare, &none, &t.info), ECONNRESET);
	EXPECT_EQ(in_setpeeraddr(&bare, &none, &t.info), ECONNRESET);
	EXPECT_EQ(none, nullptr);
}

TEST(PcbInherit, AcceptedBlocksTakeTheListenersSettings)
{
	pcb_table t;
	sock l(t, tcp), n(t, tcp);
	l.inp->inp_mcast_addr = ip4(10, 0, 0, 9);
	l.inp->in6p_mcast_addr[15] = 7;
	l.inp->inp_ifl_idx = 12;
	l.inp->inp_ip_ttl = 9;
	l.inp->inp_ip_mttl = 3;
	l.inp->inp_ip_tos = 0x10;
	l.inp->inp_ip_p = 4;
	l.inp->inp_rtbl_idx = 6;
	l.inp->inp_vflag |= INP_IPV6;
	const uint8_t flow[4] = {0x6a, 0xbc, 0xde, 0xf1};
	std::memcpy(&l.inp->inp_flow, flow, 4);
	// The high half shows what inheritance does to flags already set: 0xabcd1234 becomes 0x1234,
	// so the low 16 bits survive and the upper bits are cleared.
	n.inp->inp_flags = 0xabcd1234;
	in_pcbinherit(l.inp, n.inp);
	EXPECT_EQ(n.inp->inp_mcast_addr, ip4(10, 0, 0, 9));
	EXPECT_EQ(n.inp->in6p_mcast_addr[15], 7);
	EXPECT_EQ(n.inp->inp_ifl_idx, 12u);
	EXPECT_EQ(n.inp->inp_ip_ttl, 9);
	EXPECT_EQ(n.inp->inp_ip_mttl, 3);
	EXPECT_EQ(n.inp->inp_ip_tos, 0x10);
	EXPECT_EQ(n.inp->inp_ip_p, 4);
	EXPECT_EQ(n.inp->inp_rtbl_idx, 6);
	EXPECT_EQ(n.inp->inp_flags, 0x1234u);
	uint8_t got[4];
	std::memcpy(got, &n.inp->inp_flow, 4);
	// The first byte 0x6a starts with the IPv6 version, 6. Inheritance masks these four bits and
	// keeps the label that follows, ending in 0xf1.
	EXPECT_EQ(got[0], 0x0a);	// without the version
	EXPECT_EQ(got[3], 0xf1);
}

// The callback gets just a block and an error, so its calls are collected here. The vector
// outlives a test and is cleared before use.
std::vector<std::pair<inpcb *, int>> notified;
inpcb *
record_notify(inpcb *inp, int error)
{
	notified.push_back({inp, error});
	return inp;
}

TEST(PcbNotify, EveryIpv4BlockOfThePeer)
{
	pcb_table t;
	sock a(t, udp), b(t, udp), other(t, udp), v6(t, udp6);
	for (sock *s : {&a, &b, &other})
		s->inp->inp_vflag |= INP_IPV4;
	// v6 holds the same peer value but lacks the IPv4 flag, and other has the flag but another
	// peer. Both must be passed over.
	a.inp->inp_faddr.ia4 = b.inp->inp_faddr.ia4 = v6.inp->inp_faddr.ia4 = PEER;
	other.inp->inp_faddr.ia4 = X;
	notified.clear();
	in_pcbnotifyall(&t.info, PEER, EHOSTUNREACH, record_notify);
	ASSERT_EQ(notified.size(), 2u);
	// Compared as a set, since the order in which blocks are visited does not matter.
	std::set<inpcb *> who = {notified[0].first, notified[1].first};
	EXPECT_EQ(who, (std::set<inpcb *>{a.inp, b.inp}));
	EXPECT_EQ(notified[0].second, EHOSTUNREACH);
}

// Every 32-bit word of the record.
std::set<uint32_t>
words(const void *p, size_t n)
{
	std::set<uint32_t> w;
	// A tail shorter than four bytes is left out. The copy through memcpy avoids unaligned reads.
	for (size_t i = 0; i + 4 <= n; i += 4) {
		uint32_t v;
		std::memcpy(&v, static_cast<const uint8_t *>(p) + i, 4);
		w.insert(v);
	}
	return w;
}

TEST(PcbExport, TheListEntryCarriesNoKernelAddress)
{
	pcb_table t;
	local_addr a{"pcbx0", 0, X};
	sock s(t, udp), peer_side(t, udp);
	s.inp->inp_vflag |= INP_IPV4;
	peer_side.inp->inp_vflag |= INP_IPV4;
	sockaddr_in n = sin4(X, 7600);
	ASSERT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), 0);
	ASSERT_EQ(in_pcbbind(peer_side.inp, sa(n), &peer_side.cred), EADDRINUSE);
	// Gives the protocol pointer a real address, so the export has something to clear.
	s.inp->inp_ppcb = &s;
	// Every address the block and its socket hold or point at.
	std::set<uint32_t> kernel_addrs = {uint32_t(uintptr_t(s.inp)), uint32_t(uintptr_t(&s.so)),
	    uint32_t(uintptr_t(&t.info)), uint32_t(uintptr_t(s.inp->inp_phd)),
	    uint32_t(uintptr_t(&s))};
	// Gathers the link and mutex words as they are in memory. Values up to 0xffff are skipped,
	// because a small number could also turn up in the record as an ordinary port or count.
	for (size_t off : {offsetof(inpcb, inp_hash), offsetof(inpcb, inp_list),
		 offsetof(inpcb, inp_portlist), offsetof(inpcb, inp_mtx)})
		for (uint32_t w : words(reinterpret_cast<uint8_t *>(s.inp) + off, 8))
			if (w > 0xffff)
				kernel_addrs.insert(w);
	xinpcb xi;
	// The filler makes a field that the export forgets to write show up as 0xeeeeeeee, not as a
	// harmless zero.
	std::memset(&xi, 0xee, sizeof xi);
	in_pcbtoxinpcb(s.inp, &xi);
	EXPECT_EQ(xi.xi_len, sizeof(xinpcb));
	for (uint32_t w : words(&xi, sizeof xi))
		EXPECT_EQ(kernel_addrs.count(w), 0u) << std::hex << w;
	// The values stay, and the socket and block share one name.
	EXPECT_EQ(xi.xi_inp.inp_lport, net16(7600));
	EXPECT_EQ(xi.xi_inp.inp_laddr.ia4, X);
	EXPECT_EQ(xi.xi_inp.inp_gencnt, s.inp->inp_gencnt);
	EXPECT_EQ(xi.xi_inp.inp_ip_ttl, 64);
	// The generation number stands in for the address in the pointer fields, so a reader can still
	// match a socket with its block.
	EXPECT_EQ(uint32_t(uintptr_t(xi.xi_inp.inp_socket)), uint32_t(s.inp->inp_gencnt));
	EXPECT_EQ(xi.xi_socket.xso_so, uint32_t(s.inp->inp_gencnt));
	EXPECT_EQ(xi.xi_socket.so_pcb, uint32_t(s.inp->inp_gencnt));
	EXPECT_EQ(xi.xi_socket.xso_protocol, 17u);
	EXPECT_EQ(xi.xi_socket.xso_family, uint32_t(AF_INET));
	EXPECT_EQ(xi.xi_inp.inp_ppcb, nullptr);
	EXPECT_EQ(xi.xi_inp.inp_pcbinfo, nullptr);
	EXPECT_EQ(xi.xi_inp.inp_phd, nullptr);
	// A block whose socket has gone exports no socket.
	s.inp->inp_socket = nullptr;
	in_pcbtoxinpcb(s.inp, &xi);
	EXPECT_EQ(xi.xi_inp.inp_socket, nullptr);
	EXPECT_EQ(xi.xi_socket.xso_so, 0u);
	// Put back so that the fixture's cleanup finds the socket again.
	s.inp->inp_socket = &s.so;
}

// A table whose designated unit and own addresses the tests choose.
struct SourceTest : ::testing::Test {
	rtb *tb = make_lr_table(175, "pcb-src", 0);
	nettest::ipv4_unit unit{"pcbs0", &ipnull_procs};
	pcb_table t;
	in_rtb_aux saved = {};
	// Keeps a copy of the table's address data, since tests overwrite it through table_address. A
	// constructor cannot use fatal assertions, so null is tolerated here and the tests assert it
	// themselves.
	SourceTest()
	{
		unit.fam.iff_rtbindex = 175;
		if (tb != nullptr && tb->rtb_afdata != nullptr)
			saved = *static_cast<in_rtb_aux *>(tb->rtb_afdata);
	}
	// The table must stop pointing at objects of the test and get its own data back before it is
	// dropped.
	~SourceTest() override
	{
		if (tb == nullptr)
			return;
		tb->rtb_primary_iff = nullptr;
		tb->rtb_ifa = nullptr;
		if (tb->rtb_afdata != nullptr)
			*static_cast<in_rtb_aux *>(tb->rtb_afdata) = saved;
		EXPECT_EQ(nettest::drop_table(tb), 0);
	}
	void table_address(uint32_t a)
	{
		std::memcpy(static_cast<in_rtb_aux *>(tb->rtb_afdata)->sin_addr, &a, 4);
	}
};

TEST_F(SourceTest, BroadcastLeavesThroughTheDesignatedUnit)
{
	ASSERT_NE(tb, nullptr);
	ASSERT_NE(tb->rtb_afdata, nullptr);
	tb->rtb_primary_iff = &unit.fam;
	sockaddr_in bcast = sin4(ip4(255, 255, 255, 255), 9);
	// Without a source address nothing changes.
	table_address(0);
	sock s(t, udp);
	s.inp->inp_vflag |= INP_IPV4;
	s.inp->inp_rtbl_idx = 175;
	EXPECT_EQ(in_pcbconnect(s.inp, sa(bcast), &s.cred), EADDRNOTAVAIL);
	// The designated unit was available, but the failed connect must not leave the block bound to
	// it.
	EXPECT_EQ(s.inp->inp_ifl_idx, 0u);
	EXPECT_EQ(s.inp->inp_lport, 0);
	table_address(X);
	ASSERT_EQ(in_pcbconnect(s.inp, sa(bcast), &s.cred), 0);
	// On success the block is bound to the designated unit, takes the table's address and gets an
	// automatic port, marked by INP_ANONPORT.
	EXPECT_EQ(s.inp->inp_ifl_idx, unit.unit.ifl_index);
	EXPECT_EQ(s.inp->inp_laddr.ia4, X);
	EXPECT_NE(s.inp->inp_lport, 0);
	EXPECT_NE(s.inp->inp_flags & INP_ANONPORT, 0u);
	// A block bound to another unit of the table keeps its binding.
	nettest::ipv4_unit other{"pcbs1", &ipnull_procs};
	other.fam.iff_rtbindex = 175;
	sock b(t, udp);
	b.inp->inp_vflag |= INP_IPV4;
	b.inp->inp_ifl_idx = other.unit.ifl_index;
	sockaddr_in group = sin4(ip4(224, 0, 0, 9), 9);
	EXPECT_EQ(in_pcbconnect(b.inp, sa(group), &b.cred), 0);
	EXPECT_EQ(b.inp->inp_ifl_idx, other.unit.ifl_index);
	// The binding stays with the other unit, yet the source address still comes from the table.
	EXPECT_EQ(b.inp->inp_laddr.ia4, X);
	in_pcbdetach(b.inp);
}

TEST_F(SourceTest, TheTableAddressOption)
{
	ASSERT_NE(tb, nullptr);
	sockaddr_in peer = sin4(PEER, 53);
	sock s(t, udp, 0, SO_SRCADDR_RTB);
	s.inp->inp_vflag |= INP_IPV4;
	s.inp->inp_rtbl_idx = 175;
	EXPECT_EQ(in_pcbconnect(s.inp, sa(peer), &s.cred), EADDRNOTAVAIL);	// no own address
	ifa own = {};
	const uint32_t mine = ip4(10, 63, 9, 9);
	std::memcpy(own.ifa_addr, &mine, 4);
	// With the option set, the source is the table's own interface address. own lives on the
	// stack, so the pointer is cleared again below.
	tb->rtb_ifa = &own;
	ASSERT_EQ(in_pcbconnect(s.inp, sa(peer), &s.cred), 0);
	EXPECT_EQ(s.inp->inp_laddr.ia4, mine);
	tb->rtb_ifa = nullptr;
	// Without a table the option cannot be served.
	sock n(t, udp, 0, SO_SRCADDR_RTB);
	n.inp->inp_vflag |= INP_IPV4;
	n.inp->inp_rtbl_idx = 4000;
	// A missing table gives EOPNOTSUPP, unlike an existing table without an address, which gave
	// EADDRNOTAVAIL above.
	EXPECT_EQ(in_pcbconnect(n.inp, sa(peer), &n.cred), EOPNOTSUPP);
}

TEST(PcbJail, AJailedSocketUsesTheJailsAddress)
{
	pcb_table t;
	local_addr a{"pcbj0", 0, X}, b{"pcbj1", 0, ip4(10, 63, 0, 2)};
	prison pr = {};
	// The jail keeps its address in host order while the block uses network order, so a bind has
	// to convert it to arrive at X.
	pr.pr_ip = 0x0a3f0001;	// 10.63.0.1, host order
	struct {
		const char *what;
		uint32_t addr;
		int want;
		uint32_t bound;
	} cases[] = {
	    {"the any-address", 0, 0, X},
	    {"the jail's address", X, 0, X},
	    {"loopback", ip4(127, 0, 0, 1), 0, X},
	    {"another local address", ip4(10, 63, 0, 2), EINVAL, 0},
	};
	// Each case binds a port of its own, from 7700 up, so none can collide with another.
	int port = 7700;
	for (auto &c : cases) {
		sock s(t, udp, 1000);
		s.cred.cr_prison = &pr;
		s.inp->inp_vflag |= INP_IPV4;
		sockaddr_in n = sin4(c.addr, port++);
		EXPECT_EQ(in_pcbbind(s.inp, sa(n), &s.cred), c.want) << c.what;
		EXPECT_EQ(s.inp->inp_laddr.ia4, c.bound) << c.what;
	}
	// Connecting unbound binds to the jail's address first.
	sock s(t, udp, 1000);
	s.cred.cr_prison = &pr;
	s.inp->inp_vflag |= INP_IPV4;
	sockaddr_in peer = sin4(PEER, 53);
	ASSERT_EQ(in_pcbconnect(s.inp, sa(peer), &s.cred), 0);
	// Without a bind, the jail and not the route to the peer decides the source address; a port is
	// assigned along with it.
	EXPECT_EQ(s.inp->inp_laddr.ia4, X);
	EXPECT_NE(s.inp->inp_lport, 0);
}

} // namespace pcb_t
