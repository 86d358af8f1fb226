// Vnodes of devfs entries and the operations of directories and links:
// lookup with on-demand device cloning, directory reads, attributes,
// access checks, hide-and-unhide (remove, mknod), symbolic links. Some
// operations here are shared with the device-node table.

#include "fs/devfs/devfs.h"
#include "fs/devfs/devfs_malloc.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/unr.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// The result is null once reclaim or revoke has detached the vnode from its entry.
devfs_entry *de_of(vnode *vp) { return static_cast<devfs_entry *>(vp->v_data); }

} // namespace

// Returns the entry's vnode referenced and exclusively locked, reusing the existing one if it can
// still be acquired and otherwise making one. The entry and vnode point at each other until
// reclaim or revoke breaks the link.
int
devfs_allocv(devfs_entry *de, mount *mp, vnode **vpp, thread *td)
{
	for (;;) {
		vnode *vp = de->de_vnode;
		if (vp == nullptr)
			break;
		mtx_lock(&vp->v_interlock);
		// LK_INTERLOCK hands the held interlock to vget, so there is no gap between reading the
		// vnode and acquiring it.
		if (vget(vp, LK_EXCLUSIVE | LK_INTERLOCK, td) == 0) {
			*vpp = vp;
			return 0;
		}
		// Being reclaimed: the reclaim clears de_vnode; look again.
	}
	// A device that is no longer active gets no new vnode, even if its entry has not yet been
	// removed from this mount.
	if (de->de_dirent->d_type == DT_CHR && de->de_cdp != nullptr &&
	    (de->de_cdp->cdp_flags & CDP_ACTIVE) == 0)
		return ENOENT;
	vnode *vp;
	int error = getnewvnode("devfs", mp, &devfs_vnodeops, &vp);
	if (error != 0) {
		printf("devfs_allocv: failed to allocate new vnode\n");
		return error;
	}
	if (de->de_dirent->d_type == DT_CHR && de->de_cdp != nullptr) {
		vp->v_type = VCHR;
		cdev *dev = &de->de_cdp->cdp_c;
		// The interlock is taken before devmtx, the order revoke has to work around. The vnode
		// takes one reference on the device and adds its own use count to si_usecount. Reclaim
		// reverses both, so the two places must change together.
		mtx_lock(&vp->v_interlock);
		dev_lock();
		dev_refl(dev);
		vp->v_rdev = dev;
		dev->si_usecount += u_long(vp->v_usecount);
		dev_unlock();
		mtx_unlock(&vp->v_interlock);
		// Device nodes leave the directory table given to getnewvnode and use the device-node
		// table from here on.
		vp->v_op = &devfs_specops;
	} else if (de->de_dirent->d_type == DT_DIR) {
		vp->v_type = VDIR;
	} else if (de->de_dirent->d_type == DT_LNK) {
		vp->v_type = VLNK;
	} else {
		vp->v_type = VBAD;
	}
	// Both links are set before the new vnode is locked and returned, so later calls for this
	// entry find it instead of making a second one.
	vp->v_data = de;
	de->de_vnode = vp;
	while (vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td) != 0)
		continue;
	*vpp = vp;
	return 0;
}

