// The packet layer on both engines: the input hook that holds a
// replicated primary's packets until the backup has them, the replicate
// and acknowledgement messages, the queue and its time-out, and the
// per-socket start, unreplication, clean-up and merge.

#include "netkvr/kvr_prl.h"

#include "net/if_var.h"
#include "net/rnh/nhid.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_pending.h"
#include "netinet/in_rtb.h"
#include "netinet/ip/ip_var.h"
#include "netinet/ip/ip_view.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_psrm.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a connection's input in step on two engines by numbering each packet the master takes and
// holding it until the backup answers or replication ends. On the master, kvr_prl_input queues a
// packet and sends a copy, and kvr_prl_recv_ack_msg later delivers or drops the original. On the
// backup, kvr_prl_recv_replicate_msg answers first and then gives the copy to its own transport.
// Both sides advance pq_seq_acked by one for each answer, and a gap, a refusal or a time-out ends
// in unreplication. The layer must be initialised and the socket's block created before a packet
// can be held.
int kvr_prl_timeout_value;
u_int kvr_prl_maximum_queue_size;
int kvr_prl_rcv_nxt_check;
int (*kvr_prl_l4_input)(mbuf *m, int hlen, socket *so) = kvr_prl_call_l4_input;

namespace {

constexpr u_int PRL_QUEUE_SIZE = 0x4000;
constexpr int IPV4_HLEN = 20, TCP_HLEN = 20, UDP_HLEN = 8, IPV4_MAX_HLEN = 60;

bool prl_ready;

unsigned long long
ull(kvr_handle h)
{
	return (unsigned long long)h;
}

// The socket a peer's message names: 0, EIDRM for a delayed-free handle
// (the message dropped quietly), else the lookup's error, logged.
int
socket_of(kvr_handle h, const char *fn, kvsock **k)
{
	int error = kvr_sys_handle_lookup(&h, k);
	if (error != 0 && error != EIDRM && kvr_log_refusal_allowed())
		kvr_log(LOG_ERR, "%s(): could not translate handle into socket: %s\n", fn,
		    "no such handle");
	return error;
}

bool
is_tcp(socket *so)
{
	return so != nullptr && so->so_proto != nullptr && so->so_proto->pr_domain != nullptr &&
	    (so->so_proto->pr_domain->dom_family == AF_INET ||
		so->so_proto->pr_domain->dom_family == AF_INET6) &&
	    so->so_proto->pr_protocol == IPPROTO_TCP;
}

// Null for a UDP socket or one without a control block; callers take null to mean that there are
// no TCP values to copy or compare.
tcpcb *
tcpcb_of(socket *so)
{
	if (!is_tcp(so))
		return nullptr;
	inpcb *inp = sotoinpcb(so);
	return inp == nullptr ? nullptr : intotcpcb(inp);
}

long
rcv_space(socket *so)
{
	mtx_guard g(&so->so_rcv.sb_mtx);
	return sbspace(&so->so_rcv);
}

// Whether TCP takes the segment into the connection's state, asked before
// a segment is held for the twin: a sound checksum and, in a synchronised
// state, some of it inside the receive window (RFC 793 3.3's test, the
// window as TCP computes it on input) or an acknowledgement of data in
// flight. Whatever else TCP drops, or answers with an ACK, changes nothing
// the twin must mirror: it goes to TCP unreplicated, so that a blind flood
// at the four-tuple cannot fill the queue and crowd out good segments.
bool
tcp_takes(mbuf *m, int hlen, const uint8_t *ip, const uint8_t *th, uint32_t payload,
    socket *so)
{
	// The length comes from the IP header, because the mbuf chain may carry more bytes than the
	// packet claims; a chain that carries fewer is refused before the checksum reads it.
	const int tlen = int(ipv4_view(ip).len()) - hlen;
	if (tlen < TCP_HLEN || tlen > m_pkthdr(m).len - hlen || tcp_cksum4(m, hlen, tlen) != 0)
		return false;
	tcpcb *tp = tcpcb_of(so);
	// Before the connection is established there is no settled window to test against, so a
	// segment with a good checksum is taken.
	if (tp == nullptr || !TCPS_HAVEESTABLISHED(tp->t_state))
		return true;
	const tcp_seq seq = be32_get(th + 4), ack = be32_get(th + 8);
	const uint8_t flags = th[13];
	// The window becomes the largest of rcv_wnd, the free buffer space and what was already
	// offered to the peer. With 1000, 4000 and 3000 it is 4000. The offer is a signed difference,
	// so an rcv_adv behind rcv_nxt is negative and does not widen the window.
	uint32_t wnd = tp->rcv_wnd;
	if (long space = rcv_space(so); space > long(wnd))
		wnd = uint32_t(space);
	if (int32_t adv = int32_t(tp->rcv_adv - tp->rcv_nxt); adv > int32_t(wnd))
		wnd = uint32_t(adv);
	// SYN and FIN each take one sequence number, so a bare FIN has length 1 and is tested as data.
	const uint32_t seglen = payload + ((flags & TH_SYN) ? 1 : 0) + ((flags & TH_FIN) ? 1 : 0);
	const tcp_seq lo = tp->rcv_nxt, hi = tp->rcv_nxt + wnd;
	auto inside = [&](tcp_seq s) { return SEQ_GEQ(s, lo) && SEQ_LT(s, hi); };
	bool in_window;
	// With a closed window only an empty segment exactly at rcv_nxt is inside. Otherwise the first
	// or last byte has to fall inside: with rcv_nxt 5000 and a window of 1000, 200 bytes at 4900
	// pass because the last one is 5099.
	if (seglen == 0)
		in_window = wnd == 0 ? seq == lo : inside(seq);
	else
		in_window = wnd != 0 && (inside(seq) || inside(seq + seglen - 1));
	if (in_window)
		return true;
	// An acknowledgement moves the send side even when the segment lies outside the window. One
	// equal to snd_una brings nothing new and fails.
	return (flags & TH_ACK) && SEQ_GT(ack, tp->snd_una) && SEQ_LEQ(ack, tp->snd_max);
}

// ---- the queue ----

void
release_entry(kvr_prl_state *ps, kvr_prl_qentry *e, bool free_packet)
{
	// The entry must already be off the list, and its packet still intact, because the space given
	// back is read from the packet header. With free_packet false the packet passes to the caller.
	ps->pq_space += uint32_t(m_pkthdr(e->m).len);
	ps->pq_payload -= e->payload_len;
	if (free_packet)
		m_freem(e->m);
	free(e, M_KVR);
	kvr_prl_count(KVR_PRL_STAT_QE_FREES);
}

// On success the queue owns the packet; on failure it stays with the caller. Space is charged by
// whole packet and payload is counted apart: a 1500-byte packet with 1460 bytes of payload takes a
// fresh 16384-byte queue to 14884 and pq_payload to 1460.
int
enqueue(kvr_prl_state *ps, mbuf *m, uint32_t seq, uint32_t payload, uint32_t hlen)
{
	const char *fn = "kvr_prl_enqueue";
	uint32_t len = uint32_t(m_pkthdr(m).len);
	if (len > ps->pq_space) {
		kvr_log(LOG_DEBUG, "%s(): not enough space in PRL queue: packet length %d, remaining queue space %lu\n",
		    fn, int(len), (unsigned long)ps->pq_space);
		return ENOBUFS;
	}
	auto *e = static_cast<kvr_prl_qentry *>(malloc(sizeof(kvr_prl_qentry), M_KVR,
	    M_NOWAIT | M_ZERO));
	if (e == nullptr) {
		kvr_log(LOG_ERR, "%s(): could not allocate memory for PRL queue entry\n", fn);
		return ENOMEM;
	}
	kvr_prl_count(KVR_PRL_STAT_QE_ALLOCS);
	e->m = m;
	e->seq = seq;
	e->payload_len = payload;
	e->hdr_len = hlen;
	if (ps->pq_tail != nullptr)
		ps->pq_tail->next = e;
	else
		ps->pq_head = e;
	ps->pq_tail = e;
	ps->pq_space -= len;
	ps->pq_payload += payload;
	kvr_prl_count(KVR_PRL_STAT_QUEUED);
	return 0;
}

// Takes the entry numbered seq out of the queue; null when there is none.
kvr_prl_qentry *
dequeue(kvr_prl_state *ps, uint32_t seq)
{
	// The entry found is unlinked but still counted in pq_space and pq_payload until the caller
	// gives it to release_entry.
	kvr_prl_qentry *prev = nullptr;
	for (kvr_prl_qentry *e = ps->pq_head; e != nullptr; prev = e, e = e->next) {
		if (e->seq != seq)
			continue;
		if (prev != nullptr)
			prev->next = e->next;
		else
			ps->pq_head = e->next;
		// When the only entry leaves, prev is null and the tail is cleared along with the head.
		if (ps->pq_tail == e)
			ps->pq_tail = prev;
		e->next = nullptr;
		kvr_prl_count(KVR_PRL_STAT_DEQUEUES);
		return e;
	}
	return nullptr;
}

// Hands the entry's packet to the socket's transport and frees the entry.
int
deliver(kvr_prl_state *ps, kvr_prl_qentry *e)
{
	// The packet and header length are read out first because release_entry frees the entry. The
	// payload also leaves pq_payload before the transport can add it to the receive buffer, so
	// common_space does not subtract it twice.
	mbuf *m = e->m;
	int hlen = int(e->hdr_len);
	release_entry(ps, e, false);
	socket *so = ps->pq_kvs->kvs_so;
	if (so == nullptr) {
		m_freem(m);
		kvr_prl_count(KVR_PRL_STAT_L4_FAILS);
		return ENOTCONN;
	}
	int error = kvr_prl_l4_input(m, hlen, so);
	kvr_prl_count(error == 0 ? KVR_PRL_STAT_L4_INPUTS : KVR_PRL_STAT_L4_FAILS);
	return error;
}

// Every queued packet to the transport in order; after the first failure
// the rest are released.
void
kvr_prl_drain_queue(kvr_prl_state *ps)
{
	if (ps->pq_head == nullptr)
		return;
	kvr_prl_count(KVR_PRL_STAT_DRAINS);
	bool failed = false;
	while (kvr_prl_qentry *e = ps->pq_head) {
		// Unlinked before delivery, so the queue is already consistent if the transport's work
		// leads back to it.
		ps->pq_head = e->next;
		if (ps->pq_head == nullptr)
			ps->pq_tail = nullptr;
		if (failed)
			release_entry(ps, e, true);
		else
			failed = deliver(ps, e) != 0;
	}
}

// Frees the packets without offering them to the transport, unlike kvr_prl_drain_queue; it is for
// a block that is itself about to be freed.
void
release_queue(kvr_prl_state *ps)
{
	while (kvr_prl_qentry *e = ps->pq_head) {
		ps->pq_head = e->next;
		release_entry(ps, e, true);
	}
	ps->pq_tail = nullptr;
}

void
stop_timer(kvr_prl_state *ps)
{
	(void)callout_stop(&ps->pq_timer);
	// Clearing the active mark matters when the time-out has already been dispatched: the handler
	// then sees the callout inactive and returns.
	callout_deactivate(&ps->pq_timer);
}

void kvr_prl_replicate_msg_timeout(void *arg);

// Without restart a running timer is left alone, so sending more packets does not put off the
// deadline of the oldest unanswered one. An answer restarts it while others are still awaited.
void
arm_timer(kvr_prl_state *ps, bool restart)
{
	if (!restart && callout_pending(&ps->pq_timer))
		return;
	(void)callout_reset(&ps->pq_timer, kvr_prl_timeout_value, kvr_prl_replicate_msg_timeout, ps);
}

// ---- messages ----

int
prl_send(mbuf *m, uint8_t subtype, uint32_t len)
{
	int error = kvr_ipc_msg_send(m, KVR_IPC_PRL, subtype, len, 0);
	bool repl = subtype == KVR_PRL_REPLICATE;
	// Only a positive result counts as a failure. In both cases the callers leave the mbuf alone
	// after this call.
	if (error > 0) {
		kvr_prl_count(repl ? KVR_PRL_STAT_REPL_SEND_FAILS : KVR_PRL_STAT_ACK_SEND_FAILS);
		return error;
	}
	kvr_prl_count(repl ? KVR_PRL_STAT_REPL_SENT : KVR_PRL_STAT_ACK_SENT);
	return 0;
}

int
send_ack(const kvr_prl_ack &a)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	kvr_prl_ack_put(mtod<kvr_prl_ack_wire *>(m), a);
	m->len = m_pkthdr(m).len = int(KVR_PRL_ACK_LEN);
	return prl_send(m, KVR_PRL_ACK, KVR_PRL_ACK_LEN);
}

