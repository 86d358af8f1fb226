// FAT name-space operations: remove, make and remove directories, rename,
// and the directory listing.

#include "fs/msdosfs/msdosfs.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// The "." and ".." entries of a new directory.
const direntry dosdirtemplate[2] = {
	{{'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, ATTR_DIRECTORY, 0, 0, {0, 0},
	    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0, 0, 0}},
	{{'.', '.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '}, ATTR_DIRECTORY, 0, 0, {0, 0},
	    {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0, 0, 0}},
};

// Tells whether the node is the root, which starts at MSDOSFSROOT in the fixed area or, on FAT32,
// at the cluster in pm_rootdirblk.
bool
is_root_dir(const denode *dep)
{
	const msdosfsmount *pmp = dep->de_pmp;
	return dep->de_StartCluster == MSDOSFSROOT ||
	    (FAT32(pmp) && dep->de_StartCluster == pmp->pm_rootdirblk);
}

uint32_t
root_fileid(const msdosfsmount *pmp)
{
	return FAT32(pmp) ? cntobn(pmp, pmp->pm_rootdirblk) * (pmp->pm_BytesPerSec / 32) : 1;
}

} // namespace

// Builds a file number from a place on disk, counted in 32-byte entries. A directory uses its
// first cluster, so the number survives a rename; another file uses the place of its entry. With
// 512-byte sectors there are 16 entries to a sector, so an entry at offset 96 gets blk * 16 + 3.
uint32_t
msdosfs_fileid(denode *dep)
{
	msdosfsmount *pmp = dep->de_pmp;
	uint32_t b = pmp->pm_BytesPerSec / 32;
	if (dep->de_Attributes & ATTR_DIRECTORY) {
		if (dep->de_StartCluster == MSDOSFSROOT)
			return 1;
		return cntobn(pmp, dep->de_StartCluster) * b;
	}
	// pm_rootdirblk is a block number here: on FAT32, where it is a cluster, deget has already
	// replaced MSDOSFSROOT in de_dirclust.
	uint32_t blk = dep->de_dirclust == MSDOSFSROOT ? pmp->pm_rootdirblk :
	    cntobn(pmp, dep->de_dirclust);
	return blk * b + dep->de_diroffset / 32;
}

int
msdosfs_remove(void *ap)
{
	auto *a = static_cast<vop_remove_args *>(ap);
	if (a->a_vp->v_type == VDIR)
		return EPERM;
	return removede(VTODE(a->a_dvp), VTODE(a->a_vp));
}

