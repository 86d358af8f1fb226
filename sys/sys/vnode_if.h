#pragma once
// The vnode operations: one argument record, descriptor and pair of entry
// points (APV: through a given vector; AP: through the first vnode's) per
// operation, and the inline calls that build the record in the caller's
// frame. Generated once from the operation list; edit with care.

#include "sys/types.h"
#include "vm/vm.h"

namespace kernel {

struct vnode; struct vnodeops; struct vnodeop_desc; struct componentname;
struct vattr; struct ucred; struct thread; struct uio; struct knote;
struct buf; struct bufobj; struct mount;

struct vop_islocked_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	thread * a_td;
};
static_assert(sizeof(vop_islocked_args) == 12);
extern vnodeop_desc vop_islocked_desc;
int VOP_ISLOCKED_APV(vnodeops *vop, vop_islocked_args *a);
int VOP_ISLOCKED_AP(vop_islocked_args *a);
int VOP_ISLOCKED(vnode *vp, thread *td);

struct vop_lookup_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode ** a_vpp;
	componentname * a_cnp;
};
static_assert(sizeof(vop_lookup_args) == 16);
extern vnodeop_desc vop_lookup_desc;
int VOP_LOOKUP_APV(vnodeops *vop, vop_lookup_args *a);
int VOP_LOOKUP_AP(vop_lookup_args *a);
int VOP_LOOKUP(vnode *dvp, vnode **vpp, componentname *cnp);

struct vop_cachedlookup_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode ** a_vpp;
	componentname * a_cnp;
};
static_assert(sizeof(vop_cachedlookup_args) == 16);
extern vnodeop_desc vop_cachedlookup_desc;
int VOP_CACHEDLOOKUP_APV(vnodeops *vop, vop_cachedlookup_args *a);
int VOP_CACHEDLOOKUP_AP(vop_cachedlookup_args *a);
int VOP_CACHEDLOOKUP(vnode *dvp, vnode **vpp, componentname *cnp);

struct vop_create_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode ** a_vpp;
	componentname * a_cnp;
	vattr * a_vap;
};
static_assert(sizeof(vop_create_args) == 20);
extern vnodeop_desc vop_create_desc;
int VOP_CREATE_APV(vnodeops *vop, vop_create_args *a);
int VOP_CREATE_AP(vop_create_args *a);
int VOP_CREATE(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap);

struct vop_whiteout_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	componentname * a_cnp;
	int a_flags;
};
static_assert(sizeof(vop_whiteout_args) == 16);
extern vnodeop_desc vop_whiteout_desc;
int VOP_WHITEOUT_APV(vnodeops *vop, vop_whiteout_args *a);
int VOP_WHITEOUT_AP(vop_whiteout_args *a);
int VOP_WHITEOUT(vnode *dvp, componentname *cnp, int flags);

struct vop_mknod_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode ** a_vpp;
	componentname * a_cnp;
	vattr * a_vap;
};
static_assert(sizeof(vop_mknod_args) == 20);
extern vnodeop_desc vop_mknod_desc;
int VOP_MKNOD_APV(vnodeops *vop, vop_mknod_args *a);
int VOP_MKNOD_AP(vop_mknod_args *a);
int VOP_MKNOD(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap);

struct vop_open_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_mode;
	ucred * a_cred;
	thread * a_td;
	int a_fdidx;
};
static_assert(sizeof(vop_open_args) == 24);
extern vnodeop_desc vop_open_desc;
int VOP_OPEN_APV(vnodeops *vop, vop_open_args *a);
int VOP_OPEN_AP(vop_open_args *a);
int VOP_OPEN(vnode *vp, int mode, ucred *cred, thread *td, int fdidx);

struct vop_close_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_fflag;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_close_args) == 20);
extern vnodeop_desc vop_close_desc;
int VOP_CLOSE_APV(vnodeops *vop, vop_close_args *a);
int VOP_CLOSE_AP(vop_close_args *a);
int VOP_CLOSE(vnode *vp, int fflag, ucred *cred, thread *td);

struct vop_access_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_mode;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_access_args) == 20);
extern vnodeop_desc vop_access_desc;
int VOP_ACCESS_APV(vnodeops *vop, vop_access_args *a);
int VOP_ACCESS_AP(vop_access_args *a);
int VOP_ACCESS(vnode *vp, int mode, ucred *cred, thread *td);

struct vop_getattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	vattr * a_vap;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_getattr_args) == 20);
extern vnodeop_desc vop_getattr_desc;
int VOP_GETATTR_APV(vnodeops *vop, vop_getattr_args *a);
int VOP_GETATTR_AP(vop_getattr_args *a);
int VOP_GETATTR(vnode *vp, vattr *vap, ucred *cred, thread *td);

