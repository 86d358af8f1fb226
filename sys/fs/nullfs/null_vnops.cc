// The null layer's vnode operations: the generic bypass that hands an
// operation to the lower vnodes, and the few the layer handles itself
// (lookup, locking, attributes, access, rename, and the null vnodes' life).

#include "fs/nullfs/null.h"
#include "sys/errno.h"
#include "sys/lockmgr.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// Operations on null vnodes arrive through the table at the end, with null_bypass as the general
// path: it finds the vnode arguments through the operation's descriptor, swaps null vnodes for
// lower ones, makes the call and puts the originals back. Several handlers add read-only checks or
// this mount's identity around it. Locking goes to the lower vnode, since both share one lock,
// until null_reclaim cuts the tie and leaves the null vnode its own v_lock. Code that follows
// null_lowervp must therefore allow for a v_data that is already null.
MALLOC_DECLARE(M_NULLFSNODE);

int null_bug_bypass = 0;
SYSCTL_INT(_debug, OID_AUTO, nullfs_bug_bypass, CTLFLAG_RW, &null_bug_bypass, 0, "");

namespace {

// Descriptor flags beyond the released-argument bits.
constexpr int VDESC_NOMAP_VPP = 0x100;
constexpr int VDESC_VPP_WILLRELE = 0x200;
constexpr int VDESC_MAX_VPS = 16;

// Every operation's record starts with its descriptor.
struct vop_generic_args {
	vnodeop_desc *a_desc;
};

// An attribute equal to VNOVAL is one the caller does not want to change. VNOVAL is converted to
// the field's type first, so that -1 is compared as 65535 in an unsigned 16-bit field.
template <typename T>
bool
va_set(T v)
{
	return v != T(VNOVAL);
}

} // namespace

int
null_bypass(void *v)
{
	auto *ap = static_cast<vop_generic_args *>(v);
	vnodeop_desc *desc = ap->a_desc;
	if (null_bug_bypass)
		printf("null_bypass: %s\n", desc->vdesc_name);
	vnode **vps_p[VDESC_MAX_VPS];
	vnode *old_vps[VDESC_MAX_VPS];
	int reles = desc->vdesc_flags;
	int n = 0;
	for (; n < VDESC_MAX_VPS && desc->vdesc_vp_offsets[n] != -1; n++) {
		auto **pp = reinterpret_cast<vnode **>(reinterpret_cast<char *>(ap) +
		    desc->vdesc_vp_offsets[n]);
		vps_p[n] = pp;
		old_vps[n] = nullptr;
		vnode *vp = *pp;
		// The first vnode is mapped in any case; a later one may be absent or belong to another
		// file system, and is mapped only if it is a null vnode. For those left alone old_vps
		// stays null, and the restoring loop skips them.
		if (n == 0 || (vp != nullptr && vp->v_op == &null_vnodeops)) {
			old_vps[n] = vp;
			*pp = vp != nullptr ? NULLVPTOLOWERVP(vp) : nullptr;
			// The lower operation will drop a reference on this argument, so the lower vnode gets
			// one for it to drop; the null vnode's own goes after the call. With release bits 0x5
			// this concerns arguments 0 and 2.
			if ((reles & (1 << n)) && *pp != nullptr)
				vref(*pp);
		}
	}
	int error;
	// A null vnode that has been reclaimed maps to null, and there is then nothing to call.
	if (n > 0 && *vps_p[0] != nullptr) {
		error = desc->vdesc_call(ap);
	} else {
		printf("null_bypass: no map for %s\n", desc->vdesc_name);
		error = EINVAL;
	}
	for (int i = 0; i < n; i++) {
		if (old_vps[i] == nullptr)
			continue;
		*vps_p[i] = old_vps[i];
		if (reles & (1 << i))
			vrele(old_vps[i]);
	}
	// A vnode returned from below must not reach the caller bare, so it is replaced by its null
	// vnode in the first argument's mount. The two flags exclude operations whose result is not to
	// be mapped or is already released.
	if (desc->vdesc_vpp_offset != -1 && error == 0 &&
	    !(desc->vdesc_flags & (VDESC_NOMAP_VPP | VDESC_VPP_WILLRELE))) {
		auto **vppp = reinterpret_cast<vnode ***>(reinterpret_cast<char *>(ap) +
		    desc->vdesc_vpp_offset);
		if (**vppp != nullptr)
			error = null_nodeget(old_vps[0]->v_mount, **vppp, *vppp);
	}
	return error;
}

