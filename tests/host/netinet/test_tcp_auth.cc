// TCP segment authentication: the RFC 2385 signature's layout against a
// digest assembled here byte by byte, the key-chain MAC's coverage of the
// options, the acceptance table of tcp_auth_ok with its messages, key
// rollover at element start times with tolerance, and the association
// lookup by the listening side's port.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "../netkey/key_fixture.h"
#include "geom/part/geom_md5.h"
#include "machine/host_console.h"
#include "netinet/tcp/tcp.h"
#include "netinet/tcp/tcp_auth.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/cons.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/time.h"

namespace kernel {
namespace {

const uint8_t LOCAL4[4] = {10, 0, 0, 1};
const uint8_t PEER4[4] = {10, 0, 0, 2};
const uint8_t LOCAL6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t PEER6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
const std::string MD5KEY = "tcp-md5-secret";

enum class Opt { none, md5, auth, both };

// A segment from the peer's port 40000 to our 179 with a timestamp option
// and data split over two buffers, as the sender builds it (network order).
struct Segment {
	bool v6 = false;
	std::vector<uint8_t> ip;	// the network header
	std::vector<uint8_t> tcp;	// header and options
	std::string data = "authenticated payload bytes";
	int md5_at = -1;		// offset of the MD5 digest in tcp
	int mac_at = -1;		// offset of the key-chain MAC in tcp
	uint8_t keyid = 1;
	mbuf *m = nullptr;

	explicit Segment(Opt opt, bool ipv6 = false) : v6(ipv6)
	{
		tcp.assign(20, 0);
		be16_put(&tcp[0], 40000);
		be16_put(&tcp[2], 179);
		be32_put(&tcp[4], 0x01020304);
		be32_put(&tcp[8], 0xa0b0c0d0);
		tcp[13] = TH_ACK | TH_PUSH;
		be16_put(&tcp[14], 0x7654);
		be16_put(&tcp[16], 0xbeef);	// a checksum the digest must not see
		be16_put(&tcp[18], 0x0102);
		// Both digests and a timestamp do not fit in 40 option bytes.
		const uint8_t ts[] = {1, 1, 8, 10, 0, 0, 0, 42, 0, 0, 0, 7};
		if (opt != Opt::both)
			tcp.insert(tcp.end(), ts, ts + sizeof ts);
		if (opt == Opt::md5 || opt == Opt::both) {
			const uint8_t h[] = {1, 1, TCPOPT_SIGNATURE, 18};
			tcp.insert(tcp.end(), h, h + 4);
			md5_at = int(tcp.size());
			tcp.insert(tcp.end(), 16, 0);
		}
		if (opt == Opt::auth || opt == Opt::both) {
			const uint8_t h[] = {1, TCPOPT_AUTH, 15, keyid};
			tcp.insert(tcp.end(), h, h + 4);
			mac_at = int(tcp.size());
			tcp.insert(tcp.end(), 12, 0);
		}
		while (tcp.size() % 4)
			tcp.push_back(0);
		th_set_off(th(), int(tcp.size() / 4));
		if (v6) {
			ip.assign(40, 0);
			ip[0] = 0x60;
			be16_put(&ip[4], uint16_t(tcp_len()));
			ip[6] = 6;
			ip[7] = 64;
			memcpy(&ip[8], PEER6, 16);
			memcpy(&ip[24], LOCAL6, 16);
		} else {
			ip.assign(20, 0);
			ip[0] = 0x45;
			be16_put(&ip[2], uint16_t(20 + tcp_len()));
			ip[8] = 64;
			ip[9] = 6;
			memcpy(&ip[12], PEER4, 4);
			memcpy(&ip[16], LOCAL4, 4);
		}
	}
	~Segment() { m_freem(m); }

	tcphdr *th() { return reinterpret_cast<tcphdr *>(tcp.data()); }
	int tcp_len() const { return int(tcp.size() + data.size()); }
	int data_off() const { return int(ip.size() + tcp.size()); }

