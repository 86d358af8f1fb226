// RDP segments out: the header, the senders of each segment kind, the
// data window over the send buffer's records and the retransmission of
// the oldest unacknowledged record. Records are never copied: each
// transmission sends a shared copy of the record still in the buffer.

#include "nettnp/rdp_var.h"
#include "nettnp/tnp_pcb.h"
#include "nettnp/tnp_subr.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

uint64_t rdpstat[RDPS_NCOUNTERS];
int rdp_trace;

const char *
rdp_conn_sprintf_state(int state)
{
	static const char *const names[] = {"Closed", "Listen", "Syn-Sent", "Syn-Rcvd", "Open",
		"Close-Wait"};
	return state >= 1 && state <= 6 ? names[state - 1] : "Unknown";
}

uint32_t
rdp_new_iss()
{
	timeval tv;
	microtime(&tv);
	return uint32_t(tv.tv_usec);
}

void
rdp_conn_init(rdp_conn *rc, tcb *cb)
{
	rc->rc_tcb = cb;
	rc->rc_state = RDP_STATE_CLOSED;
	rc->rc_lport = cb->tcb_laddr.stnp_port;
	rc->rc_rport = cb->tcb_raddr.stnp_port;
}

mbuf *
rdp_addhdr(mbuf *data, uint8_t flags)
{
	int hl = (flags & RDP_SYN) ? RDP_SYN_HDRLEN : RDP_HDRLEN;
	mbuf *m;
	if (data == nullptr) {
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		if (m == nullptr)
			return nullptr;
		m->data += MHLEN - hl;
		m->len = hl;
		m_pkthdr(m).len = hl;
	} else {
		m = tnp_mprepend(data, hl);
		if (m == nullptr)
			return nullptr;
	}
	uint8_t *h = reinterpret_cast<uint8_t *>(m->data);
	memset(h, 0, hl);
	h[0] = uint8_t(flags | RDP_VERSION);
	h[1] = uint8_t(hl / 2);
	return m;
}

namespace {

int
rdp_send_seg(rdp_conn *rc, mbuf *seg, uint32_t seq, uint32_t ack, int len, bool advance)
{
	tcb *cb = rc->rc_tcb;
	uint8_t *h = reinterpret_cast<uint8_t *>(seg->data);
	memcpy(h + 2, &cb->tcb_laddr.stnp_port, 2);
	memcpy(h + 4, &cb->tcb_raddr.stnp_port, 2);
	be16_put(h + 6, uint16_t(len));
	be32_put(h + 8, seq);
	be32_put(h + 12, ack);
	if (advance) {
		rc->snd_nxt++;
		rc->rc_timer = 2;
	}
	rdpstat[RDPS_SNDTOTAL]++;
	return tnp_output(seg, cb->tcb_raddr.stnp_addr, TNP_PROTO_RDP, nullptr, cb, 0);
}

int
rdp_send_ctl(rdp_conn *rc, uint8_t flags, uint32_t seq, uint32_t ack)
{
	mbuf *m = rdp_addhdr(nullptr, flags);
	if (m == nullptr)
		return ENOBUFS;
	return rdp_send_seg(rc, m, seq, ack, 0, false);
}

} // namespace

int
rdp_send(rdp_conn *rc, mbuf *seg, uint32_t seq, uint32_t ack, int len)
{
	return rdp_send_seg(rc, seg, seq, ack, len, len > 0);
}

int
rdp_send_syn(rdp_conn *rc, bool with_ack, uint32_t ack)
{
	mbuf *m = rdp_addhdr(nullptr, uint8_t(RDP_SYN | (with_ack ? RDP_ACK : 0)));
	if (m == nullptr)
		return ENOBUFS;
	uint8_t *h = reinterpret_cast<uint8_t *>(m->data);
	be16_put(h + 18, rc->rcv_max);
	be16_put(h + 20, rc->rc_segsize);
	be16_put(h + 22, RDP_SYN_OPTIONS);
	rc->rc_timer = 2;
	return rdp_send_seg(rc, m, rc->snd_iss, ack, 0, false);
}

