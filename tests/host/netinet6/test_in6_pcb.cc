// IPv6 control blocks and UDP over IPv6 in one table: bind's refusals and
// its conflicts with IPv4 holders, ephemeral ports, connect's errors and
// flow label, source choice and hop limits, the v4-mapped requests and
// addresses, and UDP input and output on a link that keeps what it sends.

#include "pcb6_fixture.h"

#include <set>

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/udp/udp_var.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/icmp6_hook.h"
#include "netinet6/in6_addr.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/ip6_pktopts.h"
#include "netinet6/ip6_view.h"
#include "netinet6/udp6_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_PCB);
}

namespace in6_pcb_test {

using namespace kernel;
using namespace inet6test;
using namespace pcb6test;
using udpstat_t = struct kernel::udpstat;

protosw *udp4_row();

class In6PcbTest : public ::testing::Test {
protected:
	world &w = the_world();
	ucred *root = nullptr, *user = nullptr, *other = nullptr;
	std::vector<socket *> open;
	udpstat_t before = {};

	static void SetUpTestSuite() { socket_suite_boot([] {}); }
	void SetUp() override
	{
		root = make_cred(0);
		user = make_cred(1001);
		other = make_cred(1002);
		before = udpstat;
		ip6_v6only = 0;
		sent.clear();
		sent_mflags.clear();
	}
	void TearDown() override
	{
		while (!open.empty())
			close(open.back());
		crfree(root);
		crfree(user);
		crfree(other);
		EXPECT_EQ(udbinfo.ipi_count, 0u);
	}
	socket *attach6(ucred *cr = nullptr, bool v6only = false)
	{
		socket *so = test_socket(&inet6sw[1], cr != nullptr ? cr : root);
		ip6_v6only = v6only ? 1 : 0;
		EXPECT_EQ(udp6_usrreqs.pru_attach(so, 17, nullptr), 0);
		ip6_v6only = 0;
		if (inpcb *inp = sotoinpcb(so))
			inp->inp_rtbl_idx = TABLE;
		open.push_back(so);
		return so;
	}
	// An IPv4 UDP socket in the same table of blocks.
	socket *attach4(ucred *cr)
	{
		socket *so = test_socket(udp4_row(), cr);
		EXPECT_EQ(udp_usrreqs.pru_attach(so, 17, nullptr), 0);
		if (inpcb *inp = sotoinpcb(so))
			inp->inp_rtbl_idx = TABLE;
		open.push_back(so);
		return so;
	}
	void close(socket *so)
	{
		std::erase(open, so);
		test_socket_close(so);
	}
	int bind6(socket *so, const addr6 &a, uint16_t port, ucred *cr = nullptr)
	{
		sockaddr_in6 s = sin6(a, port);
		thread td = {};
		td.td_ucred = cr != nullptr ? cr : so->so_cred;
		return udp6_usrreqs.pru_bind(so, sa(s), &td);
	}
	static std::vector<bytes> queued(socket *so)
	{
		std::vector<bytes> out;
		for (mbuf *r = so->so_rcv.sb_mb; r != nullptr; r = r->nextpkt) {
			bytes d;
			for (mbuf *m = r; m != nullptr; m = m->next)
				if (m->type == MT_DATA || m->type == MT_HEADER)
					d.insert(d.end(), m->data, m->data + m->len);
			out.push_back(d);
		}
		return out;
	}
	static sockaddr_in6 sender(socket *so)
	{
		sockaddr_in6 s = {};
		mbuf *r = so->so_rcv.sb_mb;
		if (r != nullptr && r->type == MT_SONAME)
			std::memcpy(&s, r->data, std::min<size_t>(sizeof s, size_t(r->len)));
		return s;
	}
	uint32_t rose(uint32_t udpstat_t::*c) const { return udpstat.*c - before.*c; }
	int send(socket *so, const bytes &data, sockaddr_in6 *to, mbuf *control = nullptr)
	{
		mbuf *m = make_mbuf(data, 0);
		thread td = {};
		td.td_ucred = so->so_cred;
		return udp6_usrreqs.pru_send(so, 0, m, to != nullptr ? sa(*to) : nullptr, control, &td);
	}
};

// IPv4's UDP row of the protocol switch.
protosw *
udp4_row()
{
	for (protosw &p : inetsw)
		if (p.pr_type == SOCK_DGRAM && p.pr_protocol == 17)
			return &p;
	return nullptr;
}

// A UDP datagram from the peer to our address, its checksum right unless
// told otherwise.
mbuf *
datagram(uint16_t sport, uint16_t dport, const bytes &data, int ulen_delta = 0, int sum = -1,
    uint32_t ifl = 0, const addr6 &dst = OURS)
{
	bytes u(8);
	be16_put(&u[0], sport);
	be16_put(&u[2], dport);
	be16_put(&u[4], uint16_t(8 + int(data.size()) + ulen_delta));
	u.insert(u.end(), data.begin(), data.end());
	ip6_pkt p;
	p.src = PEER;
	p.dst = dst;
	p.payload = u;
	mbuf *m = make_mbuf(p.bytes(), ifl);
	uint16_t c = in6_cksum(m, 17, 40, uint32_t(u.size()));
	uint16_t v = sum >= 0 ? uint16_t(sum) : c == 0 ? 0xffff : c;
	uint8_t w[2];
	be16_put(w, v);
	m_copyback(m, 46, 2, reinterpret_cast<const char *>(w));
	return m;
}

int
input(mbuf *m)
{
	int off = 40;
	return udp6_input(&m, &off, 17);
}

// An IPv4 UDP datagram from 192.0.2.7 port 4444 to 192.0.2.1, checksum 0
// (none, as IPv4 allows), as udp_input takes it.
mbuf *
datagram4(uint16_t dport, const bytes &data)
{
	bytes b(20 + 8, 0);
	b[0] = 0x45;
	b[8] = 64;
	b[9] = 17;
	const uint8_t src[4] = {192, 0, 2, 7}, dst[4] = {192, 0, 2, 1};
	std::memcpy(&b[12], src, 4);
	std::memcpy(&b[16], dst, 4);
	be16_put(&b[20], 4444);
	be16_put(&b[22], dport);
	be16_put(&b[24], uint16_t(8 + data.size()));
	b.insert(b.end(), data.begin(), data.end());
	be16_put(&b[2], uint16_t(b.size()));
	return make_mbuf(b, 0);
}

TEST_F(In6PcbTest, BindTable)
{
	struct row {
		const char *what;
		addr6 addr;
		uint16_t port;
		bool as_user;
		int len, family;
		int error;
	} rows[] = {
	    {"any, port 80, as a user", ANY, 80, true, 28, AF_INET6, EACCES},
	    {"any, port 1024, as a user", ANY, 1024, true, 28, AF_INET6, 0},
	    {"any, port 80, as root", ANY, 80, false, 28, AF_INET6, 0},
	    {"our address", OURS, 7001, true, 28, AF_INET6, 0},
	    {"an address not ours", FOREIGN, 7002, true, 28, AF_INET6, EADDRNOTAVAIL},
	    {"a group", a6({0xff05, 0, 0, 0, 0, 0, 1, 3}), 7003, true, 28, AF_INET6, 0},
	    {"a short address", OURS, 7004, true, 16, AF_INET6, EINVAL},
	    {"an IPv4 family", OURS, 7005, true, 28, AF_INET, EAFNOSUPPORT},
	};
	int saved = ipport_reservedhigh;
	ipport_reservedhigh = 2000;	// the IPv4 reserved range does not apply
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		socket *so = attach6(r.as_user ? user : root);
		sockaddr_in6 s = sin6(r.addr, r.port);
		s.sin6_len = uint8_t(r.len);
		s.sin6_family = uint8_t(r.family);
		thread td = {};
		td.td_ucred = so->so_cred;
		EXPECT_EQ(udp6_usrreqs.pru_bind(so, sa(s), &td), r.error);
		inpcb *inp = sotoinpcb(so);
		if (r.error == 0) {
			EXPECT_EQ(be16(inp->inp_lport), r.port);
			EXPECT_EQ(std::memcmp(in6p_laddr(inp), r.addr.data(), 16), 0);
		} else {
			EXPECT_EQ(inp->inp_lport, 0);
			EXPECT_TRUE(in6_is_unspecified(in6p_laddr(inp)));
		}
		close(so);
	}
	ipport_reservedhigh = saved;
}

