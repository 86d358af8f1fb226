// TCP over IPv6 in one table: the passive open through the SYN cache, the
// active open, data both ways, resets for closed ports and for refused
// packets, and input's checksum and address checks. Segments are built
// here and checked with a checksum of the test's own.

#include "pcb6_fixture.h"

#include "netinet/in_pending.h"
#include "netinet/in_rmx.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/tcp6_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/ucred.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_PCB);
}

namespace tcp6_test {

using namespace kernel;
using namespace inet6test;
using namespace pcb6test;
using tcpstat_t = struct kernel::tcpstat;

constexpr uint8_t FIN = 0x01, SYN = 0x02, RST = 0x04, PSH = 0x08, ACK = 0x10;

// RFC 8200 section 8.1: the ones-complement sum over the pseudo header
// (source, destination, upper-layer length, next header) and the segment.
uint16_t
tcp6_sum(const bytes &pkt)
{
	uint32_t sum = 0;
	auto add = [&](const uint8_t *p, size_t n) {
		for (size_t i = 0; i + 1 < n; i += 2)
			sum += uint32_t(p[i] << 8 | p[i + 1]);
		if (n & 1)
			sum += uint32_t(p[n - 1] << 8);
	};
	const size_t tl = pkt.size() - 40;
	add(&pkt[8], 32);
	uint8_t len[8] = {uint8_t(tl >> 24), uint8_t(tl >> 16), uint8_t(tl >> 8), uint8_t(tl), 0,
	    0, 0, 6};
	add(len, 8);
	add(&pkt[40], tl);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	return uint16_t(~sum);
}

// One segment as the wire carries it.
struct seg {
	addr6 src = PEER, dst = OURS;
	uint16_t sport = 40000, dport = 8080;
	uint32_t seq = 1000, ack = 0;
	uint8_t flags = SYN;
	uint16_t win = 65535;
	bytes opts;	// whole words
	bytes data;
	int sum = -1;	// -1: right

	bytes wire() const
	{
		bytes t(20);
		be16_put(&t[0], sport);
		be16_put(&t[2], dport);
		be32_put(&t[4], seq);
		be32_put(&t[8], ack);
		t[12] = uint8_t((20 + opts.size()) / 4 << 4);
		t[13] = flags;
		be16_put(&t[14], win);
		t.insert(t.end(), opts.begin(), opts.end());
		t.insert(t.end(), data.begin(), data.end());
		ip6_pkt p;
		p.nxt = 6;
		p.src = src;
		p.dst = dst;
		p.payload = t;
		bytes b = p.bytes();
		uint16_t s = sum >= 0 ? uint16_t(sum) : tcp6_sum(b);
		be16_put(&b[56], s);
		return b;
	}
};

// What we sent, read back.
struct out {
	bytes b;
	explicit out(const bytes &raw) : b(raw) {}
	uint8_t nxt() const { return b[6]; }
	uint8_t hlim() const { return b[7]; }
	int plen() const { return be16_get(&b[4]); }
	addr6 src() const { return addr(8); }
	addr6 dst() const { return addr(24); }
	uint16_t sport() const { return be16_get(&b[40]); }
	uint16_t dport() const { return be16_get(&b[42]); }
	uint32_t seq() const { return be32_get(&b[44]); }
	uint32_t ack() const { return be32_get(&b[48]); }
	uint8_t flags() const { return b[53]; }
	int hlen() const { return (b[52] >> 4) * 4; }
	bytes data() const { return bytes(b.begin() + 40 + hlen(), b.end()); }
	bool sum_ok() const { return tcp6_sum(b) == 0; }
	// The MSS option's value, 0 without one.
	int mss() const
	{
		for (int i = 60; i < 40 + hlen();) {
			if (b[size_t(i)] == 0)
				break;
			if (b[size_t(i)] == 1) {
				i++;
				continue;
			}
			if (b[size_t(i)] == 2)
				return be16_get(&b[size_t(i) + 2]);
			i += b[size_t(i) + 1];
		}
		return 0;
	}
	addr6 addr(int at) const
	{
		addr6 a;
		std::memcpy(a.data(), &b[size_t(at)], 16);
		return a;
	}
};

class Tcp6Test : public ::testing::Test {
protected:
	world &w = the_world();
	ucred *root = nullptr;
	std::vector<socket *> open;
	tcpstat_t before = {};

