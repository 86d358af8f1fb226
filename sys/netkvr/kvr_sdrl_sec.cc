// The data layer on the backup engine: a replicated session is a pair of
// snoop sockets. The receive snoop socket is the twin that can carry the
// connection on after a switchover: the master's records go to its send
// buffer. The send snoop socket gets a copy of each record, so that the
// backup's daemon reads both directions. A daemon reading too slowly
// throttles the master instead of ending replication.

#include "netkvr/kvr_sdrl.h"

#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_prl.h"
#include "netkvr/kvr_psrm.h"
#include "netkvr/kvr_stats.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Taken in whole hundreds by scaled(), so 250 multiplies by 2 just as 200 does. The sysctl handler
// raises lower values to 100, since 99 / 100 would give a factor of 0.
int kvr_sdrl_sb_percent_scale = 200;
// Zero leaves the twin's send buffer sized from the master's own limit; another value replaces
// that size, still cut to sb_max_adj.
int kvr_sdrl_tcp_unacked_size;
// When zero, stream handshake data enters the socket buffer as the received chain itself, and the
// snoop socket's copy of a stream record shares its storage with the twin's.
int kvr_sdrl_sec_data_copy = 1;

namespace {

using seclist_head = tailq_head<kvsock, &kvsock::kvs_link>;
// An empty tail queue needs its last pointer aimed at its own first pointer, so the list works
// before any init code runs. Both halves of a pair are linked here.
seclist_head secrepsocklist = {nullptr, &secrepsocklist.tqh_first};

// The reasons a pair stops replicating.
enum : int { R_SEC_INIT_SM = 66, R_SEC_RECV = 67 };

// Reject codes of the backup's acknowledgements.
enum : uint8_t {
	// These travel to the master in the acknowledgement's rej field, beside KVR_SDRL_ACCEPT and
	// KVR_SDRL_REJ_THROTTLE, so a new code must differ from those two as well.
	REJ_SEQ = 1,
	REJ_NO_SOCKET = 2,
	REJ_ADDR_CONTROL = 3,
	REJ_NO_ROOM = 4,
	REJ_OTHER = 5,
};

// Control data is copied into one plain mbuf, so a longer clen is refused before that copy is
// made.
constexpr uint32_t MAX_CONTROL = 232;

unsigned long long
ull(kvr_handle h)
{
	return (unsigned long long)h;
}

// Both halves of a pair are secondary records, so the receive flag is what tells them apart.
// Functions that accept either half use this to decide whether to step to kvs_sibling.
bool
is_twin(const kvsock *k)
{
	return kvs_is_secondary(k) && (k->kvs_sv.kvr_flags & KVS_RCV_SNOOP);
}

// What a replication message carries, checked against its own length.
struct sec_msg {
	kvr_sdrl_repl r;
	alignas(4) uint8_t addr_buf[KVR_SDRL_MAX_ADDR + 1];	// the longest a record may carry
	// Points into addr_buf of this same struct, or is null when alen is 0. It is good only while
	// the struct lives, and a copied struct would still point into the first one.
	const sockaddr *addr;
	mbuf *control;		// built, or null
	mbuf *data;		// the message's chain from the data on, or null
};

// Splits a replication message: 0, or 22 for lengths that disagree with
// the message, 55 without memory. Takes the chain.
int
take_apart(mbuf *m, uint32_t len, sec_msg *out, const char *fn)
{
	*out = {};
	// The header is read in place, so the first mbuf of the chain must hold all of it.
	kvr_sdrl_repl_get(mtod<const kvr_sdrl_repl_wire *>(m), &out->r);
	const kvr_sdrl_repl &r = out->r;
	// The first term is widened so that the whole sum runs in 64 bits: two lengths of 0x80000000
	// would cancel out in 32 bits and could pass the test below.
	uint64_t want = uint64_t(KVR_SDRL_REPL_LEN) + r.alen + r.clen + r.dlen;
	// The lengths must match the message exactly, with no spare bytes. An address may be absent,
	// but an alen of 1 is refused because a sockaddr starts with a length byte and a family byte.
	// The alen and clen limits protect the two fixed-size copies further down.
	if (want != len || m_pkthdr(m).len < int(len) || r.alen > sizeof out->addr_buf ||
	    (r.alen != 0 && r.alen < 2) || r.clen > MAX_CONTROL) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Invalid size minimum %zu got %d\n", fn,
			    size_t(KVR_SDRL_REPL_LEN), int(len));
		// The chain is consumed on failure too, so callers must not free it after an error.
		m_freem(m);
		return EINVAL;
	}
	if (r.alen != 0) {
		m_copydata(m, int(KVR_SDRL_REPL_LEN), int(r.alen), out->addr_buf);
		auto *sa = reinterpret_cast<sockaddr *>(out->addr_buf);
		// The length byte from the message is overwritten, so that code walking the sockaddr by
		// sa_len stays within the alen bytes copied here.
		sa->sa_len = uint8_t(r.alen);
		out->addr = sa;
	}
	if (r.clen != 0) {
		mbuf *c = m_get(M_DONTWAIT, MT_CONTROL);
		if (c == nullptr) {
			kvr_log(LOG_ERR, "%s: m_get failed for MT_CONTROL\n", fn);
			m_freem(m);
			return ENOBUFS;
		}
		// The message is laid out as header, address, control, data. With alen 16 and clen 24,
		// control starts 16 bytes after the header and data starts 40 bytes after it.
		m_copydata(m, int(KVR_SDRL_REPL_LEN + r.alen), int(r.clen), c->data);
		c->len = int(r.clen);
		out->control = c;
	}
	if (r.dlen != 0) {
		// Trimming comes last because the copies above count their offsets from the header. What
		// remains is the data alone, in the original chain, which the sec_msg now owns.
		m_adj(m, int(KVR_SDRL_REPL_LEN + r.alen + r.clen));
		out->data = m;
	} else {
		m_freem(m);
	}
	return 0;
}

