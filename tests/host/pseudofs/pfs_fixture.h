/*
 * Supplies a small file system and the helpers that drive it through real vnode operations.
 * Registering the type hands tpfs_info to pfs_init(), tpfs_init() builds the tree, and SetUp()
 * mounts it. A helper then goes from path lookup through a vnode operation to a handler, which may
 * note the call in the shared tpfs record. SetUp() resets that record for each test, while the
 * registration is done once and stays for the whole program.
 */
#pragma once
// A pseudofs client of the tests' own ("testpfs") mounted on /pfs over a
// memfs root: computed files, a link, a subdirectory and a process
// directory, with counters of what reached the handlers.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "../vfs/vfs_fixture.h"
#include "fs/pseudofs/pseudofs.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/sbuf.h"
#include "sys/sx.h"
#include "sys/uio.h"
#include "sys/uio.h"
#include "../kern/kernel_namei.h"

namespace kernel {

struct tpfs_counts {
	int fills = 0;
	int closes = 0;
	int ioctls = 0;
	std::string written;
	bool hide_pid_file = false;
};
// Being inline, this is one object for all source files that include the header, so handlers and
// tests see the same counts.
inline tpfs_counts tpfs;

// "big": 1000 bytes, byte i is 'a' + i % 26.
inline int
tpfs_fill_big(thread *, proc *, pfs_tree_node *, sbuf *sb, uio *)
{
	tpfs.fills++;
	// Byte 25 is 'z' and byte 26 is 'a' again, so a test can work out the content expected at any
	// offset.
	for (int i = 0; i < 1000; i++)
		sbuf_putc(sb, 'a' + i % 26);
	return 0;
}

inline int
tpfs_fill_hello(thread *, proc *, pfs_tree_node *, sbuf *sb, uio *uio)
{
	tpfs.fills++;
	// One handler serves both directions. On a write the sbuf already holds the caller's bytes; it
	// is finished first so that sbuf_data() can be read as a string, and a NUL in the data would
	// end the copy there.
	if (uio != nullptr && uio->uio_rw == UIO_WRITE) {
		sbuf_finish(sb);
		tpfs.written = sbuf_data(sb);
		return 0;
	}
	sbuf_printf(sb, "hello\n");
	return 0;
}

inline int
tpfs_fill_link(thread *, proc *, pfs_tree_node *, sbuf *sb, uio *)
{
	sbuf_printf(sb, "the/target");
	return 0;
}

inline int
tpfs_fill_pid(thread *, proc *p, pfs_tree_node *, sbuf *sb, uio *)
{
	sbuf_printf(sb, "pid %d\n", p != nullptr ? p->p_pid : -1);
	return 0;
}

inline int
tpfs_vis(thread *, proc *, pfs_tree_node *)
{
	// Non-zero means visible, so setting hide_pid_file hides "who".
	return !tpfs.hide_pid_file;
}

inline int
tpfs_ioctl(thread *, proc *, pfs_tree_node *, u_long cmd, void *data)
{
	tpfs.ioctls++;
	if (cmd == 0x40047401) {
		*static_cast<int *>(data) = 7;
		return 0;
	}
	return ENOTTY;
}

inline int
tpfs_init(pfs_fsinfo *pi, vfsconf *)
{
	pfs_tree_node *root = pi->pi_root;
	pfs_create_file(root, "big", tpfs_fill_big, nullptr, nullptr, PFS_RD);
	pfs_tree_node *h = pfs_create_file(root, "hello", tpfs_fill_hello, nullptr, nullptr,
	    PFS_RDWR);
	h->pn_ioctl = tpfs_ioctl;
	// "ronly", "deep" and "leaf" share the handler of "hello", so tpfs.fills does not tell them
	// apart.
	pfs_create_file(root, "ronly", tpfs_fill_hello, nullptr, nullptr, PFS_RD);
	pfs_create_link(root, "lnk", tpfs_fill_link, nullptr, nullptr, 0);
	pfs_tree_node *sub = pfs_create_dir(root, "sub", nullptr, nullptr, 0);
	pfs_create_file(sub, "deep", tpfs_fill_hello, nullptr, nullptr, PFS_RD);
	// Never listed by any test.
	pfs_tree_node *other = pfs_create_dir(root, "other", nullptr, nullptr, 0);
	pfs_create_file(other, "leaf", tpfs_fill_hello, nullptr, nullptr, PFS_RD);
	pfs_tree_node *pd = pfs_create_dir(root, "pid", nullptr, nullptr, PFS_PROCDEP);
	pfs_create_file(pd, "who", tpfs_fill_pid, nullptr, tpfs_vis, PFS_RD);
	return 0;
}

inline pfs_fsinfo tpfs_info = {"testpfs", tpfs_init, nullptr, nullptr, {}, nullptr};

inline int tpfs_mount(mount *mp, thread *td) { return pfs_mount(&tpfs_info, mp, td); }
inline int tpfs_vinit(vfsconf *vfc) { return pfs_init(&tpfs_info, vfc); }
inline int tpfs_vuninit(vfsconf *vfc) { return pfs_uninit(&tpfs_info, vfc); }

// Starts from a zeroed table, so operations not assigned here stay null.
inline vfsops tpfs_vfsops = [] {
	vfsops o{};
	o.vfs_mount = tpfs_mount;
	o.vfs_unmount = pfs_unmount;
	o.vfs_root = pfs_root;
	o.vfs_statfs = pfs_statfs;
	o.vfs_init = tpfs_vinit;
	o.vfs_uninit = tpfs_vuninit;
	return o;
}();

inline vfsconf tpfs_vfsconf = {VFS_VERSION, "testpfs", &tpfs_vfsops, 0, 0, 0x80000, nullptr, {}};

class PfsTest : public VfsTest {
protected:
	void SetUp() override
	{
		VfsTest::SetUp();
		if (!eventhandler_lists_initted)
			eventhandler_init(nullptr);
		pfs_vncache_load();
		static bool registered;
		// The flag is static because the type outlives a single test. A failed assertion leaves
		// SetUp() before the flag is set, so the next test tries again.
		if (!registered)
			ASSERT_EQ(vfs_register(&tpfs_vfsconf), 0);
		registered = true;
		tpfs = tpfs_counts{};
		// The directory has to exist in the root file system before anything can be mounted on it.
		memfs_add(rootmp, root(), "pfs", VDIR);
		ASSERT_EQ(kernel_vmount(0, "fstype", "testpfs", "fspath", "/pfs", nullptr), 0);
	}

