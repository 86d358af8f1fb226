// The data layer on the master engine: records of a replicated socket go
// to the backup, wait in the held-record buffer and reach the protocol in
// order as the backup acknowledges them; the handshake hands the socket's
// parameters and buffered data over first. However replication of a
// socket ends, its held records go to the protocol, so nothing the daemon
// wrote is lost.

#include "netkvr/kvr_sdrl.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet6/in6_pcb.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_prl.h"
#include "netkvr/kvr_stats.h"
#include "sys/domain.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/pcpu.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Null until a secondary side has filled it in. While it is null, messages meant for a twin are
// refused with EOPNOTSUPP, unreplicating a secondary does nothing at this layer, and teardown of a
// secondary takes the common path.
const kvr_sdrl_sec_ops *kvr_sdrl_sec;

namespace {

// Why a primary stops replicating: the reasons kvr_unreplicate reports.
enum sdrl_reason : int {
	R_INIT_SM = 22,
	R_NOT_REPL = 23,
	R_NOT_ACTIVE = 24,
	R_SEQ_MISMATCH = 25,
	R_EMPTY = 26,
	R_REJECT = 27,
	R_GETRECORD = 28,
	R_REINJECT = 29,
	R_MORE_TO_COME = 30,
	R_NO_PCB = 31,
	R_NOT_CONNECTED = 32,
	R_NO_FADDR = 34,
	R_ADDR_TOO_LONG = 35,
	R_HELD_FULL = 36,
	R_SEND = 37,
	R_CLEANUP = 38,
	R_TIMEOUT = 39,
	R_THROTTLE = 40,
};

using prilist_head = tailq_head<kvsock, &kvsock::kvs_link>;
// The second pointer of an empty tail queue has to aim at its own first pointer, because the first
// insertion writes through it. kvr_sdrl_setup_primary adds entries, kvr_sdrl_so_teardown removes
// them and kvr_sdrl_cleanup walks them.
prilist_head prirepsocklist = {nullptr, &prirepsocklist.tqh_first};

kkcm_client_info sdrl_info = {kvr_sdrl_recv_msg, nullptr, kvr_sdrl_cleanup};

// A secondary's start waits for the master's parameters.
int
sec_initialize(kvsock *k)
{
	k->kvs_sdrl_state = KVR_SDRL_SEC_ST_PARAMS_WAIT;
	return 0;
}

// Both roles share kvr_sdrl_repl_functional, which tells them apart by the flags of the socket it
// is given.
const kvr_layer_ops sdrl_ops = {kvr_sdrl_pri_initialize, sec_initialize,
    kvr_sdrl_repl_functional, kvr_sdrl_repl_functional, kvr_sdrl_unrepl_socket};

void
count(kvr_sdrl_stat s)
{
	kvr_sdrl_count(s);
}

unsigned long long
ull(kvr_handle h)
{
	return (unsigned long long)h;
}

// Serial number comparison that survives wrapping: for a = 2 and b = 0xfffffffe the difference is
// 4, so a is newer. Equal numbers are not newer. The answer holds only while the two lie less than
// half the number space apart.
bool
seq_newer(uint32_t a, uint32_t b)
{
	return int32_t(a - b) > 0;
}

// A copy of a chain as plain mbufs behind a message header.
mbuf *
copy_plain(mbuf *m)
{
	// Null comes back both for an absent chain and for lack of memory, so the caller has to look
	// at what it passed in to tell them apart.
	if (m == nullptr)
		return nullptr;
	mbuf *c = m_copym(m, 0, M_COPYALL, M_DONTWAIT);
	// The copy is linked behind another header mbuf, and a packet header in the middle of a chain
	// would be wrong there. The tags hang off that header, so they are freed before the flag that
	// marks it is cleared.
	if (c != nullptr && (c->flags & M_PKTHDR)) {
		m_tag_delete_chain(c, nullptr);
		m_setflags(c, c->flags & ~M_PKTHDR);
	}
	return c;
}

int
chain_len(mbuf *m)
{
	return m == nullptr ? 0 : m_length(m, nullptr);
}

// A message header mbuf: the fixed part of subtype, then the address.
mbuf *
repl_header(uint8_t subtype, const kvr_sdrl_repl &r, const sockaddr *addr)
{
	// Nothing here compares the address with the room in the mbuf. Both users of this path keep
	// alen within KVR_SDRL_MAX_ADDR before they call.
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	kvr_sdrl_repl_put(mtod<kvr_sdrl_repl_wire *>(m), subtype, r);
	if (r.alen != 0)
		__builtin_memcpy(m->data + KVR_SDRL_REPL_LEN, addr, r.alen);
	// The lengths cover only the fixed part and the address. repl_message corrects the packet
	// length once control and data are linked on.
	m->len = int(KVR_SDRL_REPL_LEN + r.alen);
	m_pkthdr(m).len = m->len;
	return m;
}

// The whole message: header, copies of control and data. Null without
// memory.
mbuf *
repl_message(uint8_t subtype, const kvr_sdrl_repl &r, const sockaddr *addr, mbuf *control,
    mbuf *data)
{
	mbuf *h = repl_header(subtype, r, addr);
	if (h == nullptr)
		return nullptr;
	// Copies are sent, so the caller keeps its own chains: kvr_sdrl_replicate puts the originals
	// in the held-record buffer, and the handshake leaves the socket buffer as it was.
	mbuf *c = copy_plain(control), *d = copy_plain(data);
	// A part that was given but has no copy means memory ran out. What was built so far is freed,
	// while the caller's chains stay with the caller.
	if ((control != nullptr && c == nullptr) || (data != nullptr && d == nullptr)) {
		m_freem(h);
		if (c != nullptr)
			m_freem(c);
		if (d != nullptr)
			m_freem(d);
		return nullptr;
	}
	mbuf *tail = h;
	mbuf *parts[2] = {c, d};
	// Control goes before data, the order in which clen and dlen describe them. The inner walk
	// moves tail to the last mbuf of the part just added, so the next part lands behind a whole
	// chain.
	for (mbuf *p : parts) {
		if (p == nullptr)
			continue;
		tail->next = p;
		while (tail->next != nullptr)
			tail = tail->next;
	}
	// A message with a 16-byte address, no control and 100 bytes of data gets a packet length of
	// KVR_SDRL_REPL_LEN + 116.
	m_pkthdr(h).len = int(KVR_SDRL_REPL_LEN + r.alen + r.clen + r.dlen);
	return h;
}

// Hands a record to the protocol. td is the writer's thread when it waits
// for the call, else the thread running the acknowledgement or the
// unreplication: the writer's thread may be gone by then.
int
kvr_sdrl_reinject(socket *so, int prflags, uint16_t sdflags, mbuf *data, sockaddr *addr,
    mbuf *control, thread *td)
{
	kvr_log(LOG_DEBUG, "SDRL(%s), sock type %d, prflags 0x%x, sdflags 0x%x data len %d\n",
	    "kvr_sdrl_reinject", so->so_type, unsigned(prflags), unsigned(sdflags),
	    chain_len(data));
	// The routing option as it stood at the time of the write travels with the record. It is
	// switched on for this call only if the socket lacks it now, so clearing it afterwards cannot
	// remove an option the application set itself.
	bool set_dontroute = (sdflags & KVR_SDRL_F_DONTROUTE) && !(so->so_options & SO_DONTROUTE);
	if (set_dontroute) {
		SOCK_LOCK(so);
		so->so_options |= SO_DONTROUTE;
		SOCK_UNLOCK(so);
	}
	// A record may have no data, such as an empty datagram, yet the protocol needs an mbuf to
	// send, so it gets an empty one with a packet header.
	if (data == nullptr) {
		data = m_gethdr(M_DONTWAIT, MT_DATA);
		if (data == nullptr) {
			if (control != nullptr)
				m_freem(control);
			return ENOBUFS;
		}
	}
	// A connected socket gets no address, since a datagram protocol refuses a destination on a
	// connected socket with EISCONN, and kvr_sdrl_replicate records the peer's address even for
	// those. The protocol takes over data and control whatever it returns.
	int error = so->so_proto->pr_usrreqs->pru_send(so, prflags, data,
	    (so->so_state & SS_ISCONNECTED) ? nullptr : addr, control, td);
	if (set_dontroute) {
		SOCK_LOCK(so);
		so->so_options &= ~SO_DONTROUTE;
		SOCK_UNLOCK(so);
	}
	// For a held record the write that produced it has usually returned long ago, so the error is
	// also reported through the socket and not only to the caller.
	if (error != 0) {
		kvr_sdrl_socket_err_notify(so, error);
		kvr_log(LOG_ERR, "%s:reinject failed %d\n", "kvr_sdrl_reinject", error);
	}
	return error;
}

// Takes the first held record apart and gives it to the protocol.
int
reinject_first(kvsock *k, int *reinject_error)
{
	// Two results are kept apart. The return value says whether a record could be taken, with
	// ENOENT for an empty buffer, and *reinject_error says what the protocol made of it. The
	// latter is left alone when no record was taken, so callers set it to zero first.
	mbuf *h, *c, *d;
	int error = kvr_sdrl_getrecord(k, &h, &c, &d);
	if (error != 0)
		return error;
	kvr_sdrl_repl r;
	kvr_sdrl_repl_get(mtod<const kvr_sdrl_repl_wire *>(h), &r);
	// The address is not copied out: it points into the header mbuf, right behind the fixed part.
	sockaddr *addr = r.alen != 0 ? reinterpret_cast<sockaddr *>(h->data + KVR_SDRL_REPL_LEN) :
	    nullptr;
	*reinject_error = kvr_sdrl_reinject(k->kvs_so, r.prflags, r.sdflags, d, addr, c,
	    curthread);
	// The header can go only now, because addr pointed into it during the call above. The counter
	// below also rises for a record the protocol refused.
	m_freem(h);
	k->kvs_st_to_proto++;
	// The record left the held ones: a writer waiting for room (a
	// datagram socket keeps nothing in its send buffer) may go on.
	if (socket *so = k->kvs_so; so != nullptr) {
		// sowwakeup_locked drops the buffer lock itself, which is why no unlock follows here or at
		// the other wakeups.
		SOCKBUF_LOCK(&so->so_snd);
		sowwakeup_locked(so);
	}
	return 0;
}

// The peer address of an unconnected datagram send without one.
int
peer_address(socket *so, sockaddr_in6 *buf, int *reason)
{
	// On failure *reason is set along with the error, so that kvr_sdrl_replicate can report why
	// replication ends. Only the two internet families keep an inpcb behind the socket; with other
	// families the pointer stays null and the result is R_NO_PCB.
	inpcb *inp = nullptr;
	int family = so->so_proto->pr_domain->dom_family;
	if (family == AF_INET || family == AF_INET6)
		inp = sotoinpcb(so);
	if (inp == nullptr) {
		*reason = R_NO_PCB;
		return EINVAL;
	}
	*buf = {};
	if (inp->inp_vflag & INP_IPV6) {
		// An address of sixteen zero bytes means that no peer is set. The test is done in two
		// parts, the first 12 bytes and then the last 4.
		static const uint8_t zero[16] = {};
		if (__builtin_memcmp(inp->inp_faddr.pad, zero, 12) == 0 && inp->inp_faddr.ia4 == 0) {
			*reason = R_NO_FADDR;
			return ENOTCONN;
		}
		// This length becomes alen in the record and so decides how many bytes are copied: 28 for
		// the IPv6 form, 16 for the IPv4 form below.
		buf->sin6_len = sizeof(sockaddr_in6);
		buf->sin6_family = AF_INET6;
		buf->sin6_port = inp->inp_fport;
		__builtin_memcpy(buf->sin6_addr, &inp->inp_faddr, 16);
		return 0;
	}
	if (inp->inp_faddr.ia4 == 0) {
		*reason = R_NO_FADDR;
		return ENOTCONN;
	}
	// The caller's buffer has the size of the larger IPv6 form, so the IPv4 form fits in its
	// beginning.
	auto *sin = reinterpret_cast<sockaddr_in *>(buf);
	sin->sin_len = sizeof(sockaddr_in);
	sin->sin_family = AF_INET;
	sin->sin_port = inp->inp_fport;
	sin->sin_addr = inp->inp_faddr.ia4;
	return 0;
}

// The acknowledgement timer's work, and its arming with a record sent.
void
arm_ack_timer(kvsock *k)
{
	// The flag means "no acknowledgement since the timer was armed": a
	// record sent while the timer runs leaves it alone, or a record sent
	// just before the timer fires would count as a whole period unanswered.
	if (callout_pending(&k->kvs_sdrl_timer))
		return;
	// The timer and the flag are set together. An accepted acknowledgement clears the flag but
	// leaves the timer running, and kvr_sdrl_int_timeout later reads the flag to learn whether
	// anything was acknowledged in that period.
	k->kvs_sv.kvr_flags |= KVS_ACK_WAIT;
	(void)callout_reset(&k->kvs_sdrl_timer, KVR_SDRL_ACK_TIMEOUT * hz, kvr_sdrl_int_timeout,
	    k);
}

int
send_params(kvsock *k)
{
	socket *so = k->kvs_so;
	kvr_sdrl_params p = {};
	// The handle is the backup's own, not ours, so that the receiver can look it up in its table.
	// Replicated records and handshake data carry it in the same way.
	p.handle = k->kvs_peer_handle;
	p.options = uint16_t(so->so_options);
	p.linger = uint16_t(so->so_linger);
	p.snd_mbmax = so->so_snd.sb_hiwat;
	p.rcv_mbmax = so->so_rcv.sb_hiwat;
	p.snd_lowat = uint32_t(so->so_snd.sb_lowat);
	p.rcv_lowat = uint32_t(so->so_rcv.sb_lowat);
	p.snd_timeo = uint16_t(so->so_snd.sb_timeo);
	p.rcv_timeo = uint16_t(so->so_rcv.sb_timeo);
	p.oqueue = uint32_t(so->so_pktmark);
	p.lrid = 0;
	kvr_sdrl_params_trace(p);
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		kvr_log(LOG_ERR, "%s: kvr_sdrl_send_params_msg failed %d\n", "kvr_sdrl_primary_init_sm",
		    ENOBUFS);
		return ENOBUFS;
	}
	kvr_sdrl_params_put(mtod<kvr_sdrl_params_wire *>(m), p);
	m->len = m_pkthdr(m).len = int(KVR_SDRL_PARAMS_LEN);
	// The message belongs to kvr_sdrl_send_msg from here on, also on error, so nothing is freed
	// here.
	return kvr_sdrl_send_msg(k, m, KVR_SDRL_HANDSHAKE_PARAMS, KVR_SDRL_PARAMS_LEN);
}

