// Where exec finds its files once a root file system is mounted: the path
// is looked up from the calling process, the file passes the checks every
// executable passes, and the activators read it through the vnode.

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

namespace kernel {

namespace {

struct vnode_source {
	exec_source src;
	vnode *vp;		// referenced, open for reading, unlocked
	ucred *cred;		// the credential the file was opened with
	bool text_was_set;	// the text flag was on before this exec
};

int
vnode_source_read(exec_source *src, uint64_t offset, void *dst, size_t len)
{
	auto *vs = reinterpret_cast<vnode_source *>(src);
	if (offset > src->size || len > src->size - offset)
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
	if (!vs->text_was_set) {
		(void)vn_lock(vs->vp, LK_EXCLUSIVE | LK_RETRY, td);
		vs->vp->v_vflag &= ~VV_TEXT;
		(void)VOP_UNLOCK(vs->vp, 0, td);
	}
	(void)vn_close(vs->vp, FREAD, vs->cred, td);
	crfree(vs->cred);
	free(vs, M_TEMP);
}

// The file checks of an executable, on the locked vnode: 0, or the error
// the exec fails with. On success the vnode is open for reading.
int
check_executable(vnode *vp, const vattr &va, ucred *cred, thread *td)
{
	if ((vp->v_mount->mnt_flag & MNT_NOEXEC) != 0 || (va.va_mode & 0111) == 0 ||
	    vp->v_type != VREG)
		return EACCES;
	if (va.va_size == 0)
		return ENOEXEC;
	if (int error = VOP_ACCESS(vp, VEXEC, cred, td))
		return error;
	if (vp->v_writecount != 0)
		return ETXTBSY;
	return VOP_OPEN(vp, FREAD, cred, td, -1);
}

int
exec_vnode_lookup(const char *path, exec_source **srcp)
{
	thread *td = curthread;
	ucred *cred = td->td_ucred;
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW | LOCKLEAF, UIO_SYSSPACE, path, td);
	if (int error = namei(&nd))
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	vattr va;
	int error = VOP_GETATTR(vp, &va, cred, td);
	if (error == 0)
		error = check_executable(vp, va, cred, td);
	if (error != 0) {
		vput(vp);
		return error;
	}
	auto *vs = static_cast<vnode_source *>(malloc(sizeof(vnode_source), M_TEMP,
	    M_WAITOK | M_ZERO));
	vs->src.size = va.va_size;
	vs->src.read = vnode_source_read;
	vs->src.release = vnode_source_release;
	vs->vp = vp;
	vs->cred = crhold(cred);
	vs->text_was_set = (vp->v_vflag & VV_TEXT) != 0;
	vp->v_vflag |= VV_TEXT;
	(void)VOP_UNLOCK(vp, 0, td);
	*srcp = &vs->src;
	return 0;
}

void
exec_vnode_init(void *)
{
	if (exec_source_lookup == nullptr)
		exec_source_lookup = exec_vnode_lookup;
}
SYSINIT(exec_vnode, SI_SUB_EXEC, SI_ORDER_ANY, exec_vnode_init, nullptr);

} // namespace

} // namespace kernel
