// ISO 9660 nodes: numbers, construction from a directory record (with
// extended attribute records or Rock Ridge entries), time stamps, and the
// end of a node's life.

#include "fs/cd9660/iso.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vm/vnode_pager.h"

namespace kernel {

// Turns directory records into vnodes and takes them down again. A node number is a byte address
// on the volume: of the data for a directory, of the record for another file. cd9660_vget_internal
// looks the number up in the vnode hash, and on a miss inserts a zeroed node before filling it
// from the record, so a failure after that point must release the vnode. Filling goes in order:
// mount, extent and data start first, since block reads depend on them, then attributes and times,
// and last the vnode type. cd9660_inactive recycles a node whose mode was never set, and
// cd9660_reclaim frees it.
MALLOC_DEFINE(M_ISOFSNODE, "ISOFS node", "ISO 9660 file system nodes");

namespace {

// Debug switch: report vnodes still in use at inactivation and reclaim.
constexpr bool prtactive = false;

uint16_t
ftype_mode(vtype t)
{
	switch (t) {
	case VDIR: return 0040000;
	case VLNK: return 0120000;
	default: return 0100000;
	}
}

// Needed because a mode can name a type the plain ISO flags cannot, such as a device or FIFO. A
// mode without type bits gives VNON.
vtype
mode_vtype(uint16_t mode)
{
	switch (mode & 0170000) {
	case 0010000: return VFIFO;
	case 0020000: return VCHR;
	case 0040000: return VDIR;
	case 0060000: return VBLK;
	case 0100000: return VREG;
	case 0120000: return VLNK;
	case 0140000: return VSOCK;
	default: return VNON;
	}
}

int
record_flags(const iso_directory_record *isodir, iso_dirfmt ftype)
{
	const uint8_t *r = reinterpret_cast<const uint8_t *>(isodir);
	return ftype == ISO_FTYPE_HIGH_SIERRA ? r[24] : r[25];
}

// Reads the extended attribute record that sits in the blocks just before
// the node's data, or null.
buf *
read_extattr(iso_node *ip, const iso_directory_record *isodir)
{
	iso_mnt *imp = ip->i_mnt;
	if ((imp->im_flags & ISOFSMNT_EXTATT) == 0 || isonum_711(&isodir->ext_attr_length) == 0)
		return nullptr;
	buf *bp;
	// Block 0 of the node is its data, after the extended attributes, so their offset is negative:
	// a length of 1 with 2048-byte blocks gives -2048, which is block -1. iso_start must be set by
	// then, and the caller releases the buffer.
	off_t off = -(off_t(isonum_711(&isodir->ext_attr_length)) << imp->im_bshift);
	if (cd9660_blkatoff(ip->i_vnode, off, nullptr, &bp) != 0)
		return nullptr;
	return bp;
}

} // namespace

// Checks that the fixed part lies before end before reading the length byte from it. The length
// must then cover the fixed part plus the name and stay within the block; a zero length fails.
bool
iso_record_ok(const iso_directory_record *ep, const char *end)
{
	const char *p = reinterpret_cast<const char *>(ep);
	if (end - p < ISO_DIRECTORY_RECORD_SIZE)
		return false;
	int reclen = isonum_711(&ep->length);
	return reclen >= ISO_DIRECTORY_RECORD_SIZE && reclen <= end - p &&
	    reclen >= ISO_DIRECTORY_RECORD_SIZE + int(isonum_711(&ep->name_len));
}

// Numbers a directory by where its data starts, so its entry in the parent, its own "." and a
// child's ".." agree. Extent 50 with one attribute block and 2048-byte blocks gives 51 << 11 =
// 104448. The cast comes first so that the shift is done in the wide type.
iso_ino_t
isodirino(const iso_directory_record *isodir, const iso_mnt *imp)
{
	return (iso_ino_t(isonum_733(isodir->extent)) + isonum_711(&isodir->ext_attr_length)) <<
	    imp->im_bshift;
}

u_int
cd9660_chars2ui(const uint8_t *begin, int len)
{
	u_int rc = 0;
	for (; --len >= 0; begin++)
		rc = rc * 10 + u_int(*begin - '0');
	return rc;
}

bool
cd9660_tstamp_conv7(const uint8_t *pi, timespec *pu, iso_dirfmt ftype)
{
	int y = pi[0] + 1900, m = pi[1], d = pi[2];
	int hour = pi[3], minute = pi[4], sec = pi[5];
	// Years before 1970 store a zero time and return false, which lets cd9660_deftstamp fall back
	// to another stamp.
	if (y < 1970) {
		pu->tv_sec = 0;
		pu->tv_nsec = 0;
		return false;
	}
	// Counts days since 1 January 1970 by integer divisions that truncate, so the terms must not
	// be regrouped. For that very day: 3670 - 3447 - 15 + 30 + 1 - 239 = 0.
	int days = 367 * (y - 1960) - 7 * (y + (m + 9) / 12) / 4 -
	    3 * ((y + (m + 9) / 12 - 1) / 100 + 1) / 4 + 275 * m / 9 + d - 239;
	int64_t crtime = ((int64_t(days) * 24 + hour) * 60 + minute) * 60 + sec;
	if (ftype != ISO_FTYPE_HIGH_SIERRA) {
		// The zone is a signed count of quarter hours east of Greenwich: 4 takes 3600 seconds off.
		// Values outside -48 to 52 are ignored, and High Sierra dates have no such byte.
		int tz = int8_t(pi[6]);
		if (-48 <= tz && tz <= 52)
			crtime -= int64_t(tz) * 15 * 60;
	}
	pu->tv_sec = time_t(crtime);
	pu->tv_nsec = 0;
	return true;
}

// Packs the sixteen-digit form into the seven-byte one and lets cd9660_tstamp_conv7 do the
// arithmetic: year "1998" becomes 98. The hundredths in digits 14 and 15 are dropped; the zone
// byte is binary and copied as it is.
bool
cd9660_tstamp_conv17(const uint8_t *pi, timespec *pu)
{
	uint8_t buf[7];
	buf[0] = uint8_t(cd9660_chars2ui(pi, 4) - 1900);
	buf[1] = uint8_t(cd9660_chars2ui(pi + 4, 2));
	buf[2] = uint8_t(cd9660_chars2ui(pi + 6, 2));
	buf[3] = uint8_t(cd9660_chars2ui(pi + 8, 2));
	buf[4] = uint8_t(cd9660_chars2ui(pi + 10, 2));
	buf[5] = uint8_t(cd9660_chars2ui(pi + 12, 2));
	buf[6] = pi[16];
	return cd9660_tstamp_conv7(buf, pu, ISO_FTYPE_DEFAULT);
}

void
cd9660_defattr(const iso_directory_record *isodir, iso_node *inop, buf *bp, iso_dirfmt ftype)
{
	inop->inode_mode = (record_flags(isodir, ftype) & ISO_FLAG_DIRECTORY) ?
	    ftype_mode(VDIR) : ftype_mode(VREG);
	inop->inode_nlink = 1;
	buf *bp2 = nullptr;
	// A buffer passed in stays the caller's; only one read here, held in bp2, is released at the
	// end.
	if (bp == nullptr && inop->i_mnt != nullptr && inop->i_vnode != nullptr)
		bp = bp2 = read_extattr(inop, isodir);
	const uint8_t *ap = bp != nullptr ? reinterpret_cast<const uint8_t *>(bp->b_data) :
	    nullptr;
	if (ap != nullptr && isonum_711(ap + ISO_EA_VERSION) == 1) {
		uint16_t perm = 0;
		uint8_t p8 = ap[ISO_EA_PERM], p9 = ap[ISO_EA_PERM + 1];
		// The record's permission bits deny when set, so a clear bit grants. Bytes 0xAA and 0xAA
		// leave all six tested bits clear and give 0555; no write permission is ever derived.
		if ((p8 & 0x40) == 0) perm |= 0001;
		if ((p8 & 0x10) == 0) perm |= 0004;
		if ((p8 & 0x04) == 0) perm |= 0010;
		if ((p8 & 0x01) == 0) perm |= 0040;
		if ((p9 & 0x40) == 0) perm |= 0100;
		if ((p9 & 0x10) == 0) perm |= 0400;
		inop->inode_mode |= perm;
		inop->inode_uid = isonum_723(ap + ISO_EA_OWNER);
		inop->inode_gid = isonum_723(ap + ISO_EA_GROUP);
	} else {
		inop->inode_mode |= 0555;
		inop->inode_uid = 0;
		inop->inode_gid = 0;
	}
	if (bp2 != nullptr)
		brelse(bp2);
}

void
cd9660_deftstamp(const iso_directory_record *isodir, iso_node *inop, buf *bp, iso_dirfmt ftype)
{
	buf *bp2 = nullptr;
	if (bp == nullptr && inop->i_mnt != nullptr && inop->i_vnode != nullptr)
		bp = bp2 = read_extattr(inop, isodir);
	const uint8_t *ap = bp != nullptr ? reinterpret_cast<const uint8_t *>(bp->b_data) :
	    nullptr;
	if (ftype != ISO_FTYPE_HIGH_SIERRA && ap != nullptr &&
	    isonum_711(ap + ISO_EA_VERSION) == 1) {
		// Each stamp falls back on one already settled, so the order matters: access time tries
		// the effective date, then creation; change time falls back on access time; modification
		// time falls back on change time.
		if (!cd9660_tstamp_conv17(ap + ISO_EA_FTIME, &inop->inode_atime))
			(void)cd9660_tstamp_conv17(ap + ISO_EA_CTIME, &inop->inode_atime);
		if (!cd9660_tstamp_conv17(ap + ISO_EA_CTIME, &inop->inode_ctime))
			inop->inode_ctime = inop->inode_atime;
		if (!cd9660_tstamp_conv17(ap + ISO_EA_MTIME, &inop->inode_mtime))
			inop->inode_mtime = inop->inode_ctime;
	} else {
		(void)cd9660_tstamp_conv7(isodir->date, &inop->inode_ctime, ftype);
		inop->inode_atime = inop->inode_ctime;
		inop->inode_mtime = inop->inode_ctime;
	}
	if (bp2 != nullptr)
		brelse(bp2);
}

// Reads the whole block that holds offset. On success the caller owns *bpp and must release it; on
// failure the buffer is already released and *bpp is null. The node's mount must be set, and
// iso_start too for the device block to come out right.
int
cd9660_blkatoff(vnode *vp, off_t offset, char **res, buf **bpp)
{
	iso_node *ip = VTOI(vp);
	iso_mnt *imp = ip->i_mnt;
	int64_t lbn = offset >> imp->im_bshift;
	buf *bp;
	*bpp = nullptr;
	int error = bread(vp, lbn, imp->logical_block_size, nullptr, &bp);
	if (error != 0) {
		brelse(bp);
		return error;
	}
	// Directory code takes node numbers from the device block; a buffer
	// rebuilt from cached pages has lost it.
	if (bp->b_blkno == bp->b_lblkno)
		bp->b_blkno = (int64_t(ip->iso_start) + bp->b_lblkno) << (imp->im_bshift - 9);
	// Masking gives the position inside the block, so res points at the byte asked for.
	if (res != nullptr)
		*res = bp->b_data + (offset & imp->im_bmask);
	*bpp = bp;
	return 0;
}

namespace {

// The hash holds the number's low 32 bits; the node is the one whose whole
// number matches.
int
iso_node_other(vnode *vp, void *arg)
{
	// Nonzero means "not this one": 0x100000800 and 0x800 share the low 32 bits but are different
	// nodes.
	return VTOI(vp)->i_number != *static_cast<const iso_ino_t *>(arg);
}

} // namespace

// isodir may be null, as for a number taken from a file handle; the record is then found from the
// number alone. A nonzero relocated makes the node take its attributes from the directory's own
// "." entry. A node found in the hash is returned as it stands.
int
cd9660_vget_internal(struct mount *mp, iso_ino_t ino, int flags, vnode **vpp, int relocated,
    const iso_directory_record *isodir)
{
	thread *td = curthread;
	iso_mnt *imp = VFSTOISOFS(mp);
	int error = vfs_hash_get(mp, u_int(ino), flags, td, vpp, iso_node_other, &ino);
	if (error != 0 || *vpp != nullptr)
		return error;

	vnode *vp;
	error = getnewvnode("isofs", mp, &cd9660_vnodeops, &vp);
	if (error != 0) {
		*vpp = nullptr;
		return error;
	}
	auto *ip = static_cast<iso_node *>(malloc(sizeof(iso_node), M_ISOFSNODE,
	    M_WAITOK | M_ZERO));
	vp->v_data = ip;
	ip->i_vnode = vp;
	ip->i_number = ino;

	vnode *found;
	error = vfs_hash_insert(vp, u_int(ino), flags, td, &found, iso_node_other, &ino);
	// The allocations above may sleep, and another thread can insert the same number meanwhile.
	// Its vnode is then the answer and this one is not filled in.
	if (error != 0 || found != nullptr) {
		*vpp = found;
		return error;
	}

	buf *bp = nullptr;
	// Large enough for a whole record, whose length is a single byte and so at most 255.
	uint8_t recbuf[256];
	if (isodir == nullptr) {
		// Splits the number back into block and offset: 204920 with 2048-byte blocks is block 100,
		// byte 120. The number may be stale or made up, so both parts are checked before use.
		iso_ino_t lbn = ino >> imp->im_bshift;
		if (lbn >= iso_ino_t(imp->volume_space_size)) {
			// The node is still zeroed, so cd9660_inactive finds mode 0 and has the vnode recycled
			// instead of leaving a half-built one in the hash.
			vput(vp);
			printf("fhtovp: lbn exceed volume space %jd\n", intmax_t(lbn));
			return ESTALE;
		}
		int off = int(ino & uint32_t(imp->im_bmask));
		if (off + ISO_DIRECTORY_RECORD_SIZE > imp->logical_block_size) {
			vput(vp);
			printf("fhtovp: crosses block boundary %d\n", off + ISO_DIRECTORY_RECORD_SIZE);
			return ESTALE;
		}
		// The device is addressed in 512-byte sectors: block 100 of 2048 bytes is sector 400.
		error = bread(imp->im_devvp, int64_t(lbn) << (imp->im_bshift - 9),
		    imp->logical_block_size, nullptr, &bp);
		if (error != 0) {
			vput(vp);
			brelse(bp);
			printf("fhtovp: bread error %d\n", error);
			return error;
		}
		isodir = reinterpret_cast<const iso_directory_record *>(bp->b_data + off);
		int reclen = isonum_711(&isodir->length);
		if (off + reclen > imp->logical_block_size ||
		    !iso_record_ok(isodir, bp->b_data + imp->logical_block_size)) {
			vput(vp);
			brelse(bp);
			printf("fhtovp: directory crosses block boundary %d[off=%d/len=%d]\n",
			    off + reclen, off, reclen);
			return ESTALE;
		}
		// Rock Ridge continuation areas are read from the device too:
		// keep a copy of the record and let the block go.
		memcpy(recbuf, isodir, size_t(reclen));
		isodir = reinterpret_cast<const iso_directory_record *>(recbuf);
		brelse(bp);
		bp = nullptr;
	}

	// The mount pointer and the device reference go together: cd9660_reclaim drops the reference
	// just when i_mnt is set, so no failure may return between these two lines.
	ip->i_mnt = imp;
	vref(imp->im_devvp);

	if (relocated) {
		// The attributes of a relocated directory live in its own "."
		// entry.
		ip->iso_start = uint32_t(ino >> imp->im_bshift);
		if (bp != nullptr)
			brelse(bp);
		char *rec;
		// Reads the new node's own first block, which works only because i_mnt and iso_start are
		// already set. The buffer stays held while isodir points into it.
		error = cd9660_blkatoff(vp, 0, &rec, &bp);
		if (error != 0) {
			vput(vp);
			return error;
		}
		isodir = reinterpret_cast<const iso_directory_record *>(rec);
		if (!iso_record_ok(isodir, bp->b_data + imp->logical_block_size)) {
			brelse(bp);
			vput(vp);
			return ESTALE;
		}
	}

	ip->iso_extent = isonum_733(isodir->extent);
	ip->i_size = isonum_733(isodir->size);
	// File data starts after the attribute blocks: extent 50 with a length of 1 starts at block
	// 51. read_extattr below counts back from here.
	ip->iso_start = isonum_711(&isodir->ext_attr_length) + ip->iso_extent;

	if (imp->iso_ftype == ISO_FTYPE_RRIP) {
		(void)cd9660_rrip_analyze(isodir, ip, imp);
	} else {
		// Read once and shared by the two calls below.
		buf *bp2 = read_extattr(ip, isodir);
		cd9660_defattr(isodir, ip, bp2, imp->iso_ftype);
		cd9660_deftstamp(isodir, ip, bp2, imp->iso_ftype);
		if (bp2 != nullptr)
			brelse(bp2);
	}
	if (bp != nullptr)
		brelse(bp);

	// The type can be set only now, since Rock Ridge entries may have supplied the mode.
	vp->v_type = mode_vtype(ip->inode_mode);
	if (vp->v_type == VFIFO)
		vp->v_op = &cd9660_fifoops;
	// The root is recognised by its extent, whichever record led to it.
	if (ip->iso_extent == uint32_t(imp->root_extent))
		vp->v_vflag |= VV_ROOT;
	*vpp = vp;
	return 0;
}

int
cd9660_inactive(void *ap)
{
	auto *a = static_cast<vop_inactive_args *>(ap);
	vnode *vp = a->a_vp;
	if (prtactive && vp->v_usecount != 0)
		vn_printf(vp, "cd9660_inactive: pushing active ");
	iso_node *ip = VTOI(vp);
	// Mode 0 marks a node whose filling never finished; it is not worth keeping for reuse.
	if (ip == nullptr || ip->inode_mode == 0)
		(void)vrecycle(vp, a->a_td);
	return 0;
}

int
cd9660_reclaim(void *ap)
{
	auto *a = static_cast<vop_reclaim_args *>(ap);
	vnode *vp = a->a_vp;
	if (prtactive && vp->v_usecount != 0)
		vn_printf(vp, "cd9660_reclaim: pushing active ");
	vnode_destroy_vobject(vp);
	// Must come before the node is freed, because iso_node_other reads the number through the
	// vnode during hash searches.
	vfs_hash_remove(vp);
	iso_node *ip = VTOI(vp);
	if (ip != nullptr) {
		// Null when filling failed before the device vnode was referenced, so there is nothing to
		// drop.
		if (ip->i_mnt != nullptr)
			vrele(ip->i_mnt->im_devvp);
		free(ip, M_ISOFSNODE);
	}
	vp->v_data = nullptr;
	return 0;
}

} // namespace kernel
