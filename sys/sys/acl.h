#pragma once
// POSIX.1e access control lists: the record user programs exchange with
// the kernel, the system calls that hand it to a file system's ACL
// operations, and the rules a file system with ACLs decides access by.

#include <cstddef>

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;
struct ucred;
struct vnode;
struct uma_zone;
enum vtype : int;

constexpr int ACL_MAX_ENTRIES = 32;

using acl_tag_t = int32_t;
using acl_perm_t = uint16_t;

enum : acl_tag_t {
	ACL_USER_OBJ = 0x1, ACL_USER = 0x2, ACL_GROUP_OBJ = 0x4, ACL_GROUP = 0x8,
	ACL_MASK = 0x10, ACL_OTHER = 0x20,
};
enum : acl_perm_t { ACL_EXECUTE = 0x1, ACL_WRITE = 0x2, ACL_READ = 0x4 };
constexpr acl_perm_t ACL_PERM_BITS = ACL_EXECUTE | ACL_WRITE | ACL_READ;
constexpr uint32_t ACL_UNDEFINED_ID = 0xFFFFFFFFu;

// The type argument: passed to the file system unchanged.
enum : int { ACL_TYPE_ACCESS = 0, ACL_TYPE_DEFAULT = 1 };

struct acl_entry {
	acl_tag_t ae_tag;
	uint32_t ae_id;
	acl_perm_t ae_perm;
	uint16_t ae_pad;
};
static_assert(sizeof(acl_entry) == 12);
static_assert(offsetof(acl_entry, ae_id) == 4);
static_assert(offsetof(acl_entry, ae_perm) == 8);

struct acl {
	int32_t acl_cnt;
	struct acl_entry acl_entry[ACL_MAX_ENTRIES];
};
static_assert(sizeof(acl) == 388);
static_assert(offsetof(acl, acl_entry) == 4);

// Access bits of the decision beyond those vnode.h names: reading the
// attributes, and the whole set privilege may grant.
constexpr int ACL_VSTAT = 0x2000;
constexpr int ACL_PRIV_ACCESS = 0x71C0;

// The zone of ACL-sized items the file systems take their copies from.
extern uma_zone *acl_zone;
void aclinit(void *);

// The POSIX.1e rules: pure computations on the caller's ACL.
// 0, EACCES or EPERM; privused (may be null) tells whether privilege decided.
[[nodiscard]] int vaccess_acl_posix1e(vtype type, uid_t file_uid, gid_t file_gid,
    const acl *acl, int acc_mode, ucred *cred, int *privused);
acl_perm_t acl_posix1e_mode_to_perm(acl_tag_t tag, uint16_t mode);
acl_entry acl_posix1e_mode_to_entry(acl_tag_t tag, uid_t uid, gid_t gid, uint16_t mode);
uint16_t acl_posix1e_perms_to_mode(const acl_entry *acl_user_obj_entry,
    const acl_entry *acl_group_obj_entry, const acl_entry *acl_other_entry);
uint16_t acl_posix1e_acl_to_mode(const acl *acl);
uint16_t acl_posix1e_newfilemode(uint16_t cmode, const acl *dacl);
// 0 or EINVAL; writes the undefined id into the base entries.
[[nodiscard]] int acl_posix1e_check(acl *acl);

// The vnode routines behind the calls; aclp is a user address.
[[nodiscard]] int vacl_get_acl(thread *td, vnode *vp, int type, user_ptr<acl> aclp);
[[nodiscard]] int vacl_set_acl(thread *td, vnode *vp, int type, user_ptr<const acl> aclp);
[[nodiscard]] int vacl_delete(thread *td, vnode *vp, int type);
[[nodiscard]] int vacl_aclcheck(thread *td, vnode *vp, int type, user_ptr<const acl> aclp);

struct __acl_file_args {
	user_ptr<const char> path;
	int type;
	user_ptr<acl> aclp;
};
struct __acl_fd_args {
	int filedes;
	int type;
	user_ptr<acl> aclp;
};
struct __acl_delete_file_args {
	user_ptr<const char> path;
	int type;
};
struct __acl_delete_fd_args {
	int filedes;
	int type;
};
[[nodiscard]] int __acl_get_file(thread *td, __acl_file_args *uap);
[[nodiscard]] int __acl_get_link(thread *td, __acl_file_args *uap);
[[nodiscard]] int __acl_get_fd(thread *td, __acl_fd_args *uap);
[[nodiscard]] int __acl_set_file(thread *td, __acl_file_args *uap);
[[nodiscard]] int __acl_set_link(thread *td, __acl_file_args *uap);
[[nodiscard]] int __acl_set_fd(thread *td, __acl_fd_args *uap);
[[nodiscard]] int __acl_delete_file(thread *td, __acl_delete_file_args *uap);
[[nodiscard]] int __acl_delete_link(thread *td, __acl_delete_file_args *uap);
[[nodiscard]] int __acl_delete_fd(thread *td, __acl_delete_fd_args *uap);
[[nodiscard]] int __acl_aclcheck_file(thread *td, __acl_file_args *uap);
[[nodiscard]] int __acl_aclcheck_link(thread *td, __acl_file_args *uap);
[[nodiscard]] int __acl_aclcheck_fd(thread *td, __acl_fd_args *uap);

} // namespace kernel
