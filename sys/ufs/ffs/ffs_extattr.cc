// The UFS2 extended-attribute area: up to two blocks of records kept
// apart from a file's data, read and written like the first two blocks
// of a small file at logical blocks -1 and -2, and the attribute
// operations that change it through an in-memory copy.

#include "ufs/ffs/ffs_extattr.h"

#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vmmeter.h"
#include "ufs/ffs/ffs_alloc.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

namespace {

constexpr u_int EA_HEADER = 7;	// length, name space, content pad, name length

u_int
pad8(u_int n)
{
	return (8 - n % 8) % 8;
}

uint32_t
record_length(const u_char *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof v);
	return v;
}

// The largest area an inode can hold.
u_int
area_limit(const inode *ip)
{
	return u_int(UFS_NXADDR) * u_int(ip->i_super->fs_block_size);
}

} // namespace

bool
ffs_ea_record(const u_char *p, size_t room, ea_record *r)
{
	if (room < EA_HEADER + 1)
		return false;
	uint32_t len = record_length(p);
	if (len < EA_HEADER + 1 || len % 8 != 0 || len > room)
		return false;
	u_int n = p[6], p2 = p[5];
	if (n == 0 || p2 > 7)
		return false;
	u_int head = EA_HEADER + n + pad8(EA_HEADER + n);
	if (head + p2 > len)
		return false;
	r->len = len;
	r->nspace = p[4];
	r->namelen = n;
	r->name = p + EA_HEADER;
	r->value = p + head;
	r->valuelen = len - head - p2;
	return true;
}

u_int
ffs_ea_record_length(u_int namelen, u_int valuelen)
{
	return EA_HEADER + namelen + pad8(EA_HEADER + namelen) + valuelen + pad8(valuelen);
}

int
ffs_findextattr(u_char *ptr, u_int length, int nspace, const char *name, u_char **eap,
    u_char **eac)
{
	size_t nlen = strlen(name);
	for (u_int off = 0; off < length;) {
		ea_record r;
		if (!ffs_ea_record(ptr + off, length - off, &r))
			break;
		if (int(r.nspace) == nspace && r.namelen == nlen && memcmp(r.name, name, nlen) == 0) {
			if (eap != nullptr)
				*eap = ptr + off;
			if (eac != nullptr)
				*eac = const_cast<u_char *>(r.value);
			return int(r.valuelen);
		}
		off += r.len;
	}
	return -1;
}

namespace {

// A block of the area, at its negative lbn, with the next read ahead
// while the area goes on.
int
read_ext_block(vnode *vp, int64_t lbn, int size, uint64_t extsize, int64_t, int, buf **bpp)
{
	superblock *fs = VTOI(vp)->i_super;
	int64_t nextlbn = lbn + 1;
	if (uint64_t(lbn_to_offset(fs, nextlbn)) >= extsize)
		return bread(vp, -1 - lbn, size, nullptr, bpp);
	int64_t ra = -1 - nextlbn;
	int rasize = int(logical_block_size(fs, extsize, nextlbn));
	return breadn(vp, -1 - lbn, size, &ra, &rasize, 1, nullptr, bpp);
}

} // namespace

int
ffs_extread(vnode *vp, uio *uio, int ioflag)
{
	inode *ip = VTOI(vp);
	ffs2_dinode *dp = ip->i_dinode.din2;
	if (uio->uio_resid == 0)
		return 0;
	if (uio->uio_offset < 0)
		return EINVAL;
	uint64_t extsize = uint64_t(uint32_t(dp->dn_ext_size));
	if (extsize > area_limit(ip))
		return EIO;	// a damaged inode: the area holds at most two blocks
	return ffs_read_area(vp, uio, ioflag, extsize, read_ext_block);
}

