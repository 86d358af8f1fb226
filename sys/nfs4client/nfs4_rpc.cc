// The glue between a version 4 mount and its RPC client: connecting with
// the mount's settings, sending a COMPOUND and reading its status, and the
// mapping of NFS version 4 statuses to system errors.

#include "nfs4client/nfs4_rpc.h"

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfs4client/nfs4_prot.h"
#include "nfsclient/nfsmount.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "sys/vnode.h"

namespace kernel {

// Requests pass through a chain of wrappers: nfs4_request adds stale-handle cleanup to
// nfs4_request_mnt, which calls nfs4_request_mnt_consumed, which calls nfs4_request_status, where
// the RPC is sent and the reply's first word decoded. That last function keeps an RPC failure
// apart from a COMPOUND status; the wrappers drop the reply when the status is non-zero.
// Connection calls act on the rpc_client embedded in the mount.
rpc_program nfs_program = { NFS4_PROGRAM, NFS4_VERSION, "NFSv4" };

namespace {

// The authentication record of every mount: AUTH_UNIX, never freed.
rpc_auth nfs4_auth_unix = { int32_t(RPCAUTH_UNIX) };

struct err_map {
	int nfs;
	int sys;
};
constexpr err_map nfs4_errtbl[] = {
	{ NFS4ERR_NOTSUPP, EOPNOTSUPP },
	{ NFS4ERR_DENIED, EAGAIN },
	{ NFS4ERR_SYMLINK, ELOOP },
	{ NFS4ERR_BADXDR, EBADRPC },
	{ NFS4ERR_WRONGSEC, EPERM },
};

} // namespace

int
nfs4_nfserr_to_syserr(int status)
{
	// 0 and the statuses that share their errno numbers pass unchanged.
	for (const err_map &e : nfs4_errtbl)
		if (e.nfs == status)
			return e.sys;
	// NFS4ERR_GRACE and NFS4ERR_DELAY have no table entry and come back unchanged, which
	// nfs4_try_again relies on to recognise them.
	return status;
}

int
nfs4_connect(nfsmount *nmp)
{
	int flags = 0;
	if (nmp->flags & NFSMNT_SOFT)
		flags |= RPCCLNT_SOFT;
	if (nmp->flags & NFSMNT_INT)
		flags |= RPCCLNT_INT;
	if (nmp->flags & NFSMNT_NOCONN)
		flags |= RPCCLNT_NOCONN;
	if (nmp->flags & NFSMNT_DUMBTIMR)
		flags |= RPCCLNT_DUMBTIMR;
	rpcclnt *rpc = &nmp->rpc_client;
	// One receive size covers READ and READDIR replies, so the larger wins: 8192 and 4096 give
	// 8192.
	int rsize = nmp->rsize > nmp->readdir_size ? nmp->rsize : nmp->readdir_size;
	int error = rpcclnt_setup(rpc, &nfs_program, nmp->server_addr, nmp->sock_type,
	    nmp->sock_proto, &nfs4_auth_unix, rsize, nmp->wsize, flags);
	rpc->dead_thresh = nmp->dead_thresh;
	rpc->timeo = nmp->timeo;
	rpc->retry = nmp->retry;
	if (error == 0)
		error = rpcclnt_connect(rpc, curthread);
	return error;
}

void
nfs4_disconnect(nfsmount *nmp)
{
	rpcclnt_disconnect(&nmp->rpc_client);
}

void
nfs4_safedisconnect(nfsmount *nmp)
{
	rpcclnt_safedisconnect(&nmp->rpc_client);
}

int
nfs4_nmcancelreqs(nfsmount *nmp)
{
	return rpcclnt_cancelreqs(&nmp->rpc_client);
}

int
nfs4_request_mnt(nfsmount *nmp, mbuf *mrest, int procnum, thread *td, ucred *cred,
    mbuf **mrp, mbuf **mdp, caddr_t *dposp)
{
	bool consumed;
	return nfs4_request_mnt_consumed(nmp, mrest, procnum, td, cred, mrp, mdp, dposp,
	    &consumed);
}

int
nfs4_request_mnt_consumed(nfsmount *nmp, mbuf *mrest, int procnum, thread *td, ucred *cred,
    mbuf **mrp, mbuf **mdp, caddr_t *dposp, bool *consumed)
{
	uint32_t status;
	int error = nfs4_request_status(nmp, mrest, procnum, td, cred, mrp, mdp, dposp, consumed,
	    &status);
	// After an RPC or decoding failure status is 0 and *mrp already null, so only a COMPOUND
	// status leaves a reply to free. *dposp then still points into the freed chain and must not be
	// used.
	if (status != 0) {
		m_freem(*mrp);
		*mrp = nullptr;
		*mdp = nullptr;
	}
	return error;
}

int
nfs4_request_status(nfsmount *nmp, mbuf *mrest, int procnum, thread *td, ucred *cred,
    mbuf **mrp, mbuf **mdp, caddr_t *dposp, bool *consumed, uint32_t *statusp)
{
	*consumed = false;
	*statusp = 0;
	*mrp = nullptr;
	*mdp = nullptr;
	rpcreply reply = {};
	int error = rpcclnt_request(&nmp->rpc_client, mrest, procnum, td, cred, &reply);
	if (error != 0) {
		m_freem(reply.mrep);
		return nfs4_nfserr_to_syserr(error);
	}
	// The request is spent from here on: even the EBADRPC returns below leave *consumed true, so
	// the caller must not free mrest again.
	m_freem(mrest);
	*consumed = true;
	mbuf *md = reply.result_pos.md;
	caddr_t dpos = reply.result_pos.dpos;
	// Reading the status advances md and dpos, so the cursor handed back stands at the word after
	// it.
	auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx(NFSX_UNSIGNED, &md, &dpos));
	if (tl == nullptr) {
		m_freem(reply.mrep);
		return EBADRPC;
	}
	uint32_t status = fxdr_unsigned(tl);
	// A status too large for an errno is no status of the protocol.
	if (status > 0x7fffffffu) {
		m_freem(reply.mrep);
		return EBADRPC;
	}
	*statusp = status;
	*mrp = reply.mrep;
	*mdp = md;
	*dposp = dpos;
	return status != 0 ? nfs4_nfserr_to_syserr(int(status)) : 0;
}