	static void SetUpTestSuite() { socket_suite_boot([] {}); }
	void SetUp() override
	{
		root = make_cred(0);
		before = tcpstat;
		ip6_v6only = 0;
		sent.clear();
	}
	void TearDown() override
	{
		for (socket *so : open)
			if (so->so_pcb != nullptr)
				(void)tcp6_usrreqs.pru_abort(so);
		open.clear();
		crfree(root);
		sent.clear();
	}
	uint32_t rose(uint32_t tcpstat_t::*c) const { return tcpstat.*c - before.*c; }
	socket *attach()
	{
		socket *so = test_socket(&inet6sw[2], root);
		EXPECT_EQ(tcp6_usrreqs.pru_attach(so, 6, nullptr), 0);
		if (inpcb *inp = sotoinpcb(so))
			inp->inp_rtbl_idx = TABLE;
		open.push_back(so);
		return so;
	}
	socket *listener(uint16_t port)
	{
		socket *so = attach();
		sockaddr_in6 s = sin6(ANY, port);
		thread td = {};
		td.td_ucred = root;
		EXPECT_EQ(tcp6_usrreqs.pru_bind(so, sa(s), &td), 0);
		EXPECT_EQ(tcp6_usrreqs.pru_listen(so, &td), 0);
		return so;
	}
	void input(const seg &s)
	{
		mbuf *m = make_mbuf(s.wire(), w.unit.unit.ifl_index);
		int off = 40;
		(void)tcp6_input(&m, &off, 6);
	}
	// The one segment sent since the last call.
	out last()
	{
		EXPECT_FALSE(sent.empty());
		out o(sent.empty() ? bytes(60) : sent.back());
		sent.clear();
		return o;
	}
	// The peer's ACK to port of our SYN-ACK synack, its SYN's sequence 1000.
	static seg ack_of(uint16_t port, const out &synack)
	{
		seg ack;
		ack.dport = port;
		ack.flags = ACK;
		ack.seq = 1001;
		ack.ack = synack.seq() + 1;
		return ack;
	}

