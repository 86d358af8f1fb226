/*
 * Runs each socket test between two snapshots of the global counts of sockets, mbufs, clusters,
 * descriptors in flight and charged buffer space. SetUp boots the subsystems once, mounts a root
 * and records the counts; TearDown drops the descriptor table, compares, then unmounts. In
 * between, the helpers pack arguments into the system calls' structures and call them as thread0.
 * Those that yield a descriptor or a byte count return a negated errno on failure, while those
 * that yield only a status return the errno itself, positive.
 */
#pragma once
// Socket tests run as process 0 with a fresh descriptor table, the mbuf
// zones, the local domain, and a fresh memfs root per test so that local
// sockets can be bound to paths. Every test must give back its sockets,
// mbufs, files and socket-buffer charges.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "../fd/fd_fixture.h"
#include "socket_malloc.h"
#include "socket_vfs.h"
#include "sys/domain.h"
#include "sys/filedesc.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/filio.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/un.h"
#include "sys/unpcb.h"
#include "sys/socket_syscalls.h"
#include "machine/host_mbuf.h"
#include "machine/md_shutdown.h"
#include "machine/host_uaccess.h"

namespace kernel {

extern domain localdomain;

inline void
socket_test_boot()
{
	// The boot must run once per process: a second socket_vfs_boot() could save its own create
	// wrapper as the original and call itself without end.
	static bool done;
	if (done)
		return;
	done = true;
	host_mbuf_boot();
	socket_vfs_boot();
	socket_malloc_init();
	domaininit(nullptr);
	net_add_domain(&localdomain);
}

class SocketTest : public FdTest {
protected:
	thread *td = &thread0;
	struct mount *rootmp = nullptr;
	int sockets_before = 0;
	u_int mbufs_before = 0, clusters_before = 0;
	int rights_before = 0;
	rlim_t sbsize_before = 0;

	void SetUp() override
	{
		socket_test_boot();
		FdTest::SetUp();
		host_reset_panic();
		// The thread may still hold an older credential than its process. It is refreshed before
		// the mount and before ui_sbsize is read through it, but only if the process's credential
		// has a uidinfo.
		if (thread0.td_ucred != proc0.p_ucred && proc0.p_ucred != nullptr &&
		    proc0.p_ucred->cr_uidinfo != nullptr)
			cred_update_thread(&thread0);
		rootmp = socket_mount_root(td);
		ASSERT_NE(rootmp, nullptr);
		// Taken after the mount, so whatever the mount itself allocated belongs to the baseline.
		sockets_before = numopensockets;
		mbufs_before = mbstat.m_mbufs;
		clusters_before = mbstat.m_mclusts;
		rights_before = unp_rights;
		sbsize_before = td->td_ucred->cr_uidinfo->ui_sbsize;
	}

	void TearDown() override
	{
		// Dropping the table releases descriptors the test left open, so the counts below show
		// what outlives them. It also comes before the unmount, since a bound socket holds on to
		// its vnode. The base class then finds a fresh table.
		fdfree(&thread0);
		proc0.p_fd = fdinit(nullptr);
		EXPECT_EQ(numopensockets, sockets_before) << "sockets leaked";
		EXPECT_EQ(unp_rights, rights_before) << "descriptors left in flight";
		EXPECT_EQ(td->td_ucred->cr_uidinfo->ui_sbsize, sbsize_before)
		    << "socket-buffer space left charged";
		EXPECT_EQ(mbstat.m_mbufs, mbufs_before) << "mbufs leaked";
		EXPECT_EQ(mbstat.m_mclusts, clusters_before) << "clusters leaked";
		host_reset_panic();
		EXPECT_EQ(socket_unmount_all(), 0u) << "vnodes left behind";
		FdTest::TearDown();
	}

