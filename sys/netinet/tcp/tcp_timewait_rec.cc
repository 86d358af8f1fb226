// The compact time-wait record: a connection entering TIME_WAIT gives up
// its socket and control block and keeps only what answering a late
// segment and refusing an early reuse need.

#include "netinet/tcp/tcp_var.h"
#include "netinet/ip/ip_view.h"

#include "netinet/in_rtable.h"
#include "netinet/in_special.h"
#include "netinet/ip/ip_output.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet6/in6_pcb.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_id.h"
#include "netinet6/ip6_output.h"
#include "net/route/route_families.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "vm/uma.h"

namespace kernel {

namespace {

// Swaps a control block for a tcptw, answers segments from it and finally releases it. tcp_twstart
// copies the sequence state, takes over the key and a credential reference, lets the socket go and
// queues the record on the 2MSL lists. From then on inp_ppcb points to a tcptw, which INP_TIMEWAIT
// marks. tcp_twclose undoes all this, called by the expiry sweep or by the reaper that
// tcp_tw_hooks_init registers with the PCB layer.
constexpr int IP6_HLEN = 40;
constexpr uint16_t IP_DF = 0x4000;

// The IPv4 half of a time-wait answer: header fields, checksum, output.
int output4(tcptw *tw, mbuf *m, int tlen);

// The lookup's reaper: a recyclable record makes way for a new connection.
int
tw_reap(inpcb *inp)
{
	// The cast is unchecked, so the PCB passed in must already be in time-wait. After a return of
	// 1 it has been detached and the record freed.
	tcptw *tw = intotw(inp);
	if (tw == nullptr || !tcp_twrecycleable(tw))
		return 0;
	(void)tcp_twclose(tw, 0);
	return 1;
}

int
tw_so_options(const inpcb *inp)
{
	const tcptw *tw = intotw(const_cast<inpcb *>(inp));
	return tw != nullptr ? tw->tw_so_options : 0;
}

} // namespace

void
tcp_tw_hooks_init()
{
	in_pcb_tw_reap = tw_reap;
	in_pcb_tw_so_options = tw_so_options;
}

void
tcp_twstart(tcpcb *tp)
{
	inpcb *inp = tp->t_inpcb;
	auto *tw = static_cast<tcptw *>(uma_zalloc(tcptw_zone, M_NOWAIT));
	if (tw == nullptr) {
		// With the zone empty, the record at the head of a list is taken over even if it is not
		// yet due; only when both lists are empty does the connection close without a time-wait.
		tw = tcp_timer_2msl_tw(1);
		if (tw == nullptr) {
			(void)tcp_close(tp);
			return;
		}
	}
	*tw = tcptw{};
	tw->tw_inpcb = inp;
	// The signed difference copes with sequence wrap, and a negative one counts as no window. With
	// 65536 bytes still offered and rcv_scale 3, last_win is 8192.
	int32_t win = int32_t(tp->rcv_adv - tp->rcv_nxt);
	tw->last_win = uint16_t(win > 0 ? uint32_t(win) >> tp->rcv_scale : 0);
	// Timestamps must have been both requested and received, with options not disabled; otherwise
	// t_recent stays 0 and tcp_twrespond sends no timestamp.
	if ((tp->t_flags & (TF_REQ_TSTMP | TF_RCVD_TSTMP | TF_NOOPT)) ==
	    (TF_REQ_TSTMP | TF_RCVD_TSTMP))
		tw->t_recent = tp->ts_recent;
	tw->snd_nxt = tp->snd_nxt;
	tw->rcv_nxt = tp->rcv_nxt;
	tw->iss = tp->iss;
	tw->irs = tp->irs;
	tw->t_starttime = tp->t_starttime;
	tw->tw_time = 0;
	// Read before tcp_discardcb, after which tp is not to be used.
	bool acknow = tp->t_flags & TF_ACKNOW;
	// The peer drops what is not signed: the record keeps the key.
	if (tp->t_flags & (TF_SIGNATURE | TF_AUTH_OPTION)) {
		tw->tw_sav = tp->sav;
		// The reference moves to the record; clearing it here keeps the discarded block from
		// releasing a key still in use.
		tp->sav = nullptr;
	}
	tcp_discardcb(tp);

	if (socket *so = inp->inp_socket) {
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		so->so_pcb = nullptr;
		// Held before sofree, which may free the socket and its own credential reference;
		// tcp_twclose drops it.
		tw->tw_cred = crhold(so->so_cred);
		tw->tw_so_options = uint16_t(so->so_options);
		inp->inp_socket = nullptr;
		sofree(so);	// frees it when unreferenced; releases both locks
	}
	inp->inp_ppcb = tw;
	inp->inp_vflag |= INP_TIMEWAIT;
	if (acknow)
		(void)tcp_twrespond(tw, TH_ACK);
	// Twice the MSL exceeds one MSL, so the record goes on list 1. This comes before the unlock,
	// after which the sweep may close it.
	tcp_timer_2msl_reset(tw, 2 * tcp_msl);
	INP_UNLOCK(inp);
}

int
tcp_twrecycleable(tcptw *tw)
{
	// Estimates where both ends' initial sequence numbers would be by now. With hz at 100 they
	// advance 10485 and 2500 per tick, so after 1000 ticks the record may go if we sent under
	// 10485000 and received under 2500000 sequence numbers.
	uint32_t elapsed = uint32_t(ticks) - tw->t_starttime;
	tcp_seq new_iss = tw->iss + elapsed * uint32_t(1048576 / hz);
	tcp_seq new_irs = tw->irs + elapsed * uint32_t(250000 / hz);
	return SEQ_GT(new_iss, tw->snd_nxt) && SEQ_GT(new_irs, tw->rcv_nxt) ? 1 : 0;
}

tcptw *
tcp_twclose(tcptw *tw, int reuse)
{
	inpcb *inp = tw->tw_inpcb;
	tw->tw_inpcb = nullptr;
	tcp_timer_2msl_stop(tw);
	if (inp != nullptr) {
		// Cleared before the detach so that nothing reaches the dying record through the PCB.
		inp->inp_ppcb = nullptr;
		tcp_pcbdetach(inp);
	}
	tcpstat.tcps_closed++;
	if (tw->tw_cred != nullptr) {
		crfree(tw->tw_cred);
		tw->tw_cred = nullptr;
	}
	if (tw->tw_sav != nullptr) {
		key_freesav(tw->tw_sav);
		tw->tw_sav = nullptr;
	}
	// With reuse the caller owns the emptied record. The null returned otherwise is what keeps
	// tcp_timer_2msl_tw sweeping.
	if (reuse)
		return tw;
	uma_zfree(tcptw_zone, tw);
	return nullptr;
}

int
tcp_twrespond(tcptw *tw, int flags)
{
	inpcb *inp = tw->tw_inpcb;
	bool v6 = inp->inp_vflag & INP_IPV6;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_HEADER);
	if (m == nullptr)
		return ENOBUFS;
	m->data += max_linkhdr;
	int hlen = v6 ? IP6_HLEN : IP_HLEN;
	uint8_t *ip = mtod<uint8_t *>(m);
	auto *th = reinterpret_cast<tcphdr *>(ip + hlen);
	tcpip_fillheaders(inp, ip, th);
	int optlen = 0;
	auto *opt = reinterpret_cast<uint8_t *>(th + 1);
	if (tw->t_recent != 0 && flags == TH_ACK) {
		opt[0] = TCPOPT_NOP;
		opt[1] = TCPOPT_NOP;
		opt[2] = TCPOPT_TIMESTAMP;
		opt[3] = TCPOLEN_TIMESTAMP;
		be32_put(opt + 4, uint32_t(ticks));
		be32_put(opt + 8, tw->t_recent);
		optlen = TCPOLEN_TSTAMP_APPA;
	}
	int digest_at = -1;
	keychain_elem *elem = nullptr;
	if (secasvar *sav = tw->tw_sav) {
		int maclen = TCPOLEN_SIGNATURE - 2;
		if (key_sa_kind(sav) == SADB_SAKIND_KEYCHAIN) {
			int nlen = 0;
			const char *chain = key_sa_chain(sav, &nlen);
			// Without an active key nothing is sent, since the peer would discard an unsigned
			// answer.
			if (chain == nullptr ||
			    keychain_elem_get_bytime(chain, nlen, uint32_t(time_second), &elem,
			    nullptr) != 0 || elem == nullptr) {
				tcpstat.tcps_nokey++;
				m_freem(m);
				return EAUTH;
			}
			maclen = key_digestlen(key_sa_alg(sav));
			opt[optlen++] = TCPOPT_NOP;
			opt[optlen++] = TCPOPT_AUTH;
			// The length counts kind, length and key id besides the MAC: a 12-byte MAC gives 15,
			// and the leading NOP makes it 16.
			opt[optlen++] = uint8_t(maclen + 3);
			opt[optlen++] = elem->kce_keyid;
		} else {
			opt[optlen++] = TCPOPT_NOP;
			opt[optlen++] = TCPOPT_NOP;
			opt[optlen++] = TCPOPT_SIGNATURE;
			opt[optlen++] = TCPOLEN_SIGNATURE;
		}
		digest_at = optlen;
		memset(opt + optlen, 0, size_t(maclen));
		optlen += maclen;
		// The header length is stored in 4-byte words, so the options must fill whole ones.
		while (optlen % 4 != 0)
			opt[optlen++] = TCPOPT_EOL;
	}
	int tlen = int(sizeof(tcphdr)) + optlen;
	be32_put(&th->th_seq, tw->snd_nxt);
	be32_put(&th->th_ack, tw->rcv_nxt);
	th_set_off(th, tlen >> 2);
	th->th_flags = uint8_t(flags);
	be16_put(&th->th_win, tw->last_win);
	m->len = hlen + tlen;
	m_pkthdr(m).len = m->len;
	// The digest covers the finished header and must itself be in place before the checksum below
	// is computed over it.
	if (digest_at >= 0 &&
	    tcp_compute_digest(m, ip, th, tlen, hlen + tlen, opt + digest_at, tw->tw_sav, elem) < 0) {
		m_freem(m);
		return EAUTH;
	}

