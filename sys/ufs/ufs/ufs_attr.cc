// Changing a file's attributes: flags, owner and group, size, times and
// mode, each behind its own permission check, applied in that order.

#include "ufs/ufs/ufs_extern.h"

#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "ufs/ffs/ffs_extern.h"

namespace kernel {

namespace {

// Applies the attributes whose vattr fields differ from VNOVAL, with ufs_setattr as the entry
// point that calls set_flags, ufs_chown, the mount's truncate routine, set_times and ufs_chmod in
// turn. A failing step ends the call, and the steps before it are not undone. The helpers change
// the inode through the DIP setters or the dinode directly and mark i_state, and set_times also
// calls the mount's update routine.
constexpr uint32_t SF_SETTABLE = 0xffff0000u;
constexpr uint32_t UF_SETTABLE = 0x0000ffffu;
constexpr uint32_t SF_LOCKED = SF_IMMUTABLE | SF_APPEND | SF_NOUNLINK;

bool
mount_rdonly(vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
}

int
set_flags(vnode *vp, inode *ip, uint32_t flags, ucred *cred, thread *td)
{
	if (mount_rdonly(vp))
		return EROFS;
	int error = VOP_ACCESS(vp, VADMIN, cred, td);
	if (error != 0)
		return error;
	// suser_cred returns 0 for a privileged caller; a jailed superuser counts as one here only
	// when jail_chflags_allowed is set.
	if (suser_cred(cred, jail_chflags_allowed ? SUSER_ALLOWJAIL : 0) == 0) {
		if ((ip->i_file_flags & SF_LOCKED) && securelevel_gt(cred, 1) != 0)
			return EPERM;
		// The snapshot mark belongs to the snapshot code alone.
		if ((ip->i_file_flags ^ flags) & FILE_SNAPSHOT)
			return EPERM;
		DIP_set_flags(ip, flags);
	} else {
		// A request with a bit of the upper half is refused outright. Otherwise the upper half is
		// carried over from the inode: stored 0x00010000 and requested 0x1 give 0x00010001.
		if ((ip->i_file_flags & SF_LOCKED) || (flags & SF_SETTABLE))
			return EPERM;
		DIP_set_flags(ip, (ip->i_file_flags & SF_SETTABLE) | (flags & UF_SETTABLE));
	}
	ip->i_state |= INF_CHANGE;
	return 0;
}

int
set_times(vnode *vp, inode *ip, vattr *vap, ucred *cred, thread *td)
{
	if (mount_rdonly(vp))
		return EROFS;
	if (ip->i_file_flags & FILE_SNAPSHOT)
		return EPERM;
	int error = VOP_ACCESS(vp, VADMIN, cred, td);
	// Without VADMIN, write permission is enough when VA_UTIMES_NULL is set. The second VOP_ACCESS
	// overwrites error, so its result replaces the first refusal.
	if (error != 0 && ((vap->va_vaflags & VA_UTIMES_NULL) == 0 ||
	    (error = VOP_ACCESS(vp, VWRITE, cred, td)) != 0))
		return error;
	bool ufs2 = I_IS_UFS2(ip);
	if (vap->va_atime.tv_sec != VNOVAL)
		ip->i_state |= INF_ACCESS;
	if (vap->va_mtime.tv_sec != VNOVAL)
		ip->i_state |= INF_CHANGE | INF_UPDATE;
	if (vap->va_birthtime.tv_sec != VNOVAL && ufs2)
		ip->i_state |= INF_MODIFIED;
	// The marks are settled before the caller's values are stored, so that those values are the
	// ones that remain.
	ufs_itimes(vp);
	if (vap->va_atime.tv_sec != VNOVAL) {
		if (ufs2) {
			ip->i_dinode.din2->dn_atime = vap->va_atime.tv_sec;
			ip->i_dinode.din2->dn_atime_ns = int32_t(vap->va_atime.tv_nsec);
		} else {
			ip->i_dinode.din1->dn_atime = int32_t(vap->va_atime.tv_sec);
			ip->i_dinode.din1->dn_atime_ns = int32_t(vap->va_atime.tv_nsec);
		}
	}
	if (vap->va_mtime.tv_sec != VNOVAL) {
		if (ufs2) {
			ip->i_dinode.din2->dn_mtime = vap->va_mtime.tv_sec;
			ip->i_dinode.din2->dn_mtime_ns = int32_t(vap->va_mtime.tv_nsec);
		} else {
			ip->i_dinode.din1->dn_mtime = int32_t(vap->va_mtime.tv_sec);
			ip->i_dinode.din1->dn_mtime_ns = int32_t(vap->va_mtime.tv_nsec);
		}
	}
	if (vap->va_birthtime.tv_sec != VNOVAL && ufs2) {
		ip->i_dinode.din2->dn_birth_time = vap->va_birthtime.tv_sec;
		ip->i_dinode.din2->dn_birth_time_ns = int32_t(vap->va_birthtime.tv_nsec);
	}
	return ip->i_mount_rec->ufsm_update(vp, 0);
}

} // namespace

int
ufs_chmod(vnode *vp, int mode, ucred *cred, thread *td)
{
	inode *ip = VTOI(vp);
	int error = VOP_ACCESS(vp, VADMIN, cred, td);
	if (error != 0)
		return error;
	if (suser_cred(cred, SUSER_ALLOWJAIL) != 0) {
		// An unprivileged caller may not put the sticky bit on a non-directory, nor set-group-id
		// on a file whose group it is not in.
		if (vp->v_type != VDIR && (mode & ISVTX))
			return EFTYPE;
		if (!groupmember(ip->i_group, cred) && (mode & ISGID))
			return EPERM;
	}
	DIP_set_mode(ip, uint16_t((ip->i_mode_bits & ~07777) | (mode & 07777)));
	ip->i_state |= INF_CHANGE;
	return 0;
}

int
ufs_chown(vnode *vp, uid_t uid, gid_t gid, ucred *cred, thread *td)
{
	inode *ip = VTOI(vp);
	// VNOVAL means keep the present id, so the comparisons below see no change for it.
	if (uid == uid_t(VNOVAL))
		uid = ip->i_owner;
	if (gid == gid_t(VNOVAL))
		gid = ip->i_group;
	int error = VOP_ACCESS(vp, VADMIN, cred, td);
	if (error != 0)
		return error;
	bool privileged = suser_cred(cred, SUSER_ALLOWJAIL) == 0;
	if ((uid != ip->i_owner || (gid != ip->i_group && !groupmember(gid, cred))) && !privileged)
		return EPERM;
	// Worked out before DIP_set_owner replaces the old ids. An unprivileged change drops set-id
	// bits, so a program does not carry them over to a new owner or group.
	bool changed = uid != ip->i_owner || gid != ip->i_group;
	DIP_set_owner(ip, uid, gid);
	ip->i_state |= INF_CHANGE;
	if (changed && !privileged)
		DIP_set_mode(ip, uint16_t(ip->i_mode_bits & ~(ISUID | ISGID)));
	return 0;
}

int
ufs_setattr(void *v)
{
	auto *ap = static_cast<vop_setattr_args *>(v);
	vnode *vp = ap->a_vp;
	vattr *vap = ap->a_vap;
	ucred *cred = ap->a_cred;
	thread *td = ap->a_td;
	inode *ip = VTOI(vp);
	// These fields cannot be set, so a value other than the unset mark in one of them refuses the
	// whole request before anything changes.
	if (vap->va_type != VNON || vap->va_nlink != VNOVAL || vap->va_fsid != uint32_t(VNOVAL) ||
	    vap->va_fileid != uint32_t(VNOVAL) || vap->va_blocksize != VNOVAL ||
	    vap->va_rdev != dev_t(VNOVAL) || vap->va_bytes != uint64_t(VNOVAL) ||
	    vap->va_gen != uint32_t(VNOVAL))
		return EINVAL;
	if (vap->va_vaflags & VA_MARK_ATIME) {
		ip->i_state |= INF_ACCESS;
		return 0;
	}
	int error = 0;
	if (vap->va_flags != uint32_t(VNOVAL)) {
		if ((error = set_flags(vp, ip, vap->va_flags, cred, td)) != 0)
			return error;
		// The inode now carries the new flags, and the test below would answer EPERM for a change
		// that succeeded. Other attributes in the same request are not applied. Clearing the flags
		// does let the rest go on.
		if (vap->va_flags & (IMMUTABLE | APPEND))
			return 0;
	}
	if (ip->i_file_flags & (IMMUTABLE | APPEND))
		return EPERM;
	if (vap->va_uid != uid_t(VNOVAL) || vap->va_gid != gid_t(VNOVAL)) {
		if (mount_rdonly(vp))
			return EROFS;
		if ((error = ufs_chown(vp, vap->va_uid, vap->va_gid, cred, td)) != 0)
			return error;
	}
	if (vap->va_size != uint64_t(VNOVAL)) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VLNK:
		case VREG:
			if (mount_rdonly(vp))
				return EROFS;
			if (ip->i_file_flags & FILE_SNAPSHOT)
				return EPERM;
			break;
		// For other types a size change is accepted without effect, and the times and mode in the
		// request are skipped too.
		default:
			return 0;
		}
		if ((error = ip->i_mount_rec->ufsm_truncate(vp, off_t(vap->va_size), IOF_NORMAL, cred,
		    td)) != 0)
			return error;
	}
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL ||
	    vap->va_birthtime.tv_sec != VNOVAL) {
		if ((error = set_times(vp, ip, vap, cred, td)) != 0)
			return error;
	}
	// The mode comes after the owner: ufs_chown can clear set-id bits, which would undo a mode set
	// earlier in the same call.
	if (vap->va_mode != uint16_t(VNOVAL)) {
		if (mount_rdonly(vp))
			return EROFS;
		// 0333 covers the write and execute bits, so a snapshot can be given read permissions
		// only.
		if ((ip->i_file_flags & FILE_SNAPSHOT) && (vap->va_mode & 0333))
			return EPERM;
		error = ufs_chmod(vp, int(vap->va_mode), cred, td);
	}
	return error;
}

} // namespace kernel
