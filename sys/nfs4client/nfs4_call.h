#pragma once
// One COMPOUND of the version 4 client: the request being built, its
// sending through the mount's RPC client and the start of its reply. The
// request and the reply are freed with the call.

#include "nfs/nfsm_subs.h"
#include "nfs4client/nfs4_rpc.h"
#include "nfs4client/nfs4_subs.h"
#include "nfsclient/nfsmount.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/namei.h"
#include "sys/mount.h"
#include "sys/vnode.h"

namespace kernel {

struct v4call {
	nfs4_compound cp = {};
	mbuf *mreq, *mb;
	caddr_t bpos;
	mbuf *mrep = nullptr, *md = nullptr;
	caddr_t dpos = nullptr;
	bool sent = false;

	explicit v4call(const char *tag) : mreq(nfsm_reqhead(0)), mb(mreq), bpos(mtod<caddr_t>(mreq))
	{
		nfs_v4initcompound(&cp);
		(void)nfsm_v4build_compound_xx(&cp, tag, &mb, &bpos);
	}
	~v4call()
	{
		if (!sent)
			m_freem(mreq);
		m_freem(mrep);
	}
	v4call(const v4call &) = delete;
	v4call &operator=(const v4call &) = delete;

	// Sends the request and reads the reply's tag and result count. Only
	// an RPC error leaves the request ours. A COMPOUND status comes back
	// mapped, the results the server did announce counted for the
	// sequence-id rule.
	[[nodiscard]] int send(nfsmount *nmp, thread *td, ucred *cred)
	{
		(void)nfsm_v4build_finalize_xx(&cp, &mb, &bpos);
		uint32_t status;
		int error = nfs4_request_status(nmp, mreq, NFSV4PROC_COMPOUND, td, cred, &mrep, &md,
		    &dpos, &sent, &status);
		if (status != 0) {
			cp.nfs4c_status = status;
			(void)nfsm_v4dissect_compound_xx(&cp, &md, &dpos);
			return error;
		}
		if (error != 0)
			return error;
		return nfsm_v4dissect_compound_xx(&cp, &md, &dpos);
	}
	// The same for a call on vp: a stale handle purges its names.
	[[nodiscard]] int send(vnode *vp, thread *td, ucred *cred)
	{
		int error = send(nmp_of(vp), td, cred);
		if (error == ESTALE)
			cache_purge(vp);
		return error;
	}
};

} // namespace kernel
