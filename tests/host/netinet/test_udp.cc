// UDP over IPv4 on an ARP link: input checks and the socket a datagram
// reaches, port unreachables, delivery with control data, output with
// its header, source and checksum, the user requests' errors and the
// sysctl readers.

#include "../kern/cred_fixture.h"
#include "../kern/socket_suite.h"
#include "icmp_fixture.h"
#include "label_send_fixture.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/ip/ip_control.h"
#include "netinet/udp/udp_var.h"
#include "sys/endian.h"
#include "sys/domain.h"
#include "sys/libkern.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
namespace {

using namespace icmptest;
using udpstat_t = struct udpstat;

// Every udp_dgram goes to this port unless a test edits it; PORT + 1 serves as the port without a
// socket, or with sockets in chosen tables.
constexpr uint16_t PORT = 5000;

// One's-complement sum over the pseudo-header and the datagram.
uint16_t
sum16(const uint8_t *src, const uint8_t *dst, const std::vector<uint8_t> &udp)
{
	// The pseudo-header is 12 bytes: both addresses, a zero, protocol 17 and the length. That
	// length is the vector's size, not the header's length field, so a datagram with an edited
	// length field no longer sums right.
	std::vector<uint8_t> b(src, src + 4);
	b.insert(b.end(), dst, dst + 4);
	b.push_back(0);
	b.push_back(17);
	b.push_back(uint8_t(udp.size() >> 8));
	b.push_back(uint8_t(udp.size()));
	b.insert(b.end(), udp.begin(), udp.end());
	uint32_t s = 0;
	// An odd last byte counts as the high half of a word padded with zero. "hello" gives 12 + 8 +
	// 5 = 25 bytes, so the final 'o' (0x6f) adds 0x6f00.
	for (size_t i = 0; i < b.size(); i += 2)
		s += uint32_t(b[i] << 8 | (i + 1 < b.size() ? b[i + 1] : 0));
	// One fold can carry again, hence the loop: 0x1ffff becomes 0xffff + 1 = 0x10000, and then 1.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	// With the checksum field zero this is the value to store; over a datagram that already holds
	// its right checksum it is 0, which is how the output test uses it.
	return uint16_t(~s);
}

// A UDP datagram from the neighbour to our address.
struct udp_dgram {
	// Ports are kept in host order here; packet() stores them big-endian.
	uint16_t sport = 4000, dport = PORT;
	std::vector<uint8_t> data = {'h', 'e', 'l', 'l', 'o'};
	int ulen = -1;		// -1: header and data
	int sum = -1;		// -1: right, else this value
	ip_pkt ip = from_peer();

	ip_pkt packet()
	{
		// The eight header bytes start as zero, so the checksum field adds nothing when sum16
		// runs; the field is filled last, after the data is in place.
		std::vector<uint8_t> u(8);
		be16_put(&u[0], sport);
		be16_put(&u[2], dport);
		be16_put(&u[4], uint16_t(ulen >= 0 ? ulen : int(8 + data.size())));
		u.insert(u.end(), data.begin(), data.end());
		uint16_t c = sum16(ip.src, ip.dst, u);
		// A zero on the wire means "no checksum", so a computed 0 is sent as 0xffff. Only an
		// explicit sum of 0 sends the no-checksum form.
		be16_put(&u[6], uint16_t(sum >= 0 ? sum : c == 0 ? 0xffff : c));
		ip.payload = u;
		return ip;
	}
};

struct icmp_seen {
	int type, code;
};
// Kept outside the fixture because watch() is a plain function and gets no pointer to the running
// test. SetUp empties it, so entries of one test don't leak into the next.
std::vector<icmp_seen> icmp_asked;
void
watch(mbuf *, int type, int code, uint32_t, int)
{
	icmp_asked.push_back({type, code});
}

// Sockets made through attach() are remembered in open, so TearDown can close them even when a
// failed ASSERT leaves a test early. The UDP counters are global and keep running, so tests
// compare them with the snapshot in before.
class UdpTest : public ::testing::Test {
protected:
	icmp_link L;
	ucred *root = nullptr;
	std::vector<socket *> open;
	udpstat_t before = {};

