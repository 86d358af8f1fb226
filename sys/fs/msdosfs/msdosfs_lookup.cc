// FAT directories: searching a name (with its long-name entries), where a
// new entry goes, writing and removing entries, unique short names,
// emptiness, ancestry, and whether a volume uses long names.

#include "fs/msdosfs/msdosfs.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Walks FAT directories one cluster at a time, mapping each directory offset to a disk block with
// pcbmap and reading it through the buffer cache. msdosfs_lookup leaves its result in the
// directory's de_fndoffset and de_fndcnt, and createde and removede work from those fields, so a
// lookup in the same directory must come first with nothing changing them in between. A long name
// sits in entries just before its short entry, so searches read forward while writing and removing
// go backward from the short entry. The remaining walks answer questions about a whole directory
// or its ancestors.
constexpr int DIRENT_SIZE = int(sizeof(direntry));

// A directory holds at most 65536 entries: walks stop there even when a
// damaged chain loops.
uint32_t
dir_max_clusters(const msdosfsmount *pmp)
{
	// 65536 entries of 32 bytes are 2 MiB; with 4096-byte clusters (shift 12) the limit is 512
	// clusters.
	uint32_t n = (65536u * 32u) >> pmp->pm_cnshift;
	// A cluster above 2 MiB would shift the limit to zero and no walk would read anything.
	return n == 0 ? 1 : n;
}

bool
valid_cluster(const msdosfsmount *pmp, uint32_t cn)
{
	// Both ends are inclusive: pm_maxcluster is the highest usable cluster number, not a count.
	return cn >= CLUST_FIRST && cn <= pmp->pm_maxcluster;
}

// The high half of the cluster number is read on FAT32 alone; on FAT12 and FAT16 the 16-bit field
// is the whole number.
uint32_t
entry_start(const msdosfsmount *pmp, const direntry *ep)
{
	uint32_t scn = getushort(ep->deStartCluster);
	if (FAT32(pmp))
		scn |= uint32_t(getushort(ep->deHighClust)) << 16;
	return scn;
}

} // namespace

// Reads the block holding one entry. For dirclust MSDOSFSROOT the offset counts from the start of
// the fixed root; otherwise it lies inside cluster dirclust. On success the caller owns the buffer
// and must release it, and *epp points into it; on failure *bpp is null.
int
readep(msdosfsmount *pmp, uint32_t dirclust, uint32_t diroffset, buf **bpp, direntry **epp)
{
	*bpp = nullptr;
	int blsize = int(pmp->pm_bpcluster);
	int64_t bn;
	uint32_t inblk = diroffset & pmp->pm_crbomask;
	if (dirclust == MSDOSFSROOT) {
		uint32_t rootbytes = pmp->pm_rootdirsize * DEV_BSIZE;
		uint32_t start = diroffset & ~pmp->pm_crbomask;
		// pm_rootdirsize stays zero on FAT32, so asking for the fixed root there ends here.
		if (diroffset >= rootbytes)
			return EINVAL;
		// The fixed root need not fill its last cluster-sized block. A root of 16384 bytes with
		// 32768-byte clusters is read as one block of 16384, so the read does not run into the
		// data area.
		if (start + pmp->pm_bpcluster > rootbytes)
			blsize = int(rootbytes % pmp->pm_bpcluster);
		bn = int64_t(pmp->pm_rootdirblk) + int64_t(diroffset >> pmp->pm_cnshift) *
		    pmp->pm_SecPerClust;
	} else {
		if (!valid_cluster(pmp, dirclust) || diroffset >= pmp->pm_bpcluster)
			return EINVAL;
		bn = cntobn(pmp, dirclust);
	}
	if (int(inblk) + DIRENT_SIZE > blsize)
		return EINVAL;
	buf *bp;
	int error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	*bpp = bp;
	if (epp != nullptr)
		*epp = reinterpret_cast<direntry *>(bp->b_data + inblk);
	return 0;
}

