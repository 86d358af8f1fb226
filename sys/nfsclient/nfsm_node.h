#pragma once
// The reply and request helpers that work on a node: its handle into a
// call, and attributes out of a reply into its cache.

#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct vattr;
struct vnode;

// The node's handle, in the mount's version.
[[nodiscard]] int nfsm_fhtom_xx(vnode *v, bool v3, mbuf **mb, caddr_t *bpos);
// A full attribute record into the node's cache, and a copy when asked.
[[nodiscard]] int nfsm_loadattr_xx(vnode *v, vattr *va, mbuf **md, caddr_t *dpos);
// Version 3 post_op_attr; *f says whether attributes came (cleared on an
// error).
[[nodiscard]] int nfsm_postop_attr_xx(vnode *v, int *f, mbuf **md, caddr_t *dpos);
// Version 3 wcc_data. On entry *f asks for the pre-operation modify time
// to be checked against the node's; on return it says, for such a caller,
// whether it matched, else whether post-operation attributes came.
[[nodiscard]] int nfsm_wcc_data_xx(vnode *v, int *f, mbuf **md, caddr_t *dpos);

// The handle and attributes of a name-creating reply: *vpp gets the node
// (locked, referenced) when a handle came, else stays null; *f says
// whether a handle came (version 3: then whether attributes came too).
[[nodiscard]] int nfsm_mtofh_xx(vnode *d, vnode **vpp, bool v3, int *f, mbuf **md,
    caddr_t *dpos);

} // namespace kernel
