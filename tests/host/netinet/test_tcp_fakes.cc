// The neighbours of TCP input, replaced in the input tests' program by
// the linker (each __wrap_ name below stands in for the symbol it names),
// and the fixture's connected socket.

#include <map>

#include "tcp_input_fixture.h"

#include "sys/domain.h"
#include "sys/protosw.h"

namespace tcpin {

// The fakes are built on first use and shared by the wrapped functions and the tests: a test sets
// the answers here, runs input, then reads what was recorded.
fakes &
fk()
{
	static fakes f;
	return f;
}

namespace {

// Ticks by callout address, with an entry only while the timer is armed. A missing entry therefore
// means disarmed, which timer_armed() reports as 0.
std::map<const callout *, int> &
timer_ticks()
{
	static std::map<const callout *, int> m;
	return m;
}

domain inet_dom = [] {
	domain d = {};
	d.dom_family = AF_INET;
	return d;
}();
protosw tcp_pr = [] {
	protosw p = {};
	p.pr_type = SOCK_STREAM;
	p.pr_domain = &inet_dom;
	p.pr_protocol = 6;
	return p;
}();

uma_zone_t
pcb_zone()
{
	static uma_zone_t z = uma_zcreate("test_tcpinp", sizeof(inpcb), nullptr, nullptr, nullptr,
	    nullptr, UMA_ALIGN_PTR, 0);
	return z;
}

void
tcbinfo_once()
{
	// The PCB table outlives each test. A hash base already in place marks it as set up, so only
	// the first socket of the program does the work.
	if (tcbinfo.hashbase != nullptr)
		return;
	socket_layer_init();
	ASSERT_EQ(in_pcbinfo_init(&tcbinfo, &tcb, 32, 32, pcb_zone(), "tcp", MTX_RECURSE), 0);
}

} // namespace

int
timer_armed(const callout *c)
{
	auto it = timer_ticks().find(c);
	return it == timer_ticks().end() ? 0 : it->second;
}

// Call this before making any tcp_sock: it forgets armed timers but does not clear CALLOUT_ACTIVE
// in a callout that already exists.
void
reset_world()
{
	fk() = fakes{};
	timer_ticks().clear();
	tcpstat = {};
	tcp_log_in_vain = tcp_blackhole = tcp_drop_synfin = 0;
	tcp_do_rfc3042 = 1;
	tcp_do_rfc1323_paws = 1;
	tcp_insecure_rst = 0;
	tcp_rst_syn_ack = 1;
	tcp_challenge_ack_limit = 10;
	tcp_challenge_ack_interval = 5;
	tcp_delack_enabled = 1;
	tcp_do_newreno = 0;
	tcp_do_rfc1323 = 1;
	tcp_minmss = TCP_MINMSS;
	tcp_minmssoverload = 0;
	tcp_keepidle = 7200 * hz;
	tcp_delacktime = hz / 10;
	tcp_msl = 30 * hz;
	tcp_maxidle = 600 * hz;
	// Well above zero, so a test can put a time stamp some ticks in the past without wrapping.
	ticks = 1000000;
}

tcp_sock::tcp_sock(bool connected, int options)
{
	tcbinfo_once();
	mtx_init(&so.so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF | MTX_DUPOK);
	mtx_init(&so.so_snd.sb_mtx, "so_snd", nullptr, MTX_DEF | MTX_DUPOK);
	so.so_count = 1;
	so.so_proto = &tcp_pr;
	so.so_type = SOCK_STREAM;
	so.so_options = options;
	so.so_rtblindex = RTBLINDEX_NONE;
	so.so_cred = &cred;
	so.so_rcv.sb_hiwat = 4096;
	so.so_rcv.sb_mbmax = 1 << 20;
	so.so_snd.sb_hiwat = 65536;
	so.so_snd.sb_mbmax = 1 << 20;
	so.so_qlimit = 8;
	// A constructor cannot use the ASSERT_ macros, which return a value-less result, so failures
	// here are reported and construction goes on.
	EXPECT_EQ(in_pcballoc(&so, &tcbinfo, "inp"), 0);
	inp = sotoinpcb(&so);
	inp->inp_vflag |= INP_IPV4;
	inp->inp_laddr.ia4 = ip4(10, 7, 1, 1);
	inp->inp_lport = __builtin_bswap16(LPORT);
	// Left unconnected, the foreign address and port stay as in_pcballoc() made them, which lets
	// the PCB serve as a listener.
	if (connected) {
		inp->inp_faddr.ia4 = ip4(192, 0, 2, 1);
		inp->inp_fport = __builtin_bswap16(FPORT);
	}
	// The hash chain is picked from the addresses and ports, so they must be filled in first. A
	// test that changes inp_fport afterwards makes the lookup miss this PCB.
	EXPECT_EQ(in_pcbinshash(inp), 0);
	tp->rexmt_timer = &mem.tcpcb_mem_rexmt;
	tp->persist_timer = &mem.tcpcb_mem_persist;
	tp->keep_timer = &mem.tcpcb_mem_keep;
	tp->msl2_timer = &mem.tcpcb_mem_2msl;
	tp->delack_timer = &mem.tcpcb_mem_delack;
	tp->t_inpcb = inp;
	inp->inp_ppcb = tp;
	// The options alone pick the state: without SO_ACCEPTCONN the block is established, whatever
	// connected says.
	tp->t_state = (options & SO_ACCEPTCONN) ? TCPS_LISTEN : TCPS_ESTABLISHED;
	tp->iss = 1000;
	// The SYN used up sequence number 1000, so 1001 is the first data byte. All four being equal
	// means nothing is in flight.
	tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = 1001;
	tp->irs = 5000;
	tp->rcv_nxt = tp->rcv_up = 5001;
	tp->rcv_wnd = 4096;
	tp->rcv_adv = tp->rcv_nxt + tp->rcv_wnd;
	tp->last_ack_sent = tp->rcv_nxt;
	// One below rcv_nxt (5000 against 5001), so the next in-order segment counts as newer and may
	// update the send window.
	tp->snd_wl1 = tp->rcv_nxt - 1;
	tp->snd_wl2 = tp->snd_una;
	tp->snd_wnd = tp->max_sndwnd = 8192;
	tp->snd_cwnd = 65535;
	tp->snd_ssthresh = 65535;
	tp->t_maxseg = 100;
	tp->t_rxtcur = 3 * hz;
	tp->snd_recover = tp->iss;
}

tcp_sock::~tcp_sock()
{
	sbflush(&so.so_rcv);
	sbflush(&so.so_snd);
	// A test clears so_pcb when the PCB is to outlive the socket; whoever cleared it then detaches
	// the PCB.
	if (so.so_pcb != nullptr)
		in_pcbdetach(inp);
	mtx_destroy(&so.so_rcv.sb_mtx);
	mtx_destroy(&so.so_snd.sb_mtx);
}

void
tcp_sock::queue_send(int n)
{
	std::vector<uint8_t> b(size_t(n), 's');
	mbuf *m = m_getm(nullptr, n, M_DONTWAIT, MT_DATA);
	ASSERT_NE(m, nullptr);
	// An empty first buffer makes m_append() fill from its start, so the chain holds exactly n
	// bytes.
	m->len = 0;
	ASSERT_EQ(m_append(m, n, b.data()), 1);
	sbappendstream(&so.so_snd, m);
}

} // namespace tcpin