namespace {

// The name of entry `name` in dd relative to the mount root, built from the
// end of a 64-byte buffer; null when it does not fit.
char *
devfs_fqpn(char *buf, int size, devfs_entry *dmroot, devfs_entry *dd, componentname *cnp)
{
	// The name is built backwards because the walk goes from the entry up to the root. For "0" in
	// directory "pts" with a size of 64, the terminator is at 63, "0" at 62, the slash at 61 and
	// "pts" at 58, so the result is buf + 58, "pts/0". The result points into buf and lives only
	// as long as it does.
	int i = size - 1;
	buf[i] = '\0';
	i -= int(cnp->cn_namelen);
	if (i < 0)
		return nullptr;
	bcopy(cnp->cn_nameptr, buf + i, size_t(cnp->cn_namelen));
	for (devfs_entry *de = dd; de != dmroot; ) {
		int len = de->de_dirent->d_namlen;
		// The extra byte is for the slash after the directory's name.
		i -= len + 1;
		if (i < 0)
			return nullptr;
		bcopy(de->de_dirent->d_name(), buf + i, size_t(len));
		buf[i + len] = '/';
		// A directory's ".." entry names its parent.
		devfs_entry *dotdot = de->de_dlist.next(de->de_dlist.first());
		de = dotdot != nullptr ? dotdot->de_dir : dmroot;
	}
	return buf + i;
}

// Runs with the mount lock held exclusively by devfs_lookup. It resolves "." and ".." directly,
// then searches the directory, and as a last resort lets the clone handlers create a device of
// that name.
int
devfs_lookupx(vop_lookup_args *ap)
{
	componentname *cnp = ap->a_cnp;
	vnode **vpp = ap->a_vpp;
	vnode *dvp = ap->a_dvp;
	char *pname = cnp->cn_nameptr;
	thread *td = cnp->cn_thread;
	u_long flags = cnp->cn_flags;
	u_long nameiop = cnp->cn_nameiop;
	mount *mp = dvp->v_mount;
	devfs_mountinfo *dmp = VFSTODEVFS(mp);
	devfs_entry *dd = de_of(dvp);
	*vpp = nullptr;

	if ((flags & ISLASTCN) && nameiop == RENAME)
		return EOPNOTSUPP;
	if (dvp->v_type != VDIR)
		return ENOTDIR;
	// The root has no parent within this mount.
	if ((flags & ISDOTDOT) && (dvp->v_vflag & VV_ROOT))
		return EIO;
	int error = VOP_ACCESS(dvp, VEXEC, cnp->cn_cred, td);
	if (error != 0)
		return error;

	if (cnp->cn_namelen == 1 && *pname == '.') {
		if ((flags & ISLASTCN) && nameiop != LOOKUP)
			return EINVAL;
		*vpp = dvp;
		vref(dvp);
		return 0;
	}
	// The child is unlocked before the parent is locked, since holding the child while waiting for
	// the parent could deadlock with a lookup going down. The directory is locked again on success
	// and failure alike, as the caller still expects to hold it.
	if (flags & ISDOTDOT) {
		if ((flags & ISLASTCN) && nameiop != LOOKUP)
			return EINVAL;
		(void)VOP_UNLOCK(dvp, 0, td);
		devfs_entry *dotdot = dd->de_dlist.next(dd->de_dlist.first());
		error = devfs_allocv(dotdot->de_dir, mp, vpp, td);
		while (vn_lock(dvp, LK_EXCLUSIVE | LK_RETRY, td) != 0)
			continue;
		return error;
	}

	// Populating first brings in devices created since the last operation, so the search below
	// sees them.
	devfs_populate(dmp);
	devfs_entry *de = devfs_find(dd, cnp->cn_nameptr, int(cnp->cn_namelen));
	if (de == nullptr) {
		// Deleting a name must not bring a device into being, so the clone handlers are skipped.
		if (nameiop == DELETE)
			return ENOENT;
		char specname[SPECNAMELEN + 1];
		char *name = devfs_fqpn(specname, sizeof(specname), dmp->dm_rootdir, dd, cnp);
		// A path too long for the buffer is not offered to the handlers and counts as not found.
		if (name != nullptr) {
			cdev *cdev_ = nullptr;
			EVENTHANDLER_INVOKE(dev_clone, td->td_ucred, name, int(strlen(name)),
			    &cdev_);
			if (cdev_ != nullptr) {
				// The cloned device has no entry in this mount until it is populated again. The
				// entry is then taken from the device's own table under this mount's index, and
				// not by name. The bound is checked first, because the table may not reach this
				// index, and devmtx keeps it steady meanwhile.
				devfs_populate(dmp);
				dev_lock();
				cdev_priv *cdp = cdev2priv(cdev_);
				if (dmp->dm_idx <= cdp->cdp_maxdirent &&
				    cdp->cdp_dirents[dmp->dm_idx] != nullptr)
					de = cdp->cdp_dirents[dmp->dm_idx];
				dev_unlock();
				// Drops the reference the handler returned with the device. It must come after the
				// last use of cdp.
				dev_rel(cdev_);
			}
		}
	}
	// A whited-out entry counts as absent. When the last component is to be created, EJUSTRETURN
	// tells the caller that the name is free, and SAVENAME keeps the name buffer for the operation
	// that follows. This is the way mknod gets to a hidden entry.
	if (de == nullptr || (de->de_flags & DE_WHITEOUT)) {
		if ((nameiop == CREATE || nameiop == RENAME) && (flags & (LOCKPARENT | WANTPARENT)) &&
		    (flags & ISLASTCN)) {
			cnp->cn_flags |= SAVENAME;
			return EJUSTRETURN;
		}
		return ENOENT;
	}
	// Search permission was checked above; removing a name also needs write permission on the
	// directory.
	if ((flags & ISLASTCN) && nameiop == DELETE) {
		error = VOP_ACCESS(dvp, VWRITE, cnp->cn_cred, td);
		if (error != 0)
			return error;
	}
	return devfs_allocv(de, mp, vpp, td);
}

// Holds the mount lock across the whole lookup, because populating and searching must see the same
// entry lists.
int
devfs_lookup(void *v)
{
	auto *ap = static_cast<vop_lookup_args *>(v);
	devfs_mountinfo *dmp = VFSTODEVFS(ap->a_dvp->v_mount);
	sx_xlock(&dmp->dm_lock);
	int error = devfs_lookupx(ap);
	sx_xunlock(&dmp->dm_lock);
	return error;
}

// Creates no device: it only makes a hidden entry visible again. A name that is unknown, or
// present and not hidden, gives ENOENT, and the device number in the request is not looked at.
int
devfs_mknod(void *v)
{
	auto *ap = static_cast<vop_mknod_args *>(v);
	if (ap->a_vap->va_type != VCHR)
		return EOPNOTSUPP;
	vnode *dvp = ap->a_dvp;
	devfs_mountinfo *dmp = VFSTODEVFS(dvp->v_mount);
	componentname *cnp = ap->a_cnp;
	devfs_entry *dd = de_of(dvp);
	*ap->a_vpp = nullptr;
	int error = ENOENT;
	sx_xlock(&dmp->dm_lock);
	devfs_entry *de = devfs_find(dd, cnp->cn_nameptr, int(cnp->cn_namelen));
	if (de != nullptr && (de->de_flags & DE_WHITEOUT)) {
		de->de_flags &= ~DE_WHITEOUT;
		error = devfs_allocv(de, dvp->v_mount, ap->a_vpp, cnp->cn_thread);
	}
	sx_xunlock(&dmp->dm_lock);
	return error;
}

// The offset is the sum of the record lengths of the visible entries passed so far. With records
// of 16, 16 and 20 bytes, an offset of 32 skips two and copies the third, leaving 52. Hidden
// entries take up no offset, so hiding or unhiding one shifts those after it.
int
devfs_readdir(void *v)
{
	auto *ap = static_cast<vop_readdir_args *>(v);
	vnode *vp = ap->a_vp;
	uio *uio = ap->a_uio;
	if (vp->v_type != VDIR)
		return ENOTDIR;
	if (uio->uio_offset < 0)
		return EINVAL;
	// Directory cookies are not made.
	if (ap->a_ncookies != nullptr) {
		*ap->a_ncookies = 0;
		if (ap->a_cookies != nullptr)
			*ap->a_cookies = nullptr;
	}
	devfs_mountinfo *dmp = VFSTODEVFS(vp->v_mount);
	sx_xlock(&dmp->dm_lock);
	devfs_populate(dmp);
	int error = 0;
	devfs_entry *dd = de_of(vp);
	off_t off = 0;
	devfs_entry *de;
	for (de = dd->de_dlist.first(); de != nullptr; de = dd->de_dlist.next(de)) {
		if (de->de_flags & DE_WHITEOUT)
			continue;
		devfs_dirent_rec *dp = de->de_dirent;
		// Only whole records are returned. Stopping here leaves de non-null, so the end-of-file
		// flag below stays clear.
		if (dp->d_reclen > uio->uio_resid)
			break;
		// File numbers are filled in at each read. A directory's number is taken from the entry
		// de_dir refers to, which makes "." and ".." report the directories they name.
		if (dp->d_type == DT_DIR)
			dp->d_fileno = de->de_dir->de_inode;
		else
			dp->d_fileno = de->de_inode;
		if (off >= uio->uio_offset) {
			error = uiomove(dp, dp->d_reclen, uio);
			if (error != 0)
				break;
		}
		off += dp->d_reclen;
	}
	if (ap->a_eofflag != nullptr)
		*ap->a_eofflag = de == nullptr;
	sx_xunlock(&dmp->dm_lock);
	// The offset is set to a record boundary, so a record whose copy failed is returned again by
	// the next read.
	uio->uio_offset = off;
	return error;
}

// Reading a directory yields the same records as readdir, without an end-of-file flag or cookies.
int
devfs_rread(void *v)
{
	auto *ap = static_cast<vop_read_args *>(v);
	if (ap->a_vp->v_type != VDIR)
		return EINVAL;
	return VOP_READDIR(ap->a_vp, ap->a_uio, ap->a_cred, nullptr, nullptr, nullptr);
}

// The target is copied without its terminating null, as readlink callers expect.
int
devfs_readlink(void *v)
{
	auto *ap = static_cast<vop_readlink_args *>(v);
	devfs_entry *de = de_of(ap->a_vp);
	return uiomove(de->de_symlink, int(strlen(de->de_symlink)), ap->a_uio);
}

// Only the superuser may add links. The entry is completed, including allocations that may sleep,
// before the mount lock is taken and it becomes visible in the directory.
int
devfs_symlink(void *v)
{
	auto *ap = static_cast<vop_symlink_args *>(v);
	componentname *cnp = ap->a_cnp;
	int error = suser(cnp->cn_thread);
	if (error != 0)
		return error;
	vnode *dvp = ap->a_dvp;
	devfs_mountinfo *dmp = VFSTODEVFS(dvp->v_mount);
	devfs_entry *dd = de_of(dvp);
	devfs_entry *de = devfs_newdirent(cnp->cn_nameptr, int(cnp->cn_namelen));
	de->de_uid = 0;
	de->de_gid = 0;
	de->de_mode = 0755;
	int ino = alloc_unr(devfs_inos);
	// When no inode number can be had, the link is still made and carries number 0.
	de->de_inode = ino > 0 ? u_int(ino) : 0;
	de->de_dirent->d_type = DT_LNK;
	size_t len = strlen(ap->a_target) + 1;
	de->de_symlink = static_cast<char *>(malloc(len, M_DEVFS, M_WAITOK));
	bcopy(ap->a_target, de->de_symlink, len);
	sx_xlock(&dmp->dm_lock);
	de->de_dir = dd;
	dd->de_dlist.insert_tail(de);
	error = devfs_allocv(de, dvp->v_mount, ap->a_vpp, cnp->cn_thread);
	sx_xunlock(&dmp->dm_lock);
	return error;
}

// Rule requests need the mount locked and populated, so that they act on a complete set of
// entries.
int
devfs_rioctl(void *v)
{
	auto *ap = static_cast<vop_ioctl_args *>(v);
	devfs_mountinfo *dmp = VFSTODEVFS(ap->a_vp->v_mount);
	sx_xlock(&dmp->dm_lock);
	devfs_populate(dmp);
	int error = devfs_rules_ioctl(dmp, ap->a_command, ap->a_data, ap->a_td);
	sx_xunlock(&dmp->dm_lock);
	if (error == -3)	// not a rule command
		error = ENOTTY;
	return error;
}

} // namespace

