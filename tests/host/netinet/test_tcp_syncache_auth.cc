// The SYN cache on a listener that authenticates its peer: the SYN must
// carry the signature, the SYN-ACK carries one, a listener without
// options still authenticates but sends none, and a SYN cookie, which
// cannot carry the association, is refused there.

#include "syncache_fixture.h"

#include "sys/time.h"

namespace kernel {
namespace {

using namespace synctest;

// Not a socket: shows whether a call wrote its result.
socket *
so_sentinel()
{
	static socket s;
	return &s;
}

const std::string KEY = "bgp-peer-secret";
const std::vector<uint8_t> MD5_OPT = {1, 1, TCPOPT_SIGNATURE, TCPOLEN_SIGNATURE, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// An MD5 association for the neighbour on our port 179 in the link's table.
struct md5_listener : listener {
	md5_listener()
	{
		key_store_setup();
		key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), LPORT, KEY,
		    SADB_SAKIND_PLAIN, SADB_AALG_TCP_MD5, "arp-main");
		EXPECT_EQ(key_tcp_sa_apply(&m), 0);
	}
	~md5_listener() { key_store_setup(); }
};

TEST(SyncacheAuth, SignedSynAnsweredWithSignature)
{
	md5_listener L;
	ASSERT_EQ(L.syn(4000, 1000, MD5_OPT, nullptr, &KEY), 1);
	syncache *sc = L.entry(4000);
	ASSERT_NE(sc, nullptr);
	EXPECT_NE(sc->sc_sav, nullptr);
	ASSERT_EQ(L.packets.size(), 1u);
	synack s(L.packets[0]);
	EXPECT_TRUE(s.sum_ok());
	ASSERT_EQ(s.hlen(), 20 + 4 + 20);
	const std::vector<uint8_t> o = s.options();
	EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 8),
	    (std::vector<uint8_t>{2, 4, 0x05, 0xb4, 1, 1, TCPOPT_SIGNATURE, TCPOLEN_SIGNATURE}));
	const std::vector<uint8_t> want = md5_signature(s.b.data(), s.b.data() + 20, 44, KEY);
	EXPECT_EQ(std::vector<uint8_t>(o.begin() + 8, o.begin() + 24), want);
}

// A signed SYN that offers everything: the SYN-ACK's 40 option bytes are
// full with the MSS, window scale, timestamps and the signature, so the
// entry gives up SACK instead of writing past them.
TEST(SyncacheAuth, SignedSynAckWithEveryOptionLeavesOutSack)
{
	md5_listener L;
	std::vector<uint8_t> opts = {2, 4, 0x05, 0xb4, 4, 2, 8, 10, 0, 0, 0, 5, 0, 0, 0, 0, 1, 3,
	    3, 7};
	opts.insert(opts.end(), MD5_OPT.begin(), MD5_OPT.end());
	ASSERT_EQ(L.syn(4000, 1000, opts, nullptr, &KEY), 1);
	syncache *sc = L.entry(4000);
	ASSERT_NE(sc, nullptr);
	EXPECT_EQ(sc->sc_flags & SCF_SACK, 0);
	ASSERT_EQ(L.packets.size(), 1u);
	synack s(L.packets[0]);
	EXPECT_TRUE(s.sum_ok());
	ASSERT_EQ(s.hlen(), 20 + 40);
	const std::vector<uint8_t> o = s.options();
	EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 7),
	    (std::vector<uint8_t>{2, 4, 0x05, 0xb4, 1, 3, 3}));
	EXPECT_EQ(std::vector<uint8_t>(o.begin() + 8, o.begin() + 12),
	    (std::vector<uint8_t>{1, 1, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP}));
	EXPECT_EQ(std::vector<uint8_t>(o.begin() + 20, o.begin() + 24),
	    (std::vector<uint8_t>{1, 1, TCPOPT_SIGNATURE, TCPOLEN_SIGNATURE}));
	const std::vector<uint8_t> want = md5_signature(s.b.data(), s.b.data() + 20, 60, KEY);
	EXPECT_EQ(std::vector<uint8_t>(o.begin() + 24, o.begin() + 40), want);
}

