// What a time-wait record sends: the ACK of a late segment, with the
// timestamp it echoes, on the wire of a link beside the router.

#include "../netkey/key_fixture.h"
#include "icmp_fixture.h"
#include "tcb_fixture.h"

#include <string>

#include "geom/part/geom_md5.h"
#include "netinet/tcp/tcp_syncache.h"
#include "sys/endian.h"
#include "sys/in_cksum.h"

namespace tcbtest {
namespace {

using icmptest::our_ip;
using icmptest::peer_ip;

// The ones-complement sum of the pseudo-header and the segment: 0 when
// the checksum is right.
uint16_t
segment_sum(const uint8_t *ip, const uint8_t *seg, int len)
{
	uint8_t ph[12] = {};
	std::memcpy(ph, ip + 12, 8);
	ph[9] = IPPROTO_TCP;
	be16_put(ph + 10, uint16_t(len));
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ph, sizeof ph);
	in_cksum_add(&st, seg, len);
	return in_cksum_finish(&st);
}

class TcpTwRespond : public TcbTest {
protected:
	icmptest::icmp_link L;

	// Our address and the peer's, as the control blocks hold them.
	static uint32_t addr_of(const arptest::ip4_t &a)
	{
		uint32_t v;
		std::memcpy(&v, a.data(), 4);
		return v;
	}

	// The connection from our port 5555 to the peer's port 80 in
	// TIME_WAIT, in the link's table.
	tcpcb *time_wait_conn()
	{
		tcpcb *tp = connected(addr_of(our_ip), 5555, addr_of(peer_ip), 80, TCPS_TIME_WAIT);
		tp->t_inpcb->inp_rtbl_idx = L.t->rtb_index;
		return tp;
	}
};

TEST_F(TcpTwRespond, AcksALateSegmentWithItsTimestamp)
{
	struct respond_case {
		const char *what;
		uint32_t recent;
		int flags;
		int optlen;
		bool ack;
	};
	const respond_case cases[] = {
	    {"ACK echoing the timestamp", 4242, TH_ACK, 12, true},
	    {"ACK without a timestamp to echo", 0, TH_ACK, 0, true},
	    {"RST: no option whatever the record holds", 4242, TH_RST, 0, false},
	};
	tcpcb *tp = time_wait_conn();
	inpcb *inp = tp->t_inpcb;
	inp->inp_ip_ttl = 64;
	tp->snd_nxt = 0x01020304;
	tp->rcv_nxt = 0x0a0b0c0d;
	tp->rcv_adv = tp->rcv_nxt + 8192;
	tp->rcv_scale = 1;
	tp->t_flags = TF_REQ_TSTMP | TF_RCVD_TSTMP | TF_ACKNOW;
	tp->ts_recent = 4242;
	ticks = 777;
	L.packets.clear();
	INP_LOCK(inp);
	tcp_twstart(tp);
	ASSERT_EQ(L.packets.size(), 1u) << "the pending ACK goes out on entry";
	tcptw *tw = intotw(inp);
	for (const respond_case &c : cases) {
		L.packets.clear();
		tw->t_recent = c.recent;
		struct tcpstat before = tcpstat;
		EXPECT_EQ(tcp_twrespond(tw, c.flags), 0) << c.what;
		ASSERT_EQ(L.packets.size(), 1u) << c.what;
		const std::vector<uint8_t> &p = L.packets[0];
		int tlen = 20 + c.optlen;
		ASSERT_EQ(p.size(), size_t(20 + tlen)) << c.what;
		const uint8_t *ip = p.data(), *th = ip + 20;
		EXPECT_EQ(ip[9], IPPROTO_TCP);
		EXPECT_EQ(be16_get(ip + 2), 20 + tlen);
		EXPECT_EQ(std::memcmp(ip + 12, our_ip.data(), 4), 0);
		EXPECT_EQ(std::memcmp(ip + 16, peer_ip.data(), 4), 0);
		EXPECT_EQ(be16_get(th), 5555);
		EXPECT_EQ(be16_get(th + 2), 80);
		EXPECT_EQ(be32_get(th + 4), 0x01020304u);
		EXPECT_EQ(be32_get(th + 8), 0x0a0b0c0du);
		EXPECT_EQ(th[12] >> 4, tlen / 4);
		EXPECT_EQ(th[13], c.flags);
		EXPECT_EQ(be16_get(th + 14), 4096) << "the last window, scaled";
		EXPECT_EQ(segment_sum(ip, th, tlen), 0) << c.what;
		if (c.optlen != 0) {
			const uint8_t ts[4] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP};
			EXPECT_EQ(std::memcmp(th + 20, ts, 4), 0);
			EXPECT_EQ(be32_get(th + 24), 777u);
			EXPECT_EQ(be32_get(th + 28), c.recent);
		}
		EXPECT_EQ(tcpstat.tcps_sndtotal - before.tcps_sndtotal, 1u);
		EXPECT_EQ(tcpstat.tcps_sndacks - before.tcps_sndacks, c.ack ? 1u : 0u) << c.what;
		EXPECT_EQ(tcpstat.tcps_sndctrl - before.tcps_sndctrl, c.ack ? 0u : 1u) << c.what;
	}
	(void)tcp_twclose(tw, 0);
}

