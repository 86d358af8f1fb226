#pragma once
// A version 4 mount's calls: its one RPC client, connected with the
// mount's settings, carrying every COMPOUND (procedure 1).

#include "rpc/rpcclnt.h"

namespace kernel {

struct nfsmount;
struct nfsreq;
struct vnode;

extern rpc_program nfs_program;

[[nodiscard]] int nfs4_connect(nfsmount *nmp);
void nfs4_disconnect(nfsmount *nmp);
void nfs4_safedisconnect(nfsmount *nmp);
[[nodiscard]] int nfs4_nmcancelreqs(nfsmount *nmp);
// Sends the COMPOUND mrest. On success *mrp is the reply (the caller frees
// it) and *mdp / *dposp stand past the COMPOUND status, and mrest is freed;
// on an RPC error mrest stays the caller's. A non-zero COMPOUND status comes
// back mapped, without a reply.
[[nodiscard]] int nfs4_request_mnt(nfsmount *nmp, mbuf *mrest, int procnum, thread *td,
    ucred *cred, mbuf **mrp, mbuf **mdp, caddr_t *dposp);
// The same, telling whether mrest was consumed (everything but an RPC
// error consumes it, a COMPOUND status included).
[[nodiscard]] int nfs4_request_mnt_consumed(nfsmount *nmp, mbuf *mrest, int procnum,
    thread *td, ucred *cred, mbuf **mrp, mbuf **mdp, caddr_t *dposp, bool *consumed);
[[nodiscard]] int nfs4_request(vnode *vp, mbuf *mrest, int procnum, thread *td, ucred *cred,
    mbuf **mrp, mbuf **mdp, caddr_t *dposp);
[[nodiscard]] int nfs4_sigintr(nfsmount *nmp, nfsreq *rep, thread *td);
int nfs4_nfserr_to_syserr(int status);

} // namespace kernel
