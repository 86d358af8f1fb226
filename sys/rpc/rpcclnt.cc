// The RPC client's records, its connection to the server, the call header
// with its credential, and one call from start to parsed reply header.

#include "rpc/rpcclnt.h"

#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Makes RPC calls over datagram, sequenced or stream sockets. After rpcclnt_init, a client is
// created, filled in by rpcclnt_setup and connected; each rpcclnt_request then puts a header
// before the caller's arguments, queues a task, sends a copy, waits in rpcclnt_reply and parses
// the reply header. All clients share one task queue, used under Giant: the timer runs only while
// it holds a task, and a reconnect marks the client's tasks in it for resending.
MALLOC_DEFINE(M_RPC, "rpcclnt", "rpc state");

rpctask_q_t rpctask_q;
struct rpcstats rpcstats;
int rpcclnt_ticks;
const int rpcclnt_backoff[8] = { 2, 4, 8, 16, 32, 64, 128, 256 };
callout rpcclnt_callout;

namespace {

// The last id given out, in host order; the flag below says whether it has been seeded.
uint32_t rpcclnt_xid;
bool rpcclnt_xid_touched;

// Socket options set here, by their numbers at their levels.
enum : int {
	RPC_IPPROTO_IP = 0, RPC_IPPROTO_TCP = 6, RPC_IP_PORTRANGE = 19,
	RPC_PORTRANGE_DEFAULT = 0, RPC_PORTRANGE_LOW = 2, RPC_TCP_NODELAY = 1,
};
constexpr int RPC_DGRAM_ALLOWANCE = 404;
constexpr int RPC_STREAM_ALLOWANCE = 408;
// 232 bytes are 58 words. AUTH_UNIX needs 9 besides its group list, so up to 49 groups fit.
constexpr int RPC_CRED_MAX = 232;	// credential and verifier bytes

int
setopt_int(socket *so, int level, int name, int value)
{
	return so_setsockopt(so, level, name, &value, sizeof value);
}

// A word in network order, as it lies in a message.
uint32_t
rpc_word(uint32_t v)
{
	uint32_t w;
	txdr_unsigned(&w, v);
	return w;
}

// A random byte that is not 0.
uint32_t
nonzero_byte()
{
	// Drawn again while 0, since a step of 0 would give two calls in a row the same id.
	uint32_t b;
	do
		b = arc4random() & 0xff;
	while (b == 0);
	return b;
}

} // namespace

SYSCTL_NODE(_kern, OID_AUTO, rpc, CTLFLAG_RD, nullptr, "RPC Subsystem");
SYSCTL_UINT(_kern_rpc, OID_AUTO, retries, CTLFLAG_RD, &rpcstats.rpcretries, 0,
    "retries");
SYSCTL_UINT(_kern_rpc, OID_AUTO, request, CTLFLAG_RD, &rpcstats.rpcrequests, 0,
    "request");
SYSCTL_UINT(_kern_rpc, OID_AUTO, timeouts, CTLFLAG_RD, &rpcstats.rpctimeouts, 0,
    "timeouts");
SYSCTL_UINT(_kern_rpc, OID_AUTO, unexpected, CTLFLAG_RD, &rpcstats.rpcunexpected, 0,
    "unexpected");
SYSCTL_UINT(_kern_rpc, OID_AUTO, invalid, CTLFLAG_RD, &rpcstats.rpcinvalid, 0,
    "invalid");

void
rpcclnt_init()
{
	// 10 ms in clock ticks, never less than one: hz 100 gives 1500 / 1000 = 1.
	rpcclnt_ticks = (hz * 10 + 500) / 1000;
	if (rpcclnt_ticks < 1)
		rpcclnt_ticks = 1;
	rpcstats = {};
	nfs_xdr_init();	// the constant words of the call header
	rpctask_q.init();
	// Not MP-safe: the timer runs under Giant, as the request path does.
	callout_init(&rpcclnt_callout, 0);
}

void
rpcclnt_uninit()
{
	(void)callout_stop(&rpcclnt_callout);
}

