// FAT vnode operations on files: create, open, close, access,
// attributes, read, write, fsync, block mapping, strategy, path limits;
// and the operations FAT cannot do. File buffers are one cluster each,
// indexed by file cluster; directory data is read through the device.

#include "sys/lockf.h"
#include "fs/msdosfs/msdosfs.h"
#include "sys/buf.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/signalvar.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "vm/vnode_pager.h"

namespace kernel {

// Directory operations and the listing (msdosfs_dirops.cc).
int msdosfs_remove(void *ap);
int msdosfs_mkdir(void *ap);
int msdosfs_rmdir(void *ap);
int msdosfs_rename(void *ap);
int msdosfs_readdir(void *ap);
uint32_t msdosfs_fileid(denode *dep);

namespace {

constexpr int SIGXFSZ = 25;
constexpr uint32_t SF_ARCHIVED_FLAG = 0x10000;

// FAT stores no Unix permissions, so the mode is derived: 0777, or 0555 when ATTR_READONLY is set,
// cut down by the mount's mask for directories or for files. With pm_mask 0755 a writable file
// shows 0755 and a read-only one 0555.
uint16_t
node_mode(denode *dep)
{
	msdosfsmount *pmp = dep->de_pmp;
	uint16_t mode = (dep->de_Attributes & ATTR_READONLY) ? 0555 : 0777;
	return mode & ((dep->de_Attributes & ATTR_DIRECTORY) ? pmp->pm_dirmask : pmp->pm_mask);
}

int
msdosfs_create(void *ap)
{
	auto *a = static_cast<vop_create_args *>(ap);
	componentname *cnp = a->a_cnp;
	denode *pdep = VTODE(a->a_dvp);
	msdosfsmount *pmp = pdep->de_pmp;
	// The fixed root directory cannot grow, so a free slot position at or past its end means there
	// is no room for another entry.
	if (pdep->de_StartCluster == MSDOSFSROOT && pdep->de_fndoffset >= pdep->de_FileSize)
		return ENOSPC;
	// This denode is only a stack template for the new directory entry. createde writes it into
	// the parent and hands back the real denode, whose vnode is returned.
	denode ndirent{};
	int error = uniqdosname(pdep, cnp, ndirent.de_Name);
	if (error != 0)
		return error;
	// Only the owner write bit is kept: mode 0644 gives ATTR_ARCHIVE alone, 0444 adds
	// ATTR_READONLY.
	ndirent.de_Attributes = (a->a_vap->va_mode & 0200) ? ATTR_ARCHIVE :
	    ATTR_ARCHIVE | ATTR_READONLY;
	ndirent.de_LowerCase = 0;
	// An empty file owns no cluster; start cluster 0 is the mark msdosfs_write tests for.
	ndirent.de_StartCluster = 0;
	ndirent.de_FileSize = 0;
	ndirent.de_dev = pdep->de_dev;
	ndirent.de_pmp = pmp;
	// The flags must be set before DETIMES, which turns pending flags into time stamps.
	ndirent.de_flag = DE_ACCESS | DE_CREATE | DE_UPDATE;
	timespec ts;
	getnanotime(&ts);
	DETIMES(&ndirent, &ts);
	denode *dep;
	if ((error = createde(&ndirent, pdep, &dep, cnp)) != 0)
		return error;
	*a->a_vpp = dep->de_vnode;
	return 0;
}

int
msdosfs_mknod(void *)
{
	return EINVAL;
}

// FAT has neither hard links nor symbolic links.
int
msdosfs_link(void *)
{
	return EOPNOTSUPP;
}

int
msdosfs_symlink(void *)
{
	return EOPNOTSUPP;
}

// Gives the vnode a VM object. The result is dropped, so open succeeds even if that fails.
int
msdosfs_open(void *ap)
{
	auto *a = static_cast<vop_open_args *>(ap);
	(void)vnode_create_vobject(a->a_vp, 0, a->a_td);
	return 0;
}

int
msdosfs_close(void *ap)
{
	auto *a = static_cast<vop_close_args *>(ap);
	vnode *vp = a->a_vp;
	mtx_lock(&vp->v_interlock);
	// Pending times are stamped here only while other references remain. The interlock keeps
	// v_usecount steady during the test.
	if (vp->v_usecount > 1) {
		timespec ts;
		getnanotime(&ts);
		DETIMES(VTODE(vp), &ts);
	}
	mtx_unlock(&vp->v_interlock);
	return 0;
}

int
msdosfs_access(void *ap)
{
	auto *a = static_cast<vop_access_args *>(ap);
	vnode *vp = a->a_vp;
	denode *dep = VTODE(vp);
	msdosfsmount *pmp = dep->de_pmp;
	// Write access to a directory, link or regular file on a read-only mount is refused before
	// permissions are looked at, so even the superuser gets EROFS.
	if ((a->a_mode & VWRITE) && (vp->v_type == VDIR || vp->v_type == VLNK ||
	    vp->v_type == VREG) && MSDOSFS_RONLY(pmp))
		return EROFS;
	return vaccess(vp->v_type, node_mode(dep), pmp->pm_uid, pmp->pm_gid, a->a_mode,
	    a->a_cred, nullptr);
}

int
msdosfs_getattr(void *ap)
{
	auto *a = static_cast<vop_getattr_args *>(ap);
	vnode *vp = a->a_vp;
	denode *dep = VTODE(vp);
	msdosfsmount *pmp = dep->de_pmp;
	vattr *vap = a->a_vap;
	timespec ts;
	getnanotime(&ts);
	// Settles pending time flags first, so the dates converted below are current.
	DETIMES(dep, &ts);
	vattr_null(vap);
	vap->va_fsid = uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]);
	vap->va_fileid = msdosfs_fileid(dep);
	vap->va_mode = node_mode(dep);
	vap->va_uid = pmp->pm_uid;
	vap->va_gid = pmp->pm_gid;
	vap->va_nlink = 1;
	vap->va_rdev = 0;
	vap->va_size = dep->de_FileSize;
	dos2unixtime(dep->de_MDate, dep->de_MTime, 0, &vap->va_mtime);
	if (pmp->pm_flags & MSDOSFSMNT_LONGNAME) {
		// FAT keeps only a day for last access, hence the zero time. Without long name support the
		// access and change times fall back to the modification time.
		dos2unixtime(dep->de_ADate, 0, 0, &vap->va_atime);
		dos2unixtime(dep->de_CDate, dep->de_CTime, dep->de_CHun, &vap->va_ctime);
	} else {
		vap->va_atime = vap->va_mtime;
		vap->va_ctime = vap->va_mtime;
	}
	// The two senses are opposite: ATTR_ARCHIVE means changed since the last backup, while the
	// flag means already archived.
	vap->va_flags = (dep->de_Attributes & ATTR_ARCHIVE) ? 0 : SF_ARCHIVED_FLAG;
	vap->va_gen = 0;
	vap->va_blocksize = int32_t(pmp->pm_bpcluster);
	// Rounds the size up to whole clusters: 5000 bytes with 4096-byte clusters gives (5000 + 4095)
	// & ~4095 = 8192.
	vap->va_bytes = (uint64_t(dep->de_FileSize) + pmp->pm_crbomask) & ~uint64_t(pmp->pm_crbomask);
	vap->va_type = vp->v_type;
	vap->va_filerev = dep->de_modrev;
	return 0;
}

