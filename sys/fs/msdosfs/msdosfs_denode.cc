// FAT nodes: a file has no inode, so its node is keyed by the position of
// its directory entry and carries a copy of that entry. Finding and
// building nodes, writing changes back, truncation and extension,
// re-keying after a rename, and the end of a node's life.

#include "fs/msdosfs/msdosfs.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/vnode_pager.h"

namespace kernel {

// Nodes are allocated in deget and freed in msdosfs_reclaim, or by deget itself when no vnode can
// be had for one.
MALLOC_DEFINE(M_MSDOSFSNODE, "MSDOSFS node", "FAT file system nodes");

namespace {

constexpr bool prtactive = false;

// Callback for the vnode hash, where zero means a match. The hash key is just the low 32 bits of
// de_inode, so different nodes can share it: with 32768-byte clusters, the same offset in clusters
// 2 and 131074 gives keys exactly 2^32 apart. The full 64-bit compare tells them apart.
int
de_vncmpf(vnode *vp, void *arg)
{
	return VTODE(vp)->de_inode != *static_cast<uint64_t *>(arg);
}

// Masking both sides makes the test work for each FAT width, whether or not cn was widened by
// read_entry: 0xffff and 0xffffffff give the same answer on a 16-bit FAT.
bool
eof_cluster(const msdosfsmount *pmp, uint32_t cn)
{
	return (cn & pmp->pm_fatmask) >= (CLUST_EOFS & pmp->pm_fatmask);
}

void
DE_INTERNALIZE(denode *dep, const direntry *dp, const msdosfsmount *pmp)
{
	memcpy(dep->de_Name, dp->deName, 11);
	dep->de_Name[11] = 0;
	dep->de_Attributes = dp->deAttributes;
	dep->de_LowerCase = dp->deLowerCase;
	dep->de_CHun = dp->deCHundredth;
	dep->de_CTime = getushort(dp->deCTime);
	dep->de_CDate = getushort(dp->deCDate);
	dep->de_ADate = getushort(dp->deADate);
	dep->de_MTime = getushort(dp->deMTime);
	dep->de_MDate = getushort(dp->deMDate);
	dep->de_StartCluster = getushort(dp->deStartCluster);
	if (FAT32(pmp))
		dep->de_StartCluster |= uint32_t(getushort(dp->deHighClust)) << 16;
	dep->de_FileSize = getulong(dp->deFileSize);
}

} // namespace

void
DE_EXTERNALIZE(direntry *dp, const denode *dep)
{
	memcpy(dp->deName, dep->de_Name, 11);
	dp->deAttributes = dep->de_Attributes;
	dp->deLowerCase = dep->de_LowerCase;
	dp->deCHundredth = dep->de_CHun;
	putushort(dp->deCTime, dep->de_CTime);
	putushort(dp->deCDate, dep->de_CDate);
	putushort(dp->deADate, dep->de_ADate);
	putushort(dp->deMTime, dep->de_MTime);
	putushort(dp->deMDate, dep->de_MDate);
	putushort(dp->deStartCluster, dep->de_StartCluster);
	putushort(dp->deHighClust, FAT32(dep->de_pmp) ? dep->de_StartCluster >> 16 : 0);
	// A directory goes to disk with size zero; deget works its size out again from the cluster
	// chain.
	putulong(dp->deFileSize, (dep->de_Attributes & ATTR_DIRECTORY) ? 0 : dep->de_FileSize);
}

// Turns the pending DE_UPDATE, DE_CREATE and DE_ACCESS marks into DOS times and raises
// DE_MODIFIED, which deupdat tests to decide whether to write. The three marks are cleared on both
// ways out.
void
DETIMES(denode *dep, const timespec *ts)
{
	if (dep->de_flag & DE_UPDATE) {
		unix2dostime(ts, &dep->de_MDate, &dep->de_MTime, nullptr);
		dep->de_Attributes |= ATTR_ARCHIVE;
		dep->de_flag |= DE_MODIFIED;
	}
	if (dep->de_pmp->pm_flags & MSDOSFSMNT_NOWIN95) {
		dep->de_flag &= ~(DE_UPDATE | DE_CREATE | DE_ACCESS);
		return;
	}
	if (dep->de_flag & DE_ACCESS) {
		uint16_t adate;
		unix2dostime(ts, &adate, nullptr, nullptr);
		// The access stamp is a date without a time, so further reads on the same day do not cause
		// another write of the entry.
		if (adate != dep->de_ADate) {
			dep->de_ADate = adate;
			dep->de_flag |= DE_MODIFIED;
		}
	}
	if (dep->de_flag & DE_CREATE) {
		unix2dostime(ts, &dep->de_CDate, &dep->de_CTime, &dep->de_CHun);
		dep->de_flag |= DE_MODIFIED;
	}
	dep->de_flag &= ~(DE_UPDATE | DE_CREATE | DE_ACCESS);
}

int
deget(msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset, denode **depp)
{
	struct mount *mntp = pmp->pm_mountp;
	thread *td = curthread;
	*depp = nullptr;
	// The FAT32 root can be named by the alias or by its real cluster; folding them here keeps it
	// from getting two nodes.
	if (FAT32(pmp) && dirclust == MSDOSFSROOT)
		dirclust = pmp->pm_rootdirblk;
	uint64_t inode = uint64_t(pmp->pm_bpcluster) * dirclust + diroffset;

	vnode *nvp;
	int error = vfs_hash_get(mntp, u_int(inode), LK_EXCLUSIVE, td, &nvp, de_vncmpf, &inode);
	if (error != 0)
		return error;
	if (nvp != nullptr) {
		*depp = VTODE(nvp);
		return 0;
	}
	auto *ldep = static_cast<denode *>(malloc(sizeof(denode), M_MSDOSFSNODE,
	    M_WAITOK | M_ZERO));
	error = getnewvnode("msdosfs", mntp, &msdosfs_vnodeops, &nvp);
	if (error != 0) {
		free(ldep, M_MSDOSFSNODE);
		return error;
	}
	nvp->v_data = ldep;
	ldep->de_vnode = nvp;
	ldep->de_flag = 0;
	ldep->de_dirclust = dirclust;
	ldep->de_diroffset = diroffset;
	// The key has to be in place before vfs_hash_insert, because de_vncmpf reads it from nodes
	// found in the hash.
	ldep->de_inode = inode;
	// A zeroed slot would read as a valid mapping of file cluster 0 to volume cluster 0, so each
	// slot is marked empty explicitly.
	for (fatcache &fc : ldep->de_fc)
		fc.fc_frcn = FCE_EMPTY;

	vnode *xvp;
	error = vfs_hash_insert(nvp, u_int(inode), LK_EXCLUSIVE, td, &xvp, de_vncmpf, &inode);
	if (error != 0)
		return error;
	// Another thread built the same node while this one slept in malloc or getnewvnode; its node
	// is the one returned.
	if (xvp != nullptr) {
		*depp = VTODE(xvp);
		return 0;
	}
	ldep->de_pmp = pmp;
	ldep->de_dev = pmp->pm_dev;
	ldep->de_refcnt = 1;

	// The root has no directory entry to read, so its fields are filled in by hand. On FAT32 its
	// size is left to the chain walk below; otherwise it is the fixed area's size.
	if ((dirclust == MSDOSFSROOT || (FAT32(pmp) && dirclust == pmp->pm_rootdirblk)) &&
	    diroffset == MSDOSFSROOT_OFS) {
		nvp->v_vflag |= VV_ROOT;
		ldep->de_Attributes = ATTR_DIRECTORY;
		ldep->de_LowerCase = 0;
		if (FAT32(pmp)) {
			ldep->de_StartCluster = pmp->pm_rootdirblk;
		} else {
			ldep->de_StartCluster = MSDOSFSROOT;
			ldep->de_FileSize = pmp->pm_rootdirsize * DEV_BSIZE;
		}
		ldep->de_CHun = 0;
		ldep->de_CTime = 0;
		ldep->de_CDate = 0x0021;
		ldep->de_ADate = 0x0021;
		ldep->de_MTime = 0;
		ldep->de_MDate = 0x0021;
	} else {
		buf *bp;
		direntry *direntptr;
		error = readep(pmp, dirclust, diroffset, &bp, &direntptr);
		if (error != 0) {
			ldep->de_Name[0] = SLOT_DELETED;	// discarded when released
			vput(nvp);
			return error;
		}
		DE_INTERNALIZE(ldep, direntptr, pmp);
		brelse(bp);
	}

	if (ldep->de_Attributes & ATTR_DIRECTORY) {
		// A directory's node is keyed by its first cluster at offset 0, where its "." entry lies.
		// That entry must name the cluster it sits in, so on a mismatch the key wins over the
		// disk.
		if (diroffset == 0 && ldep->de_StartCluster != dirclust) {
			printf("deget(): . entry at clust %ld != %ld\n", long(dirclust),
			    long(ldep->de_StartCluster));
			ldep->de_StartCluster = dirclust;
		}
		nvp->v_type = VDIR;
		if (ldep->de_StartCluster != MSDOSFSROOT) {
			uint32_t size;
			// The walk is meant to run off the end: E2BIG is the expected result and size is then
			// the number of clusters in the chain. Three clusters of 4096 bytes give a de_FileSize
			// of 12288.
			error = pcbmap(ldep, 0xffff, nullptr, &size, nullptr);
			if (error != E2BIG)
				printf("deget(): pcbmap returned %d\n", error);
			// A chain still going after the walk (one that loops) is as
			// long as the walk, never the size its entry claims.
			if (error == E2BIG || error == 0) {
				uint64_t clusters = error == 0 ? 0x10000u : size;
				uint64_t bytes = clusters << pmp->pm_cnshift;
				ldep->de_FileSize = bytes > 0xffffffffu ? 0xffffffffu : uint32_t(bytes);
			}
		}
	} else {
		nvp->v_type = VREG;
	}
	ldep->de_modrev = init_va_filerev();
	*depp = ldep;
	return 0;
}

int
deupdat(denode *dep, int waitfor)
{
	if (MSDOSFS_RONLY(dep->de_pmp))
		return 0;
	timespec ts;
	getnanotime(&ts);
	DETIMES(dep, &ts);
	if ((dep->de_flag & DE_MODIFIED) == 0)
		return 0;
	dep->de_flag &= ~DE_MODIFIED;
	if (dep->de_Attributes & ATTR_DIRECTORY)
		return 0;
	// A node with no name left must not be written back: its old slot may already hold another
	// file's entry.
	if (dep->de_refcnt <= 0)
		return 0;
	buf *bp;
	direntry *dirp;
	int error = readde(dep, &bp, &dirp);
	if (error != 0)
		return error;
	DE_EXTERNALIZE(dirp, dep);
	if (waitfor)
		return bwrite(bp);
	bdwrite(bp);
	return 0;
}

// Cuts the file to length, or hands over to deextend if it is to grow. The shortened entry is
// written before the FAT is changed, so that the entry on disk does not go on naming clusters that
// have been given back.
int
detrunc(denode *dep, uint32_t length, int flags, ucred *cred, thread *td)
{
	msdosfsmount *pmp = dep->de_pmp;
	vnode *vp = dep->de_vnode;
	bool isadir = dep->de_Attributes & ATTR_DIRECTORY;
	if ((vp->v_vflag & VV_ROOT) && !FAT32(pmp)) {
		printf("detrunc(): can't truncate root directory, clust %ld, offset %ld\n",
		    long(dep->de_dirclust), long(dep->de_diroffset));
		return EINVAL;
	}
	if (dep->de_FileSize < length)
		return deextend(dep, length, cred);

	uint32_t chaintofree = 0, eofentry = ~0u;
	int error;
	if (length == 0) {
		chaintofree = dep->de_StartCluster;
		dep->de_StartCluster = 0;
	} else {
		// Finds the last cluster to keep while the chain is still whole. With 4096-byte clusters,
		// length 5000 keeps two clusters, so file cluster 1 is looked up. Failing here leaves the
		// node unchanged.
		error = pcbmap(dep, de_clcount(pmp, length) - 1, nullptr, &eofentry, nullptr);
		if (error != 0)
			return error;
	}
	fc_purge(dep, de_clcount(pmp, length));

	// Just directories have their tail zeroed here; for a regular file deextend does it when the
	// file grows again.
	if ((length & pmp->pm_crbomask) != 0 && isadir) {
		buf *bp;
		error = bread(pmp->pm_devvp, cntobn(pmp, eofentry), int(pmp->pm_bpcluster), cred,
		    &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		uint32_t off = length & pmp->pm_crbomask;
		memset(bp->b_data + off, 0, pmp->pm_bpcluster - off);
		if (flags & IO_SYNC)
			(void)bwrite(bp);
		else
			bdwrite(bp);
	}

	dep->de_FileSize = length;
	if (!isadir)
		dep->de_flag |= DE_UPDATE | DE_MODIFIED;
	vnode_pager_setsize(vp, off_t(length));
	int allerror = vtruncbuf(vp, cred, td, length, int(pmp->pm_bpcluster));
	error = deupdat(dep, 1);
	if (error != 0 && allerror == 0)
		allerror = error;

	if (eofentry != ~0u) {
		// One call ends the kept chain and fetches the old link, which is the head of the part to
		// free.
		error = fatentry(FAT_GET_AND_SET, pmp, eofentry, &chaintofree, CLUST_EOFE);
		if (error != 0)
			return error;
		// The new last cluster is known, so it is cached for extendfile, which otherwise has to
		// walk the chain for it.
		dep->de_fc[FC_LASTFC].fc_frcn = de_cluster(pmp, length - 1);
		dep->de_fc[FC_LASTFC].fc_fsrcn = eofentry;
	}
	if (chaintofree != 0 && !eof_cluster(pmp, chaintofree)) {
		error = freeclusterchain(pmp, chaintofree);
		if (error != 0 && allerror == 0)
			allerror = error;
	}
	return allerror;
}

int
deextend(denode *dep, uint32_t length, ucred *cred)
{
	msdosfsmount *pmp = dep->de_pmp;
	if ((dep->de_vnode->v_vflag & VV_ROOT) && !FAT32(pmp))
		return EINVAL;
	if (dep->de_Attributes & ATTR_DIRECTORY)
		return EISDIR;
	if (length <= dep->de_FileSize)
		return EINVAL;
	uint32_t oldsize = dep->de_FileSize;
	// Clusters to add, which is zero when the growth fits in the last one: from 5000 to 8000 bytes
	// with 4096-byte clusters, 2 - 2 = 0.
	uint32_t count = de_clcount(pmp, length) - de_clcount(pmp, oldsize);
	if (count > pmp->pm_freeclustercount)
		return ENOSPC;
	// Bytes past the old end in its last cluster may hold old data: they
	// read as zeros once the file grows over them.
	if ((oldsize & pmp->pm_crbomask) != 0) {
		buf *bp;
		int error = bread(dep->de_vnode, de_cluster(pmp, oldsize), int(pmp->pm_bpcluster),
		    cred, &bp);
		if (error != 0) {
			brelse(bp);
			return error;
		}
		uint32_t off = oldsize & pmp->pm_crbomask;
		memset(bp->b_data + off, 0, pmp->pm_bpcluster - off);
		bdwrite(bp);
	}
	if (count > 0) {
		int error = extendfile(dep, count, nullptr, nullptr, DE_CLEAR);
		// extendfile may fail after adding some clusters. de_FileSize is still the old size, so
		// truncating to it frees the surplus.
		if (error != 0) {
			(void)detrunc(dep, oldsize, 0, cred, nullptr);
			return error;
		}
	}
	dep->de_FileSize = length;
	dep->de_flag |= DE_UPDATE | DE_MODIFIED;
	vnode_pager_setsize(dep->de_vnode, off_t(length));
	return deupdat(dep, 1);
}

// Gives the node its new key after de_dirclust and de_diroffset were changed. Both de_inode and
// the hash position must move, or deget would miss the node and build a second one for the same
// entry.
void
reinsert(denode *dep)
{
	msdosfsmount *pmp = dep->de_pmp;
	dep->de_inode = uint64_t(pmp->pm_bpcluster) * dep->de_dirclust + dep->de_diroffset;
	vfs_hash_rehash(dep->de_vnode, u_int(dep->de_inode));
}

int
msdosfs_inactive(void *ap)
{
	auto *a = static_cast<vop_inactive_args *>(ap);
	vnode *vp = a->a_vp;
	denode *dep = VTODE(vp);
	if (prtactive && vp->v_usecount != 0)
		vn_printf(vp, "msdosfs_inactive(): pushing active ");
	if (dep == nullptr || dep->de_Name[0] == SLOT_DELETED)
		goto out;
	// The last name went while the file was still open, so its clusters are freed now, on last
	// use. Marking the name deleted makes the test below recycle the vnode at once.
	if (dep->de_refcnt <= 0 && !MSDOSFS_RONLY(dep->de_pmp)) {
		(void)detrunc(dep, 0, 0, nullptr, a->a_td);
		dep->de_flag |= DE_UPDATE;
		dep->de_Name[0] = SLOT_DELETED;
	}
	(void)deupdat(dep, 0);
out:
	if (dep == nullptr || dep->de_Name[0] == SLOT_DELETED)
		(void)vrecycle(vp, a->a_td);
	return 0;
}

int
msdosfs_reclaim(void *ap)
{
	auto *a = static_cast<vop_reclaim_args *>(ap);
	vnode *vp = a->a_vp;
	if (prtactive && vp->v_usecount != 0)
		vn_printf(vp, "msdosfs_reclaim(): pushing active ");
	vnode_destroy_vobject(vp);
	// The node leaves the hash before it is freed, since de_vncmpf follows the vnode to its node.
	vfs_hash_remove(vp);
	denode *dep = VTODE(vp);
	if (dep != nullptr)
		free(dep, M_MSDOSFSNODE);
	vp->v_data = nullptr;
	return 0;
}

} // namespace kernel
