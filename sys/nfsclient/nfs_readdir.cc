// Directory reading: READDIR and READDIRPLUS fill 4096-byte blocks with
// the system's own directory records, packed so that none crosses a
// 512-byte boundary, and remember the server's cookie at which each block
// starts. READDIRPLUS also primes the node and name caches.

#include "nfsclient/nfs_vnops.h"

#include "nfs/nfs_types.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_call.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfsnode.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

nfsmount *
nmp_of(vnode *vp)
{
	return static_cast<nfsmount *>(vp->v_mount->mnt_data);
}

// Writes records into one kernel iovec and keeps them inside their
// 512-byte sub-blocks.
struct dir_filler {
	uio *uiop;
	char *last = nullptr;	// the previous record, to be widened
	int blksiz = 0;		// bytes used of the current sub-block

	// Pads the previous record to the sub-block boundary.
	void pad_last()
	{
		if (last != nullptr && blksiz > 0) {
			int gap = NFS_DIRBLKSIZ - blksiz;
			auto *d = reinterpret_cast<dirent *>(last);
			d->d_reclen = uint16_t(d->d_reclen + gap);
			uiop->uio_iov->iov_base = static_cast<char *>(uiop->uio_iov->iov_base) + gap;
			uiop->uio_iov->iov_len -= size_t(gap);
			uiop->uio_resid -= gap;
			uiop->uio_offset += gap;
			blksiz = 0;
		}
	}
	// Room for a record of reclen: false when the buffer is full.
	bool room(int reclen)
	{
		if (blksiz + reclen > NFS_DIRBLKSIZ)
			pad_last();
		return reclen <= uiop->uio_resid;
	}
	void put(uint32_t fileno, uint8_t type, const char *name, int len)
	{
		int reclen = nfs_dirent_len(len);
		char *p = static_cast<char *>(uiop->uio_iov->iov_base);
		auto *d = reinterpret_cast<dirent *>(p);
		d->d_fileno = fileno;
		d->d_reclen = uint16_t(reclen);
		d->d_type = type;
		d->d_namlen = uint8_t(len);
		memcpy(d->d_name, name, size_t(len));
		memset(d->d_name + len, 0, size_t(reclen - 8 - len));
		last = p;
		blksiz += reclen;
		if (blksiz == NFS_DIRBLKSIZ)
			blksiz = 0;
		uiop->uio_iov->iov_base = p + reclen;
		uiop->uio_iov->iov_len -= size_t(reclen);
		uiop->uio_resid -= reclen;
		uiop->uio_offset += reclen;
	}
	// The end: the last record reaches its sub-block's end.
	void finish()
	{
		if (blksiz > 0)
			pad_last();
	}
};

void
check_uio(const uio *uiop, const char *msg)
{
	if (uiop->uio_iovcnt != 1 || (uiop->uio_offset & (NFS_DIRBLKSIZ - 1)) ||
	    (uiop->uio_resid & (NFS_DIRBLKSIZ - 1)))
		panic("%s", msg);
}

// After the entries: the end reached, or the cookie of the next block.
void
store_end(nfsnode *np, uio *uiop, bool fits, const uint8_t *cookie, const char *eek)
{
	if (fits) {
		np->times2_or_dir_eof.dir_eof = uiop->uio_offset;
		return;
	}
	if (uiop->uio_resid > 0)
		printf("%s", eek);
	uint8_t *slot = nfs_getcookie(np, uiop->uio_offset, true);
	memcpy(slot, cookie, NFSX_V3COOKIEVERF);
}

} // namespace

int
nfs_readdir(void *ap)
{
	auto *a = static_cast<vop_readdir_args *>(ap);
	vnode *vp = a->a_vp;
	nfsnode *np = VTONFS(vp);
	uio *uio = a->a_uio;
	if (vp->v_type != VDIR)
		return EPERM;
	int64_t eof = np->times2_or_dir_eof.dir_eof;
	if (eof > 0 && uio->uio_offset >= eof && !(np->node_flags & NMODIFIED)) {
		vattr va;
		if (VOP_GETATTR(vp, &va, a->a_cred, uio->uio_td) == 0 &&
		    np->mtime.tv_sec == va.va_mtime.tv_sec &&
		    np->mtime.tv_nsec == va.va_mtime.tv_nsec) {
			nfsstats.direofcache_hits++;
			if (a->a_eofflag != nullptr)
				*a->a_eofflag = 1;
			return 0;
		}
	}
	int tresid = uio->uio_resid;
	int error = nfs_bioread(vp, uio, 0, a->a_cred);
	if (error == 0 && uio->uio_resid == tresid) {
		nfsstats.direofcache_misses++;
		if (a->a_eofflag != nullptr)
			*a->a_eofflag = 1;
	}
	return error;
}