// Frees what the message still owns. Whoever hands control or data to a socket buffer must null
// that pointer first, or the chain would be freed here while the buffer holds it.
void
free_msg(sec_msg *s)
{
	if (s->control != nullptr)
		m_freem(s->control);
	if (s->data != nullptr)
		m_freem(s->data);
	s->control = s->data = nullptr;
}

// A copy of the data the socket layer may keep: private when the setting
// asks for it, else shared storage.
mbuf *
data_copy(mbuf *m)
{
	// Either call can return null when memory is short, since neither waits.
	return kvr_sdrl_sec_data_copy ? m_dup(m, M_DONTWAIT) : m_copym(m, 0, M_COPYALL, M_DONTWAIT);
}

// Takes the buffer's lock itself, so call it without that lock held. The answer is a snapshot that
// may be stale on return, and it is signed because an overfull buffer can have negative space.
long
space_of(sockbuf *sb)
{
	mtx_guard g(&sb->sb_mtx);
	return sbspace(sb);
}

void
wake(socket *so)
{
	if (so == nullptr)
		return;
	// The wakeup calls release the buffer lock they are entered with, which is why no unlock
	// follows either of them.
	SOCKBUF_LOCK(&so->so_rcv);
	sorwakeup_locked(so);
	SOCKBUF_LOCK(&so->so_snd);
	sowwakeup_locked(so);
}

// Accepts either half of the pair. The message is addressed with the master's handle, while its
// flow fields come from the twin.
int
send_sec_ack(kvsock *k, uint8_t acktype, uint32_t seq, uint32_t dlen, uint8_t rej)
{
	const char *fn = "kvr_sdrl_repl_ack";
	kvr_sdrl_count(KVR_SDRL_STAT_ACKS);
	if (k->kvs_peer_handle == kvr_handle_unknown_glob) {
		// An unreplicated pair has no master to answer.
		kvr_log(LOG_DEBUG, "%s: Not sending ack for seq %d handle 0x%llx ORE handle unknown\n",
		    fn, int(seq), ull(k->kvs_entry.handle));
		// Reported as success, so a caller carries on as if the acknowledgement had gone out.
		return 0;
	}
	if (rej == KVR_SDRL_REJ_THROTTLE)
		kvr_log(LOG_DEBUG, "%s:sending Throttle for seq %d handle 0x%llx\n", fn, int(seq),
		    ull(k->kvs_entry.handle));
	else if (rej != KVR_SDRL_ACCEPT)
		kvr_log(LOG_ERR, "%s:sending a reject for seq %d handle 0x%llx\n", fn, int(seq),
		    ull(k->kvs_entry.handle));
	kvsock *twin = is_twin(k) ? k : k->kvs_sibling;
	kvr_sdrl_ack a = {};
	a.handle = k->kvs_peer_handle;
	a.acktype = acktype;
	a.rej = rej;
	a.seq = seq;
	a.dlen = dlen;
	// The acknowledgement doubles as a flow report: the twin's current flow sequence and the free
	// room in its receive buffer. Both stay 0 when there is no twin.
	if (twin != nullptr) {
		a.flowseq = twin->kvs_flowseq;
		twin->kvs_flowseq_sent = twin->kvs_flowseq;
		if (twin->kvs_so != nullptr)
			a.rcvspace = int32_t(space_of(&twin->kvs_so->so_rcv));
	}
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	kvr_sdrl_ack_put(mtod<kvr_sdrl_ack_wire *>(m), a);
	m->len = m_pkthdr(m).len = int(KVR_SDRL_ACK_LEN);
	return kvr_sdrl_send_msg(k, m, KVR_SDRL_ACK, KVR_SDRL_ACK_LEN);
}

u_long
scaled(uint32_t v)
{
	// The product is formed in 64 bits and then capped. At a scale of 200, 65536 becomes 131072,
	// unless sb_max_adj is smaller.
	uint64_t n = uint64_t(v) * uint64_t(kvr_sdrl_sb_percent_scale / 100);
	return n > sb_max_adj ? sb_max_adj : u_long(n);
}

