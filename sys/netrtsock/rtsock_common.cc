// The routing socket: its domain and protocol, the plain request path
// with replies, classic delivery of reports to listener lists, the
// per-type message lock and the buffer helpers.

#include "netrtsock/rtsock_rtstats.h"
#include "netrtsock/rtsock_idl.h"
#include "ifjournal/ifs_peer_report.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "netrtsock/rtsock_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

rts_log_limit rts_version_log_limit, rts_decode_log_limit;

MALLOC_DEFINE(M_RTSMSG, "rtsmsg", "routing-socket message parts");

u_long rts_sendspace = 32768;
u_long rts_recvspace = 32768;
uint32_t rtcb_global;
rtcb *current_rtcb;
rtcb_list_t routecb_list;

// ----- the request being served, as the core sees it (net/net_request.h)

static int
rts_request_op_ok(void *requester, int priv, int op)
{
	return rts_rtcb_op_ok(static_cast<rtcb *>(requester), priv, op);
}

static int
rts_request_filter(void *requester, void *object, int msg_type)
{
	return rts_filter_sync(static_cast<rtcb *>(requester), object, msg_type);
}

const net_request *
rts_request_of(rtcb *cb)
{
	if (cb == nullptr)
		return nullptr;
	cb->rtcb_req = {cb, rts_request_op_ok, rts_request_filter, rts_rtcb_read_mode(cb),
	    &cb->rtcb_type, &cb->rtcb_reqflags, &cb->rtcb_addi, &cb->rtcb_curmsg};
	return &cb->rtcb_req;
}

socket *
rts_open_socket(socket *so)
{
	if (so == nullptr)
		return nullptr;
	for (rtcb *cb = routecb_list.first(); cb != nullptr; cb = routecb_list.next(cb))
		if (cb->rtcb_socket == so)
			return so;
	return nullptr;
}

void
rts_answer_later(socket *so, mbuf *m)
{
	socket *open = rts_open_socket(so);
	rtcb *cb = open != nullptr ? sotortcb(open) : nullptr;
	if (cb == nullptr || rts_sbspace(cb) < m_pkthdr(m).len) {
		m_freem(m);
		return;
	}
	rts_sockappend(cb, m);
}

rts_list rts_lists[RTS_NLISTS];

rtcb *
sotortcb(socket *so)
{
	return static_cast<rtcb *>(so->so_pcb);
}

void
rts_mark_update(const rts_msghdr *hdr)
{
	rts_ifstate_mark_serving_update(rtm_op_is_update(hdr->rtm_op));
}

bool
rts_msg_supports_input_noncontig(int type)
{
	return type >= 1 && type < RTM_N_TYPES && (rts_msgproc[type].flags & RTS_MP_NONCONTIG);
}

void
rts_msg_lock(int type)
{
	if (type >= 0 && type < RTM_N_TYPES)
		rts_msgproc[type].lockcnt++;
}

void
rts_msg_unlock(int type)
{
	if (type >= 0 && type < RTM_N_TYPES && rts_msgproc[type].lockcnt != 0)
		rts_msgproc[type].lockcnt--;
}

int
rts_msg_locked(int type)
{
	if (type < 0 || type >= RTM_N_TYPES)
		return -1;
	return rts_msgproc[type].lockcnt != 0;
}

long
rts_sbspace(rtcb *cb)
{
	return sbspace(&cb->rtcb_socket->so_rcv);
}

int
rts_input_checkspace(rtcb *cb, int len)
{
	return rts_sbspace(cb) >= len ? 0 : ENOBUFS;
}

void
rts_sockappend(rtcb *cb, mbuf *m)
{
	socket *so = cb->rtcb_socket;
	m->flags |= M_EOR;
	SOCKBUF_LOCK(&so->so_rcv);
	sbappendrecord_locked(&so->so_rcv, m);
	sorwakeup_locked(so);
}