// Splits one datagram record of a socket buffer into its address,
// control and data.
void
split_dgram(mbuf *rec, const sockaddr **addr, mbuf **control, mbuf **data)
{
	*addr = nullptr;
	*control = *data = nullptr;
	// A record in a socket buffer holds an optional address mbuf, then optional control mbufs,
	// then data. The results point into the record itself, so they are good only while the
	// buffer's lock is held, and the control chain runs on into the data.
	mbuf *m = rec;
	if (m != nullptr && m->type == MT_SONAME) {
		*addr = mtod<const sockaddr *>(m);
		m = m->next;
	}
	if (m != nullptr && m->type == MT_CONTROL) {
		*control = m;
		while (m != nullptr && m->type == MT_CONTROL)
			m = m->next;
	}
	*data = m;
}

// Sends the next piece of the buffer the handshake state names.
int
kvr_sdrl_handshake_data(kvsock *k)
{
	const char *fn = "kvr_sdrl_handshake_data";
	socket *so = k->kvs_so;
	// The state picks the buffer, so the caller must set it before calling. kvs_hs_off is the
	// position in that buffer: bytes for a stream, whole records for a datagram socket.
	uint8_t st = k->kvs_sdrl_state;
	if (st != KVR_SDRL_ST_RCV_DATA && st != KVR_SDRL_ST_SND_DATA) {
		kvr_log(LOG_ERR, "%s: Invalid init state 0x%x\n", fn, st);
		return EINVAL;
	}
	bool rcv = st == KVR_SDRL_ST_RCV_DATA;
	sockbuf *sb = rcv ? &so->so_rcv : &so->so_snd;
	uint8_t subtype = rcv ? KVR_SDRL_RCV_DATA_REPLICATE : KVR_SDRL_SND_DATA_REPLICATE;
	kvr_sdrl_repl r = {};
	r.handle = k->kvs_peer_handle;
	r.sdflags = KVR_SDRL_F_HANDSHAKE;
	mbuf *msg = nullptr;
	uint32_t advance = 0;
	if (so->so_type == SOCK_STREAM) {
		if (k->kvs_hs_off == 0)
			kvr_log(LOG_DEBUG, "%s: Starting TCP sync..\n", fn);
		mtx_guard g(&sb->sb_mtx);
		// The lock is not held between pieces, so the buffer may have shrunk since the last one. A
		// position past its end means the bytes already sent no longer match it, and the handshake
		// fails.
		if (sb->sb_cc < k->kvs_hs_off) {
			kvr_log(LOG_ERR, "%s: Handle 0x%llx Invalid stream! nxt %u sb_cc %zu so_state 0x%x\n",
			    fn, ull(k->kvs_entry.handle), k->kvs_hs_off, size_t(sb->sb_cc),
			    unsigned(so->so_state));
			return EFAULT;
		}
		// With three and a half pieces buffered, four messages go out: three full ones marked
		// KVR_SDRL_F_MORE and a half one without the mark. With exactly two pieces the second is
		// unmarked, as left equals advance. An empty buffer still gives one message without data,
		// whose acknowledgement moves the handshake on.
		uint32_t left = sb->sb_cc - k->kvs_hs_off;
		advance = left < KVR_SDRL_HS_PIECE ? left : KVR_SDRL_HS_PIECE;
		if (left > advance)
			r.sdflags |= KVR_SDRL_F_MORE;
		mbuf *d = nullptr;
		if (advance != 0 && (d = m_copym(sb->sb_mb, int(k->kvs_hs_off), int(advance),
		    M_DONTWAIT)) == nullptr)
			return ENOBUFS;
		r.dlen = advance;
		msg = repl_message(subtype, r, nullptr, nullptr, d);
		// repl_message made its own copy, so this intermediate one is finished with whether or not
		// the message was built.
		if (d != nullptr)
			m_freem(d);
	} else if (so->so_type == SOCK_DGRAM) {
		if (k->kvs_hs_off == 0)
			kvr_log(LOG_DEBUG, "%s: starting UDP sync\n", fn);
		// The lock stays held until the message is built, because the address, control and data
		// found below are pointers into the buffer.
		mtx_guard g(&sb->sb_mtx);
		mbuf *rec = sb->sb_mb;
		for (uint32_t i = 0; i < k->kvs_hs_off && rec != nullptr; i++)
			rec = rec->nextpkt;
		// No record at position 0 is just an empty buffer and yields an empty message. At a later
		// position the previous piece had announced another record, so its absence is an error.
		if (rec == nullptr && k->kvs_hs_off != 0) {
			kvr_log(LOG_ERR, "%s: Handle 0x%llx Invalid stream! nxt %u sb_cc %zu so_state 0x%x\n",
			    fn, ull(k->kvs_entry.handle), k->kvs_hs_off, size_t(sb->sb_cc),
			    unsigned(so->so_state));
			return EFAULT;
		}
		const sockaddr *addr = nullptr;
		mbuf *c = nullptr, *d = nullptr;
		if (rec != nullptr) {
			split_dgram(rec, &addr, &c, &d);
			// One record goes per message. With two records queued, position 0 sends the first
			// marked KVR_SDRL_F_MORE and position 1 sends the second without it.
			advance = 1;
			if (rec->nextpkt != nullptr)
				r.sdflags |= KVR_SDRL_F_MORE;
		}
		// An address longer than the limit is left out, and the record goes without one; the
		// handshake does not fail over it.
		r.alen = addr != nullptr && addr->sa_len <= KVR_SDRL_MAX_ADDR ? addr->sa_len : 0;
		// The control and data of this record only: cut where the next
		// kind of mbuf begins.
		uint32_t clen = 0;
		for (mbuf *m = c; m != nullptr && m->type == MT_CONTROL; m = m->next)
			clen += uint32_t(m->len);
		r.clen = clen;
		r.dlen = uint32_t(chain_len(d));
		mbuf *cc = clen != 0 ? m_copym(c, 0, int(clen), M_DONTWAIT) : nullptr;
		mbuf *dc = r.dlen != 0 ? m_copym(d, 0, int(r.dlen), M_DONTWAIT) : nullptr;
		if ((clen != 0 && cc == nullptr) || (r.dlen != 0 && dc == nullptr)) {
			if (cc != nullptr)
				m_freem(cc);
			if (dc != nullptr)
				m_freem(dc);
			return ENOBUFS;
		}
		msg = repl_message(subtype, r, addr, cc, dc);
		if (cc != nullptr)
			m_freem(cc);
		if (dc != nullptr)
			m_freem(dc);
	} else {
		kvr_log(LOG_ERR, "%s: unknown socket type: %d\n", fn, so->so_type);
		return EINVAL;
	}
	if (msg == nullptr)
		return ENOBUFS;
	uint32_t len = KVR_SDRL_REPL_LEN + r.alen + r.clen + r.dlen;
	// By now the socket buffer's lock has been released, so the send does not run under it.
	if (int error = kvr_sdrl_send_msg(k, msg, subtype, len); error != 0) {
		kvr_log(LOG_ERR, so->so_type == SOCK_STREAM ? "%s: Send failed for stream: %d\n" :
		    "%s: Send failed %d\n", fn, error);
		return error;
	}
	// The position moves only after a successful send. KVS_MORE_HS remembers whether this buffer
	// has more, because the next step is taken later, when the acknowledgement arrives in
	// kvr_sdrl_primary_init_sm.
	k->kvs_hs_off += advance;
	if (r.sdflags & KVR_SDRL_F_MORE)
		k->kvs_sv.kvr_flags |= KVS_MORE_HS;
	else
		k->kvs_sv.kvr_flags &= ~KVS_MORE_HS;
	count(rcv ? KVR_SDRL_STAT_HS_MSGS_RCV : KVR_SDRL_STAT_HS_MSGS_SND);
	k->kvs_st_hs_bytes += len - KVR_SDRL_REPL_LEN;
	k->kvs_st_hs_msgs++;
	return 0;
}

