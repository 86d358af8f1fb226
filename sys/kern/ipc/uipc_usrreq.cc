// Local sockets: stream and datagram sockets named by file-system paths
// and joined inside the kernel, with flow control between a connected
// stream pair done by moving buffer limits between the two sockets.
//
// Lock order: unp_mtx, then accept_mtx, then socket and buffer locks.

#include "sys/raw_cb.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/stat.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/unpcb.h"
#include "sys/vnode.h"

namespace kernel {

// unp_pcblist copies whole unpcb blocks to readers byte for byte, so a layout change has to be
// noticed here at build time instead of silently altering those records.
static_assert(sizeof(unpcb) == 140);

MALLOC_DECLARE(M_SONAME);

// Guards both block lists, the counters, and the links between blocks and to vnodes. It is dropped
// around work that may sleep, so any block pointer fetched earlier has to be looked up again after
// relocking.
mtx unp_mtx;
static uma_zone_t unp_zone;
static list_head<unpcb, &unpcb::unp_link> unp_shead, unp_dhead;
// Advances on each attach and each detach. unp_pcblist uses it to skip blocks newer than its
// snapshot and to let readers see that the set changed.
static uint64_t unp_gencnt;
int unp_count;
static uint32_t unp_ino;

u_long unpst_sendspace = 8192;
u_long unpst_recvspace = 8192;
u_long unpdg_sendspace = 2048;
u_long unpdg_recvspace = 4096;

// Stands in for the address of a socket that was never bound. Its length covers the full generic
// sockaddr, whose path bytes are zero, so callers always get a well-formed address.
static const sockaddr sun_noname = {16, AF_LOCAL, {}};

SYSCTL_NODE(_net, PF_LOCAL, local, CTLFLAG_RW, nullptr, "Local domain");
SYSCTL_NODE(_net_local, SOCK_STREAM, stream, CTLFLAG_RW, nullptr, "SOCK_STREAM");
SYSCTL_NODE(_net_local, SOCK_DGRAM, dgram, CTLFLAG_RW, nullptr, "SOCK_DGRAM");
SYSCTL_ULONG(_net_local_stream, OID_AUTO, sendspace, CTLFLAG_RW, &unpst_sendspace, 0, "");
SYSCTL_ULONG(_net_local_stream, OID_AUTO, recvspace, CTLFLAG_RW, &unpst_recvspace, 0, "");
SYSCTL_ULONG(_net_local_dgram, OID_AUTO, maxdgram, CTLFLAG_RW, &unpdg_sendspace, 0, "");
SYSCTL_ULONG(_net_local_dgram, OID_AUTO, recvspace, CTLFLAG_RW, &unpdg_recvspace, 0, "");

enum : int { PRU_CONNECT = 4, PRU_CONNECT2 = 17 };

int unp_connect(socket *so, sockaddr *nam, thread *td);
int unp_connect2(socket *so, socket *so2, int req);

namespace {

void
unp_lock_init()
{
	// unp_init calls this on every run, and a mutex must not be initialised twice, hence the flag
	// test.
	if (!(unp_mtx.mtx_object.lo_flags & LO_INITIALIZED))
		mtx_init(&unp_mtx, "unp", nullptr, MTX_DEF | MTX_RECURSE);
}

// Returns a fresh M_SONAME copy that the caller owns. The buffer is sized for a full sockaddr_un
// and zeroed, so a shorter source leaves zeros behind it; the source length must not exceed
// sizeof(sockaddr_un), which unp_bind checks before it stores an address.
sockaddr *
dup_addr_or_noname(const sockaddr_un *sun)
{
	auto *sa = static_cast<sockaddr *>(malloc(sizeof(sockaddr_un), M_SONAME, M_WAITOK | M_ZERO));
	const sockaddr *from = sun != nullptr ? reinterpret_cast<const sockaddr *>(sun) : &sun_noname;
	memcpy(sa, from, from->sa_len);
	return sa;
}

int
unp_attach(socket *so)
{
	// A socket that arrives with both limits already set keeps them. If either is zero, both are
	// reserved from the tunable defaults for its type.
	if (so->so_snd.sb_hiwat == 0 || so->so_rcv.sb_hiwat == 0) {
		int error;
		switch (so->so_type) {
		case SOCK_STREAM:
			error = soreserve(so, unpst_sendspace, unpst_recvspace);
			break;
		case SOCK_DGRAM:
			error = soreserve(so, unpdg_sendspace, unpdg_recvspace);
			break;
		default:
			panic("unp_attach");
		}
		if (error)
			return error;
	}
	// The allocation may sleep, so it comes before unp_mtx is taken. Zeroing gives the new block
	// no peer, no vnode, no address and no flags.
	auto *unp = static_cast<unpcb *>(uma_zalloc(unp_zone, M_WAITOK | M_ZERO));
	if (unp == nullptr)
		return ENOBUFS;
	unp->unp_refs.init();
	unp->unp_socket = so;
	so->so_pcb = unp;
	mtx_lock(&unp_mtx);
	// Stamping and list insertion happen under one hold of the lock, so a list walker never meets
	// a block without its generation.
	unp->unp_gencnt = ++unp_gencnt;
	unp_count++;
	(so->so_type == SOCK_DGRAM ? unp_dhead : unp_shead).insert_head(unp);
	mtx_unlock(&unp_mtx);
	return 0;
}

void unp_disconnect(unpcb *unp);

// Records the error for the socket's owner to see, then breaks the link. The block itself stays
// attached; only unp_detach frees it.
void
unp_drop(unpcb *unp, int error)
{
	unp->unp_socket->so_error = u_short(error);
	unp_disconnect(unp);
}

// Called with unp_mtx held; releases it.
void
unp_detach(unpcb *unp)
{
	decltype(unp_shead)::remove(unp);
	unp->unp_gencnt = ++unp_gencnt;
	unp_count--;
	vnode *vp = unp->unp_vnode;
	// Clearing v_socket under the lock makes later connects to this path fail with ECONNREFUSED,
	// even though the node remains in the file system. The vnode reference is kept in vp and
	// released at the end.
	if (vp != nullptr) {
		vp->v_socket = nullptr;
		unp->unp_vnode = nullptr;
	}
	if (unp->unp_conn != nullptr)
		unp_disconnect(unp);
	// These are datagram sockets connected to this one. Each unp_drop takes its block off the list
	// through unp_disconnect, which is what ends the loop.
	while (!unp->unp_refs.empty()) {
		unpcb *ref = unp->unp_refs.first();
		unp_drop(ref, ECONNRESET);
	}
	soisdisconnected(unp->unp_socket);
	unp->unp_socket->so_pcb = nullptr;
	// Sampled while the lock is held, because the decision to schedule the collector is made after
	// it has been released.
	int inflight = unp_rights;
	mtx_unlock(&unp_mtx);
	if (unp->unp_addr != nullptr)
		free(unp->unp_addr, M_SONAME);
	uma_zfree(unp_zone, unp);
	// This drops the reference kept since unp_bind. vrele may sleep and wants Giant, so it has to
	// wait until unp_mtx is released.
	if (vp != nullptr) {
		mtx_lock(&Giant);
		vrele(vp);
		mtx_unlock(&Giant);
	}
	if (inflight)
		unp_gc_schedule();
}


// Creates the socket node and ties it to the block. Entered with unp_mtx held and returns with it
// held on every path, though it is dropped during the file-system work. A block that already has a
// vnode cannot be bound again.
int
unp_bind(unpcb *unp, sockaddr *nam, thread *td)
{
	auto *soun = reinterpret_cast<sockaddr_un *>(nam);
	if (unp->unp_vnode != nullptr)
		return EINVAL;
	if (soun->sun_len > sizeof(sockaddr_un))
		return EINVAL;	// paths are limited to sun_path
	// sun_len counts the header as well as the path. With the two header bytes in front of
	// sun_path, a sun_len of 12 gives a 10-byte name; a length that covers no path byte is
	// refused.
	int namelen = soun->sun_len - int(offsetof(sockaddr_un, sun_path));
	if (namelen <= 0)
		return EINVAL;
	// The path in a sockaddr_un need not end in a zero byte, so a terminated copy is made for
	// namei.
	char *buf = static_cast<char *>(malloc(size_t(namelen) + 1, M_TEMP, M_WAITOK));
	memcpy(buf, soun->sun_path, size_t(namelen));
	buf[namelen] = '\0';
	mtx_unlock(&unp_mtx);
	int error;
	nameidata nd;
	mount *mp;
	vnode *vp;
	vattr vattr;
restart:
	NDINIT(&nd, CREATE, NOFOLLOW | LOCKPARENT | SAVENAME, UIO_SYSSPACE, buf, td);
	error = namei(&nd);
	if (error)
		goto out;
	vp = nd.ni_vp;
	// An existing name of any file type ends in EADDRINUSE. Otherwise the write start must not
	// wait, since the parent directory is locked here; if writes are suspended, everything is
	// released first.
	if (vp != nullptr || vn_start_write(nd.ni_dvp, &mp, V_NOWAIT) != 0) {
		NDFREE(&nd, NDF_ONLY_PNBUF);
		if (nd.ni_dvp == vp)
			vrele(nd.ni_dvp);
		else
			vput(nd.ni_dvp);
		if (vp != nullptr) {
			vrele(vp);
			error = EADDRINUSE;
			goto out;
		}
		// V_XSLEEP only waits for the suspension to end and does not start a write. The directory
		// may have changed meanwhile, so the lookup is repeated and the write started there.
		error = vn_start_write(nullptr, &mp, V_XSLEEP | PCATCH_SUSP);
		if (error)
			goto out;
		goto restart;
	}
	vattr = va_null;
	vattr_null(&vattr);
	vattr.va_type = VSOCK;
	// A umask of 022 gives mode 0755. Connecting requires write permission on the node, so that
	// mode lets the owner connect but not group or others.
	vattr.va_mode = uint16_t(0777 & ~td->td_proc->p_fd->fd_cmask);
	error = VOP_CREATE(nd.ni_dvp, &nd.ni_vp, &nd.ni_cnd, &vattr);
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vput(nd.ni_dvp);
	if (error) {
		vn_finished_write(mp);
		goto out;
	}
	// VOP_CREATE returned the vnode locked and referenced. Only the lock is given up below; the
	// reference belongs to the block until unp_detach.
	vp = nd.ni_vp;
	mtx_lock(&unp_mtx);
	vp->v_socket = unp->unp_socket;
	unp->unp_vnode = vp;
	unp->unp_addr = reinterpret_cast<sockaddr_un *>(dup_addr_or_noname(soun));
	mtx_unlock(&unp_mtx);
	(void)VOP_UNLOCK(vp, 0, td);
	vn_finished_write(mp);
out:
	mtx_lock(&unp_mtx);
	free(buf, M_TEMP);
	return error;
}

// Needs unp_mtx. A datagram link is one-way, so only this side changes state; a stream link is
// mutual, so both pointers are cleared and both sockets are marked disconnected. Does nothing
// without a peer.
void
unp_disconnect(unpcb *unp)
{
	unpcb *unp2 = unp->unp_conn;
	if (unp2 == nullptr)
		return;
	unp->unp_conn = nullptr;
	switch (unp->unp_socket->so_type) {
	case SOCK_DGRAM:
		decltype(unp2->unp_refs)::remove(unp);
		SOCK_LOCK(unp->unp_socket);
		unp->unp_socket->so_state &= ~SS_ISCONNECTED;
		SOCK_UNLOCK(unp->unp_socket);
		break;
	case SOCK_STREAM:
		soisdisconnected(unp->unp_socket);
		unp2->unp_conn = nullptr;
		soisdisconnected(unp2->unp_socket);
		break;
	}
}

// The listener caches its credentials for the sockets it will accept.
int
unp_listen(unpcb *unp, thread *td)
{
	socket *so = unp->unp_socket;
	SOCK_LOCK(so);
	int error = solisten_proto_check(so);
	if (error == 0) {
		// The field holds the listener's own credentials here, not a peer's. The separate
		// UNP_HAVEPCCACHED flag keeps LOCAL_PEERCRED from reporting them on the listener;
		// unp_connect_locked later copies them to the connecting side.
		cru2x(td->td_ucred, &unp->unp_peercred);
		unp->unp_flags |= UNP_HAVEPCCACHED;
		solisten_proto(so);
	}
	SOCK_UNLOCK(so);
	return error;
}

// Ends the peer's receive side, so its reader sees end of file after the queued data. Datagram
// sockets and unconnected streams are left alone.
void
unp_shutdown(unpcb *unp)
{
	if (unp->unp_socket->so_type == SOCK_STREAM && unp->unp_conn != nullptr)
		socantrcvmore(unp->unp_conn->unp_socket);
}

// Resolves the path to a vnode, the vnode to a socket, and joins the two. Entered and left with
// unp_mtx held, but the lock is dropped several times in between, so callers cannot rely on state
// they read before the call.
int
unp_connect_locked(socket *so, sockaddr *nam, thread *td)
{
	auto *soun = reinterpret_cast<sockaddr_un *>(nam);
	if (soun->sun_len > sizeof(sockaddr_un))
		return EINVAL;	// paths are limited to sun_path
	int len = nam->sa_len - int(offsetof(sockaddr_un, sun_path));
	if (len <= 0)
		return EINVAL;
	char buf[SOCK_MAXADDRLEN + 1];
	memcpy(buf, soun->sun_path, size_t(len));
	buf[len] = '\0';
	mtx_unlock(&unp_mtx);
	// Allocated early, while sleeping is allowed, for the address of an accepted socket. It is
	// freed at the end unless that socket takes it over.
	auto *sa = static_cast<sockaddr_un *>(malloc(sizeof(sockaddr_un), M_SONAME, M_WAITOK | M_ZERO));
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF, UIO_SYSSPACE, buf, td);
	int error = namei(&nd);
	vnode *vp = nullptr;
	socket *so2, *so3;
	unpcb *unp, *unp2, *unp3;
	if (error) {
		mtx_lock(&unp_mtx);
		goto bad;
	}
	vp = nd.ni_vp;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	if (vp->v_type != VSOCK) {
		error = ENOTSOCK;
		mtx_lock(&unp_mtx);
		goto bad;
	}
	error = VOP_ACCESS(vp, VWRITE, td->td_ucred, td);
	mtx_lock(&unp_mtx);
	if (error)
		goto bad;
	// The lookup ran without the lock, so the connecting socket may have lost its block in the
	// meantime.
	unp = sotounpcb(so);
	if (unp == nullptr) {
		error = EINVAL;
		goto bad;
	}
	// Null when no socket is bound to the node now, as with a node left behind by a closed socket.
	so2 = vp->v_socket;
	if (so2 == nullptr) {
		error = ECONNREFUSED;
		goto bad;
	}
	if (so->so_type != so2->so_type) {
		error = EPROTOTYPE;
		goto bad;
	}
	if (so->so_proto->pr_flags & PR_CONNREQUIRED) {
		if (!(so2->so_options & SO_ACCEPTCONN)) {
			error = ECONNREFUSED;
			goto bad;
		}
		// sonewconn attaches a new socket, which allocates a block and takes unp_mtx in
		// unp_attach. The listener can detach while the lock is down, so its block is tested again
		// afterwards.
		mtx_unlock(&unp_mtx);
		so3 = sonewconn(so2, 0);
		mtx_lock(&unp_mtx);
		if (so3 == nullptr || sotounpcb(so2) == nullptr) {
			error = ECONNREFUSED;
			goto bad;
		}
		unp2 = sotounpcb(so2);
		unp3 = sotounpcb(so3);
		if (unp2->unp_addr != nullptr) {
			// The accepted socket carries the listener's address. Ownership of the buffer moves to
			// unp3, and clearing sa prevents the free below from releasing it too.
			memcpy(sa, unp2->unp_addr, unp2->unp_addr->sun_len);
			unp3->unp_addr = sa;
			sa = nullptr;
		}
		// The accepted side learns the connecting thread's credentials,
		// the connecting side those the listener cached at listen.
		cru2x(td->td_ucred, &unp3->unp_peercred);
		unp3->unp_flags |= UNP_HAVEPC;
		if (unp2->unp_flags & UNP_HAVEPCCACHED) {
			unp->unp_peercred = unp2->unp_peercred;
			unp->unp_flags |= UNP_HAVEPC;
		}
		// From here the stream connects to the newly made socket; the listener itself is never
		// joined to a peer.
		so2 = so3;
	}
	error = unp_connect2(so, so2, PRU_CONNECT);
// Success passes through here as well. vput may sleep, so the lock is released around it and then
// taken again for the caller, which does the final unlock.
bad:
	mtx_unlock(&unp_mtx);
	if (vp != nullptr)
		vput(vp);
	mtx_lock(&unp_mtx);
	if (sa != nullptr)
		free(sa, M_SONAME);
	return error;
}

} // namespace

