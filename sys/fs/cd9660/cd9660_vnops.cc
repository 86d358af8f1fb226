// ISO 9660 vnode operations: reading, directory listing (with version and
// associated-file duplicates collapsed in the default format), symbolic
// links, attributes, access, block mapping, path limits; every change is
// refused.

#include "sys/lockf.h"
#include "fs/cd9660/iso.h"
#include "sys/buf.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "vm/vnode_pager.h"

namespace kernel {

namespace {

// Serves file operations on a mounted ISO 9660 volume through two handler tables, one for ordinary
// nodes and one for FIFOs. Handlers unpack their argument block, reach the iso_node with VTOI and
// find the volume's block shift and mask through i_mnt. File reads go through the buffer cache,
// and cd9660_strategy turns file blocks into device blocks by adding the node's start, because a
// file is treated as one contiguous run. Directory listing keeps its state in an isoreaddir, while
// link targets are read from the directory record again on each request.
constexpr int ISO_MAXLINK = 1024;

int
record_flags(const iso_directory_record *ep, iso_dirfmt ftype)
{
	// Indexes raw bytes because the struct's flags field sits at offset 25, which is right only
	// for ISO 9660; in High Sierra the byte at 24, inside the struct's date field, holds the
	// flags.
	const uint8_t *r = reinterpret_cast<const uint8_t *>(ep);
	return ftype == ISO_FTYPE_HIGH_SIERRA ? r[24] : r[25];
}

bool
is_device(vnode *vp)
{
	return vp->v_type == VCHR || vp->v_type == VBLK;
}

int
cd9660_setattr(void *ap)
{
	auto *a = static_cast<vop_setattr_args *>(ap);
	vnode *vp = a->a_vp;
	vattr *vap = a->a_vap;
	// VNOVAL marks an attribute the caller did not ask to change. The casts bring it to each
	// field's own type, without which the unsigned and narrower fields would not compare equal to
	// it.
	if (vap->va_flags != uint32_t(VNOVAL) || vap->va_uid != uid_t(VNOVAL) ||
	    vap->va_gid != gid_t(VNOVAL) || vap->va_atime.tv_sec != VNOVAL ||
	    vap->va_mtime.tv_sec != VNOVAL || vap->va_mode != uint16_t(VNOVAL))
		return EROFS;
	if (vap->va_size != uint64_t(VNOVAL)) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VLNK:
		case VREG:
			return EROFS;
		// A new size for a node with no data on the volume, such as a FIFO, is accepted and
		// ignored.
		default:
			return 0;
		}
	}
	return 0;
}

int
cd9660_access(void *ap)
{
	auto *a = static_cast<vop_access_args *>(ap);
	vnode *vp = a->a_vp;
	iso_node *ip = VTOI(vp);
	if (is_device(vp))
		return EOPNOTSUPP;
	// Write permission is refused outright only for nodes whose contents live on the volume. A
	// FIFO falls through to the ordinary mode check, since writing to one changes nothing on disc.
	if (a->a_mode & VWRITE) {
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		default:
			break;
		}
	}
	return vaccess(vp->v_type, ip->inode_mode & 07777, ip->inode_uid, ip->inode_gid,
	    a->a_mode, a->a_cred, nullptr);
}

// Reads the node's own directory record and its Rock Ridge link target
// into buf (ISO_MAXLINK bytes); false when there is no complete link.
bool
read_symlink(iso_node *ip, char *target, u_short *len)
{
	iso_mnt *imp = ip->i_mnt;
	if (imp->iso_ftype != ISO_FTYPE_RRIP)
		return false;
	buf *bp;
	// For a node that is not a directory, i_number is the byte address of its directory record.
	// With 2048-byte blocks (shift 11), number 41080 lies in logical block 20, which is device
	// block 20 << 2 = 80, at offset 41080 & 2047 = 120.
	if (bread(imp->im_devvp, int64_t(ip->i_number >> imp->im_bshift) <<
	    (imp->im_bshift - 9), imp->logical_block_size, nullptr, &bp) != 0) {
		brelse(bp);
		return false;
	}
	uint32_t off = uint32_t(ip->i_number & imp->im_bmask);
	const auto *dirp = reinterpret_cast<const iso_directory_record *>(bp->b_data + off);
	// The walk may read continuation blocks from the device: use a copy.
	uint8_t rec[256];
	// The length byte comes from the disc, so the record must be known to end inside the block
	// before it is copied. One byte holds at most 255, which fits rec.
	bool ok = iso_record_ok(dirp, bp->b_data + imp->logical_block_size);
	if (ok)
		memcpy(rec, dirp, isonum_711(&dirp->length));
	// Released before the Rock Ridge walk, so that no buffer is held while the walk reads other
	// blocks.
	brelse(bp);
	return ok && cd9660_rrip_getsymname(reinterpret_cast<const iso_directory_record *>(rec),
	    target, len, imp) != 0;
}

