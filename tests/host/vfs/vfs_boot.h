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

} // namespace kernel