// Shared with the device-node table.

int
devfs_remove(void *v)
{
	auto *ap = static_cast<vop_remove_args *>(v);
	vnode *vp = ap->a_vp;
	devfs_mountinfo *dmp = VFSTODEVFS(vp->v_mount);
	sx_xlock(&dmp->dm_lock);
	devfs_entry *de = de_of(vp);
	// An entry without a device is unlinked from its directory and deleted. A device's entry is
	// only marked hidden and stays in the list, where lookup treats it as absent and mknod can
	// bring it back.
	if (de->de_cdp == nullptr) {
		de->de_dir->de_dlist.remove(de);
		devfs_delete(dmp, de);
	} else {
		de->de_flags |= DE_WHITEOUT;
	}
	sx_xunlock(&dmp->dm_lock);
	return 0;
}


int
devfs_access(void *v)
{
	auto *ap = static_cast<vop_access_args *>(v);
	vnode *vp = ap->a_vp;
	devfs_entry *de = de_of(vp);
	// For a directory, owner, group and mode come from the entry de_dir refers to. Getattr and
	// setattr make the same step, so all three must agree.
	if (vp->v_type == VDIR)
		de = de->de_dir;
	int error = vaccess(vp->v_type, de->de_mode, de->de_uid, de->de_gid, ap->a_mode,
	    ap->a_cred, nullptr);
	// Only a refusal based on the mode bits goes on to the terminal exception. Success and other
	// errors, such as EPERM for an owner-only request, are final.
	if (error != EACCES)
		return error;
	// A process may use its controlling terminal whatever the mode says.
	thread *td = ap->a_td;
	proc *p = td != nullptr ? td->td_proc : nullptr;
	if (p != nullptr && (p->p_flag & P_CONTROLT) && p->p_pgrp != nullptr &&
	    p->p_pgrp->pg_session != nullptr && p->p_pgrp->pg_session->s_ttyvp == de->de_vnode)
		return 0;
	return error;
}

