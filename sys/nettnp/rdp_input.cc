// RDP segments in: header checks, the connection lookup (with new
// connections on a listening socket), the answer for no connection and
// the per-state handling.

#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// A received segment's header in host order.
struct rdp_seg {
	uint8_t flags;
	int hlen;	// bytes
	uint16_t sport, dport;	// network order
	uint16_t dlen;
	uint32_t seq, ack;
	uint16_t max_outstanding, max_segsize, options;
	uint32_t src, dst;	// TNP addresses
};

tcb *
rdp_pcblookup(uint32_t src, uint16_t sport, uint16_t dport)
{
	for (tcb *cb = tcblist; cb != nullptr; cb = cb->tcb_next)
		if (cb->tcb_proto == TNP_PROTO_RDP && cb->tcb_conn != nullptr &&
		    cb->tcb_raddr.stnp_addr == src && cb->tcb_raddr.stnp_port == sport &&
		    cb->tcb_laddr.stnp_port == dport)
			return cb;
	return nullptr;
}

tcb *
rdp_listener(uint16_t dport)
{
	for (tcb *cb = tcblist; cb != nullptr; cb = cb->tcb_next)
		if (cb->tcb_proto == TNP_PROTO_RDP && cb->tcb_conn != nullptr &&
		    cb->tcb_raddr.stnp_addr == 0 && cb->tcb_raddr.stnp_port == 0 &&
		    cb->tcb_laddr.stnp_port == dport && cb->tcb_socket != nullptr &&
		    (cb->tcb_socket->so_options & SO_ACCEPTCONN))
			return cb;
	return nullptr;
}

// A new connection of a listener, in Listen with fresh numbers.
tcb *
rdp_newconn(tcb *head, const rdp_seg &s)
{
	socket *so = sonewconn(head->tcb_socket, 0);
	if (so == nullptr)
		return nullptr;
	tcb *cb = sototcb(so);
	if (cb == nullptr || cb->tcb_conn == nullptr)
		return nullptr;
	cb->tcb_laddr = {8, AF_TNP, head->tcb_laddr.stnp_port, s.dst};
	cb->tcb_raddr = {8, AF_TNP, s.sport, s.src};
	rdp_conn *hc = head->tcb_conn, *rc = cb->tcb_conn;
	rc->rc_lport = cb->tcb_laddr.stnp_port;
	rc->rc_rport = s.sport;
	uint32_t iss = rdp_new_iss();
	rc->snd_iss = iss;
	rc->snd_una = iss;
	rc->snd_nxt = iss + 1;
	rc->rc_last_una = iss;
	rc->rc_recover = iss;
	rc->rc_timer = 0;
	rc->rc_idle = 0;
	rc->rcv_max = hc->rcv_max;
	rc->rc_segsize = hc->rc_segsize;
	rc->rc_ka_interval = hc->rc_ka_interval;
	rc->rc_ka_timeout = hc->rc_ka_timeout;
	rc->rc_peer_options = 0;
	rdp_conn_set_state(rc, RDP_STATE_LISTEN);
	return cb;
}

// The answer to a segment for no connection: RST|ACK, ports swapped.
void
rdp_reset_noconn(const rdp_seg &s)
{
	mbuf *m = rdp_addhdr(nullptr, RDP_RST | RDP_ACK);
	if (m == nullptr)
		return;
	uint8_t *h = reinterpret_cast<uint8_t *>(m->data);
	memcpy(h + 2, &s.dport, 2);
	memcpy(h + 4, &s.sport, 2);
	be32_put(h + 8, 0);
	be32_put(h + 12, s.ack + 1);
	rdpstat[RDPS_SNDTOTAL]++;
	(void)tnp_output(m, s.src, TNP_PROTO_RDP, nullptr, nullptr, 0);
}

// Data of an in-order segment into the receive buffer as one record.
int
rdp_conn_receive(rdp_conn *rc, mbuf *m, const rdp_seg &s)
{
	socket *so = rc->rc_tcb->tcb_socket;
	if (so == nullptr)
		return ENOTSOCK;
	m_adj(m, s.hlen);
	int len = m_pkthdr(m).len;
	if (len > s.dlen) {
		m_adj(m, s.dlen - len);
		len = s.dlen;
	}
	SOCKBUF_LOCK(&so->so_rcv);
	long space = sbspace(&so->so_rcv);
	if (len >= space || (so->so_rcv.sb_state & SBS_CANTRCVMORE)) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		return ENOBUFS;
	}
	sbappendrecord_locked(&so->so_rcv, m);
	rc->rcv_cur = s.seq;
	(void)rdp_send_ack(rc, rc->snd_nxt, s.seq);
	sorwakeup_locked(so);
	return 0;
}

