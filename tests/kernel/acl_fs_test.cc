// "selftest=aclfs": the FAT volume on md0 becomes a writable root whose
// vnodes keep POSIX.1e access ACLs in a small table, so that the ACL calls
// of a user program (run by the "uprog" self-test) have a file system that
// stores them, and access decisions on a file with an ACL follow it.

#include "fat_root.h"
#include "selftest.h"
#include "fs/msdosfs/msdosfs.h"
#include "sys/acl.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mount.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

struct stored_acl {
	vnode *vp;
	acl a;
};
stored_acl table[8];
vop_t *fat_access;

stored_acl *
find(vnode *vp)
{
	for (auto &s : table)
		if (s.vp == vp)
			return &s;
	return nullptr;
}

int
fixture_getacl(void *ap)
{
	auto *a = static_cast<vop_getacl_args *>(ap);
	if (a->a_type != ACL_TYPE_ACCESS)
		return EINVAL;
	stored_acl *s = find(a->a_vp);
	if (s == nullptr) {
		// No ACL: the three entries the mode implies.
		vattr va;
		if (int error = VOP_GETATTR(a->a_vp, &va, a->a_cred, a->a_td))
			return error;
		acl *out = static_cast<acl *>(a->a_aclp);
		bzero(out, sizeof(*out));
		out->acl_cnt = 3;
		out->acl_entry[0] = acl_posix1e_mode_to_entry(ACL_USER_OBJ, va.va_uid, va.va_gid, va.va_mode);
		out->acl_entry[1] = acl_posix1e_mode_to_entry(ACL_GROUP_OBJ, va.va_uid, va.va_gid, va.va_mode);
		out->acl_entry[2] = acl_posix1e_mode_to_entry(ACL_OTHER, va.va_uid, va.va_gid, va.va_mode);
		return 0;
	}
	bcopy(&s->a, a->a_aclp, sizeof(acl));
	return 0;
}

int
fixture_aclcheck(void *ap)
{
	auto *a = static_cast<vop_aclcheck_args *>(ap);
	if (a->a_type != ACL_TYPE_ACCESS)
		return EINVAL;
	return acl_posix1e_check(static_cast<acl *>(a->a_aclp));
}

int
fixture_setacl(void *ap)
{
	auto *a = static_cast<vop_setacl_args *>(ap);
	if (a->a_type != ACL_TYPE_ACCESS)
		return EINVAL;
	stored_acl *s = find(a->a_vp);
	if (a->a_aclp == nullptr) {
		if (s != nullptr)
			s->vp = nullptr;
		return 0;
	}
	auto *in = static_cast<acl *>(a->a_aclp);
	if (int error = acl_posix1e_check(in))
		return error;
	if (s == nullptr && (s = find(nullptr)) == nullptr)
		return ENOSPC;
	s->vp = a->a_vp;
	s->a = *in;
	return 0;
}

int
fixture_access(void *ap)
{
	auto *a = static_cast<vop_access_args *>(ap);
	stored_acl *s = find(a->a_vp);
	if (s == nullptr)
		return fat_access(ap);
	vattr va;
	if (int error = VOP_GETATTR(a->a_vp, &va, a->a_cred, a->a_td))
		return error;
	return vaccess_acl_posix1e(va.va_type, va.va_uid, va.va_gid, &s->a, a->a_mode,
	    a->a_cred, nullptr);
}

void
acl_fs_selftest(void *)
{
	if (!selftest_enabled("aclfs"))
		return;
	int error = fat_root_mount(curthread);
	printf("selftest: aclfs root mount %d\n", error);
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	// Files 0644 and directories 0755, so that users other than root
	// reach them and the ACL decides.
	msdosfsmount *pmp = VFSTOMSDOSFS(rootvnode->v_mount);
	pmp->pm_mask = 0644;
	pmp->pm_dirmask = 0755;
	fat_access = msdosfs_vnodeops.vop_access;
	msdosfs_vnodeops.vop_access = fixture_access;
	msdosfs_vnodeops.vop_getacl = fixture_getacl;
	msdosfs_vnodeops.vop_setacl = fixture_setacl;
	msdosfs_vnodeops.vop_aclcheck = fixture_aclcheck;
}
// Before the program runner of "uprog".
SYSINIT(acl_fs_selftest, SI_SUB_RUN_SCHEDULER, SI_ORDER_FIRST, acl_fs_selftest, nullptr);

} // namespace

} // namespace kernel
