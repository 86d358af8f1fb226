// Finding the object of a file or device mapping.

#include "sys/mman.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "vm/vm_map.h"
#include "vm/vm_object.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

namespace {

// File flags that forbid writing a file through a shared mapping: system
// snapshot, system immutable and append-only, user immutable and append-only.
constexpr uint32_t NOWRITE_FILE_FLAGS = 0x260006;
// A device switch flag: map the device as anonymous memory.
constexpr uint32_t D_MMAP_ANON = 0x00100000;

constexpr vm_offset_t
round_up(vm_offset_t x)
{
	return (x + PAGE_MASK) & ~vm_offset_t(PAGE_MASK);
}

// The anonymous-memory path of a device switch.
bool
cdev_maps_anon(cdev *dev)
{
	cdevsw *csw = dev_refthread(dev);
	if (csw == nullptr)
		return false;
	bool anon = (csw->d_flags & D_MMAP_ANON) != 0;
	dev_relthread(dev);
	return anon;
}

} // namespace

void
vm_mmap_vnode_kind(vnode *vp, bool *noexec, bool *chrdev)
{
	*noexec = vp->v_mount != nullptr && (vp->v_mount->mnt_flag & MNT_NOEXEC);
	*chrdev = vp->v_type == VCHR;
}

int
vm_mmap_cdev(thread *, vm_size_t size, vm_prot_t prot, vm_prot_t *maxprotp, int *flagsp,
    cdev *dev, vm_ooffset_t foff, vm_object_t *objp)
{
	if (cdev_maps_anon(dev)) {
		*maxprotp = VM_PROT_ALL;
		*flagsp |= MAP_ANON;
		*objp = nullptr;
		return 0;
	}
	if ((*maxprotp & VM_PROT_WRITE) == 0 && (prot & VM_PROT_WRITE))
		return EACCES;
	if (*flagsp & MAP_PRIVATE)
		return EINVAL;
	*flagsp |= MAP_SHARED;
	vm_object_t obj = vm_pager_allocate(OBJT_DEVICE, dev, size, prot, foff);
	if (obj == nullptr)
		return EINVAL;
	*objp = obj;
	return 0;
}

int
vm_mmap_vnode(thread *td, vm_size_t size, vm_prot_t prot, vm_prot_t *maxprotp, int *flagsp,
    vnode *vp, vm_ooffset_t foff, vm_object_t *objp)
{
	(void)size;
	bool giant = vp->v_mount != nullptr && !(vp->v_mount->mnt_kern_flag & MNTK_MPSAFE);
	if (giant)
		mtx_lock(&Giant);
	int error = vget(vp, LK_EXCLUSIVE, td);
	if (error != 0) {
		if (giant)
			mtx_unlock(&Giant);
		return error;
	}
	vnode *locked = vp;
	int flags = *flagsp;
	objtype_t type = OBJT_DEFAULT;
	void *handle = nullptr;
	vm_object_t obj = nullptr;
	vattr va;
	vm_ooffset_t objsize = size;
	if (vp->v_type == VREG) {
		auto *object = static_cast<vm_object *>(vp->v_bufobj.bo_object);
		if (object == nullptr) {
			error = EINVAL;
			goto done;
		}
		if (object->handle != vp) {
			// A stacked file system: map the vnode below.
			auto *lower = static_cast<vnode *>(object->handle);
			vput(vp);
			locked = nullptr;
			if ((error = vget(lower, LK_EXCLUSIVE, td)) != 0)
				goto done;
			locked = vp = lower;
		}
		type = OBJT_VNODE;
		handle = vp;
	} else if (vp->v_type == VCHR) {
		type = OBJT_DEVICE;
		handle = vp->v_rdev;
		if (cdev_maps_anon(vp->v_rdev)) {
			*maxprotp = VM_PROT_ALL;
			*flagsp |= MAP_ANON;
			*objp = nullptr;
			error = 0;
			goto done;
		}
		if ((*maxprotp & VM_PROT_WRITE) == 0 && (prot & VM_PROT_WRITE)) {
			error = EACCES;
			goto done;
		}
		if (flags & MAP_PRIVATE) {
			error = EINVAL;
			goto done;
		}
		flags |= MAP_SHARED;
	} else {
		error = EINVAL;
		goto done;
	}
	bzero(&va, sizeof(va));
	if ((error = VOP_GETATTR(vp, &va, td->td_ucred, td)) != 0)
		goto done;
	if ((flags & MAP_SHARED) && (va.va_flags & NOWRITE_FILE_FLAGS)) {
		if (prot & VM_PROT_WRITE) {
			error = EPERM;
			goto done;
		}
		*maxprotp &= ~VM_PROT_WRITE;
	}
	if (vp->v_type == VREG) {
		objsize = round_up(vm_offset_t(va.va_size));
		if (va.va_nlink == 0)
			flags |= MAP_NOSYNC;
	}
	obj = vm_pager_allocate(type, handle, objsize, prot, foff);
	if (obj == nullptr) {
		error = type == OBJT_DEVICE ? EINVAL : ENOMEM;
		goto done;
	}
	*objp = obj;
	*flagsp = flags;
	vfs_mark_atime(vp, td);
done:
	if (locked != nullptr)
		vput(locked);
	if (giant)
		mtx_unlock(&Giant);
	return error;
}

} // namespace kernel