int
readde(denode *dep, buf **bpp, direntry **epp)
{
	return readep(dep->de_pmp, dep->de_dirclust, dep->de_diroffset, bpp, epp);
}

// Resolves one name in vdp. First it finds the entry, and for a create or rename also a free run;
// then it turns the entry into a vnode according to the operation. A missing last name gives
// EJUSTRETURN when it may be created, otherwise ENOENT.
int
msdosfs_lookup(void *ap)
{
	auto *a = static_cast<vop_cachedlookup_args *>(ap);
	vnode *vdp = a->a_dvp;
	vnode **vpp = a->a_vpp;
	componentname *cnp = a->a_cnp;
	thread *td = cnp->cn_thread;
	denode *dp = VTODE(vdp);
	msdosfsmount *pmp = dp->de_pmp;
	u_long nameiop = cnp->cn_nameiop;
	u_long flags = cnp->cn_flags;
	bool isdotdot = (flags & ISDOTDOT) != 0;
	const auto *name = reinterpret_cast<const uint8_t *>(cnp->cn_nameptr);
	int namelen = int(cnp->cn_namelen);
	*vpp = nullptr;

	uint32_t cluster = 0, blkoff = 0, scn = 0;
	int isadir = 0;
	int error;
	denode *tdp;

	// The root stores no "." or ".." entries, so both are answered without reading. On FAT32 scn
	// takes the real root cluster, to compare equal with de_StartCluster further down.
	if ((vdp->v_vflag & VV_ROOT) && ((namelen == 1 && name[0] == '.') || isdotdot)) {
		isadir = ATTR_DIRECTORY;
		scn = FAT32(pmp) ? pmp->pm_rootdirblk : MSDOSFSROOT;
		cluster = MSDOSFSROOT;
		blkoff = MSDOSFSROOT_OFS;
	} else {
		uint8_t dosfilename[12];
		// wincnt is the number of entries the name needs: its long-name entries plus the short
		// one. olddos says whether matching the short name alone is enough; in case 3 it is not,
		// and the long name has to match.
		int wincnt = 1, olddos = 1;
		switch (unix2dosfn(name, dosfilename, namelen, 0, pmp)) {
		case 0:
			return EINVAL;
		case 1:
			break;
		case 2:
			wincnt = winSlotCnt(name, namelen, pmp) + 1;
			break;
		case 3:
			olddos = 0;
			wincnt = winSlotCnt(name, namelen, pmp) + 1;
			break;
		}
		if (pmp->pm_flags & MSDOSFSMNT_SHORTNAME) {
			wincnt = 1;
			olddos = 1;
		}
		int unlen = winLenFixup(name, namelen);
		// Starting with slotcount equal to wincnt switches off the hunt for free entries; zero
		// switches it on.
		int slotcount = wincnt;
		if ((nameiop == CREATE || nameiop == RENAME) && (flags & ISLASTCN))
			slotcount = 0;
		uint32_t slotoffset = 0;
		int chksum = -1;
		bool found = false, longmatch = false;
		uint32_t diroff = 0;
		mbnambuf nb;
		mbnambuf_init(&nb);
		for (uint32_t frcn = 0; !found && frcn < dir_max_clusters(pmp); frcn++) {
			int64_t bn;
			int blsize;
			error = pcbmap(dp, frcn, &bn, &cluster, &blsize);
			if (error == E2BIG)
				break;
			if (error != 0)
				return error;
			buf *bp;
			error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp);
			if (error != 0) {
				brelse(bp);
				return error;
			}
			bool end = false;
			for (blkoff = 0; int(blkoff) + DIRENT_SIZE <= blsize;
			    blkoff += DIRENT_SIZE, diroff += DIRENT_SIZE) {
				auto *ep = reinterpret_cast<direntry *>(bp->b_data + blkoff);
				if (ep->deName[0] == SLOT_EMPTY || ep->deName[0] == SLOT_DELETED) {
					chksum = -1;
					mbnambuf_init(&nb);
					// slotoffset follows the last entry of the free run, since the short entry
					// goes last. With wincnt 3 and free entries at 64, 96 and 128, the run
					// completes with slotoffset 128, leaving 96 and 64 for the long name.
					if (slotcount < wincnt) {
						slotcount++;
						slotoffset = diroff;
					}
					if (ep->deName[0] == SLOT_EMPTY) {
						end = true;
						break;
					}
					continue;
				}
				// An entry in use breaks a run that is still too short; a completed run is kept.
				if (slotcount < wincnt)
					slotcount = 0;
				if (ep->deAttributes == ATTR_WIN95) {
					if (pmp->pm_flags & MSDOSFSMNT_SHORTNAME)
						continue;
					// Long-name entries precede their short entry, so the name is gathered in nb
					// and its checksum carried until the short entry arrives.
					chksum = win2unixfn(&nb, reinterpret_cast<winentry *>(ep), chksum, pmp);
					continue;
				}
				chksum = winChkName(&nb, name, unlen, chksum, pmp);
				// A result of -2 rules the entry out without trying its short name.
				if (chksum == -2) {
					chksum = -1;
					continue;
				}
				if (ep->deAttributes & ATTR_VOLUME) {
					chksum = -1;
					continue;
				}
				// The checksum ties a long name to its short entry. Long-name entries left behind
				// by another short entry fail this test, and the short name decides.
				longmatch = chksum >= 0 && chksum == winChksum(ep->deName);
				if (!longmatch && (!olddos || memcmp(dosfilename, ep->deName, 11) != 0)) {
					chksum = -1;
					continue;
				}
				dp->de_fndoffset = diroff;
				dp->de_fndcnt = (nameiop == RENAME && longmatch) ? wincnt - 1 : 0;
				isadir = ep->deAttributes & ATTR_DIRECTORY;
				scn = entry_start(pmp, ep);
				if (FAT32(pmp) && scn == pmp->pm_rootdirblk)
					scn = MSDOSFSROOT;
				// A directory is identified by its own first cluster and offset 0, a file by the
				// cluster and offset of its entry. In the fixed root a file's offset counts from
				// the root's start, as readep expects.
				if (isadir) {
					cluster = scn;
					blkoff = cluster == MSDOSFSROOT ? MSDOSFSROOT_OFS : 0;
				} else if (cluster == MSDOSFSROOT) {
					blkoff = diroff;
				}
				found = true;
				break;
			}
			brelse(bp);
			if (end)
				break;
		}
		if (!found) {
			// The end reached counts as the first free entry of the run.
			if (slotcount == 0) {
				slotcount = 1;
				slotoffset = diroff;
			}
			// Room for the missing entries is counted past the end. With wincnt 3 and the
			// directory ending at 320, the short entry goes to 384 and the long name to 352 and
			// 320; createde extends the directory if that lies beyond its size.
			if (wincnt > slotcount)
				slotoffset += uint32_t(DIRENT_SIZE * (wincnt - slotcount));
			// A directory whose de_refcnt has dropped to zero was removed while still open, and
			// takes no new entries.
			if ((nameiop == CREATE || nameiop == RENAME) && (flags & ISLASTCN) &&
			    dp->de_refcnt != 0) {
				error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred, td);
				if (error != 0)
					return error;
				dp->de_fndoffset = slotoffset;
				dp->de_fndcnt = wincnt - 1;
				// createde reads the name again from cnp, so the name buffer has to outlive this
				// lookup.
				cnp->cn_flags |= SAVENAME;
				return EJUSTRETURN;
			}
			return ENOENT;
		}
		if (FAT32(pmp) && scn == MSDOSFSROOT)
			scn = pmp->pm_rootdirblk;
	}

	bool self = isadir && dp->de_StartCluster == scn;
	// Only "." (and the root's "..") names its own directory; any other
	// entry that does is damage, and the directory handed back as its own
	// child would leave the caller's locks wrong.
	if (self && !(namelen == 1 && name[0] == '.') && !(isdotdot && (vdp->v_vflag & VV_ROOT)))
		return EIO;
	if (nameiop == DELETE && (flags & ISLASTCN)) {
		if (blkoff == MSDOSFSROOT_OFS)
			return EROFS;
		error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred, td);
		if (error != 0)
			return error;
		// vdp is already locked by the caller, so it gets another reference here rather than a
		// second lock through deget.
		if (self) {
			vref(vdp);
			*vpp = vdp;
			return 0;
		}
		if ((error = deget(pmp, cluster, blkoff, &tdp)) != 0)
			return error;
		*vpp = tdp->de_vnode;
		return 0;
	}
	if (nameiop == RENAME && (flags & ISLASTCN)) {
		if (blkoff == MSDOSFSROOT_OFS)
			return EROFS;
		error = VOP_ACCESS(vdp, VWRITE, cnp->cn_cred, td);
		if (error != 0)
			return error;
		if (self)
			return EISDIR;
		if ((error = deget(pmp, cluster, blkoff, &tdp)) != 0)
			return error;
		*vpp = tdp->de_vnode;
		cnp->cn_flags |= SAVENAME;
		return 0;
	}
	if (self) {
		vref(vdp);
		*vpp = vdp;
	} else if (isdotdot) {
		(void)VOP_UNLOCK(vdp, 0, td);
		// The parent is locked with vdp unlocked, because other lookups lock parent before child
		// and holding both the other way round could deadlock. vdp is locked again before the
		// error is looked at, since the caller expects it locked either way.
		error = deget(pmp, cluster, blkoff, &tdp);
		(void)vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY, td);
		if (error != 0)
			return error;
		*vpp = tdp->de_vnode;
	} else {
		if ((error = deget(pmp, cluster, blkoff, &tdp)) != 0)
			return error;
		*vpp = tdp->de_vnode;
	}
	// Last names looked up for delete or rename have returned above, so a name about to disappear
	// is not entered in the cache.
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(vdp, *vpp, cnp);
	return 0;
}