	int error;
	if (v6) {
		// IPv6 stores the length without its own 40-byte header; output4 stores the whole
		// packet's.
		be16_put(ip + 4, uint16_t(tlen));
		be16_put(&th->th_sum, in6_cksum(m, IPPROTO_TCP, uint32_t(hlen), uint32_t(tlen)));
		ip[7] = uint8_t(in6_selecthlim(inp, null_ifl_idx));
		in_pcb_rtb pr = in_pcb_rtb_of(inp);
		rtb *table = in_rtb_lookup(AF_INET6_RT, &pr, inp->inp_ifl_idx, 0, 0);
		error = ip6_output(m, static_cast<ip6_pktopts *>(inp->in6p_outputopts), table,
		    inp->inp_rt, (tw->tw_so_options & SO_DONTROUTE) ? IPV6_DONTROUTE : 0u, nullptr);
	} else {
		error = output4(tw, m, tlen);
	}
	if (flags & TH_ACK)
		tcpstat.tcps_sndacks++;
	else
		tcpstat.tcps_sndctrl++;
	tcpstat.tcps_sndtotal++;
	return error;
}

namespace {

int
output4(tcptw *tw, mbuf *m, int tlen)
{
	inpcb *inp = tw->tw_inpcb;
	uint8_t *ip = mtod<uint8_t *>(m);
	auto *th = reinterpret_cast<tcphdr *>(ip + IP_HLEN);
	th->th_sum = tcp_cksum4(m, IP_HLEN, tlen);
	ip[10] = ip[11] = 0;
	ip[8] = inp->inp_ip_ttl;
	be16_put(ip + 2, uint16_t(m->len));
	if (path_mtu_discovery)
		be16_put(ip + 6, IP_DF);
	in_pcb_rtb pr = in_pcb_rtb_of(inp);
	rtb *table = in_rtb_lookup(AF_INET_RT, &pr, inp->inp_ifl_idx, 0, 0);
	// The socket is gone by now, so its routing option comes from the copy tcp_twstart made.
	int dontroute = (tw->tw_so_options & SO_DONTROUTE) ? int(IP_ROUTETOIF) : 0;
	return ip_output(m, table, inp->inp_rt, uint32_t(dontroute), inp);
}

} // namespace

} // namespace kernel
