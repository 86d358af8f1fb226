// Message type 26: a routing socket's statistics of its own traffic.

#include "netrtsock/rtsock_rtstats.h"

#include "net/if_var.h"
#include "netrtsock/rtsock_family.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

enum : uint8_t { OP_START = 1, OP_STOP = 3, OP_GET = 4, OP_CLEAR = 6 };

void
note(rts_rtstats_rec &r, uint32_t len, uint64_t rts_rtstats_rec::*count,
    uint64_t rts_rtstats_rec::*bytes, uint32_t rts_rtstats_rec::*max)
{
	r.*count += 1;
	r.*bytes += len;
	if (len > r.*max)
		r.*max = len;
}

rts_rtstats_area *
area_alloc()
{
	return static_cast<rts_rtstats_area *>(
	    malloc(sizeof(rts_rtstats_area), M_IFSTAT, M_NOWAIT | M_ZERO));
}

void
area_free(rtcb *cb)
{
	free(cb->rtcb_rtstats, M_IFSTAT);
	cb->rtcb_rtstats = nullptr;
}

// The sockets a request means: the writer itself, or every routing socket
// of the named process.
bool
meant(const rtcb *cb, const rtcb *writer, uint32_t pid)
{
	return pid == 0 ? cb == writer : uint32_t(cb->rtcb_pid) == pid;
}

// Start, stop or clear on the sockets meant: 0 or the error.
int
act(rtcb *writer, uint32_t pid, uint8_t op)
{
	int sockets = 0, collecting = 0, allocated = 0;
	for (rtcb *cb = routecb_list.first(); cb != nullptr; cb = routecb_list.next(cb)) {
		if (!meant(cb, writer, pid))
			continue;
		sockets++;
		if (cb->rtcb_rtstats != nullptr) {
			collecting++;
			if (op == OP_STOP)
				area_free(cb);
			else if (op == OP_CLEAR)
				memset(cb->rtcb_rtstats, 0, sizeof(rts_rtstats_area));
			continue;
		}
		if (op != OP_START)
			continue;
		if ((cb->rtcb_rtstats = area_alloc()) == nullptr)
			return ENOBUFS;
		allocated++;
	}
	if (sockets == 0)
		return ENOENT;
	if (op == OP_START)
		return allocated == 0 && collecting != 0 ? EALREADY : 0;
	return collecting == 0 ? ENOENT : 0;
}

// The entry (group, type) of the sockets meant, summed; ENOENT when none
// of them collects.
int
gather(rtcb *writer, uint32_t pid, int group, int type, rts_rtstats_rec *sum)
{
	memset(sum, 0, RTS_RTSTATS_ENTRY_LEN);
	int collecting = 0;
	for (rtcb *cb = routecb_list.first(); cb != nullptr; cb = routecb_list.next(cb)) {
		if (!meant(cb, writer, pid) || cb->rtcb_rtstats == nullptr)
			continue;
		collecting++;
		add_stats(cb->rtcb_rtstats->rec[group][type], sum);
	}
	return collecting == 0 ? ENOENT : 0;
}

} // namespace

void
rts_rtstats_count(rtcb *cb, int group, int type, int op, uint32_t len, const mbuf *replies)
{
	if (cb == nullptr || cb->rtcb_rtstats == nullptr || group < 0 ||
	    group >= RTS_RTSTATS_GROUPS || type < 0 || type >= RTS_RTSTATS_MSGTYPES || op < 1 ||
	    op >= RTS_RTSTATS_OPS)
		return;
	rts_rtstats_rec &r = cb->rtcb_rtstats->rec[group][type][op];
	note(r, len, &rts_rtstats_rec::requests, &rts_rtstats_rec::request_bytes,
	    &rts_rtstats_rec::max_request_len);
	if (group != RTS_RTSTATS_SERVED)
		return;
	for (const mbuf *m = replies; m != nullptr; m = m->nextpkt)
		note(r, uint32_t(m_pkthdr(const_cast<mbuf *>(m)).len), &rts_rtstats_rec::replies,
		    &rts_rtstats_rec::reply_bytes, &rts_rtstats_rec::max_reply_len);
}

