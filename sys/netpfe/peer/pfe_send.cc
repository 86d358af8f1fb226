// The peer send path: one message to one peer or to a 64-bit listener
// mask, batched per peer into transmission units that go out when full,
// at segment boundaries of large routing-engine messages, on an explicit
// flush, or from the 20 ms flusher.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_ipc_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/pcpu.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Messages are copied into an open mbuf unit kept on the peer, which starts with an envelope
// header whose length is filled in only when the unit leaves. peer_send and peer_send_multi put
// the message header into network order and call peer_send_ipc, which closes a unit that lacks
// room, opens another, appends the bytes and arms the flush callout. All sending ends in
// peer_real_flush, which detaches the unit before passing it on. The batch pointer, envelope
// pointer and limit are set and cleared together, and a null batch means that no unit is open.
MALLOC_DECLARE(M_PFEIPC);

namespace {


// MSG_DONTWAIT matters because units also leave from the flush callout, where sleeping is not
// allowed.
int
unit_send_socket(pfe_peer *peer, mbuf *unit)
{
	socket *so = peer->pfe_so;
	return so->so_proto->pr_usrreqs->pru_sosend(so, peer->pfe_peer_addr, nullptr, unit,
	    nullptr, MSG_DONTWAIT, curthread);
}

// Bytes a cluster mbuf can still take at its end.
int
room(mbuf *m)
{
	return m_trailingspace(m);
}

// Looks at the first mbuf only, so the result is the end of the unit only while nothing is chained
// to it.
char *
write_pos(pfe_peer *peer)
{
	mbuf *m = peer->pfe_batch;
	return m->data + m->len;
}

// Starts a unit with a blank envelope. The limit only decides whether a further message may join;
// unit_append ignores it and chains clusters when a message needs more.
int
unit_open(pfe_peer *peer, uint32_t total)
{
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (m == nullptr)
		return ENOMEM;
	auto *env = reinterpret_cast<ipc_msg_hdr *>(m->data);
	*env = {IPC_MSG_TYPE_HEADER, 0, 0, 0, 0};
	m->len = sizeof(ipc_msg_hdr);
	peer->pfe_batch = m;
	peer->pfe_batch_hdr = m->data;
	peer->pfe_batch_limit = m->data + MCLBYTES - IPC_UNIT_RESERVE;
	if (total > IPC_UNIT_BIG)
		peer->pfe_batch_limit = m->data + MCLBYTES;
	return 0;
}

// Appends bytes to the open unit, chaining clusters; false when a
// cluster could not be had (the unit is then gone).
bool
unit_append(pfe_peer *peer, const uint8_t *p, uint32_t n)
{
	mbuf *last = peer->pfe_batch;
	while (last->next != nullptr)
		last = last->next;
	while (n > 0) {
		int r = room(last);
		if (r == 0) {
			mbuf *c = m_getcl(M_DONTWAIT, MT_DATA, 0);
			if (c == nullptr) {
				m_freem(peer->pfe_batch);
				peer->pfe_batch = nullptr;
				peer->pfe_batch_hdr = peer->pfe_batch_limit = nullptr;
				kern_log(LOG_ERR, "%s: failed to get buffers!\n", "peer_send_ipc");
				return false;
			}
			c->len = 0;
			last->next = c;
			last = c;
			continue;
		}
		uint32_t k = n < uint32_t(r) ? n : uint32_t(r);
		memcpy(last->data + last->len, p, k);
		last->len += int(k);
		p += k;
		n -= k;
	}
	return true;
}

// Sends the open unit, if there is one, and leaves the flush callout alone. Failures are logged
// and counted here and not returned, so callers cannot tell that a unit was lost.
void
peer_real_flush(pfe_peer *peer)
{
	mbuf *m = peer->pfe_batch;
	if (m == nullptr)
		return;
	int total = 0;
	for (mbuf *n = m; n != nullptr; n = n->next)
		total += n->len;
	m_pkthdr(m).len = total;
	auto *env = reinterpret_cast<ipc_msg_hdr *>(peer->pfe_batch_hdr);
	env->type = be16(IPC_MSG_TYPE_HEADER);
	env->subtype = 0;
	// The length leaves out the 8-byte envelope itself: a unit of 108 bytes in total carries 100
	// here.
	env->length = be16(uint16_t(total - 8));
	env->marker = env->error = 0;
	// The peer lets go of the chain before the send, which consumes it even on error, so nothing
	// can append to it or free it afterwards.
	peer->pfe_batch = nullptr;
	peer->pfe_batch_hdr = peer->pfe_batch_limit = nullptr;
	peer->pfe_proxy_counters[PFE_PC_UNITS_SENT]++;
	int error = peer->pfe_so != nullptr ? pfe_unit_send(peer, m) : (m_freem(m), ENOTCONN);
	if (error != 0) {
		kern_log(LOG_ERR, "pfe_send_failed(index %d, type %d), err=%d\n",
		    int(peer_index(peer)), int(peer->pfe_type), error);
		peer->pfe_proxy_counters[PFE_PC_SEND_FAILED]++;
	}
}

} // namespace

