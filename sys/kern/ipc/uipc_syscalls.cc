// The socket system calls: user arguments become kernel records, the
// socket behind a descriptor is found, the socket layer is called and the
// results are copied back.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/filio.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/signalvar.h"
#include "sys/sigio.h"
#include "sys/socket_giant.h"
#include "sys/socket_syscalls.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "sys/uio.h"

namespace kernel {

// Carries the socket system calls from user arguments to the socket layer and back. A wrapper
// copies its arguments in, a kern_ or shared helper works on kernel records, and results return
// through td_retval or copyout. Most calls find their socket with getsock, whose file reference is
// dropped by file_ref, and run the protocol under a scoped net_giant. Addresses (M_SONAME), iovec
// arrays (M_IOV) and control mbufs are handed between these layers, so who frees them matters on
// every path. MSG_COMPAT or a compat argument selects the old layouts of addresses and access
// rights.
MALLOC_DECLARE(M_SONAME);
MALLOC_DECLARE(M_IOV);
extern int debug_mpsafenet;

namespace {

struct socket *sock_of(file *fp) { return static_cast<struct socket *>(fp->f_data); }

// A file reference dropped on every exit.
struct file_ref {
	// Stays null when getsock fails, so the destructor then has nothing to drop.
	file *fp = nullptr;
	thread *td;
	explicit file_ref(thread *t) : td(t) {}
	~file_ref() { if (fp != nullptr) (void)fdrop(fp, td); }
};

int
copyout_addr(sockaddr *sa, user_ptr<void> uaddr, user_ptr<int> ulen, int len, bool compat,
    bool lenwrite)
{
	int error = 0;
	// With no address or no room, nothing is copied, but the length 0 is still reported through
	// ulen.
	if (sa == nullptr || len <= 0) {
		len = 0;
	} else {
		// A 128-byte buffer for a 16-byte address gets 16 bytes, and 16 is the length written
		// back.
		if (u_int(len) > sa->sa_len)
			len = sa->sa_len;
		if (compat && len >= 2) {
			// The old form: a 16-bit family in the first two bytes.
			uint8_t fam = sa->sa_family;
			// The family was saved first because byte 0 is sa_len and gets overwritten, in the
			// caller's kernel copy too. AF_INET becomes the bytes 2 and 0, a little-endian 16-bit
			// 2.
			auto *b = reinterpret_cast<uint8_t *>(sa);
			b[0] = fam;
			b[1] = 0;
		}
		error = copyout(sa, uaddr, size_t(len));
	}
	if (error == 0 && lenwrite && ulen != nullptr)
		error = copyout(&len, ulen, sizeof len);
	return error;
}

// Runs op on the socket of descriptor s, under the network lock.
template <typename Op>
int
on_socket(thread *td, int s, Op op)
{
	file_ref f(td);
	int error = getsock(td->td_proc->p_fd, s, &f.fp);
	if (error)
		return error;
	// Declared after f, so it is destroyed first: the network lock is released before the file
	// reference is dropped.
	net_giant g;
	return op(sock_of(f.fp));
}

// A call that takes an address: the address copied in from the user,
// then given (to free) to kern.
template <typename Kern>
int
with_sockaddr(user_ptr<const sockaddr> name, int namelen, Kern kern)
{
	sockaddr *sa;
	// A negative namelen becomes a huge size_t here and is refused as ENAMETOOLONG.
	int error = getsockaddr(&sa, name, size_t(namelen));
	if (error)
		return error;
	return kern(sa);
}

// The iovec array a message header names, copied in (M_IOV).
int
msg_iov_in(iovec *uiov, int iovlen, iovec **iov)
{
	return copyiniov(user_ptr<const iovec>::from_raw(uiov), u_int(iovlen), iov, EMSGSIZE);
}

// A message header and its iovec array copied in; msg->msg_iov still
// names the user's array.
template <typename U>
int
msg_in(U umsg, msghdr *msg, iovec **iov)
{
	// After success the caller must free *iov with M_IOV; after an error it has nothing to free.
	int error = copyin(umsg, msg, sizeof *msg);
	if (error)
		return error;
	return msg_iov_in(msg->msg_iov, int(msg->msg_iovlen), iov);
}

// An old-style message header and its iovec array copied in, as a
// current header with flags.
template <typename U>
int
omsg_in(U umsg, int flags, msghdr *msg, iovec **iov)
{
	// The old access rights take the place of control data. Unlike msg_in, this leaves msg_iov
	// naming the kernel copy, so callers can use the header as it stands.
	omsghdr omsg;
	int error = copyin(umsg, &omsg, sizeof omsg);
	if (error)
		return error;
	error = msg_iov_in(omsg.msg_iov, omsg.msg_iovlen, iov);
	if (error)
		return error;
	*msg = msghdr{omsg.msg_name, uint32_t(omsg.msg_namelen), *iov, omsg.msg_iovlen,
		omsg.msg_accrights, uint32_t(omsg.msg_accrightslen), flags};
	return 0;
}

// The uio of a message's iovec array; false when the total overflows.
bool
msg_uio(const msghdr *mp, uio_seg segflg, uio_rw rw, thread *td, uio *auio)
{
	*auio = uio{};
	auio->uio_iov = mp->msg_iov;
	auio->uio_iovcnt = mp->msg_iovlen;
	auio->uio_segflg = segflg;
	auio->uio_rw = rw;
	auio->uio_td = td;
	auio->uio_offset = 0;
	// The residual is an int, so a single length of 0x80000000 turns it negative and the message
	// is refused.
	for (int i = 0; i < mp->msg_iovlen; i++)
		if ((auio->uio_resid += int(mp->msg_iov[i].iov_len)) < 0)
			return false;
	return true;
}

} // namespace

// Finds the file behind a descriptor and returns it with a reference that the caller must drop.
// *fpp is null on any failure, which file_ref relies on.
int
getsock(filedesc *fdp, int fd, file **fpp)
{
	*fpp = nullptr;
	if (fdp == nullptr)
		return EBADF;
	FILEDESC_LOCK(fdp);
	file *fp;
	// The range test must come before the table is indexed. A file that still has badfileops is
	// treated as not open.
	if (fd < 0 || fd >= fdp->fd_nfiles || (fp = fdp->fd_ofiles[fd]) == nullptr ||
	    fp->f_ops == &badfileops) {
		FILEDESC_UNLOCK(fdp);
		return EBADF;
	}
	if (fp->f_type != DTYPE_SOCKET) {
		FILEDESC_UNLOCK(fdp);
		return ENOTSOCK;
	}
	// Taken before the table is unlocked; otherwise a close in another thread could free the file
	// in between.
	fhold(fp);
	FILEDESC_UNLOCK(fdp);
	*fpp = fp;
	return 0;
}

int
getsockaddr(sockaddr **namp, user_ptr<const sockaddr> uaddr, size_t len)
{
	*namp = nullptr;
	if (len > SOCK_MAXADDRLEN)
		return ENAMETOOLONG;
	// The copy must at least cover sa_len and sa_family, which are read below.
	if (len < offsetof(sockaddr, sa_data))
		return EINVAL;
	auto *sa = static_cast<sockaddr *>(malloc(len, M_SONAME, M_WAITOK));
	int error = copyin(uaddr, sa, len);
	if (error) {
		free(sa, M_SONAME);
		return error;
	}
	// An old-style address with a little-endian 16-bit family.
	if (sa->sa_family == 0 && sa->sa_len < AF_MAX)
		sa->sa_family = sa->sa_len;
	// Must follow the family test, which needs the caller's own first byte: an old AF_INET address
	// begins 2, 0, reads as sa_len 2 with family 0, and so gets family 2. From here on sa_len is
	// the number of bytes really copied.
	sa->sa_len = uint8_t(len);
	*namp = sa;
	return 0;
}

// Copies a user buffer into a single mbuf of the given type, with a cluster when it exceeds MLEN.
// Anything over MCLBYTES is refused, so the data is contiguous and mtod reaches all of it. *mp is
// null on failure.
int
sockargs(mbuf **mp, user_ptr<const void> buf, int buflen, int type)
{
	*mp = nullptr;
	if (buflen < 0 || buflen > MCLBYTES)
		return EINVAL;
	mbuf *m = m_get(M_TRYWAIT, uint16_t(type));
	if (m == nullptr)
		return ENOBUFS;
	if (buflen > MLEN) {
		m_clget(m, M_TRYWAIT);
		if (!(m->flags & M_EXT)) {
			m_free(m);
			return ENOBUFS;
		}
	}
	m->len = buflen;
	int error = copyin(buf, mtod<void *>(m), size_t(buflen));
	if (error) {
		m_free(m);
		return error;
	}
	*mp = m;
	return 0;
}

int
kern_socket(thread *td, int domain, int type, int protocol, int *fdout)
{
	file *fp;
	int fd;
	int error = falloc(td, &fp, &fd);
	if (error)
		return error;
	struct socket *so;
	{
		net_giant g;
		error = socreate(domain, &so, type, protocol, td->td_ucred, td);
	}
	if (error) {
		// falloc gave one reference to the descriptor table and one to this function; fdclose
		// gives up the first and the fdrop below the second.
		fdclose(td->td_proc->p_fd, fp, fd, td);
	} else {
		// f_ops is filled last because getsock turns away a file that still has badfileops.
		fp->f_data = so;
		fp->f_flag = FREAD | FWRITE;
		fp->f_type = DTYPE_SOCKET;
		fp->f_ops = &socketops;
		*fdout = fd;
	}
	(void)fdrop(fp, td);
	return error;
}

int
socket(thread *td, socket_args *uap)
{
	int fd;
	int error = kern_socket(td, uap->domain, uap->type, uap->protocol, &fd);
	if (error == 0)
		td->td_retval[0] = fd;
	return error;
}

int
kern_bind(thread *td, int fd, sockaddr *sa)
{
	int error = on_socket(td, fd, [&](struct socket *so) { return sobind(so, sa, td); });
	// sa belongs to this function, so it is freed even when the descriptor is bad and sobind never
	// runs.
	free(sa, M_SONAME);
	return error;
}

int
bind(thread *td, bind_args *uap)
{
	return with_sockaddr(uap->name, uap->namelen,
	    [&](sockaddr *sa) { return kern_bind(td, uap->s, sa); });
}

int
kern_listen(thread *td, int s, int backlog)
{
	return on_socket(td, s, [&](struct socket *so) { return solisten(so, backlog, td); });
}

int
listen(thread *td, listen_args *uap)
{
	return kern_listen(td, uap->s, uap->backlog);
}

// The body of accept: nameout receives the peer address (the caller frees
// it) when asked for.
static int
accept_common(thread *td, int s, sockaddr **nameout, int *fdout)
{
	filedesc *fdp = td->td_proc->p_fd;
	struct socket *head;
	u_int fflag;
	// The listener is held by a socket reference here rather than a file reference, so the exits
	// after this point must call fputsock.
	int error = fgetsock(td, s, &head, &fflag);
	if (error)
		return error;
	net_giant g;
	if (!(head->so_options & SO_ACCEPTCONN)) {
		fputsock(head);
		return EINVAL;
	}
	file *nfp;
	int fd;
	// The descriptor is obtained before a connection leaves the queue, so running out of
	// descriptors doesn't cost a connection.
	error = falloc(td, &nfp, &fd);
	if (error) {
		fputsock(head);
		return error;
	}
	struct socket *so = nullptr;
	sockaddr *sa = nullptr;
	ACCEPT_LOCK();
	if ((head->so_state & SS_NBIO) && head->so_comp.empty()) {
		ACCEPT_UNLOCK();
		error = EWOULDBLOCK;
		goto noconnection;
	}
	// Tested again after a wakeup, because another accepter may already have taken the connection.
	// soisconnected and sonewconn queue the socket first and then wake so_timeo.
	while (head->so_comp.empty() && head->so_error == 0) {
		if (head->so_rcv.sb_state & SBS_CANTRCVMORE) {
			// Sets the error that the check after the loop picks up, so a listener shut down for
			// reading wakes its accepters with a failure.
			head->so_error = ECONNABORTED;
			break;
		}
		error = msleep(&head->so_timeo, &accept_mtx, PSOCK | PCATCH, "accept", 0);
		if (error) {
			ACCEPT_UNLOCK();
			goto noconnection;
		}
	}
	if (head->so_error) {
		// Clearing the error as it is taken means one accept call reports it.
		error = head->so_error;
		head->so_error = 0;
		ACCEPT_UNLOCK();
		goto noconnection;
	}
	// Unlinking under ACCEPT_LOCK keeps two accepters from getting the same socket. The file's
	// reference is taken before the lock goes, since the socket no longer has a listener or a
	// queue behind it.
	so = head->so_comp.first();
	head->so_comp.remove(so);
	head->so_qlen--;
	so->so_qstate &= ~SQ_COMP;
	so->so_head = nullptr;
	SOCK_LOCK(so);
	soref(so);	// the new file's
	so->so_state = short((so->so_state & ~SS_NBIO) | (head->so_state & SS_NBIO));
	SOCK_UNLOCK(so);
	ACCEPT_UNLOCK();
	// The listener's signal owner is passed on to the new socket.
	if (head->so_sigio != nullptr)
		(void)fsetown(fgetown(&head->so_sigio), &so->so_sigio);
	nfp->f_data = so;
	nfp->f_flag = fflag;
	nfp->f_type = DTYPE_SOCKET;
	nfp->f_ops = &socketops;
	{
		// Copying fflag into the file doesn't tell the socket, so both modes are sent on through
		// the ioctl path, whether on or off.
		int tmp = (fflag & FNONBLOCK) != 0;
		(void)fo_ioctl(nfp, FIONBIO, &tmp, td->td_ucred, td);
		tmp = (fflag & FASYNC) != 0;
		(void)fo_ioctl(nfp, FIOASYNC, &tmp, td->td_ucred, td);
	}
	error = soaccept(so, &sa);
	if (error) {
		if (sa != nullptr)
			free(sa, M_SONAME);
		sa = nullptr;
	}
noconnection:
	// On failure the descriptor is taken back out of the table; in both cases this function's own
	// file reference and the listener's socket reference are then released.
	if (error)
		fdclose(fdp, nfp, fd, td);
	else
		*fdout = fd;
	(void)fdrop(nfp, td);
	fputsock(head);
	if (nameout != nullptr)
		*nameout = sa;
	else if (sa != nullptr)
		free(sa, M_SONAME);
	return error;
}

int
kern_accept(thread *td, int s, sockaddr *name, int *namelen, int *fdout)
{
	sockaddr *sa = nullptr;
	int error = accept_common(td, s, name != nullptr ? &sa : nullptr, fdout);
	if (error == 0 && name != nullptr && namelen != nullptr) {
		// A 16-byte address copies 16 bytes into a 28-byte buffer and 8 into an 8-byte one.
		// *namelen receives the count copied, so a cut address can't be told from its length
		// alone.
		int len = sa != nullptr && *namelen > int(sa->sa_len) ? sa->sa_len : *namelen;
		if (sa == nullptr)
			len = 0;
		if (len > 0)
			memcpy(name, sa, size_t(len));
		*namelen = len;
	}
	if (sa != nullptr)
		free(sa, M_SONAME);
	return error;
}

static int
accept1(thread *td, accept_args *uap, bool compat)
{
	int namelen = 0;
	if (uap->name != nullptr) {
		int error = copyin(uap->anamelen, &namelen, sizeof namelen);
		if (error)
			return error;
	}
	sockaddr *sa = nullptr;
	int fd;
	int error = accept_common(td, uap->s, uap->name != nullptr ? &sa : nullptr, &fd);
	if (error == 0) {
		if (uap->name != nullptr)
			error = copyout_addr(sa, uap->name, uap->anamelen, namelen, compat, true);
		// The caller would never learn the descriptor's number if its address could not be
		// delivered, so the new connection is closed again.
		if (error)
			fdclose(td->td_proc->p_fd, td->td_proc->p_fd->fd_ofiles[fd], fd, td);
		else
			td->td_retval[0] = fd;
	}
	if (sa != nullptr)
		free(sa, M_SONAME);
	return error;
}

int accept(thread *td, accept_args *uap) { return accept1(td, uap, false); }
int oaccept(thread *td, accept_args *uap) { return accept1(td, uap, true); }

// Connects a socket and, unless it is nonblocking, waits for the outcome. It owns sa and frees it
// on every return.
int
kern_connect(thread *td, int fd, sockaddr *sa)
{
	file_ref f(td);
	int error = getsock(td->td_proc->p_fd, fd, &f.fp);
	if (error) {
		free(sa, M_SONAME);
		return error;
	}
	struct socket *so = sock_of(f.fp);
	net_giant g;
	bool interrupted = false;
	if (so->so_state & SS_ISCONNECTING) {
		free(sa, M_SONAME);
		return EALREADY;
	}
	error = soconnect(so, sa, td);
	if (error)
		goto bad;
	// Jumps past bad so that SS_ISCONNECTING stays set: the attempt goes on, and another connect
	// meanwhile gets EALREADY.
	if ((so->so_state & SS_NBIO) && (so->so_state & SS_ISCONNECTING)) {
		error = EINPROGRESS;
		goto done;
	}
	SOCK_LOCK(so);
	while ((so->so_state & SS_ISCONNECTING) && so->so_error == 0) {
		// The mutex given up during the sleep is the one SOCK_LOCK took. Holding it from the test
		// to the sleep keeps a state change from going unnoticed.
		error = msleep(&so->so_timeo, &so->so_rcv.sb_mtx, PSOCK | PCATCH, "connec", 0);
		if (error) {
			if (error == EINTR || error == ERESTART)
				interrupted = true;
			break;
		}
	}
	if (error == 0) {
		error = so->so_error;
		so->so_error = 0;
	}
	SOCK_UNLOCK(so);
bad:
	// After a signal the attempt is still running, so its state is kept; other outcomes here end
	// it.
	if (!interrupted)
		so->so_state &= ~SS_ISCONNECTING;
	// A restarted call would find SS_ISCONNECTING set and fail with EALREADY, so the caller is
	// told EINTR instead.
	if (error == ERESTART)
		error = EINTR;
done:
	free(sa, M_SONAME);
	return error;
}

int
connect(thread *td, connect_args *uap)
{
	return with_sockaddr(uap->name, uap->namelen,
	    [&](sockaddr *sa) { return kern_connect(td, uap->s, sa); });
}

int
kern_socketpair(thread *td, int domain, int type, int protocol, int rsv[2])
{
	filedesc *fdp = td->td_proc->p_fd;
	struct socket *so1, *so2;
	file *fp1, *fp2;
	int fd1, fd2;
	net_giant g;
	int error = socreate(domain, &so1, type, protocol, td->td_ucred, td);
	if (error)
		return error;
	error = socreate(domain, &so2, type, protocol, td->td_ucred, td);
	if (error)
		goto free1;
	error = falloc(td, &fp1, &fd1);
	if (error)
		goto free2;
	fp1->f_data = so1;	// so1 is the file's from here on
	error = falloc(td, &fp2, &fd2);
	if (error)
		goto free3;
	fp2->f_data = so2;
	error = soconnect2(so1, so2);
	if (error)
		goto free4;
	// A datagram connection is one-way, so the pair needs a second call with the sockets swapped.
	if (type == SOCK_DGRAM) {
		error = soconnect2(so2, so1);
		if (error)
			goto free4;
	}
	{
		file *fps[2] = {fp1, fp2};
		for (file *fp : fps) {
			fp->f_flag = FREAD | FWRITE;
			fp->f_type = DTYPE_SOCKET;
			fp->f_ops = &socketops;
		}
	}
	rsv[0] = fd1;
	rsv[1] = fd2;
	(void)fdrop(fp1, td);
	(void)fdrop(fp2, td);
	return 0;
// The labels undo the steps in reverse and fall through. If the second falloc fails, control
// enters at free3, gives back fd1 and then closes both sockets. f_data is cleared before fdclose
// so that the files don't close sockets that soclose handles below.
free4:
	fp2->f_data = nullptr;
	fdclose(fdp, fp2, fd2, td);
	(void)fdrop(fp2, td);
free3:
	fp1->f_data = nullptr;
	fdclose(fdp, fp1, fd1, td);
	(void)fdrop(fp1, td);
free2:
	(void)soclose(so2);
free1:
	(void)soclose(so1);
	return error;
}

int
socketpair(thread *td, socketpair_args *uap)
{
	int sv[2];
	int error = kern_socketpair(td, uap->domain, uap->type, uap->protocol, sv);
	if (error)
		return error;
	error = copyout(sv, uap->rsv, sizeof sv);
	// The process never got the numbers, so both descriptors are closed rather than left open
	// unknown to it.
	if (error) {
		filedesc *fdp = td->td_proc->p_fd;
		for (int fd : sv)
			fdclose(fdp, fdp->fd_ofiles[fd], fd, td);
	}
	return error;
}

// Sends a message whose msg_name and msg_iov array are already in the kernel; segflg tells where
// the data lies. It takes over control, freeing it on the early errors and otherwise passing it to
// pru_sosend, so the caller must not touch it afterwards.
int
kern_sendit(thread *td, int s, msghdr *mp, int flags, mbuf *control, uio_seg segflg)
{
	file_ref f(td);
	int error = getsock(td->td_proc->p_fd, s, &f.fp);
	if (error) {
		if (control != nullptr)
			m_freem(control);
		return error;
	}
	struct socket *so = sock_of(f.fp);
	uio auio;
	if (!msg_uio(mp, segflg, UIO_WRITE, td, &auio)) {
		if (control != nullptr)
			m_freem(control);
		return EINVAL;
	}
	int len = auio.uio_resid;
	net_giant g;
	error = so->so_proto->pr_usrreqs->pru_sosend(so, static_cast<sockaddr *>(mp->msg_name),
	    &auio, nullptr, control, flags & ~MSG_COMPAT, td);
	if (error) {
		// A send cut short after some data has gone counts as a success: if 400 of 1000 bytes went
		// before a signal, uio_resid is 600 and the call returns 400. With nothing sent, the error
		// stands.
		if (auio.uio_resid != len &&
		    (error == ERESTART || error == EINTR || error == EWOULDBLOCK))
			error = 0;
		if (error == EPIPE && !(so->so_options & SO_NOSIGPIPE) && !(flags & MSG_NOSIGNAL)) {
			proc *p = td->td_proc;
			// psignal is called with the process lock held.
			mtx_lock(&p->p_mtx);
			psignal(p, SIGNO_PIPE);
			mtx_unlock(&p->p_mtx);
		}
	}
	if (error == 0)
		td->td_retval[0] = len - auio.uio_resid;
	return error;
}

static int
sendit(thread *td, int s, msghdr *mp, int flags)
{
	sockaddr *to = nullptr;
	mbuf *control = nullptr;
	int error;
	if (mp->msg_name != nullptr) {
		error = getsockaddr(&to,
		    user_ptr<const sockaddr>::from_raw(static_cast<sockaddr *>(mp->msg_name)),
		    mp->msg_namelen);
		if (error)
			return error;
		// From here msg_name is a kernel address, which kern_sendit requires.
		mp->msg_name = to;
	}
	if (mp->msg_control != nullptr) {
		// Control data must hold at least one header, except in the old form, which is a bare
		// array of descriptors.
		if (mp->msg_controllen < sizeof(cmsghdr) && !(flags & MSG_COMPAT)) {
			error = EINVAL;
			goto bad;
		}
		error = sockargs(&control, user_ptr<const void>::from_raw(mp->msg_control),
		    int(mp->msg_controllen), MT_CONTROL);
		if (error)
			goto bad;
		if (flags & MSG_COMPAT) {
			// The old access-rights array gets its control header.
			int len = control->len;
			// The header has to fit in the same mbuf, in front of the array.
			if (len + int(sizeof(cmsghdr)) > int(m_capacity(control))) {
				m_freem(control);
				error = ENOBUFS;
				goto bad;
			}
			// The array moves up before the header is written over its old place, and memmove is
			// used because the two ranges may overlap. With a 12-byte header, one 4-byte
			// descriptor gives a length of 16.
			memmove(m_storage(control) + sizeof(cmsghdr), mtod<char *>(control), size_t(len));
			control->data = m_storage(control);
			control->len = len + int(sizeof(cmsghdr));
			auto *cm = mtod<cmsghdr *>(control);
			cm->cmsg_len = uint32_t(control->len);
			cm->cmsg_level = SOL_SOCKET;
			cm->cmsg_type = SCM_RIGHTS;
		}
	}
	error = kern_sendit(td, s, mp, flags, control, UIO_USERSPACE);
// control is not freed here: kern_sendit has taken it, and on the earlier jumps it is null or
// already freed.
bad:
	if (to != nullptr)
		free(to, M_SONAME);
	return error;
}

int
sendto(thread *td, sendto_args *uap)
{
	iovec aiov{const_cast<void *>(uap->buf.raw()), uap->len};
	msghdr msg{const_cast<sockaddr *>(uap->to.raw()), uint32_t(uap->tolen), &aiov, 1, nullptr,
	    0, 0};
	return sendit(td, uap->s, &msg, uap->flags & ~MSG_COMPAT);
}

int
osend(thread *td, osend_args *uap)
{
	iovec aiov{const_cast<void *>(uap->buf.raw()), size_t(uap->len)};
	msghdr msg{nullptr, 0, &aiov, 1, nullptr, 0, 0};
	return sendit(td, uap->s, &msg, uap->flags & ~MSG_COMPAT);
}

int
sendmsg(thread *td, sendmsg_args *uap)
{
	msghdr msg;
	iovec *iov;
	int error = msg_in(uap->msg, &msg, &iov);
	if (error)
		return error;
	// Replaces the user's array with the kernel copy that msg_in made, which is freed once the
	// send is over.
	msg.msg_iov = iov;
	error = sendit(td, uap->s, &msg, uap->flags & ~MSG_COMPAT);
	free(iov, M_IOV);
	return error;
}

int
osendmsg(thread *td, osendmsg_args *uap)
{
	msghdr msg;
	iovec *iov;
	int error = omsg_in(uap->msg, 0, &msg, &iov);
	if (error)
		return error;
	// MSG_COMPAT makes sendit accept access rights without a control header and build one for
	// them.
	error = sendit(td, uap->s, &msg, uap->flags | MSG_COMPAT);
	free(iov, M_IOV);
	return error;
}

// Receives into mp and stores the byte count in td_retval. fromseg tells where the address goes,
// segflg where data and control go. Control is either handed to the caller as mbufs through
// controlp, which then owns them, or copied to msg_control. msg_namelen and msg_controllen end up
// as the lengths delivered.
int
kern_recvit(thread *td, int s, msghdr *mp, uio_seg fromseg, mbuf **controlp, uio_seg segflg)
{
	if (controlp != nullptr)
		*controlp = nullptr;
	file_ref f(td);
	int error = getsock(td->td_proc->p_fd, s, &f.fp);
	if (error)
		return error;
	struct socket *so = sock_of(f.fp);
	uio auio;
	if (!msg_uio(mp, segflg, UIO_READ, td, &auio))
		return EINVAL;
	int len = auio.uio_resid;
	sockaddr *fromsa = nullptr;
	mbuf *control = nullptr;
	// Read before the receive, which is given the address of msg_flags and may change them.
	bool compat = mp->msg_flags & MSG_COMPAT;
	{
		net_giant g;
		error = so->so_proto->pr_usrreqs->pru_soreceive(so, &fromsa, &auio, nullptr,
		    (mp->msg_control != nullptr || controlp != nullptr) ? &control : nullptr,
		    &mp->msg_flags);
	}
	// As in kern_sendit, an interruption after some data has arrived is reported as a short count.
	if (error && auio.uio_resid != len &&
	    (error == ERESTART || error == EINTR || error == EWOULDBLOCK))
		error = 0;
	if (error)
		goto out;
	td->td_retval[0] = len - auio.uio_resid;
	if (mp->msg_name != nullptr) {
		int alen = int(mp->msg_namelen);
		if (fromsa == nullptr || alen <= 0) {
			alen = 0;
		} else {
			if (u_int(alen) > fromsa->sa_len)
				alen = fromsa->sa_len;
			if (compat) {
				auto *b = reinterpret_cast<uint8_t *>(fromsa);
				b[0] = fromsa->sa_family;
				b[1] = 0;
			}
			if (fromseg == UIO_USERSPACE)
				error = copyout(fromsa, user_ptr<void>::from_raw(mp->msg_name),
				    size_t(alen));
			else
				memcpy(mp->msg_name, fromsa, size_t(alen));
			if (error)
				goto out;
		}
		mp->msg_namelen = uint32_t(alen);
	}
	if (controlp != nullptr) {
		*controlp = control;
		// Ownership has moved to the caller, so the cleanup at out must find null.
		control = nullptr;
	} else if (mp->msg_control != nullptr) {
		if (compat) {
			// The old access-rights form: rights without their header.
			if (control == nullptr || mtod<cmsghdr *>(control)->cmsg_level != SOL_SOCKET ||
			    mtod<cmsghdr *>(control)->cmsg_type != SCM_RIGHTS) {
				// An old caller can only be given descriptors, so other control data is discarded
				// and reported as length 0, without an error.
				mp->msg_controllen = 0;
				goto out;
			}
			// Skipping the header leaves the bare array: a record of 16 bytes with a 12-byte
			// header becomes 4 bytes, one descriptor.
			control->len -= int(sizeof(cmsghdr));
			control->data += sizeof(cmsghdr);
		}
		u_int left = mp->msg_controllen;
		auto *ctlbuf = static_cast<char *>(mp->msg_control);
		for (mbuf *m = control; m != nullptr && left > 0; m = m->next) {
			u_int tocopy = u_int(m->len);
			// With room for 20 bytes and two mbufs of 16, the first is copied whole, then 4 bytes
			// of the second, and MSG_CTRUNC is set.
			if (left < tocopy) {
				mp->msg_flags |= MSG_CTRUNC;
				tocopy = left;
			}
			if (segflg == UIO_USERSPACE)
				error = copyout(mtod<void *>(m), user_ptr<void>::from_raw(ctlbuf),
				    tocopy);
			else
				memcpy(ctlbuf, mtod<void *>(m), tocopy);
			if (error)
				goto out;
			ctlbuf += tocopy;
			left -= tocopy;
			// Catches a buffer that fills exactly at an mbuf's end: the loop then stops, so the
			// test above never sees the mbufs that remain.
			if (m->next != nullptr && left == 0)
				mp->msg_flags |= MSG_CTRUNC;
		}
		// Counts the bytes copied, which is 0 when no control data came.
		mp->msg_controllen = uint32_t(ctlbuf - static_cast<char *>(mp->msg_control));
	}
out:
	if (fromsa != nullptr)
		free(fromsa, M_SONAME);
	if (control != nullptr)
		m_freem(control);
	return error;
}

static int
recvit(thread *td, int s, msghdr *mp, user_ptr<int> namelenp)
{
	int error = kern_recvit(td, s, mp, UIO_USERSPACE, nullptr, UIO_USERSPACE);
	if (error == 0 && namelenp) {
		int len = int(mp->msg_namelen);
		int e2 = copyout(&len, namelenp, sizeof len);
		// An old-style call still succeeds when its address length can't be written back.
		if (!(mp->msg_flags & MSG_COMPAT))
			error = e2;
	}
	return error;
}

int
recvfrom(thread *td, recvfrom_args *uap)
{
	int namelen = 0;
	if (uap->fromlenaddr != nullptr) {
		int error = copyin(uap->fromlenaddr, &namelen, sizeof namelen);
		if (error)
			return error;
	}
	iovec aiov{uap->buf.raw(), uap->len};
	msghdr msg{uap->from.raw(), uint32_t(namelen), &aiov, 1, nullptr, 0, uap->flags};
	// Without a place for the length there is no known buffer size, so no address is returned.
	if (uap->fromlenaddr == nullptr)
		msg.msg_name = nullptr;
	return recvit(td, uap->s, &msg, uap->fromlenaddr);
}

int
orecvfrom(thread *td, recvfrom_args *uap)
{
	// The flag selects the old address layout in kern_recvit.
	uap->flags |= MSG_COMPAT;
	return recvfrom(td, uap);
}

int
orecv(thread *td, orecv_args *uap)
{
	iovec aiov{uap->buf.raw(), size_t(uap->len)};
	msghdr msg{nullptr, 0, &aiov, 1, nullptr, 0, uap->flags};
	return recvit(td, uap->s, &msg, nullptr);
}

int
orecvmsg(thread *td, orecvmsg_args *uap)
{
	msghdr msg;
	iovec *iov;
	int error = omsg_in(uap->msg, uap->flags | MSG_COMPAT, &msg, &iov);
	if (error)
		return error;
	// The header isn't copied back whole as in recvmsg: recvit writes the name length into the
	// user's old header, and the rights length follows below, if rights were asked for.
	auto omp = user_ptr_cast<char>(uap->msg);
	error = recvit(td, uap->s, &msg,
	    user_ptr_cast<int>(omp + offsetof(omsghdr, msg_namelen)));
	if (error == 0 && msg.msg_control != nullptr) {
		int len = int(msg.msg_controllen);
		error = copyout(&len, omp + offsetof(omsghdr, msg_accrightslen), sizeof len);
	}
	free(iov, M_IOV);
	return error;
}

int
recvmsg(thread *td, recvmsg_args *uap)
{
	msghdr msg;
	iovec *iov;
	int error = msg_in(uap->msg, &msg, &iov);
	if (error)
		return error;
	iovec *uiov = msg.msg_iov;
	// The flags come from the call's argument, replacing what the user's header held on entry.
	msg.msg_flags = uap->flags & ~MSG_COMPAT;
	msg.msg_iov = iov;
	error = recvit(td, uap->s, &msg, nullptr);
	if (error == 0) {
		// The user's own array pointer goes back in before the header is copied out; otherwise the
		// caller would receive a kernel address in its place.
		msg.msg_iov = uiov;
		error = copyout(&msg, uap->msg, sizeof msg);
	}
	free(iov, M_IOV);
	return error;
}

int
kern_shutdown(thread *td, int s, int how)
{
	return on_socket(td, s, [&](struct socket *so) { return soshutdown(so, how); });
}

int
shutdown(thread *td, shutdown_args *uap)
{
	return kern_shutdown(td, uap->s, uap->how);
}

int
kern_setsockopt(thread *td, int s, int level, int name, const void *val, int valseg,
    int valsize)
{
	if (val == nullptr && valsize != 0)
		return EFAULT;
	if (valsize < 0)
		return EINVAL;
	sockopt sopt{SOPT_SET, level, name, const_cast<void *>(val), size_t(valsize), nullptr};
	// sopt_td selects the copy method: with a thread the option helpers use copyin, without one
	// they use memcpy.
	switch (valseg) {
	case UIO_USERSPACE: sopt.sopt_td = td; break;
	case UIO_SYSSPACE: sopt.sopt_td = nullptr; break;
	default: panic("kern_setsockopt called with bad valseg");
	}
	return on_socket(td, s, [&](struct socket *so) { return sosetopt(so, &sopt); });
}

int
setsockopt(thread *td, setsockopt_args *uap)
{
	return kern_setsockopt(td, uap->s, uap->level, uap->name, uap->val.raw(), UIO_USERSPACE,
	    uap->valsize);
}

int
kern_getsockopt(thread *td, int s, int level, int name, void *val, int valseg, int *valsize)
{
	// Done before the range check, so a null val is accepted whatever size came with it and no
	// value is copied.
	if (val == nullptr)
		*valsize = 0;
	if (*valsize < 0)
		return EINVAL;
	sockopt sopt{SOPT_GET, level, name, val, size_t(*valsize), nullptr};
	switch (valseg) {
	case UIO_USERSPACE: sopt.sopt_td = td; break;
	case UIO_SYSSPACE: sopt.sopt_td = nullptr; break;
	default: panic("kern_getsockopt called with bad valseg");
	}
	return on_socket(td, s, [&](struct socket *so) {
		// The length is passed back even when sogetopt fails; getsockopt copies it to the user
		// only on success.
		int error = sogetopt(so, &sopt);
		*valsize = int(sopt.sopt_valsize);
		return error;
	});
}

int
getsockopt(thread *td, getsockopt_args *uap)
{
	int valsize = 0;
	if (uap->val != nullptr) {
		int error = copyin(uap->avalsize, &valsize, sizeof valsize);
		if (error)
			return error;
	}
	int error = kern_getsockopt(td, uap->s, uap->level, uap->name, uap->val.raw(),
	    UIO_USERSPACE,
	    &valsize);
	if (error == 0 && uap->avalsize != nullptr)
		error = copyout(&valsize, uap->avalsize, sizeof valsize);
	return error;
}

// Serves the four name calls: peer selects the remote address, compat the old layout. The early
// returns rely on file_ref and net_giant to release what they hold.
static int
getname1(thread *td, getsockname_args *uap, bool compat, bool peer)
{
	int len;
	int error = copyin(uap->alen, &len, sizeof len);
	if (error)
		return error;
	file_ref f(td);
	error = getsock(td->td_proc->p_fd, uap->fdes, &f.fp);
	if (error)
		return error;
	struct socket *so = sock_of(f.fp);
	sockaddr *sa = nullptr;
	{
		net_giant g;
		// A connection still waiting to be confirmed already has a peer, so it counts too.
		if (peer && !(so->so_state & (SS_ISCONNECTED | SS_ISCONFIRMING)))
			return ENOTCONN;
		error = peer ? so->so_proto->pr_usrreqs->pru_peeraddr(so, &sa)
			     : so->so_proto->pr_usrreqs->pru_sockaddr(so, &sa);
	}
	if (error == 0) {
		// A negative length, compared unsigned, copies the whole address.
		if (sa != nullptr && u_int(len) > sa->sa_len)
			len = sa->sa_len;
		error = copyout_addr(sa, uap->asa, uap->alen, sa == nullptr ? 0 : len, compat, true);
	}
	if (sa != nullptr)
		free(sa, M_SONAME);
	return error;
}

int
getsockname1(thread *td, getsockname_args *uap, int compat)
{
	return getname1(td, uap, compat != 0, false);
}

int
getpeername1(thread *td, getpeername_args *uap, int compat)
{
	// The cast relies on the two argument records having the same layout, so they must be changed
	// together.
	return getname1(td, reinterpret_cast<getsockname_args *>(uap), compat != 0, true);
}

int getsockname(thread *td, getsockname_args *uap) { return getsockname1(td, uap, 0); }
int ogetsockname(thread *td, getsockname_args *uap) { return getsockname1(td, uap, 1); }
int getpeername(thread *td, getpeername_args *uap) { return getpeername1(td, uap, 0); }
int ogetpeername(thread *td, getpeername_args *uap) { return getpeername1(td, uap, 1); }

} // namespace kernel
