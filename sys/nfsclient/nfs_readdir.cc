// Directory reading: READDIR and READDIRPLUS fill 4096-byte blocks with
// the system's own directory records, packed so that none crosses a
// 512-byte boundary, and remember the server's cookie at which each block
// starts. READDIRPLUS also primes the node and name caches.

#include "nfsclient/nfs_vnops.h"

#include "nfs/nfs_types.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_call.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// The record packing moves only the first iovec and counts from a block boundary, so several
// iovecs, or an offset or length that is not a multiple of NFS_DIRBLKSIZ, would misplace records.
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
	// The callers' loops end with fits still true only when the server reported the end, so this
	// offset is the directory's end. nfs_readdir later compares offsets against it.
	if (fits) {
		np->times2_or_dir_eof.dir_eof = uiop->uio_offset;
		return;
	}
	// An entry is refused only when the buffer is full. room() pads to a block boundary first, and
	// what then remains is zero or at least one whole block, more than the longest record needs.
	if (uiop->uio_resid > 0)
		printf("%s", eek);
	// The cookie is that of the last entry stored, so a read at this offset resumes with the first
	// entry left out.
	uint8_t *slot = nfs_getcookie(np, uiop->uio_offset, true);
	memcpy(slot, cookie, NFSX_V3COOKIEVERF);
}

// The cookie a read at the uio's offset starts from, into cookie: false
// where no earlier read left one.
bool
start_cookie(nfsnode *dnp, const uio *uiop, uint8_t *cookie)
{
	// With false the lookup makes no slot. Both callers turn a missing cookie into
	// NFSERR_BAD_COOKIE.
	const uint8_t *start = nfs_getcookie(dnp, uiop->uio_offset, false);
	if (start == nullptr)
		return false;
	memcpy(cookie, start, NFSX_V3COOKIEVERF);
	return true;
}

// A version 3 request's cookie and the directory's cookie verifier.
void
put_cookie(nfs_call &c, const nfsnode *dnp, const uint8_t *cookie)
{
	memcpy(c.build(NFSX_V3COOKIEVERF), cookie, NFSX_V3COOKIEVERF);
	// reply_verf replaces the verifier after each good reply, so a later call in the same loop
	// sends the newest one.
	memcpy(c.build(NFSX_V3COOKIEVERF), dnp->times_or_cookie_verf.cookie_verf,
	    NFSX_V3COOKIEVERF);
}

// A version 3 call that left no reply: its error, or a bad reply when it
// claims success, since the directory's blocks were never filled.
int
missing_reply(int error)
{
	return error != 0 ? error : EBADRPC;
}

// A version 3 reply's head: the directory's attributes, then its new
// cookie verifier kept; the call's error or the parse's.
int
reply_verf(nfs_call &c, vnode *vp, nfsnode *dnp, int error)
{
	int attrflag;
	// A failed version 3 reply carries the attributes too, so they are parsed before the error is
	// acted on; the verifier follows only on success.
	if ((error = nfs_reply_error(error, c.postop(vp, &attrflag))) != 0)
		return error;
	const uint8_t *verf = c.dissect(NFSX_V3COOKIEVERF);
	if (verf == nullptr)
		return EBADRPC;
	memcpy(dnp->times_or_cookie_verf.cookie_verf, verf, NFSX_V3COOKIEVERF);
	return 0;
}

} // namespace

// Stretches the last record over the rest of its block, since readers step from record to record
// by d_reclen. With 480 bytes used, a 24-byte last record becomes 56 and the uio moves on by 32.
// An exactly full block has blksiz 0 and needs nothing.
void
nfs_dirfill::pad_last()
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

// Padding comes before the space check because it uses up buffer space itself. With 500 bytes
// used, a 16-byte record would reach 516, so 12 bytes are padded and the record is judged against
// what is left after them.
bool
nfs_dirfill::room(int reclen)
{
	if (blksiz + reclen > NFS_DIRBLKSIZ)
		pad_last();
	return reclen <= uiop->uio_resid;
}

