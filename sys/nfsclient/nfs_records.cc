// The client's memory types, zones and statistics.

#include "nfsclient/nfs.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "nfsclient/nfs_v4hooks.h"
#include "sys/sysctl.h"

namespace kernel {

MALLOC_DEFINE(M_NFSREQ, "NFS req", "NFS request header");
MALLOC_DEFINE(M_NFSBIGFH, "NFSV3 bigfh", "NFS version 3 file handle");
MALLOC_DEFINE(M_NFSDIROFF, "NFSV3 diroff", "NFS directory offset data");
MALLOC_DEFINE(M_NFSDIRECTIO, "NFS DirectIO", "NFS Direct IO async write state");
MALLOC_DEFINE(M_NFSHASH, "NFS hash", "NFS hash tables");

struct nfsstats nfsstats;
// Users test the pointers before calling through them; a null request also tells nfs_zones_uninit
// that the zones may go.
struct nfs_v4hooks nfs_v4hooks;

uma_zone_t nfsmount_zone;
uma_zone_t nfsnode_zone;

void
nfs_zones_init()
{
	// nfsmount_zone doubles as the mark that setup is done, so nfs_nget can call this for every
	// new node.
	if (nfsmount_zone != nullptr)
		return;
	nfsmount_zone = uma_zcreate("NFSMOUNT", sizeof(nfsmount), nullptr, nullptr, nullptr,
	    nullptr, int(sizeof(void *)) - 1, 0);
	nfs_nhinit();
}

void
nfs_zones_uninit()
{
	// Version 4 mounts take their nodes from the same zone, so the zones stay while that client's
	// request hook is set.
	if (nfsmount_zone == nullptr || nfs_v4hooks.request != nullptr)
		return;
	nfs_nhuninit();
	uma_zdestroy(nfsmount_zone);
	nfsmount_zone = nullptr;
}

SYSCTL_NODE(_vfs, OID_AUTO, nfs, CTLFLAG_RW, nullptr, "NFS filesystem");
SYSCTL_STRUCT(_vfs_nfs, OID_AUTO, nfsstats, CTLFLAG_RD, &nfsstats, nfsstats,
    "NFS client statistics");

} // namespace kernel
