// The server's service frame: nfssvc, which takes sockets from the user
// server program and turns its threads into nfsd threads; the socket
// records and their hand-off to idle threads; the nfsd loop; the timer of
// gathered writes; the module that installs it all; the statistics.

#include "netinet6/in6_src.h"
#include "nfs/nfs_rpc.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srv.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socket_giant.h"
#include "sys/socket_syscalls.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/sysent.h"
#include "sys/syscall.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

// Runs the NFS server's sockets and threads. A user program hands sockets in through nfssvc, then
// lends threads that stay in nfssvc_nfsd until a signal ends them. nfsrv_wakenfsd passes a socket
// with work to a sleeping thread or flags it for the next one that looks; that thread takes
// records, checks each against the port rule and reply cache, runs the procedure and sends the
// reply. Lists, flags and reference counts are kept under nfsd_mtx. nfsrv_zapsock empties a dead
// socket's record, and the last nfsrv_slpderef frees it.
MALLOC_DEFINE(M_NFSSVC, "NFS srvsock", "Nfs server structure");
MALLOC_DEFINE(M_NFSRVDESC, "NFSV3 srvdesc", "NFS server socket descriptor");
MALLOC_DEFINE(M_NFSD, "NFS daemon", "Nfs server daemon structure");

mtx nfsd_mtx;
nfsrv_sockq_t nfssvc_sockhead;
int nfssvc_sockhead_flag;
nfsd_head_t nfsd_head;
int nfsd_head_flag;
int nfsd_waiting;
int nfsrv_numnfsd;
struct nfsrvstats nfsrvstats;

// Reserved ports only, by default: AUTH_UNIX proves nothing about a user
// unless the sender had to be privileged to use its port.
int nfs_privport = 1;
int nfsrvw_procrastinate = 10000;
int nfsrvw_procrastinate_v3 = 0;
int nfs_async;
int nfs_commit_blks;
int nfs_commit_miss;
int nfsrv_realign_test;
int nfsrv_realign_count;
// Write gathering is open: version 2 writes wait gatherdelay for their
// neighbours (version 3 ones only when gatherdelay_v3 is set).
int notstarted = 0;

uint32_t nfsrv_rpc_vers, nfsrv_rpc_call, nfsrv_rpc_reply, nfsrv_rpc_msgdenied,
    nfsrv_rpc_msgaccepted, nfsrv_rpc_mismatch, nfsrv_rpc_autherr, nfsrv_rpc_auth_unix,
    nfsrv_nfs_prog, nfsrv_nfs_true, nfsrv_nfs_false, nfsrv_nfs_xdrneg1;

SYSCTL_NODE(_vfs, OID_AUTO, nfsrv, CTLFLAG_RW, nullptr, "NFS server");
SYSCTL_STRUCT(_vfs_nfsrv, 1, nfsrvstats, CTLFLAG_RD, &nfsrvstats, nfsrvstats,
    "S,nfsrvstats");
SYSCTL_INT(_vfs_nfsrv, 2, nfs_privport, CTLFLAG_RW, &nfs_privport, 0, "");
SYSCTL_INT(_vfs_nfsrv, OID_AUTO, gatherdelay, CTLFLAG_RW, &nfsrvw_procrastinate, 0, "");
SYSCTL_INT(_vfs_nfsrv, OID_AUTO, gatherdelay_v3, CTLFLAG_RW, &nfsrvw_procrastinate_v3, 0,
    "");
SYSCTL_INT(_vfs_nfsrv, OID_AUTO, async, CTLFLAG_RW, &nfs_async, 0, "");
SYSCTL_INT(_vfs_nfsrv, OID_AUTO, commit_blks, CTLFLAG_RW, &nfs_commit_blks, 0, "");
SYSCTL_INT(_vfs_nfsrv, OID_AUTO, commit_miss, CTLFLAG_RW, &nfs_commit_miss, 0, "");
SYSCTL_INT(_vfs_nfsrv, OID_AUTO, realign_test, CTLFLAG_RW, &nfsrv_realign_test, 0, "");
SYSCTL_INT(_vfs_nfsrv, OID_AUTO, realign_count, CTLFLAG_RW, &nfsrv_realign_count, 0, "");

