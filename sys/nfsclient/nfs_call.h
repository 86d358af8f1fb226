#pragma once
// One call of the version 2/3 client: the arguments being built, the
// reply being dissected, and the request that joins them. The reply is
// freed with the call.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_socket.h"
#include "nfsclient/nfsm_node.h"
#include "nfsclient/nfsmount.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/mount.h"
#include "sys/vnode.h"

namespace kernel {

struct nfs_call {
	mbuf *mreq;
	mbuf *mb;
	caddr_t bpos;
	mbuf *mrep = nullptr;
	mbuf *md = nullptr;
	caddr_t dpos = nullptr;
	bool v3;
	bool sent = false;

	nfs_call(vnode *vp, int hint)
	    : mreq(nfsm_reqhead(hint)), mb(mreq), bpos(mtod<caddr_t>(mreq)),
	      v3(nfsm_is_v3(nmp_of(vp)))
	{
	}
	~nfs_call()
	{
		if (!sent)
			m_freem(mreq);
		m_freem(mrep);
	}
	nfs_call(const nfs_call &) = delete;
	nfs_call &operator=(const nfs_call &) = delete;

	// Arguments.
	uint32_t *build(int n) { return static_cast<uint32_t *>(nfsm_build_xx(n, &mb, &bpos)); }
	void word(uint32_t v) { txdr_unsigned(build(NFSX_UNSIGNED), v); }
	void hyper(uint64_t v) { txdr_hyper(build(2 * NFSX_UNSIGNED), v); }
	[[nodiscard]] int fh(vnode *vp) { return nfsm_fhtom_xx(vp, v3, &mb, &bpos); }
	[[nodiscard]] int name(const char *s, long len, int max = NFS_MAXNAMLEN)
	{
		return nfsm_strtom_xx(s, int(len), max, &mb, &bpos);
	}

	// Sends the call for vp, counting the procedure. The result is that of
	// nfs_request: on version 3 an NFS status keeps the reply and comes
	// with NFSERR_RETERR set.
	[[nodiscard]] int request(vnode *vp, int proc, thread *td, ucred *cred)
	{
		nfsstats.rpccnt[proc]++;
		sent = true;
		return nfs_request(vp, mreq, proc, td, cred, &mrep, &md, &dpos);
	}

	// Reply.
	const uint8_t *dissect(int n)
	{
		return static_cast<const uint8_t *>(nfsm_dissect_xx(n, &md, &dpos));
	}
	// A word of the reply into *v; EBADRPC when short.
	[[nodiscard]] int get(uint32_t *v)
	{
		const uint8_t *p = dissect(NFSX_UNSIGNED);
		if (p == nullptr)
			return EBADRPC;
		*v = fxdr_unsigned(p);
		return 0;
	}
	[[nodiscard]] int get_hyper(uint64_t *v)
	{
		const uint8_t *p = dissect(2 * NFSX_UNSIGNED);
		if (p == nullptr)
			return EBADRPC;
		*v = fxdr_hyper(p);
		return 0;
	}
	[[nodiscard]] int adv(int n) { return nfsm_adv_xx(n, &md, &dpos); }
	bool has_reply() const { return mrep != nullptr; }
	[[nodiscard]] int postop(vnode *vp, int *f) { return nfsm_postop_attr_xx(vp, f, &md, &dpos); }
	[[nodiscard]] int wcc(vnode *vp, int *f) { return nfsm_wcc_data_xx(vp, f, &md, &dpos); }
	[[nodiscard]] int loadattr(vnode *vp, vattr *va)
	{
		return nfsm_loadattr_xx(vp, va, &md, &dpos);
	}
};

// The NFS status of an error that carries a version 3 reply, as an errno.
inline int nfs_strip(int error) { return error & ~NFSERR_RETERR; }
// A version 3 reply's outcome once its first parse (post-operation
// attributes or consistency data) is done: the call's error, else the
// parse's.
inline int nfs_reply_error(int error, int parse_error)
{
	return error != 0 ? nfs_strip(error) : parse_error;
}

} // namespace kernel
