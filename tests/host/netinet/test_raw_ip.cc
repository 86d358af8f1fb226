// Raw IPv4 sockets on an ARP link: which sockets a received packet
// reaches (protocol, bound and connected addresses, route table), the
// counts of packets no socket took, the receive-all counts behind option
// 105, option 2 read back, and the checks of a header the sender built.

#include "icmp_fixture.h"
#include "label_send_fixture.h"

#include "netinet/raw/raw_ip_var.h"
#include "sys/errno.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/proc.h"
#include "sys/ucred.h"

namespace raw_ip_t {

using namespace icmptest;

constexpr uint16_t LINK_TABLE = 50;	// the ARP link's table

uint32_t
be(const ip4_t &a)
{
	uint32_t v;
	std::memcpy(&v, a.data(), 4);
	return v;
}

uint32_t
be(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
	return be(ip4_t{a, b, c, d});
}

// A raw socket of the protocol, as socket() makes it.
struct raw_socket {
	socket *so = nullptr;

	explicit raw_socket(int proto)
	{
		// The protocol entry, a held credential and a count of one go in before rip_attach, which
		// is handed nothing but the socket, the protocol and the thread.
		so = soalloc(M_NOWAIT);
		EXPECT_NE(so, nullptr);
		so->so_proto = &inetsw[3];
		so->so_cred = crhold(thread0.td_ucred);
		so->so_count = 1;
		EXPECT_EQ(rip_attach(so, proto, &thread0), 0);
	}
	// Marks the socket as having no descriptor and no references, then detaches it. A socket whose
	// attach failed has no block, so the detach is skipped for it. ReceiveAllCountsFollowTheFlag
	// relies on this running at the end of its inner scope.
	~raw_socket()
	{
		so->so_state |= SS_NOFDREF;
		so->so_count = 0;
		if (sotoinpcb(so) != nullptr)
			EXPECT_EQ(rip_detach(so), 0);
	}
	inpcb *pcb() const { return sotoinpcb(so); }
	// Datagrams queued on the receive buffer (each record an address, then data).
	int queued() const
	{
		// The walk follows nextpkt, which links whole records. The address and data buffers of one
		// datagram therefore count once.
		int n = 0;
		for (mbuf *r = so->so_rcv.sb_mb; r != nullptr; r = r->nextpkt)
			n++;
		return n;
	}
	int setopt(int name, int v)
	{
		// The fields are direction, level 0, option name, value pointer and value size. v is this
		// call's own copy, so its address is good only until the return.
		sockopt s = {SOPT_SET, 0, name, &v, sizeof v, nullptr};
		return rip_ctloutput(so, &s);
	}
	int getopt(int name, int *v)
	{
		sockopt s = {SOPT_GET, 0, name, v, sizeof *v, nullptr};
		return rip_ctloutput(so, &s);
	}
};

class RawIp : public ::testing::Test {
protected:
	icmp_link L;
	// Members are initialised in the order they are declared, so this snapshot comes after the
	// link is built and already holds whatever its set-up counted.
	std::vector<uint32_t> before = ipstat_words();

