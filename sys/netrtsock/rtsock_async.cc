// Ifstate mode of routing sockets: the socket becomes a client of the
// ifstate queue, and each read pulls the next record into an empty receive
// buffer as an encoded message; the end-of-replay marker, the ifs and
// ifscli messages, and the routing socket's start-up.

#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_handlers.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifs.h"
#include "netrtsock/rtsock_ifstate_kern.h"
#include "netrtsock/rtsock_plain.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_policy.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

// Deleted records one ifstate-mode socket may hold back before it is
// dropped from the queue with ENOBUFS.
int rts_ifstate_client_max_held = 65536;
SYSCTL_INT(_net, OID_AUTO, rts_ifstate_client_max_held, CTLFLAG_RW,
    &rts_ifstate_client_max_held, 0, "Deleted ifstate records a reader may hold back");

void rts_setflags_classic(rtcb *cb, uint64_t flags);

// Report bit -> ifstate types.
static uint64_t
rts_bit_interests(int bit)
{
	switch (bit) {
	case 0: return 1ull << 0;
	case 1: return 1ull << 1;
	case 2: return 1ull << 2;
	case 3: return 1ull << 3;
	case 6: return 1ull << 6;
	case 7: return 1ull << 5;
	case 13: return 1ull << 4;
	case 15: return 1ull << 7;
	case 16: return (0x1ffull << 9) | (1ull << 29) | (1ull << 37) | (1ull << 38);
	case 19: return 1ull << 18;
	case 20: return 1ull << 19;
	case 21: return 1ull << 8;
	case 22: return 1ull << 22;
	case 18: return 1ull << 24;
	case 12: return 1ull << 25;
	case 26: return 1ull << 23;
	case 29: return 1ull << 33;
	case 30: return 1ull << 34;
	case 31: return 1ull << 35;
	case 32: return 1ull << 39;
	case 33: return 1ull << 40;
	case 34: return 1ull << 28;
	case 38: return 1ull << 41;
	case 40: return 1ull << 42;
	default: return 0;
	}
}

void
rts_ifstate_interests_init(uint64_t flags, uint64_t *interests)
{
	for (int bit = 0; bit < RTS_NLISTS; bit++)
		if ((flags >> bit) & 1)
			*interests |= rts_bit_interests(bit);
}

static const char *
rts_comm()
{
	return curthread && curthread->td_proc ? curthread->td_proc->p_comm : "";
}

static rtcb *
rtcb_of_client(rts_ifstate_client *c)
{
	if (c == nullptr || c->owner == nullptr)
		return nullptr;
	return reinterpret_cast<rtcb *>(reinterpret_cast<char *>(c->owner) -
	    offsetof(rtcb, rtcb_ifsclient));
}

// Where the last count stood: the queue's orphan tally then. Since each new
// orphan adds at most one to any reader's count, and reading only lowers it,
// a reader holds at most its count then, less what it read, plus the orphans
// queued since; the queue is walked again only when that may pass the bound.
static uint32_t rts_reap_mark;
static bool rts_reap_valid;

// A new client, or one whose interests change, may be owed records the last
// count did not see: the next check walks the queue.
static void
rts_reap_recount()
{
	rts_reap_valid = false;
}

static void
rts_client_close(rtcb *cb)
{
	if (cb->rtcb_ifsclient != nullptr)
		rts_ifstate_client_close(cb->rtcb_ifsclient);
	cb->rtcb_ifsclient = nullptr;
	cb->rtcb_held = 0;
}