const std::string TW_KEY = "time-wait-key";

// A segment from the peer's port 80 to our 5555 as input hands it to the
// record: network header, the header in host order, options parsed. With
// a key it carries an RFC 2385 signature made with it.
struct tw_segment {
	mbuf *m = nullptr;
	tcphdr *th = nullptr;
	tcpopt to = {};
	int tlen = 0;	// data bytes

	tw_segment(uint8_t flags, tcp_seq seq, tcp_seq ackno, int data, const std::string *key)
	{
		const int hl = key != nullptr ? 40 : 20;
		std::vector<uint8_t> b(size_t(20 + hl + data), 0);
		b[0] = 0x45;
		be16_put(&b[2], uint16_t(b.size()));
		b[9] = IPPROTO_TCP;
		std::memcpy(&b[12], peer_ip.data(), 4);
		std::memcpy(&b[16], our_ip.data(), 4);
		uint8_t *t = &b[20];
		be16_put(t, 80);
		be16_put(t + 2, 5555);
		be32_put(t + 4, seq);
		be32_put(t + 8, ackno);
		t[12] = uint8_t(hl / 4 << 4);
		t[13] = flags;
		be16_put(t + 14, 1000);
		for (int i = 0; i < data; i++)
			t[hl + i] = uint8_t('d' + i);
		if (key != nullptr) {
			const uint8_t o[4] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_SIGNATURE, TCPOLEN_SIGNATURE};
			std::memcpy(t + 20, o, 4);
			uint8_t ph[12] = {};
			std::memcpy(ph, &b[12], 8);
			ph[9] = IPPROTO_TCP;
			be16_put(ph + 10, uint16_t(hl + data));
			MD5_CTX c;
			MD5Init(&c);
			MD5Update(&c, ph, sizeof ph);
			MD5Update(&c, t, 20);
			MD5Update(&c, t + hl, size_t(data));
			MD5Update(&c, key->data(), key->size());
			MD5Final(t + 24, &c);
		}
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		EXPECT_EQ(m_append(m, int(b.size()), b.data()), 1);
		th = reinterpret_cast<tcphdr *>(mtod<uint8_t *>(m) + 20);
		th->th_seq = seq;
		th->th_ack = ackno;
		th->th_win = 1000;
		tcp_dooptions(&to, reinterpret_cast<const uint8_t *>(th + 1), hl - 20,
		    (flags & TH_SYN) ? 1 : 0, nullptr);
		tlen = data;
	}
};

