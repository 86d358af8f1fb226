// The ACL system calls: get, set, delete and check the ACL of a file named
// by path (the final symbolic link followed or not) or by descriptor. The
// file system's ACL operations do the work and validate the list.

#include "sys/acl.h"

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

// Each system call hands a path or descriptor to a lookup helper together with a lambda, which
// runs one of four vnode routines on the vnode found. Set and check work on a kernel copy of the
// caller's list; get fills such a copy and copies it out. Set and delete meet in vacl_replace,
// which brackets the change as a file-system write and locks the vnode exclusively.
int
vacl_get_acl(thread *td, vnode *vp, int type, user_ptr<acl> aclp)
{
	acl inkernelacl;
	(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = VOP_GETACL(vp, type, &inkernelacl, td->td_ucred, td);
	(void)VOP_UNLOCK(vp, 0, td);
	// Done after the unlock, so a fault on the user's page is not taken with the vnode locked.
	// When VOP_GETACL fails, the user's buffer stays untouched.
	if (error == 0)
		error = copyout(&inkernelacl, aclp, sizeof(inkernelacl));
	return error;
}

namespace {

// Set (kacl given) and delete (kacl null) share the write bracket.
int
vacl_replace(thread *td, vnode *vp, int type, acl *kacl)
{
	mount *mp;
	// Comes before the vnode lock because it may sleep while the file system is suspended, and a
	// sleeper must not keep others off the vnode. On failure nothing is held yet, so a plain
	// return is enough.
	int error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP);
	if (error != 0)
		return error;
	(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// The error is kept rather than returned at once: the unlock and vn_finished_write must follow
	// on failure too.
	error = VOP_SETACL(vp, type, kacl, td->td_ucred, td);
	(void)VOP_UNLOCK(vp, 0, td);
	vn_finished_write(mp);
	return error;
}

} // namespace

int
vacl_set_acl(thread *td, vnode *vp, int type, user_ptr<const acl> aclp)
{
	acl inkernelacl;
	// Copied in before vacl_replace starts the write, so a bad pointer fails with nothing to undo.
	if (int error = copyin(aclp, &inkernelacl, sizeof(inkernelacl)))
		return error;
	return vacl_replace(td, vp, type, &inkernelacl);
}

int
vacl_delete(thread *td, vnode *vp, int type)
{
	return vacl_replace(td, vp, type, nullptr);
}

// Changes nothing, so unlike vacl_set_acl it opens no write bracket, and it takes no vnode lock
// around the call.
int
vacl_aclcheck(thread *td, vnode *vp, int type, user_ptr<const acl> aclp)
{
	acl inkernelacl;
	if (int error = copyin(aclp, &inkernelacl, sizeof(inkernelacl)))
		return error;
	return VOP_ACLCHECK(vp, type, &inkernelacl, td->td_ucred, td);
}

int
__acl_get_file(thread *td, __acl_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, true,
	    [&](vnode *vp) { return vacl_get_acl(td, vp, uap->type, uap->aclp); });
}

int
__acl_get_link(thread *td, __acl_file_args *uap)
{
	// With false, a path naming a link L to file F yields the ACL of L; __acl_get_file would yield
	// that of F.
	return vnode_work_on_path(td, uap->path, false,
	    [&](vnode *vp) { return vacl_get_acl(td, vp, uap->type, uap->aclp); });
}

int
__acl_get_fd(thread *td, __acl_fd_args *uap)
{
	return vnode_work_on_fd(td, uap->filedes,
	    [&](vnode *vp) { return vacl_get_acl(td, vp, uap->type, uap->aclp); });
}

int
__acl_set_file(thread *td, __acl_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, true,
	    [&](vnode *vp) { return vacl_set_acl(td, vp, uap->type, uap->aclp); });
}

int
__acl_set_link(thread *td, __acl_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, false,
	    [&](vnode *vp) { return vacl_set_acl(td, vp, uap->type, uap->aclp); });
}

int
__acl_set_fd(thread *td, __acl_fd_args *uap)
{
	return vnode_work_on_fd(td, uap->filedes,
	    [&](vnode *vp) { return vacl_set_acl(td, vp, uap->type, uap->aclp); });
}

int
__acl_delete_file(thread *td, __acl_delete_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, true,
	    [&](vnode *vp) { return vacl_delete(td, vp, uap->type); });
}

int
__acl_delete_link(thread *td, __acl_delete_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, false,
	    [&](vnode *vp) { return vacl_delete(td, vp, uap->type); });
}

int
__acl_delete_fd(thread *td, __acl_delete_fd_args *uap)
{
	return vnode_work_on_fd(td, uap->filedes,
	    [&](vnode *vp) { return vacl_delete(td, vp, uap->type); });
}

int
__acl_aclcheck_file(thread *td, __acl_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, true,
	    [&](vnode *vp) { return vacl_aclcheck(td, vp, uap->type, uap->aclp); });
}

int
__acl_aclcheck_link(thread *td, __acl_file_args *uap)
{
	return vnode_work_on_path(td, uap->path, false,
	    [&](vnode *vp) { return vacl_aclcheck(td, vp, uap->type, uap->aclp); });
}

// Returns 0 when the list passes the check for this file and type, otherwise an error number.
int
__acl_aclcheck_fd(thread *td, __acl_fd_args *uap)
{
	return vnode_work_on_fd(td, uap->filedes,
	    [&](vnode *vp) { return vacl_aclcheck(td, vp, uap->type, uap->aclp); });
}

} // namespace kernel