namespace {

// Zero seconds means the time was never set, so boot time takes its place and is stored for later
// calls. Microseconds become nanoseconds: 250000 gives 250000000.
void
fix_time(timespec *ts)
{
	if (ts->tv_sec == 0) {
		ts->tv_sec = boottime.tv_sec;
		ts->tv_nsec = boottime.tv_usec * 1000;
	}
}

// Does the same for the time type that devices use.
void
fix_devtime(devfs_timespec *ts)
{
	if (ts->tv_sec == 0) {
		ts->tv_sec = boottime.tv_sec;
		ts->tv_nsec = boottime.tv_usec * 1000;
	}
}

timespec to_ts(const devfs_timespec &d) { return timespec{d.tv_sec, d.tv_nsec}; }

} // namespace

int
devfs_getattr(void *v)
{
	auto *ap = static_cast<vop_getattr_args *>(v);
	vnode *vp = ap->a_vp;
	vattr *vap = ap->a_vap;
	devfs_entry *de = de_of(vp);
	// Revoke can detach the entry while the vnode is still held by a user.
	if (de == nullptr)
		return ENOENT;
	if (vp->v_type == VDIR)
		de = de->de_dir;
	// Every field starts as "no value", so what is not filled in below is not mistaken for a real
	// attribute.
	vattr_null(vap);
	vap->va_uid = de->de_uid;
	vap->va_gid = de->de_gid;
	vap->va_mode = de->de_mode;
	if (vp->v_type == VLNK)
		vap->va_size = strlen(de->de_symlink);
	else if (vp->v_type == VDIR)
		vap->va_size = vap->va_bytes = DEVFS_BSIZE;
	else
		vap->va_size = 0;
	if (vp->v_type != VDIR)
		vap->va_bytes = 0;
	vap->va_blocksize = DEVFS_BSIZE;
	vap->va_type = vp->v_type;
	// A device's times live in the device itself, so every mount shows the same ones, while owner
	// and mode belong to the entry and can differ between mounts.
	if (vp->v_type == VCHR && vp->v_rdev != nullptr) {
		cdev *dev = vp->v_rdev;
		fix_devtime(&dev->si_atime);
		fix_devtime(&dev->si_mtime);
		fix_devtime(&dev->si_ctime);
		vap->va_atime = to_ts(dev->si_atime);
		vap->va_mtime = to_ts(dev->si_mtime);
		vap->va_ctime = to_ts(dev->si_ctime);
		vap->va_rdev = dev2udev(dev);
	} else {
		fix_time(&de->de_atime);
		fix_time(&de->de_mtime);
		fix_time(&de->de_ctime);
		vap->va_atime = de->de_atime;
		vap->va_mtime = de->de_mtime;
		vap->va_ctime = de->de_ctime;
	}
	vap->va_gen = 0;
	vap->va_flags = 0;
	vap->va_nlink = int16_t(de->de_links);
	vap->va_fileid = de->de_inode;
	if (vp->v_mount != nullptr)
		vap->va_fsid = uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]);
	return 0;
}