rpcclnt *
rpcclnt_create()
{
	// Zeroed, so a new client has no socket and rpcclnt_disconnect does nothing to it.
	return static_cast<rpcclnt *>(malloc(sizeof(rpcclnt), M_RPC, M_WAITOK | M_ZERO));
}

void
rpcclnt_destroy(rpcclnt *rpc)
{
	if (rpc != nullptr)
		free(rpc, M_RPC);
}

// The first id is random; later ones move on by 1 to 255 and wrap at 32 bits. The result is in
// network order, ready to be stored in a message.
uint32_t
rpcclnt_xid_next()
{
	if (!rpcclnt_xid_touched) {
		rpcclnt_xid = arc4random();
		rpcclnt_xid_touched = true;
	} else {
		rpcclnt_xid += nonzero_byte();
	}
	return rpc_word(rpcclnt_xid);
}

// Takes the id in host order. The next call gets v plus 1 to 255, not v itself.
void
rpcclnt_xid_set(uint32_t v)
{
	rpcclnt_xid = v;
	rpcclnt_xid_touched = true;
}

// Fills in the client without opening anything. program, addr and auth are kept as pointers, so
// they must outlive the client's use. With the timer classes cleared, rpcclnt_proct gives 0 for
// each procedure.
int
rpcclnt_setup(rpcclnt *clnt, rpc_program *program, sockaddr *addr, int sotype, int soproto,
    rpc_auth *auth, int max_read_size, int max_write_size, int flags)
{
	if (clnt == nullptr || program == nullptr || addr == nullptr || auth == nullptr ||
	    program->prog_name == nullptr)
		return EFAULT;
	clnt->program = program;
	clnt->server_addr = addr;
	clnt->sock_type = sotype;
	clnt->sock_proto = soproto;
	clnt->auth = auth;
	clnt->rsize = max_read_size;
	clnt->wsize = max_write_size;
	clnt->flags = uint32_t(flags);
	clnt->timer_class_len = 0;
	clnt->timer_classes = nullptr;
	return 0;
}

