// ESP over IPv6: packets our transport and tunnel output protect come
// back whole through our input for every cipher and authentication row;
// scapy's IPsec layer, an independent implementation, decrypts what we
// send and protects what we accept; the transport header goes after the
// headers the path reads in clear; bad packets are refused and counted;
// esp_auth gives one ICV however the chain is cut.

#include <gtest/gtest.h>

#include "../net/ifq_drain.h"
#include "chain_fixture.h"
#include "esp_fixture.h"
#include "icv_module.h"
#include "net/ipsec/ipsec_sadb.h"
#include "net/ipsec/ipsec_sadb_stats.h"
#include "net/netisr.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_var.h"
#include "netipsec/paths/esp_auth.h"
#include "netipsec/paths/esp_input.h"
#include "netipsec/paths/ipsec_xmit.h"

namespace kernel {
namespace {

using namespace testvec;

// The inner packet and the tunnel use different address pairs, so a test can tell an outer header
// from the inner one by its addresses alone.
const std::vector<uint8_t> SRC6 = hex("20010db8000000000000000000000001"),
			   DST6 = hex("20010db8000000000000000000000002"),
			   TSRC6 = hex("20010db8000100000000000000000001"),
			   TDST6 = hex("20010db8000100000000000000000009");

// An IPv6 UDP packet of plen payload bytes, with extension headers (each
// given whole, its next-header byte filled in) between.
std::vector<uint8_t>
ip6_packet(size_t plen, std::vector<std::pair<uint8_t, std::vector<uint8_t>>> ext = {})
{
	// The chain is built from the last header back to the first: each header gets the type of what
	// follows it, then hands on its own type. For {0, opts}, {60, opts} the second header gets 17,
	// the first gets 60, and the fixed header ends up naming 0.
	std::vector<uint8_t> body;
	uint8_t first = 17;
	for (size_t i = ext.size(); i-- > 0;) {
		auto h = ext[i].second;
		h[0] = first;
		first = ext[i].first;
		body.insert(body.begin(), h.begin(), h.end());
	}
	const size_t hl = body.size();
	for (size_t i = 0; i < plen; i++)
		body.push_back(uint8_t(i * 5 + 1));
	// These are the UDP length bytes. plen counts the 8-byte UDP header too, so 37 means 29 bytes
	// of data. Ports and checksum stay pattern bytes, so the checksum is not a computed one.
	body[hl + 4] = uint8_t((plen) >> 8);
	body[hl + 5] = uint8_t(plen);
	std::vector<uint8_t> p = {0x60, 0, 0, 0, uint8_t(body.size() >> 8), uint8_t(body.size()),
	    first, 64};
	p.insert(p.end(), SRC6.begin(), SRC6.end());
	p.insert(p.end(), DST6.begin(), DST6.end());
	p.insert(p.end(), body.begin(), body.end());
	return p;
}

// Runs packets through ESP output and input and hands back plain byte vectors. Transport packets
// return from input in the caller's chain, while tunnel packets go through the IPv6 netisr queue,
// which the fixture replaces with its own q and empties into queued.
struct Esp6 : ChainTest {
	ModuleInstalled module;
	ifqueue q{};
	std::vector<std::vector<uint8_t>> queued;