int
cd9660_getattr(void *ap)
{
	auto *a = static_cast<vop_getattr_args *>(ap);
	vnode *vp = a->a_vp;
	vattr *vap = a->a_vap;
	iso_node *ip = VTOI(vp);
	vattr_null(vap);
	vap->va_fsid = uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]);
	vap->va_fileid = uint32_t(ip->i_number);
	vap->va_mode = ip->inode_mode & 07777;
	vap->va_nlink = int16_t(ip->inode_nlink);
	vap->va_uid = ip->inode_uid;
	vap->va_gid = ip->inode_gid;
	vap->va_atime = ip->inode_atime;
	vap->va_mtime = ip->inode_mtime;
	vap->va_ctime = ip->inode_ctime;
	vap->va_rdev = dev_t(ip->inode_rdev);
	vap->va_size = ip->i_size;
	// A symbolic link's record can give size 0 because its target is kept in the Rock Ridge
	// fields. The target is read here to report its length; if that fails, the size stays 0.
	if (ip->i_size == 0 && vp->v_type == VLNK) {
		auto *target = static_cast<char *>(malloc(ISO_MAXLINK, M_TEMP, M_WAITOK));
		u_short len;
		if (read_symlink(ip, target, &len))
			vap->va_size = len;
		free(target, M_TEMP);
	}
	vap->va_flags = 0;
	vap->va_gen = 1;
	vap->va_blocksize = ip->i_mnt->logical_block_size;
	vap->va_bytes = ip->i_size;
	vap->va_type = vp->v_type;
	vap->va_filerev = 0;
	return 0;
}

int
cd9660_ioctl(void *ap)
{
	auto *a = static_cast<vop_ioctl_args *>(ap);
	vnode *vp = a->a_vp;
	if (is_device(vp))
		return EOPNOTSUPP;
	// The answer is in logical blocks of the volume, the same start that cd9660_strategy and
	// cd9660_bmap add to a file block.
	if (a->a_command == FIOGETLBA) {
		*static_cast<int *>(a->a_data) = int(VTOI(vp)->iso_start);
		return 0;
	}
	return ENOTTY;
}

int
cd9660_open(void *ap)
{
	// The result of creating the VM object is discarded, so opening succeeds either way.
	auto *a = static_cast<vop_open_args *>(ap);
	(void)vnode_create_vobject(a->a_vp, 0, a->a_td);
	return 0;
}