// Writes dep's short entry at ddep's de_fndoffset and de_fndcnt long-name entries before it. With
// depp set, it also returns the new node through deget.
int
createde(denode *dep, denode *ddep, denode **depp, componentname *cnp)
{
	msdosfsmount *pmp = ddep->de_pmp;
	int error;
	if (ddep->de_fndoffset >= ddep->de_FileSize) {
		// With a size of 4096 and an entry at 4160, need is 96 bytes and one 4096-byte cluster is
		// added. DE_CLEAR matters because searches stop at an empty first name byte; stale data
		// would read as entries. The size grows only after success, so the truncation on failure
		// cuts back to the old end.
		uint32_t need = ddep->de_fndoffset + DIRENT_SIZE - ddep->de_FileSize;
		uint32_t clusters = de_clcount(pmp, need);
		error = extendfile(ddep, clusters, nullptr, nullptr, DE_CLEAR);
		if (error != 0) {
			(void)detrunc(ddep, ddep->de_FileSize, 0, nullptr, nullptr);
			return error;
		}
		ddep->de_FileSize += clusters << pmp->pm_cnshift;
	}
	int64_t bn;
	int blsize;
	uint32_t dirclust;
	error = pcbmap(ddep, de_cluster(pmp, ddep->de_fndoffset), &bn, &dirclust, &blsize);
	if (error != 0)
		return error;
	uint32_t diroffset = ddep->de_fndoffset;
	if (dirclust != MSDOSFSROOT)
		diroffset &= pmp->pm_crbomask;
	buf *bp;
	if ((error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp)) != 0) {
		brelse(bp);
		return error;
	}
	uint32_t inblk = ddep->de_fndoffset & pmp->pm_crbomask;
	if (int(inblk) + DIRENT_SIZE > blsize) {
		brelse(bp);
		return EIO;
	}
	auto *ndep = reinterpret_cast<direntry *>(bp->b_data + inblk);
	DE_EXTERNALIZE(ndep, dep);

	if (ddep->de_fndcnt > 0) {
		// Each long-name entry carries the checksum of the short name just written, which is what
		// msdosfs_lookup compares.
		uint8_t chksum = winChksum(ndep->deName);
		const auto *un = reinterpret_cast<const uint8_t *>(cnp->cn_nameptr);
		int unlen = int(cnp->cn_namelen);
		uint32_t off = ddep->de_fndoffset;
		// Part 1 of the name lies next to the short entry and higher parts lie further back.
		for (int cnt = 1; cnt <= ddep->de_fndcnt; cnt++) {
			if (off < uint32_t(DIRENT_SIZE))
				break;
			// The long name continues in the previous cluster. With 4096-byte clusters and off
			// 4096, cluster 0 of the directory is read and ndep set just past its end, so the
			// decrement below lands on the entry at 4064.
			if ((off & pmp->pm_crbomask) == 0) {
				if ((error = bwrite(bp)) != 0)
					return error;
				error = pcbmap(ddep, de_cluster(pmp, off - DIRENT_SIZE), &bn, nullptr,
				    &blsize);
				if (error != 0)
					return error;
				if ((error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp)) != 0) {
					brelse(bp);
					return error;
				}
				ndep = reinterpret_cast<direntry *>(bp->b_data + blsize);
			}
			ndep--;
			off -= DIRENT_SIZE;
			if (!unix2winfn(un, unlen, reinterpret_cast<winentry *>(ndep), cnt, chksum, pmp))
				break;
		}
	}
	if ((error = bwrite(bp)) != 0)
		return error;

	if (depp != nullptr) {
		// A new directory is looked up by its own first cluster, not by the place of its entry.
		if (dep->de_Attributes & ATTR_DIRECTORY) {
			dirclust = dep->de_StartCluster;
			if (FAT32(pmp) && dirclust == pmp->pm_rootdirblk)
				dirclust = MSDOSFSROOT;
			diroffset = dirclust == MSDOSFSROOT ? MSDOSFSROOT_OFS : 0;
		}
		return deget(pmp, dirclust, diroffset, depp);
	}
	return 0;
}

