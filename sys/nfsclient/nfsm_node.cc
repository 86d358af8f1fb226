// Handles into calls and attributes out of replies, for a node.

#include "nfsclient/nfsm_node.h"

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_node.h"
#include "sys/mount.h"
#include "sys/errno.h"

namespace kernel {

// Moves file handles and attributes between a client node and the RPC message at the caller's
// cursor. Each reply routine consumes its fields in wire order through md and dpos, so calls must
// follow the reply's layout. Attributes that are kept end in the node's cache through
// nfs_loadattrcache.
int
nfsm_fhtom_xx(vnode *v, bool v3, mbuf **mb, caddr_t *bpos)
{
	nfsnode *np = VTONFS(v);
	return nfsm_fhbytes_tom(np->fh, np->fh_len, v3, mb, bpos);
}

int
nfsm_loadattr_xx(vnode *v, vattr *va, mbuf **md, caddr_t *dpos)
{
	return nfs_loadattrcache(v, md, dpos, va, false);
}

int
nfsm_postop_attr_xx(vnode *v, int *f, mbuf **md, caddr_t *dpos)
{
	*f = 0;
	auto *tl = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
	if (tl == nullptr)
		return EBADRPC;
	if (fxdr_unsigned(tl) == 0)
		return 0;
	if (int error = nfs_loadattrcache(v, md, dpos, nullptr, true); error != 0)
		return error;
	*f = 1;
	return 0;
}

int
nfsm_wcc_data_xx(vnode *v, int *f, mbuf **md, caddr_t *dpos)
{
	int ttretf = 0, ttattrf = 0;
	auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos));
	if (tl == nullptr)
		return EBADRPC;
	if (fxdr_unsigned(tl) != 0) {
		tl = static_cast<uint32_t *>(nfsm_dissect_xx(NFSX_V3WCCATTR, md, dpos));
		if (tl == nullptr)
			return EBADRPC;
		// Compared before the post-operation attributes below reach the node's cache, so the match
		// is against the time held before this reply. Without a pre-operation record ttretf stays
		// 0, which reads as no match.
		if (*f) {
			nfsnode *np = VTONFS(v);
			ttretf = np->mtime.tv_sec == int32_t(fxdr_unsigned(tl + 2)) &&
			    np->mtime.tv_nsec == int32_t(fxdr_unsigned(tl + 3));
		}
	}
	int error = nfsm_postop_attr_xx(v, &ttattrf, md, dpos);
	*f = *f ? ttretf : ttattrf;
	return error;
}

int
nfsm_mtofh_xx(vnode *d, vnode **vpp, bool v3, int *f, mbuf **md, caddr_t *dpos)
{
	*vpp = nullptr;
	// Version 2 carries no presence words, so handle and attributes are both taken as there.
	int present = 1;
	if (v3) {
		auto *tl = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
		if (tl == nullptr)
			return EBADRPC;
		present = fxdr_unsigned(tl) != 0;
	}
	if (present) {
		uint8_t *fh;
		int fhsize;
		if (int error = nfsm_getfh_xx(&fh, &fhsize, v3, md, dpos); error != 0)
			return error;
		nfsnode *np;
		// A later error still leaves this node in *vpp for the caller to release.
		if (int error = nfs_nget(d->v_mount, fh, fhsize, &np); error != 0)
			return error;
		*vpp = NFSTOV(np);
	}
	int attrs = 1;
	if (v3) {
		auto *tl = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
		if (tl == nullptr)
			return EBADRPC;
		attrs = fxdr_unsigned(tl) != 0;
		// Attributes without a handle have no node to go to, but are stepped over so the cursor
		// reaches the next field.
		if (!present && attrs) {
			if (int error = nfsm_adv_xx(NFSX_V3FATTR, md, dpos); error != 0)
				return error;
		} else if (present) {
			present = attrs;
		}
	}
	*f = present;
	if (*vpp != nullptr && attrs)
		return nfs_loadattrcache(*vpp, md, dpos, nullptr, false);
	return 0;
}

} // namespace kernel
