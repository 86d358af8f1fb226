#pragma once
// The device file system: every published character device shows as a node
// under each devfs mount. Device creation only changes the global list and
// bumps devfs_generation; each mount catches up lazily (devfs_populate) the
// next time it is looked at.
//
// Locking: devmtx guards cdevp_list and every record's flags, inode number,
// in-use count and entry array, and devfs_inos. A mount's tree is guarded by
// its "devfsmount" lock, held exclusively by every tree operation; devmtx is
// never held while the tree changes or while allocating with waiting.
// Order: vnode lock, then the mount lock, then devmtx.

#include "sys/conf.h"
#include "sys/dirent.h"
#include "sys/queue.h"
#include "sys/sx.h"
#include "sys/time.h"
#include "sys/types.h"
#include "fs/devfs/devfs_rule.h"

namespace kernel {

struct devfs_entry;
struct mount;
struct thread;
struct unrhdr;
struct vnode;
struct vnodeops;

// The devfs part of a character device; one allocation holds both, and the
// cdev's private pointer points back here.
struct cdev_priv {
	cdev cdp_c;
	tailq_entry<cdev_priv> cdp_list;	// on cdevp_list
	u_int cdp_inode;	// 0 until published
	u_int cdp_flags;	// CDP_ACTIVE
	u_int cdp_inuse;	// entries for this device over all mounts
	u_int cdp_maxdirent;	// highest slot of cdp_dirents
	devfs_entry **cdp_dirents;	// slot i: the entry in mount index i
	devfs_entry *cdp_dirent0;	// the inline first slot
};
static_assert(offsetof(cdev_priv, cdp_c) == 0);
static_assert(offsetof(cdev_priv, cdp_list) == sizeof(cdev));
static_assert(offsetof(cdev_priv, cdp_inode) == sizeof(cdev) + 8);
static_assert(offsetof(cdev_priv, cdp_dirent0) == sizeof(cdev) + 28);
static_assert(sizeof(cdev_priv) == sizeof(cdev) + 32);

enum : u_int { CDP_ACTIVE = 0x1 };

inline cdev_priv *cdev2priv(cdev *dev) { return static_cast<cdev_priv *>(dev->si_priv); }

// The directory record a devfs entry carries, in the system's
// directory-entry layout; the name follows, NUL-terminated and padded.
struct devfs_dirent_rec {
	uint32_t d_fileno;
	uint16_t d_reclen;
	uint8_t d_type;
	uint8_t d_namlen;
	char *d_name() { return reinterpret_cast<char *>(this + 1); }
};
static_assert(sizeof(devfs_dirent_rec) == 8);
static_assert(offsetof(devfs_dirent_rec, d_reclen) == 4);
static_assert(offsetof(devfs_dirent_rec, d_type) == 6);
static_assert(offsetof(devfs_dirent_rec, d_namlen) == 7);

// One directory entry of one mount; its directory record follows it in the
// same allocation. Guarded by the mount's lock.
struct devfs_entry {
	cdev_priv *de_cdp;	// device node or device alias; null otherwise
	uint32_t de_inode;
	uint32_t de_flags;	// DE_*
	devfs_dirent_rec *de_dirent;
	tailq_entry<devfs_entry> de_list;	// in the parent's child list
	tailq_head<devfs_entry, &devfs_entry::de_list> de_dlist;	// children
	devfs_entry *de_dir;
	int de_links;
	uint16_t de_mode;
	uid_t de_uid;
	gid_t de_gid;
	timespec de_atime, de_mtime, de_ctime;
	vnode *de_vnode;	// the vnode made for this entry, or null
	char *de_symlink;	// owned target of a link, or null
};

enum : uint32_t { DE_WHITEOUT = 0x1, DE_DOT = 0x2, DE_DOTDOT = 0x4 };

using devfs_dlist_t = tailq_head<devfs_entry, &devfs_entry::de_list>;

// One mount (made by devfs_mount).
struct devfs_mountinfo {
	u_int dm_idx;		// from devfs_unr
	mount *dm_mount;
	devfs_entry *dm_rootdir;
	u_int dm_generation;	// devfs_generation when last brought up to date
	sx dm_lock;		// "devfsmount"
	uint16_t dm_ruleset;
};

constexpr uint32_t DEVFS_ROOTINO = 2;
constexpr int DEVFS_BSIZE = 512;	// block size devfs reports
constexpr int _PC_MAC_PRESENT = 63;	// pathconf: security labels supported

inline devfs_mountinfo *VFSTODEVFS(mount *mp);

// Entry points for the device layer; devmtx held except for alloc and free.
// A new zeroed record whose name pointer is its own name buffer (waits).
cdev *devfs_alloc();
// Without devmtx held: returning the inode number takes it.
void devfs_free(cdev *dev);
void devfs_create(cdev *dev);
void devfs_destroy(cdev *dev);
// The device's inode number, or -1 for no device.
dev_t dev2udev(cdev *dev);

extern tailq_head<cdev_priv, &cdev_priv::cdp_list> cdevp_list;
extern u_int devfs_generation;	// changes on every create and destroy
extern u_int devfs_published;	// devices published and not yet withdrawn
extern unrhdr *devfs_inos;
extern unrhdr *devfs_unr;

// Tree operations; the mount's lock held exclusively.
void devfs_populate(devfs_mountinfo *dm);
int devfs_populate_loop(devfs_mountinfo *dm, int cleanup);
void devfs_cleanup(devfs_mountinfo *dm);
devfs_entry *devfs_vmkdir(devfs_mountinfo *dm, const char *name, int namelen,
    devfs_entry *dotdot, u_int inode);
devfs_entry *devfs_newdirent(const char *name, int namelen);
devfs_entry *devfs_find(devfs_entry *dd, const char *name, int namelen);
void devfs_delete(devfs_mountinfo *dm, devfs_entry *de);
void devfs_purge(devfs_mountinfo *dm, devfs_entry *dd);
void devfs_metoo(cdev_priv *cdp, devfs_mountinfo *dm);
void devfs_devs_init(void *);


// Vnodes of entries (devfs_vnops.cc).
extern vnodeops devfs_vnodeops;
extern vnodeops devfs_specops;
// Operations shared by both tables.
int devfs_access(void *ap);
int devfs_getattr(void *ap);
int devfs_setattr(void *ap);
int devfs_reclaim(void *ap);
int devfs_revoke(void *ap);
int devfs_remove(void *ap);
int devfs_pathconf(void *ap);
// File operations of an open device (devfs_specops.cc).
extern struct fileops devfs_ops_f;
[[nodiscard]] int devfs_allocv(devfs_entry *de, mount *mp, vnode **vpp, thread *td);

} // namespace kernel

#include "sys/mount.h"

namespace kernel {

inline devfs_mountinfo *VFSTODEVFS(mount *mp)
{
	return static_cast<devfs_mountinfo *>(mp->mnt_data);
}

} // namespace kernel
