// The vnode side of the FIFO tests: a FIFO vnode on the test root with the
// FIFO operations, and its open.

#include "fifo_vfs.h"
#include "fs/fifofs/fifo.h"
#include "sys/proc.h"
#include "sys/vnode.h"
#include "sys/vnode_if.h"

namespace kernel {

vnode *
fifo_test_vnode(struct mount *mp)
{
	fifo_init(nullptr);
	vnode *vp = nullptr;
	if (getnewvnode("fifo", mp, &fifo_specops, &vp) != 0)
		return nullptr;
	vp->v_type = VFIFO;
	return vp;
}

int
fifo_test_vop_open(vnode *vp, int flags, thread *td, int fd)
{
	(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
	int error = VOP_OPEN(vp, flags, td->td_ucred, td, fd);
	(void)VOP_UNLOCK(vp, 0, td);
	return error;
}

fifo_state *
fifo_test_state(vnode *vp)
{
	return static_cast<fifo_state *>(vp->v_fifoinfo);
}

void fifo_test_vref(vnode *vp) { vref(vp); }
void fifo_test_vrele(vnode *vp) { vrele(vp); }

} // namespace kernel