// One step of the master's handshake; ack is null for the start.
int
kvr_sdrl_primary_init_sm(kvsock *k, const kvr_sdrl_ack *ack, uint8_t subtype)
{
	// Each step sends at most one message and then waits for its acknowledgement, which must name
	// the message type the current state expects. The path is parameters, receive buffer, send
	// buffer, and then the report that this layer is ready.
	const char *fn = "kvr_sdrl_primary_init_sm";
	// A socket that is no longer, or not yet, in setup is refused without unreplicating it, so a
	// late handshake acknowledgement cannot end replication that is already running.
	if (!(k->kvs_sv.kvr_flags & KVS_PRI)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: state is not init primary\n", fn);
		return EINVAL;
	}
	int error = 0;
	uint8_t st = k->kvs_sdrl_state;
	// Logs and yields the error; each caller still has to store it and leave the switch, so that
	// the common failure path below runs.
	auto mismatch = [&] {
		kvr_log(LOG_ERR, "%s: type (%d) state (%d) mismatch\n", fn, subtype, st);
		return EOPNOTSUPP;
	};
	if (ack != nullptr && ack->rej != KVR_SDRL_ACCEPT) {
		// The backup could not take a handshake message: carrying on
		// would leave its twin without the socket's state.
		kvr_log(LOG_ERR, "%s: Reject (handle 0x%llx, seq %d , rej %d)\n", fn,
		    ull(k->kvs_entry.handle), int(ack->seq), ack->rej);
		error = ECANCELED;
	} else {
		switch (st) {
		case KVR_SDRL_ST_NONE:
			if (ack != nullptr) {
				error = mismatch();
				break;
			}
			count(KVR_SDRL_STAT_HANDSHAKES);
			k->kvs_hs_off = 0;
			if ((error = send_params(k)) != 0)
				kvr_log(LOG_ERR, "%s: sockparms build/send failed %d\n", fn, error);
			else
				k->kvs_sdrl_state = KVR_SDRL_ST_PARAMS_SENT;
			break;
		case KVR_SDRL_ST_PARAMS_SENT:
			if (ack == nullptr || subtype != KVR_SDRL_HANDSHAKE_PARAMS) {
				error = mismatch();
				break;
			}
			// State and position are set before the call, since kvr_sdrl_handshake_data chooses
			// its buffer from them.
			k->kvs_sdrl_state = KVR_SDRL_ST_RCV_DATA;
			k->kvs_hs_off = 0;
			error = kvr_sdrl_handshake_data(k);
			break;
		case KVR_SDRL_ST_RCV_DATA:
			if (ack == nullptr || subtype != KVR_SDRL_RCV_DATA_REPLICATE) {
				error = mismatch();
				break;
			}
			// The last receive piece has been acknowledged, so the same step goes on to send the
			// first piece of the send buffer, starting at 0. Otherwise the state stays and the
			// next receive piece goes out.
			if (!(k->kvs_sv.kvr_flags & KVS_MORE_HS)) {
				k->kvs_hs_off = 0;
				k->kvs_sdrl_state = KVR_SDRL_ST_SND_DATA;
			}
			error = kvr_sdrl_handshake_data(k);
			break;
		case KVR_SDRL_ST_SND_DATA:
			if (ack == nullptr || subtype != KVR_SDRL_SND_DATA_REPLICATE) {
				error = mismatch();
				break;
			}
			if (k->kvs_sv.kvr_flags & KVS_MORE_HS) {
				error = kvr_sdrl_handshake_data(k);
				break;
			}
			k->kvs_hs_off = 0;
			kvr_log(LOG_DEBUG, "%s: SDRL init handshake over for 0x%llx\n", fn,
			    ull(k->kvs_entry.handle));
			// The state is left at KVR_SDRL_ST_SND_DATA on purpose: kvr_sdrl_repl_functional
			// accepts a primary only from there.
			kvr_iha_sdrl_pri_initialized(k);
			break;
		default:
			kvr_log(LOG_ERR, "%s: Unknown init state %d\n", fn, st);
			error = EINVAL;
		}
	}
	// Any failed step ends the attempt as a whole; nothing is retried at this level.
	if (error != 0) {
		count(KVR_SDRL_STAT_HANDSHAKE_FAILS);
		kvr_log(LOG_ERR, "%s: failed error %d\n", fn, error);
		(void)kvr_unreplicate(k, R_INIT_SM, "kvr_sdrl_primary_init_sm");
	}
	return error;
}