int
rts_setasyncflags(rtcb *cb, uint64_t flags, uint32_t mode)
{
	bool inmode = cb->rtcb_async & RTS_ASYNC_IFSTATE;
	flags = (flags & ~RTS_PRIVILEGED) | (cb->rtcb_flags & RTS_PRIVILEGED);
	if (inmode && flags == cb->rtcb_flags)
		return 0;
	uint64_t cur = inmode ? cb->rtcb_flags & RTS_REPORT_BITS : 0;
	uint64_t want = flags & RTS_REPORT_BITS;
	uint64_t added = want & ~cur, removed = cur & ~want;
	if (added & ((1ull << RTS_BIT_KVR) | (1ull << RTS_BIT_PFE_DWN_MAP))) {
		kern_log(LOG_ERR, "setsockopt() failed (%s): Unsupported ifstate ROUTE_FLAGS flags=0x%llx",
		    rts_comm(), (unsigned long long)flags);
		return EINVAL;
	}
	if (added != 0) {
		uint64_t interests = 0;
		rts_ifstate_interests_init(added, &interests);
		if (cb->rtcb_ifsclient == nullptr) {
			// A client id is one of 63 for the whole router: only a
			// privileged socket may take one.
			if (!(cb->rtcb_flags & RTS_PRIVILEGED))
				return EPERM;
			int error = rts_ifstate_client_open(&cb->rtcb_ifsclient,
			    IFSTATE_CLIENT_USER_DAEMON, interests, (mode & RTS_ASYNC_SUPPRESS_DEL) != 0,
			    (mode & RTS_ASYNC_NEED_RESYNC) != 0, 0, rts_comm());
			if (error != 0)
				return error;
			cb->rtcb_held = 0;
		} else {
			rts_ifstate_set_interesting(cb->rtcb_ifsclient, interests);
		}
		rts_reap_recount();
	}
	if (removed != 0 && cb->rtcb_ifsclient != nullptr) {
		if (want == 0 && added == 0) {
			rts_client_close(cb);
		} else {
			uint64_t gone = 0, kept = 0;
			rts_ifstate_interests_init(removed, &gone);
			rts_ifstate_interests_init(want, &kept);
			if (gone & ~kept)
				rts_ifstate_del_interesting(cb->rtcb_ifsclient, gone & ~kept);
		}
	}
	cb->rtcb_flags = flags;
	return 0;
}

int
rts_setasyncmode(rtcb *cb, uint32_t mode)
{
	uint32_t cur = cb->rtcb_async & RTS_ASYNC_USER_MASK;
	mode &= RTS_ASYNC_USER_MASK;
	if (mode == cur)
		return 0;
	if (mode != 0 && !(mode & RTS_ASYNC_IFSTATE)) {
		kern_log(LOG_ERR,
		    "setsockopt(ROUTE_ASYNC_MODE) failed (%s): RTS_ASYNC_IFSTATE must be set in order for other flags to be set, flags = 0x%x\n",
		    rts_comm(), mode);
		return EINVAL;
	}
	socket *so = cb->rtcb_socket;
	uint64_t flags = cb->rtcb_flags;
	if (mode == 0) {
		cb->rtcb_async = 0;
		rts_client_close(cb);
		// Back on the classic lists of the bits it holds.
		cb->rtcb_flags &= ~RTS_REPORT_BITS;
		if (flags & RTS_REPORT_BITS)
			rts_setflags_classic(cb, flags);
		so->so_options &= ~SO_RTS_ASYNC;
		return 0;
	}
	if (cb->rtcb_ifsclient != nullptr) {
		if ((mode ^ cur) & RTS_ASYNC_SUPPRESS_DEL)
			rts_ifstate_client_suppress_del(cb->rtcb_ifsclient,
			    (mode & RTS_ASYNC_SUPPRESS_DEL) != 0);
		if ((mode ^ cur) & RTS_ASYNC_NEED_RESYNC)
			kern_log(LOG_DEBUG,
			    "setsockopt(RTS_ASYNC_NEED_RESYNC) ignored (%s): client already active\n",
			    rts_comm());
	} else if ((flags & RTS_REPORT_BITS) && !(cur & RTS_ASYNC_IFSTATE)) {
		int error = rts_setasyncflags(cb, flags, mode);
		if (error != 0)
			return error;
		rts_setflags_classic(cb, flags & ~RTS_REPORT_BITS);
		cb->rtcb_flags = flags;
	}
	if ((mode ^ cur) & RTS_ASYNC_TRACE)
		kern_log(LOG_INFO, "setsockopt(RTS_ASYNC_TRACE): Ifstate tracing option changed from %s to %s\n",
		    (cur & RTS_ASYNC_TRACE) ? "on" : "off", (mode & RTS_ASYNC_TRACE) ? "on" : "off");
	so->so_options |= SO_RTS_ASYNC;
	cb->rtcb_async = mode;
	return 0;
}

// Detach: leave ifstate mode and close the client.
void
rts_async_close(rtcb *cb)
{
	rts_client_close(cb);
	cb->rtcb_async = 0;
	cb->rtcb_socket->so_options &= ~SO_RTS_ASYNC;
}

// ----- plain ifstate messages: ifs and ifscli

