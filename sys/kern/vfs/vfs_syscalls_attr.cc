// The attribute system calls: access checks, the stat family, pathconf,
// readlink, and the changes of flags, mode, owner, times and size, by
// path (following a final symbolic link or not) or by descriptor, and
// fsync. One worker per change acts on an unlocked vnode.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/libkern.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

// The calls here turn a path or a descriptor into a referenced vnode, run a small worker on it and
// drop it again; on_path and on_fd own that part and the Giant bracket around it. Changes pass
// through locked_write, which opens the write bracket before it locks the vnode, so their workers
// must be handed an unlocked one. Queries ask the lookup for LOCKLEAF instead and find the vnode
// already locked. Several system-call entries just unwrap their arguments for a kern_ function,
// whose segment argument says whether a pointer is a user or a kernel address.
int p1003_1b_asynchronous_io;
SYSCTL_INT(_p1003_1b, OID_AUTO, asynchronous_io, CTLFLAG_RD, &p1003_1b_asynchronous_io, 0, "");

constexpr int PC_ASYNC_IO = 53;
// The two sets differ in FOLLOW alone, which decides whether a final symbolic link or its target
// is acted on. Both carry MPSAFE, and on_path takes Giant itself according to the vnode's mount.
constexpr u_long FOLLOW_FLAGS = FOLLOW | MPSAFE;
constexpr u_long NOFOLLOW_FLAGS = MPSAFE;

