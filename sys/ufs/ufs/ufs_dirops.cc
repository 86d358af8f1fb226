// The directory editors: entering a name into the room a lookup found
// (compacting the chunk when the room is spread over several records),
// removing and rewriting entries, and the emptiness and ancestry tests
// that rmdir and rename rest on.

#include "ufs/ufs/ufs_extern.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "ufs/ffs/ffs_extern.h"
#include "ufs/ffs/ffs_snapshot.h"
#include "ufs/ffs/softdep.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

bool
oldfmt_of(vnode *vp)
{
	return vp->v_mount->mnt_maxsymlinklen <= 0;
}

bool
mount_async(vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_ASYNC) != 0;
}

int
entry_size(const direct *ep, bool oldfmt)
{
	return DIRECTSIZ(dir_namlen(ep, oldfmt));
}

} // namespace

void
ufs_makedirentry(inode *ip, componentname *cnp, direct *newdirp)
{
	newdirp->d_ino = ip->i_inum;
	newdirp->d_namlen = uint8_t(cnp->cn_namelen);
	memcpy(newdirp->d_name, cnp->cn_nameptr, size_t(cnp->cn_namelen));
	newdirp->d_name[cnp->cn_namelen] = '\0';
	bool oldfmt = oldfmt_of(ITOV(ip));
	if (oldfmt) {
		newdirp->d_type = uint8_t(cnp->cn_namelen);
		newdirp->d_namlen = 0;
	} else {
		newdirp->d_type = uint8_t(ip->i_mode_bits >> 12);
	}
	// Zero the padding so that what reaches the disk is deterministic.
	int size = DIRECTSIZ(int(cnp->cn_namelen));
	bzero(newdirp->d_name + cnp->cn_namelen, size_t(size - 8 - cnp->cn_namelen));
}

int
ufs_dircompact(char *region, int count, direct *dirp, bool oldfmt, inode *sddp)
{
	int newentrysize = entry_size(dirp, oldfmt);
	int newnamlen = dir_namlen(dirp, oldfmt);
	auto *ep = reinterpret_cast<direct *>(region);
	int dsize = ep->d_ino != 0 ? entry_size(ep, oldfmt) : 0;
	int spacefree = ep->d_reclen - dsize;
	for (int loc = ep->d_reclen; loc < count;) {
		auto *nep = reinterpret_cast<direct *>(region + loc);
		if (ep->d_ino != 0) {
			// Trim the kept entry and move the next one behind it.
			ep->d_reclen = uint16_t(dsize);
			ep = reinterpret_cast<direct *>(reinterpret_cast<char *>(ep) + dsize);
		} else {
			// An unused record in the middle only adds free space.
			spacefree += dsize;
		}
		dsize = nep->d_ino != 0 ? entry_size(nep, oldfmt) : 0;
		spacefree += nep->d_reclen - dsize;
		loc += nep->d_reclen;
		// Soft updates follows an entry that moves with its records.
		if (sddp != nullptr)
			softdep_change_directoryentry_offset(sddp, region, reinterpret_cast<caddr_t>(nep),
			    reinterpret_cast<caddr_t>(ep), dsize);
		else
			memmove(ep, nep, size_t(dsize));
	}
	// The new entry takes the last kept record when that is unused or the
	// whiteout of the same name, else it follows it.
	if (ep->d_ino == 0 ||
	    (ep->d_ino == WINO && dir_namlen(ep, oldfmt) == newnamlen &&
	     bcmp(ep->d_name, dirp->d_name, size_t(newnamlen)) == 0)) {
		if (spacefree + dsize < newentrysize)
			panic("ufs_direnter: compact1");
		dirp->d_reclen = uint16_t(spacefree + dsize);
	} else {
		if (spacefree < newentrysize)
			panic("ufs_direnter: compact2");
		dirp->d_reclen = uint16_t(spacefree);
		ep->d_reclen = uint16_t(dsize);
		ep = reinterpret_cast<direct *>(reinterpret_cast<char *>(ep) + dsize);
	}
	memcpy(ep, dirp, size_t(newentrysize));
	return int(reinterpret_cast<char *>(ep) - region);
}

