// The server procedures' shared helpers: argument decoding, handles under
// the export rules, access checks, encoders and the status tables.

#include "nfs/nfs_types.h"
#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/stat.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode_if.h"

namespace kernel {

// A version 3 handle has a length word that must be 0 or NFSX_SRVFH; a version 2 one is a fixed
// NFSX_V2FH bytes. f is zeroed first, so a length of 0 leaves the handle that nfs_ispublicfh takes
// as the public one.
int
nfsm_srvmtofh_xx(nfsfh *f, const nfsrv_desc *nd, mbuf **md, caddr_t *dpos)
{
	int fhlen = NFSX_V2FH;
	if (nd_v3(nd)) {
		uint32_t *tl = nfsm_srvwords(1, md, dpos);
		if (tl == nullptr)
			return EBADRPC;
		uint32_t len = fxdr_unsigned(tl);
		if (len != 0 && len != uint32_t(NFSX_SRVFH))
			return EBADRPC;
		fhlen = int(len);
	}
	bzero(f, sizeof(*f));
	if (fhlen != 0) {
		void *p = nfsm_dissect_xx(fhlen, md, dpos);
		if (p == nullptr)
			return EBADRPC;
		bcopy(p, f->fh_bytes, fhlen);
	}
	return 0;
}

namespace {

// A length word of 1 to m; a longer one is too_long.
int
length_word(int *s, int m, int too_long, mbuf **md, caddr_t *dpos)
{
	uint32_t *tl = nfsm_srvwords(1, md, dpos);
	if (tl == nullptr)
		return EBADRPC;
	int32_t v = int32_t(fxdr_unsigned(tl));
	if (v > m)
		return too_long;
	if (v <= 0)
		return EBADRPC;
	*s = v;
	return 0;
}

} // namespace

int
nfsm_srvstrsiz_xx(int *s, int m, mbuf **md, caddr_t *dpos)
{
	return length_word(s, m, EBADRPC, md, dpos);
}

// A name that is too long gets an error of its own, which nfs_rephead sends as an NFS status;
// EBADRPC would go out as undecodable arguments.
int
nfsm_srvnamesiz_xx(int *s, int m, mbuf **md, caddr_t *dpos)
{
	return length_word(s, m, ENAMETOOLONG, md, dpos);
}

// Reads mode, uid, gid, size, atime and mtime in that order. A field the client leaves out is not
// written, so the caller must fill *a with its no-change values first. On EBADRPC the fields
// before the bad one may already be set.
int
nfsm_srvsattr_xx(vattr *a, mbuf **md, caddr_t *dpos)
{
	// A field the client may leave out: its n words in *tl, or null.
	auto optional = [&](int n, uint32_t **tl) -> int {
		uint32_t *set = nfsm_srvwords(1, md, dpos);
		if (set == nullptr)
			return EBADRPC;
		*tl = nullptr;
		if (*set == nfsrv_nfs_true && (*tl = nfsm_srvwords(n, md, dpos)) == nullptr)
			return EBADRPC;
		return 0;
	};
	// A time the client gives, the server's clock, or none: how in *how.
	auto settime = [&](timespec *ts, uint32_t *how) -> int {
		uint32_t *tl = nfsm_srvwords(1, md, dpos);
		if (tl == nullptr)
			return EBADRPC;
		*how = fxdr_unsigned(tl);
		if (*how == NFSV3SATTRTIME_TOCLIENT) {
			if ((tl = nfsm_srvwords(2, md, dpos)) == nullptr)
				return EBADRPC;
			*ts = { int32_t(fxdr_unsigned(tl)), int32_t(fxdr_unsigned(tl + 1)) };
		} else if (*how == NFSV3SATTRTIME_TOSERVER) {
			getnanotime(ts);
		}
		return 0;
	};
	uint32_t *tl;
	int error;
	if ((error = optional(1, &tl)) != 0)
		return error;
	if (tl != nullptr)
		a->va_mode = uint16_t(fxdr_unsigned(tl) & 07777);
	if ((error = optional(1, &tl)) != 0)
		return error;
	if (tl != nullptr)
		a->va_uid = fxdr_unsigned(tl);
	if ((error = optional(1, &tl)) != 0)
		return error;
	if (tl != nullptr)
		a->va_gid = fxdr_unsigned(tl);
	if ((error = optional(2, &tl)) != 0)
		return error;
	if (tl != nullptr)
		a->va_size = fxdr_hyper(tl);
	uint32_t how;
	if ((error = settime(&a->va_atime, &how)) != 0)
		return error;
	// VA_UTIMES_NULL lets a user with write permission, not just the owner, set the times, so it
	// must be off when the client names either time. A server atime sets it and a client mtime
	// clears it again; a client atime with a server mtime does not set it.
	const bool atime_client = how == NFSV3SATTRTIME_TOCLIENT;
	if (how == NFSV3SATTRTIME_TOSERVER)
		a->va_vaflags |= VA_UTIMES_NULL;
	if ((error = settime(&a->va_mtime, &how)) != 0)
		return error;
	if (how == NFSV3SATTRTIME_TOCLIENT)
		a->va_vaflags &= ~VA_UTIMES_NULL;
	else if (how == NFSV3SATTRTIME_TOSERVER && !atime_client)
		a->va_vaflags |= VA_UTIMES_NULL;
	return 0;
}

void
nfsm_srvfhtom_xx(const nfsfh *f, bool v3, mbuf **mb, caddr_t *bpos)
{
	if (v3) {
		uint32_t *tl = nfsm_srvbuild(1 + NFSX_SRVFH / NFSX_UNSIGNED, mb, bpos);
		txdr_unsigned(tl, NFSX_SRVFH);
		bcopy(f->fh_bytes, tl + 1, NFSX_SRVFH);
	} else {
		bcopy(f->fh_bytes, nfsm_build_xx(NFSX_V2FH, mb, bpos), NFSX_V2FH);
	}
}

void
nfsm_srvpostop_fh_xx(const nfsfh *f, mbuf **mb, caddr_t *bpos)
{
	uint32_t *tl = nfsm_srvbuild(2 + NFSX_SRVFH / NFSX_UNSIGNED, mb, bpos);
	tl[0] = nfsrv_nfs_true;
	txdr_unsigned(tl + 1, NFSX_SRVFH);
	bcopy(f->fh_bytes, tl + 2, NFSX_SRVFH);
}

// place must have room for 21 words in version 3 or 17 in version 2. Words 2 to 4 are the same in
// both; the rest differ in position and width.
void
nfsm_srvfattr(const nfsrv_desc *nd, const vattr *vap, void *place)
{
	auto *fp = static_cast<uint32_t *>(place);
	auto put = [&](int i, uint32_t v) { txdr_unsigned(fp + i, v); };
	// Compared as unsigned, so a negative type becomes VBAD too and cannot index the type tables.
	vtype type = unsigned(vap->va_type) < 9 ? vap->va_type : VBAD;
	put(2, uint32_t(vap->va_nlink));
	put(3, vap->va_uid);
	put(4, vap->va_gid);
	if (nd_v3(nd)) {
		put(0, nfsv3_type[type]);
		put(1, vap->va_mode & 07777u);
		txdr_hyper(fp + 5, vap->va_size);
		txdr_hyper(fp + 7, vap->va_bytes);
		put(9, uint32_t(umajor(vap->va_rdev)));
		put(10, uint32_t(uminor(vap->va_rdev)));
		put(11, 0);
		put(12, vap->va_fsid);
		put(13, 0);
		put(14, vap->va_fileid);
		put(15, uint32_t(vap->va_atime.tv_sec));
		put(16, uint32_t(vap->va_atime.tv_nsec));
		put(17, uint32_t(vap->va_mtime.tv_sec));
		put(18, uint32_t(vap->va_mtime.tv_nsec));
		put(19, uint32_t(vap->va_ctime.tv_sec));
		put(20, uint32_t(vap->va_ctime.tv_nsec));
	} else {
		put(0, nfsv2_type[type]);
		put(1, uint32_t(vttoif(type == VFIFO ? VCHR : type)) | vap->va_mode);
		put(5, uint32_t(vap->va_size));
		put(6, uint32_t(vap->va_blocksize));
		put(7, type == VFIFO ? 0xffffffffu : uint32_t(vap->va_rdev));
		put(8, uint32_t(vap->va_bytes / 512));
		put(9, vap->va_fsid);
		put(10, vap->va_fileid);
		auto v2time = [&](int i, const timespec &ts) {
			put(i, uint32_t(ts.tv_sec));
			// Microseconds on the wire: 1500000 ns become 1500, and a tv_nsec of -1 is sent as all
			// ones.
			put(i + 1, ts.tv_nsec == -1 ? 0xffffffffu : uint32_t(ts.tv_nsec / 1000));
		};
		v2time(11, vap->va_atime);
		v2time(13, vap->va_mtime);
		v2time(15, vap->va_ctime);
	}
}

void
nfsm_srvpostopattr(const nfsrv_desc *nd, int after_ret, const vattr *after, mbuf **mb,
    caddr_t *bpos)
{
	if (after_ret != 0) {
		*nfsm_srvbuild(1, mb, bpos) = nfsrv_nfs_false;
		return;
	}
	uint32_t *tl = nfsm_srvbuild(1 + NFSX_V3FATTR / NFSX_UNSIGNED, mb, bpos);
	*tl = nfsrv_nfs_true;
	nfsm_srvfattr(nd, after, tl + 1);
}

// Seven words hold the flag and the size, mtime and ctime from before the change, two words each.
// A client compares them with its cached attributes to tell its own change from somebody else's.
// before is not read when before_ret is not 0.
void
nfsm_srvwcc(const nfsrv_desc *nd, int before_ret, const vattr *before, int after_ret,
    const vattr *after, mbuf **mb, caddr_t *bpos)
{
	if (before_ret != 0) {
		*nfsm_srvbuild(1, mb, bpos) = nfsrv_nfs_false;
	} else {
		uint32_t *tl = nfsm_srvbuild(7, mb, bpos);
		tl[0] = nfsrv_nfs_true;
		txdr_hyper(tl + 1, before->va_size);
		txdr_unsigned(tl + 3, uint32_t(before->va_mtime.tv_sec));
		txdr_unsigned(tl + 4, uint32_t(before->va_mtime.tv_nsec));
		txdr_unsigned(tl + 5, uint32_t(before->va_ctime.tv_sec));
		txdr_unsigned(tl + 6, uint32_t(before->va_ctime.tv_nsec));
	}
	nfsm_srvpostopattr(nd, after_ret, after, mb, bpos);
}

// Cuts len bytes off the end of the chain and zeroes the last nul bytes kept. If the last mbuf
// holds more than len, it is just shortened. Otherwise count becomes the length to keep: mbufs of
// 100 and 20 with len 30 give 90, so the first is cut to 90 and the second freed.
void
nfsm_adj(mbuf *mp, int len, int nul)
{
	mbuf *m = mp;
	int count = 0;
	for (;;) {
		count += m->len;
		if (m->next == nullptr)
			break;
		m = m->next;
	}
	if (m->len > len) {
		m->len -= len;
		if (nul > 0) {
			char *cp = mtod<char *>(m) + m->len - nul;
			for (int i = 0; i < nul; i++)
				*cp++ = '\0';
		}
		return;
	}
	count -= len;
	if (count < 0)
		count = 0;
	for (m = mp; m != nullptr; m = m->next) {
		if (m->len >= count) {
			m->len = count;
			if (nul > 0) {
				char *cp = mtod<char *>(m) + m->len - nul;
				for (int i = 0; i < nul && cp + i >= mtod<char *>(m); i++)
					cp[i] = '\0';
			}
			break;
		}
		count -= m->len;
	}
	if (m == nullptr)
		return;
	mbuf *rest = m->next;
	m->next = nullptr;
	if (rest != nullptr)
		m_freem(rest);
}

// Gives the next write position in a reply filled cluster by cluster, *bp to *be being the free
// space. When that is used up, a new cluster is chained on. The caller advances *bp itself;
// droplock must be set if it holds nfsd_mtx, as the allocation may sleep.
caddr_t
nfsm_clget_xx(uint32_t **tl, mbuf *mb, mbuf **mp, caddr_t *bp, caddr_t *be, caddr_t bpos,
    int droplock)
{
	if (*bp >= *be) {
		// The first mbuf also holds what was built before, up to bpos, so its length grows by what
		// was written since.
		if (*mp == mb)
			(*mp)->len += int(*bp - bpos);
		if (droplock)
			mtx_unlock(&nfsd_mtx);
		mbuf *nmp = m_get(M_TRYWAIT, MT_DATA);
		m_clget(nmp, M_TRYWAIT);
		if (droplock)
			mtx_lock(&nfsd_mtx);
		// A new cluster counts as full from the start, so the caller must trim the unused end of
		// the last one.
		nmp->len = int(m_trailingspace(nmp));
		(*mp)->next = nmp;
		*mp = nmp;
		*bp = mtod<caddr_t>(*mp);
		*be = *bp + (*mp)->len;
	}
	*tl = reinterpret_cast<uint32_t *>(*bp);
	return *bp;
}

int
nfs_ispublicfh(const nfsfh *f)
{
	for (int i = 0; i < NFSX_SRVFH; i++)
		if (f->fh_bytes[i] != 0)
			return 0;
	return 1;
}

int
nfsrv_vptofh(vnode *vp, nfsfh *f)
{
	// Zeroed first so that bytes the file system does not fill are the same each time; clients
	// compare handles byte by byte.
	bzero(f, sizeof(*f));
	f->fh_generic.fh_fsid = vp->v_mount->mnt_stat.f_fsid;
	return vp->v_mount->mnt_op->vfs_vptofh(vp, &f->fh_generic.fh_fid);
}

// Called with nfsd_mtx held. On success *vpp is referenced, and also locked if lockflag is set;
// cred may have been rewritten and *rdonlyp tells whether the export is read-only. On error *vpp
// is null and *rdonlyp is not set.
int
nfsrv_fhtovp(nfsfh *f, int lockflag, vnode **vpp, ucred *cred, nfsrv_sock *, sockaddr *nam,
    int *rdonlyp, int pubflag)
{
	kassert(mtx_owned(&nfsd_mtx));
	*vpp = nullptr;
	fhandle *fhp = &f->fh_generic;
	// The public handle names no file itself. It stands for the configured np_handle, and only
	// where the caller allows it with pubflag.
	if (nfs_ispublicfh(f)) {
		if (!pubflag || !nfs_pub.np_valid)
			return ESTALE;
		fhp = &nfs_pub.np_handle;
	}
	mount *mp = vfs_getvfs(&fhp->fh_fsid);
	if (mp == nullptr)
		return ESTALE;
	nfsrv_enter_fs();
	int exflags = 0;
	ucred *credanon = nullptr;
	// The export check comes before the handle is resolved, so a client it refuses gets no vnode.
	// A file system without vfs_checkexp counts as not exported.
	int error = mp->mnt_op->vfs_checkexp != nullptr ?
	    mp->mnt_op->vfs_checkexp(mp, nam, &exflags, &credanon) : EACCES;
	if (error == 0)
		error = mp->mnt_op->vfs_fhtovp != nullptr ?
		    mp->mnt_op->vfs_fhtovp(mp, &fhp->fh_fid, vpp) : ESTALE;
	if (error == 0) {
		// Root, and every user of an anonymous export, becomes the
		// anonymous credential.
		if (cred->cr_uid == 0 || (exflags & MNT_EXPORTANON)) {
			cred->cr_uid = credanon->cr_uid;
			int i;
			for (i = 0; i < credanon->cr_ngroups && i < NGROUPS; i++)
				cred->cr_groups[i] = credanon->cr_groups[i];
			cred->cr_ngroups = short(i);
		}
		*rdonlyp = (exflags & MNT_EXRDONLY) ? 1 : 0;
		if (!lockflag)
			(void)VOP_UNLOCK(*vpp, 0, curthread);
	} else {
		*vpp = nullptr;
	}
	nfsrv_leave_fs();
	return error;
}

// Giant must be held. A read-only export or mount refuses writes to files, directories and links
// with EROFS; writing to a device, FIFO or socket does not alter the file system's data.
int
nfsrv_access_withgiant(vnode *vp, int flags, ucred *cred, int rdonly, thread *td,
    int override)
{
	kassert(mtx_owned(&Giant));
	if (flags & VWRITE) {
		if (rdonly || (vp->v_mount->mnt_flag & MNT_RDONLY)) {
			switch (vp->v_type) {
			case VREG:
			case VDIR:
			case VLNK:
				return EROFS;
			default:
				break;
			}
		}
		if (vp->v_vflag & VV_TEXT)
			return ETXTBSY;
	}
	vattr va;
	int error = VOP_GETATTR(vp, &va, cred, td);
	if (error != 0)
		return error;
	error = VOP_ACCESS(vp, flags, cred, td);
	// NFS has no open in these versions: a client may have opened the file before its mode was
	// changed. With override the owner therefore passes in spite of EACCES, as local I/O on an
	// open file would.
	if (override && error == EACCES && cred->cr_uid == va.va_uid)
		error = 0;
	return error;
}

int
nfsrv_access(vnode *vp, int flags, ucred *cred, int rdonly, thread *td, int override)
{
	nfsrv_enter_fs();
	int error = nfsrv_access_withgiant(vp, flags, cred, rdonly, td, override);
	nfsrv_leave_fs();
	return error;
}

void
nfsrv_vrele(vnode *vp, bool locked)
{
	if (vp == nullptr)
		return;
	nfsrv_enter_fs();
	if (locked)
		vput(vp);
	else
		vrele(vp);
	nfsrv_leave_fs();
}

namespace {

int
hexval(int c)
{
	if (c >= 'a')
		return c - 'a' + 10;
	if (c >= 'A')
		return c - 'A' + 10;
	return c - '0';
}

// The public path's escapes: a native-path marker, then %XX bytes.
int
nfs_publicpath(const char *in, char **outp)
{
	const auto *cp = reinterpret_cast<const uint8_t *>(in);
	if (*cp >= 0x80) {
		if (*cp != 0x80)
			return EIO;
		cp++;
	}
	auto *out = static_cast<char *>(namei_zalloc());
	char *op = out;
	while (*cp != 0) {
		// The escape %41 gives 4 * 16 + 1 = 65, the letter A. Three bytes become one, so the
		// result never outgrows a buffer that held the input. On success the new buffer passes to
		// the caller.
		if (*cp == '%') {
			if (cp[1] == 0 || cp[2] == 0) {
				namei_zfree(out);
				return ENOENT;
			}
			*op++ = char(hexval(cp[1]) * 16 + hexval(cp[2]));
			cp += 3;
		} else {
			*op++ = char(*cp++);
		}
	}
	*op = '\0';
	*outp = out;
	return 0;
}

} // namespace

// Copies the name out of the request, turns the handle into a directory and runs lookup. On error
// the name buffer is freed and the vnode pointers in ndp are null. *retdirp may be set even then,
// and its reference is the caller's to release.
int
nfs_namei(nameidata *ndp, nfsfh *fhp, int len, nfsrv_sock *slp, sockaddr *nam, mbuf **mdp,
    caddr_t *dposp, vnode **retdirp, int v3, vattr *retdirattrp, int *retdirattr_retp,
    thread *td, int pubflag)
{
	componentname *cnp = &ndp->ni_cnd;
	nfsrv_enter_fs();
	*retdirp = nullptr;
	cnp->cn_pnbuf = static_cast<char *>(namei_zalloc());
	int error = 0;
	vnode *dp = nullptr;
	int rdonly;
	bool lockleaf_added = false;

	// The name, byte by byte across the chain.
	{
		mbuf *md = *mdp;
		// A name of 5 bytes takes 8 in the request; the 3 padding bytes are skipped after the
		// copy.
		int rem = nfsm_rndup(len) - len;
		char *tocp = cnp->cn_pnbuf;
		char *fromcp = *dposp;
		for (int i = 0; i < len; i++) {
			while (fromcp >= mtod<caddr_t>(md) + md->len) {
				md = md->next;
				if (md == nullptr) {
					error = EBADRPC;
					goto out_nolock;
				}
				fromcp = mtod<caddr_t>(md);
			}
			if (*fromcp == '\0' || (!pubflag && *fromcp == '/')) {
				error = EACCES;
				goto out_nolock;
			}
			*tocp++ = *fromcp++;
		}
		*tocp = '\0';
		*mdp = md;
		*dposp = fromcp;
		if (rem > 0 && (error = nfsm_adv_xx(rem, mdp, dposp)) != 0)
			goto out_nolock;
	}

	// nfsrv_fhtovp asserts nfsd_mtx and enters the file system itself, so this section is left
	// around the call.
	nfsrv_leave_fs();
	error = nfsrv_fhtovp(fhp, 0, &dp, ndp->ni_cnd.cn_cred, slp, nam, &rdonly, pubflag);
	nfsrv_enter_fs();
	if (error != 0)
		goto out_nolock;
	if (dp->v_type != VDIR) {
		vrele(dp);
		error = ENOTDIR;
		goto out_nolock;
	}
	if (rdonly)
		cnp->cn_flags |= RDONLY;
	*retdirp = dp;
	if (v3) {
		(void)vn_lock(dp, LK_EXCLUSIVE | LK_RETRY, td);
		*retdirattr_retp = VOP_GETATTR(dp, retdirattrp, ndp->ni_cnd.cn_cred, td);
		(void)VOP_UNLOCK(dp, 0, td);
	}
	if (pubflag) {
		char *cp;
		if ((error = nfs_publicpath(cnp->cn_pnbuf, &cp)) != 0)
			goto out_nolock;
		namei_zfree(cnp->cn_pnbuf);
		cnp->cn_pnbuf = cp;
	}
	ndp->ni_pathlen = u_int(strlen(cnp->cn_pnbuf) + 1);
	ndp->ni_segflg = UIO_SYSSPACE;
	if (pubflag) {
		ndp->ni_rootdir = rootvnode;
		ndp->ni_loopcnt = 0;
		if (cnp->cn_pnbuf[0] == '/')
			dp = rootvnode;
	} else {
		cnp->cn_flags |= NOCROSSMOUNT;
	}
	// lookup uses up the reference on its start directory, while the one behind *retdirp must
	// outlast it.
	vref(dp);
	ndp->ni_startdir = dp;
	// The leaf has to come back locked so that a link can be read; lockleaf_added remembers to
	// undo this for a caller that did not ask.
	if ((cnp->cn_flags & LOCKLEAF) == 0) {
		cnp->cn_flags |= LOCKLEAF;
		lockleaf_added = true;
	}
	cnp->cn_nameptr = cnp->cn_pnbuf;
	for (;;) {
		cnp->cn_nameptr = cnp->cn_pnbuf;
		while (*cnp->cn_nameptr == '/') {
			cnp->cn_nameptr++;
			ndp->ni_pathlen--;
		}
		error = lookup(ndp);
		if (error != 0)
			break;
		if ((cnp->cn_flags & ISSYMLINK) == 0) {
			if (cnp->cn_flags & (SAVENAME | SAVESTART))
				cnp->cn_flags |= HASBUF;
			else {
				namei_zfree(cnp->cn_pnbuf);
				cnp->cn_pnbuf = nullptr;
			}
			if (lockleaf_added && ndp->ni_vp != nullptr)
				(void)VOP_UNLOCK(ndp->ni_vp, 0, td);
			break;
		}
		// A symbolic link, followed only on the public path.
		if ((cnp->cn_flags & LOCKPARENT) && ndp->ni_pathlen == 1)
			(void)VOP_UNLOCK(ndp->ni_dvp, 0, td);
		if (!pubflag) {
			error = EINVAL;
		} else if (ndp->ni_loopcnt++ >= MAXSYMLINKS) {
			error = ELOOP;
		} else if ((error = namei_follow_link(ndp, nullptr)) == 0) {
			vput(ndp->ni_vp);
			ndp->ni_vp = nullptr;
			if (cnp->cn_pnbuf[0] == '/') {
				vrele(ndp->ni_dvp);
				ndp->ni_dvp = nullptr;
				vref(ndp->ni_rootdir);
				ndp->ni_startdir = ndp->ni_rootdir;
			} else {
				// A relative target goes on from the link's directory: the parent's reference
				// moves to ni_startdir, so ni_dvp is cleared without a release. An absolute one
				// trades it for a new reference on the root.
				ndp->ni_startdir = ndp->ni_dvp;
				ndp->ni_dvp = nullptr;
			}
			continue;
		}
		// Give back the leaf and the parent of the failed walk.
		vput(ndp->ni_vp);
		ndp->ni_vp = nullptr;
		if (ndp->ni_dvp != nullptr) {
			// With ni_pathlen 1 the parent was already unlocked above, so then it is released
			// without unlocking.
			if ((cnp->cn_flags & LOCKPARENT) && ndp->ni_pathlen != 1)
				vput(ndp->ni_dvp);
			else
				vrele(ndp->ni_dvp);
			ndp->ni_dvp = nullptr;
		}
		break;
	}
	if (lockleaf_added)
		cnp->cn_flags &= ~LOCKLEAF;

out_nolock:
	if (error != 0) {
		if (cnp->cn_pnbuf != nullptr)
			namei_zfree(cnp->cn_pnbuf);
		cnp->cn_pnbuf = nullptr;
		ndp->ni_vp = nullptr;
		ndp->ni_dvp = nullptr;
		ndp->ni_startdir = nullptr;
		cnp->cn_flags &= ~HASBUF;
	} else if ((cnp->cn_flags & (WANTPARENT | LOCKPARENT)) == 0) {
		ndp->ni_dvp = nullptr;
	}
	nfsrv_leave_fs();
	return error;
}

// Allowed statuses per version 3 procedure: the default first, then the
// allowed ones ascending, 0 at the end.
namespace {
constexpr short nfsv3err_null[] = { 0, 0 };
constexpr short nfsv3err_getattr[] = { 5, 5, 70, 10001, 10006, 0 };
constexpr short nfsv3err_setattr[] = { 5, 1, 5, 13, 22, 28, 30, 69, 70, 10001, 10002, 10006, 0 };
constexpr short nfsv3err_lookup[] = { 2, 2, 5, 13, 20, 63, 70, 10001, 10006, 0 };
constexpr short nfsv3err_access[] = { 5, 5, 70, 10001, 10006, 0 };
constexpr short nfsv3err_readlink[] = { 5, 5, 13, 22, 70, 10001, 10004, 10006, 0 };
constexpr short nfsv3err_read[] = { 5, 5, 6, 13, 22, 70, 10001, 10006, 0 };
constexpr short nfsv3err_write[] = { 5, 5, 13, 22, 27, 28, 30, 69, 70, 10001, 10006, 0 };
constexpr short nfsv3err_create[] = { 5, 5, 13, 17, 20, 28, 30, 63, 69, 70, 10001, 10004, 10006,
	0 };
constexpr short nfsv3err_mknod[] = { 5, 5, 13, 17, 20, 28, 30, 63, 69, 70, 10001, 10004, 10006,
	10007, 0 };
constexpr short nfsv3err_remove[] = { 2, 2, 5, 13, 20, 30, 63, 70, 10001, 10006, 0 };
constexpr short nfsv3err_rmdir[] = { 2, 2, 5, 13, 17, 20, 22, 30, 63, 66, 70, 10001, 10004, 10006,
	0 };
constexpr short nfsv3err_rename[] = { 2, 2, 5, 13, 17, 18, 20, 21, 22, 28, 30, 31, 63, 66, 69, 70,
	10001, 10004, 10006, 0 };
constexpr short nfsv3err_link[] = { 5, 5, 13, 17, 18, 20, 22, 28, 30, 31, 63, 69, 70, 10001, 10004,
	10006, 0 };
constexpr short nfsv3err_readdir[] = { 5, 5, 13, 20, 70, 10001, 10003, 10005, 10006, 0 };
constexpr short nfsv3err_readdirplus[] = { 5, 5, 13, 20, 70, 10001, 10003, 10004, 10005, 10006,
	0 };
constexpr short nfsv3err_fsstat[] = { 5, 5, 70, 10001, 10006, 0 };
constexpr short nfsv3err_fsinfo[] = { 70, 70, 10001, 10006, 0 };
constexpr short nfsv3err_pathconf[] = { 70, 70, 10001, 10006, 0 };
constexpr short nfsv3err_commit[] = { 5, 5, 70, 10001, 10006, 0 };

// Indexed by version 3 procedure number, 0 to 21; procedures 8 to 10 share one list. The order
// must match those numbers, as nfsrv_errmap uses nd_proc directly.
constexpr const short *nfsrv_v3errmap[22] = { nfsv3err_null, nfsv3err_getattr, nfsv3err_setattr, nfsv3err_lookup,
	nfsv3err_access, nfsv3err_readlink, nfsv3err_read, nfsv3err_write, nfsv3err_create, nfsv3err_create, nfsv3err_create,
	nfsv3err_mknod, nfsv3err_remove, nfsv3err_rmdir, nfsv3err_rename, nfsv3err_link, nfsv3err_readdir, nfsv3err_readdirplus,
	nfsv3err_fsstat, nfsv3err_fsinfo, nfsv3err_pathconf, nfsv3err_commit };

// Version 2, by error number less one: the errors sent as themselves; 0
// for every other, which goes as EIO.
constexpr uint8_t nfsrv_v2errmap[92] = {
	1, 2, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 13, 0, 0, 0, 17, 0, 19, 20, 21, 0, 0, 0, 0, 0, 27, 28,
	0, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 63, 0, 0, 66, 0, 0, 69, 70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0,
};
static_assert(sizeof(nfsrv_v2errmap) == 92);
} // namespace

// In version 3 an error outside the procedure's list becomes its default. For procedure 3, error
// 13 is listed and returned, while for 22 the scan stops at 63 and gives 2. In version 2, 13 goes
// as 13, and 22 has a 0 entry, so it goes as EIO.
int
nfsrv_errmap(const nfsrv_desc *nd, int err)
{
	if (nd_v3(nd)) {
		if (nd->nd_proc <= NFSPROC_COMMIT && nd->nd_proc >= 0) {
			const short *defaulterrp = nfsrv_v3errmap[nd->nd_proc];
			const short *errp = defaulterrp + 1;
			while (*errp != 0) {
				// The range test guards the narrowing to short: 65541 would otherwise match 5.
				if (*errp == short(err) && err > 0 && err < 32768)
					return err;
				if (*errp > err)
					break;
				errp++;
			}
			return *defaulterrp;
		}
		return err & 0xffff;
	}
	if (err >= 1 && err <= 92 && nfsrv_v2errmap[err - 1] != 0)
		return nfsrv_v2errmap[err - 1];
	return EIO;
}

void
nfsrvw_sort(gid_t *list, int num)
{
	for (int i = 1; i < num; i++) {
		gid_t v = list[i];
		int j;
		for (j = i; j > 0 && list[j - 1] > v; j--)
			list[j] = list[j - 1];
		list[j] = v;
	}
}

void
nfsrv_setcred(const ucred *incred, ucred *outcred)
{
	// outcred is cleared before incred is read, so the two must not be the same object.
	bzero(outcred, sizeof(*outcred));
	outcred->cr_ref = 1;
	outcred->cr_uid = incred->cr_uid;
	outcred->cr_ngroups = incred->cr_ngroups;
	for (int i = 0; i < incred->cr_ngroups && i < NGROUPS; i++)
		outcred->cr_groups[i] = incred->cr_groups[i];
	nfsrvw_sort(outcred->cr_groups, outcred->cr_ngroups);
}

// haddr is the bare 4-byte address for AF_INET but a whole IPv6 socket address for AF_INET6, hence
// the offset on both sides. Port and scope are not compared; a null nam matches nothing.
int
netaddr_match(int family, const void *haddr, const sockaddr *nam)
{
	if (nam == nullptr)
		return 0;
	const auto *na = reinterpret_cast<const uint8_t *>(nam);
	switch (family) {
	case AF_INET:
		return nam->sa_family == AF_INET && bcmp(na + 4, haddr, 4) == 0;
	case AF_INET6: {
		const auto *ha = static_cast<const uint8_t *>(haddr);
		return nam->sa_family == AF_INET6 && bcmp(na + 8, ha + 8, 16) == 0;
	}
	default:
		return 0;
	}
}

// off is tested against size first, so the subtraction cannot wrap. With size 10000, off 8000 and
// reqlen 4096 the result is 2000.
int
nfsrv_readcount(uint64_t off, int reqlen, uint64_t size)
{
	if (reqlen <= 0 || off >= size)
		return 0;
	if (size - off < uint64_t(reqlen))
		return int(size - off);
	return reqlen;
}

// filled is the space laid out for the data, got the bytes read. With 4096 and 1001, tlen is 1004:
// nfsm_adj drops 3092 bytes and zeroes the last 3 as padding.
void
nfsrv_trimdata_reply(mbuf *m, int filled, int got)
{
	int tlen = nfsm_rndup(got);
	if (filled > 0 && (filled != tlen || tlen != got))
		nfsm_adj(m, filled - tlen, tlen - got);
}

// Leaves just the write's data in the request chain by adjusting data pointers and lengths,
// without freeing or copying. Mbufs before md become empty. With len 10 and two mbufs of 8 left,
// the second is cut to 2, *count is 2 and 10 is returned. A result below len means the request
// came up short.
int
nfsrv_trimdata(mbuf *mrep, mbuf *md, caddr_t dpos, int len, int *count)
{
	int have = 0;
	*count = 0;
	for (mbuf *m = mrep; m != nullptr; m = m->next) {
		if (m == md) {
			int skip = int(dpos - mtod<caddr_t>(m));
			m->data += skip;
			m->len -= skip;
			for (mbuf *n = m; n != nullptr; n = n->next) {
				if (have >= len || len <= 0) {
					n->len = 0;
					continue;
				}
				if (have + n->len > len)
					n->len = len - have;
				have += n->len;
				if (n->len > 0)
					(*count)++;
			}
			break;
		}
		m->len = 0;
	}
	return have;
}

// Version 2 gets other errors because EINVAL is not in its table and would go as EIO.
int
nfsrv_nonreg(const nfsrv_desc *nd, const vnode *vp)
{
	if (vp->v_type == VREG)
		return 0;
	if (nd_v3(nd))
		return EINVAL;
	return vp->v_type == VDIR ? EISDIR : EACCES;
}

// Any stability other than unstable is written synchronously. IO_NODELOCKED says that the caller
// already holds the vnode lock.
int
nfsrv_write_ioflags(int stable)
{
	return stable == NFSV3WRITE_UNSTABLE ? IO_NODELOCKED : (IO_SYNC | IO_NODELOCKED);
}

// The write verifier: the boot time, taken the first time one is needed.
static timeval nfsver;

// A client that sees the verifier change resends its uncommitted writes, so it must differ after a
// reboot and stay fixed until then. The copy keeps it fixed if boottime is adjusted later.
void
nfsrv_writeverf(uint32_t *tl)
{
	if (nfsver.tv_sec == 0)
		nfsver = boottime;
	txdr_unsigned(tl, uint32_t(nfsver.tv_sec));
	txdr_unsigned(tl + 1, uint32_t(nfsver.tv_usec));
}

} // namespace kernel