int
rdp_send_ack(rdp_conn *rc, uint32_t seq, uint32_t ack)
{
	rdpstat[RDPS_SNDACK]++;
	return rdp_send_ctl(rc, RDP_ACK, seq, ack);
}

int
rdp_send_rst(rdp_conn *rc, uint32_t seq, uint32_t ack, bool with_ack)
{
	return rdp_send_ctl(rc, uint8_t(RDP_RST | (with_ack ? RDP_ACK : 0)), seq, ack);
}

int
rdp_send_nul(rdp_conn *rc, uint32_t seq, uint32_t ack, bool with_ack)
{
	return rdp_send_ctl(rc, uint8_t(RDP_NUL | (with_ack ? RDP_ACK : 0)), seq, ack);
}

int
rdp_send_keepalive(rdp_conn *rc)
{
	rdpstat[RDPS_KASENT]++;
	return rdp_send_ctl(rc, RDP_ACK | RDP_KEEPALIVE, rc->snd_nxt, rc->rcv_cur);
}

void
rdp_open(rdp_conn *rc, uint16_t max_outstanding, uint16_t segsize, bool passive)
{
	uint32_t iss = rdp_new_iss();
	rc->snd_iss = iss;
	rc->snd_una = iss;
	rc->snd_nxt = iss + 1;
	rc->rc_last_una = iss;
	rc->rc_recover = iss;
	rc->snd_max = max_outstanding;
	rc->rcv_max = max_outstanding;
	rc->rc_segsize = segsize;
	if (rc->rc_ka_timeout == 0)
		rc->rc_ka_timeout = RDP_KA_TIMEOUT_DEFAULT;
	if (rc->rc_ka_interval == 0)
		rc->rc_ka_interval = RDP_KA_INTERVAL_DEFAULT;
	if (passive) {
		rdp_conn_set_state(rc, RDP_STATE_LISTEN);
		return;
	}
	rdp_conn_set_state(rc, RDP_STATE_SYN_SENT);
	soisconnecting(rc->rc_tcb->tcb_socket);
	rc->rc_timer = 2;
	(void)rdp_send_syn(rc, false, 0);
}

// The 100 ms keepalive list.
static rdp_conn *rdp_fastlist;

rdp_conn *
rdp_fastlist_head()
{
	return rdp_fastlist;
}

static void
fastlist_join(rdp_conn *rc)
{
	if (rc->rc_on_fastlist)
		return;
	rc->rc_fast_prev = nullptr;
	rc->rc_fast_next = rdp_fastlist;
	if (rdp_fastlist != nullptr)
		rdp_fastlist->rc_fast_prev = rc;
	rdp_fastlist = rc;
	rc->rc_on_fastlist = 1;
}

void
rdp_fastlist_leave(rdp_conn *rc)
{
	if (!rc->rc_on_fastlist)
		return;
	if (rc->rc_fast_prev != nullptr)
		rc->rc_fast_prev->rc_fast_next = rc->rc_fast_next;
	else
		rdp_fastlist = rc->rc_fast_next;
	if (rc->rc_fast_next != nullptr)
		rc->rc_fast_next->rc_fast_prev = rc->rc_fast_prev;
	rc->rc_fast_next = rc->rc_fast_prev = nullptr;
	rc->rc_on_fastlist = 0;
}

void
rdp_fastlist_update(rdp_conn *rc)
{
	if (rc->rc_ka_interval < RDP_KA_INTERVAL_DEFAULT)
		fastlist_join(rc);
	else
		rdp_fastlist_leave(rc);
}

void
rdp_fastlist_reset()
{
	rdp_fastlist = nullptr;
}

void
rdp_conn_set_state(rdp_conn *rc, int state)
{
	rc->rc_state = uint8_t(state);
	switch (state) {
	case RDP_STATE_OPEN:
		if (rc->rc_ka_interval < RDP_KA_INTERVAL_DEFAULT)
			fastlist_join(rc);
		break;
	case RDP_STATE_CLOSE_WAIT:
		rc->rc_timer = 5;
		rdp_fastlist_leave(rc);
		break;
	case RDP_STATE_CLOSED:
		rdp_fastlist_leave(rc);
		break;
	default:
		break;
	}
}