// Unlike kvr_sdrl_set_data, this leaves the chain to the caller, which frees it whatever the
// result.
int
kvr_sdrl_set_params(kvsock *k, mbuf *m, uint32_t len)
{
	const char *fn = "kvr_sdrl_set_params";
	if (len < KVR_SDRL_PARAMS_LEN) {
		kvr_log(LOG_ERR, "%s: Invalid size minimum %zu got %d\n", fn,
		    size_t(KVR_SDRL_PARAMS_LEN), int(len));
		return EINVAL;
	}
	kvr_sdrl_params p;
	kvr_sdrl_params_get(mtod<const kvr_sdrl_params_wire *>(m), &p);
	socket *so = k->kvs_so, *snoop = k->kvs_sibling != nullptr ? k->kvs_sibling->kvs_so : nullptr;
	SOCK_LOCK(so);
	so->so_options = p.options;
	so->so_linger = short(p.linger);
	SOCK_UNLOCK(so);
	// The twin's send buffer holds the master's outgoing bytes, so its size follows the master's
	// send limit unless the sysctl sets one.
	u_long snd = kvr_sdrl_tcp_unacked_size != 0 ? u_long(kvr_sdrl_tcp_unacked_size) :
	    scaled(p.snd_mbmax);
	// The scaled size is already capped; this is for the sysctl's value, where a negative number
	// has also become a huge u_long.
	if (snd > sb_max_adj)
		snd = sb_max_adj;
	// A size the limits refuse keeps the socket's own.
	(void)sbreserve(&so->so_snd, snd, so, nullptr);
	(void)sbreserve(&so->so_rcv, scaled(p.rcv_mbmax), so, nullptr);
	// The snoop socket receives what the master sends, so its receive buffer is scaled from the
	// master's send limit, not from its receive limit.
	if (snoop != nullptr)
		(void)sbreserve(&snoop->so_rcv, scaled(p.snd_mbmax), snoop, nullptr);
	SOCKBUF_LOCK(&so->so_snd);
	// A low-water mark above the buffer size could never be met, so it is cut: 16384 against a
	// buffer of 8192 becomes 8192. This has to follow sbreserve, which settles sb_hiwat.
	so->so_snd.sb_lowat = int(p.snd_lowat) > int(so->so_snd.sb_hiwat) ?
	    int(so->so_snd.sb_hiwat) : int(p.snd_lowat);
	so->so_snd.sb_timeo = p.snd_timeo;
	SOCKBUF_UNLOCK(&so->so_snd);
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_rcv.sb_lowat = int(p.rcv_lowat) > int(so->so_rcv.sb_hiwat) ?
	    int(so->so_rcv.sb_hiwat) : int(p.rcv_lowat);
	so->so_rcv.sb_timeo = p.rcv_timeo;
	// Keeps the low two bits, so the mark lies in 0 to 3: a queue value of 5 gives 1.
	so->so_pktmark = int(p.oqueue & 3);
	SOCKBUF_UNLOCK(&so->so_rcv);
	if (int error = send_sec_ack(k, KVR_SDRL_HANDSHAKE_PARAMS, 0, 0, KVR_SDRL_ACCEPT);
	    error != 0) {
		kvr_log(LOG_ERR, "%s: kvr_sdrl_send_msg failed %d\n", fn, error);
		return error;
	}
	return 0;
}

// Appends handshake data to the twin's receive (subtype 2) or send (3)
// buffer and acknowledges it. Takes the chain.
int
kvr_sdrl_set_data(kvsock *k, mbuf *m, uint8_t subtype, uint32_t len)
{
	const char *fn = "kvr_sdrl_set_data";
	sec_msg s;
	if (int error = take_apart(m, len, &s, fn); error != 0)
		return error;
	socket *so = k->kvs_so;
	// Every subtype other than receive data selects the send buffer; the state machine lets
	// through just these two.
	sockbuf *sb = subtype == KVR_SDRL_RCV_DATA_REPLICATE ? &so->so_rcv : &so->so_snd;
	int error = 0;
	if (s.addr == nullptr && s.control == nullptr && s.data == nullptr) {
		// Nothing to append.
	} else if (so->so_type == SOCK_STREAM) {
		if (s.addr != nullptr || s.control != nullptr) {
			kvr_log(LOG_ERR, "%s: TCP unexpected address (%d), control (%d)\n", fn,
			    int(s.r.alen), int(s.r.clen));
			error = EOPNOTSUPP;
		} else if (space_of(sb) < long(s.r.dlen)) {
			kvr_log(LOG_ERR, "%s: No space dlen %d sock buf %lu\n", fn, int(s.r.dlen),
			    (unsigned long)space_of(sb));
			error = ENOSPC;
		} else {
			mbuf *d = kvr_sdrl_sec_data_copy ? m_dup(s.data, M_DONTWAIT) : s.data;
			if (d == nullptr) {
				kvr_log(LOG_ERR, "%s: m_dup failed for TCP repl msg\n", fn);
				error = ENOBUFS;
			} else {
				// Without copying, the socket buffer takes the received chain itself, so the
				// message must forget it. A duplicate leaves the original for free_msg.
				if (d == s.data)
					s.data = nullptr;
				sbappendstream(sb, d);
			}
		}
	} else if (so->so_type == SOCK_DGRAM) {
		if (s.addr == nullptr) {
			kvr_log(LOG_ERR, "%s: Addr len 0 for datagram replicate msg\n", fn);
			error = EOPNOTSUPP;
		} else {
			mbuf *d = s.data;
			// A datagram without data is still a record to queue, so an empty packet mbuf stands
			// in for it. The data-copy setting is not consulted for datagrams here.
			if (d == nullptr && (d = m_gethdr(M_DONTWAIT, MT_DATA)) == nullptr)
				error = ENOBUFS;
			else if (sbappendaddr(sb, s.addr, d, s.control) == 0) {
				kvr_log(LOG_ERR, "%s: No space dlen %d sock buf %lu\n", fn, int(s.r.dlen),
				    (unsigned long)space_of(sb));
				if (d != s.data)
					m_freem(d);
				error = ENOSPC;
			} else {
				s.data = s.control = nullptr;
			}
		}
	} else {
		error = EINVAL;
	}
	uint32_t seq = s.r.seq, dlen = s.r.dlen;
	free_msg(&s);
	// A failed append sends no acknowledgement; the state machine reacts by ending replication.
	if (error != 0)
		return error;
	if ((error = send_sec_ack(k, subtype, seq, dlen, KVR_SDRL_ACCEPT)) != 0)
		kvr_log(LOG_ERR, "%s: Ack send failed  %d\n", fn, error);
	return error;
}