// The replicate message of one queued packet: a copy with its own storage
// behind the 60-byte header.
int
kvr_prl_send_replicate_msg(kvsock *k, kvr_prl_qentry *e, int32_t common)
{
	const char *fn = "kvr_prl_send_replicate_msg";
	kvr_prl_state *ps = k->kvs_prl;
	mbuf *m = m_dup(e->m, M_DONTWAIT);
	if (m == nullptr) {
		kvr_log(LOG_ERR, "%s(): could not copy packet\n", fn);
		return ENOBUFS;
	}
	uint32_t pkt_len = uint32_t(m_pkthdr(m).len);
	if (m_leadingspace(m) >= int(KVR_PRL_REPLICATE_LEN)) {
		m->data -= KVR_PRL_REPLICATE_LEN;
		m->len += int(KVR_PRL_REPLICATE_LEN);
	} else if ((m = m_prepend(m, int(KVR_PRL_REPLICATE_LEN), M_DONTWAIT)) == nullptr) {
		kvr_log(LOG_ERR, "%s(): could not allocate memory for PRL header\n", fn);
		return ENOBUFS;
	}
	// Set outright from pkt_len, because the in-place path above changes only the first mbuf's
	// data pointer and length. A 1500-byte packet becomes a 1560-byte message.
	m_pkthdr(m).len = int(pkt_len + KVR_PRL_REPLICATE_LEN);
	kvr_prl_replicate r = {};
	r.rcv_handle = k->kvs_peer_handle;
	r.snd_handle = k->kvs_entry.handle;
	r.seq = e->seq;
	r.pkt_word1 = m_pkthdr(e->m).rcv_ifl_index;
	r.pkt_word2 = m_pkthdr(e->m).rcv_nh_index;
	r.payload_len = e->payload_len;
	r.hdr_len = e->hdr_len;
	r.common_space = common;
	r.rcv_adv = ps->pq_rcv_adv;
	r.last_ack_sent = ps->pq_last_ack_sent;
	kvr_log(LOG_DEBUG, "%s(): sending PRL replicate message: handle 0x%llx seq number %d payloadlen %zu iphdr %zu rcvbufspc %ld rcv_adv %u %s\n",
	    fn, ull(r.snd_handle), int(r.seq), size_t(r.payload_len), size_t(r.hdr_len),
	    long(common), r.rcv_adv, "");
	kvr_prl_replicate_put(mtod<kvr_prl_replicate_wire *>(m), r, pkt_len);
	uint32_t total = KVR_PRL_REPLICATE_LEN + pkt_len;
	if (int error = prl_send(m, KVR_PRL_REPLICATE, total); error != 0)
		return error;
	// The timer starts only once a message has gone out, so packets held during the handshake
	// cannot time out.
	arm_timer(ps, false);
	kvr_log(LOG_DEBUG, "%s(): sent PRL replicate message of length %u\n", fn, unsigned(total));
	return 0;
}

