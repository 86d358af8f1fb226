#pragma once
// Mounted file systems: the mount record, the file-system operation table
// and type record, mount option lists and the kernel mount arguments.
//
// Locking: mountlist_mtx guards the mount list; a mount's mnt_mtx guards
// its counters, kernel flags and vnode list; mnt_lock is the busy lock
// (shared by users, drained by unmount).

#include "sys/lockmgr.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "sys/ucred.h"

namespace kernel {

struct vnode;
struct ucred;
struct thread;
struct uio;
struct vfsconf;
struct sysctl_req;
struct mount;

struct fsid_t {
	int32_t val[2];
};

constexpr int MFSNAMELEN = 16;
constexpr int MNAMELEN = 88;

// The statistics a mount caches and the statistics calls return (the
// layout is part of the system-call interface).
struct statfs {
	uint32_t f_version;	// STATFS_VERSION
	uint32_t f_type;
	uint64_t f_flags;
	uint64_t f_bsize;
	uint64_t f_iosize;
	uint64_t f_blocks;
	uint64_t f_bfree;
	int64_t f_bavail;
	uint64_t f_files;
	int64_t f_ffree;
	uint64_t f_syncwrites;
	uint64_t f_asyncwrites;
	uint64_t f_syncreads;
	uint64_t f_asyncreads;
	uint64_t f_spare[10];
	uint32_t f_namemax;
	uid_t f_owner;
	fsid_t f_fsid;
	char f_charspare[80];
	char f_fstypename[MFSNAMELEN];
	char f_mntfromname[MNAMELEN];
	char f_mntonname[MNAMELEN];
};
static_assert(sizeof(statfs) == 472);
static_assert(offsetof(statfs, f_syncwrites) == 72 && offsetof(statfs, f_spare) == 104 &&
    offsetof(statfs, f_namemax) == 184 && offsetof(statfs, f_fsid) == 192 &&
    offsetof(statfs, f_fstypename) == 280 && offsetof(statfs, f_mntfromname) == 296 &&
    offsetof(statfs, f_mntonname) == 384);
constexpr uint32_t STATFS_VERSION = 0x20030518;

// The older 256-byte statistics record; counts are capped at INT32_MAX.
constexpr int OMFSNAMELEN = 16;
constexpr int OMNAMELEN = 80;
struct ostatfs {
	int32_t f_spare2;
	int32_t f_bsize;
	int32_t f_iosize;
	int32_t f_blocks;
	int32_t f_bfree;
	int32_t f_bavail;
	int32_t f_files;
	int32_t f_ffree;
	fsid_t f_fsid;
	uid_t f_owner;
	int32_t f_type;
	int32_t f_flags;
	int32_t f_syncwrites;
	int32_t f_asyncwrites;
	char f_fstypename[OMFSNAMELEN];
	char f_mntonname[OMNAMELEN];
	int32_t f_syncreads;
	int32_t f_asyncreads;
	int16_t f_spares1;
	char f_mntfromname[OMNAMELEN];
	int16_t f_spares2;
	int32_t f_spare[2];
} __attribute__((packed, aligned(4)));
static_assert(sizeof(ostatfs) == 256);
static_assert(offsetof(ostatfs, f_fsid) == 32 && offsetof(ostatfs, f_owner) == 40 &&
    offsetof(ostatfs, f_fstypename) == 60 && offsetof(ostatfs, f_mntonname) == 76 &&
    offsetof(ostatfs, f_syncreads) == 156 && offsetof(ostatfs, f_spares1) == 164 &&
    offsetof(ostatfs, f_mntfromname) == 166 && offsetof(ostatfs, f_spares2) == 246 &&
    offsetof(ostatfs, f_spare) == 248);

// A file handle: the mount's id and the file system's identifier of the
// file (what the vnode-to-handle operation writes into fh_fid).
constexpr int MAXFIDSZ = 16;
struct fid {
	uint16_t fid_len;
	uint16_t fid_reserved;
	char fid_data[MAXFIDSZ];
};
struct fhandle {
	fsid_t fh_fsid;
	fid fh_fid;
};
static_assert(sizeof(fhandle) == 28 && offsetof(fhandle, fh_fid) == 8);

// An export request of a file system's mount arguments.
struct export_args {
	int ex_flags;		// MNT_EXPORTED, MNT_DELEXPORT, MNT_EXPUBLIC ...
	uid_t ex_root;		// root is mapped to this user
	xucred ex_anon;	// anonymous users are mapped to this
	void *ex_addr;		// client address
	u_char ex_addrlen;
	void *ex_mask;
	u_char ex_masklen;
	char *ex_indexfile;	// user-space name of the public index file, or null
};

// Exports and the public file system (the default export only).
[[nodiscard]] int vfs_export(mount *mp, export_args *argp);
[[nodiscard]] int vfs_setpublicfs(mount *mp, struct netexport *nep, export_args *argp);
struct netcred *vfs_export_lookup(mount *mp, void *nam);

// The public file system: its root's handle, the mount and the index file.
struct nfs_public {
	int np_valid;
	fhandle np_handle;
	mount *np_mount;
	char *np_index;
};
extern nfs_public nfs_pub;

// The mount flags the statistics calls show.
constexpr uint32_t MNT_VISFLAGMASK = 0xfef0ffef;

struct vfsopt {
	tailq_entry<vfsopt> link;
	char *name;
	void *value;
	int len;
};
using vfsoptlist = tailq_head<vfsopt, &vfsopt::link>;

struct vfsops {
	int (*vfs_mount)(mount *mp, thread *td);
	int (*vfs_cmount)(struct mntarg *ma, void *data, int flags, thread *td);
	int (*vfs_unmount)(mount *mp, int mntflags, thread *td);
	int (*vfs_root)(mount *mp, int flags, vnode **vpp, thread *td);
	int (*vfs_quotactl)(mount *mp, int cmds, uid_t uid, void *arg, thread *td);
	int (*vfs_statfs)(mount *mp, statfs *sbp, thread *td);
	int (*vfs_sync)(mount *mp, int waitfor, thread *td);
	int (*vfs_vget)(mount *mp, uint32_t ino, int flags, vnode **vpp);
	int (*vfs_fhtovp)(mount *mp, void *fhp, vnode **vpp);
	int (*vfs_checkexp)(mount *mp, void *nam, int *extflagsp, ucred **credanonp);
	int (*vfs_vptofh)(vnode *vp, void *fhp);
	int (*vfs_init)(vfsconf *vfc);
	int (*vfs_uninit)(vfsconf *vfc);
	int (*vfs_extattrctl)(mount *mp, int cmd, vnode *filename_vp, int attrnamespace,
	    const char *attrname, thread *td);
	int (*vfs_sysctl)(mount *mp, int op, sysctl_req *req);
};
static_assert(sizeof(vfsops) == 15 * 4);

constexpr u_int VFS_VERSION = 0x19660120;

struct vfsconf {
	u_int vfc_version;
	char vfc_name[MFSNAMELEN];
	vfsops *vfc_vfsops;
	int vfc_typenum;
	int vfc_refcount;
	int vfc_flags;
	void *vfc_opts;
	tailq_entry<vfsconf> vfc_list;
};

struct xvfsconf {
	uint32_t vfc_vfsops;
	char vfc_name[MFSNAMELEN];
	int32_t vfc_typenum;
	int32_t vfc_refcount;
	int32_t vfc_flags;
	uint32_t vfc_next;
};
static_assert(sizeof(xvfsconf) == 36);

struct mount {
	tailq_entry<mount> mnt_link;
	vfsops *mnt_op;
	vfsconf *mnt_vfc;
	vnode *mnt_vnodecovered;
	vnode *mnt_syncer;
	vnode *mnt_vnodelist_first;	// the mount's vnodes, through v_mntlink
	vnode **mnt_vnodelist_last;
	lock mnt_lock;
	mtx mnt_mtx;
	int mnt_writeopcount;
	int mnt_flag;
	vfsoptlist *mnt_opt;
	vfsoptlist *mnt_optnew;
	int mnt_kern_flag;
	int mnt_maxsymlinklen;
	statfs mnt_stat;
	ucred *mnt_cred;
	void *mnt_data;
	int32_t mnt_time;
	int mnt_iosize_max;
	void *mnt_export;
	void *mnt_mntlabel;
	void *mnt_fslabel;
	int mnt_nvnodelistsize;
	u_int mnt_hashseed;
	int mnt_markercnt;
	int mnt_holdcnt;
	int mnt_holdcntwaiters;
	int mnt_secondary_writes;
	int mnt_secondary_accwrites;
	int mnt_ref;
};

enum : int {
	MNT_RDONLY = 0x1, MNT_SYNC = 0x2, MNT_NOEXEC = 0x4, MNT_NOSUID = 0x8,
	MNT_UNION = 0x20, MNT_ASYNC = 0x40, MNT_EXPORTED = 0x100, MNT_DEFEXPORTED = 0x200,
	MNT_ROOTFS = 0x4000, MNT_DELEXPORT = 0x20000,
	MNT_USER = 0x8000, MNT_UPDATE = 0x10000, MNT_RELOAD = 0x40000, MNT_FORCE = 0x80000,
	MNT_SUIDDIR = 0x100000, MNT_SOFTDEP = 0x200000, MNT_NOSYMFOLLOW = 0x400000, MNT_SNAPSHOT = 0x1000000,
	MNT_MULTILABEL = 0x4000000, MNT_BYFSID = 0x8000000, MNT_NOATIME = 0x10000000,
	MNT_EXPUBLIC = 0x20000000, MNT_NOCLUSTERR = 0x40000000,
	MNT_NOCLUSTERW = int(0x80000000u),
};
// Export flags of an export request beside the mount flags: the clients
// may only read, and every user is mapped to the anonymous credential.
constexpr int MNT_EXRDONLY = 0x80;
constexpr int MNT_EXPORTANON = 0x400;
// The volume keeps access control lists (the unmount argument MNT_BYFSID
// shares the value; the two never meet).
constexpr int MNT_ACLS = 0x8000000;
// The volume is on a local device.
constexpr int MNT_LOCAL = 0x1000;
// Type flags: the type only ever mounts read-only.
constexpr int VFCF_READONLY = 0x00100000;
// Type flags: the type's volumes are reached over the network.
constexpr int VFCF_NETWORK = 0x00020000;
enum : int {
	MNTK_FORCED = 0x1, MNTK_UNMOUNTING = 0x1000000, MNTK_BUSYWAIT = 0x2000000,
	MNTK_SUSPEND_SECONDARY = 0x4000000, MNTK_SUSPEND = 0x8000000,
	MNTK_SUSPENDED = 0x10000000, MNTK_MPSAFE = 0x20000000, MNTK_NONOTES = int(0x80000000u),
};
enum : int { VFCF_SYNTHETIC = 0x80000 };	// a type without backing store
// Sync wait modes.
enum : int { MNT_WAIT = 1, MNT_NOWAIT = 2, MNT_LAZY = 3, MNT_SUSPEND = 4 };
// Control requests of vfs.ctl a file system may serve: the state query and
// the time-out of a remote file system.
enum : int { VFS_CTL_QUERY = 0x00010001, VFS_CTL_TIMEO = 0x00010002 };
struct vfsquery {
	uint32_t vq_flags;	// VQ_NOTRESP, ...
	uint32_t vq_spare[31];
};
static_assert(sizeof(vfsquery) == 128);

extern tailq_head<mount, &mount::mnt_link> mountlist;
extern mtx mountlist_mtx;
extern tailq_head<vfsconf, &vfsconf::vfc_list> vfsconf_list;
extern int maxvfsconf;
extern int usermount;

void vfs_mountinit(void *);

// The type registry.
[[nodiscard]] int vfs_register(vfsconf *vfc);
[[nodiscard]] int vfs_unregister(vfsconf *vfc);
vfsconf *vfs_byname(const char *name);
vfsconf *vfs_byname_kld(const char *name, thread *td, int *error);
[[nodiscard]] int vfs_modevent(void *mod, int type, void *data);

// Mount records.
mount *vfs_mount_alloc(vnode *vp, vfsconf *vfsp, const char *fspath, thread *td);
void vfs_mount_destroy(mount *mp, thread *td);
[[nodiscard]] int vfs_busy(mount *mp, int flags, mtx *interlkp, thread *td);
void vfs_unbusy(mount *mp, thread *td);
void vfs_ref(mount *mp);
void vfs_rel(mount *mp);
mount *vfs_getvfs(fsid_t *fsid);
void vfs_getnewfsid(mount *mp);
[[nodiscard]] int vfs_suser(mount *mp, thread *td);
[[nodiscard]] int __vfs_statfs(mount *mp, statfs *sbp, thread *td);
void vfs_mountedfrom(mount *mp, const char *from);
// The device vnode a disk mount names by the path from: a disk's device
// node the thread may open for reading and, with write, for writing.
// *devvpp comes back referenced and locked.
[[nodiscard]] int vfs_mountdev_lookup(const char *from, bool write, thread *td, vnode **devvpp);
// The check alone, on a device vnode the caller has locked, and on one
// it has not (locked around the check).
[[nodiscard]] int vfs_mountdev_access_locked(vnode *devvp, bool write, thread *td);
[[nodiscard]] int vfs_mountdev_access(vnode *devvp, bool write, thread *td);
void vfs_msync(mount *mp, int flags);
void vfs_unmountall();
[[nodiscard]] int vfs_donmount(thread *td, int fsflags, uio *fsoptions);
[[nodiscard]] int vfs_domount(thread *td, const char *fstype, char *fspath, int fsflags,
    void *fsdata);
[[nodiscard]] int dounmount(mount *mp, int flags, thread *td);

// Mount options.
[[nodiscard]] int vfs_buildopts(uio *auio, vfsoptlist **options);
void vfs_sanitizeopts(vfsoptlist *opts);
int vfs_equalopts(const char *opt1, const char *opt2);
void vfs_mergeopts(vfsoptlist *toopts, vfsoptlist *opts);
void vfs_freeopt(vfsoptlist *opts, vfsopt *opt);
void vfs_freeopts(vfsoptlist *opts);
[[nodiscard]] int vfs_filteropt(vfsoptlist *opts, const char **legal);
int vfs_getopt(vfsoptlist *opts, const char *name, void **buf, int *len);
char *vfs_getopts(vfsoptlist *opts, const char *name, int *error);
int vfs_flagopt(vfsoptlist *opts, const char *name, u_int *w, u_int val);
int vfs_scanopt(vfsoptlist *opts, const char *name, const char *fmt, ...);
int vfs_copyopt(vfsoptlist *opts, const char *name, void *dest, int len);
constexpr int VFS_MAXOPTLEN = 65536;

struct mntaarg;
struct mntarg {
	struct iovec *v;
	int len;
	int error;
	mntaarg *list;
};
mntarg *mount_arg(mntarg *ma, const char *name, const void *val, int len);
mntarg *mount_argb(mntarg *ma, int flag, const char *name);
mntarg *mount_argf(mntarg *ma, const char *name, const char *fmt, ...);
mntarg *mount_argsu(mntarg *ma, const char *name, const void *val, int len);
void free_mntarg(mntarg *ma);
[[nodiscard]] int kernel_mount(mntarg *ma, int flags);
[[nodiscard]] int kernel_vmount(int flags, ...);

// Standard file-system operations.
int vfs_stdroot(mount *mp, int flags, vnode **vpp, thread *td);
int vfs_stdstatfs(mount *mp, statfs *sbp, thread *td);
int vfs_stdvptofh(vnode *vp, void *fhp);
int vfs_stdquotactl(mount *mp, int cmds, uid_t uid, void *arg, thread *td);
int vfs_stdvget(mount *mp, uint32_t ino, int flags, vnode **vpp);
int vfs_stdfhtovp(mount *mp, void *fhp, vnode **vpp);
int vfs_stdsysctl(mount *mp, int op, sysctl_req *req);
int vfs_stdnosync(mount *mp, int waitfor, thread *td);
int vfs_stdinit(vfsconf *vfc);
int vfs_stduninit(vfsconf *vfc);
int vfs_stdextattrctl(mount *mp, int cmd, vnode *filename_vp, int attrnamespace,
    const char *attrname, thread *td);
int vfs_stdsync(mount *mp, int waitfor, thread *td);
int vfs_stdcheckexp(mount *mp, void *nam, int *extflagsp, ucred **credanonp);

inline int VFS_ROOT(mount *mp, int flags, vnode **vpp, thread *td)
{
	return mp->mnt_op->vfs_root(mp, flags, vpp, td);
}
inline int VFS_SYNC(mount *mp, int waitfor, thread *td)
{
	return mp->mnt_op->vfs_sync(mp, waitfor, td);
}
inline int VFS_STATFS(mount *mp, statfs *sbp, thread *td)
{
	return mp->mnt_op->vfs_statfs(mp, sbp, td);
}

} // namespace kernel