// Steps through the handshake in fixed order: parameters, receive data, send data, then the
// hand-over to kvr_iha_sdrl_sec_initialized. The chain is consumed on all paths, and a failure
// inside a step ends replication of the pair.
int
kvr_sdrl_secondary_init_sm(kvsock *k, mbuf *m, uint8_t subtype, uint32_t len)
{
	const char *fn = "kvr_sdrl_secondary_init_sm";
	int error = 0;
	uint8_t st = k->kvs_sdrl_state;
	// A message for a record that is not in its handshake is dropped here, before the failure code
	// at the end, so it cannot unreplicate a running pair.
	if (!(k->kvs_sv.kvr_flags & KVS_SEC) || !(k->kvs_sv.kvr_flags & KVS_RCV_SNOOP) ||
	    k->kvs_sv.kvr_iha_state != KVR_IHA_ST_SEC_INIT) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: state is not init/rcv snoop 0x%x\n", fn,
			    unsigned(k->kvs_sv.kvr_flags));
		m_freem(m);
		return EINVAL;
	}
	// Read now because the steps below free the chain. In a parameters message these bytes belong
	// to another layout, so hs is forced false and the more flag goes unused.
	uint16_t sdflags = be16_get(mtod<const kvr_sdrl_repl_wire *>(m)->sdflags);
	bool hs = subtype != KVR_SDRL_HANDSHAKE_PARAMS && (sdflags & KVR_SDRL_F_HANDSHAKE);
	bool more = (sdflags & KVR_SDRL_F_MORE) != 0;
	auto mismatch = [&] {
		kvr_log(LOG_ERR, "%s: type (%d) state (%d) mismatch\n", fn, subtype, st);
		m_freem(m);
		return EOPNOTSUPP;
	};
	switch (st) {
	case KVR_SDRL_SEC_ST_PARAMS_WAIT:
		if (subtype != KVR_SDRL_HANDSHAKE_PARAMS) {
			error = mismatch();
			break;
		}
		error = kvr_sdrl_set_params(k, m, len);
		m_freem(m);
		if (error != 0)
			kvr_log(LOG_ERR, "%s: set/ack params failed %d\n", fn, error);
		else
			k->kvs_sdrl_state = KVR_SDRL_SEC_ST_PARAMS_SET;
		break;
	case KVR_SDRL_SEC_ST_PARAMS_SET:
	// The first receive-data message and its successors share one path. Three messages flagged
	// more, more and not-more leave the state at RCV_DATA, RCV_DATA and SND_DATA. This is the sole
	// way to SND_DATA, so with no receive data an empty message is still needed, and
	// kvr_sdrl_set_data accepts one.
	case KVR_SDRL_SEC_ST_RCV_DATA:
		if (subtype != KVR_SDRL_RCV_DATA_REPLICATE || !hs) {
			error = mismatch();
			break;
		}
		k->kvs_sdrl_state = KVR_SDRL_SEC_ST_RCV_DATA;
		if ((error = kvr_sdrl_set_data(k, m, subtype, len)) != 0)
			kvr_log(LOG_ERR, "%s: kvr_sdrl_set_data() failed %d\n", fn, error);
		else if (!more)
			k->kvs_sdrl_state = KVR_SDRL_SEC_ST_SND_DATA;
		break;
	case KVR_SDRL_SEC_ST_SND_DATA:
		if (subtype != KVR_SDRL_SND_DATA_REPLICATE || !hs) {
			error = mismatch();
			break;
		}
		if ((error = kvr_sdrl_set_data(k, m, subtype, len)) != 0) {
			kvr_log(LOG_ERR, "%s: kvr_sdrl_set_data() failed %d\n", fn, error);
		} else if (!more) {
			kvr_log(LOG_DEBUG, "%s: SDRL sec handshake over for 0x%llx\n", fn,
			    ull(k->kvs_entry.handle));
			kvr_iha_sdrl_sec_initialized(k);
		}
		break;
	default:
		kvr_log(LOG_ERR, "%s: Unknown init state %d\n", fn, st);
		m_freem(m);
		error = EINVAL;
	}
	if (error != 0) {
		kvr_sdrl_count(KVR_SDRL_STAT_HANDSHAKE_FAILS);
		kvr_log(LOG_ERR, "%s: failed error %d\n", fn, error);
		(void)kvr_unreplicate(k, R_SEC_INIT_SM, "kvr_sdrl_secondary_init_sm");
	}
	return error;
}