int
kvr_sdrl_recv_replication_ack(kvsock *k, const kvr_sdrl_ack &a)
{
	const char *fn = "kvr_sdrl_recv_replication_ack";
	// Except for a first throttle notice, an acknowledgement must be for the oldest held record.
	// Any error set below ends replication, and unreplicating a replicating primary gives the
	// protocol whatever is still held.
	int error = 0, reason = 0;
	uint16_t f = k->kvs_sv.kvr_flags;
	if (!(f & KVS_PRI_REPL) || !(f & KVS_ACTIVE)) {
		kvr_log(LOG_DEBUG, "%s: Incorrect socket state 0x%x\n", fn, unsigned(f));
		error = EFTYPE;
		reason = !(f & KVS_PRI_REPL) ? R_NOT_REPL : R_NOT_ACTIVE;
	} else if (a.rej == KVR_SDRL_REJ_THROTTLE) {
		// The first notice only marks the socket. The refused record and those after it stay held
		// until kvr_sdrl_pri_throttle_remove sends them again. A second notice while already
		// throttled is out of step and ends replication.
		if (f & KVS_THROTTLED) {
			kvr_log(LOG_ERR, "%s: Already in throttle state..handle 0x%llx, ack no. (%d)\n",
			    fn, ull(k->kvs_entry.handle), int(a.seq));
			error = EINVAL;
			reason = R_THROTTLE;
		} else {
			k->kvs_sv.kvr_flags |= KVS_THROTTLED;
			k->kvs_throttle_periods = 0;
			count(KVR_SDRL_STAT_THROTTLES);
			k->kvs_st_throttle++;
			kvr_log(LOG_DEBUG, "%s: Moving to throttle state..handle 0x%llx,ack no. (%d)\n",
			    fn, ull(k->kvs_entry.handle), int(a.seq));
			return 0;
		}
	} else {
		// The space the peer reports is taken only from a newer report, so one that arrives late
		// cannot put back an outdated value.
		if (seq_newer(a.flowseq, k->kvs_flowseq)) {
			k->kvs_flowseq = a.flowseq;
			k->kvs_peer_rcvspace = uint32_t(a.rcvspace);
			k->kvs_peer_space_known = true;
		}
		// The head is only looked at here and stays in the buffer until its number has been
		// compared. A held record begins with the same header that was sent.
		mbuf *first = k->kvs_held.sb_mb;
		kvr_sdrl_repl held = {};
		if (first != nullptr)
			kvr_sdrl_repl_get(mtod<const kvr_sdrl_repl_wire *>(first), &held);
		if (first == nullptr) {
			kvr_log(LOG_ERR, "%s: Sockbuf empty!!\n", fn);
			error = ENOENT;
			// Records are acknowledged one by one in the order sent. With 5, 6 and 7 held, only an
			// acknowledgement of 5 is accepted; one for 6 ends replication, and all three then go
			// to the protocol in order.
			reason = R_EMPTY;
		} else if (held.seq != a.seq) {
			kvr_log(LOG_ERR, "%s: Seq no. mismatch (msg: %d, ack %d)\n", fn, int(held.seq),
			    int(a.seq));
			error = EADDRNOTAVAIL;
			reason = R_SEQ_MISMATCH;
		} else {
			count(KVR_SDRL_STAT_ACKS);
			k->kvs_st_acked++;
			k->kvs_acked = a.seq;
			k->kvs_sv.kvr_flags &= ~KVS_ACK_WAIT;
			// A rejected record is not taken out here, so it is still at the head when
			// unreplicating hands the held records to the protocol.
			if (a.rej != KVR_SDRL_ACCEPT) {
				kvr_log(LOG_ERR, "%s: Reject (handle 0x%llx, seq %d , rej %d)\n", fn,
				    ull(k->kvs_entry.handle), int(a.seq), a.rej);
				error = ECANCELED;
				reason = R_REJECT;
			} else {
				int rerr = 0;
				if ((error = reinject_first(k, &rerr)) != 0) {
					kvr_log(LOG_ERR, "%s: Failed to get canonical record (%d)\n", fn,
					    error);
					reason = R_GETRECORD;
				} else if (rerr != 0) {
					// The record has left the buffer even though the protocol refused it.
					// Replication stops because the backup has already accepted data that did not
					// go out here.
					kvr_log(LOG_ERR, "%s: reinject error (%d)\n", fn, rerr);
					error = rerr;
					reason = R_REINJECT;
				}
				// Room in the held-record buffer: writers may go on.
				if (k->kvs_so != nullptr) {
					SOCKBUF_LOCK(&k->kvs_so->so_snd);
					sowwakeup_locked(k->kvs_so);
				}
			}
		}
	}
	if (error != 0)
		(void)kvr_unreplicate(k, reason, " kvr_sdrl_recv_replication_ack ");
	return error;
}