// Where the hook's packet stands: whether it is PRL's, and the facts the
// queue needs.
struct pkt_facts {
	uint32_t faddr, laddr;
	uint16_t fport, lport;		// network order
	uint32_t payload;
	uint32_t hdr_len;		// carried in the message
};

// The table of the unit the packet came in by, as the transports choose
// it; false when there is none.
bool
arrival_table(mbuf *m, uint16_t *key)
{
	iff *rf = ip_recv_family(m);
	rtb *t = rf != nullptr ? ip_recv_table(rf) : nullptr;
	if (t == nullptr)
		return false;
	*key = t->rtb_index;
	// A next hop with an IPv4 family of its own overrides the table of the arrival family, and an
	// index that names no table widens the lookup to any table.
	rnh *nh = nhid_lookup_idx(m_pkthdr(m).rcv_nh_index);
	if (nh != nullptr && nh->rnh_iff != nullptr && nh->rnh_iff->iff_af == AF_INET_RT) {
		rtb *nt = rt_table_find(AF_INET_RT, nh->rnh_iff->iff_rtbindex);
		*key = nt != nullptr ? nt->rtb_index : MATCH_ANY_ROUTE_TABLE;
	}
	return true;
}

// The socket an IPv4 packet goes to: null when none.
socket *
lookup_socket(int proto, const pkt_facts &f, uint16_t key)
{
	inpcb_info *info = proto == IPPROTO_TCP ? &tcbinfo : &udbinfo;
	INP_INFO_LOCK(info);
	inpcb *inp = in_pcblookup_hash(info, f.faddr, f.fport, f.laddr, f.lport, key, 1);
	socket *so = inp != nullptr ? inp->inp_socket : nullptr;
	INP_INFO_UNLOCK(info);
	return so;
}

// Which side of the handshake the record is on; fatal for a state the
// record can never hold.
bool
in_handshake(kvsock *k)
{
	// The state values are split at KVR_IHA_ST_SEC_UNINITIALIZED: a primary's lie below it and a
	// secondary's at or above it. A new state has to be added on its own side, or the checks here
	// panic.
	uint8_t st = k->kvs_sv.kvr_iha_state;
	if (kvs_is_primary(k)) {
		if (st >= KVR_IHA_ST_SEC_UNINITIALIZED)
			panic("%s: Unknown IHA state 0x%x for pri sock handle 0x%llx\n",
			    "kvr_prl_peer_msg_handler", st, ull(k->kvs_entry.handle));
		return st == KVR_IHA_ST_PRI_INIT || st == KVR_IHA_ST_PRI_INIT_ACK;
	}
	if (kvs_is_secondary(k)) {
		if (st < KVR_IHA_ST_SEC_UNINITIALIZED)
			panic("%s: Unknown IHA state 0x%x for sec sock handle 0x%llx\n",
			    "kvr_prl_peer_msg_handler", st, ull(k->kvs_entry.handle));
		return st == KVR_IHA_ST_SEC_INIT;
	}
	panic("%s: socket (handle 0x%llx) is neither primary nor secondary\n",
	    "kvr_prl_peer_msg_handler", ull(k->kvs_entry.handle));
}

// These values travel in each replicate message and come back in the answer; the backup keeps them
// so that kvr_prl_merge_socket can carry on from the master's figures. A socket without a TCP
// block sends zeros.
void
read_tcp_values(kvsock *k, kvr_prl_state *ps)
{
	if (tcpcb *tp = tcpcb_of(k->kvs_so); tp != nullptr) {
		ps->pq_rcv_adv = tp->rcv_adv;
		ps->pq_last_ack_sent = tp->last_ack_sent;
	} else {
		ps->pq_rcv_adv = ps->pq_last_ack_sent = 0;
	}
}

int32_t
common_space(kvr_prl_state *ps, socket *so)
{
	// Payload held in the queue is still to land in the receive buffer, so it is taken off the
	// free space. With 8000 free and 2920 held the result is 5080; with 2000 free it is 0.
	long c = rcv_space(so) - long(ps->pq_payload);
	return c < 0 ? 0 : int32_t(c);
}

// ---- the backup's side ----

// Whether the copy is an IPv4 packet whose header is hdr_len bytes.
bool
packet_sound(mbuf *m, uint32_t hdr_len)
{
	int len = m_pkthdr(m).len;
	if (hdr_len < uint32_t(IPV4_HLEN) || hdr_len > uint32_t(IPV4_MAX_HLEN) ||
	    int(hdr_len) > len)
		return false;
	uint8_t vhl;
	m_copydata(m, 0, 1, &vhl);
	// A first byte of 0x45 means version 4 and five words, so it matches only a hdr_len of 20.
	return (vhl >> 4) == 4 && uint32_t(vhl & 0xf) * 4 == hdr_len;
}

