#pragma once
// The hook points where opening a file meets verified execution. The
// verified-execution code installs its operations here; while none are
// installed (or its state lacks the active bit) opens are not checked.

#include "sys/types.h"

namespace kernel {

struct vnode;
struct thread;

struct vn_veriexec_ops {
	int *state;		// bit 0x2: active
	int *debug;		// messages above levels 2 and 3
	// The entry of (fsid, fileid), or null; *has_table = 1 when a table
	// exists for the file system.
	void *(*get_inode)(uint32_t fsid, uint32_t fileid, uint8_t *has_table);
	int (*evaluate)(vnode *vp, void *entry, thread *td, uint64_t size, uint8_t *fp);
	int (*cmp)(void *entry, const uint8_t *fp);	// 0 when equal
};
extern vn_veriexec_ops *vn_veriexec;

constexpr int VERIEXEC_STATE_ACTIVE = 0x2;
constexpr int VERIEXEC_FP_MAX = 20;

} // namespace kernel