// The record of a signed connection acts only on segments signed with its
// key: an unsigned or wrongly signed SYN leaves it in place, nothing
// unsigned draws its (signed) ACK, and a signed SYN takes the pair over.
TEST_F(TcpTwRespond, SignedRecordActsOnlyOnSignedSegments)
{
	key_store_setup();
	key_tcp_sa_msg msg = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), 80, TW_KEY);
	ASSERT_EQ(key_tcp_sa_apply(&msg), 0);
	tcpcb *tp = time_wait_conn();
	inpcb *inp = tp->t_inpcb;
	tp->snd_nxt = 1001;
	tp->rcv_nxt = 5001;
	tp->sav = key_allocsa(2, our_ip.data(), peer_ip.data(), IPPROTO_TCP, 80, "default");
	ASSERT_NE(tp->sav, nullptr);
	tp->t_flags = TF_SIGNATURE;
	INP_LOCK(inp);
	tcp_twstart(tp);
	tcptw *tw = intotw(inp);
	ASSERT_NE(tw->tw_sav, nullptr);

	const std::string wrong = "another-key";
	struct tw_auth_case {
		const char *what;
		uint8_t flags;
		tcp_seq seq;
		int data;
		const std::string *key;
		int result;
		bool answered;
	} cases[] = {
		{"unsigned SYN", TH_SYN, 9000, 0, nullptr, 0, false},
		{"wrongly signed SYN", TH_SYN, 9000, 0, &wrong, 0, false},
		{"unsigned data", TH_ACK | TH_PUSH, 5001, 10, nullptr, 0, false},
		{"wrongly signed data", TH_ACK | TH_PUSH, 5001, 10, &wrong, 0, false},
		{"signed data", TH_ACK | TH_PUSH, 5001, 10, &TW_KEY, 0, true},
		{"signed SYN", TH_SYN, 9000, 0, &TW_KEY, 1, false},
	};
	for (const tw_auth_case &c : cases) {
		SCOPED_TRACE(c.what);
		L.packets.clear();
		const uint32_t fail = tcpstat.tcps_authfail;
		tw_segment s(c.flags, c.seq, 1001, c.data, c.key);
		INP_LOCK(inp);
		EXPECT_EQ(tcp_timewait(tw, &s.to, s.th, s.m, s.tlen), c.result);
		EXPECT_EQ(tcpstat.tcps_authfail, fail + (c.key == &TW_KEY ? 0u : 1u));
		EXPECT_EQ(L.packets.size(), c.answered ? 1u : 0u);
		if (c.answered) {
			const std::vector<uint8_t> &p = L.packets[0];
			ASSERT_GE(p.size(), 60u);
			EXPECT_EQ(p[20 + 13], TH_ACK);
			EXPECT_EQ(p[20 + 22], TCPOPT_SIGNATURE) << "the ACK is signed";
		}
		if (c.result == 1) {
			m_freem(s.m);
			break;
		}
		EXPECT_EQ(intotw(inp), tw) << "the record stays";
	}
	key_store_setup();
}