	static void SetUpTestSuite()
	{
		socket_suite_boot([] {
			arc4_init(nullptr);	// ephemeral ports are random
			udp_init();
		});
	}
	void SetUp() override
	{
		std::memcpy(L.addr.ifa_addr, our_ip.data(), 4);
		std::memcpy(from_peer().dst, our_ip.data(), 4);
		root = make_cred(0);
		icmp_asked.clear();
		icmp_error_watch = watch;
		before = udpstat;
	}
	void TearDown() override
	{
		// close() takes the socket out of open, which is what ends this loop.
		while (!open.empty())
			close(open.back());
		icmp_error_watch = nullptr;
		// These globals outlive a test: one test sets blackhole through its sysctl, another leaves
		// udpcksum at 0. Without the reset later tests would see those values.
		blackhole = 0;
		udpcksum = 1;
		crfree(root);
		// Checked after the closes: a control block still counted here was leaked by the test or
		// by the code it ran.
		EXPECT_EQ(udbinfo.ipi_count, 0u);
	}

	// Sockets use the link's table.
	socket *attach(ucred *cr = nullptr)
	{
		// The socket's credential decides later what a send may ask for, so privilege tests pass
		// their own; the rest run as root.
		socket *so = test_socket(&inetsw[ip_protox[17]], cr != nullptr ? cr : root);
		EXPECT_EQ(udp_usrreqs.pru_attach(so, 17, nullptr), 0);
		if (inpcb *inp = sotoinpcb(so))
			inp->inp_rtbl_idx = L.t->rtb_index;
		open.push_back(so);
		return so;
	}
	// A socket bound to the port on every address of the table (0: any).
	socket *bound(uint16_t port, uint16_t table = 0, int options = 0)
	{
		socket *so = attach();
		// Options go in before the bind, since SO_REUSEPORT has to be set by then for two sockets
		// to share a port.
		so->so_options |= options;
		// Replaces the link's table that attach() stored. Table 0 matches arrivals of any table,
		// while a socket in table 6 is not found for this link.
		sotoinpcb(so)->inp_rtbl_idx = table;
		sockaddr_in a = {};
		a.sin_len = sizeof a;
		a.sin_family = AF_INET;
		a.sin_port = be16(port);
		EXPECT_EQ(udp_usrreqs.pru_bind(so, reinterpret_cast<sockaddr *>(&a), nullptr), 0);
		return so;
	}
	void close(socket *so)
	{
		// Forgotten first, so that TearDown doesn't close the same socket twice. The pointer must
		// not be used after this call.
		std::erase(open, so);
		test_socket_close(so);
	}
	// The datagrams queued on the socket: each record's data bytes.
	static std::vector<std::vector<uint8_t>> queued(socket *so)
	{
		std::vector<std::vector<uint8_t>> out;
		// Records are linked by nextpkt and the mbufs of one record by next. A record can also
		// hold other mbufs, such as control data, so only data and header types are collected.
		for (mbuf *r = so->so_rcv.sb_mb; r != nullptr; r = r->nextpkt) {
			std::vector<uint8_t> d;
			for (mbuf *m = r; m != nullptr; m = m->next)
				if (m->type == MT_DATA || m->type == MT_HEADER)
					d.insert(d.end(), m->data, m->data + m->len);
			out.push_back(d);
		}
		return out;
	}
	static std::vector<int> control_types(socket *so)
	{
		// Only the first queued record is examined; an empty queue gives an empty list.
		std::vector<int> t;
		for (mbuf *m = so->so_rcv.sb_mb; m != nullptr; m = m->next)
			if (m->type == MT_CONTROL)
				for (int off = 0; off + int(sizeof(cmsghdr)) <= m->len;) {
					auto *c = reinterpret_cast<cmsghdr *>(m->data + off);
					t.push_back(c->cmsg_type);
					// cmsg_len includes the message header while CMSG_SPACE takes the data length
					// alone, so the header is subtracted before stepping to the next aligned
					// message.
					off += int(CMSG_SPACE(c->cmsg_len - sizeof(cmsghdr)));
				}
		return t;
	}
	// The datagram is taken by value because packet() writes its payload into the object; callers
	// can send the same one again. 20 is the length of an IP header without options.
	void input(udp_dgram d, int32_t flags = 0, mbuf *labels = nullptr)
	{
		mbuf *m = L.rx(d.packet());
		m->flags |= flags;
		udp_input(m, 20, labels);
	}
	uint32_t rose(uint32_t udpstat_t::*c) const { return udpstat.*c - before.*c; }
};

// Each malformed or unwanted datagram is counted where it should be, and
// only a good one reaches the socket.
TEST_F(UdpTest, InputChecks)
{
	struct row {
		const char *name;
		void (*edit)(udp_dgram &);
		uint32_t udpstat_t::*counter;	// null: none but the received count
		size_t delivered;		// payload bytes, or SIZE_MAX
		bool unreachable;
	};
	const size_t NONE = SIZE_MAX;
	// "hello" makes a datagram of 13 bytes. A length of 14 runs past it, 7 is less than the header
	// itself, and 11 leaves 11 - 8 = 3 bytes to deliver. These rows send no checksum, so that the
	// length alone decides. The short header row keeps 24 - 20 = 4 of the 8 header bytes.
	const row rows[] = {
		{"good", [](udp_dgram &) {}, nullptr, 5, false},
		{"zero checksum", [](udp_dgram &d) { d.sum = 0; }, nullptr, 5, false},
		{"wrong checksum", [](udp_dgram &d) { d.sum = 0x1234; }, &udpstat_t::udps_badsum, NONE,
		    false},
		{"length 7", [](udp_dgram &d) { d.ulen = 7; d.sum = 0; }, &udpstat_t::udps_badlen, NONE,
		    false},
		{"length past the payload", [](udp_dgram &d) { d.ulen = 14; d.sum = 0; },
		    &udpstat_t::udps_badlen, NONE, false},
		{"length below the payload", [](udp_dgram &d) { d.ulen = 11; d.sum = 0; }, nullptr, 3,
		    false},
		{"short header", [](udp_dgram &d) { d.ip.cut = 24; d.ip.total = 24; },
		    &udpstat_t::udps_hdrops, NONE, false},
		{"port 0", [](udp_dgram &d) { d.dport = 0; }, nullptr, NONE, false},
		{"no socket", [](udp_dgram &d) { d.dport = PORT + 1; }, &udpstat_t::udps_noport, NONE,
		    true},
	};
	socket *so = bound(PORT);
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		udp_dgram d;
		r.edit(d);
		before = udpstat;
		icmp_asked.clear();
		// One socket serves all rows and its queue is never drained, so a delivery shows as one
		// record more than before.
		size_t had = queued(so).size();
		int64_t mbufs = mbufs_live();
		input(d);
		EXPECT_EQ(rose(&udpstat_t::udps_ipackets), 1u);
		// Each listed counter must rise by one if it is the row's own and stay put otherwise; a
		// null counter matches none of them. This catches a drop that is counted twice or in the
		// wrong place.
		for (auto c : {&udpstat_t::udps_hdrops, &udpstat_t::udps_badsum, &udpstat_t::udps_badlen,
			 &udpstat_t::udps_noport, &udpstat_t::udps_fullsock})
			EXPECT_EQ(rose(c), c == r.counter ? 1u : 0u);
		auto q = queued(so);
		if (r.delivered == NONE) {
			EXPECT_EQ(q.size(), had);
			// The count was taken before the packet was built, so a dropped datagram that isn't
			// freed would push it up.
			EXPECT_LE(mbufs_live(), mbufs);
		} else {
			ASSERT_EQ(q.size(), had + 1);
			EXPECT_EQ(q.back(), std::vector<uint8_t>(d.data.begin(),
			    d.data.begin() + long(r.delivered)));
		}
		// An ASSERT, because the next check reads element 0. Type 3 with code 3 is port
		// unreachable.
		ASSERT_EQ(icmp_asked.size(), r.unreachable ? 1u : 0u);
		if (r.unreachable)
			EXPECT_EQ(icmp_asked[0].type * 256 + icmp_asked[0].code, 3 * 256 + 3);
	}
}