int
msdosfs_mkdir(void *ap)
{
	auto *a = static_cast<vop_mkdir_args *>(ap);
	componentname *cnp = a->a_cnp;
	denode *pdep = VTODE(a->a_dvp);
	msdosfsmount *pmp = pdep->de_pmp;
	// The fixed root area cannot grow, so a search that found no slot inside it ends the attempt
	// before a cluster is taken.
	if (pdep->de_StartCluster == MSDOSFSROOT && pdep->de_fndoffset >= pdep->de_FileSize)
		return ENOSPC;
	uint32_t newcluster;
	int error = clusteralloc(pmp, 0, 1, CLUST_EOFE, &newcluster, nullptr);
	if (error != 0)
		return error;
	// A FAT that calls the parent's own first cluster free is damaged:
	// the new directory would overwrite the parent and be found as the
	// parent itself, which this thread holds locked.
	uint32_t parent_first = pdep->de_StartCluster;
	if (FAT32(pmp) && parent_first == MSDOSFSROOT)
		parent_first = pmp->pm_rootdirblk;
	if (newcluster == parent_first) {
		printf("msdosfs_mkdir: cluster %u, the directory's own, is marked free\n",
		    unsigned(newcluster));
		(void)clusterfree(pmp, newcluster, nullptr);
		return EIO;
	}
	// A scratch node, without a vnode, that carries the times and the first cluster to createde.
	// DETIMES also sets the archive attribute in it, which is why de_Attributes is assigned again
	// further down.
	denode ndirent{};
	ndirent.de_pmp = pmp;
	ndirent.de_flag = DE_ACCESS | DE_CREATE | DE_UPDATE;
	timespec ts;
	getnanotime(&ts);
	DETIMES(&ndirent, &ts);

	buf *bp = getblk(pmp->pm_devvp, cntobn(pmp, newcluster), int(pmp->pm_bpcluster), 0, 0, 0);
	memset(bp->b_data, 0, pmp->pm_bpcluster);
	memcpy(bp->b_data, dosdirtemplate, sizeof(dosdirtemplate));
	auto *denp = reinterpret_cast<direntry *>(bp->b_data);
	uint32_t pcl = pdep->de_StartCluster;
	// By FAT convention ".." holds 0 when the parent is the root, even on FAT32 where the root has
	// a real cluster number.
	if (FAT32(pmp) && pcl == pmp->pm_rootdirblk)
		pcl = 0;
	for (int i = 0; i < 2; i++) {
		uint32_t cl = i == 0 ? newcluster : pcl;
		putushort(denp[i].deStartCluster, cl);
		if (FAT32(pmp))
			putushort(denp[i].deHighClust, cl >> 16);
		putushort(denp[i].deCDate, ndirent.de_CDate);
		putushort(denp[i].deCTime, ndirent.de_CTime);
		denp[i].deCHundredth = ndirent.de_CHun;
		putushort(denp[i].deADate, ndirent.de_ADate);
		putushort(denp[i].deMDate, ndirent.de_MDate);
		putushort(denp[i].deMTime, ndirent.de_MTime);
	}
	denode *dep;
	// The contents reach the disk before createde adds the name, so no entry points at a cluster
	// still holding old data. From here on, a failure must give the cluster back through bad.
	if ((error = bwrite(bp)) != 0)
		goto bad;
	if ((error = uniqdosname(pdep, cnp, ndirent.de_Name)) != 0)
		goto bad;
	ndirent.de_Attributes = ATTR_DIRECTORY;
	ndirent.de_LowerCase = 0;
	ndirent.de_StartCluster = newcluster;
	ndirent.de_FileSize = 0;
	ndirent.de_dev = pdep->de_dev;
	if ((error = createde(&ndirent, pdep, &dep, cnp)) != 0)
		goto bad;
	*a->a_vpp = dep->de_vnode;
	return 0;
bad:
	(void)clusterfree(pmp, newcluster, nullptr);
	return error;
}

int
msdosfs_rmdir(void *ap)
{
	auto *a = static_cast<vop_rmdir_args *>(ap);
	vnode *vp = a->a_vp, *dvp = a->a_dvp;
	componentname *cnp = a->a_cnp;
	thread *td = cnp->cn_thread;
	denode *ip = VTODE(vp), *dp = VTODE(dvp);
	// Removing "." would make the directory its own parent.
	if (vp == dvp)
		return EINVAL;
	// DE_RENAME marks a directory that msdosfs_rename is moving with its lock dropped; it must not
	// vanish meanwhile.
	if (!dosdirempty(ip) || (ip->de_flag & DE_RENAME))
		return ENOTEMPTY;
	int error = removede(dp, ip);
	if (error != 0)
		return error;
	// The name is gone, so the parent is unlocked while the clusters are freed. It is locked again
	// before returning because the caller expects it locked.
	cache_purge(dvp);
	(void)VOP_UNLOCK(dvp, 0, td);
	error = detrunc(ip, 0, IO_SYNC, cnp->cn_cred, td);
	cache_purge(vp);
	(void)vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td);
	return error;
}