struct vop_setattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	vattr * a_vap;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_setattr_args) == 20);
extern vnodeop_desc vop_setattr_desc;
int VOP_SETATTR_APV(vnodeops *vop, vop_setattr_args *a);
int VOP_SETATTR_AP(vop_setattr_args *a);
int VOP_SETATTR(vnode *vp, vattr *vap, ucred *cred, thread *td);

struct vop_read_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	uio * a_uio;
	int a_ioflag;
	ucred * a_cred;
};
static_assert(sizeof(vop_read_args) == 20);
extern vnodeop_desc vop_read_desc;
int VOP_READ_APV(vnodeops *vop, vop_read_args *a);
int VOP_READ_AP(vop_read_args *a);
int VOP_READ(vnode *vp, uio *uio, int ioflag, ucred *cred);

struct vop_write_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	uio * a_uio;
	int a_ioflag;
	ucred * a_cred;
};
static_assert(sizeof(vop_write_args) == 20);
extern vnodeop_desc vop_write_desc;
int VOP_WRITE_APV(vnodeops *vop, vop_write_args *a);
int VOP_WRITE_AP(vop_write_args *a);
int VOP_WRITE(vnode *vp, uio *uio, int ioflag, ucred *cred);

struct vop_lease_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	thread * a_td;
	ucred * a_cred;
	int a_flag;
};
static_assert(sizeof(vop_lease_args) == 20);
extern vnodeop_desc vop_lease_desc;
int VOP_LEASE_APV(vnodeops *vop, vop_lease_args *a);
int VOP_LEASE_AP(vop_lease_args *a);
int VOP_LEASE(vnode *vp, thread *td, ucred *cred, int flag);

struct vop_ioctl_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	u_long a_command;
	void * a_data;
	int a_fflag;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_ioctl_args) == 28);
extern vnodeop_desc vop_ioctl_desc;
int VOP_IOCTL_APV(vnodeops *vop, vop_ioctl_args *a);
int VOP_IOCTL_AP(vop_ioctl_args *a);
int VOP_IOCTL(vnode *vp, u_long command, void *data, int fflag, ucred *cred, thread *td);

struct vop_poll_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_events;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_poll_args) == 20);
extern vnodeop_desc vop_poll_desc;
int VOP_POLL_APV(vnodeops *vop, vop_poll_args *a);
int VOP_POLL_AP(vop_poll_args *a);
int VOP_POLL(vnode *vp, int events, ucred *cred, thread *td);

struct vop_kqfilter_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	struct knote * a_kn;
};
static_assert(sizeof(vop_kqfilter_args) == 12);
extern vnodeop_desc vop_kqfilter_desc;
int VOP_KQFILTER_APV(vnodeops *vop, vop_kqfilter_args *a);
int VOP_KQFILTER_AP(vop_kqfilter_args *a);
int VOP_KQFILTER(vnode *vp, struct knote *kn);

struct vop_revoke_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_flags;
};
static_assert(sizeof(vop_revoke_args) == 12);
extern vnodeop_desc vop_revoke_desc;
int VOP_REVOKE_APV(vnodeops *vop, vop_revoke_args *a);
int VOP_REVOKE_AP(vop_revoke_args *a);
int VOP_REVOKE(vnode *vp, int flags);

struct vop_fsync_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_waitfor;
	thread * a_td;
};
static_assert(sizeof(vop_fsync_args) == 16);
extern vnodeop_desc vop_fsync_desc;
int VOP_FSYNC_APV(vnodeops *vop, vop_fsync_args *a);
int VOP_FSYNC_AP(vop_fsync_args *a);
int VOP_FSYNC(vnode *vp, int waitfor, thread *td);

struct vop_remove_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode * a_vp;
	componentname * a_cnp;
};
static_assert(sizeof(vop_remove_args) == 16);
extern vnodeop_desc vop_remove_desc;
int VOP_REMOVE_APV(vnodeops *vop, vop_remove_args *a);
int VOP_REMOVE_AP(vop_remove_args *a);
int VOP_REMOVE(vnode *dvp, vnode *vp, componentname *cnp);

struct vop_link_args {
	vnodeop_desc *a_desc;
	vnode * a_tdvp;
	vnode * a_vp;
	componentname * a_cnp;
};
static_assert(sizeof(vop_link_args) == 16);
extern vnodeop_desc vop_link_desc;
int VOP_LINK_APV(vnodeops *vop, vop_link_args *a);
int VOP_LINK_AP(vop_link_args *a);
int VOP_LINK(vnode *tdvp, vnode *vp, componentname *cnp);

