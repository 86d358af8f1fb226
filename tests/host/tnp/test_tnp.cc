// The TNP packet layer, neighbours and datagram sockets end to end: what
// leaves on the fake interface, what a board's frames do on the way in.

#include "tnp_fixture.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mastership.h"
#include "machine/host_uaccess.h"

namespace kernel {
namespace tnptest {
namespace {

std::vector<uint8_t>
udp_payload(uint16_t sport, uint16_t dport, size_t n, uint8_t fill = 0x5a)
{
	std::vector<uint8_t> p(8 + n, fill);
	be16_put(p.data(), sport);
	be16_put(p.data() + 2, dport);
	be16_put(p.data() + 4, uint16_t(n));
	be16_put(p.data() + 6, 0);
	return p;
}

// The frame with its TNP addresses swapped: what the board would answer
// with the same payload. The checksum is a sum of the same words.
frame
mirror(frame f)
{
	memcpy(f.data(), own_mac, 6);
	memcpy(f.data() + 6, board_mac, 6);
	uint8_t *h = f.data() + 14;
	uint8_t t[4];
	memcpy(t, h + 8, 4);
	memcpy(h + 8, h + 12, 4);
	memcpy(h + 12, t, 4);
	return f;
}

using TnpLayer = TnpTest;

TEST_F(TnpLayer, HelloTeachesTheBoardAndItsMtu)
{
	tnp_neighbor *nb = tnp_neighbor_lookup(BOARD, nullptr);
	ASSERT_NE(nb, nullptr);
	EXPECT_EQ(nb->mtu, 1486);
	EXPECT_EQ(nb->version, 3);
	EXPECT_EQ(nb->interface, &lif);
	EXPECT_EQ(memcmp(nb->linkhdr, board_mac, 6), 0);
	EXPECT_EQ(memcmp(nb->linkhdr + 6, own_mac, 6), 0);
	EXPECT_EQ(nb->linkhdr[12], 0x88);
	EXPECT_EQ(nb->linkhdr[13], 0x50);
	EXPECT_EQ(nb->expiry, uint32_t(time_uptime) + 3);
	EXPECT_EQ(tnp_neighbor_count[3], 1u);
}

TEST_F(TnpLayer, LargeDatagramLeavesAsFragmentsAndIsReassembled)
{
	int s = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_GE(s, 0);
	std::vector<uint8_t> data(3012);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = uint8_t(i * 7);
	ASSERT_EQ(sendto_tnp(s, data.data(), data.size(), BOARD, 7), int(data.size()));
	auto frags = sent_proto(TNP_PROTO_UDP);
	ASSERT_EQ(frags.size(), 3u);
	const uint8_t want_frag[] = {0x80, 0x81, 0x02};
	const uint16_t want_len[] = {1470, 1470, 80};
	for (int i = 0; i < 3; i++) {
		const uint8_t *h = frags[i].data() + 14;
		EXPECT_EQ(h[0], 0x34);
		EXPECT_EQ(h[1], want_frag[i]) << i;
		EXPECT_EQ(be16_get(h + 2), want_len[i]) << i;
		EXPECT_EQ(be16_get(h + 4), be16_get(frags[0].data() + 18)) << "one sequence number";
		EXPECT_EQ(be32_get(h + 8), BOARD);
		EXPECT_EQ(be32_get(h + 12), LOCAL);
		EXPECT_EQ(frags[i].size(), 14u + 16 + want_len[i]);
	}
	EXPECT_EQ(tnpstat.out[TNPS_FRAGS], 1u) << "a fragmented packet counts once";

	// The same fragments coming back reach a socket on port 7 whole.
	int r = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(bind_tnp(r, 0, 7), 0);
	for (auto &f : frags)
		feed(mirror(f));
	pump();
	std::vector<uint8_t> got(4000);
	nbio(r);
	ASSERT_EQ(recv_bytes(r, got.data(), got.size()), int(data.size()));
	got.resize(data.size());
	EXPECT_EQ(got, data);
	EXPECT_EQ(tudpstat[TUDPS_DELIVERED], 1u);
	EXPECT_EQ(tnpstat.in[TNPS_FRAGS], 3u);
	do_close(r);
	do_close(s);
}

struct frag_case {
	const char *name;
	std::vector<std::pair<uint8_t, uint16_t>> frags;	// fragment byte, sequence
	int datagrams;
	uint64_t drops, flushes;
};

TEST_F(TnpLayer, ReassemblyTable)
{
	std::vector<std::pair<uint8_t, uint16_t>> many;
	for (int i = 0; i <= 50; i++)
		many.push_back({uint8_t((i == 0 ? 0x80 : 0x80 | i)), 9});
	const frag_case cases[] = {
	    {"in order", {{0x80, 1}, {0x81, 1}, {0x02, 1}}, 1, 0, 0},
	    {"second before first", {{0x81, 1}, {0x80, 1}, {0x02, 1}}, 0, 2, 1},
	    {"first repeated restarts", {{0x80, 1}, {0x80, 1}, {0x01, 1}}, 1, 0, 1},
	    {"sequence changes", {{0x80, 1}, {0x01, 2}}, 0, 1, 1},
	    {"unfragmented in between", {{0x80, 1}, {0x00, 3}, {0x01, 1}}, 2, 0, 0},
	    {"last alone", {{0x03, 1}}, 0, 1, 0},
	    {"past the packet limit", many, 0, 1, 1},
	};
	int r = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(bind_tnp(r, 0, 9), 0);
	nbio(r);
	for (const frag_case &c : cases) {
		tnpstat = {};
		memset(tudpstat, 0, sizeof(tudpstat));
		int delivered = 0;
		size_t later = 0;
		for (auto [fb, seq] : c.frags)
			later += fb != 0 && (fb & 0x7f) != 0;
		for (auto [fb, seq] : c.frags) {
			// The first fragment carries the UDP header of 8 + 30 bytes
			// in all; every later one 10 bytes of data.
			std::vector<uint8_t> p;
			if ((fb & 0x7f) == 0 && fb != 0)
				p = udp_payload(5, 9, 30 + 10 * later);
			else if (fb == 0)
				p = udp_payload(5, 9, 4);
			else
				p.assign(10, uint8_t(fb));
			feed(board_packet(TNP_PROTO_UDP, fb, seq, p));
			pump();
		}
		char buf[2048];
		while (recv_bytes(r, buf, sizeof(buf)) > 0)
			delivered++;
		EXPECT_EQ(delivered, c.datagrams) << c.name;
		EXPECT_EQ(tnpstat.in[TNPS_FRAG_DROPS], c.drops) << c.name;
		EXPECT_EQ(tnpstat.in[TNPS_REASS_FLUSH], c.flushes) << c.name;
		// Whatever is left half-done goes with the next start.
		tnp_neighbor *nb = tnp_neighbor_lookup(BOARD, nullptr);
		if (nb->fraq.ifq_head != nullptr)
			tnp_dropQ(&nb->fraq);
	}
	do_close(r);
}

TEST_F(TnpLayer, ReassemblyNeverOverflowsTheLengthField)
{
	// 46 fragments of 1460 bytes stay within the queue's byte limit but
	// would make a payload longer than its 16-bit length can say.
	int r = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(bind_tnp(r, 0, 9), 0);
	nbio(r);
	for (int i = 0; i < 46; i++) {
		std::vector<uint8_t> p(1460, uint8_t(i));
		if (i == 0)
			p = udp_payload(5, 9, 1452);
		feed(board_packet(TNP_PROTO_UDP, uint8_t(i | (i < 45 ? 0x80 : 0)), 21, p));
		pump();
	}
	char buf[64];
	EXPECT_EQ(recv_bytes(r, buf, sizeof(buf)), -EAGAIN);
	EXPECT_GE(tnpstat.in[TNPS_REASS_FLUSH], 1u);
	do_close(r);
}

// Each packet and fragment must carry the payload its header claims: one
// that carries less is dropped before reassembly and before any protocol;
// one that carries more is trimmed to its claim.
TEST_F(TnpLayer, FragmentClaimsAreCheckedAgainstTheBytesTheyCarry)
{
	struct piece {
		uint8_t frag;
		int carried, claimed;
	};
	struct row {
		const char *what;
		std::vector<piece> pieces;
		int delivered;	// bytes of the one datagram, or -1 for none
		uint64_t udp_short;
	} rows[] = {
	    {"unfragmented, claims what it carries", {{0x00, 38, 38}}, 30, 0},
	    {"unfragmented, claims past its bytes", {{0x00, 38, 1000}}, -1, 0},
	    {"fragments claim what they carry", {{0x80, 28, 28}, {0x01, 10, 10}}, 30, 0},
	    {"the last claims past its bytes", {{0x80, 28, 28}, {0x01, 10, 1000}}, -1, 0},
	    {"the first claims past its bytes", {{0x80, 28, 1000}, {0x01, 10, 10}}, -1, 0},
	    {"one claims less: trimmed, the datagram is short", {{0x80, 28, 28}, {0x01, 10, 2}},
		-1, 1},
	};
	int r = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(bind_tnp(r, 0, 9), 0);
	nbio(r);
	uint16_t seq = 100;
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		memset(tudpstat, 0, sizeof(tudpstat));
		seq++;
		for (const piece &pc : c.pieces) {
			// The first piece starts with a UDP header for 30 bytes of data.
			std::vector<uint8_t> p(size_t(pc.carried), uint8_t(pc.frag));
			if ((pc.frag & 0x7f) == 0) {
				std::vector<uint8_t> u = udp_payload(5, 9, 30);
				std::copy(u.begin(), u.begin() + 8, p.begin());
			}
			feed(board_packet(TNP_PROTO_UDP, pc.frag, seq, p, LOCAL, pc.claimed));
			pump();
		}
		char buf[2048];
		EXPECT_EQ(recv_bytes(r, buf, sizeof(buf)), c.delivered < 0 ? -EAGAIN : c.delivered);
		EXPECT_EQ(recv_bytes(r, buf, sizeof(buf)), -EAGAIN);
		EXPECT_EQ(tudpstat[TUDPS_SHORT], c.udp_short);
		tnp_neighbor *nb = tnp_neighbor_lookup(BOARD, nullptr);
		if (nb->fraq.ifq_head != nullptr)
			tnp_dropQ(&nb->fraq);
	}
	do_close(r);
}

// A fragment the reassembly is handed directly: its header and its bytes.
mbuf *
fragment(uint8_t fb, uint16_t seq, int carried, int claimed)
{
	frame f = board_packet(TNP_PROTO_UDP, fb, seq, std::vector<uint8_t>(size_t(carried), fb),
	    LOCAL, claimed);
	return m_devget(reinterpret_cast<const char *>(f.data()) + 14, int(f.size()) - 14, 0,
	    IFL_INDEX, nullptr);
}

// The reassembled payload length is what the fragments hold, and a packet
// that would hold more than 65,535 bytes is refused whole.
TEST_F(TnpLayer, ReassemblyCountsTheBytesHeld)
{
	ASSERT_EQ(tnp_reassemble(fragment(0x80, 7, 100, 100)), nullptr);
	mbuf *m = tnp_reassemble(fragment(0x01, 7, 50, 2000));
	ASSERT_NE(m, nullptr);
	EXPECT_EQ(m_pkthdr(m).len, 16 + 150);
	EXPECT_EQ(be16_get(m->data + 2), 150) << "the bytes held, not the claims";
	m_freem(m);

	tnpstat = {};
	for (int i = 0; i < 45; i++)
		ASSERT_EQ(tnp_reassemble(fragment(uint8_t(0x80 | i), 8, 1460, 10)), nullptr) << i;
	EXPECT_EQ(tnp_reassemble(fragment(0x2d, 8, 1460, 10)), nullptr)
	    << "46 x 1460 bytes do not fit a 16-bit length";
	EXPECT_EQ(tnp_neighbor_lookup(BOARD, nullptr)->fraq.ifq_head, nullptr) << "nothing kept";
	EXPECT_GE(tnpstat.in[TNPS_REASS_FLUSH] + tnpstat.in[TNPS_FRAG_DROPS], 1u);
}

// Protocol-5 packets reach the TTP input only with the payload they claim.
TEST_F(TnpLayer, TtpInputGetsOnlyWhatTheHeaderClaims)
{
	static std::vector<int> lens;
	lens.clear();
	tnp_ttp_input_hook = [](mbuf *m) {
		lens.push_back(m_pkthdr(m).len);
		m_freem(m);
	};
	std::vector<uint8_t> ttp(24, 0x5a);
	feed(board_packet(TNP_PROTO_TTP, 0, 1, ttp));
	feed(board_packet(TNP_PROTO_TTP, 0, 2, ttp, LOCAL, 200));
	feed(board_packet(TNP_PROTO_TTP, 0, 3, ttp, LOCAL, 20));
	pump();
	tnp_ttp_input_hook = nullptr;
	EXPECT_EQ(lens, (std::vector<int>{16 + 24, 16 + 20}))
	    << "the long claim is dropped, the short one trimmed";
}

TEST_F(TnpLayer, MalformedHeadersAreDroppedWithoutHarm)
{
	int r = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(bind_tnp(r, 0, 9), 0);
	nbio(r);
	// Declared payload past the frame; short frames; version 0; not for
	// us; a UDP header cut short.
	std::vector<uint8_t> claim = udp_payload(5, 9, 20);
	be16_put(claim.data() + 4, 4000);
	feed(board_packet(TNP_PROTO_UDP, 0, 1, claim, LOCAL, 4000));
	frame tiny = board_packet(TNP_PROTO_UDP, 0, 1, {});
	tiny.resize(14 + 5);
	feed(tiny);
	frame v0 = board_packet(TNP_PROTO_UDP, 0, 1, udp_payload(5, 9, 4));
	v0[14] = 0x04;
	feed(v0);
	feed(board_packet(TNP_PROTO_UDP, 0, 1, udp_payload(5, 9, 4), 0x33));
	feed(board_packet(TNP_PROTO_UDP, 0, 1, {0, 5, 0}));
	feed(board_packet(TNP_PROTO_RDP, 0, 1, {0x42, 10, 0}));
	feed(board_packet(TNP_PROTO_CONTROL, 0, 1, {0, 1}));
	feed(board_packet(9, 0, 1, {1, 2, 3, 4}));
	pump();
	char buf[64];
	EXPECT_EQ(recv_bytes(r, buf, sizeof(buf)), -EAGAIN);
	EXPECT_EQ(tnpstat.in[TNPS_VERS0], 1u);
	EXPECT_EQ(tudpstat[TUDPS_SHORT], 1u) << "the cut header; the long claim stops before UDP";
	EXPECT_EQ(tnpstat.in[TNPS_RDP_SHORT], 1u);
	// Trailing bytes past the declared length are trimmed, not delivered.
	frame longer = board_packet(TNP_PROTO_UDP, 0, 1, udp_payload(5, 9, 4));
	longer.insert(longer.end(), 10, 0xee);
	feed(longer);
	pump();
	EXPECT_EQ(recv_bytes(r, buf, sizeof(buf)), 4);
	do_close(r);
}

TEST_F(TnpLayer, UdpChecksumsAreCheckedWhenPresent)
{
	int s = sock(AF_TNP, SOCK_DGRAM);
	int r = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(bind_tnp(r, 0, 40), 0);
	nbio(r);
	ASSERT_EQ(sendto_tnp(s, "hello", 5, BOARD, 40), 5);
	auto out = sent_proto(TNP_PROTO_UDP);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_NE(be16_get(out[0].data() + 14 + 16 + 6), 0) << "the sender fills the checksum";
	frame good = mirror(out[0]);
	frame bad = good;
	bad.back() ^= 0x01;
	feed(bad);
	feed(good);
	pump();
	char buf[16];
	EXPECT_EQ(recv_bytes(r, buf, sizeof(buf)), 5);
	EXPECT_EQ(recv_bytes(r, buf, sizeof(buf)), -EAGAIN);
	EXPECT_EQ(tudpstat[TUDPS_BADSUM], 1u);
	do_close(r);
	do_close(s);
}

TEST_F(TnpLayer, EchoRequestsAreAnsweredAndRepliesReachOneRawSocket)
{
	std::vector<uint8_t> echo = {0, 0, 0, TNP_ECHO_REQUEST, 1, 2, 3, 4};
	feed(board_packet(TNP_PROTO_CONTROL, 0, 5, echo));
	pump();
	auto out = sent_proto(TNP_PROTO_CONTROL);
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(be16_get(out[0].data() + 14 + 16 + 2), TNP_ECHO_REPLY);
	EXPECT_EQ(out[0][14 + 16 + 7], 4);
	EXPECT_EQ(be32_get(out[0].data() + 14 + 8), BOARD);

	int a = sock(AF_TNP, SOCK_RAW, TNPPROTO_CONTROL);
	int b = sock(AF_TNP, SOCK_RAW, TNPPROTO_CONTROL);
	ASSERT_GE(a, 0);
	ASSERT_GE(b, 0);
	nbio(a);
	nbio(b);
	echo[3] = TNP_ECHO_REPLY;
	feed(board_packet(TNP_PROTO_CONTROL, 0, 6, echo));
	pump();
	char buf[16];
	// The newest block is first on the list: only it hears the reply.
	EXPECT_EQ(recv_bytes(b, buf, sizeof(buf)), 8);
	EXPECT_EQ(recv_bytes(a, buf, sizeof(buf)), -EAGAIN);
	do_close(a);
	do_close(b);
}

// A board that announces a tiny MTU: the fragment byte numbers at most
// 127 fragments after the first, so a reply that would need more is
// dropped whole, and nothing of it stays behind.
TEST_F(TnpLayer, ReplyNeedingMoreFragmentsThanTheIndexHoldsIsDroppedWhole)
{
	struct {
		size_t payload;
		size_t frames;
	} cases[] = {
	    {8 * 128, 128},	// 127 fragments after the first: the most there can be
	    {8 * 128 + 1, 0},	// one more byte needs a 129th
	};
	for (auto &c : cases) {
		learn_board(16 + 8);
		sent.clear();
		u_int before = mbstat.m_mbufs;
		std::vector<uint8_t> echo(c.payload, 0x6c);
		echo[2] = 0;
		echo[3] = TNP_ECHO_REQUEST;
		feed(board_packet(TNP_PROTO_CONTROL, 0, 9, echo));
		pump();
		auto out = sent_proto(TNP_PROTO_CONTROL);
		ASSERT_EQ(out.size(), c.frames) << c.payload;
		if (!out.empty()) {
			EXPECT_EQ(out.front()[14 + 1], 0x80);
			EXPECT_EQ(out.back()[14 + 1], TNP_FRAG_INDEX) << "the last has no more bit";
		}
		EXPECT_EQ(mbstat.m_mbufs, before) << c.payload << ": no fragment left behind";
	}
}

TEST_F(TnpLayer, LoopbackNeverReachesTheDevice)
{
	int s = sock(AF_TNP, SOCK_DGRAM);
	int r = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(bind_tnp(r, LOCAL, 41), 0);
	nbio(r);
	ASSERT_EQ(sendto_tnp(s, "ping", 4, LOCAL, 41), 4);
	EXPECT_TRUE(sent_proto(TNP_PROTO_UDP).empty());
	pump();
	char buf[8];
	sockaddr_tnp from{};
	int fromlen = sizeof(from);
	recvfrom_args a{r, host_user_ptr(buf), sizeof(buf), 0, host_user_ptr(reinterpret_cast<sockaddr *>(&from)), host_user_ptr(&fromlen)};
	ASSERT_EQ(kernel::recvfrom(td, &a), 0);
	EXPECT_EQ(td->td_retval[0], 4);
	EXPECT_EQ(from.stnp_family, AF_TNP);
	EXPECT_EQ(from.stnp_addr, LOCAL);
	EXPECT_EQ(tnp_ntohs(from.stnp_port), local_port(s));
	do_close(r);
	do_close(s);
}

TEST_F(TnpLayer, PortsBindAndEphemeralAllocation)
{
	int a = sock(AF_TNP, SOCK_DGRAM), b = sock(AF_TNP, SOCK_DGRAM);
	EXPECT_EQ(bind_tnp(a, 0, 5000), 0);
	EXPECT_EQ(bind_tnp(b, 0, 5000), EADDRNOTAVAIL);
	EXPECT_EQ(bind_tnp(b, 0x99, 5001), EADDRNOTAVAIL) << "not an address of ours";
	// getsockname of a block bound to address 0 is refused.
	sockaddr_tnp sa{};
	int len = sizeof(sa);
	getsockname_args g{a, host_user_ptr(reinterpret_cast<sockaddr *>(&sa)), host_user_ptr(&len)};
	EXPECT_EQ(kernel::getsockname(td, &g), EINVAL);
	do_close(a);
	do_close(b);

	tnp_port_ephemeral_last = 1024;
	int c = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(sendto_tnp(c, "x", 1, BOARD, 9), 1);
	EXPECT_EQ(local_port(c), 1024);
	do_close(c);
	tnp_port_ephemeral_last = 65534;
	int d = sock(AF_TNP, SOCK_DGRAM), e = sock(AF_TNP, SOCK_DGRAM);
	ASSERT_EQ(connect_tnp(d, BOARD, 9), 0);
	EXPECT_EQ(local_port(d), 65534);
	ASSERT_EQ(bind_tnp(e, 0, 0), 0);
	EXPECT_EQ(local_port(e), 1024) << "the search starts again at 1024";
	do_close(d);
	do_close(e);
}

TEST_F(TnpLayer, NeighbourTableRules)
{
	tnp_neighbor *nb = tnp_neighbor_lookup(BOARD, nullptr);
	ASSERT_NE(nb, nullptr);
	// A record of higher preference changes nothing, not even the expiry.
	uint32_t expiry = nb->expiry;
	time_uptime += 1;
	feed(board_hello(1200, 5));
	pump();
	EXPECT_EQ(nb->mtu, 1486);
	EXPECT_EQ(nb->expiry, expiry);
	// Ten records: the whole hello is ignored.
	std::vector<uint8_t> p(4 + 10 * 8, 0);
	be16_put(p.data() + 2, 3000);
	for (int i = 0; i < 10; i++) {
		be16_put(p.data() + 4 + 8 * i, 1400);
		be32_put(p.data() + 4 + 8 * i + 4, 0x40 + i);
	}
	feed(board_packet(TNP_PROTO_HELLO, 0, 0, p, TNP_ADDR_BCAST));
	pump();
	EXPECT_EQ(tnp_neighbor_lookup(0x40, nullptr), nullptr);
	// Routing engine 1 of chassis 2: present from its second hello on.
	uint32_t re1 = (2u << 24) | 5;
	feed(board_hello(1486, 1, re1));
	pump();
	EXPECT_EQ(re_presence_bitmap & (1u << 18), 0u);
	feed(board_hello(1486, 1, re1));
	pump();
	EXPECT_NE(re_presence_bitmap & (1u << 18), 0u);
	// Expiry: kept at the hold time, gone once it has passed.
	time_uptime += 3;
	tnp_expire_timeout(&lif);
	EXPECT_NE(tnp_neighbor_lookup(re1, nullptr), nullptr);
	time_uptime += 1;
	tnp_expire_timeout(&lif);
	EXPECT_EQ(tnp_neighbor_lookup(re1, nullptr), nullptr);
	EXPECT_EQ(re_presence_bitmap & (1u << 18), 0u);
	// Local entries never expire.
	EXPECT_NE(tnp_neighbor_lookup(LOCAL, &lif), nullptr);
	EXPECT_NE(tnp_neighbor_lookup(TNP_ADDR_BCAST, &lif), nullptr);
}

// Addresses a hello announces, from a captured version-3 hello frame.
std::vector<uint32_t>
hello_addresses(const frame &f)
{
	std::vector<uint32_t> out;
	for (size_t at = 14 + 16 + 4; at + 8 <= f.size(); at += 8)
		out.push_back(be32_get(f.data() + at + 4));
	return out;
}

TEST_F(TnpLayer, BackupHearingTheMasterTakesTheBackupAlias)
{
	struct row {
		int master_re;
		uint32_t heard;
		uint32_t server;	// the chassis-server address after the hello
	} rows[] = {
	    {0, TNP_ADDR_MASTER, TNP_ADDR_BACKUP},
	    {-1, TNP_ADDR_MASTER, TNP_ADDR_BACKUP},	// not yet decided is not master
	    {1, TNP_ADDR_MASTER, 0},			// a master keeps its own
	    {0, (2u << 24) | TNP_ADDR_MASTER, 0},	// another chassis' master
	    {0, TNP_ADDR_RE1, 0},			// the other engine, not the master
	};
	int saved = tnp_master_re;
	for (const row &r : rows) {
		tnp_master_re = r.master_re;
		feed(board_hello(1486, 1, r.heard));
		pump();
		EXPECT_EQ(tnp_addr_chassis_server, r.server) << r.master_re << " " << r.heard;
		sent.clear();
		tnp_hello_send(&lif, 3);
		auto hellos = sent_proto(TNP_PROTO_HELLO);
		ASSERT_EQ(hellos.size(), 1u);
		std::vector<uint32_t> want{LOCAL};
		if (r.server != 0) {
			want.push_back(r.server);
			tnp_neighbor *alias = tnp_neighbor_lookup(r.server, &lif);
			ASSERT_NE(alias, nullptr);
			EXPECT_EQ(alias->local, 1) << "the alias is this engine's own";
			EXPECT_EQ(alias->expiry, 0u);
		}
		EXPECT_EQ(hello_addresses(hellos[0]), want) << r.master_re << " " << r.heard;
		// A second hello of the master moves nothing once the alias is held.
		feed(board_hello(1486, 1, r.heard));
		pump();
		EXPECT_EQ(tnp_addr_chassis_server, r.server);
		(void)set_server_tnp_address(0);
		if (tnp_neighbor *nb = tnp_neighbor_lookup(r.heard, nullptr))
			tnp_neighbor_delete(nb);
	}
	tnp_master_re = saved;
	EXPECT_EQ(tnp_neighbor_lookup(TNP_ADDR_BACKUP, nullptr), nullptr);
}

// What leaves without a connection carries the chassis server address
// while this engine is its chassis' master, and the engine's own address
// otherwise: a board talks to the server address, so a reset for its dead
// session must come from there, or the board drops it as another host's.
TEST_F(TnpLayer, MasterSpeaksAsTheServerWhereNoConnectionNamesTheSource)
{
	struct row {
		int master_re;
		uint32_t server;	// the chassis server address held
		uint32_t source;	// of the echo reply, the reset and the hello
	} rows[] = {
	    {1, TNP_ADDR_MASTER, TNP_ADDR_MASTER},
	    {1, 0, LOCAL},			// a master that holds no server address yet
	    {0, TNP_ADDR_BACKUP, LOCAL},	// the backup keeps its own for these
	    {0, 0, LOCAL},
	};
	int saved = tnp_master_re;
	for (const row &r : rows) {
		tnp_master_re = r.master_re;
		vlx_update_system_state();
		if (r.server != 0)
			ASSERT_EQ(set_server_tnp_address(r.server), 0);
		sent.clear();
		feed(board_packet(TNP_PROTO_CONTROL, 0, 1, {0, 0, 0, TNP_ECHO_REQUEST, 1, 2, 3, 4}));
		// An acknowledgement for a session this engine no longer has.
		std::vector<uint8_t> ack(20, 0);
		ack[0] = 0x42;
		ack[1] = 10;
		be16_put(ack.data() + 2, 0x4101);
		be16_put(ack.data() + 4, 1020);
		be32_put(ack.data() + 12, 77);
		feed(board_packet(TNP_PROTO_RDP, 0, 2, ack, r.server != 0 ? r.server : LOCAL));
		pump();
		tnp_hello_send(&lif, 3);
		for (int proto : {TNP_PROTO_CONTROL, TNP_PROTO_RDP, TNP_PROTO_HELLO}) {
			auto out = sent_proto(proto);
			ASSERT_EQ(out.size(), 1u) << proto;
			EXPECT_EQ(be32_get(out[0].data() + 14 + 12), r.source)
			    << "protocol " << proto << ", master " << r.master_re;
		}
		auto rst = sent_proto(TNP_PROTO_RDP)[0];
		EXPECT_EQ(rst[14 + 16], 0x52) << "RST|ACK";
		EXPECT_EQ(be16_get(rst.data() + 14 + 16 + 4), 0x4101) << "the ports swapped";
		EXPECT_EQ(be32_get(rst.data() + 14 + 16 + 12), 78u);
		(void)set_server_tnp_address(0);
	}
	tnp_master_re = saved;
	vlx_update_system_state();
}

TEST_F(TnpLayer, VersionOneNeighbourLowersTheBroadcastVersion)
{
	EXPECT_EQ(tnp_neighbor_lookup(TNP_ADDR_BCAST, &lif)->version, 3);
	tnp_hello_rec rec{1486, 1, 0x21};
	tnp_neighbor *old = tnp_neighbor_add(&rec, 1, board_mac, uint32_t(time_uptime) + 3, &lif, 0);
	ASSERT_NE(old, nullptr);
	EXPECT_EQ(tnp_neighbor_lookup(TNP_ADDR_BCAST, &lif)->version, 1);
	EXPECT_EQ(tnp_neighbor_lookup(LOCAL, &lif)->version, 1);
	tnp_neighbor_delete(old);
	EXPECT_EQ(tnp_neighbor_lookup(TNP_ADDR_BCAST, &lif)->version, 3);
}

TEST_F(TnpLayer, FullTableAddsNothingAndSnapshotIsDistinctAscending)
{
	std::vector<tnp_neighbor *> added;
	for (uint32_t a = 0x1000;; a++) {
		tnp_hello_rec rec{1486, 1, a};
		tnp_neighbor *nb = tnp_neighbor_add(&rec, 3, board_mac, uint32_t(time_uptime) + 3,
		    &lif, 0);
		if (nb == nullptr)
			break;
		added.push_back(nb);
		ASSERT_LT(added.size(), size_t(TNP_NEIGHBOR_MAX));
	}
	EXPECT_EQ(tnp_neighbor_lookup_free(), nullptr);
	uint32_t snap[TNP_NEIGHBOR_MAX];
	tnp_neighbors_snapshot(snap);
	for (int i = 1; i < TNP_NEIGHBOR_MAX && snap[i] != 0; i++)
		EXPECT_LT(snap[i - 1], snap[i]);
	for (tnp_neighbor *nb : added)
		tnp_neighbor_delete(nb);
}

TEST_F(TnpLayer, ChecksumOfZeroTravelsAsAllOnes)
{
	// A UDP payload whose sum comes out as 0 before complementing: the
	// field is stored as 0xffff and the receiver accepts it.
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	m->data += 40;
	uint8_t *h = reinterpret_cast<uint8_t *>(m->data);
	memset(h, 0, 24);
	h[0] = 0x34;
	be16_put(h + 2, 8);
	// Addresses and payload words that add up to 0xffff.
	be32_put(h + 8, 0);
	be32_put(h + 12, 0);
	be16_put(h + 16, 0xffff);
	m->len = 24;
	m_pkthdr(m).len = 24;
	ASSERT_EQ(tnp_setsum(TNP_PROTO_UDP, &m, 8), 0);
	h = reinterpret_cast<uint8_t *>(m->data);
	EXPECT_EQ(be16_get(h + 16 + 6), 0xffff);
	EXPECT_EQ(tnp_checksum(m), 0);
	m_freem(m);
}

TEST_F(TnpLayer, FamilyProceduresServeAddressRequests)
{
	ASSERT_EQ(fam->iff_proc, &tnp_procs);
	EXPECT_EQ(iff_by_index(IFL_INDEX, AF_TNP), fam) << "attached: found by its unit's index";
	EXPECT_EQ(fam->iff_mtu, tnp_iff_mtu(fam));
	uint8_t own[4], other[4];
	be32_put(own, LOCAL);
	be32_put(other, LOCAL + 1);
	struct row {
		int op;
		uint8_t bits;
		const uint8_t *addr;
		int want;
		bool found;
	};
	const row rows[] = {
	    {4, 32, own, 0, true},		// find: the family's one address
	    {5, 0, nullptr, 0, true},		// get
	    {4, 32, other, ENOENT, false},
	    {1, 32, own, EEXIST, false},	// a second add
	    {1, 40, own, EINVAL, false},	// longer than an address
	    {3, 24, own, ENOENT, false},	// delete needs the whole address
	    {9, 32, own, EOPNOTSUPP, false},
	};
	for (const row &r : rows) {
		ifa_req rq = {};
		rq.a[0].len = r.bits;
		rq.a[0].addr = r.addr;
		ifa *a = reinterpret_cast<ifa *>(1);
		EXPECT_EQ(tnp_procs.ifa_proc(fam, r.op, &rq, &a), r.want) << r.op << "/" << int(r.bits);
		EXPECT_EQ(a, r.found ? fam->iff_addrs : nullptr) << r.op;
	}
	EXPECT_NE(fam->iff_addrs, nullptr) << "the address stays";
	// Interface changes other than MTU and device ones leave the family.
	uint16_t mtu = tnp_iff_mtu(fam);
	EXPECT_EQ(tnp_ifchange(fam, 0x2), 0);
	EXPECT_EQ(tnp_ifchange(fam, 0x8), 0);
	EXPECT_EQ(tnp_iff_mtu(fam), mtu);
	EXPECT_EQ(tnp_ifchange(nullptr, 0x8), 0);
}

// Host routes of neighbouring routing engines, over fake family services
// that record what they are asked.
struct ArpFake {
	static inline rt route[2];	// IPv4, IPv6
	static inline rnh nh[2];
	static inline std::vector<std::string> calls;
	static int iri(uint32_t chassis, uint32_t board, int af, uint8_t *out)
	{
		out[0] = uint8_t(af == AF_INET ? 128 : 0xfe);
		out[1] = uint8_t(chassis);
		out[3] = uint8_t(board);
		return 1;
	}
	static rt *match(int i, const uint8_t *addr, uint32_t ifl_index)
	{
		calls.push_back("match" + std::to_string(i) + " " + std::to_string(addr[3]) + " " +
		    std::to_string(ifl_index));
		return route[i].rt_type != 0 ? &route[i] : nullptr;
	}
	static rt *match4(const uint8_t *a, uint32_t l, rtb **) { return match(0, a, l); }
	static rt *match6(const uint8_t *a, uint32_t l, rtb **) { return match(1, a, l); }
	static int rewrite(rnh *n, const uint8_t *mac)
	{
		calls.push_back(std::string("rewrite") + (n == &nh[0] ? "4 " : "6 ") +
		    std::to_string(mac[5]));
		return 0;
	}
	static inline int clone_result;
	static int clone(rt *r, const uint8_t *, const uint8_t *, ifl *)
	{
		calls.push_back(std::string("clone") + (r == &route[0] ? "4" : "6"));
		return clone_result;
	}
	static int request(int op, const uint8_t *addr, int plen, uint8_t rtype, uint8_t ntype,
	    uint32_t)
	{
		calls.push_back("request " + std::to_string(op) + " " + std::to_string(addr[3]) + "/" +
		    std::to_string(plen) + " " + std::to_string(rtype) + " " + std::to_string(ntype));
		return plen == 128 ? ENOENT : 0;
	}
	static void install()
	{
		tnp_arp = {iri, {match4, rewrite, clone, request}, {match6, rewrite, clone, request}};
		for (int i = 0; i < 2; i++) {
			route[i] = {};
			nh[i] = {};
			route[i].rt_nh = &nh[i];
		}
		calls.clear();
		clone_result = 0;
	}
};

TEST_F(TnpLayer, RoutingEngineNeighboursGetHostRoutesWithTheirMac)
{
	ArpFake::install();
	using V = std::vector<std::string>;
	struct row {
		uint32_t addr;
		uint8_t rt4, nh4, rt6, nh6;
		int clone;
		V want;
	} rows[] = {
	    // A host route with a unicast next hop takes the MAC; IPv6 waits.
	    {TNP_ADDR_RE1, 9, 2, 9, 2, 0, {"match0 5 77", "rewrite4 17"}},
	    // A resolving route clones a host route; then IPv6 is done too.
	    {TNP_ADDR_RE0, 7, 7, 12, 2, 0, {"match0 4 77", "clone4", "match1 4 77", "rewrite6 17"}},
	    {TNP_ADDR_RE0, 10, 7, 7, 7, 0, {"match0 4 77", "clone4", "match1 4 77", "clone6"}},
	    {TNP_ADDR_RE0, 7, 7, 9, 2, ENOMEM, {"match0 4 77", "clone4"}},	// logged
	    {TNP_ADDR_RE0, 7, 2, 9, 2, 0, {"match0 4 77"}},	// the wrong kinds, logged
	    {TNP_ADDR_RE0, 0, 0, 9, 2, 0, {"match0 4 77"}},	// no route
	    {(2u << 24) | TNP_ADDR_MASTER, 9, 2, 9, 2, 0, {}},	// the master address is not
	    {BOARD, 9, 2, 9, 2, 0, {}},				// nor another board
	};
	for (const row &r : rows) {
		ArpFake::install();
		ArpFake::route[0].rt_type = r.rt4;
		ArpFake::nh[0].rnh_type = r.nh4;
		ArpFake::route[1].rt_type = r.rt6;
		ArpFake::nh[1].rnh_type = r.nh6;
		ArpFake::clone_result = r.clone;
		tnp_arp_rt_update(r.addr, board_mac, &lif);
		EXPECT_EQ(ArpFake::calls, r.want) << std::hex << r.addr << " " << int(r.rt4);
	}
	ArpFake::install();
	ArpFake::route[0].rt_type = 9;
	ArpFake::nh[0].rnh_type = 2;
	disable_iri_tnp_arp = 1;
	tnp_arp_rt_update(TNP_ADDR_RE1, board_mac, &lif);
	EXPECT_TRUE(ArpFake::calls.empty()) << "switched off";
	disable_iri_tnp_arp = 0;
	ArpFake::route[0].rt_nh = nullptr;
	tnp_arp_rt_update(TNP_ADDR_RE1, board_mac, &lif);
	EXPECT_EQ(ArpFake::calls, V{"match0 5 77"}) << "a route without a next hop is logged";

	// Heard, then gone: the neighbour's host routes come and go with it.
	ArpFake::install();
	ArpFake::route[0].rt_type = 9;
	ArpFake::nh[0].rnh_type = 2;
	feed(board_hello(1486, 1, TNP_ADDR_RE1));
	pump();
	EXPECT_EQ(ArpFake::calls, (V{"match0 5 77", "rewrite4 17"}));
	ArpFake::calls.clear();
	tnp_neighbor *nb = tnp_neighbor_lookup(TNP_ADDR_RE1, &lif);
	ASSERT_NE(nb, nullptr);
	tnp_neighbor_delete(nb);
	EXPECT_EQ(ArpFake::calls, (V{"request 3 5/32 9 2", "request 3 5/128 9 2"}));
	tnp_arp = {};
}

// The routing socket's family request for TNP on an Ethernet unit goes
// through the Ethernet family dispatcher: with the start-up binding in
// place it makes (and deletes) the TNP family there, with the family's
// own checks; without one the dispatcher refused every such request.
TEST_F(TnpLayer, EthernetDispatcherConfiguresTheFamily)
{
	tnp_ether_register(nullptr);	// the start-up registration
	static ifl unit2;
	unit2.ifl_index = IFL_INDEX + 1;
	unit2.ifl_ifd = &dev;
	unit2.ifl_unit = 1;
	ASSERT_EQ(itable32_insert(iftable[0], &unit2, unit2.ifl_index), 0);
	iff_req rq = {};
	rq.af = AF_TNP;
	iff *f = nullptr;
	struct refused {
		uint64_t flags;
		int error;
	};
	// A flag outside what the family takes is refused, nothing made.
	for (const refused &c : {refused{0x40, EINVAL}, refused{0x80000000u, EINVAL}}) {
		rq.flags = c.flags;
		EXPECT_EQ(ether_iffconfig(&unit2, nullptr, 1, &rq, &f, nullptr), c.error) << c.flags;
		EXPECT_EQ(tnp_iff_of(&unit2), nullptr);
	}
	rq.flags = 0;
	ASSERT_EQ(ether_iffconfig(&unit2, nullptr, 1, &rq, &f, nullptr), 0);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(f->iff_af, AF_TNP);
	EXPECT_EQ(f->iff_proc, &tnp_procs);
	EXPECT_EQ(tnp_iff_of(&unit2), f);
	iff *again = nullptr;
	EXPECT_EQ(ether_iffconfig(&unit2, nullptr, 1, &rq, &again, nullptr), EEXIST);
	EXPECT_EQ(ether_iffconfig(&unit2, f, 3, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(tnp_iff_of(&unit2), nullptr);
	itable32_remove(iftable[0], unit2.ifl_index);
}

} // namespace
} // namespace tnptest
} // namespace kernel