int
nfs_readdirrpc(vnode *vp, uio *uiop, ucred *cred)
{
	check_uio(uiop, "nfs readdirrpc bad uio");
	nfsmount *nmp = nmp_of(vp);
	nfsnode *dnp = VTONFS(vp);
	const uint8_t *start = nfs_getcookie(dnp, uiop->uio_offset, false);
	if (start == nullptr)
		return NFSERR_BAD_COOKIE;
	uint8_t cookie[NFSX_V3COOKIEVERF];
	memcpy(cookie, start, sizeof(cookie));
	dir_filler f{uiop};
	bool more_dirs = true;
	bool fits = true;
	while (more_dirs && fits) {
		nfs_call c(vp, 5 * NFSX_UNSIGNED + NFSX_V3FHMAX);
		int error = c.fh(vp);
		if (error != 0)
			return error;
		if (c.v3) {
			memcpy(c.build(NFSX_V3COOKIEVERF), cookie, NFSX_V3COOKIEVERF);
			memcpy(c.build(NFSX_V3COOKIEVERF), dnp->times_or_cookie_verf.cookie_verf,
			    NFSX_V3COOKIEVERF);
		} else {
			memcpy(c.build(NFSX_UNSIGNED), cookie, NFSX_UNSIGNED);
		}
		c.word(uint32_t(nmp->readdir_size));
		error = c.request(vp, NFSPROC_READDIR, uiop->uio_td, cred);
		if (c.v3) {
			if (!c.has_reply())
				return error;
			int attrflag;
			int aerror = c.postop(vp, &attrflag);
			if (error != 0)
				return nfs_strip(error);
			if (aerror != 0)
				return aerror;
			const uint8_t *verf = c.dissect(NFSX_V3COOKIEVERF);
			if (verf == nullptr)
				return EBADRPC;
			memcpy(dnp->times_or_cookie_verf.cookie_verf, verf, NFSX_V3COOKIEVERF);
		} else if (error != 0) {
			return error;
		}
		uint32_t follows;
		if ((error = c.get(&follows)) != 0)
			return error;
		while (follows) {
			uint32_t fileno;
			if (c.v3) {
				uint64_t id;
				if ((error = c.get_hyper(&id)) != 0)
					return error;
				fileno = uint32_t(id);
			} else if ((error = c.get(&fileno)) != 0) {
				return error;
			}
			uint32_t len;
			if ((error = c.get(&len)) != 0)
				return error;
			if (len == 0 || len > NFS_MAXNAMLEN)
				return EBADRPC;
			const char *name = reinterpret_cast<const char *>(
			    c.dissect(nfsm_rndup(int(len))));
			if (name == nullptr)
				return EBADRPC;
			if (fits && !f.room(nfs_dirent_len(int(len))))
				fits = false;
			if (fits)
				f.put(fileno, DT_UNKNOWN, name, int(len));
			const uint8_t *ck = c.dissect(c.v3 ? 8 : 4);
			if (ck == nullptr)
				return EBADRPC;
			if (fits) {
				if (c.v3) {
					memcpy(cookie, ck, 8);
				} else {
					memcpy(cookie, ck, 4);
					memset(cookie + 4, 0, 4);
				}
			}
			if ((error = c.get(&follows)) != 0)
				return error;
		}
		uint32_t eof;
		if ((error = c.get(&eof)) != 0)
			return error;
		more_dirs = eof == 0;
	}
	f.finish();
	store_end(dnp, uiop, fits, cookie, "EEK! readdirrpc resid > 0\n");
	return 0;
}