int
msdosfs_setattr(void *ap)
{
	auto *a = static_cast<vop_setattr_args *>(ap);
	vnode *vp = a->a_vp;
	denode *dep = VTODE(vp);
	msdosfsmount *pmp = dep->de_pmp;
	vattr *vap = a->a_vap;
	ucred *cred = a->a_cred;
	thread *td = a->a_td;
	int error;
	// VNOVAL marks an attribute the caller leaves alone. A real value in one of these fields asks
	// for something that cannot be set.
	if (vap->va_type != VNON || vap->va_nlink != VNOVAL || vap->va_fsid != uint32_t(VNOVAL) ||
	    vap->va_fileid != uint32_t(VNOVAL) || vap->va_blocksize != VNOVAL ||
	    vap->va_rdev != dev_t(VNOVAL) || vap->va_bytes != uint64_t(VNOVAL) ||
	    vap->va_gen != uint32_t(VNOVAL))
		return EINVAL;
	bool owner = cred->cr_uid == pmp->pm_uid;
	if (vap->va_flags != uint32_t(VNOVAL)) {
		if (MSDOSFS_RONLY(pmp))
			return EROFS;
		if (!owner && (error = suser_cred(cred, 0)) != 0)
			return error;
		// The upper half of the flag word is reserved for the superuser. Testing it first gives
		// other callers EPERM, while the superuser goes on to EOPNOTSUPP. The archived flag lies
		// in that half but is exempt.
		if ((vap->va_flags & 0xffff0000u & ~SF_ARCHIVED_FLAG) && suser_cred(cred, 0) != 0)
			return EPERM;
		if (vap->va_flags & ~SF_ARCHIVED_FLAG)
			return EOPNOTSUPP;
		// For a directory the request succeeds but its archive attribute is left as it was.
		if (!(vp->v_type == VDIR)) {
			if (vap->va_flags & SF_ARCHIVED_FLAG)
				dep->de_Attributes &= ~ATTR_ARCHIVE;
			else
				dep->de_Attributes |= ATTR_ARCHIVE;
		}
		dep->de_flag |= DE_MODIFIED;
	}
	// Ownership belongs to the whole mount, so a change passes only if it changes nothing. With
	// pm_uid 100, the owner setting uid 100 succeeds, and the superuser setting 200 gets EINVAL.
	if (vap->va_uid != uid_t(VNOVAL) || vap->va_gid != gid_t(VNOVAL)) {
		uid_t uid = vap->va_uid == uid_t(VNOVAL) ? pmp->pm_uid : vap->va_uid;
		gid_t gid = vap->va_gid == gid_t(VNOVAL) ? pmp->pm_gid : vap->va_gid;
		if (MSDOSFS_RONLY(pmp))
			return EROFS;
		bool member = false;
		for (int i = 0; i < cred->cr_ngroups; i++)
			if (cred->cr_groups[i] == gid)
				member = true;
		if ((!owner || uid != pmp->pm_uid || (gid != pmp->pm_gid && !member)) &&
		    (error = suser_cred(cred, 0)) != 0)
			return error;
		if (uid != pmp->pm_uid || gid != pmp->pm_gid)
			return EINVAL;
	}
	if (vap->va_size != uint64_t(VNOVAL)) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VREG:
		case VLNK:
			if (MSDOSFS_RONLY(pmp))
				return EROFS;
			break;
		default:
			break;
		}
		// The directory entry holds the file size in 32 bits.
		if (vap->va_size > 0xffffffffu)
			return EFBIG;
		if ((error = detrunc(dep, uint32_t(vap->va_size), 0, cred, td)) != 0)
			return error;
	}
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL) {
		if (MSDOSFS_RONLY(pmp))
			return EROFS;
		// Besides the owner and the superuser, a caller with write access may set the times to now
		// (VA_UTIMES_NULL). In that case VOP_ACCESS replaces the earlier error with 0.
		if (!owner && (error = suser_cred(cred, 0)) != 0 &&
		    (!(vap->va_vaflags & VA_UTIMES_NULL) ||
		    (error = VOP_ACCESS(vp, VWRITE, cred, td)) != 0))
			return error;
		if (vp->v_type != VDIR) {
			if (!(pmp->pm_flags & MSDOSFSMNT_NOWIN95) && vap->va_atime.tv_sec != VNOVAL) {
				// Drops the pending flag so that a later DETIMES does not overwrite the time set
				// explicitly here.
				dep->de_flag &= ~DE_ACCESS;
				unix2dostime(&vap->va_atime, &dep->de_ADate, nullptr, nullptr);
			}
			if (vap->va_mtime.tv_sec != VNOVAL) {
				dep->de_flag &= ~DE_UPDATE;
				unix2dostime(&vap->va_mtime, &dep->de_MDate, &dep->de_MTime, nullptr);
			}
			dep->de_Attributes |= ATTR_ARCHIVE;
			dep->de_flag |= DE_MODIFIED;
		}
	}
	if (vap->va_mode != uint16_t(VNOVAL)) {
		if (MSDOSFS_RONLY(pmp))
			return EROFS;
		if (!owner && (error = suser_cred(cred, 0)) != 0)
			return error;
		// Only the owner write bit has a place to go. On a directory the mode change is accepted
		// without effect.
		if (vp->v_type != VDIR) {
			if (vap->va_mode & 0200)
				dep->de_Attributes &= ~ATTR_READONLY;
			else
				dep->de_Attributes |= ATTR_READONLY;
			dep->de_Attributes |= ATTR_ARCHIVE;
			dep->de_flag |= DE_MODIFIED;
		}
	}
	// The branches above change the denode in memory; this one call writes its directory entry,
	// and waits for it.
	return deupdat(dep, 1);
}