// Checks one replicated packet, answers the master and then delivers the copy. The message is used
// up on every path, freed or passed to the transport. Once the OK has been sent the master may
// deliver its original, so a later failure here has to end replication.
int
kvr_prl_recv_replicate_msg(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_prl_recv_replicate_msg";
	const char *text = "PRL receive replicate message failed\n";
	if (!(m->flags & M_PKTHDR)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s(): cannot process packet without mbuf packet header\n", fn);
		m_freem(m);
		return EINVAL;
	}
	if (len < KVR_PRL_REPLICATE_LEN || m_pkthdr(m).len < int(len)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: message too small, size %d\n", fn, int(len));
		m_freem(m);
		return EINVAL;
	}
	if (m->len < int(KVR_PRL_REPLICATE_LEN) &&
	    (m = m_pullup(m, int(KVR_PRL_REPLICATE_LEN))) == nullptr) {
		kvr_prl_count(KVR_PRL_STAT_PULLUP_FAILS);
		kvr_log(LOG_ERR, "%s(): could not put replication message into a contiguous buffer\n", fn);
		return ENOBUFS;
	}
	kvr_prl_replicate r;
	kvr_prl_replicate_get(mtod<const kvr_prl_replicate_wire *>(m), &r);
	kvr_log(LOG_DEBUG, "%s(): received PRL replicate message: handle 0x%llx seqnum %d rcvbufspace %ld, payloadlen %zu, iphdr %zu, %s\n",
	    fn, ull(r.rcv_handle), int(r.seq), long(r.common_space), size_t(r.payload_len),
	    size_t(r.hdr_len), "");
	kvr_prl_ack a = {};
	// The master's own handle goes back as the receiver's, so the master can look up its socket
	// from the answer; its sequence number and TCP values are echoed too.
	a.rcv_handle = r.snd_handle;
	a.seq = r.seq;
	a.rcv_adv = r.rcv_adv;
	a.last_ack_sent = r.last_ack_sent;
	kvr_handle h = r.rcv_handle;
	kvsock *k = nullptr;
	int lerr = socket_of(h, fn, &k);
	if (lerr != 0) {
		m_freem(m);
		if (lerr == EIDRM)
			return 0;
		a.reason = KVR_PRL_ACK_UNKNOWN_HANDLE;
		(void)send_ack(a);
		return lerr;
	}
	kvr_prl_state *ps = k->kvs_prl;
	if (ps == nullptr || !(k->kvs_sv.kvr_flags & KVS_ACTIVE) || k->kvs_so == nullptr) {
		m_freem(m);
		kvr_log(LOG_ERR, "%s(): received PRL replicate message on non-active socket w/handle 0x%llx\n",
		    fn, ull(h));
		a.reason = KVR_PRL_ACK_NOT_ENABLED;
		(void)send_ack(a);
		(void)kvr_unreplicate(k, 48, text);
		return EINVAL;
	}
	if (!kvs_is_secondary(k)) {
		m_freem(m);
		a.reason = KVR_PRL_ACK_IS_PRIMARY;
		(void)send_ack(a);
		(void)kvr_unreplicate(k, 51, text);
		return EINVAL;
	}
	socket *so = k->kvs_so;
	// The other engine's figures are its word only: a negative space is no
	// room, and the payload is compared at full width.
	int64_t space = rcv_space(so);
	// The smaller of the two engines' figures counts. With 6000 free here, 4000 from the master
	// and 1460 bytes of payload, the packet fits and the answer reports 2540 left.
	if (space > r.common_space)
		space = r.common_space < 0 ? 0 : r.common_space;
	const int64_t payload = r.payload_len;
	ps->pq_common_space = int32_t(space);
	ps->pq_rcv_adv = r.rcv_adv;
	ps->pq_last_ack_sent = r.last_ack_sent;
	// Only the next number is accepted: after 7 it must be 8. A gap or a repeat means the engines
	// no longer agree on the input.
	if (r.seq != ps->pq_seq_acked + 1) {
		m_freem(m);
		kvr_log(LOG_ERR, "%s(): PRL replicate message out of order: message seq num %u, expected seq num %u\n",
		    fn, unsigned(r.seq), unsigned(ps->pq_seq_acked + 1));
		(void)kvr_unreplicate(k, 49, text);
		return EINVAL;
	}
	// Advanced before the room check, because a packet refused for lack of room uses up its number
	// too. The master advances in the same way on that answer, so the next packet is still in
	// order.
	ps->pq_seq_acked = r.seq;
	tcpcb *tp = tcpcb_of(so);
	a.rcv_nxt = tp != nullptr ? tp->rcv_nxt : 0;
	a.rcv_space = int32_t(rcv_space(so));
	a.flowseq = k->kvs_flowseq;
	// Lack of room does not end replication. This engine drops the copy and the master drops the
	// original, so both act as if the network had lost the packet.
	if (space < payload) {
		m_freem(m);
		kvr_prl_count(KVR_PRL_STAT_SEC_DROPS);
		kvr_log(LOG_DEBUG, "%s(): not enough space on secondary read socket: common socket receive buffer space == %ld, seqnum %d payload %zu\n",
		    fn, long(space), int(r.seq), size_t(r.payload_len));
		a.reason = KVR_PRL_ACK_NO_ROOM;
		a.common_space = int32_t(space);
		if (send_ack(a) != 0) {
			kvr_log(LOG_ERR, "%s(): could not send NACK message to primary socket\n", fn);
			(void)kvr_unreplicate(k, 50, text);
			return ENOBUFS;
		}
		return 0;
	}
	// The copy itself is checked before it is accepted: the master must not
	// hand its transport a packet the twin never took.
	m_adj(m, int(KVR_PRL_REPLICATE_LEN));
	if (!packet_sound(m, r.hdr_len) ||
	    (m->len < int(r.hdr_len) && (m = m_pullup(m, int(r.hdr_len))) == nullptr)) {
		// A failed m_pullup has already freed the chain and left m null, whereas a packet that
		// failed packet_sound is still ours to free.
		if (m != nullptr)
			m_freem(m);
		kvr_prl_count(KVR_PRL_STAT_PULLUP_FAILS);
		kvr_log(LOG_ERR, "%s(): could not put IP hdr into a contiguous buffer\n", fn);
		(void)kvr_unreplicate(k, 46, "kvr_prl_recv_replicate_msg: m_pullup failed\n");
		return EINVAL;
	}
	a.reason = KVR_PRL_ACK_OK;
	a.common_space = int32_t(space - payload);
	if (send_ack(a) != 0) {
		m_freem(m);
		kvr_log(LOG_ERR, "%s(): could not send ACK message to primary socket\n", fn);
		(void)kvr_unreplicate(k, 50, text);
		return ENOBUFS;
	}
	// The answer just sent reported the receive space under this number, so it is recorded before
	// flow control is armed.
	k->kvs_flowseq_sent = a.flowseq;
	kvr_psrm_arm_flowcontrol(k);
	// The copy takes on the master's arrival indexes before the transport sees it, in place of
	// those of the link the message came by.
	m_pkthdr(m).rcv_ifl_index = r.pkt_word1;
	m_pkthdr(m).rcv_nh_index = r.pkt_word2;
	int error = kvr_prl_l4_input(m, int(r.hdr_len), so);
	kvr_prl_count(error == 0 ? KVR_PRL_STAT_L4_INPUTS : KVR_PRL_STAT_L4_FAILS);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s(): L4 input call failed on socket w/handle 0x%llx\n", fn, ull(h));
		(void)kvr_unreplicate(k, 52, text);
		return error;
	}
	return 0;
}

