#pragma once
// Descriptor tables: per process or shared by several, an array of
// open-file pointers with one flag byte per slot and a bit map of used
// slots, the directories and the creation mask.
//
// Locking: fd_mtx and fd_locked form the table lock. A long hold
// (FILEDESC_LOCK) may sleep and leaves fd_mtx free; a brief hold
// (FILEDESC_LOCK_FAST) keeps fd_mtx and must not sleep. fdesc_mtx guards
// every table's fd_holdcnt and a process's p_fd while a hold is taken.

#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct file;
struct kqueue;
struct proc;
struct thread;
struct vnode;

constexpr int NDFILE = 20;	// slots inside the table record
constexpr int NDSLOTSIZE = 32;	// bits per bit-map word
constexpr int NDSLOTS(int n) { return (n + NDSLOTSIZE - 1) / NDSLOTSIZE; }
constexpr int NDSLOT(int fd) { return fd / NDSLOTSIZE; }
constexpr uint32_t NDBIT(int fd) { return 1u << (fd % NDSLOTSIZE); }

enum : char { UF_EXCLOSE = 0x1 };	// close on exec

struct filedesc {
	file **fd_ofiles;	// one per slot
	char *fd_ofileflags;	// UF_* per slot
	vnode *fd_cdir;		// current directory, referenced
	vnode *fd_rdir;		// root directory, referenced
	vnode *fd_jdir;		// jail root directory, referenced
	int fd_nfiles;		// slots: NDFILE, then a multiple of 32
	uint32_t *fd_map;	// used slots
	int fd_lastfile;	// highest used slot, -1 when none
	int fd_freefile;	// no slot below it is free
	u_short fd_cmask;
	u_short fd_refcnt;	// sharing processes
	u_short fd_holdcnt;	// the table's own hold plus fdhold's (fdesc_mtx)
	mtx fd_mtx;		// "filedesc structure"
	int fd_locked;		// 0 free, 1 brief hold, 2 long hold
	int fd_wanted;		// waiters for fd_locked
	struct kqueue *fd_kqlist;	// event queues made on this table
	int fd_holdleaderscount;	// closes in progress in a leader-shared table
	int fd_holdleaderswakeup;	// fdfree waits for that count
	// The first arrays, used until the table grows past NDFILE.
	file *fd_dfiles[NDFILE];
	char fd_dfileflags[NDFILE];
	uint32_t fd_dmap[NDSLOTS(NDFILE)];
};

// One per process leader sharing a table with other leaders, in a ring:
// the process whose POSIX locks a close must release.
struct filedesc_to_leader {
	int fdl_refcount;
	int fdl_holdcount;	// closes walking the ring
	int fdl_wakeup;
	proc *fdl_leader;
	filedesc_to_leader *fdl_prev;
	filedesc_to_leader *fdl_next;
};

extern mtx fdesc_mtx;

void FILEDESC_LOCK(filedesc *fdp);
void FILEDESC_UNLOCK(filedesc *fdp);
void FILEDESC_LOCK_FAST(filedesc *fdp);
void FILEDESC_UNLOCK_FAST(filedesc *fdp);

// Bit map, under the table lock.
int fd_first_free(filedesc *fdp, int low, int size);
int fd_last_used(filedesc *fdp, int low, int size);
int fdisused(filedesc *fdp, int fd);
void fdused(filedesc *fdp, int fd);
void fdunused(filedesc *fdp, int fd);
void fdgrowtable(filedesc *fdp, int nfd);	// long hold
[[nodiscard]] int fdalloc(thread *td, int minfd, int *result);	// long hold
int fdavail(thread *td, int n);	// long hold
// The smaller of the soft RLIMIT_NOFILE limit and maxfilesperproc.
int getmaxfd(proc *p);
void fdclose(filedesc *fdp, file *fp, int idx, thread *td);

// Table life.
filedesc *fdinit(filedesc *fdp);
filedesc *fdshare(filedesc *fdp);
filedesc *fdcopy(filedesc *fdp);
void fdunshare(proc *p, thread *td);
void fdfree(thread *td);
filedesc *fdhold(proc *p);
void fddrop(filedesc *fdp);
filedesc_to_leader *filedesc_to_leader_alloc(filedesc_to_leader *old, filedesc *fdp,
    proc *leader);
[[nodiscard]] int setugidsafety(thread *td);
[[nodiscard]] int fdcloseexec(thread *td);
[[nodiscard]] int fdcheckstd(thread *td);


// The second half of opening a descriptor device: error ENODEV duplicates
// dfd into the reserved slot indx, ENXIO moves it; other errors pass.
[[nodiscard]] int dupfdopen(thread *td, filedesc *fdp, int indx, int dfd, int mode,
    int error);
// The first process whose table holds fp, or null.
proc *file_to_first_proc(file *fp);

// Descriptor system calls.
enum : int { DUP_VARIABLE = 0, DUP_FIXED = 1 };
[[nodiscard]] int do_dup(thread *td, int type, int old, int newfd, register_t *retval);
[[nodiscard]] int kern_fcntl(thread *td, int fd, int cmd, intptr_t arg);
struct stat;
[[nodiscard]] int kern_fstat(thread *td, int fd, stat *sbp);
extern int async_io_version;

struct close_args { int fd; };
struct dup_args { u_int fd; };
struct dup2_args { u_int from; u_int to; };
struct fcntl_args { int fd; int cmd; intptr_t arg; };
struct flock_args { int fd; int how; };
struct fpathconf_args { int fd; int name; };
struct getdtablesize_args { int dummy; };
int close(thread *td, close_args *uap);
int dup(thread *td, dup_args *uap);
int dup2(thread *td, dup2_args *uap);
int fcntl(thread *td, fcntl_args *uap);
int flock(thread *td, flock_args *uap);
int fpathconf(thread *td, fpathconf_args *uap);
int getdtablesize(thread *td, getdtablesize_args *uap);

} // namespace kernel