// Opens and sizes the socket and resets the round-trip and window state. An error after socreate
// goes through bad, which closes the socket and leaves rpc->socket null, so that the call can be
// tried again.
int
rpcclnt_connect(rpcclnt *rpc, thread *td)
{
	if (rpc == nullptr)
		return EFAULT;
	if (td == nullptr)
		td = curthread;
	sockaddr *saddr = rpc->server_addr;
	socket *so;
	int error = socreate(saddr->sa_family, &so, rpc->sock_type, rpc->sock_proto,
	    td->td_ucred, td);
	if (error != 0)
		return error;
	rpc->socket = so;
	rpc->proto_flags = so->so_proto->pr_flags;

	if (saddr->sa_family == AF_INET) {
		// A privileged source port, as servers of the NFS family expect.
		uint8_t any[16] = { 16, AF_INET };
		// The low port range is set just for this bind. Address and port are 0 in the sockaddr,
		// which lets the system choose, and then the default range is put back.
		if ((error = setopt_int(so, RPC_IPPROTO_IP, RPC_IP_PORTRANGE, RPC_PORTRANGE_LOW)) ||
		    (error = sobind(so, reinterpret_cast<sockaddr *>(any), td)) ||
		    (error = setopt_int(so, RPC_IPPROTO_IP, RPC_IP_PORTRANGE,
			RPC_PORTRANGE_DEFAULT)))
			goto bad;
	}

	if (rpc->flags & RPCCLNT_NOCONN) {
		// A protocol that needs a connection cannot be used unconnected.
		if (rpc->proto_flags & PR_CONNREQUIRED) {
			error = ENOTCONN;
			goto bad;
		}
	} else {
		if ((error = soconnect(so, saddr, td)) != 0)
			goto bad;
		SOCKBUF_LOCK(&so->so_rcv);
		// The sleep ends at least every two seconds to look again. so_error is cleared once taken,
		// so that it is not reported a second time.
		while ((so->so_state & SS_ISCONNECTING) && so->so_error == 0)
			(void)msleep(&so->so_timeo, &so->so_rcv.sb_mtx, PSOCK, "rpc", 2 * hz);
		if (so->so_error != 0) {
			error = so->so_error;
			so->so_error = 0;
			SOCKBUF_UNLOCK(&so->so_rcv);
			goto bad;
		}
		SOCKBUF_UNLOCK(&so->so_rcv);
	}

	{
		// Clients that may give up wait 5 seconds at a time in the socket; for the others 0 means
		// no limit.
		int timeo = (rpc->flags & (RPCCLNT_SOFT | RPCCLNT_INT)) ? 5 * hz : 0;
		SOCKBUF_LOCK(&so->so_rcv);
		so->so_rcv.sb_timeo = timeo;
		so->so_rcv.sb_flags |= SB_NOINTR;
		SOCKBUF_UNLOCK(&so->so_rcv);
		SOCKBUF_LOCK(&so->so_snd);
		so->so_snd.sb_timeo = timeo;
		so->so_snd.sb_flags |= SB_NOINTR;
		SOCKBUF_UNLOCK(&so->so_snd);
	}

	{
		// A datagram socket gets room for one largest message, the others for two. With a wsize of
		// 8192 the send buffer is 8192 + 404 = 8596 bytes for datagrams and 2 * (8192 + 408) =
		// 17200 for a stream.
		u_long snd, rcv;
		if (rpc->sock_type == SOCK_DGRAM) {
			snd = u_long(rpc->wsize + RPC_DGRAM_ALLOWANCE);
			rcv = u_long(rpc->rsize + RPC_DGRAM_ALLOWANCE);
		} else if (rpc->sock_type == SOCK_SEQPACKET) {
			snd = 2 * u_long(rpc->wsize + RPC_DGRAM_ALLOWANCE);
			rcv = 2 * u_long(rpc->rsize + RPC_DGRAM_ALLOWANCE);
		} else if (rpc->sock_type == SOCK_STREAM) {
			if (rpc->proto_flags & PR_CONNREQUIRED)
				(void)setopt_int(so, SOL_SOCKET, SO_KEEPALIVE, 1);
			if (so->so_proto->pr_protocol == RPC_IPPROTO_TCP)
				(void)setopt_int(so, RPC_IPPROTO_TCP, RPC_TCP_NODELAY, 1);
			snd = 2 * u_long(rpc->wsize + RPC_STREAM_ALLOWANCE);
			rcv = 2 * u_long(rpc->rsize + RPC_STREAM_ALLOWANCE);
		} else {
			panic("rpcclnt_connect() bad sotype");
		}
		if ((error = soreserve(so, snd, rcv)) != 0)
			goto bad;
	}

	// A fresh estimator: one second of smoothed round trip in each class.
	for (int i = 0; i < RPC_TIMER_CLASSES; i++) {
		// Kept in timer ticks times 8: with hz 1000 and 10 clock ticks to a timer tick, one second
		// is 100, stored as 800.
		rpc->srtt[i] = (hz / rpcclnt_ticks) << 3;
		rpc->sdrtt[i] = 0;
	}
	rpc->sent = 0;
	rpc->cwnd = RPC_INITCWND;
	rpc->timeouts = 0;
	return 0;

bad:
	rpcclnt_disconnect(rpc);
	return error;
}

// Replaces the connection, trying until it works or the client's rules say stop. A signal gives
// EINTR. A soft client counts each failure in rep->rexmit and returns the last error when that
// reaches rep->retry.
int
rpcclnt_reconnect(rpctask *rep, thread *td)
{
	rpcclnt *rpc = rep->client;
	rpcclnt_disconnect(rpc);
	int error;
	while ((error = rpcclnt_connect(rpc, td)) != 0) {
		if (error == EINTR || error == ERESTART)
			return EINTR;
		// Soft and interruptible clients give up as their calls would; a
		// hard client keeps trying once a second.
		if (rpc->flags & (RPCCLNT_SOFT | RPCCLNT_INT)) {
			if ((rep->task_flags & TASK_SOFTTERM) ||
			    rpcclnt_sigintr(rpc, rep, rep->thread) != 0)
				return EINTR;
			if ((rpc->flags & RPCCLNT_SOFT) && ++rep->rexmit >= rep->retry)
				return error;
		}
		(void)tsleep(&lbolt, PSOCK, "rpccon", 0);
	}
	// What went out on the old socket may be lost, so each queued task of this client is marked to
	// be sent again.
	mtx_guard g(&Giant);
	for (rpctask *t = rpctask_q.first(); t != nullptr; t = rpctask_q_t::next(t))
		if (t->client == rpc)
			t->task_flags |= TASK_MUSTRESEND;
	return 0;
}

