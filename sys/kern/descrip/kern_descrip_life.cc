// The life of descriptor tables over the life of processes: creation,
// sharing, private copies, the exec-time passes, the last release at exit
// and the holds of readers of another process's table.

#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Builds, shares, copies and tears down descriptor tables under two counts: fd_refcnt counts the
// sharers of a table, and fd_holdcnt keeps the struct itself allocated. The sharers together own
// one hold, which fdfree gives up after the last of them has closed the files; readers that came
// through fdhold may still own others. fdesc_mtx guards the hold count and the clearing of p_fd.
// Loops that release the table around a close read the slots and fd_lastfile again.
MALLOC_DECLARE(M_FILEDESC);
MALLOC_DEFINE(M_FILEDESC_TO_LEADER, "file desc to leader", "file desc to leader structures");

// The directory or the hook may be null, and then no reference is taken; vrele_if tests the same
// way so that the two stay balanced.
static void
vref_if(vnode *vp)
{
	if (vp != nullptr && fd_vnode.vref != nullptr)
		fd_vnode.vref(vp);
}

static void
vrele_if(vnode *vp)
{
	if (vp != nullptr && fd_vnode.vrele != nullptr)
		fd_vnode.vrele(vp);
}

// Makes an empty table with one sharer and one hold. Only the three directories come from fdp,
// each with its own reference; files are left to fdcopy.
filedesc *
fdinit(filedesc *fdp)
{
	auto *newfdp = static_cast<filedesc *>(malloc(sizeof(filedesc), M_FILEDESC,
	    M_WAITOK | M_ZERO));
	mtx_init(&newfdp->fd_mtx, "filedesc structure", nullptr, MTX_DEF);
	if (fdp != nullptr) {
		FILEDESC_LOCK(fdp);
		newfdp->fd_cdir = fdp->fd_cdir;
		newfdp->fd_rdir = fdp->fd_rdir;
		newfdp->fd_jdir = fdp->fd_jdir;
		vref_if(newfdp->fd_cdir);
		vref_if(newfdp->fd_rdir);
		vref_if(newfdp->fd_jdir);
		FILEDESC_UNLOCK(fdp);
	}
	newfdp->fd_cmask = 022;
	newfdp->fd_refcnt = 1;
	newfdp->fd_holdcnt = 1;
	// The table starts on arrays inside the struct. fdfree compares fd_nfiles with NDFILE to learn
	// whether they were replaced by allocated ones.
	newfdp->fd_ofiles = newfdp->fd_dfiles;
	newfdp->fd_ofileflags = newfdp->fd_dfileflags;
	newfdp->fd_nfiles = NDFILE;
	newfdp->fd_map = newfdp->fd_dmap;
	newfdp->fd_lastfile = -1;
	newfdp->fd_freefile = 0;
	return newfdp;
}

filedesc *
fdshare(filedesc *fdp)
{
	FILEDESC_LOCK_FAST(fdp);
	fdp->fd_refcnt++;
	FILEDESC_UNLOCK_FAST(fdp);
	return fdp;
}

