// The system calls that manage descriptors as such: table size, dup and
// dup2, close, fcntl, flock, fstat and fpathconf.

#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/filio.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/uaccess.h"

namespace kernel {

// Carries out the descriptor system calls on top of the table primitives. Each call validates the
// number under the table lock, takes a file reference if it must go on after releasing the table,
// and drops it at the end. Calls that empty or replace a slot pass the table's own reference to
// closef after unlocking, because closef locks the table itself. When leaders share the table, a
// count marks such closes as in progress until closef returns.
int async_io_version;

int
getdtablesize(thread *td, getdtablesize_args *)
{
	td->td_retval[0] = getmaxfd(td->td_proc);
	return 0;
}

// Undoes the closing-in-progress count of a leader-shared table.
static void
fd_unhold_leaders(filedesc *fdp)
{
	FILEDESC_LOCK_FAST(fdp);
	if (--fdp->fd_holdleaderscount == 0 && fdp->fd_holdleaderswakeup) {
		fdp->fd_holdleaderswakeup = 0;
		wakeup(&fdp->fd_holdleaderscount);
	}
	FILEDESC_UNLOCK_FAST(fdp);
}

// Makes a second descriptor for old's record. DUP_FIXED uses exactly newfd and displaces what is
// there; DUP_VARIABLE takes the lowest free slot from newfd up. EBADF covers a bad old or negative
// numbers, EMFILE a target at or above the limit.
int
do_dup(thread *td, int type, int old, int newfd, register_t *retval)
{
	proc *p = td->td_proc;
	filedesc *fdp = p->p_fd;
	if (old < 0 || newfd < 0 || fdp == nullptr)
		return EBADF;
	if (newfd >= getmaxfd(p))
		return EMFILE;
	FILEDESC_LOCK(fdp);
	if (old >= fdp->fd_nfiles || fdp->fd_ofiles[old] == nullptr) {
		FILEDESC_UNLOCK(fdp);
		return EBADF;
	}
	// Nothing to do here; going on would close the file that is being duplicated.
	if (type == DUP_FIXED && old == newfd) {
		*retval = newfd;
		FILEDESC_UNLOCK(fdp);
		return 0;
	}
	file *fp = fdp->fd_ofiles[old];
	// Becomes the new slot's reference. It is taken early because growth releases the table, and
	// old could be closed then.
	fhold(fp);
	if (type == DUP_FIXED) {
		if (newfd >= fdp->fd_nfiles)
			fdgrowtable(fdp, newfd + 1);
		if (fdp->fd_ofiles[newfd] == nullptr && !fdisused(fdp, newfd))
			fdused(fdp, newfd);
	} else {
		if (int error = fdalloc(td, newfd, &newfd)) {
			FILEDESC_UNLOCK(fdp);
			fdrop(fp, td);
			return error;
		}
	}
	// The table was released while growing: old may be closed by now.
	if (fdp->fd_ofiles[old] != fp) {
		// Gives back the slot reserved above, but leaves one that holds an open file alone.
		if (fdp->fd_ofiles[newfd] == nullptr)
			fdunused(fdp, newfd);
		FILEDESC_UNLOCK(fdp);
		fdrop(fp, td);
		return EBADF;
	}
	file *delfp = fdp->fd_ofiles[newfd];
	// Only a displaced file needs closing, and only a table shared between leaders needs the
	// count.
	bool holdleaders = delfp != nullptr && p->p_fdtol != nullptr;
	if (holdleaders)
		fdp->fd_holdleaderscount++;
	fdp->fd_ofiles[newfd] = fp;
	// Close-on-exec isn't inherited: the duplicate stays open across exec even if old doesn't.
	fdp->fd_ofileflags[newfd] = char(fdp->fd_ofileflags[old] & ~UF_EXCLOSE);
	if (newfd > fdp->fd_lastfile)
		fdp->fd_lastfile = newfd;
	*retval = newfd;
	if (delfp != nullptr) {
		// Knotes tied to this number belong to the displaced file, so they go while the table is
		// still held.
		knote_fdclose(td, newfd);
		FILEDESC_UNLOCK(fdp);
		(void)closef(delfp, td);
		if (holdleaders)
			fd_unhold_leaders(fdp);
	} else {
		FILEDESC_UNLOCK(fdp);
	}
	return 0;
}

int
dup(thread *td, dup_args *uap)
{
	// A minimum of 0 means the lowest free descriptor.
	return do_dup(td, DUP_VARIABLE, int(uap->fd), 0, &td->td_retval[0]);
}

int
dup2(thread *td, dup2_args *uap)
{
	return do_dup(td, DUP_FIXED, int(uap->from), int(uap->to), &td->td_retval[0]);
}

int
close(thread *td, close_args *uap)
{
	proc *p = td->td_proc;
	filedesc *fdp = p->p_fd;
	if (fdp == nullptr)
		return EBADF;
	int fd = uap->fd;
	FILEDESC_LOCK(fdp);
	file *fp;
	// The unsigned comparison also rejects negative numbers: -1 becomes 4294967295.
	if (u_int(fd) >= u_int(fdp->fd_nfiles) || (fp = fdp->fd_ofiles[fd]) == nullptr) {
		FILEDESC_UNLOCK(fdp);
		return EBADF;
	}
	// The slot is emptied before closef runs, so the descriptor is gone even when close returns an
	// error.
	fdp->fd_ofiles[fd] = nullptr;
	fdp->fd_ofileflags[fd] = 0;
	fdunused(fdp, fd);
	bool holdleaders = p->p_fdtol != nullptr;
	if (holdleaders)
		fdp->fd_holdleaderscount++;
	knote_fdclose(td, fd);
	FILEDESC_UNLOCK(fdp);
	int error = closef(fp, td);
	if (holdleaders)
		fd_unhold_leaders(fdp);
	return error;
}

// The record-lock commands; the table is released, fp is held.
static int
fcntl_lock(thread *td, file *fp, int cmd, struct flock *fl)
{
	// Record locks belong to the leader, so threads and processes under one leader share them.
	proc *leader = td->td_proc->p_leader;
	if (fd_vnode.advlock == nullptr)
		return EBADF;
	if (cmd == F_GETLK)
		return fd_vnode.advlock(fp->f_vnode, leader, F_GETLK, fl, F_POSIX);
	int flg = F_POSIX | (cmd == F_SETLKW ? F_WAIT : 0);
	switch (fl->l_type) {
	case F_RDLCK:
	case F_WRLCK:
		// A read lock needs a file open for reading, a write lock one open for writing.
		if (!(fp->f_flag & (fl->l_type == F_RDLCK ? FREAD : FWRITE)))
			return EBADF;
		mtx_lock(&leader->p_mtx);
		// Set before the lock is requested, so that a close running at the same time knows there
		// may be locks to release.
		leader->p_flag |= P_ADVLOCK;
		mtx_unlock(&leader->p_mtx);
		return fd_vnode.advlock(fp->f_vnode, leader, F_SETLK, fl, flg);
	case F_UNLCK:
		return fd_vnode.advlock(fp->f_vnode, leader, F_UNLCK, fl, F_POSIX);
	default:
		return EINVAL;
	}
}

constexpr off_t OFF_MAX = 0x7fffffffffffffffLL;
constexpr off_t OFF_MIN = -OFF_MAX - 1;

// Expects arg as a kernel value; for the lock commands it is the address of a kernel struct flock.
// Every case must release the table itself before it leaves the switch.
int
kern_fcntl(thread *td, int fd, int cmd, intptr_t arg)
{
	proc *p = td->td_proc;
	filedesc *fdp = p->p_fd;
	if (fdp == nullptr)
		return EBADF;
	// F_DUPFD, F_GETFD, F_SETFD and F_GETFL run without Giant. For the rest it is taken before the
	// table lock, and the done label releases it.
	bool giant = cmd > F_GETFL;
	if (giant)
		mtx_lock(&Giant);
	int error = 0;
	FILEDESC_LOCK(fdp);
	file *fp;
	if (u_int(fd) >= u_int(fdp->fd_nfiles) || (fp = fdp->fd_ofiles[fd]) == nullptr) {
		FILEDESC_UNLOCK(fdp);
		error = EBADF;
		goto done;
	}
	switch (cmd) {
	case F_DUPFD: {
		// do_dup locks the table itself, so it must be free here.
		FILEDESC_UNLOCK(fdp);
		mtx_lock(&p->p_mtx);
		rlim_t soft = p->p_limit != nullptr ? lim_cur(p, RLIMIT_NOFILE) : RLIM_INFINITY;
		mtx_unlock(&p->p_mtx);
		// As unsigned, a negative minimum becomes huge and fails with EINVAL, whereas do_dup would
		// answer EBADF.
		u_int newmin = u_int(arg);
		if (uint64_t(newmin) >= uint64_t(soft) || newmin >= u_int(maxfilesperproc))
			error = EINVAL;
		else
			error = do_dup(td, DUP_VARIABLE, fd, int(newmin), &td->td_retval[0]);
		break;
	}
	case F_GETFD:
		td->td_retval[0] = (fdp->fd_ofileflags[fd] & UF_EXCLOSE) ? FD_CLOEXEC : 0;
		FILEDESC_UNLOCK(fdp);
		break;
	case F_SETFD:
		fdp->fd_ofileflags[fd] = char((fdp->fd_ofileflags[fd] & ~UF_EXCLOSE) |
		    ((arg & FD_CLOEXEC) ? UF_EXCLOSE : 0));
		FILEDESC_UNLOCK(fdp);
		break;
	case F_GETFL:
		mtx_lock(fp->f_mtxp);
		// FREAD is 1 and FWRITE 2, so a file open for both has 3 and yields 2, which is O_RDWR.
		td->td_retval[0] = int(fp->f_flag) - 1;	// the user form of the access bits
		mtx_unlock(fp->f_mtxp);
		FILEDESC_UNLOCK(fdp);
		break;
	case F_SETFL: {
		mtx_lock(fp->f_mtxp);
		fhold_locked(fp);
		// Only the bits in FCNTLFLAGS can change; the access mode keeps its value from open.
		fp->f_flag = (fp->f_flag & ~FCNTLFLAGS) | (u_int(arg) & FCNTLFLAGS);
		mtx_unlock(fp->f_mtxp);
		FILEDESC_UNLOCK(fdp);
		int tmp = (fp->f_flag & FNONBLOCK) ? FNONBLOCK : 0;
		error = fo_ioctl(fp, FIONBIO, &tmp, td->td_ucred, td);
		if (error == 0) {
			tmp = (fp->f_flag & FASYNC) ? FASYNC : 0;
			error = fo_ioctl(fp, FIOASYNC, &tmp, td->td_ucred, td);
			// If the async request fails, the file is put back to blocking, in its flags and in
			// the object.
			if (error) {
				mtx_lock(fp->f_mtxp);
				fp->f_flag &= ~FNONBLOCK;
				mtx_unlock(fp->f_mtxp);
				tmp = 0;
				(void)fo_ioctl(fp, FIONBIO, &tmp, td->td_ucred, td);
			}
		}
		fdrop(fp, td);
		break;
	}
	case F_GETOWN: {
		fhold(fp);
		FILEDESC_UNLOCK(fdp);
		int owner = 0;
		error = fo_ioctl(fp, FIOGETOWN, &owner, td->td_ucred, td);
		if (error == 0)
			td->td_retval[0] = owner;
		fdrop(fp, td);
		break;
	}
	case F_SETOWN: {
		fhold(fp);
		FILEDESC_UNLOCK(fdp);
		int owner = int(arg);
		error = fo_ioctl(fp, FIOSETOWN, &owner, td->td_ucred, td);
		fdrop(fp, td);
		break;
	}
	case F_GETLK:
	case F_SETLK:
	case F_SETLKW: {
		auto *fl = reinterpret_cast<struct flock *>(arg);
		if (fp->f_type != DTYPE_VNODE) {
			FILEDESC_UNLOCK(fdp);
			error = EBADF;
			break;
		}
		if (cmd == F_GETLK && fl->l_type != F_RDLCK && fl->l_type != F_UNLCK &&
		    fl->l_type != F_WRLCK) {
			FILEDESC_UNLOCK(fdp);
			error = EINVAL;
			break;
		}
		if (fl->l_whence == SEEK_CUR) {
			off_t foffset = fp->f_offset;
			// The tests subtract instead of adding, so they can't overflow themselves. An offset
			// of 100 with l_start -10 gives 90; an offset of OFF_MAX - 5 with l_start 10 is
			// refused.
			bool overflow = cmd == F_GETLK ?
			    ((fl->l_start > 0 && foffset > OFF_MAX - fl->l_start) ||
				(fl->l_start < 0 && foffset < OFF_MIN - fl->l_start)) :
			    (foffset < 0 || (fl->l_start > 0 && foffset > OFF_MAX - fl->l_start));
			if (overflow) {
				FILEDESC_UNLOCK(fdp);
				error = EOVERFLOW;
				break;
			}
			fl->l_start += foffset;
		}
		fhold(fp);
		FILEDESC_UNLOCK(fdp);
		error = fcntl_lock(td, fp, cmd, fl);
		if (cmd != F_GETLK) {
			// Closed while the lock call slept: undo the lock.
			FILEDESC_LOCK_FAST(fdp);
			// A close during the sleep has already done its unlock, so a lock granted after that
			// would be left behind. The slot must still hold this very record, not just any file.
			bool gone = fd >= fdp->fd_nfiles || fdp->fd_ofiles[fd] != fp;
			FILEDESC_UNLOCK_FAST(fdp);
			if (gone && fd_vnode.advlock != nullptr) {
				struct flock unl = {0, 0, 0, F_UNLCK, SEEK_SET};
				(void)fd_vnode.advlock(fp->f_vnode, p->p_leader, F_UNLCK, &unl, F_POSIX);
			}
		}
		fdrop(fp, td);
		break;
	}
	default:
		FILEDESC_UNLOCK(fdp);
		error = EINVAL;
		break;
	}
done:
	if (giant)
		mtx_unlock(&Giant);
	return error;
}

int
fcntl(thread *td, fcntl_args *uap)
{
	intptr_t arg = uap->arg;
	struct flock fl;
	bool lockcmd = uap->cmd == F_GETLK || uap->cmd == F_SETLK || uap->cmd == F_SETLKW;
	if (lockcmd) {
		// Copied in before any lock is taken, since the user page may fault.
		if (int error = copyin(user_ptr<void>::from_addr(uap->arg), &fl, sizeof(fl)))
			return error;
		arg = reinterpret_cast<intptr_t>(&fl);
	}
	int error = kern_fcntl(td, uap->fd, uap->cmd, arg);
	// F_GETLK reports its answer in the same structure, which goes back to the user only on
	// success.
	if (error == 0 && uap->cmd == F_GETLK)
		error = copyout(&fl, user_ptr<void>::from_addr(uap->arg), sizeof(fl));
	return error;
}

// These locks are owned by the open-file record fp, not by the process, so descriptors made by dup
// share one lock.
int
flock(thread *td, flock_args *uap)
{
	file *fp;
	if (int error = fget(td, uap->fd, &fp))
		return error;
	if (fp->f_type != DTYPE_VNODE || fd_vnode.advlock == nullptr) {
		fdrop(fp, td);
		return EOPNOTSUPP;
	}
	mtx_lock(&Giant);
	int error = 0;
	struct flock lf = {0, 0, 0, 0, SEEK_SET};
	// LOCK_UN is tested first and LOCK_EX before LOCK_SH, so if several bits are set the earlier
	// test wins.
	if (uap->how & LOCK_UN) {
		lf.l_type = F_UNLCK;
		mtx_lock(fp->f_mtxp);
		fp->f_flag &= ~FHASLOCK;
		mtx_unlock(fp->f_mtxp);
		error = fd_vnode.advlock(fp->f_vnode, fp, F_UNLCK, &lf, F_FLOCK);
	} else {
		if (uap->how & LOCK_EX)
			lf.l_type = F_WRLCK;
		else if (uap->how & LOCK_SH)
			lf.l_type = F_RDLCK;
		else
			error = EBADF;
		if (error == 0) {
			mtx_lock(fp->f_mtxp);
			fp->f_flag |= FHASLOCK;
			mtx_unlock(fp->f_mtxp);
			// Waits for a conflicting lock unless LOCK_NB is given; the reference from fget keeps
			// fp alive during the sleep.
			error = fd_vnode.advlock(fp->f_vnode, fp, F_SETLK, &lf,
			    F_FLOCK | ((uap->how & LOCK_NB) ? 0 : F_WAIT));
		}
	}
	fdrop(fp, td);
	mtx_unlock(&Giant);
	return error;
}

int
kern_fstat(thread *td, int fd, stat *sbp)
{
	file *fp;
	if (int error = fget(td, fd, &fp))
		return error;
	// The object's own stat operation fills sbp; the reference keeps the record from being closed
	// meanwhile.
	int error = fo_stat(fp, sbp, td->td_ucred, td);
	fdrop(fp, td);
	return error;
}

enum : int { _PC_PIPE_BUF = 6, _PC_ASYNC_IO = 53 };

int
fpathconf(thread *td, fpathconf_args *uap)
{
	file *fp;
	if (int error = fget(td, uap->fd, &fp))
		return error;
	int error = 0;
	// Answered before the file type is looked at, so it works for any open descriptor.
	if (uap->name == _PC_ASYNC_IO) {
		td->td_retval[0] = async_io_version;
	} else if (fp->f_vnode != nullptr) {
		// A file with a vnode leaves the question to the file system, or gets EOPNOTSUPP when no
		// hook is installed.
		error = fd_vnode.pathconf != nullptr ?
		    fd_vnode.pathconf(fp->f_vnode, uap->name, &td->td_retval[0]) : EOPNOTSUPP;
	} else if (fp->f_type == DTYPE_SOCKET || fp->f_type == DTYPE_PIPE) {
		if (uap->name == _PC_PIPE_BUF)
			td->td_retval[0] = 512;
		else
			error = EINVAL;
	} else {
		error = EOPNOTSUPP;
	}
	fdrop(fp, td);
	return error;
}

} // namespace kernel