// Indexed by the version 3 procedure number, so the order is fixed and slot 22 is the no-op. A
// version 2 number is first mapped by the table below: its WRITE is 8, which gives 7, nfsrv_write.
nfsrv_proc_t *const nfsrv3_procs[NFS_NPROCS] = {
	nfsrv_null, nfsrv_getattr, nfsrv_setattr, nfsrv_lookup, nfsrv3_access, nfsrv_readlink,
	nfsrv_read, nfsrv_write, nfsrv_create, nfsrv_mkdir, nfsrv_symlink, nfsrv_mknod,
	nfsrv_remove, nfsrv_rmdir, nfsrv_rename, nfsrv_link, nfsrv_readdir, nfsrv_readdirplus,
	nfsrv_statfs, nfsrv_fsinfo, nfsrv_pathconf, nfsrv_commit, nfsrv_noop,
};

// Version 2 procedure numbers to version 3 ones; ROOT and WRITECACHE are
// refused through the no-op.
const int nfsrv_nfsv3_procid[NFS_NPROCS] = { 0, 1, 2, 22, 3, 5, 6, 22, 7, 8, 12, 14, 15, 10,
	9, 13, 16, 18, 0, 0, 0, 0, 0 };

// Stores the RPC constants already in network order, so that header words can be compared and
// written without a swap each time.
void
nfsrv_xdr_init()
{
	nfsrv_rpc_vers = be32(2);
	nfsrv_rpc_call = be32(0);
	nfsrv_rpc_reply = be32(1);
	nfsrv_rpc_msgdenied = be32(1);
	nfsrv_rpc_msgaccepted = be32(0);
	nfsrv_rpc_mismatch = be32(0);
	nfsrv_rpc_autherr = be32(1);
	nfsrv_rpc_auth_unix = be32(RPCAUTH_UNIX);
	nfsrv_nfs_prog = be32(NFS_PROG);
	nfsrv_nfs_true = be32(1);
	nfsrv_nfs_false = be32(0);
	nfsrv_nfs_xdrneg1 = be32(0xffffffffu);
}