// ---- the master's side ----

const char *const refusal_texts[] = {
    "%s(): Secondary socket corresponding to socket w/handle 0x%llx does not recognize its handle",
    "%s(): Secondary socket corresponding to socket w/handle 0x%llx is not enabled for replication",
    "%s(): Secondary socket corresponding to socket w/handle 0x%llx thinks it is primary",
};

// Matches an answer to the oldest unanswered packet, then delivers or drops that packet or gives
// up replication. The checks run in order, each relying on the ones before it, and the first that
// fails supplies the code for kvr_unreplicate. Nothing in the socket's state is changed until all
// have passed.
int
kvr_prl_recv_ack_msg(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_prl_recv_ack_msg";
	const char *text = "PRL receive ACK message failed\n";
	if (len != KVR_PRL_ACK_LEN) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: message wrong size, size %d\n", fn, int(len));
		m_freem(m);
		return EINVAL;
	}
	if (m->len < int(KVR_PRL_ACK_LEN) && (m = m_pullup(m, int(KVR_PRL_ACK_LEN))) == nullptr) {
		kvr_prl_count(KVR_PRL_STAT_PULLUP_FAILS);
		kvr_log(LOG_ERR, "%s(): could not put acknowledgement message into a contiguous buffer\n", fn);
		return ENOBUFS;
	}
	kvr_prl_ack a;
	kvr_prl_ack_get(mtod<const kvr_prl_ack_wire *>(m), &a);
	// The fields are already copied out, so no later path has a message to free.
	m_freem(m);
	kvr_log(LOG_DEBUG, "%s(): received PRL acknowledgement message: handle 0x%llx seqnum %d rcvbufspace %ld %s\n",
	    fn, ull(a.rcv_handle), int(a.seq), long(a.rcv_space), a.reason == 0 ? "" : "refused");
	kvr_handle h = a.rcv_handle;
	kvsock *k = nullptr;
	if (int lerr = socket_of(h, fn, &k); lerr != 0)
		return lerr == EIDRM ? 0 : lerr;
	kvr_prl_state *ps = k->kvs_prl;
	int error = 0;
	if (ps == nullptr) {
		kvr_log(LOG_ERR, "%s(): could not find PRL state block for socket w/handle 0x%llx\n",
		    fn, ull(h));
		error = 8;
	} else if (!(k->kvs_sv.kvr_flags & KVS_ACTIVE)) {
		kvr_log(LOG_ERR, "%s(): received PRL ACK message on non-active socket w/handle 0x%llx\n",
		    fn, ull(h));
		error = 9;
	} else if (!kvs_is_primary(k)) {
		kvr_log(LOG_ERR, "%s(): received PRL ACK message on non-primary socket w/handle 0x%llx\n",
		    fn, ull(h));
		error = 10;
	} else if (a.seq != ps->pq_seq_acked + 1) {
		kvr_log(LOG_ERR, "%s(): PRL ACK message out of order: message seq num %u, expected seq num %u\n",
		    fn, unsigned(a.seq), unsigned(ps->pq_seq_acked + 1));
		error = 11;
	} else if (int32_t(a.seq - ps->pq_seq_sent) > 0) {
		// The signed difference orders the numbers even across a wrap. With 5 the last sent, an
		// answer numbered 6 gives 1 and is refused, while 5 gives 0 and passes.
		kvr_log(LOG_ERR, "%s(): received ACK for sequence number we never sent on socket w/handle 0x%llx: expected %u, got %u\n",
		    fn, ull(h), unsigned(ps->pq_seq_sent), unsigned(a.seq));
		error = 11;
	}
	if (error != 0) {
		(void)kvr_unreplicate(k, error, text);
		return EINVAL;
	}
	ps->pq_seq_acked = a.seq;
	// The flow number orders the reports of receive space, so a late report cannot replace a newer
	// one. The figure kept here is what kvr_prl_window_bound returns.
	if (kvr_psrm_seq_newer(a.flowseq, k->kvs_flowseq)) {
		k->kvs_flowseq = a.flowseq;
		k->kvs_peer_rcvspace = a.rcv_space < 0 ? 0 : uint32_t(a.rcv_space);
		k->kvs_peer_space_known = true;
	}
	ps->pq_common_space = a.common_space;
	ps->pq_rcv_adv = a.rcv_adv;
	ps->pq_last_ack_sent = a.last_ack_sent;
	// With 8 sent and 6 answered, the remaining two get a full interval from now; with nothing
	// outstanding the timer has no work.
	if (ps->pq_seq_sent == ps->pq_seq_acked)
		stop_timer(ps);
	else
		arm_timer(ps, true);
	switch (a.reason) {
	case KVR_PRL_ACK_OK: {
		// Both rcv_nxt values date from before this packet was delivered, so they can be compared
		// directly. A mismatch is only logged.
		tcpcb *tp = tcpcb_of(k->kvs_so);
		if (kvr_prl_rcv_nxt_check && tp != nullptr && tp->rcv_nxt != a.rcv_nxt)
			kvr_log(LOG_ERR, "%s: RCV_NXT MISMATCH !! handle 0x%llx pam_rcv_nxt %u rcv_nxt %u\n",
			    fn, ull(h), a.rcv_nxt, tp->rcv_nxt);
		kvr_prl_qentry *e = dequeue(ps, a.seq);
		if (e == nullptr) {
			kvr_log(LOG_ERR, "%s(): could not find queued packet for seqnum %u on socket w/handle 0x%llx\n",
			    fn, unsigned(a.seq), ull(h));
			(void)kvr_unreplicate(k, 12, text);
			return EINVAL;
		}
		// The backup has already accepted this packet, so a failure here leaves the engines with
		// different input and replication cannot go on.
		if (deliver(ps, e) != 0) {
			kvr_log(LOG_ERR, "%s(): call to L4 input handler failed on socket w/handle 0x%llx\n",
			    fn, ull(h));
			(void)kvr_unreplicate(k, 13, text);
			return EINVAL;
		}
		return 0;
	}
	case KVR_PRL_ACK_NO_ROOM:
		kvr_log(LOG_DEBUG, "%s:Secondary sockbuf full discarding %d\n", fn, int(a.seq));
		if (kvr_prl_qentry *e = dequeue(ps, a.seq); e != nullptr)
			release_entry(ps, e, true);
		return 0;
	default: {
		char why[192];
		// The known refusals are consecutive, so subtracting the first gives the index into
		// refusal_texts. A refusal added to the range needs its text in the same position.
		if (a.reason >= KVR_PRL_ACK_UNKNOWN_HANDLE && a.reason <= KVR_PRL_ACK_IS_PRIMARY)
			snprintf(why, sizeof why, refusal_texts[a.reason - KVR_PRL_ACK_UNKNOWN_HANDLE], fn,
			    ull(h));
		else
			snprintf(why, sizeof why, "%s(): unknown error code %u", fn, unsigned(a.reason));
		// No more answers are expected from the backup, so the held packets, the refused one among
		// them, go to the master's own transport instead of being lost.
		kvr_prl_drain_queue(ps);
		kvr_log(LOG_ERR, "%s(): %s\n", fn, why);
		(void)kvr_unreplicate(k, 7, why);
		return 0;
	}
	}
}