int
rts_inputifstate(mbuf *m, rts_ifstate_ident *ident, rtcb *cb)
{
	auto *h = mtod<rts_msghdr *>(m);
	h->rtm_format = 0;
	int len = m_pkthdr(m).len;
	if (len > RTS_MAX_CONTIG && !rts_msg_supports_input_noncontig(h->rtm_type))
		panic("%s: %d mput function cannot deal with non-contiguous mbuf",
		    "rts_inputifstate", h->rtm_type);
	if (rts_sbspace(cb) < len)
		return ENOBUFS;
	h->rtm_seq = ++cb->rtcb_seq;
	if (ident != nullptr && (ident->flags & RTS_IFS_FLAG_PRIVATE))
		h->rtm_flags |= RTM_F_PRIVATE;
	if (ident == nullptr || (ident->pid != 0 && ident->pid == uint32_t(cb->rtcb_pid)))
		h->rtm_origin = 0;
	else
		h->rtm_origin = ident->rtsid;
	uint32_t origin = h->rtm_origin;
	rts_sockappend(cb, m);
	if (ident != nullptr && (cb->rtcb_async & RTS_ASYNC_TRACE))
		(void)rts_ifstrace_after(ident, cb, origin);
	return 0;
}

int
rts_ifsmlen(rts_ifstate *record)
{
	int info = rts_ifstate_info(record, nullptr);
	return RTS_IFS_FIXLEN + ((info + 3) & ~3);
}

int
rts_ifsmput(int op, uint32_t seq, rts_ifstate *record, uint8_t *msg)
{
	int len = rts_ifsmlen(record);
	__builtin_memset(msg, 0, size_t(len));
	auto *m = reinterpret_cast<rts_ifs_msg *>(msg);
	rts_plain_hdr(&m->ifsm_hdr, rts_versions[1 + RTM_TYPE_IFS], RTM_TYPE_IFS, op, seq,
	    (record->ifs_ident.flags & RTS_IFS_FLAG_PRIVATE) != 0, uint32_t(len), RTS_IFS_FIXLEN);
	m->ifsm_hdr.rtm_aux = record->ifs_ident.type;
	m->ifsm_add = uint32_t(record->rts_ifs_ops.add);
	m->ifsm_chg = uint32_t(record->rts_ifs_ops.chg);
	m->ifsm_del = uint32_t(record->rts_ifs_ops.del);
	m->ifsm_refcnt = record->rts_ifs_refcnt;
	m->ifsm_rtsid = record->ifs_ident.rtsid;
	m->ifsm_pid = record->ifs_ident.pid;
	int info = rts_ifstate_info(record, msg + RTS_IFS_FIXLEN);
	m->ifsm_infolen = uint16_t(info);
	return len;
}