filedesc *
fdcopy(filedesc *fdp)
{
	if (fdp == nullptr)
		return nullptr;
	filedesc *newfdp = fdinit(fdp);
	FILEDESC_LOCK_FAST(fdp);
	// The new table grows with the source unlocked, so the source may grow meanwhile and is tested
	// again after each relock. A fd_lastfile of 70 asks for 71 entries.
	while (fdp->fd_lastfile >= newfdp->fd_nfiles) {
		FILEDESC_UNLOCK_FAST(fdp);
		FILEDESC_LOCK(newfdp);
		fdgrowtable(newfdp, fdp->fd_lastfile + 1);
		FILEDESC_UNLOCK(newfdp);
		FILEDESC_LOCK_FAST(fdp);
	}
	// Event queues belong to the table that made them: their slots are
	// free in the copy.
	newfdp->fd_freefile = -1;
	int i;
	// fd_freefile takes the first index not copied. With files in 0, 1 and 3 and a kqueue in 2 it
	// ends as 2, and fd_lastfile as 3; with 0 to 2 all copied it stays -1 here and becomes 3
	// below.
	for (i = 0; i <= fdp->fd_lastfile; i++) {
		file *fp = fdp->fd_ofiles[i];
		if (fdisused(fdp, i) && fp != nullptr && fp->f_type != DTYPE_KQUEUE) {
			newfdp->fd_ofiles[i] = fp;
			newfdp->fd_ofileflags[i] = fdp->fd_ofileflags[i];
			fhold(fp);
			newfdp->fd_lastfile = i;
		} else if (newfdp->fd_freefile == -1) {
			newfdp->fd_freefile = i;
		}
	}
	FILEDESC_UNLOCK_FAST(fdp);
	FILEDESC_LOCK(newfdp);
	for (int j = 0; j <= newfdp->fd_lastfile; j++)
		if (newfdp->fd_ofiles[j] != nullptr)
			newfdp->fd_map[NDSLOT(j)] |= NDBIT(j);
	FILEDESC_UNLOCK(newfdp);
	FILEDESC_LOCK_FAST(fdp);
	if (newfdp->fd_freefile == -1)
		newfdp->fd_freefile = i;
	newfdp->fd_cmask = fdp->fd_cmask;
	FILEDESC_UNLOCK_FAST(fdp);
	return newfdp;
}

// The copy is made before fdfree gives up the share that keeps the source alive. fdfree works on
// td's process, so p must be that process.
void
fdunshare(proc *p, thread *td)
{
	filedesc *fdp = p->p_fd;
	FILEDESC_LOCK_FAST(fdp);
	int shared = fdp->fd_refcnt > 1;
	FILEDESC_UNLOCK_FAST(fdp);
	if (!shared)
		return;
	filedesc *copy = fdcopy(fdp);
	fdfree(td);
	p->p_fd = copy;
}

// The pointer is read and the hold taken under fdesc_mtx, which fdfree also holds to clear p_fd:
// the caller gets null or a struct that stays allocated until fddrop.
filedesc *
fdhold(proc *p)
{
	mtx_lock(&fdesc_mtx);
	filedesc *fdp = p->p_fd;
	if (fdp != nullptr)
		fdp->fd_holdcnt++;
	mtx_unlock(&fdesc_mtx);
	return fdp;
}

void
fddrop(filedesc *fdp)
{
	mtx_lock(&fdesc_mtx);
	int i = --fdp->fd_holdcnt;
	mtx_unlock(&fdesc_mtx);
	if (i > 0)
		return;
	mtx_destroy(&fdp->fd_mtx);
	free(fdp, M_FILEDESC);
}

// Makes a leader record with one reference. Records form a circular double list guarded by the
// table lock: adding N after A in the ring A, B gives A, N, B. Without old, the record is a ring
// of its own.
filedesc_to_leader *
filedesc_to_leader_alloc(filedesc_to_leader *old, filedesc *fdp, proc *leader)
{
	auto *fdtol = static_cast<filedesc_to_leader *>(malloc(sizeof(filedesc_to_leader),
	    M_FILEDESC_TO_LEADER, M_WAITOK));
	fdtol->fdl_refcount = 1;
	fdtol->fdl_holdcount = 0;
	fdtol->fdl_wakeup = 0;
	fdtol->fdl_leader = leader;
	if (old != nullptr) {
		FILEDESC_LOCK(fdp);
		fdtol->fdl_next = old->fdl_next;
		fdtol->fdl_prev = old;
		old->fdl_next->fdl_prev = fdtol;
		old->fdl_next = fdtol;
		FILEDESC_UNLOCK(fdp);
	} else {
		fdtol->fdl_next = fdtol;
		fdtol->fdl_prev = fdtol;
	}
	return fdtol;
}