void
rpcclnt_disconnect(rpcclnt *rpc)
{
	socket *so = rpc->socket;
	if (so == nullptr)
		return;
	// Cleared before the shutdown, so that no new use of the closing socket starts and a second
	// call finds nothing to do.
	rpc->socket = nullptr;
	(void)soshutdown(so, SHUT_RDWR);
	(void)soclose(so);
}

void
rpcclnt_safedisconnect(rpcclnt *rpc)
{
	// A blank task: no thread, so the lock wait cannot be interrupted.
	rpctask dummy = {};
	dummy.client = rpc;
	(void)rpcclnt_rcvlock(&dummy);
	// Done under the receive lock, so that the socket is not closed while a task is receiving from
	// it.
	rpcclnt_disconnect(rpc);
	rpcclnt_rcvunlock(&rpc->flags);
}

// A result of 0 means the procedure is not timed, and rpcclnt_request leaves TASK_TIMING off. A
// procedure past the end of the table gives 0 too.
uint32_t
rpcclnt_proct(const rpcclnt *rpc, uint32_t procid)
{
	if (rpc->timer_classes != nullptr && procid < uint32_t(rpc->timer_class_len))
		return rpc->timer_classes[procid];
	return 0;
}

// Appends the credential and an empty verifier at *bp. On success *mhdr and *bp are the new end of
// the header, perhaps in another mbuf; for an unknown type nothing is written.
int
rpcauth_buildheader(rpc_auth *auth, ucred *cred, mbuf **mhdr, caddr_t *bp)
{
	uint32_t words[RPC_CRED_MAX / 4];
	int n = 0;
	switch (uint32_t(auth->auth_type)) {
	case RPCAUTH_NULL:
		words[n++] = rpc_word(RPCAUTH_NULL);
		words[n++] = 0;
		break;
	case RPCAUTH_UNIX: {
		int ngroups = cred->cr_ngroups;
		if (ngroups < 0 || 4 * (9 + ngroups) > RPC_CRED_MAX)
			panic("build > MLEN");
		words[n++] = rpc_word(RPCAUTH_UNIX);
		// The length counts the 5 fixed words after it and the list: 2 groups give 28. The first
		// group goes out twice, as the gid and in the list.
		words[n++] = rpc_word(uint32_t(20 + 4 * ngroups));
		words[n++] = 0;		// stamp
		words[n++] = 0;		// machine name of length 0
		words[n++] = rpc_word(cred->cr_uid);
		words[n++] = rpc_word(cred->cr_groups[0]);
		words[n++] = rpc_word(uint32_t(ngroups));
		for (int i = 0; i < ngroups; i++)
			words[n++] = rpc_word(cred->cr_groups[i]);
		break;
	}
	default:
		return EPROTONOSUPPORT;
	}
	// The verifier: AUTH_NULL, empty.
	words[n++] = rpc_word(RPCAUTH_NULL);
	words[n++] = 0;
	int len = 4 * n;
	mbuf *m = *mhdr;
	// The credential is not split: when it does not fit, all of it goes into a new mbuf.
	if (m_trailingspace(m) < len) {
		mbuf *n2 = m_get(M_WAITOK, MT_DATA);
		n2->len = 0;
		m->next = n2;
		m = n2;
		*mhdr = m;
		*bp = mtod<caddr_t>(m);
	}
	bcopy(words, *bp, size_t(len));
	*bp += len;
	m->len += len;
	return 0;
}