TEST_F(UdpTest, NoSocketForBroadcastOrWithBlackholeDrawsNoUnreachable)
{
	udp_dgram d;
	d.dport = 6000;
	// The link-level broadcast flag alone suppresses the ICMP error here and adds the broadcast
	// counter. The second datagram lacks the flag, so only blackhole keeps that one silent.
	input(d, M_LINK_BMCAST);
	EXPECT_EQ(rose(&udpstat_t::udps_noport), 1u);
	EXPECT_EQ(rose(&udpstat_t::udps_noportbcast), 1u);
	ASSERT_EQ(sysctl_set("net.inet.udp.blackhole", 1), 0);
	input(d);
	EXPECT_EQ(rose(&udpstat_t::udps_noport), 2u);
	EXPECT_EQ(rose(&udpstat_t::udps_noportbcast), 1u);
	EXPECT_TRUE(icmp_asked.empty());
}

// A datagram reaches the one socket of the table it arrived in: two
// sockets sharing the port get a broadcast once between them, and a
// socket of another table is not found at all.
TEST_F(UdpTest, OneSocketOfTheArrivalTable)
{
	socket *a = bound(PORT, 0, SO_REUSEPORT);
	socket *b = bound(PORT, 0, SO_REUSEPORT);
	udp_dgram d;
	d.ip.dst[3] = 255;
	input(d, M_LINK_BMCAST);
	// Which of the two sockets gets it is left open; only the total of one is required.
	EXPECT_EQ(queued(a).size() + queued(b).size(), 1u);

	socket *other = bound(PORT + 1, 6);
	// Starts from a fresh datagram to drop the broadcast destination set above.
	d = udp_dgram{};
	d.dport = PORT + 1;
	input(d);
	EXPECT_TRUE(queued(other).empty());
	ASSERT_EQ(icmp_asked.size(), 1u);
	// Binds the same port without SO_REUSEPORT and is still expected to succeed, since the other
	// socket sits in table 6.
	socket *ours = bound(PORT + 1, L.t->rtb_index);
	input(d);
	EXPECT_EQ(queued(ours).size(), 1u);
	EXPECT_TRUE(queued(other).empty());
}