pfe_unit_send_t pfe_unit_send = unit_send_socket;

// Drops the open unit unsent and stops the callout that would have flushed it.
void
peer_batch_free(pfe_peer *peer)
{
	if (peer->pfe_batch != nullptr)
		m_freem(peer->pfe_batch);
	peer->pfe_batch = nullptr;
	peer->pfe_batch_hdr = peer->pfe_batch_limit = nullptr;
	peer_flusher_untimeout(peer);
}

// Expects the message header in network order but the routing-engine shim still in host order,
// since the shim is converted here. The frame is copied and stays with the caller.
int
peer_send_ipc(pfe_peer *peer, const uint8_t *frame, uint32_t total_len)
{
	uint32_t max = MAX_IPC_SEND(peer);
	uint32_t chunk = total_len < max ? total_len : max;
	bool re = peer->pfe_class == PFE_PEER_CLASS_RE;
	if (total_len > max && !re)
		return EMSGSIZE;	// the build limits exclude it
	// The limit points into the first cluster, so it means nothing for a chained unit; such a unit
	// is closed before another message is added.
	if (peer->pfe_batch != nullptr &&
	    (peer->pfe_batch->next != nullptr ||
		write_pos(peer) + chunk > peer->pfe_batch_limit))
		peer_real_flush(peer);
	if (peer->pfe_batch == nullptr) {
		if (int e = unit_open(peer, total_len))
			return e;
	}
	if (!re) {
		if (!unit_append(peer, frame, chunk))
			return 0;
		peer_flusher_enable(peer);
		return 0;
	}
	// Routing-engine peers: the frame's own header and shim, converted,
	// then the payload, cut into fragments of at most max bytes.
	uint8_t head[sizeof(ipc_msg_hdr) + sizeof(ipc_re_shim)];
	memcpy(head, frame, sizeof(head));
	auto *h = reinterpret_cast<ipc_msg_hdr *>(head);
	auto *s = reinterpret_cast<ipc_re_shim *>(h + 1);
	// Kept in host order, because the shim in head is swapped below and then rebuilt for each
	// later fragment.
	uint32_t payload_total = s->total_len;
	bool segmented = total_len > max;
	// Each fragment repeats the 24 bytes of header and shim. With max 1000 and total_len 2500, the
	// first carries 976 payload bytes, the second 976 at offset 976 and the last 524 at offset
	// 1952, together the 2476 of payload.
	if (segmented) {
		h->length = be16(uint16_t(chunk - 8));
		s->more_frags = 1;
		s->frag_len = chunk - 24;
	}
	s->version = be16(s->version);
	s->more_frags = be16(s->more_frags);
	s->total_len = be32(s->total_len);
	s->frag_len = be32(s->frag_len);
	s->frag_offset = be32(s->frag_offset);
	if (!unit_append(peer, head, sizeof(head)) ||
	    !unit_append(peer, frame + sizeof(head), chunk - sizeof(head)))
		return 0;
	uint32_t sent = chunk;
	while (sent < total_len) {
		uint32_t remaining = total_len - sent;
		uint32_t next = remaining + 24 < max ? remaining + 24 : max;
		// Every later fragment starts a unit of its own; the last one stays open for further
		// messages or the flusher.
		peer_real_flush(peer);
		if (int e = unit_open(peer, next))
			return e;
		memcpy(head, frame, sizeof(ipc_msg_hdr));
		h->length = be16(uint16_t(next - 8));
		// More follow only when bytes remain after this fragment.
		s->version = be16(1);
		s->more_frags = be16(remaining > next - 24 ? 1 : 0);
		s->total_len = be32(payload_total);
		s->frag_len = be32(next - 24);
		// sent counts from the start of the frame, including its 24 leading bytes, while the
		// offset counts payload only.
		s->frag_offset = be32(sent - 24);
		if (!unit_append(peer, head, sizeof(head)) ||
		    !unit_append(peer, frame + sent, next - 24))
			return 0;
		sent += next - 24;
	}
	peer_flusher_enable(peer);
	return 0;
}

