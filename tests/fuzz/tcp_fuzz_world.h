#pragma once
// What the TCP input targets of both families share: the world bits that
// switch cookies, SACK and window scaling, the actions an input asks for
// between segments (a program's send, shutdown and read, the due
// time-outs, a forgotten SYN cache), the order check on every
// connection, and the end of an input: everything closed, time-wait run
// out, and every block, buffer, SACK hole and reassembly segment back.
// Their sockets are the superuser's.

#include <cstdint>
#include <cstring>
#include <vector>

#include "../host/kern/cred_fixture.h"
#include "inet_fuzz_boot.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp.h"
#include "netinet/tcp/tcp_syncache.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/callout.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"

namespace tcpfuzz {

using namespace kernel;

inline uint16_t
sum16(uint32_t sum, const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i += 2)
		sum += uint32_t(p[i] << 8 | (i + 1 < n ? p[i + 1] : 0));
	while (sum >> 16)
		sum = (sum >> 16) + (sum & 0xffff);
	return uint16_t(sum);
}

// What we last sent a neighbour: the next sequence number and the
// acknowledgement.
struct sent_to {
	uint32_t next = 0, ack = 0;

	// Takes a segment of ours: its TCP header th and n bytes of data.
	void note(const uint8_t *th, uint32_t n)
	{
		next = be32_get(th + 4) + n;
		if (th[13] & TH_SYN)
			next++;
		if (th[13] & TH_FIN)
			next++;
		if (th[13] & TH_ACK)
			ack = be32_get(th + 8);
	}
};

// A TCP socket of protocol entry pr, attached by u, in table rtbl.
inline socket *
tcp_socket_in(protosw *pr, const pr_usrreqs &u, uint16_t rtbl)
{
	static ucred *const root = make_cred(0);
	socket *so = soalloc(M_NOWAIT);
	so->so_type = SOCK_STREAM;
	so->so_proto = pr;
	so->so_cred = crhold(root);
	so->so_count = 1;
	if (u.pru_attach(so, IPPROTO_TCP, nullptr) != 0)
		inetfuzz::fault("no TCP socket");
	sotoinpcb(so)->inp_rtbl_idx = rtbl;
	return so;
}

// so bound to a by u and listening, a backlog of 8.
template <typename Sockaddr>
inline socket *
listen_at(socket *so, const pr_usrreqs &u, Sockaddr a)
{
	if (u.pru_bind(so, reinterpret_cast<sockaddr *>(&a), nullptr) != 0 ||
	    solisten(so, 8, nullptr) != 0)
		inetfuzz::fault("no listener");
	return so;
}

// The settings an input's first byte changes and the counts its end must
// find again.
struct input_world {
	int cookies = tcp_syncookies, sack = tcp_do_sack, rfc1323 = tcp_do_rfc1323;
	u_int bucket = tcp_syncache.bucket_limit;
	u_int mbufs = mbstat.m_mbufs, clusters = mbstat.m_mclusts;
	uint32_t blocks = tcbinfo.ipi_count;

	// Bits 0-2: SYN cookies, SACK, scaling and time stamps off.
	explicit input_world(uint8_t world)
	{
		tcp_syncookies = !(world & 1);
		tcp_do_sack = !(world & 2);
		tcp_do_rfc1323 = !(world & 4);
	}
	void restore_and_check() const
	{
		tcp_syncookies = cookies;
		tcp_do_sack = sack;
		tcp_do_rfc1323 = rfc1323;
		tcp_syncache.bucket_limit = bucket;
		if (tcp_syncache.cache_count != 0)
			inetfuzz::fault("a SYN-cache entry was left behind");
		if (tcbinfo.ipi_count != blocks)
			inetfuzz::fault("a control block was left behind");
		if (tcp_sack_globalholes != 0)
			inetfuzz::fault("a SACK hole was left behind");
		if (tcp_reass_qsize != 0)
			inetfuzz::fault("a reassembly segment was left behind");
		if (mbstat.m_mbufs != mbufs || mbstat.m_mclusts != clusters)
			inetfuzz::fault("a buffer was left behind");
	}
};

// The connections every listener holds, and the active open.
inline std::vector<socket *>
connections(socket *const *ls, size_t n, socket *active)
{
	std::vector<socket *> v;
	for (size_t i = 0; i < n; i++) {
		for (socket *s = ls[i]->so_comp.first(); s != nullptr; s = decltype(ls[i]->so_comp)::next(s))
			v.push_back(s);
		for (socket *s = ls[i]->so_incomp.first(); s != nullptr; s = decltype(ls[i]->so_incomp)::next(s))
			v.push_back(s);
	}
	if (active != nullptr)
		v.push_back(active);
	return v;
}