TEST_F(In6PcbTest, BindTwiceAndReuse)
{
	socket *a = attach6();
	ASSERT_EQ(bind6(a, ANY, 6000), 0);
	EXPECT_EQ(bind6(a, ANY, 6001), EINVAL);
	socket *b = attach6();
	EXPECT_EQ(bind6(b, ANY, 6000), EADDRINUSE);
	// Both asking to share a port may.
	socket *c = attach6(), *d = attach6();
	c->so_options |= SO_REUSEPORT;
	d->so_options |= SO_REUSEPORT;
	EXPECT_EQ(bind6(c, ANY, 6100), 0);
	EXPECT_EQ(bind6(d, ANY, 6100), 0);
}

// A socket that may carry IPv4 and binds :: conflicts with another user's
// IPv4 socket on 0.0.0.0 and the port; an IPv6-only one does not.
TEST_F(In6PcbTest, DualStackConflictsWithIPv4)
{
	socket *v4 = attach4(other);
	sockaddr_in s4 = {};
	s4.sin_len = sizeof s4;
	s4.sin_family = AF_INET;
	s4.sin_port = be16(5000);
	thread td = {};
	td.td_ucred = other;
	ASSERT_EQ(udp_usrreqs.pru_bind(v4, reinterpret_cast<sockaddr *>(&s4), &td), 0);
	socket *dual = attach6(user);
	EXPECT_EQ(bind6(dual, ANY, 5000), EADDRINUSE);
	socket *only = attach6(user, true);
	EXPECT_EQ(bind6(only, ANY, 5000), 0);
}