// Releases every POSIX lock of leader on the vnodes of the table; the
// table is held long and released around each lock operation.
static void
fdfree_release_locks(filedesc *fdp, proc *leader, thread *td)
{
	if (fd_vnode.advlock == nullptr)
		return;
	for (int i = 0; i <= fdp->fd_lastfile; i++) {
		file *fp = fdp->fd_ofiles[i];
		if (fp == nullptr || fp->f_type != DTYPE_VNODE || fp->f_vnode == nullptr)
			continue;
		// The extra reference keeps the record while the table is released, even if another thread
		// closes the slot.
		fhold(fp);
		FILEDESC_UNLOCK(fdp);
		struct flock lf = {0, 0, 0, F_UNLCK, SEEK_SET};
		(void)fd_vnode.advlock(fp->f_vnode, leader, F_UNLCK, &lf, F_POSIX);
		FILEDESC_LOCK(fdp);
		fdrop(fp, td);
	}
}

// Settles the leader record first, then drops fd_refcnt; only the last sharer closes the files and
// frees the arrays. Any other sharer returns with p_fd still set, which fdunshare then overwrites.
void
fdfree(thread *td)
{
	proc *p = td->td_proc;
	filedesc *fdp = p->p_fd;
	if (fdp == nullptr)
		return;
	auto *fdtol = static_cast<filedesc_to_leader *>(p->p_fdtol);
	if (fdtol != nullptr) {
		FILEDESC_LOCK(fdp);
		if (fdtol->fdl_refcount == 1 && (p->p_leader->p_flag & P_ADVLOCK))
			fdfree_release_locks(fdp, p->p_leader, td);
		// Closes and ring walks that name this leader must finish first.
		while (fdtol->fdl_refcount == 1) {
			if (fdp->fd_holdleaderscount > 0 && (p->p_leader->p_flag & P_ADVLOCK)) {
				fdp->fd_holdleaderswakeup = 1;
				FILEDESC_UNLOCK(fdp);
				(void)tsleep(&fdp->fd_holdleaderscount, PLOCK, "fdlhold", 0);
				FILEDESC_LOCK(fdp);
			} else if (fdtol->fdl_holdcount > 0) {
				fdtol->fdl_wakeup = 1;
				FILEDESC_UNLOCK(fdp);
				(void)tsleep(fdtol, PLOCK, "fdlhold", 0);
				FILEDESC_LOCK(fdp);
			} else {
				break;
			}
		}
		bool unlink = --fdtol->fdl_refcount == 0 && fdtol->fdl_holdcount == 0;
		if (unlink) {
			fdtol->fdl_next->fdl_prev = fdtol->fdl_prev;
			fdtol->fdl_prev->fdl_next = fdtol->fdl_next;
		}
		FILEDESC_UNLOCK(fdp);
		if (unlink)
			free(fdtol, M_FILEDESC_TO_LEADER);
		p->p_fdtol = nullptr;
	}
	FILEDESC_LOCK_FAST(fdp);
	int left = --fdp->fd_refcnt;
	FILEDESC_UNLOCK_FAST(fdp);
	if (left > 0)
		return;
	// The last sharer: no one else can reach the table.
	for (int i = 0; i <= fdp->fd_lastfile; i++) {
		file *fp = fdp->fd_ofiles[i];
		if (fp != nullptr) {
			fdp->fd_ofiles[i] = nullptr;
			(void)closef(fp, td);
		}
	}
	FILEDESC_LOCK(fdp);
	// From here fdhold returns null for this process. Readers that already hold the struct find
	// fd_nfiles 0 once they get the table lock.
	mtx_lock(&fdesc_mtx);
	p->p_fd = nullptr;
	mtx_unlock(&fdesc_mtx);
	if (fdp->fd_nfiles > NDFILE)
		free(fdp->fd_ofiles, M_FILEDESC);
	if (NDSLOTS(fdp->fd_nfiles) > 1)
		free(fdp->fd_map, M_FILEDESC);
	fdp->fd_nfiles = 0;
	vnode *cdir = fdp->fd_cdir, *rdir = fdp->fd_rdir, *jdir = fdp->fd_jdir;
	fdp->fd_cdir = fdp->fd_rdir = fdp->fd_jdir = nullptr;
	FILEDESC_UNLOCK(fdp);
	vrele_if(cdir);
	vrele_if(rdir);
	vrele_if(jdir);
	fddrop(fdp);
}