// The ifs message describing a record, after the record's own message.
int
rts_ifstrace_after(rts_ifstate_ident *ident, rtcb *cb, uint32_t origin)
{
	rts_ifstate *record = rts_ifstate_from_ident(ident);
	int len = rts_ifsmlen(record);
	if (rts_sbspace(cb) < len)
		return ENOBUFS;
	mbuf *m = rts_getbuf(len, nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	if (m->next != nullptr || len > RTS_MAX_CONTIG) {
		m_freem(m);
		return ENOBUFS;
	}
	int op = cb->rtcb_ifsclient != nullptr
	    ? rts_ifsops_to_op(&record->rts_ifs_ops, cb->rtcb_ifsclient) : 0;
	int built = rts_ifsmput(op != 0 ? op : IFS_OP_CHG, ++cb->rtcb_seq, record,
	    mtod<uint8_t *>(m));
	if (built != len)
		panic("rts_ifstrace length mismatch");
	mtod<rts_msghdr *>(m)->rtm_origin = origin;
	rts_sockappend(cb, m);
	return 0;
}

static int
rts_ifsclinamelen(rts_ifstate_client *c)
{
	if (c == nullptr)
		return -1;
	int n = 0;
	while (n < int(sizeof c->name) && c->name[n] != '\0')
		n++;
	return n;
}

int
rts_ifsclimlen(rts_ifstate_client *c)
{
	int n = rts_ifsclinamelen(c);
	if (n < 0)
		return RTS_IFSCLI_FIXLEN;
	return n == 20 ? 56 : 36 + (n & ~3);
}

int
rts_ifsclimput(int op, uint32_t seq, rts_ifstate_client *c, uint32_t value, uint8_t *msg)
{
	int len = rts_ifsclimlen(c);
	__builtin_memset(msg, 0, size_t(len));
	auto *m = reinterpret_cast<rts_ifscli_msg *>(msg);
	rts_plain_hdr(&m->ifcm_hdr, rts_versions[1 + RTM_TYPE_IFSCLI], RTM_TYPE_IFSCLI, op, seq, true,
	    uint32_t(len), RTS_IFSCLI_FIXLEN);
	m->ifcm_hdr.rtm_origin = 1;
	m->ifcm_value = value;
	int n = rts_ifsclinamelen(c);
	if (n >= 0) {
		m->ifcm_namelen = uint32_t(n + 1);
		__builtin_memcpy(msg + RTS_IFSCLI_FIXLEN, c->name, size_t(n));
	}
	return len;
}

int
rts_send_ifscli_msg(int op, rtcb *cb, rts_ifstate_client *c, int refuse)
{
	if (refuse)
		return EINVAL;
	int len = rts_ifsclimlen(c);
	mbuf *m = rts_getbuf(len, nullptr, M_DONTWAIT);
	if (m == nullptr)
		return ENOBUFS;
	int built = rts_ifsclimput(op, 0, c, 0, mtod<uint8_t *>(m));
	if (built != len)
		panic("rts_ifsclimput length mismatch len=%d ret_len=%d", len, built);
	int error = rts_inputifstate(m, nullptr, cb);
	if (error != 0)
		m_freem(m);
	return error;
}

int
rts_ifsmproc(void *message, mbuf **, rtcb *)
{
	auto *h = mtod<rts_msghdr *>(static_cast<mbuf *>(message));
	if (h->rtm_version >= 89 && h->rtm_msglen < RTS_IFS_FIXLEN)
		return EMSGSIZE;
	if (h->rtm_msglen < h->rtm_fixlen)
		return EMSGSIZE;
	if ((h->rtm_version >= 89 && h->rtm_fixlen < RTS_IFS_FIXLEN) || h->rtm_fixlen <= 23)
		return EINVAL;
	return EOPNOTSUPP;
}

// ----- reading and polling

// Drops a client that holds back more deleted records than allowed; the
// reader learns of it as ENOBUFS and opens a new client to resync.
static void
rts_client_overrun(rtcb *cb)
{
	kern_log(LOG_WARNING, "rtsock: ifstate client %d of pid %d dropped: %u deleted records held\n",
	    cb->rtcb_ifsclient ? int(cb->rtcb_ifsclient->id) : -1, int(cb->rtcb_pid), cb->rtcb_held);
	rts_client_close(cb);
	cb->rtcb_overrun = 0;
	socket *so = cb->rtcb_socket;
	so->so_error = ENOBUFS;
	sorwakeup(so);
}

// Counts the deleted records each reader holds back, once the queue holds
// more than one reader may and one of them may hold more than that; runs
// after each request, outside the queue's own code.
void
rts_reap_overruns()
{
	uint32_t max = uint32_t(rts_ifstate_client_max_held);
	if (rts_ifs_stats.queued_orphan <= max)
		return;
	if (rts_reap_valid) {
		uint32_t since = rts_ifs_stats.orphaned - rts_reap_mark;
		uint32_t most = 0;
		for (rtcb *cb = routecb_list.first(); cb != nullptr; cb = routecb_list.next(cb))
			if (cb->rtcb_ifsclient != nullptr && cb->rtcb_held > most)
				most = cb->rtcb_held;
		if (most <= max && since <= max - most)
			return;
	}
	rts_reap_mark = rts_ifs_stats.orphaned;
	rts_reap_valid = true;
	for (rtcb *cb = routecb_list.first(); cb != nullptr; cb = routecb_list.next(cb)) {
		if (cb->rtcb_ifsclient == nullptr)
			continue;
		uint32_t held = 0;
		uint64_t bit = rts_ifs_bit(cb->rtcb_ifsclient);
		for (rts_ifstate *r = rts_ifstate_head; r != nullptr; r = r->next)
			if (r->rts_ifs_ptr == nullptr && (r->rts_ifs_ops.del & bit))
				held++;
		cb->rtcb_held = held;
		if (held > max)
			rts_client_overrun(cb);
	}
}

// Pulls records for an ifstate-mode socket into its empty receive buffer.
static int
rts_ifstate_pull(socket *so, rtcb *cb)
{
	rts_ifstate_client *c = cb->rtcb_ifsclient;
	bool drained = false;
	auto delivered = [cb] { return cb->rtcb_direct != nullptr && cb->rtcb_direct->done; };
	while (c != nullptr && so->so_rcv.sb_cc == 0 && !delivered()) {
		if (cb->rtcb_async & RTS_ASYNC_END_DUE)
			break;
		rts_ifstate *r = rts_ifstate_get_next(c);
		if (r == nullptr) {
			drained = true;
			break;
		}
		int res = rts_ifstate_asyncmsg(cb, r, c);
		if (res <= 0) {
			if (r->rts_ifs_ptr == nullptr && cb->rtcb_held != 0)
				cb->rtcb_held--;
			rts_ifstate_dispose(r, c);
		}
		if (res >= 0)
			break;
	}
	if (drained && (cb->rtcb_async & RTS_ASYNC_END_WANTED))
		cb->rtcb_async |= RTS_ASYNC_END_DUE;
	if ((cb->rtcb_async & RTS_ASYNC_END_DUE) &&
	    (drained || (so->so_rcv.sb_cc == 0 && !delivered()))) {
		cb->rtcb_async &= ~(RTS_ASYNC_END_DUE | RTS_ASYNC_END_WANTED);
		return rts_send_ifscli_msg(2, cb, c, 0);
	}
	return 0;
}

int
rts_usr_receive(socket *so, sockaddr **paddr, uio *uio, mbuf **mp0, mbuf **controlp,
    int *flagsp)
{
	rtcb *cb = sotortcb(so);
	if (cb == nullptr || !(so->so_options & SO_RTS_ASYNC))
		return soreceive(so, paddr, uio, mp0, controlp, flagsp);
	// A plain read of an empty buffer takes its record straight; anything
	// soreceive would treat otherwise goes through the buffer.
	int inflags = flagsp != nullptr ? *flagsp : 0;
	bool direct = mp0 == nullptr && !(inflags & (MSG_PEEK | MSG_OOB)) &&
	    so->so_kvr == nullptr && uio->uio_resid > 0;
	for (;;) {
		if (cb->rtcb_overrun)
			rts_client_overrun(cb);
		rts_direct d = {uio, 0, false};
		bool empty = so->so_rcv.sb_mb == nullptr && so->so_error == 0 &&
		    !(so->so_rcv.sb_state & SBS_CANTRCVMORE);
		if (direct && empty)
			cb->rtcb_direct = &d;
		int error = rts_ifstate_pull(so, cb);
		cb->rtcb_direct = nullptr;
		if (d.done) {
			if (paddr != nullptr)
				*paddr = nullptr;
			if (controlp != nullptr)
				*controlp = nullptr;
			if (flagsp != nullptr)
				*flagsp = (inflags & ~MSG_EOR) | MSG_EOR;
			return d.error;	// with a record out the pull tries nothing more
		}
		if (error != 0)
			return error;
		bool nbio = (so->so_state & SS_NBIO) || (flagsp && (*flagsp & MSG_DONTWAIT));
		if (so->so_rcv.sb_cc != 0 || nbio || so->so_error ||
		    (so->so_rcv.sb_state & SBS_CANTRCVMORE) || cb->rtcb_ifsclient == nullptr)
			break;
		// Nothing queued for this reader: wait for the client's wakeup.
		SOCKBUF_LOCK(&so->so_rcv);
		error = so->so_rcv.sb_cc == 0 ? sbwait(&so->so_rcv) : 0;
		SOCKBUF_UNLOCK(&so->so_rcv);
		if (error != 0)
			return error;
	}
	return soreceive(so, paddr, uio, mp0, controlp, flagsp);
}

int
rts_usr_poll(socket *so, int events, ucred *cred, thread *td)
{
	rtcb *cb = sotortcb(so);
	int extra = 0;
	if (cb != nullptr && (so->so_options & SO_RTS_ASYNC) && (events & (POLLIN | POLLRDNORM))) {
		bool ready = (cb->rtcb_async & RTS_ASYNC_END_DUE) || cb->rtcb_overrun ||
		    rts_ifstate_ready(so);
		if (!ready && so->so_rcv.sb_cc == 0 && (cb->rtcb_async & RTS_ASYNC_END_WANTED)) {
			cb->rtcb_async |= RTS_ASYNC_END_DUE;
			ready = true;
		}
		if (ready)
			extra = events & (POLLIN | POLLRDNORM);
	}
	return sopoll(so, events, cred, td) | extra;
}

// ----- what the queue asks of the routing socket

static void *
sock_rtcb(rts_ifstate_client *c)
{
	return rtcb_of_client(c);
}

static bool
sock_may_read(void *p, rts_ifstate *record)
{
	auto *cb = static_cast<rtcb *>(p);
	return rts_rtcb_op_ok(cb, record->ifs_ident.flags & RTS_IFS_FLAG_PRIVATE, RTM_GET) != 0;
}

static bool
sock_has_filters(void *p)
{
	auto *cb = static_cast<rtcb *>(p);
	auto *t = static_cast<rts_filter_table *>(cb->rtcb_filters);
	return cb->rtcb_policy != nullptr || (t != nullptr && t->rft_mask != 0);
}

// Whether any program judges records of this filter index: under a policy
// every index does (one without a policy program is refused).
static bool
sock_has_program(void *p, int index)
{
	auto *cb = static_cast<rtcb *>(p);
	return cb->rtcb_policy != nullptr || rts_filter_of(cb, index) != nullptr;
}

// A malformed program rejects: a socket that asked to be filtered never
// receives what its program could not judge.
static int
sock_run(void *p, int index, void *object)
{
	auto *cb = static_cast<rtcb *>(p);
	bool has_policy = false;
	rts_filter_prog *pp = rts_policy_prog(cb, index, &has_policy);
	if (has_policy) {
		if (pp == nullptr)
			return 0;
		int r = rts_filter(object, pp, cb);
		if (r < 0)
			kern_log(LOG_ERR, "rts_filter: malformed policy filter on report bit %d, pid %d\n",
			    index, int(cb->rtcb_pid));
		if (r <= 0)
			return 0;
	}
	rts_filter_prog *prog = rts_filter_of(cb, index);
	if (prog == nullptr)
		return 1;
	int r = rts_filter(object, prog, cb);
	if (r < 0)
		kern_log(LOG_ERR, "rts_filter: malformed filter on report bit %d, pid %d\n", index,
		    int(cb->rtcb_pid));
	return r > 0 ? 1 : 0;
}

static void
sock_wakeup(void *p)
{
	sorwakeup(static_cast<rtcb *>(p)->rtcb_socket);
}

static rts_ifstate_client *
sock_client_of(socket *so)
{
	rtcb *cb = sotortcb(so);
	return cb != nullptr && (cb->rtcb_async & RTS_ASYNC_IFSTATE) ? cb->rtcb_ifsclient : nullptr;
}

static constinit const rts_ifstate_sockops rts_sockops = {sock_rtcb, sock_may_read,
    sock_has_filters, sock_has_program, sock_run, sock_wakeup, sock_client_of};

static bool
rts_current_request(rts_ifstate_request *out)
{
	rtcb *cb = rts_thread_request();
	if (cb == nullptr)
		return false;
	out->pid = uint32_t(cb->rtcb_pid);
	out->serial = cb->rtcb_serial;
	out->rtsid = cb->rtcb_rtmid;
	out->origin = cb->rtcb_origin;
	out->msgtype = cb->rtcb_type;
	out->op = cb->rtcb_op;
	return true;
}

static int
rts_ready_hook(socket *so)
{
	rtcb *cb = sotortcb(so);
	if (cb == nullptr)
		return 0;
	return (cb->rtcb_async & (RTS_ASYNC_END_DUE | RTS_ASYNC_END_WANTED)) || cb->rtcb_overrun ||
	    rts_ifstate_ready(so);
}

void
rts_init()
{
	routecb_list.init();
	rts_bit_registrations_init();
	for (rts_list &l : rts_lists) {
		l.head.init();
		l.count = 0;
	}
	if (rts_ifstate_client_types != nullptr && rts_ifstate_client_types[0] == nullptr)
		rts_ifstate_client_type_register(IFSTATE_CLIENT_USER_DAEMON, &rtsock_client_methods);
	if (rts_fileassoc_handle < 0)
		(void)rts_policy_register();
	rts_ifstate_sock = &rts_sockops;
	rts_ifstate_current_request = rts_current_request;
	rts_ifstate_ready_hook = rts_ready_hook;
}

} // namespace kernel
