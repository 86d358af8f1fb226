// File data of version 4 nodes: READ, WRITE and COMMIT with the open
// stateids, the server's write verifier, READLINK, and the operation table
// through which the shared client's buffer cache and daemons reach them.

#include "nfs4client/nfs4_vnode.h"

#include "nfs4client/nfs4_call.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/mount.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// The sign is tested first, as a negative offset would turn huge in the unsigned sum. Ending
// exactly at the limit is allowed: with a maximum of 1000, offset 900 and 100 bytes pass, 101
// bytes do not.
bool
beyond_max(const nfsmount *nmp, const uio *uiop)
{
	return uiop->uio_offset < 0 ||
	    uint64_t(uiop->uio_offset) + uint64_t(uiop->uio_resid) > nmp->max_file_size;
}

// How firmly the server holds written data, from weakest to strongest. A caller asks for one of
// these through iomode and nfs4_writerpc hands back what was granted.
enum : uint32_t { UNSTABLE4 = 0, DATA_SYNC4 = 1, FILE_SYNC4 = 2 };

// I/O after the last close (pages written back, read-ahead) has no open
// state: it goes with the anonymous stateid of zeros, not a closed one.
const nfs4_open_ctx anonymous_ctx = {};

const nfs4_open_ctx *
open_or_anonymous(const nfs4_open_ctx *oc)
{
	return oc->oc_count > 0 ? oc : &anonymous_ctx;
}

} // namespace