void
deliver(rdp_conn *rc, mbuf *m, const rdp_seg &s, bool *consumed)
{
	if (rdp_conn_receive(rc, m, s) == 0) {
		*consumed = true;
		rc->rc_out_of_order = 0;
	} else {
		rdpstat[RDPS_RCVDROP]++;
	}
}

void
take_syn(rdp_conn *rc, const rdp_seg &s)
{
	rc->rcv_cur = s.seq;
	rc->rcv_irs = s.seq;
	rc->snd_max = s.max_outstanding;
	rc->rc_peer_options = s.options;
}

void
rdp_input_closed(rdp_conn *rc, const rdp_seg &s)
{
	if (s.flags & RDP_RST)
		return;
	if (s.flags & (RDP_ACK | RDP_NUL))
		(void)rdp_send_rst(rc, s.ack + 1, 0, false);
	else
		(void)rdp_send_rst(rc, 0, s.seq, true);
}

void
rdp_input_listen(rdp_conn *rc, const rdp_seg &s)
{
	if (s.flags & RDP_RST)
		return;
	if (!(s.flags & RDP_SYN))
		return;
	take_syn(rc, s);
	rc->rc_peer_segsize = s.max_segsize;
	rdp_conn_set_state(rc, RDP_STATE_SYN_RCVD);
	soisconnecting(rc->rc_tcb->tcb_socket);
	(void)rdp_send_syn(rc, true, rc->rcv_cur);
}

void
refuse(rdp_conn *rc)
{
	if (socket *so = rc->rc_tcb->tcb_socket)
		so->so_error = ECONNREFUSED;
	rdp_conn_set_state(rc, RDP_STATE_CLOSED);
	rdp_close(rc);
}

void
rdp_input_syn_sent(rdp_conn *rc, const rdp_seg &s)
{
	if (s.flags & RDP_RST) {
		if (s.flags & RDP_ACK)
			refuse(rc);
		return;
	}
	if (s.flags & RDP_SYN) {
		// An acknowledgement of anything but our SYN is impossible;
		// taking it would move snd_una past snd_nxt.
		if ((s.flags & RDP_ACK) && s.ack != rc->snd_iss) {
			(void)rdp_send_rst(rc, s.ack + 1, 0, false);
			rdp_conn_set_state(rc, RDP_STATE_CLOSED);
			rdp_close(rc);
			return;
		}
		take_syn(rc, s);
		rc->rc_segsize = s.max_segsize;
		if (s.flags & RDP_ACK) {
			rc->snd_una = s.ack + 1;
			rc->rc_last_una = rc->snd_una;
			rc->rc_recover = rc->snd_iss;
			rc->rc_timer = 0;
			rdp_conn_set_state(rc, RDP_STATE_OPEN);
			soisconnected(rc->rc_tcb->tcb_socket);
			(void)rdp_send_ack(rc, rc->snd_nxt, rc->rcv_cur);
			rdpstat[RDPS_CONNECTS]++;
			(void)rdp_output(rc->rc_tcb);
		} else {
			(void)rdp_send_syn(rc, true, s.seq);
		}
		return;
	}
	if (s.flags & RDP_ACK) {
		if (s.ack != rc->snd_iss)
			(void)rdp_send_rst(rc, s.ack + 1, 0, false);
		rdp_conn_set_state(rc, RDP_STATE_CLOSED);
		rdp_close(rc);
	}
}

