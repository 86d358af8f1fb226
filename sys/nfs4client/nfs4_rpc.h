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
// The same, but a non-zero COMPOUND status keeps the reply, the cursor past
// the status, so that the results up to the failed one can be read; the
// status comes back in *status as well as mapped.
[[nodiscard]] int nfs4_request_status(nfsmount *nmp, mbuf *mrest, int procnum, thread *td,
    ucred *cred, mbuf **mrp, mbuf **mdp, caddr_t *dposp, bool *consumed, uint32_t *status);
[[nodiscard]] int nfs4_request(vnode *vp, mbuf *mrest, int procnum, thread *td, ucred *cred,
    mbuf **mrp, mbuf **mdp, caddr_t *dposp);
// After a call refused for now (the server's grace period, or "delay"):
// whether to send it again, a second later. Hard mounts wait for as long
// as the server asks, unless interrupted; soft mounts give up after
// ten times their retry count.
[[nodiscard]] bool nfs4_try_again(nfsmount *nmp, thread *td, int error, int *tries);
[[nodiscard]] int nfs4_sigintr(nfsmount *nmp, nfsreq *rep, thread *td);
int nfs4_nfserr_to_syserr(int status);

} // namespace kernel