// Ends the throttle on the first retransmitted record.
int
kvr_sdrl_sec_unthrottle(kvsock *snoop)
{
	const char *fn = "kvr_sdrl_sec_unthrottle";
	// Both bits are required: the pair is throttled, and the master has been told that it may
	// resume.
	uint16_t need = KVS_THROTTLED | KVS_THROTTLE_OFF_SENT;
	if (snoop == nullptr || !(snoop->kvs_sv.kvr_flags & KVS_SND_SNOOP) ||
	    snoop->kvs_sibling == nullptr || !kvs_is_secondary(snoop->kvs_sibling) ||
	    (snoop->kvs_sv.kvr_flags & need) != need) {
		// The master retransmits only after the removal was sent: a
		// record marked so before that is the other engine's fault.
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Incorrect state 0x%x, handle 0x%llx\n", fn,
			    snoop != nullptr ? unsigned(snoop->kvs_sv.kvr_flags) : 0u,
			    snoop != nullptr ? ull(snoop->kvs_entry.handle) : 0ull);
		return EINVAL;
	}
	// Clearing both bits together lets a later throttle go through the full cycle again, including
	// a new removal message.
	snoop->kvs_sv.kvr_flags &= uint16_t(~need);
	kvr_log(LOG_DEBUG, "%s: handle 0x%llx, removing throttle (%lu, %d)\n", fn,
	    ull(snoop->kvs_entry.handle), (unsigned long)space_of(&snoop->kvs_so->so_rcv),
	    int(snoop->kvs_pending_len));
	snoop->kvs_pending_len = 0;
	return 0;
}