TEST(SyncacheAuth, UnsignedOrWronglySignedSynDropped)
{
	md5_listener L;
	const uint32_t fail = tcpstat.tcps_authfail;
	EXPECT_EQ(L.syn(4000, 1000), 0);
	const std::string other = "not-the-key";
	EXPECT_EQ(L.syn(4000, 1000, MD5_OPT, nullptr, &other), 0);
	EXPECT_EQ(tcpstat.tcps_authfail, fail + 2);
	EXPECT_EQ(L.entry(4000), nullptr);
	EXPECT_TRUE(L.packets.empty());
}

// A signed SYN to a listener without any association is refused too.
TEST(SyncacheAuth, SignatureWithoutAssociationDropped)
{
	listener L;
	key_store_setup();
	const uint32_t fail = tcpstat.tcps_authfail;
	EXPECT_EQ(L.syn(4000, 1000, MD5_OPT, nullptr, &KEY), 0);
	EXPECT_EQ(tcpstat.tcps_authfail, fail + 1);
}

TEST(SyncacheAuth, NoOptionsListenerSendsNone)
{
	md5_listener L;
	L.l.tp->t_flags |= TF_NOOPT;
	ASSERT_EQ(L.syn(4000, 1000, MD5_OPT, nullptr, &KEY), 1);
	ASSERT_EQ(L.packets.size(), 1u);
	EXPECT_EQ(synack(L.packets[0]).hlen(), 20);
}

// A cookie carries no association: on a listener that authenticates
// this peer it completes nothing, while the same cookie on an ordinary
// listener does (see the cookie cases of the plain cache).
TEST(SyncacheAuth, CookieRefusedWhereAuthenticationIsRequired)
{
	md5_listener L;
	const int saved = tcp_syncookies;
	tcp_syncookies = 1;
	ASSERT_EQ(L.syn(4000, 1000, MD5_OPT, nullptr, &KEY), 1);
	const tcp_seq iss = L.entry(4000)->sc_iss;
	syncache_drop(L.entry(4000), nullptr);
	L.l.tp->ts_recent = uint32_t(ticks);	// as an overflow leaves it
	const uint32_t fail = tcpstat.tcps_authfail, cookies = tcpstat.tcps_sc_recvcookie;
	socket *so = L.so();
	EXPECT_EQ(L.ack(4000, 1001, iss + 1, &so), 0);
	EXPECT_EQ(tcpstat.tcps_authfail, fail + 1);
	EXPECT_EQ(tcpstat.tcps_sc_recvcookie, cookies);
	// Without the association the same cookie is good.
	key_store_setup();
	EXPECT_EQ(L.ack(4000, 1001, iss + 1, &so), 1);
	EXPECT_EQ(tcpstat.tcps_sc_recvcookie, cookies + 1);
	tcp_syncookies = saved;
}

