// The protocol-independent socket: creation, binding, listening,
// connecting, accepting, shutdown, close with lingering and release.

#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/jail.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/sigio.h"
#include "sys/socketvar.h"
#include "sys/stat.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

// Takes a socket from allocation to release and leaves the protocol's part to the handlers in
// pr_usrreqs. socreate attaches the protocol and starts with one reference; soclose disconnects,
// detaches and drops it; sofree goes on only when no protocol block, descriptor or reference is
// left. sorele and sofree are entered with the accept lock and then the socket lock taken, and
// return with both released. The accept lock covers the listen queues, and so_global_mtx covers
// numopensockets and so_gencnt.
SYSCTL_DECL(_kern_ipc);

MALLOC_DEFINE(M_SONAME, "soname", "socket name");
MALLOC_DEFINE(M_SECA, "seca", "per-socket SA information");

uma_zone_t socket_zone;
int numopensockets;
uint64_t so_gencnt;
mtx so_global_mtx;
mtx accept_mtx;
int maxsockets;
int somaxconn = 128;
socket *close_on_disconnect_list;

SYSCTL_INT(_kern_ipc, OID_AUTO, numopensockets, CTLFLAG_RD, &numopensockets, 0,
    "Number of open sockets");
SYSCTL_INT(_kern_ipc, OID_AUTO, maxsockets, CTLFLAG_RD, &maxsockets, 0,
    "Maximum number of sockets available");

static int
somaxconn_sysctl(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	// Works on a copy, so a refused value is not seen by a solisten running meanwhile.
	int val = somaxconn;
	int error = sysctl_handle_int(oidp, &val, 0, req);
	if (error || req->newptr == nullptr)
		return error;
	// The upper bound matters because solisten stores the backlog in a u_short; 65536 would become
	// 0 there.
	if (val < 1 || val > 65535)
		return EINVAL;
	somaxconn = val;
	return 0;
}
SYSCTL_PROC(_kern_ipc, OID_AUTO, somaxconn, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    somaxconn_sysctl, "I", "Maximum pending socket connection queue size");

// Raises the limit to at least maxfiles and nmbclusters, whatever the tunable says. A tunable of
// 1000 with maxfiles 8000 and nmbclusters 12000 gives 12000.
void
init_maxsockets(void *)
{
	TUNABLE_INT_FETCH("kern.ipc.maxsockets", &maxsockets);
	if (maxsockets < maxfiles)
		maxsockets = maxfiles;
	if (maxsockets < nmbclusters)
		maxsockets = nmbclusters;
}