	// The connection the peer opens to a listener of ours on port: its SYN,
	// our SYN-ACK, its ACK (kept in *ack_out when asked for), taken off the
	// listener's queue; null when the queue holds none.
	socket *accepted(uint16_t port, seg *ack_out = nullptr)
	{
		socket *ls = listener(port);
		seg syn;
		syn.dport = port;
		input(syn);
		const seg ack = ack_of(port, last());
		input(ack);
		EXPECT_EQ(ls->so_qlen, 1);
		socket *cs = ls->so_comp.first();
		if (cs != nullptr)
			open.push_back(cs);
		if (ack_out != nullptr)
			*ack_out = ack;
		return cs;
	}
	static tcpcb *tcb(socket *so) { return sototcpcb(so); }
	static bytes received(socket *so)
	{
		bytes b(so->so_rcv.sb_cc);
		if (!b.empty())
			m_copydata(so->so_rcv.sb_mb, 0, int(b.size()), b.data());
		return b;
	}
};

// A listener on [::] answers an IPv6 SYN from its SYN cache, completes on
// the ACK, accepts the connection with the peer's IPv6 name, and takes
// the peer's data in order.
TEST_F(Tcp6Test, PassiveOpenAndData)
{
	socket *ls = listener(8080);
	seg syn;
	syn.opts = {2, 4, 0x05, 0xb4};	// MSS 1460
	input(syn);
	out sa = last();
	EXPECT_TRUE(sa.sum_ok());
	EXPECT_EQ(sa.nxt(), 6);
	EXPECT_EQ(sa.src(), OURS);
	EXPECT_EQ(sa.dst(), PEER);
	EXPECT_EQ(sa.sport(), 8080);
	EXPECT_EQ(sa.dport(), 40000);
	EXPECT_EQ(sa.flags(), SYN | ACK);
	EXPECT_EQ(sa.ack(), 1001u);
	EXPECT_EQ(sa.plen(), int(sa.b.size()) - 40);
	EXPECT_EQ(sa.mss(), 1500 - 60);	// the route's unit, less both headers
	EXPECT_EQ(sa.hlim(), ip6_defhlim);

	const seg ack = ack_of(8080, sa);
	input(ack);
	ASSERT_EQ(ls->so_qlen, 1);
	socket *cs = ls->so_comp.first();
	ASSERT_NE(cs, nullptr);
	open.push_back(cs);
	EXPECT_EQ(tcb(cs)->t_state, TCPS_ESTABLISHED);
	EXPECT_EQ(tcb(cs)->t_maxseg, 1440u);
	sockaddr *nam = nullptr;
	ASSERT_EQ(tcp6_usrreqs.pru_accept(cs, &nam), 0);
	sockaddr_in6 peer;
	std::memcpy(&peer, nam, sizeof peer);
	free(nam, M_SONAME);
	EXPECT_EQ(peer.sin6_family, AF_INET6);
	EXPECT_EQ(be16(peer.sin6_port), 40000);
	EXPECT_EQ(std::memcmp(peer.sin6_addr, PEER.data(), 16), 0);

	seg d = ack;
	d.flags = ACK | PSH;
	d.data = {'a', 'b', 'c'};
	input(d);
	EXPECT_EQ(received(cs), (bytes{'a', 'b', 'c'}));
	EXPECT_EQ(tcb(cs)->rcv_nxt, 1004u);
}

// We close first: after the peer's FIN the connection is a time-wait
// record, which answers the peer's retransmitted FIN with an ACK over
// IPv6, from our address and with a right checksum.
TEST_F(Tcp6Test, TimeWaitAnswers)
{
	seg ack;
	socket *cs = accepted(8082, &ack);
	ASSERT_NE(cs, nullptr);
	sent.clear();
	ASSERT_EQ(tcp6_usrreqs.pru_shutdown(cs), 0);
	out fin = last();
	EXPECT_EQ(fin.flags(), FIN | ACK);
	EXPECT_TRUE(fin.sum_ok());
	seg peer_fin = ack;
	peer_fin.flags = FIN | ACK;
	peer_fin.ack = fin.seq() + 1;
	inpcb *inp = sotoinpcb(cs);
	input(peer_fin);
	ASSERT_TRUE(inp->inp_vflag & INP_TIMEWAIT);
	sent.clear();
	input(peer_fin);	// the peer did not hear our ACK
	out again = last();
	EXPECT_TRUE(again.sum_ok());
	EXPECT_EQ(again.flags(), ACK);
	EXPECT_EQ(again.src(), OURS);
	EXPECT_EQ(again.dst(), PEER);
	EXPECT_EQ(again.seq(), fin.seq() + 1);
	EXPECT_EQ(again.ack(), 1002u);
	EXPECT_EQ(again.hlim(), ip6_defhlim);
}

// An administrator names an IPv6 connection of table 0 by its ends: its
// owner's credential, then its drop; a second drop finds nothing.
TEST_F(Tcp6Test, GetcredAndDropByIPv6Ends)
{
	socket *cs = accepted(8081);
	ASSERT_NE(cs, nullptr);
	// Both calls look in table 0 only.
	sotoinpcb(cs)->inp_rtbl_idx = 0;
	sockaddr_in6 ends[2] = {sin6(OURS, 8081), sin6(PEER, 40000)};
	thread td = {};
	td.td_ucred = root;
	xucred x = {};
	size_t len = sizeof x;
	EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet6.tcp6.getcred", &x, &len, ends, sizeof ends,
	    nullptr, 0), 0);
	EXPECT_EQ(x.cr_uid, 0u);
	EXPECT_EQ(len, sizeof x);
	// net.inet.tcp.drop takes the foreign end first, each in a 128-byte slot.
	uint8_t slots[2][128] = {};
	std::memcpy(slots[0], &ends[1], sizeof ends[1]);
	std::memcpy(slots[1], &ends[0], sizeof ends[0]);
	EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet.tcp.drop", nullptr, nullptr, slots,
	    sizeof slots, nullptr, 0), 0);
	EXPECT_EQ(cs->so_pcb, nullptr);
	EXPECT_EQ(cs->so_error, ECONNABORTED);
	EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet.tcp.drop", nullptr, nullptr, slots,
	    sizeof slots, nullptr, 0), ESRCH);
}