int
nfs4_request(vnode *vp, mbuf *mrest, int procnum, thread *td, ucred *cred, mbuf **mrp,
    mbuf **mdp, caddr_t *dposp)
{
	nfsmount *nmp = nmp_of(vp);
	int error = nfs4_request_mnt(nmp, mrest, procnum, td, cred, mrp, mdp, dposp);
	// Names cached for a stale vnode would keep leading to it, so they are dropped and the next
	// lookup asks the server.
	if (error == ESTALE)
		cache_purge(vp);
	return error;
}

// The caller owns tries and starts it at 0: with a retry of 3, a soft mount gets at most 30 true
// answers and the 31st call returns false. Hard mounts leave the counter untouched.
bool
nfs4_try_again(nfsmount *nmp, thread *td, int error, int *tries)
{
	if (error != NFS4ERR_GRACE && error != NFS4ERR_DELAY)
		return false;
	// A soft mount gives up as it does on a silent server.
	if ((nmp->flags & NFSMNT_SOFT) && ++*tries > (nmp->retry > 0 ? nmp->retry : 1) * 10)
		return false;
	static int chan;
	// Nothing wakes chan, so the sleep lasts its full second unless PCATCH lets a signal end it;
	// the check after it decides whether the caller goes on.
	int pri = PSOCK | ((nmp->flags & NFSMNT_INT) ? PCATCH : 0);
	(void)tsleep(&chan, pri, "nfs4gr", hz);
	return nfs4_sigintr(nmp, nullptr, td) == 0;
}

int
nfs4_sigintr(nfsmount *nmp, nfsreq *rep, thread *td)
{
	if (rep != nullptr) {
		printf("nfs_sigintr: attempting to use nfsreq != NULL\n");
		return EINTR;
	}
	return rpcclnt_sigintr(&nmp->rpc_client, nullptr, td);
}

} // namespace kernel