struct vop_rename_args {
	vnodeop_desc *a_desc;
	vnode * a_fdvp;
	vnode * a_fvp;
	componentname * a_fcnp;
	vnode * a_tdvp;
	vnode * a_tvp;
	componentname * a_tcnp;
};
static_assert(sizeof(vop_rename_args) == 28);
extern vnodeop_desc vop_rename_desc;
int VOP_RENAME_APV(vnodeops *vop, vop_rename_args *a);
int VOP_RENAME_AP(vop_rename_args *a);
int VOP_RENAME(vnode *fdvp, vnode *fvp, componentname *fcnp, vnode *tdvp, vnode *tvp, componentname *tcnp);

struct vop_mkdir_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode ** a_vpp;
	componentname * a_cnp;
	vattr * a_vap;
};
static_assert(sizeof(vop_mkdir_args) == 20);
extern vnodeop_desc vop_mkdir_desc;
int VOP_MKDIR_APV(vnodeops *vop, vop_mkdir_args *a);
int VOP_MKDIR_AP(vop_mkdir_args *a);
int VOP_MKDIR(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap);

struct vop_rmdir_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode * a_vp;
	componentname * a_cnp;
};
static_assert(sizeof(vop_rmdir_args) == 16);
extern vnodeop_desc vop_rmdir_desc;
int VOP_RMDIR_APV(vnodeops *vop, vop_rmdir_args *a);
int VOP_RMDIR_AP(vop_rmdir_args *a);
int VOP_RMDIR(vnode *dvp, vnode *vp, componentname *cnp);

struct vop_symlink_args {
	vnodeop_desc *a_desc;
	vnode * a_dvp;
	vnode ** a_vpp;
	componentname * a_cnp;
	vattr * a_vap;
	char * a_target;
};
static_assert(sizeof(vop_symlink_args) == 24);
extern vnodeop_desc vop_symlink_desc;
int VOP_SYMLINK_APV(vnodeops *vop, vop_symlink_args *a);
int VOP_SYMLINK_AP(vop_symlink_args *a);
int VOP_SYMLINK(vnode *dvp, vnode **vpp, componentname *cnp, vattr *vap, char *target);

struct vop_readdir_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	uio * a_uio;
	ucred * a_cred;
	int * a_eofflag;
	int * a_ncookies;
	u_long ** a_cookies;
};
static_assert(sizeof(vop_readdir_args) == 28);
extern vnodeop_desc vop_readdir_desc;
int VOP_READDIR_APV(vnodeops *vop, vop_readdir_args *a);
int VOP_READDIR_AP(vop_readdir_args *a);
int VOP_READDIR(vnode *vp, uio *uio, ucred *cred, int *eofflag, int *ncookies, u_long **cookies);

struct vop_readlink_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	uio * a_uio;
	ucred * a_cred;
};
static_assert(sizeof(vop_readlink_args) == 16);
extern vnodeop_desc vop_readlink_desc;
int VOP_READLINK_APV(vnodeops *vop, vop_readlink_args *a);
int VOP_READLINK_AP(vop_readlink_args *a);
int VOP_READLINK(vnode *vp, uio *uio, ucred *cred);

struct vop_inactive_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	thread * a_td;
};
static_assert(sizeof(vop_inactive_args) == 12);
extern vnodeop_desc vop_inactive_desc;
int VOP_INACTIVE_APV(vnodeops *vop, vop_inactive_args *a);
int VOP_INACTIVE_AP(vop_inactive_args *a);
int VOP_INACTIVE(vnode *vp, thread *td);

struct vop_reclaim_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	thread * a_td;
};
static_assert(sizeof(vop_reclaim_args) == 12);
extern vnodeop_desc vop_reclaim_desc;
int VOP_RECLAIM_APV(vnodeops *vop, vop_reclaim_args *a);
int VOP_RECLAIM_AP(vop_reclaim_args *a);
int VOP_RECLAIM(vnode *vp, thread *td);

struct vop_lock_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_flags;
	thread * a_td;
};
static_assert(sizeof(vop_lock_args) == 16);
extern vnodeop_desc vop_lock_desc;
int VOP_LOCK_APV(vnodeops *vop, vop_lock_args *a);
int VOP_LOCK_AP(vop_lock_args *a);
int VOP_LOCK(vnode *vp, int flags, thread *td);