int
nfs_readdirplusrpc(vnode *vp, uio *uiop, ucred *cred)
{
	check_uio(uiop, "nfs readdirplusrpc bad uio");
	nfsmount *nmp = nmp_of(vp);
	nfsnode *dnp = VTONFS(vp);
	thread *td = uiop->uio_td;
	const uint8_t *start = nfs_getcookie(dnp, uiop->uio_offset, false);
	if (start == nullptr)
		return NFSERR_BAD_COOKIE;
	uint8_t cookie[NFSX_V3COOKIEVERF];
	memcpy(cookie, start, sizeof(cookie));
	dir_filler f{uiop};
	bool more_dirs = true;
	bool fits = true;
	int rpc_error = 0;
	while (more_dirs && fits) {
		nfs_call c(vp, 6 * NFSX_UNSIGNED + NFSX_V3FHMAX);
		int error = c.fh(vp);
		if (error != 0)
			return error;
		memcpy(c.build(NFSX_V3COOKIEVERF), cookie, NFSX_V3COOKIEVERF);
		memcpy(c.build(NFSX_V3COOKIEVERF), dnp->times_or_cookie_verf.cookie_verf,
		    NFSX_V3COOKIEVERF);
		c.word(uint32_t(nmp->readdir_size));
		c.word(uint32_t(nmp->rsize));
		error = c.request(vp, NFSPROC_READDIRPLUS, td, cred);
		if (!c.has_reply())
			return error;
		int attrflag;
		int aerror = c.postop(vp, &attrflag);
		if (error != 0)
			return nfs_strip(error);
		if (aerror != 0)
			return aerror;
		const uint8_t *verf = c.dissect(NFSX_V3COOKIEVERF);
		if (verf == nullptr)
			return EBADRPC;
		memcpy(dnp->times_or_cookie_verf.cookie_verf, verf, NFSX_V3COOKIEVERF);
		uint32_t follows;
		if ((error = c.get(&follows)) != 0)
			return error;
		while (follows) {
			uint64_t id;
			uint32_t len;
			if ((error = c.get_hyper(&id)) != 0 || (error = c.get(&len)) != 0)
				return error;
			if (len == 0 || len > NFS_MAXNAMLEN)
				return EBADRPC;
			const char *name = reinterpret_cast<const char *>(
			    c.dissect(nfsm_rndup(int(len))));
			if (name == nullptr)
				return EBADRPC;
			char *rec = nullptr;
			if (fits && !f.room(nfs_dirent_len(int(len))))
				fits = false;
			if (fits) {
				rec = static_cast<char *>(uiop->uio_iov->iov_base);
				f.put(uint32_t(id), DT_UNKNOWN, name, int(len));
			}
			const uint8_t *ck = c.dissect(8);
			if (ck == nullptr)
				return EBADRPC;
			if (fits)
				memcpy(cookie, ck, 8);
			uint32_t attrs;
			if ((error = c.get(&attrs)) != 0)
				return error;
			mbuf *attr_md = nullptr;
			caddr_t attr_dpos = nullptr;
			if (attrs) {
				attr_md = c.md;
				attr_dpos = c.dpos;
				if ((error = c.adv(NFSX_V3FATTR)) != 0)
					return error;
			}
			uint32_t hasfh;
			if ((error = c.get(&hasfh)) != 0)
				return error;
			bool dotdot = len == 2 && name[0] == '.' && name[1] == '.';
			if (attrs && dotdot) {
				if (hasfh) {
					uint8_t *fh;
					int fhsize;
					if ((error = nfsm_getfh_xx(&fh, &fhsize, true, &c.md, &c.dpos)) != 0)
						return error;
				}
				if (rec != nullptr)
					reinterpret_cast<dirent *>(rec)->d_type = DT_DIR;
			} else if (hasfh) {
				uint8_t *fh;
				int fhsize;
				if ((error = nfsm_getfh_xx(&fh, &fhsize, true, &c.md, &c.dpos)) != 0)
					return error;
				if (attrs) {
					vnode *newvp = nullptr;
					nfsnode *np;
					if (dnp->fh_len == fhsize &&
					    memcmp(dnp->fh, fh, size_t(fhsize)) == 0) {
						vref(vp);
						newvp = vp;
					} else if (int e = nfs_nget(vp->v_mount, fh, fhsize, &np); e != 0) {
						rpc_error = e;
					} else {
						newvp = NFSTOV(np);
					}
					if (newvp != nullptr && rec != nullptr) {
						// The attributes are read where they were skipped.
						mbuf *md = attr_md;
						caddr_t dpos = attr_dpos;
						if (nfs_loadattrcache(newvp, &md, &dpos, nullptr, false) == 0) {
							reinterpret_cast<dirent *>(rec)->d_type =
							    uint8_t(vttoif(newvp->v_type) >> 12);
							componentname cn{};
							cn.cn_nameptr = const_cast<char *>(name);
							cn.cn_namelen = long(len);
							cache_enter(vp, newvp, &cn);
						}
					}
					if (newvp == vp)
						vrele(newvp);
					else if (newvp != nullptr)
						vput(newvp);
				}
			}
			if ((error = c.get(&follows)) != 0)
				return error;
		}
		uint32_t eof;
		if ((error = c.get(&eof)) != 0)
			return error;
		more_dirs = eof == 0;
	}
	f.finish();
	store_end(dnp, uiop, fits, cookie, "EEK! readdirplusrpc resid > 0\n");
	return rpc_error;
}

} // namespace kernel