int
msdosfs_read(void *ap)
{
	auto *a = static_cast<vop_read_args *>(ap);
	vnode *vp = a->a_vp;
	uio *uio = a->a_uio;
	denode *dep = VTODE(vp);
	msdosfsmount *pmp = dep->de_pmp;
	if (uio->uio_offset < 0)
		return EINVAL;
	// No FAT file reaches past a 32-bit offset, so this reads as end of file rather than an error.
	if (uio->uio_offset > off_t(0xffffffffu) || uio->uio_resid == 0)
		return 0;
	bool isadir = dep->de_Attributes & ATTR_DIRECTORY;
	int error = 0;
	int orig_resid = uio->uio_resid;
	do {
		if (uio->uio_offset >= off_t(dep->de_FileSize))
			break;
		uint32_t lbn = de_cluster(pmp, uint64_t(uio->uio_offset));
		long on = long(uio->uio_offset & pmp->pm_crbomask);
		// The copy is the least of the rest of the cluster, the request and the rest of the file.
		// With 4096-byte clusters, size 9000, offset 5000 and 10000 bytes wanted: cluster 1, on
		// 904, n 3192. The next pass starts at 8192 and copies the last 808.
		long n = long(pmp->pm_bpcluster) - on;
		if (n > uio->uio_resid)
			n = uio->uio_resid;
		long diff = long(dep->de_FileSize - uint32_t(uio->uio_offset));
		if (diff < n)
			n = diff;
		buf *bp;
		if (isadir) {
			int64_t bn;
			int blsize;
			// Directory blocks are cached under the device vnode, so the file cluster must first
			// be mapped to a device block; pcbmap also supplies the block's size. E2BIG, a cluster
			// past the end of the chain, becomes EINVAL.
			error = pcbmap(dep, lbn, &bn, nullptr, &blsize);
			if (error == E2BIG) {
				error = EINVAL;
				break;
			}
			if (error != 0)
				break;
			error = bread(pmp->pm_devvp, bn, blsize, nullptr, &bp);
		} else if ((a->a_ioflag >> IO_SEQSHIFT) > 1 &&
		    (uint64_t(lbn) + 1) << pmp->pm_cnshift < dep->de_FileSize) {
			// Access looks sequential and the next cluster starts inside the file, so it is read
			// ahead. With 4096-byte clusters and size 9000, cluster 1 qualifies (8192 < 9000) and
			// cluster 2 does not (12288).
			int64_t rablock = lbn + 1;
			int rasize = int(pmp->pm_bpcluster);
			error = breadn(vp, lbn, int(pmp->pm_bpcluster), &rablock, &rasize, 1, nullptr,
			    &bp);
		} else {
			error = bread(vp, lbn, int(pmp->pm_bpcluster), nullptr, &bp);
		}
		if (error != 0) {
			brelse(bp);
			break;
		}
		if (n > bp->b_bufsize - bp->b_resid - on)
			n = bp->b_bufsize - bp->b_resid - on;
		if (n > long(bp->b_bcount) - on)
			n = long(bp->b_bcount) - on;
		// Nothing usable in the buffer: stopping here keeps the loop from spinning without
		// progress.
		if (n <= 0) {
			brelse(bp);
			break;
		}
		error = uiomove(bp->b_data + on, int(n), uio);
		brelse(bp);
	} while (error == 0 && uio->uio_resid > 0);
	// A read that failed part way still counts as an access if some bytes were moved.
	if (!isadir && (error == 0 || uio->uio_resid != orig_resid) &&
	    (vp->v_mount->mnt_flag & MNT_NOATIME) == 0)
		dep->de_flag |= DE_ACCESS;
	return error;
}