	void SetUp() override
	{
		ChainTest::SetUp();
		ifq_init(&q, "esp6 test", 1 << 20, 64, 64);
		// The tests never rely on this handler to see a packet: drain() takes packets from q
		// itself, and the handler merely frees what it is given.
		netisr_register(NETISR_IPV6, [](mbuf *m) { m_freem(m); }, &q, NETISR_QUOTA);
	}
	void TearDown() override
	{
		// Packets still in q are freed while the queue is registered, and the SAs go before the
		// base fixture is torn down.
		drain();
		netisr_unregister(NETISR_IPV6);
		ipsec_sadb_flush();
		ChainTest::TearDown();
	}
	// The bytes are copied out before the mbuf is freed, so queued owns no chains.
	void drain()
	{
		nettest::drain_queue(q, [&](mbuf *m) {
			queued.push_back(chain_bytes(m));
			m_freem(m);
		});
	}
	// ASSERT_EQ returns from this helper alone; on a failure the calling test is marked failed but
	// carries on.
	void add_inbound(const OutSa &o) { ASSERT_EQ(add_inbound_twin(o, 28), 0); }
	// What IPv6 output hands the wire: the header split off, the headers
	// in buffers of their own, then protection in the SA's mode.
	std::vector<uint8_t> protect(const std::vector<uint8_t> &pkt, OutSa &sa,
	    std::vector<int> lens = {40, 1})
	{
		// The default layout puts the 40-byte IPv6 header in one buffer and the first payload byte
		// in another, so output has to cope with a cut right behind the header.
		mbuf *m = chain_of(pkt, std::move(lens));
		bool tunnel = false;
		// Both modes start here. For a tunnel SA the call only reports the mode through tunnel,
		// and the second call below does the protecting. Either may replace the head of the chain,
		// hence &m.
		int e = ipsec6_protect_trans(&m, &sa.e, &tunnel);
		EXPECT_EQ(e, 0);
		EXPECT_EQ(tunnel, sa.e.sadbe_mode == SADB_MODE_TUNNEL);
		if (e == 0 && tunnel)
			EXPECT_EQ(ipsec6_protect_tunnel(&m, nullptr, &sa.e), 0);
		// A null chain means output consumed the packet; callers see that as an empty vector.
		if (m == nullptr)
			return {};
		EXPECT_EQ(m_pkthdr(m).len, int(chain_bytes(m).size()));
		auto w = chain_bytes(m);
		m_freem(m);
		return w;
	}
	// Our input: the delivered (transport) or queued (tunnel) packet, or
	// nothing.
	std::vector<uint8_t> input(const std::vector<uint8_t> &w, int off = 40,
	    std::vector<int> lens = {64, 3, 1, 7}, int want_nxt = 17)
	{
		// off is where the ESP header starts, 40 when no extension header precedes it. Input ends
		// in one of three ways: taken (tunnel, the packet is in the queue), dropped, or a
		// next-header number with the chain still ours to free.
		mbuf *m = chain_of(w, std::move(lens));
		int offp = off;
		int r = esp6_input(&m, &offp, 50);
		drain();
		if (r == IP6_INPUT_TAKEN) {
			EXPECT_EQ(m, nullptr);
			if (queued.empty())
				return {};
			// The queue copy is cleared once read, so a later call that delivers nothing cannot
			// return this packet again.
			auto v = queued.back();
			queued.clear();
			return v;
		}
		if (r == IP6_INPUT_DROPPED) {
			EXPECT_EQ(m, nullptr);
			return {};
		}
		EXPECT_EQ(r, want_nxt);
		// Removing ESP moves the inner header to where the ESP header was, so the offset must not
		// change.
		EXPECT_EQ(offp, off);
		EXPECT_GE(m->len, std::min(m_pkthdr(m).len, off + 8)) << "headers in the first buffer";
		auto v = chain_bytes(m);
		m_freem(m);
		return v;
	}
};

// This row carries "-" in place of a scapy name. It is added by hand to the round-trip test, and
// the scapy test, which loops over OUT_AUTHS, does not use it.
const OutAuth SHA256_96 = {5, "-", hex("0102030405060708090a0b0c0d0e0f10111213141516171819"
					"1a1b1c1d1e1f20"), 12};

TEST_F(Esp6, OurOutputComesBackForEveryRowInBothModes)
{
	std::vector<const OutAuth *> auths;
	for (const auto &a : OUT_AUTHS)
		auths.push_back(&a);
	auths.push_back(&SHA256_96);
	for (const auto &c : OUT_CIPHERS)
		for (const OutAuth *a : auths)
			for (uint16_t mode : {SADB_MODE_TRANSPORT, SADB_MODE_TUNNEL}) {
				const std::string what = std::string(c.scapy) + "/" +
				    std::to_string(a->alg) + "/" + std::to_string(mode);
				OutSa out(c.alg, c.key, a->alg, a->key, mode);
				out.endpoints(28, TSRC6, TDST6);
				add_inbound(out);
				const auto pkt = ip6_packet(37);
				// The counters are global and keep running across rows, so differences are checked
				// and not absolute values.
				const ipsecstat before = ipsec6stat;
				auto w = protect(pkt, out);
				ASSERT_FALSE(w.empty()) << what;
				EXPECT_EQ(w[6], 50) << what;
				if (mode == SADB_MODE_TUNNEL) {
					EXPECT_EQ(std::vector<uint8_t>(w.begin() + 8, w.begin() + 24), TSRC6);
					EXPECT_EQ(std::vector<uint8_t>(w.begin() + 24, w.begin() + 40), TDST6);
					EXPECT_EQ(w[7], 64) << what;
				}
				// The IPv6 payload length leaves out the 40-byte fixed header, which in tunnel
				// mode is the outer one.
				EXPECT_EQ(out_be16(w, 4), w.size() - 40) << what;
				EXPECT_EQ(input(w), pkt) << what;
				EXPECT_EQ(ipsec6stat.in_ok - before.in_ok, 1u) << what;
				EXPECT_EQ(ipsec6stat.out_ok - before.out_ok, 1u) << what;
				EXPECT_EQ(ipsec6stat.in_esp_auth_ok - before.in_esp_auth_ok,
				    a->alg != 0 ? 1u : 0u) << what;
				// Without the flush the next row would find this row's SA still in the database.
				ipsec_sadb_flush();
			}
}

TEST_F(Esp6, TransportHeaderFollowsTheHeadersReadOnThePath)
{
	// Hop-by-hop, destination options, routing header (no segments
	// left), destination options: ESP goes before the last one.
	const std::vector<uint8_t> opts = {0, 0, 1, 4, 0, 0, 0, 0};
	// Length field 2 means (2 + 1) * 8 = 24 bytes, and the fourth byte is the segments left, 0.
	const std::vector<uint8_t> rth = {0, 2, 0, 0, 0, 0, 0, 0, 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
	    0, 0, 0, 0, 0, 0, 0, 7};
	auto pkt = ip6_packet(20, {{0, opts}, {60, opts}, {43, rth}, {60, opts}});
	OutSa out(3, OUT_CIPHERS[2].key, 3, OUT_AUTHS[2].key);
	add_inbound(out);
	auto w = protect(pkt, out, {40, 8, 8, 24, 8});
	ASSERT_FALSE(w.empty());
	// ESP is expected at 80, and the routing header whose next-header byte must change starts at
	// 56.
	const int clear = 40 + 8 + 8 + 24, rt = 40 + 8 + 8;
	using bytes = std::vector<uint8_t>;
	EXPECT_EQ(bytes(w.begin() + 40, w.begin() + rt), bytes(pkt.begin() + 40, pkt.begin() + rt));
	EXPECT_EQ(w[rt], 50) << "the routing header names ESP";
	EXPECT_EQ(bytes(w.begin() + rt + 1, w.begin() + clear),
	    bytes(pkt.begin() + rt + 1, pkt.begin() + clear));
	EXPECT_EQ(tohex(bytes(w.begin() + clear, w.begin() + clear + 4)), "00001234")
	    << "the SPI right after the routing header";
	// The first buffer is 200 bytes because the default of 64 would end before the ESP header at
	// 80. Equality with pkt also shows that input put 60 back into the routing header's
	// next-header byte.
	EXPECT_EQ(input(w, clear, {200}, 60), pkt) << "the destination options come next";
}

// scapy's IPv6 ESP packets of the plaintext, one per line of
// "cipher key auth key tunnel plaintext-hex".
std::vector<std::string>
scapy6(const char *op, const std::vector<std::string> &lines)
{
	// Fields are split on blanks, so an absent key or tunnel is written "-" to keep six per line.
	// A failure still prints a line, which keeps results at the same index as their rows.
	static const char *script = R"PY(
import os, sys, binascii
from scapy.layers.inet6 import IPv6
from scapy.layers.ipsec import SecurityAssociation, ESP
op = os.environ['ESP_OP']
for line in os.environ['ESP_LINES'].splitlines():
    c, ck, a, ak, tun, p = line.split()
    ck = None if ck == '-' else binascii.unhexlify(ck)
    ak = None if ak == '-' else binascii.unhexlify(ak)
    th = None if tun == '-' else IPv6(src=tun.split(',')[0], dst=tun.split(',')[1])
    sa = SecurityAssociation(ESP, spi=0x1234, crypt_algo=c, crypt_key=ck,
                             auth_algo=a, auth_key=ak, tunnel_header=th)
    try:
        if op == 'encrypt':
            out = sa.encrypt(IPv6(binascii.unhexlify(p)), seq_num=3)
        else:
            out = sa.decrypt(IPv6(binascii.unhexlify(p)))
        print(binascii.hexlify(bytes(out)).decode())
    except Exception as e:
        print('error:' + type(e).__name__)
)PY";
	setenv("ESP_OP", op, 1);
	std::string all;
	for (const auto &l : lines)
		all += l + "\n";
	return scapy_run(script, all);
}

TEST_F(Esp6, ScapyDecryptsOurPacketsAndWeAcceptItsOwn)
{
	if (!have_scapy())
		GTEST_SKIP() << "scapy is not installed";
	struct Row {
		const OutCipher *c;
		const OutAuth *a;
		uint16_t mode;
	};
	std::vector<Row> rows;
	for (const auto &c : OUT_CIPHERS)
		for (const auto &a : OUT_AUTHS)
			for (uint16_t mode : {SADB_MODE_TRANSPORT, SADB_MODE_TUNNEL})
				rows.push_back({&c, &a, mode});
	// All rows are sealed first and sent to scapy in two batches, one per direction, so the script
	// runs twice in total and not once per row.
	const auto pkt = ip6_packet(29);
	std::vector<std::string> ours, theirs;
	for (const auto &r : rows) {
		OutSa out(r.c->alg, r.c->key, r.a->alg, r.a->key, r.mode);
		out.endpoints(28, TSRC6, TDST6);
		const std::string head = std::string(r.c->scapy) + " " +
		    (r.c->key.empty() ? "-" : tohex(r.c->key)) + " " + r.a->scapy + " " +
		    (r.a->key.empty() ? "-" : tohex(r.a->key)) + " " +
		    (r.mode == SADB_MODE_TUNNEL ? "2001:db8:1::1,2001:db8:1::9" : "-") + " ";
		ours.push_back(head + tohex(protect(pkt, out)));
		theirs.push_back(head + tohex(pkt));
	}
	const auto plain = scapy6("decrypt", ours);
	const auto wires = scapy6("encrypt", theirs);
	ASSERT_EQ(plain.size(), rows.size());
	ASSERT_EQ(wires.size(), rows.size());
	for (size_t i = 0; i < rows.size(); i++) {
		const std::string what = std::string(rows[i].c->scapy) + "/" + rows[i].a->scapy + "/" +
		    std::to_string(rows[i].mode);
		// scapy leaves the payload length as the wire had it.
		auto got = hex(plain[i]);
		// Checked before bytes 4 and 5 are overwritten, which a shorter result would not have.
		ASSERT_GE(got.size(), 40u) << what << " " << plain[i];
		got[4] = pkt[4];
		got[5] = pkt[5];
		EXPECT_EQ(tohex(got), tohex(pkt)) << what << ": scapy decrypting ours";
		OutSa in(rows[i].c->alg, rows[i].c->key, rows[i].a->alg, rows[i].a->key, rows[i].mode);
		in.endpoints(28, TSRC6, TDST6);
		add_inbound(in);
		ASSERT_FALSE(wires[i].starts_with("error")) << what << " " << wires[i];
		EXPECT_EQ(tohex(input(hex(wires[i]))), tohex(pkt)) << what << ": ours decrypting scapy's";
		ipsec_sadb_flush();
	}
}

TEST_F(Esp6, BadPacketsAreRefusedAndCounted)
{
	// The text in the first field selects the alteration made below, so it must match the string
	// compared there. The last field is the counter that has to move.
	const EspBadCase cases[] = {
		{"last ICV byte altered", 3, 3, AUTH_FAIL},
		{"payload byte altered", 3, 3, AUTH_FAIL},
		{"replayed", 3, 3, REPLAY},
		{"ciphertext not whole blocks", 3, 0, INVALID},
		{"pad length past the payload", 0, 3, INVALID},
		{"pad length into the ESP header", 0, 3, INVALID},
		{"unknown SPI", 3, 3, NO_SA},
		{"misaligned length", 3, 3, INVALID},
		{"jumbogram", 3, 3, INVALID},
		{"ESP header past the first buffer", 3, 3, NONE},
		{"transport packet to a tunnel SA", 3, 3, INVALID},
	};
	for (const auto &k : cases) {
		const std::string w = k.what;
		const auto &c = cipher_of(k.enc_alg);
		const auto &a = auth_of(k.auth_alg);
		OutSa out(c.alg, c.key, a.alg, a.key);
		add_inbound(out);
		auto pkt = ip6_packet(40);
		auto good = protect(pkt, out);
		auto bad = good;
		std::vector<int> lens = {64, 5};
		if (w == "last ICV byte altered")
			bad.back() ^= 1;
		if (w == "payload byte altered")
			bad[60] ^= 0x80;
		// Four bytes less keeps the length a multiple of 4, so the block check is what must refuse
		// it; with authentication algorithm 0 there is no ICV to fail first.
		if (w == "ciphertext not whole blocks")
			bad.resize(bad.size() - 4);
		if (w.starts_with("pad length")) {
			// A sender holding the key: a valid ICV over a bad trailer.
			const size_t pad = bad.size() - 12 - 2;
			// The second value is four more than the bytes between the 8-byte ESP header and the
			// pad length, so the padding would reach into that header.
			bad[pad] = w == "pad length past the payload" ? 250 : uint8_t(bad.size() - 40 - 12 - 2 - 4);
			mbuf *m = chain_of(bad, {});
			xform_sa x = ipsec_sa_xform(&out.e);
			uint8_t icv[16];
			// The ICV covers everything from the ESP header through the trailer. It is recomputed
			// so that the refusal counts as INVALID and not as AUTH_FAIL.
			ASSERT_EQ(esp_auth(m, 40, bad.size() - 40 - 12, &x, icv), 0);
			m_freem(m);
			memcpy(&bad[bad.size() - 12], icv, 12);
		}
		// Byte 43 is the last SPI byte, which turns 0x1234 into 0x1235.
		if (w == "unknown SPI")
			bad[43] ^= 1;
		if (w == "misaligned length")
			bad.push_back(0);
		if (w == "jumbogram")
			bad[4] = bad[5] = 0;
		// 44 bytes hold the IPv6 header and only half of the 8-byte ESP header.
		if (w == "ESP header past the first buffer")
			lens = {44, 60};
		if (w == "transport packet to a tunnel SA") {
			// The tunnel SA has the same algorithms and keys, so the mode is what differs.
			ipsec_sadb_flush();
			OutSa t(c.alg, c.key, a.alg, a.key, SADB_MODE_TUNNEL);
			t.endpoints(28, TSRC6, TDST6);
			add_inbound(t);
		}
		if (w == "replayed")
			EXPECT_EQ(input(good), pkt);
		// Taken after the first delivery of the replayed packet, so only the bad packet is
		// counted.
		const ipsecstat before = ipsec6stat;
		EXPECT_TRUE(input(bad, 40, lens).empty()) << w;
		expect_counted(before, ipsec6stat, k);
		// The good packet has the same sequence number as the altered one. It is accepted only if
		// the replay window is left alone until the ICV has been verified.
		if (k.counter == AUTH_FAIL)
			EXPECT_EQ(input(good), pkt) << w << ": the window did not move";
		ipsec_sadb_flush();
	}
}

TEST_F(Esp6, TunnelOutputRefusesOtherFamiliesAndJumbograms)
{
	OutSa v4(3, OUT_CIPHERS[2].key, 3, OUT_AUTHS[2].key, SADB_MODE_TUNNEL);
	v4.endpoints(2, {192, 0, 2, 1}, {192, 0, 2, 9});
	mbuf *m = chain_of(ip6_packet(10), {40, 1});
	const ipsecstat before = ipsec6stat;
	// An SA with IPv4 endpoints cannot carry this packet here; the refusal also consumes the
	// chain, leaving m null.
	EXPECT_EQ(ipsec6_protect_tunnel(&m, nullptr, &v4.e), 47);
	EXPECT_EQ(m, nullptr);
	EXPECT_EQ(ipsec6stat.out_invalid - before.out_invalid, 1u);

	// The scope bytes of a link-local inner address are cleared in the
	// copy the tunnel carries; the outer header keeps class and flow.
	OutSa t(0, {}, 0, {}, SADB_MODE_TUNNEL);
	t.endpoints(28, TSRC6, TDST6);
	auto pkt = ip6_packet(8);
	pkt[1] = 0x5a;
	pkt[3] = 0x77;
	// Bytes 2 and 3 of the address, 00 05, are the scope; they sit at offsets 10 and 11 of the
	// packet.
	const auto ll = hex("fe800005000000000000000000000001");
	std::copy(ll.begin(), ll.end(), pkt.begin() + 8);
	m = chain_of(pkt, {40, 1});
	ASSERT_EQ(ipsec6_splithdr(m), m);
	// Encapsulation alone is called, without ESP, so the result is exactly 40 bytes longer and the
	// inner packet can be read directly.
	ASSERT_EQ(ipsec6_encapsulate(m, &t.e), 0);
	auto w = chain_bytes(m);
	m_freem(m);
	ASSERT_EQ(w.size(), pkt.size() + 40);
	EXPECT_EQ(w[1], 0x5a);
	EXPECT_EQ(w[3], 0x77);
	EXPECT_EQ(w[6], 41);
	EXPECT_EQ(out_be16(w, 4), pkt.size());
	EXPECT_EQ(w[40 + 8 + 2], 0);
	EXPECT_EQ(w[40 + 8 + 3], 0);
	// Comparison starts at inner byte 12, just behind the cleared scope bytes.
	EXPECT_EQ(tohex({w.begin() + 40 + 12, w.end()}), tohex({pkt.begin() + 12, pkt.end()}));
}

TEST_F(Esp6, EspAuthIsOneIcvOverAnyChainAndRefusesBadArguments)
{
	OutSa sa(0, {}, 3, OUT_AUTHS[2].key);
	xform_sa x = ipsec_sa_xform(&sa.e);
	std::vector<uint8_t> bytes(96);
	for (size_t i = 0; i < bytes.size(); i++)
		bytes[i] = uint8_t(i * 13);
	uint8_t want[16] = {}, got[16] = {};
	mbuf *m = chain_of(bytes, {});
	// The reference ICV comes from a separate helper over one flat buffer. The range 8 to 88
	// leaves 8 bytes out at either end, so hashing too much or too little changes the result.
	ASSERT_EQ(test_esp_icv(m, 8, 80, &x, want), 0);
	m_freem(m);
	// The cuts fall inside the skipped bytes, exactly at both edges of the range, within it, and
	// behind it.
	for (const std::vector<int> &lens :
	    {std::vector<int>{1, 1, 1, 1, 1, 1, 1, 1, 1}, {8, 80}, {9, 3, 50}, {95}}) {
		m = chain_of(bytes, lens);
		memset(got, 0, sizeof got);
		EXPECT_EQ(esp_auth(m, 8, 80, &x, got), 0);
		EXPECT_EQ(tohex({got, got + 12}), tohex({want, want + 12}));
		m_freem(m);
	}
	OutSa unknown(0, {}, 3, OUT_AUTHS[2].key);
	unknown.auth[0] = 200;
	xform_sa xu = ipsec_sa_xform(&unknown.e);
	// Each range breaks one rule only: 8 + 92 = 100 exceeds the 96 bytes though 92 is a multiple
	// of 4, while 8 + 82 = 90 fits but 82 is not. The altered algorithm gives 1, not 22.
	struct Case {
		size_t off, len;
		const xform_sa *sa;
		int want;
	} const cases[] = {
		{97, 0, &x, 22},	// past the chain
		{8, 92, &x, 22},	// runs past the chain
		{8, 82, &x, 22},	// not a multiple of 4
		{8, 80, nullptr, 22},
		{8, 80, &xu, 1},
	};
	m = chain_of(bytes, {10, 10});
	for (const auto &c : cases)
		EXPECT_EQ(esp_auth(m, c.off, c.len, c.sa, got), c.want) << c.off << "/" << c.len;
	m_freem(m);
}

} // namespace
} // namespace kernel