int
unp_connect(socket *so, sockaddr *nam, thread *td)
{
	return unp_connect_locked(so, nam, td);
}

// Links two sockets that both have blocks; the caller holds unp_mtx. For datagrams only so points
// at so2, and so2 lists its senders in unp_refs, so many can share one receiver. For streams each
// points at the other.
int
unp_connect2(socket *so, socket *so2, int req)
{
	if (so2->so_type != so->so_type)
		return EPROTOTYPE;
	unpcb *unp = sotounpcb(so);
	unpcb *unp2 = sotounpcb(so2);
	unp->unp_conn = unp2;
	switch (so->so_type) {
	case SOCK_DGRAM:
		unp2->unp_refs.insert_head(unp);
		soisconnected(so);
		break;
	case SOCK_STREAM:
		unp2->unp_conn = unp;
		// If either block has UNP_CONNWAIT, a plain connect leaves the caller in the connecting
		// state. A PRU_CONNECT2 join ignores the flag and completes both ends at once.
		if (req == PRU_CONNECT && ((unp->unp_flags | unp2->unp_flags) & UNP_CONNWAIT))
			soisconnecting(so);
		else
			soisconnected(so);
		soisconnected(so2);
		break;
	default:
		panic("unp_connect2");
	}
	return 0;
}

