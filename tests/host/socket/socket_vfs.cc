// The file-system side of the socket tests, kept apart from the
// descriptor headers: memfs as the root, and nodes made by hand.

#include "../vfs/memfs.h"
#include "../vfs/vfs_boot.h"
#include "socket_vfs.h"
#include "sys/mount.h"
#include "sys/vnode.h"
#include "machine/md_shutdown.h"

namespace kernel {

static vop_t *memfs_create_vop;

void
socket_vfs_boot()
{
	vfs_test_boot();
	// memfs makes every created node a regular file; a bound local
	// socket needs a socket node.
	memfs_create_vop = memfs_vnodeops.vop_create;
	memfs_vnodeops.vop_create = [](void *ap) {
		auto *a = static_cast<vop_create_args *>(ap);
		int error = memfs_create_vop(ap);
		if (error == 0 && a->a_vap->va_type == VSOCK) {
			(*a->a_vpp)->v_type = VSOCK;
			memfs_node_of(*a->a_vpp)->type = VSOCK;
		}
		return error;
	};
}

struct mount *
socket_mount_root(thread *td)
{
	return memfs_mount_root(td);
}

u_long
socket_unmount_all()
{
	vfs_unmountall();
	return numvnodes;
}

void
socket_add_plain_file(struct mount *mp, const char *name)
{
	memfs_add(mp, memfs_of(mp)->root, name, VREG);
}

} // namespace kernel
