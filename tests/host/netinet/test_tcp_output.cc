// TCP output on an ARP link: what a connection sends for its state,
// window and queued bytes (Nagle, sender silly-window avoidance, persist,
// probes, SYN and FIN), the option bytes of SYNs and of established
// segments, the advertised window, the persist interval, output errors
// absorbed, and replicated sockets that stay silent.

#include "tcp_fixture.h"
#include "../netkey/key_fixture.h"

#include <algorithm>
#include <memory>

#include "netinet/ip/ip_pfetag.h"
#include "netinet/tcp/tcp_timer.h"
#include "sys/errno.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"

namespace kernel {
namespace {

using namespace tcptest;

class TcpOutputTest : public ::testing::Test {
protected:
	icmp_link L;
	std::unique_ptr<conn> c;

	void SetUp() override
	{
		std::memcpy(L.addr.ifa_addr, our_ip.data(), 4);
		c = std::make_unique<conn>(L.t);
	}
	void TearDown() override { c.reset(); }
	std::vector<seg> sent()
	{
		std::vector<seg> v;
		for (auto &p : L.packets)
			v.push_back(decode(p));
		return v;
	}
};

// Each row: the connection's state and flags, the bytes in the send
// buffer (of which some already sent and timed), the peer's window and
// the largest window it offered; then the segments (flags, data bytes)
// and the timers left running.
TEST_F(TcpOutputTest, SendDecisions)
{
	struct row {
		const char *name;
		int state;
		uint32_t tflags;
		int queued, outstanding;
		uint32_t wnd, max_sndwnd;
		std::vector<std::pair<int, int>> want;
		bool rexmt, persist;
	};
	constexpr int A = TH_ACK, P = TH_PUSH;
	const row rows[] = {
		{"full segments, then the rest with PSH", TCPS_ESTABLISHED, 0, 2500, 0, 65535, 65535,
		    {{A, 1000}, {A, 1000}, {A | P, 500}}, true, false},
		{"Nagle holds a small segment behind unacknowledged data", TCPS_ESTABLISHED, 0, 600,
		    100, 65535, 65535, {}, true, false},
		{"no_delay sends it", TCPS_ESTABLISHED, TF_NODELAY, 600, 100, 65535, 65535,
		    {{A | P, 500}}, true, false},
		{"no_push holds the tail", TCPS_ESTABLISHED, TF_NOPUSH, 500, 0, 65535, 65535, {},
		    false, true},
		{"a small offered window waits (silly window)", TCPS_ESTABLISHED, 0, 2000, 0, 300,
		    65535, {}, false, true},
		{"half the largest window seen is enough", TCPS_ESTABLISHED, 0, 2000, 0, 300, 400,
		    {{A, 300}}, true, false},
		{"a zero window pulls snd_nxt back and persists", TCPS_ESTABLISHED, 0, 500, 200, 0,
		    65535, {}, false, true},
		{"a forced probe of a zero window sends one byte", TCPS_ESTABLISHED, TF_FORCEDATA, 500,
		    0, 0, 65535, {{A, 1}}, true, false},
		{"a pending ACK goes alone", TCPS_ESTABLISHED, TF_ACKNOW, 0, 0, 65535, 65535, {{A, 0}},
		    false, false},
		{"SYN_SENT sends the SYN", TCPS_SYN_SENT, 0, 0, 0, 65535, 65535, {{TH_SYN, 0}}, true,
		    false},
		{"a SYN without options carries no data", TCPS_SYN_SENT, TF_NOOPT, 300, 0, 65535,
		    65535, {{TH_SYN, 0}}, true, false},
		{"SYN_RECEIVED sends SYN and ACK", TCPS_SYN_RECEIVED, 0, 0, 0, 65535, 65535,
		    {{TH_SYN | A, 0}}, true, false},
		{"FIN_WAIT_1 sends the FIN with the last data", TCPS_FIN_WAIT_1, 0, 200, 0, 65535,
		    65535, {{TH_FIN | A | P, 200}}, true, false},
		{"CLOSED sends a reset", TCPS_CLOSED, 0, 0, 0, 65535, 65535, {{TH_RST | A, 0}}, false,
		    false},
		{"LISTEN sends nothing", TCPS_LISTEN, 0, 0, 0, 65535, 65535, {}, false, false},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		c = std::make_unique<conn>(L.t);
		L.packets.clear();
		tcpcb *tp = c->tp;
		tp->t_state = r.state;
		tp->t_flags |= r.tflags;
		if (r.state <= TCPS_SYN_RECEIVED)
			tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = tp->iss;
		c->queue(r.queued);
		tp->snd_nxt = tp->snd_max = tp->snd_una + uint32_t(r.outstanding);
		if (r.outstanding > 0)
			tcp_rexmt_start(tp, tp->t_rxtcur);
		tp->snd_wnd = r.wnd;
		tp->max_sndwnd = r.max_sndwnd;
		const tcp_seq una = tp->snd_una;
		const struct tcpstat st = tcpstat;

		EXPECT_EQ(tcp_output(tp), 0);
		auto s = sent();
		ASSERT_EQ(s.size(), r.want.size());
		tcp_seq next = tp->snd_una + uint32_t(r.outstanding);
		if (r.want.empty() && r.wnd == 0)
			EXPECT_EQ(tp->snd_nxt, una);
		for (size_t i = 0; i < s.size(); i++) {
			SCOPED_TRACE(i);
			EXPECT_EQ(s[i].flags(), r.want[i].first);
			EXPECT_EQ(s[i].datalen(), r.want[i].second);
			EXPECT_EQ(s[i].seq(), r.state == TCPS_CLOSED ? tp->snd_max : next);
			if (s[i].flags() & TH_ACK)
				EXPECT_EQ(s[i].ack(), tp->rcv_nxt);
			EXPECT_TRUE(s[i].sum_ok());
			EXPECT_TRUE(ip_sum_ok(s[i].ip.data()));
			EXPECT_EQ(std::memcmp(s[i].ip.data() + 12, our_ip.data(), 4), 0);
			EXPECT_EQ(std::memcmp(s[i].ip.data() + 16, peer_ip.data(), 4), 0);
			EXPECT_EQ(be16_get(s[i].th()), LPORT);
			EXPECT_EQ(be16_get(s[i].th() + 2), FPORT);
			// Data bytes are the send buffer's at that offset.
			for (int k = 0; k < s[i].datalen(); k++)
				ASSERT_EQ(s[i].ip[size_t(s[i].hlen + s[i].thlen() + k)],
				    uint8_t((next - una + uint32_t(k)) % 251));
			next += uint32_t(s[i].datalen()) + ((s[i].flags() & (TH_SYN | TH_FIN)) ? 1 : 0);
		}
		EXPECT_EQ(c->rexmt_on(), r.rexmt);
		EXPECT_EQ(c->persist_on(), r.persist);
		EXPECT_EQ(tcpstat.tcps_sndtotal - st.tcps_sndtotal, uint32_t(s.size()));
		if (r.tflags & TF_FORCEDATA)
			EXPECT_EQ(tcpstat.tcps_sndprobe - st.tcps_sndprobe, 1u);
		if (r.state == TCPS_CLOSED)
			EXPECT_EQ(tcpstat.tcps_sndrst - st.tcps_sndrst, 1u);
		if (r.tflags & TF_ACKNOW)
			EXPECT_EQ(tcpstat.tcps_sndacks - st.tcps_sndacks, 1u);
		if (!s.empty() && s.back().flags() & TH_FIN)
			EXPECT_TRUE(tp->t_flags & TF_SENTFIN);
		if (!s.empty()) {
			EXPECT_FALSE(tp->t_flags & TF_ACKNOW);
			EXPECT_EQ(tp->last_ack_sent, tp->rcv_nxt);
		}
	}
}

// The SYN's options in their order: MSS, window scale, timestamps, SACK
// permitted, padding; the MSS from mss_config unless it is 0 or 0xffff.
TEST_F(TcpOutputTest, SynOptionBytes)
{
	for (uint16_t cfg : {uint16_t(1400), uint16_t(0), uint16_t(0xffff)}) {
		SCOPED_TRACE(cfg);
		c = std::make_unique<conn>(L.t);
		L.packets.clear();
		tcpcb *tp = c->tp;
		tp->t_state = TCPS_SYN_SENT;
		tp->snd_una = tp->snd_nxt = tp->snd_max = tp->iss;
		tp->t_flags |= TF_REQ_SCALE | TF_REQ_TSTMP;
		tp->request_r_scale = 3;
		tp->sack_enable = 1;
		tp->mss_config = cfg;
		tp->ts_delta = 0x01000000;
		tp->ts_recent = 0x11223344;
		const int mss = cfg == 1400 ? 1400 : tcp_mssopt(tp);
		const uint32_t ts = uint32_t(ticks) + tp->ts_delta;
		ASSERT_EQ(tcp_output(tp), 0);
		ASSERT_EQ(L.packets.size(), 1u);
		std::vector<uint8_t> want = {2, 4, uint8_t(mss >> 8), uint8_t(mss), 1, 3, 3, 3, 1, 1, 8,
		    10, uint8_t(ts >> 24), uint8_t(ts >> 16), uint8_t(ts >> 8), uint8_t(ts), 0x11, 0x22,
		    0x33, 0x44, 4, 2, 0, 0};
		EXPECT_EQ(decode(L.packets[0]).options(), want);
		EXPECT_TRUE(decode(L.packets[0]).sum_ok());
	}
}

// The option area of one segment: only what the state and the peer's
// offer allow, SACK blocks as many as fit, words padded.
TEST(TcpOptionArea, Table)
{
	struct row {
		const char *name;
		int state, flags;
		uint32_t tflags;
		int numsacks, maclen;
		std::vector<uint8_t> want;
		int digest;
		uint32_t sack_opts;	// SACK options counted
	};
	const std::vector<uint8_t> ts = {1, 1, 8, 10, 0, 0, 0, 9, 0, 0, 0, 7};
	auto cat = [](std::vector<std::vector<uint8_t>> parts) {
		std::vector<uint8_t> v;
		for (auto &p : parts)
			v.insert(v.end(), p.begin(), p.end());
		return v;
	};
	auto blocks = [](int k) {
		std::vector<uint8_t> v;
		for (int i = 0; i < k; i++) {
			uint32_t s = 0x100u * uint32_t(i + 1), e = s + 0x10;
			for (uint32_t w : {s, e})
				for (int b = 3; b >= 0; b--)
					v.push_back(uint8_t(w >> (8 * b)));
		}
		return v;
	};
	std::vector<uint8_t> md5 = {1, 1, 19, 18};
	md5.resize(20, 0);
	std::vector<uint8_t> auth = {1, 101, 15, 7};
	auth.resize(16, 0);
	const uint32_t TS = TF_REQ_TSTMP | TF_RCVD_TSTMP | TF_SACK_PERMIT;
	const row rows[] = {
		{"timestamps leave room for three blocks, filling 40", TCPS_ESTABLISHED, TH_ACK, TS, 4,
		    0, cat({ts, {1, 1, 5, 26}, blocks(3)}), -1, 1},
		{"timestamps and MD5 leave no room for blocks", TCPS_ESTABLISHED, TH_ACK,
		    TS | TF_SIGNATURE, 4, 0, cat({ts, md5}), 16, 0},
		{"without timestamps four blocks fit", TCPS_ESTABLISHED, TH_ACK, TF_SACK_PERMIT, 6, 0,
		    cat({{1, 1, 5, 34}, blocks(4)}), -1, 1},
		{"no blocks before ESTABLISHED", TCPS_SYN_RECEIVED, TH_ACK, TF_SACK_PERMIT, 2, 0, {}, -1, 0},
		{"no blocks unless the peer permitted them", TCPS_ESTABLISHED, TH_ACK, 0, 2, 0, {}, -1, 0},
		{"the key-chain option with its key id", TCPS_ESTABLISHED, TH_ACK, TF_AUTH_OPTION, 0,
		    12, auth, 4, 0},
		{"a SYN-ACK echoes only what the peer offered", TCPS_SYN_RECEIVED, TH_SYN | TH_ACK,
		    TF_REQ_SCALE | TF_REQ_TSTMP, 0, 0, {2, 4, 0x05, 0xb4}, -1, 0},
		{"a reset carries no timestamp", TCPS_ESTABLISHED, TH_RST | TH_ACK, TS, 0, 0, {}, -1, 0},
		{"a signed SYN with every option fills 40 and leaves out SACK permitted",
		    TCPS_SYN_SENT, TH_SYN, TF_REQ_SCALE | TF_REQ_TSTMP | TF_SIGNATURE, 0, 0,
		    cat({{2, 4, 0x05, 0xb4, 1, 3, 3, 0}, ts, md5}),
		    24, 0},
		{"a key-chain SYN with every option still has room for SACK permitted",
		    TCPS_SYN_SENT, TH_SYN, TF_REQ_SCALE | TF_REQ_TSTMP | TF_AUTH_OPTION, 0, 12,
		    cat({{2, 4, 0x05, 0xb4, 1, 3, 3, 0}, ts, auth,
		    {4, 2, 0, 0}}), 24, 0},
		{"no_options leaves only the signature", TCPS_SYN_SENT, TH_SYN,
		    TF_NOOPT | TF_REQ_TSTMP | TF_SIGNATURE, 0, 0, md5, 4, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		tcpcb tp = {};
		tp.t_state = r.state;
		tp.t_flags = r.tflags;
		tp.sack_enable = 1;
		tp.ts_recent = 7;
		tp.rcv_numsacks = r.numsacks;
		for (int i = 0; i < TCP_MAXSACK; i++)
			tp.sackblks[i] = {0x100u * uint32_t(i + 1), 0x100u * uint32_t(i + 1) + 0x10};
		tcp_optin in = {};
		in.flags = r.flags;
		in.tsval = 9;
		in.mss = 1460;
		in.keyid = 7;
		in.maclen = r.maclen;
		uint8_t opt[TCP_MAXOLEN];
		int digest = -2;
		uint32_t sent_blocks = tcpstat.tcps_sack_send_blocks;
		int n = tcp_addoptions(&tp, in, opt, &digest);
		EXPECT_EQ(std::vector<uint8_t>(opt, opt + n), r.want);
		EXPECT_EQ(digest, r.digest);
		EXPECT_EQ(n % 4, 0);
		EXPECT_EQ(tcpstat.tcps_sack_send_blocks - sent_blocks, r.sack_opts);
	}
}

// The advertised window: the free space shifted by the receive scale, at
// most 65535 << scale, 0 below a quarter of the buffer and a segment, and
// never left of the edge already advertised.
TEST_F(TcpOutputTest, AdvertisedWindow)
{
	struct row {
		const char *name;
		uint8_t scale;
		u_int hiwat;
		int held;
		uint32_t adv_ahead;	// rcv_adv - rcv_nxt before
		int want;
		uint32_t adv_after;
	};
	const row rows[] = {
		{"capped at 65535 without scaling", 0, 200000, 0, 0, 65535, 65535},
		{"shifted by the scale", 3, 65536, 1000, 0, (65536 - 1000) >> 3, 64536},
		{"small free space advertises 0", 0, 4000, 3500, 0, 0, 0},
		{"the right edge does not move back", 0, 4000, 3500, 3000, 3000, 3000},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		c = std::make_unique<conn>(L.t);
		L.packets.clear();
		tcpcb *tp = c->tp;
		tp->rcv_scale = r.scale;
		c->so.so_rcv.sb_hiwat = r.hiwat;
		if (r.held > 0) {
			mbuf *m = m_get(M_DONTWAIT, MT_DATA);
			m_clget(m, M_DONTWAIT);
			m->len = r.held;
			sbappendstream(&c->so.so_rcv, m);
		}
		tp->rcv_adv = tp->rcv_nxt + r.adv_ahead;
		tp->t_flags |= TF_ACKNOW;
		ASSERT_EQ(tcp_output(tp), 0);
		ASSERT_EQ(L.packets.size(), 1u);
		EXPECT_EQ(decode(L.packets[0]).win(), r.want);
		EXPECT_EQ(tp->rcv_adv - tp->rcv_nxt, r.adv_after);
		EXPECT_EQ((tp->t_flags & TF_RXWIN0SENT) != 0, r.want == 0);
	}
}

// The persist interval follows the retransmission back-off within 5 and
// 60 seconds; the shift stops at 12.
TEST_F(TcpOutputTest, PersistInterval)
{
	struct row {
		int srtt, rttvar, shift;
		int want;
		int shift_after;
	};
	const row rows[] = {
		{0, 0, 0, 5 * hz, 1},
		{0, 14 * hz, 0, 7 * hz + tcp_rexmit_slop, 1},
		{0, 14 * hz, 1, 14 * hz + tcp_rexmit_slop, 2},
		{0, 14 * hz, 5, 60 * hz, 6},
		{0, 14 * hz, 12, 60 * hz, 12},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.shift);
		tcpcb *tp = c->tp;
		tp->t_srtt = r.srtt;
		tp->t_rttvar = r.rttvar;
		tp->t_rxtshift = r.shift;
		int now = ticks;
		tcp_setpersist(tp);
		EXPECT_TRUE(c->persist_on());
		EXPECT_EQ(tp->persist_timer->c_time - now, r.want);
		EXPECT_EQ(tp->t_rxtshift, r.shift_after);
		callout_stop(tp->persist_timer);
	}
}

// An unreachable peer: once a SYN was received the error becomes the
// soft error and the data is offered again later; before, the caller
// gets it.
TEST_F(TcpOutputTest, UnreachablePeerIsASoftErrorOnceSynchronised)
{
	const uint8_t far[4] = {10, 9, 9, 9};
	for (int state : {TCPS_ESTABLISHED, TCPS_SYN_SENT}) {
		SCOPED_TRACE(state);
		c = std::make_unique<conn>(L.t);
		tcpcb *tp = c->tp;
		std::memcpy(&c->inp->inp_faddr.ia4, far, 4);
		tp->t_state = state;
		if (state == TCPS_SYN_SENT)
			tp->snd_una = tp->snd_nxt = tp->snd_max = tp->iss;
		else
			c->queue(300);
		tp->t_flags |= TF_NODELAY;
		int e = tcp_output(tp);
		if (state == TCPS_ESTABLISHED) {
			EXPECT_EQ(e, 0);
			EXPECT_EQ(tp->t_softerror, EHOSTUNREACH);
			EXPECT_EQ(tp->snd_nxt, tp->snd_una);
		} else {
			EXPECT_EQ(e, EHOSTUNREACH);
			EXPECT_EQ(tp->t_softerror, 0);
			EXPECT_EQ(tp->snd_nxt, tp->iss + 1);	// a SYN is not taken back
		}
		EXPECT_TRUE(L.packets.empty());
	}
}

// A replicated socket sends nothing from its secondary side, nor from
// the backup engine, not even a pending ACK.
TEST_F(TcpOutputTest, ReplicatedSecondarySendsNothing)
{
	kvr_sdrl rec = {};
	c->so.so_kvr = &rec;
	struct row {
		uint16_t flags;
		int master;
		size_t want;
	};
	const row rows[] = {{KVR_SECONDARY, 1, 0}, {0x2, 1, 0}, {KVR_PRIMARY, 0, 0},
	    {KVR_PRIMARY, 1, 1}};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.flags);
		L.packets.clear();
		rec.kvr_flags = r.flags;
		vlx_cap_p->is_master = r.master;
		c->tp->t_flags |= TF_ACKNOW;
		EXPECT_EQ(tcp_output(c->tp), 0);
		EXPECT_EQ(L.packets.size(), r.want);
	}
	vlx_cap_p->is_master = 1;
	c->so.so_kvr = nullptr;
}