// Every later segment for a signed entry must be signed as its SYN was
// before it acts: a retransmitted SYN, a reset at the exact sequence, a
// SYN-ACK sent to the listener and the handshake's ACK. Unsigned or
// wrongly signed they are dropped unanswered, counted, and the entry is
// as it was; signed they act.
TEST(SyncacheAuth, LaterSegmentsOfASignedEntryMustBeSigned)
{
	const std::string other = "not-the-key";
	for (const std::string *key : {static_cast<const std::string *>(nullptr), &other, &KEY}) {
		const bool good = key == &KEY;
		SCOPED_TRACE(key == nullptr ? "unsigned" : good ? "signed" : "wrong key");
		const std::vector<uint8_t> opts = key != nullptr ? MD5_OPT : std::vector<uint8_t>{};
		md5_listener L;
		ASSERT_EQ(L.syn(4000, 1000, MD5_OPT, nullptr, &KEY), 1);
		syncache *sc = L.entry(4000);
		ASSERT_NE(sc, nullptr);
		const tcp_seq iss = sc->sc_iss;
		const uint32_t fail = tcpstat.tcps_authfail, dup = tcpstat.tcps_sc_dupsyn;
		const uint32_t resets = tcpstat.tcps_sc_reset, bad = tcpstat.tcps_sc_badack;

		EXPECT_EQ(L.syn(4000, 1000, opts, nullptr, key), good ? 1 : 0);
		EXPECT_EQ(tcpstat.tcps_sc_dupsyn, dup + (good ? 1 : 0));
		EXPECT_EQ(L.packets.size(), good ? 2u : 1u) << "a SYN-ACK only for a signed SYN";

		EXPECT_EQ(L.synack_in(4000, 5, 6, opts, key), good ? 1 : 0) << "reset its sender";
		EXPECT_EQ(tcpstat.tcps_sc_badack, bad + (good ? 1 : 0));
		EXPECT_EQ(L.entry(4000), sc);

		if (!good) {
			L.rst(4000, 1001, opts, key);
			EXPECT_EQ(L.entry(4000), sc) << "an unsigned reset ends nothing";
			EXPECT_EQ(tcpstat.tcps_sc_reset, resets);
			socket *made = so_sentinel();
			EXPECT_EQ(L.ack(4000, 1001, iss + 1, &made, opts, key), 1) << "taken, dropped";
			EXPECT_EQ(made, nullptr);
			EXPECT_EQ(L.entry(4000), sc) << "no connection from an unsigned ACK";
			EXPECT_EQ(tcpstat.tcps_authfail, fail + 4);
			continue;
		}
		EXPECT_EQ(tcpstat.tcps_authfail, fail);
		L.rst(4000, 1001, opts, key);
		EXPECT_EQ(L.entry(4000), nullptr);
		EXPECT_EQ(tcpstat.tcps_sc_reset, resets + 1);
		// A second entry completes with a signed ACK.
		ASSERT_EQ(L.syn(4001, 3000, MD5_OPT, nullptr, &KEY), 1);
		const uint32_t completed = tcpstat.tcps_sc_completed + tcpstat.tcps_sc_aborted;
		EXPECT_EQ(L.ack(4001, 3001, L.entry(4001)->sc_iss + 1, nullptr, opts, key), 1);
		EXPECT_EQ(L.entry(4001), nullptr);
		EXPECT_EQ(tcpstat.tcps_sc_completed + tcpstat.tcps_sc_aborted, completed + 1);
		EXPECT_EQ(tcpstat.tcps_authfail, fail);
	}
}

// The key-chain MAC of a segment without data: HMAC-SHA-1-96 over the
// pseudo-header and the whole header with a zero checksum and MAC.
std::vector<uint8_t>
chain_mac(const uint8_t *ip, std::vector<uint8_t> tcp, size_t mac_at, const std::string &key)
{
	std::vector<uint8_t> b(ip + 12, ip + 20);
	b.push_back(0);
	b.push_back(IPPROTO_TCP);
	b.push_back(uint8_t(tcp.size() >> 8));
	b.push_back(uint8_t(tcp.size()));
	tcp[16] = tcp[17] = 0;
	std::memset(&tcp[mac_at], 0, 12);
	b.insert(b.end(), tcp.begin(), tcp.end());
	ah_mac_ctx ctx;
	ah_hmac_sha1_init(&ctx, reinterpret_cast<const uint8_t *>(key.data()), int(key.size()));
	ah_hmac_sha1_loop(&ctx, b.data(), int(b.size()));
	std::vector<uint8_t> mac(12);
	ah_hmac_sha1_result(&ctx, mac.data(), 12);
	return mac;
}

const std::string CHAIN_KEY = "chain-key-three";

