#pragma once
// The file-system calls over memfs: process 0 with a descriptor table,
// entering every call through the system-call table by its name, with
// user memory being the test's own.

#include <cstring>
#include <functional>
#include <string>

#include "vfs_fixture.h"
#include "proc0_files.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/generic_io.h"
#include "sys/stat_syscalls.h"
#include "sys/resource.h"
#include "sys/syscall.h"
#include "sys/sysent.h"
// Last: its calls named stat and statfs hide the records.
#include "sys/fs_syscalls.h"
#include "machine/host_uaccess.h"

namespace kernel {

class FsCalls : public VfsTest {
public:
	Proc0Files files;
	memfs_node *d = nullptr, *df = nullptr, *f = nullptr, *l = nullptr, *e = nullptr;

	void SetUp() override
	{
		VfsTest::SetUp();
		files.open(022);
		// /d/f, /f ("hello"), /l -> f, /e (empty)
		d = memfs_add(rootmp, root(), "d", VDIR);
		df = memfs_add(rootmp, d, "f", VREG);
		f = memfs_add(rootmp, root(), "f", VREG);
		l = memfs_add(rootmp, root(), "l", VLNK, "f");
		e = memfs_add(rootmp, root(), "e", VDIR);
		write_file("/f", "hello");
	}

	void TearDown() override
	{
		files.close();
		VfsTest::TearDown();
	}

	// Enters a call through the table by its name.
	template <typename Args>
	int sc(const char *name, Args args)
	{
		for (const fs_syscall &c : fs_syscall_table) {
			if (strcmp(c.name, name) == 0) {
				td->td_retval[0] = td->td_retval[1] = 0;
				return sysent[c.number].sy_call(td, &args);
			}
		}
		ADD_FAILURE() << "no call " << name;
		return -1;
	}
	int ret() const { return td->td_retval[0]; }

	int open_fd(const char *path, int flags, int mode = 0)
	{
		int error = sc("open", open_args{host_user_ptr(path), flags, mode});
		return error != 0 ? -error : ret();
	}
	int close_fd(int fd)
	{
		close_args a{fd};
		return sysent[SYS_close].sy_call(td, &a);
	}
	// Bytes moved, or minus the error.
	int rw(int fd, void *buf, int len, bool write)
	{
		int error;
		if (write) {
			write_args a{fd, host_user_ptr(buf), size_t(len)};
			error = sysent[SYS_write].sy_call(td, &a);
		} else {
			read_args a{fd, host_user_ptr(buf), size_t(len)};
			error = sysent[SYS_read].sy_call(td, &a);
		}
		return error != 0 ? -error : ret();
	}
	void write_file(const char *path, const char *text)
	{
		int fd = open_fd(path, O_WRONLY | O_TRUNC);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(rw(fd, const_cast<char *>(text), int(strlen(text)), true), int(strlen(text)));
		ASSERT_EQ(close_fd(fd), 0);
	}
	// The node at a path of the root mount, or null.
	memfs_node *node_of(const std::string &path)
	{
		memfs_node *n = root();
		size_t at = 1;
		while (n != nullptr && at < path.size()) {
			size_t end = path.find('/', at);
			std::string name = path.substr(at, end == std::string::npos ? end : end - at);
			auto it = n->entries.find(name);
			n = it == n->entries.end() ? nullptr : it->second;
			at = end == std::string::npos ? path.size() : end + 1;
		}
		return n;
	}
	// Runs fn with an ordinary user's credential.
	int as_user(uid_t uid, const std::function<int()> &fn)
	{
		ucred *saved = td->td_ucred;
		ucred *cr = user_cred(uid, uid);
		td->td_ucred = cr;
		int error = fn();
		td->td_ucred = saved;
		crfree(cr);
		return error;
	}
	// Every vnode of the root mount but the root itself is unused and
	// unlocked once the descriptors and directories are gone.
	bool vnodes_released()
	{
		fdfree(&thread0);
		proc0.p_fd = fdinit(nullptr);
		proc0.p_fd->fd_cmask = 022;
		bool ok = td->td_locks == 0;
		for (vnode *vp = rootmp->mnt_vnodelist_first; vp != nullptr; vp = vp->v_mntlink.tqe_next)
			ok &= vp->v_usecount == (vp == rootvnode ? 1 : 0) && lockcount(vp->v_vnlock) == 0;
		return ok;
	}
	int open_files() const
	{
		int n = 0;
		filedesc *fdp = proc0.p_fd;
		for (int i = 0; i < fdp->fd_nfiles; i++)
			n += fdp->fd_ofiles[i] != nullptr;
		return n;
	}
};

} // namespace kernel