int
msdosfs_write(void *ap)
{
	auto *a = static_cast<vop_write_args *>(ap);
	vnode *vp = a->a_vp;
	uio *uio = a->a_uio;
	int ioflag = a->a_ioflag;
	ucred *cred = a->a_cred;
	denode *dep = VTODE(vp);
	msdosfsmount *pmp = dep->de_pmp;
	thread *td = uio->uio_td;

	if (vp->v_type == VDIR)
		return EISDIR;
	// Must come before the checks below, which all work from the final offset.
	if (ioflag & IO_APPEND)
		uio->uio_offset = dep->de_FileSize;
	if (uio->uio_offset < 0)
		return EFBIG;
	if (uio->uio_resid == 0)
		return 0;
	// Summed in 64 bits, so the end cannot wrap before it is compared with the limits.
	uint64_t end = uint64_t(uio->uio_offset) + uint64_t(uio->uio_resid);
	if (td != nullptr && td->td_proc != nullptr && td->td_proc->p_limit != nullptr &&
	    end > uint64_t(lim_cur(td->td_proc, RLIMIT_FSIZE))) {
		psignal(td->td_proc, SIGXFSZ);
		return EFBIG;
	}
	if (end > 0xffffffffu)
		return EFBIG;

	int error;
	// FAT cannot represent holes, so a gap before the offset has to be filled with real clusters
	// first.
	if (uint64_t(uio->uio_offset) > dep->de_FileSize) {
		if ((error = deextend(dep, uint32_t(uio->uio_offset), cred)) != 0)
			return error;
	}
	int resid = uio->uio_resid;
	uint32_t osize = dep->de_FileSize;
	off_t ooffset = uio->uio_offset;
	uint32_t lastcn;
	if (end > osize) {
		// Clusters to add: with 4096-byte clusters, growing from 5000 to 13000 bytes needs 4 - 2 =
		// 2. Allocating them together precedes any copying. A full disk is tolerated unless
		// IO_UNIT demands all or nothing; the loop then fills what was obtained.
		uint32_t count = de_clcount(pmp, end) - de_clcount(pmp, osize);
		error = extendfile(dep, count, nullptr, nullptr, 0);
		if (error != 0 && (error != ENOSPC || (ioflag & IO_UNIT)))
			goto errexit;
		lastcn = dep->de_fc[FC_LASTFC].fc_frcn;
		// With no cluster at all the cached last cluster means nothing; ~0u makes the loop stop at
		// once with ENOSPC.
		if (dep->de_StartCluster == 0)
			lastcn = ~0u;
		error = 0;
	} else {
		lastcn = de_clcount(pmp, osize) - 1;
	}

	do {
		uint32_t cn = de_cluster(pmp, uint64_t(uio->uio_offset));
		if (lastcn == ~0u || cn > lastcn) {
			error = ENOSPC;
			break;
		}
		uint32_t croffset = uint32_t(uio->uio_offset) & pmp->pm_crbomask;
		int n = int(pmp->pm_bpcluster - croffset);
		if (n > uio->uio_resid)
			n = uio->uio_resid;
		// The size grows before the data is copied, and the pager is told so that the VM object
		// agrees with it.
		if (uint64_t(uio->uio_offset) + uint64_t(n) > dep->de_FileSize) {
			dep->de_FileSize = uint32_t(uio->uio_offset) + uint32_t(n);
			vnode_pager_setsize(vp, off_t(dep->de_FileSize));
		}
		buf *bp;
		// The write starts on a cluster boundary and covers the whole cluster or reaches end of
		// file, so no old bytes need keeping and the disk read is skipped. Zeroing keeps stale
		// memory out of the tail beyond the data.
		if (croffset == 0 && (n == int(pmp->pm_bpcluster) ||
		    uint64_t(uio->uio_offset) + uint64_t(n) >= dep->de_FileSize)) {
			bp = getblk(vp, cn, int(pmp->pm_bpcluster), 0, 0, 0);
			memset(bp->b_data, 0, pmp->pm_bpcluster);
			// Equal numbers mean the buffer has not been mapped to a device block yet;
			// msdosfs_strategy uses the same convention.
			if (bp->b_blkno == bp->b_lblkno) {
				int64_t bn;
				error = pcbmap(dep, cn, &bn, nullptr, nullptr);
				if (error != 0) {
					bp->b_blkno = -1;
					brelse(bp);
					if (error == E2BIG)
						error = EIO;
					break;
				}
				bp->b_blkno = bn;
			}
		} else {
			// Part of the cluster keeps its old contents, so they must be read in before the new
			// bytes go over them.
			error = bread(vp, cn, int(pmp->pm_bpcluster), cred, &bp);
			if (error != 0) {
				brelse(bp);
				break;
			}
		}
		error = uiomove(bp->b_data + croffset, n, uio);
		if (error != 0) {
			brelse(bp);
			break;
		}
		// A synchronous write is waited for. A completed cluster is started at once without
		// waiting, and a partial one is delayed because further writes may still fill it.
		if (ioflag & IO_SYNC)
			(void)bwrite(bp);
		else if (n + croffset == pmp->pm_bpcluster)
			bawrite(bp);
		else
			bdwrite(bp);
		dep->de_flag |= DE_UPDATE;
	} while (error == 0 && uio->uio_resid > 0);

// With IO_UNIT the file size, offset and residual go back to their saved values, as if nothing had
// been written. Otherwise detrunc to the current size gives back clusters allocated but not
// reached, and a write that moved some bytes reports success with a short count.
errexit:
	if (error != 0) {
		if (ioflag & IO_UNIT) {
			(void)detrunc(dep, osize, ioflag & IO_SYNC, cred, td);
			uio->uio_offset = ooffset;
			uio->uio_resid = resid;
		} else {
			(void)detrunc(dep, dep->de_FileSize, ioflag & IO_SYNC, cred, td);
			if (uio->uio_resid != resid)
				error = 0;
		}
	} else if (ioflag & IO_SYNC) {
		error = deupdat(dep, 1);
	}
	return error;
}