// A key chain of one element, key id 3, starting at start, for the
// neighbour on port 179.
void
install_chain(uint32_t start)
{
	key_store_setup();
	keychain_msg c = chain_msg(KEYCHAIN_ADD, "peers", 0);
	EXPECT_EQ(keychain_apply(&c), 0);
	keychain_msg e = chain_msg(KEYCHAIN_ELEM_ADD, "peers", 0, 3, start, CHAIN_KEY);
	EXPECT_EQ(keychain_apply(&e), 0);
	key_tcp_sa_msg m = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), LPORT, "peers",
	    SADB_SAKIND_KEYCHAIN, SADB_AALG_SHA1HMAC, "arp-main");
	EXPECT_EQ(key_tcp_sa_apply(&m), 0);
}

struct chain_listener : listener {
	chain_listener() { install_chain(0); }
	~chain_listener() { key_store_setup(); }
};

// A key-chain SYN (its MAC made here) is answered with the option and a
// MAC over the SYN-ACK.
TEST(SyncacheAuth, KeyChainSynAck)
{
	chain_listener L;
	// Sign the SYN by hand: build it as the fixture does, in network order.
	const std::vector<uint8_t> opts = {1, TCPOPT_AUTH, 15, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
	std::vector<uint8_t> ip(20, 0), tcp(20, 0);
	ip[0] = 0x45;
	ip[9] = IPPROTO_TCP;
	std::memcpy(&ip[12], peer_ip.data(), 4);
	std::memcpy(&ip[16], our_ip.data(), 4);
	be16_put(&tcp[0], 4000);
	be16_put(&tcp[2], LPORT);
	be32_put(&tcp[4], 1000);
	tcp[12] = uint8_t((20 + opts.size()) / 4 << 4);
	tcp[13] = TH_SYN;
	tcp.insert(tcp.end(), opts.begin(), opts.end());
	std::vector<uint8_t> mac = chain_mac(ip.data(), tcp, 24, CHAIN_KEY);
	std::vector<uint8_t> signed_opts = opts;
	std::memcpy(&signed_opts[4], mac.data(), 12);
	ASSERT_EQ(L.syn(4000, 1000, signed_opts), 1);
	ASSERT_EQ(L.packets.size(), 1u);

	synack s(L.packets[0]);
	ASSERT_EQ(s.hlen(), 20 + 4 + 16);
	const std::vector<uint8_t> o = s.options();
	EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 8),
	    (std::vector<uint8_t>{2, 4, 0x05, 0xb4, 1, TCPOPT_AUTH, 15, 3}));
	const std::vector<uint8_t> seg(s.b.begin() + 20, s.b.end());
	EXPECT_EQ(std::vector<uint8_t>(o.begin() + 8, o.end()),
	    chain_mac(s.b.data(), seg, 28, CHAIN_KEY));
	EXPECT_TRUE(s.sum_ok());
}

// No key of the chain in force: no SYN-ACK, EAUTH, counted.
TEST(SyncacheAuth, KeyChainWithoutActiveKeyAnswersNothing)
{
	listener L;
	ASSERT_EQ(L.syn(4000, 1000), 1);
	syncache *sc = L.entry(4000);
	install_chain(uint32_t(time_second) + 100000);
	sc->sc_sav = key_allocsa(AF_INET, our_ip.data(), peer_ip.data(), IPPROTO_TCP, LPORT,
	    "arp-main");
	ASSERT_NE(sc->sc_sav, nullptr);
	const uint32_t nokey = tcpstat.tcps_nokey;
	const size_t sent = L.packets.size();
	EXPECT_EQ(syncache_respond(sc, nullptr), EAUTH);
	EXPECT_EQ(tcpstat.tcps_nokey, nokey + 1);
	EXPECT_EQ(L.packets.size(), sent);
	key_store_setup();
}

} // namespace
} // namespace kernel