TEST_F(In6PcbTest, EphemeralPorts)
{
	int first = ipport_firstauto, last = ipport_lastauto, rnd = ipport_randomized;
	ipport_randomized = 0;	// IPv6 starts at random whatever this says
	ipport_firstauto = 40000;
	ipport_lastauto = 40999;
	std::set<uint16_t> seen;
	for (int i = 0; i < 8; i++) {
		socket *so = attach6();
		ASSERT_EQ(udp6_usrreqs.pru_bind(so, nullptr, nullptr), 0);
		inpcb *inp = sotoinpcb(so);
		int p = be16(inp->inp_lport);
		EXPECT_GE(p, 40000);
		EXPECT_LE(p, 40999);
		EXPECT_TRUE(inp->inp_flags & INP_ANONPORT);
		seen.insert(uint16_t(p));
	}
	EXPECT_EQ(seen.size(), 8u);
	// Random starts, not a counter: eight in a row would be rare.
	EXPECT_GT(*seen.rbegin() - *seen.begin(), 7);
	// A one-port range is refused and leaves the block unbound.
	ipport_firstauto = ipport_lastauto = 41000;
	socket *so = attach6();
	sockaddr_in6 s = sin6(OURS, 0);
	thread td = {};
	td.td_ucred = root;
	EXPECT_EQ(udp6_usrreqs.pru_bind(so, sa(s), &td), EADDRNOTAVAIL);
	EXPECT_TRUE(in6_is_unspecified(in6p_laddr(sotoinpcb(so))));
	EXPECT_EQ(sotoinpcb(so)->inp_lport, 0);
	// A full range is refused too.
	ipport_firstauto = 42000;
	ipport_lastauto = 42001;
	socket *x = attach6(), *y = attach6(), *z = attach6();
	EXPECT_EQ(udp6_usrreqs.pru_bind(x, nullptr, nullptr), 0);
	EXPECT_EQ(udp6_usrreqs.pru_bind(y, nullptr, nullptr), 0);
	EXPECT_EQ(udp6_usrreqs.pru_bind(z, nullptr, nullptr), EADDRNOTAVAIL);
	ipport_firstauto = first;
	ipport_lastauto = last;
	ipport_randomized = rnd;
}

