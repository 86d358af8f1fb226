// TCP/IP header compression: the wire bytes the compressor sends, round
// trips of random TCP streams through both sides, and the receive side's
// refusals and tossing.

#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <vector>

#include "net/slcompress.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"

using namespace kernel;

namespace {

// One TCP segment in host byte order, with defaults for a plain ACK. Tests keep one object per
// connection and change it between packets, so each build shows the compressor a difference from
// the one before.
struct seg {
	uint32_t src = 0x0a000001, dst = 0x0a000002;
	uint16_t sport = 1024, dport = 23;
	uint32_t seq = 1000, ack = 5000;
	uint8_t flags = 0x10;	// ACK
	uint16_t win = 4096, urp = 0, id = 100, off = 0;
	uint8_t ttl = 64, tos = 0;
	int data = 0;
	std::vector<uint8_t> ipopt, tcpopt;
};

// Lays out IP header, IP options, TCP header, TCP options and payload in one buffer. Option
// lengths must be multiples of 4, because both header lengths are stored in 32-bit words: 20 bytes
// become 5 in the first byte, 0x45.
std::vector<uint8_t>
build(const seg &s)
{
	int iph = 20 + int(s.ipopt.size()), thl = 20 + int(s.tcpopt.size());
	std::vector<uint8_t> p(size_t(iph + thl + s.data));
	p[0] = uint8_t(0x40 | iph / 4);
	p[1] = s.tos;
	be16_put(&p[2], uint16_t(p.size()));
	be16_put(&p[4], s.id);
	be16_put(&p[6], s.off);
	p[8] = s.ttl;
	p[9] = 6;
	be32_put(&p[12], s.src);
	be32_put(&p[16], s.dst);
	std::copy(s.ipopt.begin(), s.ipopt.end(), p.begin() + 20);
	uint8_t *th = &p[size_t(iph)];
	be16_put(th, s.sport);
	be16_put(th + 2, s.dport);
	be32_put(th + 4, s.seq);
	be32_put(th + 8, s.ack);
	th[12] = uint8_t(thl / 4 << 4);
	th[13] = s.flags;
	be16_put(th + 14, s.win);
	be16_put(th + 16, uint16_t(s.seq * 7 + s.data));	// any checksum: it is carried
	be16_put(th + 18, s.urp);
	std::copy(s.tcpopt.begin(), s.tcpopt.end(), th + 20);
	for (int i = 0; i < s.data; i++)
		th[thl + i] = uint8_t(i * 13 + s.seq);
	// The IP checksum comes last: it covers the finished header, and its own two bytes must still
	// be zero while the sum is taken.
	in_cksum_state st = {0, false};
	in_cksum_add(&st, p.data(), iph);
	uint16_t sum = in_cksum_finish(&st);
	memcpy(&p[10], &sum, 2);
	return p;
}

// What the compressor sent: its type and bytes.
struct sent {
	u_int type;
	std::vector<uint8_t> bytes;
};

sent
send(slcompress *tx, std::vector<uint8_t> pkt, int compress_cid = 0)
{
	mbuf m = {};
	m.data = reinterpret_cast<caddr_t>(pkt.data());
	m.len = int32_t(pkt.size());
	u_int t = sl_compress_tcp(&m, pkt.data(), tx, compress_cid);
	auto *d = reinterpret_cast<uint8_t *>(m.data);
	return {t, std::vector<uint8_t>(d, d + m.len)};
}

// The receive side: the packet lands behind `room` bytes of headroom.
std::vector<uint8_t>
receive(slcompress *rx, const sent &s, int room = MAX_HDR)
{
	std::vector<uint8_t> buf(size_t(room) + s.bytes.size() + 1);
	std::copy(s.bytes.begin(), s.bytes.end(), buf.begin() + room);
	uint8_t *p = buf.data() + room;
	// On success p has been moved to the start of the rebuilt packet, which may lie inside the
	// headroom, as a full header is longer than a compressed one. A return of 0 is a refusal,
	// passed on as an empty vector.
	int n = sl_uncompress_tcp(&p, int(s.bytes.size()), s.type, rx, room);
	if (n == 0)
		return {};
	EXPECT_GE(p, buf.data());
	EXPECT_LE(p + n, buf.data() + buf.size());
	return std::vector<uint8_t>(p, p + n);
}

struct SlcompressTest : ::testing::Test {
	slcompress tx, rx;
	void SetUp() override
	{
		sl_compress_init(&tx, -1);
		sl_compress_init(&rx, -1);
	}
};

TEST_F(SlcompressTest, InitLinksTheRingAndSetsToss)
{
	// 255 stands for no connection so far. With tossing on from the start, a packet that names no
	// connection cannot be applied to a slot that was never filled.
	EXPECT_EQ(rx.last_recv, 255);
	EXPECT_EQ(rx.last_xmit, 255);
	EXPECT_TRUE(rx.flags & SLF_TOSS);
	// The ring holds exactly the slots asked for.
	for (int max : {15, 3, 0}) {
		sl_compress_init(&tx, max);
		int n = 0;
		const cstate *c = tx.last_cs;
		// The walk goes once around the ring, 16 slots for a highest id of 15. The limit of 20
		// ends it if the links never lead back to the start.
		do {
			EXPECT_LE(c->cs_id, max);
			c = c->cs_next;
			n++;
		} while (c != tx.last_cs && n < 20);
		EXPECT_EQ(n, max + 1);
	}
}

TEST_F(SlcompressTest, PacketsThatStayPlainIp)
{
	struct {
		const char *what;
		void (*change)(seg &);
		// A cut of 39 is one byte short of the two minimum headers. A cut of 44 holds those, but
		// with 12 bytes of options the headers take 52.
		size_t cut;	// first mbuf shortened to this, 0: whole
	} cases[] = {
	    {"SYN", [](seg &s) { s.flags = 0x12; }, 0},
	    {"FIN", [](seg &s) { s.flags = 0x11; }, 0},
	    {"RST", [](seg &s) { s.flags = 0x14; }, 0},
	    {"no ACK", [](seg &s) { s.flags = 0x08; }, 0},
	    {"more fragments", [](seg &s) { s.off = 0x2000; }, 0},
	    {"fragment offset", [](seg &s) { s.off = 0x0010; }, 0},
	    {"first mbuf under 40", [](seg &) {}, 39},
	    {"TCP options past the first mbuf", [](seg &s) { s.tcpopt.assign(12, 1); }, 44},
	};
	for (auto &c : cases) {
		seg s;
		s.data = 10;
		c.change(s);
		auto pkt = build(s);
		// Kept for comparison, as a packet sent as plain IP must leave without any byte changed.
		auto orig = pkt;
		mbuf m = {};
		m.data = reinterpret_cast<caddr_t>(pkt.data());
		m.len = int32_t(c.cut ? c.cut : pkt.size());
		EXPECT_EQ(sl_compress_tcp(&m, pkt.data(), &tx, 0), TYPE_IP) << c.what;
		EXPECT_EQ(pkt, orig) << c.what;
	}
	// None of these reaches the TCP counting, unlike a packet that is sent uncompressed to fill a
	// slot.
	EXPECT_EQ(tx.sls_packets, 0u);
}

// The header bytes of the RFC's format: mask, [id], TCP checksum, deltas.
TEST_F(SlcompressTest, CompressedWireBytes)
{
	seg s;
	s.data = 10;
	sent first = send(&tx, build(s));
	ASSERT_EQ(first.type, TYPE_UNCOMPRESSED_TCP);
	EXPECT_EQ(first.bytes[9], 0) << "connection id in the protocol byte";
	EXPECT_EQ(tx.sls_misses, 1u);

	// Each row changes the segment left by the row before, so the order matters. An IP id that
	// grows by 1 is implied and not sent; the row that adds 2 has to carry it as a delta.
	struct {
		const char *what;
		void (*next)(seg &);
		// A delta from 1 to 255 takes one byte. Others are a zero byte and then 16 bits: 300 is 0,
		// 0x01, 0x2c, and a window that shrinks by 1 wraps to 0, 0xff, 0xff.
		std::vector<uint8_t> deltas;	// after mask, id and checksum
		uint8_t mask;
	} cases[] = {
	    // One-way data: the sequence moves by the last data length.
	    {"SPECIAL_D", [](seg &s) { s.seq += uint32_t(s.data); s.id++; }, {}, SPECIAL_D},
	    // Echo: sequence and acknowledgement both move by it.
	    {"SPECIAL_I", [](seg &s) { s.seq += uint32_t(s.data); s.ack += uint32_t(s.data); s.id++; }, {},
	        SPECIAL_I},
	    {"window up 300, long delta", [](seg &s) { s.win = uint16_t(s.win + 300); s.id++; },
	        {0, 0x01, 0x2c}, NEW_W},
	    {"ack 5, id 2, push", [](seg &s) { s.ack += 5; s.id = uint16_t(s.id + 2); s.flags |= 0x08; },
	        {5, 2}, NEW_A | NEW_I | TCP_PUSH_BIT},
	    {"urgent 0 is a long delta", [](seg &s) { s.flags |= 0x20; s.urp = 0; s.ack += 1; s.id++; },
	        {0, 0, 0, 1}, NEW_U | NEW_A},
	    {"sequence 7 (not the data length)", [](seg &s) { s.seq += 7; s.id++; }, {7}, NEW_S},
	    {"window down wraps", [](seg &s) { s.win = uint16_t(s.win - 1); s.id++; },
	        {0, 0xff, 0xff}, NEW_W},
	};
	for (auto &c : cases) {
		c.next(s);
		auto pkt = build(s);
		sent out = send(&tx, pkt);
		ASSERT_EQ(out.type, TYPE_COMPRESSED_TCP) << c.what;
		// The mask is followed by connection id 0 and the TCP checksum, copied from offset 36 of
		// the packet, which is 20 bytes of IP header plus 16.
		std::vector<uint8_t> want = {uint8_t(c.mask | NEW_C), 0, pkt[36], pkt[37]};
		want.insert(want.end(), c.deltas.begin(), c.deltas.end());
		want.insert(want.end(), pkt.end() - s.data, pkt.end());
		EXPECT_EQ(out.bytes, want) << c.what;
		// And the far side rebuilds the packet exactly.
		if (rx.rstate[0].cs_hlen == 0)
			ASSERT_EQ(receive(&rx, first), build(seg{.data = 10})) << c.what;
		EXPECT_EQ(receive(&rx, out), pkt) << c.what;
		// Push, urgent and the urgent pointer are cleared again, so that they do not show up in
		// the next row's mask.
		s.flags = 0x10;
		s.urp = 0;
	}
}

TEST_F(SlcompressTest, UnchangedFieldsTheFormCannotCarry)
{
	struct {
		const char *what;
		void (*next)(seg &);
	} cases[] = {
	    {"TTL", [](seg &s) { s.ttl--; }},
	    {"TOS", [](seg &s) { s.tos = 0x10; }},
	    {"TCP options", [](seg &s) { s.tcpopt = {1, 1, 1, 1}; }},
	    {"urgent pointer without URG", [](seg &s) { s.urp = 9; }},
	    {"sequence jump past 65535", [](seg &s) { s.seq += 70000; }},
	    {"nothing changed", [](seg &) {}},
	    {"a mask that reads as SPECIAL_D", [](seg &s) { s.seq += 3; s.ack += 3; s.win++; s.flags |= 0x20; s.urp = 1; }},
	};
	for (auto &c : cases) {
		// A fresh transmitter per row makes the first packet fill the slot, so the second is
		// judged against that packet alone.
		sl_compress_init(&tx, -1);
		seg s;
		s.data = 10;
		send(&tx, build(s));
		c.next(s);
		// The id moves by the implied 1 in each row, which leaves the row's own change as the
		// reason for sending a full header.
		s.id++;
		sent out = send(&tx, build(s));
		EXPECT_EQ(out.type, TYPE_UNCOMPRESSED_TCP) << c.what;
	}
}

TEST_F(SlcompressTest, ConnectionIdOnlyWhenItChanges)
{
	// With compress_cid set to 1 the id is left out when a packet belongs to the same connection
	// as the last one sent. After b, the first packet of a names its connection, the second does
	// not, and the return to b names it again.
	seg a, b;
	b.sport = 2000;
	a.data = b.data = 5;
	ASSERT_EQ(send(&tx, build(a), 1).type, TYPE_UNCOMPRESSED_TCP);
	ASSERT_EQ(send(&tx, build(b), 1).type, TYPE_UNCOMPRESSED_TCP);
	a.seq += 5;
	a.id++;
	sent a1 = send(&tx, build(a), 1);
	a.seq += 5;
	a.id++;
	sent a2 = send(&tx, build(a), 1);
	b.seq += 5;
	b.id++;
	sent b1 = send(&tx, build(b), 1);
	EXPECT_EQ(a1.bytes[0] & NEW_C, NEW_C);
	EXPECT_EQ(a2.bytes[0] & NEW_C, 0);
	// Mask and two checksum bytes, then the 5 data bytes. The sequence moved by exactly the last
	// data length, so no delta is needed.
	EXPECT_EQ(a2.bytes.size(), 3u + 5u);
	EXPECT_EQ(b1.bytes[0] & NEW_C, NEW_C);
	EXPECT_NE(a1.bytes[1], b1.bytes[1]);
	EXPECT_EQ(tx.sls_compressed, 3u);
}

// Streams over more connections than slots, with every kind of change,
// come out of the receiver byte for byte as they went in.
TEST_F(SlcompressTest, RandomStreamsRoundTrip)
{
	for (int compress_cid : {0, 1}) {
		sl_compress_init(&tx, -1);
		sl_compress_init(&rx, -1);
		// The seed is fixed for each mode, so a failure at a given packet number can be repeated.
		std::mt19937 rng(1144 + compress_cid);
		auto pick = [&](int n) { return int(rng() % unsigned(n)); };
		std::vector<seg> conns(20);
		for (size_t i = 0; i < conns.size(); i++) {
			conns[i].sport = uint16_t(3000 + i);
			conns[i].seq = rng();
			conns[i].ack = rng();
		}
		int compressed = 0, plain = 0;
		for (int n = 0; n < 20000; n++) {
			// Mostly a few busy connections, now and then one of the rest.
			seg &s = conns[size_t(pick(10) ? pick(4) : pick(20))];
			// s.data still holds the length of the connection's previous packet here, so adding it
			// moves the sequence as an in-order stream would. The new length is drawn only after
			// the switch.
			switch (pick(8)) {
			case 0: s.seq += uint32_t(s.data); break;
			case 1: s.seq += uint32_t(s.data); s.ack += uint32_t(s.data); break;
			case 2: s.ack += uint32_t(pick(3000)); break;
			case 3: s.win = uint16_t(rng()); break;
			case 4: s.seq += uint32_t(pick(2) ? pick(400) : 70000); break;
			case 5: s.flags = uint8_t(0x10 | (pick(2) ? 0x20 : 0)); s.urp = uint16_t(pick(600)); break;
			case 6: s.tcpopt.assign(size_t(4 * pick(3)), uint8_t(pick(3))); break;
			case 7: s.flags ^= 0x40; break;	// ECE, which no delta carries
			default: break;
			}
			s.flags = uint8_t((s.flags & ~0x08) | (pick(2) ? 0x08 : 0));
			s.id = uint16_t(s.id + (pick(5) ? 1 : pick(70000)));
			s.data = pick(4) ? pick(120) : 0;
			bool syn = pick(50) == 0;
			// The SYN goes on a copy, so the connection's own flags stay as they are for its next
			// packet.
			seg t = s;
			if (syn)
				t.flags = 0x12;
			auto pkt = build(t);
			sent out = send(&tx, pkt, compress_cid);
			// Only SYN packets may come out as plain IP. They bypass the receiver, which would
			// count that type as an error and start tossing.
			if (out.type == TYPE_IP) {
				plain++;
				EXPECT_TRUE(syn);
				continue;
			}
			compressed += out.type == TYPE_COMPRESSED_TCP;
			// An ASSERT, because after one wrong packet the two sides' slots differ and later
			// results would mean little.
			ASSERT_EQ(receive(&rx, out), pkt) << "packet " << n;
		}
		EXPECT_GT(compressed, 5000);
		EXPECT_GT(plain, 100);
		EXPECT_EQ(rx.sls_errorin, 0u);
		EXPECT_EQ(rx.sls_compressedin, tx.sls_compressed);
	}
}

TEST_F(SlcompressTest, RefusedPacketsSetTossAndLeaveTheSlot)
{
	seg s;
	s.data = 8;
	// The uncompressed packet fills slot 0 in each case below. The compressed one is valid in
	// itself and is refused only where the room, 30 bytes, is less than its 40-byte header.
	sent up = send(&tx, build(s));
	s.seq += 8;
	s.id++;
	sent good = send(&tx, build(s));
	ASSERT_EQ(good.type, TYPE_COMPRESSED_TCP);

	// In the row with the cut long delta, the 0 after the checksum announces two more bytes, but
	// only one follows.
	struct {
		const char *what;
		u_int type;
		std::vector<uint8_t> bytes;
		int room;
	} cases[] = {
	    {"compressed, connection never seen", TYPE_COMPRESSED_TCP, {NEW_C | NEW_S, 5, 0, 0, 1}, MAX_HDR},
	    {"compressed, id above 15", TYPE_COMPRESSED_TCP, {NEW_C | NEW_S, 16, 0, 0, 1}, MAX_HDR},
	    {"compressed, id missing", TYPE_COMPRESSED_TCP, {NEW_C}, MAX_HDR},
	    {"checksum cut off", TYPE_COMPRESSED_TCP, {NEW_C, 0, 0x12}, MAX_HDR},
	    {"long delta cut off", TYPE_COMPRESSED_TCP, {NEW_C | NEW_S | NEW_A, 0, 1, 2, 0, 1}, MAX_HDR},
	    {"header longer than the room", TYPE_COMPRESSED_TCP, good.bytes, 30},
	    {"uncompressed, id 16", TYPE_UNCOMPRESSED_TCP, [&] { auto b = up.bytes; b[9] = 16; return b; }(), MAX_HDR},
	    {"uncompressed, TCP header past the end", TYPE_UNCOMPRESSED_TCP,
	        std::vector<uint8_t>(up.bytes.begin(), up.bytes.begin() + 30), MAX_HDR},
	    {"uncompressed, IP header length 4", TYPE_UNCOMPRESSED_TCP, [&] { auto b = up.bytes; b[0] = 0x41; return b; }(), MAX_HDR},
	    {"plain IP is no compressed type", TYPE_IP, up.bytes, MAX_HDR},
	    {"empty", TYPE_COMPRESSED_TCP, {}, MAX_HDR},
	};
	for (auto &c : cases) {
		sl_compress_init(&rx, -1);
		ASSERT_FALSE(receive(&rx, up).empty());
		// A copy of the filled slot. A refusal must not leave deltas half applied, since a later
		// packet that names the connection builds on this state.
		cstate before = rx.rstate[0];
		EXPECT_FALSE(rx.flags & SLF_TOSS);
		EXPECT_TRUE(receive(&rx, {c.type, c.bytes}, c.room).empty()) << c.what;
		EXPECT_TRUE(rx.flags & SLF_TOSS) << c.what;
		EXPECT_EQ(rx.sls_errorin, 1u) << c.what;
		EXPECT_EQ(memcmp(&before, &rx.rstate[0], sizeof(before)), 0) << c.what;
		EXPECT_EQ(rx.last_recv, 0) << c.what;
	}
}

TEST_F(SlcompressTest, TossUntilExplicitId)
{
	seg s;
	s.data = 8;
	std::vector<sent> out;
	out.push_back(send(&tx, build(s), 1));
	for (int i = 0; i < 4; i++) {
		s.seq += 8;
		s.id++;
		out.push_back(send(&tx, build(s), 1));
	}
	// The uncompressed packet named the connection already.
	for (int i = 1; i < 5; i++)
		ASSERT_EQ(out[size_t(i)].bytes[0] & NEW_C, 0);
	ASSERT_FALSE(receive(&rx, out[0]).empty());
	ASSERT_FALSE(receive(&rx, out[1]).empty());
	sent bad = out[2];
	// Two bytes remain of a three-byte header: the mask and half of the checksum. This one counts
	// as an error, while the two intact packets after it are merely tossed, as they name no
	// connection.
	bad.bytes.resize(2);	// cut inside the checksum
	EXPECT_TRUE(receive(&rx, bad).empty());
	EXPECT_TRUE(receive(&rx, out[3]).empty());
	EXPECT_TRUE(receive(&rx, out[4]).empty());
	EXPECT_EQ(rx.sls_tossed, 2u);
	EXPECT_EQ(rx.sls_errorin, 1u);
	// A compressed packet with its id ends the tossing (its deltas apply to
	// the last good header; the TCP checksum catches what was lost), and so
	// does an uncompressed one.
	s.seq += 8;
	s.id++;
	// Sent with compress_cid 0, which puts the id into the packet even though the connection has
	// not changed.
	sent named = send(&tx, build(s), 0);
	ASSERT_EQ(named.bytes[0] & NEW_C, NEW_C);
	EXPECT_FALSE(receive(&rx, named).empty());
	EXPECT_FALSE(rx.flags & SLF_TOSS);
	bad.bytes[0] = NEW_C;	// and its id is gone
	EXPECT_TRUE(receive(&rx, bad).empty());
	EXPECT_TRUE(rx.flags & SLF_TOSS);
	s.seq += 8;
	s.id++;
	// Resetting the transmitter makes it forget the connection, so its next packet is
	// uncompressed.
	sl_compress_init(&tx, -1);
	sent fresh = send(&tx, build(s), 1);
	ASSERT_EQ(fresh.type, TYPE_UNCOMPRESSED_TCP);
	EXPECT_EQ(receive(&rx, fresh), build(s));
	EXPECT_FALSE(rx.flags & SLF_TOSS);
}

TEST_F(SlcompressTest, CoreReturnsConsumedBytesAndHeader)
{
	seg s;
	s.data = 6;
	sent up = send(&tx, build(s));
	s.seq += 6;
	s.id++;
	auto pkt = build(s);
	sent c = send(&tx, pkt);
	uint8_t *hdr = nullptr;
	u_int hlen = 0;
	// The core takes the bytes without building a packet. For an uncompressed one nothing is
	// consumed, and the protocol byte, which carried the connection id, is set back to 6 in the
	// caller's buffer.
	EXPECT_EQ(sl_uncompress_tcp_core(up.bytes.data(), int(up.bytes.size()), int(up.bytes.size()),
	              up.type, &rx, &hdr, &hlen), 0);
	EXPECT_EQ(up.bytes[9], 6);
	// The 4 consumed bytes are mask, id and checksum. The rebuilt 40-byte header comes back
	// separately through hdr and hlen, leaving the caller to put it in front of the data.
	EXPECT_EQ(sl_uncompress_tcp_core(c.bytes.data(), int(c.bytes.size()), int(c.bytes.size()),
	              c.type, &rx, &hdr, &hlen), 4);
	ASSERT_EQ(hlen, 40u);
	EXPECT_EQ(std::vector<uint8_t>(hdr, hdr + hlen), std::vector<uint8_t>(pkt.begin(), pkt.begin() + 40));
	// Zero length returns -1, which keeps an error apart from the 0 that means nothing was
	// consumed.
	EXPECT_EQ(sl_uncompress_tcp_core(c.bytes.data(), 0, 0, c.type, &rx, &hdr, &hlen), -1);
}

} // namespace
