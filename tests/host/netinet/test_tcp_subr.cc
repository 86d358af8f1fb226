// A new block's defaults, the header template, drop and discard (with the
// route metrics they leave), and the in-flight limiter.

#include "tcb_fixture.h"

#include "netinet/in_rmx.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/mbuf.h"

namespace tcbtest {
namespace {

// The three settings are globals read when attach() makes the block, so each row sets them first.
// With rfc1323 on, both the scale and the timestamp flag are expected; with send_mssdflt on,
// send_mss starts at 512 instead of 0.
TEST_F(TcbTest, NewBlockDefaults)
{
	struct defaults_case {
		int rfc1323, pmtud, send_mssdflt;
		uint32_t flags, send_mss;
	};
	const defaults_case cases[] = {
	    {1, 1, 0, TF_REQ_SCALE | TF_REQ_TSTMP | TF_PMTUD, 0},
	    {0, 1, 0, TF_PMTUD, 0},
	    {1, 0, 1, TF_REQ_SCALE | TF_REQ_TSTMP, 512},
	};
	// The settings outlive the test, so they are put back at the end. The checks in the loop are
	// EXPECTs, which carry on after a failure and still reach the restore.
	int saved[3] = {tcp_do_rfc1323, path_mtu_discovery, tcp_send_mssdflt};
	// A known clock value lets the two time stamps below be compared exactly.
	ticks = 4242;
	for (const defaults_case &c : cases) {
		tcp_do_rfc1323 = c.rfc1323;
		path_mtu_discovery = c.pmtud;
		tcp_send_mssdflt = c.send_mssdflt;
		tcpcb *tp = attach();
		EXPECT_EQ(tp->t_flags, c.flags);
		EXPECT_EQ(tp->send_mss, c.send_mss);
		EXPECT_EQ(tp->t_maxseg, 512u);
		EXPECT_EQ(tp->t_maxopd, 512u);
		EXPECT_EQ(tp->t_rttvar, 12 * hz);
		EXPECT_EQ(tp->t_rxtcur, 3 * hz);
		EXPECT_EQ(tp->t_rttmin, uint32_t(tcp_rexmit_min));
		EXPECT_EQ(tp->snd_cwnd, 0x3fffc000u);
		EXPECT_EQ(tp->snd_bwnd, 0x3fffc000u);
		EXPECT_EQ(tp->snd_ssthresh, 0x3fffc000u);
		EXPECT_EQ(tp->t_rcvtime, 4242u);
		EXPECT_EQ(tp->t_bw_rtttime, 4242);
		// On an empty hole list the tail pointer must aim at the head pointer, so that an append
		// through it also sets the head.
		EXPECT_EQ(tp->snd_holes_last, &tp->snd_holes_first);
		EXPECT_EQ(intotcpcb(tp->t_inpcb), tp);
		// The timers are the item's own, in their order.
		auto *mem = reinterpret_cast<tcpcb_mem *>(tp);
		// mem is tp's own address retyped, which works because the block sits at the start of its
		// item.
		EXPECT_EQ(tp->rexmt_timer, &mem->tcpcb_mem_rexmt);
		EXPECT_EQ(tp->delack_timer, &mem->tcpcb_mem_delack);
	}
	tcp_do_rfc1323 = saved[0];
	path_mtu_discovery = saved[1];
	tcp_send_mssdflt = saved[2];
}

TEST_F(TcbTest, TemplateHoldsBothHeadersAndThePseudoHeaderSum)
{
	tcpcb *tp = attach();
	inpcb *inp = tp->t_inpcb;
	inp->inp_laddr.ia4 = ip4(10, 0, 0, 1);
	inp->inp_faddr.ia4 = ip4(10, 0, 0, 2);
	inp->inp_lport = net16(1234);
	inp->inp_fport = net16(80);
	inp->inp_ip_tos = 0x10;
	mbuf *m = tcpip_maketemplate(inp);
	ASSERT_NE(m, nullptr);
	// The TCP header starts at byte 40 although the IPv4 header takes 20: 40 + 20 = 60.
	EXPECT_EQ(m->len, 60);
	const uint8_t *p = mtod<const uint8_t *>(m);
	EXPECT_EQ(p[0], 0x45);
	EXPECT_EQ(p[1], 0x10);
	EXPECT_EQ(p[9], IPPROTO_TCP);
	EXPECT_EQ(std::memcmp(p + 12, &inp->inp_laddr.ia4, 4), 0);
	// The terms add up to 0x1409, so there is no carry to fold. The sum is stored uncomplemented
	// and has no length in it.
	EXPECT_EQ(std::memcmp(p + 16, &inp->inp_faddr.ia4, 4), 0);
	// The sum field: 10.0.0.1 + 10.0.0.2 + protocol 6, folded.
	EXPECT_EQ(be16_get(p + 10), uint16_t(0x0a00 + 0x0001 + 0x0a00 + 0x0002 + 6));
	const uint8_t *th = p + 40;
	EXPECT_EQ(be16_get(th), 1234);
	EXPECT_EQ(be16_get(th + 2), 80);
	// Data offset 5 in the high four bits: 5 words, a 20-byte header without options.
	EXPECT_EQ(th[12], 0x50);
	for (int i = 4; i < 20; i++)
		if (i != 12)
			EXPECT_EQ(th[i], 0) << i;
	m_freem(m);
}

TEST_F(TcbTest, DropCountsByStateAndPicksTheError)
{
	struct drop_case {
		int state;
		int error, softerror, so_error;
		bool synchronised;
	};
	// The soft error replaces ETIMEDOUT but not ECONNABORTED, as the first two rows show with the
	// same EHOSTUNREACH. SYN_RECEIVED already counts as synchronised, so it adds to tcps_drops,
	// while SYN_SENT adds to tcps_conndrops.
	const drop_case cases[] = {
	    {TCPS_ESTABLISHED, ETIMEDOUT, EHOSTUNREACH, EHOSTUNREACH, true},
	    {TCPS_ESTABLISHED, ECONNABORTED, EHOSTUNREACH, ECONNABORTED, true},
	    {TCPS_SYN_SENT, ETIMEDOUT, 0, ETIMEDOUT, false},
	    {TCPS_SYN_RECEIVED, ECONNRESET, 0, ECONNRESET, true},
	};
	for (const drop_case &c : cases) {
		struct tcpstat before = tcpstat;
		tcpcb *tp = attach();
		// Fetched before the drop, because the checks afterwards go through the socket and no
		// longer through tp.
		socket *so = socket_of(tp);
		tp->t_state = c.state;
		tp->t_softerror = c.softerror;
		INP_LOCK(tp->t_inpcb);
		EXPECT_EQ(tcp_drop(tp, c.error), nullptr);
		EXPECT_EQ(so->so_error, c.so_error);
		EXPECT_EQ(so->so_pcb, nullptr);
		EXPECT_EQ(tcpstat.tcps_drops - before.tcps_drops, c.synchronised ? 1u : 0u);
		EXPECT_EQ(tcpstat.tcps_conndrops - before.tcps_conndrops, c.synchronised ? 0u : 1u);
		EXPECT_EQ(tcpstat.tcps_closed - before.tcps_closed, 1u);
		EXPECT_TRUE(so->so_state & SS_ISDISCONNECTED);
	}
}

TEST_F(TcbTest, DiscardLeavesItsEstimatesInTheClone)
{
	struct metrics_case {
		const char *what;
		uint32_t updated, locks, old_rtt, old_ssthresh, sendpipe;
		uint32_t rtt, ssthresh;
	};
	// srtt 10 ticks (x 32), ssthresh 10000 over segments of 1000.
	const uint32_t us = uint32_t(1000000 / (hz * 32)) * uint32_t(10 * 32);
	// 15 updates leave the route alone and 16 are enough. A threshold of 10000 is 10 segments of
	// 1000, stored as 10 * 1040 = 10400 with 40 header bytes each; averaged with 8320 it gives
	// 9360. Locked metrics keep their old values, 7 and 0. In us the division comes first and
	// truncates: at an hz of 100 it would be 312 * 320 = 99840, not 100000.
	const metrics_case cases[] = {
	    {"too few samples", 15, 0, 0, 0, 0, 0, 0},
	    {"first sample", 16, 0, 0, 0, 40000, us, 10 * 1040},
	    {"averaged in", 16, 0, 2 * us, 8320, 0, 3 * us / 2, (8320 + 10400) / 2},
	    {"locked", 16, RTV_RTT | RTV_RTTVAR | RTV_SSTHRESH, 7, 0, 0, 7, 0},
	};
	for (const metrics_case &c : cases) {
		tcpcb *tp = attach();
		in_rmx rec = {};
		rt route = {};
		rec.rmx_kind = RMX_KIND_PCB;
		route.rt_data = reinterpret_cast<rtdata *>(&rec);
		rec.rmx_metrics.rmx_locks = c.locks;
		rec.rmx_metrics.rmx_rtt = c.old_rtt;
		rec.rmx_metrics.rmx_ssthresh = c.old_ssthresh;
		rec.rmx_metrics.rmx_sendpipe = c.sendpipe;
		tp->t_rttupdated = c.updated;
		tp->t_srtt = 10 * 32;
		tp->t_rttvar = 0;
		tp->snd_ssthresh = 10000;
		tp->t_maxseg = 1000;
		inpcb *inp = tp->t_inpcb;
		// The route and its record live on this iteration's stack, so the pcb must let go of them
		// before the iteration ends.
		inp->inp_rt = &route;
		tcp_discardcb(tp);
		inp->inp_rt = nullptr;	// the clone is the test's
		EXPECT_EQ(rec.rmx_metrics.rmx_rtt, c.rtt) << c.what;
		EXPECT_EQ(rec.rmx_metrics.rmx_ssthresh, c.ssthresh) << c.what;
		EXPECT_EQ(inp->inp_ppcb, nullptr);
	}
}

TEST_F(TcbTest, InflightWindowFollowsBandwidthAndRtt)
{
	tcpcb *tp = attach();
	tp->t_maxseg = 1000;
	tp->t_srtt = tp->t_rttbest = 10 * 32;	// 10 ticks
	// Exactly at the threshold the limiter still runs; one below, further down, turns it off.
	tp->t_rttlow = tcp_inflight_rttthresh;
	ticks = 10000;
	// One second since the last sample, and sequence 0 then, make the acknowledgement of 1600000 a
	// rate of 1600000 bytes/s, equal to the old estimate.
	tp->t_bw_rtttime = ticks - hz;
	tp->t_bw_rtseq = 0;
	tp->snd_bandwidth = 1600000;
	// A second's worth of 1600000 bytes keeps the estimate where it is.
	tcp_xmit_bandwidth_limit(tp, 1600000);
	EXPECT_EQ(tp->snd_bandwidth, 1600000u);
	// 1600000 bytes/s over 10 ticks, plus two segments of stabilisation.
	EXPECT_EQ(tp->snd_bwnd, uint32_t(int64_t(1600000) * 10 / hz + 2000));
	EXPECT_EQ(tp->t_bw_rtttime, ticks);
	// Same tick: nothing changes.
	tp->snd_bwnd = 1;
	// The window of 1 is a marker that a recomputation would overwrite. The previous call set
	// t_bw_rtttime to the current tick, so this one finds no time elapsed.
	tcp_xmit_bandwidth_limit(tp, 1700000);
	EXPECT_EQ(tp->snd_bwnd, 1u);
	// Below the RTT threshold the limiter steps aside.
	tp->t_rttlow = tcp_inflight_rttthresh - 1;
	tcp_xmit_bandwidth_limit(tp, 1800000);
	EXPECT_EQ(tp->snd_bwnd, 0x3fffc000u);
	EXPECT_EQ(tp->snd_bandwidth, 0u);
	// The lower bound holds.
	tp->t_rttlow = tcp_inflight_rttthresh;
	// The estimate was just zeroed, so a second later the computed window is still small and is
	// raised to tcp_inflight_min.
	advance(hz);
	tcp_xmit_bandwidth_limit(tp, 1800000 + 100);
	EXPECT_EQ(tp->snd_bwnd, uint32_t(tcp_inflight_min));
}

TEST_F(TcbTest, AcceptedConnectionInheritsSendCapAndPathMtu)
{
	tcpcb *lis = attach(), *tp = attach();
	// Both values are set against what the new block holds, so the checks prove that inheriting
	// copies the cap and also clears a flag already set.
	lis->send_mss = 536;
	lis->t_flags &= ~TF_PMTUD;
	tp->t_flags |= TF_PMTUD;
	tcp_pcbinherit(lis->t_inpcb, tp->t_inpcb);
	EXPECT_EQ(tp->send_mss, 536u);
	EXPECT_FALSE(tp->t_flags & TF_PMTUD);
}

} // namespace
} // namespace tcbtest