TEST_F(In6PcbTest, ConnectTable)
{
	struct row {
		const char *what;
		sockaddr_in6 to;
		int error;
	} rows[] = {
	    {"port 0", sin6(PEER, 0), EADDRNOTAVAIL},
	    {"IPv4 family", [] { auto s = sin6(PEER, 53); s.sin6_family = AF_INET; return s; }(),
		EAFNOSUPPORT},
	    {"short", [] { auto s = sin6(PEER, 53); s.sin6_len = 16; return s; }(), EINVAL},
	    {"the peer", sin6(PEER, 53), 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		socket *so = attach6(nullptr, true);
		sockaddr_in6 to = r.to;
		EXPECT_EQ(udp6_usrreqs.pru_connect(so, sa(to), nullptr), r.error);
		inpcb *inp = sotoinpcb(so);
		if (r.error == 0) {
			EXPECT_EQ(std::memcmp(in6p_faddr(inp), PEER.data(), 16), 0);
			EXPECT_EQ(std::memcmp(in6p_laddr(inp), OURS.data(), 16), 0);
			EXPECT_NE(inp->inp_lport, 0);
			EXPECT_TRUE(so->so_state & SS_ISCONNECTED);
			EXPECT_EQ(udp6_usrreqs.pru_connect(so, sa(to), nullptr), EISCONN);
		} else {
			EXPECT_TRUE(in6_is_unspecified(in6p_faddr(inp)));
		}
		close(so);
	}
}

TEST_F(In6PcbTest, FlowLabelOnConnectClearedOnDisconnect)
{
	socket *so = attach6();
	inpcb *inp = sotoinpcb(so);
	inp->inp_flags |= IN6P_AUTOFLOWLABEL;
	inp->inp_flow = 0;
	sockaddr_in6 to = sin6(PEER, 53);
	// A random label is non-zero nearly always; try a few to be sure.
	uint32_t label = 0;
	for (int i = 0; i < 4 && label == 0; i++) {
		ASSERT_EQ(udp6_usrreqs.pru_connect(so, sa(to), nullptr), 0);
		label = be32(inp->inp_flow) & IPV6_FLOWLABEL_MASK_H;
		if (label == 0)
			ASSERT_EQ(udp6_usrreqs.pru_disconnect(so), 0);
	}
	EXPECT_NE(label, 0u);
	EXPECT_EQ(udp6_usrreqs.pru_disconnect(so), 0);
	EXPECT_EQ(be32(inp->inp_flow) & IPV6_FLOWLABEL_MASK_H, 0u);
	EXPECT_TRUE(in6_is_unspecified(in6p_faddr(inp)));
	EXPECT_TRUE(in6_is_unspecified(in6p_laddr(inp)));
	EXPECT_FALSE(so->so_state & SS_ISCONNECTED);
	EXPECT_EQ(udp6_usrreqs.pru_disconnect(so), ENOTCONN);
}

TEST_F(In6PcbTest, SourceSelection)
{
	socket *so = attach6();
	inpcb *inp = sotoinpcb(so);
	int error = -1;
	struct row {
		const char *what;
		addr6 dst;
		addr6 pktinfo;		// packet information's address (none: all zero)
		bool with_pktinfo;
		uint32_t bound_ifl;	// 0 none; 1: a unit without IPv6 family
		const uint8_t *want;	// null: refused
		int error;
	} rows[] = {
	    {"the table's primary", PEER, {}, false, 0, OURS.data(), 0},
	    {"packet information not local: ignored", PEER, FOREIGN, true, 0, OURS.data(), 0},
	    {"packet information local", PEER, OURS, true, 0, OURS.data(), 0},
	    {"link-local on a unit without IPv6", a6({0xfe80, 0, 0, 0, 0, 0, 0, 5}), {}, false, 1,
		nullptr, ENXIO},
	};
	ipv6_unit plain("pcb6plain0", TABLE);
	itable32_remove(iftable[AF_INET6_RT], plain.unit.ifl_index);
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		ip6_pktopts o;
		ip6_initpktopts(&o);
		in6_pktinfo pi = {};
		std::memcpy(pi.ipi6_addr, r.pktinfo.data(), 16);
		if (r.with_pktinfo)
			o.ip6po_pktinfo = &pi;
		inp->inp_ifl_idx = r.bound_ifl != 0 ? plain.unit.ifl_index : 0;
		sockaddr_in6 d = sin6(r.dst, 53);
		const uint8_t *src = in6_selectsrc(&d, inp, &o, &error);
		if (r.want == nullptr) {
			EXPECT_EQ(src, nullptr);
			EXPECT_EQ(error, r.error);
		} else {
			ASSERT_NE(src, nullptr) << error;
			EXPECT_EQ(std::memcmp(src, r.want, 16), 0);
		}
	}
	inp->inp_ifl_idx = 0;
	EXPECT_EQ(itable32_insert(iftable[AF_INET6_RT], &plain.fam, plain.unit.ifl_index), 0);
	// A bound local address wins over everything.
	ASSERT_EQ(bind6(so, OURS, 7100), 0);
	sockaddr_in6 d = sin6(PEER, 53);
	EXPECT_EQ(in6_selectsrc(&d, inp, nullptr, &error), in6p_laddr(inp));
}