int
msdosfs_fsync(void *ap)
{
	auto *a = static_cast<vop_fsync_args *>(ap);
	// A write that failed leaves its buffer dirty: say so, or the caller
	// takes the vnode for clean and invalidation meets the dirty buffer.
	int error = vop_stdfsync(ap);
	// The entry is updated even if flushing the data failed, and the data error is the one
	// reported first. Only MNT_WAIT makes the update synchronous.
	int uerror = deupdat(VTODE(a->a_vp), a->a_waitfor == MNT_WAIT);
	return error != 0 ? error : uerror;
}

int
msdosfs_bmap(void *ap)
{
	auto *a = static_cast<vop_bmap_args *>(ap);
	denode *dep = VTODE(a->a_vp);
	if (a->a_bop != nullptr)
		*a->a_bop = &dep->de_pmp->pm_devvp->v_bufobj;
	// A caller may want just the buffer object; without a place for the block number there is
	// nothing to map.
	if (a->a_bnp == nullptr)
		return 0;
	// No neighbouring contiguous blocks are reported, so the caller can count on the one cluster
	// only.
	if (a->a_runp != nullptr)
		*a->a_runp = 0;
	if (a->a_runb != nullptr)
		*a->a_runb = 0;
	return pcbmap(dep, uint32_t(a->a_bn), a->a_bnp, nullptr, nullptr);
}