rtcb *
rts_thread_request()
{
	return static_cast<rtcb *>(PCPU_GET(rtsock_ctx));
}

uint32_t
rts_origin_for(rtcb *cb)
{
	rtcb *req = rts_thread_request();
	if (req == nullptr)
		return 1;
	if (req->rtcb_pid == cb->rtcb_pid)
		return 0;
	return req->rtcb_rtmid;
}

bool
rts_own_suppressed(rtcb *cb, int type)
{
	rtcb *req = rts_thread_request();
	if (req == nullptr || req->rtcb_pid != cb->rtcb_pid)
		return false;
	return !((cb->rtcb_ownmsgs >> (type % 64)) & 1) && !(cb->rtcb_flags & RTS_LOOPBACK);
}

bool
rts_list_takes(rts_list *list, int type)
{
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e))
		if (e->rl_rtcb == nullptr || !rts_own_suppressed(e->rl_rtcb, type))
			return true;
	return false;
}

mbuf *
rts_getbuf(int len, mbuf *reuse, int how)
{
	mbuf *m = reuse;
	bool fresh = m == nullptr;
	if (fresh) {
		m = m_gethdr(how, MT_DATA);
		if (m == nullptr)
			return nullptr;
	} else {
		if (m->next != nullptr) {
			m_freem(m->next);
			m->next = nullptr;
		}
	}
	if (len > MHLEN && !(m->flags & M_EXT)) {
		m_clget(m, how);
		if (!(m->flags & M_EXT)) {
			if (fresh)
				m_free(m);
			return nullptr;
		}
	}
	m->data = m_storage(m);
	int first = len < int(m_capacity(m)) ? len : int(m_capacity(m));
	m->len = first;
	mbuf *last = m;
	for (int left = len - first; left > 0;) {
		mbuf *n = left > MLEN ? m_getcl(how, MT_DATA, 0) : m_get(how, MT_DATA);
		if (n == nullptr) {
			if (fresh)
				m_freem(m);
			else {
				m_freem(m->next);
				m->next = nullptr;
			}
			return nullptr;
		}
		n->len = left < int(m_capacity(n)) ? left : int(m_capacity(n));
		left -= n->len;
		last->next = n;
		last = n;
	}
	m_pkthdr(m).len = len;
	return m;
}

void *
rts_chain_alloc(mbuf **last, int *room)
{
	mbuf *n = m_getcl(M_DONTWAIT, MT_DATA, 0);
	if (n == nullptr)
		return nullptr;
	(*last)->len -= *room;
	(*last)->next = n;
	*last = n;
	n->len = MCLBYTES;
	*room = MCLBYTES;
	return n->data;
}

void
rts_free_mbuf_pktlist(mbuf *list)
{
	m_freem_list(list);
}

// Copies a request spread over several mbufs into one buffer (a chain
// whose first mbuf holds 2048 bytes when it is longer).
static int
rts_make_contiguous(mbuf **mp, int len)
{
	mbuf *m = *mp;
	if (m->next == nullptr)
		return 0;
	if (len > RTS_MAX_CONTIG && m->len > 1023)
		return 0;
	mbuf *n = rts_getbuf(len, nullptr, M_DONTWAIT);
	if (n == nullptr)
		return ENOBUFS;
	char tmp[256];
	for (int off = 0; off < len;) {
		int k = len - off < int(sizeof tmp) ? len - off : int(sizeof tmp);
		if (m_copydata_nopanic(m, off, k, tmp) != 0) {
			m_freem(n);
			return EINVAL;
		}
		m_copyback(n, off, k, tmp);
		off += k;
	}
	m_freem(m);
	*mp = n;
	return 0;
}