TEST_F(In6PcbTest, HopLimits)
{
	socket *so = attach6();
	inpcb *inp = sotoinpcb(so);
	EXPECT_EQ(in6_selecthlim(inp, 0), ip6_defhlim);
	// A unit that is no Ethernet takes the default.
	EXPECT_EQ(in6_selecthlim(inp, w.unit.unit.ifl_index), ip6_defhlim);
	inp->in6p_hops = 7;
	EXPECT_EQ(in6_selecthlim(inp, w.unit.unit.ifl_index), 7);
}

TEST_F(In6PcbTest, MappedAddresses)
{
	// A v4-mapped bind makes an IPv4 block whose name reads back mapped.
	socket *so = attach6();
	ASSERT_EQ(bind6(so, mapped(0, 0, 0, 0), 5300), 0);
	inpcb *inp = sotoinpcb(so);
	EXPECT_EQ(inp->inp_vflag & (INP_IPV4 | INP_IPV6), INP_IPV4);
	sockaddr *nam = nullptr;
	ASSERT_EQ(udp6_usrreqs.pru_sockaddr(so, &nam), 0);
	ASSERT_EQ(nam->sa_len, 28);
	sockaddr_in6 got;
	std::memcpy(&got, nam, sizeof got);
	EXPECT_EQ(got.sin6_family, AF_INET6);
	EXPECT_EQ(be16(got.sin6_port), 5300);
	EXPECT_EQ(std::memcmp(got.sin6_addr, mapped(0, 0, 0, 0).data(), 16), 0);
	free(nam, M_SONAME);
	// An IPv6 block's name is its own.
	socket *six = attach6();
	ASSERT_EQ(bind6(six, OURS, 5301), 0);
	ASSERT_EQ(udp6_usrreqs.pru_sockaddr(six, &nam), 0);
	std::memcpy(&got, nam, sizeof got);
	EXPECT_EQ(std::memcmp(got.sin6_addr, OURS.data(), 16), 0);
	free(nam, M_SONAME);
	EXPECT_EQ(sotoinpcb(six)->inp_vflag & (INP_IPV4 | INP_IPV6), INP_IPV6);
}

// An IPv4 datagram to a socket that carries IPv4 arrives from the sender's
// v4-mapped address.
TEST_F(In6PcbTest, IPv4DatagramSeenMapped)
{
	socket *so = attach6();
	ASSERT_EQ(bind6(so, ANY, 5350), 0);
	udp_input(datagram4(5350, bytes{'v', '4', '!'}), 20);
	ASSERT_EQ(queued(so).size(), 1u);
	EXPECT_EQ(queued(so)[0], (bytes{'v', '4', '!'}));
	sockaddr_in6 from = sender(so);
	EXPECT_EQ(from.sin6_len, 28);
	EXPECT_EQ(from.sin6_family, AF_INET6);
	EXPECT_EQ(be16(from.sin6_port), 4444);
	EXPECT_EQ(std::memcmp(from.sin6_addr, mapped(192, 0, 2, 7).data(), 16), 0);
}

// The control messages of an IPv4 datagram to an IPv6 socket are the IPv6
// routine's: the timestamp alone, whatever IPv6 information the socket
// asked for (an IPv4 header has none of it); the socket's flags stay.
TEST_F(In6PcbTest, IPv4DatagramControlMessagesOfAnIPv6Socket)
{
	struct row {
		const char *what;
		std::vector<int> options;	// level 41, value 1
		bool timestamp;
		size_t messages;
	} rows[] = {
	    {"packet info and traffic class, with a timestamp", {36, 57}, true, 1},
	    {"hop limit and the arrival table, no timestamp", {37, 68}, false, 0},
	    {"nothing asked for but the timestamp", {}, true, 1},
	};
	uint16_t port = 5360;
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		socket *so = attach6();
		ASSERT_EQ(bind6(so, ANY, port), 0);
		for (int name : c.options) {
			int one = 1;
			sockopt o = {SOPT_SET, 41, name, &one, sizeof one, nullptr};
			ASSERT_EQ(ip6_ctloutput(so, &o), 0) << name;
		}
		if (c.timestamp)
			so->so_options |= SO_TIMESTAMP;
		const uint32_t flags = sotoinpcb(so)->inp_flags;
		udp_input(datagram4(port, bytes(2, 0)), 20);
		ASSERT_EQ(queued(so).size(), 1u);
		std::vector<std::array<uint32_t, 3>> got;	// length, level, type
		for (mbuf *m = so->so_rcv.sb_mb; m != nullptr; m = m->next) {
			if (m->type != MT_CONTROL)
				continue;
			for (int at = 0; at + 12 <= m->len;) {
				std::array<uint32_t, 3> h;
				std::memcpy(h.data(), m->data + at, 12);
				got.push_back(h);
				if (h[0] < 12)
					break;
				at += int((h[0] + 3) & ~3u);
			}
		}
		ASSERT_EQ(got.size(), c.messages);
		if (c.messages == 1) {
			EXPECT_EQ(got[0][1], uint32_t(SOL_SOCKET));
			EXPECT_EQ(got[0][2], 2u) << "the timestamp";
			EXPECT_EQ(got[0][0], 12u + 8);
		}
		EXPECT_EQ(sotoinpcb(so)->inp_flags, flags);
		port++;
	}
}