// Takes the chain. The caller presets *rej to accept. A throttle is reported through *rej with a
// zero return, since replication goes on; a nonzero return makes the caller unreplicate the pair.
int
recv_record(kvsock *twin, mbuf *m, uint32_t len, uint8_t *rej)
{
	const char *fn = "kvr_sdrl_recv_replication_msg";
	kvsock *snoop = twin->kvs_sibling;
	if (!is_twin(twin) || snoop == nullptr || !(snoop->kvs_sv.kvr_flags & KVS_SND_SNOOP)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Invalid socket extn. state 0x%x\n", fn,
			    unsigned(twin->kvs_sv.kvr_flags));
		m_freem(m);
		*rej = REJ_OTHER;
		return EINVAL;
	}
	if (!(twin->kvs_sv.kvr_flags & KVS_ACTIVE) || !(snoop->kvs_sv.kvr_flags & KVS_ACTIVE)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: Replication not functional 0x%x 0x%x\n", fn,
			    unsigned(twin->kvs_sv.kvr_flags), unsigned(snoop->kvs_sv.kvr_flags));
		m_freem(m);
		*rej = REJ_OTHER;
		return EFTYPE;
	}
	sec_msg s;
	if (int error = take_apart(m, len, &s, fn); error != 0) {
		*rej = REJ_OTHER;
		return error;
	}
	const kvr_sdrl_repl &r = s.r;
	int error = 0;
	// Every record the master sends again after a removal carries the
	// retransmission flag: the first ends the throttle whose removal was
	// sent; one that meets a throttle set since (the snoop socket filled
	// again) is held back like any other record while throttled.
	uint16_t removing = KVS_THROTTLED | KVS_THROTTLE_OFF_SENT;
	// When the throttle is lifted successfully this condition is false, so control falls through
	// with KVS_THROTTLED now clear, and the retransmitted record goes on to the sequence test like
	// a fresh one.
	if ((r.sdflags & KVR_SDRL_F_RETRANSMIT) &&
	    (snoop->kvs_sv.kvr_flags & removing) == removing &&
	    kvr_sdrl_sec_unthrottle(snoop) != 0) {
		kvr_log(LOG_ERR, "%s: could not remove throttle for  handle 0x%llx\n", fn,
		    ull(twin->kvs_entry.handle));
		*rej = REJ_OTHER;
		error = EINVAL;
	} else if (snoop->kvs_sv.kvr_flags & KVS_THROTTLED) {
		// The record is dropped without an acknowledgement, but its size is added up so that the
		// throttle ends only with room for the backlog. A throttling record of 1000 bytes followed
		// by two of 500 makes 2000.
		snoop->kvs_pending_len += r.clen + r.dlen;
		kvr_log(LOG_DEBUG, "%s:Throttle/snd-snoop-full state, pending %d, handle 0x%llx\n", fn,
		    int(snoop->kvs_pending_len), ull(twin->kvs_entry.handle));
		free_msg(&s);
		return 0;
	} else if (r.seq != twin->kvs_seq + 1) {
		// Just the next number fits: after 7, a repeated 7 and a 9 are both refused.
		kvr_log(LOG_ERR, "%s: Seq mismatch expected %d got %d\n", fn, int(twin->kvs_seq + 1),
		    int(r.seq));
		*rej = REJ_SEQ;
		error = EADDRNOTAVAIL;
	}
	socket *so = twin->kvs_so, *sso = snoop->kvs_so;
	if (error == 0 && so->so_type == SOCK_STREAM) {
		if (s.addr != nullptr || s.control != nullptr) {
			*rej = REJ_ADDR_CONTROL;
			error = EOPNOTSUPP;
		} else if (space_of(&so->so_snd) < long(r.dlen)) {
			// A lack of room in the twin's buffer is an error that ends replication, whereas a
			// full snoop buffer merely throttles. Both are tested before either buffer is touched,
			// so the two streams stay in step.
			kvr_log(LOG_ERR, "%s: No space on so_snd of RCVSOCK! (dlen %d rcvsock space %lu)\n",
			    fn, int(r.dlen), (unsigned long)space_of(&so->so_snd));
			*rej = REJ_NO_ROOM;
			error = ENOSPC;
		} else if (space_of(&sso->so_rcv) < long(r.dlen)) {
			snoop->kvs_sv.kvr_flags |= KVS_THROTTLED;
			// Starts the backlog count with this record, which is not applied and will be needed
			// again.
			snoop->kvs_pending_len = r.dlen;
			kvr_sdrl_count(KVR_SDRL_STAT_THROTTLES);
			kvr_log(LOG_DEBUG, "%s:SND snoop full - handle 0x%llx (dlen %d), throttling primary\n",
			    fn, ull(twin->kvs_entry.handle), int(r.dlen));
			*rej = KVR_SDRL_REJ_THROTTLE;
		} else if (r.dlen != 0) {
			// The copy is made before the first append, so running out of memory leaves both
			// buffers unchanged.
			mbuf *copy = data_copy(s.data);
			if (copy == nullptr) {
				kvr_log(LOG_ERR, "%s: m_copym/m_dup failed for TCP repl msg\n", fn);
				*rej = REJ_OTHER;
				error = ENOBUFS;
			} else {
				sbappendstream(&so->so_snd, s.data);
				s.data = nullptr;
				// The twin's connection has sent what the primary's did.
				kvr_psrm_update_tcpcb(twin, r.dlen, (r.prflags & MSG_OOB) ? r.dlen : 0);
				SOCKBUF_LOCK(&sso->so_rcv);
				sbappendstream_locked(&sso->so_rcv, copy);
				sorwakeup_locked(sso);
			}
		}
	} else if (error == 0 && so->so_type == SOCK_DGRAM) {
		// A datagram goes to the snoop socket's receive buffer alone; the twin's send buffer is
		// left untouched.
		mbuf *d = s.data;
		if (s.addr == nullptr) {
			*rej = REJ_ADDR_CONTROL;
			error = EOPNOTSUPP;
		} else if (space_of(&sso->so_rcv) < long(r.alen + r.clen + r.dlen)) {
			snoop->kvs_sv.kvr_flags |= KVS_THROTTLED;
			// The address and control bytes count too, as they are queued with the data: 16 + 0 +
			// 1000 waits for 1016 bytes.
			snoop->kvs_pending_len = r.alen + r.clen + r.dlen;
			kvr_sdrl_count(KVR_SDRL_STAT_THROTTLES);
			*rej = KVR_SDRL_REJ_THROTTLE;
		} else if (d == nullptr && (d = m_gethdr(M_DONTWAIT, MT_DATA)) == nullptr) {
			*rej = REJ_OTHER;
			error = ENOBUFS;
		} else {
			SOCKBUF_LOCK(&sso->so_rcv);
			// The room test above dropped its lock, and the append also needs an mbuf for the
			// address, so it can still fail. That is handled as a throttle, not as an error.
			if (sbappendaddr_locked(&sso->so_rcv, s.addr, d, s.control) == 0) {
				SOCKBUF_UNLOCK(&sso->so_rcv);
				if (d != s.data)
					m_freem(d);
				snoop->kvs_sv.kvr_flags |= KVS_THROTTLED;
				snoop->kvs_pending_len = r.alen + r.clen + r.dlen;
				*rej = KVR_SDRL_REJ_THROTTLE;
			} else {
				sorwakeup_locked(sso);
				s.data = s.control = nullptr;
			}
		}
	} else if (error == 0) {
		*rej = REJ_OTHER;
		error = EINVAL;
	}
	uint32_t seq = r.seq, dlen = r.dlen;
	free_msg(&s);
	// A throttled record does not advance the sequence. If 8 is throttled after 7, kvs_seq stays 7
	// and the retransmitted 8 is accepted.
	if (error == 0 && *rej == KVR_SDRL_ACCEPT)
		twin->kvs_seq = seq;
	// Rejected and throttled records are answered as well, with the reason in rej. A failure to
	// send is logged but does not change the result.
	int e = send_sec_ack(twin, KVR_SDRL_RECORD_REPLICATE, seq, dlen, *rej);
	if (e != 0)
		kvr_log(LOG_ERR, "%s: Ack send failed  %d\n", fn, e);
	return error;
}