namespace tcbtest {
namespace {

TEST_F(TcbTest, DrainFreesReassemblyQueuesWhenEnabled)
{
	tcpcb *tp = attach();
	// Pushes n entries at the head of the queue, each with its own mbuf. tqe_prev holds the
	// address of the pointer that leads to the entry, so the old head must be re-aimed at the new
	// entry's tqe_next. The connection's count and the global one rise together, as the drain has
	// to lower both.
	auto queue = [&](int n) {
		for (int i = 0; i < n; i++) {
			auto *q = static_cast<tseg_qent *>(uma_zalloc(tcp_reass_zone, M_NOWAIT | M_ZERO));
			ASSERT_NE(q, nullptr);
			q->tqe_m = m_gethdr(M_DONTWAIT, MT_DATA);
			q->tqe_next = tp->reass_queue;
			if (q->tqe_next != nullptr)
				q->tqe_next->tqe_prev = &q->tqe_next;
			q->tqe_prev = &tp->reass_queue;
			tp->reass_queue = q;
			tp->reass_count++;
			tcp_reass_qsize++;
		}
	};
	// The baseline is taken before queueing, so the later checks do not depend on the global count
	// being zero.
	int global = tcp_reass_qsize;
	queue(3);
	tp->rcv_numsacks = 2;
	do_tcpdrain = 0;
	tcp_drain();
	EXPECT_EQ(tp->reass_count, 3) << "switched off";
	do_tcpdrain = 1;
	tcp_drain();
	EXPECT_EQ(tp->reass_count, 0);
	EXPECT_EQ(tp->reass_queue, nullptr);
	EXPECT_EQ(tcp_reass_qsize, global);
	EXPECT_EQ(tp->rcv_numsacks, 0) << "the SACK report goes too";
	// Discard frees what is left the same way.
	queue(2);
	// tcp_close gives up the block, so the socket is fetched first, and the pcb is locked before
	// the call.
	socket *so = socket_of(tp);
	INP_LOCK(tp->t_inpcb);
	(void)tcp_close(tp);
	EXPECT_EQ(so->so_pcb, nullptr);
	EXPECT_EQ(tcp_reass_qsize, global);
}

} // namespace
} // namespace tcbtest