struct vop_unlock_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_flags;
	thread * a_td;
};
static_assert(sizeof(vop_unlock_args) == 16);
extern vnodeop_desc vop_unlock_desc;
int VOP_UNLOCK_APV(vnodeops *vop, vop_unlock_args *a);
int VOP_UNLOCK_AP(vop_unlock_args *a);
int VOP_UNLOCK(vnode *vp, int flags, thread *td);

struct vop_bmap_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int64_t a_bn;
	bufobj ** a_bop;
	int64_t * a_bnp;
	int * a_runp;
	int * a_runb;
};
static_assert(sizeof(vop_bmap_args) == 32);
extern vnodeop_desc vop_bmap_desc;
int VOP_BMAP_APV(vnodeops *vop, vop_bmap_args *a);
int VOP_BMAP_AP(vop_bmap_args *a);
int VOP_BMAP(vnode *vp, int64_t bn, bufobj **bop, int64_t *bnp, int *runp, int *runb);

struct vop_strategy_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	buf * a_bp;
};
static_assert(sizeof(vop_strategy_args) == 12);
extern vnodeop_desc vop_strategy_desc;
int VOP_STRATEGY_APV(vnodeops *vop, vop_strategy_args *a);
int VOP_STRATEGY_AP(vop_strategy_args *a);
int VOP_STRATEGY(vnode *vp, buf *bp);

struct vop_getwritemount_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	struct mount ** a_mpp;
};
static_assert(sizeof(vop_getwritemount_args) == 12);
extern vnodeop_desc vop_getwritemount_desc;
int VOP_GETWRITEMOUNT_APV(vnodeops *vop, vop_getwritemount_args *a);
int VOP_GETWRITEMOUNT_AP(vop_getwritemount_args *a);
int VOP_GETWRITEMOUNT(vnode *vp, struct mount **mpp);

struct vop_print_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
};
static_assert(sizeof(vop_print_args) == 8);
extern vnodeop_desc vop_print_desc;
int VOP_PRINT_APV(vnodeops *vop, vop_print_args *a);
int VOP_PRINT_AP(vop_print_args *a);
int VOP_PRINT(vnode *vp);

struct vop_pathconf_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_name;
	register_t * a_retval;
};
static_assert(sizeof(vop_pathconf_args) == 16);
extern vnodeop_desc vop_pathconf_desc;
int VOP_PATHCONF_APV(vnodeops *vop, vop_pathconf_args *a);
int VOP_PATHCONF_AP(vop_pathconf_args *a);
int VOP_PATHCONF(vnode *vp, int name, register_t *retval);

struct vop_advlock_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	void * a_id;
	int a_op;
	void * a_fl;
	int a_flags;
};
static_assert(sizeof(vop_advlock_args) == 24);
extern vnodeop_desc vop_advlock_desc;
int VOP_ADVLOCK_APV(vnodeops *vop, vop_advlock_args *a);
int VOP_ADVLOCK_AP(vop_advlock_args *a);
int VOP_ADVLOCK(vnode *vp, void *id, int op, void *fl, int flags);

struct vop_reallocblks_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	void * a_buflist;
};
static_assert(sizeof(vop_reallocblks_args) == 12);
extern vnodeop_desc vop_reallocblks_desc;
int VOP_REALLOCBLKS_APV(vnodeops *vop, vop_reallocblks_args *a);
int VOP_REALLOCBLKS_AP(vop_reallocblks_args *a);
int VOP_REALLOCBLKS(vnode *vp, void *buflist);

struct vop_getpages_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	vm_page_t * a_m;
	int a_count;
	int a_reqpage;
	int64_t a_offset;
};
static_assert(sizeof(vop_getpages_args) == 28);
extern vnodeop_desc vop_getpages_desc;
int VOP_GETPAGES_APV(vnodeops *vop, vop_getpages_args *a);
int VOP_GETPAGES_AP(vop_getpages_args *a);
int VOP_GETPAGES(vnode *vp, vm_page_t *m, int count, int reqpage, int64_t offset);

struct vop_putpages_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	vm_page_t * a_m;
	int a_count;
	int a_sync;
	int * a_rtvals;
	int64_t a_offset;
};
static_assert(sizeof(vop_putpages_args) == 32);
extern vnodeop_desc vop_putpages_desc;
int VOP_PUTPAGES_APV(vnodeops *vop, vop_putpages_args *a);
int VOP_PUTPAGES_AP(vop_putpages_args *a);
int VOP_PUTPAGES(vnode *vp, vm_page_t *m, int count, int sync, int *rtvals, int64_t offset);

struct vop_getacl_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_type;
	void * a_aclp;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_getacl_args) == 24);