TEST_F(In6PcbTest, SendToMappedFromIPv6Only)
{
	socket *only = attach6(nullptr, true);
	sockaddr_in6 to = sin6(mapped(192, 0, 2, 1), 53);
	EXPECT_EQ(send(only, bytes(4, 1), &to), EINVAL);
	// Connected to a mapped peer while IPv4 was allowed, then made
	// IPv6-only: sending without an address is refused.
	socket *so = attach6();
	inpcb *inp = sotoinpcb(so);
	std::memcpy(in6p_faddr(inp), mapped(192, 0, 2, 1).data(), 16);
	inp->inp_fport = be16(53);
	inp->inp_flags |= IN6P_IPV6_V6ONLY;
	inp->inp_vflag = INP_IPV6 | INP_IPV6PROTO;
	EXPECT_EQ(send(so, bytes(4, 1), nullptr), EINVAL);
	memset(in6p_faddr(inp), 0, 16);
	inp->inp_fport = 0;
	EXPECT_TRUE(sent.empty());
}

// ICMPv6 errors about a sent datagram reach the connected socket they
// quote; redirects change nothing, and a quote too short for the ports
// is ignored.
TEST_F(In6PcbTest, ErrorsReachTheQuotedSocket)
{
	socket *so = attach6();
	sockaddr_in6 to = sin6(PEER, 53);
	ASSERT_EQ(udp6_usrreqs.pru_connect(so, sa(to), nullptr), 0);
	inpcb *inp = sotoinpcb(so);
	// The quoted datagram: our header, then the ports.
	ip6_pkt q;
	q.src = OURS;
	q.dst = PEER;
	q.payload = bytes(8, 0);
	std::memcpy(&q.payload[0], &inp->inp_lport, 2);
	be16_put(&q.payload[2], 53);
	mbuf *m = make_mbuf(q.bytes(), 0);
	sockaddr_in6 src = sin6(OURS, 0);
	ip6ctlparam param = {m, mtod<uint8_t *>(m), 40, &src, nullptr};
	struct row {
		const char *what;
		int cmd;
		int off;
		int error;
	} rows[] = {
	    {"a redirect", PRC_REDIRECT_NET, 40, 0},
	    {"a quote without its ports", PRC_UNREACH_PORT, 46, 0},
	    {"port unreachable", PRC_UNREACH_PORT, 40, ECONNREFUSED},
	    {"host dead, no ports", PRC_HOSTDEAD, 40, EHOSTDOWN},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		so->so_error = 0;
		param.ip6c_off = r.off;
		sockaddr_in6 dst = sin6(PEER, 0);
		udp6_ctlinput(r.cmd, sa(dst), &param);
		EXPECT_EQ(so->so_error, r.error);
	}
	// Another peer's error is not ours.
	so->so_error = 0;
	param.ip6c_off = 40;
	sockaddr_in6 other = sin6(FOREIGN, 0);
	udp6_ctlinput(PRC_UNREACH_PORT, sa(other), &param);
	EXPECT_EQ(so->so_error, 0);
	m_freem(m);
}