int
devfs_setattr(void *v)
{
	auto *ap = static_cast<vop_setattr_args *>(v);
	vattr *vap = ap->a_vap;
	vnode *vp = ap->a_vp;
	ucred *cred = ap->a_cred;
	thread *td = ap->a_td;
	// Any attempt to set an attribute that devfs cannot change is refused before anything is
	// modified. Flags of zero are let through, as they ask for nothing.
	if ((vap->va_type != VNON) || (vap->va_nlink != int16_t(VNOVAL)) ||
	    (vap->va_fsid != uint32_t(VNOVAL)) || (vap->va_fileid != uint32_t(VNOVAL)) ||
	    (vap->va_blocksize != VNOVAL) ||
	    (vap->va_flags != uint32_t(VNOVAL) && vap->va_flags != 0) ||
	    (vap->va_rdev != dev_t(VNOVAL)) || (vap->va_bytes != uint64_t(VNOVAL)) ||
	    (vap->va_gen != uint32_t(VNOVAL)))
		return EINVAL;
	devfs_entry *de = de_of(vp);
	if (vp->v_type == VDIR)
		de = de->de_dir;
	int error;
	bool c = false;
	// VNOVAL means "leave as is", so a request for only one of the two keeps the current value of
	// the other.
	uid_t uid = vap->va_uid == uid_t(VNOVAL) ? de->de_uid : vap->va_uid;
	gid_t gid = vap->va_gid == gid_t(VNOVAL) ? de->de_gid : vap->va_gid;
	if (uid != de->de_uid || gid != de->de_gid) {
		// An owner may give the entry to a group they belong to. Taking it over, giving it away or
		// choosing a foreign group needs privilege, which a jailed superuser also has. An owner in
		// group 5 can thus change the group to 5 unaided, but not to 6.
		if ((cred->cr_uid != de->de_uid) || uid != de->de_uid ||
		    (gid != de->de_gid && !groupmember(gid, cred))) {
			error = suser_cred(cred, SUSER_ALLOWJAIL);
			if (error != 0)
				return error;
		}
		de->de_uid = uid;
		de->de_gid = gid;
		c = true;
	}
	if (vap->va_mode != uint16_t(VNOVAL)) {
		// The owner compared here already reflects a change made by the block above.
		if (cred->cr_uid != de->de_uid) {
			error = suser_cred(cred, SUSER_ALLOWJAIL);
			if (error != 0)
				return error;
		}
		de->de_mode = vap->va_mode;
		c = true;
	}
	if (vap->va_atime.tv_sec != VNOVAL || vap->va_mtime.tv_sec != VNOVAL) {
		error = VOP_ACCESS(vp, VADMIN, cred, td);
		if (error != 0) {
			// Setting explicit times takes ownership or privilege. Setting them to the current
			// time, marked by VA_UTIMES_NULL, needs only write permission.
			if ((vap->va_vaflags & VA_UTIMES_NULL) == 0)
				return error;
			error = VOP_ACCESS(vp, VWRITE, cred, td);
			if (error != 0)
				return error;
		}
		if (vap->va_atime.tv_sec != VNOVAL) {
			if (vp->v_type == VCHR)
				vp->v_rdev->si_atime = {vap->va_atime.tv_sec, vap->va_atime.tv_nsec};
			else
				de->de_atime = vap->va_atime;
		}
		if (vap->va_mtime.tv_sec != VNOVAL) {
			if (vp->v_type == VCHR)
				vp->v_rdev->si_mtime = {vap->va_mtime.tv_sec, vap->va_mtime.tv_nsec};
			else
				de->de_mtime = vap->va_mtime;
		}
		c = true;
	}
	if (c) {
		timespec now;
		vfs_timestamp(&now);
		if (vp->v_type == VCHR)
			vp->v_rdev->si_ctime = {now.tv_sec, now.tv_nsec};
		else
			de->de_mtime = now;
	}
	return 0;
}