int
kvr_sdrl_recv_replication_msg(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_sdrl_recv_replication_msg";
	if (m == nullptr) {
		kvr_log(LOG_ERR, "%s: called with NULL mbuf\n", fn);
		return EINVAL;
	}
	kvr_handle h = be64_get(mtod<const kvr_sdrl_repl_wire *>(m)->handle);
	kvsock *twin;
	int error = kvr_sdrl_handle_lookup(h, &twin, fn);
	if (error != 0) {
		// No record to answer for: the master's own timer ends its side.
		m_freem(m);
		return error == EIDRM ? 0 : error;
	}
	uint8_t rej = KVR_SDRL_ACCEPT;
	error = recv_record(twin, m, len, &rej);
	// The acknowledgement carrying the reject code has to go out first, because unreplicating
	// changes the state of the pair. A record that is not secondary is left alone.
	if (error != 0 && kvs_is_secondary(twin))
		(void)kvr_unreplicate(twin, R_SEC_RECV, "kvr_sdrl_recv_replication_msg");
	return error;
}

int
recv_handshake(kvsock *k, mbuf *m, uint8_t subtype, uint32_t len)
{
	return kvr_sdrl_secondary_init_sm(k, m, subtype, len);
}

// Gives both snoop sockets back to the daemon unreplicated; the
// descriptors stay open.
int
kvr_sdrl_unreplicate_secondary(kvsock *k, int)
{
	const char *fn = "kvr_sdrl_unreplicate_secondary";
	kvsock *twin = is_twin(k) ? k : k->kvs_sibling;
	kvsock *snoop = twin != nullptr ? twin->kvs_sibling : nullptr;
	if (twin == nullptr || snoop == nullptr) {
		kvr_log(LOG_ERR, "%s: Unexpected state, handle 0x%llx\n", fn, ull(k->kvs_entry.handle));
		return EINVAL;
	}
	wake(twin->kvs_so);
	wake(snoop->kvs_so);
	// The flags are assigned whole, which drops the active, setup and throttle bits at once and
	// leaves just the role of each half.
	twin->kvs_sv.kvr_flags = KVS_SEC | KVS_RCV_SNOOP;
	snoop->kvs_sv.kvr_flags = KVS_SEC | KVS_SND_SNOOP;
	// Back to the first handshake state, so another handshake must begin with its parameters.
	twin->kvs_sdrl_state = snoop->kvs_sdrl_state = KVR_SDRL_SEC_ST_PARAMS_WAIT;
	snoop->kvs_pending_len = 0;
	snoop->kvs_sv.kvr_iha_state = twin->kvs_sv.kvr_iha_state;
	kvr_sdrl_count(KVR_SDRL_STAT_UNREPLS);
	return 0;
}

void
release_one(kvsock *k, bool holds_handle)
{
	// A set back pointer means that the record is on the list; one that was never inserted must
	// not be removed.
	if (k->kvs_link.tqe_prev != nullptr)
		secrepsocklist.remove(k);
	(void)callout_stop(&k->kvs_sdrl_timer);
	kvr_sdrl_held_flush(k);
	// The socket can outlive the record, so its pointer is cut before the record is destroyed.
	if (k->kvs_so != nullptr)
		k->kvs_so->so_kvr = nullptr;
	kvr_handle h = k->kvs_entry.handle;
	// The two halves carry the same handle number but it was allocated once, for the twin. Freeing
	// it for the snoop half too would release it twice.
	if (holds_handle && kvr_handles.table != nullptr && h != 0)
		(void)kvr_sys_handle_free(&h);
	kvsock_destroy(k);
}

// Accepts either half and destroys both records, so neither pointer may be used afterwards. The
// sockets themselves are not closed here.
void
kvr_sdrl_sec_teardown(kvsock *k, int notify)
{
	kvsock *twin = is_twin(k) ? k : k->kvs_sibling;
	// The master is told first, while the twin and its peer handle still exist.
	if (twin != nullptr && notify && (twin->kvs_sv.kvr_flags & KVS_ACTIVE) &&
	    twin->kvs_peer_handle != kvr_handle_unknown_glob)
		(void)kvr_iha_sec_send_unrepl_msg(twin);
	if (kvsock *sib = k->kvs_sibling; sib != nullptr) {
		sib->kvs_sibling = nullptr;
		release_one(sib, is_twin(sib));
	}
	release_one(k, is_twin(k));
}

const kvr_sdrl_sec_ops sec_ops = {kvr_sdrl_recv_replication_msg, recv_handshake,
    kvr_sdrl_unreplicate_secondary, kvr_sdrl_sec_teardown};

} // namespace

void
kvr_sdrl_count(kvr_sdrl_stat s)
{
	// Each statistic takes two adjacent words, low then high, and the high one counts wraps of the
	// low one. Statistic 3 uses the words at offsets 6 and 7 from the first.
	int w = KVRSTAT_SDRL_FIRST + 2 * int(s);
	if (++kvr_stats.w[w] == 0)
		kvr_stats.w[w + 1]++;
}

