// READ with its sequential-access estimate, WRITE straight from the
// request chain, and COMMIT.

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsserver/nfs_srvsubs.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "sys/vnode_if.h"
#include "vm/vm_object.h"

namespace kernel {

namespace {

// The per-file sequential-access estimate: identity only, no reference.
struct nfsheur_slot {
	// Compared with vnode addresses but never followed, so a slot left over from another vnode can
	// at worst give a wrong read-ahead hint.
	vnode *nh_vp;
	// Where the last read of the file stopped; a read starting here counts as sequential.
	int64_t nh_nextr;
	// Reuse weight: each read of the file raises it, and each search that passes the slot looking
	// for another file lowers it by one.
	int32_t nh_use;
	int32_t nh_seqcount;
};
constexpr int NUM_HEURISTIC = 1017;
constexpr int NHUSE_INIT = 64, NHUSE_INC = 16, NHUSE_MAX = 2048;
constexpr int IO_SEQMAX = 127, IO_SEQSHIFT = 16;
nfsheur_slot nfsheur[NUM_HEURISTIC];

// Updates the estimate for a read of vp at off and returns its slot. The search takes at most 32
// steps from the hashed slot; without a match it takes over the least used slot it saw. A new slot
// leaves with a use of 80 (64 + 16), so recent files are not displaced at once.
nfsheur_slot *
nfsrv_heuristic(vnode *vp, int64_t off)
{
	int hi = int((uintptr_t(vp) / sizeof(vnode)) % NUM_HEURISTIC);
	nfsheur_slot *nh = &nfsheur[hi];
	for (int tries = 32; tries > 0 && nfsheur[hi].nh_vp != vp; tries--) {
		if (nfsheur[hi].nh_use > 0)
			--nfsheur[hi].nh_use;
		hi = (hi + 1) % NUM_HEURISTIC;
		if (nfsheur[hi].nh_use < nh->nh_use)
			nh = &nfsheur[hi];
	}
	if (nfsheur[hi].nh_vp == vp)
		nh = &nfsheur[hi];
	if (nh->nh_vp != vp) {
		nh->nh_vp = vp;
		// Makes the test below succeed for a new slot: a first read at offset 0 leaves with a
		// count of 5, one elsewhere with 2.
		nh->nh_nextr = off;
		nh->nh_use = NHUSE_INIT;
		nh->nh_seqcount = off == 0 ? 4 : 1;
	}
	// A read out of sequence cuts the count to 1, and a second one in a row to 0. From 0, a
	// restart at offset 0 no longer counts as sequential unless nh_nextr is 0 too.
	if ((off == 0 && nh->nh_seqcount > 0) || off == nh->nh_nextr) {
		if (++nh->nh_seqcount > IO_SEQMAX)
			nh->nh_seqcount = IO_SEQMAX;
	} else if (nh->nh_seqcount > 1) {
		nh->nh_seqcount = 1;
	} else {
		nh->nh_seqcount = 0;
	}
	nh->nh_use += NHUSE_INC;
	if (nh->nh_use > NHUSE_MAX)
		nh->nh_use = NHUSE_MAX;
	return nh;
}

// The limit for one READ: 8192 bytes for version 2, 16384 for version 3 over datagrams and 32768
// over other sockets.
int
nfsrv_maxread(const nfsrv_desc *nd, const nfsrv_sock *slp)
{
	if (!nd_v3(nd))
		return NFS_SRVMAXDATA_V2;
	return slp->so->so_type == SOCK_DGRAM ? NFS_MAXDGRAMDATA : NFS_MAXDATA;
}


// Balances vn_start_write. Each path of nfsrv_write and nfsrv_commit that has started a write must
// come through here, or the mount keeps counting a writer that is gone. A null mount means no
// write was started.
void
end_write(mount *mp)
{
	if (mp == nullptr)
		return;
	nfsrv_enter_fs();
	vn_finished_write(mp);
	nfsrv_leave_fs();
}

} // namespace

int
nfsrv_read(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	const bool v3 = nd_v3(nd);
	nfsfh fh;
	int error;
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	uint64_t off;
	uint32_t *tl;
	if (v3) {
		if ((tl = nfsm_srvwords(2, &md, &dpos)) == nullptr)
			return nfsrv_badarg(nd, mrq, EBADRPC);
		off = fxdr_hyper(tl);
	} else {
		if ((tl = nfsm_srvwords(1, &md, &dpos)) == nullptr)
			return nfsrv_badarg(nd, mrq, EBADRPC);
		off = fxdr_unsigned(tl);
	}
	int reqlen;
	if ((error = nfsm_srvstrsiz_xx(&reqlen, nfsrv_maxread(nd, slp), &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	vnode *vp;
	int rdonly;
	error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
	// Handle, offset and length are already copied out, so the request can go before any file
	// work.
	nfsrv_reqfree(nd);
	if (error != 0) {
		*mrq = nfs_rephead(2 * NFSX_UNSIGNED, nd, error, &mb, &bpos);
		// The 1 stands where other calls pass the VOP_GETATTR result: no attributes were fetched.
		if (v3)
			nfsm_srvpostopattr(nd, 1, nullptr, &mb, &bpos);
		return 0;
	}
	error = nfsrv_nonreg(nd, vp);
	vattr va;
	nfsrv_enter_fs();
	// Execute permission is enough when read permission is refused, since a client must read a
	// program in order to run it.
	if (error == 0 &&
	    (error = nfsrv_access_withgiant(vp, VREAD, &nd->nd_cred, rdonly, td, 1)) != 0)
		error = nfsrv_access_withgiant(vp, VEXEC, &nd->nd_cred, rdonly, td, 1);
	// Fetched even when access was refused, because a version 3 error reply carries attributes
	// too.
	int getret = VOP_GETATTR(vp, &va, &nd->nd_cred, td);
	if (error == 0)
		error = getret;
	if (error != 0) {
		vput(vp);
		nfsrv_leave_fs();
		*mrq = nfs_rephead(NFSX_POSTOPATTR_V3, nd, error, &mb, &bpos);
		if (v3)
			nfsm_srvpostopattr(nd, getret, &va, &mb, &bpos);
		return 0;
	}
	nfsrv_leave_fs();

	// Any offset past the end reads nothing; only one below the size, and
	// so a file offset, reaches the read below.
	int cnt = nfsrv_readcount(off, reqlen, va.va_size);
	nfsheur_slot *nh = nfsrv_heuristic(vp, int64_t(off));
	// The count travels in the bits above the I/O flags: 5 becomes 0x50000.
	int ioflag = nh->nh_seqcount << IO_SEQSHIFT;

	*mrq = nfs_rephead(nfsm_rndup(cnt) + (v3 ? 100 : 80), nd, 0, &mb, &bpos);
	uint32_t *fattr_place;
	if (v3) {
		tl = nfsm_srvbuild(1 + NFSX_V3FATTR / NFSX_UNSIGNED + 3, &mb, &bpos);
		*tl++ = nfsrv_nfs_true;
		// Only reserved here. The attributes are filled in after the read, which refreshes va,
		// while tl moves on to the words that follow them.
		fattr_place = tl;
		tl += NFSX_V3FATTR / NFSX_UNSIGNED;
	} else {
		tl = nfsm_srvbuild(NFSX_V2FATTR / NFSX_UNSIGNED + 1, &mb, &bpos);
		fattr_place = tl;
		tl += NFSX_V2FATTR / NFSX_UNSIGNED;
	}
	// XDR pads data to four bytes, so a count of 5 gives a len of 8.
	int len = nfsm_rndup(cnt);
	uio io{};
	if (cnt > 0) {
		// Extend the reply chain for the data and read straight into it.
		mtx_unlock(&nfsd_mtx);
		// The count is at most the largest read: the reply's last mbuf
		// and a cluster for each 2048 bytes more.
		iovec iv[NFS_MAXDATA / MCLBYTES + 2];
		kassert(len <= NFS_MAXDATA);
		int k = 0, left = len;
		mbuf *m = mb;
		// The first pass uses the free tail of the header mbuf, later ones a fresh cluster each.
		// With 1000 bytes free, 8192 bytes split into 1000, three times 2048, and 1048: five
		// entries.
		while (left > 0) {
			kassert(size_t(k) < nitems(iv));
			int room = m_trailingspace(m);
			if (room > left)
				room = left;
			if (room > 0) {
				iv[k].iov_base = mtod<caddr_t>(m) + m->len;
				iv[k].iov_len = size_t(room);
				k++;
				m->len += room;
				left -= room;
			}
			if (left > 0) {
				mbuf *n = m_get(M_TRYWAIT, MT_DATA);
				m_clget(n, M_TRYWAIT);
				n->len = 0;
				m->next = n;
				m = n;
			}
		}
		mb = m;
		io = kernel_uio(iv, k, int64_t(off), len, UIO_READ, nullptr);
		mtx_lock(&Giant);
		error = VOP_READ(vp, &io, IO_NODELOCKED | ioflag, &nd->nd_cred);
		nh->nh_nextr = io.uio_offset;
		// Attributes are taken again because the read may change them, such as the access time. If
		// the read itself failed, getret is still 0 and the earlier attributes go into the error
		// reply.
		if (error == 0)
			error = getret = VOP_GETATTR(vp, &va, &nd->nd_cred, td);
		if (error != 0) {
			vput(vp);
			mtx_unlock(&Giant);
			mtx_lock(&nfsd_mtx);
			// The half-built reply already contains the data mbufs, so it is dropped whole and a
			// new error reply started.
			m_freem(*mrq);
			*mrq = nfs_rephead(NFSX_POSTOPATTR_V3, nd, error, &mb, &bpos);
			if (v3)
				nfsm_srvpostopattr(nd, getret, &va, &mb, &bpos);
			return 0;
		}
		mtx_unlock(&Giant);
		mtx_lock(&nfsd_mtx);
	} else {
		io.uio_resid = 0;
	}
	nfsrv_vrele(vp, true);
	nfsm_srvfattr(nd, &va, fattr_place);
	// The read asked for the padded length and may return file bytes beyond cnt: with cnt 5 and
	// len 8 it can deliver 8, which is cut back to 5.
	int got = len - int(io.uio_resid);
	if (got > cnt)
		got = cnt;
	// The mbuf lengths were raised by len before the read, so the chain must be cut to what really
	// arrived.
	if (cnt > 0)
		nfsrv_trimdata_reply(*mrq, len, got);
	if (v3) {
		txdr_unsigned(tl, uint32_t(got));
		// End of file is reported when fewer bytes are returned than the client asked for.
		tl[1] = got < reqlen ? nfsrv_nfs_true : nfsrv_nfs_false;
		tl += 2;
	}
	txdr_unsigned(tl, uint32_t(got));
	return 0;
}

int
nfsrv_write(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	if (nd->nd_mrep == nullptr) {
		*mrq = nullptr;
		return 0;
	}
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	const bool v3 = nd_v3(nd);
	// Nonzero until a fetch succeeds, so an early error reply does not present the unset forat and
	// va as attributes.
	int preat_ret = 1, aftat_ret = 1;
	vattr va, forat;
	vnode *vp = nullptr;
	mount *mp = nullptr;
	nfsfh fh;
	int error, len = 0, stable = NFSV3WRITE_FILESYNC, cnt = 0;
	uint64_t off;
	uint32_t *tl;
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	if ((mp = vfs_getvfs(&fh.fh_generic.fh_fsid)) == nullptr) {
		error = ESTALE;
		nfsrv_reqfree(nd);
		goto reply;
	}
	// Must come before the vnode is locked: this can sleep while the file system is suspended, and
	// sleeping with the lock held could block the suspension itself.
	nfsrv_enter_fs();
	(void)vn_start_write(nullptr, &mp, V_WAIT);
	nfsrv_leave_fs();
	if (v3) {
		if ((tl = nfsm_srvwords(5, &md, &dpos)) == nullptr) {
			end_write(mp);
			return nfsrv_short(nd);
		}
		// The count at tl + 2 is ignored; the length of the data itself, at tl + 4, decides.
		off = fxdr_hyper(tl);
		stable = int(fxdr_unsigned(tl + 3));
		len = int(fxdr_unsigned(tl + 4));
	} else {
		if ((tl = nfsm_srvwords(4, &md, &dpos)) == nullptr) {
			end_write(mp);
			return nfsrv_short(nd);
		}
		off = fxdr_unsigned(tl + 1);
		len = int(fxdr_unsigned(tl + 3));
		// Version 2 has no stability field, so the server's own setting picks one.
		stable = nfs_async ? NFSV3WRITE_UNSTABLE : NFSV3WRITE_FILESYNC;
	}
	cnt = len;
	{
		int count = 0;
		// Afterwards the chain from nd_mrep on must hold file data only, since the loop below
		// writes it from the head. count sizes the iovec array and bounds that loop.
		int have = nfsrv_trimdata(nd->nd_mrep, md, dpos, len, &count);
		// A length such as 0xffffffff turns into -1 in the int, hence the test for negative
		// values.
		if (len > NFS_MAXDATA || len < 0 || have < len) {
			error = EIO;
			nfsrv_reqfree(nd);
			goto reply;
		}
		if (!nfsrv_range_ok(off, uint64_t(len))) {
			error = EFBIG;
			nfsrv_reqfree(nd);
			goto reply;
		}
		md = nd->nd_mrep;
		int rdonly;
		error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
		if (error != 0) {
			vp = nullptr;
			nfsrv_reqfree(nd);
			goto reply;
		}
		if (v3) {
			nfsrv_enter_fs();
			// Version 3 clients compare the attributes from before and after the write to detect
			// changes made by others.
			preat_ret = VOP_GETATTR(vp, &forat, &nd->nd_cred, td);
			nfsrv_leave_fs();
		}
		error = nfsrv_nonreg(nd, vp);
		if (error == 0)
			error = nfsrv_access(vp, VWRITE, &nd->nd_cred, rdonly, td, 1);
		if (error != 0) {
			nfsrv_reqfree(nd);
			goto reply;
		}
		if (len > 0) {
			// The allocation may sleep, so nfsd_mtx is released first.
			mtx_unlock(&nfsd_mtx);
			auto *iv = static_cast<iovec *>(malloc(size_t(count) * sizeof(iovec), M_TEMP,
			    M_WAITOK));
			mtx_lock(&Giant);
			int k = 0;
			for (mbuf *m = nd->nd_mrep; m != nullptr && k < count; m = m->next) {
				if (m->len == 0)
					continue;
				iv[k].iov_base = mtod<caddr_t>(m);
				iv[k].iov_len = size_t(m->len);
				k++;
			}
			uio io = kernel_uio(iv, k, int64_t(off), len, UIO_WRITE, nullptr);
			int ioflags = nfsrv_write_ioflags(stable);
			error = VOP_WRITE(vp, &io, ioflags, &nd->nd_cred);
			free(iv, M_TEMP);
			mtx_unlock(&Giant);
			mtx_lock(&nfsd_mtx);
			nfsrvstats.vop_writes++;
		}
		// Not earlier: the iovecs pointed straight into the request's mbufs.
		nfsrv_reqfree(nd);
		nfsrv_enter_fs();
		aftat_ret = VOP_GETATTR(vp, &va, &nd->nd_cred, td);
		vput(vp);
		// Keeps the reply code from releasing the vnode a second time.
		vp = nullptr;
		nfsrv_leave_fs();
		if (error == 0)
			error = aftat_ret;
	}
reply:
	if (vp != nullptr)
		nfsrv_vrele(vp, true);
	*mrq = nfs_rephead(v3 ? NFSX_V3WCCDATA + 4 * NFSX_UNSIGNED : NFSX_V2FATTR, nd, error,
	    &mb, &bpos);
	if (v3) {
		nfsm_srvwcc(nd, preat_ret, &forat, aftat_ret, &va, &mb, &bpos);
		if (error == 0) {
			tl = nfsm_srvbuild(4, &mb, &bpos);
			txdr_unsigned(tl, uint32_t(cnt));
			// With nfs_async set, even an unstable write is answered as FILESYNC, so the client
			// sends no COMMIT for it.
			txdr_unsigned(tl + 1, stable == NFSV3WRITE_UNSTABLE && nfs_async == 0 ?
			    NFSV3WRITE_UNSTABLE : NFSV3WRITE_FILESYNC);
			// A client that sees this verifier change knows that its uncommitted writes may be
			// lost and sends them again.
			nfsrv_writeverf(tl + 2);
		}
	} else if (error == 0) {
		nfsm_srvfattr(nd, &va, nfsm_build_xx(NFSX_V2FATTR, &mb, &bpos));
	}
	end_write(mp);
	return 0;
}

int
nfsrv_commit(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq)
{
	if (!nd_v3(nd))
		panic("nfsrv_commit: v3 proc called on a v2 connection");
	mbuf *md = nd->nd_pos_mbuf, *mb;
	caddr_t dpos = nd->nd_pos, bpos;
	int before_ret = 1, aft_ret = 1;
	vattr bfor, aft;
	vnode *vp = nullptr;
	mount *mp;
	nfsfh fh;
	int error;
	uint32_t *tl;
	if ((error = nfsm_srvmtofh_xx(&fh, nd, &md, &dpos)) != 0)
		return nfsrv_badarg(nd, mrq, error);
	if ((mp = vfs_getvfs(&fh.fh_generic.fh_fsid)) == nullptr) {
		nfsrv_reqfree(nd);
		error = ESTALE;
		*mrq = nfs_rephead(NFSX_V3WCCDATA, nd, error, &mb, &bpos);
		nfsm_srvwcc(nd, 1, nullptr, 1, nullptr, &mb, &bpos);
		return 0;
	}
	nfsrv_enter_fs();
	(void)vn_start_write(nullptr, &mp, V_WAIT);
	nfsrv_leave_fs();
	if ((tl = nfsm_srvwords(3, &md, &dpos)) == nullptr) {
		end_write(mp);
		return nfsrv_short(nd);
	}
	uint64_t woff = fxdr_hyper(tl);
	int cnt = int(fxdr_unsigned(tl + 2));
	int rdonly;
	error = nfsrv_fhtovp(&fh, 1, &vp, &nd->nd_cred, slp, nd->nd_addr, &rdonly, 1);
	nfsrv_reqfree(nd);
	if (error != 0) {
		*mrq = nfs_rephead(2 * NFSX_UNSIGNED, nd, error, &mb, &bpos);
		nfsm_srvwcc(nd, 1, nullptr, 1, nullptr, &mb, &bpos);
		end_write(mp);
		return 0;
	}
	nfsrv_enter_fs();
	before_ret = VOP_GETATTR(vp, &bfor, &nd->nd_cred, td);
	auto *obj = static_cast<vm_object_t>(vp->v_bufobj.bo_object);
	// A large range, or one near the end of every file offset (no file
	// holds data there, and its rounding below would overflow): the whole
	// file. The rounding adds less than the largest range.
	constexpr int commit_whole = 1048576;
	if (cnt > commit_whole || cnt < 0 || !nfsrv_range_ok(woff, 2 * uint64_t(commit_whole))) {
		// Pages dirtied through mappings are written first, so that the sync that follows covers
		// them as well.
		if (obj != nullptr && (obj->flags & OBJ_MIGHTBEDIRTY)) {
			VM_OBJECT_LOCK(obj);
			vm_object_page_clean(obj, 0, 0, OBJPC_SYNC);
			VM_OBJECT_UNLOCK(obj);
		}
		error = VOP_FSYNC(vp, MNT_WAIT, td);
	} else {
		int64_t off = int64_t(woff);
		int iosize = int(vp->v_mount->mnt_stat.f_iosize);
		if (iosize <= 0)
			iosize = 512;
		// Rounds the start down to a block, which needs a power-of-two iosize, and lengthens cnt
		// to match. With 16384-byte blocks, offset 20000 and count 20000 become 16384 and 23616,
		// so the loop visits blocks 1 and 2.
		int64_t rem = off & (iosize - 1);
		off -= rem;
		cnt += int(rem);
		rem = off & PAGE_MASK;
		off -= rem;
		cnt += int(rem);
		if (obj != nullptr && (obj->flags & OBJ_MIGHTBEDIRTY)) {
			VM_OBJECT_LOCK(obj);
			vm_object_page_clean(obj, vm_pindex_t(off / PAGE_SIZE),
			    cnt == 0 ? 0 : vm_pindex_t((off + cnt + PAGE_MASK) / PAGE_SIZE), OBJPC_SYNC);
			VM_OBJECT_UNLOCK(obj);
		}
		int64_t lblkno = off / iosize;
		bufobj *bo = &vp->v_bufobj;
		mtx_lock(&vp->v_interlock);
		while (cnt > 0) {
			buf *bp = gbincore(bo, lblkno);
			if (bp != nullptr) {
				// The interlock is given up whatever the result. ENOLCK means the thread slept and
				// the buffer may now hold something else, so the same block is looked up again.
				if (BUF_LOCK(bp, LK_EXCLUSIVE | LK_SLEEPFAIL | LK_INTERLOCK,
				    &vp->v_interlock) == ENOLCK) {
					mtx_lock(&vp->v_interlock);
					continue;
				}
				if ((bp->b_flags & (B_DELWRI | B_INVAL)) == B_DELWRI) {
					bremfree(bp);
					// Without B_ASYNC, bwrite waits for the disk, as COMMIT requires; it also
					// releases the buffer.
					bp->b_flags &= ~B_ASYNC;
					(void)bwrite(bp);
					++nfs_commit_miss;
				} else {
					BUF_UNLOCK(bp);
				}
				mtx_lock(&vp->v_interlock);
			}
			++nfs_commit_blks;
			// What remains ends inside the block just handled.
			if (cnt < iosize)
				break;
			cnt -= iosize;
			++lblkno;
		}
		mtx_unlock(&vp->v_interlock);
	}
	aft_ret = VOP_GETATTR(vp, &aft, &nd->nd_cred, td);
	vput(vp);
	nfsrv_leave_fs();
	*mrq = nfs_rephead(NFSX_V3WCCDATA + NFSX_V3WRITEVERF, nd, error, &mb, &bpos);
	nfsm_srvwcc(nd, before_ret, &bfor, aft_ret, &aft, &mb, &bpos);
	if (error == 0)
		nfsrv_writeverf(nfsm_srvbuild(2, &mb, &bpos));
	end_write(mp);
	return 0;
}

} // namespace kernel
