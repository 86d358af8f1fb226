// The calls on a process's directories and on directory descriptors: the
// current and root directories, the creation mask, directory reading,
// seeking and revoke; and getvnode, which every descriptor-based
// file-system call uses.

#include "kern/vfs/vfs_namei_vnode.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/fs_syscalls.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"
#include "sys/vfs_giant.h"
#include "sys/vnode.h"

namespace kernel {

// The filedesc owns a reference on each of its directories, and the calls here swap those pointers
// under its lock and drop the old vnode after unlocking, since a release may sleep. Changing
// directory runs in steps: look up and lock the vnode, check it with change_dir, then let
// take_cdir either install it or drop it. The reading calls go through readable_dir and
// read_entries, which take the position from the open file and store it back. Descriptor calls in
// this and other files rely on getvnode for a referenced file. The variable selects how strict
// change_root is about open directories: 0 refuses them always, 1 only when the process already
// has a root other than rootvnode, and other values skip the test.
int chroot_allow_open_directories = 1;
SYSCTL_INT(_kern, OID_AUTO, chroot_allow_open_directories, CTLFLAG_RW,
    &chroot_allow_open_directories, 0, "");

// Path lookups start at the process's own directories, or at the global
// root while it has none. Weak: a test may put its own directories in.
[[gnu::weak]] void
proc_lookup_dirs(proc *p, vnode **cdir, vnode **rdir, vnode **jdir)
{
	// Without a filedesc none of the outputs is touched, so the caller must have set its defaults
	// beforehand. The jail directory, unlike the other two, is stored even when it is null.
	filedesc *fdp = p->p_fd;
	if (fdp == nullptr)
		return;
	if (fdp->fd_cdir != nullptr)
		*cdir = fdp->fd_cdir;
	if (fdp->fd_rdir != nullptr)
		*rdir = fdp->fd_rdir;
	*jdir = fdp->fd_jdir;
}

// Returns the file with a reference the caller must fdrop, or null in *fpp with an error: EBADF
// for a descriptor that is out of range or closed, EINVAL for a file without a vnode.
int
getvnode(filedesc *fdp, int fd, file **fpp)
{
	*fpp = nullptr;
	if (fdp == nullptr)
		return EBADF;
	// The reference is taken before the table is unlocked; otherwise another thread could close
	// the descriptor and free the file in between.
	FILEDESC_LOCK_FAST(fdp);
	file *fp = (fd >= 0 && fd < fdp->fd_nfiles) ? fdp->fd_ofiles[fd] : nullptr;
	int error = 0;
	if (fp == nullptr)
		error = EBADF;
	else if (fp->f_vnode == nullptr)
		error = EINVAL;
	else
		fhold(fp);
	FILEDESC_UNLOCK_FAST(fdp);
	if (error == 0)
		*fpp = fp;
	return error;
}

namespace {

constexpr u_long FOLLOW_LOCKED = FOLLOW | LOCKLEAF | MPSAFE;
constexpr int REVOKEALL = 0x1;
// All ones shifted right by one, the largest signed 64-bit offset; lseek compares against it
// before adding.
constexpr int64_t OFF_MAX = int64_t(~uint64_t(0) >> 1);

// Drops a vnode under the Giant rule of its own mount.
void
vrele_giant(vnode *vp)
{
	if (vp == nullptr)
		return;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	vrele(vp);
	VFS_UNLOCK_GIANT(vfslocked);
}

// Installs vp (referenced by the caller) as the current directory.
void
set_cdir(thread *td, vnode *vp)
{
	filedesc *fdp = td->td_proc->p_fd;
	FILEDESC_LOCK_FAST(fdp);
	// The caller's reference on vp passes to the table, and the table's reference on the old
	// directory passes to this function, which drops it once the lock is gone.
	vnode *old = fdp->fd_cdir;
	fdp->fd_cdir = vp;
	FILEDESC_UNLOCK_FAST(fdp);
	vrele_giant(old);
}

int
chroot_refuse_vdir_fds(filedesc *fdp)
{
	// The caller holds the filedesc lock, so the table can't change during the scan. One open
	// directory is enough to refuse, as it could lead back outside the new root.
	for (int fd = 0; fd < fdp->fd_nfiles; fd++) {
		file *fp = fdp->fd_ofiles[fd];
		if (fp != nullptr && fp->f_type == DTYPE_VNODE && fp->f_vnode != nullptr &&
		    fp->f_vnode->v_type == VDIR)
			return EPERM;
	}
	return 0;
}

} // namespace

int
change_dir(vnode *vp, thread *td)
{
	if (vp->v_type != VDIR)
		return ENOTDIR;
	// Search permission is what a current or root directory needs, not read permission. The vnode
	// must be locked here, and it stays locked on return.
	return VOP_ACCESS(vp, VEXEC, td->td_ucred, td);
}

int
change_root(vnode *vp, thread *td)
{
	filedesc *fdp = td->td_proc->p_fd;
	FILEDESC_LOCK_FAST(fdp);
	if (chroot_allow_open_directories == 0 ||
	    (chroot_allow_open_directories == 1 && fdp->fd_rdir != nullptr &&
	    fdp->fd_rdir != rootvnode)) {
		if (int error = chroot_refuse_vdir_fds(fdp)) {
			FILEDESC_UNLOCK_FAST(fdp);
			return error;
		}
	}
	vnode *old = fdp->fd_rdir;
	fdp->fd_rdir = vp;
	// The table takes a reference of its own, so the caller still has to drop the one it came
	// with.
	vref(vp);
	// The first chroot also sets the jail directory, with a second reference because the two
	// pointers are released separately. Later chroots leave it in place.
	if (fdp->fd_jdir == nullptr) {
		fdp->fd_jdir = vp;
		vref(vp);
	}
	FILEDESC_UNLOCK_FAST(fdp);
	vrele_giant(old);
	return 0;
}

namespace {

// The end of a change of directory: the locked vnode becomes the current
// directory, or is dropped on an error.
int
take_cdir(thread *td, vnode *vp, int vfslocked, int error)
{
	// Expects vp locked and referenced and Giant held as vfslocked says; all of that is used up on
	// either path.
	if (error != 0) {
		vput(vp);
		VFS_UNLOCK_GIANT(vfslocked);
		return error;
	}
	(void)VOP_UNLOCK(vp, 0, td);
	VFS_UNLOCK_GIANT(vfslocked);
	// The reference from the lookup is not dropped but becomes the one held by fd_cdir.
	set_cdir(td, vp);
	return 0;
}

} // namespace

int
kern_chdir(thread *td, const char *path, int pathseg)
{
	vnode *vp;
	if (int error = namei_vnode(td, path, pathseg, FOLLOW_LOCKED, &vp))
		return error;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	return take_cdir(td, vp, vfslocked, change_dir(vp, td));
}

int chdir(thread *td, path_args *uap) { return kern_chdir(td, uap->path.raw(), UIO_USERSPACE); }

int
fchdir(thread *td, fd_args *uap)
{
	file *fp;
	int error = getvnode(td->td_proc->p_fd, uap->fd, &fp);
	if (error != 0)
		return error;
	vnode *vp = fp->f_vnode;
	// The vnode gets its own reference before the file is dropped, as another thread may close the
	// descriptor meanwhile.
	vref(vp);
	fdrop(fp, td);
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	error = change_dir(vp, td);
	// Cross into whatever is mounted on the directory.
	mount *mp;
	// Mounts can be stacked, so the step repeats until a directory with nothing mounted on it is
	// reached.
	while (error == 0 && (mp = vp->v_mountedhere) != nullptr) {
		// A failure to busy the mount can mean it is being unmounted, so v_mountedhere is read
		// again instead of giving up.
		if (vfs_busy(mp, 0, nullptr, td) != 0)
			continue;
		int tvfslocked = VFS_LOCK_GIANT(mp);
		vnode *tdp;
		error = VFS_ROOT(mp, LK_EXCLUSIVE, &tdp, td);
		vfs_unbusy(mp, td);
		if (error != 0) {
			VFS_UNLOCK_GIANT(tvfslocked);
			break;
		}
		// The covered directory is let go only after the mounted root has been obtained, and its
		// Giant state is released with it. From here vp and vfslocked describe the new root, as
		// take_cdir requires; a failed VFS_ROOT leaves them describing the old one.
		vput(vp);
		VFS_UNLOCK_GIANT(vfslocked);
		vp = tdp;
		vfslocked = tvfslocked;
	}
	return take_cdir(td, vp, vfslocked, error);
}

int
chroot(thread *td, path_args *uap)
{
	// Privilege is checked before the lookup, so an ordinary user learns nothing about the path.
	int error = suser_cred(td->td_ucred, 0);
	if (error != 0)
		return error;
	vnode *vp;
	if ((error = namei_vnode(td, uap->path.raw(), UIO_USERSPACE, FOLLOW_LOCKED, &vp)) != 0)
		return error;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	if ((error = change_dir(vp, td)) != 0) {
		vput(vp);
	} else {
		(void)VOP_UNLOCK(vp, 0, td);
		error = change_root(vp, td);
		// change_root holds its own references if it succeeded, so the one from the lookup is
		// dropped in both cases.
		vrele(vp);
	}
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

int
umask(thread *td, umask_args *uap)
{
	filedesc *fdp = td->td_proc->p_fd;
	FILEDESC_LOCK_FAST(fdp);
	// The old mask is returned and the new one stored under one lock, so two threads setting it
	// can't both be given the same old value by a race.
	td->td_retval[0] = fdp->fd_cmask;
	fdp->fd_cmask = u_short(uap->newmask & 0xfff);
	FILEDESC_UNLOCK_FAST(fdp);
	return 0;
}

namespace {

// Reads directory entries into a buffer at the file's offset; the
// offset moves past them. *start gets the offset the read began at.
int
read_entries(thread *td, file *fp, vnode *vp, void *buf, u_int count, uio_seg seg,
    off_t *start, int *resid)
{
	iovec aiov{buf, count};
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	// The offset is read after the vnode is locked and stored back before it is unlocked, so two
	// readers sharing the file don't return the same entries.
	uio auio = buffer_uio(&aiov, *start = fp->f_offset, seg, UIO_READ, td);
	int eof = 0;
	int error = VOP_READDIR(vp, &auio, fp->f_cred, &eof, nullptr, nullptr);
	// Stored even when the read failed, so entries already delivered are not read again.
	fp->f_offset = auio.uio_offset;
	(void)VOP_UNLOCK(vp, 0, td);
	*resid = auio.uio_resid;
	return error;
}

// The directory a reading call works on: readable, a directory.
int
readable_dir(thread *td, int fd, file **fpp)
{
	int error = getvnode(td->td_proc->p_fd, fd, fpp);
	if (error != 0)
		return error;
	if (((*fpp)->f_flag & FREAD) == 0)
		error = EBADF;
	else if ((*fpp)->f_vnode->v_type != VDIR)
		error = EINVAL;
	// The reference from getvnode is given back here on a failed check, so callers need an fdrop
	// only after success.
	if (error != 0) {
		fdrop(*fpp, td);
		*fpp = nullptr;
	}
	return error;
}

} // namespace

int
getdirentries(thread *td, getdirentries_args *uap)
{
	// The count is an int residual of the read: larger ones are refused.
	if (uap->count > 0x7fffffffu)
		return EINVAL;
	file *fp;
	int error = readable_dir(td, uap->fd, &fp);
	if (error != 0)
		return error;
	vnode *vp = fp->f_vnode;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	off_t start;
	int resid;
	error = read_entries(td, fp, vp, uap->buf.raw(), uap->count, UIO_USERSPACE, &start,
	    &resid);
	VFS_UNLOCK_GIANT(vfslocked);
	fdrop(fp, td);
	if (error != 0)
		return error;
	if (uap->basep != nullptr) {
		long base = long(start);
		if ((error = copyout(&base, uap->basep, sizeof(base))) != 0)
			return error;
	}
	// Bytes used, not entries: a count of 4096 with 4000 left over returns 96, and 0 marks the end
	// of the directory.
	td->td_retval[0] = int(uap->count) - resid;
	return 0;
}

int
getdents(thread *td, getdents_args *uap)
{
	// A negative count turns into an unsigned value above 0x7fffffff and is refused with EINVAL;
	// the null basep suppresses the copy of the start offset.
	getdirentries_args ap{uap->fd, uap->buf, u_int(uap->count), nullptr};
	return getdirentries(td, &ap);
}

int
ogetdirentries(thread *td, getdirentries_args *uap)
{
	if (uap->count > 65536)
		return EINVAL;
	file *fp;
	int error = readable_dir(td, uap->fd, &fp);
	if (error != 0)
		return error;
	vnode *vp = fp->f_vnode;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	// The entries are rewritten before the user sees them, so they are read into kernel memory
	// first. A count of zero still allocates one byte.
	auto *kbuf = static_cast<char *>(malloc(uap->count > 0 ? uap->count : 1, M_TEMP, M_WAITOK));
	off_t start;
	int resid;
	error = read_entries(td, fp, vp, kbuf, uap->count, UIO_SYSSPACE, &start, &resid);
	int len = int(uap->count) - resid;
	if (error == 0) {
		// The old entry has a 16-bit name length where the type byte and
		// the name length are now.
		for (int at = 0; at < len;) {
			auto *d = reinterpret_cast<dirent *>(kbuf + at);
			// The eight bytes are the fixed part of an entry in front of its name. A record length
			// of zero would keep the loop on the same entry forever.
			if (at + 8 > len || d->d_reclen == 0) {
				error = EIO;
				break;
			}
			// On a little-endian machine a name length of 5 is left as the bytes 5 and 0, which an
			// old program reads as the 16-bit number 5.
			d->d_type = d->d_namlen;
			d->d_namlen = 0;
			at += d->d_reclen;
		}
	}
	if (error == 0)
		error = copyout(kbuf, uap->buf, size_t(len));
	free(kbuf, M_TEMP);
	VFS_UNLOCK_GIANT(vfslocked);
	fdrop(fp, td);
	if (error != 0)
		return error;
	long base = long(start);
	if ((error = copyout(&base, uap->basep, sizeof(base))) != 0)
		return error;
	td->td_retval[0] = len;
	return 0;
}

int
lseek(thread *td, lseek_args *uap)
{
	file *fp;
	int error = fget(td, uap->fd, &fp);
	if (error != 0)
		return error;
	if ((fp->f_ops->fo_flags & DFLAG_SEEKABLE) == 0 || fp->f_vnode == nullptr) {
		fdrop(fp, td);
		return ESPIPE;
	}
	vnode *vp = fp->f_vnode;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	// Character devices may use negative offsets, for instance to reach high addresses in a memory
	// device, so the range checks are skipped for them.
	bool noneg = vp->v_type != VCHR;
	off_t offset = uap->offset;
	switch (uap->whence) {
	case SEEK_CUR:
		// The test subtracts from OFF_MAX because the sum itself could overflow. A negative offset
		// can't overflow here, as f_offset is known not to be negative.
		if (noneg && (fp->f_offset < 0 ||
		    (offset > 0 && fp->f_offset > OFF_MAX - offset)))
			error = EOVERFLOW;
		else
			offset += fp->f_offset;
		break;
	case SEEK_END: {
		vattr va;
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		error = VOP_GETATTR(vp, &va, td->td_ucred, td);
		(void)VOP_UNLOCK(vp, 0, td);
		if (error != 0)
			break;
		int64_t size = int64_t(va.va_size);
		if (noneg && (size < 0 || (offset > 0 && size > OFF_MAX - offset)))
			error = EOVERFLOW;
		else
			offset += size;
		break;
	}
	case SEEK_SET:
		break;
	default:
		error = EINVAL;
		break;
	}
	// Catches a negative SEEK_SET as well as a relative move before the start: position 100 with
	// -150 gives -50 and EINVAL, and the file's offset stays unchanged.
	if (error == 0 && noneg && offset < 0)
		error = EINVAL;
	if (error == 0) {
		fp->f_offset = offset;
		// With a 32-bit register_t the result is split over two registers: 0x100000002 is returned
		// as 2 and 1.
		td->td_retval[0] = register_t(uint64_t(offset));
		td->td_retval[1] = register_t(uint64_t(offset) >> 32);
	}
	fdrop(fp, td);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

int
olseek(thread *td, olseek_args *uap)
{
	lseek_args ap{uap->fd, 0, off_t(uap->offset), uap->whence};
	return lseek(td, &ap);
}

int
revoke(thread *td, path_args *uap)
{
	vnode *vp;
	int error = namei_vnode(td, uap->path.raw(), UIO_USERSPACE, FOLLOW_LOCKED, &vp);
	if (error != 0)
		return error;
	int vfslocked = VFS_LOCK_GIANT(vp->v_mount);
	vattr va;
	// Only character devices can be revoked, by their owner or the superuser. A failed VOP_GETATTR
	// ends the chain with its own error, so the owner is not compared against unset attributes.
	if (vp->v_type != VCHR)
		error = EINVAL;
	else if ((error = VOP_GETATTR(vp, &va, td->td_ucred, td)) == 0 &&
	    td->td_ucred->cr_uid != va.va_uid)
		error = suser_cred(td->td_ucred, 0);
	// With a count of one or less there is no other use to cut off, and the call succeeds without
	// doing anything.
	if (error == 0 && vcount(vp) > 1)
		error = VOP_REVOKE(vp, REVOKEALL);
	vput(vp);
	VFS_UNLOCK_GIANT(vfslocked);
	return error;
}

} // namespace kernel