int
msdosfs_strategy(void *ap)
{
	auto *a = static_cast<vop_strategy_args *>(ap);
	buf *bp = a->a_bp;
	denode *dep = VTODE(a->a_vp);
	// Maps the file cluster to a device block on first use; a buffer whose numbers already differ
	// skips this.
	if (bp->b_blkno == bp->b_lblkno) {
		int64_t bn;
		int error = pcbmap(dep, uint32_t(bp->b_lblkno), &bn, nullptr, nullptr);
		if (error != 0) {
			// Failure travels in the buffer, not in the return value. bufdone must still run, or
			// whoever waits for the buffer would never wake.
			bp->b_error = error == E2BIG ? EIO : error;
			bp->b_ioflags |= BIO_ERROR;
			bufdone(bp);
			return 0;
		}
		bp->b_blkno = bn;
	}
	// Block -1 has no place on the device: the buffer is completed as zeros without any I/O.
	if (bp->b_blkno == -1) {
		memset(bp->b_data, 0, size_t(bp->b_bcount));
		bp->b_resid = 0;
		bufdone(bp);
		return 0;
	}
	// The device layer works with byte offsets: block 8 with a DEV_BSIZE of 512 becomes 4096.
	bp->b_iooffset = bp->b_blkno * DEV_BSIZE;
	bufobj *bo = dep->de_pmp->pm_bo;
	bo->bo_ops->bop_strategy(bo, bp);
	return 0;
}