int
cd9660_read(void *ap)
{
	auto *a = static_cast<vop_read_args *>(ap);
	vnode *vp = a->a_vp;
	uio *uio = a->a_uio;
	iso_node *ip = VTOI(vp);
	iso_mnt *imp = ip->i_mnt;
	if (is_device(vp))
		return EOPNOTSUPP;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	int error = 0;
	long n;
	// Each pass copies from one logical block at most. At offset 5000 with 2048-byte blocks, lbn
	// is 2, on is 904 and n starts as 1144, then shrinks to the bytes the caller still wants and
	// to those left in the file.
	do {
		int64_t lbn = uio->uio_offset >> imp->im_bshift;
		long on = long(uio->uio_offset & imp->im_bmask);
		n = imp->logical_block_size - on;
		if (n > uio->uio_resid)
			n = uio->uio_resid;
		int64_t diff = int64_t(ip->i_size) - uio->uio_offset;
		// Reading at or past the end of the file is not an error; the caller sees an unchanged
		// residual.
		if (diff <= 0)
			return 0;
		if (diff < n)
			n = long(diff);
		int size = imp->logical_block_size;
		int64_t rablock = lbn + 1;
		// The upper bits of a_ioflag carry the caller's estimate of how sequential its reads are.
		int seqcount = a->a_ioflag >> IO_SEQSHIFT;
		// Keeps read-ahead inside the file. For a size of 5000 and 2048-byte blocks, block 1 has a
		// successor starting at 4096, but block 2 does not, as 6144 is past the end.
		bool next_in_file = (rablock << imp->im_bshift) < int64_t(ip->i_size);
		buf *bp;
		if (vp->v_mount->mnt_flag & MNT_NOCLUSTERR) {
			// Without clustering, one block of read-ahead for a
			// sequential reader.
			if (seqcount > 1 && next_in_file)
				error = breadn(vp, lbn, size, &rablock, &size, 1, nullptr, &bp);
			else
				error = bread(vp, lbn, size, nullptr, &bp);
		} else if (!next_in_file) {
			error = bread(vp, lbn, size, nullptr, &bp);
		} else {
			error = cluster_read(vp, ip->i_size, lbn, size, nullptr, uio->uio_resid,
			    seqcount, &bp);
		}
		if (error != 0) {
			brelse(bp);
			return error;
		}
		// b_resid counts bytes the device did not deliver. Without this limit the copy would
		// include buffer contents that were never read.
		if (n > size - bp->b_resid - on)
			n = size - bp->b_resid - on;
		// A transfer that ended before the starting offset makes n negative. Zero copies nothing
		// and also ends the loop, which would otherwise repeat the same block forever.
		if (n < 0)
			n = 0;
		error = uiomove(bp->b_data + on, int(n), uio);
		brelse(bp);
	} while (error == 0 && uio->uio_resid > 0 && n != 0);
	return error;
}

// The listing work area.
struct isoreaddir {
	// Holds back the latest plain entry until a different name arrives. A d_namlen of 0 means the
	// slot is empty, and the same goes for assocent.
	dirent saveent;
	dirent assocent;
	dirent current;
	// The three offsets point just past the record they belong to, so a listing resumed from one
	// starts at the following record.
	off_t saveoff;
	off_t assocoff;
	off_t curroff;
	struct uio *uio;
	// Where the next call resumes: it moves only when an entry reaches the caller, so entries
	// still held back are read again.
	off_t uio_off;
	int eofflag;
	u_long *cookies;
	int ncookies;
};

// Copies one entry out. Returns 0 when it is delivered, -1 when the buffer or the cookie array is
// full, and a positive errno when the copy fails. A full buffer clears eofflag, so the caller
// knows to come back.
int
iso_uiodir(isoreaddir *idp, dirent *dp, off_t off)
{
	dp->d_name[dp->d_namlen] = 0;
	dp->d_reclen = GENERIC_DIRSIZ(dp->d_namlen);
	if (idp->uio->uio_resid < dp->d_reclen) {
		idp->eofflag = 0;
		return -1;
	}
	if (idp->cookies != nullptr) {
		if (idp->ncookies <= 0) {
			idp->eofflag = 0;
			return -1;
		}
		*idp->cookies++ = u_long(off);
		--idp->ncookies;
	}
	int error = uiomove(dp, dp->d_reclen, idp->uio);
	if (error != 0)
		return error;
	idp->uio_off = off;
	return 0;
}

// Collapses neighbouring records of one name. The new entry is compared with the held one: a match
// replaces the held entry of its kind, so the last version wins, while a different name first
// sends out what is held. For "=FOO", "FOO", "BAR", the first two are held together, and "BAR"
// releases "=FOO" and then "FOO".
int
iso_shipdir(isoreaddir *idp)
{
	dirent *dp = &idp->current;
	int cl = dp->d_namlen;
	const char *cname = dp->d_name;
	// A leading '=' marks an associated file. It is left out of the comparison so that the entry
	// pairs with its plain file.
	bool assoc = cl > 1 && *cname == '=';
	if (assoc) {
		cl--;
		cname++;
	}
	dirent *sp = &idp->saveent;
	int sl = sp->d_namlen;
	const char *sname = sp->d_name;
	// With no plain entry held, the comparison uses the associated one without its '='. If that
	// slot is empty too, sl becomes -1 and nothing is sent.
	if (sl == 0) {
		sp = &idp->assocent;
		sl = sp->d_namlen - 1;
		sname = sp->d_name + 1;
	}
	if (sl > 0 && (sl != cl || memcmp(sname, cname, size_t(sl)) != 0)) {
		int error;
		if (idp->assocent.d_namlen != 0) {
			if ((error = iso_uiodir(idp, &idp->assocent, idp->assocoff)) != 0)
				return error;
			// Emptied only after delivery; a failure above leaves the slot and the resume offset
			// as they were.
			idp->assocent.d_namlen = 0;
		}
		if (idp->saveent.d_namlen != 0) {
			if ((error = iso_uiodir(idp, &idp->saveent, idp->saveoff)) != 0)
				return error;
			idp->saveent.d_namlen = 0;
		}
	}
	if (assoc) {
		idp->assocoff = idp->curroff;
		memcpy(&idp->assocent, dp, size_t(GENERIC_DIRSIZ(dp->d_namlen)));
	} else {
		idp->saveoff = idp->curroff;
		memcpy(&idp->saveent, dp, size_t(GENERIC_DIRSIZ(dp->d_namlen)));
	}
	return 0;
}