// Runs a worker on the vnode of a path (locked with LOCKLEAF, unlocked
// otherwise), then drops it.
template <typename Work>
int
on_path(thread *td, const char *path, int pathseg, u_long flags, Work work)
{
	vnode *vp;
	int error = namei_vnode(td, path, pathseg, flags, &vp);
	if (error != 0)
		return error;
	// The mount is known only after the lookup. Giant stays held past the release below, because
	// dropping a last reference can call into the file system.
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	error = work(vp);
	// The release has to match the lookup: vput unlocks and drops, while vrele expects an unlocked
	// vnode. A worker run with LOCKLEAF must therefore return with the vnode still locked.
	if (flags & LOCKLEAF)
		vput(vp);
	else
		vrele(vp);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

// The same for the vnode of a descriptor.
template <typename Work>
int
on_fd(thread *td, int fd, Work work)
{
	file *fp;
	// On success getvnode has taken a reference on the file, which keeps f_vnode valid while the
	// worker runs; fdrop below gives it back whatever the worker returned.
	int error = getvnode(td->td_proc->p_fd, fd, &fp);
	if (error != 0)
		return error;
	int vfslocked = VFS_LOCK_GIANT(fp->f_vnode->v_mount);
	error = work(fp->f_vnode, fp);
	fdrop(fp, td);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

// Runs a worker on the vnode locked inside a write bracket (with a write
// lease when lease), then unlocks it.
template <typename Work>
int
locked_write(thread *td, vnode *vp, bool lease, Work work)
{
	mount *mp;
	// This may sleep while the file system is suspended, so it comes before the vnode lock: a
	// sleeper holding that lock could block the very work the suspension waits for. A signal can
	// end the wait, and then nothing has been locked or started.
	int error = vn_start_write(vp, &mp, V_WAIT | PCATCH_SUSP);
	if (error != 0)
		return error;
	if (lease)
		(void)VOP_LEASE(vp, td, td->td_ucred, LEASE_WRITE);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// The worker's error is kept while the lock and the write bracket are undone in reverse order,
	// so a worker can return early without any cleanup.
	error = work();
	(void)VOP_UNLOCK(vp, 0, td);
	vn_finished_write(mp);
	return error;
}

// Sets the attributes; the common tail of the change workers.
int
set_attrs(thread *td, vnode *vp, vattr *va)
{
	// The change is made with the thread's own credentials, unlike set_size, which is told whose
	// to use.
	return locked_write(td, vp, true, [&] { return VOP_SETATTR(vp, va, td->td_ucred, td); });
}

// A change of size, refused on a directory or a file that is being run.
int
set_size(thread *td, vnode *vp, off_t length, ucred *cred, bool check_access)
{
	return locked_write(td, vp, true, [&]() -> int {
		// The type is tested under the vnode lock and ahead of the other checks, so a directory
		// yields EISDIR whatever its permissions are.
		if (vp->v_type == VDIR)
			return EISDIR;
		int error = vn_writechk(vp);
		// A truncate by path asks for write permission here. The descriptor form passes false,
		// since do_ftruncate has already required FWRITE, a right settled when the file was
		// opened.
		if (error == 0 && check_access)
			error = VOP_ACCESS(vp, VWRITE, td->td_ucred, td);
		if (error != 0)
			return error;
		vattr va;
		// vattr_null marks every attribute as not to be changed, so the size set next is the one
		// thing the file system is asked to alter.
		vattr_null(&va);
		va.va_size = uint64_t(length);
		return VOP_SETATTR(vp, &va, cred, td);
	});
}

int
setfflags(thread *td, vnode *vp, int flags)
{
	// Flags on a device node need the superuser even when the caller owns the node; for other
	// types the decision is left to VOP_SETATTR.
	if ((vp->v_type == VCHR || vp->v_type == VBLK) && suser_cred(td->td_ucred, 0) != 0)
		return EPERM;
	vattr va;
	vattr_null(&va);
	va.va_flags = uint32_t(flags);
	return set_attrs(td, vp, &va);
}

int
setfmode(thread *td, vnode *vp, int mode)
{
	vattr va;
	vattr_null(&va);
	// Keeps the nine permission bits and the set-user-id, set-group-id and sticky bits. File type
	// bits in a mode copied from a stat are dropped: 0100644 becomes 0644.
	va.va_mode = uint16_t(mode & 0xfff);
	return set_attrs(td, vp, &va);
}

int
setfown(thread *td, vnode *vp, uid_t uid, gid_t gid)
{
	vattr va;
	vattr_null(&va);
	// An id of -1 equals the value vattr_null stores for no change, so chown(path, -1, 20) alters
	// the group and leaves the owner as it was.
	va.va_uid = uid;
	va.va_gid = gid;
	return set_attrs(td, vp, &va);
}

int
getutimes(const timeval *usrtvp, int tvpseg, timespec *tsp)
{
	timeval tv[2];
	// No times given means now: one clock reading serves both entries, so access and modification
	// time come out identical. The callers also pass this case on as nullflag.
	if (usrtvp == nullptr) {
		microtime(&tv[0]);
		tsp[0].tv_sec = tv[0].tv_sec;
		tsp[0].tv_nsec = tv[0].tv_usec * 1000;
		tsp[1] = tsp[0];
		return 0;
	}
	// Kernel callers hand in a kernel address, which is copied directly; a user address goes
	// through copyin, whose failure is returned before tsp is written.
	if (tvpseg == UIO_SYSSPACE) {
		bcopy(usrtvp, tv, sizeof(tv));
	} else if (int error = copyin(user_ptr<const timeval>::from_raw(usrtvp), tv, sizeof(tv))) {
		return error;
	}
	for (int i = 0; i < 2; i++) {
		// Microseconds must lie in 0 to 999999, which keeps the product below one second: 250000
		// becomes 250000000 ns. A bad second entry fails the call after tsp[0] was filled, so the
		// callers discard the array on an error.
		if (tv[i].tv_usec < 0 || tv[i].tv_usec >= 1000000)
			return EINVAL;
		tsp[i].tv_sec = tv[i].tv_sec;
		tsp[i].tv_nsec = tv[i].tv_usec * 1000;
	}
	return 0;
}

bool
ts_before(const timespec &a, const timespec &b)
{
	return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

int
setutimes(thread *td, vnode *vp, const timespec *ts, int numtimes, bool nullflag)
{
	return locked_write(td, vp, true, [&] {
		bool setbirthtime = false;
		vattr va;
		// A modification time earlier than the birth time pulls the birth time back with it, so a
		// file is not younger than its contents. If the attributes can't be read, the birth time
		// is just left alone. For example, a birth time of 1000 s and a new mtime of 900 s make
		// both 900 s.
		if (numtimes < 3 && VOP_GETATTR(vp, &va, td->td_ucred, td) == 0 &&
		    ts_before(ts[1], va.va_birthtime))
			setbirthtime = true;
		// The structure was just filled by VOP_GETATTR and must be reset, or the old owner, mode
		// and size would be sent back as changes.
		vattr_null(&va);
		va.va_atime = ts[0];
		va.va_mtime = ts[1];
		if (setbirthtime)
			va.va_birthtime = ts[1];
		// ts[2] is read only when the caller says it supplied three times; the callers here pass
		// two.
		if (numtimes > 2)
			va.va_birthtime = ts[2];
		// Lets the file system tell "set to now" from explicit times, as the former is commonly
		// allowed to anyone who may write the file and the latter to its owner.
		if (nullflag)
			va.va_vaflags |= VA_UTIMES_NULL;
		return VOP_SETATTR(vp, &va, td->td_ucred, td);
	});
}

int
stat_path(thread *td, const char *path, int pathseg, u_long flags, struct stat *sbp)
{
	// Reading attributes needs no exclusive lock, so a shared one is asked for. LOCKLEAF also
	// makes on_path release the vnode with vput.
	return on_path(td, path, pathseg, flags | LOCKSHARED | LOCKLEAF,
	    [&](vnode *vp) { return vn_stat(vp, sbp, td->td_ucred, nullptr, td); });
}

// A stat by path, copied out in the caller's layout (cvt from the
// current one).
template <typename Out, typename Cvt>
int
stat_out(thread *td, const char *path, u_long flags, user_ptr<Out> ub, Cvt cvt)
{
	struct stat sb;
	// The vnode is already released when this returns, so the later copy to user space, which can
	// fault and sleep, runs without its lock.
	int error = stat_path(td, path, UIO_USERSPACE, flags, &sb);
	if (error != 0)
		return error;
	Out out;
	cvt(&sb, &out);
	return copyout(&out, ub, sizeof(out));
}

void
same_stat(const struct stat *sb, struct stat *out)
{
	*out = *sb;
}

int
utimes_path(thread *td, const char *path, int pathseg, u_long flags, const timeval *tptr,
    int tptrseg)
{
	timespec ts[2];
	// The times are fetched and checked before the lookup, so a bad pointer or value is reported
	// ahead of a missing path, and no vnode is held during the copyin.
	int error = getutimes(tptr, tptrseg, ts);
	if (error != 0)
		return error;
	return on_path(td, path, pathseg, flags,
	    [&](vnode *vp) { return setutimes(td, vp, ts, 2, tptr == nullptr); });
}

int
do_ftruncate(thread *td, int fd, off_t length)
{
	if (length < 0)
		return EINVAL;
	return on_fd(td, fd, [&](vnode *vp, file *fp) -> int {
		// A descriptor not open for writing gives EINVAL rather than EBADF. The size is then set
		// with the credentials the file was opened with, not the thread's present ones.
		if ((fp->f_flag & FWRITE) == 0)
			return EINVAL;
		return set_size(td, vp, length, fp->f_cred, false);
	});
}

} // namespace

int
vn_access(vnode *vp, int user_flags, ucred *cred, thread *td)
{
	// Zero asks merely whether the file exists, which the successful lookup has already answered.
	if (user_flags == 0)
		return 0;
	// The three request bits shift up six places onto the owner's permission bits: 5, read and
	// execute, becomes 320, that is 256 + 64. Higher bits in the request are ignored.
	int flags = (user_flags & 7) * 64;	// read, write, execute: VREAD, VWRITE, VEXEC
	// Permission bits alone don't settle writing: vn_writechk also refuses, for instance, a file
	// whose text is being executed.
	if (flags & VWRITE) {
		if (int error = vn_writechk(vp))
			return error;
	}
	return VOP_ACCESS(vp, flags, cred, td);
}

int
kern_access(thread *td, const char *path, int pathseg, int flags)
{
	ucred *cred = td->td_ucred;
	// The check is made as the real user and group. A copy is changed because the original
	// credentials may be shared with other threads and processes.
	ucred *tmpcred = crdup(cred);
	tmpcred->cr_uid = cred->cr_ruid;
	tmpcred->cr_groups[0] = cred->cr_rgid;
	// The lookup runs under the copy too, so directories on the way are searched with the real
	// ids. Every path from here must reach the restore below.
	td->td_ucred = tmpcred;
	int error = on_path(td, path, pathseg, FOLLOW_FLAGS | LOCKLEAF,
	    [&](vnode *vp) { return vn_access(vp, flags, tmpcred, td); });
	// The thread gets its own credentials back before the copy is freed, so td_ucred does not
	// point at released memory.
	td->td_ucred = cred;
	crfree(tmpcred);
	return error;
}

int
access(thread *td, access_args *uap)
{
	return kern_access(td, uap->path.raw(), UIO_USERSPACE, uap->flags);
}

int
eaccess(thread *td, access_args *uap)
{
	// Unlike kern_access, this leaves td_ucred alone and so answers for the effective ids.
	return on_path(td, uap->path.raw(), UIO_USERSPACE, FOLLOW_FLAGS | LOCKLEAF,
	    [&](vnode *vp) { return vn_access(vp, uap->flags, td->td_ucred, td); });
}

int
kern_stat(thread *td, const char *path, int pathseg, struct stat *sbp)
{
	return stat_path(td, path, pathseg, FOLLOW_FLAGS, sbp);
}

int
kern_lstat(thread *td, const char *path, int pathseg, struct stat *sbp)
{
	return stat_path(td, path, pathseg, NOFOLLOW_FLAGS, sbp);
}

int
stat(thread *td, stat_args *uap)
{
	return stat_out(td, uap->path.raw(), FOLLOW_FLAGS, uap->ub, same_stat);
}

int
lstat(thread *td, stat_args *uap)
{
	return stat_out(td, uap->path.raw(), NOFOLLOW_FLAGS, uap->ub, same_stat);
}

int
ostat(thread *td, ostat_args *uap)
{
	return stat_out(td, uap->path.raw(), FOLLOW_FLAGS, uap->ub, cvtstat);
}

int
olstat(thread *td, ostat_args *uap)
{
	return stat_out(td, uap->path.raw(), NOFOLLOW_FLAGS, uap->ub, cvtstat);
}

int
nstat(thread *td, nstat_args *uap)
{
	return stat_out(td, uap->path.raw(), FOLLOW_FLAGS, uap->ub, cvtnstat);
}

int
nlstat(thread *td, nstat_args *uap)
{
	return stat_out(td, uap->path.raw(), NOFOLLOW_FLAGS, uap->ub, cvtnstat);
}

int
kern_pathconf(thread *td, const char *path, int pathseg, int name)
{
	return on_path(td, path, pathseg, FOLLOW_FLAGS | LOCKLEAF, [&](vnode *vp) {
		// One name is answered from the sysctl variable without asking the file system; the lookup
		// still has to succeed first.
		if (name != PC_ASYNC_IO)
			return VOP_PATHCONF(vp, name, &td->td_retval[0]);
		td->td_retval[0] = p1003_1b_asynchronous_io;
		return 0;
	});
}

int
pathconf(thread *td, pathconf_args *uap)
{
	return kern_pathconf(td, uap->path.raw(), UIO_USERSPACE, uap->name);
}

int
kern_readlink(thread *td, const char *path, int pathseg, char *buf, int bufseg, int count)
{
	if (count < 0)
		return EINVAL;
	return on_path(td, path, pathseg, NOFOLLOW_FLAGS | LOCKLEAF, [&](vnode *vp) -> int {
		if (vp->v_type != VLNK)
			return EINVAL;
		// The uio starts at offset 0 and covers the whole buffer. The negative count refused above
		// would have become a huge size_t here.
		iovec aiov{buf, size_t(count)};
		uio auio = buffer_uio(&aiov, 0, uio_seg(bufseg), UIO_READ, td);
		int error = VOP_READLINK(vp, &auio, td->td_ucred);
		// The result is the number of bytes stored: with a count of 100 and a 12-byte target, 88
		// remain and 12 is returned. No terminating NUL is added here, and a longer target is cut
		// at count.
		td->td_retval[0] = count - auio.uio_resid;
		return error;
	});
}

int
readlink(thread *td, readlink_args *uap)
{
	return kern_readlink(td, uap->path.raw(), UIO_USERSPACE, uap->buf.raw(), UIO_USERSPACE,
	    uap->count);
}

int
chflags(thread *td, chflags_args *uap)
{
	return on_path(td, uap->path.raw(), UIO_USERSPACE, FOLLOW_FLAGS,
	    [&](vnode *vp) { return setfflags(td, vp, uap->flags); });
}

int
lchflags(thread *td, chflags_args *uap)
{
	return on_path(td, uap->path.raw(), UIO_USERSPACE, NOFOLLOW_FLAGS,
	    [&](vnode *vp) { return setfflags(td, vp, uap->flags); });
}

int
fchflags(thread *td, fchflags_args *uap)
{
	return on_fd(td, uap->fd, [&](vnode *vp, file *) -> int { return setfflags(td, vp, uap->flags); });
}

int
kern_chmod(thread *td, const char *path, int pathseg, int mode)
{
	return on_path(td, path, pathseg, FOLLOW_FLAGS,
	    [&](vnode *vp) { return setfmode(td, vp, mode); });
}

int chmod(thread *td, chmod_args *uap) { return kern_chmod(td, uap->path.raw(), UIO_USERSPACE, uap->mode); }

int
lchmod(thread *td, chmod_args *uap)
{
	return on_path(td, uap->path.raw(), UIO_USERSPACE, NOFOLLOW_FLAGS,
	    [&](vnode *vp) { return setfmode(td, vp, uap->mode); });
}

int
fchmod(thread *td, fchmod_args *uap)
{
	return on_fd(td, uap->fd, [&](vnode *vp, file *) -> int { return setfmode(td, vp, uap->mode); });
}

int
kern_chown(thread *td, const char *path, int pathseg, int uid, int gid)
{
	// The ids arrive as int, and the casts turn -1 into the unsigned value that setfown passes on
	// as no change.
	return on_path(td, path, pathseg, FOLLOW_FLAGS,
	    [&](vnode *vp) { return setfown(td, vp, uid_t(uid), gid_t(gid)); });
}

int
kern_lchown(thread *td, const char *path, int pathseg, int uid, int gid)
{
	return on_path(td, path, pathseg, NOFOLLOW_FLAGS,
	    [&](vnode *vp) { return setfown(td, vp, uid_t(uid), gid_t(gid)); });
}

int chown(thread *td, chown_args *uap)
{
	return kern_chown(td, uap->path.raw(), UIO_USERSPACE, uap->uid, uap->gid);
}
int lchown(thread *td, chown_args *uap)
{
	return kern_lchown(td, uap->path.raw(), UIO_USERSPACE, uap->uid, uap->gid);
}

int
fchown(thread *td, fchown_args *uap)
{
	return on_fd(td, uap->fd, [&](vnode *vp, file *) -> int {
		return setfown(td, vp, uid_t(uap->uid), gid_t(uap->gid));
	});
}

int
kern_utimes(thread *td, const char *path, int pathseg, const timeval *tptr, int tptrseg)
{
	return utimes_path(td, path, pathseg, FOLLOW_FLAGS, tptr, tptrseg);
}

int
kern_lutimes(thread *td, const char *path, int pathseg, const timeval *tptr, int tptrseg)
{
	return utimes_path(td, path, pathseg, NOFOLLOW_FLAGS, tptr, tptrseg);
}

int
kern_futimes(thread *td, int fd, const timeval *tptr, int tptrseg)
{
	timespec ts[2];
	int error = getutimes(tptr, tptrseg, ts);
	if (error != 0)
		return error;
	return on_fd(td, fd,
	    [&](vnode *vp, file *) { return setutimes(td, vp, ts, 2, tptr == nullptr); });
}

int utimes(thread *td, utimes_args *uap)
{
	return kern_utimes(td, uap->path.raw(), UIO_USERSPACE, uap->tptr.raw(), UIO_USERSPACE);
}
int lutimes(thread *td, utimes_args *uap)
{
	return kern_lutimes(td, uap->path.raw(), UIO_USERSPACE, uap->tptr.raw(), UIO_USERSPACE);
}
int futimes(thread *td, futimes_args *uap)
{
	return kern_futimes(td, uap->fd, uap->tptr.raw(), UIO_USERSPACE);
}

int
kern_truncate(thread *td, const char *path, int pathseg, off_t length)
{
	if (length < 0)
		return EINVAL;
	return on_path(td, path, pathseg, FOLLOW_FLAGS,
	    [&](vnode *vp) { return set_size(td, vp, length, td->td_ucred, true); });
}

int truncate(thread *td, truncate_args *uap)
{
	return kern_truncate(td, uap->path.raw(), UIO_USERSPACE, uap->length);
}
int otruncate(thread *td, otruncate_args *uap)
{
	return kern_truncate(td, uap->path.raw(), UIO_USERSPACE, off_t(uap->length));
}
int ftruncate(thread *td, ftruncate_args *uap) { return do_ftruncate(td, uap->fd, uap->length); }
int oftruncate(thread *td, oftruncate_args *uap) { return do_ftruncate(td, uap->fd, off_t(uap->length)); }

int
fsync(thread *td, fd_args *uap)
{
	return on_fd(td, uap->fd, [&](vnode *vp, file *) -> int {
		return locked_write(td, vp, false, [&] {
			// Pages written through mappings reach the buffers first.
			if (auto *obj = static_cast<vm_object_t>(vp->v_bufobj.bo_object)) {
				// The page cleaning needs the object's lock. The range 0, 0 means the whole
				// object, and OBJPC_SYNC waits for the writes, so VOP_FSYNC below finds the data
				// already handed over.
				VM_OBJECT_LOCK(obj);
				vm_object_page_clean(obj, 0, 0, OBJPC_SYNC);
				VM_OBJECT_UNLOCK(obj);
			}
			return VOP_FSYNC(vp, MNT_WAIT, td);
		});
	});
}

} // namespace kernel