	// The buffer chain: headers in one buffer, data split over two.
	mbuf *chain()
	{
		m_freem(m);
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		EXPECT_EQ(m_append(m, int(ip.size()), ip.data()), 1);
		EXPECT_EQ(m_append(m, int(tcp.size()), tcp.data()), 1);
		size_t half = data.size() / 2;
		EXPECT_EQ(m_append(m, int(half), reinterpret_cast<const uint8_t *>(data.data())), 1);
		mbuf *n = m_get(M_DONTWAIT, MT_DATA);
		memcpy(n->data, data.data() + half, data.size() - half);
		n->len = int(data.size() - half);
		mbuf *last = m;
		while (last->next != nullptr)
			last = last->next;
		last->next = n;
		m_pkthdr(m).len += n->len;
		return m;
	}

	// Signs as output does: the digest over the finished segment.
	void sign(secasvar *sav, const keychain_elem *e)
	{
		chain();
		uint8_t *out = &tcp[size_t(e != nullptr ? mac_at : md5_at)];
		int n = tcp_compute_digest(m, ip.data(), th(), tcp_len(), data_off(), out, sav, e);
		EXPECT_EQ(n, e != nullptr ? 12 : 16);
	}

	// What input hands on: the options parsed (the packet's bytes left as
	// they arrived) and the header fields in host order.
	tcpopt received(uint32_t *flags)
	{
		tcpopt to = {};
		if (md5_at >= 0) {
			to.to_flags |= TOF_SIGNATURE;
			memcpy(to.to_digest, &tcp[size_t(md5_at)], 16);
			to.to_digest_len = 16;
		}
		if (mac_at >= 0) {
			to.to_flags |= TOF_AUTH;
			memcpy(to.to_digest, &tcp[size_t(mac_at)], 12);
			to.to_digest_len = uint8_t(tcp[size_t(mac_at) - 2] - 3);
			to.to_keyid = tcp[size_t(mac_at) - 1];
		}
		chain();
		tcphdr *h = th();
		h->th_seq = be32_get(&h->th_seq);
		h->th_ack = be32_get(&h->th_ack);
		h->th_win = be16_get(&h->th_win);
		h->th_urp = be16_get(&h->th_urp);
		*flags = to.to_flags;
		return to;
	}
};

class TcpAuth : public ::testing::Test {
protected:
	void SetUp() override
	{
		key_store_setup();
		cninit();
		host_console_clear();
		tcp_auth_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
		saved_second = time_second;
	}
	void TearDown() override
	{
		time_second = saved_second;
		key_freesav(md5_sav);
		key_freesav(chain_sav);
	}

	// An MD5 association and a key chain "bgp" (HMAC-SHA-1 or AES-CMAC)
	// with elements at 1000 and 2000 and a tolerance of 30.
	void install(uint8_t chain_alg = SADB_AALG_SHA1HMAC)
	{
		key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL4, PEER4, 179, MD5KEY);
		ASSERT_EQ(key_tcp_sa_apply(&m), 0);
		md5_sav = key_allocsa(2, LOCAL4, PEER4, 6, 179, "default");
		ASSERT_NE(md5_sav, nullptr);
		keychain_msg c = chain_msg(KEYCHAIN_ADD, "bgp", 30);
		ASSERT_EQ(keychain_apply(&c), 0);
		keychain_msg e1 = chain_msg(KEYCHAIN_ELEM_ADD, "bgp", 0, 1, 1000, "key-one");
		keychain_msg e2 = chain_msg(KEYCHAIN_ELEM_ADD, "bgp", 0, 2, 2000, "the second key");
		ASSERT_EQ(keychain_apply(&e1), 0);
		ASSERT_EQ(keychain_apply(&e2), 0);
		key_tcp_sa_msg a = sa_msg(KEY_SA_ADD, LOCAL4, PEER4, 180, "bgp",
		    SADB_SAKIND_KEYCHAIN, chain_alg);
		ASSERT_EQ(key_tcp_sa_apply(&a), 0);
		chain_sav = key_allocsa(2, LOCAL4, PEER4, 6, 180, "default");
		ASSERT_NE(chain_sav, nullptr);
	}

