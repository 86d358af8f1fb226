// The vnode operations' descriptors and entry points. Generated once
// from the operation list in sys/vnode_if.h; edit with care.

#include "sys/vnode.h"
#include "sys/vnode_hooks.h"

namespace kernel {

// Sends each vnode operation to the file system behind the vnode. A VOP_X call packs its arguments
// behind the operation's descriptor and gives them to VOP_X_APV with the v_op table of its first
// vnode; that form follows vop_default until a table has the slot or a bypass, then calls it, with
// hooks around some operations. VOP_X_AP does the same from a ready argument block and is what the
// descriptor's call pointer names. The descriptors tell generic code where vnodes, credential,
// thread and name lie in the block, and vfs_op_descs gathers them for walking.
static const int vop_default_vp_offsets[] = {-1};
// Belongs to no single operation: the call pointer goes to vop_panic and there are no arguments to
// describe. In each descriptor the numbers after the offset list place, in order, the returned
// vnode pointer, the credential, the thread and the component name; -1 means the operation has
// none.
vnodeop_desc vop_default_desc = {"default", 0, reinterpret_cast<vop_t *>(vop_panic),
	vop_default_vp_offsets, -1, -1, -1, -1, nullptr};

// Byte offsets of the vnodes in the argument block, ended by -1. The descriptor pointer fills
// bytes 0 to 3, so the first vnode is at 4. These numbers hold for four-byte pointers and must
// change together with the order of the arguments.
static const int vop_islocked_vp_offsets[] = {4, -1};
// Descriptor at 0, vp at 4, td at 8: hence the 8 in the thread's place.
vnodeop_desc vop_islocked_desc = {"vop_islocked", 0, reinterpret_cast<vop_t *>(VOP_ISLOCKED_AP),
	vop_islocked_vp_offsets, -1, -1, 8, -1, nullptr};
// The walk stops at the first table that has the slot or a bypass, and within one table the slot
// wins. A bypass in a near table therefore hides a specific function farther down the chain. If
// v_op has neither and its vop_default has vop_islocked, one step is made and that function is
// called. The chain must hold one of the two somewhere, because the call goes through the table
// the walk ends on.
int
VOP_ISLOCKED_APV(vnodeops *vop, vop_islocked_args *a)
{
	while (vop != nullptr && vop->vop_islocked == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_islocked != nullptr ? vop->vop_islocked(a) : vop->vop_bypass(a);
	return rc;
}

// For code that already holds an argument block, such as a layer that swaps a_vp for the vnode
// below and passes the block on. The table is read from the vnode now in the block, so the call
// follows the swap.
int
VOP_ISLOCKED_AP(vop_islocked_args *a)
{
	return VOP_ISLOCKED_APV(a->a_vp->v_op, a);
}

// The block lives in this stack frame, so an implementation can't keep its address past the
// return.
int
VOP_ISLOCKED(vnode *vp, thread *td)
{
	vop_islocked_args a{&vop_islocked_desc, vp, td};
	return VOP_ISLOCKED_APV(vp->v_op, &a);
}

// Only dvp is listed, because vpp is where a vnode is returned and not a vnode passed in; its
// offset, 8, has a place of its own in the descriptor.
static const int vop_lookup_vp_offsets[] = {4, -1};
vnodeop_desc vop_lookup_desc = {"vop_lookup", 0, reinterpret_cast<vop_t *>(VOP_LOOKUP_AP),
	vop_lookup_vp_offsets, 8, -1, -1, 12, nullptr};
// The pre hook runs once the table is chosen and before the file system is entered. The post hook
// is given rc and runs after a failed lookup as well, so it has to look at rc itself; the caller
// gets rc unchanged.
int
VOP_LOOKUP_APV(vnodeops *vop, vop_lookup_args *a)
{
	while (vop != nullptr && vop->vop_lookup == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	vop_lookup_pre(a);
	int rc = vop->vop_lookup != nullptr ? vop->vop_lookup(a) : vop->vop_bypass(a);
	vop_lookup_post(a, rc);
	return rc;
}

int
VOP_LOOKUP_AP(vop_lookup_args *a)
{
	return VOP_LOOKUP_APV(a->a_dvp->v_op, a);
}

// The directory's table decides, since the vnode being looked for is not known yet.
int
VOP_LOOKUP(vnode *dvp, vnode **vpp, componentname *cnp)
{
	vop_lookup_args a{&vop_lookup_desc, dvp, vpp, cnp};
	return VOP_LOOKUP_APV(dvp->v_op, &a);
}

static const int vop_cachedlookup_vp_offsets[] = {4, -1};
vnodeop_desc vop_cachedlookup_desc = {"vop_cachedlookup", 0, reinterpret_cast<vop_t *>(VOP_CACHEDLOOKUP_AP),
	vop_cachedlookup_vp_offsets, 8, -1, -1, 12, nullptr};
// Same arguments as the plain lookup but no hooks. A file system that puts the name cache in its
// vop_lookup slot has its real directory search here, reached on a cache miss, so the hooks run
// once for one lookup and not twice.
int
VOP_CACHEDLOOKUP_APV(vnodeops *vop, vop_cachedlookup_args *a)
{
	while (vop != nullptr && vop->vop_cachedlookup == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_cachedlookup != nullptr ? vop->vop_cachedlookup(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_CACHEDLOOKUP_AP(vop_cachedlookup_args *a)
{
	return VOP_CACHEDLOOKUP_APV(a->a_dvp->v_op, a);
}

int
VOP_CACHEDLOOKUP(vnode *dvp, vnode **vpp, componentname *cnp)
{
	vop_cachedlookup_args a{&vop_cachedlookup_desc, dvp, vpp, cnp};
	return VOP_CACHEDLOOKUP_APV(dvp->v_op, &a);
}

static const int vop_create_vp_offsets[] = {4, -1};
vnodeop_desc vop_create_desc = {"vop_create", 0, reinterpret_cast<vop_t *>(VOP_CREATE_AP),
	vop_create_vp_offsets, 8, -1, -1, 12, nullptr};
// There is a post hook but no pre hook. It runs whatever the outcome, and rc tells it whether a
// file was really made.
int
VOP_CREATE_APV(vnodeops *vop, vop_create_args *a)
{
	while (vop != nullptr && vop->vop_create == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_create != nullptr ? vop->vop_create(a) : vop->vop_bypass(a);
	vop_create_post(a, rc);
	return rc;
}

int
VOP_CREATE_AP(vop_create_args *a)
{
	return VOP_CREATE_APV(a->a_dvp->v_op, a);
}

// vn_open_cred calls this with dvp locked and the write admitted, and itself releases dvp
// afterwards. The new vnode comes back through vpp and is used only when the result is 0.
int
VOP_CREATE(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap)
{
	vop_create_args a{&vop_create_desc, dvp, vpp, cnp, vap};
	return VOP_CREATE_APV(dvp->v_op, &a);
}

static const int vop_whiteout_vp_offsets[] = {4, -1};
// No vnode is returned, so the component name moves up to 8, directly behind dvp; flags at 12 has
// no place in the descriptor.
vnodeop_desc vop_whiteout_desc = {"vop_whiteout", 0, reinterpret_cast<vop_t *>(VOP_WHITEOUT_AP),
	vop_whiteout_vp_offsets, -1, -1, -1, 8, nullptr};
int
VOP_WHITEOUT_APV(vnodeops *vop, vop_whiteout_args *a)
{
	while (vop != nullptr && vop->vop_whiteout == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_whiteout != nullptr ? vop->vop_whiteout(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_WHITEOUT_AP(vop_whiteout_args *a)
{
	return VOP_WHITEOUT_APV(a->a_dvp->v_op, a);
}

// The name is given by directory and component alone; no vnode of the entry takes part, so dvp's
// table is the only one that can be used.
int
VOP_WHITEOUT(vnode *dvp, componentname *cnp, int flags)
{
	vop_whiteout_args a{&vop_whiteout_desc, dvp, cnp, flags};
	return VOP_WHITEOUT_APV(dvp->v_op, &a);
}

static const int vop_mknod_vp_offsets[] = {4, -1};
vnodeop_desc vop_mknod_desc = {"vop_mknod", 0, reinterpret_cast<vop_t *>(VOP_MKNOD_AP),
	vop_mknod_vp_offsets, 8, -1, -1, 12, nullptr};
// Built like the create path: the post hook follows every outcome and has to read rc before it
// treats the node as made.
int
VOP_MKNOD_APV(vnodeops *vop, vop_mknod_args *a)
{
	while (vop != nullptr && vop->vop_mknod == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_mknod != nullptr ? vop->vop_mknod(a) : vop->vop_bypass(a);
	vop_mknod_post(a, rc);
	return rc;
}

int
VOP_MKNOD_AP(vop_mknod_args *a)
{
	return VOP_MKNOD_APV(a->a_dvp->v_op, a);
}

// The kind of node to make has to come from vap, as no other argument tells a device from a fifo.
int
VOP_MKNOD(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap)
{
	vop_mknod_args a{&vop_mknod_desc, dvp, vpp, cnp, vap};
	return VOP_MKNOD_APV(dvp->v_op, &a);
}

static const int vop_open_vp_offsets[] = {4, -1};
// The plain integers are not described: mode lies at 8, before cred at 12 and td at 16, and fdidx
// follows at 20.
vnodeop_desc vop_open_desc = {"vop_open", 0, reinterpret_cast<vop_t *>(VOP_OPEN_AP),
	vop_open_vp_offsets, -1, 12, 16, -1, nullptr};
int
VOP_OPEN_APV(vnodeops *vop, vop_open_args *a)
{
	while (vop != nullptr && vop->vop_open == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_open != nullptr ? vop->vop_open(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_OPEN_AP(vop_open_args *a)
{
	return VOP_OPEN_APV(a->a_vp->v_op, a);
}

// The last step of vn_open_cred, after the access tests. The writer is counted only if this
// returns 0, so an implementation sees v_writecount without the opener now coming in.
int
VOP_OPEN(vnode *vp, int mode, ucred *cred, thread *td, int fdidx)
{
	vop_open_args a{&vop_open_desc, vp, mode, cred, td, fdidx};
	return VOP_OPEN_APV(vp->v_op, &a);
}

static const int vop_close_vp_offsets[] = {4, -1};
vnodeop_desc vop_close_desc = {"vop_close", 0, reinterpret_cast<vop_t *>(VOP_CLOSE_AP),
	vop_close_vp_offsets, -1, 12, 16, -1, nullptr};
int
VOP_CLOSE_APV(vnodeops *vop, vop_close_args *a)
{
	while (vop != nullptr && vop->vop_close == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_close != nullptr ? vop->vop_close(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_CLOSE_AP(vop_close_args *a)
{
	return VOP_CLOSE_APV(a->a_vp->v_op, a);
}

// vn_close arrives with the vnode locked exclusively and, for a writer, with v_writecount already
// lowered, so the count an implementation sees leaves the closer out.
int
VOP_CLOSE(vnode *vp, int fflag, ucred *cred, thread *td)
{
	vop_close_args a{&vop_close_desc, vp, fflag, cred, td};
	return VOP_CLOSE_APV(vp->v_op, &a);
}

static const int vop_access_vp_offsets[] = {4, -1};
vnodeop_desc vop_access_desc = {"vop_access", 0, reinterpret_cast<vop_t *>(VOP_ACCESS_AP),
	vop_access_vp_offsets, -1, 12, 16, -1, nullptr};
int
VOP_ACCESS_APV(vnodeops *vop, vop_access_args *a)
{
	while (vop != nullptr && vop->vop_access == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_access != nullptr ? vop->vop_access(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_ACCESS_AP(vop_access_args *a)
{
	return VOP_ACCESS_APV(a->a_vp->v_op, a);
}

// mode carries the VREAD, VWRITE and VAPPEND bits made by vn_open_mode. 0 grants them all; any
// other value is the error the opener gets, so an implementation must not return a mask of granted
// bits.
int
VOP_ACCESS(vnode *vp, int mode, ucred *cred, thread *td)
{
	vop_access_args a{&vop_access_desc, vp, mode, cred, td};
	return VOP_ACCESS_APV(vp->v_op, &a);
}

static const int vop_getattr_vp_offsets[] = {4, -1};
vnodeop_desc vop_getattr_desc = {"vop_getattr", 0, reinterpret_cast<vop_t *>(VOP_GETATTR_AP),
	vop_getattr_vp_offsets, -1, 12, 16, -1, nullptr};
int
VOP_GETATTR_APV(vnodeops *vop, vop_getattr_args *a)
{
	while (vop != nullptr && vop->vop_getattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_getattr != nullptr ? vop->vop_getattr(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_GETATTR_AP(vop_getattr_args *a)
{
	return VOP_GETATTR_APV(a->a_vp->v_op, a);
}

// Callers read vap only after a return of 0. A file system may leave va_fsid at VNOVAL, in which
// case vn_stat takes the device number from the mount.
int
VOP_GETATTR(vnode *vp, vattr *vap, ucred *cred, thread *td)
{
	vop_getattr_args a{&vop_getattr_desc, vp, vap, cred, td};
	return VOP_GETATTR_APV(vp->v_op, &a);
}

static const int vop_setattr_vp_offsets[] = {4, -1};
vnodeop_desc vop_setattr_desc = {"vop_setattr", 0, reinterpret_cast<vop_t *>(VOP_SETATTR_AP),
	vop_setattr_vp_offsets, -1, 12, 16, -1, nullptr};
// Unlike the getattr path this one has a post hook; with rc it can tell a change that was made
// from one that was refused.
int
VOP_SETATTR_APV(vnodeops *vop, vop_setattr_args *a)
{
	while (vop != nullptr && vop->vop_setattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_setattr != nullptr ? vop->vop_setattr(a) : vop->vop_bypass(a);
	vop_setattr_post(a, rc);
	return rc;
}

int
VOP_SETATTR_AP(vop_setattr_args *a)
{
	return VOP_SETATTR_APV(a->a_vp->v_op, a);
}

int
VOP_SETATTR(vnode *vp, vattr *vap, ucred *cred, thread *td)
{
	vop_setattr_args a{&vop_setattr_desc, vp, vap, cred, td};
	return VOP_SETATTR_APV(vp->v_op, &a);
}

static const int vop_read_vp_offsets[] = {4, -1};
// ioflag at 12 comes between uio and cred, which puts cred at 16. The thread's place is -1, since
// the block carries no thread beside the one inside the uio.
vnodeop_desc vop_read_desc = {"vop_read", 0, reinterpret_cast<vop_t *>(VOP_READ_AP),
	vop_read_vp_offsets, -1, 16, -1, -1, nullptr};
int
VOP_READ_APV(vnodeops *vop, vop_read_args *a)
{
	while (vop != nullptr && vop->vop_read == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_read != nullptr ? vop->vop_read(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_READ_AP(vop_read_args *a)
{
	return VOP_READ_APV(a->a_vp->v_op, a);
}

// The result is only an error number. How much was moved shows in uio_resid and how far in
// uio_offset, which vn_read copies to f_offset even after an error.
int
VOP_READ(vnode *vp, uio *uio, int ioflag, ucred *cred)
{
	vop_read_args a{&vop_read_desc, vp, uio, ioflag, cred};
	return VOP_READ_APV(vp->v_op, &a);
}

static const int vop_write_vp_offsets[] = {4, -1};
vnodeop_desc vop_write_desc = {"vop_write", 0, reinterpret_cast<vop_t *>(VOP_WRITE_AP),
	vop_write_vp_offsets, -1, 16, -1, -1, nullptr};
int
VOP_WRITE_APV(vnodeops *vop, vop_write_args *a)
{
	while (vop != nullptr && vop->vop_write == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	// Filled by the pre hook and read by the post hook, so that the latter can set the state
	// before the write against the state after it. It is local to the call, so concurrent writes
	// do not share it.
	write_note wn;
	// A refusal here ends the operation: the file system is not entered and the post hook does not
	// run. The caller can't tell the code from one of the file system's own.
	int perr = vop_write_pre(a, &wn);
	if (perr != 0)
		return perr;
	int rc = vop->vop_write != nullptr ? vop->vop_write(a) : vop->vop_bypass(a);
	vop_write_post(a, &wn, rc);
	return rc;
}

int
VOP_WRITE_AP(vop_write_args *a)
{
	return VOP_WRITE_APV(a->a_vp->v_op, a);
}

// ioflag holds two things: flags such as IO_APPEND and IO_SYNC in the low bits and, from bit 16
// up, the sequential count vn_write adds. A count of 3 arrives as 3 << 16.
int
VOP_WRITE(vnode *vp, uio *uio, int ioflag, ucred *cred)
{
	vop_write_args a{&vop_write_desc, vp, uio, ioflag, cred};
	return VOP_WRITE_APV(vp->v_op, &a);
}

static const int vop_lease_vp_offsets[] = {4, -1};
// Here td comes before cred, so the thread's offset, 8, is smaller than the credential's, 12. The
// descriptor keeps its own order, credential first, whatever the order of the arguments.
vnodeop_desc vop_lease_desc = {"vop_lease", 0, reinterpret_cast<vop_t *>(VOP_LEASE_AP),
	vop_lease_vp_offsets, -1, 12, 8, -1, nullptr};
int
VOP_LEASE_APV(vnodeops *vop, vop_lease_args *a)
{
	while (vop != nullptr && vop->vop_lease == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_lease != nullptr ? vop->vop_lease(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_LEASE_AP(vop_lease_args *a)
{
	return VOP_LEASE_APV(a->a_vp->v_op, a);
}

// The calls in vn_open_cred, vn_read and vn_write discard the result, so an error from here does
// not stop their I/O.
int
VOP_LEASE(vnode *vp, thread *td, ucred *cred, int flag)
{
	vop_lease_args a{&vop_lease_desc, vp, td, cred, flag};
	return VOP_LEASE_APV(vp->v_op, &a);
}

static const int vop_ioctl_vp_offsets[] = {4, -1};
// command at 8, data at 12 and fflag at 16 push cred to 20 and td to 24. This counts u_long as
// four bytes, like the pointers.
vnodeop_desc vop_ioctl_desc = {"vop_ioctl", 0, reinterpret_cast<vop_t *>(VOP_IOCTL_AP),
	vop_ioctl_vp_offsets, -1, 20, 24, -1, nullptr};
int
VOP_IOCTL_APV(vnodeops *vop, vop_ioctl_args *a)
{
	while (vop != nullptr && vop->vop_ioctl == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_ioctl != nullptr ? vop->vop_ioctl(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_IOCTL_AP(vop_ioctl_args *a)
{
	return VOP_IOCTL_APV(a->a_vp->v_op, a);
}

// vn_ioctl calls this without the vnode lock, so an implementation that needs the lock has to take
// it. FIONREAD, FIONBIO and FIOASYNC on a regular file or directory are answered there and do not
// come through that path.
int
VOP_IOCTL(vnode *vp, u_long command, void *data, int fflag, ucred *cred, thread *td)
{
	vop_ioctl_args a{&vop_ioctl_desc, vp, command, data, fflag, cred, td};
	return VOP_IOCTL_APV(vp->v_op, &a);
}

static const int vop_poll_vp_offsets[] = {4, -1};
vnodeop_desc vop_poll_desc = {"vop_poll", 0, reinterpret_cast<vop_t *>(VOP_POLL_AP),
	vop_poll_vp_offsets, -1, 12, 16, -1, nullptr};
int
VOP_POLL_APV(vnodeops *vop, vop_poll_args *a)
{
	while (vop != nullptr && vop->vop_poll == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_poll != nullptr ? vop->vop_poll(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_POLL_AP(vop_poll_args *a)
{
	return VOP_POLL_APV(a->a_vp->v_op, a);
}

// What comes back is a mask of ready events and not an error number, although it takes the same
// route as rc; 0 means nothing is ready.
int
VOP_POLL(vnode *vp, int events, ucred *cred, thread *td)
{
	vop_poll_args a{&vop_poll_desc, vp, events, cred, td};
	return VOP_POLL_APV(vp->v_op, &a);
}

static const int vop_kqfilter_vp_offsets[] = {4, -1};
// The knote at 8 is of a kind the descriptor has no place for, so the vnode is all that generic
// code can find in this block.
vnodeop_desc vop_kqfilter_desc = {"vop_kqfilter", 0, reinterpret_cast<vop_t *>(VOP_KQFILTER_AP),
	vop_kqfilter_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_KQFILTER_APV(vnodeops *vop, vop_kqfilter_args *a)
{
	while (vop != nullptr && vop->vop_kqfilter == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_kqfilter != nullptr ? vop->vop_kqfilter(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_KQFILTER_AP(vop_kqfilter_args *a)
{
	return VOP_KQFILTER_APV(a->a_vp->v_op, a);
}

// vn_kqfilter holds Giant around this call, not the vnode lock.
int
VOP_KQFILTER(vnode *vp, struct knote *kn)
{
	vop_kqfilter_args a{&vop_kqfilter_desc, vp, kn};
	return VOP_KQFILTER_APV(vp->v_op, &a);
}

static const int vop_revoke_vp_offsets[] = {4, -1};
vnodeop_desc vop_revoke_desc = {"vop_revoke", 0, reinterpret_cast<vop_t *>(VOP_REVOKE_AP),
	vop_revoke_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_REVOKE_APV(vnodeops *vop, vop_revoke_args *a)
{
	while (vop != nullptr && vop->vop_revoke == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_revoke != nullptr ? vop->vop_revoke(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_REVOKE_AP(vop_revoke_args *a)
{
	return VOP_REVOKE_APV(a->a_vp->v_op, a);
}

// The block has neither credential nor thread, so any permission test belongs to the caller,
// before this point.
int
VOP_REVOKE(vnode *vp, int flags)
{
	vop_revoke_args a{&vop_revoke_desc, vp, flags};
	return VOP_REVOKE_APV(vp->v_op, &a);
}

static const int vop_fsync_vp_offsets[] = {4, -1};
// waitfor fills 8, which leaves td at 12. No credential is passed.
vnodeop_desc vop_fsync_desc = {"vop_fsync", 0, reinterpret_cast<vop_t *>(VOP_FSYNC_AP),
	vop_fsync_vp_offsets, -1, -1, 12, -1, nullptr};
int
VOP_FSYNC_APV(vnodeops *vop, vop_fsync_args *a)
{
	while (vop != nullptr && vop->vop_fsync == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_fsync != nullptr ? vop->vop_fsync(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_FSYNC_AP(vop_fsync_args *a)
{
	return VOP_FSYNC_APV(a->a_vp->v_op, a);
}

int
VOP_FSYNC(vnode *vp, int waitfor, thread *td)
{
	vop_fsync_args a{&vop_fsync_desc, vp, waitfor, td};
	return VOP_FSYNC_APV(vp->v_op, &a);
}

// Two vnodes are passed in: the directory at 4 and the file to remove at 8. Generic code that
// walks the list visits them in this order.
static const int vop_remove_vp_offsets[] = {4, 8, -1};
vnodeop_desc vop_remove_desc = {"vop_remove", 0, reinterpret_cast<vop_t *>(VOP_REMOVE_AP),
	vop_remove_vp_offsets, -1, -1, -1, 12, nullptr};
// The table was chosen from the directory, and vp is only an argument to it. The post hook still
// gets the whole block, so it can reach both vnodes, and runs after a failure too.
int
VOP_REMOVE_APV(vnodeops *vop, vop_remove_args *a)
{
	while (vop != nullptr && vop->vop_remove == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_remove != nullptr ? vop->vop_remove(a) : vop->vop_bypass(a);
	vop_remove_post(a, rc);
	return rc;
}

int
VOP_REMOVE_AP(vop_remove_args *a)
{
	return VOP_REMOVE_APV(a->a_dvp->v_op, a);
}

// dvp and vp have to belong together: the function found through dvp's table works on vp without
// vp's own v_op being consulted.
int
VOP_REMOVE(vnode *dvp, vnode *vp, componentname *cnp)
{
	vop_remove_args a{&vop_remove_desc, dvp, vp, cnp};
	return VOP_REMOVE_APV(dvp->v_op, &a);
}

static const int vop_link_vp_offsets[] = {4, 8, -1};
vnodeop_desc vop_link_desc = {"vop_link", 0, reinterpret_cast<vop_t *>(VOP_LINK_AP),
	vop_link_vp_offsets, -1, -1, -1, 12, nullptr};
int
VOP_LINK_APV(vnodeops *vop, vop_link_args *a)
{
	while (vop != nullptr && vop->vop_link == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_link != nullptr ? vop->vop_link(a) : vop->vop_bypass(a);
	vop_link_post(a, rc);
	return rc;
}

// a_tdvp and not a_vp: the directory that receives the name picks the file system, as in VOP_LINK.
int
VOP_LINK_AP(vop_link_args *a)
{
	return VOP_LINK_APV(a->a_tdvp->v_op, a);
}

// tdvp is the directory that gets the new name and vp the file that already exists. If vp lives on
// another file system, it is the implementation found through tdvp that has to refuse it.
int
VOP_LINK(vnode *tdvp, vnode *vp, componentname *cnp)
{
	vop_link_args a{&vop_link_desc, tdvp, vp, cnp};
	return VOP_LINK_APV(tdvp->v_op, &a);
}

// The jump from 8 to 16 is the source name: fdvp 4, fvp 8, fcnp 12, tdvp 16, tvp 20 and tcnp 24.
// The names are not vnodes and so are left out.
static const int vop_rename_vp_offsets[] = {4, 8, 16, 20, -1};
// There is place for one component name, and 12 is the source's; the target's name at 24 can't be
// found through the descriptor.
vnodeop_desc vop_rename_desc = {"vop_rename", 0xf, reinterpret_cast<vop_t *>(VOP_RENAME_AP),
	vop_rename_vp_offsets, -1, -1, -1, 12, nullptr};
int
VOP_RENAME_APV(vnodeops *vop, vop_rename_args *a)
{
	while (vop != nullptr && vop->vop_rename == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	// Runs while the vnodes are still as the caller passed them. A rename gives up its references
	// to them, so whatever the post hook needs of them has to be secured here.
	vop_rename_pre(a);
	int rc = vop->vop_rename != nullptr ? vop->vop_rename(a) : vop->vop_bypass(a);
	vop_rename_post(a, rc);
	return rc;
}

int
VOP_RENAME_AP(vop_rename_args *a)
{
	return VOP_RENAME_APV(a->a_fdvp->v_op, a);
}

// The table of the source directory handles the whole rename, so a target on another file system
// is for that implementation to refuse. tvp is null when the target name does not exist yet.
int
VOP_RENAME(vnode *fdvp, vnode *fvp, componentname *fcnp, vnode *tdvp, vnode *tvp, componentname *tcnp)
{
	vop_rename_args a{&vop_rename_desc, fdvp, fvp, fcnp, tdvp, tvp, tcnp};
	return VOP_RENAME_APV(fdvp->v_op, &a);
}

static const int vop_mkdir_vp_offsets[] = {4, -1};
vnodeop_desc vop_mkdir_desc = {"vop_mkdir", 0, reinterpret_cast<vop_t *>(VOP_MKDIR_AP),
	vop_mkdir_vp_offsets, 8, -1, -1, 12, nullptr};
// No pre hook: unlike a rename, the only vnode passed in is the parent directory. The post hook is
// given rc, since it runs for a failed mkdir as well.
int
VOP_MKDIR_APV(vnodeops *vop, vop_mkdir_args *a)
{
	while (vop != nullptr && vop->vop_mkdir == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_mkdir != nullptr ? vop->vop_mkdir(a) : vop->vop_bypass(a);
	vop_mkdir_post(a, rc);
	return rc;
}

int
VOP_MKDIR_AP(vop_mkdir_args *a)
{
	return VOP_MKDIR_APV(a->a_dvp->v_op, a);
}

// The new directory comes back through vpp, and vap supplies its mode; dispatch can use only the
// parent's table, as the child does not exist yet.
int
VOP_MKDIR(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap)
{
	vop_mkdir_args a{&vop_mkdir_desc, dvp, vpp, cnp, vap};
	return VOP_MKDIR_APV(dvp->v_op, &a);
}

// Laid out as for remove: the parent at 4 and the directory to be removed at 8.
static const int vop_rmdir_vp_offsets[] = {4, 8, -1};
vnodeop_desc vop_rmdir_desc = {"vop_rmdir", 0, reinterpret_cast<vop_t *>(VOP_RMDIR_AP),
	vop_rmdir_vp_offsets, -1, -1, -1, 12, nullptr};
// The post hook gets the block with both the parent and the removed directory, and must check rc
// first, because a directory that was not empty is still there.
int
VOP_RMDIR_APV(vnodeops *vop, vop_rmdir_args *a)
{
	while (vop != nullptr && vop->vop_rmdir == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_rmdir != nullptr ? vop->vop_rmdir(a) : vop->vop_bypass(a);
	vop_rmdir_post(a, rc);
	return rc;
}

int
VOP_RMDIR_AP(vop_rmdir_args *a)
{
	return VOP_RMDIR_APV(a->a_dvp->v_op, a);
}

int
VOP_RMDIR(vnode *dvp, vnode *vp, componentname *cnp)
{
	vop_rmdir_args a{&vop_rmdir_desc, dvp, vp, cnp};
	return VOP_RMDIR_APV(dvp->v_op, &a);
}

static const int vop_symlink_vp_offsets[] = {4, -1};
// vap at 16 and target at 20 follow the described part; the target is a bare string, so generic
// code has no way to find it here.
vnodeop_desc vop_symlink_desc = {"vop_symlink", 0, reinterpret_cast<vop_t *>(VOP_SYMLINK_AP),
	vop_symlink_vp_offsets, 8, -1, -1, 12, nullptr};
int
VOP_SYMLINK_APV(vnodeops *vop, vop_symlink_args *a)
{
	while (vop != nullptr && vop->vop_symlink == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_symlink != nullptr ? vop->vop_symlink(a) : vop->vop_bypass(a);
	vop_symlink_post(a, rc);
	return rc;
}

int
VOP_SYMLINK_AP(vop_symlink_args *a)
{
	return VOP_SYMLINK_APV(a->a_dvp->v_op, a);
}

// target is the text the link will hold. It is stored and not looked up here, so a name that leads
// nowhere is a valid argument.
int
VOP_SYMLINK(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap, char *target)
{
	vop_symlink_args a{&vop_symlink_desc, dvp, vpp, cnp, vap, target};
	return VOP_SYMLINK_APV(dvp->v_op, &a);
}

static const int vop_readdir_vp_offsets[] = {4, -1};
// Behind uio at 8 and cred at 12 come three result pointers, which the descriptor does not cover.
vnodeop_desc vop_readdir_desc = {"vop_readdir", 0, reinterpret_cast<vop_t *>(VOP_READDIR_AP),
	vop_readdir_vp_offsets, -1, 12, -1, -1, nullptr};
int
VOP_READDIR_APV(vnodeops *vop, vop_readdir_args *a)
{
	while (vop != nullptr && vop->vop_readdir == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_readdir != nullptr ? vop->vop_readdir(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_READDIR_AP(vop_readdir_args *a)
{
	return VOP_READDIR_APV(a->a_vp->v_op, a);
}

// Entries go out through uio, while eofflag, ncookies and cookies are further results written
// through pointers. The dispatcher passes them on untouched, so a caller that leaves one null
// depends on the implementation to allow it.
int
VOP_READDIR(vnode *vp, uio *uio, ucred *cred, int *eofflag, int *ncookies, u_long **cookies)
{
	vop_readdir_args a{&vop_readdir_desc, vp, uio, cred, eofflag, ncookies, cookies};
	return VOP_READDIR_APV(vp->v_op, &a);
}

static const int vop_readlink_vp_offsets[] = {4, -1};
vnodeop_desc vop_readlink_desc = {"vop_readlink", 0, reinterpret_cast<vop_t *>(VOP_READLINK_AP),
	vop_readlink_vp_offsets, -1, 12, -1, -1, nullptr};
int
VOP_READLINK_APV(vnodeops *vop, vop_readlink_args *a)
{
	while (vop != nullptr && vop->vop_readlink == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_readlink != nullptr ? vop->vop_readlink(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_READLINK_AP(vop_readlink_args *a)
{
	return VOP_READLINK_APV(a->a_vp->v_op, a);
}

// The link text is delivered like file data, so its length is what uio_resid has lost; a link of 9
// bytes read into 1024 leaves 1015. The text has no closing zero byte to go by.
int
VOP_READLINK(vnode *vp, uio *uio, ucred *cred)
{
	vop_readlink_args a{&vop_readlink_desc, vp, uio, cred};
	return VOP_READLINK_APV(vp->v_op, &a);
}

static const int vop_inactive_vp_offsets[] = {4, -1};
vnodeop_desc vop_inactive_desc = {"vop_inactive", 0, reinterpret_cast<vop_t *>(VOP_INACTIVE_AP),
	vop_inactive_vp_offsets, -1, -1, 8, -1, nullptr};
int
VOP_INACTIVE_APV(vnodeops *vop, vop_inactive_args *a)
{
	while (vop != nullptr && vop->vop_inactive == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_inactive != nullptr ? vop->vop_inactive(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_INACTIVE_AP(vop_inactive_args *a)
{
	return VOP_INACTIVE_APV(a->a_vp->v_op, a);
}

// Run when the last use of a vnode ends, for instance from the vput in vn_close. This is why
// vn_close calls vn_finished_write only after vput: an unlinked file may be freed on disk here.
int
VOP_INACTIVE(vnode *vp, thread *td)
{
	vop_inactive_args a{&vop_inactive_desc, vp, td};
	return VOP_INACTIVE_APV(vp->v_op, &a);
}

static const int vop_reclaim_vp_offsets[] = {4, -1};
vnodeop_desc vop_reclaim_desc = {"vop_reclaim", 0, reinterpret_cast<vop_t *>(VOP_RECLAIM_AP),
	vop_reclaim_vp_offsets, -1, -1, 8, -1, nullptr};
int
VOP_RECLAIM_APV(vnodeops *vop, vop_reclaim_args *a)
{
	while (vop != nullptr && vop->vop_reclaim == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_reclaim != nullptr ? vop->vop_reclaim(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_RECLAIM_AP(vop_reclaim_args *a)
{
	return VOP_RECLAIM_APV(a->a_vp->v_op, a);
}

// The file system gives up its private data for the vnode here, which afterwards no longer stands
// for a file. A vnode treated this way is what vn_lock finds marked VI_DOOMED.
int
VOP_RECLAIM(vnode *vp, thread *td)
{
	vop_reclaim_args a{&vop_reclaim_desc, vp, td};
	return VOP_RECLAIM_APV(vp->v_op, &a);
}

static const int vop_lock_vp_offsets[] = {4, -1};
vnodeop_desc vop_lock_desc = {"vop_lock", 0, reinterpret_cast<vop_t *>(VOP_LOCK_AP),
	vop_lock_vp_offsets, -1, -1, 12, -1, nullptr};
// The pre hook sees the vnode before the lock is asked for, and the post hook needs rc to know
// whether it was obtained: with LK_NOWAIT a failure is an ordinary outcome.
int
VOP_LOCK_APV(vnodeops *vop, vop_lock_args *a)
{
	while (vop != nullptr && vop->vop_lock == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	vop_lock_pre(a);
	int rc = vop->vop_lock != nullptr ? vop->vop_lock(a) : vop->vop_bypass(a);
	vop_lock_post(a, rc);
	return rc;
}

int
VOP_LOCK_AP(vop_lock_args *a)
{
	return VOP_LOCK_APV(a->a_vp->v_op, a);
}

// vn_lock is the usual way in. A direct call leaves out its test for a doomed vnode and its retry
// loop, and if flags has LK_INTERLOCK the interlock must already be held.
int
VOP_LOCK(vnode *vp, int flags, thread *td)
{
	vop_lock_args a{&vop_lock_desc, vp, flags, td};
	return VOP_LOCK_APV(vp->v_op, &a);
}

static const int vop_unlock_vp_offsets[] = {4, -1};
vnodeop_desc vop_unlock_desc = {"vop_unlock", 0, reinterpret_cast<vop_t *>(VOP_UNLOCK_AP),
	vop_unlock_vp_offsets, -1, -1, 12, -1, nullptr};
// The two hooks stand on either side of the release: the pre hook still runs under the lock, while
// after a successful unlock another thread may already own the vnode when the post hook runs.
int
VOP_UNLOCK_APV(vnodeops *vop, vop_unlock_args *a)
{
	while (vop != nullptr && vop->vop_unlock == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	vop_unlock_pre(a);
	int rc = vop->vop_unlock != nullptr ? vop->vop_unlock(a) : vop->vop_bypass(a);
	vop_unlock_post(a, rc);
	return rc;
}

int
VOP_UNLOCK_AP(vop_unlock_args *a)
{
	return VOP_UNLOCK_APV(a->a_vp->v_op, a);
}

// Must match a lock this thread took. The calls in vn_read, vn_stat's caller and the others pass
// flags of 0, so the interlock is not involved.
int
VOP_UNLOCK(vnode *vp, int flags, thread *td)
{
	vop_unlock_args a{&vop_unlock_desc, vp, flags, td};
	return VOP_UNLOCK_APV(vp->v_op, &a);
}

static const int vop_bmap_vp_offsets[] = {4, -1};
vnodeop_desc vop_bmap_desc = {"vop_bmap", 0, reinterpret_cast<vop_t *>(VOP_BMAP_AP),
	vop_bmap_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_BMAP_APV(vnodeops *vop, vop_bmap_args *a)
{
	while (vop != nullptr && vop->vop_bmap == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_bmap != nullptr ? vop->vop_bmap(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_BMAP_AP(vop_bmap_args *a)
{
	return VOP_BMAP_APV(a->a_vp->v_op, a);
}

// Maps the file's block bn to a place on the underlying device. The answers go out through bop,
// bnp, runp and runb, the last two telling how many neighbouring blocks after and before it are
// contiguous; the return value is only an error number.
int
VOP_BMAP(vnode *vp, int64_t bn, bufobj **bop, int64_t *bnp, int *runp, int *runb)
{
	vop_bmap_args a{&vop_bmap_desc, vp, bn, bop, bnp, runp, runb};
	return VOP_BMAP_APV(vp->v_op, &a);
}

static const int vop_strategy_vp_offsets[] = {4, -1};
vnodeop_desc vop_strategy_desc = {"vop_strategy", 0, reinterpret_cast<vop_t *>(VOP_STRATEGY_AP),
	vop_strategy_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_STRATEGY_APV(vnodeops *vop, vop_strategy_args *a)
{
	while (vop != nullptr && vop->vop_strategy == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	// A pre hook with no counterpart: the call starts the I/O and may return while it is still
	// going on, so the return marks no end. Completion is signalled through the buffer.
	vop_strategy_pre(a);
	int rc = vop->vop_strategy != nullptr ? vop->vop_strategy(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_STRATEGY_AP(vop_strategy_args *a)
{
	return VOP_STRATEGY_APV(a->a_vp->v_op, a);
}

// The vnode is passed beside the buffer and picks the table alone, so a file system can hand the
// same buffer on to the vnode of its device.
int
VOP_STRATEGY(vnode *vp, buf *bp)
{
	vop_strategy_args a{&vop_strategy_desc, vp, bp};
	return VOP_STRATEGY_APV(vp->v_op, &a);
}

static const int vop_getwritemount_vp_offsets[] = {4, -1};
vnodeop_desc vop_getwritemount_desc = {"vop_getwritemount", 0, reinterpret_cast<vop_t *>(VOP_GETWRITEMOUNT_AP),
	vop_getwritemount_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_GETWRITEMOUNT_APV(vnodeops *vop, vop_getwritemount_args *a)
{
	while (vop != nullptr && vop->vop_getwritemount == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_getwritemount != nullptr ? vop->vop_getwritemount(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_GETWRITEMOUNT_AP(vop_getwritemount_args *a)
{
	return VOP_GETWRITEMOUNT_APV(a->a_vp->v_op, a);
}

// Tells the write admission code which mount a write to vp counts against. A layered file system
// can answer with the mount below it, so *mpp need not equal vp->v_mount.
int
VOP_GETWRITEMOUNT(vnode *vp, mount **mpp)
{
	vop_getwritemount_args a{&vop_getwritemount_desc, vp, mpp};
	return VOP_GETWRITEMOUNT_APV(vp->v_op, &a);
}

static const int vop_print_vp_offsets[] = {4, -1};
vnodeop_desc vop_print_desc = {"vop_print", 0, reinterpret_cast<vop_t *>(VOP_PRINT_AP),
	vop_print_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_PRINT_APV(vnodeops *vop, vop_print_args *a)
{
	while (vop != nullptr && vop->vop_print == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_print != nullptr ? vop->vop_print(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_PRINT_AP(vop_print_args *a)
{
	return VOP_PRINT_APV(a->a_vp->v_op, a);
}

// The smallest block here, only descriptor and vnode: with no lock or thread argument it fits a
// call made while reporting a problem.
int
VOP_PRINT(vnode *vp)
{
	vop_print_args a{&vop_print_desc, vp};
	return VOP_PRINT_APV(vp->v_op, &a);
}

static const int vop_pathconf_vp_offsets[] = {4, -1};
vnodeop_desc vop_pathconf_desc = {"vop_pathconf", 0, reinterpret_cast<vop_t *>(VOP_PATHCONF_AP),
	vop_pathconf_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_PATHCONF_APV(vnodeops *vop, vop_pathconf_args *a)
{
	while (vop != nullptr && vop->vop_pathconf == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_pathconf != nullptr ? vop->vop_pathconf(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_PATHCONF_AP(vop_pathconf_args *a)
{
	return VOP_PATHCONF_APV(a->a_vp->v_op, a);
}

// The value asked for goes out through retval and the return value is only an error number, so the
// two must not be mixed up. fdv_pathconf holds the exclusive vnode lock around the call.
int
VOP_PATHCONF(vnode *vp, int name, register_t *retval)
{
	vop_pathconf_args a{&vop_pathconf_desc, vp, name, retval};
	return VOP_PATHCONF_APV(vp->v_op, &a);
}

static const int vop_advlock_vp_offsets[] = {4, -1};
// The owner at 8, op, fl and flags are left undescribed, so a layer that works from the descriptor
// passes them on without seeing them.
vnodeop_desc vop_advlock_desc = {"vop_advlock", 0, reinterpret_cast<vop_t *>(VOP_ADVLOCK_AP),
	vop_advlock_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_ADVLOCK_APV(vnodeops *vop, vop_advlock_args *a)
{
	while (vop != nullptr && vop->vop_advlock == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_advlock != nullptr ? vop->vop_advlock(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_ADVLOCK_AP(vop_advlock_args *a)
{
	return VOP_ADVLOCK_APV(a->a_vp->v_op, a);
}

// fl is untyped; vn_closefile and fdv_advlock hand in a struct flock. id names the owner and must
// be the same pointer for locking and unlocking: vn_closefile gives fp to release a flock lock.
int
VOP_ADVLOCK(vnode *vp, void *id, int op, void *fl, int flags)
{
	vop_advlock_args a{&vop_advlock_desc, vp, id, op, fl, flags};
	return VOP_ADVLOCK_APV(vp->v_op, &a);
}

static const int vop_reallocblks_vp_offsets[] = {4, -1};
vnodeop_desc vop_reallocblks_desc = {"vop_reallocblks", 0, reinterpret_cast<vop_t *>(VOP_REALLOCBLKS_AP),
	vop_reallocblks_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_REALLOCBLKS_APV(vnodeops *vop, vop_reallocblks_args *a)
{
	while (vop != nullptr && vop->vop_reallocblks == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_reallocblks != nullptr ? vop->vop_reallocblks(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_REALLOCBLKS_AP(vop_reallocblks_args *a)
{
	return VOP_REALLOCBLKS_APV(a->a_vp->v_op, a);
}

// buflist is a bare pointer that is passed through unread, so caller and implementation must agree
// on its type by themselves.
int
VOP_REALLOCBLKS(vnode *vp, void *buflist)
{
	vop_reallocblks_args a{&vop_reallocblks_desc, vp, buflist};
	return VOP_REALLOCBLKS_APV(vp->v_op, &a);
}

static const int vop_getpages_vp_offsets[] = {4, -1};
vnodeop_desc vop_getpages_desc = {"vop_getpages", 0, reinterpret_cast<vop_t *>(VOP_GETPAGES_AP),
	vop_getpages_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_GETPAGES_APV(vnodeops *vop, vop_getpages_args *a)
{
	while (vop != nullptr && vop->vop_getpages == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_getpages != nullptr ? vop->vop_getpages(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_GETPAGES_AP(vop_getpages_args *a)
{
	return VOP_GETPAGES_APV(a->a_vp->v_op, a);
}

// reqpage is the index in m of the page the caller must have; the others are there so that the
// file system can read them along with it. With reqpage 2, m[2] is the one that counts.
int
VOP_GETPAGES(vnode *vp, vm_page_t *m, int count, int reqpage, int64_t offset)
{
	vop_getpages_args a{&vop_getpages_desc, vp, m, count, reqpage, offset};
	return VOP_GETPAGES_APV(vp->v_op, &a);
}

static const int vop_putpages_vp_offsets[] = {4, -1};
vnodeop_desc vop_putpages_desc = {"vop_putpages", 0, reinterpret_cast<vop_t *>(VOP_PUTPAGES_AP),
	vop_putpages_vp_offsets, -1, -1, -1, -1, nullptr};
int
VOP_PUTPAGES_APV(vnodeops *vop, vop_putpages_args *a)
{
	while (vop != nullptr && vop->vop_putpages == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_putpages != nullptr ? vop->vop_putpages(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_PUTPAGES_AP(vop_putpages_args *a)
{
	return VOP_PUTPAGES_APV(a->a_vp->v_op, a);
}

// rtvals takes an outcome for each page, so a partly failed flush can be told from a complete one;
// the single return value can't show that.
int
VOP_PUTPAGES(vnode *vp, vm_page_t *m, int count, int sync, int *rtvals, int64_t offset)
{
	vop_putpages_args a{&vop_putpages_desc, vp, m, count, sync, rtvals, offset};
	return VOP_PUTPAGES_APV(vp->v_op, &a);
}

static const int vop_getacl_vp_offsets[] = {4, -1};
// type at 8 and aclp at 12 come first, so cred is at 16 and td at 20; the set and check operations
// share this layout.
vnodeop_desc vop_getacl_desc = {"vop_getacl", 0, reinterpret_cast<vop_t *>(VOP_GETACL_AP),
	vop_getacl_vp_offsets, -1, 16, 20, -1, nullptr};
int
VOP_GETACL_APV(vnodeops *vop, vop_getacl_args *a)
{
	while (vop != nullptr && vop->vop_getacl == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_getacl != nullptr ? vop->vop_getacl(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_GETACL_AP(vop_getacl_args *a)
{
	return VOP_GETACL_APV(a->a_vp->v_op, a);
}

// aclp is the output buffer here. It is untyped, so the compiler does not notice a wrong
// structure.
int
VOP_GETACL(vnode *vp, int type, void *aclp, ucred *cred, thread *td)
{
	vop_getacl_args a{&vop_getacl_desc, vp, type, aclp, cred, td};
	return VOP_GETACL_APV(vp->v_op, &a);
}

static const int vop_setacl_vp_offsets[] = {4, -1};
vnodeop_desc vop_setacl_desc = {"vop_setacl", 0, reinterpret_cast<vop_t *>(VOP_SETACL_AP),
	vop_setacl_vp_offsets, -1, 16, 20, -1, nullptr};
int
VOP_SETACL_APV(vnodeops *vop, vop_setacl_args *a)
{
	while (vop != nullptr && vop->vop_setacl == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_setacl != nullptr ? vop->vop_setacl(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_SETACL_AP(vop_setacl_args *a)
{
	return VOP_SETACL_APV(a->a_vp->v_op, a);
}

// The same arguments as for the get, but aclp is now input. There is no post hook as there is on
// the setattr path, so an ACL change passes without one.
int
VOP_SETACL(vnode *vp, int type, void *aclp, ucred *cred, thread *td)
{
	vop_setacl_args a{&vop_setacl_desc, vp, type, aclp, cred, td};
	return VOP_SETACL_APV(vp->v_op, &a);
}

static const int vop_aclcheck_vp_offsets[] = {4, -1};
vnodeop_desc vop_aclcheck_desc = {"vop_aclcheck", 0, reinterpret_cast<vop_t *>(VOP_ACLCHECK_AP),
	vop_aclcheck_vp_offsets, -1, 16, 20, -1, nullptr};
int
VOP_ACLCHECK_APV(vnodeops *vop, vop_aclcheck_args *a)
{
	while (vop != nullptr && vop->vop_aclcheck == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_aclcheck != nullptr ? vop->vop_aclcheck(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_ACLCHECK_AP(vop_aclcheck_args *a)
{
	return VOP_ACLCHECK_APV(a->a_vp->v_op, a);
}

// Asks whether an ACL would be acceptable for vp without installing it, so it can come before
// VOP_SETACL; a return of 0 changes nothing on the file.
int
VOP_ACLCHECK(vnode *vp, int type, void *aclp, ucred *cred, thread *td)
{
	vop_aclcheck_args a{&vop_aclcheck_desc, vp, type, aclp, cred, td};
	return VOP_ACLCHECK_APV(vp->v_op, &a);
}

static const int vop_closeextattr_vp_offsets[] = {4, -1};
vnodeop_desc vop_closeextattr_desc = {"vop_closeextattr", 0, reinterpret_cast<vop_t *>(VOP_CLOSEEXTATTR_AP),
	vop_closeextattr_vp_offsets, -1, 12, 16, -1, nullptr};
int
VOP_CLOSEEXTATTR_APV(vnodeops *vop, vop_closeextattr_args *a)
{
	while (vop != nullptr && vop->vop_closeextattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_closeextattr != nullptr ? vop->vop_closeextattr(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_CLOSEEXTATTR_AP(vop_closeextattr_args *a)
{
	return VOP_CLOSEEXTATTR_APV(a->a_vp->v_op, a);
}

// Ends what VOP_OPENEXTATTR began. commit decides whether the attribute changes made in between
// are kept or dropped, so an error path has to close with 0 to undo them.
int
VOP_CLOSEEXTATTR(vnode *vp, int commit, ucred *cred, thread *td)
{
	vop_closeextattr_args a{&vop_closeextattr_desc, vp, commit, cred, td};
	return VOP_CLOSEEXTATTR_APV(vp->v_op, &a);
}

static const int vop_getextattr_vp_offsets[] = {4, -1};
// Four arguments come before the credential: attrnamespace 8, name 12, uio 16 and size 20, hence
// 24 and 28.
vnodeop_desc vop_getextattr_desc = {"vop_getextattr", 0, reinterpret_cast<vop_t *>(VOP_GETEXTATTR_AP),
	vop_getextattr_vp_offsets, -1, 24, 28, -1, nullptr};
int
VOP_GETEXTATTR_APV(vnodeops *vop, vop_getextattr_args *a)
{
	while (vop != nullptr && vop->vop_getextattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_getextattr != nullptr ? vop->vop_getextattr(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_GETEXTATTR_AP(vop_getextattr_args *a)
{
	return VOP_GETEXTATTR_APV(a->a_vp->v_op, a);
}

// vn_extattr_get passes null for both size and cred, so an implementation has to accept that. It
// then finds the length of the value from uio_resid: a buffer of 64 with 50 left means 14 bytes.
int
VOP_GETEXTATTR(vnode *vp, int attrnamespace, const char *name, uio *uio, size_t *size, ucred *cred, thread *td)
{
	vop_getextattr_args a{&vop_getextattr_desc, vp, attrnamespace, name, uio, size, cred, td};
	return VOP_GETEXTATTR_APV(vp->v_op, &a);
}

static const int vop_listextattr_vp_offsets[] = {4, -1};
// Having no attribute name, this block is one pointer shorter than the one for a get, so cred and
// td stand four bytes lower, at 20 and 24.
vnodeop_desc vop_listextattr_desc = {"vop_listextattr", 0, reinterpret_cast<vop_t *>(VOP_LISTEXTATTR_AP),
	vop_listextattr_vp_offsets, -1, 20, 24, -1, nullptr};
int
VOP_LISTEXTATTR_APV(vnodeops *vop, vop_listextattr_args *a)
{
	while (vop != nullptr && vop->vop_listextattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_listextattr != nullptr ? vop->vop_listextattr(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_LISTEXTATTR_AP(vop_listextattr_args *a)
{
	return VOP_LISTEXTATTR_APV(a->a_vp->v_op, a);
}

int
VOP_LISTEXTATTR(vnode *vp, int attrnamespace, uio *uio, size_t *size, ucred *cred, thread *td)
{
	vop_listextattr_args a{&vop_listextattr_desc, vp, attrnamespace, uio, size, cred, td};
	return VOP_LISTEXTATTR_APV(vp->v_op, &a);
}

static const int vop_openextattr_vp_offsets[] = {4, -1};
// No other argument lies between the vnode and the credential, so cred takes 8 and td 12.
vnodeop_desc vop_openextattr_desc = {"vop_openextattr", 0, reinterpret_cast<vop_t *>(VOP_OPENEXTATTR_AP),
	vop_openextattr_vp_offsets, -1, 8, 12, -1, nullptr};
int
VOP_OPENEXTATTR_APV(vnodeops *vop, vop_openextattr_args *a)
{
	while (vop != nullptr && vop->vop_openextattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_openextattr != nullptr ? vop->vop_openextattr(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_OPENEXTATTR_AP(vop_openextattr_args *a)
{
	return VOP_OPENEXTATTR_APV(a->a_vp->v_op, a);
}

// Starts a group of attribute changes which VOP_CLOSEEXTATTR later keeps or drops; each successful
// open needs its close.
int
VOP_OPENEXTATTR(vnode *vp, ucred *cred, thread *td)
{
	vop_openextattr_args a{&vop_openextattr_desc, vp, cred, td};
	return VOP_OPENEXTATTR_APV(vp->v_op, &a);
}

static const int vop_deleteextattr_vp_offsets[] = {4, -1};
vnodeop_desc vop_deleteextattr_desc = {"vop_deleteextattr", 0, reinterpret_cast<vop_t *>(VOP_DELETEEXTATTR_AP),
	vop_deleteextattr_vp_offsets, -1, 16, 20, -1, nullptr};
int
VOP_DELETEEXTATTR_APV(vnodeops *vop, vop_deleteextattr_args *a)
{
	while (vop != nullptr && vop->vop_deleteextattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_deleteextattr != nullptr ? vop->vop_deleteextattr(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_DELETEEXTATTR_AP(vop_deleteextattr_args *a)
{
	return VOP_DELETEEXTATTR_APV(a->a_vp->v_op, a);
}

// A file system that can't do this has to answer EOPNOTSUPP and no other code, because
// vn_extattr_rm turns to VOP_SETEXTATTR on that value only.
int
VOP_DELETEEXTATTR(vnode *vp, int attrnamespace, const char *name, ucred *cred, thread *td)
{
	vop_deleteextattr_args a{&vop_deleteextattr_desc, vp, attrnamespace, name, cred, td};
	return VOP_DELETEEXTATTR_APV(vp->v_op, &a);
}

static const int vop_setextattr_vp_offsets[] = {4, -1};
// As for a get but without size, so cred follows uio at 20 and td is at 24.
vnodeop_desc vop_setextattr_desc = {"vop_setextattr", 0, reinterpret_cast<vop_t *>(VOP_SETEXTATTR_AP),
	vop_setextattr_vp_offsets, -1, 20, 24, -1, nullptr};
int
VOP_SETEXTATTR_APV(vnodeops *vop, vop_setextattr_args *a)
{
	while (vop != nullptr && vop->vop_setextattr == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_setextattr != nullptr ? vop->vop_setextattr(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_SETEXTATTR_AP(vop_setextattr_args *a)
{
	return VOP_SETEXTATTR_APV(a->a_vp->v_op, a);
}

// A null uio asks for the attribute to be removed, as in the fallback of vn_extattr_rm; an
// implementation must test for that before it reads from uio. vn_extattr_set passes a null
// credential.
int
VOP_SETEXTATTR(vnode *vp, int attrnamespace, const char *name, uio *uio, ucred *cred, thread *td)
{
	vop_setextattr_args a{&vop_setextattr_desc, vp, attrnamespace, name, uio, cred, td};
	return VOP_SETEXTATTR_APV(vp->v_op, &a);
}

static const int vop_setlabel_vp_offsets[] = {4, -1};
vnodeop_desc vop_setlabel_desc = {"vop_setlabel", 0, reinterpret_cast<vop_t *>(VOP_SETLABEL_AP),
	vop_setlabel_vp_offsets, -1, 12, 16, -1, nullptr};
int
VOP_SETLABEL_APV(vnodeops *vop, vop_setlabel_args *a)
{
	while (vop != nullptr && vop->vop_setlabel == nullptr && vop->vop_bypass == nullptr)
		vop = vop->vop_default;
	int rc = vop->vop_setlabel != nullptr ? vop->vop_setlabel(a) : vop->vop_bypass(a);
	return rc;
}

int
VOP_SETLABEL_AP(vop_setlabel_args *a)
{
	return VOP_SETLABEL_APV(a->a_vp->v_op, a);
}

// The label is an untyped pointer that the dispatcher hands on unread; cred and td tell the
// implementation on whose behalf the change is made.
int
VOP_SETLABEL(vnode *vp, void *label, ucred *cred, thread *td)
{
	vop_setlabel_args a{&vop_setlabel_desc, vp, label, cred, td};
	return VOP_SETLABEL_APV(vp->v_op, &a);
}

// A walk over the descriptors stops at the null, which must stay last. An operation added above
// needs its entry here too: dispatch through its VOP function would work without one, but code
// that goes by this list would not know of it.
vnodeop_desc *vfs_op_descs[] = {
	&vop_default_desc,
	&vop_islocked_desc,
	&vop_lookup_desc,
	&vop_cachedlookup_desc,
	&vop_create_desc,
	&vop_whiteout_desc,
	&vop_mknod_desc,
	&vop_open_desc,
	&vop_close_desc,
	&vop_access_desc,
	&vop_getattr_desc,
	&vop_setattr_desc,
	&vop_read_desc,
	&vop_write_desc,
	&vop_lease_desc,
	&vop_ioctl_desc,
	&vop_poll_desc,
	&vop_kqfilter_desc,
	&vop_revoke_desc,
	&vop_fsync_desc,
	&vop_remove_desc,
	&vop_link_desc,
	&vop_rename_desc,
	&vop_mkdir_desc,
	&vop_rmdir_desc,
	&vop_symlink_desc,
	&vop_readdir_desc,
	&vop_readlink_desc,
	&vop_inactive_desc,
	&vop_reclaim_desc,
	&vop_lock_desc,
	&vop_unlock_desc,
	&vop_bmap_desc,
	&vop_strategy_desc,
	&vop_getwritemount_desc,
	&vop_print_desc,
	&vop_pathconf_desc,
	&vop_advlock_desc,
	&vop_reallocblks_desc,
	&vop_getpages_desc,
	&vop_putpages_desc,
	&vop_getacl_desc,
	&vop_setacl_desc,
	&vop_aclcheck_desc,
	&vop_closeextattr_desc,
	&vop_getextattr_desc,
	&vop_listextattr_desc,
	&vop_openextattr_desc,
	&vop_deleteextattr_desc,
	&vop_setextattr_desc,
	&vop_setlabel_desc,
	nullptr,
};

} // namespace kernel
