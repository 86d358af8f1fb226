#pragma once
// Open-file records: one per open object (vnode, socket, pipe, FIFO,
// kernel event queue, crypto session), reached through descriptors, and
// the operations through which every object type plugs into the generic
// calls.
//
// Locking: f_mtxp (a pool mutex) guards f_count and f_flag; filelist_lock
// guards filehead and openfiles; a descriptor table's lock comes before a
// record's mutex.

#include <cstddef>

#include "sys/fcntl.h"
#include "sys/queue.h"
#include "sys/sx.h"
#include "sys/types.h"

namespace kernel {

struct file;
struct knote;
struct mtx;
struct socket;
struct stat;
struct thread;
struct ucred;
struct uio;
struct vnode;

enum : short { DTYPE_NONE = 0, DTYPE_VNODE = 1, DTYPE_SOCKET = 2, DTYPE_PIPE = 3,
	DTYPE_FIFO = 4, DTYPE_KQUEUE = 5, DTYPE_CRYPTO = 6 };

// Kernel form of the open flags (the user form is one less in its access
// bits: FFLAGS/OFLAGS).
// The flags F_SETFL may change.
constexpr u_int FCNTLFLAGS = FNONBLOCK | FAPPEND | FASYNC | FFSYNC | FNOFOLLOW | FDIRECT;

using fo_rdwr_t = int(file *fp, uio *uio, ucred *active_cred, int flags, thread *td);
using fo_ioctl_t = int(file *fp, u_long com, void *data, ucred *active_cred, thread *td);
using fo_poll_t = int(file *fp, int events, ucred *active_cred, thread *td);
using fo_kqfilter_t = int(file *fp, struct knote *kn);
using fo_stat_t = int(file *fp, stat *sb, ucred *active_cred, thread *td);
using fo_close_t = int(file *fp, thread *td);

struct fileops {
	fo_rdwr_t *fo_read;
	fo_rdwr_t *fo_write;
	fo_ioctl_t *fo_ioctl;
	fo_poll_t *fo_poll;
	fo_kqfilter_t *fo_kqfilter;
	fo_stat_t *fo_stat;
	fo_close_t *fo_close;
	int fo_flags;
};
// fo_flags
enum : int { DFLAG_PASSABLE = 0x1, DFLAG_SEEKABLE = 0x2 };
// The flags argument of fo_read and fo_write: use uio_offset.
enum : int { FOF_OFFSET = 0x1 };

struct file {
	list_entry<file> f_list;	// filehead (filelist_lock)
	short f_type;		// DTYPE_*
	void *f_data;		// the object; null until the creator sets it
	u_int f_flag;		// F* above (f_mtxp)
	mtx *f_mtxp;
	fileops *f_ops;		// badfileops while being set up
	ucred *f_cred;		// the opener's, held
	int f_count;		// slots, operations in progress, messages (f_mtxp)
	vnode *f_vnode;		// vnode and FIFO records
	off_t f_offset;
	short f_gcflag;		// local-socket descriptor collector
	int f_msgcount;		// references in local-socket messages
	int f_seqcount;		// read-ahead state of the vnode paths
	off_t f_nextoff;
};

extern fileops badfileops;
extern list_head<file, &file::f_list> filehead;
extern sx filelist_lock;
extern int openfiles;
extern int maxfiles;
extern int maxfilesperproc;

// Start-up: the "Files" zone and the file, sigio and fdesc locks.
void filelistinit(void *);

// 0, ENFILE or EMFILE. With resultfp the caller gets its own reference.
[[nodiscard]] int falloc(thread *td, file **resultfp, int *resultfd);
[[nodiscard]] int fget(thread *td, int fd, file **fpp);
[[nodiscard]] int fget_read(thread *td, int fd, file **fpp);
[[nodiscard]] int fget_write(thread *td, int fd, file **fpp);
[[nodiscard]] int fgetvp(thread *td, int fd, vnode **vpp);
[[nodiscard]] int fgetvp_read(thread *td, int fd, vnode **vpp);
[[nodiscard]] int fgetsock(thread *td, int fd, socket **spp, u_int *fflagp);
void fputsock(socket *so);
int fdrop(file *fp, thread *td);
int fdrop_locked(file *fp, thread *td);	// f_mtxp held; released
int closef(file *fp, thread *td);
void fhold(file *fp);
void fhold_locked(file *fp);	// f_mtxp held
const char *file_type_to_name(short type);

// Host test programs also see the C library's macros of these names (with
// other values): the kernel's own take their place.
#undef F_RDLCK
#undef F_UNLCK
#undef F_WRLCK
#undef SEEK_SET
#undef SEEK_CUR
#undef SEEK_END
#undef F_DUPFD
#undef F_GETFD
#undef F_SETFD
#undef F_GETFL
#undef F_SETFL
#undef F_GETOWN
#undef F_SETOWN
#undef F_GETLK
#undef F_SETLK
#undef F_SETLKW
#undef FD_CLOEXEC
#undef F_WAIT
#undef F_FLOCK
#undef F_POSIX
#undef LOCK_SH
#undef LOCK_EX
#undef LOCK_NB
#undef LOCK_UN

// The POSIX record-lock argument of fcntl, copied in and out unchanged.
struct flock {
	off_t l_start;
	off_t l_len;
	pid_t l_pid;
	short l_type;
	short l_whence;
};
static_assert(sizeof(struct flock) == 24 && offsetof(struct flock, l_pid) == 16 &&
    offsetof(struct flock, l_type) == 20 && offsetof(struct flock, l_whence) == 22);
enum : short { F_RDLCK = 1, F_UNLCK = 2, F_WRLCK = 3 };
enum : short { SEEK_SET = 0, SEEK_CUR = 1, SEEK_END = 2 };
// fcntl commands.
enum : int { F_DUPFD = 0, F_GETFD = 1, F_SETFD = 2, F_GETFL = 3, F_SETFL = 4,
	F_GETOWN = 5, F_SETOWN = 6, F_GETLK = 7, F_SETLK = 8, F_SETLKW = 9 };
enum : int { FD_CLOEXEC = 1 };
// Advisory-lock flags and flock operations.
enum : int { F_WAIT = 0x10, F_FLOCK = 0x20, F_POSIX = 0x40 };
enum : int { LOCK_SH = 0x1, LOCK_EX = 0x2, LOCK_NB = 0x4, LOCK_UN = 0x8 };

// The vnode layer's services the descriptor code calls; until it exists
// they stay null and vnode records cannot be made.
struct fd_vnode_ops {
	void (*vref)(vnode *vp);
	void (*vrele)(vnode *vp);
	// The advisory-lock operation: owner, F_GETLK/F_SETLK/F_UNLCK, lock, flags.
	int (*advlock)(vnode *vp, void *owner, int op, struct flock *fl, int flags);
	int (*pathconf)(vnode *vp, int name, register_t *retval);
	bool (*is_unsafe)(vnode *vp);	// contents depend on the process
	bool (*is_chr)(vnode *vp);	// a character device
	int (*open_devnull)(thread *td, file *fp);	// fills a fresh record
};
extern fd_vnode_ops fd_vnode;

inline int fo_read(file *fp, uio *uio, ucred *cred, int flags, thread *td)
{
	return fp->f_ops->fo_read(fp, uio, cred, flags, td);
}
inline int fo_write(file *fp, uio *uio, ucred *cred, int flags, thread *td)
{
	return fp->f_ops->fo_write(fp, uio, cred, flags, td);
}
inline int fo_ioctl(file *fp, u_long com, void *data, ucred *cred, thread *td)
{
	return fp->f_ops->fo_ioctl(fp, com, data, cred, td);
}
inline int fo_poll(file *fp, int events, ucred *cred, thread *td)
{
	return fp->f_ops->fo_poll(fp, events, cred, td);
}
inline int fo_stat(file *fp, stat *sb, ucred *cred, thread *td)
{
	return fp->f_ops->fo_stat(fp, sb, cred, td);
}
inline int fo_kqfilter(file *fp, struct knote *kn)
{
	return fp->f_ops->fo_kqfilter(fp, kn);
}

} // namespace kernel