int
ufs_direnter(vnode *dvp, vnode *tvp, direct *dirp, componentname *cnp, buf *newdirbp)
{
	thread *td = curthread;
	ucred *cr = cnp->cn_cred;
	inode *dp = VTOI(dvp);
	ufsmount *ump = dp->i_mount_rec;
	superblock *fs = dp->i_super;
	bool async = mount_async(dvp);
	const bool softdep = DOINGSOFTDEP(dvp);

	if (dp->i_lookup_count == 0) {
		// No room: add a chunk at the end.
		if (dp->i_lookup_offset & (DIRBLKSIZ - 1))
			panic("ufs_direnter: newblk");
		int flags = int(BA_FILLBUF) | (async || softdep ? 0 : int(IOF_SYNC));
		buf *bp;
		off_t off = dp->i_lookup_offset;
		int error = ump->ufsm_balloc(dvp, off, DIRBLKSIZ, cr, flags, &bp);
		if (error != 0) {
			if (softdep && newdirbp != nullptr)
				bdwrite(newdirbp);
			return error;
		}
		DIP_set_size(dp, uint64_t(off) + DIRBLKSIZ);
		dp->i_state |= INF_CHANGE | INF_UPDATE;
		vnode_pager_setsize(dvp, off_t(dp->i_size));
		dirp->d_reclen = DIRBLKSIZ;
		int blkoff = int(off & int64_t(dvp->v_mount->mnt_stat.f_iosize - 1));
		memcpy(bp->b_data + blkoff, dirp, size_t(entry_size(dirp, oldfmt_of(dvp))));
		if (softdep) {
			// The rest of a new block is valid empty chunks, so later
			// growth inside it need not wait for the block.
			for (int c = blkoff + DIRBLKSIZ; c < bp->b_bcount; c += DIRBLKSIZ)
				reinterpret_cast<direct *>(bp->b_data + c)->d_reclen = DIRBLKSIZ;
			if (softdep_setup_directory_add(bp, dp, off, dirp->d_ino, newdirbp, 1) == 0) {
				bdwrite(bp);
				return ump->ufsm_update(dvp, 0);
			}
			// A chunk under an indirect block: the directory is made
			// stable by a synchronous pass instead.
			if ((error = bwrite(bp)) != 0)
				return error;
			if (tvp != nullptr)
				(void)VOP_UNLOCK(tvp, 0, td);
			error = VOP_FSYNC(dvp, MNT_WAIT, td);
			if (tvp != nullptr)
				(void)vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY, td);
			return error;
		}
		if (async) {
			bdwrite(bp);
			return ump->ufsm_update(dvp, 0);
		}
		error = bwrite(bp);
		int uerror = ump->ufsm_update(dvp, 1);
		return error != 0 ? error : uerror;
	}

	// The room must lie inside one chunk, checked before the directory
	// grows to cover it, so that a refusal leaves the size as it was.
	int64_t room = dp->i_lookup_offset, roomend = room + dp->i_lookup_count;
	if (room < 0 || dp->i_lookup_count < 0 ||
	    (room & ~int64_t(DIRBLKSIZ - 1)) != ((roomend - 1) & ~int64_t(DIRBLKSIZ - 1))) {
		ufs_dirbad(dp, dp->i_lookup_offset, "room past its chunk");
		return EIO;
	}
	uint64_t oldsize = dp->i_size;
	if (uint64_t(roomend) > oldsize)
		DIP_set_size(dp, uint64_t(roomend));
	char *dirbuf;
	buf *bp;
	int error = ump->ufsm_blkatoff(dvp, dp->i_lookup_offset, &dirbuf, &bp);
	if (error != 0) {
		DIP_set_size(dp, oldsize);
		if (softdep && newdirbp != nullptr)
			bdwrite(newdirbp);
		return error;
	}
	// And inside what was read.
	if (int(dirbuf - bp->b_data) + dp->i_lookup_count > bp->b_bcount) {
		brelse(bp);
		DIP_set_size(dp, oldsize);
		ufs_dirbad(dp, dp->i_lookup_offset, "room past its chunk");
		if (softdep && newdirbp != nullptr)
			bdwrite(newdirbp);
		return EIO;
	}
	int at = ufs_dircompact(dirbuf, dp->i_lookup_count, dirp, oldfmt_of(dvp),
	    softdep ? dp : nullptr);
	if (softdep) {
		(void)softdep_setup_directory_add(bp, dp, dp->i_lookup_offset + at, dirp->d_ino,
		    newdirbp, 0);
		bdwrite(bp);
		error = 0;
	} else if (async) {
		bdwrite(bp);
		error = 0;
	} else {
		error = bwrite(bp);
	}
	dp->i_state |= INF_CHANGE | INF_UPDATE;
	(void)fs;
	// Give back chunks past the last one in use. The entry is in place
	// whatever comes of it: a failure here is not the entry's, and the
	// caller must not take the new name back.
	if (error == 0 && dp->i_lookup_end != 0 && uint64_t(dp->i_lookup_end) < dp->i_size) {
		if (tvp != nullptr)
			(void)VOP_UNLOCK(tvp, 0, td);
		(void)ump->ufsm_truncate(dvp, off_t(dp->i_lookup_end), int(IOF_NORMAL) | int(IOF_SYNC), cr, td);
		if (tvp != nullptr)
			(void)vn_lock(tvp, LK_EXCLUSIVE | LK_RETRY, td);
	}
	return error;
}