// A key-chain SYN that reopens a signed pair in TIME_WAIT: the record
// checks it and closes, and the listener on the same port checks the same
// received bytes again, which must pass as the first check did.
TEST_F(TcpTwRespond, KeyChainSynReopeningTheTimeWaitPairPassesOnce)
{
	key_store_setup();
	keychain_msg chain = chain_msg(KEYCHAIN_ADD, "tw", 0);
	ASSERT_EQ(keychain_apply(&chain), 0);
	const std::string mac_key = "time-wait-chain";
	keychain_msg elem = chain_msg(KEYCHAIN_ELEM_ADD, "tw", 0, 3, 0, mac_key);
	ASSERT_EQ(keychain_apply(&elem), 0);
	key_tcp_sa_msg msg = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), 5555, "tw",
	    SADB_SAKIND_KEYCHAIN, SADB_AALG_SHA1HMAC, L.t->rtb_name);
	ASSERT_EQ(key_tcp_sa_apply(&msg), 0);
	tcpcb *lp = attach();
	inpcb *linp = lp->t_inpcb;
	linp->inp_laddr.ia4 = addr_of(our_ip);
	linp->inp_lport = net16(5555);
	linp->inp_rtbl_idx = L.t->rtb_index;
	ASSERT_EQ(in_pcbinshash(linp), 0);
	lp->t_state = TCPS_LISTEN;
	socket *lso = socket_of(lp);
	lso->so_options |= SO_ACCEPTCONN;
	lso->so_qlimit = 8;
	lso->so_rcv.sb_hiwat = 16384;

	tcpcb *tp = time_wait_conn();
	inpcb *inp = tp->t_inpcb;
	tp->snd_nxt = 1001;
	tp->rcv_nxt = 5001;
	tp->sav = key_allocsa(2, our_ip.data(), peer_ip.data(), IPPROTO_TCP, 5555, L.t->rtb_name);
	ASSERT_NE(tp->sav, nullptr);
	tp->t_flags = TF_AUTH_OPTION;
	INP_LOCK(inp);
	tcp_twstart(tp);
	L.packets.clear();

	// The SYN as the peer sends it: NOP, the option with key id 3 and its
	// HMAC-SHA-1-96 over the pseudo-header and the header with a zero
	// checksum and MAC; then the checksum.
	std::vector<uint8_t> b(20 + 36, 0);
	b[0] = 0x45;
	be16_put(&b[2], uint16_t(b.size()));
	b[8] = 64;
	b[9] = IPPROTO_TCP;
	std::memcpy(&b[12], peer_ip.data(), 4);
	std::memcpy(&b[16], our_ip.data(), 4);
	uint8_t *t = &b[20];
	be16_put(t, 80);
	be16_put(t + 2, 5555);
	be32_put(t + 4, 90000);
	t[12] = 9 << 4;
	t[13] = TH_SYN;
	be16_put(t + 14, 8192);
	const uint8_t opt[4] = {TCPOPT_NOP, TCPOPT_AUTH, 15, 3};
	std::memcpy(t + 20, opt, 4);
	uint8_t ph[12] = {};
	std::memcpy(ph, &b[12], 8);
	ph[9] = IPPROTO_TCP;
	be16_put(ph + 10, 36);
	ah_mac_ctx ctx;
	ah_hmac_sha1_init(&ctx, reinterpret_cast<const uint8_t *>(mac_key.data()),
	    int(mac_key.size()));
	ah_hmac_sha1_loop(&ctx, ph, sizeof ph);
	ah_hmac_sha1_loop(&ctx, t, 36);
	ah_hmac_sha1_result(&ctx, t + 24, 12);
	const uint16_t sum = segment_sum(b.data(), t, 36);
	std::memcpy(t + 16, &sum, 2);	// the sum is in the bytes' own order
	ASSERT_EQ(segment_sum(b.data(), t, 36), 0);

	const struct tcpstat before = tcpstat;
	tcp_input(inettest::make_mbuf(b, L.ifl()), 20);
	EXPECT_EQ(tcpstat.tcps_authfail, before.tcps_authfail);
	EXPECT_EQ(tcpstat.tcps_sc_added, before.tcps_sc_added + 1);
	ASSERT_EQ(L.packets.size(), 1u) << "the listener's SYN-ACK";
	const std::vector<uint8_t> &p = L.packets[0];
	EXPECT_EQ(p[20 + 13], TH_SYN | TH_ACK);
	EXPECT_EQ(be32_get(&p[20 + 8]), 90001u);
	for (int i = 0; i < SYNCACHE_NQUEUES; i++)
		while (syncache *sc = tcp_syncache.timerq[i].first)
			syncache_drop(sc, nullptr);
	key_store_setup();
}

} // namespace
} // namespace tcbtest
