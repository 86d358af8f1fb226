// Encoded requests: permission first, then decode and dispatch through
// the encoded table; IDR delivery of built messages to listeners and to
// ifstate-mode sockets; the memory of messages under construction.

#include "idl/idl_kernel.h"
#include "ifjournal/ifs_peer_report.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

bool
rts_is_idl_msg(mbuf *m)
{
	uint32_t marker;
	if (m_copydata_nopanic(m, 0, sizeof marker, &marker) != 0)
		return false;
	return marker == RTS_TLV_MARKER || marker == RTS_IDR_MARKER;
}

// The envelope member that carries a header type.
static uint32_t
rts_env_type(uint8_t type)
{
	return type == RTM_TYPE_RT_DATA ? uint32_t(RTM_TYPE_RT) : type;
}

static bool
peek(mbuf *m, int off, int len, void *out)
{
	if (off >= 0 && len >= 0 && off <= m->len - len) {
		__builtin_memcpy(out, m->data + off, size_t(len));
		return true;
	}
	return off >= 0 && m_copydata_nopanic(m, off, len, out) == 0;
}

// The operation of an encoded request, read without decoding it (no
// allocation on behalf of a writer that may not be allowed to write).
// False when the request is too malformed to tell.
static bool
rts_idl_peek_op(mbuf *m, int off, uint32_t marker, int len, uint8_t *op)
{
	uint32_t h[3];
	if (len < 12 || !peek(m, off, 12, h) || h[1] > uint32_t(len) - 12)
		return false;
	int body = off + 12, end = off + 12 + int(h[1]);
	if (marker == RTS_IDR_MARKER)
		return body + 7 <= end && peek(m, body + 6, 1, op);
	// TLV: the header is element 0 of the body, its operation element 3.
	for (int pos = body; pos + 8 <= end;) {
		uint32_t el[2];
		if (!peek(m, pos, 8, el) || el[1] > uint32_t(end - pos - 8))
			return false;
		if (el[0] == 0) {
			int iend = pos + 8 + int(el[1]);
			for (int ip = pos + 8; ip + 8 <= iend;) {
				uint32_t ie[2];
				if (!peek(m, ip, 8, ie) || ie[1] > uint32_t(iend - ip - 8))
					return false;
				if (ie[0] == 3)
					return ie[1] >= 1 && peek(m, ip + 8, 1, op);
				ip += (8 + int(ie[1]) + 3) & ~3;
			}
			return false;
		}
		pos += (8 + int(el[1]) + 3) & ~3;
	}
	return false;
}

static bool
rts_may_update(rtcb *cb, int type)
{
	return (cb->rtcb_flags & RTS_PRIVILEGED) ||
	    (type == RTM_TYPE_GENCFG && cb->rtcb_policy != nullptr);
}

int
rts_output_idl(mbuf *m, socket *so)
{
	int error = rts_output_idl_at(m, 0, m_pkthdr(m).len, so);
	m_freem(m);
	return error;
}

// What a request's decode allocates lives only as long as the request:
// the usual blocks are carved in turn from a buffer on the stack and given
// back whole at the end; a request that needs more goes to malloc. The
// release, which only gives blocks back, is needed only then.
struct rts_decode_arena {
	alignas(8) uint8_t buf[512];
	uint32_t used;
	bool spilled;	// a block came from malloc
};

static void *
rts_arena_alloc(uint32_t size, void *cookie)
{
	auto *a = static_cast<rts_decode_arena *>(cookie);
	uint32_t n = (size + 7u) & ~7u;
	if (n >= size && n <= sizeof a->buf - a->used) {
		void *p = a->buf + a->used;
		a->used += n;
		return p;
	}
	a->spilled = true;
	return kernel_idl_alloc(size, nullptr);
}

static void
rts_arena_free(void *block, void *cookie)
{
	auto *a = static_cast<rts_decode_arena *>(cookie);
	auto *p = static_cast<uint8_t *>(block);
	if (p >= a->buf && p < a->buf + sizeof a->buf)
		return;
	kernel_idl_free(block, nullptr);
}