namespace {

// A snapshot whose last name went leaves the volume's snapshot list.
void
snapshot_name_gone(inode *ip)
{
	if (ip != nullptr && (ip->i_file_flags & FILE_SNAPSHOT) && ip->i_eff_links == 0)
		ffs_snapgone(ip);
}

} // namespace

int
ufs_dirremove(vnode *dvp, inode *ip, int flags, int isrmdir)
{
	inode *dp = VTOI(dvp);
	ufsmount *ump = dp->i_mount_rec;
	char *p;
	buf *bp;
	int error;
	bool whiteout = (flags & DOWHITEOUT) != 0;
	if (whiteout) {
		if ((error = ump->ufsm_blkatoff(dvp, dp->i_lookup_offset, &p, &bp)) != 0)
			return error;
		auto *ep = reinterpret_cast<direct *>(p);
		ep->d_ino = WINO;
		ep->d_type = DT_WHT;
	} else {
		if ((error = ump->ufsm_blkatoff(dvp, dp->i_lookup_offset - dp->i_lookup_count, &p,
		    &bp)) != 0)
			return error;
		auto *ep = reinterpret_cast<direct *>(p);
		if (dp->i_lookup_count == 0) {
			// The first entry of a chunk stays, unused.
			ep->d_ino = 0;
		} else {
			int reclen = ep->d_reclen + dp->i_lookup_reclen;
			int inblk = int(p - bp->b_data);
			if ((inblk & (DIRBLKSIZ - 1)) + reclen > DIRBLKSIZ) {
				brelse(bp);
				ufs_dirbad(dp, dp->i_lookup_offset, "merge past its chunk");
				return EIO;
			}
			ep->d_reclen = uint16_t(reclen);
		}
	}
	if (DOINGSOFTDEP(dvp)) {
		// The link count drops on disk once the entry is gone there.
		if (ip != nullptr) {
			ip->i_eff_links--;
			softdep_change_linkcnt(ip);
			softdep_setup_remove(bp, dp, ip, isrmdir);
		}
		if (softdep_slowdown(dvp)) {
			error = bwrite(bp);
		} else {
			bdwrite(bp);
			error = 0;
		}
		dp->i_state |= INF_CHANGE | INF_UPDATE;
		snapshot_name_gone(ip);
		return error;
	}
	if (ip != nullptr) {
		ip->i_eff_links--;
		DIP_set_links(ip, int16_t(ip->i_links - 1));
		ip->i_state |= INF_CHANGE;
	}
	if (whiteout) {
		error = bwrite(bp);
	} else if (mount_async(dvp) && dp->i_lookup_count != 0) {
		bdwrite(bp);
		error = 0;
	} else {
		error = bwrite(bp);
	}
	dp->i_state |= INF_CHANGE | INF_UPDATE;
	snapshot_name_gone(ip);
	return error;
}