void
rdp_input_syn_rcvd(rdp_conn *rc, mbuf *m, const rdp_seg &s, bool *consumed)
{
	if (s.flags & RDP_RST) {
		refuse(rc);
		return;
	}
	if (!rdp_rcv_seq_is_valid(rc, s.seq, RDP_STATE_SYN_RCVD)) {
		(void)rdp_send_ack(rc, rc->snd_nxt, rc->rcv_cur);
		return;
	}
	if (s.flags & (RDP_SYN | RDP_EACK)) {
		(void)rdp_send_rst(rc, s.ack + 1, 0, false);
		return;
	}
	if (s.flags & RDP_ACK) {
		if (s.ack == rc->snd_iss) {
			rc->snd_una = s.ack + 1;
			rc->rc_last_una = rc->snd_una;
			rc->rc_recover = rc->snd_iss;
			rc->rc_timer = 0;
			rdp_conn_set_state(rc, RDP_STATE_OPEN);
			soisconnected(rc->rc_tcb->tcb_socket);
			rdpstat[RDPS_CONNECTS]++;
		} else {
			(void)rdp_send_rst(rc, s.ack + 1, 0, false);
			rdp_conn_set_state(rc, RDP_STATE_CLOSED);
			rdp_close(rc);
		}
		return;
	}
	if (s.dlen > 0 || s.flags == RDP_NUL)
		deliver(rc, m, s, consumed);
}

// After an acknowledgement moved snd_una: the records still outstanding
// are in flight (after a loss, resent in order with the rest of the
// window) and get a fresh retransmission interval. With nothing
// outstanding, a record still held is one whose first send found no
// buffers, which the tick sends.
void
ack_advanced(rdp_conn *rc)
{
	rc->rc_dupacks = 0;
	socket *so = rc->rc_tcb->tcb_socket;
	bool held = so != nullptr && so->so_snd.sb_mb != nullptr;
	rc->rc_timer = rc->snd_una != rc->snd_nxt || held ? 2 : 0;
}

// A bare acknowledgement that repeats the last while records are
// outstanding: a peer that acknowledges each segment it drops as out of
// order says the next record was lost, and a few of them in a row resend
// the window without waiting for the tick. Some repeats tell nothing:
// until snd_una moves after a resend they may answer the records sent
// before it, and once it reaches the end of the window resent they may
// answer repeats of records the peer already had; counting those would
// resend again for as long as the peer answered.
void
ack_repeated(rdp_conn *rc, const rdp_seg &s)
{
	if (s.dlen != 0 || (s.flags & (RDP_NUL | RDP_KEEPALIVE)) || s.ack + 1 != rc->snd_una ||
	    rc->snd_una == rc->snd_nxt)
		return;
	if (int32_t(rc->snd_una - rc->rc_recover) <= 0 &&
	    (rc->snd_una == rc->rc_resent_una || rc->snd_una == rc->rc_recover))
		return;
	if (++rc->rc_dupacks >= RDP_DUPACK_RESEND)
		(void)rdp_retransmit(rc->rc_tcb);
}

void
rdp_input_open(rdp_conn *rc, mbuf *m, const rdp_seg &s, bool *consumed)
{
	tcb *cb = rc->rc_tcb;
	if (s.flags & RDP_RST) {
		rdpstat[RDPS_RCVRST]++;
		rdp_conn_destroy(rc);
		return;
	}
	if (!rdp_rcv_seq_is_valid(rc, s.seq, RDP_STATE_OPEN)) {
		rdpstat[RDPS_RCVOUTWIN]++;
		(void)rdp_send_ack(rc, rc->snd_nxt, rc->rcv_cur);
		return;
	}
	rc->rc_idle = 0;
	if ((s.flags & RDP_NUL) && s.seq == rc->rcv_cur + 1) {
		rc->rcv_cur = s.seq;
		(void)rdp_send_ack(rc, rc->snd_nxt, rc->rcv_cur);
		return;
	}
	if (s.flags & RDP_SYN) {
		(void)rdp_send_rst(rc, s.ack + 1, 0, false);
		if (cb->tcb_socket != nullptr)
			soisdisconnected(cb->tcb_socket);
		printf("rdp_receive_open(): lost connection\n");
		rdp_conn_set_state(rc, RDP_STATE_CLOSED);
		rdp_close(rc);
		return;
	}
	if (s.flags & RDP_ACK) {
		uint32_t d = s.ack - rc->snd_una;
		if (d < rc->snd_nxt - rc->snd_una) {
			rc->snd_una = s.ack + 1;
			rdp_sbdrop(rc, int(d + 1));
			ack_advanced(rc);
			rdpstat[RDPS_ACKADVANCE]++;
		} else {
			ack_repeated(rc, s);
		}
	}
	if (s.flags & RDP_KEEPALIVE) {
		(void)rdp_send_ack(rc, rc->snd_nxt, rc->rcv_cur);
		rdpstat[RDPS_KAANSWERED]++;
		return;
	}
	if (s.dlen == 0)
		return;
	if (s.seq == rc->rcv_cur + 1) {
		deliver(rc, m, s, consumed);
		return;
	}
	if (++rc->rc_out_of_order > 16) {
		(void)rdp_send_ack(rc, rc->snd_nxt, rc->rcv_cur);
		rc->rc_out_of_order = 0;
	}
}

} // namespace

