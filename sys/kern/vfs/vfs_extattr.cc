// The extended-attribute system calls: set, get, delete and list, each by
// descriptor, by path and by path without following a final symbolic
// link, and the file-system-wide control call. The file systems store
// the attributes; these calls find the vnode and frame the transfer.

#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"
#include "sys/vnode_work.h"

namespace kernel {

namespace {

// Each call copies the attribute name in, finds the vnode by path or descriptor, and runs one of
// the _vp workers on it. The set, get and delete calls go through a _common template that takes
// the finder as a parameter; the list calls have no name to copy and hand their worker straight to
// the finder. Workers lock the vnode themselves, and those that modify it also bracket the change
// with vn_start_write and vn_finished_write. Results reach the caller through td_retval, as a byte
// count or a size. extattrctl stands apart: it acts on a mount and juggles two vnodes.
constexpr int EXTATTR_MAXNAMELEN = 255;	// buffer size, with the NUL
// uio_resid is an int, so a larger request would not survive the conversion in user_uio.
constexpr size_t INT_LIMIT = 0x7fffffff;

int
copy_name(user_ptr<const char> uname, char *name)
{
	return copyinstr(uname, name, EXTATTR_MAXNAMELEN, nullptr);
}

// auio keeps a pointer to iov, so the caller must keep both alive until the transfer is over.
void
user_uio(uio *auio, iovec *iov, user_ptr<void> data, size_t nbytes, uio_rw rw, thread *td)
{
	iov->iov_base = data.raw();
	iov->iov_len = nbytes;
	*auio = uio{};
	auio->uio_iov = iov;
	auio->uio_iovcnt = 1;
	auio->uio_offset = 0;
	auio->uio_resid = int(nbytes);
	auio->uio_rw = rw;
	auio->uio_segflg = UIO_USERSPACE;
	auio->uio_td = td;
}

int
extattr_set_vp(vnode *vp, int attrnamespace, const char *attrname, user_ptr<void> data,
    size_t nbytes, thread *td)
{
	mount *mp;
	// Comes before the vnode lock, because it may sleep while the file system is suspended, and
	// sleeping with the vnode locked could block the very work the suspension waits for.
	int error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP);
	if (error != 0)
		return error;
	(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	if (nbytes > INT_LIMIT) {
		error = EINVAL;
	} else {
		iovec iov;
		uio auio;
		user_uio(&auio, &iov, data, nbytes, UIO_WRITE, td);
		error = VOP_SETEXTATTR(vp, attrnamespace, attrname, &auio, td->td_ucred, td);
		// Bytes taken by the file system: a request for 100 that leaves uio_resid at 40 returns
		// 60. It is stored even when the operation failed.
		td->td_retval[0] = register_t(nbytes) - auio.uio_resid;
	}
	(void)VOP_UNLOCK(vp, 0, td);
	vn_finished_write(mp);
	return error;
}

// get (attrname set) and list (attrname null) share one shape.
int
extattr_read_vp(vnode *vp, int attrnamespace, const char *attrname, user_ptr<void> data,
    size_t nbytes, thread *td)
{
	(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_READ);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error;
	// A null buffer asks for the size alone: the operation gets no uio and reports through size,
	// so a caller can learn how much room to provide. nbytes is ignored then.
	if (data != nullptr) {
		if (nbytes > INT_LIMIT) {
			error = EINVAL;
		} else {
			iovec iov;
			uio auio;
			user_uio(&auio, &iov, data, nbytes, UIO_READ, td);
			error = attrname != nullptr ?
			    VOP_GETEXTATTR(vp, attrnamespace, attrname, &auio, nullptr, td->td_ucred, td) :
			    VOP_LISTEXTATTR(vp, attrnamespace, &auio, nullptr, td->td_ucred, td);
			td->td_retval[0] = register_t(nbytes) - auio.uio_resid;
		}
	} else {
		size_t size = 0;
		error = attrname != nullptr ?
		    VOP_GETEXTATTR(vp, attrnamespace, attrname, nullptr, &size, td->td_ucred, td) :
		    VOP_LISTEXTATTR(vp, attrnamespace, nullptr, &size, td->td_ucred, td);
		td->td_retval[0] = register_t(size);
	}
	(void)VOP_UNLOCK(vp, 0, td);
	return error;
}

int
extattr_get_vp(vnode *vp, int attrnamespace, const char *attrname, user_ptr<void> data,
    size_t nbytes, thread *td)
{
	return extattr_read_vp(vp, attrnamespace, attrname, data, nbytes, td);
}

int
extattr_list_vp(vnode *vp, int attrnamespace, user_ptr<void> data, size_t nbytes, thread *td)
{
	// The null name is what selects VOP_LISTEXTATTR in extattr_read_vp.
	return extattr_read_vp(vp, attrnamespace, nullptr, data, nbytes, td);
}

int
extattr_delete_vp(vnode *vp, int attrnamespace, const char *attrname, thread *td)
{
	mount *mp;
	int error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP);
	if (error != 0)
		return error;
	(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	error = VOP_DELETEEXTATTR(vp, attrnamespace, attrname, td->td_ucred, td);
	// Some file systems have no delete operation and take a set with a null uio as the removal;
	// other errors are returned as they are.
	if (error == EOPNOTSUPP)
		error = VOP_SETEXTATTR(vp, attrnamespace, attrname, nullptr, td->td_ucred, td);
	(void)VOP_UNLOCK(vp, 0, td);
	vn_finished_write(mp);
	return error;
}

template <typename Find>
int
set_common(thread *td, user_ptr<const char> uname, int ns, user_ptr<void> data, size_t nbytes,
    Find find)
{
	// The name is copied before the vnode is looked up, so a bad name fails without touching the
	// file system. The buffer holds 254 characters and the NUL; a longer name gives ENAMETOOLONG.
	char name[EXTATTR_MAXNAMELEN];
	if (int error = copy_name(uname, name))
		return error;
	// The lambda refers to name on this stack frame, so find has to run it before returning and
	// must not keep it.
	return find([&](vnode *vp) { return extattr_set_vp(vp, ns, name, data, nbytes, td); });
}

template <typename Find>
int
get_common(thread *td, user_ptr<const char> uname, int ns, user_ptr<void> data, size_t nbytes,
    Find find)
{
	char name[EXTATTR_MAXNAMELEN];
	if (int error = copy_name(uname, name))
		return error;
	return find([&](vnode *vp) { return extattr_get_vp(vp, ns, name, data, nbytes, td); });
}

template <typename Find>
int
delete_common(thread *td, user_ptr<const char> uname, int ns, Find find)
{
	char name[EXTATTR_MAXNAMELEN];
	if (int error = copy_name(uname, name))
		return error;
	return find([&](vnode *vp) { return extattr_delete_vp(vp, ns, name, td); });
}

} // namespace

// The path finders of the _file and _link forms.
#define BY_FILE [&](auto work) { return vnode_work_on_path(td, uap->path, true, work); }
// Both macros pick up td and uap by name from the function they are used in; the flag says whether
// a final symbolic link is followed.
#define BY_LINK [&](auto work) { return vnode_work_on_path(td, uap->path, false, work); }

int
extattr_set_file(thread *td, extattr_set_file_args *uap)
{
	return set_common(td, uap->attrname, uap->attrnamespace, uap->data, uap->nbytes, BY_FILE);
}

int
extattr_set_link(thread *td, extattr_set_file_args *uap)
{
	return set_common(td, uap->attrname, uap->attrnamespace, uap->data, uap->nbytes, BY_LINK);
}

int
extattr_set_fd(thread *td, extattr_set_fd_args *uap)
{
	return set_common(td, uap->attrname, uap->attrnamespace, uap->data, uap->nbytes,
	    [&](auto work) { return vnode_work_on_fd(td, uap->fd, work); });
}

// Shares the argument structure of the set calls, so a change to its layout reaches the get and
// _link forms too.
int
extattr_get_file(thread *td, extattr_set_file_args *uap)
{
	return get_common(td, uap->attrname, uap->attrnamespace, uap->data, uap->nbytes, BY_FILE);
}

int
extattr_get_link(thread *td, extattr_set_file_args *uap)
{
	return get_common(td, uap->attrname, uap->attrnamespace, uap->data, uap->nbytes, BY_LINK);
}

int
extattr_get_fd(thread *td, extattr_set_fd_args *uap)
{
	return get_common(td, uap->attrname, uap->attrnamespace, uap->data, uap->nbytes,
	    [&](auto work) { return vnode_work_on_fd(td, uap->fd, work); });
}

int
extattr_delete_file(thread *td, extattr_delete_file_args *uap)
{
	return delete_common(td, uap->attrname, uap->attrnamespace, BY_FILE);
}

int
extattr_delete_link(thread *td, extattr_delete_file_args *uap)
{
	return delete_common(td, uap->attrname, uap->attrnamespace, BY_LINK);
}

int
extattr_delete_fd(thread *td, extattr_delete_fd_args *uap)
{
	return delete_common(td, uap->attrname, uap->attrnamespace,
	    [&](auto work) { return vnode_work_on_fd(td, uap->fd, work); });
}

// uap is captured by reference, which works because the lambda runs while this call is still
// active.
int
extattr_list_file(thread *td, extattr_list_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, true, [&](vnode *vp) {
		return extattr_list_vp(vp, uap->attrnamespace, uap->data, uap->nbytes, td);
	});
}