int
ffs_extwrite(vnode *vp, uio *uio, int ioflag, ucred *cred)
{
	inode *ip = VTOI(vp);
	superblock *fs = ip->i_super;
	ffs2_dinode *dp = ip->i_dinode.din2;
	if (ip->i_mount_rec->ufsm_balloc == nullptr)
		return EROFS;
	if (ioflag & IOF_APPEND)
		uio->uio_offset = dp->dn_ext_size;
	if (uio->uio_offset < 0 ||
	    uint64_t(uio->uio_offset) + uint64_t(uio->uio_resid) > uint64_t(area_limit(ip)))
		return EFBIG;
	int resid = uio->uio_resid;
	int32_t osize = dp->dn_ext_size;
	int flags = IO_EXT_FLAG;
	if ((ioflag & IOF_SYNC) && (vp->v_mount->mnt_flag & MNT_ASYNC) == 0)
		flags |= IOF_SYNC;
	int error = 0;
	while (uio->uio_resid > 0) {
		ffs_write_piece pc;
		error = ffs_write_next(vp, uio, cred, flags, &pc);
		if (error != 0)
			break;
		int64_t lbn = pc.lbn;
		int blkoffset = pc.blkoffset, xfersize = pc.xfersize;
		buf *bp = pc.bp;
		if (ioflag & IOF_DIRECT)
			bp->b_flags |= B_DIRECT;
		if (uio->uio_offset + xfersize > dp->dn_ext_size)
			dp->dn_ext_size = int32_t(uio->uio_offset + xfersize);
		int size = int(logical_block_size(fs, uint64_t(dp->dn_ext_size), lbn)) -
		    int(bp->b_resid);
		if (size < xfersize)
			xfersize = size;
		error = uiomove(bp->b_data + blkoffset, xfersize, uio);
		if ((ioflag & (IOF_VMIO | IOF_DIRECT)) && bp->b_dep == nullptr)
			bp->b_flags |= B_RELBUF;
		if (flags & IOF_SYNC) {
			(void)bwrite(bp);
		} else if (cnt.v_free_count + cnt.v_cache_count < cnt.v_free_severe ||
		    buf_dirty_count_severe() != 0 || xfersize + blkoffset == fs->fs_block_size ||
		    (ioflag & (IOF_ASYNC | IOF_DIRECT))) {
			bawrite(bp);
		} else {
			bdwrite(bp);
		}
		if (error != 0 || xfersize == 0)
			break;
		ip->i_state |= INF_CHANGE | INF_UPDATE;
	}
	// Nothing half-written stays: the area is let go whole (it can only be
	// cut to nothing), and whoever rewrote it in place puts the old
	// contents back.
	return ffs_write_finish(vp, uio, ioflag, resid, error, cred,
	    osize != 0 || dp->dn_ext_size != 0, 0, IO_EXT_FLAG);
}

int
ffs_rdextattr(u_char **p, vnode *vp, thread *td, int extra)
{
	inode *ip = VTOI(vp);
	int32_t easize = ip->i_dinode.din2->dn_ext_size;
	if (easize < 0 || u_int(easize) > area_limit(ip)) {
		printf("%s: inode %u: extended-attribute area of %d bytes\n",
		    ip->i_super->fs_mount_point, ip->i_inum, int(easize));
		return EIO;
	}
	auto *eae = static_cast<u_char *>(malloc(u_long(easize + extra), M_TEMP, M_WAITOK));
	iovec iov{eae, size_t(easize)};
	uio luio{&iov, 1, 0, int(easize), UIO_SYSSPACE, UIO_READ, td};
	int error = ffs_extread(vp, &luio, int(IO_EXT_FLAG) | int(IOF_SYNC));
	if (error == 0 && luio.uio_resid != 0)
		error = EIO;	// the area's blocks hold less than its size says
	if (error != 0) {
		free(eae, M_TEMP);
		return error;
	}
	*p = eae;
	return 0;
}

namespace {

// Writes a whole area from offset 0; on failure the area is empty.
int
write_area(vnode *vp, void *area, uint32_t len, ucred *cred, thread *td)
{
	if (len == 0)
		return 0;
	iovec iov{area, len};
	uio luio{&iov, 1, 0, int(len), UIO_SYSSPACE, UIO_WRITE, td};
	return ffs_extwrite(vp, &luio, int(IO_EXT_FLAG) | int(IOF_SYNC) | int(IOF_UNIT), cred);
}

} // namespace