void
tnp_rdp_input(mbuf *m)
{
	int thl = tnp_hdrlen_of(uint8_t(m->data[0]));
	int need = thl + RDP_HDRLEN;
	if (m_pkthdr(m).len < need || (m->len < need && (m = m_pullup(m, need)) == nullptr)) {
		if (m != nullptr)
			m_freem(m);
		tnpstat.in[TNPS_RDP_SHORT]++;
		return;
	}
	rdpstat[RDPS_RCVTOTAL]++;
	const uint8_t *h = reinterpret_cast<uint8_t *>(m->data) + thl;
	if (be16_get(h + 16) != 0 && tnp_checksum(m) != 0) {
		rdpstat[RDPS_RCVBADSUM]++;
		m_freem(m);
		return;
	}
	tnp_hdr_info th = tnp_hdr_parse(reinterpret_cast<uint8_t *>(m->data));
	rdp_seg s{};
	s.flags = h[0];
	s.hlen = h[1] * 2;
	memcpy(&s.sport, h + 2, 2);
	memcpy(&s.dport, h + 4, 2);
	s.dlen = be16_get(h + 6);
	s.seq = be32_get(h + 8);
	s.ack = be32_get(h + 12);
	s.src = th.src;
	s.dst = th.dst;
	int payload = m_pkthdr(m).len - thl;
	// Header and data lengths come from the peer: a segment whose header
	// is shorter than its form, or whose lengths run past the packet,
	// is dropped.
	int minhl = (s.flags & RDP_SYN) ? RDP_SYN_HDRLEN : RDP_HDRLEN;
	if (s.hlen < minhl || s.hlen > payload || s.dlen > payload - s.hlen) {
		m_freem(m);
		return;
	}
	if (s.flags & RDP_SYN) {
		if (m->len < thl + RDP_SYN_HDRLEN &&
		    (m = m_pullup(m, thl + RDP_SYN_HDRLEN)) == nullptr)
			return;
		h = reinterpret_cast<uint8_t *>(m->data) + thl;
		s.max_outstanding = be16_get(h + 18);
		s.max_segsize = be16_get(h + 20);
		s.options = be16_get(h + 22);
		// A peer that accepts nothing outstanding could never be sent to.
		if (s.max_outstanding == 0) {
			m_freem(m);
			return;
		}
	}
	tcb *cb = rdp_pcblookup(s.src, s.sport, s.dport);
	if (cb == nullptr && (s.flags & RDP_SYN) && !(s.flags & (RDP_ACK | RDP_RST))) {
		if (tcb *head = rdp_listener(s.dport))
			cb = rdp_newconn(head, s);
	}
	if (cb == nullptr) {
		rdpstat[RDPS_NOCONN]++;
		if (!(s.flags & RDP_RST))
			rdp_reset_noconn(s);
		m_freem(m);
		return;
	}
	m_adj(m, thl);
	rdp_conn *rc = cb->tcb_conn;
	bool consumed = false;
	switch (rc->rc_state) {
	case RDP_STATE_LISTEN:
		rdp_input_listen(rc, s);
		break;
	case RDP_STATE_SYN_SENT:
		rdp_input_syn_sent(rc, s);
		break;
	case RDP_STATE_SYN_RCVD:
		rdp_input_syn_rcvd(rc, m, s, &consumed);
		break;
	case RDP_STATE_OPEN:
		rdp_input_open(rc, m, s, &consumed);
		break;
	case RDP_STATE_CLOSE_WAIT:
		break;
	default:
		rdp_input_closed(rc, s);
		break;
	}
	if (!consumed)
		m_freem(m);
}

} // namespace kernel