int
extattr_list_link(thread *td, extattr_list_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, false, [&](vnode *vp) {
		return extattr_list_vp(vp, uap->attrnamespace, uap->data, uap->nbytes, td);
	});
}

int
extattr_list_fd(thread *td, extattr_list_fd_args *uap)
{
	return vnode_work_on_fd(td, uap->fd, [&](vnode *vp) {
		return extattr_list_vp(vp, uap->attrnamespace, uap->data, uap->nbytes, td);
	});
}

// Runs a control command on the mount that holds path. The attribute name and the file name are
// optional and reach the operation as null when absent. The file's vnode is passed locked and
// referenced; the operation gives up the lock, this function the reference.
int
extattrctl(thread *td, extattrctl_args *uap)
{
	char attrname[EXTATTR_MAXNAMELEN];
	const char *name = nullptr;
	if (uap->attrname != nullptr) {
		if (int error = copy_name(uap->attrname, attrname))
			return error;
		name = attrname;
	}
	vnode *filename_vp = nullptr;
	// Zero makes the VFS_UNLOCK_GIANT calls below do nothing when no file name was given.
	int fnvfslocked = 0;
	if (uap->filename != nullptr) {
		nameidata fnd;
		NDINIT(&fnd, LOOKUP, FOLLOW | LOCKLEAF | MPSAFE, uap->filename, td);
		if (int error = namei(&fnd))
			return error;
		// Releases only the path buffer; the vnode stays locked and referenced for the operation.
		NDFREE(&fnd, NDF_ONLY_PNBUF);
		filename_vp = fnd.ni_vp;
		fnvfslocked = VFS_LOCK_GIANT(filename_vp->v_mount);
	}
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW | MPSAFE, uap->path, td);
	int error = namei(&nd);
	if (error != 0) {
		// The operation has not run yet, so the lock is still held here and vput must drop both
		// lock and reference, unlike the vrele on the normal path.
		if (filename_vp != nullptr)
			vput(filename_vp);
		VFS_UNLOCK_GIANT(fnvfslocked);
		return error;
	}
	NDFREE(&nd, NDF_ONLY_PNBUF);
	mount *mp = nd.ni_vp->v_mount;
	int vfslocked = VFS_LOCK_GIANT(mp);
	mount *wmp;
	error = vn_start_write(nd.ni_vp, &wmp, V_WAIT | PCATCH_SUSP);
	// Placed before the error check so that both outcomes drop the reference taken by namei.
	vrele(nd.ni_vp);
	if (error != 0) {
		if (filename_vp != nullptr)
			vput(filename_vp);
		VFS_UNLOCK_GIANT(vfslocked);
		VFS_UNLOCK_GIANT(fnvfslocked);
		return error;
	}
	// The operation unlocks the file-name vnode.
	error = mp->mnt_op->vfs_extattrctl(mp, uap->cmd, filename_vp, uap->attrnamespace, name, td);
	vn_finished_write(wmp);
	if (filename_vp != nullptr)
		vrele(filename_vp);
	VFS_UNLOCK_GIANT(vfslocked);
	VFS_UNLOCK_GIANT(fnvfslocked);
	return error;
}

} // namespace kernel