int
kvr_sdrl_pri_throttle_remove(kvsock *k)
{
	const char *fn = "kvr_sdrl_pri_throttle_remove";
	int error = 0, sent = 0;
	// A release for a socket that is not throttled is treated as a broken exchange and ends
	// replication, as the other errors here do.
	if (!(k->kvs_sv.kvr_flags & KVS_THROTTLED)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Incorrect state 0x%x,handle 0x%llx \n", fn,
			    unsigned(k->kvs_sv.kvr_flags), ull(k->kvs_entry.handle));
		error = EINVAL;
	} else {
		sockbuf *sb = &k->kvs_held;
		mbuf *rec;
		{
			mtx_guard g(&sb->sb_mtx);
			rec = sb->sb_mb;
		}
		if (rec == nullptr)
			kvr_log(LOG_DEBUG, "%s: sr_repl sockbuf is emptyhandle 0x%llx !!!\n", fn,
			    ull(k->kvs_entry.handle));
		// The records sent again get a whole period of their own: the
		// timer that counted the throttled periods is stopped, so the
		// first of them arms it afresh, awaiting an acknowledgement.
		(void)callout_stop(&k->kvs_sdrl_timer);
		for (; rec != nullptr && error == 0; rec = rec->nextpkt) {
			// The records themselves stay held, because each one sent again will be acknowledged
			// again and is taken from the head then.
			mbuf *copy = m_copypacket(rec, M_DONTWAIT);
			if (copy == nullptr) {
				kvr_log(LOG_ERR, "%s: Could not copy record, handle 0x%llx\n", fn,
				    ull(k->kvs_entry.handle));
				error = ENOBUFS;
				break;
			}
			// The copy's header says where it goes and that it is sent again.
			auto *w = mtod<kvr_sdrl_repl_wire *>(copy);
			// The sequence number is kept as first sent, so the new acknowledgement matches the
			// held record. Only the handle and the retransmit flag change.
			kvr_sdrl_repl r;
			kvr_sdrl_repl_get(w, &r);
			r.handle = k->kvs_peer_handle;
			r.sdflags |= KVR_SDRL_F_RETRANSMIT;
			// A packet copy can share storage with the held record, and rewriting the header in
			// shared storage would change the held one too. Such a copy is given up and
			// replication ends.
			if (!m_writable(copy)) {
				m_freem(copy);
				error = ENOBUFS;
				break;
			}
			kvr_sdrl_repl_put(w, KVR_SDRL_RECORD_REPLICATE, r);
			uint32_t len = KVR_SDRL_REPL_LEN + r.alen + r.clen + r.dlen;
			m_pkthdr(copy).len = int(len);
			if ((error = kvr_sdrl_send_msg(k, copy, KVR_SDRL_RECORD_REPLICATE, len)) != 0) {
				kvr_log(LOG_ERR, "%s: Could not send record, handle 0x%llx err %d\n", fn,
				    ull(k->kvs_entry.handle), error);
				break;
			}
			sent++;
		}
	}
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: failed error %d\n", fn, error);
		(void)kvr_unreplicate(k, R_THROTTLE, "kvr_sdrl_pri_throttle_remove");
		return error;
	}
	// The throttle mark goes only after the whole held queue has been sent again; a failure
	// halfway leaves through the error path above.
	k->kvs_sv.kvr_flags &= ~KVS_THROTTLED;
	k->kvs_throttle_periods = 0;
	if (k->kvs_so != nullptr) {
		SOCKBUF_LOCK(&k->kvs_so->so_snd);
		sowwakeup_locked(k->kvs_so);
	}
	kvr_log(LOG_DEBUG, "%s: handle 0x%llx, removed throttle..retransmitted %d\n", fn,
	    ull(k->kvs_entry.handle), sent);
	return 0;
}

// Gives every held record to the protocol and takes the record back to a
// registered, not replicating primary.
int
kvr_sdrl_unreplicate_primary(kvsock *k, int error)
{
	const char *fn = "kvr_sdrl_unreplicate_primary";
	uint16_t f = k->kvs_sv.kvr_flags;
	int reinjected = 0;
	// A socket still in setup has KVS_PRI and should hold nothing, so there is nothing to hand
	// over. Only a replicating one has records to drain.
	if (f & KVS_PRI) {
		if (k->kvs_held.sb_mb != nullptr)
			kvr_log(LOG_ERR, "%s: Repl buffer not empty in init state!!\n", fn);
	} else if (f & KVS_PRI_REPL) {
		for (;;) {
			int rerr = 0;
			// The loop ends when the buffer is empty or a record cannot be taken apart. A refusal
			// by the protocol is only logged, so one bad record does not keep back those behind
			// it.
			int e = reinject_first(k, &rerr);
			if (e == ENOENT)
				break;
			if (e != 0) {
				kvr_log(LOG_ERR, "%s: getrecord error %d\n", fn, e);
				break;
			}
			if (rerr != 0)
				kvr_log(LOG_ERR, "%s: reinject error (%d)\n", fn, rerr);
			reinjected++;
		}
	} else {
		kvr_log(LOG_ERR, "%s: Unexpected state handle 0x%llx\n", fn,
		    ull(k->kvs_entry.handle));
		return EINVAL;
	}
	kvr_log(LOG_INFO, "Unreplicated handle 0x%llx, error %d, reinject %d\n",
	    ull(k->kvs_entry.handle), error, reinjected);
	(void)callout_stop(&k->kvs_sdrl_timer);
	(void)callout_stop(&k->kvs_init_timer);
	// A plain assignment, so the throttle, acknowledgement-wait, half-duplex and active marks all
	// go at once. From here on replicate_hook sends writes straight to the protocol.
	k->kvs_sv.kvr_flags = KVS_PRI;
	k->kvs_sdrl_state = KVR_SDRL_ST_NONE;
	k->kvs_hs_off = 0;
	// After a full drain there is nothing left to flush; this matters when the loop stopped early
	// or records were found during setup.
	kvr_sdrl_held_flush(k);
	// Readers and writers asleep on the socket are both woken, so that they look again at a state
	// that no longer depends on the backup.
	if (socket *so = k->kvs_so; so != nullptr) {
		SOCKBUF_LOCK(&so->so_rcv);
		sorwakeup_locked(so);
		SOCKBUF_LOCK(&so->so_snd);
		sowwakeup_locked(so);
	}
	count(KVR_SDRL_STAT_UNREPLS);
	return 0;
}

int
replicate_hook(socket *so, int flags, mbuf *data, sockaddr *addr, mbuf *control, thread *td)
{
	// The flag is tested on each write, so a socket falls back to the plain protocol send as soon
	// as it stops replicating, without the hook being removed.
	kvsock *k = kvsock_of(so->so_kvr);
	if (k == nullptr || !(k->kvs_sv.kvr_flags & KVS_PRI_REPL))
		return so->so_proto->pr_usrreqs->pru_send(so, flags, data, addr, control, td);
	return kvr_sdrl_replicate(k, flags, data, addr, control, td);
}

} // namespace