int
rts_output_idl_at(mbuf *m, int off, int len, socket *so)
{
	rtcb *cb = sotortcb(so);
	uint32_t marker = 0;
	(void)peek(m, off, 4, &marker);
	if (marker != RTS_TLV_MARKER && marker != RTS_IDR_MARKER)
		return EOPNOTSUPP;
	// A writer without the privileged bit may only read: refuse anything
	// else before the decoder allocates for it.
	if (!(cb->rtcb_flags & RTS_PRIVILEGED)) {
		uint8_t op = 0;
		uint32_t type = 0;
		(void)peek(m, off + 8, 4, &type);
		if (!rts_idl_peek_op(m, off, marker, len, &op) ||
		    (!rtm_op_is_read(op) && !(type == RTM_TYPE_GENCFG && cb->rtcb_policy)))
			return EPERM;
	}
	rts_msg env = {};
	rts_decode_arena arena;
	arena.used = 0;
	arena.spilled = false;
	int32_t rv = marker == RTS_TLV_MARKER
	    ? tlv_decode_rts_msg_0(&env, nullptr, m, uint32_t(off), len, rts_arena_alloc, &arena)
	    : idr_decode_rts_msg_0(&env, m, uint32_t(off), len, rts_arena_alloc, &arena);
	auto release = [&] {
		if (!arena.spilled)
			return;
		if (marker == RTS_TLV_MARKER)
			tlv_release_rts_msg_0(&env, nullptr, rts_arena_free, &arena);
		else
			idr_release_rts_msg_0(&env, rts_arena_free, &arena);
	};
	auto *hdr = static_cast<rts_hdr *>(env.rmsg_body);
	if (rv != len || hdr == nullptr) {
		const char *comm = curthread && curthread->td_proc ? curthread->td_proc->p_comm : "";
		if (rts_log_allowed(&rts_decode_log_limit))
			kern_log(LOG_ERR, "%s: Failed to decode rtsock message %d (proc = %s)\n",
			    "rts_output_idl", rv, comm);
		release();
		return EINVAL;
	}
	int error = 0;
	mbuf *replies = nullptr;
	rts_msgproc_entry *e;
	if (hdr->rtm_type >= RTM_N_TYPES || rts_env_type(hdr->rtm_type) != env.rmsg_type) {
		error = EINVAL;
		goto out;
	}
	if (hdr->rtm_version != rts_versions[1 + hdr->rtm_type] &&
	    rts_log_allowed(&rts_version_log_limit)) {
		const char *comm = curthread && curthread->td_proc ? curthread->td_proc->p_comm : "";
		kern_log(LOG_WARNING,
		    "rtsock: received msg %d with version %u, expected %u, a reboot or upgrade may be required (proc = %s)\n",
		    hdr->rtm_type, hdr->rtm_version, rts_versions[1 + hdr->rtm_type], comm);
	}
	e = &rts_msgproc_idl[hdr->rtm_type];
	if (hdr->rtm_op < 1 || hdr->rtm_op >= RTM_N_OPS || e->mproc == nullptr) {
		error = EINVAL;
		goto out;
	}
	if ((!rtm_op_is_read(hdr->rtm_op) || (e->flags & RTS_MP_PRIVONLY)) &&
	    !rts_may_update(cb, hdr->rtm_type)) {
		error = EPERM;
		goto out;
	}
	if (rts_msgproc[hdr->rtm_type].lockcnt != 0 && !rtm_op_is_read(hdr->rtm_op)) {
		error = ENOBUFS;
		goto out;
	}
	if (!(e->flags & RTS_MP_OWNPERM) && !rts_rtcb_op_ok(cb, 0, hdr->rtm_op)) {
		error = EPERM;
		goto out;
	}
	if (rts_veto != nullptr) {
		rts_msghdr flat = {hdr->rtm_format, hdr->rtm_version, hdr->rtm_type, hdr->rtm_op,
		    hdr->rtm_flags, hdr->rtm_msglen, hdr->rtm_seq, hdr->rtm_origin, hdr->rtm_fixlen,
		    hdr->rtm_aux, 0};
		if ((error = rts_veto(&flat)) != 0)
			goto out;
	}
	if (hdr->rtm_type != RTM_TYPE_DFW)
		rts_dfw_partial_drop(cb);
	cb->rtcb_curhdr = hdr;
	cb->rtcb_serial = ++rtcb_global;
	{
		rts_msghdr mark = {};
		mark.rtm_op = hdr->rtm_op;
		rts_mark_update(&mark);
	}
	error = e->mproc(hdr, &replies, cb);
	peer_request_served(0);	// the peers take what this request queued
	{
		rts_msghdr none = {};
		rts_mark_update(&none);
	}
	cb->rtcb_curhdr = nullptr;
	if (error <= 0) {
		cb->rtcb_sync_update = 0;
		for (mbuf *r = replies; r != nullptr; r = r->nextpkt)
			(void)rts_sockappendmsg(r, 0, cb);
		error = 0;
	}
	rts_free_mbuf_pktlist(replies);
out:
	rts_reap_overruns();
	if (error != 0 && error != ENOBUFS && error != ENOMEM)
		rts_dfw_partial_drop(cb);
	release();
	return error;
}