void
rdp_conn_clear_remote(rdp_conn *rc)
{
	rc->rc_rport = 0;
}

void
rdp_conn_destroy(rdp_conn *rc)
{
	rdp_conn_set_state(rc, RDP_STATE_CLOSE_WAIT);
	rc->rc_timer = 5;
	if (socket *so = rc->rc_tcb->tcb_socket)
		soisdisconnected(so);
}

void
rdp_close(rdp_conn *rc)
{
	switch (rc->rc_state) {
	case RDP_STATE_CLOSED:
	case RDP_STATE_LISTEN:
		rdp_conn_destroy(rc);
		break;
	case RDP_STATE_SYN_SENT:
	case RDP_STATE_SYN_RCVD:
		(void)rdp_send_rst(rc, rc->snd_nxt, 0, false);
		rdp_conn_destroy(rc);
		break;
	case RDP_STATE_OPEN:
		(void)rdp_send_rst(rc, rc->snd_nxt, rc->rcv_cur, false);
		rdp_conn_destroy(rc);
		break;
	default:
		break;
	}
}

namespace {

// The record at position n of the send buffer (0 the oldest).
mbuf *
sb_record(socket *so, uint32_t n)
{
	mbuf *r = so->so_snd.sb_mb;
	while (r != nullptr && n-- > 0)
		r = r->nextpkt;
	return r;
}

int
record_len(mbuf *r)
{
	int n = 0;
	for (mbuf *m = r; m != nullptr; m = m->next)
		n += m->len;
	return n;
}

// Sends a shared copy of a record of the send buffer as the data segment
// of number seq; a new record (advance) takes its number from snd_nxt.
int
send_record(rdp_conn *rc, socket *so, uint32_t n, uint32_t seq, bool advance, bool *none)
{
	SOCKBUF_LOCK(&so->so_snd);
	mbuf *r = sb_record(so, n);
	mbuf *copy = nullptr;
	int len = 0;
	if (r != nullptr) {
		len = record_len(r);
		copy = m_copym(r, 0, M_COPYALL, M_DONTWAIT);
	}
	SOCKBUF_UNLOCK(&so->so_snd);
	*none = r == nullptr;
	if (r == nullptr)
		return 0;
	if (copy == nullptr)
		return ENOBUFS;
	mbuf *seg = m_gethdr(M_DONTWAIT, MT_DATA);
	if (seg == nullptr) {
		m_freem(copy);
		return ENOBUFS;
	}
	seg->data += MHLEN - RDP_HDRLEN;
	seg->len = 0;
	seg->next = copy;
	m_pkthdr(seg).len = len;
	seg = rdp_addhdr(seg, RDP_ACK);
	if (seg == nullptr)
		return ENOBUFS;
	if (!advance && rdp_trace)
		printf("rdp_retransmit: addr %d port %d seq %d ack %d len %d\n",
		    int(rc->rc_tcb->tcb_raddr.stnp_addr),
		    int(tnp_ntohs(rc->rc_tcb->tcb_raddr.stnp_port)), int(seq), int(rc->rcv_cur),
		    len);
	if (advance)
		return rdp_send(rc, seg, seq, rc->rcv_cur, len);
	int error = rdp_send_seg(rc, seg, seq, rc->rcv_cur, len, false);
	if (error != 0)
		rdpstat[RDPS_SNDTOTAL]--;	// a resend counts only once it went
	return error;
}

} // namespace

int
rdp_output(tcb *cb)
{
	rdp_conn *rc = cb->tcb_conn;
	socket *so = cb->tcb_socket;
	if (rc == nullptr || so == nullptr || rc->rc_state != RDP_STATE_OPEN)
		return 0;
	while (rc->snd_nxt - rc->snd_una < rc->snd_max) {
		bool none;
		int error = send_record(rc, so, rc->snd_nxt - rc->snd_una, rc->snd_nxt, true, &none);
		if (error != 0 || none)
			return error;
	}
	return 0;
}

