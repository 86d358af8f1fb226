// What input and control input ask of the SYN cache: a SYN to remember
// and answer, the ACK that completes a handshake, and the resets, bad
// ACKs and ICMP errors that end an entry early.

#include "netinet/tcp/tcp_syncache.h"

#include "net/route/route.h"
#include "netinet/in_special.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "vm/uma.h"

namespace kernel {

namespace {

bool
is_v6(const in_conninfo *inc)
{
	return (inc->inc_flags & INC_ISIPV6) != 0;
}

const uint8_t *
addr_bytes(const in_addr_pcb &a, bool v6)
{
	return v6 ? a.pad : reinterpret_cast<const uint8_t *>(&a.ia4);
}

const char *
table_name(const syncache *sc)
{
	rtb *t = syncache_table(sc);
	return t != nullptr ? t->rtb_name : "default";
}

// The association the listener keeps for this peer, held, or none.
secasvar *
peer_key(const syncache *sc)
{
	const bool v6 = is_v6(&sc->sc_inc);
	return tcp_getkey_subr(v6, table_name(sc), addr_bytes(sc->sc_inc.inc_laddr, v6),
	    addr_bytes(sc->sc_inc.inc_faddr, v6), sc->sc_inc.inc_lport, sc->sc_inc.inc_fport, 0);
}

// Our receive scale: the smallest that lets the window cover the buffer.
uint8_t
receive_scale(const socket *so)
{
	uint8_t s = 0;
	while (s < TCP_MAX_WINSHIFT && (uint32_t(TCP_MAXWIN) << s) < so->so_rcv.sb_hiwat)
		s++;
	return s;
}

// Whether a segment for an entry passes what the entry's association
// asks of the peer (neither expected nor present always does); failures
// are counted. Runs before the segment changes anything.
bool
entry_auth_ok(const syncache *sc, mbuf *m, const tcphdr *th, const tcpopt *to, int tlen,
    int off)
{
	uint32_t expected = 0;
	if (sc->sc_sav != nullptr)
		expected = key_sa_kind(sc->sc_sav) == SADB_SAKIND_KEYCHAIN ? TF_AUTH_OPTION :
		    TF_SIGNATURE;
	if (expected == 0 && (to->to_flags & (TOF_SIGNATURE | TOF_AUTH)) == 0)
		return true;
	if (tcp_auth_ok(m, mtod<void *>(m), th, to, tlen, off, expected, to->to_flags,
	    sc->sc_sav) == 1)
		return true;
	tcpstat.tcps_authfail++;
	return false;
}

} // namespace

rtb *
syncache_table(const syncache *sc)
{
	const in_pcb_rtb sel = in_pcb_rtb_of(sc->sc_tp->t_inpcb);
	const uint32_t pinned = sc->sc_use_rcv_ifl && sc->sc_rcv_ifl != 0 ? sc->sc_rcv_ifl :
	    null_ifl_idx;
	return in_rtb_lookup(is_v6(&sc->sc_inc) ? AF_INET6 : AF_INET, &sel, null_ifl_idx, 0, pinned);
}

bool
syncache_listener_authenticates(const syncache *sc)
{
	secasvar *sav = peer_key(sc);
	if (sav == nullptr)
		return false;
	key_freesav(sav);
	return true;
}

uint16_t
syncache_window(socket *lso)
{
	long win = sbspace(&lso->so_rcv);
	// The replication record keeps no receive-space limit of its own
	// here, so a replicated listener offers what its buffer holds.
	return uint16_t(win > TCP_MAXWIN ? TCP_MAXWIN : win);
}

int
syncache_add(in_conninfo *inc, tcpopt *to, tcphdr *th, socket **sop, mbuf *m, int tlen, int off)
{
	socket *so = *sop;
	inpcb *inp = sotoinpcb(so);
	tcpcb *tp = intotcpcb(inp);

	syncache_head *sch;
	syncache *sc = syncache_lookup(inc, &sch);
	if (sc != nullptr) {
		// A retransmitted SYN: answer again with the same sequence, once
		// it is signed as the first was.
		if (!entry_auth_ok(sc, m, th, to, tlen, off))
			return 0;
		tcpstat.tcps_sc_dupsyn++;
		if ((sc->sc_flags & SCF_TIMESTAMP) && (to->to_flags & TOF_TS))
			sc->sc_tsrecent = to->to_tsval;
		sc->sc_tp = tp;
		sc->sc_gencnt = inp->inp_gencnt;
		if (syncache_respond(sc, m) == 0) {
			syncache_timeout(sc, sc->sc_rxtslot);
			tcpstat.tcps_sndacks++;
			tcpstat.tcps_sndtotal++;
		}
		*sop = nullptr;
		return 1;
	}

	sc = static_cast<syncache *>(uma_zalloc(tcp_syncache.zone, M_NOWAIT | M_ZERO));
	if (sc == nullptr) {
		syncache_evict_oldest();
		tcpstat.tcps_sc_zonefail++;
		sc = static_cast<syncache *>(uma_zalloc(tcp_syncache.zone, M_NOWAIT | M_ZERO));
		if (sc == nullptr)
			return 0;
	}
	sc->sc_tp = tp;
	sc->sc_gencnt = inp->inp_gencnt;
	sc->sc_inc.inc_flags = inc->inc_flags & INC_ISIPV6;
	sc->sc_inc.inc_fport = inc->inc_fport;
	sc->sc_inc.inc_lport = inc->inc_lport;
	sc->sc_inc.inc_rtbl_idx = inc->inc_rtbl_idx;
	sc->sc_inc.inc_faddr = inc->inc_faddr;
	sc->sc_inc.inc_laddr = inc->inc_laddr;
	sc->sc_irs = th->th_seq;
	if (to->to_flags & TOF_MSS)
		sc->sc_peer_mss = to->to_mss;
	sc->sc_flags = 0;

	const bool autoflow = is_v6(inc) && (inp->inp_flags & IN6P_AUTOFLOWLABEL);
	if (tcp_syncookies) {
		uint32_t flowid;
		sc->sc_iss = syncookie_generate(sc, &flowid);
		if (autoflow)
			sc->sc_flowlabel = flowid & be32(0x000fffffu);
	} else {
		syncache_random(&sc->sc_iss, sizeof sc->sc_iss);
		if (autoflow)
			sc->sc_flowlabel = arc4random() & be32(0x000fffffu);
	}
	sc->sc_wnd = syncache_window(so);

	if (tcp_do_rfc1323) {
		if (to->to_flags & TOF_TS) {
			sc->sc_tsrecent = to->to_tsval;
			sc->sc_flags |= SCF_TIMESTAMP;
		}
		if (to->to_flags & TOF_SCALE) {
			sc->sc_requested_s_scale = to->to_wscale & 0xf;
			sc->sc_request_r_scale = receive_scale(so) & 0xf;
			sc->sc_flags |= SCF_WINSCALE;
		}
	}
	if (tp->t_flags & TF_NOOPT)
		sc->sc_flags = SCF_NOOPT;
	if (tp->use_rcv_ifl) {
		tp->rcv_ifl = m_pkthdr(m).rcv_ifl_index;
		sc->sc_use_rcv_ifl = 1;
		sc->sc_rcv_ifl = tp->rcv_ifl;
	}

	sc->sc_sav = peer_key(sc);
	if (!entry_auth_ok(sc, m, th, to, tlen, off)) {
		syncache_free(sc);
		return 0;
	}

	if (tp->mss_config == 0xffff) {
		const bool v6 = is_v6(inc);
		sc->sc_mss_config = uint16_t(tcpmss_get_mss_value(v6 ? AF_INET6 : AF_INET,
		    table_name(sc), addr_bytes(sc->sc_inc.inc_faddr, v6), sc->sc_inc.inc_lport,
		    in_pcb_lr_key(inp)));
	}
	if (to->to_flags & TOF_SACK)
		sc->sc_flags |= SCF_SACK;

	if (syncache_respond(sc, m) == 0) {
		syncache_insert(sc, sch);
		tcpstat.tcps_sndacks++;
		tcpstat.tcps_sndtotal++;
	} else {
		syncache_free(sc);
		tcpstat.tcps_sc_dropped++;
	}
	*sop = nullptr;
	return 1;
}

int
syncache_expand(in_conninfo *inc, tcpopt *to, tcphdr *th, socket **sop, mbuf *m, int tlen,
    int off)
{
	syncache_head *sch;
	syncache *sc = syncache_lookup(inc, &sch);
	bool cookie = false;
	if (sc == nullptr) {
		if (!tcp_syncookies)
			return 0;
		sc = syncookie_lookup(inc, th, *sop);
		if (sc == nullptr)
			return 0;
		// A cookie carries no association, so it cannot prove the
		// handshake's ACK: a listener that authenticates this peer
		// takes only handshakes it remembered.
		if (syncache_listener_authenticates(sc)) {
			tcpstat.tcps_authfail++;
			syncache_free(sc);
			return 0;
		}
		tcpstat.tcps_sc_recvcookie++;
		cookie = true;
	}
	if (!entry_auth_ok(sc, m, th, to, tlen, off)) {
		// Taken and dropped without an answer: no connection, and no
		// reset an unsigned segment could draw.
		if (cookie)
			syncache_free(sc);
		m_freem(m);
		*sop = nullptr;
		return 1;
	}
	if (th->th_ack != sc->sc_iss + 1) {
		if (cookie)
			syncache_free(sc);
		return 0;
	}
	socket *so = syncache_socket(sc, *sop, m);
	if (so == nullptr) {
		m_freem(m);
		tcpstat.tcps_sc_aborted++;
	} else {
		tcpstat.tcps_sc_completed++;
	}
	if (cookie)
		syncache_free(sc);
	else
		syncache_drop(sc, sch);
	*sop = so;
	return 1;
}

void
syncache_chkrst(in_conninfo *inc, tcpopt *to, tcphdr *th, mbuf *m, int tlen, int off)
{
	syncache_head *sch;
	syncache *sc = syncache_lookup(inc, &sch);
	if (sc == nullptr || !entry_auth_ok(sc, m, th, to, tlen, off))
		return;
	// RFC 5961: only the sequence our SYN-ACK acknowledged ends the
	// entry; a blind reset would have to hit it exactly. The old
	// criteria take any reset within the window.
	const tcp_seq seq = th->th_seq;
	const bool exact = seq == sc->sc_irs + 1;
	const bool in_window = SEQ_GEQ(seq, sc->sc_irs) && SEQ_LEQ(seq, sc->sc_irs + sc->sc_wnd);
	if (tcp_insecure_rst ? in_window : exact) {
		syncache_drop(sc, sch);
		tcpstat.tcps_sc_reset++;
	} else if (in_window) {
		tcpstat.tcps_badrst++;
	}
}

int
syncache_badack(in_conninfo *inc, tcpopt *to, tcphdr *th, mbuf *m, int tlen, int off)
{
	syncache_head *sch;
	syncache *sc = syncache_lookup(inc, &sch);
	if (sc == nullptr)
		return 1;
	if (!entry_auth_ok(sc, m, th, to, tlen, off))
		return 0;
	// Anyone who knows the addresses and ports can send one: the
	// handshake goes on, and only the sender hears of it.
	tcpstat.tcps_sc_badack++;
	return 1;
}

void
syncache_unreach(in_conninfo *inc, tcphdr *th)
{
	syncache_head *sch;
	syncache *sc = syncache_lookup(inc, &sch);
	if (sc == nullptr || be32(th->th_seq) != sc->sc_iss)
		return;
	// The first error may be transient: only stop setting DF.
	if (!(sc->sc_flags & SCF_UNREACH)) {
		sc->sc_flags |= SCF_UNREACH;
		return;
	}
	if (sc->sc_rxtslot < 3)
		return;
	syncache_drop(sc, sch);
	tcpstat.tcps_sc_unreach++;
}

} // namespace kernel
