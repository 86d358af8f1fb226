// Directories of version 4 mounts: the readdir operation with its end of
// directory shortcut, and READDIR filling the system's directory blocks,
// "." and ".." made by the client (version 4 servers send neither) and the
// server's cookies kept per block in the shared cookie cache.

#include "nfs4client/nfs4_vnode.h"

#include "nfs4client/nfs4_call.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_cache.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsnode.h"
#include "sys/dirent.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

uint8_t
fty_to_dty(uint32_t type)
{
	static constexpr uint8_t table[] = { DT_UNKNOWN, DT_REG, DT_DIR, DT_BLK, DT_CHR, DT_LNK,
		DT_SOCK, DT_FIFO, DT_UNKNOWN, DT_UNKNOWN, DT_UNKNOWN };
	return type < sizeof(table) ? table[type] : uint8_t(DT_UNKNOWN);
}

uint8_t *
nfs4_getcookie(nfsnode *np, int64_t off, bool add)
{
	return nfs_getcookie(np, off, add);
}

void
nfs4_invaldir(vnode *vp)
{
	nfs_invaldir(vp);
}

int
nfs4_readdir(void *ap)
{
	// The same shortcut and buffer-cache read as versions 2 and 3; the
	// blocks come from nfs4_readdirrpc.
	return nfs_readdir(ap);
}

int
nfs4_readdir_result(mbuf **md, caddr_t *dpos, nfs_dirfill *f, uint8_t *verf, uint64_t *cookie,
    bool *more, bool *fits)
{
	uint32_t op, status, follows;
	if (nfsm_dissectf_xx(md, dpos, "uu", &op, &status) != 0 || op != NFSV4OP_READDIR ||
	    status != 0 || nfsm_dissectf_xx(md, dpos, "ou", uint32_t(NFSX_V4VERF), verf,
	    &follows) != 0)
		return EBADRPC;
	while (follows) {
		uint64_t ecookie;
		uint32_t len;
		if (nfsm_dissectf_xx(md, dpos, "hu", &ecookie, &len) != 0 || len == 0 ||
		    len > NFS_MAXNAMLEN)
			return EBADRPC;
		if (!f->room(nfs_dirent_len(int(len)))) {
			// Read again by the next block; the rest is not looked at.
			*fits = false;
			return 0;
		}
		char *rec;
		if (f->put(0, DT_UNKNOWN, int(len), md, dpos, &rec) != 0)
			return EBADRPC;
		nfsv4_fattr fa;
		if (nfsm_v4dissect_attrs_xx(&fa, md, dpos) != 0)
			return EBADRPC;
		auto *d = reinterpret_cast<dirent *>(rec);
		uint32_t fileno = (fa.fa4_valid & FA4_FILEID) ?
		    nfs_v4fileid4_to_fileid(fa.fa4_fileid) : 0;
		d->d_fileno = fileno != 0 ? fileno : nfs_v4fileid4_to_fileid(ecookie);
		d->d_type = (fa.fa4_valid & FA4_TYPE) ? fty_to_dty(fa.fa4_type) :
		    uint8_t(DT_UNKNOWN);
		*cookie = ecookie;
		if (nfsm_dissectf_xx(md, dpos, "u", &follows) != 0)
			return EBADRPC;
	}
	uint32_t eof;
	if (nfsm_dissectf_xx(md, dpos, "u", &eof) != 0)
		return EBADRPC;
	*more = eof == 0;
	return 0;
}

namespace {

uint64_t
cookie_of(const uint8_t *slot)
{
	uint64_t c;
	memcpy(&c, slot, sizeof(c));
	return c;
}

void
set_cookie(uint8_t *slot, uint64_t c)
{
	memcpy(slot, &c, sizeof(c));
}

// One READDIR from cookie into f: *cookie advances over the entries
// copied, *more tells whether the directory goes on, *fits is cleared when
// an entry found no room (it is read again by the next block).
int
readdir_once(vnode *vp, ucred *cred, nfs_dirfill *f, uint64_t *cookie, bool *more,
    bool *fits)
{
	nfsmount *nmp = nmp_of(vp);
	nfsnode *dnp = VTONFS(vp);
	uio *uiop = f->uiop;
	static const uint8_t zero_verf[NFSX_V4VERF] = {};
	nfsstats.rpccnt[NFSPROC_READDIR]++;
	v4call c("nfs4_readdirrpc()");
	int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_readdir_xx(&c.cp, *cookie,
		    *cookie == 0 ? zero_verf : dnp->times_or_cookie_verf.cookie_verf,
		    uint32_t(nmp->readdir_size), &nfsv4_readdirbm, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(vp, uiop->uio_td, cred);
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	if (error == 0)
		error = nfs4_readdir_result(&c.md, &c.dpos, f, dnp->times_or_cookie_verf.cookie_verf,
		    cookie, more, fits);
	return nfs_v4postop(&c.cp, error);
}

} // namespace

int
nfs4_readdirrpc(vnode *vp, uio *uiop, ucred *cred)
{
	if (uiop->uio_iovcnt != 1 || (uiop->uio_offset & (NFS_DIRBLKSIZ - 1)) ||
	    (uiop->uio_resid & (NFS_DIRBLKSIZ - 1)))
		panic("nfs readdirrpc bad uio");
	nfsnode *dnp = VTONFS(vp);
	const uint8_t *start = nfs4_getcookie(dnp, uiop->uio_offset, false);
	if (start == nullptr)
		return NFSERR_BAD_COOKIE;
	// Client cookies 0 and 1 are "." and ".."; the server's follow from 2,
	// its cookie 0 standing for the client's 2.
	uint64_t cookie = cookie_of(start);
	nfs_dirfill f{uiop};
	bool fits = true;
	while (cookie < 2) {
		if (!f.room(nfs_dirent_len(int(cookie) + 1))) {
			fits = false;
			break;
		}
		uint32_t fileno;
		if (cookie == 0) {
			fileno = dnp->attr.va_fileid;
		} else {
			vnode *pvp = nfs4_parent(dnp);
			fileno = pvp != nullptr ? VTONFS(pvp)->attr.va_fileid : 2;
		}
		f.put_name(fileno, DT_DIR, "..", int(cookie) + 1);
		cookie++;
	}
	uint64_t server = cookie == 2 ? 0 : cookie;
	bool more = fits;
	while (more && fits) {
		if (int error = readdir_once(vp, cred, &f, &server, &more, &fits); error != 0)
			return error;
	}
	f.finish();
	if (fits) {
		dnp->times2_or_dir_eof.dir_eof = uiop->uio_offset;
		return 0;
	}
	if (uiop->uio_resid > 0)
		printf("EEK! readdirrpc resid > 0\n");
	uint64_t next = cookie < 2 ? cookie : (server == 0 ? 2 : server);
	set_cookie(nfs4_getcookie(dnp, uiop->uio_offset, true), next);
	return 0;
}

} // namespace kernel