// The peer takes records only in order: once one is lost, every record
// sent after it was dropped too. So the whole outstanding window goes
// again, in order, and the peer can take all of it in one round trip;
// resending the oldest alone repaired one record a round trip while each
// acknowledgement let a new record out past the next hole.
int
rdp_retransmit(tcb *cb)
{
	rdp_conn *rc = cb->tcb_conn;
	socket *so = cb->tcb_socket;
	if (rc == nullptr || so == nullptr)
		return 0;
	SOCKBUF_LOCK(&so->so_snd);
	bool empty = so->so_snd.sb_mb == nullptr;
	SOCKBUF_UNLOCK(&so->so_snd);
	if (empty) {
		rc->rc_timer = 0;
		return 0;
	}
	if (rc->snd_nxt == rc->snd_una) {
		// Nothing outstanding: the record held was never sent (its send
		// found no buffers). It goes as new, taking its number; resent
		// as snd_una its acknowledgement would be ignored.
		rc->rc_timer = 2;
		return rdp_output(cb);
	}
	rc->rc_recover = rc->snd_nxt;
	rc->rc_resent_una = rc->snd_una;
	rc->rc_dupacks = 0;
	rc->rc_timer = 2;
	for (uint32_t n = 0; n < rc->snd_nxt - rc->snd_una; n++) {
		bool none;
		int error = send_record(rc, so, n, rc->snd_una + n, false, &none);
		if (none)
			break;
		if (error != 0)
			return error;
		rc->rc_retransmits++;
		rdpstat[RDPS_RETRANSMIT]++;
	}
	return 0;
}

void
rdp_sbdrop(rdp_conn *rc, int count)
{
	socket *so = rc->rc_tcb->tcb_socket;
	if (so == nullptr)
		return;
	SOCKBUF_LOCK(&so->so_snd);
	while (count-- > 0 && so->so_snd.sb_mb != nullptr)
		sbdroprecord_locked(&so->so_snd);
	sowwakeup_locked(so);
	(void)rdp_output(rc->rc_tcb);
}

int
rdp_sb_winfull(socket *so)
{
	if (so == nullptr || sototcb(so) == nullptr || sototcb(so)->tcb_conn == nullptr)
		return -1;
	rdp_conn *rc = sototcb(so)->tcb_conn;
	SOCKBUF_LOCK(&so->so_snd);
	uint32_t n = 0;
	for (mbuf *r = so->so_snd.sb_mb; r != nullptr; r = r->nextpkt)
		n++;
	SOCKBUF_UNLOCK(&so->so_snd);
	return n >= rc->snd_max ? 1 : 0;
}

bool
rdp_rcv_seq_is_valid(const rdp_conn *rc, uint32_t seq, int state)
{
	// Distances from the window's lower bound, modulo 2^32: the same as
	// shifting bounds and number past 0 whenever one would wrap.
	uint32_t w = rc->rcv_max;
	if (state == RDP_STATE_SYN_RCVD) {
		uint32_t d = seq - rc->rcv_irs;
		return d > 0 && d < 2 * w;
	}
	if (state == RDP_STATE_OPEN) {
		uint32_t d = seq - (rc->rcv_cur - w - 1);
		return d <= 2 * w + 2;
	}
	return false;
}

void
rdp_print(const uint8_t *h, const char *label)
{
	printf("\n%s: port %d -> port %d \n", label, be16_get(h + 2), be16_get(h + 4));
	printf("%s: seq %d, ack %d\n", label, int(be32_get(h + 8)), int(be32_get(h + 12)));
	printf("%s: length %d, flags ", label, be16_get(h + 6));
	static const struct {
		uint8_t bit;
		const char *name;
	} names[] = {{RDP_SYN, "SYN "}, {RDP_ACK, "ACK "}, {RDP_EACK, "EACK "},
		{RDP_RST, "RST "}, {RDP_NUL, "NULL "}};
	for (auto &n : names)
		if (h[0] & n.bit)
			printf("%s", n.name);
	printf("\n");
}

} // namespace kernel