namespace {

// Every request but attach runs under unp_mtx and wants a block.
template <typename F>
int
with_unp(socket *so, F f)
{
	mtx_lock(&unp_mtx);
	unpcb *unp = sotounpcb(so);
	if (unp == nullptr) {
		mtx_unlock(&unp_mtx);
		return EINVAL;
	}
	// The block may be used only until f unlocks, and each f must unlock exactly once on every
	// path, including its error returns.
	return f(unp);	// f releases unp_mtx
}

int
uipc_abort(socket *so)
{
	return with_unp(so, [so](unpcb *unp) -> int {
		unp_drop(unp, ECONNABORTED);
		unp_detach(unp);
		// unp_detach has already released unp_mtx and cleared so_pcb. sofree expects both of these
		// locks held and releases them itself.
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		sofree(so);
		return 0;
	});
}

int
peer_or_own_addr(socket *so, sockaddr **nam, bool peer)
{
	return with_unp(so, [=](unpcb *unp) -> int {
		const sockaddr_un *a = peer ? (unp->unp_conn != nullptr ? unp->unp_conn->unp_addr : nullptr)
					    : unp->unp_addr;
		mtx_unlock(&unp_mtx);
		*nam = dup_addr_or_noname(a);
		return 0;
	});
}

// The address reported for an accepted socket is the connecting side's, so a client that never
// bound yields the nameless address, as does one that has already gone.
int uipc_accept(socket *so, sockaddr **nam) { return peer_or_own_addr(so, nam, true); }
int uipc_peeraddr(socket *so, sockaddr **nam) { return peer_or_own_addr(so, nam, true); }
int uipc_sockaddr(socket *so, sockaddr **nam) { return peer_or_own_addr(so, nam, false); }

int
uipc_attach(socket *so, int, thread *)
{
	if (sotounpcb(so) != nullptr)
		return EISCONN;
	return unp_attach(so);
}

int
uipc_bind(socket *so, sockaddr *nam, thread *td)
{
	return with_unp(so, [=](unpcb *unp) -> int {
		int error = unp_bind(unp, nam, td);
		mtx_unlock(&unp_mtx);
		return error;
	});
}

int
uipc_connect(socket *so, sockaddr *nam, thread *td)
{
	return with_unp(so, [=](unpcb *) -> int {
		int error = unp_connect(so, nam, td);
		mtx_unlock(&unp_mtx);
		return error;
	});
}

int
uipc_connect2(socket *so1, socket *so2)
{
	return with_unp(so1, [=](unpcb *) -> int {
		int error = unp_connect2(so1, so2, PRU_CONNECT2);
		mtx_unlock(&unp_mtx);
		return error;
	});
}

int
uipc_detach(socket *so)
{
	return with_unp(so, [](unpcb *unp) -> int {
		// This both unlocks and frees the block, so nothing may touch unp afterwards.
		unp_detach(unp);
		return 0;
	});
}

int
uipc_disconnect(socket *so)
{
	return with_unp(so, [](unpcb *unp) -> int {
		unp_disconnect(unp);
		mtx_unlock(&unp_mtx);
		return 0;
	});
}

int
uipc_listen(socket *so, thread *td)
{
	return with_unp(so, [=](unpcb *unp) -> int {
		// A listener must be bound first, since a path is how unp_connect finds it.
		if (unp->unp_vnode == nullptr) {
			mtx_unlock(&unp_mtx);
			return EINVAL;
		}
		int error = unp_listen(unp, td);
		mtx_unlock(&unp_mtx);
		return error;
	});
}

// Runs after the reader has taken data and gives the writer its room back. unp_cc and unp_mbcnt
// hold the receive-buffer counts as of the last adjustment, so the difference from the current
// counts is what was read.
int
uipc_rcvd(socket *so, int)
{
	return with_unp(so, [so](unpcb *unp) -> int {
		if (so->so_type == SOCK_DGRAM)
			panic("uipc_rcvd DGRAM?");
		if (so->so_type != SOCK_STREAM)
			panic("uipc_rcvd unknown socktype");
		if (unp->unp_conn != nullptr) {
			socket *so2 = unp->unp_conn->unp_socket;
			SOCKBUF_LOCK(&so2->so_snd);
			SOCKBUF_LOCK(&so->so_rcv);
			// What the reader took goes back to the writer's limits.
			so2->so_snd.sb_mbmax += unp->unp_mbcnt - so->so_rcv.sb_mbcnt;
			unp->unp_mbcnt = so->so_rcv.sb_mbcnt;
			// Suppose the writer's limit is 5192 with 3000 bytes accounted, and the reader has
			// taken 1000: 5192 + 3000 - 2000 gives 6192. The change is also charged to the
			// writer's user, with no limit applied.
			u_int newhiwat = so2->so_snd.sb_hiwat + unp->unp_cc - so->so_rcv.sb_cc;
			(void)chgsbsize(so2->so_cred->cr_uidinfo, &so2->so_snd.sb_hiwat, newhiwat,
			    RLIM_INFINITY);
			unp->unp_cc = so->so_rcv.sb_cc;
			SOCKBUF_UNLOCK(&so->so_rcv);
			// The wakeup releases the so_snd lock, so there is no separate unlock for it.
			sowwakeup_locked(so2);
		}
		mtx_unlock(&unp_mtx);
		return 0;
	});
}

// Data goes straight into the peer's receive buffer and never waits in the sender's. An mbuf
// pointer is cleared once a buffer has taken the chain, so whatever is still set at the end is
// freed here.
int
uipc_send(socket *so, int flags, mbuf *m, sockaddr *nam, mbuf *control, thread *td)
{
	int error = 0;
	unpcb *unp = sotounpcb(so);
	if (unp == nullptr) {
		error = EINVAL;
		goto release;
	}
	if (flags & PRUS_OOB) {
		error = EOPNOTSUPP;
		goto release;
	}
	// Passed descriptors are turned into in-kernel references before the lock is taken. From then
	// on, an error has to go through unp_dispose, or those references would leak.
	if (control != nullptr && (error = unp_internalize(&control, td)) != 0)
		goto release;
	mtx_lock(&unp_mtx);
	unp = sotounpcb(so);
	if (unp == nullptr) {
		mtx_unlock(&unp_mtx);
		error = EINVAL;
		goto dispose_release;
	}
	switch (so->so_type) {
	case SOCK_DGRAM: {
		if (nam != nullptr) {
			if (unp->unp_conn != nullptr) {
				error = EISCONN;
				break;
			}
			// A datagram with a destination uses a connection that lasts for this one send; it is
			// undone below whether or not the data was accepted.
			error = unp_connect(so, nam, td);
			if (error)
				break;
		} else if (unp->unp_conn == nullptr) {
			error = ENOTCONN;
			break;
		}
		socket *so2 = unp->unp_conn->unp_socket;
		const sockaddr *from = unp->unp_addr != nullptr
		    ? reinterpret_cast<const sockaddr *>(unp->unp_addr)
		    : &sun_noname;
		// The flag is the receiver's and is not cleared here, so each datagram carries
		// credentials, unlike the stream case.
		if (unp->unp_conn->unp_flags & UNP_WANTCRED)
			control = unp_addsockcred(td, control);
		SOCKBUF_LOCK(&so2->so_rcv);
		// Nonzero means the buffer took both chains. Zero leaves them with us and becomes ENOBUFS.
		if (sbappendaddr_locked(&so2->so_rcv, from, m, control)) {
			sorwakeup_locked(so2);
			m = nullptr;
			control = nullptr;
		} else {
			SOCKBUF_UNLOCK(&so2->so_rcv);
			error = ENOBUFS;
		}
		if (nam != nullptr)
			unp_disconnect(unp);
		break;
	}
	case SOCK_STREAM: {
		if (!(so->so_state & SS_ISCONNECTED)) {
			if (nam != nullptr) {
				error = unp_connect(so, nam, td);
				if (error)
					break;
			} else {
				error = ENOTCONN;
				break;
			}
		}
		if (so->so_snd.sb_state & SBS_CANTSENDMORE) {
			error = EPIPE;
			break;
		}
		if (unp->unp_conn == nullptr)
			panic("uipc_send connected but no connection?");
		unpcb *unp2 = unp->unp_conn;
		socket *so2 = unp2->unp_socket;
		if (unp2->unp_flags & UNP_WANTCRED) {
			// Only the first send after the option was set carries them.
			unp2->unp_flags &= ~UNP_WANTCRED;
			control = unp_addsockcred(td, control);
		}
		SOCKBUF_LOCK(&so2->so_rcv);
		if (control != nullptr) {
			if (sbappendcontrol_locked(&so2->so_rcv, m, control)) {
				control = nullptr;
				m = nullptr;
			} else {
				SOCKBUF_UNLOCK(&so2->so_rcv);
				error = ENOBUFS;
				break;
			}
		} else {
			sbappend_locked(&so2->so_rcv, m);
			m = nullptr;
		}
		// Flow control: what the peer now holds comes off our limits.
		SOCKBUF_LOCK(&so->so_snd);
		so->so_snd.sb_mbmax -= so2->so_rcv.sb_mbcnt - unp2->unp_mbcnt;
		unp2->unp_mbcnt = so2->so_rcv.sb_mbcnt;
		// With a limit of 8192 and an empty peer, sending 3000 bytes leaves 8192 - (3000 - 0) =
		// 5192, and unp_cc becomes 3000. The limit plus the peer's unp_cc therefore stays
		// constant, and unread data is held against the sender's own limit.
		u_int newhiwat = so->so_snd.sb_hiwat - (so2->so_rcv.sb_cc - unp2->unp_cc);
		(void)chgsbsize(so->so_cred->cr_uidinfo, &so->so_snd.sb_hiwat, newhiwat,
		    RLIM_INFINITY);
		// A low-water mark above the limit could never be met, and the writer would not be seen as
		// writable. A limit of 1000 pulls a mark of 2048 down to 1000.
		if (so->so_snd.sb_lowat > int(so->so_snd.sb_hiwat))
			so->so_snd.sb_lowat = int(so->so_snd.sb_hiwat);
		unp2->unp_cc = so2->so_rcv.sb_cc;
		SOCKBUF_UNLOCK(&so->so_snd);
		sorwakeup_locked(so2);
		break;
	}
	default:
		panic("uipc_send unknown socktype");
	}
	if (flags & PRUS_EOF) {
		socantsendmore(so);
		unp_shutdown(unp);
	}
	mtx_unlock(&unp_mtx);
dispose_release:
	// Reached with an error after unp_internalize succeeded, so the references held in control are
	// dropped before its mbufs are freed. The earlier failures jump past this step.
	if (control != nullptr && error != 0)
		unp_dispose(control);
release:
	if (control != nullptr)
		m_freem(control);
	if (m != nullptr)
		m_freem(m);
	return error;
}

int
uipc_sense(socket *so, stat *sb)
{
	return with_unp(so, [=](unpcb *unp) -> int {
		sb->st_blksize = so->so_snd.sb_hiwat;
		// Bytes waiting unread at the peer have already been taken off our limit, so adding them
		// back gives a steady block size.
		if (so->so_type == SOCK_STREAM && unp->unp_conn != nullptr)
			sb->st_blksize += unp->unp_conn->unp_socket->so_rcv.sb_cc;
		sb->st_dev = ~0u;
		// Numbers are handed out on the first stat and then kept. Zero means none assigned, so
		// when the counter wraps to 0 it is stepped once more and gives 1.
		if (unp->unp_ino == 0)
			unp->unp_ino = (++unp_ino == 0) ? ++unp_ino : unp_ino;
		sb->st_ino = unp->unp_ino;
		mtx_unlock(&unp_mtx);
		return 0;
	});
}

int
uipc_shutdown(socket *so)
{
	return with_unp(so, [so](unpcb *unp) -> int {
		socantsendmore(so);
		unp_shutdown(unp);
		mtx_unlock(&unp_mtx);
		return 0;
	});
}

int
uipc_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt->sopt_level != 0)
		return EINVAL;
	if (sopt->sopt_dir != SOPT_GET && sopt->sopt_dir != SOPT_SET)
		return EOPNOTSUPP;
	mtx_lock(&unp_mtx);
	unpcb *unp = sotounpcb(so);
	if (unp == nullptr) {
		mtx_unlock(&unp_mtx);
		return EINVAL;
	}
	int error = 0, optval = 0;
	// Stays zero for names that are not simple flags. LOCAL_PEERCRED can therefore be read but not
	// set, and setting it gives ENOPROTOOPT.
	uint32_t bit = 0;
	switch (sopt->sopt_name) {
	case LOCAL_CREDS: bit = UNP_WANTCRED; break;
	case LOCAL_CONNWAIT: bit = UNP_CONNWAIT; break;
	}
	if (sopt->sopt_dir == SOPT_GET) {
		if (sopt->sopt_name == LOCAL_PEERCRED) {
			if (unp->unp_flags & UNP_HAVEPC) {
				// Copied to the stack so that the lock can be released before the copy out, which
				// may fault on user memory and sleep.
				xucred xc = unp->unp_peercred;
				mtx_unlock(&unp_mtx);
				return sooptcopyout(sopt, &xc, sizeof xc);
			}
			error = so->so_type == SOCK_STREAM ? ENOTCONN : EINVAL;
		} else if (bit != 0) {
			optval = (unp->unp_flags & bit) != 0;
			mtx_unlock(&unp_mtx);
			return sooptcopyout(sopt, &optval, sizeof optval);
		} else {
			error = EOPNOTSUPP;
		}
		mtx_unlock(&unp_mtx);
		return error;
	}
	if (bit == 0) {
		mtx_unlock(&unp_mtx);
		return ENOPROTOOPT;
	}
	mtx_unlock(&unp_mtx);
	error = sooptcopyin(sopt, &optval, sizeof optval, sizeof optval);
	if (error)
		return error;
	// The block may have gone while the option value was being copied in, so it is fetched again
	// before its flags change.
	mtx_lock(&unp_mtx);
	unp = sotounpcb(so);
	if (unp != nullptr) {
		if (optval)
			unp->unp_flags |= bit;
		else
			unp->unp_flags &= ~bit;
	} else {
		error = EINVAL;
	}
	mtx_unlock(&unp_mtx);
	return error;
}