using namespace kernel;
using tcpin::fk;

// The replaced neighbours, by their linker names.
extern "C" {

void __wrap__ZN6kernel18tcp_timer_activateEPNS_7calloutEiPFvPvEPNS_5tcpcbE(callout *c, int t,
    void (*)(void *), tcpcb *);

int
__wrap__ZN6kernel10tcp_outputEPNS_5tcpcbE(tcpcb *tp)
{
	// Recorded before anything below changes the block, so a test sees the flags and snd_nxt as
	// the caller left them.
	fk().outputs.push_back({tp->t_flags, tp->snd_nxt, tp->snd_cwnd});
	if (fk().output_sends) {
		socket *so = tp->t_inpcb->inp_socket;
		// Only full segments go out, bounded by the congestion window and the queued data. With
		// t_maxseg 100, snd_cwnd 250 and plenty queued, snd_nxt goes from 1001 to 1201 and stops,
		// as a third segment would need 300.
		while (tp->snd_nxt - tp->snd_una + tp->t_maxseg <= tp->snd_cwnd &&
		    tp->snd_nxt - tp->snd_una + tp->t_maxseg <= so->so_snd.sb_cc) {
			tp->snd_nxt += tp->t_maxseg;
			if (SEQ_GT(tp->snd_nxt, tp->snd_max))
				tp->snd_max = tp->snd_nxt;
		}
	}
	// Output keeps the retransmission timer running while data is out.
	if (tp->snd_una != tp->snd_max && !callout_active(tp->rexmt_timer))
		__wrap__ZN6kernel18tcp_timer_activateEPNS_7calloutEiPFvPvEPNS_5tcpcbE(tp->rexmt_timer,
		    tp->t_rxtcur, tcp_timer_rexmt, tp);
	// An ACK goes out only when asked for; then a pending delayed one
	// rides on it.
	if (tp->t_flags & TF_ACKNOW)
		tp->t_flags &= ~(TF_ACKNOW | TF_DELACK);
	return 0;
}

int
__wrap__ZN6kernel11tcp_respondEPNS_5tcpcbEPvPNS_6tcphdrEPNS_4mbufEjji(tcpcb *tp, void *,
    tcphdr *, mbuf *m, tcp_seq ack, tcp_seq seq, int flags)
{
	// Whether a packet was passed in is noted before it is freed; this function owns it, as the
	// tests' mbuf counts expect.
	fk().responds.push_back({tp != nullptr, ack, seq, flags, m != nullptr});
	m_freem(m);
	return 0;
}

int
__wrap__ZN6kernel11tcp_auth_okEPNS_4mbufEPKvPKNS_6tcphdrEPKNS_6tcpoptEiijjPNS_8secasvarE(mbuf *,
    const void *, const tcphdr *, const tcpopt *, int, int, uint32_t, uint32_t, secasvar *)
{
	return fk().auth_ok;
}

void
__wrap__ZN6kernel13tcp_dooptionsEPNS_6tcpoptEPKhiiPNS_5tcpcbE(tcpopt *to, const uint8_t *, int,
    int, tcpcb *)
{
	*to = fk().opts;
}

// Nothing is freed: the block stays readable after the call, and the PCB stays attached for the
// fixture to detach. The null return tells the caller the connection is gone, and the PCB lock is
// released here.
tcpcb *
__wrap__ZN6kernel9tcp_closeEPNS_5tcpcbE(tcpcb *tp)
{
	fk().closes++;
	tp->t_state = TCPS_CLOSED;
	INP_UNLOCK(tp->t_inpcb);
	return nullptr;
}

tcpcb *
__wrap__ZN6kernel8tcp_dropEPNS_5tcpcbEi(tcpcb *tp, int error)
{
	fk().drops.push_back(error);
	tp->t_inpcb->inp_socket->so_error = u_short(error);
	// A drop therefore counts in closes as well as in drops.
	return __wrap__ZN6kernel9tcp_closeEPNS_5tcpcbE(tp);
}

void
__wrap__ZN6kernel11tcp_twstartEPNS_5tcpcbE(tcpcb *tp)
{
	fk().twstarts++;
	tp->t_state = TCPS_TIME_WAIT;
	INP_UNLOCK(tp->t_inpcb);
}

void
__wrap__ZN6kernel14tcp_xmit_timerEPNS_5tcpcbEi(tcpcb *tp, int rtt)
{
	fk().rtts.push_back(rtt);
	tp->t_rtttime = 0;
}

void
__wrap__ZN6kernel7tcp_mssEPNS_5tcpcbEi(tcpcb *tp, int offer)
{
	// An offer can only lower the segment size: 60 turns 100 into 60, while 0 or 1460 leaves it at
	// 100.
	if (offer > 0 && uint32_t(offer) < tp->t_maxseg)
		tp->t_maxseg = uint32_t(offer);
}

int
__wrap__ZN6kernel9tcp_reassEPNS_5tcpcbEPNS_6tcphdrEPiPNS_4mbufE(tcpcb *, tcphdr *, int *,
    mbuf *m)
{
	fk().reass++;
	m_freem(m);
	return 0;
}

void __wrap__ZN6kernel14tcp_sack_doackEPNS_5tcpcbEPNS_6tcpoptEj(tcpcb *, tcpopt *, tcp_seq) {}
void __wrap__ZN6kernel19tcp_sack_partialackEPNS_5tcpcbEPNS_6tcphdrE(tcpcb *, tcphdr *) {}
void __wrap__ZN6kernel20tcp_update_sack_listEPNS_5tcpcbEjj(tcpcb *, tcp_seq, tcp_seq) {}
void __wrap__ZN6kernel20tcp_clean_sackreportEPNS_5tcpcbE(tcpcb *) {}
void __wrap__ZN6kernel24tcp_xmit_bandwidth_limitEPNS_5tcpcbEj(tcpcb *, tcp_seq) {}
void __wrap__ZN6kernel17tcp_pulloutofbandEPNS_6socketEPNS_6tcphdrEPNS_4mbufEi(socket *, tcphdr *,
    mbuf *, int) {}

void
__wrap__ZN6kernel18tcp_timer_activateEPNS_7calloutEiPFvPvEPNS_5tcpcbE(callout *c, int t,
    void (*)(void *), tcpcb *)
{
	// The flag and the map change together, since callout_active() reads one and timer_armed() the
	// other. The handler is never scheduled.
	if (t > 0) {
		c->c_flags |= CALLOUT_ACTIVE;
		tcpin::timer_ticks()[c] = t;
	} else {
		c->c_flags &= ~CALLOUT_ACTIVE;
		tcpin::timer_ticks().erase(c);
	}
}

int
__wrap__ZN6kernel15syncache_expandEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPPNS_6socketEPNS_4mbufEii(
    in_conninfo *, tcpopt *, tcphdr *, socket **sop, mbuf *m, int, int)
{
	fk().sc_expand++;
	*sop = fk().syncache_expand_so;
	// Result 1 without a socket means the cache kept the segment, so it is consumed here. In the
	// other cases the mbuf remains the caller's.
	if (fk().syncache_expand_result == 1 && *sop == nullptr)
		m_freem(m);
	return fk().syncache_expand_result;
}

int
__wrap__ZN6kernel12syncache_addEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPPNS_6socketEPNS_4mbufEii(
    in_conninfo *, tcpopt *, tcphdr *, socket **sop, mbuf *m, int, int)
{
	fk().sc_add++;
	// On 0 the mbuf and the socket pointer are left to the caller; otherwise both are taken.
	if (fk().syncache_add_result == 0)
		return 0;
	*sop = nullptr;
	m_freem(m);
	return 1;
}

void
__wrap__ZN6kernel15syncache_chkrstEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPNS_4mbufEii(
    in_conninfo *, tcpopt *, tcphdr *, mbuf *, int, int)
{
	fk().sc_chkrst++;
}

int
__wrap__ZN6kernel15syncache_badackEPNS_11in_conninfoEPNS_6tcpoptEPNS_6tcphdrEPNS_4mbufEii(
    in_conninfo *, tcpopt *, tcphdr *, mbuf *, int, int)
{
	fk().sc_badack++;
	return fk().syncache_badack_result;
}

tcptw *
__wrap__ZN6kernel11tcp_twcloseEPNS_5tcptwEi(tcptw *tw, int)
{
	// The count also tells the time-wait fixture that the PCB is already detached, so its
	// destructor does not detach it twice.
	fk().twcloses++;
	INP_UNLOCK(tw->tw_inpcb);
	in_pcbdetach(tw->tw_inpcb);
	return nullptr;
}

int
__wrap__ZN6kernel13tcp_twrespondEPNS_5tcptwEi(tcptw *, int flags)
{
	fk().twresponds.push_back(flags);
	return 0;
}

void
__wrap__ZN6kernel20tcp_timer_2msl_resetEPNS_5tcptwEi(tcptw *, int interval)
{
	fk().msl_resets.push_back(interval);
}

} // extern "C"