// Takes over the payload on every path, errors included. A message for an inactive peer is dropped
// and reported as success.
int
peer_send(pfe_peer *peer, void *payload)
{
	if (!if_pfe_state_active(peer)) {
		peer_free_ipc(payload);
		return 0;
	}
	ipc_prefix *pre = ipc_prefix_of(payload);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(pre + 1);
	bool framed = pre->framed;
	uint32_t total;
	// A framed message takes its size from the shim, because it may be larger than the 16-bit
	// header length can express.
	if (framed)
		total = reinterpret_cast<ipc_re_shim *>(h + 1)->total_len + 24;
	else
		total = uint32_t(h->length) + 8;
	if (h->length == 0 || (!framed && total > MAX_IPC_SEND(peer)) ||
	    (framed && peer->pfe_class != PFE_PEER_CLASS_RE)) {
		peer_free_ipc(payload);
		return EINVAL;
	}
	// Must come before the swaps below, as the counters are given the type and subtype in host
	// order.
	pfe_ipc_stats_tx_increment(peer, h->type, h->subtype);
	h->type = be16(h->type);
	h->subtype = be16(h->subtype);
	h->length = be16(h->length);
	int error = peer_send_ipc(peer, reinterpret_cast<uint8_t *>(h), total);
	free(pre, M_PFEIPC);
	return error;
}