int
kvr_sdrl_handle_lookup(kvr_handle h, kvsock **k, const char *fn)
{
	// EIDRM is passed on without a log line, and kvr_sdrl_recv_msg turns it into success. Other
	// failures are logged only as often as the limiter allows.
	int error = kvr_sys_handle_lookup(&h, k);
	if (error != 0 && error != EIDRM && kvr_log_refusal_allowed())
		kvr_log(LOG_ERR, "%s: No socket for handle 0x%llx\n", fn, ull(h));
	return error;
}

int
kvr_sdrl_send_msg(kvsock *k, mbuf *m, uint8_t subtype, uint32_t len)
{
	// The message is taken over by this function, so a subtype outside the range frees it here.
	// The test relies on the subtypes being numbered without a break between these two names.
	if (subtype < KVR_SDRL_RECORD_REPLICATE || subtype > KVR_SDRL_HANDSHAKE_PARAMS) {
		m_freem(m);
		return EINVAL;
	}
	int error = kvr_ipc_msg_send(m, KVR_IPC_SDRL, subtype, len, 0);
	// Only a result above zero counts as a failure; zero and below go on as sent.
	if (error > 0) {
		kvr_log(LOG_ERR, "%s: KKCM send failed %d\n", "kvr_sdrl_send_msg", error);
		return error;
	}
	count(KVR_SDRL_STAT_MSGS_SENT);
	// Only records start the acknowledgement timer; handshake messages do not, nor does a message
	// sent without a socket.
	if (subtype == KVR_SDRL_RECORD_REPLICATE && k != nullptr)
		arm_ack_timer(k);
	return 0;
}

void
kvr_sdrl_init()
{
	// Registration comes first: if it fails, neither the layer's operations nor the socket hooks
	// are installed, and sockets keep using the plain protocol.
	if (kvr_kkcm_client_register(KKCM_CLIENT_SDRL, &sdrl_info) != 0)
		return;
	kvr_sdrl_ops = &sdrl_ops;
	kvr_hooks.replicate = replicate_hook;
	kvr_hooks.drain = kvr_sdrl_so_drain;
	kvr_sdrl_sec_install();
	kvr_log(LOG_INFO, "SDRL global state initialized\n");
}

void
kvr_sdrl_cleanup(int reason)
{
	// The transport is let go first, before the primaries are taken back one at a time.
	kvr_kkcm_client_unregister(KKCM_CLIENT_SDRL);
	// kvr_sdrl_primary_cleanup: every primary setting up or replicating
	// goes on unreplicated, its held records to the protocol.
	kvsock *next;
	for (kvsock *k = prirepsocklist.first(); k != nullptr; k = next) {
		// The successor is fetched before the call, so the walk does not rely on k's links
		// afterwards.
		next = prilist_head::next(k);
		if ((k->kvs_sv.kvr_flags & (KVS_PRI | KVS_ACTIVE)) &&
		    k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_UNINITIALIZED)
			(void)kvr_unreplicate(k, R_CLEANUP, "KKCM Cleanup");
	}
	kvr_log(LOG_DEBUG, "%s: Cleanup Reason %d\n", "kvr_sdrl_cleanup", reason);
}

int
kvr_sdrl_replicate(kvsock *k, int flags, mbuf *data, sockaddr *addr, mbuf *control,
    thread *td)
{
	// On success the data and control now belong to the held-record buffer. On failure they go
	// straight to the protocol, so in neither case does the caller get them back, and an error met
	// here is not what the writer sees.
	const char *fn = "kvr_sdrl_replicate";
	socket *so = k->kvs_so;
	kvr_log(LOG_DEBUG, "SDRL(%s), sock type %d, flags %x, data len %d\n", fn, so->so_type,
	    unsigned(flags), chain_len(data));
	int error = 0, reason = 0;
	sockaddr_in6 peer;
	sockaddr *a = addr;
	mbuf *msg = nullptr, *held = nullptr;
	kvr_sdrl_repl r = {};
	// This and the checks below do not refuse the write. They end replication for the socket, and
	// the protocol then judges the write itself.
	if ((so->so_proto->pr_flags & PR_CONNREQUIRED) && !(so->so_state & SS_ISCONNECTED)) {
		error = ENXIO;
		reason = R_NOT_CONNECTED;
	} else if (flags & PRUS_MORETOCOME) {
		error = EPERM;
		reason = R_MORE_TO_COME;
	} else if (a == nullptr && so->so_type == SOCK_DGRAM &&
	    (error = peer_address(so, &peer, &reason)) == 0) {
		// Only a successful lookup gets here; a failed one has left its error and reason set in
		// the condition above. The address lives on this stack, which is enough because
		// repl_header copies it.
		a = reinterpret_cast<sockaddr *>(&peer);
	}
	if (error == 0 && a != nullptr && a->sa_len > KVR_SDRL_MAX_ADDR) {
		error = ENOSPC;
		reason = R_ADDR_TOO_LONG;
	}
	if (error == 0) {
		r.handle = k->kvs_peer_handle;
		// The number is only provisional and is stored in the socket once the message has been
		// sent, so a failed send uses none up. The first record after the handshake is number 1.
		r.seq = k->kvs_seq + 1;
		r.prflags = uint16_t(flags);
		r.sdflags = (so->so_options & SO_DONTROUTE) ? KVR_SDRL_F_DONTROUTE : 0;
		r.alen = a != nullptr ? a->sa_len : 0;
		r.clen = uint32_t(chain_len(control));
		r.dlen = uint32_t(chain_len(data));
		// Two headers with the same contents are made: one leads a full copy for the backup, the
		// other will lead the caller's original chains in the held buffer. Both are built before
		// sending, so a shortage of memory shows up while nothing has gone out.
		msg = repl_message(KVR_SDRL_RECORD_REPLICATE, r, a, control, data);
		held = repl_header(KVR_SDRL_RECORD_REPLICATE, r, a);
		if (msg == nullptr || held == nullptr) {
			error = ENOBUFS;
			reason = R_SEND;
		}
	}
	if (error == 0) {
		uint32_t len = KVR_SDRL_REPL_LEN + r.alen + r.clen + r.dlen;
		error = kvr_sdrl_send_msg(k, msg, KVR_SDRL_RECORD_REPLICATE, len);
		// The send has consumed the message, also on failure; clearing the pointer keeps the
		// cleanup below from freeing it a second time.
		msg = nullptr;
		if (error != 0) {
			kvr_log(LOG_ERR, "%s: send failed %d\n", fn, error);
			reason = R_SEND;
		}
	}
	if (error == 0) {
		k->kvs_seq = r.seq;
		// If the buffer has no room, the header, control and data are still ours: the header is
		// freed below and the other two are reinjected.
		if ((error = kvr_sdrl_appendrecord(&k->kvs_held, held, control, data)) != 0) {
			reason = R_HELD_FULL;
		} else {
			kvr_sdrl_reserve_add(k, int32_t(r.clen + r.dlen));
			count(KVR_SDRL_STAT_REPLS);
			k->kvs_st_repl++;
			return 0;
		}
	}
	if (msg != nullptr)
		m_freem(msg);
	if (held != nullptr)
		m_freem(held);
	count(KVR_SDRL_STAT_REPL_FAILS);
	kvr_log(LOG_ERR, "Replication failed - %d \n", error);
	// Unreplicating gives the records held before this one to the
	// protocol; this one follows them, so the stream keeps its order. The
	// writer is told what became of its record, not why replication ended:
	// an error for a record that went out would have it written twice.
	(void)kvr_unreplicate(k, reason, "Replication Failed");
	// With records 8 and 9 held and 10 failing, the protocol sees 8, 9, 10. The writer's own
	// thread is passed, as it is waiting in this call, along with the address it gave and not the
	// one looked up.
	int rerr = kvr_sdrl_reinject(so, flags, r.sdflags, data, addr, control, td);
	if (rerr != 0)
		kvr_log(LOG_ERR, "Post %d reperror, reinject failed", error);
	return rerr;
}