// The forwarding-engine tag of a SYN names the socket's table and bound
// interface; other segments carry none.
TEST_F(TcpOutputTest, SynTagCarriesTableAndInterface)
{
	tcpcb *tp = c->tp;
	c->inp->inp_ifl_idx = 77;
	for (int state : {TCPS_SYN_SENT, TCPS_SYN_RECEIVED, TCPS_ESTABLISHED}) {
		SCOPED_TRACE(state);
		tp->t_state = state;
		mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
		tcp_parse_mtag(tp, m);
		m_tag *t = m_tag_find(m, MTAG_PFE, nullptr);
		if (state == TCPS_ESTABLISHED) {
			EXPECT_EQ(t, nullptr);
		} else {
			ASSERT_NE(t, nullptr);
			const pfe_tag *d = pfe_tag_data(t);
			EXPECT_EQ(d->pt_magic, PFE_TAG_MAGIC_SEND);
			EXPECT_EQ(d->pt_rtbl_idx, uint32_t(L.t->rtb_index));
			EXPECT_EQ(d->pt_bound_ifl, 77u);
			EXPECT_EQ(d->pt_cmsg_ifl, PFE_TAG_NO_IFL);
		}
		m_freem(m);
	}
	c->inp->inp_ifl_idx = 0;
}

