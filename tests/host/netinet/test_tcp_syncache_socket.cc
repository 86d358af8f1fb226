// The connection a completed handshake makes: its ends, the state the
// entry carried (sequence numbers, window, scaling, timestamps, SACK, the
// listener's flags) and its MSS; from a cookie, none of the options.

#include "syncache_fixture.h"

#include "netinet/in_rmx.h"
#include "sys/kernel.h"
#include "vm/uma.h"

namespace kernel {
namespace {

using namespace synctest;

// The accepted side as the protocol's attach makes it: a PCB in a table
// of the test's and a control block.
inpcb_info accepted_info;
inpcb_list accepted_list;

uma_zone_t
accepted_zone()
{
	static uma_zone_t z = uma_zcreate("test_tcp_inpcb", sizeof(inpcb), nullptr, nullptr,
	    nullptr, nullptr, UMA_ALIGN_PTR, 0);
	return z;
}

int
attach_block(socket *so, int, thread *)
{
	static const int ready = in_pcbinfo_init(&accepted_info, &accepted_list, 32, 32,
	    accepted_zone(), "test_tcp", MTX_RECURSE);
	EXPECT_EQ(ready, 0);
	if (int error = in_pcballoc(so, &accepted_info, "inp"))
		return error;
	auto *mem = new tcpcb_mem();
	tcpcb *tp = &mem->tcb;
	inpcb *inp = sotoinpcb(so);
	inp->inp_vflag = INP_IPV4;
	inp->inp_ppcb = tp;
	tp->t_inpcb = inp;
	tp->keep_timer = &mem->tcpcb_mem_keep;
	tp->t_maxseg = tp->t_maxopd = 512;
	tp->snd_cwnd = tp->snd_ssthresh = 0x3fffc000;
	return 0;
}

int
abort_block(socket *so)
{
	inpcb *inp = sotoinpcb(so);
	delete reinterpret_cast<tcpcb_mem *>(intotcpcb(inp));
	inp->inp_ppcb = nullptr;
	mtx_lock(&accepted_info.ipi_mtx);
	mtx_lock(&inp->inp_mtx);
	in_pcbdetach(inp);
	mtx_unlock(&accepted_info.ipi_mtx);
	return 0;
}

struct accepting : listener {
	accepting()
	{
		ureqs.pru_attach = attach_block;
		ureqs.pru_abort = abort_block;
		proto.pr_protocol = IPPROTO_TCP;
		l.tp->t_flags |= TF_NODELAY | TF_NOPUSH;
	}
	// Takes the new socket off the listener's queue and ends it.
	static void discard(socket *so)
	{
		socket *head = so->so_head;
		ACCEPT_LOCK();
		head->so_comp.remove(so);
		head->so_qlen--;
		so->so_qstate &= ~SQ_COMP;
		so->so_head = nullptr;
		ACCEPT_UNLOCK();
		(void)soabort(so);
	}
};

const std::vector<uint8_t> ALL = {2, 4, 0x05, 0xb4, 1, 3, 3, 6, 4, 2, 8, 10, 0, 0, 0x30, 0x39, 0,
    0, 0, 0};

TEST(SyncacheSocket, TakesTheEntrysState)
{
	accepting L;
	ASSERT_EQ(L.syn(4000, 1000, ALL), 1);
	const tcp_seq iss = L.entry(4000)->sc_iss;
	const uint32_t done = tcpstat.tcps_sc_completed, acc = tcpstat.tcps_accepts;
	socket *so = nullptr;
	ASSERT_EQ(L.ack(4000, 1001, iss + 1, &so), 1);
	ASSERT_NE(so, nullptr);
	EXPECT_EQ(tcpstat.tcps_sc_completed, done + 1);
	EXPECT_EQ(tcpstat.tcps_accepts, acc + 1);
	EXPECT_EQ(L.entry(4000), nullptr);
	EXPECT_EQ(so->so_head, L.so());

	inpcb *inp = sotoinpcb(so);
	tcpcb *tp = intotcpcb(inp);
	EXPECT_EQ(inp->inp_rtbl_idx, TABLE);
	EXPECT_EQ(std::memcmp(&inp->inp_laddr.ia4, our_ip.data(), 4), 0);
	EXPECT_EQ(std::memcmp(&inp->inp_faddr.ia4, peer_ip.data(), 4), 0);
	EXPECT_EQ(inp->inp_lport, be16(LPORT));
	EXPECT_EQ(inp->inp_fport, be16(4000));

	EXPECT_EQ(tp->t_state, TCPS_SYN_RECEIVED);
	EXPECT_EQ(tp->iss, iss);
	EXPECT_EQ(tp->snd_una, iss);
	EXPECT_EQ(tp->snd_nxt, iss);
	EXPECT_EQ(tp->snd_max, iss);
	EXPECT_EQ(tp->irs, 1000u);
	EXPECT_EQ(tp->rcv_nxt, 1001u);
	EXPECT_EQ(tp->rcv_wnd, 65535u);
	EXPECT_EQ(tp->rcv_adv, 1001u + 65535u);
	EXPECT_EQ(tp->t_flags, TF_NODELAY | TF_NOPUSH | TF_REQ_SCALE | TF_RCVD_SCALE | TF_REQ_TSTMP |
	    TF_RCVD_TSTMP | TF_SACK_PERMIT);
	EXPECT_EQ(tp->snd_scale, 6);
	EXPECT_EQ(tp->request_r_scale, 1);
	EXPECT_EQ(tp->ts_recent, 0x3039u);
	EXPECT_EQ(tp->sack_enable, 1);
	EXPECT_EQ(tp->peer_mss, 1460u);
	EXPECT_EQ(tp->snd_cwnd, 4380u);	// RFC 3390 for 1460
	EXPECT_EQ(tp->sav, nullptr);
	accepting::discard(so);
}

// A retransmitted SYN-ACK starts the connection from one segment.
TEST(SyncacheSocket, RetransmittedStartsFromOneSegment)
{
	accepting L;
	const int start = ticks;
	ASSERT_EQ(L.syn(4000, 1000, ALL), 1);
	const tcp_seq iss = L.entry(4000)->sc_iss;
	while (ticks - start < 3 * hz)
		callout_tick();
	ASSERT_EQ(L.packets.size(), 2u);
	socket *so = nullptr;
	ASSERT_EQ(L.ack(4000, 1001, iss + 1, &so), 1);
	ASSERT_NE(so, nullptr);
	tcpcb *tp = sototcpcb(so);
	EXPECT_EQ(tp->snd_cwnd, tp->t_maxseg);
	accepting::discard(so);
}

// From a cookie: the MSS class of the offer and nothing else.
TEST(SyncacheSocket, FromCookie)
{
	accepting L;
	const int saved = tcp_syncookies;
	tcp_syncookies = 1;
	ASSERT_EQ(L.syn(4000, 1000, {2, 4, 0x03, 0xe8, 1, 3, 3, 6, 4, 2, 8, 10, 0, 0, 0x30, 0x39,
	    0, 0, 0, 0}), 1);
	const tcp_seq iss = L.entry(4000)->sc_iss;
	syncache_drop(L.entry(4000), nullptr);
	L.l.tp->ts_recent = uint32_t(ticks);	// as an overflow leaves it
	socket *so = nullptr;
	ASSERT_EQ(L.ack(4000, 1001, iss + 1, &so), 1);
	ASSERT_NE(so, nullptr);
	tcpcb *tp = sototcpcb(so);
	EXPECT_EQ(tp->peer_mss, 536u);
	EXPECT_EQ(tp->t_flags & (TF_REQ_SCALE | TF_RCVD_SCALE | TF_REQ_TSTMP | TF_RCVD_TSTMP |
	    TF_SACK_PERMIT), 0u);
	EXPECT_EQ(tp->sack_enable, 0);
	EXPECT_EQ(tp->iss, iss);
	EXPECT_EQ(tp->rcv_nxt, 1001u);
	accepting::discard(so);
	tcp_syncookies = saved;
}

} // namespace
} // namespace kernel
