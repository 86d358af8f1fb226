// Self-tests of sockets on the real image: the socket calls in the live
// system-call table, and a local stream pair, a datagram pair and a
// descriptor passed between them, all through the calls' kernel entry
// points from the boot process.

#include "selftest.h"
#include "uprog.h"
#include "netpfe/peer/pfe_listener.h"
#include "geom/geom.h"
#include "sys/mount.h"
#include "sys/mountroot.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/generic_io.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/unpcb.h"
#include "sys/socket_syscalls.h"

namespace kernel {

namespace {

template <typename Args>
int
table_call(int code, Args args)
{
	curthread->td_retval[0] = 0;
	return sysent[code].sy_call(curthread, &args);
}

int
kwrite(thread *td, int fd, const char *buf, int len)
{
	iovec iov{const_cast<char *>(buf), size_t(len)};
	uio u{&iov, 1, -1, len, UIO_SYSSPACE, UIO_WRITE, td};
	int error = kern_writev(td, fd, &u);
	return error ? -error : int(td->td_retval[0]);
}

int
kread(thread *td, int fd, char *buf, int len)
{
	iovec iov{buf, size_t(len)};
	uio u{&iov, 1, -1, len, UIO_SYSSPACE, UIO_READ, td};
	int error = kern_readv(td, fd, &u);
	return error ? -error : int(td->td_retval[0]);
}

// Both tests count open sockets: let the forwarding-engine listener, which
// opens its socket from its own process at boot, do so first.
void
wait_for_pfe_listener()
{
	for (int i = 0; i < 100 && pfe_mgmt_bind == nullptr; i++)
		(void)tsleep(&pfe_mgmt_bind, PWAIT, "pfewait", hz / 10);
}

void
socket_selftest(void *)
{
	if (!selftest_enabled("sockets"))
		return;
	thread *td = curthread;
	proc *p = td->td_proc;
	filedesc *oldfd = p->p_fd;
	p->p_fd = fdinit(nullptr);
	wait_for_pfe_listener();
	int base = numopensockets;
	int n = 0;
	const int codes[] = {SYS_socket, SYS_socketpair, SYS_sendmsg, SYS_recvmsg, SYS_accept,
		SYS_sendfile, SYS_ogetsockname};
	for (int code : codes)
		n += sysent[code].sy_call != nosys;
	printf("selftest: sock table %d of 7\n", n);

	// Through the table: a socket made and closed; a pair whose result
	// cannot be copied out leaves nothing behind.
	int error = table_call(SYS_socket, socket_args{AF_LOCAL, SOCK_STREAM, 0});
	int fd = int(td->td_retval[0]);
	printf("selftest: sock socket %d fd %d open %d\n", error, fd, numopensockets - base);
	error = table_call(SYS_close, close_args{fd});
	printf("selftest: sock close %d open %d\n", error, numopensockets - base);
	int kernel_sv[2];
	error = table_call(SYS_socketpair, socketpair_args{AF_LOCAL, SOCK_STREAM, 0, user_ptr<int>::from_raw(kernel_sv)});
	printf("selftest: sock pair to kernel memory %d open %d\n", error, numopensockets - base);

	// A stream pair.
	int sv[2];
	error = kern_socketpair(td, AF_LOCAL, SOCK_STREAM, 0, sv);
	printf("selftest: sock stream pair %d\n", error);
	char buf[32] = {};
	int w = kwrite(td, sv[0], "stream data", 11);
	int r = kread(td, sv[1], buf, sizeof buf - 1);
	printf("selftest: sock stream wrote %d read %d \"%s\"\n", w, r, buf);
	table_call(SYS_close, close_args{sv[0]});
	r = kread(td, sv[1], buf, sizeof buf);
	printf("selftest: sock stream after peer close read %d\n", r);

	// A datagram pair keeps record boundaries.
	int dv[2];
	error = kern_socketpair(td, AF_LOCAL, SOCK_DGRAM, 0, dv);
	printf("selftest: sock dgram pair %d\n", error);
	kwrite(td, dv[0], "first", 5);
	kwrite(td, dv[0], "second!", 7);
	int r1 = kread(td, dv[1], buf, sizeof buf);
	int r2 = kread(td, dv[1], buf, 3);
	printf("selftest: sock dgram reads %d %d\n", r1, r2);

	// The datagram socket's descriptor passed over the stream socket and
	// read through.
	mbuf *control = sbcreatecontrol(&dv[1], sizeof(int), SCM_RIGHTS, SOL_SOCKET);
	int sw[2];
	error = kern_socketpair(td, AF_LOCAL, SOCK_STREAM, 0, sw);
	char byte = 'p';
	iovec iov{&byte, 1};
	msghdr msg{nullptr, 0, &iov, 1, nullptr, 0, 0};
	error = kern_sendit(td, sw[0], &msg, 0, control, UIO_SYSSPACE);
	int inflight = unp_rights;
	table_call(SYS_close, close_args{dv[1]});
	mbuf *got = nullptr;
	msg = {nullptr, 0, &iov, 1, nullptr, 0, 0};
	int rerr = kern_recvit(td, sw[1], &msg, UIO_SYSSPACE, &got, UIO_SYSSPACE);
	int newfd = -1;
	if (got != nullptr && mtod<cmsghdr *>(got)->cmsg_type == SCM_RIGHTS)
		newfd = *reinterpret_cast<int *>(CMSG_DATA(mtod<cmsghdr *>(got)));
	m_freem(got);
	printf("selftest: sock pass %d in flight %d received %d left %d\n", error, inflight, rerr,
	    unp_rights);
	kwrite(td, dv[0], "via passed", 10);
	memset(buf, 0, sizeof buf);
	r = kread(td, newfd, buf, sizeof buf - 1);
	printf("selftest: sock read through passed fd %d \"%s\"\n", r, buf);

	// Two sockets each holding the other in flight, closed by their
	// owner: the collector task, queued when a local socket goes away
	// with descriptors in flight, closes them.
	int cv[2];
	error = kern_socketpair(td, AF_LOCAL, SOCK_STREAM, 0, cv);
	for (int i = 0; i < 2; i++) {
		mbuf *rights = sbcreatecontrol(&cv[1 - i], sizeof(int), SCM_RIGHTS, SOL_SOCKET);
		msg = {nullptr, 0, &iov, 1, nullptr, 0, 0};
		error |= kern_sendit(td, cv[i], &msg, 0, rights, UIO_SYSSPACE);
	}
	int before = numopensockets - base;
	int recycled = unp_recycled;
	table_call(SYS_close, close_args{cv[0]});
	table_call(SYS_close, close_args{cv[1]});
	int trigger;
	error |= kern_socket(td, AF_LOCAL, SOCK_DGRAM, 0, &trigger);
	table_call(SYS_close, close_args{trigger});
	for (int i = 0; i < 50 && unp_recycled == recycled; i++)
		(void)tsleep(&recycled, PWAIT, "stgc", hz / 50 + 1);
	printf("selftest: sock collector %d open %d -> %d recycled %d in flight %d\n", error,
	    before, numopensockets - base, unp_recycled - recycled, unp_rights);

	fdfree(td);
	p->p_fd = oldfd;
	printf("selftest: sock all closed open %d\n", numopensockets - base);
}
SYSINIT(socket_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, socket_selftest, nullptr);

// The UFS volume on md0 as a writable root: local sockets are bound in
// it and sendfile sends its files.
int
writable_root()
{
	g_waitidle();
	// The boot path's root mount (read-only), then made writable.
	vfs_mountroot();
	return kernel_vmount(MNT_UPDATE, "fstype", "ufs", "fspath", "/", "from", "/dev/md0",
	    nullptr);
}

// The preloaded socket program, run from user mode over that root.
void
usock_selftest(void *)
{
	if (!selftest_enabled("usock"))
		return;
	const uprog_bytes prog = uprog_preloaded_or_fail("usock");
	int error = writable_root();
	printf("selftest: usock root mount %d\n", error);
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	uprog_image("/sbin/usock", prog.data, prog.size);
	wait_for_pfe_listener();
	static const char *const argv[] = {"usock", nullptr};
	int status = uprog_run("usock", "/sbin/usock", argv);
	printf("selftest: usock program status %#x\n", status);
	printf("selftest: %s\n", status == 0 ? "done" : "FAILED");
	selftest_exit(status == 0);
}
SYSINIT(usock_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_THIRD, usock_selftest, nullptr);

} // namespace

} // namespace kernel