// A due time-out, as the callout would run it.
inline void
fire(callout *c, void (*fn)(void *), tcpcb *tp)
{
	if (!callout_active(c))
		return;
	callout_stop(c);
	c->c_flags |= CALLOUT_ACTIVE;
	fn(tp);
}

// bytes written as a program writes them: the socket layer refuses them
// after a shutdown or without room.
inline void
program_send(socket *so, int bytes)
{
	mbuf *top = m_gethdr(M_DONTWAIT, MT_DATA), **tail = &top;
	int len = 0;
	for (mbuf *m = top; m != nullptr && len < bytes;) {
		const int room = m == top ? MHLEN : MLEN;
		m->len = bytes - len < room ? bytes - len : room;
		memset(m->data, 'd', size_t(m->len));
		len += m->len;
		tail = &m->next;
		m = len < bytes ? (*tail = m_get(M_DONTWAIT, MT_DATA)) : nullptr;
	}
	if (top != nullptr) {
		m_pkthdr(top).len = len;
		(void)sosend(so, nullptr, nullptr, top, nullptr, MSG_DONTWAIT, nullptr);
	}
}

// One action on a connection: 1 a send of bytes, 2 a shutdown for
// writing, 4 the retransmit time-out, 5 the persist and keep-alive ones,
// 6 the delayed acknowledgement, 7 the reader taking everything.
inline void
act(int what, socket *so, const pr_usrreqs &u, int bytes)
{
	tcpcb *tp = so->so_pcb != nullptr ? sototcpcb(so) : nullptr;
	if (tp == nullptr || (sotoinpcb(so)->inp_vflag & INP_TIMEWAIT))
		return;
	switch (what) {
	case 1:
		program_send(so, bytes);
		break;
	case 2:
		(void)u.pru_shutdown(so);
		break;
	case 4:
		fire(tp->rexmt_timer, tcp_timer_rexmt, tp);
		break;
	case 5:
		fire(tp->persist_timer, tcp_timer_persist, tp);
		if (so->so_pcb != nullptr && (tp = sototcpcb(so)) != nullptr)
			fire(tp->keep_timer, tcp_timer_keep, tp);
		break;
	case 6:
		fire(tp->delack_timer, tcp_timer_delack, tp);
		break;
	case 7:
		// The window opens.
		SOCK_LOCK(so);
		sbflush(&so->so_rcv);
		SOCK_UNLOCK(so);
		(void)u.pru_rcvd(so, 0);
		break;
	default:
		break;
	}
}

inline void
forget_syncache()
{
	INP_INFO_LOCK(&tcbinfo);
	for (int i = 0; i < SYNCACHE_NQUEUES; i++)
		while (syncache *sc = tcp_syncache.timerq[i].first)
			syncache_drop(sc, nullptr);
	INP_INFO_UNLOCK(&tcbinfo);
}

inline void
check(socket *so)
{
	if (so->so_pcb == nullptr || (sotoinpcb(so)->inp_vflag & INP_TIMEWAIT))
		return;
	const tcpcb *tp = sototcpcb(so);
	if (tp == nullptr || tp->t_state < TCPS_SYN_RECEIVED)
		return;
	if (SEQ_GT(tp->snd_una, tp->snd_nxt) || SEQ_GT(tp->snd_nxt, tp->snd_max))
		inetfuzz::fault("send sequence out of order");
}

// What a segment's op bits 4-6 ask after it (3: the SYN cache forgotten,
// so that the next ACK must carry a cookie; else act's actions on every
// connection), then the order check on each.
inline void
after_segment(int what, socket *const *ls, size_t n, socket *active, const pr_usrreqs &u,
    int bytes)
{
	auto conns = connections(ls, n, active);
	if (what == 3)
		forget_syncache();
	else if (what != 0)
		for (socket *so : conns)
			act(what, so, u, bytes);
	for (socket *so : connections(ls, n, active))
		check(so);
}

// The input's end: the active open aborted, so that no orphaned
// connection outlives the input, the listeners closed, time-wait run out
// with the clock wrapping as the kernel's does.
inline void
close_all(socket *const *ls, size_t n, socket *active, const pr_usrreqs &u)
{
	forget_syncache();
	if (active != nullptr) {
		if (active->so_pcb != nullptr) {
			active->so_state |= SS_NOFDREF;
			active->so_count = 0;
			(void)u.pru_abort(active);
		} else {
			(void)soclose(active);
		}
	}
	for (size_t i = 0; i < n; i++)
		(void)soclose(ls[i]);
	ticks = int(uint32_t(ticks) + uint32_t(2 * tcp_msl + 1));
	tcp_slowtimo();
}

} // namespace tcpfuzz
