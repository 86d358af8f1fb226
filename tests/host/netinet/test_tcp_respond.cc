// Replies outside the output path and control input: the resets a
// refused packet gets (or does not), replies for a connection, and what
// ICMP errors do to connections.

#include "tcp_fixture.h"
#include "../netkey/key_fixture.h"

#include <memory>

#include "netinet/in_pending.h"
#include "netinet/in_rmx.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/time.h"

namespace kernel {
namespace {

using namespace tcptest;

// A TCP segment from the neighbour to us.
struct tcp_pkt {
	uint16_t sport = FPORT, dport = LPORT;
	tcp_seq seq = 7000, ack = 0;
	uint8_t flags = TH_SYN;
	int off = 5;			// data offset in words
	int data = 0;
	bool bad_sum = false;
	ip_pkt ip = to_us();

	static ip_pkt to_us()
	{
		ip_pkt p = from_peer(6);
		std::memcpy(p.dst, our_ip.data(), 4);
		return p;
	}
	ip_pkt packet()
	{
		std::vector<uint8_t> t(size_t(off > 5 ? off * 4 : 20), 0);
		be16_put(&t[0], sport);
		be16_put(&t[2], dport);
		be32_put(&t[4], seq);
		be32_put(&t[8], ack);
		t[12] = uint8_t(off << 4);
		t[13] = flags;
		be16_put(&t[14], 1024);
		for (size_t i = 20; i < t.size(); i++)
			t[i] = TCPOPT_NOP;
		t.insert(t.end(), size_t(data), 0x5a);
		std::vector<uint8_t> ph(ip.src, ip.src + 4);
		ph.insert(ph.end(), ip.dst, ip.dst + 4);
		ph.push_back(0);
		ph.push_back(6);
		ph.push_back(uint8_t(t.size() >> 8));
		ph.push_back(uint8_t(t.size()));
		ph.insert(ph.end(), t.begin(), t.end());
		uint32_t s = 0;
		for (size_t i = 0; i < ph.size(); i += 2)
			s += uint32_t(ph[i] << 8 | (i + 1 < ph.size() ? ph[i + 1] : 0));
		while (s >> 16)
			s = (s & 0xffff) + (s >> 16);
		uint16_t c = uint16_t(~s);
		if (bad_sum)
			c ^= 0x4242;
		be16_put(&t[16], c);
		ip.payload = t;
		return ip;
	}
};

class TcpRespondTest : public ::testing::Test {
protected:
	icmp_link L;
	void SetUp() override
	{
		std::memcpy(L.addr.ifa_addr, our_ip.data(), 4);
		tcp_test_init();
	}
};

// Which refused packets get a reset, and the reset's numbers: a segment
// with ACK is answered from its acknowledgement without ACK; one without
// acknowledges its sequence plus data, plus one for a SYN.
TEST_F(TcpRespondTest, ResetForARefusedPacket)
{
	struct row {
		const char *name;
		tcp_pkt p;
		int hlen;		// IP header bytes (options after 20)
		bool bmcast_mark;
		bool answered;
		int flags;
		tcp_seq seq, ack;
		uint32_t tcpstat::*counter;
	};
	auto pkt = [](auto f) {
		tcp_pkt p;
		f(p);
		return p;
	};
	const row rows[] = {
		{"a SYN", pkt([](tcp_pkt &) {}), 20, false, true, TH_RST | TH_ACK, 0, 7001, nullptr},
		{"data without ACK", pkt([](tcp_pkt &p) { p.flags = TH_PUSH; p.data = 10; }), 20,
		    false, true, TH_RST | TH_ACK, 0, 7010, nullptr},
		{"a segment with ACK", pkt([](tcp_pkt &p) { p.flags = TH_ACK; p.ack = 3000; p.data = 5; }),
		    20, false, true, TH_RST, 3000, 0, nullptr},
		{"a SYN behind IP options", pkt([](tcp_pkt &p) {
			 p.ip.vhl = 0x46;
			 p.ip.options = {1, 1, 1, 0};
		 }), 24,
		    false, true, TH_RST | TH_ACK, 0, 7001, nullptr},
		{"a SYN with TCP options", pkt([](tcp_pkt &p) { p.off = 6; }), 20, false, true,
		    TH_RST | TH_ACK, 0, 7001, nullptr},
		{"a reset is never answered", pkt([](tcp_pkt &p) { p.flags = TH_RST | TH_ACK; }), 20,
		    false, false, 0, 0, 0, nullptr},
		{"a wrong checksum", pkt([](tcp_pkt &p) { p.bad_sum = true; }), 20, false, false, 0, 0,
		    0, &tcpstat::tcps_rcvbadsum},
		{"a data offset below the header", pkt([](tcp_pkt &p) { p.off = 4; }), 20, false, false,
		    0, 0, 0, &tcpstat::tcps_rcvbadoff},
		{"to the limited broadcast", pkt([](tcp_pkt &p) {
			 std::memset(p.ip.dst, 0xff, 4);
		 }), 20, false, false, 0, 0, 0, nullptr},
		{"from a multicast group", pkt([](tcp_pkt &p) {
			 const uint8_t g[4] = {224, 0, 0, 9};
			 std::memcpy(p.ip.src, g, 4);
		 }), 20, false, false, 0, 0, 0, nullptr},
		{"received as a link broadcast", pkt([](tcp_pkt &) {}), 20, true, false, 0, 0, 0,
		    nullptr},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		L.packets.clear();
		tcp_pkt p = r.p;
		std::vector<uint8_t> b = p.packet().bytes();
		mbuf *m = make_mbuf(b, L.ifl());
		if (r.bmcast_mark)
			m->flags |= M_LINK_BMCAST;
		const struct tcpstat before = tcpstat;
		const int64_t live = mbufs_live();
		tcp_sendreset(m, r.hlen);
		EXPECT_EQ(mbufs_live(), live - 1);	// taken whatever came of it
		if (r.counter != nullptr)
			EXPECT_EQ(tcpstat.*r.counter - before.*r.counter, 1u);
		ASSERT_EQ(L.packets.size(), r.answered ? 1u : 0u);
		if (!r.answered)
			continue;
		seg s = decode(L.packets[0]);
		EXPECT_EQ(s.ip[0], 0x45);
		EXPECT_TRUE(ip_sum_ok(s.ip.data()));
		EXPECT_TRUE(s.sum_ok());
		EXPECT_EQ(std::memcmp(s.ip.data() + 12, our_ip.data(), 4), 0);
		EXPECT_EQ(std::memcmp(s.ip.data() + 16, peer_ip.data(), 4), 0);
		EXPECT_EQ(be16_get(s.th()), LPORT);
		EXPECT_EQ(be16_get(s.th() + 2), FPORT);
		EXPECT_EQ(s.flags(), r.flags);
		EXPECT_EQ(s.seq(), r.seq);
		EXPECT_EQ(s.ack(), r.ack);
		EXPECT_EQ(s.win(), 0);
		EXPECT_EQ(s.datalen(), 0);
		EXPECT_EQ(tcpstat.tcps_sndrst - before.tcps_sndrst, 1u);
		EXPECT_EQ(tcpstat.tcps_sndctrl - before.tcps_sndctrl, 1u);
	}
}

// A reply for a connection built from its header template: an ACK with
// the free receive space shifted by the scale; a reset advertises 0; a
// secondary replicated socket sends nothing.
TEST_F(TcpRespondTest, RepliesForAConnection)
{
	conn c(L.t);
	c.tp->rcv_scale = 3;
	// A header template: us as source, the peer as destination.
	uint8_t tmpl[40] = {};
	tmpl[0] = 0x45;
	tmpl[9] = 6;
	std::memcpy(tmpl + 12, our_ip.data(), 4);
	std::memcpy(tmpl + 16, peer_ip.data(), 4);
	be16_put(tmpl + 20, LPORT);
	be16_put(tmpl + 22, FPORT);
	auto *th = reinterpret_cast<tcphdr *>(tmpl + 20);

	EXPECT_EQ(tcp_respond(c.tp, tmpl, th, nullptr, 5001, 999, 0), 0);
	ASSERT_EQ(L.packets.size(), 1u);
	seg s = decode(L.packets[0]);
	EXPECT_EQ(s.flags(), TH_ACK);
	EXPECT_EQ(s.seq(), 999u);
	EXPECT_EQ(s.ack(), 5001u);
	EXPECT_EQ(s.win(), 65536 >> 3);		// all 65536 bytes free, shifted
	EXPECT_TRUE(s.sum_ok());
	EXPECT_EQ(s.ip[8], 64);

	// A reset reusing a received segment: its addresses and ports swapped.
	L.packets.clear();
	tcp_pkt p;
	p.flags = TH_ACK;
	mbuf *m = make_mbuf(p.packet().bytes(), L.ifl());
	uint8_t *ip = mtod<uint8_t *>(m);
	EXPECT_EQ(tcp_respond(c.tp, ip, reinterpret_cast<tcphdr *>(ip + 20), m, 0, 4242, TH_RST),
	    0);
	ASSERT_EQ(L.packets.size(), 1u);
	s = decode(L.packets[0]);
	EXPECT_EQ(s.flags(), TH_RST);
	EXPECT_EQ(s.win(), 0);
	EXPECT_EQ(s.seq(), 4242u);
	EXPECT_EQ(be16_get(s.th()), LPORT);
	EXPECT_EQ(std::memcmp(s.ip.data() + 16, peer_ip.data(), 4), 0);

	L.packets.clear();
	kvr_sdrl rec = {};
	rec.kvr_flags = KVR_SECONDARY;
	c.so.so_kvr = &rec;
	EXPECT_EQ(tcp_respond(c.tp, tmpl, th, nullptr, 5001, 999, TH_ACK), 0);
	EXPECT_TRUE(L.packets.empty());
	c.so.so_kvr = nullptr;
}

// Replies need a key in force: a connection whose key chain has none
// sends no keepalive or ACK, nor does a reset for a segment whose
// association (looked up in the arrival unit's table) has none; position
// 93 counts each. A plain association signs the reset with MD5.
TEST_F(TcpRespondTest, RepliesNeedAKeyInForce)
{
	key_store_setup();
	keychain_msg chain = chain_msg(KEYCHAIN_ADD, "kc-rsp");
	ASSERT_EQ(keychain_apply(&chain), 0);
	keychain_msg later = chain_msg(KEYCHAIN_ELEM_ADD, "kc-rsp", 0, 3,
	    uint32_t(time_second) + 100000, "later-key");
	ASSERT_EQ(keychain_apply(&later), 0);
	const char *tables[] = {"", L.t->rtb_name};	// the connection's, the arrival unit's
	for (const char *table : tables) {
		key_tcp_sa_msg kc = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), LPORT,
		    "kc-rsp", SADB_SAKIND_KEYCHAIN, SADB_AALG_AES_CMAC, table);
		ASSERT_EQ(key_tcp_sa_apply(&kc), 0);
	}
	{
		conn c(L.t);
		uint8_t tmpl[40] = {0x45};
		tmpl[9] = 6;
		std::memcpy(tmpl + 12, our_ip.data(), 4);
		std::memcpy(tmpl + 16, peer_ip.data(), 4);
		be16_put(tmpl + 20, LPORT);
		be16_put(tmpl + 22, FPORT);
		c.tp->sav = key_allocsa(2, our_ip.data(), peer_ip.data(), IPPROTO_TCP, LPORT, nullptr);
		ASSERT_NE(c.tp->sav, nullptr);
		uint32_t nokey = tcpstat.tcps_nokey;
		EXPECT_EQ(tcp_respond(c.tp, tmpl, reinterpret_cast<tcphdr *>(tmpl + 20), nullptr, 5001,
		    1000, TH_ACK), EAUTH);
		EXPECT_EQ(tcpstat.tcps_nokey - nokey, 1u);
		key_freesav(c.tp->sav);
		c.tp->sav = nullptr;
	}
	uint32_t nokey = tcpstat.tcps_nokey;
	tcp_pkt syn;
	tcp_sendreset(make_mbuf(syn.packet().bytes(), L.ifl()), 20);
	EXPECT_EQ(tcpstat.tcps_nokey - nokey, 1u);
	EXPECT_TRUE(L.packets.empty());