// Builds the call header and links mrest behind it. *mheadend is the last header mbuf, where
// rpcclnt_request later cuts the caller's chain off again. On error mrest has not been linked.
int
rpcclnt_buildheader(rpcclnt *rpc, int procid, mbuf *mrest, uint32_t mrest_len,
    uint32_t *xidp, mbuf **mheadend, ucred *cred, mbuf **mreqp)
{
	mbuf *mreq = m_gethdr(M_WAITOK, MT_DATA);
	// The header sits at the end of the data area, so a record mark can
	// go in front of it without another buffer.
	mreq->data += MHLEN - (6 * 4 + 9 * 4 + 4 * 16 + 2 * 4);
	mreq->len = 0;
	caddr_t bpos = mtod<caddr_t>(mreq);
	auto *tl = reinterpret_cast<uint32_t *>(bpos);
	*xidp = rpcclnt_xid_next();
	tl[0] = *xidp;
	tl[1] = rpc_call;
	tl[2] = rpc_vers;
	tl[3] = rpc_word(rpc->program->prog_id);
	tl[4] = rpc_word(rpc->program->prog_version);
	tl[5] = rpc_word(uint32_t(procid));
	// 24 of the 132 bytes set aside are now used; the 108 left hold an AUTH_UNIX credential of up
	// to 18 groups with its verifier.
	mreq->len = 24;
	bpos += 24;
	mbuf *mb = mreq;
	if (int error = rpcauth_buildheader(rpc->auth, cred, &mb, &bpos); error != 0) {
		m_freem(mreq);
		return error;
	}
	int hdrlen = 0;
	for (mbuf *m = mreq; m != nullptr; m = m->next)
		hdrlen += m->len;
	mb->next = mrest;
	*mheadend = mb;
	m_pkthdr(mreq).len = hdrlen + int(mrest_len);
	*mreqp = mreq;
	return 0;
}

// Turns the reply header into an errno: EBADRPC when short or malformed, EOPNOTSUPP for a version
// mismatch, EACCES for a refused credential, EPROTONOSUPPORT for other statuses of an accepted
// call. On 0, result_pos is where the results start.
int
rpcclnt_parse_reply(rpctask *task, rpcreply *reply)
{
	mbuf *md = task->reply_pos.md;
	caddr_t dpos = task->reply_pos.dpos;
	auto word = [&](uint32_t *v) -> int {
		caddr_t cp;
		if (rpcm_disct(&md, &dpos, 4, nfsm_left(md, dpos), &cp) != 0)
			return EBADRPC;
		*v = fxdr_unsigned(cp);
		return 0;
	};
	if (word(&reply->stat_type) != 0)
		return EBADRPC;
	if (reply->stat_type == RPC_MSGDENIED) {
		if (word(&reply->status) != 0)
			return EBADRPC;
		if (reply->status == RPC_MISMATCH) {
			if (word(&reply->low_version) != 0 || word(&reply->high_version) != 0)
				return EBADRPC;
			return EOPNOTSUPP;
		}
		if (reply->status == RPC_AUTHERR) {
			if (word(&reply->auth_error) != 0)
				return EBADRPC;
			return EACCES;
		}
		return EBADRPC;
	}
	if (reply->stat_type != RPC_MSGACCEPTED)
		return EBADRPC;
	if (word(&reply->verf_type) != 0 || word(&reply->verf_size) != 0)
		return EBADRPC;
	reply->verf_pos = { md, dpos };
	// The verifier is stepped over, its place and size left in reply. It is padded to whole words,
	// so a size of 5 takes 8 bytes.
	if (reply->verf_size > 0 &&
	    rpc_adv(&md, &dpos, int(nfsm_rndup(reply->verf_size & 0x7fffffff)),
		nfsm_left(md, dpos)) != 0)
		return EBADRPC;
	if (word(&reply->status) != 0)
		return EBADRPC;
	switch (reply->status) {
	case 0:	// success
		// When the header ends with its mbuf, the results start in the next one.
		if (nfsm_left(md, dpos) == 0) {
			md = md->next;
			if (md == nullptr)
				return EBADRPC;
			dpos = mtod<caddr_t>(md);
		}
		reply->result_pos = { md, dpos };
		return 0;
	case 2:	// program version mismatch
		if (word(&reply->low_version) != 0 || word(&reply->high_version) != 0)
			return EBADRPC;
		return EOPNOTSUPP;
	default:
		return EPROTONOSUPPORT;
	}
}