// Marks the short entry at pdep's de_fndoffset deleted, then goes backward over the long-name
// entries before it, stopping at the first entry of another kind.
int
removede(denode *pdep, denode *dep)
{
	msdosfsmount *pmp = pdep->de_pmp;
	dep->de_refcnt--;
	uint32_t offset = pdep->de_fndoffset;
	bool first = true;
	for (;;) {
		int64_t bn;
		int blsize;
		int error = pcbmap(pdep, de_cluster(pmp, offset), &bn, nullptr, &blsize);
		if (error != 0)
			return error;
		buf *bp;
		if ((error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp)) != 0) {
			brelse(bp);
			return error;
		}
		uint32_t inblk = offset & pmp->pm_crbomask;
		if (int(inblk) + DIRENT_SIZE > blsize) {
			brelse(bp);
			return EIO;
		}
		auto *ep = reinterpret_cast<direntry *>(bp->b_data + inblk);
		// The previous cluster may end in an unrelated entry; then nothing in this block changes
		// and it is released unwritten.
		if (!first && ep->deAttributes != ATTR_WIN95) {
			brelse(bp);
			return 0;
		}
		bool done = false;
		for (;;) {
			ep->deName[0] = SLOT_DELETED;
			// Without long-name support just the short entry is marked.
			if (first && (pmp->pm_flags & MSDOSFSMNT_NOWIN95)) {
				done = true;
				break;
			}
			first = false;
			// With 4096-byte clusters, a short entry at 4128 and long-name entries at 4096 and
			// 4064, the first block loses two entries and is written; the outer loop then reads
			// the previous cluster for 4064.
			if ((offset & pmp->pm_crbomask) == 0)
				break;
			offset -= DIRENT_SIZE;
			ep--;
			if (ep->deAttributes != ATTR_WIN95) {
				done = true;
				break;
			}
		}
		if ((error = bwrite(bp)) != 0)
			return error;
		// Reached a cluster's start: go on in the previous cluster.
		if (done || offset < pmp->pm_bpcluster)
			return 0;
		offset -= DIRENT_SIZE;
	}
}

