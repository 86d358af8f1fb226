// The SYN cache on a listener that authenticates its peer: the SYN must
// carry the signature, the SYN-ACK carries one, a listener without
// options still authenticates but sends none, and a SYN cookie, which
// cannot carry the association, is refused there.

#include "syncache_fixture.h"

namespace kernel {
namespace {

using namespace synctest;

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

} // namespace
} // namespace kernel