int
unp_pcblist(sysctl_oid *, void *, int arg2, sysctl_req *req)
{
	auto &head = arg2 == SOCK_DGRAM ? unp_dhead : unp_shead;
	if (req->oldptr == nullptr) {
		// A size query gets one eighth of slack for sockets created before the real call: 80
		// blocks give room for 90 records plus the two headers. The count covers both socket
		// types, so the estimate for one list runs high.
		int n = unp_count;
		return SYSCTL_OUT(req, nullptr, 2 * sizeof(xunpgen) + (n + n / 8) * sizeof(xunpcb));
	}
	if (req->newptr != nullptr)
		return EPERM;
	mtx_lock(&unp_mtx);
	uint64_t gencnt = unp_gencnt;
	int n = unp_count;
	mtx_unlock(&unp_mtx);
	xunpgen xug{sizeof(xunpgen), uint32_t(n), gencnt, so_gencnt};
	int error = SYSCTL_OUT(req, &xug, sizeof xug);
	if (error)
		return error;
	auto *xu = static_cast<xunpcb *>(malloc(sizeof(xunpcb), M_TEMP, M_WAITOK | M_ZERO));
	mtx_lock(&unp_mtx);
	int i = 0;
	for (unpcb *unp = head.first(); unp != nullptr && i < n && error == 0;
	    unp = unp->unp_link.le_next) {
		// Blocks attached after the snapshot are left out: with a snapshot of 50, a block stamped
		// 51 is skipped.
		if (unp->unp_gencnt > gencnt)
			continue;
		if (req->td != nullptr && req->td->td_ucred != nullptr &&
		    cr_cansee(req->td->td_ucred, unp->unp_socket->so_cred) != 0)
			continue;
		*xu = xunpcb{};
		xu->xu_len = sizeof(xunpcb);
		xu->xu_unpp = uint32_t(uintptr_t(unp));
		memcpy(xu->xu_unp, unp, sizeof(unpcb));
		if (unp->unp_addr != nullptr)
			memcpy(xu->xu_addr, unp->unp_addr, unp->unp_addr->sun_len);
		if (unp->unp_conn != nullptr && unp->unp_conn->unp_addr != nullptr)
			memcpy(xu->xu_caddr, unp->unp_conn->unp_addr, unp->unp_conn->unp_addr->sun_len);
		sotoxsocket(unp->unp_socket, &xu->xu_socket);
		mtx_unlock(&unp_mtx);
		error = SYSCTL_OUT(req, xu, sizeof *xu);
		mtx_lock(&unp_mtx);
		i++;
	}
	// The closing header carries the current generation. If it differs from the opening one, the
	// reader knows sockets came or went during the listing and can retry.
	xug = {sizeof(xunpgen), uint32_t(unp_count), unp_gencnt, so_gencnt};
	mtx_unlock(&unp_mtx);
	free(xu, M_TEMP);
	if (error == 0)
		error = SYSCTL_OUT(req, &xug, sizeof xug);
	return error;
}

} // namespace