// Moves a name by adding the new entry first and removing the old one after, so a failure in
// between leaves the file with a name. Arrives with tdvp and tvp locked and fdvp and fvp merely
// referenced; finish gives all four back. Locks are dropped on the way, so lookups are repeated
// and saved offsets restored.
int
msdosfs_rename(void *ap)
{
	auto *a = static_cast<vop_rename_args *>(ap);
	vnode *tdvp = a->a_tdvp, *tvp = a->a_tvp, *fdvp = a->a_fdvp, *fvp = a->a_fvp;
	componentname *tcnp = a->a_tcnp, *fcnp = a->a_fcnp;
	thread *td = fcnp->cn_thread;
	int error;
	bool doingdirectory = false;
	denode *ip = nullptr;

	// When target and its directory are the same vnode there is one lock but two references, so
	// the first release must not unlock.
	auto release_target = [&] {
		if (tvp != nullptr) {
			if (tvp == tdvp)
				vrele(tvp);
			else
				vput(tvp);
			tvp = nullptr;
		}
		if (tdvp != nullptr) {
			vput(tdvp);
			tdvp = nullptr;
		}
	};
	// Each early return goes through here. It expects tdvp, if still set, to be locked, and fdvp
	// and fvp to hold just the references they came with.
	auto finish = [&](int err) {
		if (ip != nullptr && doingdirectory)
			ip->de_flag &= ~DE_RENAME;
		release_target();
		vrele(fdvp);
		vrele(fvp);
		return err;
	};

	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount))
		return finish(EXDEV);
	// Both names already lead to the same node, so there is nothing to move.
	if (tvp == fvp)
		return finish(0);
	if ((error = vn_lock(fvp, LK_EXCLUSIVE, td)) != 0)
		return finish(error);
	denode *dp = VTODE(fdvp);
	ip = VTODE(fvp);
	msdosfsmount *pmp = ip->de_pmp;
	if (ip->de_Attributes & ATTR_DIRECTORY) {
		if ((fcnp->cn_namelen == 1 && fcnp->cn_nameptr[0] == '.') || dp == ip ||
		    (fcnp->cn_flags & ISDOTDOT) || (tcnp->cn_flags & ISDOTDOT) ||
		    (ip->de_flag & DE_RENAME)) {
			(void)VOP_UNLOCK(fvp, 0, td);
			// DE_RENAME may belong to another rename in progress; dropping ip leaves that mark
			// alone.
			ip = nullptr;
			return finish(EINVAL);
		}
		// Holds off msdosfs_rmdir and a second rename of this directory while its lock is not
		// held; finish clears it.
		ip->de_flag |= DE_RENAME;
		doingdirectory = true;
	}
	denode *tdp = VTODE(tdvp);
	uint32_t to_diroffset = tdp->de_fndoffset;
	int to_count = tdp->de_fndcnt;
	// Write access is asked for while fvp is locked, but the answer counts just for a directory
	// changing parents, whose ".." entry has to be rewritten.
	int access = VOP_ACCESS(fvp, VWRITE, tcnp->cn_cred, td);
	(void)VOP_UNLOCK(fvp, 0, td);
	bool newparent = VTODE(fdvp)->de_StartCluster != tdp->de_StartCluster;

	if (doingdirectory && newparent) {
		if (access != 0)
			return finish(access);
		// The target is given up because the walk runs without it; the relookup below finds it
		// again, if it still exists.
		if (tvp != nullptr) {
			vput(tvp);
			tvp = nullptr;
		}
		// The ancestry walk puts the target directory back; keep a
		// reference for the second lookup.
		vref(tdvp);
		// Refuses a move of a directory into its own subtree, which would cut that subtree off
		// from the root.
		error = doscheckpath(ip, tdp);
		vnode *dir = tdvp;
		tdvp = nullptr;
		if (error != 0) {
			vrele(dir);
			return finish(error);
		}
		tcnp->cn_flags |= LOCKPARENT | LOCKLEAF;
		tcnp->cn_nameiop = RENAME;
		if ((error = relookup(dir, &tvp, tcnp)) != 0)
			return finish(error);	// relookup put the directory back
		tdvp = dir;
		tdp = VTODE(tdvp);
		// The slot found by the first lookup may be out of date after the directory was unlocked.
		to_diroffset = tdp->de_fndoffset;
		to_count = tdp->de_fndcnt;
	}

	if (tvp != nullptr) {
		denode *xp = VTODE(tvp);
		// A directory may replace just an empty directory, and a file just another file.
		if (xp->de_Attributes & ATTR_DIRECTORY) {
			if (!dosdirempty(xp))
				return finish(ENOTEMPTY);
			if (!doingdirectory)
				return finish(ENOTDIR);
			cache_purge(tdvp);
		} else if (doingdirectory) {
			return finish(EISDIR);
		}
		if ((error = removede(tdp, xp)) != 0)
			return finish(error);
		vput(tvp);
		tvp = nullptr;
	}

	uint8_t toname[12];
	if ((error = uniqdosname(tdp, tcnp, toname)) != 0)
		return finish(error);

	// Find the source again: its directory may have changed meanwhile.
	(void)VOP_UNLOCK(tdvp, 0, td);
	// Asks for a fresh lookup of the source that returns both directory and entry locked, ready
	// for a removal.
	fcnp->cn_flags &= ~(LOCKPARENT | LOCKLEAF | WANTPARENT);
	fcnp->cn_flags |= LOCKPARENT | LOCKLEAF | ISLASTCN;
	fcnp->cn_nameiop = DELETE;
	vref(fdvp);
	vnode *nfvp = nullptr;
	error = relookup(fdvp, &nfvp, fcnp);
	if (error != 0) {
		(void)vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY, td);
		return finish(error == ENOENT ? 0 : error);
	}
	// The name now leads to another node, or to none. That node is not what the caller asked to
	// move, so its entry is left alone.
	if (nfvp != fvp) {
		if (nfvp != nullptr) {
			if (nfvp == fdvp)
				vrele(nfvp);
			else
				vput(nfvp);
		}
		// Gives up the directory lock from relookup before taking tdvp's, and tdvp is locked again
		// because finish releases it with vput.
		vput(fdvp);
		(void)vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY, td);
		return finish(0);
	}
	// fdvp and fvp are locked; the source entry is at dp's found offset.
	dp = VTODE(fdvp);
	// If both directories are the same vnode, relookup has already locked it.
	if (fdvp != tdvp)
		(void)vn_lock(tdvp, LK_EXCLUSIVE | LK_RETRY, td);

	// The source's place, from the second lookup; dp and tdp may be the
	// same directory.
	uint32_t from_offset = dp->de_fndoffset;
	uint8_t oldname[12];
	memcpy(oldname, ip->de_Name, 12);
	memcpy(ip->de_Name, toname, 12);
	// When both directories are one, the source lookup overwrote the slot found for the target, so
	// it is put back for createde.
	tdp->de_fndoffset = to_diroffset;
	tdp->de_fndcnt = to_count;
	error = createde(ip, tdp, nullptr, tcnp);
	if (error != 0) {
		// The node must go on matching its entry on disk, which still has the old name.
		memcpy(ip->de_Name, oldname, 12);
	} else {
		// The file has two entries for a moment. Raising the count before the old one goes keeps
		// it above zero; at zero deupdat would stop writing the node and msdosfs_inactive would
		// free its clusters.
		ip->de_refcnt++;
		// createde worked on the target's slot; for a rename within one directory the source's
		// slot has to be restored, or the wrong entry would be removed.
		dp->de_fndoffset = from_offset;
		error = removede(dp, ip);
		// A directory is keyed by its own first cluster, which does not move, so just other files
		// need a new key.
		if (error == 0 && !doingdirectory) {
			int64_t bn;
			uint32_t cl;
			error = pcbmap(tdp, de_cluster(pmp, to_diroffset), &bn, &cl, nullptr);
			if (error == 0) {
				// The key takes the volume cluster and the offset inside it: with 4096-byte
				// clusters, slot 4160 lies in file cluster 1 at offset 64. In the fixed root,
				// which has no clusters, the whole offset is kept.
				ip->de_dirclust = cl;
				ip->de_diroffset = cl == MSDOSFSROOT ? to_diroffset :
				    (to_diroffset & pmp->pm_crbomask);
				reinsert(ip);
			}
		}
	}
	if (error == 0 && doingdirectory && newparent) {
		buf *bp;
		error = bread(pmp->pm_devvp, cntobn(pmp, ip->de_StartCluster),
		    int(pmp->pm_bpcluster), nullptr, &bp);
		if (error != 0) {
			brelse(bp);
		} else {
			// The second entry of the first cluster is "..", which must name the new parent, with
			// 0 standing for the root.
			auto *dotdot = reinterpret_cast<direntry *>(bp->b_data) + 1;
			uint32_t pcl = tdp->de_StartCluster;
			if (FAT32(pmp) && pcl == pmp->pm_rootdirblk)
				pcl = 0;
			putushort(dotdot->deStartCluster, pcl);
			if (FAT32(pmp))
				putushort(dotdot->deHighClust, pcl >> 16);
			error = bwrite(bp);
		}
	}
	cache_purge(fvp);
	(void)VOP_UNLOCK(fvp, 0, td);
	if (fdvp != tdvp)
		(void)VOP_UNLOCK(fdvp, 0, td);
	// relookup's references on fdvp and fvp.
	vrele(fdvp);
	vrele(fvp);
	return finish(error);
}