void
kvr_prl_replicate_msg_timeout(void *arg)
{
	auto *ps = static_cast<kvr_prl_state *>(arg);
	// Pending means arm_timer set a new deadline after this call was dispatched, and inactive
	// means stop_timer ran; in either case this expiry is stale.
	if (callout_pending(&ps->pq_timer) || !callout_active(&ps->pq_timer))
		return;
	callout_deactivate(&ps->pq_timer);
	kvsock *k = ps->pq_kvs;
	if (!(k->kvs_sv.kvr_flags & KVS_ACTIVE)) {
		kvr_log(LOG_INFO, "%s(): PRL replicate timeout on non-active socket w/handle 0x%llx\n",
		    "kvr_prl_replicate_msg_timeout", ull(k->kvs_entry.handle));
		return;
	}
	kvr_prl_count(KVR_PRL_STAT_TIMEOUTS);
	kvr_log(LOG_ERR, "%s(): PRL timeout on socket w/handle 0x%llx, expecting seqnum %u, last received seqnum %u\n",
	    "kvr_prl_replicate_msg_timeout", ull(k->kvs_entry.handle),
	    unsigned(ps->pq_seq_acked + 1), unsigned(ps->pq_seq_acked));
	(void)kvr_unreplicate(k, 5, "PRL replicate message timed out\n");
}

// ---- per socket ----

int
kvr_prl_initialize(kvsock *k)
{
	const char *fn = "kvr_prl_initialize";
	if (int e = kvr_prl_create_socket(k); e != 0)
		return e;
	kvr_prl_state *ps = k->kvs_prl;
	// kvr_prl_create_socket also succeeds when a block already exists, so one left from an earlier
	// start is checked for its owner and for a timer still running.
	if (ps->pq_kvs != k) {
		kvr_log(LOG_ERR, "%s(): backpointer to socket not correct\n", fn);
		return EINVAL;
	}
	if (callout_pending(&ps->pq_timer)) {
		kvr_log(LOG_ERR, "%s(): PRL timeout set at start of init\n", fn);
		return EBUSY;
	}
	ps->pq_common_space = int32_t(rcv_space(k->kvs_so));
	kvr_prl_count(KVR_PRL_STAT_SOCK_INITS);
	return 0;
}

int
pri_initialize(kvsock *k)
{
	// Segments waiting out of order arrived before replication and the backup has not seen them.
	// If kept, they could move the master's rcv_nxt forward with no matching move on the twin;
	// once flushed, they have to be sent again by the peer.
	if (tcpcb *tp = tcpcb_of(k->kvs_so); tp != nullptr && tp->reass_queue != nullptr) {
		kvr_log(LOG_DEBUG, "%s(): TCP out-of-order queue not empty at start of replication initialization, flushing out-of-order queue, handle 0x%llx \n",
		    "kvr_prl_pri_initialize", ull(k->kvs_entry.handle));
		INP_LOCK(tp->t_inpcb);
		tcp_reass_flush(tp);
		INP_UNLOCK(tp->t_inpcb);
	}
	if (int e = kvr_prl_initialize(k); e != 0)
		return e;
	kvr_iha_prl_pri_initialized(k);
	return 0;
}

int
sec_initialize(kvsock *k)
{
	if (int e = kvr_prl_initialize(k); e != 0)
		return e;
	kvr_iha_prl_sec_initialized(k);
	return 0;
}

// What waited during the handshake goes out in order.
int
pri_replication_start(kvsock *k)
{
	const char *fn = "kvr_prl_pri_replication_start";
	kvr_prl_state *ps = k->kvs_prl;
	if (ps == nullptr)
		return EINVAL;
	kvr_prl_count(KVR_PRL_STAT_REPL_STARTS);
	// Sending leaves each entry in the queue, where it waits for its answer like any other.
	// Numbers were given out when the packets were queued, so one above pq_seq_sent means the
	// queue and the counter disagree.
	for (kvr_prl_qentry *e = ps->pq_head; e != nullptr; e = e->next) {
		if (int32_t(e->seq - ps->pq_seq_sent) > 0) {
			kvr_log(LOG_ERR, "%s(): PRL queued packets not in order: last seqnum sent: %u, queue packet seqnum %u\n",
			    fn, unsigned(ps->pq_seq_sent), unsigned(e->seq));
			return EINVAL;
		}
		read_tcp_values(k, ps);
		if (int error = kvr_prl_send_replicate_msg(k, e, common_space(ps, k->kvs_so));
		    error != 0)
			return error;
	}
	return 0;
}

int
sec_replication_start(kvsock *)
{
	// The backup has nothing to send; it acts when replicate messages arrive.
	return 0;
}

const kvr_layer_ops prl_ops = {pri_initialize, sec_initialize, pri_replication_start,
    sec_replication_start, kvr_prl_unreplicate};

kkcm_client_info client_info;

} // namespace