	keychain_elem *elem(uint8_t id)
	{
		keychain_elem *e = nullptr;
		EXPECT_EQ(keychain_elem_get_byid("bgp", 3, id, &e, nullptr), 0);
		return e;
	}

	int accept(Segment &s, uint32_t expected, secasvar *sav)
	{
		uint32_t flags;
		tcpopt to = s.received(&flags);
		return tcp_auth_ok(s.m, s.ip.data(), s.th(), &to, s.tcp_len(), s.data_off(),
		    expected, flags, sav);
	}

	secasvar *md5_sav = nullptr;
	secasvar *chain_sav = nullptr;
	int32_t saved_second = 0;
};

std::vector<uint8_t>
md5_of(const std::vector<uint8_t> &b)
{
	MD5_CTX c;
	MD5Init(&c);
	MD5Update(&c, b.data(), b.size());
	std::vector<uint8_t> d(16);
	MD5Final(d.data(), &c);
	return d;
}

// RFC 2385: pseudo-header, the 20-byte header with a zero checksum (no
// options), the data, the key, for both families.
TEST_F(TcpAuth, Md5SignatureFollowsRfc2385Layout)
{
	for (bool v6 : {false, true}) {
		SCOPED_TRACE(v6 ? "IPv6" : "IPv4");
		key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL4, PEER4, 179, MD5KEY);
		ASSERT_EQ(key_tcp_sa_apply(&m), 0);
		secasvar *sav = key_allocsa(2, LOCAL4, PEER4, 6, 179, nullptr);
		ASSERT_NE(sav, nullptr);
		Segment s(Opt::md5, v6);
		s.sign(sav, nullptr);
		key_freesav(sav);

		std::vector<uint8_t> b;
		if (v6) {
			b.insert(b.end(), PEER6, PEER6 + 16);
			b.insert(b.end(), LOCAL6, LOCAL6 + 16);
			uint8_t l[8] = {0, 0, 0, uint8_t(s.tcp_len()), 0, 0, 0, 6};
			b.insert(b.end(), l, l + 8);
		} else {
			b.insert(b.end(), PEER4, PEER4 + 4);
			b.insert(b.end(), LOCAL4, LOCAL4 + 4);
			uint8_t l[4] = {0, 6, 0, uint8_t(s.tcp_len())};
			b.insert(b.end(), l, l + 4);
		}
		std::vector<uint8_t> h(s.tcp.begin(), s.tcp.begin() + 20);
		h[16] = h[17] = 0;
		b.insert(b.end(), h.begin(), h.end());
		b.insert(b.end(), s.data.begin(), s.data.end());
		b.insert(b.end(), MD5KEY.begin(), MD5KEY.end());
		std::vector<uint8_t> got(s.tcp.begin() + s.md5_at, s.tcp.begin() + s.md5_at + 16);
		EXPECT_EQ(got, md5_of(b));
		EXPECT_EQ(be16_get(&s.tcp[16]), 0xbeef) << "checksum left as it was";
	}
}