TEST_F(In6PcbTest, InputTable)
{
	socket *so = attach6();
	ASSERT_EQ(bind6(so, ANY, 5400), 0);
	struct row {
		const char *what;
		uint16_t dport;
		int ulen_delta;
		int sum;	// -1 right
		uint32_t udpstat_t::*counter;
		bool delivered, unreachable;
	} rows[] = {
	    {"good", 5400, 0, -1, nullptr, true, false},
	    {"checksum 0", 5400, 0, 0, &udpstat_t::udps_nosum, false, false},
	    {"wrong checksum", 5400, 0, 0x1234, &udpstat_t::udps_badsum, false, false},
	    {"length one more", 5400, 1, -1, &udpstat_t::udps_badlen, false, false},
	    {"length one less", 5400, -1, -1, &udpstat_t::udps_badlen, false, false},
	    {"closed port", 5401, 0, -1, &udpstat_t::udps_noport, false, true},
	};
	blackhole = 1;	// IPv6 answers closed ports whatever it says
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		before = udpstat;
		size_t had = queued(so).size();
		uint32_t unsent = icmp6_errors_unsent[ICMP6_DST_UNREACH];
		icmp6_last_error = {};
		int res = input(datagram(4000, r.dport, bytes{'h', 'i', '6'}, r.ulen_delta, r.sum,
		    w.unit.unit.ifl_index));
		EXPECT_EQ(res, r.delivered ? IP6_INPUT_TAKEN : IP6_INPUT_DROPPED);
		EXPECT_EQ(rose(&udpstat_t::udps_ipackets), 1u);
		for (auto c : {&udpstat_t::udps_nosum, &udpstat_t::udps_badsum, &udpstat_t::udps_badlen,
			 &udpstat_t::udps_noport})
			EXPECT_EQ(rose(c), c == r.counter ? 1u : 0u);
		EXPECT_EQ(queued(so).size(), had + (r.delivered ? 1 : 0));
		if (r.unreachable) {
			EXPECT_EQ(icmp6_last_error.type, ICMP6_DST_UNREACH);
			EXPECT_EQ(icmp6_last_error.code, ICMP6_DST_UNREACH_NOPORT);
		} else {
			EXPECT_EQ(icmp6_errors_unsent[ICMP6_DST_UNREACH], unsent);
		}
	}
	blackhole = 0;
	ASSERT_EQ(queued(so).size(), 1u);
	EXPECT_EQ(queued(so)[0], (bytes{'h', 'i', '6'}));
	sockaddr_in6 from = sender(so);
	EXPECT_EQ(from.sin6_len, 28);
	EXPECT_EQ(from.sin6_family, AF_INET6);
	EXPECT_EQ(be16(from.sin6_port), 4000);
	EXPECT_EQ(std::memcmp(from.sin6_addr, PEER.data(), 16), 0);
}

// Two sharing sockets on a group and port both take a group datagram; a
// socket of another table does not.
TEST_F(In6PcbTest, MulticastToEverySharingSocket)
{
	addr6 group = a6({0xff05, 0, 0, 0, 0, 0, 1, 3});
	socket *a = attach6(), *b = attach6(), *c = attach6();
	for (socket *so : {a, b, c})
		so->so_options |= SO_REUSEPORT;
	sotoinpcb(c)->inp_rtbl_idx = TABLE + 1;
	for (socket *so : {a, b, c})
		ASSERT_EQ(bind6(so, group, 5500), 0);
	// The datagram arrives on the unit of our table.
	EXPECT_EQ(input(datagram(4000, 5500, bytes(5, 7), 0, -1, w.unit.unit.ifl_index, group)),
	    IP6_INPUT_TAKEN);
	EXPECT_EQ(queued(a).size(), 1u);
	EXPECT_EQ(queued(b).size(), 1u);
	EXPECT_EQ(queued(c).size(), 0u);
	before = udpstat;
	EXPECT_EQ(input(datagram(4000, 5501, bytes(5, 7), 0, -1, w.unit.unit.ifl_index, group)),
	    IP6_INPUT_DROPPED);
	EXPECT_EQ(rose(&udpstat_t::udps_noportmcast), 1u);
}

// What the unit's multicast output was handed.
struct group_sent {
	uint32_t ifl;
	bytes pkt;
};
std::vector<group_sent> group_out;

int
keep_group_output(iff *f, mbuf *m, rnh *)
{
	group_out.push_back({f->iff_ifl->ifl_index, packet_bytes(m)});
	m_freem(m);
	return 0;
}