	key_store_setup();
	key_tcp_sa_msg md5 = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), LPORT, "md5-key",
	    SADB_SAKIND_PLAIN, SADB_AALG_TCP_MD5, L.t->rtb_name);
	ASSERT_EQ(key_tcp_sa_apply(&md5), 0);
	tcp_sendreset(make_mbuf(syn.packet().bytes(), L.ifl()), 20);
	ASSERT_EQ(L.packets.size(), 1u);
	seg s = decode(L.packets[0]);
	std::vector<uint8_t> o = s.options();
	ASSERT_EQ(o.size(), 20u);
	EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 4),
	    (std::vector<uint8_t>{1, 1, 19, 18}));
	EXPECT_EQ(s.flags(), TH_RST | TH_ACK);
	EXPECT_TRUE(s.sum_ok());
	key_store_setup();
}

// ICMP errors quoting one of our segments, in the link's table.
class TcpCtlinputTest : public TcpRespondTest {
protected:
	std::unique_ptr<conn> c;
	void SetUp() override
	{
		TcpRespondTest::SetUp();
		c = std::make_unique<conn>(L.t);
	}
	void TearDown() override { c.reset(); }
	// The quote of a segment we sent with that sequence number.
	void notice(int cmd, tcp_seq seq, uint16_t lport = LPORT, uint32_t mtu = 0)
	{
		uint8_t q[28] = {0x45};
		q[9] = 6;
		std::memcpy(q + 12, our_ip.data(), 4);
		std::memcpy(q + 16, peer_ip.data(), 4);
		be16_put(q + 20, lport);
		be16_put(q + 22, FPORT);
		be32_put(q + 24, seq);
		sockaddr_in sa = pcbtest::sin4(0, 0);
		std::memcpy(&sa.sin_addr, peer_ip.data(), 4);
		icmp_ctlparam p = {q, L.t, mtu};
		tcp_ctlinput(cmd, pcbtest::sa(sa), &p);
	}
	// 100 bytes in flight on the clone route the connection then holds,
	// path MTU discovery on: the route's metrics (null when there is no
	// route or none), which a message too big changes.
	in_rmx_metrics *in_flight_on_route()
	{
		tcpcb *tp = c->tp;
		c->queue(100);
		tp->snd_nxt = tp->snd_max = tp->snd_una + 100;
		uint32_t fa = c->inp->inp_faddr.ia4;
		rt *r = in_rtlookup(c->inp, reinterpret_cast<const uint8_t *>(&fa), L.t);
		if (r == nullptr)
			return nullptr;
		c->inp->inp_rt = r;
		tp->t_flags |= TF_PMTUD;
		return in_rt_metrics(r);
	}
};

