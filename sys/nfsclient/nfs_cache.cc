// Node handles, the attribute and access caches and directory cookies.

#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_vnops.h"

#include "nfs/nfsm_subs.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfsmount.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mount.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vm/vnode_pager.h"

namespace kernel {

// Keeps what the client remembers about each node, so that repeated questions need not go to the
// server. Decoded attributes pass from nfs_loadattrcache through nfs_attr_apply into the node, and
// nfs_getattrcache hands them out until nfs_attr_lifetime says they are too old. Both sides
// reconcile the server's file size with the node's own size and tell the pager about a regular
// file's size. Directory cookies sit in a linked list of blocks that grows on demand, is emptied
// by invalidation and is freed with the node.
int nfs_access_cache_timeout = 60;
SYSCTL_INT(_vfs_nfs, OID_AUTO, access_cache_timeout, CTLFLAG_RW, &nfs_access_cache_timeout, 0,
    "NFS ACCESS cache timeout");

const uint8_t nfs_nullcookie[NFSX_V3COOKIEVERF] = {};

uint32_t
nfs_hash(const uint8_t *fh, int len)
{
	uint32_t h = 0x2000023u;
	for (int i = 0; i < len; i++) {
		h *= 16777619u;
		h ^= fh[i];
	}
	return h;
}

// Different handles can share a hash, so the length and then the bytes are compared.
int
nfs_vncmpf(vnode *vp, void *key)
{
	auto *k = static_cast<nfs_fhkey *>(key);
	nfsnode *np = VTONFS(vp);
	if (np->fh_len != k->len || bcmp(np->fh, k->fh, size_t(k->len)) != 0)
		return 1;
	return 0;
}

// The old pointer is overwritten without being freed, so the node must not already own an
// out-of-line handle. The allocation may sleep.
void
nfs_node_setfh(nfsnode *np, const uint8_t *fh, int len)
{
	if (len > NFSX_FHMAX)
		np->fh = static_cast<uint8_t *>(malloc(size_t(len), M_NFSBIGFH, M_WAITOK));
	else
		np->fh = np->fh_inline;
	bcopy(fh, np->fh, size_t(len));
	np->fh_len = int16_t(len);
}

void
nfs_node_release(nfsnode *np, vtype type)
{
	if (type == VDIR) {
		nfsdmap *dp = np->silly_or_cookies.cookies;
		while (dp != nullptr) {
			// The link is read before the block holding it is freed.
			nfsdmap *next = dp->ndm_next;
			free(dp, M_NFSDIROFF);
			dp = next;
		}
		np->silly_or_cookies.cookies = nullptr;
	}
	// An inline handle is part of the node itself and must not be passed to free.
	if (np->fh != nullptr && np->fh != np->fh_inline)
		free(np->fh, M_NFSBIGFH);
	np->fh = nullptr;
}

int
nfs_attr_lifetime(const nfsmount *nmp, const nfsnode *np, vtype type, time_t now)
{
	// A tenth of the file's age, clamped to the mount's limits: with limits 3 and 60, a file
	// changed 300 seconds ago gives 30. A modification time in the future gives a negative value
	// and so the minimum.
	int t = (now - np->mtime.tv_sec) / 10;
	int lo = type == VDIR ? nmp->acdir_min : nmp->acreg_min;
	int hi = type == VDIR ? nmp->acdir_max : nmp->acreg_max;
	if ((np->node_flags & NMODIFIED) || t < lo)
		return lo;
	return t < hi ? t : hi;
}

// The locally set times of a special file over the attributes.
static void
nfs_overlay_times(const nfsnode *np, vattr *vaper)
{
	if (!(np->node_flags & NCHG))
		return;
	if (np->node_flags & NACC)
		vaper->va_atime = np->times_or_cookie_verf.atim;
	if (np->node_flags & NUPD)
		vaper->va_mtime = np->times2_or_dir_eof.mtim;
}

void
nfs_attr_apply(vnode *vp, const vattr *decoded, vattr *vaper, bool dontshrink)
{
	nfsnode *np = VTONFS(vp);
	if (vp->v_type != decoded->va_type) {
		vp->v_type = decoded->va_type;
		if (vp->v_type == VFIFO)
			vp->v_op = &nfs_fifoops;
		np->mtime = decoded->va_mtime;
	}
	np->attr = *decoded;
	np->attr_time = time_second;
	if (decoded->va_size != np->size) {
		if (vp->v_type == VREG) {
			if (dontshrink && decoded->va_size < np->size) {
				np->attr.va_size = np->size;
				// A zero time makes the entry look long expired, so the next nfs_getattrcache
				// misses and the size is asked for again.
				np->attr_time = 0;
			} else if ((np->node_flags & NMODIFIED) && decoded->va_size < np->size) {
				// With local modifications the larger local size wins, but the attributes keep
				// their fresh time.
				np->attr.va_size = np->size;
			} else {
				np->size = decoded->va_size;
				np->node_flags |= NSIZECHANGED;
			}
			vnode_pager_setsize(vp, off_t(np->size));
		} else {
			np->size = decoded->va_size;
		}
	}
	if (vaper != nullptr) {
		*vaper = np->attr;
		nfs_overlay_times(np, vaper);
	}
}

int
nfs_loadattrcache(vnode *vp, mbuf **md, caddr_t *dpos, vattr *vaper, bool dontshrink)
{
	nfsmount *nmp = nmp_of(vp);
	// Decoding into a copy leaves the node untouched when the reply is bad.
	vattr decoded = VTONFS(vp)->attr;	// what version 3 does not send stays
	if (int error = nfsm_fattr_decode(md, dpos, nfsm_is_v3(nmp),
	    uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]), &decoded); error != 0)
		return error;
	nfs_attr_apply(vp, &decoded, vaper, dontshrink);
	return 0;
}