int
ufs_dirrewrite(inode *dp, inode *oip, uint32_t newinum, int newtype, int isrmdir)
{
	vnode *vdp = ITOV(dp);
	char *p;
	buf *bp;
	int error = dp->i_mount_rec->ufsm_blkatoff(vdp, dp->i_lookup_offset, &p, &bp);
	if (error != 0)
		return error;
	auto *ep = reinterpret_cast<direct *>(p);
	ep->d_ino = newinum;
	if (!oldfmt_of(vdp))
		ep->d_type = uint8_t(newtype);
	oip->i_eff_links--;
	if (DOINGSOFTDEP(vdp)) {
		// The old inode's count drops on disk once the entry names the
		// new one there.
		softdep_change_linkcnt(oip);
		softdep_setup_directory_change(bp, dp, oip, newinum, isrmdir);
		bdwrite(bp);
		error = 0;
	} else {
		DIP_set_links(oip, int16_t(oip->i_links - 1));
		oip->i_state |= INF_CHANGE;
		if (mount_async(vdp)) {
			bdwrite(bp);
			error = 0;
		} else {
			error = bwrite(bp);
		}
	}
	dp->i_state |= INF_CHANGE | INF_UPDATE;
	snapshot_name_gone(oip);
	return error;
}

int
ufs_dirempty(inode *ip, uint32_t parentino, ucred *cred)
{
	vnode *vp = ITOV(ip);
	bool oldfmt = oldfmt_of(vp);
	struct {
		uint32_t d_ino;
		uint16_t d_reclen;
		uint8_t d_type;
		uint8_t d_namlen;
		char d_name[4];
	} dbuf;
	static_assert(sizeof(dbuf) == 12);
	for (uint64_t off = 0; off < ip->i_size;) {
		int count;
		int error = vn_rdwr(UIO_READ, vp, &dbuf, int(sizeof(dbuf)), off_t(off), UIO_SYSSPACE,
		    IO_NODELOCKED, cred, nullptr, &count, curthread);
		if (error != 0 || count != 0 || dbuf.d_reclen == 0)
			return 0;
		off += dbuf.d_reclen;
		if (dbuf.d_ino == 0 || dbuf.d_ino == WINO)
			continue;
		int namlen = oldfmt ? dbuf.d_type : dbuf.d_namlen;
		if (namlen > 2 || dbuf.d_name[0] != '.')
			return 0;
		if (namlen == 1 && dbuf.d_ino == ip->i_inum)
			continue;
		if (namlen == 2 && dbuf.d_name[1] == '.' && dbuf.d_ino == parentino)
			continue;
		return 0;
	}
	return 1;
}

int
ufs_checkpath(inode *source, inode *target, ucred *cred)
{
	vnode *vp = ITOV(target);
	int error = 0;
	if (target->i_inum == source->i_inum) {
		error = EEXIST;
	} else if (target->i_inum != UFS_ROOTINO) {
		superblock *fs = target->i_super;
		// A damaged volume can chain ".." entries into a loop; no walk is
		// longer than the volume has inodes.
		uint64_t steps = uint64_t(fs->fs_cg_count) * uint64_t(fs->fs_inodes_per_cg);
		bool oldfmt = oldfmt_of(vp);
		for (;;) {
			if (vp->v_type != VDIR) {
				error = ENOTDIR;
				break;
			}
			dirtemplate dirbuf;
			int resid;
			error = vn_rdwr(UIO_READ, vp, &dirbuf, int(sizeof(dirbuf)), 0, UIO_SYSSPACE,
			    IO_NODELOCKED, cred, nullptr, &resid, curthread);
			if (error != 0)
				break;
			int namlen = oldfmt ? dirbuf.dotdot_type : dirbuf.dotdot_namlen;
			if (resid != 0 || namlen != 2 || dirbuf.dotdot_name[0] != '.' ||
			    dirbuf.dotdot_name[1] != '.') {
				error = ENOTDIR;
				break;
			}
			if (dirbuf.dotdot_ino == source->i_inum) {
				error = EINVAL;
				break;
			}
			if (dirbuf.dotdot_ino == UFS_ROOTINO)
				break;
			if (steps-- == 0) {
				printf("checkpath: .. loop at ino %lu\n", u_long(VTOI(vp)->i_inum));
				error = EIO;
				break;
			}
			mount *mp = vp->v_mount;
			vput(vp);
			error = mp->mnt_op->vfs_vget(mp, dirbuf.dotdot_ino, LK_EXCLUSIVE, &vp);
			if (error != 0) {
				vp = nullptr;
				break;
			}
		}
	}
	if (error == ENOTDIR)
		printf("checkpath: .. not a directory\n");
	if (vp != nullptr)
		vput(vp);
	return error;
}

} // namespace kernel