int32_t
rts_hdr_idr_len(rts_hdr *hdr)
{
	rts_msg env = {rts_env_type(hdr->rtm_type), hdr};
	return idr_encode_rts_msg_0(&env, nullptr, 0);
}

int32_t
rts_msg_idr_len(mbuf *msg)
{
	return rts_hdr_idr_len(rtsm_hdr(msg));
}

int32_t
rts_msg_idr_encode(mbuf *msg, void *buf, uint32_t len)
{
	rts_hdr *hdr = rtsm_hdr(msg);
	hdr->rtm_format = 0;
	hdr->rtm_msglen = len;
	rts_msg env = {rts_env_type(hdr->rtm_type), hdr};
	return idr_encode_rts_msg_0(&env, buf, len);
}

int32_t
rts_hdr_idr_encode_once(rts_hdr *hdr, void *buf, uint32_t room)
{
	hdr->rtm_format = 0;
	hdr->rtm_msglen = 0;
	rts_msg env = {rts_env_type(hdr->rtm_type), hdr};
	int32_t len = idr_encode_rts_msg_0(&env, buf, room);
	if (len > 0 && uint32_t(len) <= room) {
		// Every record begins with the header, right after the envelope.
		hdr->rtm_msglen = uint32_t(len);
		__builtin_memcpy(static_cast<uint8_t *>(buf) + RTS_IDR_MSGLEN_AT, &hdr->rtm_msglen,
		    sizeof hdr->rtm_msglen);
	}
	return len;
}

int32_t
rts_msg_idr_encode_once(mbuf *msg, void *buf, uint32_t room)
{
	return rts_hdr_idr_encode_once(rtsm_hdr(msg), buf, room);
}

// Encodes the message of hdr into a new record; null without memory.
static mbuf *
rts_idr_record(rts_hdr *hdr, int32_t len)
{
	rts_msg env = {rts_env_type(hdr->rtm_type), hdr};
	mbuf *n = rts_getbuf(len, nullptr, M_DONTWAIT);
	if (n == nullptr)
		return nullptr;
	if (n->next == nullptr) {
		(void)idr_encode_rts_msg_0(&env, n->data, uint32_t(len));
		return n;
	}
	void *buf = malloc(uint32_t(len), M_IDL_DECODE, M_NOWAIT);
	if (buf == nullptr) {
		m_freem(n);
		return nullptr;
	}
	(void)idr_encode_rts_msg_0(&env, buf, uint32_t(len));
	m_copyback(n, 0, len, buf);
	free(buf, M_IDL_DECODE);
	return n;
}