// Bit i of the joined mask selects pfe_listeners[i], so mask_hi 1 with mask_lo 0 means listener
// 32. Inactive listeners are skipped, and the first error ends the loop, leaving later listeners
// without the message. The payload is consumed in all cases.
int
peer_send_multi(uint32_t mask_lo, uint32_t mask_hi, void *payload)
{
	ipc_prefix *pre = ipc_prefix_of(payload);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(pre + 1);
	uint64_t mask = uint64_t(mask_hi) << 32 | mask_lo;
	uint32_t plen = h->length;
	if (pre->framed || plen == 0 || plen > PFE_MAX_IPC_SEND) {
		free(pre, M_PFEIPC);
		return mask != 0 ? EINVAL : 0;
	}
	// Saved before the swap, since the framed copies need the length in host order.
	ipc_msg_hdr host = *h;
	h->type = be16(h->type);
	h->subtype = be16(h->subtype);
	h->length = be16(h->length);
	const uint8_t *body = reinterpret_cast<uint8_t *>(h + 1);
	int error = 0;
	for (int i = 0; i < PFE_LISTENERS && error == 0; i++) {
		if (!(mask & (1ull << i)))
			continue;
		pfe_peer *p = pfe_listeners[i];
		if (!if_pfe_state_active(p))
			continue;
		if (p->pfe_class != PFE_PEER_CLASS_RE) {
			error = peer_send_ipc(p, reinterpret_cast<uint8_t *>(h), plen + 8);
			continue;
		}
		auto *f = static_cast<uint8_t *>(malloc(plen + 24, M_PFEIPC, M_NOWAIT | M_ZERO));
		if (f == nullptr) {
			error = ENOMEM;
			break;
		}
		auto *fh = reinterpret_cast<ipc_msg_hdr *>(f);
		*fh = *h;
		// The 16 bytes of shim count as content: a plen of 100 gives a header length of 116 and a
		// frame of 124 bytes.
		fh->length = be16(uint16_t(host.length + 16));
		auto *fs = reinterpret_cast<ipc_re_shim *>(fh + 1);
		fs->version = 1;
		fs->total_len = plen;
		memcpy(f + 24, body, plen);
		error = peer_send_ipc(p, f, plen + 24);
		free(f, M_PFEIPC);
	}
	free(pre, M_PFEIPC);
	return error;
}

// Cancels the callout first, as no unit is left for it, and drops any flush mark. The result is 0
// even when the send failed.
int
peer_flush(pfe_peer *peer)
{
	peer_flusher_untimeout(peer);
	peer_real_flush(peer);
	peer->pfe_flush_mark = 0;
	return 0;
}

int
peer_flush_multi(uint32_t mask_lo, uint32_t mask_hi)
{
	uint64_t mask = uint64_t(mask_hi) << 32 | mask_lo;
	for (int i = 0; i < PFE_LISTENERS; i++)
		if ((mask & (1ull << i)) && if_pfe_state_active(pfe_listeners[i]))
			if (int e = peer_flush(pfe_listeners[i]))
				return e;
	return 0;
}

void
peer_mark_flush(pfe_peer *peer)
{
	peer->pfe_flush_mark = 1;
}

// An armed callout is not pushed back, so steady traffic cannot delay a unit beyond the first
// deadline.
void
peer_flusher_enable(pfe_peer *peer)
{
	if (peer->pfe_flush_armed)
		return;
	peer->pfe_flush_armed = 1;
	// At hz 1000 this is 20 ticks; below hz 50 the division gives 0 and one tick is used.
	int t = hz / 50 > 0 ? hz / 50 : 1;
	(void)callout_reset(&peer->pfe_flush_timo, t, peer_flusher, peer);
}

void
peer_flusher_untimeout(pfe_peer *peer)
{
	if (peer->pfe_flush_armed)
		callout_stop(&peer->pfe_flush_timo);
	peer->pfe_flush_armed = 0;
}

void
peer_flusher(void *arg)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	if (!if_pfe_state_active(peer) || peer->pfe_batch == nullptr)
		return;
	peer->pfe_proxy_counters[PFE_PC_TIMED_FLUSHES]++;
	peer_real_flush(peer);
	// Lets the next message arm the callout again.
	peer->pfe_flush_armed = 0;
}

// ENOTCONN means there is no active peer or socket; EAGAIN covers a socket that is not connected,
// is shut for sending or has less space than its low-water mark.
int
peer_check_socket_writeable(pfe_peer *peer)
{
	if (!if_pfe_state_active(peer) || peer->pfe_so == nullptr)
		return ENOTCONN;
	socket *so = peer->pfe_so;
	bool ok = (so->so_state & SS_ISCONNECTED) &&
	    !(so->so_snd.sb_state & SBS_CANTSENDMORE) &&
	    sbspace(&so->so_snd) >= long(so->so_snd.sb_lowat);
	if (ok)
		return 0;
	peer->pfe_proxy_counters[PFE_PC_SOFULL]++;
	return EAGAIN;
}

} // namespace kernel