// Hands a reply (or each packet of a list) back to the writer. A packet
// that does not fit is refused, and so is the rest of a list: nothing is
// appended beyond the buffer's room. A reply longer than one cluster is a
// chain whatever its type says of its builders (an echoed long request
// is one): the receive buffer takes chains, so it goes back as it is.
static int
rts_reply(rtcb *cb, mbuf *reply)
{
	int error = 0;
	while (reply != nullptr) {
		mbuf *next = reply->nextpkt;
		reply->nextpkt = nullptr;
		int len = m_pkthdr(reply).len;
		auto *h = mtod<rts_msghdr *>(reply);
		if (error == 0 && rts_input_checkspace(cb, len) != 0)
			error = ENOBUFS;
		if (error != 0) {
			m_freem(reply);
		} else {
			h->rtm_format = 0;
			rts_sockappend(cb, reply);
		}
		reply = next;
	}
	return error;
}

// One request: the whole packet is the message.
static int
rts_output_one(mbuf *m, socket *so)
{
	if (rts_is_idl_msg(m))
		return rts_output_idl(m, so);
	if (m->len < int(sizeof(rts_msghdr))) {
		m = m_pullup(m, sizeof(rts_msghdr));
		if (m == nullptr)
			return ENOBUFS;
	}
	rtcb *cb = sotortcb(so);
	if (!(m->flags & M_PKTHDR) || cb == nullptr)
		panic("rts_output");
	auto *h = mtod<rts_msghdr *>(m);
	int len = m_pkthdr(m).len;
	int error = 0;
	mbuf *reply = nullptr;
	rts_msgproc_entry *e;
	// What the writer's statistics count: the request as written, once
	// its type and operation are known, in the group of its outcome.
	int type = -1, op = -1, group = RTS_RTSTATS_REFUSED;
	if (h->rtm_msglen != uint32_t(len)) {
		error = EINVAL;
		goto out;
	}
	if (h->rtm_type >= RTM_N_TYPES) {
		error = EOPNOTSUPP;
		goto out;
	}
	if (h->rtm_version != rts_versions[1 + h->rtm_type] &&
	    rts_log_allowed(&rts_version_log_limit))
		kern_log(LOG_WARNING,
		    "rtsock: received msg %d with version %u, expected %u, a reboot or upgrade may be required\n",
		    h->rtm_type, h->rtm_version, rts_versions[1 + h->rtm_type]);
	e = &rts_msgproc[h->rtm_type];
	if (h->rtm_op < 1 || h->rtm_op >= RTM_N_OPS || e->mproc == nullptr) {
		error = EOPNOTSUPP;
		goto out;
	}
	type = h->rtm_type;
	op = h->rtm_op;
	if (len > RTS_MAX_CONTIG && !(e->flags & RTS_MP_LONG)) {
		error = EMSGSIZE;
		goto out;
	}
	if ((!rtm_op_is_read(h->rtm_op) || (e->flags & RTS_MP_PRIVONLY)) &&
	    !(cb->rtcb_flags & RTS_PRIVILEGED) &&
	    !(h->rtm_type == RTM_TYPE_GENCFG && cb->rtcb_policy != nullptr)) {
		error = EPERM;
		goto out;
	}
	if (e->lockcnt != 0 && !rtm_op_is_read(h->rtm_op)) {
		group = RTS_RTSTATS_BUSY;
		error = ENOBUFS;
		goto out;
	}
	if (!(e->flags & RTS_MP_OWNPERM) && !rts_rtcb_op_ok(cb, 0, h->rtm_op)) {
		error = EPERM;
		goto out;
	}
	if ((error = rts_make_contiguous(&m, len)) != 0)
		goto out;
	h = mtod<rts_msghdr *>(m);
	if (rts_veto != nullptr && (error = rts_veto(h)) != 0) {
		if (error == ENOBUFS)
			rts_global_stats.vetoed_nobufs++;
		else
			rts_global_stats.vetoed_other++;
		group = RTS_RTSTATS_VETOED;
		goto out;
	}
	if (h->rtm_type != RTM_TYPE_DFW)
		rts_dfw_partial_drop(cb);
	cb->rtcb_curmsg = m;
	cb->rtcb_origin = uint8_t(h->rtm_origin);
	cb->rtcb_serial = ++rtcb_global;
	rts_mark_update(h);
	error = e->mproc(m, &reply, cb);
	peer_request_served(0);	// the peers take what this request queued
	rts_ifstate_mark_serving_update(false);
	cb->rtcb_curmsg = nullptr;
	if (error > 0) {
		if (reply != nullptr && reply != m)
			rts_free_mbuf_pktlist(reply);
		goto out;
	}
	cb->rtcb_sync_update = 0;
	rts_reap_overruns();
	if (error < 0) {
		if (reply == nullptr)
			reply = m;
		if (reply != m)
			m_freem(m);
		m = nullptr;
		rts_rtstats_count(cb, RTS_RTSTATS_SERVED, type, op, uint32_t(len), reply);
		type = -1;
		error = rts_reply(cb, reply);
	} else {
		if (reply != nullptr && reply != m)
			rts_free_mbuf_pktlist(reply);
		rts_rtstats_count(cb, RTS_RTSTATS_SERVED, type, op, uint32_t(len), nullptr);
		type = -1;
	}
out:
	if (type >= 0)
		rts_rtstats_count(cb, group, type, op, uint32_t(len), nullptr);
	if (error != 0 && error != ENOBUFS && error != ENOMEM)
		rts_dfw_partial_drop(cb);
	if (m != nullptr)
		m_freem(m);
	return error;
}

