// Directory search: the linear walk of a directory's 512-byte chunks that
// finds a name, or the room for a new one, and the reports of damage.

#include "ufs/ufs/ufs_extern.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/ucred.h"

namespace kernel {

int ufs_dircheck = 0;
SYSCTL_INT(_debug, OID_AUTO, dircheck, CTLFLAG_RW, &ufs_dircheck, 0, "");

namespace {

constexpr u_long DOWHITEOUT_FLAG = 0x40000;

// The damage a search must never walk into, whatever debug.dircheck says:
// a header that does not fit its chunk, a record length of 0, not 4-aligned
// or past the chunk, or a live entry whose name runs past its record.
bool
dirent_unsafe(const uint8_t *block, int off, bool oldfmt)
{
	int room = DIRBLKSIZ - (off & (DIRBLKSIZ - 1));
	if (room < 8)
		return true;
	auto *ep = reinterpret_cast<const direct *>(block + off);
	if (ep->d_reclen == 0 || (ep->d_reclen & 3) != 0 || ep->d_reclen > room)
		return true;
	return ep->d_ino != 0 && DIRECTSIZ(dir_namlen(ep, oldfmt)) > ep->d_reclen;
}

// Whether two names of the same length n are equal. Inline and from the
// last byte: a search compares against every live entry whose length and
// first byte match, and names in one directory often share a prefix
// ("file0001", "file0002"), so the end tells them apart soonest.
bool
same_name(const char *a, const char *b, int n)
{
	while (n-- > 0)
		if (a[n] != b[n])
			return false;
	return true;
}

// Walks from *eoff (in block, at offset *offset in the directory) over
// the entries of its chunk that change nothing but the position: sound,
// no match for the name, and without room the search still wants
// (wantroom: only live entries without slack qualify then). Stops at the
// chunk's end, at endsearch, or at the first other entry, which the
// caller's full steps take; advances the position, the previous entry and
// the useful end as those steps would. True when it reached the chunk's
// end or endsearch. A create searches the whole directory, and nearly
// every entry it meets is of this kind.
bool
skip_plain_entries(const uint8_t *block, const componentname *cnp, bool oldfmt, bool wantroom,
    int64_t endsearch, int64_t *offset, int64_t *eoff, int64_t *prevoff, int64_t *enduseful)
{
	int e = int(*eoff);
	int end = (e | (DIRBLKSIZ - 1)) + 1;
	if (endsearch - *offset < end - e)
		end = e + int(endsearch - *offset);
	int first = e, prev = -1, live = -1;
	int cnlen = int(cnp->cn_namelen);
	const char *cname = cnp->cn_nameptr;
	while (e < end) {
		if (end - e < 8)
			break;
		auto *fp = reinterpret_cast<const direct *>(block + e);
		int reclen = fp->d_reclen;
		if (reclen == 0 || (reclen & 3) != 0 || reclen > end - e)
			break;
		if (fp->d_ino == 0) {
			if (wantroom)
				break;
		} else {
			int nl = dir_namlen(fp, oldfmt);
			int need = int(DIRECTSIZ(nl));
			if (need > reclen || (wantroom && reclen != need))
				break;
			if (nl == cnlen && cname[0] == fp->d_name[0] && same_name(cname, fp->d_name, nl))
				break;
		}
		prev = e;
		e += reclen;
		if (fp->d_ino != 0)
			live = e;
	}
	if (prev >= 0) {
		int64_t base = *offset - first;
		*prevoff = base + prev;
		if (live >= 0)
			*enduseful = base + live;
		*offset = base + e;
		*eoff = e;
	}
	return e >= end;
}

int64_t
roundup_dirblk(int64_t n)
{
	return (n + DIRBLKSIZ - 1) & ~int64_t(DIRBLKSIZ - 1);
}

} // namespace

int
ufs_dirblock_check(const uint8_t *block, int size, bool oldfmt)
{
	for (int off = 0; off < size;) {
		if (dirent_unsafe(block, off, oldfmt))
			return off;
		off += reinterpret_cast<const direct *>(block + off)->d_reclen;
	}
	return -1;
}

void
ufs_dirbad(inode *ip, off_t offset, const char *how)
{
	mount *mp = ITOV(ip)->v_mount;
	printf("%s: bad dir ino %lu at offset %ld: %s\n", mp->mnt_stat.f_mntonname,
	    u_long(ip->i_inum), long(offset), how);
	// A writable volume keeps running with the damaged chunk skipped, and
	// is marked to be checked.
	if ((mp->mnt_flag & MNT_RDONLY) == 0)
		ip->i_super->fs_feature_flags |= FSF_NEEDS_FSCK;
}

int
ufs_dirbadentry(vnode *dvp, const direct *ep, int entryoffsetinblock)
{
	bool oldfmt = dvp->v_mount->mnt_maxsymlinklen <= 0;
	int namlen = dir_namlen(ep, oldfmt);
	if ((ep->d_reclen & 0x3) != 0 ||
	    ep->d_reclen > DIRBLKSIZ - (entryoffsetinblock & (DIRBLKSIZ - 1)) ||
	    ep->d_reclen < DIRECTSIZ(namlen) || namlen > UFS_MAXNAMLEN) {
		printf("First bad\n");
		return 1;
	}
	if (ep->d_ino == 0)
		return 0;
	for (int i = 0; i < namlen; i++)
		if (ep->d_name[i] == '\0') {
			printf("Second bad\n");
			return 1;
		}
	return ep->d_name[namlen] != '\0' ? 1 : 0;
}

int
ufs_lookup(void *v)
{
	auto *ap = static_cast<vop_cachedlookup_args *>(v);
	vnode *vdp = ap->a_dvp;
	vnode **vpp = ap->a_vpp;
	componentname *cnp = ap->a_cnp;
	ucred *cred = cnp->cn_cred;
	u_long flags = cnp->cn_flags;
	u_long nameiop = cnp->cn_nameiop;
	thread *td = cnp->cn_thread;
	inode *dp = VTOI(vdp);
	mount *mp = vdp->v_mount;
	bool oldfmt = mp->mnt_maxsymlinklen <= 0;
	*vpp = nullptr;

	enum { NONE, COMPACT, FOUND } slotstatus = FOUND;
	int64_t slotoffset = -1, slotsize = 0, slotfreespace = 0, slotneeded = 0;
	if ((nameiop == CREATE || nameiop == RENAME) && (flags & ISLASTCN)) {
		slotstatus = NONE;
		slotneeded = DIRECTSIZ(int(cnp->cn_namelen));
	}
	int64_t bmask = int64_t(mp->mnt_stat.f_iosize) - 1;
	buf *bp = nullptr;
	char *unused;
	int64_t offset, entryoffsetinblock = 0;
	int numdirpasses;
	int error;
	if (nameiop != LOOKUP || dp->i_lookup_hint == 0 ||
	    uint64_t(dp->i_lookup_hint) >= dp->i_size) {
		offset = 0;
		numdirpasses = 1;
	} else {
		offset = dp->i_lookup_hint;
		entryoffsetinblock = offset & bmask;
		if (entryoffsetinblock != 0 &&
		    (error = dp->i_mount_rec->ufsm_blkatoff(vdp, offset, &unused, &bp)) != 0)
			return error;
		numdirpasses = 2;
	}
	int64_t prevoff = offset;
	// A directory has no holes: the blocks it holds cover its size. One
	// whose size runs past them is damaged, and its walk ends where they
	// do; else a size of terabytes is walked chunk by chunk, every hole
	// read as zeros and reported.
	uint64_t blocks = DIP_blocks(dp);
	uint64_t held = blocks <= uint64_t(INT64_MAX / DEV_BSIZE) ? blocks * DEV_BSIZE :
	    uint64_t(INT64_MAX) & ~uint64_t(DIRBLKSIZ - 1);
	bool past_blocks = dp->i_size > held;
	int64_t endsearch = past_blocks ? int64_t(held) : roundup_dirblk(int64_t(dp->i_size));
	if (past_blocks)
		ufs_dirbad(dp, off_t(endsearch), "directory larger than its blocks");
	int64_t enduseful = 0;
	uint32_t ino = 0;
	int namlen = 0;
	const direct *ep = nullptr;

searchloop:
	while (offset < endsearch) {
		if ((offset & bmask) == 0) {
			if (bp != nullptr)
				brelse(bp);
			if ((error = dp->i_mount_rec->ufsm_blkatoff(vdp, offset, &unused, &bp)) != 0)
				return error;
			entryoffsetinblock = 0;
			// A directory has no holes: one is damage, and the walk ends
			// there rather than read a damaged size's worth of zeros.
			if (bp->b_blkno == -1) {
				ufs_dirbad(dp, off_t(offset), "hole in directory");
				break;
			}
		}
		if (slotstatus == NONE && (entryoffsetinblock & (DIRBLKSIZ - 1)) == 0) {
			slotoffset = -1;
			slotfreespace = 0;
		}
		auto *block = reinterpret_cast<const uint8_t *>(bp->b_data);
		// The chunk must lie inside what was read.
		if ((entryoffsetinblock & ~int64_t(DIRBLKSIZ - 1)) + DIRBLKSIZ >
		    bp->b_bcount - bp->b_resid) {
			ufs_dirbad(dp, off_t(offset), "directory shorter than its size");
			break;
		}
		if (ufs_dircheck == 0 && skip_plain_entries(block, cnp, oldfmt, slotstatus != FOUND,
		    endsearch, &offset, &entryoffsetinblock, &prevoff, &enduseful))
			continue;
		ep = reinterpret_cast<const direct *>(block + entryoffsetinblock);
		if (dirent_unsafe(block, int(entryoffsetinblock), oldfmt) ||
		    (ufs_dircheck && ufs_dirbadentry(vdp, ep, int(entryoffsetinblock)))) {
			ufs_dirbad(dp, off_t(offset), "mangled entry");
			int64_t skip = DIRBLKSIZ - (entryoffsetinblock & (DIRBLKSIZ - 1));
			offset += skip;
			entryoffsetinblock += skip;
			continue;
		}
		namlen = dir_namlen(ep, oldfmt);
		if (slotstatus != FOUND) {
			int64_t size = ep->d_reclen;
			if (ep->d_ino != 0)
				size -= DIRECTSIZ(namlen);
			if (size > 0) {
				if (size >= slotneeded) {
					slotstatus = FOUND;
					slotoffset = offset;
					slotsize = ep->d_reclen;
				} else if (slotstatus == NONE) {
					slotfreespace += size;
					if (slotoffset == -1)
						slotoffset = offset;
					if (slotfreespace >= slotneeded) {
						slotstatus = COMPACT;
						slotsize = offset + ep->d_reclen - slotoffset;
					}
				}
			}
		}
		if (ep->d_ino != 0 && namlen == cnp->cn_namelen &&
		    cnp->cn_nameptr[0] == ep->d_name[0] &&
		    same_name(cnp->cn_nameptr, ep->d_name, namlen)) {
			if (!oldfmt && ep->d_type == DT_WHT) {
				slotstatus = FOUND;
				slotoffset = offset;
				slotsize = ep->d_reclen;
				dp->i_lookup_reclen = int32_t(slotsize);
				enduseful = int64_t(dp->i_size);
				cnp->cn_flags |= ISWHITEOUT;
				numdirpasses--;
				goto notfound;
			}
			ino = ep->d_ino;
			goto found;
		}
		prevoff = offset;
		offset += ep->d_reclen;
		entryoffsetinblock += ep->d_reclen;
		if (ep->d_ino != 0)
			enduseful = offset;
	}
notfound:
	if (numdirpasses == 2) {
		numdirpasses--;
		offset = 0;
		endsearch = dp->i_lookup_hint;
		goto searchloop;
	}
	if (bp != nullptr)
		brelse(bp);
	if ((nameiop == CREATE || nameiop == RENAME ||
	     (nameiop == DELETE && (cnp->cn_flags & DOWHITEOUT_FLAG) &&
	      (cnp->cn_flags & ISWHITEOUT))) &&
	    (flags & ISLASTCN) && dp->i_eff_links != 0) {
		if ((error = VOP_ACCESS(vdp, VWRITE, cred, td)) != 0)
			return error;
		// A new entry goes after the last chunk, past the size of a
		// directory whose size is wrong.
		if (slotstatus == NONE && past_blocks)
			return EIO;
		int64_t newchunk = roundup_dirblk(int64_t(dp->i_size));
		// Directory offsets are 32 bits (i_lookup_offset): a new chunk
		// past them would wrap to the directory's first block and write
		// over its names.
		constexpr int64_t last_dir_offset = 0x7fffffff;
		if (slotstatus == NONE && newchunk > last_dir_offset - DIRBLKSIZ) {
			ufs_dirbad(dp, off_t(newchunk), "directory too large");
			return EIO;
		}
		// A chunk that starts a block goes into a new one: a block the
		// directory already names there lies past its size, and may be
		// another file's.
		if (slotstatus == NONE && (newchunk & bmask) == 0 &&
		    newchunk / (bmask + 1) < UFS_NDADDR &&
		    DIP_direct(dp, int(newchunk / (bmask + 1))) != 0) {
			ufs_dirbad(dp, off_t(newchunk), "block past the directory's size");
			return EIO;
		}
		if (slotstatus == NONE) {
			dp->i_lookup_offset = int32_t(newchunk);
			dp->i_lookup_count = 0;
			enduseful = dp->i_lookup_offset;
		} else if (nameiop == DELETE) {
			dp->i_lookup_offset = int32_t(slotoffset);
			dp->i_lookup_count = (slotoffset & (DIRBLKSIZ - 1)) == 0 ? 0 :
			    int32_t(slotoffset - prevoff);
		} else {
			dp->i_lookup_offset = int32_t(slotoffset);
			dp->i_lookup_count = int32_t(slotsize);
			if (enduseful < slotoffset + slotsize)
				enduseful = slotoffset + slotsize;
		}
		dp->i_lookup_end = int32_t(roundup_dirblk(enduseful));
		cnp->cn_flags |= SAVENAME;
		return EJUSTRETURN;
	}
	if ((cnp->cn_flags & MAKEENTRY) && nameiop != CREATE)
		cache_enter(vdp, nullptr, cnp);
	return ENOENT;

found:
	dp->i_lookup_inum = ino;
	dp->i_lookup_reclen = ep->d_reclen;
	if (uint64_t(offset + DIRECTSIZ(namlen)) > dp->i_size) {
		ufs_dirbad(dp, off_t(offset), "i_size too small");
		dp->i_size = uint64_t(offset + DIRECTSIZ(namlen));
		if (I_IS_UFS2(dp))
			dp->i_dinode.din2->dn_size = dp->i_size;
		else
			dp->i_dinode.din1->dn_size = dp->i_size;
		dp->i_state |= INF_CHANGE | INF_UPDATE;
	}
	brelse(bp);
	dp->i_lookup_offset = int32_t(offset);
	if (nameiop == LOOKUP && (flags & ISLASTCN))
		dp->i_lookup_hint = int32_t(offset & ~int64_t(DIRBLKSIZ - 1));

	vnode *tdp;
	if (nameiop == DELETE && (flags & ISLASTCN)) {
		if ((error = VOP_ACCESS(vdp, VWRITE, cred, td)) != 0)
			return error;
		dp->i_lookup_count = (offset & (DIRBLKSIZ - 1)) == 0 ? 0 : int32_t(offset - prevoff);
		if (dp->i_inum == ino) {
			vref(vdp);
			*vpp = vdp;
			return 0;
		}
		if ((error = mp->mnt_op->vfs_vget(mp, ino, LK_EXCLUSIVE, &tdp)) != 0)
			return error;
		if ((dp->i_mode_bits & ISVTX) && VOP_ACCESS(vdp, VADMIN, cred, td) != 0 &&
		    VOP_ACCESS(tdp, VADMIN, cred, td) != 0) {
			vput(tdp);
			return EPERM;
		}
		*vpp = tdp;
		return 0;
	}
	if (nameiop == RENAME && (flags & ISLASTCN)) {
		if ((error = VOP_ACCESS(vdp, VWRITE, cred, td)) != 0)
			return error;
		if (dp->i_inum == ino)
			return EISDIR;
		if ((error = mp->mnt_op->vfs_vget(mp, ino, LK_EXCLUSIVE, &tdp)) != 0)
			return error;
		*vpp = tdp;
		cnp->cn_flags |= SAVENAME;
		return 0;
	}
	if (dp->i_inum == ino) {
		vref(vdp);
		*vpp = vdp;
	} else if (flags & ISDOTDOT) {
		// Parent before child: let go of the directory while its parent
		// is locked.
		VOP_UNLOCK_VP(vdp, td);
		error = mp->mnt_op->vfs_vget(mp, ino, cnp->cn_lkflags, &tdp);
		(void)vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY, td);
		if (error != 0)
			return error;
		*vpp = tdp;
	} else {
		if ((error = mp->mnt_op->vfs_vget(mp, ino, cnp->cn_lkflags, &tdp)) != 0)
			return error;
		*vpp = tdp;
	}
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(vdp, *vpp, cnp);
	return 0;
}

} // namespace kernel