int
ffs_open_ea(vnode *vp, ucred *cred, thread *td)
{
	(void)cred;
	inode *ip = VTOI(vp);
	if (ip->i_ext_copy != nullptr)
		return EBUSY;
	u_char *eae;
	int error = ffs_rdextattr(&eae, vp, td, 0);
	if (error != 0)
		return error;
	ip->i_ext_copy = eae;
	ip->i_ext_copy_len = uint32_t(ip->i_dinode.din2->dn_ext_size);
	ip->i_ext_error = 0;
	return 0;
}

int
ffs_close_ea(vnode *vp, int commit, ucred *cred, thread *td)
{
	inode *ip = VTOI(vp);
	if (ip->i_ext_copy == nullptr)
		return EINVAL;
	int error = 0;
	if (commit != 0 && ip->i_ext_error == 0) {
		if (cred == nullptr)
			cred = vp->v_mount->mnt_cred;
		// The area on disk, kept so that a write that fails half-way
		// (no room to grow) can put it back.
		u_char *old = nullptr;
		uint32_t oldlen = uint32_t(ip->i_dinode.din2->dn_ext_size);
		if (oldlen != 0)
			error = ffs_rdextattr(&old, vp, td, 0);
		if (error == 0 && ip->i_ext_copy_len < oldlen)
			error = ffs_truncate(vp, 0, IO_EXT_FLAG, cred, td);
		if (error == 0) {
			error = write_area(vp, ip->i_ext_copy, ip->i_ext_copy_len, cred, td);
			// The old area's own space is free again: the mount's
			// credential may take it back from the reserve.
			if (error != 0 && old != nullptr)
				(void)write_area(vp, old, oldlen, vp->v_mount->mnt_cred, td);
		}
		if (old != nullptr)
			free(old, M_TEMP);
	} else {
		error = ip->i_ext_error;
	}
	ffs_ea_drop(ip);
	return error;
}

void
ffs_ea_drop(inode *ip)
{
	if (ip->i_ext_copy != nullptr)
		free(ip->i_ext_copy, M_TEMP);
	ip->i_ext_copy = nullptr;
	ip->i_ext_copy_len = 0;
	ip->i_ext_error = 0;
}

namespace {

// The copy an operation works on: the open transaction's, or one opened
// here for this operation alone (*standalone set).
int
begin(vnode *vp, ucred *cred, thread *td, bool *standalone)
{
	*standalone = VTOI(vp)->i_ext_copy == nullptr;
	if (!*standalone)
		return 0;
	return ffs_open_ea(vp, cred, td);
}

// Ends a change: a stand-alone copy is committed when it worked and
// dropped when it did not; inside an open transaction the first failure
// is kept, so the later commit is refused.
int
end_change(vnode *vp, bool standalone, int error, ucred *cred, thread *td)
{
	inode *ip = VTOI(vp);
	if (standalone)
		return error == 0 ? ffs_close_ea(vp, 1, cred, td) :
		    (ffs_ea_drop(ip), error);
	if (error != 0 && ip->i_ext_error == 0)
		ip->i_ext_error = error;
	return error;
}

void
end_read(vnode *vp, bool standalone, ucred *cred, thread *td)
{
	if (standalone)
		(void)ffs_close_ea(vp, 0, cred, td);
}

bool
is_chardev(vnode *vp)
{
	return vp->v_type == VCHR;
}

// The start of a read of the area: none on a character device, the
// caller's right to the namespace, then the area (read in, or the open
// one).
int
begin_read(vnode *vp, int attrnamespace, ucred *cred, thread *td, bool *standalone)
{
	if (is_chardev(vp))
		return EOPNOTSUPP;
	int error = extattr_check_cred(vp, attrnamespace, cred, td, VREAD);
	return error != 0 ? error : begin(vp, cred, td, standalone);
}

// A read of the area by the operation of ap: work sees the inode once the
// area is in.
template <typename Args, typename Work>
int
read_area(Args *ap, Work work)
{
	bool standalone;
	int error = begin_read(ap->a_vp, ap->a_attrnamespace, ap->a_cred, ap->a_td, &standalone);
	if (error != 0)
		return error;
	error = work(VTOI(ap->a_vp));
	end_read(ap->a_vp, standalone, ap->a_cred, ap->a_td);
	return error;
}

// The start of a change: a read-only mount refuses it; a refused right
// spoils the open area's transaction.
int
begin_write(vnode *vp, int attrnamespace, ucred *cred, thread *td, bool *standalone)
{
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return EROFS;
	int error = extattr_check_cred(vp, attrnamespace, cred, td, VWRITE);
	if (error != 0) {
		inode *ip = VTOI(vp);
		if (ip->i_ext_copy != nullptr && ip->i_ext_error == 0)
			ip->i_ext_error = error;
		return error;
	}
	return begin(vp, cred, td, standalone);
}

// The changed area eae of len bytes replaces the inode's copy.
int
replace_area(vnode *vp, bool standalone, u_char *eae, u_int len, ucred *cred, thread *td)
{
	inode *ip = VTOI(vp);
	free(ip->i_ext_copy, M_TEMP);
	ip->i_ext_copy = eae;
	ip->i_ext_copy_len = len;
	return end_change(vp, standalone, 0, cred, td);
}

} // namespace