// The key-chain MAC: pseudo-header, the whole header with every option
// and the MAC field as zeros, the data; no key at the end.
TEST_F(TcpAuth, KeyChainMacCoversTheOptions)
{
	install();
	for (uint8_t alg : {SADB_AALG_SHA1HMAC, SADB_AALG_AES_CMAC}) {
		SCOPED_TRACE(int(alg));
		key_tcp_sa_msg a = sa_msg(KEY_SA_ADD, LOCAL4, PEER4, 181, "bgp",
		    SADB_SAKIND_KEYCHAIN, alg);
		ASSERT_EQ(key_tcp_sa_apply(&a), 0);
		secasvar *sav = key_allocsa(2, LOCAL4, PEER4, 6, 181, nullptr);
		ASSERT_NE(sav, nullptr);
		Segment s(Opt::auth);
		s.sign(sav, elem(1));
		key_freesav(sav);

		std::vector<uint8_t> b(PEER4, PEER4 + 4);
		b.insert(b.end(), LOCAL4, LOCAL4 + 4);
		uint8_t l[4] = {0, 6, 0, uint8_t(s.tcp_len())};
		b.insert(b.end(), l, l + 4);
		std::vector<uint8_t> h = s.tcp;
		h[16] = h[17] = 0;
		memset(&h[size_t(s.mac_at)], 0, 12);
		b.insert(b.end(), h.begin(), h.end());
		b.insert(b.end(), s.data.begin(), s.data.end());
		ah_mac_ctx ctx;
		const std::string key = "key-one";
		uint8_t want[12];
		if (alg == SADB_AALG_SHA1HMAC) {
			ah_hmac_sha1_init(&ctx, reinterpret_cast<const uint8_t *>(key.data()), 7);
			ah_hmac_sha1_loop(&ctx, b.data(), int(b.size()));
			ah_hmac_sha1_result(&ctx, want, 12);
		} else {
			ah_aes_cmac_init(&ctx, reinterpret_cast<const uint8_t *>(key.data()), 7);
			ah_aes_cmac_loop(&ctx, b.data(), int(b.size()));
			ah_aes_cmac_result(&ctx, want, 12);
		}
		EXPECT_EQ(memcmp(&s.tcp[size_t(s.mac_at)], want, 12), 0);
	}
}

struct Case {
	const char *what;
	Opt opt;
	uint32_t expected;	// the connection's flags
	bool with_sav;
	void (*spoil)(Segment &);	// after signing, before input
	int result;
	const char *message;	// logged line, or null
};

void flip_digest(Segment &s) { s.tcp[size_t(s.md5_at >= 0 ? s.md5_at : s.mac_at) + 3] ^= 1; }
void flip_data(Segment &s) { s.data[3] ^= 0x20; }
void flip_timestamp(Segment &s) { s.tcp[27] ^= 1; }
void unknown_keyid(Segment &s) { s.tcp[size_t(s.mac_at) - 1] = 7; }
void short_mac(Segment &s) { s.tcp[size_t(s.mac_at) - 2] = 14; }