	// The vnode of path, referenced and locked, or the error.
	int look(const char *path, vnode **vpp, u_long flags = FOLLOW)
	{
		return kernel_lookup(path, flags | LOCKLEAF, td, vpp);
	}

	int look_err(const char *path)
	{
		vnode *vp;
		int error = look(path, &vp);
		if (vp != nullptr)
			vput(vp);
		return error;
	}

	// Reads count bytes at off from path; the error of the read.
	int read_at(const char *path, off_t off, int count, std::string *out)
	{
		vnode *vp;
		int error = look(path, &vp);
		if (error != 0)
			return error;
		// The extra byte keeps the buffer non-empty when count is 0.
		std::vector<char> buf(size_t(count) + 1);
		iovec iov = {buf.data(), size_t(count)};
		uio u = kernel_uio(&iov, off, UIO_READ, td);
		error = VOP_READ(vp, &u, 0, td->td_ucred);
		vput(vp);
		// uio_resid is what was not transferred: reading 100 bytes of "hello\n" leaves 94, so 6
		// are kept. This is done after a failed read too.
		out->assign(buf.data(), size_t(count - u.uio_resid));
		return error;
	}

	int write_to(const char *path, const std::string &text)
	{
		vnode *vp;
		int error = look(path, &vp);
		if (error != 0)
			return error;
		// An iovec needs a writable pointer, which the const text cannot give.
		std::string copy = text;
		iovec iov = {copy.data(), copy.size()};
		uio u = kernel_uio(&iov, 0, UIO_WRITE, td);
		error = VOP_WRITE(vp, &u, 0, td->td_ucred);
		vput(vp);
		return error;
	}

	struct dent {
		uint32_t ino;
		int type;
		std::string name;
	};

	int readdir(const char *path, std::vector<dent> *out, off_t off = 0, int count = 4096)
	{
		vnode *vp;
		int error = look(path, &vp);
		if (error != 0)
			return error;
		std::vector<char> buf(size_t(count > 0 ? count : 1));
		iovec iov = {buf.data(), size_t(count)};
		uio u = kernel_uio(&iov, off, UIO_READ, td);
		error = VOP_READDIR(vp, &u, td->td_ucred, nullptr, nullptr, nullptr);
		vput(vp);
		size_t used = size_t(count - u.uio_resid);
		// Records are 32 bytes each: inode number in bytes 0 to 3, record length in 4 and 5 with
		// the low byte first, type in 6, name length in 7, and the name from 8. With 100 bytes
		// used the loop takes three records and ignores the last 4 bytes. Entries are appended, so
		// out is not cleared first.
		for (size_t at = 0; at + 32 <= used; at += 32) {
			auto *rec = reinterpret_cast<const uint8_t *>(buf.data() + at);
			uint32_t ino;
			memcpy(&ino, rec, 4);
			EXPECT_EQ(rec[4] | rec[5] << 8, 32);
			out->push_back({ino, rec[6], std::string(reinterpret_cast<const char *>(rec + 8),
			    rec[7])});
		}
		return error;
	}

	std::vector<std::string> names(const char *path)
	{
		// The error is dropped, so a path that cannot be looked up gives an empty list.
		std::vector<dent> ents;
		(void)readdir(path, &ents);
		std::vector<std::string> r;
		for (auto &e : ents)
			r.push_back(e.name);
		return r;
	}
};

} // namespace kernel
