#pragma once
// The version 4 file-system type: what its parts and its tests share.

#include "nfs4client/nfs4_prot.h"

namespace kernel {

struct proc;
struct statfs;
struct vnodeops;

extern proc *nfs4_daemonproc;	// the renewal thread "nfs4rd", or null
extern vnodeops nfs4_vnodeops;

// Appends one LOOKUP per component of the path after the first ':' of the
// source name (components split by runs of '/'); with mb null only
// counts. Returns the number of components or a negated error.
int nfs4_path_lookups(const char *source, nfs4_compound *cp, mbuf **mb, caddr_t *bpos);
// The server's limits and lease from the mount's GETATTR.
void nfs4_vfsop_fsinfo(const nfsv4_fattr *fap, nfsmount *nmp);
void nfs4_vfsop_statfs(const nfsv4_fattr *fap, statfs *sbp, struct mount *mp);
// Whether a lease last renewed at last_renewal wants renewing at now
// (seconds; four seconds ahead of its end).
bool nfs4_renewal_due(uint32_t now, uint32_t last_renewal, uint32_t lease_time);

[[nodiscard]] int nfs4_do_setclientid(nfsmount *nmp, ucred *cred);
[[nodiscard]] int nfs4_do_renew(nfsmount *nmp, ucred *cred);

} // namespace kernel