// Returns 1 for empty and 0 otherwise. A read or mapping error other than the end of the chain
// counts as not empty, so a directory that cannot be read is not taken for a removable one.
int
dosdirempty(denode *dep)
{
	msdosfsmount *pmp = dep->de_pmp;
	for (uint32_t cn = 0; cn < dir_max_clusters(pmp); cn++) {
		int64_t bn;
		int blsize;
		int error = pcbmap(dep, cn, &bn, nullptr, &blsize);
		if (error != 0)
			return error == E2BIG ? 1 : 0;
		buf *bp;
		if (bread(pmp->pm_devvp, bn, blsize, nullptr, &bp) != 0) {
			brelse(bp);
			return 0;
		}
		for (int off = 0; off + DIRENT_SIZE <= blsize; off += DIRENT_SIZE) {
			auto *ep = reinterpret_cast<direntry *>(bp->b_data + off);
			if (ep->deName[0] == SLOT_EMPTY) {
				brelse(bp);
				return 1;
			}
			// The long-name attribute includes the volume bit, so stray long-name entries do not
			// make a directory count as full.
			if (ep->deName[0] == SLOT_DELETED || (ep->deAttributes & ATTR_VOLUME))
				continue;
			if (memcmp(ep->deName, ".          ", 11) != 0 &&
			    memcmp(ep->deName, "..         ", 11) != 0) {
				brelse(bp);
				return 0;
			}
		}
		brelse(bp);
	}
	return 1;
}

