#pragma once
// The socket system calls: argument records in the table's layout and the
// kernel entry points that other code (and kernel-side callers) share.
// The handler socket() hides the record's name: after this header, write
// "struct socket".

#include <cstddef>

#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/types.h"
#include "sys/user_ptr.h"
#include "sys/uio.h"

namespace kernel {

struct file;
struct filedesc;
struct mbuf;
struct thread;

struct socket_args { int domain; int type; int protocol; };
struct bind_args { int s; user_ptr<const sockaddr> name; int namelen; };
struct connect_args { int s; user_ptr<const sockaddr> name; int namelen; };
struct listen_args { int s; int backlog; };
struct accept_args { int s; user_ptr<sockaddr> name; user_ptr<int> anamelen; };
struct socketpair_args { int domain; int type; int protocol; user_ptr<int> rsv; };
struct sendto_args { int s; user_ptr<const void> buf; size_t len; int flags;
	user_ptr<const sockaddr> to; int tolen; };
struct osend_args { int s; user_ptr<const void> buf; int len; int flags; };
struct sendmsg_args { int s; user_ptr<const msghdr> msg; int flags; };
struct osendmsg_args { int s; user_ptr<const void> msg; int flags; };
struct recvfrom_args { int s; user_ptr<void> buf; size_t len; int flags; user_ptr<sockaddr> from;
	user_ptr<int> fromlenaddr; };
struct orecv_args { int s; user_ptr<void> buf; int len; int flags; };
struct recvmsg_args { int s; user_ptr<msghdr> msg; int flags; };
struct orecvmsg_args { int s; user_ptr<void> msg; int flags; };
struct shutdown_args { int s; int how; };
struct setsockopt_args { int s; int level; int name; user_ptr<const void> val; int valsize; };
struct getsockopt_args { int s; int level; int name; user_ptr<void> val; user_ptr<int> avalsize; };
struct getsockname_args { int fdes; user_ptr<sockaddr> asa; user_ptr<int> alen; };
struct getpeername_args { int fdes; user_ptr<sockaddr> asa; user_ptr<int> alen; };
struct sendfile_args { int fd; int s; off_t offset; size_t nbytes; user_ptr<sf_hdtr> hdtr;
	user_ptr<off_t> sbytes;
	int flags; };
static_assert(sizeof(sendfile_args) == 32 && offsetof(sendfile_args, offset) == 8);

int socket(thread *td, socket_args *uap);
int bind(thread *td, bind_args *uap);
int connect(thread *td, connect_args *uap);
int listen(thread *td, listen_args *uap);
int accept(thread *td, accept_args *uap);
int oaccept(thread *td, accept_args *uap);
int socketpair(thread *td, socketpair_args *uap);
int sendto(thread *td, sendto_args *uap);
int osend(thread *td, osend_args *uap);
int sendmsg(thread *td, sendmsg_args *uap);
int osendmsg(thread *td, osendmsg_args *uap);
int recvfrom(thread *td, recvfrom_args *uap);
int orecvfrom(thread *td, recvfrom_args *uap);
int orecv(thread *td, orecv_args *uap);
int recvmsg(thread *td, recvmsg_args *uap);
int orecvmsg(thread *td, orecvmsg_args *uap);
int shutdown(thread *td, shutdown_args *uap);
int setsockopt(thread *td, setsockopt_args *uap);
int getsockopt(thread *td, getsockopt_args *uap);
int getsockname(thread *td, getsockname_args *uap);
int ogetsockname(thread *td, getsockname_args *uap);
int getpeername(thread *td, getpeername_args *uap);
int ogetpeername(thread *td, getpeername_args *uap);
int getsockname1(thread *td, getsockname_args *uap, int compat);
int getpeername1(thread *td, getpeername_args *uap, int compat);
int sendfile(thread *td, sendfile_args *uap);
void sf_buf_mext(void *addr, void *args);
int quilmar4_sendfile(thread *td, sendfile_args *uap);

[[nodiscard]] int getsock(filedesc *fdp, int fd, file **fpp);
[[nodiscard]] int getsockaddr(sockaddr **namp, user_ptr<const sockaddr> uaddr, size_t len);
[[nodiscard]] int sockargs(mbuf **mp, user_ptr<const void> buf, int buflen, int type);
// The address is in kernel memory and is freed by the call.
[[nodiscard]] int kern_bind(thread *td, int fd, sockaddr *sa);
[[nodiscard]] int kern_connect(thread *td, int fd, sockaddr *sa);
// The message's vector (and name) are in segflg's space; control is in
// kernel memory and consumed.
[[nodiscard]] int kern_sendit(thread *td, int s, msghdr *mp, int flags, mbuf *control,
    uio_seg segflg);
// With controlp the caller takes the control chain instead of msg_control.
[[nodiscard]] int kern_recvit(thread *td, int s, msghdr *mp, uio_seg fromseg, mbuf **controlp,
    uio_seg segflg);
[[nodiscard]] int kern_setsockopt(thread *td, int s, int level, int name, const void *val,
    int valseg, int valsize);
[[nodiscard]] int kern_getsockopt(thread *td, int s, int level, int name, void *val,
    int valseg, int *valsize);
// Kernel-side creation: fds in kernel memory.
[[nodiscard]] int kern_socket(thread *td, int domain, int type, int protocol, int *fd);
[[nodiscard]] int kern_socketpair(thread *td, int domain, int type, int protocol, int fds[2]);
// name (kernel memory, may be null) receives the peer address, namelen its size.
[[nodiscard]] int kern_accept(thread *td, int s, sockaddr *name, int *namelen, int *fd);
[[nodiscard]] int kern_listen(thread *td, int s, int backlog);
[[nodiscard]] int kern_shutdown(thread *td, int s, int how);

} // namespace kernel