int
nfs_getattrcache(vnode *vp, vattr *vaper)
{
	nfsnode *np = VTONFS(vp);
	nfsmount *nmp = nmp_of(vp);
	time_t now = time_second;
	if (now - np->attr_time >= nfs_attr_lifetime(nmp, np, vp->v_type, now)) {
		nfsstats.attrcache_misses++;
		return ENOENT;
	}
	nfsstats.attrcache_hits++;
	if (np->attr.va_size != np->size) {
		if (vp->v_type == VREG) {
			if ((np->node_flags & NMODIFIED) && np->attr.va_size < np->size)
				np->attr.va_size = np->size;
			else
				np->size = np->attr.va_size;
			vnode_pager_setsize(vp, off_t(np->size));
		} else {
			np->size = np->attr.va_size;
		}
	}
	*vaper = np->attr;
	nfs_overlay_times(np, vaper);
	return 0;
}

uint32_t
nfs_access_bits(int mode, vtype type)
{
	uint32_t bits = 0;
	if (mode & VREAD)
		bits |= NFSV3ACCESS_READ;
	// Write access gives 0x0c on a file and 0x1c on a directory, where it also covers deleting
	// entries.
	if (mode & VWRITE)
		bits |= type == VDIR ? NFSV3ACCESS_MODIFY | NFSV3ACCESS_EXTEND | NFSV3ACCESS_DELETE :
		    NFSV3ACCESS_MODIFY | NFSV3ACCESS_EXTEND;
	if (mode & VEXEC)
		bits |= type == VDIR ? NFSV3ACCESS_LOOKUP : NFSV3ACCESS_EXECUTE;
	return bits;
}

bool
nfs_access_cached(const nfsnode *np, uint32_t wanted, uid_t uid, time_t now)
{
	// One user's answer is held at a time. False means only that the cache cannot tell, not that
	// access is denied.
	return now < np->access_time + nfs_access_cache_timeout && np->access_uid == uid &&
	    (np->access_mode & wanted) == wanted;
}

uint8_t *
nfs_getcookie(nfsnode *np, int64_t off, bool add)
{
	// Negative offsets and those below 4096 share the constant null cookie, which callers must not
	// write through.
	if (off < 0)
		return const_cast<uint8_t *>(nfs_nullcookie);
	uint64_t b = uint64_t(off) / 4096;
	if (b == 0)
		return const_cast<uint8_t *>(nfs_nullcookie);
	// Block 0 needs no slot, so offset 12288 is block 3 and lands in slot 2 of the first cookie
	// block.
	uint64_t pos = b - 1;
	nfsdmap **link = &np->silly_or_cookies.cookies;
	nfsdmap *prev = nullptr;
	nfsdmap *dp = *link;
	while (pos >= uint64_t(NFSNUMCOOKIES)) {
		pos -= NFSNUMCOOKIES;
		if (dp == nullptr) {
			if (!add)
				return nullptr;
			dp = static_cast<nfsdmap *>(malloc(sizeof(nfsdmap), M_NFSDIROFF,
			    M_WAITOK | M_ZERO));
			dp->ndm_prev = prev;
			*link = dp;
		} else if (!add && dp->ndm_eocookie < NFSNUMCOOKIES &&
		    uint64_t(dp->ndm_eocookie) <= pos) {
			return nullptr;
		}
		prev = dp;
		link = &dp->ndm_next;
		dp = *link;
	}
	if (dp == nullptr) {
		if (!add)
			return nullptr;
		dp = static_cast<nfsdmap *>(malloc(sizeof(nfsdmap), M_NFSDIROFF, M_WAITOK | M_ZERO));
		dp->ndm_prev = prev;
		*link = dp;
	}
	if (uint64_t(dp->ndm_eocookie) <= pos) {
		if (!add)
			return nullptr;
		// Slots below ndm_eocookie count as known; filling slot 2 raises it to 3.
		dp->ndm_eocookie = int(pos) + 1;
	}
	return dp->ndm_cookies[pos];
}

void
nfs_invaldir_node(nfsnode *np)
{
	np->times2_or_dir_eof.dir_eof = 0;
	bzero(np->times_or_cookie_verf.cookie_verf, NFSX_V3COOKIEVERF);
	// The blocks stay allocated for reuse; a zero count makes lookups that do not add return null.
	for (nfsdmap *dp = np->silly_or_cookies.cookies; dp != nullptr; dp = dp->ndm_next)
		dp->ndm_eocookie = 0;
}

void
nfs_invaldir(vnode *vp)
{
	KASSERT(vp->v_type == VDIR, ("nfs: invaldir not dir"));
	nfs_invaldir_node(VTONFS(vp));
}

} // namespace kernel
