// TCP's user requests and socket options on an ARP link: the option
// table, the MSS record's sizes, the connection summary, the active open,
// the close state changes and the requests' errors.

#include "../kern/cred_fixture.h"
#include "../kern/socket_suite.h"
#include "icmp_fixture.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_usrreq.h"
#include "netinet/tcp/tcp_var.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace kernel {
MALLOC_DECLARE(M_SONAME);
namespace {

using namespace icmptest;

sockaddr *
sa(sockaddr_in &s)
{
	return reinterpret_cast<sockaddr *>(&s);
}

class TcpUsrTest : public ::testing::Test {
protected:
	icmp_link L;
	ucred *root = nullptr;
	std::vector<socket *> open;

	static void SetUpTestSuite()
	{
		socket_suite_boot([] {
			arc4_init(nullptr);
			key_init(nullptr);	// the authentication lookup of an active open
			tcp_init();
		});
	}
	void SetUp() override
	{
		std::memcpy(L.addr.ifa_addr, our_ip.data(), 4);
		root = make_cred(0);
	}
	void TearDown() override
	{
		while (!open.empty())
			close(open.back());
		crfree(root);
	}

	socket *attach()
	{
		socket *so = test_socket(&inetsw[ip_protox[6]], root);
		EXPECT_EQ(tcp_usrreqs.pru_attach(so, 6, nullptr), 0);
		if (inpcb *inp = sotoinpcb(so))
			inp->inp_rtbl_idx = L.t->rtb_index;
		open.push_back(so);
		return so;
	}
	void close(socket *so)
	{
		std::erase(open, so);
		so->so_state |= SS_NOFDREF;
		so->so_count = 0;
		// Abort sends no FIN, leaves no block and frees the socket with
		// the PCB; a socket whose PCB already went is freed here.
		if (so->so_pcb != nullptr)
			(void)tcp_usrreqs.pru_abort(so);
		else
			sodealloc(so);
	}
	static int setopt(socket *so, int name, const void *v, size_t len)
	{
		sockopt s = {SOPT_SET, IPPROTO_TCP, name, const_cast<void *>(v), len, nullptr};
		return tcp_ctloutput(so, &s);
	}
	static int setint(socket *so, int name, int v) { return setopt(so, name, &v, sizeof v); }
	static int getopt(socket *so, int name, void *v, size_t *len)
	{
		sockopt s = {SOPT_GET, IPPROTO_TCP, name, v, *len, nullptr};
		int error = tcp_ctloutput(so, &s);
		*len = s.sopt_valsize;
		return error;
	}
	static int getint(socket *so, int name, int *v)
	{
		size_t len = sizeof *v;
		return getopt(so, name, v, &len);
	}
};

// Every option of the table, set and read back on an unconnected socket.
TEST_F(TcpUsrTest, OptionTable)
{
	struct row {
		const char *what;
		int name;
		int set;		// value set
		int set_error;
		int get_error;
		int got;		// value read back after the set
	};
	const row rows[] = {
		{"nodelay on", TCP_NODELAY, 7, 0, 0, int(TF_NODELAY)},
		{"nodelay off", TCP_NODELAY, 0, 0, 0, 0},
		{"noopt on", TCP_NOOPT, 1, 0, 0, int(TF_NOOPT)},
		{"nopush on", TCP_NOPUSH, 1, 0, 0, int(TF_NOPUSH)},
		{"nopush off", TCP_NOPUSH, 0, 0, 0, 0},
		{"pmtu off", TCP_PMTU_DISCOVERY, 0, 0, 0, 0},
		{"pmtu on", TCP_PMTU_DISCOVERY, 1, 0, 0, int(TF_PMTUD)},
		{"maxseg reads send_mss", TCP_MAXSEG, 1000, 0, 0, 0},
		{"maxseg negative", TCP_MAXSEG, -1, EINVAL, 0, 0},
		{"use_rcv_ifl keeps the low byte", TCP_USE_RCV_IFL, 0x1203, 0, 0, 3},
		{"use_rcv_ifl negative", TCP_USE_RCV_IFL, -5, EINVAL, 0, 0},
		{"rcv_ifl is read-only", TCP_RCV_IFL, 1, ENOPROTOOPT, 0, 0},
		{"conn_state is read-only", TCP_CONN_STATE, 1, ENOPROTOOPT, 0, TCPS_CLOSED},
		{"info is read-only", TCP_INFO, 1, EINVAL, 0, TCPS_CLOSED},
		{"mss table is write-only", TCP_MSS_TABLE, 1, EMSGSIZE, ENOPROTOOPT, 0},
		{"unknown", 3, 1, ENOPROTOOPT, ENOPROTOOPT, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		socket *so = attach();
		EXPECT_EQ(setint(so, r.name, r.set), r.set_error);
		int v = -1;
		EXPECT_EQ(getint(so, r.name, &v), r.get_error);
		if (r.get_error == 0)
			EXPECT_EQ(v, r.got);
		close(so);
	}
}

// TCP_MAXSEG 0 before a connection never leaves a segment size that output
// could not work with; the value still reads back as send_mss.
TEST_F(TcpUsrTest, MaxsegZeroKeepsAWorkableSegmentSize)
{
	socket *so = attach();
	ASSERT_EQ(setint(so, TCP_MAXSEG, 0), 0);
	EXPECT_GE(sototcpcb(so)->t_maxseg, 64u);
	int v = -1;
	ASSERT_EQ(getint(so, TCP_MAXSEG, &v), 0);
	EXPECT_EQ(uint32_t(v), sototcpcb(so)->send_mss);
}

// The record's size, kind and name length decide whether it goes on to
// the per-table MSS store at all.
TEST_F(TcpUsrTest, MssTableRecordSizes)
{
	struct row {
		const char *what;
		size_t len;
		uint16_t kind;
		uint8_t namelen;
		bool taken;
	};
	const row rows[] = {
		{"24 bytes of kind 1", 24, 1, 0, true},
		{"24 bytes of kind 2", 24, 2, 0, false},
		{"25 bytes of kind 2, name length 1", 25, 2, 1, true},
		{"25 bytes of kind 2, name length 2", 25, 2, 2, false},
		{"25 bytes of kind 1", 25, 1, 1, false},
		{"232 bytes of kind 2", 232, 2, 208, true},
		{"233 bytes", 233, 2, 209, false},
		{"23 bytes", 23, 1, 0, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		socket *so = attach();
		std::vector<uint8_t> rec(r.len, 0);
		if (r.len >= 23) {
			std::memcpy(rec.data() + 20, &r.kind, 2);
			rec[22] = r.namelen;
		}
		int64_t mbufs = mbufs_live();
		int error = setopt(so, TCP_MSS_TABLE, rec.data(), rec.size());
		if (r.taken)
			EXPECT_NE(error, EMSGSIZE);
		else
			EXPECT_EQ(error, EMSGSIZE);
		EXPECT_EQ(mbufs_live(), mbufs);
		close(so);
	}
}

// The 236-byte summary: only the listed fields, at their offsets.
TEST_F(TcpUsrTest, InfoSummary)
{
	socket *so = attach();
	tcpcb *tp = sototcpcb(so);
	tp->t_state = TCPS_ESTABLISHED;
	tp->t_flags |= TF_REQ_TSTMP | TF_RCVD_TSTMP | TF_REQ_SCALE | TF_RCVD_SCALE;
	tp->sack_enable = 1;
	tp->snd_scale = 3;
	tp->rcv_scale = 5;
	tp->snd_ssthresh = 0x11111111;
	tp->snd_cwnd = 0x22222222;
	tp->rcv_wnd = 0x33333333;
	tp->snd_wnd = 0x44444444;
	tp->snd_bwnd = 0x55555555;
	uint8_t b[300];
	std::memset(b, 0xee, sizeof b);
	size_t len = sizeof b;
	ASSERT_EQ(getopt(so, TCP_INFO, b, &len), 0);
	ASSERT_EQ(len, 236u);
	std::vector<uint8_t> want(236, 0);
	want[0] = 4;
	want[5] = 0x7;
	want[6] = 0x53;
	auto put = [&](size_t off, uint32_t v) { std::memcpy(want.data() + off, &v, 4); };
	put(76, 0x11111111);
	put(80, 0x22222222);
	put(96, 0x33333333);
	put(100, 0x44444444);
	put(104, 0x55555555);
	EXPECT_EQ(std::vector<uint8_t>(b, b + 236), want);
	EXPECT_EQ(b[236], 0xee);
	int state = -1;
	ASSERT_EQ(getint(so, TCP_CONN_STATE, &state), 0);
	EXPECT_EQ(state, TCPS_ESTABLISHED);
	// Scaling asked for but not granted: no scales reported.
	tp->t_flags &= ~TF_RCVD_SCALE;
	tcp_info ti;
	tcp_fill_info(tp, &ti);
	EXPECT_EQ(ti.tcpi_options, 0x3);
	EXPECT_EQ(ti.tcpi_scales, 0);
	tp->t_state = TCPS_CLOSED;
}

// The active open: SYN_SENT, the ISN everywhere, the establishment timer,
// and the window scale the receive buffer needs.
TEST_F(TcpUsrTest, ConnectRequestsTheScaleOfTheBuffer)
{
	struct row {
		u_long rcvbuf;
		int scale;
	};
	const row rows[] = {{65535, 0}, {65536, 1}, {1u << 20, 5}, {1u << 22, 7},
	    {1u << 30, 14}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.rcvbuf);
		socket *so = attach();
		so->so_rcv.sb_hiwat = u_int(r.rcvbuf);
		tcpcb *tp = sototcpcb(so);
		uint32_t attempts = tcpstat.tcps_connattempt;
		sockaddr_in to = sin_of(peer_ip.data(), 80);
		INP_INFO_LOCK(&tcbinfo);
		INP_LOCK(tp->t_inpcb);
		int error = tcp_connect(tp, sa(to), nullptr);
		INP_UNLOCK(tp->t_inpcb);
		INP_INFO_UNLOCK(&tcbinfo);
		ASSERT_EQ(error, 0);
		EXPECT_EQ(tp->request_r_scale, r.scale);
		EXPECT_EQ(tp->t_state, TCPS_SYN_SENT);
		EXPECT_TRUE(tp->t_flags & TF_ACTIVE_OPEN);
		EXPECT_TRUE(so->so_state & SS_ISCONNECTING);
		EXPECT_EQ(tcpstat.tcps_connattempt, attempts + 1);
		EXPECT_TRUE(tcp_timer_active(tp->keep_timer));
		for (tcp_seq s : {tp->snd_una, tp->snd_nxt, tp->snd_max, tp->snd_up, tp->snd_recover,
			 tp->t_bw_rtseq})
			EXPECT_EQ(s, tp->iss);
		EXPECT_EQ(sotoinpcb(so)->inp_fport, be16(80));
		EXPECT_NE(sotoinpcb(so)->inp_lport, 0);
		EXPECT_EQ(std::memcmp(&sotoinpcb(so)->inp_laddr.ia4, our_ip.data(), 4), 0);
		close(so);
	}
}

// The user's close by state, and the secondary replicated socket that
// goes at once.
TEST_F(TcpUsrTest, UsrclosedByState)
{
	struct row {
		const char *what;
		int state;
		bool secondary;
		int after;		// -1: the block is gone
		bool needfin, disconnected;
	};
	const row rows[] = {
		{"closed", TCPS_CLOSED, false, -1, false, false},
		{"listen", TCPS_LISTEN, false, -1, false, false},
		{"syn sent", TCPS_SYN_SENT, false, TCPS_SYN_SENT, true, false},
		{"syn received", TCPS_SYN_RECEIVED, false, TCPS_SYN_RECEIVED, true, false},
		{"established", TCPS_ESTABLISHED, false, TCPS_FIN_WAIT_1, false, false},
		{"close wait", TCPS_CLOSE_WAIT, false, TCPS_LAST_ACK, false, false},
		{"fin wait 2", TCPS_FIN_WAIT_2, false, TCPS_FIN_WAIT_2, false, true},
		{"closing", TCPS_CLOSING, false, TCPS_CLOSING, false, false},
		{"secondary established", TCPS_ESTABLISHED, true, -1, false, false},
		{"secondary syn sent", TCPS_SYN_SENT, true, TCPS_SYN_SENT, true, false},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		socket *so = attach();
		kvr_sdrl kvr = {};
		kvr.kvr_flags = KVR_SECONDARY | KVR_REPLICATED;
		if (r.secondary)
			so->so_kvr = &kvr;
		tcpcb *tp = sototcpcb(so);
		tp->t_state = r.state;
		inpcb *inp = sotoinpcb(so);
		INP_INFO_LOCK(&tcbinfo);
		INP_LOCK(inp);
		tcpcb *left = tcp_usrclosed(tp);
		if (left != nullptr)
			INP_UNLOCK(inp);
		INP_INFO_UNLOCK(&tcbinfo);
		if (r.after < 0) {
			EXPECT_EQ(left, nullptr);
			EXPECT_EQ(so->so_pcb, nullptr);
		} else {
			ASSERT_EQ(left, tp);
			EXPECT_EQ(tp->t_state, r.after);
			EXPECT_EQ(bool(tp->t_flags & TF_NEEDFIN), r.needfin);
			EXPECT_EQ(bool(so->so_state & SS_ISDISCONNECTED), r.disconnected);
			EXPECT_EQ(tcp_timer_active(tp->msl2_timer), r.state == TCPS_FIN_WAIT_2);
			tp->t_state = TCPS_CLOSED;
		}
		so->so_kvr = nullptr;
		close(so);
	}
}

// Each refused request gives its error and changes nothing.
TEST_F(TcpUsrTest, RequestErrors)
{
	socket *so = attach();
	EXPECT_EQ(tcp_usrreqs.pru_attach(so, 6, nullptr), EISCONN);
	sockaddr_in short_sin = sin_of(peer_ip.data(), 80);
	short_sin.sin_len = 8;
	const uint8_t group[4] = {224, 0, 0, 9};
	sockaddr_in mcast = sin_of(group, 80);
	EXPECT_EQ(tcp_usrreqs.pru_bind(so, sa(short_sin), nullptr), EINVAL);
	EXPECT_EQ(tcp_usrreqs.pru_bind(so, sa(mcast), nullptr), EAFNOSUPPORT);
	EXPECT_EQ(tcp_usrreqs.pru_connect(so, sa(short_sin), nullptr), EINVAL);
	EXPECT_EQ(tcp_usrreqs.pru_connect(so, sa(mcast), nullptr), EAFNOSUPPORT);
	EXPECT_EQ(sototcpcb(so)->t_state, TCPS_CLOSED);
	EXPECT_EQ(sotoinpcb(so)->inp_lport, 0);

	// Control data with bytes in it is refused; both chains are freed.
	int64_t mbufs = mbufs_live();
	mbuf *data = m_get(M_DONTWAIT, MT_DATA);
	mbuf *control = m_get(M_DONTWAIT, MT_CONTROL);
	control->len = 4;
	EXPECT_EQ(tcp_usrreqs.pru_send(so, 0, data, nullptr, control, nullptr), EINVAL);
	EXPECT_EQ(mbufs_live(), mbufs);
	EXPECT_EQ(so->so_snd.sb_cc, 0u);

	// Out-of-band reads: no mark, nothing waiting, the byte, then read.
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	tcpcb *tp = sototcpcb(so);
	EXPECT_EQ(tcp_usrreqs.pru_rcvoob(so, m, 0), EINVAL);
	so->so_oobmark = 3;
	EXPECT_EQ(tcp_usrreqs.pru_rcvoob(so, m, 0), EWOULDBLOCK);
	tp->t_oobflags = TCPOOB_HAVEDATA;
	tp->t_iobc = '!';
	ASSERT_EQ(tcp_usrreqs.pru_rcvoob(so, m, MSG_PEEK), 0);
	EXPECT_EQ(m->len, 1);
	EXPECT_EQ(*mtod<uint8_t *>(m), '!');
	EXPECT_EQ(tp->t_oobflags, TCPOOB_HAVEDATA);
	ASSERT_EQ(tcp_usrreqs.pru_rcvoob(so, m, 0), 0);
	EXPECT_EQ(tp->t_oobflags, TCPOOB_HADDATA);
	EXPECT_EQ(tcp_usrreqs.pru_rcvoob(so, m, 0), EINVAL);
	so->so_options |= SO_OOBINLINE;
	tp->t_oobflags = TCPOOB_HAVEDATA;
	EXPECT_EQ(tcp_usrreqs.pru_rcvoob(so, m, 0), EINVAL);
	m_freem(m);

	so->so_state |= SS_ISDISCONNECTED;
	sockaddr *nam = nullptr;
	EXPECT_EQ(tcp_usrreqs.pru_accept(so, &nam), ECONNABORTED);
	close(so);

	// A socket whose block is gone.
	socket bare = {};
	mtx_init(&bare.so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF | MTX_DUPOK);
	int v = 1;
	EXPECT_EQ(setint(&bare, TCP_NODELAY, v), ECONNRESET);
	EXPECT_EQ(getint(&bare, TCP_NODELAY, &v), ECONNRESET);
	mbufs = mbufs_live();
	EXPECT_EQ(tcp_usrreqs.pru_send(&bare, 0, m_get(M_DONTWAIT, MT_DATA), nullptr, nullptr,
		      nullptr), ECONNRESET);
	EXPECT_EQ(mbufs_live(), mbufs);
	EXPECT_EQ(tcp_usrreqs.pru_bind(&bare, sa(short_sin), nullptr), EINVAL);
	EXPECT_EQ(tcp_usrreqs.pru_detach(&bare), 0);
	mtx_destroy(&bare.so_rcv.sb_mtx);
}

// A send with an address on a closed socket opens the connection and
// queues the data in the one request.
TEST_F(TcpUsrTest, ImpliedConnectQueuesTheData)
{
	socket *so = attach();
	mbuf *m = m_get(M_DONTWAIT, MT_DATA);
	std::memcpy(mtod<uint8_t *>(m), "hello", 5);
	m->len = 5;
	sockaddr_in to = sin_of(peer_ip.data(), 80);
	ASSERT_EQ(tcp_usrreqs.pru_send(so, 0, m, sa(to), nullptr, nullptr), 0);
	tcpcb *tp = sototcpcb(so);
	EXPECT_EQ(tp->t_state, TCPS_SYN_SENT);
	EXPECT_EQ(so->so_snd.sb_cc, 5u);
	EXPECT_EQ(sotoinpcb(so)->inp_fport, be16(80));
	close(so);
}

} // namespace
} // namespace kernel