SYSCTL_PROC(_net_local_stream, OID_AUTO, pcblist, CTLFLAG_RD | CTLTYPE_OPAQUE, nullptr,
    SOCK_STREAM, unp_pcblist, "S,xunpcb", "List of active local stream sockets");
SYSCTL_PROC(_net_local_dgram, OID_AUTO, pcblist, CTLFLAG_RD | CTLTYPE_OPAQUE, nullptr,
    SOCK_DGRAM, unp_pcblist, "S,xunpcb", "List of active local datagram sockets");

pr_usrreqs uipc_usrreqs = {
	{nullptr, nullptr},
	uipc_abort,
	uipc_accept,
	uipc_attach,
	uipc_bind,
	uipc_connect,
	uipc_connect2,
	nullptr,
	uipc_detach,
	uipc_disconnect,
	uipc_listen,
	uipc_peeraddr,
	uipc_rcvd,
	nullptr,
	uipc_send,
	uipc_sense,
	uipc_shutdown,
	uipc_sockaddr,
	sosend,
	soreceive,
	sopoll,
	nullptr,
};

// Declared ahead because the protocol table points at the domain and the domain points back at the
// table.
extern domain localdomain;

// PR_CONNREQUIRED on the stream entry is what sends unp_connect_locked through the listener and
// sonewconn; datagram sockets join the bound socket directly. PR_WANTRCVD makes reads call
// uipc_rcvd, on which stream flow control depends.
static protosw localsw[] = {
	{SOCK_STREAM, &localdomain, 0, PR_CONNREQUIRED | PR_WANTRCVD | PR_RIGHTS, nullptr,
	    nullptr, nullptr, uipc_ctloutput, nullptr, nullptr, nullptr, nullptr, nullptr,
	    &uipc_usrreqs},
	{SOCK_DGRAM, &localdomain, 0, PR_ATOMIC | PR_ADDR | PR_RIGHTS, nullptr, nullptr, nullptr,
	    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &uipc_usrreqs},
	// The raw entry brings up the raw control-block layer with the domain.
	{0, &localdomain, 0, 0, nullptr, nullptr, raw_ctlinput, nullptr, nullptr, raw_init,
	    nullptr, nullptr, nullptr, &raw_usrreqs},
};

// Run through the domain's init hook and must finish before any socket attaches. A second run
// stops at the zone test, which keeps the live lists from being reset.
void
unp_init()
{
	unp_lock_init();
	if (unp_zone != nullptr)
		return;
	unp_zone = uma_zcreate("unpcb", sizeof(unpcb), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, UMA_ZONE_NOFREE);
	if (unp_zone == nullptr)
		panic("unp_init");
	uma_zone_set_max(unp_zone, nmbclusters);
	unp_shead.init();
	unp_dhead.init();
}

// The second table pointer is one past the last entry, computed from the array size, so protocols
// can be added without editing this line.
domain localdomain = {AF_LOCAL, "local", unp_init, unp_externalize, unp_dispose, localsw,
	&localsw[sizeof(localsw) / sizeof(localsw[0])], nullptr, nullptr, 0, 0};
DOMAIN_SET(local);

} // namespace kernel