// Returns 1 when the packet is not for this layer and the caller goes on with it, 0 when the queue
// has taken it, and -1 when it has been freed. The caller may touch the packet only after a 1.
int
kvr_prl_input(mbuf *m, int family, int hlen, int proto)
{
	const char *fn = "kvr_prl_peer_msg_handler";
	if (!prl_ready || family != AF_INET_RT || (proto != IPPROTO_TCP && proto != IPPROTO_UDP))
		return 1;
	// The IPv6 transports keep no twin (the protocol-state layer refuses
	// IPv6), so IPv6 packets are never held.
	int need = hlen + (proto == IPPROTO_TCP ? TCP_HLEN : UDP_HLEN);
	if (hlen < IPV4_HLEN || hlen > IPV4_MAX_HLEN || m_pkthdr(m).len < need) {
		kvr_prl_count(KVR_PRL_STAT_PULLUP_FAILS);
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s(): could not put peer message into a contiguous buffer\n", fn);
		m_freem(m);
		return -1;
	}
	// The headers are copied out rather than pulled up: a packet that is
	// not PRL's goes back to the caller as it came.
	uint8_t hdr[IPV4_MAX_HLEN + TCP_HLEN];
	m_copydata(m, 0, need, hdr);
	const uint8_t *ip = hdr;
	const uint8_t *th = hdr + hlen;
	pkt_facts f = {};
	memcpy(&f.faddr, ipv4_view(ip).src(), 4);
	memcpy(&f.laddr, ipv4_view(ip).dst(), 4);
	memcpy(&f.fport, th, 2);
	memcpy(&f.lport, th + 2, 2);
	f.hdr_len = uint32_t(hlen);
	if (proto == IPPROTO_TCP) {
		int off = th_off(reinterpret_cast<const tcphdr *>(th)) * 4;
		// The payload is the IP length less both headers: 1500 with a 20-byte IP and a 32-byte TCP
		// header gives 1448. A length too small for the headers counts as 0.
		int payload = int(ipv4_view(ip).len()) - hlen - off;
		f.payload = payload > 0 ? uint32_t(payload) : 0;
	} else {
		// The UDP length field includes its own 8-byte header, so the figure is 8 more than the
		// data.
		f.payload = udp_view(th).len();
	}
	uint16_t key;
	if (!arrival_table(m, &key))
		return 1;
	socket *so = lookup_socket(proto, f, key);
	kvsock *k = so != nullptr ? kvsock_of(so->so_kvr) : nullptr;
	if (k == nullptr)
		return 1;
	bool hs = in_handshake(k);
	// The twin gets its input through replicate messages. A packet that reaches it directly
	// carries no sequence number and would upset the master's order, so it is dropped.
	if (kvs_is_secondary(k)) {
		kvr_prl_count(KVR_PRL_STAT_HOOK_DROPPED);
		m_freem(m);
		return -1;
	}
	kvr_prl_state *ps = k->kvs_prl;
	if (ps == nullptr || (!hs && !(k->kvs_sv.kvr_flags & KVS_ACTIVE)))
		return 1;
	if (proto == IPPROTO_TCP && !tcp_takes(m, hlen, ip, th, f.payload, so)) {
		kvr_prl_count(KVR_PRL_STAT_HOOK_UNTAKEN);
		return 1;
	}
	int32_t common = common_space(ps, so);
	uint32_t len = uint32_t(m_pkthdr(m).len);
	// During the handshake only queue space limits what is held, since nothing is sent to the
	// backup yet. Once active, a payload of 1460 against a common space of 1000 is dropped here,
	// before it uses a number.
	if (len > ps->pq_space || (!hs && uint32_t(common) < f.payload)) {
		kvr_log(LOG_DEBUG, "%s(): not enough space on primary and/or secondary for socket w/handle 0x%llx qspace %lu, so_rcv %lu pri cmn rcv buf spc %ld mbuf len %d payload len %zu\n ",
		    fn, ull(k->kvs_entry.handle), (unsigned long)ps->pq_space,
		    (unsigned long)rcv_space(so), long(common), int(len), size_t(f.payload));
		kvr_prl_count(KVR_PRL_STAT_HOOK_REFUSED);
		m_freem(m);
		return -1;
	}
	uint32_t seq = ps->pq_seq_sent + 1;
	if (enqueue(ps, m, seq, f.payload, f.hdr_len) != 0) {
		kvr_prl_count(KVR_PRL_STAT_QUEUE_FAILS);
		kvr_log(LOG_DEBUG, "%s(): PRL message enqueue failed for socket w/handle 0x%llx\n", fn,
		    ull(k->kvs_entry.handle));
		m_freem(m);
		return -1;
	}
	// The number is committed only after the packet is queued, so a failed enqueue leaves no gap
	// for the backup to report as out of order.
	ps->pq_seq_sent = seq;
	read_tcp_values(k, ps);
	if (!hs && kvr_prl_send_replicate_msg(k, ps->pq_tail, common) != 0) {
		// The packet is withdrawn and its number given back before unreplication, so the drain
		// that follows does not deliver a packet reported to the caller as dropped.
		kvr_prl_qentry *e = dequeue(ps, seq);
		release_entry(ps, e, true);
		ps->pq_seq_sent = seq - 1;
		kvr_log(LOG_DEBUG, "%s(): PRL replicate message send failed for socket w/handle 0x%llx\n",
		    fn, ull(k->kvs_entry.handle));
		(void)kvr_unreplicate(k, 6, "PRL send replicate message failed\n");
		return -1;
	}
	kvr_prl_count(KVR_PRL_STAT_HOOK_TAKEN);
	return 0;
}

// Takes over the packet in every case. A return of 0 means only that the transport's input routine
// was called, because that routine gives no result. The socket serves for the family check; the
// routine itself is chosen by the protocol field of the packet's IP header.
int
kvr_prl_call_l4_input(mbuf *m, int hlen, socket *so)
{
	const char *fn = "kvr_prl_call_l4_input";
	int family = so->so_proto != nullptr && so->so_proto->pr_domain != nullptr ?
	    so->so_proto->pr_domain->dom_family : -1;
	uint8_t first = 0;
	if (m_pkthdr(m).len > 0)
		m_copydata(m, 0, 1, &first);
	// The whole IP header has to lie in the first mbuf, because it is read in place below.
	if (family == AF_INET && (first >> 4) == 4 && hlen >= IPV4_HLEN && m->len >= hlen) {
		protosw *pr = &inetsw[ip_protox[ipv4_view(mtod<const uint8_t *>(m)).protocol()]];
		if (pr->pr_input != nullptr) {
			pr->pr_input(m, hlen);
			return 0;
		}
	}
	if (family == AF_INET)
		kvr_log(LOG_ERR, "%s(): received non-IPv4 packet on IPv4 socket\n", fn);
	else
		kvr_log(LOG_ERR, "%s(): unsupported L3 protocol %d\n", fn, family);
	m_freem(m);
	return EPROTONOSUPPORT;
}

bool
kvr_prl_running()
{
	return prl_ready;
}

// Gives the receive space the backup last reported, as a limit on the window the master offers. It
// returns -1, no limit, unless the socket is an active primary and a report has arrived.
long
kvr_prl_window_bound(socket *so)
{
	kvsock *k = kvsock_of(so->so_kvr);
	if (k == nullptr || !(k->kvs_sv.kvr_flags & KVS_PRI_REPL) ||
	    !(k->kvs_sv.kvr_flags & KVS_ACTIVE) || !k->kvs_peer_space_known)
		return -1;
	return long(k->kvs_peer_rcvspace);
}

void
kvr_prl_init()
{
	client_info = {kvr_prl_ipc_msg_handler, nullptr, kvr_prl_cleanup_handler};
	if (kvr_kkcm_client_register(KKCM_CLIENT_PRL, &client_info) != 0)
		return;
	// Held in ticks, since arm_timer passes it straight to callout_reset.
	kvr_prl_timeout_value = 10 * hz;
	kvr_prl_maximum_queue_size = PRL_QUEUE_SIZE;
	kvr_prl_ops = &prl_ops;
	kvr_prl_input_hook = kvr_prl_input;
	kvr_prl_window_hook = kvr_prl_window_bound;
	// Set last, because the input hook and the creation of socket blocks both depend on it.
	prl_ready = true;
	kvr_prl_count(KVR_PRL_STAT_STARTS);
	kvr_log(LOG_INFO, "%s(): PRL global state initialized\n", "kvr_prl_init");
}