// connect to an IPv6 peer sends a SYN from our address; the SYN-ACK
// establishes the connection, and sent data leaves in a well-formed
// segment.
TEST_F(Tcp6Test, ActiveOpenAndSend)
{
	socket *so = attach();
	sockaddr_in6 to = sin6(PEER, 9090);
	thread td = {};
	td.td_ucred = root;
	ASSERT_EQ(tcp6_usrreqs.pru_connect(so, sa(to), &td), 0);
	out syn = last();
	EXPECT_TRUE(syn.sum_ok());
	EXPECT_EQ(syn.flags(), SYN);
	EXPECT_EQ(syn.src(), OURS);
	EXPECT_EQ(syn.dst(), PEER);
	EXPECT_EQ(syn.dport(), 9090);
	EXPECT_EQ(syn.mss(), 1440);
	inpcb *inp = sotoinpcb(so);
	EXPECT_EQ(inp->inp_vflag & (INP_IPV4 | INP_IPV6), INP_IPV6);
	EXPECT_EQ(tcb(so)->t_state, TCPS_SYN_SENT);

	seg sa;
	sa.sport = 9090;
	sa.dport = syn.sport();
	sa.flags = SYN | ACK;
	sa.seq = 5000;
	sa.ack = syn.seq() + 1;
	sa.opts = {2, 4, 0x05, 0xa0};	// MSS 1440
	input(sa);
	EXPECT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
	EXPECT_TRUE(so->so_state & SS_ISCONNECTED);
	out ack = last();
	EXPECT_TRUE(ack.sum_ok());
	EXPECT_EQ(ack.flags(), ACK);
	EXPECT_EQ(ack.ack(), 5001u);

	bytes payload(2000);
	for (size_t i = 0; i < payload.size(); i++)
		payload[i] = uint8_t(i * 7);
	ASSERT_EQ(tcp6_usrreqs.pru_send(so, 0, make_mbuf(payload, 0), nullptr, nullptr, &td), 0);
	ASSERT_FALSE(sent.empty());
	bytes got;
	for (const bytes &b : sent) {
		out o(b);
		EXPECT_TRUE(o.sum_ok());
		EXPECT_LE(int(o.data().size()), 1440);
		EXPECT_EQ(o.seq(), syn.seq() + 1 + got.size());
		bytes d = o.data();
		got.insert(got.end(), d.begin(), d.end());
	}
	EXPECT_EQ(bytes(payload.begin(), payload.begin() + long(got.size())), got);
	EXPECT_GE(got.size(), 1440u);
	sent.clear();

	// The peer's name reads as IPv6.
	sockaddr *nam = nullptr;
	ASSERT_EQ(tcp6_usrreqs.pru_peeraddr(so, &nam), 0);
	EXPECT_EQ(nam->sa_family, AF_INET6);
	free(nam, M_SONAME);
}

