// The vnode operations of version 4 nodes. The mount's root node is
// inactivated and reclaimed through the shared node cache; the other
// operations fall to the default vector until the version 4 file
// operations exist.

#include "nfs4client/nfs4_vfsops.h"
#include "nfsclient/nfs_node.h"
#include "sys/vnode.h"

namespace kernel {

vnodeops nfs4_vnodeops = [] {
	vnodeops v{};
	v.vop_default = &default_vnodeops;
	v.vop_lease = vop_null;
	v.vop_inactive = nfs_inactive;
	v.vop_reclaim = nfs_reclaim;
	return v;
}();

} // namespace kernel