// Encodes hdr's message straight into a new packet-header mbuf when it
// fits one: the mbuf, or null (*len then holds the length it needs, or is
// 0 without memory).
static mbuf *
rts_idr_small_record(rts_hdr *hdr, int32_t *len)
{
	*len = 0;
	mbuf *n = m_gethdr(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	n->data = m_storage(n);
	int32_t need = rts_hdr_idr_encode_once(hdr, n->data, m_capacity(n));
	*len = need;
	if (need <= 0 || uint32_t(need) > m_capacity(n)) {
		m_free(n);
		return nullptr;
	}
	n->len = need;
	m_pkthdr(n).len = need;
	return n;
}

// Appends msg; an oversized record may go into an empty buffer, so that a
// record larger than the whole buffer is still delivered.
//
// A record that fits one packet-header mbuf is encoded into it directly;
// a longer one is measured first and encoded into a buffer of its size.
// The record straight into the buffer of the read that pulled it, when
// it fits the reader's buffer and a small one here: its length, or 0 to
// take the socket buffer's path. The room and length checks are those of
// that path.
constexpr int32_t RTS_DIRECT_MAX = 384;	// room for a route's record

static int32_t
rts_append_direct(rts_hdr *hdr, rtcb *cb, bool oversize_ok)
{
	rts_direct *d = cb->rtcb_direct;
	uint8_t buf[RTS_DIRECT_MAX];
	int32_t len = rts_hdr_idr_encode_once(hdr, buf, sizeof buf);
	if (len <= 0 || len > int32_t(sizeof buf) || len > d->uio->uio_resid ||
	    (rts_sbspace(cb) < len && !oversize_ok))
		return 0;
	d->done = true;
	d->error = uiomove(buf, len, d->uio);
	return len;
}

static int
rts_append_encoded(rts_hdr *hdr, int bump, rtcb *cb, bool oversize_ok)
{
	socket *so = cb->rtcb_socket;
	bool empty = so->so_rcv.sb_cc == 0 && so->so_rcv.sb_mb == nullptr;
	uint32_t seq = hdr->rtm_seq, origin = hdr->rtm_origin;
	if (bump)
		hdr->rtm_seq = cb->rtcb_seq;
	if (hdr->rtm_origin == 0)
		hdr->rtm_origin = rts_origin_for(cb);
	if (cb->rtcb_direct != nullptr && !cb->rtcb_direct->done && empty)
		if (int32_t n = rts_append_direct(hdr, cb, oversize_ok))
			return n;
	int32_t len;
	mbuf *n = rts_idr_small_record(hdr, &len);
	if (len <= 0 || (rts_sbspace(cb) < len && !(oversize_ok && empty))) {
		if (n != nullptr)
			m_free(n);
		hdr->rtm_seq = seq;
		hdr->rtm_origin = origin;
		return ENOMEM;
	}
	if (n == nullptr) {
		hdr->rtm_format = 0;
		hdr->rtm_msglen = uint32_t(len);
		n = rts_idr_record(hdr, len);
	}
	if (n == nullptr) {
		hdr->rtm_seq = seq;
		hdr->rtm_origin = origin;
		return ENOMEM;
	}
	rts_sockappend(cb, n);
	return len;
}

int
rts_sockappendmsg(mbuf *msg, int bump, rtcb *cb)
{
	return rts_append_encoded(rtsm_hdr(msg), bump, cb, false);
}

int
rts_input_idl(mbuf *msg, int family, rts_list *list, uint8_t lrid, int filter, void *object)
{
	rts_hdr *hdr = rtsm_hdr(msg);
	for (rts_listener *e = list->head.first(); e != nullptr; e = list->head.next(e)) {
		if (!rts_listener_accepts(e, family, hdr->rtm_type, lrid, mtod<uint8_t *>(msg),
		    hdr->rtm_flags & RTM_F_PRIVATE))
			continue;
		rtcb *cb = e->rl_rtcb;
		if (!rts_filter_accepts(cb, filter, object))
			continue;
		cb->rtcb_seq++;
		uint32_t origin = hdr->rtm_origin;
		hdr->rtm_origin = 0;
		(void)rts_sockappendmsg(msg, 1, cb);
		hdr->rtm_origin = origin;
	}
	rts_free_mbuf_pktlist(msg);
	return 0;
}

int rts_ifstrace_after(rts_ifstate_ident *ident, rtcb *cb, uint32_t origin);

int
rts_inputifstate_hdr(rts_hdr *hdr, rts_ifstate_ident *ident, rtcb *cb)
{
	cb->rtcb_seq++;
	int r = rts_append_encoded(hdr, 1, cb, true);
	if (r < 0 || r == ENOMEM) {
		cb->rtcb_seq--;
		return ENOMEM;
	}
	if (ident != nullptr && (cb->rtcb_async & RTS_ASYNC_TRACE))
		(void)rts_ifstrace_after(ident, cb, hdr->rtm_origin);
	return 0;
}

int
rts_inputifstate_idl(mbuf *msg, rts_ifstate_ident *ident, rtcb *cb)
{
	int error = rts_inputifstate_hdr(rtsm_hdr(msg), ident, cb);
	if (error == 0)
		rts_free_mbuf_pktlist(msg);
	return error;
}

// ----- message memory

void *
rts_m_alloc(uint32_t size)
{
	return malloc(size, M_RTSMSG, M_NOWAIT);
}

void
rts_m_free(void *p)
{
	free(p, M_RTSMSG);
}

static void
rts_m_extfree(void *buf, void *)
{
	rts_m_free(buf);
}

static long
rtsm_room(mbuf *m)
{
	char *end = (m->flags & M_EXT) ? m_ext_of(m).ext_buf + m_ext_of(m).ext_size
	    : m_storage(m) + m_capacity(m);
	return end - (m->data + m->len);
}

void *
rtsm_mbuf_alloc(mbuf **chain, int len, int flags)
{
	len = (len + 3) & ~3;
	mbuf *last = nullptr;
	for (mbuf *m = *chain; m != nullptr; m = m->next) {
		if (rtsm_room(m) >= len) {
			char *p = m->data + m->len;
			m->len += len;
			return p;
		}
		last = m;
	}
	mbuf *n = (flags & RTSM_PKTHDR) ? m_gethdr(M_DONTWAIT, MT_DATA) : m_get(M_DONTWAIT, MT_DATA);
	if (n == nullptr)
		return nullptr;
	if (len > int(m_capacity(n))) {
		if (len >= MCLBYTES) {
			// The count word lives just past the part, so it goes with
			// the buffer; a recycled mbuf's stale ref_cnt is never used.
			uint32_t size;
			void *buf = __builtin_add_overflow(uint32_t(len), uint32_t(sizeof(u_int)), &size)
			    ? nullptr : rts_m_alloc(size);
			if (buf == nullptr) {
				m_free(n);
				return nullptr;
			}
			m_ext_of(n).ref_cnt = reinterpret_cast<u_int *>(static_cast<char *>(buf) + len);
			m_extadd(n, static_cast<caddr_t>(buf), uint32_t(len), rts_m_extfree, nullptr, 0,
			    EXT_EXTREF);
		} else {
			m_clget(n, M_DONTWAIT);
		}
		if (!(n->flags & M_EXT)) {
			m_free(n);
			return nullptr;
		}
	}
	n->data = m_storage(n);
	__builtin_memset(n->data, 0, size_t(len));
	n->len = len;
	if (last == nullptr)
		*chain = n;
	else
		last->next = n;
	return n->data;
}

int
rtsm_info_add(rts_hdr *hdr, rts_msg_info *item, mbuf **chain)
{
	constexpr uint32_t RTSM_MAX_INFO = 32;
	if (hdr->rtm_info == nullptr) {
		hdr->rtm_info = static_cast<rts_msg_info **>(
		    rtsm_mbuf_alloc(chain, RTSM_MAX_INFO * sizeof(rts_msg_info *), 0));
		if (hdr->rtm_info == nullptr)
			return ENOMEM;
		hdr->rtm_ninfo = 0;
	}
	if (hdr->rtm_ninfo >= RTSM_MAX_INFO)
		panic("can't add info");
	hdr->rtm_info[hdr->rtm_ninfo++] = item;
	return 0;
}

iftlv_type_id_idx_idl *
rtsm_objarray_add(rts_hdr *hdr, uint32_t n, mbuf **chain)
{
	auto *info = static_cast<rts_msg_info *>(rtsm_mbuf_alloc(chain, int(sizeof(rts_msg_info)),
	    0));
	auto *e = static_cast<iftlv_type_id_idx_idl *>(rtsm_mbuf_alloc(chain,
	    int(n * sizeof(iftlv_type_id_idx_idl)), 0));
	if (info == nullptr || e == nullptr)
		return nullptr;
	__builtin_memset(info, 0, sizeof(*info));
	__builtin_memset(e, 0, n * sizeof(*e));
	info->rmi_kind = 104;
	info->rmi_u.rmi_tis.tis_items = e;
	info->rmi_u.rmi_tis.tis_count = n;
	return rtsm_info_add(hdr, info, chain) == 0 ? e : nullptr;
}

void
rtsm_list_append(mbuf **list, mbuf *msg)
{
	while (*list != nullptr)
		list = &(*list)->nextpkt;
	*list = msg;
}

void
rtsm_hdr_init(rts_hdr *h, uint8_t version, uint8_t type, int op, uint32_t seq, uint16_t fixlen)
{
	h->rtm_version = version;
	h->rtm_type = type;
	h->rtm_op = uint8_t(op);
	h->rtm_seq = seq;
	h->rtm_fixlen = fixlen;
}

int
rtsm_list_finish(mbuf **list, mbuf *chain, bool ok)
{
	if (!ok) {
		m_freem(chain);
		return ENOBUFS;
	}
	rtsm_list_append(list, chain);
	return 0;
}

} // namespace kernel