// A packet too big quoting data in flight lowers the route's MTU and the
// connection's segment size and sends again (a peer of its own: the MTU
// stays on its host route), never below the minimum MTU and never
// locking it; one quoting a sequence number outside the flight is
// ignored and counted, and leaves the route alone, as does one that
// offers no smaller MTU.
TEST_F(Tcp6Test, PacketTooBig)
{
	socket *so = attach();
	sockaddr_in6 to = sin6(FOREIGN, 9191);
	thread td = {};
	td.td_ucred = root;
	ASSERT_EQ(tcp6_usrreqs.pru_connect(so, sa(to), &td), 0);
	out syn = last();
	seg synack;
	synack.src = FOREIGN;
	synack.sport = 9191;
	synack.dport = syn.sport();
	synack.flags = SYN | ACK;
	synack.seq = 7000;
	synack.ack = syn.seq() + 1;
	synack.opts = {2, 4, 0x05, 0xa0};
	input(synack);
	ASSERT_EQ(tcb(so)->t_state, TCPS_ESTABLISHED);
	sent.clear();	// the handshake's ACK
	ASSERT_EQ(tcb(so)->t_maxseg, 1440u);
	bytes payload(1440, 0x5a);
	ASSERT_EQ(tcp6_usrreqs.pru_send(so, 0, make_mbuf(payload, 0), nullptr, nullptr, &td), 0);
	ASSERT_EQ(sent.size(), 1u);
	const bytes quoted = sent.back();
	sent.clear();

	// ICMPv6's record of the quoted segment, its sequence number s.
	auto notice = [&](uint32_t s, uint32_t mtu) {
		bytes q(quoted.begin(), quoted.begin() + 48);
		be32_put(&q[44], s);
		mbuf *m = make_mbuf(q, w.unit.unit.ifl_index);
		sockaddr_in6 dst = sin6(FOREIGN, 0), src = sin6(OURS, 0);
		ip6ctlparam p = {m, q.data(), 40, &src, &mtu};
		tcp6_ctlinput(PRC_MSGSIZE, sa(dst), &p);
		m_freem(m);
	};
	in_rmx_metrics *mx = in_rt_metrics(sotoinpcb(so)->inp_rt);
	ASSERT_NE(mx, nullptr);
	const uint32_t path = mx->rmx_mtu;
	const uint32_t in_flight = syn.seq() + 1, beyond = syn.seq() + 1 + 5000;
	struct {
		const char *what;
		uint32_t seq, mtu;
		bool taken;
		uint32_t path_after, maxseg_after;
	} cases[] = {
	    {"outside the flight", beyond, 1280, false, path, 1440},
	    {"outside the flight, below the minimum", beyond, 1000, false, path, 1440},
	    {"in flight, below the minimum: the minimum", in_flight, 1000, true, 1280, 1220},
	    {"in flight, no smaller", in_flight, 1400, false, 1280, 1220},
	    {"in flight, the minimum again", in_flight, 600, false, 1280, 1220},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		before = tcpstat;
		notice(c.seq, c.mtu);
		EXPECT_EQ(rose(&tcpstat_t::tcps_icmpignored), c.taken ? 0u : 1u);
		EXPECT_EQ(rose(&tcpstat_t::tcps_mturesent), c.taken ? 1u : 0u);
		EXPECT_EQ(mx->rmx_mtu, c.path_after);
		EXPECT_EQ(mx->rmx_locks & RTV_MTU, 0u);
		EXPECT_EQ(tcb(so)->t_maxseg, c.maxseg_after);
		EXPECT_EQ(sent.empty(), !c.taken);
		if (!c.taken)
			continue;
		out again(sent.front());
		EXPECT_TRUE(again.sum_ok());
		EXPECT_EQ(again.seq(), syn.seq() + 1);
		EXPECT_EQ(again.data().size(), 1220u);
		EXPECT_LE(again.b.size(), 1280u);
	}
}

// The socket calls' refusals over IPv6.
TEST_F(Tcp6Test, ConnectRefusals)
{
	const addr6 group = a6({0xff05, 0, 0, 0, 0, 0, 1, 3});
	thread td = {};
	td.td_ucred = root;
	socket *so = attach();
	sockaddr_in6 g = sin6(group, 80);
	EXPECT_EQ(tcp6_usrreqs.pru_connect(so, sa(g), &td), EAFNOSUPPORT);
	EXPECT_EQ(tcp6_usrreqs.pru_bind(so, sa(g), &td), EAFNOSUPPORT);
	sockaddr_in6 shortname = sin6(PEER, 80);
	shortname.sin6_len = 16;
	EXPECT_EQ(tcp6_usrreqs.pru_connect(so, sa(shortname), &td), EINVAL);
	ip6_v6only = 1;
	socket *only = attach();
	sockaddr_in6 m = sin6(mapped(192, 0, 2, 1), 80);
	EXPECT_EQ(tcp6_usrreqs.pru_connect(only, sa(m), &td), EINVAL);
	EXPECT_TRUE(sent.empty());
}