int
kvr_sdrl_setup_primary(socket *so, kvr_handle *handle, thread *td, kvsock **out)
{
	const char *fn = "kvr_sdrl_setup_primary";
	// One socket can carry only one replication record, whatever state the existing one is in.
	if (so->so_kvr != nullptr) {
		kvr_log(LOG_ERR, "%s: Socket already has replication setup (state 0x%x) \n", fn,
		    unsigned(so->so_kvr->kvr_flags));
		return EEXIST;
	}
	kvsock *k = kvsock_create(so, KVS_PRI | KVS_SETUP);
	// The socket does not point at the record yet, so destroying the record is enough to undo this
	// step.
	if (int error = kvr_sys_handle_alloc(k, handle); error != 0) {
		kvsock_destroy(k);
		return error;
	}
	k->kvs_td = td;
	so->so_kvr = &k->kvs_sv;
	// The packet layer holds the socket's packets from the handshake on.
	if (kvr_prl_running()) {
		if (int error = kvr_prl_create_socket(k); error != 0) {
			kvr_log(LOG_ERR, "%s: PRL setup failed %d\n", fn, error);
			// Undone in reverse order, with the socket's pointer cleared before the record it
			// points to is destroyed.
			so->so_kvr = nullptr;
			(void)kvr_sys_handle_free(handle);
			kvsock_destroy(k);
			return error;
		}
	}
	// Joining the list is the last step, so the failure paths above have nothing to unlink and
	// kvr_sdrl_cleanup does not meet a half-built record.
	prirepsocklist.insert_tail(k);
	count(KVR_SDRL_STAT_SETUPS);
	kvr_log(LOG_INFO, "%s: Done for socket 0x%x\n", fn, k->kvs_id);
	*out = k;
	return 0;
}

void
kvr_sdrl_so_teardown(socket *so, int notify)
{
	const char *fn = "kvr_sdrl_teardown";
	kvsock *k = kvsock_of(so->so_kvr);
	if (k == nullptr)
		return;
	count(KVR_SDRL_STAT_TEARDOWNS);
	if (kvs_is_secondary(k)) {
		// A secondary side with its own teardown does the whole job, including freeing the record,
		// so k is not touched after it.
		if (kvr_sdrl_sec != nullptr && kvr_sdrl_sec->teardown != nullptr) {
			kvr_sdrl_sec->teardown(k, notify);
			return;
		}
		if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_SEC_UNREPLICATED)
			(void)kvr_unreplicate(k, 0, "socket closed\n");
	} else if (k->kvs_sv.kvr_iha_state != KVR_IHA_ST_PRI_UNINITIALIZED) {
		// The socket is going away under its lock: its held records can
		// reach no protocol any more; the backup is told to let its
		// twin go.
		if (notify && k->kvs_peer_handle != kvr_handle_unknown_glob)
			(void)kvr_iha_pri_send_unrepl_msg(k, 1);
		// With the peer handle forgotten and the state back at uninitialized, the record no longer
		// counts as set up with the backup.
		k->kvs_peer_handle = kvr_handle_unknown_glob;
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_UNINITIALIZED;
	}
	// These records are dropped, unlike in kvr_sdrl_unreplicate_primary, where they go to the
	// protocol.
	kvr_sdrl_held_flush(k);
	(void)callout_stop(&k->kvs_sdrl_timer);
	// A null back link means the record is on no list, and removing it would write through that
	// null pointer.
	if (kvs_is_primary(k) && (k->kvs_link.tqe_prev != nullptr))
		prirepsocklist.remove(k);
	// The links in both directions are cut before the record is destroyed, so the socket is not
	// left pointing at freed memory.
	so->so_kvr = nullptr;
	k->kvs_so = nullptr;
	// The handle is copied out, because the free call takes a pointer to it. A zero handle, or a
	// table that is gone, leaves nothing to release.
	kvr_handle h = k->kvs_entry.handle;
	if (kvr_handles.table != nullptr && h != 0 && kvr_sys_handle_free(&h) != 0) {
		count(KVR_SDRL_STAT_TEARDOWN_FAILS);
		kvr_log(LOG_ERR, "%s: error %d\n", fn, EINVAL);
	}
	kvsock_destroy(k);
}

int
kvr_sdrl_pri_half_duplex(kvsock *k)
{
	if (!kvs_is_primary(k) || k->kvs_so == nullptr || k->kvs_so->so_type != SOCK_DGRAM)
		return EINVAL;
	// The mark lasts only until replication ends: kvr_sdrl_unreplicate_primary resets the flags to
	// KVS_PRI, so it has to be set again after that.
	k->kvs_sv.kvr_flags |= KVS_HALF_DUPLEX;
	return 0;
}

int
kvr_sdrl_pri_initialize(kvsock *k)
{
	// The machine accepts a null acknowledgement only in this state, and takes it as the order to
	// send the parameters.
	k->kvs_sdrl_state = KVR_SDRL_ST_NONE;
	return kvr_sdrl_primary_init_sm(k, nullptr, 0);
}

int
kvr_sdrl_repl_functional(kvsock *k)
{
	uint16_t f = k->kvs_sv.kvr_flags;
	// A primary is let through only from the last handshake state, so one whose buffers were not
	// handed over is refused with EPERM.
	if ((f & KVS_PRI) && k->kvs_sdrl_state == KVR_SDRL_ST_SND_DATA) {
		// The setup flag and the replicating flags change in a single store. From then on writes
		// go through kvr_sdrl_replicate, and handshake steps are refused.
		k->kvs_sv.kvr_flags = uint16_t((f & ~KVS_PRI) | KVS_PRI_REPL | KVS_ACTIVE);
		k->kvs_sdrl_state = KVR_SDRL_ST_REPLICATING;
		// Equal counters mean that nothing is outstanding, which is how kvr_sdrl_int_timeout reads
		// them.
		k->kvs_seq = k->kvs_acked = 0;
		return 0;
	}
	// The switch is driven by the receive side of the pair and carries its sibling along, if there
	// is one, so both halves start replicating together.
	if ((f & KVS_SEC) && (f & KVS_RCV_SNOOP) && k->kvs_sdrl_state == KVR_SDRL_SEC_ST_SND_DATA) {
		kvsock *pair[2] = {k, k->kvs_sibling};
		for (kvsock *s : pair) {
			if (s == nullptr)
				continue;
			s->kvs_sv.kvr_flags = uint16_t((s->kvs_sv.kvr_flags & ~KVS_SEC) | KVS_SEC_REPL |
			    KVS_ACTIVE);
			s->kvs_sdrl_state = KVR_SDRL_ST_REPLICATING;
		}
		return 0;
	}
	return EPERM;
}

int
kvr_sdrl_unrepl_socket(kvsock *k, int error)
{
	const char *fn = "kvr_sdrl_unreplicate";
	kvr_log(LOG_INFO, "%s: Unreplicate error %d on handle 0x%llx\n", fn, error,
	    ull(k->kvs_entry.handle));
	int e;
	// The role decides who does the work. A secondary without installed operations has nothing to
	// undo here and counts as success.
	if (kvs_is_primary(k))
		e = kvr_sdrl_unreplicate_primary(k, error);
	else if (kvr_sdrl_sec != nullptr && kvr_sdrl_sec->unreplicate != nullptr)
		e = kvr_sdrl_sec->unreplicate(k, error);
	else
		e = 0;
	if (e != 0) {
		count(KVR_SDRL_STAT_UNREPL_FAILS);
		kvr_log(LOG_ERR, "%s: error %d\n", fn, e);
	}
	return e;
}