void
socket_layer_init()
{
	// A second call must not initialize mutexes that are in use; the zone serves as the mark that
	// setup was done.
	if (socket_zone != nullptr)
		return;
	mtx_init(&so_global_mtx, "so_glabel", nullptr, MTX_DEF);
	mtx_init(&accept_mtx, "accept", nullptr, MTX_DEF);
	socket_zone = uma_zcreate("socket", sizeof(socket), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	if (maxsockets == 0)
		init_maxsockets(nullptr);
	uma_zone_set_max(socket_zone, maxsockets);
}

// The replication and IPsec services plug in here when they arrive.
kvr_sdrl_hooks kvr_hooks;
ipsec_sainfo_hooks ipsec_hooks;

// Without a hook the data goes to the protocol's own send, so sosend can treat both paths alike.
int
kvr_sdrl_replicate(socket *so, int reqflags, mbuf *m, sockaddr *addr, mbuf *control,
    thread *td)
{
	if (kvr_hooks.replicate != nullptr)
		return kvr_hooks.replicate(so, reqflags, m, addr, control, td);
	return so->so_proto->pr_usrreqs->pru_send(so, reqflags, m, addr, control, td);
}

// The pointer is cleared with or without a hook, after which the other functions here treat the
// socket as not replicated.
void
kvr_sdrl_teardown(socket *so, int notify)
{
	if (kvr_hooks.teardown != nullptr)
		kvr_hooks.teardown(so, notify);
	so->so_kvr = nullptr;
}

void
kvr_sdrl_drain(socket *so)
{
	if (so->so_kvr != nullptr && kvr_hooks.drain != nullptr)
		kvr_hooks.drain(so);
}

void
kvr_sdrl_test_throttle(socket *so)
{
	if (kvr_hooks.test_throttle != nullptr)
		kvr_hooks.test_throttle(so);
}

// A primary uses states 0 to 3, where 1 and 2 count as in progress; a secondary uses 4 to 7, where
// only 5 does. States past these ranges, or a socket with neither flag, cause a panic. sosend and
// soreceive hold data back while this is true.
bool
is_kvr_initinprogress(socket *so)
{
	kvr_sdrl *k = so->so_kvr;
	if (k == nullptr)
		return false;
	if (k->kvr_flags & KVR_PRIMARY) {
		if (k->kvr_iha_state > 3)
			panic("%s: Unknown IHA state 0x%x for pri sock handle 0x%llx\n",
			    "is_kvr_initinprogress", k->kvr_iha_state,
			    (unsigned long long)k->kvr_handle);
		return k->kvr_iha_state == 1 || k->kvr_iha_state == 2;
	}
	if (k->kvr_flags & KVR_SECONDARY) {
		if (k->kvr_iha_state < 4 || k->kvr_iha_state > 7)
			panic("%s: Unknown IHA state 0x%x for sec sock handle 0x%llx\n",
			    "is_kvr_initinprogress", k->kvr_iha_state,
			    (unsigned long long)k->kvr_handle);
		return k->kvr_iha_state == 5;
	}
	panic("%s: socket (handle 0x%llx) is neither primary nor secondary\n",
	    "is_kvr_initinprogress", (unsigned long long)k->kvr_handle);
}

// The larger of the two reserves, so 300 and 500 give 500. sosend takes it off the send space.
long
so_kvr_reserve(socket *so)
{
	if (so->so_kvr == nullptr)
		return 0;
	int32_t a = so->so_kvr->kvr_reserve[0], b = so->so_kvr->kvr_reserve[1];
	return a > b ? a : b;
}

// Needs all three flags: a blocked secondary, or a primary not yet replicated, does not stop
// senders.
bool
so_kvr_blocked(socket *so)
{
	kvr_sdrl *k = so->so_kvr;
	return k != nullptr && (k->kvr_flags & KVR_REPLICATED) && (k->kvr_flags & KVR_PRIMARY) &&
	    (k->kvr_flags & KVR_BLOCKED);
}

void
ipsec_init_sainfo_tree(ipsec_so_sainfo *t)
{
	if (ipsec_hooks.init != nullptr)
		ipsec_hooks.init(t);
}

void
ipsec_delete_sainfo_tree(ipsec_so_sainfo *t)
{
	if (ipsec_hooks.del != nullptr)
		ipsec_hooks.del(t);
}

int
ipsec_set_sainfo_in_sock(socket *so, const void *rec)
{
	if (ipsec_hooks.set != nullptr)
		return ipsec_hooks.set(so, rec);
	return EINVAL;	// no IPsec service to take the record
}

// The result has no protocol, credential or reference yet; the caller fills these in. Zeroed
// memory gives the buffers empty queues and no reservation.
socket *
soalloc(int how)
{
	socket *so = static_cast<socket *>(uma_zalloc(socket_zone, how | M_ZERO));
	if (so == nullptr)
		return nullptr;
	mtx_init(&so->so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF | MTX_DUPOK);
	mtx_init(&so->so_snd.sb_mtx, "so_snd", nullptr, MTX_DEF | MTX_DUPOK);
	// The note lists share the buffer mutexes, which is why sowakeup can call knote with the mutex
	// held.
	knlist_init(&so->so_rcv.sb_sel.si_note, &so->so_rcv.sb_mtx, nullptr, nullptr, nullptr);
	knlist_init(&so->so_snd.sb_sel.si_note, &so->so_snd.sb_mtx, nullptr, nullptr, nullptr);
	so->so_aiojobq = nullptr;
	so->so_rtblindex = RTBLINDEX_NONE;
	so->so_incomp.init();
	so->so_comp.init();
	mtx_lock(&so_global_mtx);
	so->so_gencnt = ++so_gencnt;
	numopensockets++;
	mtx_unlock(&so_global_mtx);
	return so;
}

// Final step, for a socket no one else can reach. The buffer charges go back before crfree,
// because the user's accounting is found through so_cred.
void
sodealloc(socket *so)
{
	mtx_lock(&so_global_mtx);
	so->so_gencnt = ++so_gencnt;
	mtx_unlock(&so_global_mtx);
	if (so->so_rcv.sb_hiwat)
		(void)chgsbsize(so->so_cred->cr_uidinfo, &so->so_rcv.sb_hiwat, 0, RLIM_INFINITY);
	if (so->so_snd.sb_hiwat)
		(void)chgsbsize(so->so_cred->cr_uidinfo, &so->so_snd.sb_hiwat, 0, RLIM_INFINITY);
	if (so->so_accf != nullptr)
		(void)do_setopt_accept_filter(so, nullptr);
	// The credential is still null when socreate fails to get its SA record. Both high-water marks
	// are zero then, so the lines above do not touch it either.
	if (so->so_cred != nullptr)
		crfree(so->so_cred);
	knlist_destroy(&so->so_rcv.sb_sel.si_note);
	knlist_destroy(&so->so_snd.sb_sel.si_note);
	mtx_destroy(&so->so_rcv.sb_mtx);
	mtx_destroy(&so->so_snd.sb_mtx);
	uma_zfree(socket_zone, so);
	mtx_lock(&so_global_mtx);
	numopensockets--;
	mtx_unlock(&so_global_mtx);
}

int
socreate(int dom, socket **aso, int type, int proto, ucred *cred, thread *td)
{
	// Protocol 0 asks for the domain's default for the type; another number must be found by
	// itself.
	protosw *prp = proto ? pffindproto(dom, proto, type) : pffindtype(dom, type);
	if (prp == nullptr || prp->pr_usrreqs == nullptr ||
	    prp->pr_usrreqs->pru_attach == nullptr ||
	    prp->pr_usrreqs->pru_attach == pru_attach_notsupp)
		return EPROTONOSUPPORT;
	if (jailed(cred) && jail_socket_unixiproute_only && dom != PF_LOCAL &&
	    dom != PF_INET && dom != PF_ROUTE)
		return EPROTONOSUPPORT;
	// A lookup by number can give an entry of another type, which is refused here.
	if (prp->pr_type != type)
		return EPROTOTYPE;
	socket *so = soalloc(M_WAITOK);
	if (so == nullptr)
		return ENOBUFS;
	so->so_sainfo = static_cast<ipsec_so_sainfo *>(
	    malloc(sizeof(ipsec_so_sainfo), M_SECA, M_NOWAIT | M_ZERO));
	if (so->so_sainfo == nullptr) {
		// so_proto is not set yet and sorflush reads it, so the socket goes straight to sodealloc
		// and not through sofree.
		sodealloc(so);
		return ENOBUFS;
	}
	ipsec_init_sainfo_tree(so->so_sainfo);
	so->so_type = short(type);
	so->so_cred = crhold(cred);
	so->so_proto = prp;
	so->so_count = 1;
	int error = prp->pr_usrreqs->pru_attach(so, proto, td);
	if (error) {
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		// A failed attach takes the normal release path. Without this flag sofree would return
		// early and the socket would stay allocated. The caller's pointer is not written.
		so->so_state |= SS_NOFDREF;
		sorele(so);
		return error;
	}
	*aso = so;
	return 0;
}

// Drops one reference; both locks are held on entry and released on return. When the last one goes
// sofree takes over, so the caller must not touch the socket afterwards.
void
sorele(socket *so)
{
	if (so->so_count <= 0)
		panic("sorele");
	if (--so->so_count == 0) {
		sofree(so);
		return;
	}
	SOCK_UNLOCK(so);
	ACCEPT_UNLOCK();
}

void
sotryfree(socket *so)
{
	so->so_state |= SS_NOFDREF;
	sorele(so);
}

void
sofree(socket *so)
{
	// Any one of these keeps the socket: a protocol block, a descriptor, or a reference. Whoever
	// removes the last of them has to come here again.
	if (so->so_pcb != nullptr || !(so->so_state & SS_NOFDREF) || so->so_count > 0) {
		SOCK_UNLOCK(so);
		ACCEPT_UNLOCK();
		return;
	}
	socket *head = so->so_head;
	if (head != nullptr) {
		if (so->so_qstate & SQ_COMP) {
			// accept will take it
			SOCK_UNLOCK(so);
			ACCEPT_UNLOCK();
			return;
		}
		// Still on the incomplete queue, it has to leave the list and the count together, as the
		// listener goes by both.
		if (so->so_qstate & SQ_INCOMP) {
			head->so_incomp.remove(so);
			head->so_incqlen--;
		}
		so->so_qstate &= ~SQ_INCOMP;
		so->so_head = nullptr;
	}
	if (so->so_sainfo != nullptr) {
		ipsec_delete_sainfo_tree(so->so_sainfo);
		free(so->so_sainfo, M_SECA);
		so->so_sainfo = nullptr;
	}
	if (so->so_kvr != nullptr)
		kvr_sdrl_teardown(so, 1);
	if (so->so_options & SO_CLOSE_ON_DISCONNECT) {
		// so_cod_prev holds the address of the pointer that leads here, so the head of the list
		// needs no case of its own.
		if (so->so_cod_next != nullptr)
			so->so_cod_next->so_cod_prev = so->so_cod_prev;
		*so->so_cod_prev = so->so_cod_next;
		so->so_options &= ~SO_CLOSE_ON_DISCONNECT;
	}
	// Both locks are let go before the I/O lock is taken below, since that can sleep.
	SOCK_UNLOCK(so);
	ACCEPT_UNLOCK();
	SOCKBUF_LOCK(&so->so_snd);
	// With SB_NOINTR the wait for the I/O lock does not catch signals, so its result can be
	// ignored.
	so->so_snd.sb_flags |= SB_NOINTR;
	(void)sblock(&so->so_snd, SBL_WAIT);
	socantsendmore_locked(so);
	// Must come before the release of the reservation, whose flush panics if SB_LOCK is still set.
	sbunlock(&so->so_snd);
	sbrelease_locked(&so->so_snd, so);
	SOCKBUF_UNLOCK(&so->so_snd);
	sorflush(so);
	sodealloc(so);
}

int
sobind(socket *so, sockaddr *nam, thread *td)
{
	return so->so_proto->pr_usrreqs->pru_bind(so, nam, td);
}

int
solisten_proto_check(socket *so)
{
	if (so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING | SS_ISDISCONNECTING))
		return EINVAL;
	return 0;
}