// Writes one record at the uio's position, taking the name from the reply. It checks no space
// itself, so room() must have accepted the record first. last and blksiz change only once the
// whole record is in place.
int
nfs_dirfill::put(uint32_t fileno, uint8_t type, int len, mbuf **md, caddr_t *dpos, char **rec)
{
	int reclen = nfs_dirent_len(len);
	char *p = static_cast<char *>(uiop->uio_iov->iov_base);
	auto *d = reinterpret_cast<dirent *>(p);
	auto advance = [&](int n) {
		uiop->uio_iov->iov_base = static_cast<char *>(uiop->uio_iov->iov_base) + n;
		uiop->uio_iov->iov_len -= size_t(n);
		uiop->uio_resid -= n;
		uiop->uio_offset += n;
	};
	d->d_fileno = fileno;
	d->d_reclen = uint16_t(reclen);
	d->d_type = type;
	d->d_namlen = uint8_t(len);
	advance(8);
	// The name may lie across mbufs: it is copied, never gathered.
	if (int error = nfsm_mbuftouio(md, uiop, len, dpos); error != 0)
		return error;
	// The tail is cleared so that no earlier buffer contents reach the reader of the directory.
	memset(d->d_name + len, 0, size_t(reclen - 8 - len));
	advance(reclen - 8 - len);
	last = p;
	blksiz += reclen;
	// A block filled exactly starts the count again; otherwise pad_last would stretch a record
	// that already ends on the boundary.
	if (blksiz == NFS_DIRBLKSIZ)
		blksiz = 0;
	// The record's start lets READDIRPLUS read the name back and set d_type once the attributes
	// are parsed.
	if (rec != nullptr)
		*rec = p;
	return 0;
}

// Lays out the same record as put, but from a name in contiguous memory, so nothing can fail. The
// caller must likewise have asked room() first.
void
nfs_dirfill::put_name(uint32_t fileno, uint8_t type, const char *name, int len)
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
	uiop->uio_iov->iov_base = p + reclen;
	uiop->uio_iov->iov_len -= size_t(reclen);
	uiop->uio_resid -= reclen;
	uiop->uio_offset += reclen;
	last = p;
	blksiz += reclen;
	if (blksiz == NFS_DIRBLKSIZ)
		blksiz = 0;
}

// Leaves the uio on a block boundary, which check_uio demands of the next read at this offset.
void
nfs_dirfill::finish()
{
	if (blksiz > 0)
		pad_last();
}