void
kvr_sdrl_int_timeout(void *arg)
{
	auto *k = static_cast<kvsock *>(arg);
	// The throttle case comes first, since a missing acknowledgement is expected then. The count
	// starts at zero when the throttle begins: the first firing makes it 1 and runs another
	// period, the second makes it 2 and ends replication.
	if (k->kvs_sv.kvr_flags & KVS_THROTTLED) {
		// A backup whose daemon has stopped reading must not hold the
		// session back for ever: past the acknowledgement limit the
		// throttle ends replication like a missing acknowledgement.
		if (++k->kvs_throttle_periods >= 2) {
			count(KVR_SDRL_STAT_TIMEOUTS);
			kvr_log(LOG_ERR, "Timeout, handle 0x%llx (ack %d seq %d)\n",
			    ull(k->kvs_entry.handle), int(k->kvs_acked), int(k->kvs_seq));
			(void)kvr_unreplicate(k, R_TIMEOUT, "Throttle timeout");
			return;
		}
		kvr_log(LOG_DEBUG, "%s: Throttled handle 0x%llx, skipping timeout..\n",
		    "kvr_sdrl_int_timeout", ull(k->kvs_entry.handle));
		(void)callout_reset(&k->kvs_sdrl_timer, KVR_SDRL_ACK_TIMEOUT * hz,
		    kvr_sdrl_int_timeout, k);
		return;
	}
	// The socket stopped replicating before the timer ran, so the timer simply lapses.
	if (!(k->kvs_sv.kvr_flags & KVS_PRI_REPL))
		return;
	// The flag is still set, so no acknowledgement came in during the whole period.
	if (k->kvs_sv.kvr_flags & KVS_ACK_WAIT) {
		count(KVR_SDRL_STAT_TIMEOUTS);
		kvr_log(LOG_ERR, "Timeout, handle 0x%llx (ack %d seq %d)\n", ull(k->kvs_entry.handle),
		    int(k->kvs_acked), int(k->kvs_seq));
		(void)kvr_unreplicate(k, R_TIMEOUT, "Timeout");
		return;
	}
	// Something was acknowledged, but records are still out. With 1 to 3 sent and 2 acknowledged,
	// the flag is set and one more period runs; if 3 stays unanswered, the next firing ends
	// replication. With equal counters the timer stays off until the next record arms it.
	if (k->kvs_acked != k->kvs_seq) {
		k->kvs_sv.kvr_flags |= KVS_ACK_WAIT;
		(void)callout_reset(&k->kvs_sdrl_timer, KVR_SDRL_ACK_TIMEOUT * hz,
		    kvr_sdrl_int_timeout, k);
	}
}

int
kvr_sdrl_recv_msg(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len)
{
	const char *fn = "kvr_sdrl_recv_msg";
	// The message is owned here from the start. Wherever it is freed or handed on, m is set to
	// null, and the free at the end covers the remaining paths.
	int error = 0;
	// The least size depends on the subtype, and the checks below make sure that many bytes exist
	// and lie in the first mbuf before any field is read.
	uint32_t need = subtype == KVR_SDRL_ACK ? KVR_SDRL_ACK_LEN :
	    subtype == KVR_SDRL_HANDSHAKE_PARAMS ? KVR_SDRL_PARAMS_LEN : KVR_SDRL_REPL_LEN;
	count(KVR_SDRL_STAT_MSGS_RECEIVED);
	kvr_log(LOG_DEBUG, "\n%s: SDRL recv'ed message as follows-\n", fn);
	kvr_mbuf_print(m);
	if (type != KVR_IPC_SDRL) {
		error = EINVAL;
	} else if (subtype < KVR_SDRL_RECORD_REPLICATE || subtype > KVR_SDRL_HANDSHAKE_PARAMS) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Unknown message type %d\n", fn, subtype);
		error = EOPNOTSUPP;
	} else if (len < need || m_pkthdr(m).len < int(len)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: msg too small, subtype %d, size %d\n", fn, subtype,
			    int(len));
		error = EINVAL;
	} else if (m->len < int(need) && (m = m_pullup(m, int(need))) == nullptr) {
		// m_pullup has already freed the chain when it fails, and m is null, so the free at the
		// end is skipped.
		kvr_log(LOG_ERR, "%s: m_pullup failed (%d)\n", fn, ENOBUFS);
		error = ENOBUFS;
	} else if (subtype == KVR_SDRL_ACK) {
		kvr_sdrl_ack a;
		// The fields are copied out so the mbuf can be freed before the acknowledgement is acted
		// on.
		kvr_sdrl_ack_get(mtod<const kvr_sdrl_ack_wire *>(m), &a);
		m_freem(m);
		m = nullptr;
		kvsock *k;
		if ((error = kvr_sdrl_handle_lookup(a.handle, &k, fn)) == EIDRM) {
			// A removed handle is no failure: the socket went away while the acknowledgement was
			// under way.
			error = 0;
		} else if (error != 0) {
		} else if (!kvs_is_primary(k)) {
			if (kvr_log_refusal_allowed())
				kvr_log(LOG_ERR, "%s: Incorrect msg, type %d subtype %d, acktype %d\n", fn,
				    type, subtype, a.acktype);
			error = EINVAL;
		} else {
			// The type here is that of the message being answered, not of this message. It
			// separates acknowledgements of records, those that drive the handshake, and the end
			// of a throttle.
			switch (a.acktype) {
			case KVR_SDRL_RECORD_REPLICATE:
				error = kvr_sdrl_recv_replication_ack(k, a);
				break;
			case KVR_SDRL_RCV_DATA_REPLICATE:
			case KVR_SDRL_SND_DATA_REPLICATE:
			case KVR_SDRL_HANDSHAKE_PARAMS:
				error = kvr_sdrl_primary_init_sm(k, &a, a.acktype);
				break;
			case KVR_SDRL_PRI_THROTTLE_REMOVE:
				error = kvr_sdrl_pri_throttle_remove(k);
				break;
			default:
				if (kvr_log_refusal_allowed())
					kvr_log(LOG_ERR, "%s: Unknown ack type %d\n", fn, a.acktype);
				error = EOPNOTSUPP;
			}
		}
	} else if (kvr_sdrl_sec == nullptr) {
		// This engine keeps no twins yet.
		error = EOPNOTSUPP;
	} else if (subtype == KVR_SDRL_RECORD_REPLICATE) {
		// The receiver takes the message over and finds the socket itself, so no lookup is done
		// here.
		error = kvr_sdrl_sec->recv_record(m, len);
		m = nullptr;
	} else {
		// The handle is read through the record layout for the parameters message too, which
		// relies on both layouts keeping it in the same place.
		kvr_handle h = be64_get(mtod<const kvr_sdrl_repl_wire *>(m)->handle);
		kvsock *k;
		if ((error = kvr_sdrl_handle_lookup(h, &k, fn)) == EIDRM) {
			error = 0;
		} else if (error == 0) {
			// Only a successful lookup hands the message over; otherwise it is still ours and is
			// freed below.
			error = kvr_sdrl_sec->recv_handshake(k, m, subtype, len);
			m = nullptr;
		}
	}
	if (m != nullptr)
		m_freem(m);
	if (error != 0)
		count(KVR_SDRL_STAT_MSGS_FAILED);
	return error;
}

SYSCTL_INT(_net_kvr, OID_AUTO, sdrl_dump_data, CTLFLAG_RW, &kvr_sdrl_dump_data, 0,
    "Dump data in SDRL layer");

} // namespace kernel