TEST_F(UdpTest, KeepHeadersOptionDeliversTheHeaders)
{
	socket *so = bound(PORT);
	int on = 1, got = 0;
	sockopt s = {SOPT_SET, IPPROTO_UDP, UDP_KEEPHDRS, &on, sizeof on, nullptr};
	ASSERT_EQ(udp_ctloutput(so, &s), 0);
	s = {SOPT_GET, IPPROTO_UDP, UDP_KEEPHDRS, &got, sizeof got, nullptr};
	ASSERT_EQ(udp_ctloutput(so, &s), 0);
	// The option was set to 1 but reads back as 8192, so a reader should test for nonzero rather
	// than for 1.
	EXPECT_EQ(got, 8192);
	s = {SOPT_GET, IPPROTO_UDP, 2, &got, sizeof got, nullptr};
	EXPECT_EQ(udp_ctloutput(so, &s), ENOPROTOOPT);
	input(udp_dgram{});
	auto q = queued(so);
	ASSERT_EQ(q.size(), 1u);
	// IP header, UDP header and the five data bytes; the destination port is thus at offset 20 + 2
	// = 22.
	ASSERT_EQ(q[0].size(), 20u + 8 + 5);
	EXPECT_EQ(q[0][0], 0x45);
	EXPECT_EQ(be16_get(&q[0][22]), PORT);
}

TEST_F(UdpTest, LabelStackBecomesControlData)
{
	socket *so = bound(PORT);
	// Two entries, the second the bottom of the stack, then a third the
	// walk must not take; the tag of type 44 after them.
	const uint8_t stack[12] = {0, 1, 0x20, 64, 0, 2, 0x31, 64, 9, 9, 9, 9};
	// The bottom-of-stack flag is the low bit of an entry's third byte: clear in 0x20, set in
	// 0x31. The walk therefore takes two entries, 8 of the 12 bytes.
	mbuf *labels = m_gethdr(M_DONTWAIT, MT_DATA);
	std::memcpy(labels->data, stack, sizeof stack);
	labels->len = m_pkthdr(labels).len = sizeof stack;
	m_tag *t = m_tag_alloc(0, 44, 6, M_DONTWAIT);
	ASSERT_NE(t, nullptr);
	// A tag's data follows directly after its m_tag header.
	std::memcpy(t + 1, "abcdef", 6);
	m_tag_prepend(labels, t);
	input(udp_dgram{}, 0, labels);
	EXPECT_EQ(control_types(so), (std::vector<int>{112, 118}));
	mbuf *c = so->so_rcv.sb_mb->next;
	ASSERT_EQ(c->type, MT_CONTROL);
	auto *h = mtod<cmsghdr *>(c);
	// A 12-byte message header, 4 bytes ahead of the entries, and two entries of 4 bytes each.
	EXPECT_EQ(h->cmsg_len, 16u + 8);
	EXPECT_EQ(CMSG_DATA(h)[1], 2);
	EXPECT_EQ(std::memcmp(CMSG_DATA(h) + 4, stack, 8), 0);
}