void
kvr_sdrl_sec_install()
{
	kvr_sdrl_sec = &sec_ops;
	kvr_hooks.test_throttle = kvr_sdrl_sec_test_throttle;
}

int
kvr_sdrl_pair_create(struct socket *rcv, struct socket *snd, kvr_handle *handle, kvsock **out)
{
	// A socket can belong to one pair only, and the two halves must be different sockets.
	if (rcv->so_kvr != nullptr || snd->so_kvr != nullptr || rcv == snd)
		return EEXIST;
	kvsock *twin = kvsock_create(rcv, KVS_SEC | KVS_RCV_SNOOP | KVS_SETUP);
	if (int error = kvr_sys_handle_alloc(twin, handle); error != 0) {
		kvr_log(LOG_ERR, "%s: failed %d\n", "kvr_sdrl_setup_secondary", error);
		// Only the twin exists at this point and neither socket points to it yet, so destroying it
		// undoes everything.
		kvsock_destroy(twin);
		return error;
	}
	kvsock *snoop = kvsock_create(snd, KVS_SEC | KVS_SND_SNOOP | KVS_SETUP);
	snoop->kvs_entry.handle = *handle;
	twin->kvs_sibling = snoop;
	snoop->kvs_sibling = twin;
	secrepsocklist.insert_tail(twin);
	secrepsocklist.insert_tail(snoop);
	// The sockets are attached after the siblings are linked, so a record reached through its
	// socket already has its other half.
	rcv->so_kvr = &twin->kvs_sv;
	snd->so_kvr = &snoop->kvs_sv;
	if (kvr_prl_running()) {
		if (int error = kvr_prl_create_socket(twin); error != 0) {
			kvr_log(LOG_ERR, "%s: PRL setup failed %d\n", "kvr_sdrl_setup_secondary", error);
			// By now the pair is complete enough for the normal teardown, which also frees the
			// handle and detaches both sockets. There is no master to notify.
			kvr_sdrl_sec_teardown(twin, 0);
			return error;
		}
	}
	kvr_sdrl_count(KVR_SDRL_STAT_SPLITS);
	*out = twin;
	return 0;
}

// Expects the snoop socket and returns quietly for others. It locks the receive buffer itself, so
// the caller must not hold that lock.
void
kvr_sdrl_sec_test_throttle(struct socket *so)
{
	const char *fn = "kvr_sdrl_test_throttle";
	kvsock *snoop = kvsock_of(so->so_kvr);
	if (snoop == nullptr || !(snoop->kvs_sv.kvr_flags & KVS_SND_SNOOP) ||
	    !(snoop->kvs_sv.kvr_flags & KVS_THROTTLED) ||
	    (snoop->kvs_sv.kvr_flags & KVS_THROTTLE_OFF_SENT) || snoop->kvs_sibling == nullptr)
		return;
	long space = space_of(&so->so_rcv);
	// Waits for room for the whole backlog: with 2000 bytes pending, 1999 free keeps the throttle
	// on. Resuming sooner could fill the buffer again partway through the retransmission.
	if (space < long(snoop->kvs_pending_len)) {
		kvr_log(LOG_DEBUG, "%s: handle 0x%llx, not removing throttle (%lu, %d)\n", fn,
		    ull(snoop->kvs_entry.handle), (unsigned long)space, int(snoop->kvs_pending_len));
		return;
	}
	int error = send_sec_ack(snoop->kvs_sibling, KVR_SDRL_PRI_THROTTLE_REMOVE, 0, 0,
	    KVR_SDRL_ACCEPT);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: failed with err %d\n", fn, error);
		return;
	}
	// Set only after a successful send, so a failed one is tried again on the next call, while a
	// successful one is not repeated. KVS_THROTTLED stays set until the first retransmitted record
	// arrives.
	snoop->kvs_sv.kvr_flags |= KVS_THROTTLE_OFF_SENT;
}

SYSCTL_INT(_net_kvr, OID_AUTO, sdrl_tcp_unacked_size, CTLFLAG_RW, &kvr_sdrl_tcp_unacked_size, 0,
    "Size of rcv snoop socket's snd-buffer (TCP unacked data)");
SYSCTL_INT(_net_kvr, OID_AUTO, sdrl_sec_data_copy, CTLFLAG_RW, &kvr_sdrl_sec_data_copy, 0,
    "Do a data copy before appending to sec sockets");

namespace {

int
sysctl_sb_scale(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// Works on a local copy, so a read or a failed request leaves the setting alone and an
	// unchecked value is never stored.
	int v = kvr_sdrl_sb_percent_scale;
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	// A low value is raised, not refused: writing 50 succeeds and stores 100.
	if (v < 100) {
		kvr_log(LOG_ERR, "%s: Scale factor is less than 100 percent\n", "sysctl_sb_scale");
		v = 100;
	}
	kvr_sdrl_sb_percent_scale = v;
	return 0;
}

} // namespace

SYSCTL_PROC(_net_kvr, OID_AUTO, sdrl_sb_percent_scale, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_sb_scale, "I", "Scaling factor (%) for snoop sockets");

} // namespace kernel