// The length of the message at off, of at most left bytes: an encoded
// message is its 12-byte envelope and the body the envelope counts, a
// plain one says its length in its header. -1 when too short to tell or
// below a header. *marker, when asked for, gets the message's first word.
static int
rts_frame_len(mbuf *m, int off, int left, uint32_t *marker = nullptr)
{
	uint32_t w[3];
	if (left < 12)
		return -1;
	// A batch's heads lie in their mbuf but where one spans two.
	if (off >= 0 && off <= m->len - 12)
		__builtin_memcpy(w, m->data + off, 12);
	else if (m_copydata_nopanic(m, off, 12, w) != 0)
		return -1;
	if (marker != nullptr)
		*marker = w[0];
	if (w[0] == RTS_TLV_MARKER || w[0] == RTS_IDR_MARKER)
		return w[1] <= uint32_t(left) - 12 ? 12 + int(w[1]) : -1;
	if (left < int(sizeof(rts_msghdr)) || w[2] < sizeof(rts_msghdr) || w[2] > uint32_t(left))
		return -1;
	return int(w[2]);
}

// A place in a run: the mbuf that holds offset off of the packet, and the
// offset of that mbuf's first byte. Messages are read in order, so each
// is found from the one before, not from the head of the chain.
struct rts_run_at {
	mbuf *m;
	int base;

	// The chain from the mbuf holding off, and off within it.
	mbuf *seek(int off, int *within)
	{
		while (m->next != nullptr && off - base >= m->len) {
			base += m->len;
			m = m->next;
		}
		*within = off - base;
		return m;
	}
};

// Whether the packet is a run of several messages that fill it exactly.
// Anything else is one message, judged (and refused) as one.
static bool
rts_is_batch(mbuf *m, int len)
{
	int n = rts_frame_len(m, 0, len);
	if (n <= 0 || n >= len)
		return false;
	rts_run_at at = {m, 0};
	for (int off = n, in; off < len; off += n) {
		mbuf *c = at.seek(off, &in);
		if ((n = rts_frame_len(c, in, len - off)) <= 0)
			return false;
	}
	return true;
}

// A plain message of a run, copied into a packet of its own for the
// one-message path (whose handlers may reply in it).
static mbuf *
rts_frame_copy(mbuf *m, int off, int len)
{
	mbuf *n = rts_getbuf(len, nullptr, M_DONTWAIT);
	if (n == nullptr)
		return nullptr;
	for (mbuf *p = n; p != nullptr; off += p->len, p = p->next)
		if (m_copydata_nopanic(m, off, p->len, p->data) != 0) {
			m_freem(n);
			return nullptr;
		}
	return n;
}

