// READDIR and READDIRPLUS: the directory read through the file system
// with one cookie per record, the records the client has seen skipped,
// and the rest encoded until the client's byte limits are reached.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode_if.h"

namespace kernel {

namespace {

constexpr uint8_t DT_WHITEOUT = 14;
constexpr int DIRBLKSIZ_ = 512;

int
max_transfer(const nfsrv_desc *nd)
{
	if (!nd_v3(nd))
		return NFS_SRVMAXDATA_V2;
	return nd->nd_dgram_addr != nullptr ? NFS_MAXDGRAMDATA : NFS_MAXDATA;
}

// One round of directory reading and the cursor over what is left of it.
struct dirread {
	char *rbuf = nullptr;
	u_long *cookies = nullptr;
	int ncookies = 0;
	int eofflag = 0;
	int siz = 0;		// bytes read; 0 at the end of the directory
	char *cpos = nullptr;	// the first record to send
	char *cend = nullptr;
	u_long *cookiep = nullptr;
	int left = 0;		// cookies from cookiep on
};

void
dirread_free(dirread *dr)
{
	if (dr->cookies != nullptr)
		free(dr->cookies, M_TEMP);
	dr->cookies = nullptr;
	if (dr->rbuf != nullptr)
		free(dr->rbuf, M_TEMP);
	dr->rbuf = nullptr;
}

bool
skipped(const dirent *dp)
{
	return dp->d_fileno == 0 || dp->d_type == DT_WHITEOUT;
}

// Reads from toff on, skipping what the client has seen; Giant held.
int
read_dir(vnode *vp, nfsrv_desc *nd, thread *td, uint64_t toff, int fullsiz, dirread *dr,
    vattr *at, int *getret, bool want_attr)
{
	// No directory offset lies past the file offsets: no cookie of ours.
	if (!nfsrv_range_ok(toff, 0))
		return NFSERR_BAD_COOKIE;
	int64_t off = int64_t(toff);
	for (;;) {
		iovec iv{dr->rbuf, size_t(fullsiz)};
		uio io = kernel_uio(&iv, off, UIO_READ, nullptr);
		(void)vn_lock(vp, LK_EXCLUSIVE | LK_RETRY, td);
		if (dr->cookies != nullptr) {
			free(dr->cookies, M_TEMP);
			dr->cookies = nullptr;
		}
		dr->eofflag = 0;
		dr->ncookies = 0;
		int error = VOP_READDIR(vp, &io, &nd->nd_cred, &dr->eofflag, &dr->ncookies,
		    &dr->cookies);
		off = io.uio_offset;
		if (error == 0 && dr->cookies == nullptr)
			error = EPERM;
		if (want_attr) {
			*getret = VOP_GETATTR(vp, at, &nd->nd_cred, td);
			if (error == 0)
				error = *getret;
		}
		(void)VOP_UNLOCK(vp, 0, td);
		if (error != 0)
			return error;
		dr->siz = fullsiz - int(io.uio_resid);
		if (dr->siz <= 0) {
			dr->siz = 0;
			return 0;
		}
		dr->cpos = dr->rbuf;
		dr->cend = dr->rbuf + dr->siz;
		dr->cookiep = dr->cookies;
		dr->left = dr->ncookies;
		while (dr->cpos < dr->cend && dr->left > 0) {
			auto *dp = reinterpret_cast<dirent *>(dr->cpos);
			if (dp->d_reclen == 0)
				break;
			if (!skipped(dp) && uint64_t(*dr->cookiep) > toff)
				break;
			dr->cpos += dp->d_reclen;
			dr->cookiep++;
			dr->left--;
		}
		if (dr->cpos < dr->cend && dr->left > 0 &&
		    reinterpret_cast<dirent *>(dr->cpos)->d_reclen != 0)
			return 0;
		// The whole block was seen or removed: read on from where it ended.
		if (dr->eofflag) {
			dr->siz = 0;
			return 0;
		}
		toff = uint64_t(off);
	}
}

// Appends a word at the build cursor of a directory reply.
struct dirbuild {
	mbuf *mreq, *mb, *mb2;
	caddr_t bpos, bp, be;
	void word(uint32_t w)
	{
		uint32_t *tl;
		nfsm_clget_xx(&tl, mb, &mb2, &bp, &be, bpos, 1);
		*tl = w;
		bp += NFSX_UNSIGNED;
	}
	void bytes(const char *cp, int len)
	{
		int pad = nfsm_rndup(len) - len;
		while (len > 0) {
			uint32_t *tl;
			nfsm_clget_xx(&tl, mb, &mb2, &bp, &be, bpos, 1);
			int xfer = int(be - bp);
			if (xfer > len)
				xfer = len;
			bcopy(cp, bp, size_t(xfer));
			cp += xfer;
			bp += xfer;
			len -= xfer;
		}
		while (pad > 0) {
			uint32_t *tl;
			nfsm_clget_xx(&tl, mb, &mb2, &bp, &be, bpos, 1);
			*bp++ = 0;
			pad--;
		}
	}
	void finish()
	{
		if (mb2 != mb)
			mb2->len = int(bp - mtod<caddr_t>(mb2));
		else
			mb->len += int(bp - bpos);
	}
};

void
build_start(dirbuild *db)
{
	db->mb2 = db->mb;
	db->bp = db->bpos;
	db->be = db->bp + m_trailingspace(db->mb);
}

// The bytes of directory to read for the count a client asked (within
// the transfer size): whole directory blocks, one at least.
int
read_size(uint32_t cnt, int maxt)
{
	int siz = int((cnt + DIRBLKSIZ_ - 1) & ~uint32_t(DIRBLKSIZ_ - 1));
	if (siz > maxt)
		siz = maxt;
	return siz == 0 ? DIRBLKSIZ_ : siz;
}

// An error reply of siz bytes with the directory's attributes after the
// call (version 3): 0, the request answered.
int
dir_error(nfsrv_desc *nd, mbuf **mrq, int siz, int error, int getret, vattr *at, bool v3)
{
	mbuf *mb;
	caddr_t bpos;
	*mrq = nfs_rephead(siz, nd, error, &mb, &bpos);
	if (v3)
		nfsm_srvpostopattr(nd, getret, at, &mb, &bpos);
	return 0;
}

// The directory's attributes and cookie verifier that open a version 3
// reply's body.
void
dir_attrs(nfsrv_desc *nd, int getret, vattr *at, mbuf **mb, caddr_t *bpos)
{
	nfsm_srvpostopattr(nd, getret, at, mb, bpos);
	txdr_hyper(nfsm_srvbuild(2, mb, bpos), at->va_filerev);
}

// The reply to a read at or past the directory's end: no entry, and the
// end reached.
int
dir_past_end(nfsrv_desc *nd, mbuf **mrq, int getret, vattr *at, bool v3)
{
	mbuf *mb;
	caddr_t bpos;
	*mrq = nfs_rephead(NFSX_POSTOPATTR_V3 + NFSX_V3COOKIEVERF + 2 * NFSX_UNSIGNED, nd, 0, &mb,
	    &bpos);
	if (v3)
		dir_attrs(nd, getret, at, &mb, &bpos);
	uint32_t *tl = nfsm_srvbuild(2, &mb, &bpos);
	tl[0] = nfsrv_nfs_false;
	tl[1] = nfsrv_nfs_true;
	return 0;
}

// The directory a request's handle names, referenced and unlocked, its
// attributes read (version 3) and its search permission checked, the
// caller inside the file system (nfsrv_enter_fs); else null with the
// error reply in *mrq.
vnode *
dir_open(nfsfh *fh, nfsrv_desc *nd, nfsrv_sock *slp, thread *td, bool v3, vattr *at,
    int *getret, mbuf **mrq)
{
	vnode *vp;
	int rdonly;
	int error = nfsrv_fhtovp(fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
	if (error == 0 && vp->v_type != VDIR) {
		nfsrv_vrele(vp, true);
		error = ENOTDIR;
	}
	if (error != 0) {
		(void)dir_error(nd, mrq, NFSX_UNSIGNED, error, 1, nullptr, v3);
		return nullptr;
	}
	*getret = 0;
	nfsrv_enter_fs();
	if (v3)
		error = *getret = VOP_GETATTR(vp, at, &nd->nd_cred, td);
	if (error == 0)
		error = nfsrv_access_withgiant(vp, VEXEC, &nd->nd_cred, rdonly, td, 0);
	if (error != 0) {
		vput(vp);
		nfsrv_leave_fs();
		(void)dir_error(nd, mrq, NFSX_POSTOPATTR_V3, error, *getret, at, v3);
		return nullptr;
	}
	(void)VOP_UNLOCK(vp, 0, td);
	return vp;
}

} // namespace

int
nfsrv_readdir(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf;
	caddr_t dpos = nd->nd_pos;
	const bool v3 = nd_v3(nd);
	nfsfh fh;
	int error;
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	uint64_t toff;
	uint32_t cnt;
	uint32_t *tl;
	if (v3) {
		if ((tl = nfsm_srvwords(5, &md, &dpos)) == nullptr)
			return nfsrv_short(nd);
		toff = fxdr_hyper(tl);
		cnt = fxdr_unsigned(tl + 4);
	} else {
		if ((tl = nfsm_srvwords(2, &md, &dpos)) == nullptr)
			return nfsrv_short(nd);
		toff = fxdr_unsigned(tl);
		cnt = fxdr_unsigned(tl + 1);
	}
	nfsrv_reqfree(nd);
	const int maxt = max_transfer(nd);
	if (cnt > uint32_t(maxt))
		cnt = uint32_t(maxt);
	const int fullsiz = read_size(cnt, maxt);
	vattr at;
	int getret;
	vnode *vp = dir_open(&fh, nd, slp, td, v3, &at, &getret, mrq);
	if (vp == nullptr)
		return 0;
	dirread dr;
	dr.rbuf = static_cast<char *>(malloc(size_t(fullsiz), M_TEMP, M_WAITOK));
	error = read_dir(vp, nd, td, toff, fullsiz, &dr, &at, &getret, v3);
	nfsrv_leave_fs();
	if (error != 0 || dr.siz == 0) {
		nfsrv_vrele(vp, false);
		dirread_free(&dr);
		return error != 0 ? dir_error(nd, mrq, NFSX_POSTOPATTR_V3, error, getret, &at, v3) :
		    dir_past_end(nd, mrq, getret, &at, v3);
	}
	dirbuild db;
	db.mreq = nfs_rephead(fullsiz, nd, 0, &db.mb, &db.bpos);
	*mrq = db.mreq;
	int len = 12;
	if (v3)
		dir_attrs(nd, getret, &at, &db.mb, &db.bpos);
	build_start(&db);
	int eofflag = dr.eofflag;
	while (dr.cpos < dr.cend && dr.left > 0) {
		auto *dp = reinterpret_cast<dirent *>(dr.cpos);
		if (dp->d_reclen == 0)
			break;
		if (!skipped(dp)) {
			int nlen = dp->d_namlen;
			len += 4 * NFSX_UNSIGNED + nfsm_rndup(nlen) + (v3 ? 2 * NFSX_UNSIGNED : 0);
			if (len > int(cnt)) {
				eofflag = 0;
				break;
			}
			db.word(nfsrv_nfs_true);
			if (v3)
				db.word(0);
			db.word(be32(dp->d_fileno));
			db.word(be32(uint32_t(nlen)));
			db.bytes(dp->d_name, nlen);
			if (v3)
				db.word(0);
			db.word(be32(uint32_t(*dr.cookiep)));
		}
		dr.cpos += dp->d_reclen;
		dr.cookiep++;
		dr.left--;
	}
	nfsrv_vrele(vp, false);
	db.word(nfsrv_nfs_false);
	db.word(eofflag ? nfsrv_nfs_true : nfsrv_nfs_false);
	db.finish();
	dirread_free(&dr);
	return 0;
}

int
nfsrv_readdirplus(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	if (!nd_v3(nd))
		panic("nfsrv_readdirplus: v3 proc called on a v2 connection");
	mbuf *md = nd->nd_pos_mbuf;
	caddr_t dpos = nd->nd_pos;
	nfsfh fh;
	int error;
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	uint32_t *tl = nfsm_srvwords(6, &md, &dpos);
	if (tl == nullptr)
		return nfsrv_short(nd);
	uint64_t toff = fxdr_hyper(tl);
	uint32_t dircount = fxdr_unsigned(tl + 4);
	uint32_t maxcount = fxdr_unsigned(tl + 5);
	nfsrv_reqfree(nd);
	const int maxt = max_transfer(nd);
	if (maxcount > uint32_t(maxt))
		maxcount = uint32_t(maxt);
	if (dircount > uint32_t(maxt))
		dircount = uint32_t(maxt);
	const int fullsiz = read_size(dircount, maxt);
	vattr at;
	int getret;
	vnode *vp = dir_open(&fh, nd, slp, td, true, &at, &getret, mrq);
	if (vp == nullptr)
		return 0;
	dirread dr;
	dr.rbuf = static_cast<char *>(malloc(size_t(fullsiz), M_TEMP, M_WAITOK));
	error = read_dir(vp, nd, td, toff, fullsiz, &dr, &at, &getret, true);
	mount *mnt = vp->v_mount;
	if (error == 0 && dr.siz != 0) {
		// Entries are fetched by number; a file system that cannot is
		// told apart here.
		vnode *nvp;
		auto *dp = reinterpret_cast<dirent *>(dr.cpos);
		int e = mnt->mnt_op->vfs_vget != nullptr ?
		    mnt->mnt_op->vfs_vget(mnt, dp->d_fileno, LK_EXCLUSIVE, &nvp) : EOPNOTSUPP;
		if (e == EOPNOTSUPP)
			error = NFSERR_NOTSUPP;
		else if (e == 0)
			vput(nvp);
	}
	nfsrv_leave_fs();
	if (error != 0 || dr.siz == 0) {
		nfsrv_vrele(vp, false);
		dirread_free(&dr);
		return error != 0 ? dir_error(nd, mrq, NFSX_POSTOPATTR_V3, error, getret, &at, true) :
		    dir_past_end(nd, mrq, getret, &at, true);
	}
	dirbuild db;
	db.mreq = nfs_rephead(int(maxcount), nd, 0, &db.mb, &db.bpos);
	*mrq = db.mreq;
	dir_attrs(nd, getret, &at, &db.mb, &db.bpos);
	build_start(&db);
	int len = 104, dirlen = 104;
	int eofflag = dr.eofflag;
	mtx_unlock(&nfsd_mtx);
	mtx_lock(&Giant);
	while (dr.cpos < dr.cend && dr.left > 0) {
		auto *dp = reinterpret_cast<dirent *>(dr.cpos);
		if (dp->d_reclen == 0)
			break;
		if (!skipped(dp)) {
			vnode *nvp;
			nfsfh nfh;
			vattr va;
			if (mnt->mnt_op->vfs_vget(mnt, dp->d_fileno, LK_EXCLUSIVE, &nvp) != 0)
				goto invalid;
			if (nfsrv_vptofh(nvp, &nfh) != 0 ||
			    VOP_GETATTR(nvp, &va, &nd->nd_cred, td) != 0) {
				vput(nvp);
				goto invalid;
			}
			vput(nvp);
			{
				int nlen = dp->d_namlen;
				int rem = nfsm_rndup(nlen);
				len += 148 + rem;
				dirlen += 24 + rem;
				if (len > int(maxcount) || dirlen > fullsiz) {
					eofflag = 0;
					break;
				}
				// The words go in with Giant held: nfsm_clget_xx releases
				// nfsd_mtx only, which is not held here.
				auto word = [&](uint32_t w) {
					uint32_t *t;
					nfsm_clget_xx(&t, db.mb, &db.mb2, &db.bp, &db.be, db.bpos, 0);
					*t = w;
					db.bp += NFSX_UNSIGNED;
				};
				word(nfsrv_nfs_true);
				word(0);
				word(be32(dp->d_fileno));
				word(be32(uint32_t(nlen)));
				{
					const char *cp = dp->d_name;
					int l = nlen, pad = rem - nlen;
					while (l > 0) {
						uint32_t *t;
						nfsm_clget_xx(&t, db.mb, &db.mb2, &db.bp, &db.be, db.bpos, 0);
						int xfer = int(db.be - db.bp);
						if (xfer > l)
							xfer = l;
						bcopy(cp, db.bp, size_t(xfer));
						cp += xfer;
						db.bp += xfer;
						l -= xfer;
					}
					while (pad-- > 0) {
						uint32_t *t;
						nfsm_clget_xx(&t, db.mb, &db.mb2, &db.bp, &db.be, db.bpos, 0);
						*db.bp++ = 0;
					}
				}
				word(0);
				word(be32(uint32_t(*dr.cookiep)));
				word(nfsrv_nfs_true);
				uint32_t fattr[NFSX_V3FATTR / NFSX_UNSIGNED];
				nfsm_srvfattr(nd, &va, fattr);
				for (uint32_t w : fattr)
					word(w);
				word(nfsrv_nfs_true);
				word(be32(NFSX_SRVFH));
				for (int i = 0; i < NFSX_SRVFH / NFSX_UNSIGNED; i++) {
					uint32_t w;
					bcopy(nfh.fh_bytes + 4 * i, &w, 4);
					word(w);
				}
			}
		}
	invalid:
		dr.cpos += dp->d_reclen;
		dr.cookiep++;
		dr.left--;
	}
	vrele(vp);
	mtx_unlock(&Giant);
	mtx_lock(&nfsd_mtx);
	db.word(nfsrv_nfs_false);
	db.word(eofflag ? nfsrv_nfs_true : nfsrv_nfs_false);
	db.finish();
	dirread_free(&dr);
	return 0;
}

} // namespace kernel