int
cd9660_readdir(void *ap)
{
	auto *a = static_cast<vop_readdir_args *>(ap);
	uio *uio = a->a_uio;
	vnode *vdp = a->a_vp;
	iso_node *dp = VTOI(vdp);
	iso_mnt *imp = dp->i_mnt;
	int bsize = imp->logical_block_size;

	auto *idp = static_cast<isoreaddir *>(malloc(sizeof(isoreaddir), M_TEMP,
	    M_WAITOK | M_ZERO));
	idp->saveent.d_type = idp->assocent.d_type = idp->current.d_type = DT_UNKNOWN;
	u_long *cookies = nullptr;
	int ncookies = 0;
	if (a->a_ncookies != nullptr) {
		ncookies = int(uio->uio_resid / 16);
		// The extra element keeps the allocation from being zero bytes when the caller's buffer is
		// under 16 bytes.
		cookies = static_cast<u_long *>(malloc(sizeof(u_long) * size_t(ncookies + 1),
		    M_TEMP, M_WAITOK));
		idp->cookies = cookies;
		idp->ncookies = ncookies;
	}
	idp->eofflag = 1;
	idp->curroff = uio->uio_offset;
	idp->uio_off = uio->uio_offset;
	idp->uio = uio;

	buf *bp = nullptr;
	int error = 0;
	uint32_t entryoffsetinblock = uint32_t(idp->curroff & imp->im_bmask);
	// The loop loads a block only when it reaches a block boundary, so a listing resumed in
	// mid-block needs its buffer first.
	if (entryoffsetinblock != 0 &&
	    (error = cd9660_blkatoff(vdp, idp->curroff, nullptr, &bp)) != 0) {
		free(idp, M_TEMP);
		free(cookies, M_TEMP);
		return error;
	}
	off_t endsearch = dp->i_size;
	int empty_run = 0;
	while (idp->curroff < endsearch) {
		if ((idp->curroff & imp->im_bmask) == 0) {
			if (bp != nullptr)
				brelse(bp);
			bp = nullptr;
			if ((error = cd9660_blkatoff(vdp, idp->curroff, nullptr, &bp)) != 0)
				break;
			entryoffsetinblock = 0;
		}
		const auto *ep = reinterpret_cast<const iso_directory_record *>(bp->b_data +
		    entryoffsetinblock);
		int reclen = int(entryoffsetinblock) < bsize ? isonum_711(&ep->length) : 0;
		// A zero length means the rest of the block is padding, as records do not cross blocks.
		// From offset 5000 with 2048-byte blocks the walk moves to 4096 + 2048 = 6144. Only blocks
		// with no record at their start count towards the empty run, and reaching the limit ends
		// the listing normally.
		if (reclen == 0) {
			if (entryoffsetinblock == 0 && ++empty_run == iso_dir_empty_run_max)
				break;
			idp->curroff = (idp->curroff & ~off_t(imp->im_bmask)) + bsize;
			continue;
		}
		empty_run = 0;
		if (!iso_record_ok(ep, bp->b_data + bsize)) {
			error = EINVAL;
			break;
		}
		int namelen = isonum_711(&ep->name_len);
		// Must run before entryoffsetinblock advances, because a non-directory is numbered by the
		// address of its own record: device block 80 and offset 120 give 80 * 512 + 120 = 41080,
		// the number read_symlink takes apart.
		if (record_flags(ep, imp->iso_ftype) & ISO_FLAG_DIRECTORY)
			idp->current.d_fileno = uint32_t(isodirino(ep, imp));
		else
			idp->current.d_fileno = uint32_t(bp->b_blkno * DEV_BSIZE) + entryoffsetinblock;
		idp->curroff += reclen;
		entryoffsetinblock += uint32_t(reclen);

		char name[MAXNAMLEN_ISO];
		u_short outlen = 0;
		switch (imp->iso_ftype) {
		case ISO_FTYPE_RRIP: {
			// The Rock Ridge name lookup may replace the number, so it is passed in and copied
			// back.
			iso_ino_t ino = idp->current.d_fileno;
			(void)cd9660_rrip_getname(ep, name, &outlen, &ino, imp);
			idp->current.d_fileno = uint32_t(ino);
			if (outlen == 0)
				break;	// relocated: reached through its CL entry
			memcpy(idp->current.d_name, name, outlen);
			idp->current.d_namlen = uint8_t(outlen > MAXNAMLEN ? MAXNAMLEN : outlen);
			error = iso_uiodir(idp, &idp->current, idp->curroff);
			break;
		}
		default:
			// One-byte names 0 and 1 stand for the directory itself and its parent.
			if (namelen == 1 && (ep->name[0] == 0 || ep->name[0] == 1)) {
				bool dotdot = ep->name[0] == 1;
				strlcpy(idp->current.d_name, dotdot ? ".." : ".", 3);
				idp->current.d_namlen = dotdot ? 2 : 1;
				error = iso_uiodir(idp, &idp->current, idp->curroff);
				break;
			}
			isofntrans(ep->name, namelen, reinterpret_cast<u_char *>(name), &outlen,
			    imp->iso_ftype == ISO_FTYPE_9660,
			    record_flags(ep, imp->iso_ftype) & ISO_FLAG_ASSOCIATED,
			    imp->joliet_level, imp->im_flags, imp->im_d2l);
			if (outlen > MAXNAMLEN)
				outlen = MAXNAMLEN;
			memcpy(idp->current.d_name, name, outlen);
			idp->current.d_namlen = uint8_t(outlen);
			// Only the default format holds entries back; the others send each one at once.
			if (imp->iso_ftype == ISO_FTYPE_DEFAULT)
				error = iso_shipdir(idp);
			else
				error = iso_uiodir(idp, &idp->current, idp->curroff);
			break;
		}
		if (error != 0)
			break;
	}
	// An empty name matches nothing held, so this last call pushes out the remaining entries. It
	// is skipped when the buffer has filled, as those entries belong to the next call.
	if (error == 0 && imp->iso_ftype == ISO_FTYPE_DEFAULT) {
		idp->current.d_namlen = 0;
		error = iso_shipdir(idp);
	}
	// A full buffer, reported as -1, is a successful partial listing.
	if (error < 0)
		error = 0;
	// On success the cookie array passes to the caller, with the count of slots used; on error it
	// is freed here.
	if (a->a_ncookies != nullptr) {
		if (error != 0) {
			free(cookies, M_TEMP);
		} else {
			*a->a_ncookies = ncookies - idp->ncookies;
			*a->a_cookies = cookies;
		}
	}
	if (bp != nullptr)
		brelse(bp);
	// Copying entries advanced uio_offset by their size in memory, so it is set back to a position
	// in the directory.
	uio->uio_offset = idp->uio_off;
	if (a->a_eofflag != nullptr)
		*a->a_eofflag = idp->eofflag;
	free(idp, M_TEMP);
	return error;
}