// Copies out entries until the buffer, the cookies or the directory runs out. offset is the scan
// position, while off moves just past an entry that was copied. A call that stops inside a long
// name therefore resumes at the name's first slot.
int
msdosfs_readdir(void *ap)
{
	auto *a = static_cast<vop_readdir_args *>(ap);
	vnode *vp = a->a_vp;
	uio *uio = a->a_uio;
	denode *dep = VTODE(vp);
	msdosfsmount *pmp = dep->de_pmp;
	if (vp->v_type != VDIR)
		return ENOTDIR;
	if (uio->uio_resid < 32 || (uio->uio_offset & 31) != 0)
		return EINVAL;
	u_long *cookies = nullptr;
	int ncookies = 0;
	if (a->a_ncookies != nullptr) {
		// Upper bound on the entries that fit; the unused part is subtracted again at the end.
		ncookies = uio->uio_resid / 16;
		cookies = static_cast<u_long *>(malloc(sizeof(u_long) * size_t(ncookies), M_TEMP,
		    M_WAITOK));
		*a->a_cookies = cookies;
		*a->a_ncookies = ncookies;
	}
	dirent dirbuf;
	memset(&dirbuf, 0, sizeof(dirbuf));
	off_t offset = uio->uio_offset, off = offset;
	off_t bias = 0;
	int error = 0;
	uint32_t b = pmp->pm_BytesPerSec / 32;
	if (is_root_dir(dep)) {
		// The root has no "." and ".." on disk. They are made up at offsets 0 and 32, and real
		// entries are shifted by 64: offset 96 is the entry at byte 32 of the directory.
		bias = 64;
		for (int n = int(offset / 32); n < 2; n++) {
			dirbuf.d_fileno = root_fileid(pmp);
			dirbuf.d_type = DT_DIR;
			dirbuf.d_namlen = uint8_t(n + 1);
			strlcpy(dirbuf.d_name, n == 0 ? "." : "..", 3);
			dirbuf.d_reclen = GENERIC_DIRSIZ(dirbuf.d_namlen);
			if (uio->uio_resid < dirbuf.d_reclen)
				goto out;
			if ((error = uiomove(&dirbuf, dirbuf.d_reclen, uio)) != 0)
				goto out;
			offset += 32;
			off = offset;
			if (cookies != nullptr) {
				*cookies++ = u_long(offset);
				if (--ncookies <= 0)
					goto out;
			}
		}
	}
	{
		mbnambuf nb;
		mbnambuf_init(&nb);
		// -1 means no long name is being collected; otherwise it is the checksum the long-name
		// slots gave for their short entry.
		int chksum = -1;
		while (uio->uio_resid > 0) {
			off_t pos = offset - bias;
			if (pos >= off_t(dep->de_FileSize))
				break;
			uint32_t lbn = de_cluster(pmp, uint64_t(pos));
			uint32_t on = uint32_t(pos) & pmp->pm_crbomask;
			int64_t bn;
			int blsize;
			if (pcbmap(dep, lbn, &bn, nullptr, &blsize) != 0)
				break;
			buf *bp;
			if ((error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp)) != 0) {
				brelse(bp);
				goto out;
			}
			int usable = blsize - int(bp->b_resid);
			if (usable <= 0) {
				brelse(bp);
				error = EIO;
				goto out;
			}
			bool stop = false;
			for (; int(on) + 32 <= usable; on += 32, offset += 32) {
				auto *dentp = reinterpret_cast<direntry *>(bp->b_data + on);
				if (dentp->deName[0] == SLOT_EMPTY) {
					// Nothing follows an empty slot, so the scan position jumps to the end, which
					// makes the end-of-file test below true.
					offset = off_t(dep->de_FileSize) + bias;	// the end
					stop = true;
					break;
				}
				if (dentp->deName[0] == SLOT_DELETED) {
					chksum = -1;
					mbnambuf_init(&nb);
					continue;
				}
				// Long-name slots include the volume bit in their attributes, so they have to be
				// tested before volume labels.
				if (dentp->deAttributes == ATTR_WIN95) {
					if (pmp->pm_flags & MSDOSFSMNT_SHORTNAME)
						continue;
					chksum = win2unixfn(&nb, reinterpret_cast<winentry *>(dentp), chksum, pmp);
					continue;
				}
				if (dentp->deAttributes & ATTR_VOLUME) {
					mbnambuf_init(&nb);
					chksum = -1;
					continue;
				}
				if (dentp->deAttributes & ATTR_DIRECTORY) {
					uint32_t cl = getushort(dentp->deStartCluster);
					if (FAT32(pmp))
						cl |= uint32_t(getushort(dentp->deHighClust)) << 16;
					dirbuf.d_fileno = cl == MSDOSFSROOT ? root_fileid(pmp) :
					    cntobn(pmp, cl) * b;
					dirbuf.d_type = DT_DIR;
				} else {
					dirbuf.d_fileno = uint32_t(offset / 32);
					dirbuf.d_type = DT_REG;
				}
				// The long name is used just when its checksum matches this short entry. A stale
				// one, left by a system that changed the short entry alone, gives way to the short
				// name.
				if (chksum < 0 || chksum != winChksum(dentp->deName) ||
				    mbnambuf_flush(&nb, &dirbuf) == nullptr) {
					int lower = (pmp->pm_flags & MSDOSFSMNT_SHORTNAME) ?
					    (LCASE_BASE | LCASE_EXT) : dentp->deLowerCase;
					dirbuf.d_namlen = uint8_t(dos2unixfn(dentp->deName,
					    reinterpret_cast<uint8_t *>(dirbuf.d_name), lower, pmp));
					mbnambuf_init(&nb);
				}
				chksum = -1;
				dirbuf.d_reclen = GENERIC_DIRSIZ(dirbuf.d_namlen);
				if (uio->uio_resid < dirbuf.d_reclen) {
					stop = true;
					break;
				}
				if ((error = uiomove(&dirbuf, dirbuf.d_reclen, uio)) != 0) {
					stop = true;
					break;
				}
				off = offset + 32;
				if (cookies != nullptr) {
					*cookies++ = u_long(offset + 32);
					if (--ncookies <= 0) {
						stop = true;
						// Leaving the loop skips its increment, and the end-of-file test needs the
						// position after this entry.
						offset += 32;
						break;
					}
				}
			}
			brelse(bp);
			if (stop)
				break;
		}
	}
out:
	uio->uio_offset = off;
	// Turns the number of cookies allocated into the number filled in.
	if (a->a_ncookies != nullptr)
		*a->a_ncookies -= ncookies;
	if (a->a_eofflag != nullptr)
		*a->a_eofflag = offset - bias >= off_t(dep->de_FileSize);
	return error;
}

} // namespace kernel
