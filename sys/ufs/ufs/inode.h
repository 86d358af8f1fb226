#pragma once
// The in-core inode that hangs off every UFS vnode, and the per-mount
// record with the hooks through which the directory and vnode layer
// reaches the on-disk layer.
//
// Locking: the vnode lock guards an inode; ufsm_lock ("FFS Lock") guards
// the superblock counts, the summary area and the group rotors.

#include <cstdint>

#include "sys/mutex.h"
#include "sys/types.h"
#include "ufs/ffs/fs.h"
#include "ufs/ufs/dinode.h"

namespace kernel {

struct vnode;
struct mount;
struct cdev;
struct buf;
struct bufobj;
struct ucred;
struct thread;
struct ufsmount;
struct lockf;
struct worklist;

// The per-mount soft-updates fields, guarded by the soft-updates lock.
struct softdep_mount_state {
	int32_t sd_indirdeps_held;	// indirect blocks held for freeing
	worklist *sd_worklist;		// work items in arrival order
	worklist *sd_worklist_tail;	// its last element, or null
	int32_t sd_on_worklist;		// items on the work list
	int32_t sd_on_worklist_inprogress;	// items being fetched
	int32_t sd_deps;		// records alive
	int32_t sd_accdeps;		// records ever made
	int32_t sd_req;			// nonzero while unmount waits for sd_deps
};
static_assert(sizeof(softdep_mount_state) == 32);

// Bits of i_state.
enum : uint32_t { INF_ACCESS = 0x01, INF_CHANGE = 0x02, INF_UPDATE = 0x04,
	INF_MODIFIED = 0x08, INF_RENAME = 0x10, INF_LAZYMOD = 0x40, INF_SPACECOUNTED = 0x80,
	// A linked snapshot whose block map could not be followed: copy-on-write
	// and freed-block claims pass it by (set and read under ss_lock).
	INF_SNAPGIVENUP = 0x100 };

struct inode {
	inode *i_snap_next;	// snapshot list
	inode **i_snap_prev;
	vnode *i_owner_vnode;
	ufsmount *i_mount_rec;
	uint32_t i_state;
	cdev *i_device;
	uint32_t i_inum;
	int32_t i_eff_links;
	superblock *i_super;
	void *i_quota[2];
	uint64_t i_revision;
	lockf *i_locks;	// advisory byte-range locks
	// Side results of the last directory lookup.
	int32_t i_lookup_count;
	int32_t i_lookup_end;
	int32_t i_lookup_hint;
	int32_t i_lookup_offset;
	uint32_t i_lookup_inum;
	int32_t i_lookup_reclen;
	void *i_snap_blocks;
	void *i_ext_copy;
	uint32_t i_ext_copy_len;
	int32_t i_ext_error;
	uint16_t i_mode_bits;
	int16_t i_links;
	uint64_t i_size;
	uint32_t i_file_flags;
	int64_t i_generation;
	uint32_t i_owner;
	uint32_t i_group;
	union {
		ffs1_dinode *din1;
		ffs2_dinode *din2;
		void *any;
	} i_dinode;
};

// Block-mapping path entry, one per indirect level.
struct path_entry {
	int64_t pe_lbn;
	int32_t pe_off;
	int32_t pe_exists;
};

using ufs_balloc_t = int(vnode *vp, off_t offset, int size, ucred *cred, int flags, buf **bpp);
using ufs_blkatoff_t = int(vnode *vp, off_t offset, char **res, buf **bpp);
using ufs_truncate_t = int(vnode *vp, off_t length, int flags, ucred *cred, thread *td);
using ufs_update_t = int(vnode *vp, int waitfor);
using ufs_valloc_t = int(vnode *pvp, int mode, ucred *cred, vnode **vpp);
using ufs_vfree_t = int(vnode *pvp, uint32_t ino, int mode);
using ufs_ifree_t = void(ufsmount *ump, inode *ip);

struct ufsmount {
	mount *ufsm_mount;
	cdev *ufsm_device;
	void *ufsm_consumer;
	bufobj *ufsm_bufobj;
	vnode *ufsm_devvnode;
	uint32_t ufsm_variant;	// 1 or 2
	superblock *ufsm_super;
	uint32_t ufsm_reserved[12];
	uint32_t ufsm_ptrs_per_block;
	uint32_t ufsm_ptr_shift;
	uint32_t ufsm_seq_step;
	mtx ufsm_lock;
	softdep_mount_state ufsm_softdep;
	vnode *ufsm_quota_vnodes[2];
	ucred *ufsm_quota_creds[2];
	int32_t ufsm_btime[2];
	int32_t ufsm_itime[2];
	uint8_t ufsm_qflags[2];
	uint64_t ufsm_saved_max_file_size;
	ufs_balloc_t *ufsm_balloc;
	ufs_blkatoff_t *ufsm_blkatoff;
	ufs_truncate_t *ufsm_truncate;
	ufs_update_t *ufsm_update;
	ufs_valloc_t *ufsm_valloc;
	ufs_vfree_t *ufsm_vfree;
	ufs_ifree_t *ufsm_ifree;
	// Bytes of the volume, when the device reports them (0: unknown).
	int64_t ufsm_volume_bytes;
	// Where the superblock was found on the volume.
	int64_t ufsm_sblock_found;
};

inline inode *VTOI(vnode *vp);
inline ufsmount *VFSTOUFS(mount *mp);

// Field access that hides the variant.
inline bool I_IS_UFS2(const inode *ip) { return ip->i_super->fs_magic_number == FS_UFS2_MAGIC; }
inline uint64_t
DIP_size(const inode *ip)
{
	return I_IS_UFS2(ip) ? ip->i_dinode.din2->dn_size : ip->i_dinode.din1->dn_size;
}
inline int64_t
DIP_direct(const inode *ip, int i)
{
	return I_IS_UFS2(ip) ? ip->i_dinode.din2->dn_direct[i] : ip->i_dinode.din1->dn_direct[i];
}
inline int64_t
DIP_indirect(const inode *ip, int i)
{
	return I_IS_UFS2(ip) ? ip->i_dinode.din2->dn_indirect[i] : ip->i_dinode.din1->dn_indirect[i];
}
inline uint64_t
DIP_blocks(const inode *ip)
{
	return I_IS_UFS2(ip) ? ip->i_dinode.din2->dn_blocks : uint64_t(uint32_t(ip->i_dinode.din1->dn_blocks));
}

// Setters that keep the in-core copy and the dinode in step.
inline void
DIP_set_size(inode *ip, uint64_t size)
{
	ip->i_size = size;
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_size = size;
	else
		ip->i_dinode.din1->dn_size = size;
}
inline void
DIP_set_direct(inode *ip, int i, int64_t v)
{
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_direct[i] = v;
	else
		ip->i_dinode.din1->dn_direct[i] = int32_t(v);
}
inline void
DIP_set_indirect(inode *ip, int i, int64_t v)
{
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_indirect[i] = v;
	else
		ip->i_dinode.din1->dn_indirect[i] = int32_t(v);
}
inline void
DIP_set_blocks(inode *ip, uint64_t v)
{
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_blocks = v;
	else
		ip->i_dinode.din1->dn_blocks = int32_t(v);
}
inline void
DIP_set_links(inode *ip, int16_t n)
{
	ip->i_links = n;
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_link_count = n;
	else
		ip->i_dinode.din1->dn_link_count = n;
}
inline void
DIP_set_mode(inode *ip, uint16_t mode)
{
	ip->i_mode_bits = mode;
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_mode = mode;
	else
		ip->i_dinode.din1->dn_mode = mode;
}
inline void
DIP_set_owner(inode *ip, uint32_t uid, uint32_t gid)
{
	ip->i_owner = uid;
	ip->i_group = gid;
	if (I_IS_UFS2(ip)) {
		ip->i_dinode.din2->dn_uid = uid;
		ip->i_dinode.din2->dn_gid = gid;
	} else {
		ip->i_dinode.din1->dn_uid = uid;
		ip->i_dinode.din1->dn_gid = gid;
	}
}
inline void
DIP_set_flags(inode *ip, uint32_t flags)
{
	ip->i_file_flags = flags;
	if (I_IS_UFS2(ip))
		ip->i_dinode.din2->dn_flags = flags;
	else
		ip->i_dinode.din1->dn_flags = flags;
}
// The start of the block-pointer area, where a short link target lives.
inline char *
DIP_shortlink(inode *ip)
{
	return I_IS_UFS2(ip) ? reinterpret_cast<char *>(ip->i_dinode.din2->dn_direct) :
	    reinterpret_cast<char *>(ip->i_dinode.din1->dn_direct);
}

} // namespace kernel

#include "sys/mount.h"
#include "sys/vnode.h"

namespace kernel {
inline inode *VTOI(vnode *vp) { return static_cast<inode *>(vp->v_data); }
inline ufsmount *VFSTOUFS(mount *mp) { return static_cast<ufsmount *>(mp->mnt_data); }
inline vnode *ITOV(inode *ip) { return ip->i_owner_vnode; }
// Whether the vnode's file system orders its metadata with soft updates.
inline bool DOINGSOFTDEP(const vnode *vp) { return (vp->v_mount->mnt_flag & MNT_SOFTDEP) != 0; }
} // namespace kernel