int
cd9660_readlink(void *ap)
{
	auto *a = static_cast<vop_readlink_args *>(ap);
	iso_node *ip = VTOI(a->a_vp);
	uio *uio = a->a_uio;
	if (ip->i_mnt->iso_ftype != ISO_FTYPE_RRIP)
		return EINVAL;
	auto *target = static_cast<char *>(namei_zalloc());
	u_short len;
	int error = 0;
	if (!read_symlink(ip, target, &len))
		error = EINVAL;
	else
		error = uiomove(target, len, uio);
	namei_zfree(target);
	return error;
}

int
cd9660_strategy(void *ap)
{
	auto *a = static_cast<vop_strategy_args *>(ap);
	buf *bp = a->a_bp;
	vnode *vp = a->a_vp;
	if (is_device(vp))
		panic("cd9660_strategy: spec");
	iso_node *ip = VTOI(vp);
	iso_mnt *imp = ip->i_mnt;
	// Equal numbers mean the buffer has not been mapped yet. With a start of 30, file block 2 and
	// 2048-byte blocks, the device block is 32 << 2 = 128. A buffer already mapped keeps its
	// number, since mapping it twice would add the start again.
	if (bp->b_blkno == bp->b_lblkno)
		bp->b_blkno = (int64_t(ip->iso_start) + bp->b_lblkno) << (imp->im_bshift - 9);
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	bufobj *bo = imp->im_bo;
	bo->bo_ops->bop_strategy(bo, bp);
	return 0;
}