// A datagram to a group we never joined leaves through the unit the
// socket names for its groups, from a table made as the start-up ones
// are: hop limit 1 unless the socket set one, our address as source.
TEST_F(In6PcbTest, GroupSendThroughTheSocketsUnit)
{
	iff_procs procs = {};
	procs.moutput = keep_group_output;
	w.unit.fam.iff_proc = &procs;
	group_out.clear();
	socket *so = attach6();
	ASSERT_EQ(bind6(so, OURS, 5600), 0);
	auto set = [&](int name, int v) {
		sockopt o = {SOPT_SET, 41, name, &v, sizeof v, nullptr};
		return ip6_ctloutput(so, &o);
	};
	const uint32_t unit = w.unit.unit.ifl_index;
	ASSERT_EQ(set(9, int(unit)), 0);	// IPV6_MULTICAST_IF
	struct row {
		addr6 group;
		int hops;	// IPV6_MULTICAST_HOPS, or -1 for none set
		uint8_t want_hlim;
	} rows[] = {
	    {a6({0xff05, 0, 0, 0, 0, 0, 1, 3}), -1, 1},
	    {a6({0xff02, 0, 0, 0, 0, 0, 1, 3}), -1, 1},
	    {a6({0xff0e, 0, 0, 0, 0, 0, 0, 0x101}), 9, 9},
	};
	for (const row &c : rows) {
		group_out.clear();
		if (c.hops >= 0)
			ASSERT_EQ(set(10, c.hops), 0);
		sockaddr_in6 to = sin6(c.group, 9);
		EXPECT_EQ(send(so, bytes{'g', 'r', 'p'}, &to), 0) << int(c.group[1]);
		ASSERT_EQ(group_out.size(), 1u) << int(c.group[1]);
		EXPECT_EQ(group_out[0].ifl, unit);
		ip6_view v(group_out[0].pkt.data());
		EXPECT_EQ(std::memcmp(v.dst(), c.group.data(), 16), 0);
		EXPECT_EQ(std::memcmp(v.src(), OURS.data(), 16), 0);
		EXPECT_EQ(v.hlim(), c.want_hlim);
		EXPECT_EQ(group_out[0].pkt.size(), 40u + 8 + 3);
	}
	EXPECT_TRUE(sent.empty()) << "nothing through the unicast next hops";
	w.unit.fam.iff_proc = nullptr;
}

TEST_F(In6PcbTest, OutputHeaderAndChecksum)
{
	socket *so = attach6();
	sockaddr_in6 to = sin6(PEER, 53);
	ASSERT_EQ(send(so, bytes{1, 2, 3, 4, 5}, &to), 0);
	ASSERT_EQ(sent.size(), 1u);
	const bytes &b = sent[0];
	ASSERT_EQ(b.size(), 40u + 8 + 5);
	ip6_view v(b.data());
	EXPECT_EQ(b[0] >> 4, 6);
	EXPECT_EQ(v.nxt(), 17);
	EXPECT_EQ(v.plen(), 13);
	EXPECT_EQ(v.hlim(), ip6_defhlim);
	EXPECT_EQ(std::memcmp(v.src(), OURS.data(), 16), 0);
	EXPECT_EQ(std::memcmp(v.dst(), PEER.data(), 16), 0);
	EXPECT_EQ(be16_get(&b[40 + 2]), 53);
	EXPECT_EQ(be16_get(&b[40 + 4]), 13);
	EXPECT_EQ(be16_get(&b[40]), be16(sotoinpcb(so)->inp_lport));
	// The sum verifies, and is never sent as 0.
	mbuf *m = make_mbuf(b, 0);
	EXPECT_EQ(in6_cksum(m, 17, 40, 13), 0);
	m_freem(m);
	EXPECT_NE(be16_get(&b[46]), 0);
	EXPECT_FALSE(sent_mflags[0] & M_NETCONTROL);
	EXPECT_EQ(rose(&udpstat_t::udps_opackets), 1u);
	// Traffic class 0xc0 marks the packet as network control.
	sotoinpcb(so)->inp_flow = be32(0xc0u << 20);
	ASSERT_EQ(send(so, bytes{1}, &to), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_TRUE(sent_mflags[1] & M_NETCONTROL);
	// Errors of the address.
	sockaddr_in6 zero = sin6(PEER, 0);
	EXPECT_EQ(send(so, bytes{1}, &zero), EADDRNOTAVAIL);
	sockaddr_in6 bad = sin6(PEER, 53);
	bad.sin6_len = 16;
	EXPECT_EQ(send(so, bytes{1}, &bad), EINVAL);
	bad = sin6(PEER, 53);
	bad.sin6_family = AF_INET;
	EXPECT_EQ(send(so, bytes{1}, &bad), EAFNOSUPPORT);
	EXPECT_EQ(send(so, bytes{1}, nullptr), ENOTCONN);
}

} // namespace in6_pcb_test