void
solisten_proto(socket *so)
{
	so->so_options |= SO_ACCEPTCONN;
}

// The protocol may refuse first, and the limit is then left as it was. A backlog of -1, or one
// above somaxconn, becomes somaxconn.
int
solisten(socket *so, int backlog, thread *td)
{
	int error = so->so_proto->pr_usrreqs->pru_listen(so, td);
	if (error)
		return error;
	ACCEPT_LOCK();
	if (backlog < 0 || backlog > somaxconn)
		backlog = somaxconn;
	so->so_qlimit = u_short(backlog);
	ACCEPT_UNLOCK();
	return 0;
}

int
soconnect(socket *so, sockaddr *nam, thread *td)
{
	if (so->so_options & SO_ACCEPTCONN)
		return EOPNOTSUPP;
	// A connection-based protocol gets EISCONN. Others are disconnected first, so a datagram
	// socket can be given a new peer. One that is only connecting makes sodisconnect return
	// ENOTCONN, and so ends in EISCONN too.
	if ((so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) &&
	    ((so->so_proto->pr_flags & PR_CONNREQUIRED) || sodisconnect(so) != 0))
		return EISCONN;
	// An error left from an earlier peer would otherwise be reported for the new connection.
	so->so_error = 0;
	return so->so_proto->pr_usrreqs->pru_connect(so, nam, td);
}