int
msdosfs_print(void *ap)
{
	auto *a = static_cast<vop_print_args *>(ap);
	denode *dep = VTODE(a->a_vp);
	printf("\tstartcluster %lu, dircluster %lu, diroffset %lu, ", u_long(dep->de_StartCluster),
	    u_long(dep->de_dirclust), u_long(dep->de_diroffset));
	printf("on dev %s\n", dep->de_dev != nullptr ? dep->de_dev->si_name : "?");
	return 0;
}

// Advisory locks: the lock manager over the denode's anchor.
int
msdosfs_advlock(void *ap)
{
	auto *a = static_cast<vop_advlock_args *>(ap);
	denode *dep = VTODE(a->a_vp);
	// The file size lets the lock manager resolve ranges given relative to end of file.
	return lf_advlock(a, &dep->de_lockf, dep->de_FileSize);
}

int
msdosfs_pathconf(void *ap)
{
	auto *a = static_cast<vop_pathconf_args *>(ap);
	msdosfsmount *pmp = VTODE(a->a_vp)->de_pmp;
	switch (a->a_name) {
	case 1:
		*a->a_retval = 1;
		return 0;
	// The only answer that depends on the mount: the name limit follows long name support.
	case 4:
		*a->a_retval = (pmp->pm_flags & MSDOSFSMNT_LONGNAME) ? WIN_MAXLEN : 12;
		return 0;
	case 5:
		*a->a_retval = 1024;
		return 0;
	case 7:
		*a->a_retval = 1;
		return 0;
	case 8:
		*a->a_retval = 0;
		return 0;
	default:
		return EINVAL;
	}
}

} // namespace

// Operations not set here fall through to default_vnodeops. Lookups try the name cache first, and
// vfs_cache_lookup calls the vop_cachedlookup entry on a miss, so both entries are needed.
vnodeops msdosfs_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	v.vop_lookup = vfs_cache_lookup;
	v.vop_cachedlookup = msdosfs_lookup;
	v.vop_create = msdosfs_create;
	v.vop_mknod = msdosfs_mknod;
	v.vop_open = msdosfs_open;
	v.vop_close = msdosfs_close;
	v.vop_access = msdosfs_access;
	v.vop_getattr = msdosfs_getattr;
	v.vop_setattr = msdosfs_setattr;
	v.vop_read = msdosfs_read;
	v.vop_write = msdosfs_write;
	v.vop_fsync = msdosfs_fsync;
	v.vop_remove = msdosfs_remove;
	v.vop_link = msdosfs_link;
	v.vop_rename = msdosfs_rename;
	v.vop_mkdir = msdosfs_mkdir;
	v.vop_rmdir = msdosfs_rmdir;
	v.vop_symlink = msdosfs_symlink;
	v.vop_readdir = msdosfs_readdir;
	v.vop_inactive = msdosfs_inactive;
	v.vop_reclaim = msdosfs_reclaim;
	v.vop_bmap = msdosfs_bmap;
	v.vop_strategy = msdosfs_strategy;
	v.vop_print = msdosfs_print;
	v.vop_pathconf = msdosfs_pathconf;
	v.vop_advlock = msdosfs_advlock;
	return v;
}();

} // namespace kernel