// Takes down the shared state only. Socket blocks and their queues are released by the per-socket
// functions.
void
kvr_prl_cleanup_handler(int reason)
{
	kvr_kkcm_client_unregister(KKCM_CLIENT_PRL);
	kvr_prl_input_hook = nullptr;
	kvr_prl_window_hook = nullptr;
	prl_ready = false;
	kvr_prl_timeout_value = 0;
	kvr_prl_count(KVR_PRL_STAT_CLEANUPS);
	kvr_log(LOG_INFO, "%s(): PRL global state cleaned up because of reason %u\n",
	    "kvr_prl_cleanup_handler", unsigned(reason));
}

int
kvr_prl_ipc_msg_handler(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len)
{
	const char *fn = "kvr_prl_ipc_msg_handler";
	kvr_log(LOG_DEBUG, "%s(): received IPC message: type %d, subtype %d, length %u\n", fn, type,
	    subtype, unsigned(len));
	if (m == nullptr)
		return -1;
	// The subtype indexes the handler table below, so it has to be checked first. From there on
	// the chosen handler owns the message.
	if (type != KVR_IPC_PRL || subtype >= KVR_PRL_N_SUBTYPES) {
		kvr_prl_count(type != KVR_IPC_PRL ? KVR_PRL_STAT_BAD_TYPE : KVR_PRL_STAT_BAD_SUBTYPE);
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, type != KVR_IPC_PRL ? "%s(): Not a PRL message\n" :
			    "%s(): Received an unknown subtype %d\n", fn, subtype);
		m_freem(m);
		return -1;
	}
	static int (*const kvr_prl_ipc_msg_handlers[KVR_PRL_N_SUBTYPES])(mbuf *, uint32_t) = {
	    kvr_prl_recv_replicate_msg, kvr_prl_recv_ack_msg};
	bool repl = subtype == KVR_PRL_REPLICATE;
	kvr_prl_count(repl ? KVR_PRL_STAT_REPL_RECEIVED : KVR_PRL_STAT_ACK_RECEIVED);
	if (kvr_prl_ipc_msg_handlers[subtype](m, len) != 0) {
		kvr_prl_count(repl ? KVR_PRL_STAT_REPL_RECV_FAILS : KVR_PRL_STAT_ACK_RECV_FAILS);
		return -1;
	}
	return 0;
}

int
kvr_prl_create_socket(kvsock *k)
{
	const char *fn = "kvr_prl_create_socket";
	if (int error = kvsock_layer_check(k, prl_ready, "PRL", fn); error != 0)
		return error;
	if (k->kvs_prl != nullptr) {
		kvr_log(LOG_DEBUG, "%s(): PRL state block already exists\n", fn);
		return 0;
	}
	auto *ps = static_cast<kvr_prl_state *>(kvsock_layer_alloc(sizeof(kvr_prl_state), "PRL", fn));
	if (ps == nullptr)
		return ENOMEM;
	ps->pq_kvs = k;
	// The limit is read once, when the block is made, so a new maximum_queue_size affects only
	// sockets set up afterwards.
	ps->pq_space = kvr_prl_maximum_queue_size;
	kvr_callout_init(&ps->pq_timer);
	k->kvs_prl = ps;
	kvr_prl_count(KVR_PRL_STAT_BLOCKS);
	return 0;
}

// Ends replication on this socket but keeps the block, so that a later start can use it again.
// Packets still queued have not reached the transport, and are delivered now rather than dropped.
int
kvr_prl_unreplicate(kvsock *k, int)
{
	kvr_prl_state *ps = k->kvs_prl;
	if (ps == nullptr)
		return 0;
	kvr_prl_count(KVR_PRL_STAT_UNREPLS);
	k->kvs_peer_space_known = false;
	stop_timer(ps);
	// Both counters go back to 0, so the first packet of a later run is number 1, which the other
	// side expects after its own reset.
	ps->pq_seq_sent = ps->pq_seq_acked = 0;
	kvr_prl_drain_queue(ps);
	return 0;
}

void
kvr_prl_cleanup_socket(kvsock *k)
{
	kvr_prl_state *ps = k->kvs_prl;
	if (ps == nullptr)
		return;
	kvr_log(LOG_DEBUG, "%s(): cleaning up PRL state for socket w/handle 0x%llx\n",
	    "kvr_prl_cleanup_socket", ull(k->kvs_entry.handle));
	// Socket tear-down comes here with the socket's locks held, the socket
	// going away: what is still queued can reach no transport.
	(void)callout_stop(&ps->pq_timer);
	release_queue(ps);
	k->kvs_prl = nullptr;
	free(ps, M_KVR);
}

int
kvr_prl_merge_socket(kvsock *k)
{
	kvr_log(LOG_INFO, "%s(): merging PRL state for socket w/handle 0x%llx\n",
	    "kvr_prl_merge_socket", ull(k->kvs_entry.handle));
	kvr_prl_state *ps = k->kvs_prl;
	if (ps == nullptr)
		return 0;
	kvr_prl_count(KVR_PRL_STAT_MERGES);
	// Until a packet came the twin holds what the protocol-state layer gave
	// it.
	tcpcb *tp = ps->pq_seq_acked != 0 ? tcpcb_of(k->kvs_so) : nullptr;
	// The guard skips this when nothing was replicated, since the block's fields would then
	// overwrite good values with zeros.
	if (tp != nullptr) {
		INP_LOCK(tp->t_inpcb);
		// The window the peer was last offered, and the last acknowledgement
		// it was sent, are the master's: the connection goes on from them.
		tp->rcv_adv = ps->pq_rcv_adv;
		tp->last_ack_sent = ps->pq_last_ack_sent;
		INP_UNLOCK(tp->t_inpcb);
	}
	stop_timer(ps);
	release_queue(ps);
	k->kvs_prl = nullptr;
	free(ps, M_KVR);
	return 0;
}

SYSCTL_NODE(_net_kvr, OID_AUTO, prl, CTLFLAG_RW, nullptr, "PRL subsystem");
SYSCTL_INT(_net_kvr_prl, OID_AUTO, timeout_value, CTLFLAG_RW, &kvr_prl_timeout_value, 0,
    "PRL message timeout, in seconds");
SYSCTL_UINT(_net_kvr_prl, OID_AUTO, maximum_queue_size, CTLFLAG_RW, &kvr_prl_maximum_queue_size,
    0, "PRL maximum queue size, in bytes");
SYSCTL_INT(_net_kvr_prl, OID_AUTO, prl_rcv_nxt_check, CTLFLAG_RW, &kvr_prl_rcv_nxt_check, 0,
    "Turn on TCP rcv nxt checking");

} // namespace kernel