// Climbs from target through ".." to the root and fails with EINVAL if it meets source, which
// stops a directory from being moved below itself. The caller's lock and reference on target are
// used up on success and failure alike.
int
doscheckpath(denode *source, denode *target)
{
	msdosfsmount *pmp = target->de_pmp;
	denode *dep = target;
	buf *bp = nullptr;
	int error = 0;
	uint32_t steps = 0;
	if (!(target->de_Attributes & ATTR_DIRECTORY) || !(source->de_Attributes & ATTR_DIRECTORY)) {
		error = ENOTDIR;
		goto out;
	}
	if (dep->de_StartCluster == source->de_StartCluster) {
		error = EEXIST;
		goto out;
	}
	if (dep->de_StartCluster == MSDOSFSROOT ||
	    (FAT32(pmp) && dep->de_StartCluster == pmp->pm_rootdirblk))
		goto out;
	for (;;) {
		if (!(dep->de_Attributes & ATTR_DIRECTORY)) {
			error = ENOTDIR;
			break;
		}
		uint32_t scn = dep->de_StartCluster;
		// Each step names another directory: more steps than clusters
		// means the ".." entries loop.
		if (!valid_cluster(pmp, scn) || ++steps > pmp->pm_maxcluster) {
			error = EINVAL;
			break;
		}
		if ((error = bread(pmp->pm_devvp, cntobn(pmp, scn), int(pmp->pm_bpcluster), nullptr,
		    &bp)) != 0) {
			brelse(bp);
			bp = nullptr;
			break;
		}
		// The second entry of a subdirectory's first cluster must be "..".
		auto *ep = reinterpret_cast<direntry *>(bp->b_data) + 1;
		if (!(ep->deAttributes & ATTR_DIRECTORY) || memcmp(ep->deName, "..         ", 11)) {
			error = ENOTDIR;
			break;
		}
		scn = entry_start(pmp, ep);
		// Moving cluster 5 into cluster 9: the ".." of 9 gives 7 and that of 7 gives 5, which is
		// source.
		if (scn == source->de_StartCluster) {
			error = EINVAL;
			break;
		}
		if (scn == MSDOSFSROOT || (FAT32(pmp) && scn == pmp->pm_rootdirblk))
			break;
		// The child is let go before the parent is locked, so the climb holds one directory at a
		// time. Clearing dep and bp keeps the exit path from releasing them twice.
		vput(dep->de_vnode);
		dep = nullptr;
		brelse(bp);
		bp = nullptr;
		if ((error = deget(pmp, scn, 0, &dep)) != 0) {
			dep = nullptr;
			break;
		}
	}
out:
	if (bp != nullptr)
		brelse(bp);
	if (error == ENOTDIR)
		printf("doscheckpath(): .. not a directory?\n");
	if (dep != nullptr)
		vput(dep->de_vnode);
	return error;
}

