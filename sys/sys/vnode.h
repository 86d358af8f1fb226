#pragma once
// The vnode: the in-kernel object for one file, directory, device, FIFO or
// link of a mounted file system, its operation vector and its life cycle.
//
// Locking: v_interlock guards the counts, v_iflag, the free-list link and
// the buffer lists (it is the buffer object's lock); the vnode lock
// (v_vnlock) guards v_vflag and the file system's node. Order: mount
// interlock, then vnode interlock, then "vnode_free_list".

#include "sys/buf.h"
#include "sys/fcntl.h"
#include "sys/lockmgr.h"
#include "sys/mutex.h"
#include "sys/selinfo.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/types.h"
#include "sys/vnode_if.h"

namespace kernel {

struct mount;
struct cdev;
struct socket;
struct namecache;
struct selinfo_knotes;

using vop_t = int(void *ap);

enum vtype : int { VNON = 0, VREG = 1, VDIR = 2, VBLK = 3, VCHR = 4, VLNK = 5,
	VSOCK = 6, VFIFO = 7, VBAD = 8, VMARKER = 9 };

// A vnode's poll and event record, made on first use.
struct vpollinfo {
	mtx vpi_lock;
	int vpi_nnotes;		// event notes attached
	short vpi_events;	// requested
	short vpi_revents;	// pending
	u_int vpi_hints;	// every note hint posted, for the note list's users
	thread *vpi_selthread;	// the recorded poller
	selinfo vpi_selinfo;	// its note list holds the vnode's event notes
};

struct vnode {
	vtype v_type;
	const char *v_tag;
	vnodeops *v_op;
	void *v_data;
	struct mount *v_mount;
	tailq_entry<vnode> v_mntlink;
	union {
		struct mount *vu_mountedhere;	// VDIR
		socket *vu_socket;	// VSOCK
		cdev *vu_cdev;		// VCHR
		void *vu_fifoinfo;	// VFIFO
	} v_un;
	list_entry<vnode> v_hashlink;
	u_int v_hash;
	namecache *v_cache_src;	// entries whose directory this is
	namecache *v_cache_dst_first;	// entries naming this vnode
	namecache **v_cache_dst_last;
	vnode *v_dd;		// the parent the name cache remembers
	int64_t v_cstart, v_lasta, v_lastw;
	int v_clen;
	lock v_lock;
	mtx v_interlock;
	lock *v_vnlock;
	int v_holdcnt;
	int v_usecount;
	u_int v_iflag;
	u_int v_vflag;
	int v_writecount;
	tailq_entry<vnode> v_freelink;
	bufobj v_bufobj;
	vpollinfo *v_pollinfo;
	void *v_label;
	uint8_t v_fpstatus;
};
#define v_mountedhere v_un.vu_mountedhere
#define v_socket v_un.vu_socket
#define v_rdev v_un.vu_cdev
#define v_fifoinfo v_un.vu_fifoinfo

enum : u_int { VI_MOUNTING = 0x20, VI_AGED = 0x40, VI_DOOMED = 0x80, VI_FREE = 0x100,
	VI_PAGESDIRTY = 0x400, VI_INACTIVATING = 0x800, VI_INACTPENDING = 0x1000 };
// VV_COPYONWRITE: a device vnode whose writes and block releases pass
// through its file system's snapshots first.
enum : u_int { VV_ROOT = 0x1, VV_ISTTY = 0x2, VV_SKIPSYNC = 0x4, VV_TEXT = 0x20,
	VV_COPYONWRITE = 0x40, VV_SYSTEM = 0x80, VV_NONOTES = 0x200 };

// vflush flags.
enum : int { SKIPSYSTEM = 1, FORCECLOSE = 2, WRITECLOSE = 4 };

constexpr int VNOVAL = -1;

// vn_lock: lock even a reclaimed vnode (the lock manager ignores the bit).
constexpr u_int LK_RETRY = 0x1000;

struct vattr {
	vtype va_type;
	uint16_t va_mode;
	int16_t va_nlink;
	uid_t va_uid;
	gid_t va_gid;
	uint32_t va_fsid;
	uint32_t va_fileid;
	uint64_t va_size;
	int32_t va_blocksize;
	timespec va_atime;
	timespec va_mtime;
	timespec va_ctime;
	timespec va_birthtime;
	uint32_t va_gen;
	uint32_t va_flags;
	dev_t va_rdev;
	uint64_t va_bytes;
	uint64_t va_filerev;
	u_int va_vaflags;
	int va_spare;
};
static_assert(sizeof(vattr) == 104);
static_assert(offsetof(vattr, va_size) == 24 && offsetof(vattr, va_atime) == 36);
static_assert(offsetof(vattr, va_bytes) == 80 && offsetof(vattr, va_vaflags) == 96);

enum : u_int { VA_UTIMES_NULL = 0x1, VA_EXCLUSIVE = 0x2, VA_MARK_ATIME = 0x4 };

// Access requests.
enum : int { VEXEC = 0x40, VWRITE = 0x80, VREAD = 0x100, VADMIN = 0x1000, VAPPEND = 0x4000 };

// I/O flags of read and write.
enum : int { IO_UNIT = 0x1, IO_APPEND = 0x2, IO_NODELOCKED = 0x8,	// IO_NDELAY 0x4: sys/conf.h
	IO_SYNC = 0x80, IO_DIRECT = 0x100 };

// Note hints.
enum : int { NOTE_DELETE = 0x1, NOTE_WRITE = 0x2, NOTE_EXTEND = 0x4, NOTE_ATTRIB = 0x8,
	NOTE_LINK = 0x10, NOTE_RENAME = 0x20, NOTE_REVOKE = 0x40 };

// Lease kinds.
enum : int { LEASE_READ = 1, LEASE_WRITE = 2 };


// Verified-exec status of a vnode.
enum : uint8_t { FINGERPRINT_INVALID = 0, FINGERPRINT_VALID = 1, FINGERPRINT_INDIRECT = 2,
	FINGERPRINT_NOMATCH = 3, FINGERPRINT_NOENTRY = 4, FINGERPRINT_NODEV = 5 };

// The operation vector; unset slots fall through vop_default to the
// bypass of some vector in the chain, ending at default_vnodeops.
struct vnodeops {
	vnodeops *vop_default;
	vop_t *vop_bypass;
	vop_t *vop_islocked;
	vop_t *vop_lookup;
	vop_t *vop_cachedlookup;
	vop_t *vop_create;
	vop_t *vop_whiteout;
	vop_t *vop_mknod;
	vop_t *vop_open;
	vop_t *vop_close;
	vop_t *vop_access;
	vop_t *vop_getattr;
	vop_t *vop_setattr;
	vop_t *vop_read;
	vop_t *vop_write;
	vop_t *vop_lease;
	vop_t *vop_ioctl;
	vop_t *vop_poll;
	vop_t *vop_kqfilter;
	vop_t *vop_revoke;
	vop_t *vop_fsync;
	vop_t *vop_remove;
	vop_t *vop_link;
	vop_t *vop_rename;
	vop_t *vop_mkdir;
	vop_t *vop_rmdir;
	vop_t *vop_symlink;
	vop_t *vop_readdir;
	vop_t *vop_readlink;
	vop_t *vop_inactive;
	vop_t *vop_reclaim;
	vop_t *vop_lock;
	vop_t *vop_unlock;
	vop_t *vop_bmap;
	vop_t *vop_strategy;
	vop_t *vop_getwritemount;
	vop_t *vop_print;
	vop_t *vop_pathconf;
	vop_t *vop_advlock;
	vop_t *vop_reallocblks;
	vop_t *vop_getpages;
	vop_t *vop_putpages;
	vop_t *vop_getacl;
	vop_t *vop_setacl;
	vop_t *vop_aclcheck;
	vop_t *vop_closeextattr;
	vop_t *vop_getextattr;
	vop_t *vop_listextattr;
	vop_t *vop_openextattr;
	vop_t *vop_deleteextattr;
	vop_t *vop_setextattr;
	vop_t *vop_setlabel;};
static_assert(sizeof(vnodeops) == 52 * 4);

struct vnodeop_desc {
	const char *vdesc_name;
	int vdesc_flags;
	vop_t *vdesc_call;
	const int *vdesc_vp_offsets;
	int vdesc_vpp_offset;
	int vdesc_cred_offset;
	int vdesc_thread_offset;
	int vdesc_componentname_offset;
	void *vdesc_transports;
};
extern vnodeop_desc vop_default_desc;

extern vnodeops default_vnodeops;
extern vnodeops dead_vnodeops;

// Global vnode state.
extern u_long numvnodes, freevnodes, wantfreevnodes;
extern int desiredvnodes;
extern int mpsafe_vfs;
extern int busyprt;
extern vnode *rootvnode;
extern mtx vnode_free_list_mtx;

void vntblinit(void *);

// Life cycle. getnewvnode returns a vnode with use 1, hold 1, unlocked.
[[nodiscard]] int getnewvnode(const char *tag, struct mount *mp, vnodeops *vops, vnode **vpp);
void insmntque(vnode *vp, struct mount *mp);
void delmntque(vnode *vp);
void vref(vnode *vp);
int vrefcnt(vnode *vp);
void vhold(vnode *vp);
void vholdl(vnode *vp);
void vdrop(vnode *vp);
void vdropl(vnode *vp);
[[nodiscard]] int vget(vnode *vp, int flags, thread *td);
void vrele(vnode *vp);
void vput(vnode *vp);
void vinactive(vnode *vp, thread *td);
void vgone(vnode *vp);
void vgonel(vnode *vp);
int vrecycle(vnode *vp, thread *td);
[[nodiscard]] int vflush(struct mount *mp, int rootrefs, int flags, thread *td);
int vcount(vnode *vp);
vnode *__mnt_vnode_first(vnode **mvp, struct mount *mp);
vnode *__mnt_vnode_next(vnode **mvp, struct mount *mp);
void __mnt_vnode_markerfree(vnode **mvp, struct mount *mp);
void vn_printf(vnode *vp, const char *fmt, ...) __printflike(2, 3);
void lockedvnodes();
// The buffer object of a vnode, for the pagers.
bufobj *vnode_bufobj(vnode *vp);

[[nodiscard]] int vinvalbuf(vnode *vp, int flags, thread *td, int slpflag, int slptimeo);
int vtruncbuf(vnode *vp, ucred *cred, thread *td, off_t length, int blksize);

// Vnode lock, open, close and kernel I/O.
[[nodiscard]] int vn_lock(vnode *vp, int flags, thread *td);
inline void VOP_UNLOCK_VP(vnode *vp, thread *td) { (void)VOP_UNLOCK(vp, 0, td); }
struct nameidata;
[[nodiscard]] int vn_open(nameidata *ndp, int *flagp, int cmode, int fdidx);
[[nodiscard]] int vn_open_cred(nameidata *ndp, int *flagp, int cmode, ucred *cred, int fdidx);
[[nodiscard]] int vn_writechk(vnode *vp);
// What an open with fmode may not open (a link EMLINK, a socket
// EOPNOTSUPP, a directory for writing EISDIR), and the access it asks
// for in *mode.
[[nodiscard]] int vn_open_mode(vnode *vp, int fmode, int *mode);
int vn_close(vnode *vp, int flags, ucred *file_cred, thread *td);
struct file;
int vn_kqfilter(file *fp, struct knote *kn);	// the vnode descriptors' event hook
// The open-file operations of vnode descriptors, and the stat record of a
// locked vnode.
struct fileops;
extern fileops vnops;
struct uio;
struct stat;
int vn_read(file *fp, uio *uio, ucred *active_cred, int flags, thread *td);
int vn_write(file *fp, uio *uio, ucred *active_cred, int flags, thread *td);
int vn_ioctl(file *fp, u_long com, void *data, ucred *active_cred, thread *td);
int vn_poll(file *fp, int events, ucred *active_cred, thread *td);
int vn_statfile(file *fp, struct stat *sb, ucred *active_cred, thread *td);
int vn_closefile(file *fp, thread *td);
[[nodiscard]] int vn_stat(vnode *vp, struct stat *sb, ucred *active_cred, ucred *file_cred,
    thread *td);
// Gives the descriptor layer its vnode services (start-up).
void vn_fileops_init(void *);
[[nodiscard]] int vn_rdwr(int rw, vnode *vp, void *base, int len, off_t offset,
    int segflg, int ioflg, ucred *active_cred, ucred *file_cred, int *aresid, thread *td);
[[nodiscard]] int vn_rdwr_inchunks(int rw, vnode *vp, void *base, size_t len, off_t offset,
    int segflg, int ioflg, ucred *active_cred, ucred *file_cred, size_t *aresid, thread *td);
[[nodiscard]] int vn_extattr_get(vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    int *buflen, char *buf, thread *td);
[[nodiscard]] int vn_extattr_set(vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    int buflen, char *buf, thread *td);
[[nodiscard]] int vn_extattr_rm(vnode *vp, int ioflg, int attrnamespace, const char *attrname,
    thread *td);
// Chunk size of vn_rdwr_inchunks, exposed for its tests.
size_t vn_rdwr_chunk(off_t offset, size_t remaining);

// Write suspension.
enum : int { V_WAIT = 0x1, V_NOWAIT = 0x2, V_XSLEEP = 0x4, PCATCH_SUSP = 0x100 };
[[nodiscard]] int vn_start_write(vnode *vp, struct mount **mpp, int flags);
void vn_finished_write(struct mount *mp);
[[nodiscard]] int vn_start_secondary_write(vnode *vp, struct mount **mpp, int flags);
void vn_finished_secondary_write(struct mount *mp);
[[nodiscard]] int vn_write_suspend_wait(vnode *vp, struct mount *mp, int flags);
[[nodiscard]] int vfs_write_suspend(struct mount *mp);
void vfs_write_resume(struct mount *mp);

// Access checks, notes, polling and attribute helpers.
[[nodiscard]] int vaccess(vtype type, uint16_t file_mode, uid_t file_uid, gid_t file_gid,
    int acc_mode, ucred *cred, int *privused);
[[nodiscard]] int extattr_check_cred(vnode *vp, int attrnamespace, ucred *cred, thread *td,
    int access);
void vattr_null(vattr *vap);
extern vattr va_null;
void vfs_timestamp(timespec *tsp);
uint64_t init_va_filerev();
void vfs_mark_atime(vnode *vp, thread *td);
int vn_pollrecord(vnode *vp, thread *td, int events);
void v_addpollinfo(vnode *vp);
// Event notes of a vnode: 0, EINVAL for a filter vnodes do not serve.
int vfs_kqfilter(vnode *vp, struct knote *kn);
// Posts a hint to the vnode's event notes; the vnode is locked.
void vn_knote_post(vnode *vp, int hint);
// Posts hint to the vnode's event watchers (a no-op without watchers).
void vn_knote(vnode *vp, int hint);
bool vn_has_watchers(vnode *vp);
int vn_isdisk(vnode *vp, int *errp);
struct dirent;
// Copies one directory entry to a readdir's I/O and, when the caller asked
// for cookies, appends off to them: ENAMETOOLONG when it does not fit.
[[nodiscard]] int vfs_read_dirent(vop_readdir_args *ap, dirent *dp, u_long off);
// The file-system event list: a server not responding 1, mount 8, unmount 16.
enum : int { VQ_NOTRESP = 1, VQ_MOUNT = 8, VQ_UNMOUNT = 16 };
void vfs_event_init(void *);
void vfs_event_signal(void *fsid, u_int event, intptr_t data);
extern u_int vfs_events_posted;	// every event posted, or-ed

// Vnode hash.
using vfs_hash_cmp_t = int(vnode *vp, void *arg);
void vfs_hashinit(void *);
[[nodiscard]] int vfs_hash_get(struct mount *mp, u_int hash, int flags, thread *td, vnode **vpp,
    vfs_hash_cmp_t *fn, void *arg);
[[nodiscard]] int vfs_hash_insert(vnode *vp, u_int hash, int flags, thread *td, vnode **vpp,
    vfs_hash_cmp_t *fn, void *arg);
void vfs_hash_remove(vnode *vp);
void vfs_hash_rehash(vnode *vp, u_int hash);

// Standard and default vnode operations.
int vop_eopnotsupp(void *ap);
int vop_ebadf(void *ap);
int vop_enotty(void *ap);
int vop_einval(void *ap);
int vop_null(void *ap);
int vop_panic(void *ap);
int vop_nolookup(void *ap);
int vop_nostrategy(void *ap);
int vop_stdpathconf(void *ap);
int vop_stdlock(void *ap);
int vop_stdunlock(void *ap);
int vop_stdislocked(void *ap);
int vop_nopoll(void *ap);
int vop_stdpoll(void *ap);
int vop_stdgetwritemount(void *ap);
int vop_stdbmap(void *ap);
int vop_stdfsync(void *ap);
int vop_stdgetpages(void *ap);
int vop_stdputpages(void *ap);
int vop_stdkqfilter(void *ap);
int vfs_cache_lookup(void *ap);

} // namespace kernel
