// FAT volumes: mount (the checks of the boot sector and FSInfo, the
// geometry and FAT type), options, read-only and read-write changes,
// unmount, root, statistics, sync and file handles.

#include "fs/cd9660/fs_vfsdev.h"
#include "fs/msdosfs/msdosfs.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/uio.h"

namespace kernel {

// Turns a boot sector into the in-memory geometry the rest of the file system works with, and
// carries a volume through mounting, option changes, syncing and unmounting. msdosfs_mount looks
// up the device, mountmsdosfs checks the volume and fills the msdosfsmount, and update_mp then
// applies the options, which needs mnt_data already set. A writable volume is marked dirty as
// mounting ends and clean again once its data is out, at unmount or on the change to read-only.
// The msdosfsmount owns the device reference, the open consumer and the in-use map until
// msdosfs_unmount gives them back.
MALLOC_DEFINE(M_MSDOSFSMNT, "MSDOSFS mount", "FAT mount records");
MALLOC_DEFINE(M_MSDOSFSFAT, "MSDOSFS FAT", "FAT in-use maps");

namespace {

// Length the "export" option must have. The assertion makes sure that reading such an option as
// export_args stays inside it.
constexpr int EXPORT_ARGS_LEN = 108;
static_assert(sizeof(export_args) <= size_t(EXPORT_ARGS_LEN));

const char *msdosfs_opts[] = {"from", "export", "uid", "gid", "mask", "dirmask", "shortname",
	"longname", "win95", "kiconv", "cs_win", "cs_dos", "cs_local", nullptr};

// Subtracting one flips the lowest set bit and those below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
// is refused separately.
bool
is_pow2(uint32_t v)
{
	return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

namespace {

// The four conversion handles of a mount: local to Unicode, Unicode to
// local, local to DOS and DOS to local.
void
close_iconv(msdosfsmount *pmp)
{
	// Cleared handles make a second call harmless; open_iconv relies on that by closing first.
	void **handles[] = {&pmp->pm_u2w, &pmp->pm_w2u, &pmp->pm_u2d, &pmp->pm_d2u};
	for (void **h : handles) {
		if (*h != nullptr && msdosfs_iconv != nullptr)
			(void)msdosfs_iconv->close(*h);
		*h = nullptr;
	}
}

int
open_iconv(struct mount *mp, msdosfsmount *pmp)
{
	// The old handles go before the new names are read, so a missing option leaves the mount
	// without conversion rather than with a mix of tables.
	close_iconv(pmp);
	// With no conversion hook loaded the mount still succeeds, with all four handles null.
	if (msdosfs_iconv == nullptr)
		return 0;
	char *cs_win, *cs_local, *cs_dos;
	int error;
	if ((error = vfs_getopt(mp->mnt_optnew, "cs_win", reinterpret_cast<void **>(&cs_win),
	    nullptr)) != 0 ||
	    (error = vfs_getopt(mp->mnt_optnew, "cs_local", reinterpret_cast<void **>(&cs_local),
	    nullptr)) != 0 ||
	    (error = vfs_getopt(mp->mnt_optnew, "cs_dos", reinterpret_cast<void **>(&cs_dos),
	    nullptr)) != 0)
		return error;
	// A character set the hook does not know is the hook's to report.
	(void)msdosfs_iconv->open(cs_win, cs_local, &pmp->pm_u2w);
	(void)msdosfs_iconv->open(cs_local, cs_win, &pmp->pm_w2u);
	(void)msdosfs_iconv->open(cs_dos, cs_local, &pmp->pm_u2d);
	(void)msdosfs_iconv->open(cs_local, cs_dos, &pmp->pm_d2u);
	return 0;
}

} // namespace

// Applies the options of a new mount or an update. Numeric options that are absent keep their
// present value, while options before a failure stay applied.
int
update_mp(struct mount *mp, thread *td)
{
	msdosfsmount *pmp = VFSTOMSDOSFS(mp);
	int v;
	if (vfs_getopt(mp->mnt_optnew, "kiconv", nullptr, nullptr) == 0) {
		int error = open_iconv(mp, pmp);
		if (error != 0)
			return error;
	}
	if (vfs_scanopt(mp->mnt_optnew, "gid", "%d", &v) == 1)
		pmp->pm_gid = gid_t(v);
	if (vfs_scanopt(mp->mnt_optnew, "uid", "%d", &v) == 1)
		pmp->pm_uid = uid_t(v);
	// The masks are parsed as decimal: octal 755 arrives as 493. Bits outside 07777 are dropped.
	if (vfs_scanopt(mp->mnt_optnew, "mask", "%d", &v) == 1)
		pmp->pm_mask = uint16_t(v & 07777);
	if (vfs_scanopt(mp->mnt_optnew, "dirmask", "%d", &v) == 1)
		pmp->pm_dirmask = uint16_t(v & 07777);
	vfs_flagopt(mp->mnt_optnew, "shortname", &pmp->pm_flags, MSDOSFSMNT_SHORTNAME);
	vfs_flagopt(mp->mnt_optnew, "longname", &pmp->pm_flags, MSDOSFSMNT_LONGNAME);
	vfs_flagopt(mp->mnt_optnew, "kiconv", &pmp->pm_flags, MSDOSFSMNT_KICONV);
	// The flag is the reverse of the option, so an update that leaves out "win95" turns long names
	// off.
	if (vfs_flagopt(mp->mnt_optnew, "win95", nullptr, 0))
		pmp->pm_flags &= ~MSDOSFSMNT_NOWIN95;
	else
		pmp->pm_flags |= MSDOSFSMNT_NOWIN95;

	// Without long-name support short names are forced. Otherwise, if neither style was asked for,
	// FAT32 gets long names and the other types follow what the root directory already holds; an
	// empty root counts as long.
	if (pmp->pm_flags & MSDOSFSMNT_NOWIN95) {
		pmp->pm_flags |= MSDOSFSMNT_SHORTNAME;
	} else if (!(pmp->pm_flags & (MSDOSFSMNT_SHORTNAME | MSDOSFSMNT_LONGNAME))) {
		if (FAT32(pmp)) {
			pmp->pm_flags |= MSDOSFSMNT_LONGNAME;
		} else {
			vnode *rootvp;
			// The root vnode comes back locked and referenced, hence the vput once findwin95 has
			// read it.
			int error = mp->mnt_op->vfs_root(mp, LK_EXCLUSIVE, &rootvp, td);
			if (error != 0)
				return error;
			pmp->pm_flags |= findwin95(VTODE(rootvp)) ? MSDOSFSMNT_LONGNAME :
			    MSDOSFSMNT_SHORTNAME;
			vput(rootvp);
		}
	}
	return 0;
}

// Reads and checks the volume on devvp and hangs the finished msdosfsmount on mp. On success the
// caller's reference to devvp passes to pm_devvp; on failure everything acquired here is undone
// and the reference stays with the caller.
int
mountmsdosfs(vnode *devvp, struct mount *mp, thread *td)
{
	bool ronly = vfs_flagopt(mp->mnt_optnew, "ro", nullptr, 0) ||
	    (mp->mnt_flag & MNT_RDONLY);
	g_consumer *cp = nullptr;
	bufobj *bo = nullptr;
	(void)vn_lock(devvp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = fs_vfsdev_open(devvp, "msdos", ronly ? 0 : 1, &cp, &bo);
	(void)VOP_UNLOCK(devvp, 0, td);
	if (error != 0)
		return error;

	buf *bp = nullptr;
	msdosfsmount *pmp = nullptr;
	error = bread(devvp, 0, 2048, nullptr, &bp);
	if (error != 0)
		goto error_exit;
	{
		auto *b = reinterpret_cast<uint8_t *>(bp->b_data);
		// Later steps rely on the zeroing: a zero pm_fatmask means the FAT type is undecided,
		// pm_curfat defaults to the first FAT, and a null pm_inusemap tells the error path there
		// is no map to free.
		pmp = static_cast<msdosfsmount *>(malloc(sizeof(msdosfsmount), M_MSDOSFSMNT,
		    M_WAITOK | M_ZERO));
		pmp->pm_mountp = mp;
		pmp->pm_cp = cp;
		pmp->pm_bo = bo;
		pmp->pm_BytesPerSec = getushort(b + 11);
		uint32_t secperclust = b[13];
		pmp->pm_ResSectors = getushort(b + 14);
		pmp->pm_FATs = b[16];
		pmp->pm_RootDirEnts = getushort(b + 17);
		pmp->pm_Sectors = getushort(b + 19);
		pmp->pm_Media = b[21];
		pmp->pm_FATsecs = getushort(b + 22);
		pmp->pm_SecPerTrack = getushort(b + 24);
		pmp->pm_Heads = getushort(b + 26);
		// The sector size check has to precede the arithmetic below: a size under 512 would make
		// pm_BlkPerSec zero, and one under 32 would divide by zero.
		if (pmp->pm_BytesPerSec < DEV_BSIZE || secperclust == 0 || pmp->pm_Heads == 0 ||
		    pmp->pm_SecPerTrack == 0 || pmp->pm_SecPerTrack > 63) {
			error = EINVAL;
			goto error_exit;
		}
		pmp->pm_BlkPerSec = pmp->pm_BytesPerSec / DEV_BSIZE;
		// A zero 16-bit sector count means the 32-bit count is used, and the hidden-sector field
		// is then 32 bits wide too.
		if (pmp->pm_Sectors == 0) {
			pmp->pm_HiddenSects = getulong(b + 28);
			pmp->pm_HugeSectors = getulong(b + 32);
		} else {
			pmp->pm_HiddenSects = getushort(b + 28);
			pmp->pm_HugeSectors = pmp->pm_Sectors;
		}
		// Keeps the number of 32-byte entries on the volume within 32 bits. For 512-byte sectors
		// the limit is 0xffffffff / 16 + 1, or 268435456 sectors, which is 128 GiB.
		if (pmp->pm_HugeSectors > 0xffffffffu / (pmp->pm_BytesPerSec / 32) + 1) {
			printf("mountmsdosfs(): disk too big, sorry\n");
			error = EINVAL;
			goto error_exit;
		}
		// No fixed root entries means FAT32, where the 16-bit sector count, the 16-bit FAT size
		// and the version must all be zero.
		if (pmp->pm_RootDirEnts == 0) {
			if (pmp->pm_Sectors != 0 || pmp->pm_FATsecs != 0 || getushort(b + 42) != 0) {
				printf("mountmsdosfs(): bad FAT32 filesystem\n");
				error = EINVAL;
				goto error_exit;
			}
			pmp->pm_fatmask = FAT32_MASK;
			pmp->pm_fatmult = 4;
			pmp->pm_fatdiv = 1;
			pmp->pm_FATsecs = getulong(b + 36);
			uint16_t extflags = getushort(b + 40);
			// Bit 0x80 turns mirroring off, and the low four bits then name the one FAT in use.
			// That number is checked against pm_FATs below.
			if (extflags & 0x80)
				pmp->pm_curfat = extflags & 0x0f;
			else
				pmp->pm_flags |= MSDOSFS_FATMIRROR;
		} else {
			pmp->pm_flags |= MSDOSFS_FATMIRROR;
		}
		if (!is_pow2(secperclust) || !is_pow2(pmp->pm_BytesPerSec) ||
		    pmp->pm_HugeSectors == 0 || pmp->pm_FATsecs == 0 || pmp->pm_FATs == 0) {
			error = EINVAL;
			goto error_exit;
		}
		if (pmp->pm_curfat >= pmp->pm_FATs) {
			error = EINVAL;
			goto error_exit;
		}
		// The products are formed in 64 bits so that a large count is refused instead of wrapping
		// to a small one.
		uint64_t total = uint64_t(pmp->pm_HugeSectors) * pmp->pm_BlkPerSec;
		uint64_t fatsecs = uint64_t(pmp->pm_FATsecs) * pmp->pm_BlkPerSec;
		if (total > 0xffffffffu || fatsecs > 0xffffffffu) {
			error = EINVAL;
			goto error_exit;
		}
		// Writes past the end of the medium could never be cleaned.
		if (uint64_t media = fs_vfsdev_mediasize(cp);
		    media > 0 && total * DEV_BSIZE > media) {
			printf("mountmsdosfs(): volume of %ju bytes is larger than its medium\n",
			    uintmax_t(total * DEV_BSIZE));
			error = EINVAL;
			goto error_exit;
		}
		// From here on sizes and positions are in 512-byte blocks, not in the volume's own
		// sectors.
		pmp->pm_HugeSectors = uint32_t(total);
		pmp->pm_HiddenSects *= pmp->pm_BlkPerSec;
		pmp->pm_FATsecs = uint32_t(fatsecs);
		// Both factors are powers of two, so a product of 256 or more becomes 0 in eight bits: 64
		// sectors of 4096 bytes give 512 and store 0. The zero test below refuses such volumes.
		pmp->pm_SecPerClust = uint8_t(secperclust * pmp->pm_BlkPerSec);
		pmp->pm_fatblk = uint32_t(pmp->pm_ResSectors) * pmp->pm_BlkPerSec;
		uint64_t fatend = uint64_t(pmp->pm_fatblk) + uint64_t(pmp->pm_FATs) * pmp->pm_FATsecs;
		if (FAT32(pmp)) {
			// On FAT32 pm_rootdirblk holds a cluster number; on the other types it is a block
			// number.
			pmp->pm_rootdirblk = getulong(b + 44);
			pmp->pm_firstcluster = uint32_t(fatend);
			pmp->pm_fsinfo = uint32_t(getushort(b + 48)) * pmp->pm_BlkPerSec;
		} else {
			pmp->pm_rootdirblk = uint32_t(fatend);
			// Rounded up to whole blocks: 512 entries take 32 blocks, and 20 entries, 640 bytes,
			// take 2.
			pmp->pm_rootdirsize = (uint32_t(pmp->pm_RootDirEnts) * 32 + DEV_BSIZE - 1) /
			    DEV_BSIZE;
			pmp->pm_firstcluster = pmp->pm_rootdirblk + pmp->pm_rootdirsize;
		}
		// This test protects the next statement, which divides by pm_SecPerClust and subtracts
		// pm_firstcluster from the total.
		if (pmp->pm_SecPerClust == 0 || fatend > pmp->pm_HugeSectors ||
		    pmp->pm_firstcluster >= pmp->pm_HugeSectors) {
			error = EINVAL;
			goto error_exit;
		}
		// Cluster numbers start at 2, so the highest is the count plus one: 8000 data blocks at 4
		// per cluster make 2000 clusters, numbered 2 to 2001.
		pmp->pm_maxcluster = (pmp->pm_HugeSectors - pmp->pm_firstcluster) /
		    pmp->pm_SecPerClust + 1;
		pmp->pm_fatsize = pmp->pm_FATsecs * DEV_BSIZE;
		// For volumes that are not FAT32 the number of clusters alone decides between FAT12 and
		// FAT16. An entry takes pm_fatmult / pm_fatdiv bytes, so 3 / 2 on FAT12.
		if (pmp->pm_fatmask == 0) {
			if (pmp->pm_maxcluster <= ((CLUST_RSRVD - CLUST_FIRST) & FAT12_MASK)) {
				pmp->pm_fatmask = FAT12_MASK;
				pmp->pm_fatmult = 3;
				pmp->pm_fatdiv = 2;
			} else {
				pmp->pm_fatmask = FAT16_MASK;
				pmp->pm_fatmult = 2;
				pmp->pm_fatdiv = 1;
			}
		}
		// A FAT12 table of 9 blocks has 4608 / 3 * 2 = 3072 entries, so the highest cluster is
		// 3071. Clusters beyond the table have no entry to record their use; the volume is mounted
		// without them.
		uint32_t capacity = pmp->pm_fatsize / pmp->pm_fatmult * pmp->pm_fatdiv;
		if (pmp->pm_maxcluster >= capacity) {
			printf("Warning: number of clusters (%ld) exceeds FAT capacity (%ld)\n",
			    long(pmp->pm_maxcluster + 1), long(capacity));
			pmp->pm_maxcluster = capacity - 1;
		}
		if (pmp->pm_maxcluster < CLUST_FIRST) {
			error = EINVAL;
			goto error_exit;
		}
		// The FAT32 root is an ordinary cluster chain and has to start at a valid cluster.
		if (FAT32(pmp) && (pmp->pm_rootdirblk < CLUST_FIRST ||
		    pmp->pm_rootdirblk > pmp->pm_maxcluster)) {
			error = EINVAL;
			goto error_exit;
		}
		// Three sectors hold a whole number of FAT12 entries, 1024 in 1536 bytes, so no 12-bit
		// entry is split between two blocks.
		pmp->pm_fatblocksize = FAT12(pmp) ? 3u * pmp->pm_BytesPerSec : 4096u;
		pmp->pm_fatblocksec = pmp->pm_fatblocksize / DEV_BSIZE;
		pmp->pm_bnshift = 9;
		pmp->pm_bpcluster = uint32_t(pmp->pm_SecPerClust) * DEV_BSIZE;
		// The mask gives an offset within a cluster only for power-of-two sizes, which the next
		// test enforces.
		pmp->pm_crbomask = pmp->pm_bpcluster - 1;
		if (!is_pow2(pmp->pm_bpcluster)) {
			error = EINVAL;
			goto error_exit;
		}
		// FAT blocks are read whole through the buffer cache, the last
		// one cut at the end of the FAT.
		if (min(pmp->pm_fatblocksize, pmp->pm_fatsize) > uint32_t(MAXBSIZE)) {
			error = EINVAL;
			goto error_exit;
		}
		pmp->pm_cnshift = 0;
		// Finds the base-two logarithm of the cluster size: 4096 gives 12.
		while ((1u << pmp->pm_cnshift) < pmp->pm_bpcluster)
			pmp->pm_cnshift++;
		// The boot block overlaps FSInfo and, on small volumes, the FAT:
		// it must not stay cached beside them.
		bp->b_flags |= B_INVAL | B_NOCACHE;
		brelse(bp);
		bp = nullptr;

		// FSInfo lives in the reserved sectors before the first FAT. A
		// boot sector that puts it in a FAT or the data is damaged: its
		// updates would be written over what they count, from inside
		// the FAT block being updated. Such an FSInfo is not used.
		if (pmp->pm_fsinfo != 0 &&
		    uint64_t(pmp->pm_fsinfo) + pmp->pm_BlkPerSec > pmp->pm_fatblk)
			pmp->pm_fsinfo = 0;
		if (pmp->pm_fsinfo != 0) {
			if ((error = bread(devvp, pmp->pm_fsinfo, int(fsinfo_size(pmp)), nullptr,
			    &bp)) != 0)
				goto error_exit;
			auto *fp = reinterpret_cast<uint8_t *>(bp->b_data);
			static const uint8_t trail[4] = {0, 0, 0x55, 0xaa};
			// All three signatures must match before the free-cluster hint is believed; otherwise
			// pm_fsinfo is zeroed and the volume is mounted without FSInfo.
			if (memcmp(fp, "RRaA", 4) == 0 && memcmp(fp + 484, "rrAa", 4) == 0 &&
			    memcmp(fp + 508, trail, 4) == 0) {
				pmp->pm_nxtfree = getulong(fp + 492);
				// All ones means the hint is unknown, so the search starts at the first cluster.
				if (pmp->pm_nxtfree == 0xffffffffu)
					pmp->pm_nxtfree = CLUST_FIRST;
			} else {
				pmp->pm_fsinfo = 0;
			}
			brelse(bp);
			bp = nullptr;
			if (pmp->pm_fsinfo != 0 && pmp->pm_nxtfree > pmp->pm_maxcluster) {
				printf("Next free cluster in FSInfo (%lu) exceeds maxcluster (%lu)\n",
				    u_long(pmp->pm_nxtfree), u_long(pmp->pm_maxcluster));
				error = EINVAL;
				goto error_exit;
			}
		}

		// One bit for each cluster number from 0 to pm_maxcluster: a maximum of 31 needs one word,
		// 32 needs two. The map is not zeroed here, so fillinusemap must run before anything reads
		// it.
		pmp->pm_inusemap = static_cast<uint32_t *>(malloc(((pmp->pm_maxcluster + 32) / 32) *
		    sizeof(uint32_t), M_MSDOSFSFAT, M_WAITOK));
		// Set before fillinusemap, which is handed nothing but pmp to find the device with.
		pmp->pm_devvp = devvp;
		pmp->pm_dev = devvp->v_rdev;
		if ((error = fillinusemap(pmp)) != 0)
			goto error_exit;

		if (mp->mnt_flag & MNT_SYNC)
			pmp->pm_flags |= MSDOSFSMNT_WAITONFAT;
		if (ronly) {
			pmp->pm_flags |= MSDOSFSMNT_RONLY;
		} else {
			// This is the last step that can fail, so a volume refused by an earlier check has not
			// been marked dirty.
			if ((error = markvoldirty(pmp, 1)) != 0)
				goto error_exit;
			pmp->pm_fmod = 1;
		}
		mp->mnt_data = pmp;
		mp->mnt_stat.f_fsid.val[0] = int32_t(fs_vfsdev_udev(devvp));
		mp->mnt_stat.f_fsid.val[1] = mp->mnt_vfc->vfc_typenum;
		// mnt_flag is shared with the rest of the kernel and is changed here under the mount's
		// mutex.
		mtx_lock(&mp->mnt_mtx);
		mp->mnt_flag |= MNT_LOCAL;
		mtx_unlock(&mp->mnt_mtx);
		return 0;
	}
error_exit:
	if (bp != nullptr)
		brelse(bp);
	// The consumer is closed here, but devvp keeps its reference, which msdosfs_mount drops when
	// it sees the error.
	fs_vfsdev_close(cp, devvp);
	if (pmp != nullptr) {
		if (pmp->pm_inusemap != nullptr)
			free(pmp->pm_inusemap, M_MSDOSFSFAT);
		free(pmp, M_MSDOSFSMNT);
		mp->mnt_data = nullptr;
	}
	return error;
}

namespace {

// Flushes the vnodes, writes out the device's delayed buffers and marks the volume clean, in that
// order, so that the clean mark does not reach the disk ahead of the data. After that the mount's
// resources are released.
int
msdosfs_unmount(struct mount *mp, int mntflags, thread *td)
{
	int error = vflush(mp, 0, (mntflags & MNT_FORCE) ? FORCECLOSE : 0, td);
	if (error != 0)
		return error;
	msdosfsmount *pmp = VFSTOMSDOSFS(mp);
	if (!MSDOSFS_RONLY(pmp)) {
		// Everything the nodes left as delayed writes goes out first.
		(void)vn_lock(pmp->pm_devvp, LK_EXCLUSIVE | LK_RETRY, td);
		(void)VOP_FSYNC(pmp->pm_devvp, MNT_WAIT, td);
		(void)VOP_UNLOCK(pmp->pm_devvp, 0, td);
		error = markvoldirty(pmp, 0);
		// A forced unmount carries on past a failed clean mark; the mount is then gone although
		// the error is still returned.
		if (error != 0 && (mntflags & MNT_FORCE) == 0)
			return error;
	}
	if (pmp->pm_flags & MSDOSFSMNT_KICONV)
		close_iconv(pmp);
	// Closing the consumer still uses the device vnode, so its reference is dropped afterwards.
	fs_vfsdev_close(pmp->pm_cp, pmp->pm_devvp);
	vrele(pmp->pm_devvp);
	free(pmp->pm_inusemap, M_MSDOSFSFAT);
	free(pmp, M_MSDOSFSMNT);
	mp->mnt_data = nullptr;
	mtx_lock(&mp->mnt_mtx);
	mp->mnt_flag &= ~MNT_LOCAL;
	mtx_unlock(&mp->mnt_mtx);
	return error;
}

// Returns the root locked and referenced, whatever lock flags are asked for.
int
msdosfs_root(struct mount *mp, int, vnode **vpp, thread *)
{
	denode *ndep;
	int error = deget(VFSTOMSDOSFS(mp), MSDOSFSROOT, MSDOSFSROOT_OFS, &ndep);
	if (error != 0)
		return error;
	*vpp = ndep->de_vnode;
	return 0;
}

// Handles new mounts and updates. An update may change exports, switch between read-only and
// read-write, and then reapply the options.
int
msdosfs_mount(struct mount *mp, thread *td)
{
	int error = vfs_filteropt(mp->mnt_optnew, msdosfs_opts);
	if (error != 0)
		return error;
	msdosfsmount *pmp = nullptr;
	if (mp->mnt_flag & MNT_UPDATE) {
		pmp = VFSTOMSDOSFS(mp);
		void *exp;
		int len;
		// An export request with a nonzero first word is handed on and ends the update; no other
		// option in it is looked at.
		if (vfs_getopt(mp->mnt_optnew, "export", &exp, &len) == 0 &&
		    len == EXPORT_ARGS_LEN && *static_cast<int *>(exp) != 0)
			return vfs_export(mp, static_cast<export_args *>(exp));
		bool wantro = vfs_flagopt(mp->mnt_optnew, "ro", nullptr, 0);
		if (!MSDOSFS_RONLY(pmp) && wantro) {
			// Going read-only: data is synced and files open for writing are dealt with, then the
			// volume is marked clean while the device can still be written, and only then is write
			// access given up.
			if ((error = VFS_SYNC(mp, MNT_WAIT, td)) != 0)
				return error;
			int flags = WRITECLOSE | ((mp->mnt_flag & MNT_FORCE) ? FORCECLOSE : 0);
			if ((error = vflush(mp, 0, flags, td)) != 0)
				return error;
			if ((error = markvoldirty(pmp, 0)) != 0)
				return error;
			if ((error = fs_vfsdev_access(pmp->pm_cp, pmp->pm_devvp, -1)) != 0)
				return error;
			pmp->pm_flags |= MSDOSFSMNT_RONLY;
			pmp->pm_fmod = 0;
			mp->mnt_flag |= MNT_RDONLY;
		} else if (MSDOSFS_RONLY(pmp) && !wantro) {
			vnode *devvp = pmp->pm_devvp;
			// Going read-write runs the other way: permission and write access to the device come
			// first, because marking the volume dirty has to write to it.
			if ((error = vfs_mountdev_access(devvp, true, td)) != 0)
				return error;
			if ((error = fs_vfsdev_access(pmp->pm_cp, devvp, 1)) != 0)
				return error;
			pmp->pm_flags &= ~MSDOSFSMNT_RONLY;
			mp->mnt_flag &= ~MNT_RDONLY;
			if ((error = markvoldirty(pmp, 1)) != 0)
				return error;
			pmp->pm_fmod = 1;
		}
	}
	char *from = vfs_getopts(mp->mnt_optnew, "from", &error);
	if (error != 0)
		return error;
	if (from == nullptr)
		return EINVAL;
	bool write = !(mp->mnt_flag & MNT_RDONLY) && !vfs_flagopt(mp->mnt_optnew, "ro", nullptr, 0);
	vnode *devvp;
	if ((error = vfs_mountdev_lookup(from, write, td, &devvp)) != 0)
		return error;
	// mountmsdosfs locks the device vnode itself while it opens it.
	(void)VOP_UNLOCK(devvp, 0, td);
	if (!(mp->mnt_flag & MNT_UPDATE)) {
		error = mountmsdosfs(devvp, mp, td);
	} else {
		// The lookup served just to compare devices, and pmp holds its own reference, so this one
		// is dropped at once. An update naming another device is refused.
		vrele(devvp);
		return devvp != pmp->pm_devvp ? EINVAL : update_mp(mp, td);
	}
	if (error != 0) {
		vrele(devvp);
		return error;
	}
	// The device reference now belongs to the mount, so a failure here goes through
	// msdosfs_unmount, which releases it along with the rest; a further vrele would drop it twice.
	if ((error = update_mp(mp, td)) != 0) {
		(void)msdosfs_unmount(mp, MNT_FORCE, td);
		return error;
	}
	vfs_mountedfrom(mp, from);
	return 0;
}

// Argument block of the older mount call, copied in from user space byte for byte, so field order,
// sizes and padding must stay as they are.
struct msdosfs_args {
	char *fspec;
	uint8_t export_args[EXPORT_ARGS_LEN];
	uid_t uid;
	gid_t gid;
	uint16_t mask;
	uint16_t pad;
	int flags;
	int magic;
	uint8_t unused[256];
	char *cs_win;
	char *cs_dos;
	char *cs_local;
	uint16_t dirmask;
	uint16_t pad2;
};
// The size holds with 4-byte pointers: 4 + 108 + 8 + 4 + 8 + 256 + 12 + 4 = 404.
static_assert(sizeof(msdosfs_args) == 404);

// Translates the argument block into named options and starts the mount again through
// kernel_mount, so both calling styles end in msdosfs_mount.
int
msdosfs_cmount(mntarg *ma, void *data, int flags, thread *)
{
	if (data == nullptr)
		return EINVAL;
	msdosfs_args args;
	int error = copyin(user_ptr<const void>::from_raw(data), &args, sizeof(args));
	if (error != 0)
		return error;
	// The string fields are still user addresses after the copyin, so they are passed on with a
	// length limit rather than read directly.
	ma = mount_argsu(ma, "from", args.fspec, 1024);
	ma = mount_arg(ma, "export", args.export_args, EXPORT_ARGS_LEN);
	ma = mount_argf(ma, "uid", "%d", int(args.uid));
	ma = mount_argf(ma, "gid", "%d", int(args.gid));
	ma = mount_argf(ma, "mask", "%d", int(args.mask));
	ma = mount_argf(ma, "dirmask", "%d", int(args.dirmask));
	// mount_argb takes the negative name and drops the "no" when the condition holds. The win95
	// test is inverted because its flag bit means long names are off.
	ma = mount_argb(ma, args.flags & MSDOSFSMNT_SHORTNAME, "noshortname");
	ma = mount_argb(ma, args.flags & MSDOSFSMNT_LONGNAME, "nolongname");
	ma = mount_argb(ma, !(args.flags & MSDOSFSMNT_NOWIN95), "nowin95");
	ma = mount_argb(ma, args.flags & MSDOSFSMNT_KICONV, "nokiconv");
	ma = mount_argsu(ma, "cs_win", args.cs_win, 64);
	ma = mount_argsu(ma, "cs_dos", args.cs_dos, 64);
	ma = mount_argsu(ma, "cs_local", args.cs_local, 64);
	return kernel_mount(ma, flags);
}

int
msdosfs_statfs(struct mount *mp, statfs *sbp, thread *)
{
	msdosfsmount *pmp = VFSTOMSDOSFS(mp);
	sbp->f_bsize = pmp->pm_bpcluster;
	sbp->f_iosize = pmp->pm_bpcluster;
	// Counts cluster numbers from 0, so the total includes the two reserved numbers that hold no
	// data.
	sbp->f_blocks = pmp->pm_maxcluster + 1;
	sbp->f_bfree = pmp->pm_freeclustercount;
	sbp->f_bavail = pmp->pm_freeclustercount;
	// The count of fixed root entries stands in for a file count; it is 0 on FAT32.
	sbp->f_files = pmp->pm_RootDirEnts;
	sbp->f_ffree = 0;
	return 0;
}

// Writes out each vnode with pending changes, then the device itself unless the sync is lazy. An
// error does not stop the walk; the last one seen is returned.
int
msdosfs_sync(struct mount *mp, int waitfor, thread *td)
{
	msdosfsmount *pmp = VFSTOMSDOSFS(mp);
	if (pmp->pm_fmod != 0 && MSDOSFS_RONLY(pmp))
		panic("msdosfs_sync: rofs mod");
	int allerror = 0;
	vnode *mvp;
	MNT_ILOCK_SYNC:
	mtx_lock(&mp->mnt_mtx);
	for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr;
	    vp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&vp->v_interlock);
		denode *dep = VTODE(vp);
		// A lazy sync passes over nodes with nothing but dirty buffers; a fuller sync takes those
		// too.
		if (vp->v_type == VNON || (vp->v_iflag & VI_DOOMED) || dep == nullptr ||
		    (((dep->de_flag & (DE_ACCESS | DE_CREATE | DE_UPDATE | DE_MODIFIED)) == 0) &&
		    (vp->v_bufobj.bo_dirty.bv_cnt == 0 || waitfor == MNT_LAZY))) {
			mtx_unlock(&vp->v_interlock);
			continue;
		}
		// The mount's mutex is dropped before the vnode lock is tried, while the interlock stays
		// held and is handed to vget, so the vnode cannot vanish in between.
		mtx_unlock(&mp->mnt_mtx);
		int error = vget(vp, LK_EXCLUSIVE | LK_NOWAIT | LK_INTERLOCK, td);
		if (error != 0) {
			mtx_lock(&mp->mnt_mtx);
			// ENOENT means the vnode was being destroyed, so the marker is freed and the walk
			// starts over. A vnode whose lock is merely busy is skipped; the mutex is held again
			// by then, as the step to the next vnode needs it.
			if (error == ENOENT) {
				__mnt_vnode_markerfree(&mvp, mp);
				mtx_unlock(&mp->mnt_mtx);
				goto MNT_ILOCK_SYNC;
			}
			continue;
		}
		error = VOP_FSYNC(vp, waitfor, td);
		if (error != 0)
			allerror = error;
		vput(vp);
		mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	if (waitfor != MNT_LAZY) {
		(void)vn_lock(pmp->pm_devvp, LK_EXCLUSIVE | LK_RETRY, td);
		int error = VOP_FSYNC(pmp->pm_devvp, waitfor, td);
		if (error != 0)
			allerror = error;
		(void)VOP_UNLOCK(pmp->pm_devvp, 0, td);
	}
	return allerror;
}

// Turns a file handle back into a vnode using the directory cluster and offset stored by
// msdosfs_vptofh, the same pair deget identifies nodes by.
int
msdosfs_fhtovp(struct mount *mp, void *fhp, vnode **vpp)
{
	auto *defhp = static_cast<defid *>(fhp);
	denode *dep;
	int error = deget(VFSTOMSDOSFS(mp), defhp->defid_dirclust, defhp->defid_dirofs, &dep);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	*vpp = dep->de_vnode;
	return 0;
}

int
msdosfs_vptofh(vnode *vp, void *fhp)
{
	denode *dep = VTODE(vp);
	auto *defhp = static_cast<defid *>(fhp);
	defhp->defid_len = sizeof(defid);
	defhp->defid_pad = 0;
	defhp->defid_dirclust = dep->de_dirclust;
	defhp->defid_dirofs = dep->de_diroffset;
	return 0;
}

int
msdosfs_modevent(module_t mod, int type, void *data)
{
	return vfs_modevent(mod, type, data);
}

} // namespace

// update_mp reaches msdosfs_root through this table, by way of mnt_op.
vfsops msdosfs_vfsops = {
	.vfs_mount = msdosfs_mount,
	.vfs_cmount = msdosfs_cmount,
	.vfs_unmount = msdosfs_unmount,
	.vfs_root = msdosfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statfs = msdosfs_statfs,
	.vfs_sync = msdosfs_sync,
	.vfs_vget = nullptr,
	.vfs_fhtovp = msdosfs_fhtovp,
	.vfs_checkexp = nullptr,
	.vfs_vptofh = msdosfs_vptofh,
	.vfs_init = nullptr,
	.vfs_uninit = nullptr,
	.vfs_extattrctl = nullptr,
	.vfs_sysctl = nullptr,
};

vfsconf msdosfs_vfsconf = {VFS_VERSION, "msdosfs", &msdosfs_vfsops, 0, 0, 0, nullptr, {}};

namespace {
moduledata_t msdosfs_mod = {"msdosfs", msdosfs_modevent, &msdosfs_vfsconf};
} // namespace
DECLARE_MODULE(msdosfs, msdosfs_mod, SI_SUB_VFS, SI_ORDER_MIDDLE);
MODULE_VERSION(msdosfs, 1);

} // namespace kernel
