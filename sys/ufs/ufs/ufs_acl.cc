// POSIX.1e access control lists on UFS: kept whole as system-namespace
// extended attributes of the inode, with the owner, group-owner (or
// mask) and other entries always taken from, or written back to, the
// mode bits, so that a mode change and the list never disagree.

#include "ufs/ufs/ufs_acl.h"

#include "sys/acl.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "vm/uma.h"
#include "sys/vnode.h"
#include "ufs/ufs/ufs_extern.h"

namespace kernel {

namespace {

// Keeps a vnode's access and default lists as fixed-size acl structures in extended attributes. An
// access list read back passes through ufs_sync_acl_from_inode, so the current mode bits override
// what was stored, and one being set is written to the mode by ufs_sync_inode_from_acl. For new
// names, ufs_inherit_acl reads the parent's default list through the vnode get operation and hands
// zone-allocated lists to its caller. Without MNT_ACLS the vnode operations return EOPNOTSUPP,
// while inheritance succeeds with null lists.
constexpr int EXTATTR_NAMESPACE_SYSTEM = 2;
constexpr const char *ACCESS_NAME = "posix1e.acl_access";
constexpr const char *DEFAULT_NAME = "posix1e.acl_default";

bool
acls_on(vnode *vp)
{
	return (vp->v_mount->mnt_flag & MNT_ACLS) != 0;
}

// Reads a stored list; a value of any other size, shorter or longer, is
// refused.
int
read_acl(vnode *vp, const char *name, acl *ap, thread *td)
{
	size_t size = 0;
	// The null buffer asks just for the size, so a longer value is caught rather than read in
	// part. ENOATTR goes back unchanged and the caller treats it as no list stored.
	int error = VOP_GETEXTATTR(vp, EXTATTR_NAMESPACE_SYSTEM, name, nullptr, &size, nullptr, td);
	if (error != 0)
		return error;
	int len = int(sizeof(*ap));
	if (size == sizeof(*ap))
		error = vn_extattr_get(vp, IO_NODELOCKED, EXTATTR_NAMESPACE_SYSTEM, name, &len,
		    reinterpret_cast<char *>(ap), td);
	else
		len = int(size);
	// Catches both a wrong size from the query and a read that came back short.
	if (error == 0 && len != int(sizeof(*ap))) {
		printf("ufs_getacl(): Loaded invalid ACL (%d bytes)\n", len);
		bzero(ap, sizeof(*ap));
		return EPERM;
	}
	return error;
}

} // namespace

int
ufs_sync_acl_from_inode(inode *ip, acl *ap)
{
	// The count may come from disk and bounds the loop below, so it is checked before an entry is
	// touched.
	if (ap->acl_cnt < 0 || ap->acl_cnt > ACL_MAX_ENTRIES) {
		printf("ufs_sync_acl_from_inode(): bad ae_tag\n");
		return EPERM;
	}
	acl_entry *group = nullptr, *mask = nullptr;
	uint16_t mode = ip->i_mode_bits;
	for (int i = 0; i < ap->acl_cnt; i++) {
		acl_entry *e = &ap->acl_entry[i];
		switch (e->ae_tag) {
		case ACL_USER_OBJ:
			e->ae_perm = acl_posix1e_mode_to_perm(ACL_USER_OBJ, mode);
			e->ae_id = ACL_UNDEFINED_ID;
			break;
		case ACL_GROUP_OBJ:
			group = e;
			e->ae_id = ACL_UNDEFINED_ID;
			break;
		case ACL_OTHER:
			e->ae_perm = acl_posix1e_mode_to_perm(ACL_OTHER, mode);
			e->ae_id = ACL_UNDEFINED_ID;
			break;
		case ACL_MASK:
			mask = e;
			e->ae_id = ACL_UNDEFINED_ID;
			break;
		case ACL_USER:
		case ACL_GROUP:
			break;
		default:
			printf("ufs_sync_acl_from_inode(): bad ae_tag\n");
			return EPERM;
		}
	}
	// The choice between group and mask waits for the end of the loop, as either can come first.
	// With a mask, mode 0640 gives the mask read and leaves the group-owner entry as stored;
	// without one, the group-owner entry gets read.
	if (group == nullptr) {
		printf("ufs_sync_acl_from_inode(): no ACL_GROUP_OBJ\n");
		return EPERM;
	}
	(mask != nullptr ? mask : group)->ae_perm = acl_posix1e_mode_to_perm(ACL_GROUP_OBJ, mode);
	return 0;
}

void
ufs_sync_inode_from_acl(const acl *ap, inode *ip)
{
	// 0xfe00 is octal 0177000: mode 0104755 with a list worth 0640 becomes 0104640.
	uint16_t mode = uint16_t((ip->i_mode_bits & 0xfe00) | acl_posix1e_acl_to_mode(ap));
	DIP_set_mode(ip, mode);
}

int
ufs_getacl(void *v)
{
	auto *ap = static_cast<vop_getacl_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	if (!acls_on(vp))
		return EOPNOTSUPP;
	auto *out = static_cast<acl *>(ap->a_aclp);
	bzero(out, sizeof(*out));
	switch (ap->a_type) {
	case ACL_TYPE_ACCESS: {
		int error = read_acl(vp, ACCESS_NAME, out, ap->a_td);
		if (error == ENOATTR) {
			// None stored: the mode's three entries.
			out->acl_cnt = 3;
			out->acl_entry[0] = {ACL_USER_OBJ, ACL_UNDEFINED_ID, 0, 0};
			out->acl_entry[1] = {ACL_GROUP_OBJ, ACL_UNDEFINED_ID, 0, 0};
			out->acl_entry[2] = {ACL_OTHER, ACL_UNDEFINED_ID, 0, 0};
			return ufs_sync_acl_from_inode(ip, out);
		}
		if (error != 0)
			return error;
		return ufs_sync_acl_from_inode(ip, out);
	}
	case ACL_TYPE_DEFAULT: {
		if (vp->v_type != VDIR)
			return EINVAL;
		int error = read_acl(vp, DEFAULT_NAME, out, ap->a_td);
		// A missing default list reads as an empty one; ufs_inherit_acl takes the zero count to
		// mean nothing to inherit.
		if (error == ENOATTR) {
			out->acl_cnt = 0;
			return 0;
		}
		if (error == 0 && (out->acl_cnt < 0 || out->acl_cnt > ACL_MAX_ENTRIES)) {
			printf("ufs_getacl(): Loaded invalid ACL (%d entries)\n", int(out->acl_cnt));
			bzero(out, sizeof(*out));
			return EPERM;
		}
		return error;
	}
	default:
		return EINVAL;
	}
}

int
ufs_setacl(void *v)
{
	auto *ap = static_cast<vop_setacl_args *>(v);
	vnode *vp = ap->a_vp;
	inode *ip = VTOI(vp);
	if (!acls_on(vp))
		return EOPNOTSUPP;
	auto *list = static_cast<acl *>(ap->a_aclp);
	// A null list asks for deletion and is accepted just for a directory's default list. Past this
	// block a null list therefore implies ACL_TYPE_DEFAULT, which the access branches rely on.
	if (list != nullptr) {
		if (int error = VOP_ACLCHECK(vp, ap->a_type, list, ap->a_cred, ap->a_td))
			return error;
	} else {
		if (ap->a_type != ACL_TYPE_DEFAULT)
			return EINVAL;
		if (vp->v_type != VDIR)
			return ENOTDIR;
	}
	if (vp->v_mount->mnt_flag & MNT_RDONLY)
		return EROFS;
	if (ip->i_file_flags & (IMMUTABLE | APPEND))
		return EPERM;
	if (int error = VOP_ACCESS(vp, VADMIN, ap->a_cred, ap->a_td))
		return error;
	int error;
	switch (ap->a_type) {
	case ACL_TYPE_ACCESS:
		error = vn_extattr_set(vp, IO_NODELOCKED, EXTATTR_NAMESPACE_SYSTEM, ACCESS_NAME,
		    int(sizeof(*list)), reinterpret_cast<char *>(list), ap->a_td);
		break;
	case ACL_TYPE_DEFAULT:
		if (list == nullptr) {
			error = vn_extattr_rm(vp, IO_NODELOCKED, EXTATTR_NAMESPACE_SYSTEM, DEFAULT_NAME,
			    ap->a_td);
			// Removing an absent list counts as done. This has to come before the general ENOATTR
			// test below, which would turn it into EOPNOTSUPP.
			if (error == ENOATTR)
				error = 0;
		} else {
			error = vn_extattr_set(vp, IO_NODELOCKED, EXTATTR_NAMESPACE_SYSTEM, DEFAULT_NAME,
			    int(sizeof(*list)), reinterpret_cast<char *>(list), ap->a_td);
		}
		break;
	default:
		error = EINVAL;
		break;
	}
	if (error == ENOATTR)
		error = EOPNOTSUPP;
	if (error != 0)
		return error;
	// The mode follows only once the attribute is stored, so a failed store leaves the mode as it
	// was.
	if (ap->a_type == ACL_TYPE_ACCESS) {
		ufs_sync_inode_from_acl(list, ip);
		ip->i_state |= INF_CHANGE;
	}
	vn_knote(vp, NOTE_ATTRIB);
	return 0;
}

int
ufs_aclcheck(void *v)
{
	auto *ap = static_cast<vop_aclcheck_args *>(v);
	vnode *vp = ap->a_vp;
	if (!acls_on(vp))
		return EOPNOTSUPP;
	switch (ap->a_type) {
	case ACL_TYPE_ACCESS:
		break;
	case ACL_TYPE_DEFAULT:
		if (vp->v_type != VDIR)
			return EINVAL;
		break;
	default:
		return EINVAL;
	}
	return acl_posix1e_check(static_cast<acl *>(ap->a_aclp));
}

int
ufs_inherit_acl(vnode *dvp, uint16_t *mode, acl **accessp, acl **defaultp, thread *td,
    ucred *cred)
{
	*accessp = nullptr;
	if (defaultp != nullptr)
		*defaultp = nullptr;
	if (!acls_on(dvp))
		return 0;
	auto *dacl = static_cast<acl *>(uma_zalloc(acl_zone, M_WAITOK));
	int error = VOP_GETACL(dvp, ACL_TYPE_DEFAULT, dacl, cred, td);
	// Nothing to inherit is success: the outputs stay null and *mode is untouched.
	if (error == EOPNOTSUPP || (error == 0 && dacl->acl_cnt == 0)) {
		uma_zfree(acl_zone, dacl);
		return 0;
	}
	if (error != 0) {
		uma_zfree(acl_zone, dacl);
		return error;
	}
	*mode = acl_posix1e_newfilemode(*mode, dacl);
	// A separate allocation lets the caller free each list on its own; dacl itself leaves through
	// *accessp and is not freed here.
	if (defaultp != nullptr) {
		auto *copy = static_cast<acl *>(uma_zalloc(acl_zone, M_WAITOK));
		*copy = *dacl;
		*defaultp = copy;
	}
	*accessp = dacl;
	return 0;
}

void
ufs_acl_free(acl *ap)
{
	if (ap != nullptr)
		uma_zfree(acl_zone, ap);
}

} // namespace kernel