int
nfs4_readrpc(vnode *vp, uio *uiop, ucred *cred)
{
	nfsmount *nmp = nmp_of(vp);
	nfsnode *np = VTONFS(vp);
	if (beyond_max(nmp, uiop))
		return EFBIG;
	// Context 0 is preferred while it is open, then context 1, the one writes use, and last the
	// anonymous one. The choice holds for all chunks of this call.
	const nfs4_open_ctx *oc = np->v4_open_ctx[0].oc_count != 0 ? &np->v4_open_ctx[0] :
	    open_or_anonymous(&np->v4_open_ctx[1]);
	int tsiz = uiop->uio_resid;
	// One compound a chunk: 20000 bytes with an rsize of 8192 go as 8192, 8192 and 3616.
	while (tsiz > 0) {
		nfsstats.rpccnt[NFSPROC_READ]++;
		int len = tsiz > nmp->rsize ? nmp->rsize : tsiz;
		v4call c("nfs4_readrpc()");
		int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_read_xx(&c.cp, uint64_t(uiop->uio_offset), uint32_t(len), oc,
			    &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(vp, uiop->uio_td, cred);
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		uint32_t eof = 0, got = 0;
		if (error == 0) {
			// The reply may not carry more than this chunk asked for.
			int resid = uiop->uio_resid;
			// The uio is narrowed to the chunk while the data is copied, then the true remainder
			// is worked out. With 20000 left, a chunk of 8192 and 5000 bytes received, uio_resid
			// comes back as 3192 and becomes 20000 - (8192 - 3192) = 15000.
			uiop->uio_resid = len;
			error = nfsm_v4dissect_read_xx(&c.cp, uiop, &eof, &got, &c.md, &c.dpos);
			uiop->uio_resid = resid - (len - uiop->uio_resid);
		}
		error = nfs_v4postop(&c.cp, error);
		if (error != 0)
			return error;
		// An empty answer ends the loop even without eof, since tsiz would never shrink. The call
		// still returns 0, and the caller learns of the short read from uio_resid.
		if (eof || got == 0)
			break;
		tsiz -= int(got);
	}
	return 0;
}

// On return iomode holds the weakest promise the chunks allow, and must_commit is 1 if the
// server's verifier changed on the way. A single iovec is required because a short write steps
// that one iovec back.
int
nfs4_writerpc(vnode *vp, uio *uiop, ucred *cred, int *iomode, int *must_commit)
{
	nfsmount *nmp = nmp_of(vp);
	nfsnode *np = VTONFS(vp);
	if (uiop->uio_iovcnt != 1)
		panic("nfs: writerpc iovcnt > 1");
	*must_commit = 0;
	if (beyond_max(nmp, uiop))
		return EFBIG;
	// Starts at the strongest level so that the first chunk's answer is taken as it is.
	uint32_t committed = FILE_SYNC4;
	const nfs4_open_ctx *oc = open_or_anonymous(&np->v4_open_ctx[1]);
	int tsiz = uiop->uio_resid;
	int error = 0;
	while (tsiz > 0) {
		nfsstats.rpccnt[NFSPROC_WRITE]++;
		int len = tsiz > nmp->wsize ? nmp->wsize : tsiz;
		v4call c("nfs4_writerpc()");
		error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_write_xx(&c.cp, uint64_t(uiop->uio_offset),
			    uint32_t(*iomode), uint32_t(len), uiop, oc, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(vp, uiop->uio_td, cred);
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
		uint32_t count = 0, rcommit = 0;
		uint8_t verf[NFSX_V4VERF];
		if (error == 0)
			error = nfsm_v4dissect_write_xx(&c.cp, &count, &rcommit, verf, &c.md, &c.dpos);
		// Zero bytes written would leave tsiz unchanged and send the same chunk for ever.
		if (error == 0 && count == 0)
			error = EIO;
		// A server that wrote more than it was sent is not believed.
		if (error == 0 && count > uint32_t(len))
			error = EBADRPC;
		error = nfs_v4postop(&c.cp, error);
		if (error != 0)
			break;
		// Building the request moved the uio past the whole chunk. If 5000 of 8192 bytes were
		// written, base, length, residual and offset all go back by 3192, and len becomes 5000 so
		// that tsiz falls by what was really written.
		if (int(count) < len) {
			// The server took part: the rest goes again from there.
			int back = len - int(count);
			uiop->uio_iov->iov_base = static_cast<char *>(uiop->uio_iov->iov_base) - back;
			uiop->uio_iov->iov_len += size_t(back);
			uiop->uio_resid += back;
			uiop->uio_offset -= back;
			len = int(count);
		}
		// Once any chunk was granted less than FILE_SYNC4, the next one brings the result down to
		// UNSTABLE4, whatever it was granted itself.
		committed = committed == FILE_SYNC4 ? rcommit : UNSTABLE4;
		// The verifier is kept per mount. The first one seen is just remembered; a different one
		// later means the server may have lost data it had not yet put on stable storage, so the
		// caller is told.
		if (!(nmp->state & NFSSTA_HASWRITEVERF)) {
			memcpy(nmp->write_verf, verf, NFSX_V4VERF);
			nmp->state |= NFSSTA_HASWRITEVERF;
		} else if (memcmp(verf, nmp->write_verf, NFSX_V4VERF) != 0) {
			memcpy(nmp->write_verf, verf, NFSX_V4VERF);
			*must_commit = 1;
		}
		np->mtime = np->attr.va_mtime;
		tsiz -= len;
	}
	*iomode = int(committed);
	// The failed chunk may already have been taken from the uio, so the count is set from tsiz. If
	// the second 8192-byte chunk of 20000 fails, 11808 bytes are reported as left.
	if (error != 0)
		uiop->uio_resid = tsiz;
	return error;
}

int
nfs4_readlinkrpc(vnode *vp, uio *uiop, ucred *cred)
{
	nfsstats.rpccnt[NFSPROC_READLINK]++;
	v4call c("nfs4_readlinkrpc()");
	int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_simple_xx(&c.cp, NFSV4OP_READLINK, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(vp, uiop->uio_td, cred);
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	if (error == 0)
		error = nfsm_v4dissect_readlink_xx(&c.cp, uiop, &c.md, &c.dpos);
	return nfs_v4postop(&c.cp, error);
}

int
nfs4_commit(vnode *vp, uint64_t offset, int cnt, ucred *cred, thread *td)
{
	nfsmount *nmp = nmp_of(vp);
	// With no verifier recorded there is nothing to compare the answer with, so the call succeeds
	// without asking the server.
	if (!(nmp->state & NFSSTA_HASWRITEVERF))
		return 0;
	nfsstats.rpccnt[NFSPROC_COMMIT]++;
	v4call c("nfs4_commit()");
	int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_commit_xx(&c.cp, offset, uint32_t(cnt), &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(vp, td, cred);
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	uint8_t verf[NFSX_V4VERF];
	if (error == 0)
		error = nfsm_v4dissect_commit_xx(&c.cp, verf, &c.md, &c.dpos);
	// The new verifier is stored before the error is raised, so later replies are compared with
	// the server's present one. The error tells the caller that unstable data written earlier may
	// be gone.
	if (error == 0 && memcmp(nmp->write_verf, verf, NFSX_V4VERF) != 0) {
		memcpy(nmp->write_verf, verf, NFSX_V4VERF);
		error = NFSERR_STALEWRITEVERF;
	}
	return nfs_v4postop(&c.cp, error);
}

// A buffer's write: the shared client's, which starts it through the
// vnode's strategy and so through nfs4_writerpc.
int
nfs4_writebp(buf *bp, int force, thread *td)
{
	return nfs_writebp(bp, force, td);
}

// The buffer layer passes no thread, so the write is charged to the current one.
int
nfs4_bwrite(buf *bp)
{
	return nfs4_writebp(bp, 1, curthread);
}

buf_ops buf_ops_nfs4 = {"buf_ops_nfs4", nfs4_bwrite, bufstrategy, bufsync};

// Filled by position: the order must match the members of nfs_rpcops_table.
const nfs_rpcops_table nfs4_rpcops = {
	nfs4_readrpc, nfs4_writerpc, nfs4_writebp, nfs4_readlinkrpc, nfs4_invaldir, nfs4_commit,
};

} // namespace kernel