int
soconnect2(socket *so1, socket *so2)
{
	return so1->so_proto->pr_usrreqs->pru_connect2(so1, so2);
}

// ENOTCONN and EALREADY come back without calling the protocol, so a disconnect is not started
// twice.
int
sodisconnect(socket *so)
{
	if (!(so->so_state & SS_ISCONNECTED))
		return ENOTCONN;
	if (so->so_state & SS_ISDISCONNECTING)
		return EALREADY;
	return so->so_proto->pr_usrreqs->pru_disconnect(so);
}

int
soaccept(socket *so, sockaddr **nam)
{
	SOCK_LOCK(so);
	// The socket belongs to a descriptor from now on, and clearing the flag keeps sofree from
	// freeing it.
	so->so_state &= ~SS_NOFDREF;
	SOCK_UNLOCK(so);
	return so->so_proto->pr_usrreqs->pru_accept(so, nam);
}

// If the protocol reports an error, the socket is freed here, provided no reference is left. On
// success nothing more is done with it here, so the caller should treat it as gone.
int
soabort(socket *so)
{
	int error = so->so_proto->pr_usrreqs->pru_abort(so);
	if (error) {
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		if (so->so_count == 0)
			sofree(so);
		else {
			SOCK_UNLOCK(so);
			ACCEPT_UNLOCK();
		}
		return error;
	}
	return 0;
}