extern vnodeop_desc vop_getacl_desc;
int VOP_GETACL_APV(vnodeops *vop, vop_getacl_args *a);
int VOP_GETACL_AP(vop_getacl_args *a);
int VOP_GETACL(vnode *vp, int type, void *aclp, ucred *cred, thread *td);

struct vop_setacl_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_type;
	void * a_aclp;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_setacl_args) == 24);
extern vnodeop_desc vop_setacl_desc;
int VOP_SETACL_APV(vnodeops *vop, vop_setacl_args *a);
int VOP_SETACL_AP(vop_setacl_args *a);
int VOP_SETACL(vnode *vp, int type, void *aclp, ucred *cred, thread *td);

struct vop_aclcheck_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_type;
	void * a_aclp;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_aclcheck_args) == 24);
extern vnodeop_desc vop_aclcheck_desc;
int VOP_ACLCHECK_APV(vnodeops *vop, vop_aclcheck_args *a);
int VOP_ACLCHECK_AP(vop_aclcheck_args *a);
int VOP_ACLCHECK(vnode *vp, int type, void *aclp, ucred *cred, thread *td);

struct vop_closeextattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_commit;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_closeextattr_args) == 20);
extern vnodeop_desc vop_closeextattr_desc;
int VOP_CLOSEEXTATTR_APV(vnodeops *vop, vop_closeextattr_args *a);
int VOP_CLOSEEXTATTR_AP(vop_closeextattr_args *a);
int VOP_CLOSEEXTATTR(vnode *vp, int commit, ucred *cred, thread *td);

struct vop_getextattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_attrnamespace;
	const char * a_name;
	uio * a_uio;
	size_t * a_size;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_getextattr_args) == 32);
extern vnodeop_desc vop_getextattr_desc;
int VOP_GETEXTATTR_APV(vnodeops *vop, vop_getextattr_args *a);
int VOP_GETEXTATTR_AP(vop_getextattr_args *a);
int VOP_GETEXTATTR(vnode *vp, int attrnamespace, const char *name, uio *uio, size_t *size, ucred *cred, thread *td);

struct vop_listextattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_attrnamespace;
	uio * a_uio;
	size_t * a_size;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_listextattr_args) == 28);
extern vnodeop_desc vop_listextattr_desc;
int VOP_LISTEXTATTR_APV(vnodeops *vop, vop_listextattr_args *a);
int VOP_LISTEXTATTR_AP(vop_listextattr_args *a);
int VOP_LISTEXTATTR(vnode *vp, int attrnamespace, uio *uio, size_t *size, ucred *cred, thread *td);

struct vop_openextattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_openextattr_args) == 16);
extern vnodeop_desc vop_openextattr_desc;
int VOP_OPENEXTATTR_APV(vnodeops *vop, vop_openextattr_args *a);
int VOP_OPENEXTATTR_AP(vop_openextattr_args *a);
int VOP_OPENEXTATTR(vnode *vp, ucred *cred, thread *td);

struct vop_deleteextattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_attrnamespace;
	const char * a_name;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_deleteextattr_args) == 24);
extern vnodeop_desc vop_deleteextattr_desc;
int VOP_DELETEEXTATTR_APV(vnodeops *vop, vop_deleteextattr_args *a);
int VOP_DELETEEXTATTR_AP(vop_deleteextattr_args *a);
int VOP_DELETEEXTATTR(vnode *vp, int attrnamespace, const char *name, ucred *cred, thread *td);

struct vop_setextattr_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	int a_attrnamespace;
	const char * a_name;
	uio * a_uio;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_setextattr_args) == 28);
extern vnodeop_desc vop_setextattr_desc;
int VOP_SETEXTATTR_APV(vnodeops *vop, vop_setextattr_args *a);
int VOP_SETEXTATTR_AP(vop_setextattr_args *a);
int VOP_SETEXTATTR(vnode *vp, int attrnamespace, const char *name, uio *uio, ucred *cred, thread *td);

struct vop_setlabel_args {
	vnodeop_desc *a_desc;
	vnode * a_vp;
	void * a_label;
	ucred * a_cred;
	thread * a_td;
};
static_assert(sizeof(vop_setlabel_args) == 20);
extern vnodeop_desc vop_setlabel_desc;
int VOP_SETLABEL_APV(vnodeops *vop, vop_setlabel_args *a);
int VOP_SETLABEL_AP(vop_setlabel_args *a);
int VOP_SETLABEL(vnode *vp, void *label, ucred *cred, thread *td);

// Every descriptor, in slot order, ended by null.
extern vnodeop_desc *vfs_op_descs[];

} // namespace kernel
