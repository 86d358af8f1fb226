// ISO 9660 directory search: the name cache calls it on a miss. Malformed
// records end a search as "not found".

#include "fs/cd9660/iso.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/namei.h"
#include "sys/param.h"
#include "sys/proc.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Name-cache statistics: second-pass hits and searches that took two.
constexpr int NCS_PASS2 = 6, NCS_2PASSLONG = 7;

// High Sierra stores a six-byte date where ISO 9660 has seven, so its flags byte comes one place
// earlier.
int
record_flags(const iso_directory_record *ep, iso_dirfmt ftype)
{
	const uint8_t *r = reinterpret_cast<const uint8_t *>(ep);
	return ftype == ISO_FTYPE_HIGH_SIERRA ? r[24] : r[25];
}

} // namespace

// Scans the directory record by record, holding one block at a time in bp, until a name matches;
// then turns the match into a vnode. i_offset is the position in the directory and
// entryoffsetinblock the same position within bp, so both must advance together. ep points into
// bp, which therefore stays held until cd9660_vget_internal has read the record.
int
cd9660_lookup(void *ap)
{
	auto *a = static_cast<vop_cachedlookup_args *>(ap);
	vnode *vdp = a->a_dvp;
	vnode **vpp = a->a_vpp;
	componentname *cnp = a->a_cnp;
	u_long flags = cnp->cn_flags;
	u_long nameiop = cnp->cn_nameiop;
	thread *td = cnp->cn_thread;
	iso_node *dp = VTOI(vdp);
	iso_mnt *imp = dp->i_mnt;
	int bsize = imp->logical_block_size;
	*vpp = nullptr;

	const char *name = cnp->cn_nameptr;
	int len = int(cnp->cn_namelen);
	int assoc = 0;
	// A leading '=' asks for the associated file of that name. Rock Ridge names are taken
	// literally.
	if (imp->iso_ftype != ISO_FTYPE_RRIP && len > 0 && *name == '=') {
		len--;
		name++;
		assoc = 1;
	}

	buf *bp = nullptr;
	int error;
	uint32_t entryoffsetinblock;
	int numdirpasses;
	uint32_t endsearch = dp->i_size;
	if (nameiop != LOOKUP || dp->i_diroff == 0 || dp->i_diroff > dp->i_size) {
		entryoffsetinblock = 0;
		dp->i_offset = 0;
		numdirpasses = 1;
	} else {
		// Resumes where the last successful lookup ended. With 2048-byte blocks, a size of 6144
		// and i_diroff 4196, the first pass covers 4196 to 6144, starting at byte 100 of its
		// block, and the second covers 0 to 4196.
		dp->i_offset = dp->i_diroff;
		entryoffsetinblock = dp->i_offset & uint32_t(imp->im_bmask);
		if (entryoffsetinblock != 0 &&
		    (error = cd9660_blkatoff(vdp, dp->i_offset, nullptr, &bp)) != 0)
			return error;
		numdirpasses = 2;
		nchstats[NCS_2PASSLONG]++;
	}

	iso_ino_t ino = 0;
	uint32_t saveoffset = 0;
	const iso_directory_record *ep = nullptr;
	char altname[MAXNAMLEN_ISO];
	bool found = false;
	for (;;) {
		int empty_run = 0;
		while (dp->i_offset < endsearch) {
			if ((dp->i_offset & uint32_t(imp->im_bmask)) == 0) {
				if (bp != nullptr)
					brelse(bp);
				bp = nullptr;
				if ((error = cd9660_blkatoff(vdp, dp->i_offset, nullptr, &bp)) != 0)
					return error;
				entryoffsetinblock = 0;
			}
			ep = reinterpret_cast<const iso_directory_record *>(bp->b_data +
			    entryoffsetinblock);
			int reclen = int(entryoffsetinblock) < bsize ? isonum_711(&ep->length) : 0;
			if (reclen == 0) {
				// Counts consecutive blocks that start with a zero length, so a huge directory
				// size over empty blocks cannot keep the search going.
				if (entryoffsetinblock == 0 && ++empty_run == iso_dir_empty_run_max)
					break;
				// A zero length means the rest of the block is padding, since records do not cross
				// blocks: offset 4196 moves to 6144.
				dp->i_offset = (dp->i_offset & ~uint32_t(imp->im_bmask)) + uint32_t(bsize);
				continue;
			}
			empty_run = 0;
			if (!iso_record_ok(ep, bp->b_data + bsize))
				goto notfound;
			u_short namelen = u_short(isonum_711(&ep->name_len));
			int isoflags = record_flags(ep, imp->iso_ftype);
			if (imp->iso_ftype == ISO_FTYPE_RRIP) {
				if (isoflags & ISO_FLAG_DIRECTORY)
					ino = isodirino(ep, imp);
				else
					ino = iso_ino_t(bp->b_blkno) * DEV_BSIZE + entryoffsetinblock;
				// The name routine gets a pointer to i_ino and can change it, while ino keeps the
				// record's own number; a difference between them later marks the directory as
				// relocated.
				dp->i_ino = ino;
				(void)cd9660_rrip_getname(ep, altname, &namelen, &dp->i_ino, imp);
				if (namelen == len && memcmp(name, altname, size_t(len)) == 0) {
					found = true;
					break;
				}
				// Cleared so that the test after the loop does not take this record for a match.
				ino = 0;
			} else if (!(isoflags & ISO_FLAG_ASSOCIATED) == !assoc) {
				if ((len == 1 && *name == '.') || (flags & ISDOTDOT)) {
					if (namelen == 1 &&
					    ep->name[0] == ((flags & ISDOTDOT) ? 1 : 0)) {
						// ino stays 0 here, so for ".." the relocated argument below is nonzero
						// and the parent's attributes come from its own "." entry.
						dp->i_ino = isodirino(ep, imp);
						found = true;
						break;
					}
					// The two special entries lead the directory, so any other record ends this
					// pass; a pass begun in the middle falls through to the one from the start.
					if (namelen != 1 || ep->name[0] != 0)
						goto notfound;
				} else if (isofncmp(reinterpret_cast<const u_char *>(name), len,
				    ep->name, namelen, imp->joliet_level, imp->im_flags,
				    imp->im_d2l, imp->im_l2d) == 0) {
					if (isoflags & ISO_FLAG_DIRECTORY)
						ino = isodirino(ep, imp);
					else
						ino = iso_ino_t(bp->b_blkno) * DEV_BSIZE +
						    entryoffsetinblock;
					saveoffset = dp->i_offset;
				} else if (ino != 0) {
					break;	// the last of equal names wins
				}
			}
			dp->i_offset += uint32_t(reclen);
			entryoffsetinblock += uint32_t(reclen);
		}
		if (found)
			break;
		if (ino != 0) {
			dp->i_ino = ino;
			// The scan ran past the winning record to see that no equal name followed. Go back to
			// it, rereading its block if the scan has left that block, so that ep and i_offset
			// describe the match.
			if (saveoffset != dp->i_offset) {
				if ((dp->i_offset >> imp->im_bshift) != (saveoffset >> imp->im_bshift) ||
				    bp == nullptr) {
					if (bp != nullptr)
						brelse(bp);
					bp = nullptr;
					if ((error = cd9660_blkatoff(vdp, saveoffset, nullptr, &bp)) != 0)
						return error;
				}
				entryoffsetinblock = saveoffset & uint32_t(imp->im_bmask);
				ep = reinterpret_cast<const iso_directory_record *>(bp->b_data +
				    entryoffsetinblock);
				dp->i_offset = saveoffset;
			}
			found = true;
			break;
		}
notfound:
		if (numdirpasses == 2) {
			numdirpasses--;
			dp->i_offset = 0;
			// The second pass stops where the first one began.
			endsearch = dp->i_diroff;
			if (bp != nullptr)
				brelse(bp);
			bp = nullptr;
			continue;
		}
		if (bp != nullptr)
			brelse(bp);
		// Caches the absence of the name too, so that a repeated miss need not scan the directory.
		if (cnp->cn_flags & MAKEENTRY)
			cache_enter(vdp, nullptr, cnp);
		if (nameiop == CREATE || nameiop == RENAME)
			return EROFS;
		return ENOENT;
	}

	if (numdirpasses == 2)
		nchstats[NCS_PASS2]++;
	// Remembers the position for the next lookup, which helps a caller that asks for names in
	// directory order.
	if ((flags & ISLASTCN) && nameiop == LOOKUP)
		dp->i_diroff = dp->i_offset;

	vnode *tdp;
	// The directory is unlocked while its parent is locked: locks are taken from parent to child,
	// and holding the child here could deadlock with a lookup coming down.
	if ((flags & ISDOTDOT) && dp->i_number != dp->i_ino) {
		(void)VOP_UNLOCK(vdp, 0, td);
		error = cd9660_vget_internal(vdp->v_mount, dp->i_ino, LK_EXCLUSIVE, &tdp,
		    dp->i_ino != ino, ep);
		brelse(bp);
		(void)vn_lock(vdp, LK_EXCLUSIVE | LK_RETRY, td);
		if (error != 0)
			return error;
		*vpp = tdp;
	} else if (dp->i_number == dp->i_ino) {
		// The directory itself is already locked by the caller and only needs another reference.
		brelse(bp);
		vref(vdp);
		*vpp = vdp;
	} else {
		error = cd9660_vget_internal(vdp->v_mount, dp->i_ino, LK_EXCLUSIVE, &tdp,
		    dp->i_ino != ino, ep);
		brelse(bp);
		if (error != 0)
			return error;
		*vpp = tdp;
	}
	if (cnp->cn_flags & MAKEENTRY)
		cache_enter(vdp, *vpp, cnp);
	return 0;
}

} // namespace kernel