// Leaves in cp an 11-byte short name not yet used in dep. Each generation number gives another
// candidate and the directory is searched again from the start; if generations 1 and 2 are taken,
// cp ends up with that of 3.
int
uniqdosname(denode *dep, componentname *cnp, uint8_t *cp)
{
	msdosfsmount *pmp = dep->de_pmp;
	const auto *name = reinterpret_cast<const uint8_t *>(cnp->cn_nameptr);
	int len = int(cnp->cn_namelen);
	if (pmp->pm_flags & MSDOSFSMNT_SHORTNAME)
		return unix2dosfn(name, cp, len, 0, pmp) ? 0 : EINVAL;
	for (u_int gen = 1;; gen++) {
		// Failure at the first generation means the name has no short form; later it means the
		// candidates have run out.
		if (!unix2dosfn(name, cp, len, gen, pmp))
			return gen == 1 ? EINVAL : EEXIST;
		bool clash = false;
		for (uint32_t cn = 0; !clash; cn++) {
			if (cn >= dir_max_clusters(pmp))
				return 0;
			int64_t bn;
			int blsize;
			int error = pcbmap(dep, cn, &bn, nullptr, &blsize);
			if (error == E2BIG)
				return 0;
			if (error != 0)
				return error;
			buf *bp;
			if ((error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp)) != 0) {
				brelse(bp);
				return error;
			}
			for (int off = 0; off + DIRENT_SIZE <= blsize; off += DIRENT_SIZE) {
				auto *ep = reinterpret_cast<direntry *>(bp->b_data + off);
				if (ep->deName[0] == SLOT_EMPTY) {
					brelse(bp);
					return 0;
				}
				if (ep->deAttributes == ATTR_WIN95 || (ep->deAttributes & ATTR_VOLUME))
					continue;
				if (memcmp(ep->deName, cp, 11) == 0) {
					clash = true;
					break;
				}
			}
			brelse(bp);
		}
	}
}

// Returns 1 when a long-name entry is found or no entry is in use, and 0 when the entries in use
// are all short. A read error returns what has been learned so far.
int
findwin95(denode *dep)
{
	msdosfsmount *pmp = dep->de_pmp;
	int win95 = 1;
	for (uint32_t cn = 0; cn < dir_max_clusters(pmp); cn++) {
		int64_t bn;
		int blsize;
		if (pcbmap(dep, cn, &bn, nullptr, &blsize) != 0)
			return win95;
		buf *bp;
		if (bread(pmp->pm_devvp, bn, blsize, nullptr, &bp) != 0) {
			brelse(bp);
			return win95;
		}
		for (int off = 0; off + DIRENT_SIZE <= blsize; off += DIRENT_SIZE) {
			auto *ep = reinterpret_cast<direntry *>(bp->b_data + off);
			if (ep->deName[0] == SLOT_EMPTY) {
				brelse(bp);
				return win95;
			}
			if (ep->deName[0] == SLOT_DELETED)
				continue;
			if (ep->deAttributes == ATTR_WIN95) {
				brelse(bp);
				return 1;
			}
			win95 = 0;
		}
		brelse(bp);
	}
	return win95;
}

} // namespace kernel