// What each notice does by state: the soft error recorded or not, the
// notices ignored, unknown connections counted.
TEST_F(TcpCtlinputTest, NoticesByStateAndSequence)
{
	constexpr int UNREACH_HOST = 7, UNREACH_PORT = 11, REDIRECT = 14, QUENCH = 4;
	struct row {
		const char *name;
		int state, cmd;
		tcp_seq seq_off;	// from snd_una; snd_max is snd_una + 100
		uint16_t lport;
		int may_rst;
		int softerror;
		uint32_t ignored;	// position 91
	};
	const row rows[] = {
		{"host unreachable is ignored once established", TCPS_ESTABLISHED, UNREACH_HOST, 0,
		    LPORT, 1, 0, 0},
		{"host unreachable is recorded while connecting", TCPS_SYN_RECEIVED, UNREACH_HOST, 0,
		    LPORT, 1, EHOSTUNREACH, 0},
		{"port unreachable may only reset SYN_SENT", TCPS_ESTABLISHED, UNREACH_PORT, 50, LPORT,
		    1, 0, 0},
		{"without icmp_may_rst it is a soft error", TCPS_ESTABLISHED, UNREACH_PORT, 50, LPORT,
		    0, ECONNREFUSED, 0},
		{"a quote outside the data in flight changes nothing", TCPS_SYN_RECEIVED, UNREACH_HOST,
		    100, LPORT, 1, 0, 0},
		{"redirects are ignored", TCPS_SYN_RECEIVED, REDIRECT, 0, LPORT, 1, 0, 0},
		{"source quench is ignored", TCPS_SYN_RECEIVED, QUENCH, 0, LPORT, 1, 0, 0},
		{"an unknown connection is counted", TCPS_SYN_RECEIVED, UNREACH_HOST, 0, LPORT + 1, 1, 0,
		    1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		c = std::make_unique<conn>(L.t);
		c->tp->t_state = r.state;
		c->tp->snd_max = c->tp->snd_nxt = c->tp->snd_una + 100;
		icmp_may_rst = r.may_rst;
		uint32_t ign = tcpstat.tcps_icmpignored;
		notice(r.cmd, c->tp->snd_una + r.seq_off, r.lport);
		EXPECT_EQ(c->tp->t_softerror, r.softerror);
		EXPECT_EQ(tcpstat.tcps_icmpignored - ign, r.ignored);
	}
	icmp_may_rst = 1;
}

// Message too big: the connection recomputes its segment size, here held
// to its send buffer, and sends again from snd_una at the new size.
TEST_F(TcpCtlinputTest, MessageTooBigResends)
{
	constexpr int MSGSIZE = 5;
	tcpcb *tp = c->tp;
	c->queue(700);
	c->so.so_snd.sb_hiwat = 300;
	tp->t_flags |= TF_NODELAY;
	tp->snd_nxt = tp->snd_max = tp->snd_una + 700;
	tp->t_rtttime = ticks + 1;
	uint32_t resent = tcpstat.tcps_mturesent;
	notice(MSGSIZE, tp->snd_una, LPORT, 576);
	EXPECT_EQ(tp->t_maxseg, 300u);
	EXPECT_EQ(tcpstat.tcps_mturesent - resent, 1u);
	ASSERT_FALSE(L.packets.empty());
	seg s = decode(L.packets[0]);
	EXPECT_EQ(s.seq(), tp->snd_una);
	EXPECT_EQ(s.datalen(), 300);
	EXPECT_EQ(L.packets.size(), 3u);	// 300, 300, 100
	// The size unchanged: nothing more is sent.
	L.packets.clear();
	notice(MSGSIZE, tp->snd_una, LPORT, 576);
	EXPECT_EQ(tcpstat.tcps_mturesent - resent, 1u);
}

// Message too big on the clone route a connection uses, quoting data in
// flight: a smaller MTU replaces the route's, one below 296 locks it
// instead, 0 means the next plateau below; a locked MTU stays, and its
// segments leave without DF.
TEST_F(TcpCtlinputTest, MessageTooBigLowersOrLocksTheRouteMtu)
{
	constexpr int MSGSIZE = 5;
	tcpcb *tp = c->tp;
	in_rmx_metrics *mx = in_flight_on_route();
	ASSERT_NE(mx, nullptr);
	struct row {
		const char *name;
		uint32_t locks, notice;
		uint32_t mtu, locks_after;
		bool df;
	};
	const row rows[] = {
		{"a smaller MTU replaces the route's", 0, 1400, 1400, 0, true},
		{"one below 296 locks it", 0, 200, 1500, RTV_MTU, false},
		{"a larger one is left", 0, 1600, 1500, 0, true},
		{"a locked MTU stays", RTV_MTU, 1400, 1500, RTV_MTU, false},
		{"0 asks for the next plateau", 0, 0, 1492, 0, true},
	};
	for (const auto &w : rows) {
		SCOPED_TRACE(w.name);
		mx->rmx_mtu = 1500;
		mx->rmx_locks = w.locks;
		notice(MSGSIZE, tp->snd_una, LPORT, w.notice);
		EXPECT_EQ(mx->rmx_mtu, w.mtu);
		EXPECT_EQ(mx->rmx_locks, w.locks_after);
		L.packets.clear();
		tp->t_flags |= TF_ACKNOW;
		ASSERT_EQ(tcp_output(tp), 0);
		ASSERT_EQ(L.packets.size(), 1u);
		EXPECT_EQ((L.packets[0][6] & 0x40) != 0, w.df);
	}
	in_rtfree(c->inp, 1);
}

// A notice that quotes nothing in flight of a connection we have, or that
// offers no smaller MTU, changes neither the route nor the connection: a
// blind sender cannot shrink a path or stop DF on it.
TEST_F(TcpCtlinputTest, MessageTooBigNeedsDataInFlightAndASmallerMtu)
{
	constexpr int MSGSIZE = 5;
	tcpcb *tp = c->tp;
	in_rmx_metrics *mx = in_flight_on_route();
	ASSERT_NE(mx, nullptr);
	struct row {
		const char *name;
		tcp_seq seq_off;	// from snd_una; snd_max is snd_una + 100
		uint16_t lport;
		uint32_t mtu;
	};
	const row rows[] = {
	    {"no connection: smaller", 0, LPORT + 1, 1400},
	    {"no connection: too small, would lock", 0, LPORT + 1, 200},
	    {"no connection: next plateau", 0, LPORT + 1, 0},
	    {"a sequence past snd_max", 100, LPORT, 296},
	    {"a sequence before snd_una", tcp_seq(-1), LPORT, 200},
	    {"the same MTU", 0, LPORT, 1500},
	    {"a larger MTU", 0, LPORT, 9000},
	};
	for (const auto &w : rows) {
		SCOPED_TRACE(w.name);
		mx->rmx_mtu = 1500;
		mx->rmx_locks = 0;
		uint32_t maxseg = tp->t_maxseg, resent = tcpstat.tcps_mturesent;
		notice(MSGSIZE, tp->snd_una + w.seq_off, w.lport, w.mtu);
		EXPECT_EQ(mx->rmx_mtu, 1500u);
		EXPECT_EQ(mx->rmx_locks, 0u);
		EXPECT_EQ(tp->t_maxseg, maxseg);
		EXPECT_EQ(tcpstat.tcps_mturesent, resent);
	}
	in_rtfree(c->inp, 1);
}

} // namespace
} // namespace kernel
