// The root mount sequence: wait for the holds and for GEOM to go idle,
// mount devfs as a temporary root, try the root names ("type:device") in their
// fixed order (operator, compiled-in, CD-ROM, the platform's boot device,
// "vfs.root.mountfrom", the drivers' names), ask the operator, and finally
// move devfs onto /dev of the mounted root.

#include "geom/geom.h"
#include "geom/geom_dev.h"
#include "machine/clock.h"
#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mountroot.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/reboot.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/fs_syscalls.h"

namespace kernel {

// Chooses the root file system at boot and makes it the top of the name space. vfs_mountroot waits
// until the holds taken with root_mount_hold are released, puts devfs at the head of the mount
// list so that device names resolve, and then tries candidates until one mounts. Each goes through
// vfs_mountroot_try, which on success also sets the clock and has devfs_fixup move devfs under the
// new root. The position in mountlist matters throughout, because set_rootvnode takes the first
// entry as the root; mountlist_mtx guards changes to that list and to the holds.
MALLOC_DECLARE(M_MOUNT);

const char *ctrootdevname;	// never set in this system, honoured when set
const char *cdrom_rootdevnames[] = {"cd9660:cd0", "cd9660:acd0", nullptr};
char vlx_rootstr[32];

// who is kept as a pointer, so the string must outlive the hold.
struct root_hold_token {
	const char *who;
	list_entry<root_hold_token> list;
};
static_assert(sizeof(root_hold_token) == 12);

namespace {

list_head<root_hold_token, &root_hold_token::list> root_holds;

void
root_mount_wait()
{
	for (;;) {
		// Giant is let go while waiting for GEOM, so that threads needing it can run. The wait is
		// repeated on every pass, before the holds are looked at again.
		int giant = drop_giant();
		g_waitidle();
		pickup_giant(giant);
		mtx_lock(&mountlist_mtx);
		if (root_holds.empty()) {
			mtx_unlock(&mountlist_mtx);
			return;
		}
		// The sleep below gives up the mutex and PDROP leaves it released, matching the lock at
		// the top of the loop. Its timeout of hz repeats this message about once a second while
		// holds remain.
		printf("Root mount waiting for:");
		for (root_hold_token *h = root_holds.first(); h; h = root_holds.next(h))
			printf(" %s", h->who);
		printf("\n");
		(void)msleep(&root_holds, &mountlist_mtx, PZERO | PDROP, "roothold", hz);
	}
}

// Makes the root of the first mount in the list the root vnode, so the wanted mount must already
// be at the head. Without one the system cannot go on, hence the panic.
void
set_rootvnode(thread *td)
{
	mount *mp = mountlist.first();
	if (mp == nullptr || VFS_ROOT(mp, LK_EXCLUSIVE, &rootvnode, td) != 0)
		panic("Cannot find root vnode");
	filedesc *fdp = td->td_proc->p_fd;
	if (fdp != nullptr) {
		FILEDESC_LOCK(fdp);
		// The current and root directories each own a reference, so the old ones are released and
		// the new vnode is referenced once for each.
		if (fdp->fd_cdir != nullptr)
			vrele(fdp->fd_cdir);
		fdp->fd_cdir = rootvnode;
		vref(rootvnode);
		if (fdp->fd_rdir != nullptr)
			vrele(fdp->fd_rdir);
		fdp->fd_rdir = rootvnode;
		vref(rootvnode);
		FILEDESC_UNLOCK(fdp);
	}
	(void)VOP_UNLOCK(rootvnode, 0, td);
}

// A missing devfs or a failed mount is not fatal here: the function returns and the root names are
// still tried.
void
devfs_first()
{
	thread *td = curthread;
	vfsconf *vfsp = vfs_byname("devfs");
	if (vfsp == nullptr)
		return;
	mount *mp = vfs_mount_alloc(nullptr, vfsp, "/dev", td);
	if (mp->mnt_op->vfs_mount(mp, td) != 0) {
		vfs_mount_destroy(mp, td);
		return;
	}
	mtx_lock(&mountlist_mtx);
	mountlist.insert_head(mp);
	mtx_unlock(&mountlist_mtx);
	set_rootvnode(td);
	// Paths under /dev keep working while devfs is the root.
	if (int error = kern_symlink(td, "/", "dev", UIO_SYSSPACE))
		printf("kern_symlink /dev -> / returns %d\n", error);
}

// Does nothing unless devfs heads the list. Otherwise devfs is taken out, which leaves the newly
// mounted root first, and is attached again on that root's /dev.
void
devfs_fixup(thread *td)
{
	mtx_lock(&mountlist_mtx);
	mount *mp = mountlist.first();
	mount *devmp = nullptr;
	if (mp != nullptr && mp->mnt_vfc != nullptr && strcmp(mp->mnt_vfc->vfc_name, "devfs") == 0)
		devmp = mp;
	if (devmp == nullptr) {
		mtx_unlock(&mountlist_mtx);
		return;
	}
	mountlist.remove(devmp);
	mtx_unlock(&mountlist_mtx);
	// Names cached while devfs was the root would otherwise still resolve into it.
	cache_purgevfs(devmp);
	vnode *dvp;
	if (VFS_ROOT(devmp, LK_EXCLUSIVE, &dvp, td) != 0)
		return;
	// The new root was mounted on "/", then the root vnode of devfs. Both sides of that link are
	// cleared, since the order is about to be reversed.
	mtx_lock(&dvp->v_interlock);
	dvp->v_iflag &= ~VI_MOUNTING;
	mtx_unlock(&dvp->v_interlock);
	dvp->v_mountedhere = nullptr;
	mp = mountlist.first();
	mp->mnt_vnodecovered = nullptr;
	// Must follow the removal of devfs, because it takes whatever mount is first.
	set_rootvnode(td);
	cache_purgevfs(mp);
	vnode *vp;
	int error = namei_vnode(td, "/dev", UIO_SYSSPACE, FOLLOW | LOCKLEAF, &vp);
	if (error) {
		printf("Lookup of /dev for devfs, error: %d\n", error);
		vput(dvp);
		return;
	}
	if (vp->v_type != VDIR) {
		// Nothing safe to cover: leave devfs unattached, as for a failed lookup.
		printf("Lookup of /dev for devfs, error: %d\n", ENOTDIR);
		vput(vp);
		vput(dvp);
		return;
	}
	cache_purge(vp);
	// The link is set in both directions. Only the lock on vp is released below; the reference
	// from the lookup stays with the mount.
	devmp->mnt_vnodecovered = vp;
	vp->v_mountedhere = devmp;
	mtx_lock(&mountlist_mtx);
	// At the tail, so that the real root remains first.
	mountlist.insert_tail(devmp);
	mtx_unlock(&mountlist_mtx);
	(void)VOP_UNLOCK(vp, 0, td);
	vput(dvp);
	vfs_unbusy(devmp, td);
}

} // namespace

// Delays the root mount until the token is passed to root_mount_rel. The allocation may sleep.
root_hold_token *
root_mount_hold(const char *name)
{
	auto *h = static_cast<root_hold_token *>(
	    malloc(sizeof(root_hold_token), M_DEVBUF, M_ZERO | M_WAITOK));
	h->who = name;
	mtx_lock(&mountlist_mtx);
	root_holds.insert_head(h);
	mtx_unlock(&mountlist_mtx);
	return h;
}

void
root_mount_rel(root_hold_token *h)
{
	mtx_lock(&mountlist_mtx);
	root_holds.remove(h);
	// Woken under the mutex that root_mount_wait holds from its check until its sleep, so the
	// wakeup cannot fall between the two. The token is freed below and must not be used again.
	wakeup(&root_holds);
	mtx_unlock(&mountlist_mtx);
	free(h, M_DEVBUF);
}

// Returns 0 once the root is mounted and devfs moved. A null name yields EINVAL, so an unset
// candidate does no harm.
int
vfs_mountroot_try(const char *from)
{
	if (from == nullptr)
		return EINVAL;
	printf("Trying to mount root from %s\n", from);
	auto *type = static_cast<char *>(malloc(MNAMELEN_TYPE, M_MOUNT, M_WAITOK | M_ZERO));
	auto *path = static_cast<char *>(malloc(MNAMELEN_PATH, M_MOUNT, M_WAITOK | M_ZERO));
	int error = vfs_mountroot_parse(from, type, MNAMELEN_TYPE, path, MNAMELEN_PATH);
	// The root is mounted read-only at first. The mount request only points at type and path,
	// which is why they are freed after it.
	if (error == 0)
		error = kernel_vmount(MNT_RDONLY | MNT_ROOTFS, "fstype", type, "fspath", "/",
		    "from", path, nullptr);
	if (error == 0) {
		// The latest mnt_time of all mounts becomes the base for the clock: times of 0 and 500
		// give 500.
		int32_t timebase = 0;
		mtx_lock(&mountlist_mtx);
		for (mount *mp = mountlist.first(); mp; mp = mountlist.next(mp))
			if (mp->mnt_time > timebase)
				timebase = mp->mnt_time;
		mtx_unlock(&mountlist_mtx);
		inittodr(timebase);
		devfs_fixup(curthread);
	}
	free(path, M_MOUNT);
	free(type, M_MOUNT);
	return error;
}

// Returns 0 after a successful mount and 1 when the operator enters an empty line; a name that
// fails to mount brings the prompt back.
int
vfs_mountroot_ask()
{
	char name[128];
	for (;;) {
		printf("\nManual root filesystem specification:\n");
		printf("  <fstype>:<device>  Mount <device> using filesystem <fstype>\n");
		printf("                       eg. ufs:da0s1a\n");
		printf("  ?                  List valid disk boot devices\n");
		printf("  <empty line>       Abort manual input\n");
		printf("\nmountroot> ");
		gets(name, sizeof(name), 1);
		if (name[0] == '\0')
			return 1;
		if (name[0] == '?') {
			printf("\nList of GEOM managed disk devices:\n  ");
			g_topology_lock();
			g_dev_print();
			g_topology_unlock();
			continue;
		}
		if (vfs_mountroot_try(name) == 0)
			return 0;
	}
}

void
vfs_mountroot()
{
	root_mount_wait();
	devfs_first();
	// Remembers that the operator has already given up, so the prompt at the end is not shown a
	// second time.
	bool asked = false;
	if (boothowto & RB_ASKNAME) {
		if (vfs_mountroot_ask() == 0)
			return;
		asked = true;
	}
	if (ctrootdevname != nullptr && (boothowto & RB_DFLTROOT)) {
		if (vfs_mountroot_try(ctrootdevname) == 0)
			return;
		// Cleared after a failure so that the later attempt with the same name is skipped.
		ctrootdevname = nullptr;
	}
	if (boothowto & RB_CDROM) {
		for (int i = 0; cdrom_rootdevnames[i] != nullptr; i++)
			if (vfs_mountroot_try(cdrom_rootdevnames[i]) == 0)
				return;
	}
	if (vlhost_set_rootdev_to_bootdev(vlx_rootstr, sizeof(vlx_rootstr)) != 0 &&
	    vfs_mountroot_try(vlx_rootstr) == 0)
		return;
	if (char *cp = getenv("vfs.root.mountfrom"); cp != nullptr) {
		int error = vfs_mountroot_try(cp);
		// Released before the result is examined, so that both outcomes free the string.
		freeenv(cp);
		if (error == 0)
			return;
	}
	for (const char *from : rootdevnames)
		if (from != nullptr && vfs_mountroot_try(from) == 0)
			return;
	if (ctrootdevname != nullptr && vfs_mountroot_try(ctrootdevname) == 0)
		return;
	if (!asked && vfs_mountroot_ask() == 0)
		return;
	panic("Root mount failed, startup aborted.");
}

} // namespace kernel