TEST_F(UdpTest, RouterAlertsOnlyForTheLspPingPort)
{
	for (auto [port, want] : {std::pair{3503, 1}, std::pair{3504, 0}}) {
		udp_dgram d;
		d.dport = uint16_t(port);
		mbuf *m = L.rx(d.packet());
		// Called through the protocol table, which also proves that the handler is registered for
		// protocol 17. Whether the answer is 1 or 0, the packet stays with the caller, who frees
		// it.
		EXPECT_EQ(ip_recv_ra_pkt[17](&m, 20), want);
		ASSERT_NE(m, nullptr);
		m_freem(m);
	}
	udp_dgram d;
	// Only 4 bytes of UDP header remain. Here the handler consumes the packet and clears the
	// pointer, so the caller must not free it.
	d.ip.cut = d.ip.total = 24;
	mbuf *m = L.rx(d.packet());
	EXPECT_EQ(udp_recv_ra_pkt(&m, 20), 0);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(rose(&udpstat_t::udps_hdrops), 1u);
}

// What a send puts on the wire: the header built here, our address as
// source, a port chosen on first use, and the checksum.
TEST_F(UdpTest, OutputBuildsTheDatagram)
{
	socket *so = attach();
	// Both passes use one socket, so the port chosen by the first send is kept for the second.
	for (int cksum : {1, 0}) {
		udpcksum = cksum;
		L.packets.clear();
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		std::memcpy(m->data, "ping", 4);
		m->len = m_pkthdr(m).len = 4;
		sockaddr_in to = sin_of(peer_ip.data(), 7);
		ASSERT_EQ(udp_output(sotoinpcb(so), m, reinterpret_cast<sockaddr *>(&to), nullptr,
		    nullptr), 0);
		ASSERT_EQ(L.packets.size(), 1u);
		const auto &p = L.packets[0];
		ASSERT_EQ(p.size(), 20u + 8 + 4);
		const uint8_t *ip = p.data(), *uh = ip + 20;
		EXPECT_EQ(ip[0], 0x45);
		EXPECT_EQ(be16_get(ip + 2), 32);
		EXPECT_EQ(ip[8], 64);
		EXPECT_EQ(ip[9], 17);
		EXPECT_EQ(std::memcmp(ip + 12, our_ip.data(), 4), 0);
		EXPECT_EQ(std::memcmp(ip + 16, peer_ip.data(), 4), 0);
		EXPECT_TRUE(sum_ok(ip, 20));
		EXPECT_NE(be16_get(uh), 0);
		// inp_lport is in network order, whereas be16_get returns host order; be16 brings the two
		// together.
		EXPECT_EQ(be16_get(uh), be16(sotoinpcb(so)->inp_lport));
		EXPECT_EQ(be16_get(uh + 2), 7);
		EXPECT_EQ(be16_get(uh + 4), 12);
		std::vector<uint8_t> u(uh, uh + 12);
		if (cksum)
			EXPECT_EQ(sum16(ip + 12, ip + 16, u), 0);
		else
			EXPECT_EQ(be16_get(uh + 6), 0);
	}
	sockaddr *name = nullptr;
	ASSERT_EQ(udp_usrreqs.pru_sockaddr(so, &name), 0);
	EXPECT_EQ(reinterpret_cast<sockaddr_in *>(name)->sin_port, sotoinpcb(so)->inp_lport);
	// pru_sockaddr hands back an allocated address that the caller must free.
	free(name, M_SONAME);
}