// Runs to the end whatever fails on the way: the reference is dropped even when disconnecting or
// detaching gave an error, and the first error is returned.
int
soclose(socket *so)
{
	int error = 0;
	funsetown(&so->so_sigio);
	if (so->so_options & SO_ACCEPTCONN) {
		ACCEPT_LOCK();
		// The accept lock is dropped for each abort, so the loop asks for the first entry anew
		// instead of following a link that may have changed.
		for (socket *sp; (sp = so->so_incomp.first()) != nullptr;) {
			so->so_incomp.remove(sp);
			so->so_incqlen--;
			sp->so_qstate &= ~SQ_INCOMP;
			sp->so_head = nullptr;
			ACCEPT_UNLOCK();
			(void)soabort(sp);
			ACCEPT_LOCK();
		}
		for (socket *sp; (sp = so->so_comp.first()) != nullptr;) {
			so->so_comp.remove(sp);
			so->so_qlen--;
			// With SQ_COMP still set, sofree would leave the socket for an accept that will not
			// come.
			sp->so_qstate &= ~SQ_COMP;
			sp->so_head = nullptr;
			ACCEPT_UNLOCK();
			(void)soabort(sp);
			ACCEPT_LOCK();
		}
		ACCEPT_UNLOCK();
	}
	// Done before the disconnect, while the connection is still there to drain to.
	kvr_sdrl_drain(so);
	if (so->so_pcb != nullptr) {
		if (so->so_state & SS_ISCONNECTED) {
			if (!(so->so_state & SS_ISDISCONNECTING))
				error = sodisconnect(so);
			// Lingering waits until the connection is gone, a signal arrives or the time runs out.
			// A non-blocking socket that is already disconnecting does not wait.
			if (error == 0 && (so->so_options & SO_LINGER) &&
			    !((so->so_state & SS_ISDISCONNECTING) && (so->so_state & SS_NBIO))) {
				SOCK_LOCK(so);
				while (so->so_state & SS_ISCONNECTED) {
					error = msleep(&so->so_timeo, &so->so_rcv.sb_mtx,
					    PSOCK | PCATCH, "soclos", so->so_linger * hz);
					if (error)
						break;
				}
				SOCK_UNLOCK(so);
				if (error == EWOULDBLOCK)
					error = 0;	// the linger time ran out
			}
		}
		// Tested again because the disconnect may have removed the protocol block already.
		if (so->so_pcb != nullptr) {
			int error2 = so->so_proto->pr_usrreqs->pru_detach(so);
			if (error == 0)
				error = error2;
		}
	}
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	so->so_state |= SS_NOFDREF;
	sorele(so);
	return error;
}

// SHUT_RD ends after the flush and does not reach the protocol; SHUT_WR leaves received data in
// place; SHUT_RDWR does both parts.
int
soshutdown(socket *so, int how)
{
	if (how < SHUT_RD || how > SHUT_RDWR)
		return EINVAL;
	if (how != SHUT_WR)
		sorflush(so);
	if (how == SHUT_RD)
		return 0;
	kvr_sdrl_drain(so);
	return so->so_proto->pr_usrreqs->pru_shutdown(so);
}