void
add_stats(const rts_rtstats_rec *entry, rts_rtstats_rec *sum)
{
	for (int o = 0; o < RTS_RTSTATS_OPS; o++) {
		const rts_rtstats_rec &e = entry[o];
		rts_rtstats_rec &s = sum[o];
		if (e.max_reply_len > s.max_reply_len)
			s.max_reply_len = e.max_reply_len;
		if (e.max_request_len > s.max_request_len)
			s.max_request_len = e.max_request_len;
		s.replies += e.replies;
		s.requests += e.requests;
		s.reply_bytes += e.reply_bytes;
		s.request_bytes += e.request_bytes;
	}
}

uint32_t
rts_rtssmput(int op, uint32_t seq, const rts_rtstats_rec *entry, int group, int type,
    uint8_t *buf)
{
	const uint32_t len = entry != nullptr ? RTS_RTSTATS_REPLY_LEN : RTS_RTSTATS_FIXLEN;
	memset(buf, 0, len);
	auto *m = reinterpret_cast<rts_rtstats_msg *>(buf);
	rts_plain_hdr(&m->hdr, RTS_RTSTATS_VERSION, RTS_RTSTATS_TYPE, op, seq, false, len,
	    RTS_RTSTATS_FIXLEN);
	m->hdr.rtm_reserved = uint8_t(group);
	m->hdr.rtm_aux = uint8_t(type);
	if (entry != nullptr) {
		m->datalen = RTS_RTSTATS_ENTRY_LEN;
		memcpy(buf + RTS_RTSTATS_FIXLEN, entry, RTS_RTSTATS_ENTRY_LEN);
	}
	return len;
}

int
rts_rtstatsmproc(void *message, mbuf **reply, rtcb *cb)
{
	auto *m = static_cast<mbuf *>(message);
	const uint32_t len = uint32_t(m_pkthdr(m).len);
	rts_rtstats_msg rq = {};
	m_copydata(m, 0, len < sizeof rq ? int(len) : int(sizeof rq), &rq);
	const rts_msghdr &h = rq.hdr;
	const bool v89 = h.rtm_version >= RTS_RTSTATS_VERSION;
	if ((v89 && len < RTS_RTSTATS_FIXLEN) || len < h.rtm_fixlen)
		return EMSGSIZE;
	if ((v89 && h.rtm_fixlen < RTS_RTSTATS_FIXLEN) || h.rtm_fixlen < sizeof(rts_msghdr))
		return EINVAL;
	// Naming another process's sockets is the super-user's.
	thread *td = curthread;
	if (rq.pid != 0 && (td == nullptr || td->td_ucred == nullptr || td->td_ucred->cr_uid != 0))
		return EPERM;
	if (len < uint32_t(h.rtm_fixlen) + rts_pad4(rq.datalen))
		return EMSGSIZE;
	rts_request_scope scope(cb, RTS_RTSTATS_TYPE, h.rtm_op, false);
	switch (h.rtm_op) {
	case OP_START:
	case OP_STOP:
	case OP_CLEAR:
		return act(cb, rq.pid, h.rtm_op);
	case OP_GET:
		break;
	default:
		return EOPNOTSUPP;
	}
	const int group = h.rtm_reserved, type = h.rtm_aux;
	if (group >= RTS_RTSTATS_GROUPS || type >= RTS_RTSTATS_MSGTYPES)
		return EINVAL;
	rts_rtstats_rec entry[RTS_RTSTATS_OPS];
	if (int error = gather(cb, rq.pid, group, type, entry))
		return error;
	mbuf *out = rts_getbuf(int(RTS_RTSTATS_REPLY_LEN), nullptr, M_NOWAIT);
	if (out == nullptr)
		return ENOBUFS;
	uint8_t buf[RTS_RTSTATS_REPLY_LEN];
	if (rts_rtssmput(h.rtm_op, h.rtm_seq, entry, group, type, buf) != RTS_RTSTATS_REPLY_LEN)
		panic("rts_rtssmput length mismatch");
	m_copyback(out, 0, int(RTS_RTSTATS_REPLY_LEN), buf);
	rtsm_list_append(reply, out);
	return -1;
}

void
rts_rtstats_socket_gone(rtcb *cb)
{
	area_free(cb);
}

} // namespace kernel
