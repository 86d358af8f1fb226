// Procedures not yet served: answered as unavailable.
#include "nfsserver/nfs_srvsubs.h"
namespace kernel {
// Stamps out handlers that clear nd_status and pass the request to nfsrv_noop, whose result they
// return. nfsrv_writegather has a different signature, so it is written by hand and reports
// success with a null reply.
#define NFSRV_PENDING(name) \
	int name(nfsrv_desc *nd, nfsrv_sock *s, thread *td, mbuf **mrq) \
	{ nd->nd_status = 0; return nfsrv_noop(nd, s, td, mrq); }
NFSRV_PENDING(nfsrv_lookup)
NFSRV_PENDING(nfsrv_readlink)
NFSRV_PENDING(nfsrv_read)
NFSRV_PENDING(nfsrv_write)
NFSRV_PENDING(nfsrv_create)
NFSRV_PENDING(nfsrv_mkdir)
NFSRV_PENDING(nfsrv_symlink)
NFSRV_PENDING(nfsrv_mknod)
NFSRV_PENDING(nfsrv_remove)
NFSRV_PENDING(nfsrv_rmdir)
NFSRV_PENDING(nfsrv_rename)
NFSRV_PENDING(nfsrv_link)
NFSRV_PENDING(nfsrv_readdir)
NFSRV_PENDING(nfsrv_readdirplus)
NFSRV_PENDING(nfsrv_commit)
int nfsrv_writegather(nfsrv_desc **, nfsrv_sock *, thread *, mbuf **mrq) { *mrq = nullptr; return 0; }
}