// Refuses further input and throws away what is queued. The I/O lock is taken first, so a reader
// that has dropped the mutex in mid-copy finishes with its mbufs before they go.
void
sorflush(socket *so)
{
	sockbuf *sb = &so->so_rcv;
	protosw *pr = so->so_proto;
	SOCKBUF_LOCK(sb);
	sb->sb_flags |= SB_NOINTR;
	(void)sblock(sb, SBL_WAIT);
	socantrcvmore_locked(so);
	sbunlock(sb);
	// Take the queue out so that the rights in it can be disposed of
	// without the buffer locked.
	mbuf *mb = sb->sb_mb;
	// The queue and its counts are reset together. sb_hiwat stays, since the reservation is still
	// charged until sodealloc returns it.
	sb->sb_mb = sb->sb_mbtail = sb->sb_lastrecord = nullptr;
	sb->sb_cc = sb->sb_ctl = sb->sb_mbcnt = 0;
	SOCKBUF_UNLOCK(sb);
	// Rights passed between processes hold references, which freeing the mbufs alone would not
	// release.
	if ((pr->pr_flags & PR_RIGHTS) && pr->pr_domain->dom_dispose != nullptr && mb != nullptr)
		pr->pr_domain->dom_dispose(mb);
	m_freem_list(mb);
}

void
close_re_sockets()
{
	for (socket *so = close_on_disconnect_list; so != nullptr;) {
		// Read before the shutdown, so the step onward does not depend on what becomes of so.
		socket *next = so->so_cod_next;
		(void)soshutdown(so, SHUT_RDWR);
		so = next;
	}
}

// Returns 0 when the user matches and 1 otherwise, also for a null socket or one without a
// credential.
int
socheckuid(socket *so, uid_t uid)
{
	if (so == nullptr || so->so_cred == nullptr || so->so_cred->cr_uid != uid)
		return 1;
	return 0;
}

// The copy is of type M_SONAME and belongs to the caller. With M_NOWAIT it can be null, which
// callers must expect.
sockaddr *
sodupsockaddr(const sockaddr *sa, int how)
{
	auto *sa2 = static_cast<sockaddr *>(malloc(sa->sa_len, M_SONAME, how));
	if (sa2 != nullptr)
		memcpy(sa2, sa, sa->sa_len);
	return sa2;
}

void
sotoxsocket(socket *so, xsocket *xso)
{
	*xso = xsocket{};
	xso->xso_len = sizeof(*xso);
	// Only the low 32 bits of the address are kept: it serves as an identifier for the reader and
	// not as a pointer.
	xso->xso_so = uint32_t(uintptr_t(so));
	xso->so_type = so->so_type;
	xso->so_options = short(so->so_options);
	xso->so_linger = so->so_linger;
	xso->so_state = so->so_state;
	xso->so_pcb = uint32_t(uintptr_t(so->so_pcb));
	xso->xso_protocol = so->so_proto->pr_protocol;
	xso->xso_family = uint32_t(so->so_proto->pr_domain->dom_family);
	xso->so_qlen = so->so_qlen;
	xso->so_incqlen = so->so_incqlen;
	xso->so_qlimit = so->so_qlimit;
	xso->so_timeo = so->so_timeo;
	xso->so_error = so->so_error;
	pid_t owner = so->so_sigio != nullptr ? fgetown(&so->so_sigio) : 0;
	xso->so_pgid = uint32_t(owner);
	xso->so_oobmark = uint32_t(so->so_oobmark);
	sbtoxsockbuf(&so->so_rcv, &xso->so_rcv);
	sbtoxsockbuf(&so->so_snd, &xso->so_snd);
	xso->so_uid = so->so_cred->cr_uid;
}

// The default sense request: the send buffer's high-water mark is the
// block size.
int
pru_sense_null(socket *so, stat *sb)
{
	sb->st_blksize = so->so_snd.sb_hiwat;
	return 0;
}

} // namespace kernel
