// Descriptor tables and open-file records: the table lock, the bit map of
// used slots, growth, allocation, lookup with a reference and the release
// that closes through the object's operations.

#include "sys/socketvar.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/jail.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/sigio.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/ucred.h"
#include "vm/uma.h"

namespace kernel {

// Maps small integers to reference-counted open-file records and keeps the system-wide list of
// those records. falloc creates a record and puts it in a slot, the fget family looks one up and
// adds a reference, and fdrop closes the object when the last reference goes. A bit map tracks
// used slots, with fd_freefile and fd_lastfile as bounds that spare full scans. The table lock
// guards slots and map, filelist_lock guards the global list and its count, and each record's own
// mutex guards its reference count. Where both are needed, filelist_lock is taken before the table
// lock.
MALLOC_DEFINE(M_FILEDESC, "file desc", "Open file descriptor table");

// Holds every record from falloc until its last fdrop; insertion and removal both need
// filelist_lock held exclusively.
list_head<file, &file::f_list> filehead;
sx filelist_lock;
int openfiles;
mtx fdesc_mtx;
// Hooks into the vnode code. An entry may be null, so each use tests it first.
fd_vnode_ops fd_vnode;

namespace {

uma_zone *file_zone;

int badfo_readwrite(file *, uio *, ucred *, int, thread *) { return EBADF; }
int badfo_ioctl(file *, u_long, void *, ucred *, thread *) { return EBADF; }
int badfo_poll(file *, int, ucred *, thread *) { return 0; }
int badfo_kqfilter(file *, struct knote *) { return 0; }
int badfo_stat(file *, stat *, ucred *, thread *) { return EBADF; }
int badfo_close(file *, thread *) { return EBADF; }

} // namespace

// Marks a record that has no object behind it yet. Lookups compare f_ops with this address and
// answer EBADF, and the last drop skips fo_close for it.
fileops badfileops = {badfo_readwrite, badfo_readwrite, badfo_ioctl, badfo_poll,
	badfo_kqfilter, badfo_stat, badfo_close, 0};

SYSCTL_INT(_kern, 7, maxfiles, CTLFLAG_RW, &maxfiles, 0, "Maximum number of files");
SYSCTL_INT(_kern, 27, maxfilesperproc, CTLFLAG_RW, &maxfilesperproc, 0,
    "Maximum files allowed open per process");
SYSCTL_INT(_kern, OID_AUTO, openfiles, CTLFLAG_RD, &openfiles, 0,
    "System-wide number of open files");

void
filelistinit(void *)
{
	// The zone pointer doubles as the done flag, so a second call doesn't initialise the locks and
	// the list again.
	if (file_zone != nullptr)
		return;
	file_zone = uma_zcreate("Files", sizeof(file), nullptr, nullptr, nullptr, nullptr,
	    UMA_ALIGN_PTR, 0);
	sx_init(&filelist_lock, "filelist lock");
	filehead.init();
	mtx_init(&fdesc_mtx, "fdesc", nullptr, MTX_DEF);
	sigio_init(nullptr);
}
SYSINIT(select_files, SI_SUB_LOCK, SI_ORDER_FIRST, filelistinit, nullptr);

// The table lock. Both holds wait the same way; a brief hold keeps fd_mtx.
static void
filedesc_acquire(filedesc *fdp, int state)
{
	mtx_lock(&fdp->fd_mtx);
	// Counted before the test, so an unlock that happens during the sleep sees a waiter and issues
	// the wakeup.
	fdp->fd_wanted++;
	// Tested again after each wakeup, since another thread may have taken the table first.
	while (fdp->fd_locked != 0)
		(void)msleep(&fdp->fd_locked, &fdp->fd_mtx, PLOCK, "fdesc", 0);
	fdp->fd_locked = state;
	fdp->fd_wanted--;
}

// The long hold. fd_mtx is dropped and fd_locked alone keeps others out, so the holder may sleep
// or take other locks.
void
FILEDESC_LOCK(filedesc *fdp)
{
	filedesc_acquire(fdp, 2);
	mtx_unlock(&fdp->fd_mtx);
}

void
FILEDESC_UNLOCK(filedesc *fdp)
{
	mtx_lock(&fdp->fd_mtx);
	fdp->fd_locked = 0;
	if (fdp->fd_wanted)
		wakeup(&fdp->fd_locked);
	mtx_unlock(&fdp->fd_mtx);
}

// The brief hold. fd_mtx stays locked until FILEDESC_UNLOCK_FAST, so the holder must not sleep,
// and the two unlock functions can't be exchanged: this one's partner doesn't lock fd_mtx itself.
void
FILEDESC_LOCK_FAST(filedesc *fdp)
{
	filedesc_acquire(fdp, 1);
}

void
FILEDESC_UNLOCK_FAST(filedesc *fdp)
{
	fdp->fd_locked = 0;
	if (fdp->fd_wanted)
		wakeup(&fdp->fd_locked);
	mtx_unlock(&fdp->fd_mtx);
}

// Finds the lowest clear bit at or above low, a word at a time, and returns size if there is none.
// With low 5 and a first word of 0x3f, the mask drops bits 0 to 4, bit 6 is the lowest one left,
// and the result is 6.
int
fd_first_free(filedesc *fdp, int low, int size)
{
	if (low >= size)
		return low;
	uint32_t *map = fdp->fd_map;
	int off = NDSLOT(low);
	uint32_t mask = ~0u << (low % NDSLOTSIZE);
	int maxoff = NDSLOTS(size);
	// The mask applies to the first word only; later words are searched whole.
	for (; off < maxoff; off++, mask = ~0u) {
		uint32_t free_bits = ~map[off] & mask;
		if (free_bits != 0) {
			int fd = off * NDSLOTSIZE + __builtin_ctz(free_bits);
			// The last word can have clear bits beyond the table's end, so the result is capped at
			// size.
			return fd < size ? fd : size;
		}
	}
	return size;
}

// Searches down from size - 1 and returns low - 1 when nothing is in use. fdunused passes low 0,
// so an empty table gives -1.
int
fd_last_used(filedesc *fdp, int low, int size)
{
	if (low >= size)
		return -1;
	for (int fd = size - 1; fd >= low; fd--) {
		uint32_t word = fdp->fd_map[NDSLOT(fd)];
		if (word == 0 && fd % NDSLOTSIZE == NDSLOTSIZE - 1) {
			// Lands on the word's lowest bit; the loop's own decrement then moves to the word
			// below. With 32-bit words, 63 becomes 32 and then 31.
			fd -= NDSLOTSIZE - 1;	// the whole word is free
			continue;
		}
		if (word & NDBIT(fd))
			return fd;
	}
	return low - 1;
}

int
fdisused(filedesc *fdp, int fd)
{
	return (fdp->fd_map[NDSLOT(fd)] & NDBIT(fd)) != 0;
}

// Needs the table held. No slot below fd_freefile is free, so the bound moves only when that very
// slot is taken; in a full table it becomes fd_nfiles.
void
fdused(filedesc *fdp, int fd)
{
	KASSERT(!fdisused(fdp, fd), ("fd %d already used", fd));
	fdp->fd_map[NDSLOT(fd)] |= NDBIT(fd);
	if (fd > fdp->fd_lastfile)
		fdp->fd_lastfile = fd;
	if (fd == fdp->fd_freefile)
		fdp->fd_freefile = fd_first_free(fdp, fd, fdp->fd_nfiles);
}

void
fdunused(filedesc *fdp, int fd)
{
	KASSERT(fdisused(fdp, fd), ("fd %d not used", fd));
	fdp->fd_map[NDSLOT(fd)] &= ~NDBIT(fd);
	if (fd < fdp->fd_freefile)
		fdp->fd_freefile = fd;
	// Only slots below fd need searching, since fd was the highest one in use.
	if (fd == fdp->fd_lastfile)
		fdp->fd_lastfile = fd_last_used(fdp, 0, fd);
}

// Grows the table to at least nfd slots, rounded up to whole map words. It is entered and left
// with the table held but releases it in between, so callers must read slots and table pointers
// again afterwards.
void
fdgrowtable(filedesc *fdp, int nfd)
{
	nfd = NDSLOTS(nfd) * NDSLOTSIZE;
	int onfiles = fdp->fd_nfiles;
	if (onfiles >= nfd)
		return;
	// Allocation sleeps: the table is released around it.
	FILEDESC_UNLOCK(fdp);
	// One block holds the pointers followed by one flag byte per slot, which is why freeing
	// fd_ofiles also releases the flags.
	auto *ntable = static_cast<char *>(malloc(nfd * sizeof(file *) + nfd, M_FILEDESC,
	    M_WAITOK | M_ZERO));
	uint32_t *nmap = nullptr;
	// A new map is needed only when the word count rises; going from 20 to 32 slots stays within
	// one 32-bit word.
	if (NDSLOTS(nfd) > NDSLOTS(onfiles))
		nmap = static_cast<uint32_t *>(malloc(NDSLOTS(nfd) * sizeof(uint32_t), M_FILEDESC,
		    M_WAITOK | M_ZERO));
	FILEDESC_LOCK(fdp);
	// Another thread may have grown the table meanwhile. If it is now big enough, the new blocks
	// are discarded; otherwise the copy uses the current size.
	onfiles = fdp->fd_nfiles;
	if (onfiles >= nfd) {
		free(ntable, M_FILEDESC);
		if (nmap != nullptr)
			free(nmap, M_FILEDESC);
		return;
	}
	auto **nofiles = reinterpret_cast<file **>(ntable);
	char *nflags = ntable + nfd * sizeof(file *);
	bcopy(fdp->fd_ofiles, nofiles, onfiles * sizeof(file *));
	bcopy(fdp->fd_ofileflags, nflags, onfiles);
	// A table of NDFILE slots or fewer isn't freed here, nor is a map of a single word below.
	if (onfiles > NDFILE)
		free(fdp->fd_ofiles, M_FILEDESC);
	fdp->fd_ofiles = nofiles;
	fdp->fd_ofileflags = nflags;
	if (nmap != nullptr) {
		bcopy(fdp->fd_map, nmap, NDSLOTS(onfiles) * sizeof(uint32_t));
		if (NDSLOTS(onfiles) > 1)
			free(fdp->fd_map, M_FILEDESC);
		fdp->fd_map = nmap;
	}
	fdp->fd_nfiles = nfd;
}

int
getmaxfd(proc *p)
{
	mtx_lock(&p->p_mtx);
	rlim_t lim = p->p_limit != nullptr ? lim_cur(p, RLIMIT_NOFILE) : RLIM_INFINITY;
	mtx_unlock(&p->p_mtx);
	// Compared unsigned: a negative or huge limit is no limit below the
	// per-process maximum.
	if (uint64_t(lim) < uint64_t(u_int(maxfilesperproc)))
		return int(lim);
	return maxfilesperproc;
}

// Reserves the lowest free slot at or above minfd, with the table held by the caller. The slot is
// marked used but its file pointer stays null, so the caller must fill it or call fdunused.
int
fdalloc(thread *td, int minfd, int *result)
{
	proc *p = td->td_proc;
	filedesc *fdp = p->p_fd;
	int maxfd = getmaxfd(p);
	if (minfd < fdp->fd_freefile)
		minfd = fdp->fd_freefile;
	for (;;) {
		// Searched afresh after each growth, because the table was released and other threads may
		// have taken or freed slots.
		int fd = fd_first_free(fdp, minfd, fdp->fd_nfiles);
		if (u_int(fd) >= u_int(maxfd))
			return EMFILE;
		if (fd < fdp->fd_nfiles) {
			fdp->fd_ofileflags[fd] = 0;
			fdused(fdp, fd);
			*result = fd;
			return 0;
		}
		int grow = fdp->fd_nfiles * 2;
		fdgrowtable(fdp, grow < maxfd ? grow : maxfd);
	}
}

// Tells whether n more descriptors would fit. Room to grow counts first: with a limit of 100, 64
// slots and n of 40, growth gives 36, so 4 empty slots must be found in the present table.
int
fdavail(thread *td, int n)
{
	proc *p = td->td_proc;
	filedesc *fdp = p->p_fd;
	int maxfd = getmaxfd(p);
	int lim = maxfd - fdp->fd_nfiles;
	if (lim > 0 && (n -= lim) <= 0)
		return 1;
	int last = fdp->fd_nfiles < maxfd ? fdp->fd_nfiles : maxfd;
	for (int i = fdp->fd_freefile; i < last; i++) {
		if (fdp->fd_ofiles[i] == nullptr && --n <= 0)
			return 1;
	}
	return 0;
}

int
falloc(thread *td, file **resultfp, int *resultfd)
{
	static int32_t lastfail = -1;	// uptime second of the last message
	proc *p = td->td_proc;
	// Allocated before any lock is taken, since M_WAITOK can sleep.
	auto *fp = static_cast<file *>(uma_zalloc(file_zone, M_WAITOK | M_ZERO));
	sx_xlock(&filelist_lock);
	ucred *cred = td->td_ucred;
	bool unprivileged = cred == nullptr || cred->cr_ruid != 0 || jailed(cred);
	// The last twentieth is kept for root outside a jail: with maxfiles at 1000, others are
	// refused from 950 open files and root from 1000.
	if ((openfiles >= maxfiles - maxfiles / 20 && unprivileged) || openfiles >= maxfiles) {
		// At most one message for each second of uptime; filelist_lock protects lastfail.
		if (time_uptime != lastfail) {
			lastfail = time_uptime;
			printf("kern.maxfiles limit exceeded by uid %i, please see tuning(7).\n",
			    cred != nullptr ? int(cred->cr_ruid) : -1);
		}
		sx_xunlock(&filelist_lock);
		uma_zfree(file_zone, fp);
		return ENFILE;
	}
	openfiles++;
	fp->f_mtxp = mtx_pool_alloc(mtxpool_sleep);
	// One reference belongs to the table slot, the second to the caller if it asked for the
	// record.
	fp->f_count = resultfp != nullptr ? 2 : 1;
	fp->f_cred = cred != nullptr ? crhold(cred) : nullptr;
	fp->f_ops = &badfileops;
	fp->f_data = nullptr;
	fp->f_vnode = nullptr;
	filedesc *fdp = p->p_fd;
	FILEDESC_LOCK(fdp);
	// Placed after the record in slot 0 if there is one, otherwise at the head of the list.
	file *fq = fdp->fd_nfiles > 0 && fdisused(fdp, 0) ? fdp->fd_ofiles[0] : nullptr;
	if (fq != nullptr)
		list_head<file, &file::f_list>::insert_after(fq, fp);
	else
		filehead.insert_head(fp);
	sx_xunlock(&filelist_lock);
	int fd;
	if (int error = fdalloc(td, 0, &fd)) {
		// The table goes first, then every reference counted above is dropped; the last drop takes
		// filelist_lock and lowers openfiles again.
		FILEDESC_UNLOCK(fdp);
		fdrop(fp, td);
		if (resultfp != nullptr)
			fdrop(fp, td);
		return error;
	}
	fdp->fd_ofiles[fd] = fp;
	FILEDESC_UNLOCK(fdp);
	if (resultfp != nullptr)
		*resultfp = fp;
	if (resultfd != nullptr)
		*resultfd = fd;
	return 0;
}

void
fhold_locked(file *fp)
{
	fp->f_count++;
}

void
fhold(file *fp)
{
	mtx_lock(fp->f_mtxp);
	fhold_locked(fp);
	mtx_unlock(fp->f_mtxp);
}

// Entered with the record's mutex held and always leaves it unlocked. Only the drop that reaches
// zero closes the object, so only that one can return a close error; earlier drops return 0.
int
fdrop_locked(file *fp, thread *td)
{
	if (--fp->f_count > 0) {
		mtx_unlock(fp->f_mtxp);
		return 0;
	}
	mtx_unlock(fp->f_mtxp);
	if (fp->f_count < 0)
		panic("fdrop: count < 0");
	int error = 0;
	if (fp->f_ops != &badfileops)
		error = fp->f_ops->fo_close(fp, td);
	sx_xlock(&filelist_lock);
	list_head<file, &file::f_list>::remove(fp);
	openfiles--;
	sx_xunlock(&filelist_lock);
	if (fp->f_cred != nullptr)
		crfree(fp->f_cred);
	uma_zfree(file_zone, fp);
	return error;
}

int
fdrop(file *fp, thread *td)
{
	mtx_lock(fp->f_mtxp);
	return fdrop_locked(fp, td);
}

// Releases the POSIX record locks of leader on vp (a whole-file unlock).
static void
unlock_posix(vnode *vp, proc *leader)
{
	if (fd_vnode.advlock == nullptr)
		return;
	struct flock lf = {0, 0, 0, F_UNLCK, SEEK_SET};
	(void)fd_vnode.advlock(vp, leader, F_UNLCK, &lf, F_POSIX);
}

// Gives up a descriptor's reference. By the POSIX rule, closing any descriptor of a file releases
// the process's record locks on it, even if other descriptors still refer to it, so the unlock
// comes before the drop and doesn't depend on the count. Must be called without the table held.
int
closef(file *fp, thread *td)
{
	if (fp->f_type == DTYPE_VNODE && fp->f_vnode != nullptr && td != nullptr) {
		vnode *vp = fp->f_vnode;
		proc *p = td->td_proc;
		if (p->p_leader != nullptr && (p->p_leader->p_flag & P_ADVLOCK))
			unlock_posix(vp, p->p_leader);
		auto *fdtol = static_cast<filedesc_to_leader *>(p->p_fdtol);
		if (fdtol != nullptr) {
			filedesc *fdp = p->p_fd;
			FILEDESC_LOCK(fdp);
			// Other leaders that share this table form a ring; the process's own leader was
			// handled above.
			for (filedesc_to_leader *t = fdtol->fdl_next; t != fdtol; t = t->fdl_next) {
				if (!(t->fdl_leader->p_flag & P_ADVLOCK))
					continue;
				// The entry is counted while the table is released for the unlock call, because
				// the loop still needs its fdl_next afterwards. The last holder wakes whoever set
				// fdl_wakeup.
				t->fdl_holdcount++;
				FILEDESC_UNLOCK(fdp);
				unlock_posix(vp, t->fdl_leader);
				FILEDESC_LOCK(fdp);
				if (--t->fdl_holdcount == 0 && t->fdl_wakeup) {
					t->fdl_wakeup = 0;
					wakeup(t);
				}
			}
			FILEDESC_UNLOCK(fdp);
		}
	}
	return fdrop(fp, td);
}

void
fdclose(filedesc *fdp, file *fp, int idx, thread *td)
{
	FILEDESC_LOCK(fdp);
	// Another thread may have closed or replaced the slot already; then the table's reference is
	// no longer there to drop.
	if (fdp->fd_ofiles[idx] == fp) {
		fdp->fd_ofiles[idx] = nullptr;
		fdunused(fdp, idx);
		FILEDESC_UNLOCK(fdp);
		fdrop(fp, td);
	} else {
		FILEDESC_UNLOCK(fdp);
	}
}

// The lookup behind fget and its variants: with hold, a referenced record.
static int
fget_common(thread *td, int fd, file **fpp, u_int need, int neederr, bool hold)
{
	*fpp = nullptr;
	filedesc *fdp;
	if (td == nullptr || (fdp = td->td_proc->p_fd) == nullptr)
		return EBADF;
	// Nothing here sleeps: the brief hold keeps the table's mutex for the
	// whole lookup instead of taking and dropping it twice.
	FILEDESC_LOCK_FAST(fdp);
	file *fp;
	// The range test comes before the slot is read, and a record that still has badfileops counts
	// as not open.
	if (fd < 0 || fd >= fdp->fd_nfiles || (fp = fdp->fd_ofiles[fd]) == nullptr ||
	    fp->f_ops == &badfileops) {
		FILEDESC_UNLOCK_FAST(fdp);
		return EBADF;
	}
	if (need != 0 && !(fp->f_flag & need)) {
		FILEDESC_UNLOCK_FAST(fdp);
		return neederr;
	}
	// The reference is taken before the table is released; otherwise a close in another thread
	// could free the record first.
	if (hold)
		fhold(fp);
	FILEDESC_UNLOCK_FAST(fdp);
	*fpp = fp;
	return 0;
}

int fget(thread *td, int fd, file **fpp) { return fget_common(td, fd, fpp, 0, 0, true); }
int fget_read(thread *td, int fd, file **fpp)
{
	return fget_common(td, fd, fpp, FREAD, EBADF, true);
}
int fget_write(thread *td, int fd, file **fpp)
{
	return fget_common(td, fd, fpp, FWRITE, EINVAL, true);
}

static int
fgetvp_common(thread *td, int fd, vnode **vpp, u_int need)
{
	*vpp = nullptr;
	filedesc *fdp;
	if (td == nullptr || (fdp = td->td_proc->p_fd) == nullptr)
		return EBADF;
	// The long hold lets the vref hook run without fd_mtx, while the slot still can't be closed
	// until the vnode has its own reference.
	FILEDESC_LOCK(fdp);
	file *fp;
	int error = 0;
	if (fd < 0 || fd >= fdp->fd_nfiles || (fp = fdp->fd_ofiles[fd]) == nullptr ||
	    fp->f_ops == &badfileops)
		error = EBADF;
	else if (fp->f_vnode == nullptr)
		error = EINVAL;
	else if (need != 0 && !(fp->f_flag & need))
		error = EBADF;
	else {
		*vpp = fp->f_vnode;
		if (fd_vnode.vref != nullptr)
			fd_vnode.vref(*vpp);
	}
	FILEDESC_UNLOCK(fdp);
	return error;
}

int fgetvp(thread *td, int fd, vnode **vpp) { return fgetvp_common(td, fd, vpp, 0); }
int fgetvp_read(thread *td, int fd, vnode **vpp) { return fgetvp_common(td, fd, vpp, FREAD); }

const char *
file_type_to_name(short type)
{
	switch (type) {
	case DTYPE_NONE: return "zero";
	case DTYPE_VNODE: return "vnod";
	case DTYPE_SOCKET: return "sock";
	case DTYPE_PIPE: return "pipe";
	case DTYPE_FIFO: return "fifo";
	case DTYPE_CRYPTO: return "crpt";
	default: return "unkn";
	}
}

// The socket behind a descriptor, with a reference on the socket itself
// (not the file), for callers that keep it across sleeps.
int
fgetsock(thread *td, int fd, socket **spp, u_int *fflagp)
{
	*spp = nullptr;
	if (fflagp != nullptr)
		*fflagp = 0;
	file *fp;
	int error = fget(td, fd, &fp);
	if (error)
		return error;
	if (fp->f_type != DTYPE_SOCKET) {
		error = ENOTSOCK;
	} else {
		auto *so = static_cast<socket *>(fp->f_data);
		if (fflagp != nullptr)
			*fflagp = fp->f_flag;
		// Taken while the file reference still keeps the socket open; after that the file can be
		// dropped.
		SOCK_LOCK(so);
		soref(so);
		SOCK_UNLOCK(so);
		*spp = so;
	}
	(void)fdrop(fp, td);
	return error;
}

void
fputsock(socket *so)
{
	// sorele expects both locks, accept lock first, and releases them itself, so no unlock
	// follows.
	ACCEPT_LOCK();
	SOCK_LOCK(so);
	sorele(so);
}

} // namespace kernel