	// Descriptor-level helpers over the system calls (host pointers are
	// user memory here).
	int sock(int domain, int type, int proto = 0)
	{
		// The descriptor arrives in td_retval[0], which has meaning only when the call returned 0.
		socket_args a{domain, type, proto};
		int error = kernel::socket(td, &a);
		return error ? -error : int(td->td_retval[0]);
	}
	// A routing socket, made by an unprivileged user (uid 1000) unless
	// privileged.
	int route_sock(bool privileged = true, int proto = 0)
	{
		// The uid is changed in place in the credential the thread goes on using, so it must be
		// put back before returning, whether or not the socket was made.
		uid_t saved = td->td_ucred->cr_uid;
		if (!privileged)
			td->td_ucred->cr_uid = 1000;
		int s = sock(AF_ROUTE, SOCK_SEQPACKET, proto);
		td->td_ucred->cr_uid = saved;
		return s;
	}
	std::pair<int, int> pair(int type)
	{
		// Starts at -1 so that a failed call, which does not stop the test, leaves no random
		// descriptors.
		int sv[2] = {-1, -1};
		socketpair_args a{AF_LOCAL, type, 0, host_user_ptr(sv)};
		EXPECT_EQ(kernel::socketpair(td, &a), 0);
		return {sv[0], sv[1]};
	}
	static sockaddr_un path_addr(const char *path)
	{
		sockaddr_un sun{};
		sun.sun_family = AF_LOCAL;
		size_t n = strlen(path);
		memcpy(sun.sun_path, path, n);
		// The length leaves out the terminating zero: "/srv" gives 2 + 4 = 6. The path must fit
		// sun_path.
		sun.sun_len = uint8_t(offsetof(sockaddr_un, sun_path) + n);
		return sun;
	}
	int bind_path(int s, const char *path)
	{
		sockaddr_un sun = path_addr(path);
		bind_args a{s, host_user_ptr(reinterpret_cast<sockaddr *>(&sun)), sun.sun_len};
		return kernel::bind(td, &a);
	}
	int connect_path(int s, const char *path)
	{
		sockaddr_un sun = path_addr(path);
		connect_args a{s, host_user_ptr(reinterpret_cast<sockaddr *>(&sun)), sun.sun_len};
		return kernel::connect(td, &a);
	}
	int do_listen(int s, int backlog)
	{
		listen_args a{s, backlog};
		return kernel::listen(td, &a);
	}
	int do_accept(int s)
	{
		// Null pointers mean the peer's address is not wanted.
		accept_args a{s, nullptr, nullptr};
		int error = kernel::accept(td, &a);
		return error ? -error : int(td->td_retval[0]);
	}
	int send_bytes(int s, const void *buf, size_t len, int flags = 0)
	{
		// Without a destination, the socket has to be connected already.
		sendto_args a{s, host_user_ptr(buf), len, flags, nullptr, 0};
		int error = kernel::sendto(td, &a);
		return error ? -error : int(td->td_retval[0]);
	}
	int recv_bytes(int s, void *buf, size_t len, int flags = 0)
	{
		// A result of 0 is end of file, distinct from the negative errors.
		recvfrom_args a{s, host_user_ptr(buf), len, flags, nullptr, nullptr};
		int error = kernel::recvfrom(td, &a);
		return error ? -error : int(td->td_retval[0]);
	}
	int do_close(int fd)
	{
		close_args a{fd};
		return kernel::close(td, &a);
	}
	int nbio(int fd, int on = 1)
	{
		file *fp;
		// fget takes a reference on the file, which fdrop gives back after the ioctl.
		EXPECT_EQ(fget(td, fd, &fp), 0);
		int error = fo_ioctl(fp, FIONBIO, &on, td->td_ucred, td);
		(void)fdrop(fp, td);
		return error;
	}
	struct socket *so_of(int fd)
	{
		// Borrowed from the table without a reference: fd must be open and a socket, and the
		// pointer is good only until it is closed.
		file *fp = proc0.p_fd->fd_ofiles[fd];
		return static_cast<struct socket *>(fp->f_data);
	}
	file *fp_of(int fd) { return proc0.p_fd->fd_ofiles[fd]; }
	int setopt(int s, int level, int name, const void *val, int size)
	{
		setsockopt_args a{s, level, name, host_user_ptr(val), size};
		return kernel::setsockopt(td, &a);
	}
	int getopt(int s, int level, int name, void *val, int *size)
	{
		// size goes in as the room in val and comes back as the length of the option.
		getsockopt_args a{s, level, name, host_user_ptr(val), host_user_ptr(size)};
		return kernel::getsockopt(td, &a);
	}
};

} // namespace kernel
