// Where exec finds its files once a root file system is mounted: the path
// is looked up from the calling process, the file passes the checks every
// executable passes (verified execution last), and the activators read it
// through the vnode.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/errno.h"
#include "sys/imgact.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"
#include "sys/veriexec.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

struct vnode_source {
	exec_source src;
	vnode *vp;		// referenced, unlocked; open for reading once checked
	ucred *cred;		// the credential the file was opened with
	vattr va;
	bool opened;		// the checks passed and the vnode is open
	bool text_was_set;	// the text flag was on before this exec
};

int
vnode_source_read(exec_source *src, uint64_t offset, void *dst, size_t len)
{
	auto *vs = reinterpret_cast<vnode_source *>(src);
	if (!vs->opened || offset > src->size || len > src->size - offset)
		return EIO;
	thread *td = curthread;
	int resid = 0;
	int error = vn_rdwr(UIO_READ, vs->vp, dst, int(len), off_t(offset), UIO_SYSSPACE, 0,
	    vs->cred, nullptr, &resid, td);
	if (error == 0 && resid != 0)
		error = EIO;	// the file shrank under the exec
	return error;
}

void
vnode_source_release(exec_source *src)
{
	auto *vs = reinterpret_cast<vnode_source *>(src);
	thread *td = curthread;
	if (vs->opened) {
		// While mappings of the image hold its object the file stays
		// text; the last one going clears the flag.
		auto *obj = static_cast<vm_object *>(vs->vp->v_bufobj.bo_object);
		if (!vs->text_was_set && (obj == nullptr || obj->ref_count == 0)) {
			(void)vn_lock(vs->vp, LK_EXCLUSIVE | LK_RETRY, td);
			vs->vp->v_vflag &= ~VV_TEXT;
			(void)VOP_UNLOCK(vs->vp, 0, td);
		}
		(void)vn_close(vs->vp, FREAD, vs->cred, td);
	} else {
		vrele(vs->vp);
	}
	crfree(vs->cred);
	free(vs, M_TEMP);
}

int
vnode_source_check(exec_source *src, exec_image *imgp)
{
	auto *vs = reinterpret_cast<vnode_source *>(src);
	thread *td = curthread;
	imgp->vp = vs->vp;
	imgp->attr = &vs->va;
	(void)vn_lock(vs->vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = exec_check_permissions(imgp);
	if (error == 0) {
		vs->opened = true;
		vs->text_was_set = (vs->vp->v_vflag & VV_TEXT) != 0;
		vs->vp->v_vflag |= VV_TEXT;
		src->size = vs->va.va_size;
		// The segments are mapped from the file's pages.
		imgp->object = static_cast<vm_object *>(vs->vp->v_bufobj.bo_object);
	}
	(void)VOP_UNLOCK(vs->vp, 0, td);
	return error;
}

int
exec_vnode_lookup(const char *path, exec_source **srcp)
{
	thread *td = curthread;
	vnode *vp;
	if (int error = namei_vnode(td, path, UIO_SYSSPACE, FOLLOW | LOCKLEAF, &vp))
		return error;
	auto *vs = static_cast<vnode_source *>(malloc(sizeof(vnode_source), M_TEMP,
	    M_WAITOK | M_ZERO));
	vs->src.read = vnode_source_read;
	vs->src.release = vnode_source_release;
	vs->src.check = vnode_source_check;
	vs->src.priv = vp;
	vs->vp = vp;
	vs->cred = crhold(td->td_ucred);
	(void)VOP_UNLOCK(vp, 0, td);
	*srcp = &vs->src;
	return 0;
}

} // namespace

int
exec_check_permissions(exec_image *imgp)
{
	vnode *vp = imgp->vp;
	vattr *va = imgp->attr;
	thread *td = curthread;
	ucred *cred = td->td_ucred;
	if (int error = VOP_GETATTR(vp, va, cred, td))
		return error;
	if ((vp->v_mount->mnt_flag & MNT_NOEXEC) != 0 || (va->va_mode & 0111) == 0 ||
	    vp->v_type != VREG)
		return EACCES;
	if (va->va_size == 0)
		return ENOEXEC;
	if (int error = VOP_ACCESS(vp, VEXEC, cred, td))
		return error;
	if (vp->v_writecount != 0)
		return ETXTBSY;
	if (int error = VOP_OPEN(vp, FREAD, cred, td, -1))
		return error;
	if (int error = check_veriexec(imgp, 0, td)) {
		(void)VOP_CLOSE(vp, FREAD, cred, td);
		return error;
	}
	return 0;
}

// The last mapping of a file's object is gone: no program runs from it.
void vm_object_vnode_clear_text(vnode *vp);
void
vm_object_vnode_clear_text(vnode *vp)
{
	vp->v_vflag &= ~VV_TEXT;
}

namespace {

void
exec_vnode_init(void *)
{
	if (exec_source_lookup == nullptr)
		exec_source_lookup = exec_vnode_lookup;
}
SYSINIT(exec_vnode, SI_SUB_EXEC, SI_ORDER_ANY, exec_vnode_init, nullptr);

} // namespace

} // namespace kernel