// A write of several messages: each is served in turn, as if written by
// itself, until one is refused; the messages before it stand (with their
// replies), and its error is the write's. Those after it are not served.
int
rts_output(mbuf *m, socket *so)
{
	if (!(m->flags & M_PKTHDR) || !rts_is_batch(m, m_pkthdr(m).len))
		return rts_output_one(m, so);
	int len = m_pkthdr(m).len, error = 0;
	rts_run_at at = {m, 0};
	for (int off = 0, n, in; off < len && error == 0; off += n) {
		mbuf *c = at.seek(off, &in);
		uint32_t marker = 0;
		n = rts_frame_len(c, in, len - off, &marker);
		if (marker == RTS_TLV_MARKER || marker == RTS_IDR_MARKER) {
			error = rts_output_idl_at(c, in, n, so);
		} else {
			mbuf *one = rts_frame_copy(c, in, n);
			error = one != nullptr ? rts_output_one(one, so) : ENOBUFS;
		}
	}
	m_freem(m);
	return error;
}

// Steps shared by both delivery paths: family, own messages, subtypes,
// logical router and the read permission.
bool
rts_listener_accepts(rts_listener *e, int family, int type, uint8_t lrid, const uint8_t *msg,
    bool priv)
{
	rtcb *cb = e->rl_rtcb;
	if (family != 0 && e->rl_proto != 0 && family != e->rl_proto)
		return false;
	if (rts_own_suppressed(cb, type))
		return false;
	if (e->rl_subtypes != 0 && !rts_wants_subtype(e, type, msg))
		return false;
	uint16_t sl = cb->rtcb_socket->so_rtblindex;
	if (sl != RTBLINDEX_NONE && lrid < 255 && sl != lrid)
		return false;
	return rts_rtcb_op_ok(cb, priv, RTM_GET) != 0;
}

int
rts_input(mbuf *m, rts_list *list, int family, uint8_t lrid, int filter, void *object)
{
	auto *h = mtod<rts_msghdr *>(m);
	h->rtm_format = 0;
	int len = m_pkthdr(m).len;
	if (len > RTS_MAX_CONTIG && !rts_msg_supports_input_noncontig(h->rtm_type))
		panic("%s: %d mput function cannot deal with non-contiguous mbuf", "rts_input",
		    h->rtm_type);
	rtcb *last = nullptr;
	auto deliver = [&](rtcb *cb, mbuf *msg) {
		auto *mh = mtod<rts_msghdr *>(msg);
		mh->rtm_seq = cb->rtcb_seq;
		mh->rtm_origin = rts_origin_for(cb);
		rts_sockappend(cb, msg);
	};
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e)) {
		if (!rts_listener_accepts(e, family, h->rtm_type, lrid, mtod<uint8_t *>(m),
		    h->rtm_flags & RTM_F_PRIVATE))
			continue;
		rtcb *cb = e->rl_rtcb;
		if (!rts_filter_accepts(cb, filter, object))
			continue;
		cb->rtcb_seq++;
		if (rts_sbspace(cb) < len)
			continue;
		if (last != nullptr) {
			mbuf *copy = m_copypacket(m, M_DONTWAIT);
			if (copy != nullptr && copy->len < int(sizeof(rts_msghdr)))
				copy = m_pullup(copy, sizeof(rts_msghdr));
			if (copy != nullptr)
				deliver(last, copy);
		}
		last = cb;
	}
	if (last != nullptr)
		deliver(last, m);
	else
		m_freem(m);
	return 0;
}

void
rts_bumpseq(rts_list *list, int family, int type)
{
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e)) {
		if (family != 0 && e->rl_proto != 0 && family != e->rl_proto)
			continue;
		if (rts_own_suppressed(e->rl_rtcb, type))
			continue;
		e->rl_rtcb->rtcb_seq++;
	}
}

} // namespace kernel