	// A packet from the neighbour to us, received on the link.
	mbuf *rx(uint8_t proto, const ip4_t &src = peer_ip, const ip4_t &dst = our_ip)
	{
		ip_pkt p;
		p.proto = proto;
		std::memcpy(p.src, src.data(), 4);
		std::memcpy(p.dst, dst.data(), 4);
		return L.rx(p);
	}
	// How far one statistics word has risen since the snapshot, by its index. Word 13 is
	// ips_delivered, as NoSocketCountsAndReleases compares the two. The subtraction is unsigned,
	// so a word that fell shows as a huge number.
	uint32_t rose(int word) { return ipstat_words()[size_t(word)] - before[size_t(word)]; }
};

TEST_F(RawIp, EveryMatchingSocketGetsTheDatagram)
{
	struct sock_case {
		int proto;
		uint32_t laddr, faddr;
		uint16_t table;
	};
	struct pkt_case {
		const char *what;
		uint8_t proto;
		ip4_t src;
		std::vector<int> receivers;	// indexes into the sockets below
	};
	const ip4_t other = {10, 1, 0, 9};
	// A 0 in any column matches everything. Sockets 0 to 5 name no table and still get packets of
	// the link's table, while socket 7 names a different one and gets none.
	const sock_case socks[] = {
	    {89, 0, 0, 0},				// 0: OSPF, anything
	    {89, be(our_ip), 0, 0},			// 1: bound to our address
	    {89, be(10, 9, 9, 9), 0, 0},		// 2: bound elsewhere
	    {89, 0, be(peer_ip), 0},			// 3: connected to the peer
	    {89, 0, be(other), 0},			// 4: connected elsewhere
	    {0, 0, 0, 0},				// 5: every protocol
	    {89, 0, 0, LINK_TABLE},			// 6: the link's table
	    {89, 0, 0, LINK_TABLE + 1},			// 7: another table
	    {46, 0, 0, 0},				// 8: RSVP
	};
	const pkt_case pkts[] = {
	    {"OSPF from the peer", 89, peer_ip, {0, 1, 3, 5, 6}},
	    {"OSPF from another neighbour", 89, other, {0, 1, 4, 5, 6}},
	    {"RSVP", 46, peer_ip, {5, 8}},
	    {"a protocol no socket names", 103, peer_ip, {5}},
	};
	std::vector<std::unique_ptr<raw_socket>> s;
	for (const auto &c : socks) {
		s.push_back(std::make_unique<raw_socket>(c.proto));
		inpcb *inp = s.back()->pcb();
		ASSERT_NE(inp, nullptr);
		// The addresses and the table go straight into the block, so neither rip_bind nor
		// rip_connect has a part in what is tested here.
		inp->inp_laddr.ia4 = c.laddr;
		inp->inp_faddr.ia4 = c.faddr;
		inp->inp_rtbl_idx = c.table;
	}
	for (const auto &p : pkts) {
		SCOPED_TRACE(p.what);
		// Queues are not emptied between packets, so each check compares against the lengths taken
		// just before the delivery.
		std::vector<int> was;
		for (auto &x : s)
			was.push_back(x->queued());
		// 20 is the length of an IPv4 header without options.
		rip_input(rx(p.proto, p.src), 20, 0);
		for (size_t i = 0; i < s.size(); i++) {
			// Sockets left out of the list must gain nothing, so a stray delivery fails as surely
			// as a lost one. For the first packet, sockets 0, 1, 3, 5 and 6 gain one record and 2,
			// 4, 7 and 8 gain none.
			bool want = std::find(p.receivers.begin(), p.receivers.end(), int(i)) !=
			    p.receivers.end();
			EXPECT_EQ(s[i]->queued() - was[i], want ? 1 : 0) << "socket " << i;
		}
	}
	// The list is newest first: the protocol-0 socket is the last match of
	// RSVP and of protocol 103, and each such delivery counts as no socket
	// of the protocol found.
	EXPECT_EQ(rose(12), 2u);
	// Every datagram went to a socket: nothing was released uncounted.
	EXPECT_EQ(rose(13), 0u);
	// The sender's address travels with each datagram.
	const mbuf *rec = s[0]->so->so_rcv.sb_mb;
	// The head of the queue is the oldest record. Socket 0 took the peer's packet first and the
	// other neighbour's second, so the peer's address is expected.
	ASSERT_NE(rec, nullptr);
	ASSERT_EQ(rec->type, MT_SONAME);
	// The record starts with an IPv4 socket address: byte 0 is its length, byte 1 the family,
	// bytes 2 and 3 the port, and bytes 4 to 7 the address.
	EXPECT_EQ(rec->data[0], 16);
	EXPECT_EQ(rec->data[1], AF_INET_RT);
	EXPECT_EQ(std::memcmp(rec->data + 4, peer_ip.data(), 4), 0);
}

TEST_F(RawIp, NoSocketCountsAndReleases)
{
	// With a socket of another protocol on the list, the packet goes unclaimed because nothing
	// matches, not because the list is empty.
	raw_socket other(46);
	int64_t mbufs = mbufs_live();
	ipstat.ips_delivered++;	// what the protocol switch counted on the way in
	// The snapshot is taken again after the increment, so the expected value of before[13] - 1
	// means that rip_input took the delivery back.
	before = ipstat_words();
	rip_input(rx(89), 20, 0);
	EXPECT_EQ(rose(12), 1u);
	EXPECT_EQ(ipstat.ips_delivered, before[13] - 1);
	EXPECT_EQ(other.queued(), 0);
	EXPECT_EQ(mbufs_live(), mbufs) << "the packet is released";
}

TEST_F(RawIp, ReceiveAllCountsFollowTheFlag)
{
	// Expectations are relative to this starting count, so the test does not need it to be zero.
	uint16_t base = ip_recv_all[89];
	{
		raw_socket a(89);
		int v = -1;
		EXPECT_EQ(a.setopt(IP_RECVALL, 1), 0);
		EXPECT_EQ(a.setopt(IP_RECVALL, 1), 0);
		EXPECT_EQ(ip_recv_all[89], base + 1) << "set twice, counted once";
		EXPECT_EQ(a.getopt(IP_RECVALL, &v), 0);
		// The option reads back as the flag's own bit, 2048 or 0x800, not as the 1 that was set.
		EXPECT_EQ(v, 2048);
		EXPECT_EQ(a.setopt(IP_RECVALL, 0), 0);
		EXPECT_EQ(ip_recv_all[89], base);
		EXPECT_EQ(a.getopt(IP_RECVALL, &v), 0);
		EXPECT_EQ(v, 0);
		// Any nonzero value turns the flag on, and 7 still counts once. The flag is left on so
		// that the end of the scope has a count to lower.
		EXPECT_EQ(a.setopt(IP_RECVALL, 7), 0);
		EXPECT_EQ(ip_recv_all[89], base + 1);
	}
	EXPECT_EQ(ip_recv_all[89], base) << "closing the socket lowers the count";
}

TEST_F(RawIp, OptionsOfLevelZeroOnly)
{
	raw_socket a(253);
	int v = -1;
	EXPECT_EQ(a.setopt(IP_HDRINCL, 1), 0);
	EXPECT_EQ(a.getopt(IP_HDRINCL, &v), 0);
	EXPECT_EQ(v, 8) << "the flag itself, not 1";
	EXPECT_EQ(a.setopt(IP_HDRINCL, 0), 0);
	EXPECT_EQ(a.getopt(IP_HDRINCL, &v), 0);
	EXPECT_EQ(v, 0);
	// The option name is valid, so the level 6 is the only thing that can cause the refusal.
	sockopt other_level = {SOPT_SET, 6, IP_HDRINCL, &v, sizeof v, nullptr};
	EXPECT_EQ(rip_ctloutput(a.so, &other_level), EINVAL);
	// A two-byte value is too small for an int option and is refused instead of being read past
	// its end.
	short small = 1;
	sockopt short_value = {SOPT_SET, 0, IP_HDRINCL, &small, sizeof small, nullptr};
	EXPECT_EQ(rip_ctloutput(a.so, &short_value), EINVAL);
}

TEST(RawIpAttach, ProtocolsPastTheByteAreRefused)
{
	socket *so = soalloc(M_NOWAIT);
	ASSERT_NE(so, nullptr);
	so->so_proto = &inetsw[3];
	so->so_cred = crhold(thread0.td_ucred);
	// The protocol field of an IPv4 header has eight bits. Cut to a byte, 256 would become 0,
	// which elsewhere in these tests stands for every protocol.
	EXPECT_EQ(rip_attach(so, 256, &thread0), EPROTONOSUPPORT);
	EXPECT_EQ(sotoinpcb(so), nullptr) << "nothing is left allocated";
	// No block was attached, so there is nothing to detach and the test itself gives back the
	// credential and the socket.
	crfree(so->so_cred);
	so->so_cred = nullptr;
	sodealloc(so);
}

// A datagram with our own header to the neighbour.
std::vector<uint8_t>
own_header(int total, uint16_t id = 0x4242, int hl = 20, int payload = 12)
{
	// total is only what the header claims, while hl + payload is what is really there. Keeping
	// them apart lets a caller build a header that lies about its length. The defaults make 20 +
	// 12 = 32 bytes.
	std::vector<uint8_t> b(size_t(hl + payload), 0x61);
	// Version 4 sits in the high half and the header length, in 4-byte words, in the low half: 20
	// bytes give 0x45.
	b[0] = uint8_t(0x40 | (hl / 4));
	b[1] = 0;
	b[2] = uint8_t(total >> 8);
	b[3] = uint8_t(total);
	b[4] = uint8_t(id >> 8);
	b[5] = uint8_t(id);
	b[6] = b[7] = 0;
	b[8] = 17;
	b[9] = 253;
	// Clears the checksum and the source address, bytes 10 to 15, which the output path is
	// expected to fill in.
	std::memset(&b[10], 0, 6);
	std::memcpy(&b[16], peer_ip.data(), 4);
	return b;
}

TEST_F(RawIp, HeaderIncludedChecks)
{
	raw_socket a(253);
	ASSERT_EQ(a.setopt(IP_HDRINCL, 1), 0);
	a.pcb()->inp_rtbl_idx = LINK_TABLE;
	struct hdr_case {
		const char *what;
		std::vector<uint8_t> bytes;
		int error;
	};
	std::vector<uint8_t> host_order = own_header(0);
	// Read in network order these two bytes say 8192, far past the 32 bytes present. Only the
	// little-endian reading fits.
	host_order[2] = 32;	// 32 in host (little-endian) order
	host_order[3] = 0;
	const hdr_case cases[] = {
	    {"shorter than a header", std::vector<uint8_t>(12, 0x45), EINVAL},
	    {"a total length past the bytes", own_header(40), EINVAL},
	    {"header length 60 in 32 bytes", [] {
		     auto b = own_header(32);
		     // The low half 15 means 15 words, or 60 bytes of header.
		     b[0] = 0x4f;
		     return b;
	     }(), EINVAL},
	    {"header length 16", [] {
		     auto b = own_header(32);
		     // Four words make 16 bytes, less than the 20 an IPv4 header needs.
		     b[0] = 0x44;
		     return b;
	     }(), EINVAL},
	    {"the total length in host order", host_order, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		L.packets.clear();
		// Counted before the packet is made, so an equal count after a refusal shows that
		// rip_output released it. The caller must not free it again.
		int64_t mbufs = mbufs_live();
		mbuf *m = make_mbuf(c.bytes, 0);
		int e = rip_output(m, a.so, be(peer_ip), nullptr);
		EXPECT_EQ(e, c.error);
		if (c.error != 0) {
			EXPECT_TRUE(L.packets.empty());
			EXPECT_EQ(mbufs_live(), mbufs) << "the packet is released";
			continue;
		}
		ASSERT_EQ(L.packets.size(), 1u);
		const auto &p = L.packets[0];
		EXPECT_EQ(p[2] << 8 | p[3], 32) << "total length in network order";
		EXPECT_EQ(std::memcmp(&p[12], our_ip.data(), 4), 0) << "our source filled in";
		EXPECT_TRUE(ip_sum_ok(p.data()));
	}
	// A datagram longer than an IPv4 packet can be.
	std::vector<uint8_t> big(70000, 0);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	// Only 20 bytes are really in the buffer. The 70000 stands in the packet header alone, past
	// the 65535 that an IPv4 length field can hold, so the refusal must come from that length.
	m->len = 20;
	m_pkthdr(m).len = int(big.size());	// a chain's length as the socket layer builds it
	std::memcpy(m->data, own_header(32).data(), 20);
	EXPECT_EQ(rip_output(m, a.so, be(peer_ip), nullptr), EMSGSIZE);
}

TEST_F(RawIp, HeaderIncludedIdentifiers)
{
	raw_socket a(253);
	ASSERT_EQ(a.setopt(IP_HDRINCL, 1), 0);
	a.pcb()->inp_rtbl_idx = LINK_TABLE;
	// Both sends below must raise this counter, which gives the 2 checked at the end.
	uint32_t raw = ipstat.ips_rawout;
	ip_id = 0x77;	// as start-up seeds it
	for (uint16_t id : {uint16_t(0), uint16_t(0x1234)}) {
		L.packets.clear();
		ASSERT_EQ(rip_output(make_mbuf(own_header(32, id), 0), a.so, be(peer_ip), nullptr),
		    0);
		ASSERT_EQ(L.packets.size(), 1u);
		uint16_t got = uint16_t(L.packets[0][4] << 8 | L.packets[0][5]);
		if (id != 0)
			EXPECT_EQ(got, id) << "the sender's identifier stays";
		else
			EXPECT_NE(got, 0) << "an identifier 0 is replaced";
	}
	EXPECT_EQ(ipstat.ips_rawout - raw, 2u);
}

TEST_F(RawIp, KernelHeaderFromTheBlock)
{
	raw_socket a(89);
	a.pcb()->inp_rtbl_idx = LINK_TABLE;
	a.pcb()->inp_ip_tos = 0xc0;
	a.pcb()->inp_flags |= INP_DONTFRAG;
	std::vector<uint8_t> payload(24, 0x5a);
	ASSERT_EQ(rip_output(make_mbuf(payload, 0), a.so, be(peer_ip), nullptr), 0);
	ASSERT_EQ(L.packets.size(), 1u);
	const auto &p = L.packets[0];
	EXPECT_EQ(p[0], 0x45);
	EXPECT_EQ(p[1], 0xc0);
	// 20 bytes of header and 24 of payload make 44.
	EXPECT_EQ(p[2] << 8 | p[3], 44);
	// The don't-fragment bit is 0x4000 of the flags and offset word, so it shows as 0x40 in its
	// first byte.
	EXPECT_EQ(p[6], 0x40) << "don't fragment";
	EXPECT_EQ(p[8], 64);
	EXPECT_EQ(p[9], 89);
	EXPECT_EQ(std::memcmp(&p[12], our_ip.data(), 4), 0);
	EXPECT_EQ(std::memcmp(&p[16], peer_ip.data(), 4), 0);
	EXPECT_TRUE(ip_sum_ok(p.data()));
	EXPECT_EQ(std::memcmp(&p[20], payload.data(), payload.size()), 0);
}

// A send with its own label stack goes to the label layer through the
// route's next hop, its header's checksum filled; a header the sender
// built keeps its identifier. Without that layer: refused, all released.
TEST_F(RawIp, ALabelledSendGoesToTheLabelLayer)
{
	// A label entry holds the label in its top 20 bits, the bottom-of-stack bit at 0x100 and the
	// TTL in the low byte. Label 300 with TTL 9 gives 0x12c109.
	const std::vector<uint32_t> stack = {300u << 12 | 0x100 | 9};
	constexpr uint8_t PUSH = 2;
	raw_socket a(89);
	a.pcb()->inp_rtbl_idx = LINK_TABLE;
	const std::vector<uint8_t> payload(24, 0x5a);
	int64_t mbufs = mbufs_live();
	// No label_layer object exists yet, so the send is refused. The control data must be released
	// along with the packet.
	EXPECT_EQ(rip_output(make_mbuf(payload, 0), a.so, be(peer_ip), label_control(PUSH, stack)),
	    EOPNOTSUPP);
	EXPECT_EQ(mbufs_live(), mbufs);

	label_layer layer;
	ASSERT_EQ(rip_output(make_mbuf(payload, 0), a.so, be(peer_ip), label_control(PUSH, stack)),
	    0);
	raw_socket h(89);
	h.pcb()->inp_rtbl_idx = LINK_TABLE;
	h.pcb()->inp_flags |= INP_HDRINCL;
	ip_pkt given;
	std::memcpy(given.src, our_ip.data(), 4);
	std::memcpy(given.dst, peer_ip.data(), 4);
	std::vector<uint8_t> hdr = given.bytes();
	hdr[4] = 0x12;
	hdr[5] = 0x34;
	// The destination argument is 0, yet the loop below expects the peer both as next hop and in
	// the packet, which is the address the built header carries.
	ASSERT_EQ(rip_output(make_mbuf(hdr, 0), h.so, 0, label_control(PUSH, stack)), 0);
	EXPECT_TRUE(L.packets.empty()) << "nothing goes out as plain IPv4";
	ASSERT_EQ(layer.sends.size(), 2u);
	for (const auto &sent : layer.sends) {
		EXPECT_EQ(sent.nh, &L.peer->base);
		EXPECT_EQ(sent.flags, IP_NH_LOCAL);
		// The push code, a count of one, two zero bytes, then the entry 0x0012c109 in network
		// order.
		EXPECT_EQ(sent.labels, (std::vector<uint8_t>{PUSH, 1, 0, 0, 0x00, 0x12, 0xc1, 0x09}));
		EXPECT_EQ(std::memcmp(&sent.packet[16], peer_ip.data(), 4), 0);
		EXPECT_TRUE(ip_sum_ok(sent.packet.data()));
	}
	EXPECT_EQ(layer.sends[0].packet[9], 89);
	EXPECT_EQ(layer.sends[1].packet[4] << 8 | layer.sends[1].packet[5], 0x1234);
	EXPECT_EQ(mbufs_live(), mbufs);
}

TEST_F(RawIp, SendRefusalsReleaseBoth)
{
	raw_socket a(89);
	int64_t mbufs = mbufs_live();
	sockaddr_in to = {16, AF_INET, 0, be(peer_ip), {}};
	// The socket is not yet connected and the call names no address, so there is nowhere to send.
	EXPECT_EQ(rip_send(a.so, 0, make_mbuf({1, 2, 3}, 0), nullptr, nullptr, nullptr), ENOTCONN);
	ASSERT_EQ(rip_connect(a.so, reinterpret_cast<sockaddr *>(&to), nullptr), 0);
	mbuf *control = m_get(M_DONTWAIT, MT_CONTROL);
	// Once connected, the socket refuses a send that names an address, even the one it is
	// connected to.
	EXPECT_EQ(rip_send(a.so, 0, make_mbuf({1, 2, 3}, 0), reinterpret_cast<sockaddr *>(&to),
	    control, nullptr), EISCONN);
	EXPECT_EQ(mbufs_live(), mbufs) << "the packet and the control data are released";
	sockaddr_in bad = to;
	bad.sin_family = 17;
	EXPECT_EQ(rip_bind(a.so, reinterpret_cast<sockaddr *>(&bad), nullptr), EAFNOSUPPORT);
	// Starting again from the good address leaves the length as the only fault.
	bad = to;
	bad.sin_len = 8;
	EXPECT_EQ(rip_bind(a.so, reinterpret_cast<sockaddr *>(&bad), nullptr), EINVAL);
}

TEST_F(RawIp, ListOfRawSockets)
{
	// Other raw sockets may already be on the list, so the counts are taken relative to it.
	uint32_t n0 = ripcbinfo.ipi_count;
	raw_socket a(1), b(89);
	uint32_t n = n0 + 2;
	size_t len = 0, got = 0;
	// len is captured by reference, so each call offers whatever size was last stored there.
	auto list = [&](void *out) {
		return kernel_sysctlbyname(nullptr, "net.inet.raw.pcblist", out, &len, nullptr, 0,
		    &got, 0);
	};
	ASSERT_EQ(list(nullptr), 0);
	// Without a buffer the call reports an estimate with an eighth more blocks as room for growth.
	// For 2 sockets 2 / 8 is 0 and the estimate is exact; for 16 it would allow 18.
	EXPECT_EQ(got, (n + n / 8) * sizeof(xinpcb) + 2 * sizeof(xinpgen));
	std::vector<uint8_t> buf(got);
	len = got;
	ASSERT_EQ(list(buf.data()), 0);
	// got now holds the bytes really written, which have no spare blocks: a header, n blocks and a
	// trailer.
	len = got;
	ASSERT_EQ(len, n * sizeof(xinpcb) + 2 * sizeof(xinpgen));
	xinpgen first, last;
	std::memcpy(&first, buf.data(), sizeof first);
	std::memcpy(&last, buf.data() + len - sizeof last, sizeof last);
	EXPECT_EQ(first.xig_len, sizeof(xinpgen));
	EXPECT_EQ(first.xig_count, n);
	// Equal generations at both ends mean the list did not change while it was copied.
	EXPECT_EQ(last.xig_gen, first.xig_gen);
	std::vector<int> protos;
	for (uint32_t i = 0; i < n; i++) {
		xinpcb x;
		std::memcpy(&x, buf.data() + sizeof first + i * sizeof x, sizeof x);
		EXPECT_EQ(x.xi_len, sizeof(xinpcb));
		protos.push_back(x.xi_inp.inp_ip_p);
	}
	EXPECT_EQ(protos[0], 89) << "newest first";
	EXPECT_EQ(protos[1], 1);
	int v = 1;
	// Passing a new value makes this a write, which the list refuses.
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "net.inet.raw.pcblist", buf.data(), &len, &v,
	    sizeof v, nullptr, 0), EPERM);
}

} // namespace raw_ip_t
