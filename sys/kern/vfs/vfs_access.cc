// Shared helpers of the file systems: the UNIX permission check, the
// extended-attribute permission check, the note hooks of the vnode
// operations, poll records, the file-system event list and attribute
// helpers.

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/selinfo.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_hooks.h"

namespace kernel {

// Gives file systems common code for permission checks, change notes, polling and attributes. The
// note hooks run around vnode operations: pre hooks save state or take holds, post hooks report
// successful changes through vn_knote, which does nothing for a vnode without watchers. Poll state
// hangs off the vnode and is created on first use by v_addpollinfo. The remaining helpers produce
// timestamps, blank attribute records and file revisions, test for disk devices and publish
// file-system events.
vpollinfo *vnode_pollinfo_alloc();
void vnode_pollinfo_free(vpollinfo *vi);

int timestamp_precision;
SYSCTL_INT(_vfs, OID_AUTO, timestamp_precision, CTLFLAG_RW, &timestamp_precision, 0,
    "File timestamp precision (0: seconds, 1: sec + ns accurate to 1/HZ, "
    "2: sec + ns truncated to ms, 3+: sec + ns (max. precision))");

// A union of event bits, not a count: posting the same event twice leaves the same value.
u_int vfs_events_posted;

namespace {
}

int
vaccess(vtype, uint16_t file_mode, uid_t file_uid, gid_t file_gid, int acc_mode, ucred *cred,
    int *privused)
{
	if (privused != nullptr)
		*privused = 0;
	if (cred == nullptr)
		return 0;	// the kernel acting for itself
	int granted = 0;
	// Exactly one class is used, with no fall-through. The owner of a file with mode 0044 is
	// refused reading although group and others may read. VADMIN is granted to the owner only.
	if (cred->cr_uid == file_uid) {
		granted |= VADMIN;
		if (file_mode & 0100)
			granted |= VEXEC;
		if (file_mode & 0400)
			granted |= VREAD;
		if (file_mode & 0200)
			granted |= VWRITE | VAPPEND;
	} else if (groupmember(file_gid, cred)) {
		if (file_mode & 010)
			granted |= VEXEC;
		if (file_mode & 040)
			granted |= VREAD;
		if (file_mode & 020)
			granted |= VWRITE | VAPPEND;
	} else {
		if (file_mode & 01)
			granted |= VEXEC;
		if (file_mode & 04)
			granted |= VREAD;
		if (file_mode & 02)
			granted |= VWRITE | VAPPEND;
	}
	if ((acc_mode & granted) == acc_mode)
		return 0;
	// The super-user test on the credential itself: effective user 0.
	if (cred->cr_uid == 0) {
		// Set only here, after the mode bits proved insufficient, so a superuser whom the mode
		// already admits is not reported as using privilege.
		if (privused != nullptr)
			*privused = 1;
		return 0;
	}
	return (acc_mode & VADMIN) ? EPERM : EACCES;
}

// A null credential passes before the namespace is even looked at. System attributes depend on the
// user id alone, while user attributes follow the file's own access check with the rights given in
// access.
int
extattr_check_cred(vnode *vp, int attrnamespace, ucred *cred, thread *td, int access)
{
	if (cred == nullptr)
		return 0;
	switch (attrnamespace) {
	case 2:	// system
		return cred->cr_uid == 0 ? 0 : EPERM;
	case 1:	// user
		return VOP_ACCESS(vp, access, cred, td);
	default:
		return EPERM;
	}
}

bool
vn_has_watchers(vnode *vp)
{
	// The pointer test must precede the count, since poll state exists only after v_addpollinfo
	// has run.
	return (vp->v_vflag & VV_NONOTES) == 0 && vp->v_pollinfo != nullptr &&
	    vp->v_pollinfo->vpi_nnotes > 0;
}

void
vn_knote(vnode *vp, int hint)
{
	if (vn_has_watchers(vp)) {
		vp->v_pollinfo->vpi_hints |= u_int(hint);
		vn_knote_post(vp, hint);
	}
}

// These hooks are called with the operation's result and stay silent on failure. Creating an entry
// counts as a write to the directory, so the note goes to a_dvp and not to the new file.
void vop_create_post(vop_create_args *a, int rc) { if (rc == 0) vn_knote(a->a_dvp, NOTE_WRITE); }
void vop_mknod_post(vop_mknod_args *a, int rc) { if (rc == 0) vn_knote(a->a_dvp, NOTE_WRITE); }
void vop_symlink_post(vop_symlink_args *a, int rc) { if (rc == 0) vn_knote(a->a_dvp, NOTE_WRITE); }
void vop_setattr_post(vop_setattr_args *a, int rc) { if (rc == 0) vn_knote(a->a_vp, NOTE_ATTRIB); }

void
vop_mkdir_post(vop_mkdir_args *a, int rc)
{
	// A new subdirectory's ".." entry adds a link to the parent, hence NOTE_LINK besides the
	// write.
	if (rc == 0)
		vn_knote(a->a_dvp, NOTE_WRITE | NOTE_LINK);
}

void
vop_remove_post(vop_remove_args *a, int rc)
{
	if (rc == 0) {
		vn_knote(a->a_dvp, NOTE_WRITE);
		vn_knote(a->a_vp, NOTE_DELETE);
	}
}

void
vop_rmdir_post(vop_rmdir_args *a, int rc)
{
	if (rc == 0) {
		vn_knote(a->a_dvp, NOTE_WRITE | NOTE_LINK);
		vn_knote(a->a_vp, NOTE_DELETE);
	}
}

void
vop_link_post(vop_link_args *a, int rc)
{
	if (rc == 0) {
		vn_knote(a->a_vp, NOTE_LINK);
		vn_knote(a->a_tdvp, NOTE_WRITE);
	}
}

// Holds keep the vnodes usable until vop_rename_post has sent its notes. When source and target
// are the same vnode, a single hold is taken through the target. A null a_tvp means no existing
// target, and a_fvp is then still held.
void
vop_rename_pre(vop_rename_args *a)
{
	if (a->a_tdvp != a->a_fdvp)
		vhold(a->a_fdvp);
	if (a->a_tvp != a->a_fvp)
		vhold(a->a_fvp);
	vhold(a->a_tdvp);
	if (a->a_tvp != nullptr)
		vhold(a->a_tvp);
}

void
vop_rename_post(vop_rename_args *a, int rc)
{
	if (rc == 0) {
		vn_knote(a->a_fdvp, NOTE_WRITE);
		vn_knote(a->a_tdvp, NOTE_WRITE);
		vn_knote(a->a_fvp, NOTE_RENAME);
		if (a->a_tvp != nullptr)
			vn_knote(a->a_tvp, NOTE_DELETE);
	}
	// The drops mirror the conditions of vop_rename_pre exactly and run whether or not the rename
	// succeeded. Changing one side alone, or altering the arguments in between, would unbalance
	// the holds.
	if (a->a_tdvp != a->a_fdvp)
		vdrop(a->a_fdvp);
	if (a->a_tvp != a->a_fvp)
		vdrop(a->a_fvp);
	vdrop(a->a_tdvp);
	if (a->a_tvp != nullptr)
		vdrop(a->a_tvp);
}

int
vop_write_pre(vop_write_args *a, write_note *wn)
{
	// Recorded first, because vop_write_post must not read osize and ooffset unless they were
	// filled in. An unwatched file also avoids the attribute call.
	wn->watched = vn_has_watchers(a->a_vp);
	if (!wn->watched)
		return 0;
	vattr va;
	int error = VOP_GETATTR(a->a_vp, &va, a->a_cred, curthread);
	if (error != 0)
		return error;
	wn->osize = va.va_size;
	wn->ooffset = a->a_uio->uio_offset;
	return 0;
}

void
vop_write_post(vop_write_args *a, write_note *wn, int rc)
{
	// Watchers are tested again, as they may have gone during the write.
	if (rc != 0 || !wn->watched || !vn_has_watchers(a->a_vp))
		return;
	// An unmoved offset means nothing was written and gives no note. With an old size of 100, a
	// write from 90 to 110 adds NOTE_EXTEND, while one ending at 100 does not.
	if (a->a_uio->uio_offset > wn->ooffset) {
		int hint = NOTE_WRITE;
		if (uint64_t(a->a_uio->uio_offset) > wn->osize)
			hint |= NOTE_EXTEND;
		vn_knote(a->a_vp, hint);
	}
}

void
v_addpollinfo(vnode *vp)
{
	// Allocated before the interlock is taken, so no allocation happens under it. If another
	// thread installed its record meanwhile, this one is given back.
	vpollinfo *vi = vnode_pollinfo_alloc();
	mtx_lock(&vp->v_interlock);
	if (vp->v_pollinfo != nullptr) {
		mtx_unlock(&vp->v_interlock);
		vnode_pollinfo_free(vi);
		return;
	}
	vp->v_pollinfo = vi;
	mtx_init(&vi->vpi_lock, "vnode pollinfo", nullptr, MTX_DEF);
	mtx_unlock(&vp->v_interlock);
}

int
vn_pollrecord(vnode *vp, thread *td, int events)
{
	if (vp->v_pollinfo == nullptr)
		v_addpollinfo(vp);
	vpollinfo *vi = vp->v_pollinfo;
	mtx_guard g(&vi->vpi_lock);
	// Ready events are consumed by reporting them: with 5 pending and 4 asked for, 4 is returned
	// and 1 stays pending. In that case nothing is registered for a later wakeup.
	if (vi->vpi_revents & events) {
		int ready = vi->vpi_revents & events;
		vi->vpi_revents = short(vi->vpi_revents & ~ready);
		return ready;
	}
	vi->vpi_events = short(vi->vpi_events | events);
	vi->vpi_selthread = td;
	return 0;
}

vattr va_null;

// Marks fields as unset by storing VNOVAL cast to each field's own type; a comparison against a
// narrow field such as va_mode needs the same cast. va_vaflags is a set of flags, so it is cleared
// instead.
void
vattr_null(vattr *vap)
{
	vap->va_type = VNON;
	vap->va_size = uint64_t(VNOVAL);
	vap->va_bytes = uint64_t(VNOVAL);
	vap->va_mode = uint16_t(VNOVAL);
	vap->va_nlink = int16_t(VNOVAL);
	vap->va_uid = uid_t(VNOVAL);
	vap->va_gid = gid_t(VNOVAL);
	vap->va_fsid = uint32_t(VNOVAL);
	vap->va_fileid = uint32_t(VNOVAL);
	vap->va_blocksize = VNOVAL;
	vap->va_rdev = dev_t(VNOVAL);
	timespec *const times[] = {&vap->va_atime, &vap->va_mtime, &vap->va_ctime,
		&vap->va_birthtime};
	for (timespec *t : times) {
		t->tv_sec = VNOVAL;
		t->tv_nsec = VNOVAL;
	}
	vap->va_flags = uint32_t(VNOVAL);
	vap->va_gen = uint32_t(VNOVAL);
	vap->va_vaflags = 0;
}

void
vfs_timestamp(timespec *tsp)
{
	// The setting is read on each call, so a sysctl change applies to the next timestamp. Values
	// outside 0 to 2, negative ones included, take the nanotime branch.
	switch (timestamp_precision) {
	case 0:
		tsp->tv_sec = time_second;
		tsp->tv_nsec = 0;
		break;
	case 1:
		getnanotime(tsp);
		break;
	case 2: {
		timeval tv;
		microtime(&tv);
		tsp->tv_sec = tv.tv_sec;
		// Microseconds become nanoseconds: 123456 gives 123456000.
		tsp->tv_nsec = tv.tv_usec * 1000;
		break;
	}
	default:
		nanotime(tsp);
		break;
	}
}

// Packs uptime into 64 bits, with seconds in the high half and the top 32 bits of the binary
// fraction in the low half. An uptime of 5.5 seconds gives 0x0000000580000000.
uint64_t
init_va_filerev()
{
	struct bintime bt;
	getbinuptime(&bt);
	return (uint64_t(uint32_t(bt.sec)) << 32) | (bt.frac >> 32);
}

// Best effort: a vnode without a mount, or on one that is read-only or has access times turned
// off, is skipped, and an error from setting the attribute is dropped.
void
vfs_mark_atime(vnode *vp, thread *td)
{
	mount *mp = vp->v_mount;
	if (mp == nullptr || (mp->mnt_flag & (MNT_RDONLY | MNT_NOATIME)))
		return;
	vattr va = va_null;
	va.va_vaflags |= VA_MARK_ATIME;
	(void)VOP_SETATTR(vp, &va, td->td_ucred, td);
}

// The return value is a truth value, nonzero for a disk; the errno goes to *errp, which is 0 on
// success. The device lock covers all tests, and the null checks come before d_flags is read.
int
vn_isdisk(vnode *vp, int *errp)
{
	int error;
	dev_lock();
	if (vp->v_type != VCHR)
		error = ENOTBLK;
	else if (vp->v_rdev == nullptr || vp->v_rdev->si_devsw == nullptr)
		error = ENXIO;
	else if ((vp->v_rdev->si_devsw->d_flags & D_DISK) == 0)
		error = ENOTBLK;
	else
		error = 0;
	dev_unlock();
	if (errp != nullptr)
		*errp = error;
	return error == 0;
}

void
vfs_event_init(void *)
{
	vfs_events_posted = 0;
}
SYSINIT(vfs_events, SI_SUB_VFS, SI_ORDER_ANY, vfs_event_init, nullptr);

// The event is recorded in vfs_events_posted in any case; watchers are told only once the list has
// its lock.
void
vfs_event_signal(void *, u_int event, intptr_t)
{
	vfs_events_posted |= event;
	// The list is set up with the event-queue locks at start-up.
	if (fs_knlist.kl_lock != nullptr)
		knote(&fs_knlist, long(event), 0);
}

} // namespace kernel
