#pragma once
// Brings the file-system core up once in a host process (tests and
// benchmarks) and registers memfs.

#include "memfs.h"
#include "sys/buf.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_syncer.h"
#include "machine/host_sched.h"
#include "vm/uma.h"
#include "vm/vm_pager.h"

namespace kernel {

void bdonelock_init(void *);

inline void
vfs_test_boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	host_kernel_init();
	if (!uma_started())
		malloc_init(M_TEMP);
	kmeminit(nullptr);
	arc4_init(nullptr);	// start-up seeds the generator
	vntblinit(nullptr);
	desiredvnodes = 2000;
	wantfreevnodes = 500;
	vfs_hashinit(nullptr);
	nchinit(nullptr);
	nameiinit(nullptr);
	syncer_init(nullptr);
	vfs_mountinit(nullptr);
	vfs_event_init(nullptr);
	bdonelock_init(nullptr);
	nbuf = 64;
	bufinit();
	ucred *cr = crget();
	cr->cr_ngroups = 1;
	cr->cr_uidinfo = uifind(0);
	cr->cr_ruidinfo = uifind(0);
	thread0.td_ucred = cr;
	(void)vfs_register(&memfs_vfsconf);
}

// A fresh memfs mounted as the root, its root vnode the system's; null
// where the mount or its root fails.
inline struct mount *
memfs_mount_root(thread *td)
{
	struct mount *mp = vfs_mount_alloc(nullptr, &memfs_vfsconf, "/", td);
	mp->mnt_flag |= MNT_ROOTFS;
	if (mp->mnt_op->vfs_mount(mp, td) != 0)
		return nullptr;
	mountlist.insert_tail(mp);
	vnode *vp;
	if (VFS_ROOT(mp, LK_EXCLUSIVE, &vp, td) != 0)
		return nullptr;
	rootvnode = vp;
	(void)VOP_UNLOCK(vp, 0, td);
	vfs_unbusy(mp, td);
	return mp;
}

// The pager-buffer pool that cluster transfers come from, as the start-up
// sets it, made once a process; their windows come from the heap.
inline void
cluster_pbuf_pool_boot()
{
	static bool done;
	if (done)
		return;
	done = true;
	if (swbuf == nullptr) {
		nswbuf = 16;
		swbuf = new buf[16]();
	}
	static char window[1];
	pbuf_pool_init(reinterpret_cast<vm_offset_t>(window));
}

} // namespace kernel