// Every refused send gives its error and keeps no buffer.
TEST_F(UdpTest, OutputErrors)
{
	const uint8_t zero[4] = {}, far[4] = {10, 1, 0, 9};
	struct row {
		const char *name;
		int size;
		sockaddr_in to;
		bool connected;
		int error;
	};
	sockaddr_in v6 = sin_of(peer_ip.data(), 7);
	v6.sin_family = AF_INET6;
	// The largest payload is 65535 - 20 - 8 = 65507 bytes, so 65508 is the first size refused. The
	// row with an empty address has sin_len 0 and is turned into a null destination below.
	const row rows[] = {
		{"65507 bytes", 65507, sin_of(far, 7), false, 0},
		{"65508 bytes", 65508, sin_of(far, 7), false, EMSGSIZE},
		{"to 0.0.0.0", 10, sin_of(zero, 7), false, EADDRNOTAVAIL},
		{"to port 0", 10, sin_of(peer_ip.data(), 0), false, EADDRNOTAVAIL},
		{"other family", 10, v6, false, EAFNOSUPPORT},
		{"unconnected without address", 10, {}, false, ENOTCONN},
		{"connected with address", 10, sin_of(peer_ip.data(), 7), true, EISCONN},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.name);
		socket *so = attach();
		if (r.connected) {
			sockaddr_in c = sin_of(peer_ip.data(), 9);
			ASSERT_EQ(udp_usrreqs.pru_connect(so, reinterpret_cast<sockaddr *>(&c), nullptr),
			    0);
		}
		// Counted after the connect, so that only the send's own buffers are compared.
		int64_t mbufs = mbufs_live();
		std::vector<uint8_t> data(size_t(r.size), 0x5a);
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		m->len = m_pkthdr(m).len = 0;
		ASSERT_EQ(m_append(m, r.size, data.data()), 1);
		ASSERT_EQ(m_pkthdr(m).len, r.size);
		sockaddr *to = r.to.sin_len != 0 ? reinterpret_cast<sockaddr *>(
		    const_cast<sockaddr_in *>(&r.to)) : nullptr;
		EXPECT_EQ(udp_usrreqs.pru_send(so, 0, m, to, nullptr, nullptr), r.error);
		if (r.error != 0)
			EXPECT_EQ(mbufs_live(), mbufs);
		close(so);
	}
}