// Does one call and returns with a parsed reply or an error. mrest stays the caller's. Once a
// reply has arrived without error its chain passes to the caller in reply->mrep, even if parsing
// it then fails.
int
rpcclnt_request(rpcclnt *rpc, mbuf *mrest, int procnum, thread *td, ucred *cred,
    rpcreply *reply)
{
	if (reply == nullptr)
		panic("rpcreply nil");
	*reply = {};
	mtx_guard giant(&Giant);
	auto *task = static_cast<rpctask *>(malloc(sizeof(rpctask), M_RPC, M_WAITOK | M_ZERO));
	task->client = rpc;
	task->procnum = uint32_t(procnum);
	task->thread = td;

	uint32_t mrest_len = 0;
	for (mbuf *m = mrest; m != nullptr; m = m->next)
		mrest_len += uint32_t(m->len);
	mbuf *mheadend = nullptr, *m = nullptr;
	int error = rpcclnt_buildheader(rpc, procnum, mrest, mrest_len, &task->xid, &mheadend,
	    cred, &m);
	if (error != 0) {
		free(task, M_RPC);
		return error;
	}
	if (rpc->sock_type == SOCK_STREAM)
		m = nfs_record_mark(m, M_WAITOK);
	task->request = m;

	task->retry = (rpc->flags & RPCCLNT_SOFT) ? rpc->retry : RPC_HARDRETRY;
	task->rexmit = 0;
	task->rtt = 0;
	task->task_flags = rpcclnt_proct(rpc, task->procnum) != 0 ? uint32_t(TASK_TIMING) : 0u;
	rpcstats.rpcrequests++;

	// The first task starts the timer and removing the last stops it. The task is queued before it
	// is sent, so that it is already there when the reply comes.
	if (rpctask_q.empty())
		callout_reset(&rpcclnt_callout, rpcclnt_ticks, rpcclnt_timer, nullptr);
	rpctask_q.insert_tail(task);

	// A datagram call is held back once sent reaches cwnd, unless RPCCLNT_DUMBTIMR is set. A call
	// not sent here gets an rtt of -1 and still goes on to rpcclnt_reply.
	if (rpc->socket != nullptr &&
	    (rpc->sock_type != SOCK_DGRAM || (rpc->flags & RPCCLNT_DUMBTIMR) ||
		rpc->sent < rpc->cwnd)) {
		bool locked = false;
		if (rpc->proto_flags & PR_CONNREQUIRED) {
			error = rpcclnt_sndlock(&rpc->flags, task);
			locked = error == 0;
		}
		if (error == 0) {
			// The send uses up the chain it is given, so a copy goes out and the original stays
			// for a resend.
			mbuf *copy = m_copym(m, 0, M_COPYALL, M_WAITOK);
			error = rpcclnt_send(rpc->socket, rpc->server_addr, copy, task);
			if (locked)
				rpcclnt_sndunlock(&rpc->flags);
		}
		// A task marked by a reconnect during the send must go out again, so it is not yet counted
		// in the window.
		if (error == 0 && !(task->task_flags & TASK_MUSTRESEND)) {
			rpc->sent += RPC_CWNDSCALE;
			task->task_flags |= TASK_SENT;
		}
	} else {
		task->rtt = -1;
	}

	// EPIPE does not end the call: the connection broke, but the task still goes on to wait for a
	// reply.
	if (error == 0 || error == EPIPE)
		error = rpcclnt_reply(task, td);

	rpctask_q.remove(task);
	if (rpctask_q.empty())
		(void)callout_stop(&rpcclnt_callout);
	rexmit_release(rpcclnt_rexmit_view(task));
	if (error == 0 && (task->task_flags & TASK_TPRINTFMSG))
		rpcclnt_msg(task->thread, rpc->program->prog_name, "is alive again");

	// The caller's body goes back to the caller; the header is ours.
	mheadend->next = nullptr;
	m_freem(task->request);
	task->request = nullptr;
	if (error == 0 && task->reply != nullptr) {
		reply->mrep = task->reply;
		error = rpcclnt_parse_reply(task, reply);
	} else if (task->reply != nullptr) {
		m_freem(task->reply);
	}
	free(task, M_RPC);
	return error;
}

} // namespace kernel