// Closes slot i of a table held long; the table is released around the
// close and taken again.
static void
fd_exec_close(thread *td, filedesc *fdp, int i)
{
	file *fp = fdp->fd_ofiles[i];
	// Notes go first: each one on this descriptor owns a file reference and would keep the file
	// open after the slot is cleared.
	knote_fdclose(td, i);
	fdp->fd_ofiles[i] = nullptr;
	fdp->fd_ofileflags[i] = 0;
	fdunused(fdp, i);
	FILEDESC_UNLOCK(fdp);
	(void)closef(fp, td);
	FILEDESC_LOCK(fdp);
}

// Closes those of descriptors 0 to 2 whose vnode the is_unsafe hook reports; higher ones are left
// alone, and without the hook nothing is closed.
int
setugidsafety(thread *td)
{
	filedesc *fdp = td->td_proc->p_fd;
	if (fdp == nullptr)
		return 0;
	FILEDESC_LOCK(fdp);
	for (int i = 0; i <= 2 && i <= fdp->fd_lastfile; i++) {
		file *fp = fdp->fd_ofiles[i];
		if (fp != nullptr && fp->f_type == DTYPE_VNODE && fp->f_vnode != nullptr &&
		    fd_vnode.is_unsafe != nullptr && fd_vnode.is_unsafe(fp->f_vnode))
			fd_exec_close(td, fdp, i);
	}
	FILEDESC_UNLOCK(fdp);
	return 0;
}

int
fdcloseexec(thread *td)
{
	filedesc *fdp = td->td_proc->p_fd;
	if (fdp == nullptr)
		return 0;
	FILEDESC_LOCK(fdp);
	// The table may change while released: each slot is read again.
	for (int i = 0; i <= fdp->fd_lastfile; i++) {
		if (fdp->fd_ofiles[i] != nullptr && (fdp->fd_ofileflags[i] & UF_EXCLOSE))
			fd_exec_close(td, fdp, i);
	}
	FILEDESC_UNLOCK(fdp);
	return 0;
}

// Fills holes in 0 to 2 with the null device. With only 0 open, slot 1 opens the device and slot 2
// becomes a duplicate of 1. The assertion below relies on falloc handing out the lowest free slot.
int
fdcheckstd(thread *td)
{
	filedesc *fdp = td->td_proc->p_fd;
	if (fdp == nullptr)
		return 0;
	int devnull = -1;
	for (int i = 0; i < 3; i++) {
		if (fdp->fd_ofiles[i] != nullptr)
			continue;
		if (devnull < 0) {
			file *fp;
			int fd;
			if (int error = falloc(td, &fp, &fd))
				return error;
			KASSERT(fd == i, ("fdcheckstd: got %d for %d", fd, i));
			int error = fd_vnode.open_devnull != nullptr ?
			    fd_vnode.open_devnull(td, fp) : ENXIO;
			if (error) {
				FILEDESC_LOCK(fdp);
				fdp->fd_ofiles[fd] = nullptr;
				fdunused(fdp, fd);
				FILEDESC_UNLOCK(fdp);
				// falloc left two references, one for the slot and one for this caller. Both go
				// here, while success drops only the caller's.
				fdrop(fp, td);
				fdrop(fp, td);
				return error;
			}
			fdrop(fp, td);
			devnull = fd;
		} else {
			int retval;
			if (int error = do_dup(td, DUP_FIXED, devnull, i, &retval))
				return error;
		}
	}
	return 0;
}

} // namespace kernel
