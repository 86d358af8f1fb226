#pragma once
// POSIX.1e ACLs on UFS: the vnode operations and the bridges between a
// list and the inode's mode bits.

#include "sys/acl.h"
#include "ufs/ufs/inode.h"

namespace kernel {

int ufs_getacl(void *ap);
int ufs_setacl(void *ap);
int ufs_aclcheck(void *ap);
// Brings the owner, other and mask (or group-owner) entries in line with
// the mode; EPERM, with a message, for a list with an unknown tag or
// without a group-owner entry.
[[nodiscard]] int ufs_sync_acl_from_inode(inode *ip, acl *ap);
// The nine permission bits from the list; type, set-id and sticky bits kept.
void ufs_sync_inode_from_acl(const acl *ap, inode *ip);
// For a new name in dvp: the parent's default ACL, when the mount keeps
// ACLs and the parent has a non-empty one, in *accessp (and a second copy
// in *defaultp when asked, for a directory), with *mode narrowed by it.
// Both are null otherwise. Free them with ufs_acl_free.
[[nodiscard]] int ufs_inherit_acl(vnode *dvp, uint16_t *mode, acl **accessp, acl **defaultp,
    thread *td, ucred *cred);
void ufs_acl_free(acl *ap);

} // namespace kernel
