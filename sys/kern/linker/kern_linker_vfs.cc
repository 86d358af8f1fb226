// Module files from the file system: the linker's sources for kldload and
// the search path, read through the file's vnode with the loading thread's
// credentials.

#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/kernel.h"
#include "sys/linker_private.h"
#include "sys/malloc.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// Lets the linker read module files through vnodes. linker_vfs_init installs linker_vnode_open as
// the linker's open hook, and a successful open fills the caller's linker_source with a handle and
// the read and close functions that take it. The handle keeps the vnode open but unlocked, so each
// read locks it for its own duration. It also holds the opening thread, whose credentials serve
// later reads and the close.
struct linker_vnode {
	vnode *vp;
	thread *td;
};

int
linker_vnode_read(void *handle, uint64_t offset, void *buf, size_t len, size_t *resid)
{
	auto *lv = static_cast<linker_vnode *>(handle);
	// off_t is signed, so an offset above INT64_MAX would turn negative in the cast below.
	if (offset > uint64_t(INT64_MAX))
		return EINVAL;
	(void)vn_lock(lv->vp, LK_SHARED | LK_RETRY, lv->td);
	size_t left = 0;
	int error = vn_rdwr_inchunks(UIO_READ, lv->vp, buf, len, off_t(offset), UIO_SYSSPACE,
	    IO_NODELOCKED, lv->td->td_ucred, nullptr, &left, lv->td);
	(void)VOP_UNLOCK(lv->vp, 0, lv->td);
	*resid = left;
	return error;
}

void
linker_vnode_close(void *handle)
{
	auto *lv = static_cast<linker_vnode *>(handle);
	(void)vn_close(lv->vp, FREAD, lv->td->td_ucred, lv->td);
	free(lv, M_TEMP);
}

int
linker_vnode_open(const char *path, int, linker_source *src)
{
	thread *td = curthread;
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, td);
	int flags = FREAD;
	int error = vn_open(&nd, &flags, 0, -1);
	if (error != 0)
		return error;
	// Frees only the path buffer; the vnode stays open and locked for the attribute call.
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	vattr va;
	error = VOP_GETATTR(vp, &va, td->td_ucred, td);
	(void)VOP_UNLOCK(vp, 0, td);
	if (error != 0) {
		(void)vn_close(vp, FREAD, td->td_ucred, td);
		return error;
	}
	auto *lv = static_cast<linker_vnode *>(malloc(sizeof(linker_vnode), M_TEMP, M_WAITOK));
	lv->vp = vp;
	lv->td = td;
	src->handle = lv;
	src->read = linker_vnode_read;
	src->close = linker_vnode_close;
	src->regular = vp->v_type == VREG;
	src->mtime = va.va_mtime.tv_sec;
	src->size = uint64_t(va.va_size);
	return 0;
}

void
linker_vfs_init(void *)
{
	linker_source_open_hook = linker_vnode_open;
}

} // namespace

SYSINIT(linker_vfs, SI_SUB_KLD, SI_ORDER_ANY, linker_vfs_init, nullptr);

} // namespace kernel