// Who expects what, who sends what: the acceptance table and its lines.
TEST_F(TcpAuth, AcceptanceTable)
{
	install();
	time_second = 1500;
	const Case cases[] = {
		{"neither", Opt::none, 0, false, nullptr, 1, nullptr},
		{"md5 missing", Opt::none, TF_SIGNATURE, true, nullptr, 0, "missing MD5 digest"},
		{"md5 unexpected", Opt::md5, 0, false, nullptr, 0, "unexpectedly has MD5 digest"},
		{"md5 right", Opt::md5, TF_SIGNATURE, true, nullptr, 1, nullptr},
		{"md5 wrong", Opt::md5, TF_SIGNATURE, true, flip_digest, 0, "wrong MD5 digest"},
		{"md5 data changed", Opt::md5, TF_SIGNATURE, true, flip_data, 0, "wrong MD5 digest"},
		{"md5 ignores options", Opt::md5, TF_SIGNATURE, true, flip_timestamp, 1, nullptr},
		{"md5 decides over auth", Opt::both, TF_AUTH_OPTION, true, nullptr, 0,
		    "unexpectedly has MD5 digest"},
		{"auth missing", Opt::none, TF_AUTH_OPTION, true, nullptr, 0, "missing AUTH digest"},
		{"auth unexpected", Opt::auth, 0, false, nullptr, 0, "unexpectedly has AUTH digest"},
		{"auth right", Opt::auth, TF_AUTH_OPTION, true, nullptr, 1, nullptr},
		{"auth wrong", Opt::auth, TF_AUTH_OPTION, true, flip_digest, 0, "wrong AUTH digest"},
		{"auth option changed", Opt::auth, TF_AUTH_OPTION, true, flip_timestamp, 0,
		    "wrong AUTH digest"},
		{"auth unknown key id", Opt::auth, TF_AUTH_OPTION, true, unknown_keyid, 0,
		    "wrong AUTH digest"},
		{"auth MAC length", Opt::auth, TF_AUTH_OPTION, true, short_mac, 0,
		    "wrong AUTH digest"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		tcp_auth_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
		host_console_clear();
		bool chain = c.opt == Opt::auth || (c.expected & TF_AUTH_OPTION);
		secasvar *sav = chain ? chain_sav : md5_sav;
		Segment s(c.opt);
		if (c.opt == Opt::md5 || c.opt == Opt::both)
			s.sign(md5_sav, nullptr);
		if (c.opt == Opt::auth || c.opt == Opt::both) {
			uint8_t save[16];
			if (c.opt == Opt::both)
				memcpy(save, &s.tcp[size_t(s.md5_at)], 16);
			s.sign(chain_sav, elem(1));
			if (c.opt == Opt::both)
				memcpy(&s.tcp[size_t(s.md5_at)], save, 16);
		}
		if (c.spoil != nullptr)
			c.spoil(s);
		EXPECT_EQ(accept(s, c.expected, c.with_sav ? sav : nullptr), c.result);
		std::string log = host_console_text();
		if (c.message == nullptr) {
			EXPECT_EQ(log.find("tcp_auth_ok"), std::string::npos) << log;
		} else {
			std::string line = std::string("tcp_auth_ok: Packet from 10.0.0.2:40000 ") +
			    c.message + "\n";
			EXPECT_NE(log.find(line), std::string::npos) << log;
		}
	}
}

// Input may parse a segment's options twice (a SYN that ends a time-wait
// record is looked up again for the listener): the parser only copies the
// MAC, so the received bytes stay as they arrived and both checks pass.
TEST_F(TcpAuth, KeyChainSegmentPassesEachTimeItIsParsed)
{
	install();
	time_second = 1500;
	Segment s(Opt::auth);
	s.sign(chain_sav, elem(1));
	mbuf *m = s.chain();
	uint8_t *ip = mtod<uint8_t *>(m);
	auto *th = reinterpret_cast<tcphdr *>(ip + s.ip.size());
	th->th_seq = be32_get(&th->th_seq);
	th->th_ack = be32_get(&th->th_ack);
	th->th_win = be16_get(&th->th_win);
	th->th_urp = be16_get(&th->th_urp);
	const std::vector<uint8_t> arrived(ip, ip + s.data_off());
	for (int pass = 0; pass < 2; pass++) {
		tcpopt to;
		tcp_dooptions(&to, ip + s.ip.size() + 20, int(s.tcp.size()) - 20, 1, nullptr);
		ASSERT_TRUE(to.to_flags & TOF_AUTH);
		EXPECT_EQ(tcp_auth_ok(m, ip, th, &to, s.tcp_len(), s.data_off(), TF_AUTH_OPTION,
		    to.to_flags, chain_sav), 1) << "pass " << pass;
	}
	EXPECT_EQ(std::vector<uint8_t>(ip, ip + s.data_off()), arrived);
}

// Elements at 1000 and 2000, tolerance 30: key 1 from 970 to 2030, key 2
// from 1970 on; output picks key 1 until 1999 and key 2 from 2000.
TEST_F(TcpAuth, KeyRolloverWithTolerance)
{
	for (uint8_t alg : {SADB_AALG_SHA1HMAC, SADB_AALG_AES_CMAC}) {
		SCOPED_TRACE(int(alg));
		key_store_setup();
		key_freesav(md5_sav);
		key_freesav(chain_sav);
		install(alg);
		const struct {
			uint32_t now;
			uint8_t keyid;
			int result;
		} cases[] = {
			{969, 1, 0}, {970, 1, 1}, {1000, 1, 1}, {1999, 1, 1}, {2030, 1, 1},
			{2031, 1, 0}, {1969, 2, 0}, {1970, 2, 1}, {2000, 2, 1}, {1000000, 2, 1},
		};
		for (const auto &c : cases) {
			tcp_auth_log_throttle = VLX_RATELIMIT_SYSTEM_DEFAULT;
			time_second = int32_t(c.now);
			Segment s(Opt::auth);
			s.tcp[size_t(s.mac_at) - 1] = c.keyid;
			s.sign(chain_sav, elem(c.keyid));
			EXPECT_EQ(accept(s, TF_AUTH_OPTION, chain_sav), c.result)
			    << "key " << int(c.keyid) << " at " << c.now;
		}
		const struct {
			uint32_t now;
			int result, keyid;
		} out[] = {{999, -1, 0}, {1000, 0, 1}, {1999, 0, 1}, {2000, 0, 2}};
		for (const auto &o : out) {
			keychain_elem *e = nullptr;
			EXPECT_EQ(keychain_elem_get_bytime("bgp", 3, o.now, &e, nullptr), o.result);
			if (o.result == 0)
				EXPECT_EQ(e->kce_keyid, o.keyid) << o.now;
		}
	}
}

// Rejections stay rejections when the limiter holds their lines back:
// at most a burst of ten lines within the same second.
TEST_F(TcpAuth, RateLimitedMessagesStillReject)
{
	install();
	int rejected = 0;
	for (int i = 0; i < 25; i++) {
		Segment s(Opt::md5);
		rejected += accept(s, 0, nullptr) == 0;
	}
	EXPECT_EQ(rejected, 25);
	std::string log = host_console_text();
	int lines = 0;
	for (size_t p = 0; (p = log.find("unexpectedly has MD5", p)) != std::string::npos; p++)
		lines++;
	EXPECT_GE(lines, 1);
	EXPECT_LE(lines, 11);
}

// IPv6 sources are written as RFC 5952 text.
TEST_F(TcpAuth, Ipv6SourceText)
{
	Segment s(Opt::md5, true);
	EXPECT_EQ(accept(s, 0, nullptr), 0);
	std::string log = host_console_text();
	EXPECT_NE(log.find("tcp_auth_ok: Packet from 2001:db8::2:40000 unexpectedly has MD5 digest\n"),
	    std::string::npos) << log;
}

// The SPI is the listening side's port, taken from the network-order
// port given; the route table's name is part of the match.
TEST_F(TcpAuth, LookupUsesTheListeningPort)
{
	key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, LOCAL4, PEER4, 179, MD5KEY);
	ASSERT_EQ(key_tcp_sa_apply(&m), 0);
	uint16_t p179, p40000;
	be16_put(&p179, 179);
	be16_put(&p40000, 40000);
	const struct {
		uint16_t sport, dport;
		int use_dport;
		const char *table;
		bool found;
	} cases[] = {
		{p40000, p179, 1, "default", true},	// opened here, to port 179
		{p179, p40000, 0, "default", true},	// accepted on port 179
		{p40000, p179, 0, "default", false},
		{p179, p40000, 0, "other", false},
	};
	for (const auto &c : cases) {
		secasvar *sav = tcp_getkey_subr(0, c.table, LOCAL4, PEER4, c.sport, c.dport,
		    c.use_dport);
		EXPECT_EQ(sav != nullptr, c.found) << c.use_dport << " " << c.table;
		key_freesav(sav);
	}
}

} // namespace
} // namespace kernel
