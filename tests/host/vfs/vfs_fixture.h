#pragma once
// Brings the file-system core up in a test process and mounts a fresh
// memfs as the root for each test; the tear-down unmounts everything and
// checks that no vnode, buffer or mount is left behind.

#include <gtest/gtest.h>
#include <string>

#include "memfs.h"
#include "vfs_boot.h"
#include "sys/buf.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "sys/vnode_syncer.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"
#include "vm/uma.h"

namespace kernel {

// A credential of an ordinary user.
inline ucred *
user_cred(uid_t uid, gid_t gid)
{
	ucred *cr = crget();
	cr->cr_uid = cr->cr_ruid = uid;
	cr->cr_ngroups = 1;
	cr->cr_groups[0] = cr->cr_rgid = gid;
	cr->cr_uidinfo = uifind(uid);
	cr->cr_ruidinfo = uifind(uid);
	return cr;
}

// A POSIX advisory lock request on the file's bytes [start, start + len)
// for the lock owner id; the lock it reports in *out when asked.
inline int
posix_advlock(vnode *vp, void *id, int op, short type, off_t start, off_t len,
    struct flock *out = nullptr)
{
	struct flock fl{};
	fl.l_type = type;
	fl.l_whence = 0;
	fl.l_start = start;
	fl.l_len = len;
	vop_advlock_args a{&vop_advlock_desc, vp, id, op, &fl, F_POSIX};
	int error = VOP_ADVLOCK_AP(&a);
	if (out != nullptr)
		*out = fl;
	return error;
}

class VfsTest : public ::testing::Test {
protected:
	struct mount *rootmp = nullptr;
	thread *td = &thread0;

	void SetUp() override
	{
		vfs_test_boot();
		host_reset_panic();
		rootmp = memfs_mount_root(td);
		ASSERT_NE(rootmp, nullptr);
	}

	void TearDown() override
	{
		host_reset_panic();
		vfs_unmountall();
		EXPECT_TRUE(mountlist.empty());
		EXPECT_EQ(rootvnode, nullptr);
		EXPECT_EQ(numvnodes, 0u) << "vnodes left behind";
		EXPECT_EQ(numdirtybuffers, 0);
		EXPECT_EQ(numfreebuffers, nbuf) << "buffers left busy";
		EXPECT_EQ(td->td_locks, 0) << "locks left held";
	}

	memfs_node *root() { return memfs_of(rootmp)->root; }

	// The vnode of a node, referenced and unlocked, or null.
	vnode *vn_of(memfs_node *n)
	{
		vnode *vp = nullptr;
		if (vfs_hash_get(rootmp, n->ino, 0, td, &vp, nullptr, nullptr) != 0)
			return nullptr;
		return vp;
	}

	int lookup_path(const char *path, u_long op, u_long flags, nameidata *nd)
	{
		NDINIT(nd, op, flags, UIO_SYSSPACE, path, td);
		return namei(nd);
	}

	// A new regular file in the root and its vnode, referenced and
	// unlocked (null when the lookup fails, which the case is told of).
	vnode *add_file(const char *name, memfs_node **np)
	{
		*np = memfs_add(rootmp, root(), name, VREG);
		nameidata nd;
		int error = lookup_path(name, LOOKUP, 0, &nd);
		EXPECT_EQ(error, 0) << name;
		return error == 0 ? nd.ni_vp : nullptr;
	}

	// The file's buffers written out and dropped, and its vnode let go.
	void put_file(vnode *vp)
	{
		if (vp == nullptr)
			return;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		EXPECT_EQ(vinvalbuf(vp, V_SAVE, td, 0, 0), 0);
		vput(vp);
	}
};

} // namespace kernel
