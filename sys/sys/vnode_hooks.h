#pragma once
// The hooks the vnode operation entry points run around an operation: post
// hooks post event notes when the operation succeeded; the rename pair
// holds the four vnodes across the operation for its notes.

#include "sys/vnode_if.h"

namespace kernel {

struct write_note {
	bool watched;
	uint64_t osize;
	int64_t ooffset;
};

inline void vop_lookup_pre(vop_lookup_args *) {}
inline void vop_lookup_post(vop_lookup_args *, int) {}
inline void vop_lock_pre(vop_lock_args *) {}
inline void vop_lock_post(vop_lock_args *, int) {}
inline void vop_unlock_pre(vop_unlock_args *) {}
inline void vop_unlock_post(vop_unlock_args *, int) {}
inline void vop_strategy_pre(vop_strategy_args *) {}
void vop_create_post(vop_create_args *a, int rc);
void vop_mknod_post(vop_mknod_args *a, int rc);
void vop_symlink_post(vop_symlink_args *a, int rc);
void vop_mkdir_post(vop_mkdir_args *a, int rc);
void vop_remove_post(vop_remove_args *a, int rc);
void vop_rmdir_post(vop_rmdir_args *a, int rc);
void vop_link_post(vop_link_args *a, int rc);
void vop_setattr_post(vop_setattr_args *a, int rc);
void vop_rename_pre(vop_rename_args *a);
void vop_rename_post(vop_rename_args *a, int rc);
[[nodiscard]] int vop_write_pre(vop_write_args *a, write_note *wn);
void vop_write_post(vop_write_args *a, write_note *wn, int rc);

} // namespace kernel