namespace {

int
null_lookup(void *v)
{
	auto *ap = static_cast<vop_lookup_args *>(v);
	componentname *cnp = ap->a_cnp;
	vnode *dvp = ap->a_dvp;
	u_long flags = cnp->cn_flags;
	bool rdonly = (dvp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	// The lower mount may be writable and would allow this, so the null mount's own read-only flag
	// is applied before going down.
	if ((flags & ISLASTCN) && rdonly &&
	    (cnp->cn_nameiop == DELETE || cnp->cn_nameiop == RENAME))
		return EROFS;
	vnode *ldvp = NULLVPTOLOWERVP(dvp);
	vnode *lvp = nullptr;
	int error = VOP_LOOKUP(ldvp, &lvp, cnp);
	// EJUSTRETURN says that the name is missing but may be created, which the lower file system
	// decided without knowing that this mount is read-only.
	if (error == EJUSTRETURN && (flags & ISLASTCN) && rdonly &&
	    (cnp->cn_nameiop == CREATE || cnp->cn_nameiop == RENAME))
		error = EROFS;
	if ((error == 0 || error == EJUSTRETURN) && lvp != nullptr) {
		// A lookup of "." ends at the directory itself. The caller gets another reference to dvp,
		// and the one on the lower vnode is given back.
		if (ldvp == lvp) {
			*ap->a_vpp = dvp;
			vref(dvp);
			vrele(lvp);
		} else {
			vnode *vp;
			if (null_nodeget(dvp->v_mount, lvp, &vp) != 0)
				panic("null_nodeget failed");
			*ap->a_vpp = vp;
		}
	}
	return error;
}

int
null_open(void *v)
{
	auto *ap = static_cast<vop_open_args *>(v);
	vnode *vp = ap->a_vp;
	vnode *ldvp = NULLVPTOLOWERVP(vp);
	int error = null_bypass(ap);
	// Copied after the bypass, since the lower open may be what creates the object; both vnodes
	// then use the same pages.
	if (error == 0 && ldvp != nullptr)
		vp->v_bufobj.bo_object = ldvp->v_bufobj.bo_object;
	return error;
}

int
null_setattr(void *v)
{
	auto *ap = static_cast<vop_setattr_args *>(v);
	vnode *vp = ap->a_vp;
	vattr *vap = ap->a_vap;
	bool rdonly = (vp->v_mount->mnt_flag & MNT_RDONLY) != 0;
	if ((va_set(vap->va_flags) || va_set(vap->va_uid) || va_set(vap->va_gid) ||
	    va_set(vap->va_atime.tv_sec) || va_set(vap->va_mtime.tv_sec) ||
	    va_set(vap->va_mode)) && rdonly)
		return EROFS;
	// A size is judged by file type: directories refuse it, for devices, sockets and fifos the
	// call ends here, and for the rest it is a write, which a read-only mount refuses.
	if (va_set(vap->va_size)) {
		switch (vp->v_type) {
		case VDIR:
			return EISDIR;
		case VCHR:
		case VBLK:
		case VSOCK:
		case VFIFO:
			if (va_set(vap->va_flags))
				return EOPNOTSUPP;
			return 0;
		default:
			if (rdonly)
				return EROFS;
			break;
		}
	}
	return null_bypass(ap);
}

int
null_getattr(void *v)
{
	auto *ap = static_cast<vop_getattr_args *>(v);
	int error = null_bypass(ap);
	if (error != 0)
		return error;
	// The lower file system filled in its own id; files seen through this mount have to carry this
	// mount's.
	ap->a_vap->va_fsid = uint32_t(ap->a_vp->v_mount->mnt_stat.f_fsid.val[0]);
	return 0;
}

int
null_access(void *v)
{
	auto *ap = static_cast<vop_access_args *>(v);
	vnode *vp = ap->a_vp;
	if ((ap->a_mode & VWRITE) && (vp->v_mount->mnt_flag & MNT_RDONLY)) {
		// Writing to a device, socket or fifo does not change the file system, so those types go
		// on to the lower check.
		switch (vp->v_type) {
		case VDIR:
		case VLNK:
		case VREG:
			return EROFS;
		default:
			break;
		}
	}
	return null_bypass(ap);
}

int
null_rename(void *v)
{
	auto *ap = static_cast<vop_rename_args *>(v);
	vnode *tdvp = ap->a_tdvp, *fvp = ap->a_fvp, *fdvp = ap->a_fdvp, *tvp = ap->a_tvp;
	// A rename must release its four vnodes on failure too. The target vnodes come locked, the
	// source ones only referenced. If tdvp and tvp are the same vnode it has two references but
	// one lock, so vrele drops the first and vput the second with the lock.
	if (fvp->v_mount != tdvp->v_mount || (tvp != nullptr && fvp->v_mount != tvp->v_mount)) {
		if (tdvp == tvp)
			vrele(tdvp);
		else
			vput(tdvp);
		if (tvp != nullptr)
			vput(tvp);
		vrele(fdvp);
		vrele(fvp);
		return EXDEV;
	}
	return null_bypass(ap);
}

int
null_lock(void *v)
{
	auto *ap = static_cast<vop_lock_args *>(v);
	vnode *vp = ap->a_vp;
	thread *td = ap->a_td;
	int flags = ap->a_flags;
	// From here the interlock is held whatever the caller passed, and null_reclaim cannot clear
	// v_data while it is being read.
	if (!(flags & LK_INTERLOCK)) {
		mtx_lock(&vp->v_interlock);
		flags |= LK_INTERLOCK;
	}
	null_layer_node *nn = VTONULL(vp);
	if (nn == nullptr || nn->null_lowervp == nullptr)
		return lockmgr(vp->v_vnlock, u_int(flags), &vp->v_interlock, td);
	vnode *lvp = nn->null_lowervp;
	mtx_lock(&lvp->v_interlock);
	mtx_unlock(&vp->v_interlock);
	// VOP_LOCK may sleep, and a reclaim of vp meanwhile drops the layer's reference to lvp. The
	// hold keeps lvp in memory until the vdrop below.
	vholdl(lvp);
	int error = VOP_LOCK(lvp, flags, td);
	// Reclaimed while this thread slept: the lock taken is the wrong one.
	if (VTONULL(vp) == nullptr && error == 0) {
		// The request is repeated on vp's own lock. An upgrade turns into a plain exclusive
		// request, as this thread has no shared hold on that lock, and LK_INTERLOCK goes because
		// the interlock was already released.
		int type = flags & int(LK_TYPE_MASK);
		flags &= ~int(LK_TYPE_MASK | LK_INTERLOCK);
		if (type == int(LK_SHARED))
			flags |= int(LK_SHARED);
		else if (type == int(LK_EXCLUSIVE) || type == int(LK_UPGRADE) ||
		    type == int(LK_EXCLUPGRADE))
			flags |= int(LK_EXCLUSIVE);
		else
			panic("Unsupported lock request %d\n", ap->a_flags);
		(void)VOP_UNLOCK(lvp, 0, td);
		error = lockmgr(&vp->v_lock, u_int(flags), &vp->v_interlock, td);
	}
	vdrop(lvp);
	return error;
}

int
null_unlock(void *v)
{
	auto *ap = static_cast<vop_unlock_args *>(v);
	vnode *vp = ap->a_vp;
	int flags = ap->a_flags;
	if (flags & LK_INTERLOCK) {
		mtx_unlock(&vp->v_interlock);
		flags &= ~int(LK_INTERLOCK);
	}
	null_layer_node *nn = VTONULL(vp);
	if (nn != nullptr && nn->null_lowervp != nullptr)
		return VOP_UNLOCK(nn->null_lowervp, flags, ap->a_td);
	return lockmgr(vp->v_vnlock, u_int(flags) | LK_RELEASE, &vp->v_interlock, ap->a_td);
}

int
null_islocked(void *v)
{
	auto *ap = static_cast<vop_islocked_args *>(v);
	// v_vnlock names the lower lock before a reclaim and v_lock after it, so no case is needed
	// here.
	return lockstatus(ap->a_vp->v_vnlock, ap->a_td);
}

// Null vnodes are not kept idle, so they never keep lower vnodes in use.
int
null_inactive(void *v)
{
	auto *ap = static_cast<vop_inactive_args *>(v);
	vnode *vp = ap->a_vp;
	// The object was borrowed from the lower vnode in null_open, so the pointer is dropped before
	// the null vnode is recycled.
	vp->v_bufobj.bo_object = nullptr;
	(void)vrecycle(vp, ap->a_td);
	return 0;
}

int
null_reclaim(void *v)
{
	auto *ap = static_cast<vop_reclaim_args *>(v);
	vnode *vp = ap->a_vp;
	null_layer_node *xp = VTONULL(vp);
	vnode *lowervp = xp != nullptr ? xp->null_lowervp : nullptr;
	if (lowervp != nullptr) {
		// Off the hash first, so that no lookup finds a node being taken apart. This also keeps
		// the hash mutex ahead of the interlock.
		null_hashrem(xp);
		mtx_lock(&vp->v_interlock);
		vp->v_data = nullptr;
		vp->v_bufobj.bo_object = nullptr;
		vp->v_vnlock = &vp->v_lock;
		// The caller's later unlock then releases this lock.
		(void)lockmgr(vp->v_vnlock, LK_EXCLUSIVE | LK_INTERLOCK, &vp->v_interlock,
		    curthread);
		// Gives up the shared lock, under which the caller entered, and the reference handed over
		// to null_nodeget.
		vput(lowervp);
	} else {
		mtx_lock(&vp->v_interlock);
		vp->v_data = nullptr;
		vp->v_bufobj.bo_object = nullptr;
		mtx_unlock(&vp->v_interlock);
	}
	free(xp, M_NULLFSNODE);
	return 0;
}

int
null_getwritemount(void *v)
{
	auto *ap = static_cast<vop_getwritemount_args *>(v);
	vnode *vp = ap->a_vp;
	// The vnode may be reclaimed during the call, so the lower vnode is read under the interlock
	// and held while in use.
	mtx_lock(&vp->v_interlock);
	null_layer_node *xp = VTONULL(vp);
	if (xp != nullptr && xp->null_lowervp != nullptr) {
		vnode *lowervp = xp->null_lowervp;
		mtx_lock(&lowervp->v_interlock);
		mtx_unlock(&vp->v_interlock);
		vholdl(lowervp);
		mtx_unlock(&lowervp->v_interlock);
		(void)VOP_GETWRITEMOUNT(lowervp, ap->a_mpp);
		vdrop(lowervp);
	} else {
		mtx_unlock(&vp->v_interlock);
		*ap->a_mpp = nullptr;
	}
	return 0;
}

int
null_print(void *v)
{
	auto *ap = static_cast<vop_print_args *>(v);
	printf("\tvp=%p, lowervp=%p\n", static_cast<void *>(ap->a_vp),
	    static_cast<void *>(NULLVPTOLOWERVP(ap->a_vp)));
	return 0;
}

} // namespace

// Block mapping and strategy calls are refused instead of bypassed, so buffer I/O has to be done
// on the lower vnode.
vnodeops null_vnodeops = [] {
	vnodeops o{};
	o.vop_bypass = null_bypass;
	o.vop_access = null_access;
	o.vop_bmap = vop_eopnotsupp;
	o.vop_getattr = null_getattr;
	o.vop_getwritemount = null_getwritemount;
	o.vop_inactive = null_inactive;
	o.vop_islocked = null_islocked;
	o.vop_lock = null_lock;
	o.vop_lookup = null_lookup;
	o.vop_open = null_open;
	o.vop_print = null_print;
	o.vop_reclaim = null_reclaim;
	o.vop_rename = null_rename;
	o.vop_setattr = null_setattr;
	o.vop_strategy = vop_eopnotsupp;
	o.vop_unlock = null_unlock;
	return o;
}();

} // namespace kernel