// Undoes what devfs_allocv set up. Clearing de_vnode also ends the retry loop there. The entry is
// already null when revoke detached it first.
int
devfs_reclaim(void *v)
{
	auto *ap = static_cast<vop_reclaim_args *>(v);
	vnode *vp = ap->a_vp;
	devfs_entry *de = de_of(vp);
	if (de != nullptr)
		de->de_vnode = nullptr;
	vp->v_data = nullptr;
	cdev *dev = vp->v_type == VCHR ? vp->v_rdev : nullptr;
	if (dev == nullptr)
		return 0;
	vp->v_rdev = nullptr;
	dev_lock();
	// Takes back the uses this vnode contributed, under the same mutex that guards the count,
	// before giving up the reference that keeps the device alive.
	dev->si_usecount -= u_long(vp->v_usecount);
	dev_unlock();
	dev_rel(dev);
	return 0;
}

// Kills the device's vnodes in all mounts by walking its table of entries, one slot per mount
// index. Each pass detaches a single vnode and starts over, because vgone cannot run under devmtx
// and the table may change once that is released.
int
devfs_revoke(void *v)
{
	auto *ap = static_cast<vop_revoke_args *>(v);
	cdev *dev = ap->a_vp->v_rdev;
	if (dev == nullptr)
		return 0;
	cdev_priv *cdp = cdev2priv(dev);
	for (;;) {
		vnode *vp = nullptr;
		bool busy = false;
		dev_lock();
		for (u_int i = 0; i <= cdp->cdp_maxdirent; i++) {
			devfs_entry *de = cdp->cdp_dirents[i];
			if (de == nullptr || de->de_vnode == nullptr)
				continue;
			// The interlock comes before devmtx: only try it here, and
			// hold the vnode before it is detached.
			vnode *cand = de->de_vnode;
			if (!mtx_trylock(&cand->v_interlock)) {
				busy = true;
				break;
			}
			vholdl(cand);
			mtx_unlock(&cand->v_interlock);
			vp = cand;
			// Detaching under devmtx keeps the next pass from finding the same vnode again.
			// Reclaim, run from vgone, then sees no entry and only releases the device.
			de->de_vnode = nullptr;
			vp->v_data = nullptr;
			break;
		}
		dev_unlock();
		// With devmtx released, the holder of the interlock can go on, and the search is repeated.
		if (busy)
			continue;
		if (vp == nullptr)
			break;
		// The hold taken above keeps the vnode's memory valid through vgone and is dropped only
		// afterwards.
		vgone(vp);
		vdrop(vp);
	}
	return 0;
}

int
devfs_pathconf(void *v)
{
	auto *ap = static_cast<vop_pathconf_args *>(v);
	if (ap->a_name == _PC_MAC_PRESENT) {
		*ap->a_retval = 0;
		return 0;
	}
	return vop_stdpathconf(v);
}

// Used by directories and links, and by every new vnode until devfs_allocv switches device nodes
// to their own table. Operations not set here fall through to the defaults.
vnodeops devfs_vnodeops = [] {
	vnodeops o{};
	o.vop_default = &default_vnodeops;
	o.vop_access = devfs_access;
	o.vop_getattr = devfs_getattr;
	o.vop_ioctl = devfs_rioctl;
	o.vop_lookup = devfs_lookup;
	o.vop_mknod = devfs_mknod;
	o.vop_pathconf = devfs_pathconf;
	o.vop_read = devfs_rread;
	o.vop_readdir = devfs_readdir;
	o.vop_readlink = devfs_readlink;
	o.vop_reclaim = devfs_reclaim;
	o.vop_remove = devfs_remove;
	o.vop_revoke = devfs_revoke;
	o.vop_setattr = devfs_setattr;
	o.vop_symlink = devfs_symlink;
	return o;
}();

} // namespace kernel
