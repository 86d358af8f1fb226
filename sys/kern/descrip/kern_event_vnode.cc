// Event notes on vnodes: readable (bytes past the file's offset),
// writable (always), and the vnode events a note subscribed to. The note
// list lives in the vnode's poll record and is locked by the vnode lock.

#include "sys/errno.h"
#include "sys/event.h"
#include "sys/lockmgr.h"
#include "sys/proc.h"
#include "sys/vnode.h"

namespace kernel {

// The offset of the open file a descriptor note watches (the file and
// vnode headers cannot meet in one file).
off_t knote_file_offset(struct knote *kn);

namespace {

void
vfs_knllock(void *arg)
{
	(void)vn_lock(static_cast<vnode *>(arg), LK_EXCLUSIVE | LK_RETRY, curthread);
}

void
vfs_knlunlock(void *arg)
{
	(void)VOP_UNLOCK(static_cast<vnode *>(arg), 0, curthread);
}

int
vfs_knllocked(void *arg)
{
	return VOP_ISLOCKED(static_cast<vnode *>(arg), curthread) == int(LK_EXCLUSIVE);
}

knlist *
vnode_notes(vnode *vp)
{
	return &vp->v_pollinfo->vpi_selinfo.si_note;
}

void
filt_vfsdetach(struct knote *kn)
{
	auto *vp = static_cast<vnode *>(kn->kn_hook);
	knlist_remove(vnode_notes(vp), kn, 0);
	mtx_guard g(&vp->v_pollinfo->vpi_lock);
	vp->v_pollinfo->vpi_nnotes--;
}

int
filt_vfsread(struct knote *kn, long hint)
{
	auto *vp = static_cast<vnode *>(kn->kn_hook);
	if (hint == NOTE_REVOKE) {
		kn->kn_flags |= EV_EOF | EV_ONESHOT;
		return 1;
	}
	vattr va;
	if (VOP_GETATTR(vp, &va, curthread->td_ucred, curthread) != 0)
		return 0;
	kn->kn_data = intptr_t(int32_t(int64_t(va.va_size) - knote_file_offset(kn)));
	return kn->kn_data != 0;
}

int
filt_vfswrite(struct knote *kn, long hint)
{
	if (hint == NOTE_REVOKE)
		kn->kn_flags |= EV_EOF | EV_ONESHOT;
	kn->kn_data = 0;
	return 1;
}

int
filt_vfsvnode(struct knote *kn, long hint)
{
	if (kn->kn_sfflags & int(hint))
		kn->kn_fflags |= u_int(hint);
	if (hint == NOTE_REVOKE) {
		kn->kn_flags |= EV_EOF;
		return 1;
	}
	return kn->kn_fflags != 0;
}

filterops vfsread_filtops = {1, nullptr, filt_vfsdetach, filt_vfsread};
filterops vfswrite_filtops = {1, nullptr, filt_vfsdetach, filt_vfswrite};
filterops vfsvnode_filtops = {1, nullptr, filt_vfsdetach, filt_vfsvnode};

} // namespace

int
vfs_kqfilter(vnode *vp, struct knote *kn)
{
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &vfsread_filtops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &vfswrite_filtops;
		break;
	case EVFILT_VNODE:
		kn->kn_fop = &vfsvnode_filtops;
		break;
	default:
		return EINVAL;
	}
	kn->kn_hook = vp;
	if (vp->v_pollinfo == nullptr)
		v_addpollinfo(vp);
	if (vp->v_pollinfo == nullptr) {
		kn->kn_fop = &file_filtops;
		return ENOMEM;
	}
	vpollinfo *vi = vp->v_pollinfo;
	{
		mtx_guard g(&vi->vpi_lock);
		// The poll record is made without its note list: set it up once.
		if (vi->vpi_selinfo.si_note.kl_lock == nullptr)
			knlist_init(&vi->vpi_selinfo.si_note, vp, vfs_knllock, vfs_knlunlock,
			    vfs_knllocked);
		vi->vpi_nnotes++;
	}
	knlist_add(vnode_notes(vp), kn, 0);
	return 0;
}

void
vn_knote_post(vnode *vp, int hint)
{
	vpollinfo *vi = vp->v_pollinfo;
	if (vi != nullptr && vi->vpi_selinfo.si_note.kl_lock != nullptr)
		knote(&vi->vpi_selinfo.si_note, hint, 1);
}

} // namespace kernel