int
ffs_openextattr(void *v)
{
	auto *ap = static_cast<vop_openextattr_args *>(v);
	if (is_chardev(ap->a_vp))
		return EOPNOTSUPP;
	return ffs_open_ea(ap->a_vp, ap->a_cred, ap->a_td);
}

int
ffs_closeextattr(void *v)
{
	auto *ap = static_cast<vop_closeextattr_args *>(v);
	if (is_chardev(ap->a_vp))
		return EOPNOTSUPP;
	return ffs_close_ea(ap->a_vp, ap->a_commit, ap->a_cred, ap->a_td);
}

int
ffs_getextattr(void *v)
{
	auto *ap = static_cast<vop_getextattr_args *>(v);
	return read_area(ap, [&](inode *ip) -> int {
		u_char *p;
		int ealen = ffs_findextattr(static_cast<u_char *>(ip->i_ext_copy),
		    ip->i_ext_copy_len, ap->a_attrnamespace, ap->a_name, nullptr, &p);
		if (ealen < 0)
			return ENOATTR;
		if (ap->a_size != nullptr) {
			*ap->a_size = size_t(ealen);
			return 0;
		}
		if (ap->a_uio == nullptr)
			return 0;
		int n = ealen < ap->a_uio->uio_resid ? ealen : ap->a_uio->uio_resid;
		return uiomove(p, n, ap->a_uio);
	});
}

int
ffs_listextattr(void *v)
{
	auto *ap = static_cast<vop_listextattr_args *>(v);
	return read_area(ap, [&](inode *ip) -> int {
		auto *area = static_cast<u_char *>(ip->i_ext_copy);
		if (ap->a_size != nullptr)
			*ap->a_size = 0;
		for (u_int off = 0; off < ip->i_ext_copy_len;) {
			ea_record r;
			if (!ffs_ea_record(area + off, ip->i_ext_copy_len - off, &r))
				break;
			if (int(r.nspace) == ap->a_attrnamespace) {
				if (ap->a_size != nullptr) {
					*ap->a_size += r.namelen + 1;
				} else if (ap->a_uio != nullptr) {
					// The name-length byte, then the name.
					if (int error = uiomove(area + off + 6, int(r.namelen + 1), ap->a_uio))
						return error;
				}
			}
			off += r.len;
		}
		return 0;
	});
}

