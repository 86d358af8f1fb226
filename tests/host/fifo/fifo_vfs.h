#pragma once
// The vnode side of the FIFO tests, kept apart from the descriptor and
// host headers.

namespace kernel {

struct fifo_state;
struct mount;
struct thread;
struct vnode;

vnode *fifo_test_vnode(struct mount *mp);
// VOP_OPEN with the vnode locked, for descriptor fd; its error.
int fifo_test_vop_open(vnode *vp, int flags, thread *td, int fd);
fifo_state *fifo_test_state(vnode *vp);
void fifo_test_vref(vnode *vp);
void fifo_test_vrele(vnode *vp);

} // namespace kernel