// A send's table, interface and arrival messages: a table other than
// the logical router's default one, by index or through a unit, and a
// stamped arrival interface take privilege; a refused send sends nothing
// and keeps no buffer.
TEST_F(UdpTest, ASendChoosesAnotherTableOnlyWithPrivilege)
{
	// Builds one control message by hand: a 12-byte header of length, level and type, then either
	// the bare word (16 bytes in all) or an 8-byte record with the word at its offset 4 (20 bytes
	// in all).
	auto control = [](uint32_t type, uint32_t word, bool link) {
		mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
		uint32_t h[3] = {link ? 20u : 16u, 0, type};
		std::memcpy(c->data, h, 12);
		if (link) {
			uint8_t rec[8] = {8, 18, 0, 0};
			std::memcpy(rec + 4, &word, 4);
			std::memcpy(c->data + 12, rec, 8);
		} else {
			std::memcpy(c->data + 12, &word, 4);
		}
		c->len = int32_t(h[0]);
		return c;
	};
	ucred *user = make_cred(1000);
	struct {
		const char *name;
		ucred *cred;
		uint32_t type, word;
		bool link;
		int error;
	} rows[] = {
		{"the link's table, unprivileged", user, 109, L.t->rtb_index, false, EPERM},
		{"the link's unit, unprivileged", user, 107, L.ifl(), true, EPERM},
		{"an arrival interface, unprivileged", user, 106, L.ifl(), true, EPERM},
		{"the link's table, privileged", root, 109, L.t->rtb_index, false, 0},
		{"the link's unit, privileged", root, 107, L.ifl(), true, 0},
		{"no message, unprivileged", user, 0, 0, false, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		// attach() has already put the socket in the link's table, yet naming that same table in a
		// message still takes privilege: the check doesn't compare it with the socket's own.
		socket *so = attach(r.cred);
		L.packets.clear();
		int64_t mbufs = mbufs_live();
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		std::memcpy(m->data, "ping", 4);
		m->len = m_pkthdr(m).len = 4;
		sockaddr_in to = sin_of(peer_ip.data(), 7);
		mbuf *c = r.type != 0 ? control(r.type, r.word, r.link) : nullptr;
		EXPECT_EQ(udp_usrreqs.pru_send(so, 0, m, reinterpret_cast<sockaddr *>(&to), c,
		    nullptr), r.error);
		EXPECT_EQ(L.packets.size(), r.error == 0 ? 1u : 0u);
		// Holds for sent and refused rows alike, and covers the control mbuf as well as the data.
		EXPECT_EQ(mbufs_live(), mbufs);
		close(so);
	}
	crfree(user);
}

// A send with its own label stack goes to the label layer, through the
// next hop of the route its source was chosen by, with the header's
// identifier and checksum filled; without that layer it is refused and
// leaves nothing behind.
TEST_F(UdpTest, ALabelledSendGoesToTheLabelLayer)
{
	// An entry has the label in its top 20 bits, the bottom-of-stack flag at 0x100 and the TTL in
	// the low 8 bits. The first is 0x64140: label 100, flag set, TTL 64. The flag on the first
	// word means that the list runs from the bottom of the stack upwards.
	const std::vector<uint32_t> stack = {100u << 12 | 0x100 | 64, 200u << 12 | 64};
	constexpr uint8_t PUSH2 = 3;
	socket *so = attach();
	// Builds new data and control for each call, because a send consumes both whether it succeeds
	// or fails.
	auto send = [&]() {
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		std::memcpy(m->data, "ping", 4);
		m->len = m_pkthdr(m).len = 4;
		sockaddr_in to = sin_of(peer_ip.data(), 7);
		return udp_usrreqs.pru_send(so, 0, m, reinterpret_cast<sockaddr *>(&to),
		    label_control(PUSH2, stack), nullptr);
	};
	int64_t mbufs = mbufs_live();
	EXPECT_EQ(send(), EOPNOTSUPP);
	EXPECT_EQ(mbufs_live(), mbufs);
	EXPECT_TRUE(L.packets.empty());

	// The same send succeeds from here on, so the refusal above came from the absence of this
	// layer alone.
	label_layer layer;
	ASSERT_EQ(send(), 0);
	EXPECT_TRUE(L.packets.empty()) << "nothing goes out as plain IPv4";
	ASSERT_EQ(layer.sends.size(), 1u);
	const auto &sent = layer.sends[0];
	EXPECT_EQ(sent.nh, &L.peer->base);
	EXPECT_EQ(sent.flags, IP_NH_LOCAL);
	// Builds the same message again and skips its 12-byte header to get the expected label bytes.
	// It has to be freed before the final buffer count.
	mbuf *c = label_control(PUSH2, stack);
	EXPECT_EQ(sent.labels, std::vector<uint8_t>(c->data + 12, c->data + c->len));
	m_free(c);
	ASSERT_EQ(sent.packet.size(), 20u + 8 + 4);
	const uint8_t *ip = sent.packet.data();
	EXPECT_EQ(ip[9], 17);
	EXPECT_EQ(std::memcmp(ip + 12, our_ip.data(), 4), 0);
	EXPECT_EQ(std::memcmp(ip + 16, peer_ip.data(), 4), 0);
	EXPECT_TRUE(sum_ok(ip, 20));
	EXPECT_EQ(mbufs_live(), mbufs);
}

TEST_F(UdpTest, ControlInputReachesTheConnectedSocket)
{
	socket *so = attach();
	sockaddr_in c = sin_of(peer_ip.data(), 9);
	ASSERT_EQ(udp_usrreqs.pru_connect(so, reinterpret_cast<sockaddr *>(&c), nullptr), 0);
	inpcb *inp = sotoinpcb(so);
	// The quoted datagram we sent: its header and ports.
	uint8_t q[28] = {0x45};
	q[9] = 17;
	std::memcpy(q + 12, &inp->inp_laddr.ia4, 4);
	std::memcpy(q + 16, peer_ip.data(), 4);
	// The local port is already in network order and is copied as it stands; the peer's port 9 is
	// a host value and is converted.
	std::memcpy(q + 20, &inp->inp_lport, 2);
	be16_put(q + 22, 9);
	icmp_ctlparam p = {q, L.t, 0};
	sockaddr_in dst = sin_of(peer_ip.data(), 0);
	udp_ctlinput(21, reinterpret_cast<sockaddr *>(&dst), &p);
	EXPECT_EQ(so->so_error, ECONNREFUSED);
	// Cleared so that the next check can tell an ignored command from an error left over.
	so->so_error = 0;
	udp_ctlinput(14, reinterpret_cast<sockaddr *>(&dst), &p);	// mapped to 0: ignored
	EXPECT_EQ(so->so_error, 0);

	// The same refusal as ICMP input hands it over: a port unreachable
	// from the neighbour quoting our datagram.
	std::vector<uint8_t> rest = {0, 0, 0, 0};
	rest.insert(rest.end(), q, q + 28);
	rest[4 + 2] = 0;
	rest[4 + 3] = 28;
	ip_pkt err = from_peer(1);
	std::memcpy(err.dst, our_ip.data(), 4);
	err.payload = icmp_payload(3, 3, rest);
	icmp_input(L.rx(err), 20);
	EXPECT_EQ(so->so_error, ECONNREFUSED);
}

TEST_F(UdpTest, GetcredIsForTheSuperUserOnly)
{
	socket *so = attach();
	sockaddr_in c = sin_of(peer_ip.data(), 9);
	ASSERT_EQ(udp_usrreqs.pru_connect(so, reinterpret_cast<sockaddr *>(&c), nullptr), 0);
	inpcb *inp = sotoinpcb(so);
	// The lookup is by key 1, which an unbound block matches.
	inp->inp_rtbl_idx = 0;
	// The local end comes first and the remote end second; swapped, they would not match the
	// connected socket.
	sockaddr_in addrs[2] = {sin_of(reinterpret_cast<const uint8_t *>(&inp->inp_laddr.ia4), 0),
	    sin_of(peer_ip.data(), 9)};
	addrs[0].sin_port = inp->inp_lport;
	thread td = {};
	xucred x = {};
	size_t len = sizeof x, got = 0;
	// The unprivileged try comes first, so the size and uid checked after the loop are those of
	// the root call.
	for (uid_t uid : {uid_t(1000), uid_t(0)}) {
		td.td_ucred = make_cred(uid);
		int e = kernel_sysctlbyname(&td, "net.inet.udp.getcred", &x, &len, addrs, sizeof addrs,
		    &got, 0);
		EXPECT_EQ(e, uid == 0 ? 0 : EPERM);
		crfree(td.td_ucred);
	}
	EXPECT_EQ(got, sizeof x);
	EXPECT_EQ(x.cr_uid, 0u);
	// No socket is connected to port 10, so even the super-user gets ENOENT.
	addrs[1].sin_port = be16(10);
	td.td_ucred = make_cred(0);
	EXPECT_EQ(kernel_sysctlbyname(&td, "net.inet.udp.getcred", &x, &len, addrs, sizeof addrs,
	    nullptr, 0), ENOENT);
	crfree(td.td_ucred);
}

TEST_F(UdpTest, PcblistListsEverySocket)
{
	bound(PORT);
	bound(PORT + 1);
	size_t len = 0, got = 0;
	// A null buffer asks only for the size needed: 48 + 2 * 344 = 736 bytes.
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.udp.pcblist", nullptr, &len, nullptr, 0,
	    &got, 0), 0);
	EXPECT_EQ(got, 48u + (2 + 0) * 344);
	std::vector<uint8_t> b(got);
	len = got;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.inet.udp.pcblist", b.data(), &len, nullptr, 0,
	    &got, 0), 0);
	ASSERT_EQ(got, 48u + 2 * 344);
	xinpgen g;
	std::memcpy(&g, b.data(), sizeof g);
	EXPECT_EQ(g.xig_len, 24u);
	EXPECT_EQ(g.xig_count, 2u);
	std::vector<uint16_t> ports;
	// Entries begin after the leading 24-byte header and are 344 bytes apart; the other 24 of the
	// 48 bytes lie beyond them. Each is copied out because the byte buffer promises no alignment
	// for the structure.
	for (int i = 0; i < 2; i++) {
		xinpcb x;
		std::memcpy(&x, b.data() + 24 + i * 344, sizeof x);
		EXPECT_EQ(x.xi_len, 344u);
		ports.push_back(be16(x.xi_inp.inp_lport));
	}
	// Sorted first, so the test doesn't depend on the order in which the list is walked.
	std::sort(ports.begin(), ports.end());
	EXPECT_EQ(ports, (std::vector<uint16_t>{PORT, PORT + 1}));
}

} // namespace
} // namespace kernel