int
ffs_setextattr(void *v)
{
	auto *ap = static_cast<vop_setextattr_args *>(v);
	vnode *vp = ap->a_vp;
	if (is_chardev(vp))
		return EOPNOTSUPP;
	if (ap->a_name == nullptr || ap->a_name[0] == '\0')
		return EINVAL;
	size_t nlen = strlen(ap->a_name);
	if (nlen > 255)
		return ENAMETOOLONG;
	if (ap->a_uio == nullptr)
		return EOPNOTSUPP;
	inode *ip = VTOI(vp);
	bool standalone;
	int error = begin_write(vp, ap->a_attrnamespace, ap->a_cred, ap->a_td, &standalone);
	if (error != 0)
		return error;
	if (ap->a_uio->uio_resid < 0 || u_int(ap->a_uio->uio_resid) > area_limit(ip))
		return end_change(vp, standalone, ENOSPC, ap->a_cred, ap->a_td);
	u_int ealength = u_int(ap->a_uio->uio_resid);
	u_int namelen = u_int(nlen);
	u_int reclen = ffs_ea_record_length(namelen, ealength);
	u_int oldlen = ip->i_ext_copy_len;
	auto *area = static_cast<u_char *>(ip->i_ext_copy);
	u_char *p;
	int olen = ffs_findextattr(area, oldlen, ap->a_attrnamespace, ap->a_name, &p, nullptr);
	u_int easize = oldlen;
	u_int at;	// where the new record goes in the new area
	auto *eae = static_cast<u_char *>(malloc(u_long(oldlen + reclen), M_TEMP, M_WAITOK));
	if (oldlen != 0)
		bcopy(area, eae, oldlen);
	if (olen < 0) {
		at = oldlen;
		easize = oldlen + reclen;
	} else {
		at = u_int(p - area);
		u_int old = record_length(p);
		// What follows the old record moves up or down to fit the new one.
		u_int tail = oldlen - at - old;
		bcopy(area + at + old, eae + at + reclen, tail);
		easize = at + reclen + tail;
	}
	if (easize > area_limit(ip)) {
		free(eae, M_TEMP);
		return end_change(vp, standalone, ENOSPC, ap->a_cred, ap->a_td);
	}
	u_char *q = eae + at;
	uint32_t l32 = reclen;
	memcpy(q, &l32, sizeof l32);
	q[4] = u_char(ap->a_attrnamespace);
	q[5] = u_char(pad8(ealength));
	q[6] = u_char(namelen);
	memcpy(q + EA_HEADER, ap->a_name, namelen);
	u_int head = EA_HEADER + namelen + pad8(EA_HEADER + namelen);
	bzero(q + EA_HEADER + namelen, head - EA_HEADER - namelen);
	if ((error = uiomove(q + head, int(ealength), ap->a_uio)) != 0) {
		free(eae, M_TEMP);
		return end_change(vp, standalone, error, ap->a_cred, ap->a_td);
	}
	bzero(q + head + ealength, pad8(ealength));
	return replace_area(vp, standalone, eae, easize, ap->a_cred, ap->a_td);
}

int
ffs_deleteextattr(void *v)
{
	auto *ap = static_cast<vop_deleteextattr_args *>(v);
	vnode *vp = ap->a_vp;
	if (is_chardev(vp))
		return EOPNOTSUPP;
	if (ap->a_name == nullptr || ap->a_name[0] == '\0')
		return EINVAL;
	inode *ip = VTOI(vp);
	bool standalone;
	int error = begin_write(vp, ap->a_attrnamespace, ap->a_cred, ap->a_td, &standalone);
	if (error != 0)
		return error;
	u_int oldlen = ip->i_ext_copy_len;
	auto *area = static_cast<u_char *>(ip->i_ext_copy);
	u_char *p;
	if (ffs_findextattr(area, oldlen, ap->a_attrnamespace, ap->a_name, &p, nullptr) < 0)
		return end_change(vp, standalone, ENOATTR, ap->a_cred, ap->a_td);
	auto *eae = static_cast<u_char *>(malloc(u_long(oldlen == 0 ? 1 : oldlen), M_TEMP,
	    M_WAITOK));
	u_int at = u_int(p - area);
	u_int old = record_length(p);
	bcopy(area, eae, at);
	bcopy(area + at + old, eae + at, oldlen - at - old);
	return replace_area(vp, standalone, eae, oldlen - old, ap->a_cred, ap->a_td);
}

int
ffsext_strategy(void *v)
{
	auto *ap = static_cast<vop_strategy_args *>(v);
	vnode *vp = ap->a_vp;
	int64_t lbn = ap->a_bp->b_lblkno;
	if (I_IS_UFS2(VTOI(vp)) && lbn < 0 && lbn >= -UFS_NXADDR)
		return VOP_STRATEGY_APV(&ufs_vnodeops, ap);
	if (vp->v_type == VFIFO)
		return VOP_STRATEGY_APV(&ufs_fifoops, ap);
	panic("spec nodes went here");
}

} // namespace kernel