// A segment no socket takes is answered by a reset from the address it
// was sent to, unless it is itself a reset or cannot be trusted.
TEST_F(Tcp6Test, ResetsForClosedPorts)
{
	struct row {
		const char *what;
		seg s;
		bool answered;
		uint8_t flags;
		uint32_t seq, ack;
		uint32_t tcpstat_t::*counter;
	};
	seg syn;
	syn.dport = 7;
	seg acked = syn;
	acked.flags = ACK;
	acked.ack = 777;
	acked.data = {1, 2, 3, 4};
	seg rst = syn;
	rst.flags = RST;
	seg bad = syn;
	bad.sum = 0x1234;
	seg unspec = syn;
	unspec.src = ANY;
	seg group = syn;
	group.dst = a6({0xff02, 0, 0, 0, 0, 0, 0, 1});
	const row rows[] = {
	    {"syn", syn, true, RST | ACK, 0, 1001, nullptr},
	    {"ack with data", acked, true, RST, 777, 0, nullptr},
	    {"reset", rst, false, 0, 0, 0, nullptr},
	    {"wrong checksum", bad, false, 0, 0, 0, &tcpstat_t::tcps_rcvbadsum},
	    {"from ::", unspec, false, 0, 0, 0, &tcpstat_t::tcps_addrdrop},
	    {"to a group", group, false, 0, 0, 0, &tcpstat_t::tcps_addrdrop},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		before = tcpstat;
		sent.clear();
		input(r.s);
		if (r.counter != nullptr)
			EXPECT_EQ(rose(r.counter), 1u);
		if (!r.answered) {
			EXPECT_TRUE(sent.empty());
			continue;
		}
		out o = last();
		EXPECT_TRUE(o.sum_ok());
		EXPECT_EQ(o.src(), OURS);
		EXPECT_EQ(o.dst(), PEER);
		EXPECT_EQ(o.sport(), 7);
		EXPECT_EQ(o.dport(), 40000);
		EXPECT_EQ(o.flags(), r.flags);
		EXPECT_EQ(o.seq(), r.seq);
		EXPECT_EQ(o.ack(), r.ack);
		EXPECT_TRUE(o.data().empty());
		EXPECT_EQ(rose(&tcpstat_t::tcps_sndrst), 1u);
	}
}

// The reset a filter answers a refused IPv6 packet with: none to or from
// a group, the unspecified address, or a mapped or compatible address
// embedding a group or the broadcast address; extension headers in front
// of the segment are left out of the answer.
TEST_F(Tcp6Test, FilterResets)
{
	seg syn;
	syn.dport = 23;
	const struct {
		const char *what;
		addr6 src, dst;
		bool answered;
	} rows[] = {
	    {"unicast", PEER, OURS, true},
	    {"to a group", PEER, a6({0xff05, 0, 0, 0, 0, 0, 1, 3}), false},
	    {"from ::", ANY, OURS, false},
	    {"mapped group source", mapped(224, 0, 0, 1), OURS, false},
	    {"compatible broadcast destination", PEER, a6({0, 0, 0, 0, 0, 0, 0xffff, 0xffff}),
		false},
	    {"compatible group source", a6({0, 0, 0, 0, 0, 0, 0xe000, 1}), OURS, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		seg s = syn;
		s.src = r.src;
		s.dst = r.dst;
		sent.clear();
		tcp_sendreset(make_mbuf(s.wire(), w.unit.unit.ifl_index), 40);
		if (!r.answered) {
			EXPECT_TRUE(sent.empty());
			continue;
		}
		out o = last();
		EXPECT_TRUE(o.sum_ok());
		EXPECT_EQ(o.flags(), RST | ACK);
		EXPECT_EQ(o.ack(), 1001u);
		EXPECT_EQ(o.src(), r.dst);
	}
	// A destination-options header in front: the reset has none.
	bytes b = syn.wire();
	b[6] = 60;
	const bytes dest = {6, 0, 1, 4, 0, 0, 0, 0};
	b.insert(b.begin() + 40, dest.begin(), dest.end());
	be16_put(&b[4], uint16_t(b.size() - 40));
	sent.clear();
	tcp_sendreset(make_mbuf(b, w.unit.unit.ifl_index), 48);
	out o = last();
	EXPECT_EQ(o.nxt(), 6);
	EXPECT_TRUE(o.sum_ok());
	EXPECT_EQ(o.sport(), 23);
	EXPECT_EQ(o.flags(), RST | ACK);
}

} // namespace tcp6_test