namespace {

int nfsrv_ticks;
callout nfsrv_callout;
int nfs_prev_nfssvc_sy_narg;
sy_call_t *nfs_prev_nfssvc_sy_call;

enum : int { NFSSVC_NFSD = 0x4, NFSSVC_ADDSOCK = 0x8 };
enum : int { NFS_IPPROTO_TCP = 6, NFS_TCP_NODELAY = 1 };
constexpr int SHUT_BOTH = 2;

// The add-socket argument record of the user server program.
struct nfsd_args {
	int32_t sock;
	user_ptr<const sockaddr> name;
	int32_t namelen;
};
// The record is copied in whole from user space, so its layout must stay three 4-byte fields, the
// user pointer included.
static_assert(sizeof(nfsd_args) == 12);

struct nfssvc_args {
	int flag;
	user_ptr<void> argp;
};

int
setopt_int(struct socket *so, int level, int name, int value)
{
	return so_setsockopt(so, level, name, &value, sizeof value);
}

// Makes a socket record for fp and offers it to a thread. mynam belongs to this function from the
// call on: it is freed if the buffers cannot be reserved, else kept in the record until
// nfsrv_zapsock frees it. The caller still drops its own reference on fp in both cases.
int
nfssvc_addsock(file *fp, sockaddr *mynam, thread *)
{
	auto *so = static_cast<struct socket *>(fp->f_data);
	// A stream carries a 4-byte record mark before each message, so its buffers get room for one
	// more word than the largest packet.
	int error = so->so_type == SOCK_STREAM ?
	    soreserve(so, NFS_MAXPACKET + 4, NFS_MAXPACKET + 4) :
	    soreserve(so, NFS_MAXPACKET, NFS_MAXPACKET);
	if (error != 0) {
		if (mynam != nullptr)
			free(mynam, M_SONAME);
		return error;
	}
	if (so->so_type == SOCK_STREAM) {
		(void)setopt_int(so, SOL_SOCKET, SO_KEEPALIVE, 1);
		if (so->so_proto->pr_protocol == NFS_IPPROTO_TCP)
			(void)setopt_int(so, NFS_IPPROTO_TCP, NFS_TCP_NODELAY, 1);
	}
	// Signals may break a wait on either buffer, so that a thread blocked in the socket can still
	// be stopped.
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_rcv.sb_flags &= ~SB_NOINTR;
	so->so_rcv.sb_timeo = 0;
	SOCKBUF_UNLOCK(&so->so_rcv);
	SOCKBUF_LOCK(&so->so_snd);
	so->so_snd.sb_flags &= ~SB_NOINTR;
	// A stream's sender waits for its client's window so long, no longer.
	so->so_snd.sb_timeo = so->so_type == SOCK_STREAM ? NFSRV_SENDWAIT * hz : 0;
	SOCKBUF_UNLOCK(&so->so_snd);

	auto *slp = static_cast<nfsrv_sock *>(malloc(sizeof(nfsrv_sock), M_NFSSVC,
	    M_WAITOK | M_ZERO));
	slp->recq.init();
	slp->so = so;
	slp->nam = mynam;
	// The record holds its own reference on the file, since nfssvc drops the one from fget; closef
	// in nfsrv_zapsock gives it back.
	mtx_lock(fp->f_mtxp);
	fp->f_count++;
	mtx_unlock(fp->f_mtxp);
	slp->fp = fp;
	// The upcall goes in under the socket's lock alone: the upcall itself
	// takes nfsd_mtx inside the socket lock, so the two are never taken
	// the other way round. A thread receives first anyway (sk_needrecv).
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_upcallarg = slp;
	so->so_upcall = nfsrv_rcv;
	so->so_rcv.sb_flags |= SB_UPCALL;
	SOCKBUF_UNLOCK(&so->so_rcv);
	mtx_guard g(&nfsd_mtx);
	nfssvc_sockhead.insert_tail(slp);
	// nfsrv_wakenfsd ignores a record without sk_valid, so the flags must be set before the call.
	// sk_needrecv makes the thread look for data that came in before the upcall was set.
	slp->flag = sk_valid | sk_needrecv;
	nfsrv_wakenfsd(slp);
	return 0;
}

// The dotted form of an IPv4 address, in a static buffer.
const char *
inet_ntoa(const uint8_t *a)
{
	// Each call overwrites the buffer, so the text must be copied before the next one, as
	// client_port does.
	static char buf[16];
	snprintf(buf, sizeof buf, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
	return buf;
}

// The client's port and text address, for the privileged-port rule.
void
client_port(const sockaddr *nam, int *port, char *text, size_t textlen)
{
	// The port lies at offset 2 in network order for both families, the IPv4 address at 4 and the
	// IPv6 one at 8. Port bytes 3 and 255 give 1023; 4 and 0 give 1024, the first that nfsrv_admit
	// refuses.
	const auto *b = reinterpret_cast<const uint8_t *>(nam);
	*port = (b[2] << 8) | b[3];
	snprintf(text, textlen, "%s", nam->sa_family == AF_INET6 ? ip6_sprintf(b + 8) :
	    inet_ntoa(b + 4));
}

} // namespace

// Tells the nfsd loop what to do with a new request: run it, resend a cached reply left in *repp,
// or drop it. The null procedure is exempt from the port rule.
int
nfsrv_admit(nfsrv_desc *nd, mbuf **repp)
{
	kassert(mtx_owned(&nfsd_mtx));
	*repp = nullptr;
	if (nfs_privport && nd->nd_addr != nullptr && nd->nd_proc != NFSPROC_NULL) {
		int port;
		char text[48];
		client_port(nd->nd_addr, &port, text, sizeof text);
		if (port >= 1024) {
			// Refused before the cache sees it: the refusal says
			// nothing of the request's outcome, and the entry of a
			// real retransmission is left as it was.
			nd->nd_proc = NFSPROC_NOOP;
			// The refusal travels as a normal reply: cache_doit makes the loop run nd_proc, which
			// is now the no-op, with this status set.
			nd->nd_status = NFSERR_AUTHERR | AUTH_TOOWEAK;
			nd->nd_flags |= ND_NOCACHE;
			printf("NFS request from unprivileged port (%s:%d)\n", text, port);
			return cache_doit;
		}
	}
	return nfsrv_getcache(nd, repp);
}

namespace {

// True when the socket's first gathered write is due.
bool
write_due(const nfsrv_sock *slp)
{
	// Only the head is tested, so the queue has to be in order of nd_due. An empty queue is never
	// due.
	return slp->timeq != nullptr && slp->timeq->nd_due <= nfs_curusec();
}

// The life of one server thread. nd is the request in hand, cacherep what to do with it, and
// writes_todo asks for a pass that finishes gathered writes. While nfsd_inprog_bit is set the
// thread stays with its socket and skips the search for work; letting the socket go means clearing
// the bit and nfsd->slp and dropping the reference.
int
nfssvc_nfsd(thread *td)
{
	nfsrv_desc *nd = nullptr;
	mbuf *mreq = nullptr;
	int cacherep = cache_doit;
	bool writes_todo = false;
	int error = 0;

	auto *nfsd = static_cast<nfsd_rec *>(malloc(sizeof(nfsd_rec), M_NFSD,
	    M_WAITOK | M_ZERO));
	mtx_lock(&nfsd_mtx);
	nfsd->td = td;
	nfsd_head.insert_tail(nfsd);
	nfsrv_numnfsd++;

	for (;;) {
		nfsrv_sock *slp;
		if ((nfsd->flag & nfsd_inprog_bit) == 0) {
			while (nfsd->slp == nullptr && (nfsd_head_flag & check_sockets) == 0) {
				// The bit offers this thread to nfsrv_wakenfsd, which clears it when it hands over
				// a socket, so that a second wakeup picks another thread.
				nfsd->flag |= nfsd_waiting_bit;
				nfsd_waiting++;
				error = msleep(nfsd, &nfsd_mtx, PSOCK | PCATCH, "-", 0);
				nfsd_waiting--;
				if (error != 0)
					goto done;
			}
			// Sockets were flagged while no thread was asleep. Take the first valid one with a
			// reference, as nfsrv_wakenfsd would have. check_sockets is cleared only when a whole
			// scan finds none, so the other flagged sockets are still served.
			if (nfsd->slp == nullptr && (nfsd_head_flag & check_sockets)) {
				for (slp = nfssvc_sockhead.first(); slp != nullptr;
				    slp = nfsrv_sockq_t::next(slp)) {
					if ((slp->flag & (sk_valid | sk_service)) ==
					    (sk_valid | sk_service)) {
						slp->flag &= ~sk_service;
						slp->refcnt++;
						nfsd->slp = slp;
						break;
					}
				}
				if (slp == nullptr)
					nfsd_head_flag &= ~check_sockets;
			}
			if ((slp = nfsd->slp) == nullptr)
				continue;
			if (slp->flag & sk_valid) {
				if (slp->flag & sk_disconnect) {
					nfsrv_zapsock(slp);
				} else if ((slp->flag & sk_needrecv) && !nfsrv_replies_full(slp)) {
					// Cleared before the receive, so that a need raised during it is not lost.
					// nfsd_mtx must be dropped because nfsrv_rcv takes it; the send lock is held
					// meanwhile.
					slp->flag &= ~sk_needrecv;
					(void)nfs_slplock(slp, 1);
					mtx_unlock(&nfsd_mtx);
					nfsrv_rcv(slp->so, slp, NFSRV_WAIT);
					mtx_lock(&nfsd_mtx);
					nfs_slpunlock(slp);
					// A framing error or a closed stream found by this
					// receive ends the connection now, not at the
					// client's next segment.
					if (slp->flag & sk_disconnect)
						nfsrv_zapsock(slp);
				}
				error = nfsrv_dorec(slp, nfsd, &nd);
				// No record is ready but a gathered write is due, so the thread goes on to finish
				// that instead of letting the socket go.
				if (error != 0 && write_due(slp)) {
					error = 0;
					cacherep = cache_doit;
					writes_todo = true;
				} else {
					writes_todo = false;
				}
				nfsd->flag |= nfsd_inprog_bit;
			}
		} else {
			error = 0;
			slp = nfsd->slp;
		}
		// Nothing to do, or the socket died meanwhile. The dereference comes last, since it may
		// free the record.
		if (error != 0 || (slp->flag & sk_valid) == 0) {
			if (nd != nullptr) {
				nfsrv_freedesc(nd);
				nd = nullptr;
			}
			nfsd->nd = nullptr;
			nfsd->slp = nullptr;
			nfsd->flag &= ~nfsd_inprog_bit;
			nfsrv_slpderef(slp);
			continue;
		}
		{
			int sotype = slp->so->so_type;
			if (nd != nullptr) {
				getmicrotime(&nd->nd_received);
				// A datagram brings its sender's address; a stream uses the one given when the
				// socket was added. nd_addr only borrows either.
				nd->nd_addr = nd->nd_dgram_addr != nullptr ? nd->nd_dgram_addr :
				    slp->nam;
				cacherep = nfsrv_admit(nd, &mreq);
			}

			do {
				switch (cacherep) {
				case cache_doit: {
					int procrastinate = (nd != nullptr && nd_v3(nd)) ?
					    nfsrvw_procrastinate_v3 : nfsrvw_procrastinate;
					mreq = nullptr;
					// The gatherer takes &nd because it may keep the request or put another in its
					// place. After a pass that starts without a request it must set nd along with
					// any reply, as the code below reads nd whenever mreq is set.
					if (writes_todo || (nd != nullptr && !nd_v3(nd) &&
					    nd->nd_proc == NFSPROC_WRITE && procrastinate > 0 &&
					    notstarted == 0))
						error = nfsrv_writegather(&nd, slp, td, &mreq);
					else
						error = nfsrv3_procs[nd->nd_proc](nd, slp, td, &mreq);
					// Nothing to send, as when nfsrv_short drops a request. A descriptor still in
					// nd is freed after the switch.
					if (mreq == nullptr)
						break;
					// A failure returned here discards the reply, and the client gets no answer.
					// Errors meant for the client come as a reply with return value 0, as from
					// nfsrv_badarg.
					if (error != 0 && error != NFSERR_RETVOID) {
						nfsrvstats.srv_errors++;
						nfsrv_updatecache(nd, 0, mreq);
						m_freem(mreq);
						mreq = nullptr;
						if (nd->nd_dgram_addr != nullptr) {
							free(nd->nd_dgram_addr, M_SONAME);
							nd->nd_dgram_addr = nullptr;
						}
						break;
					}
					nfsrvstats.rpc_count[nd->nd_proc]++;
					nfsrv_updatecache(nd, 1, mreq);
					// Cleared without a free, so that neither the code below nor nfsrv_freedesc
					// touches the chain again.
					nd->nd_mrep = nullptr;
				}
					[[fallthrough]];
				case cache_reply: {
					mtx_unlock(&nfsd_mtx);
					mbuf *m = mreq;
					mreq = nullptr;
					int siz = 0;
					for (mbuf *n = m; n != nullptr; n = n->next)
						siz += n->len;
					if (siz <= 0 || siz > NFS_MAXPACKET) {
						// No procedure builds such a reply; should one,
						// the request is dropped rather than the system.
						printf("mbuf siz=%d\n", siz);
						kern_log(LOG_ERR, "nfsd: reply of %d bytes dropped\n", siz);
						m_freem(m);
						mtx_lock(&nfsd_mtx);
						break;
					}
					m_pkthdr(m).len = siz;
					m_pkthdr(m).rcv_ifl_index = 0;
					if (sotype == SOCK_STREAM) {
						// The record mark: the top bit says last fragment, the rest is the length
						// without the mark itself. A reply of 120 bytes goes out behind
						// 0x80000078.
						m = m_prepend(m, NFSX_UNSIGNED, M_TRYWAIT);
						be32_put(mtod<caddr_t>(m), RPC_LASTFRAG | uint32_t(siz));
					}
					mtx_lock(&nfsd_mtx);
					// The stream send is entered with the mutex held, the datagram send without
					// it. A datagram socket may have been zapped while the mutex was dropped, so
					// sk_valid is tested again first.
					if (slp->so->so_proto->pr_flags & PR_CONNREQUIRED) {
						error = nfsrv_sendstream(slp, m);
					} else if (slp->flag & sk_valid) {
						mtx_unlock(&nfsd_mtx);
						error = nfsrv_send(slp->so, nd->nd_dgram_addr, m);
						mtx_lock(&nfsd_mtx);
					} else {
						error = EPIPE;
						m_freem(m);
					}
					if (nd->nd_dgram_addr != nullptr) {
						free(nd->nd_dgram_addr, M_SONAME);
						nd->nd_dgram_addr = nullptr;
					}
					if (nd->nd_mrep != nullptr) {
						m_freem(nd->nd_mrep);
						nd->nd_mrep = nullptr;
					}
					if (error == EPIPE)
						nfsrv_zapsock(slp);
					// A signal broke the send: let the socket go and end this thread.
					if (error == EINTR || error == ERESTART) {
						nfsrv_freedesc(nd);
						nd = nullptr;
						nfsd->nd = nullptr;
						nfsd->slp = nullptr;
						nfsd->flag &= ~nfsd_inprog_bit;
						nfsrv_slpderef(slp);
						goto done;
					}
					break;
				}
				case cache_drop:
					m_freem(nd->nd_mrep);
					nd->nd_mrep = nullptr;
					if (nd->nd_dgram_addr != nullptr) {
						free(nd->nd_dgram_addr, M_SONAME);
						nd->nd_dgram_addr = nullptr;
					}
					break;
				}
				if (nd != nullptr) {
					nfsrv_freedesc(nd);
					nd = nullptr;
				}
				// Time has passed, so another gathered write may have fallen due; it is served
				// before the next request.
				if (write_due(slp)) {
					cacherep = cache_doit;
					writes_todo = true;
				} else {
					writes_todo = false;
				}
			} while (writes_todo);
		}
		error = 0;
		// Take the next record while the socket is still held. With none left the socket is let go
		// and the thread returns to the wait at the top.
		if (nfsrv_dorec(slp, nfsd, &nd) != 0) {
			nfsd->flag &= ~nfsd_inprog_bit;
			nfsd->slp = nullptr;
			nfsd->nd = nullptr;
			nfsrv_slpderef(slp);
		}
	}
done:
	nfsd_head.remove(nfsd);
	free(nfsd, M_NFSD);
	// The last thread out closes all sockets and empties the reply cache.
	if (--nfsrv_numnfsd == 0)
		nfsrv_init(1);
	mtx_unlock(&nfsd_mtx);
	return error;
}

int
nfssvc(thread *td, nfssvc_args *uap)
{
	int error = suser(td);
	if (error != 0)
		return error;
	net_giant ng;
	mtx_lock(&nfsd_mtx);
	// A teardown drops nfsd_mtx while it closes sockets, so a new caller waits here until the
	// lists are fresh again.
	while (nfssvc_sockhead_flag & init_busy) {
		nfssvc_sockhead_flag |= init_wanted;
		(void)msleep(&nfssvc_sockhead, &nfsd_mtx, PSOCK, "nfsd init", 0);
	}
	mtx_unlock(&nfsd_mtx);
	if (uap->flag & NFSSVC_ADDSOCK) {
		nfsd_args nfsdarg;
		if ((error = copyin(uap->argp, &nfsdarg, sizeof(nfsdarg))) != 0)
			return error;
		file *fp;
		if ((error = fget(td, nfsdarg.sock, &fp)) != 0)
			return error;
		if (fp->f_type != DTYPE_SOCKET) {
			(void)fdrop(fp, td);
			return ENOTSOCK;
		}
		sockaddr *nam = nullptr;
		// The address is optional: with a null pointer or a length of 0 the record gets no name.
		if (nfsdarg.name.raw() != nullptr && nfsdarg.namelen != 0) {
			error = getsockaddr(&nam, nfsdarg.name, size_t(nfsdarg.namelen));
			if (error != 0) {
				(void)fdrop(fp, td);
				return error;
			}
		}
		error = nfssvc_addsock(fp, nam, td);
		(void)fdrop(fp, td);
	} else if (uap->flag & NFSSVC_NFSD) {
		error = nfssvc_nfsd(td);
	} else {
		error = ENXIO;
	}
	// A signal is the ordinary way to stop a server thread, so it is not reported as an error.
	if (error == EINTR || error == ERESTART)
		error = 0;
	return error;
}

int
nfssvc_call(thread *td, void *args)
{
	return nfssvc(td, static_cast<nfssvc_args *>(args));
}

// On load the mutex and constants come before the timer that needs them, and the system call is
// replaced last, so no caller arrives before the rest is ready. Unload is refused while a server
// thread exists, and puts the saved system call entry back.
int
nfsrv_modevent(module_t, int type, void *)
{
	net_giant ng;
	switch (type) {
	case MOD_LOAD:
		mtx_init(&nfsd_mtx, "nfsd_mtx", nullptr, MTX_DEF);
		nfsrv_xdr_init();
		nfs_xdr_init();
		// 10 ms in clock ticks, rounded: hz 1000 gives 10 and hz 100 gives 1, while hz 10 gives 0
		// and is raised to 1.
		nfsrv_ticks = (hz * 10 + 500) / 1000;
		if (nfsrv_ticks < 1)
			nfsrv_ticks = 1;
		mtx_lock(&nfsd_mtx);
		nfsrv_initcache();
		nfsrv_init(0);
		mtx_unlock(&nfsd_mtx);
		callout_init(&nfsrv_callout, debug_mpsafenet ? 1 : 0);
		nfsrv_timer(nullptr);
		nfs_prev_nfssvc_sy_narg = sysent[SYS_nfssvc].sy_narg;
		nfs_prev_nfssvc_sy_call = sysent[SYS_nfssvc].sy_call;
		sysent[SYS_nfssvc].sy_narg = 2 | SYF_MPSAFE;
		sysent[SYS_nfssvc].sy_call = nfssvc_call;
		return 0;
	case MOD_UNLOAD:
		if (nfsrv_numnfsd != 0)
			return EBUSY;
		callout_stop(&nfsrv_callout);
		sysent[SYS_nfssvc].sy_narg = nfs_prev_nfssvc_sy_narg;
		sysent[SYS_nfssvc].sy_call = nfs_prev_nfssvc_sy_call;
		mtx_destroy(&nfsd_mtx);
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t nfsserver_mod = {"nfsserver", nfsrv_modevent, nullptr};

} // namespace

DECLARE_MODULE(nfsserver, nfsserver_mod, SI_SUB_VFS, SI_ORDER_ANY);
MODULE_VERSION(nfsserver, 1);

// Frees a request and what it owns; null is allowed. nd_addr is borrowed and left alone, and
// nd_merged is not followed, so merged requests must be freed first.
void
nfsrv_freedesc(nfsrv_desc *nd)
{
	if (nd == nullptr)
		return;
	if (nd->nd_mrep != nullptr)
		m_freem(nd->nd_mrep);
	if (nd->nd_reply != nullptr)
		m_freem(nd->nd_reply);
	if (nd->nd_dgram_addr != nullptr)
		free(nd->nd_dgram_addr, M_SONAME);
	free(nd, M_NFSRVDESC);
}

// Hands a socket with work to one sleeping thread, with a reference that the thread will drop.
// When none sleeps, the socket is flagged and check_sockets is set, which a thread tests before it
// goes to sleep.
void
nfsrv_wakenfsd(nfsrv_sock *slp)
{
	kassert(mtx_owned(&nfsd_mtx));
	if ((slp->flag & sk_valid) == 0)
		return;
	for (nfsd_rec *nd = nfsd_head.first(); nd != nullptr; nd = nfsd_head_t::next(nd)) {
		if (nd->flag & nfsd_waiting_bit) {
			nd->flag &= ~nfsd_waiting_bit;
			if (nd->slp != nullptr)
				panic("nfsd wakeup");
			slp->refcnt++;
			nd->slp = slp;
			wakeup(nd);
			return;
		}
	}
	slp->flag |= sk_service;
	nfsd_head_flag |= check_sockets;
}

// Takes a connection out of service and frees all that is queued on it, but not the record itself.
// nfsd_mtx is dropped on the way, so a caller must test the record's state again afterwards. A
// null fp means the file was closed before, and nothing more is done.
void
nfsrv_zapsock(nfsrv_sock *slp)
{
	kassert(mtx_owned(&nfsd_mtx));
	// A thread sending on the socket keeps it open until its send has
	// returned (the shutdown makes it return) and then closes it.
	slp->flag &= ~(sk_allflags & ~sk_sending);
	file *fp = slp->fp;
	if (fp == nullptr)
		return;
	const bool sending = (slp->flag & sk_sending) != 0;
	mtx_unlock(&nfsd_mtx);
	if (!sending)
		slp->fp = nullptr;
	struct socket *so = slp->so;
	// The upcall is removed first, so that the shutdown cannot call back into a record being
	// emptied.
	SOCKBUF_LOCK(&so->so_rcv);
	so->so_rcv.sb_flags &= ~SB_UPCALL;
	so->so_upcall = nullptr;
	so->so_upcallarg = nullptr;
	SOCKBUF_UNLOCK(&so->so_rcv);
	(void)soshutdown(so, SHUT_BOTH);
	if (!sending)
		(void)closef(fp, nullptr);
	mtx_lock(&nfsd_mtx);
	if (slp->nam != nullptr) {
		free(slp->nam, M_SONAME);
		slp->nam = nullptr;
	}
	if (slp->raw != nullptr)
		m_freem(slp->raw);
	slp->raw = slp->rawend = nullptr;
	slp->cc = 0;
	if (slp->frag != nullptr)
		m_freem(slp->frag);
	slp->frag = nullptr;
	slp->fraglen = 0;
	nfsrv_inrec *rec;
	while ((rec = slp->recq.first()) != nullptr) {
		slp->recq.remove(rec);
		if (rec->nam != nullptr)
			free(rec->nam, M_SONAME);
		m_freem(rec->m);
		free(rec, M_NFSRVDESC);
	}
	nfsrv_desc *nwp;
	// Gathered writes still waiting are freed without a reply, each after the writes merged into
	// it.
	while ((nwp = slp->timeq) != nullptr) {
		slp->timeq = nwp->nd_timeq_next;
		for (nfsrv_desc *m = nwp->nd_merged; m != nullptr;) {
			nfsrv_desc *next = m->nd_timeq_next;
			nfsrv_freedesc(m);
			m = next;
		}
		nfsrv_freedesc(nwp);
	}
	for (auto &h : slp->wdelayhash)
		h = nullptr;
	while (mbuf *m = slp->replyq) {
		slp->replyq = m->nextpkt;
		m->nextpkt = nullptr;
		m_freem(m);
	}
	slp->replyq_tail = nullptr;
	slp->replyq_len = 0;
}

// A record goes only when it is unused and no longer valid; a live socket without work stays
// listed with a count of 0.
void
nfsrv_slpderef(nfsrv_sock *slp)
{
	kassert(mtx_owned(&nfsd_mtx));
	if (--slp->refcnt == 0 && (slp->flag & sk_valid) == 0) {
		nfssvc_sockhead.remove(slp);
		free(slp, M_NFSSVC);
	}
}

// Returns 1 with the lock held, or 0 at once when it is busy and wait is 0. The sleep takes no
// signals. The loop tests again because nfs_slpunlock wakes all waiters and only one can win.
int
nfs_slplock(nfsrv_sock *slp, int wait)
{
	kassert(mtx_owned(&nfsd_mtx));
	if (!wait && (slp->sendlock & send_busy))
		return 0;
	while (slp->sendlock & send_busy) {
		slp->sendlock |= send_wanted;
		(void)msleep(&slp->sendlock, &nfsd_mtx, PZERO - 1, "nfsslplck", 0);
	}
	slp->sendlock |= send_busy;
	return 1;
}

void
nfs_slpunlock(nfsrv_sock *slp)
{
	kassert(mtx_owned(&nfsd_mtx));
	if ((slp->sendlock & send_busy) == 0)
		panic("nfs slpunlock");
	slp->sendlock &= ~send_busy;
	if (slp->sendlock & send_wanted) {
		slp->sendlock &= ~send_wanted;
		wakeup(&slp->sendlock);
	}
}

// Sets up empty lists at load, or tears everything down after the last thread. The teardown frees
// records whatever their reference count, so it must not run while a server thread remains.
void
nfsrv_init(int terminating)
{
	kassert(mtx_owned(&nfsd_mtx));
	if (nfssvc_sockhead_flag & init_busy)
		panic("nfsd init");
	nfssvc_sockhead_flag |= init_busy;
	if (terminating) {
		nfsrv_sock *slp;
		// nfsrv_zapsock drops the mutex, so the head is read afresh each time, and init_busy holds
		// back new nfssvc callers meanwhile.
		while ((slp = nfssvc_sockhead.first()) != nullptr) {
			if (slp->flag & sk_valid)
				nfsrv_zapsock(slp);
			nfssvc_sockhead.remove(slp);
			free(slp, M_NFSSVC);
		}
		nfsrv_cleancache();
	} else {
		nfs_pub.np_valid = 0;
	}
	nfssvc_sockhead.init();
	nfssvc_sockhead_flag &= ~init_busy;
	if (nfssvc_sockhead_flag & init_wanted) {
		nfssvc_sockhead_flag &= ~init_wanted;
		wakeup(&nfssvc_sockhead);
	}
	nfsd_head.init();
	nfsd_head_flag &= ~check_sockets;
}

// Finds a thread for each socket whose first gathered write is due, as no packet need arrive to
// prompt it, then rearms itself. The first call, from MOD_LOAD, starts the cycle.
void
nfsrv_timer(void *)
{
	{
		mtx_guard g(&nfsd_mtx);
		for (nfsrv_sock *slp = nfssvc_sockhead.first(); slp != nullptr;
		    slp = nfsrv_sockq_t::next(slp))
			if (write_due(slp))
				nfsrv_wakenfsd(slp);
	}
	callout_reset(&nfsrv_callout, nfsrv_ticks, nfsrv_timer, nullptr);
}

} // namespace kernel