int
cd9660_bmap(void *ap)
{
	auto *a = static_cast<vop_bmap_args *>(ap);
	iso_node *ip = VTOI(a->a_vp);
	iso_mnt *imp = ip->i_mnt;
	if (a->a_bop != nullptr)
		*a->a_bop = imp->im_bo;
	// A caller that wants only the buffer object passes no block pointer, and the run lengths are
	// then left unset.
	if (a->a_bnp == nullptr)
		return 0;
	*a->a_bnp = (int64_t(ip->iso_start) + a->a_bn) << (imp->im_bshift - 9);
	if (a->a_runp != nullptr) {
		// Counts the whole blocks after a_bn, which are contiguous on disc: a 10240-byte file has
		// 5, so block 1 is followed by 3. A partial last block is not counted, and the cap keeps
		// the block plus its run within MAXBSIZE.
		int64_t nblk = (int64_t(ip->i_size) >> imp->im_bshift) - (a->a_bn + 1);
		if (nblk <= 0)
			*a->a_runp = 0;
		else if (nblk >= (MAXBSIZE >> imp->im_bshift))
			*a->a_runp = (MAXBSIZE >> imp->im_bshift) - 1;
		else
			*a->a_runp = int(nblk);
	}
	if (a->a_runb != nullptr)
		*a->a_runb = 0;
	return 0;
}

// Advisory locks: the lock manager over the node's anchor.
int
cd9660_advlock(void *ap)
{
	auto *a = static_cast<vop_advlock_args *>(ap);
	iso_node *ip = VTOI(a->a_vp);
	return lf_advlock(a, &ip->i_lockf, ip->i_size);
}

int
cd9660_pathconf(void *ap)
{
	auto *a = static_cast<vop_pathconf_args *>(ap);
	switch (a->a_name) {
	case 1:	// link max
		*a->a_retval = 1;
		return 0;
	case 4:	// name max
		*a->a_retval = VTOI(a->a_vp)->i_mnt->iso_ftype == ISO_FTYPE_RRIP ? 255 : 37;
		return 0;
	case 5:	// path max
		*a->a_retval = 1024;
		return 0;
	case 6:	// pipe buffer
		*a->a_retval = 512;
		return 0;
	case 7:	// chown restricted
	case 8:	// no truncation
		*a->a_retval = 1;
		return 0;
	default:
		return EINVAL;
	}
}

} // namespace

vnodeops cd9660_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	// Lookups try the name cache first, and cd9660_lookup runs when the cache has no answer.
	v.vop_lookup = vfs_cache_lookup;
	v.vop_cachedlookup = cd9660_lookup;
	v.vop_open = cd9660_open;
	v.vop_access = cd9660_access;
	v.vop_getattr = cd9660_getattr;
	v.vop_setattr = cd9660_setattr;
	v.vop_read = cd9660_read;
	v.vop_ioctl = cd9660_ioctl;
	v.vop_readdir = cd9660_readdir;
	v.vop_readlink = cd9660_readlink;
	v.vop_inactive = cd9660_inactive;
	v.vop_reclaim = cd9660_reclaim;
	v.vop_bmap = cd9660_bmap;
	v.vop_strategy = cd9660_strategy;
	v.vop_pathconf = cd9660_pathconf;
	v.vop_advlock = cd9660_advlock;
	return v;
}();

// FIFOs: the FIFO operations arrive with the FIFO file system; until then
// the default table stands behind these.
vnodeops cd9660_fifoops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	v.vop_access = cd9660_access;
	v.vop_getattr = cd9660_getattr;
	v.vop_setattr = cd9660_setattr;
	v.vop_inactive = cd9660_inactive;
	v.vop_reclaim = cd9660_reclaim;
	return v;
}();

} // namespace kernel