// SACK recovery: the first hole is sent again from its retransmission
// point, no further than the recovery point, and counted; a hole that
// starts at or beyond the recovery point waits.
TEST_F(TcpOutputTest, SackRecoveryRetransmitsTheHole)
{
	struct row {
		const char *name;
		uint32_t recover;	// from snd_una
		int len;		// the retransmission, 0 none
	};
	const row rows[] = {
		{"the whole hole, one segment", 5000, 1000},
		{"cut at the recovery point", 500, 500},
		{"a hole at the recovery point waits", 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		c = std::make_unique<conn>(L.t);
		L.packets.clear();
		tcpcb *tp = c->tp;
		tp->sack_enable = 1;
		tp->t_flags |= TF_SACK_PERMIT | TF_FASTRECOVERY;
		c->queue(5000);
		const tcp_seq una = tp->snd_una;
		tp->snd_nxt = tp->snd_max = una + 5000;
		tp->snd_recover = una + r.recover;
		tp->sack_newdata = tp->snd_max;
		uint8_t blk[8];
		be32_put(blk, una + 1000);
		be32_put(blk + 4, una + 3000);
		tcpopt to = {};
		to.to_nsacks = 1;
		to.to_sacks = blk;
		tcp_sack_doack(tp, &to, una);
		ASSERT_NE(tp->snd_holes_first, nullptr);
		const struct tcpstat st = tcpstat;
		EXPECT_EQ(tcp_output(tp), 0);
		ASSERT_EQ(L.packets.size(), r.len > 0 ? 1u : 0u);
		EXPECT_EQ(tcpstat.tcps_sack_rexmits - st.tcps_sack_rexmits, r.len > 0 ? 1u : 0u);
		EXPECT_EQ(tcpstat.tcps_sack_rexmit_bytes - st.tcps_sack_rexmit_bytes, uint32_t(r.len));
		EXPECT_EQ(tp->sack_bytes_rexmit, r.len);
		EXPECT_EQ(tp->snd_holes_first->rxmit, una + uint32_t(r.len));
		EXPECT_EQ(tp->snd_nxt, una + 5000);	// new data's place is kept
		if (r.len > 0) {
			seg sg = decode(L.packets[0]);
			EXPECT_EQ(sg.seq(), una);
			EXPECT_EQ(sg.datalen(), r.len);
			EXPECT_EQ(sg.ip[size_t(sg.hlen + sg.thlen() + 1)], 1);	// the buffer's bytes
			EXPECT_TRUE(sg.sum_ok());
		}
	}
}

// A SACK block that starts past snd_max and wraps round to end inside the
// window makes no hole: recovery retransmits nothing past snd_max, and
// the FIN of a shut-down connection leaves from snd_max, which follows it.
TEST_F(TcpOutputTest, WrappingSackBlockLeavesTheFinInPlace)
{
	tcpcb *tp = c->tp;
	tp->sack_enable = 1;
	tp->t_flags |= TF_SACK_PERMIT | TF_FASTRECOVERY;
	c->queue(745);
	const tcp_seq una = tp->snd_una;
	tp->snd_nxt = tp->snd_max = tp->snd_recover = tp->sack_newdata = una + 745;
	tp->snd_cwnd = 1000;
	uint8_t blk[8];
	be32_put(blk, una + 0x1e319b08);
	be32_put(blk + 4, una + 0x9d319eee);
	tcpopt to = {};
	to.to_nsacks = 1;
	to.to_sacks = blk;
	tcp_sack_doack(tp, &to, una);
	EXPECT_EQ(tp->snd_holes_first, nullptr);
	tp->t_state = TCPS_FIN_WAIT_1;
	EXPECT_EQ(tcp_output(tp), 0);
	EXPECT_TRUE(tp->t_flags & TF_SENTFIN);
	EXPECT_EQ(tp->snd_nxt, una + 746);
	EXPECT_EQ(tp->snd_max, una + 746);
	ASSERT_FALSE(L.packets.empty());
	const seg fin = decode(L.packets.back());
	EXPECT_TRUE(fin.flags() & TH_FIN);
	EXPECT_EQ(fin.seq() + uint32_t(fin.datalen()), una + 745);
}

// Authentication options: a key chain with no element in force sends
// nothing (EAUTH, position 93); with one, the segment carries kind 101
// with that element's key id and its MAC; a plain association signs
// with the MD5 option.
TEST_F(TcpOutputTest, AuthenticationOptions)
{
	key_store_setup();
	keychain_msg chain = chain_msg(KEYCHAIN_ADD, "kc-out");
	ASSERT_EQ(keychain_apply(&chain), 0);
	keychain_msg later = chain_msg(KEYCHAIN_ELEM_ADD, "kc-out", 0, 7,
	    uint32_t(time_second) + 100000, "later-key");
	ASSERT_EQ(keychain_apply(&later), 0);
	key_tcp_sa_msg sa = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), LPORT, "kc-out",
	    SADB_SAKIND_KEYCHAIN, SADB_AALG_SHA1HMAC);
	ASSERT_EQ(key_tcp_sa_apply(&sa), 0);
	tcpcb *tp = c->tp;
	tp->sav = key_allocsa(2, our_ip.data(), peer_ip.data(), IPPROTO_TCP, LPORT, nullptr);
	ASSERT_NE(tp->sav, nullptr);
	tp->t_flags |= TF_AUTH_OPTION | TF_ACKNOW;
	const uint32_t nokey = tcpstat.tcps_nokey;
	EXPECT_EQ(tcp_output(tp), EAUTH);
	EXPECT_EQ(tcpstat.tcps_nokey - nokey, 1u);
	EXPECT_TRUE(L.packets.empty());
	EXPECT_TRUE(tp->t_flags & TF_ACKNOW);	// left as it was

	keychain_msg now = chain_msg(KEYCHAIN_ELEM_ADD, "kc-out", 0, 9, 0, "current-key");
	ASSERT_EQ(keychain_apply(&now), 0);
	EXPECT_EQ(tcp_output(tp), 0);
	ASSERT_EQ(L.packets.size(), 1u);
	seg s = decode(L.packets[0]);
	std::vector<uint8_t> o = s.options();
	ASSERT_EQ(o.size(), 16u);
	EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 4),
	    (std::vector<uint8_t>{1, 101, 15, 9}));
	EXPECT_NE(std::count(o.begin() + 4, o.end(), 0), 12);
	EXPECT_TRUE(s.sum_ok());
	key_freesav(tp->sav);

	L.packets.clear();
	key_tcp_sa_msg md5 = sa_msg(KEY_SA_ADD, our_ip.data(), peer_ip.data(), LPORT + 1, "md5-key");
	ASSERT_EQ(key_tcp_sa_apply(&md5), 0);
	tp->sav = key_allocsa(2, our_ip.data(), peer_ip.data(), IPPROTO_TCP, LPORT + 1, nullptr);
	ASSERT_NE(tp->sav, nullptr);
	tp->t_flags = (tp->t_flags & ~TF_AUTH_OPTION) | TF_SIGNATURE | TF_ACKNOW;
	EXPECT_EQ(tcp_output(tp), 0);
	ASSERT_EQ(L.packets.size(), 1u);
	o = decode(L.packets[0]).options();
	ASSERT_EQ(o.size(), 20u);
	EXPECT_EQ(std::vector<uint8_t>(o.begin(), o.begin() + 4),
	    (std::vector<uint8_t>{1, 1, 19, 18}));
	EXPECT_NE(std::count(o.begin() + 4, o.end(), 0), 16);
	key_freesav(tp->sav);
	tp->sav = nullptr;
	key_store_setup();
}

} // namespace
} // namespace kernel