// Parses one reply's entry list into the buffer. After the first entry that does not fit, the rest
// are still stepped over, because the end-of-directory word comes after the list.
int
nfs_readdir_entries(mbuf **md, caddr_t *dpos, bool v3, nfs_dirfill *f, uint8_t *cookie,
    bool *fits, bool *eof)
{
	auto get = [&](uint32_t *v) -> int {
		auto *p = nfsm_dissect_xx(NFSX_UNSIGNED, md, dpos);
		if (p == nullptr)
			return EBADRPC;
		*v = fxdr_unsigned(p);
		return 0;
	};
	uint32_t follows;
	int error;
	if ((error = get(&follows)) != 0)
		return error;
	while (follows) {
		uint32_t fileno, len;
		if (v3) {
			// Version 3 file numbers have 64 bits and d_fileno takes 32, so the high word is read
			// and dropped.
			uint32_t high;
			if ((error = get(&high)) != 0)
				return error;
		}
		if ((error = get(&fileno)) != 0 || (error = get(&len)) != 0)
			return error;
		// The length comes from the server and bounds the copy below, so it is checked before any
		// use.
		if (len == 0 || len > NFS_MAXNAMLEN)
			return EBADRPC;
		// Once false, fits stays false. A shorter entry further on must not be stored, or the
		// saved cookie would pass over the one left out.
		if (*fits && !f->room(nfs_dirent_len(int(len))))
			*fits = false;
		if (*fits)
			error = f->put(fileno, DT_UNKNOWN, int(len), md, dpos, nullptr);
		else
			error = nfsm_adv_xx(nfsm_rndup(int(len)), md, dpos);
		if (error != 0)
			return error;
		auto *ck = static_cast<const uint8_t *>(nfsm_dissect_xx(v3 ? 8 : 4, md, dpos));
		if (ck == nullptr)
			return EBADRPC;
		// The cookie moves only with stored entries, so it names the place to resume.
		if (*fits) {
			// Version 2 cookies take the first four bytes.
			memcpy(cookie, ck, v3 ? 8 : 4);
			if (!v3)
				memset(cookie + 4, 0, 4);
		}
		if ((error = get(&follows)) != 0)
			return error;
	}
	uint32_t end;
	if ((error = get(&end)) != 0)
		return error;
	*eof = end != 0;
	return 0;
}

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
	// A read at or past the known end is answered without READDIR, provided the directory has no
	// local changes and its modification time still matches the node's. A dir_eof of 0 means no
	// end is known.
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
	// A read that succeeds but moves no bytes has reached the end.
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
	uint8_t cookie[NFSX_V3COOKIEVERF];
	if (!start_cookie(dnp, uiop, cookie))
		return NFSERR_BAD_COOKIE;
	nfs_dirfill f{uiop};
	bool more_dirs = true;
	bool fits = true;
	while (more_dirs && fits) {
		// Besides the handle, five words: two for the cookie, two for the verifier and one for the
		// size.
		nfs_call c(vp, 5 * NFSX_UNSIGNED + NFSX_V3FHMAX);
		int error = c.fh(vp);
		if (error != 0)
			return error;
		if (c.v3)
			put_cookie(c, dnp, cookie);
		else
			memcpy(c.build(NFSX_UNSIGNED), cookie, NFSX_UNSIGNED);
		c.word(uint32_t(nmp->readdir_size));
		error = c.request(vp, NFSPROC_READDIR, uiop->uio_td, cred);
		if (c.v3) {
			if (!c.has_reply())
				return missing_reply(error);
			error = reply_verf(c, vp, dnp, error);
		}
		if (error != 0)
			return error;
		bool eof = false;
		if ((error = nfs_readdir_entries(&c.md, &c.dpos, c.v3, &f, cookie, &fits, &eof)) != 0)
			return error;
		// A reply may end before the buffer is full. The loop then calls again with the cookie of
		// the last entry stored.
		more_dirs = !eof;
	}
	// Padding moves uio_offset, and store_end files the cookie or the end under that offset, so
	// finish has to run first.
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
	uint8_t cookie[NFSX_V3COOKIEVERF];
	if (!start_cookie(dnp, uiop, cookie))
		return NFSERR_BAD_COOKIE;
	nfs_dirfill f{uiop};
	bool more_dirs = true;
	bool fits = true;
	// A failed nfs_nget for one entry does not stop the listing. The entry stays with its type
	// unknown, and the last such error is returned after the buffer is filled.
	int rpc_error = 0;
	while (more_dirs && fits) {
		nfs_call c(vp, 6 * NFSX_UNSIGNED + NFSX_V3FHMAX);
		int error = c.fh(vp);
		if (error != 0)
			return error;
		put_cookie(c, dnp, cookie);
		// Two limits go out: the first for the directory information alone, the second for the
		// whole reply with attributes and handles.
		c.word(uint32_t(nmp->readdir_size));
		c.word(uint32_t(nmp->rsize));
		error = c.request(vp, NFSPROC_READDIRPLUS, td, cred);
		if (!c.has_reply())
			return missing_reply(error);
		if ((error = reply_verf(c, vp, dnp, error)) != 0)
			return error;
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
			char *rec = nullptr;
			if (fits && !f.room(nfs_dirent_len(int(len))))
				fits = false;
			if (fits)
				error = f.put(uint32_t(id), DT_UNKNOWN, int(len), &c.md, &c.dpos, &rec);
			else
				error = c.adv(nfsm_rndup(int(len)));
			if (error != 0)
				return error;
			// The name as copied: entries not copied are only parsed.
			const char *name = rec != nullptr ? reinterpret_cast<dirent *>(rec)->d_name : "";
			const uint8_t *ck = c.dissect(8);
			if (ck == nullptr)
				return EBADRPC;
			if (fits)
				memcpy(cookie, ck, 8);
			uint32_t attrs;
			if ((error = c.get(&attrs)) != 0)
				return error;
			vattr va;
			if (attrs) {
				va = dnp->attr;
				if ((error = nfsm_fattr_decode(&c.md, &c.dpos, true,
				    uint32_t(vp->v_mount->mnt_stat.f_fsid.val[0]), &va)) != 0)
					return error;
			}
			uint32_t hasfh;
			if ((error = c.get(&hasfh)) != 0)
				return error;
			// The parent gets no node here: nfs_nget would lock it while its child is already
			// locked, against the parent-first order. Its handle is still parsed to keep the
			// position in the reply right.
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
				if (attrs && rec != nullptr) {
					vnode *newvp = nullptr;
					nfsnode *np;
					// An entry with the directory's own handle is the directory, already locked by
					// this call. Taking another reference avoids locking it a second time through
					// nfs_nget.
					if (dnp->fh_len == fhsize &&
					    memcmp(dnp->fh, fh, size_t(fhsize)) == 0) {
						vref(vp);
						newvp = vp;
					} else if (int e = nfs_nget(vp->v_mount, fh, fhsize, &np); e != 0) {
						rpc_error = e;
					} else {
						newvp = NFSTOV(np);
					}
					if (newvp != nullptr) {
						nfs_attr_apply(newvp, &va, nullptr, false);
						// The file type sits above the low 12 bits of a mode, and DT_ values are
						// those bits shifted down: a directory's 0040000 becomes 4, which is
						// DT_DIR.
						reinterpret_cast<dirent *>(rec)->d_type =
						    uint8_t(vttoif(newvp->v_type) >> 12);
						componentname cn{};
						cn.cn_nameptr = const_cast<char *>(name);
						cn.cn_namelen = long(len);
						cache_enter(vp, newvp, &cn);
					}
					// The directory itself only loses the extra reference and stays locked for the
					// caller; a node from nfs_nget is unlocked as well.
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
