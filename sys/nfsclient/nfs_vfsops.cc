// The "nfs" file-system type, versions 2 and 3: mount and remount from the
// argument record, the mount record and its root node, FSINFO, statistics
// from FSSTAT/STATFS, sync, unmount and the type's registration.

#include "nfs/nfsm_subs.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_iod.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfs_socket.h"
#include "nfsclient/nfs_vnops.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsm_node.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/buf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/socket_syscalls.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/vnode.h"

namespace kernel {

// Mounts NFS versions 2 and 3 and serves root lookup, statistics, sync, control requests and
// unmount for them. An argument record from user space enters through nfs_cmount, which wraps it
// as a mount option; nfs_mount checks it and either alters the existing mount or hands over to
// mountnfs, which builds the nfsmount, prepares the transport and queries the server about the
// root. Later operations find that record through mnt_data. The record owns the server address,
// and the root vnode stays referenced from a successful mount until unmount, which has to flush
// the vnodes before it disconnects and frees the record.
MALLOC_DECLARE(M_SONAME);

// The default commit size: the buffer space a thousandth of the vnodes may
// hold dirty.
int
nfs_default_commit_size()
{
	// The divisor is kept at one or more: 500 vnodes give 500 / 1000 = 0, which would divide by
	// zero below, while 100000 vnodes give 100 and so a hundredth of hibufspace.
	long per = desiredvnodes / 1000;
	if (per < 1)
		per = 1;
	return int(hibufspace / per);
}

// Fetches the option by name and exact length, so a record of another size is refused with EINVAL
// before a field is read. Pointers inside the copy still refer to user memory.
int
nfs_mount_args_of(struct mount *mp, nfs_args *args)
{
	void *opt;
	int len;
	if (vfs_getopt(mp->mnt_optnew, "nfs_args", &opt, &len) != 0 || len != int(sizeof(nfs_args)))
		return EINVAL;
	bcopy(opt, args, sizeof(*args));
	if (args->version != NFS_ARGSVERSION)
		return EPROGMISMATCH;
	return 0;
}

// Turns the user pointers in the arguments into a host name and a kernel socket address. On
// success the caller owns *nam and must pass it on or free it with M_SONAME.
int
nfs_mount_server(const nfs_args *args, char (&hst)[NFS_HOSTNAMELEN], sockaddr **nam)
{
	if (args->addrlen <= 0)
		return EINVAL;
	if (args->sotype != SOCK_DGRAM && args->sotype != SOCK_STREAM &&
	    args->sotype != SOCK_SEQPACKET)
		return EINVAL;
	// Zeroing the field and copying at most one byte less than its size keeps the name terminated
	// even when ENAMETOOLONG is forgiven below.
	memset(hst, 0, sizeof(hst));
	size_t got = 0;
	int error = copyinstr(args->hostname, hst, sizeof(hst) - 1, &got);
	if (error == ENAMETOOLONG)
		error = 0;	// the name is cut to the field
	if (error != 0)
		return error;
	hst[sizeof(hst) - 1] = '\0';
	return getsockaddr(nam, user_ptr_cast<const sockaddr>(args->addr), size_t(args->addrlen));
}

// Allocates the mount record and links it with mp in both directions. Fields not set here start as
// zero; the caller still has to supply the server, the transfer sizes and the root handle. The
// zone set-up runs for each mount as well as in nfs_init, so it must accept being repeated.
nfsmount *
nfs_mount_alloc(struct mount *mp, const nfs_rpcops_table *ops)
{
	nfs_zones_init();
	auto *nmp = static_cast<nfsmount *>(uma_zalloc(nfsmount_zone, M_WAITOK | M_ZERO));
	nmp->io_queue.tqh_first = nullptr;
	// An empty tail queue has its last pointer aimed at its own first field; left null, the first
	// insertion at the tail would write through a null pointer.
	nmp->io_queue.tqh_last = &nmp->io_queue.tqh_first;
	mp->mnt_data = nmp;
	vfs_getnewfsid(mp);
	nmp->owner_mount = mp;
	nmp->rpcops = ops;
	nmp->timeo = 100;
	nmp->retry = 10;
	nmp->commit_size = nfs_default_commit_size();
	nmp->readdir_size = 8192;
	nmp->max_groups = NFS_MAXGRPS;
	nmp->readahead = NFS_DEFRAHEAD;
	nmp->dead_thresh = NFS_DEFDEADTHRESH;
	return nmp;
}

// From here nam belongs to the record and nfs_mount_free releases it, so the caller must not free
// it afterwards.
void
nfs_mount_server_set(struct mount *mp, nfsmount *nmp, const nfs_args *argp, sockaddr *nam,
    const char *hst)
{
	memset(mp->mnt_stat.f_mntfromname, 0, sizeof(mp->mnt_stat.f_mntfromname));
	strlcpy(mp->mnt_stat.f_mntfromname, hst, NFS_HOSTNAMELEN);
	nmp->server_addr = nam;
	nmp->sock_type = argp->sotype;
	nmp->sock_proto = argp->proto;
}

// Last step of both an unmount and a failed mount. The socket must already be disconnected and the
// stream lock destroyed, since the record holding them goes away here.
void
nfs_mount_free(struct mount *mp, nfsmount *nmp)
{
	free(nmp->server_addr, M_SONAME);
	uma_zfree(nfsmount_zone, nmp);
	mp->mnt_data = nullptr;
}

// Copies in the record only. The handle, host name and address behind its pointers are fetched
// later, by nfs_mount and nfs_mount_server, so they must still be readable then.
int
nfs_cmount(mntarg *ma, void *data, int flags, thread *)
{
	nfs_args args;
	int error = copyin(user_ptr<const void>::from_raw(data), &args, sizeof(args));
	if (error != 0)
		return error;
	ma = mount_arg(ma, "nfs_args", &args, sizeof(args));
	return kernel_mount(ma, flags);
}

// Finds the root node from the handle saved at mount time. The vnode comes back locked and
// referenced, so a caller either ends with vput or passes both on.
int
nfs_root_vnode(struct mount *mp, vnode **vpp)
{
	auto *nmp = static_cast<nfsmount *>(mp->mnt_data);
	nfsnode *np;
	int error = nfs_nget(mp, nmp->root_fh, int(nmp->root_fh_len), &np);
	if (error != 0)
		return error;
	vnode *vp = NFSTOV(np);
	// A node just made has no type until its attributes arrive, so an untyped root is taken to be
	// a directory.
	if (vp->v_type == VNON)
		vp->v_type = VDIR;
	vp->v_vflag |= VV_ROOT;
	*vpp = vp;
	return 0;
}

// Common frame for statistics: the callback does the protocol part while the root vnode is held
// here, and the vnode is released whether or not the query works.
int
nfs_statfs_root(struct mount *mp, statfs *sbp, thread *td,
    int (*query)(nfsmount *nmp, vnode *root, statfs *sbp, thread *td))
{
	auto *nmp = static_cast<nfsmount *>(mp->mnt_data);
	vnode *vp;
	int error = nfs_root_vnode(mp, &vp);
	if (error != 0)
		return error;
	nfsstats.rpccnt[NFSPROC_FSSTAT]++;
	error = query(nmp, vp, sbp, td);
	// The transfer size is read after the query, because the query may first run FSINFO and so
	// change it.
	if (error == 0)
		sbp->f_iosize = uint64_t(nfs_iosize(nmp));
	vput(vp);
	return error;
}

namespace {

nfsmount *
VFSTONFS(struct mount *mp)
{
	return static_cast<nfsmount *>(mp->mnt_data);
}

// vfs_filteropt walks this list up to the null pointer, so the terminator has to stay last.
const char *nfs_opts[] = {"from", "nfs_args", nullptr};

// A call carrying only the root node's handle.
mbuf *
nfs_fh_call(vnode *vp, bool v3)
{
	// Version 3 puts a length word before a handle of up to 64 bytes, 68 in all; version 2 sends a
	// fixed 32 bytes.
	mbuf *mreq = nfsm_reqhead(v3 ? NFSX_UNSIGNED + NFSX_V3FHMAX : NFSX_V2FH);
	mbuf *mb = mreq;
	caddr_t bpos = mtod<caddr_t>(mb);
	(void)nfsm_fhtom_xx(vp, v3, &mb, &bpos);
	return mreq;
}

} // namespace

// Asks a version 3 server for its limits and applies them to the mount. For mountnfs a failure is
// fatal; nfs_root and nfs_statfs_query ignore it and ask again on a later call while
// NFSSTA_GOTFSINFO is unset.
int
nfs_fsinfo(nfsmount *nmp, vnode *vp, ucred *cred, thread *td)
{
	nfsstats.rpccnt[NFSPROC_FSINFO]++;
	mbuf *mrep = nullptr, *md = nullptr;
	caddr_t dpos = nullptr;
	int error = nfs_request(vp, nfs_fh_call(vp, true), NFSPROC_FSINFO, td, cred, &mrep, &md,
	    &dpos);
	if (mrep != nullptr) {
		int attrflag;
		// Version 3 can send attributes with a failure too, so they are parsed whatever the
		// status; an error from the request takes priority over one from parsing.
		int aerror = nfsm_postop_attr_xx(vp, &attrflag, &md, &dpos);
		if (error == 0)
			error = aerror;
		if (error == 0)
			error = nfs_fsinfo_apply(nmp, &md, &dpos);
		m_freem(mrep);
	}
	if (error == 0)
		nmp->owner_mount->mnt_stat.f_iosize = uint64_t(nfs_iosize(nmp));
	return error;
}

namespace {

// Takes the place of FSINFO when a version 2 mount is made: one GETATTR shows that the server
// accepts the handle and loads the root's attributes.
int
nfs_getattr_root(vnode *vp, ucred *cred, thread *td)
{
	nfsstats.rpccnt[NFSPROC_GETATTR]++;
	mbuf *mrep = nullptr, *md = nullptr;
	caddr_t dpos = nullptr;
	bool v3 = nfsm_is_v3(VFSTONFS(vp->v_mount));
	int error = nfs_request(vp, nfs_fh_call(vp, v3), NFSPROC_GETATTR, td, cred, &mrep, &md,
	    &dpos);
	if (mrep != nullptr) {
		if (error == 0)
			error = nfsm_loadattr_xx(vp, nullptr, &md, &dpos);
		m_freem(mrep);
	}
	return error;
}

// Applies arguments to a mount record, making the socket again where they
// ask for it. A datagram mount keeps trying until the server answers.
void
nfs_decode_args(struct mount *mp, nfsmount *nmp, const nfs_args *argp)
{
	{
		// mnt_flag is changed under the mount lock. Without "ro" only an update clears MNT_RDONLY;
		// a new mount keeps the flag as it came.
		mtx_guard g(&mp->mnt_mtx);
		if (vfs_getopt(mp->mnt_optnew, "ro", nullptr, nullptr) == 0)
			mp->mnt_flag |= MNT_RDONLY;
		else if (mp->mnt_flag & MNT_UPDATE)
			mp->mnt_flag &= ~MNT_RDONLY;
	}
	bool reconnect = nfs_apply_args(nmp, argp);
	// A new mount has no socket yet and returns here, before mountnfs makes any connection.
	if (nmp->rpc_socket == nullptr || !reconnect)
		return;
	nfs_disconnect(nmp);
	// Other socket types are left disconnected at this point.
	if (nmp->sock_type != SOCK_DGRAM)
		return;
	// The sleep has no PCATCH, so a signal does not end this loop.
	while (nfs_connect(nmp, nullptr) != 0) {
		printf("nfs_args: retrying connect\n");
		(void)tsleep(&lbolt, PSOCK, "nfscon", 0);
	}
}

} // namespace

// Builds a new mount from checked arguments. It takes over nam whatever the outcome: an update
// frees it at once, otherwise the record holds it until nfs_mount_free. The caller must have
// bounded argp->fhsize, because the copy into root_fh does not check it. *vpp is set only on
// success.
int
mountnfs(nfs_args *argp, struct mount *mp, sockaddr *nam, const uint8_t *fh, const char *hst,
    vnode **vpp, ucred *cred)
{
	if (mp->mnt_flag & MNT_UPDATE) {
		free(nam, M_SONAME);
		return 0;
	}
	nfsmount *nmp = nfs_mount_alloc(mp, &nfs_rpcops);
	bool v3 = argp->flags & NFSMNT_NFSV3;
	nmp->max_file_size = v3 ? NFS_V3_MAXFILESIZE : NFS_V2_MAXFILESIZE;
	// Only version 3 over a stream socket starts at 32768 bytes; version 3 over datagrams and
	// version 2 over either start at 8192.
	nmp->wsize = nmp->rsize = v3 && argp->sotype == SOCK_STREAM ? 32768 : 8192;
	nmp->down_delay_initial = nfs_downdelayinitial < 0 ? 0 : nfs_downdelayinitial;
	nmp->down_delay = nfs_downdelayinterval < 0 ? 0 : nfs_downdelayinterval;
	nmp->cwnd = NFS_MAXCWND / 2;
	for (int i = 0; i < NFS_TIMER_CLASSES; i++) {
		nmp->srtt[i] = 0;
		nmp->sdrtt[i] = 0;
	}
	bcopy(fh, nmp->root_fh, size_t(argp->fhsize));
	nmp->root_fh_len = uint32_t(argp->fhsize);
	// The socket type is set before the arguments so that a new mount is
	// not taken for a change of it.
	nfs_mount_server_set(mp, nmp, argp, nam, hst);
	nfs_decode_args(mp, nmp, argp);

	int error = 0;
	// tcp_lock exists for SOCK_STREAM alone, so each mtx_destroy of it repeats this test.
	if (nmp->sock_type == SOCK_STREAM)
		mtx_init(&nmp->tcp_lock, "NFS/TCP state lock", nullptr, MTX_DEF);
	if (nmp->sock_type == SOCK_DGRAM)
		error = nfs_connect(nmp, nullptr);
	nfsnode *np = nullptr;
	if (error == 0) {
		mp->mnt_stat.f_iosize = uint64_t(nfs_iosize(nmp));
		error = nfs_nget(mp, nmp->root_fh, int(nmp->root_fh_len), &np);
	}
	if (error == 0) {
		vnode *vp = NFSTOV(np);
		thread *td = curthread;
		error = v3 ? nfs_fsinfo(nmp, vp, cred, td) : nfs_getattr_root(vp, cred, td);
		// Success drops the lock but keeps the reference, which nfs_unmount counts on in its
		// vflush call.
		if (error == 0) {
			(void)VOP_UNLOCK(vp, 0, td);
			*vpp = vp;
			return 0;
		}
		// The reference goes first and vflush then clears out the mount's vnodes, which must not
		// outlive the nfsmount freed below.
		vput(vp);
		(void)vflush(mp, 0, FORCECLOSE, td);
	}
	nfs_disconnect(nmp);
	if (nmp->sock_type == SOCK_STREAM)
		mtx_destroy(&nmp->tcp_lock);
	nfs_mount_free(mp, nmp);
	return error;
}

namespace {

// Sorts a request into the first diskless root mount, an update or a new mount. An update returns
// before the handle, host name and address are copied in.
int
nfs_mount(struct mount *mp, thread *td)
{
	if (vfs_filteropt(mp->mnt_optnew, nfs_opts) != 0)
		return EINVAL;
	// The root's first mount is the diskless one; an update of the root
	// (made writable, say) is an update like any other.
	if ((mp->mnt_flag & MNT_ROOTFS) && !(mp->mnt_flag & MNT_UPDATE))
		return nfs_mountroot(mp, td);
	nfs_args args;
	if (int error = nfs_mount_args_of(mp, &args); error != 0)
		return error;

	if (mp->mnt_flag & MNT_UPDATE) {
		nfsmount *nmp = VFSTONFS(mp);
		if (nmp == nullptr)
			return EIO;
		// The version and the local-locking choice are the mount's own.
		uint32_t keep = NFSMNT_NFSV3 | NFSMNT_NOLOCKD;
		// Bits in keep come from the mount and the rest from the caller: updating a version 3
		// mount with NFSMNT_NFSV3 clear still leaves it version 3.
		args.flags = int32_t((uint32_t(args.flags) & ~keep) | (nmp->flags & keep));
		nfs_decode_args(mp, nmp, &args);
		return 0;
	}

	if (nfs_ip_paranoia == 0)
		args.flags |= NFSMNT_NOCONN;
	// The limit follows the version and also bounds the copy into nfh: a 40-byte handle passes for
	// version 3 (64) and fails for version 2 (32).
	uint32_t vmax = (args.flags & NFSMNT_NFSV3) ? NFSX_V3FHMAX : NFSX_V2FH;
	if (args.fhsize < 0 || uint32_t(args.fhsize) > vmax)
		return EINVAL;
	if (args.addrlen <= 0)
		return EINVAL;
	uint8_t nfh[NFSX_V3FHMAX];
	int error = copyin(args.fh, nfh, size_t(args.fhsize));
	if (error != 0)
		return error;
	char hst[NFS_HOSTNAMELEN];
	sockaddr *nam = nullptr;
	if ((error = nfs_mount_server(&args, hst, &nam)) != 0)
		return error;
	vnode *vp = nullptr;
	return mountnfs(&args, mp, nam, nfh, hst, &vp, td->td_ucred);
}

// An error from the cancelling or the flush returns with the mount record still in place; past the
// flush nothing can fail.
int
nfs_unmount(struct mount *mp, int mntflags, thread *td)
{
	nfsmount *nmp = VFSTONFS(mp);
	int flags = 0;
	if (mntflags & MNT_FORCE) {
		flags |= FORCECLOSE;
		// Calls waiting on a silent server would keep vnodes busy, so a forced unmount ends them
		// before vflush.
		int error = nfs_nmcancelreqs(nmp);
		if (error != 0)
			return error;
	}
	// The root keeps the reference its mount took.
	int error = vflush(mp, 1, flags, td);
	if (error != 0)
		return error;
	nfs_disconnect(nmp);
	if (nmp->sock_type == SOCK_STREAM)
		mtx_destroy(&nmp->tcp_lock);
	nfs_mount_free(mp, nmp);
	return 0;
}

// Hands back the locked root and fetches FSINFO if the mount still lacks it. A failure there does
// not fail the lookup.
int
nfs_root(struct mount *mp, int, vnode **vpp, thread *td)
{
	nfsmount *nmp = VFSTONFS(mp);
	int error = nfs_root_vnode(mp, vpp);
	if (error == 0 && nfsm_is_v3(nmp) && !(nmp->state & NFSSTA_GOTFSINFO))
		(void)nfs_fsinfo(nmp, *vpp, td->td_ucred, td);
	return error;
}

// FSSTAT (version 3, after FSINFO when the mount has none yet) or STATFS.
int
nfs_statfs_query(nfsmount *nmp, vnode *vp, statfs *sbp, thread *td)
{
	bool v3 = nfsm_is_v3(nmp);
	ucred *cred = td->td_ucred;
	if (v3 && !(nmp->state & NFSSTA_GOTFSINFO))
		(void)nfs_fsinfo(nmp, vp, cred, td);
	mbuf *mrep = nullptr, *md = nullptr;
	caddr_t dpos = nullptr;
	int error = nfs_request(vp, nfs_fh_call(vp, v3), NFSPROC_FSSTAT, td, cred, &mrep, &md,
	    &dpos);
	if (mrep != nullptr) {
		// A version 2 STATFS reply has no attributes before its results, so decoding starts
		// straight away.
		if (v3) {
			int attrflag;
			int aerror = nfsm_postop_attr_xx(vp, &attrflag, &md, &dpos);
			if (error == 0)
				error = aerror;
		}
		if (error == 0)
			error = nfs_statfs_decode(nmp, &md, &dpos, sbp);
		m_freem(mrep);
	}
	return error;
}

int
nfs_statfs(struct mount *mp, statfs *sbp, thread *td)
{
	return nfs_statfs_root(mp, sbp, td, nfs_statfs_query);
}

// Flushes vnodes that have dirty buffers. The mount lock is dropped around each flush, which can
// sleep, and the marker mvp keeps the place in the list meanwhile. The last error seen is returned
// and survives a restart of the walk.
int
nfs_sync(struct mount *mp, int waitfor, thread *td)
{
	int allerror = 0;
	vnode *mvp;
loop:
	mtx_lock(&mp->mnt_mtx);
	for (vnode *vp = __mnt_vnode_first(&mvp, mp); vp != nullptr;
	    vp = __mnt_vnode_next(&mvp, mp)) {
		mtx_lock(&vp->v_interlock);
		// MNT_LAZY skips every vnode, so a lazy sync writes nothing. Locked vnodes are passed over
		// rather than waited for.
		if (VOP_ISLOCKED(vp, nullptr) != 0 || vp->v_bufobj.bo_dirty.bv_cnt == 0 ||
		    waitfor == MNT_LAZY) {
			mtx_unlock(&vp->v_interlock);
			continue;
		}
		mtx_unlock(&mp->mnt_mtx);
		// LK_INTERLOCK hands the held interlock to vget, which releases it. When vget fails the
		// marker is freed and the walk starts over; vnodes whose buffers are clean by then are
		// skipped.
		if (vget(vp, LK_EXCLUSIVE | LK_INTERLOCK, td) != 0) {
			mtx_lock(&mp->mnt_mtx);
			__mnt_vnode_markerfree(&mvp, mp);
			mtx_unlock(&mp->mnt_mtx);
			goto loop;
		}
		int error = VOP_FSYNC(vp, waitfor, td);
		if (error != 0)
			allerror = error;
		vput(vp);
		mtx_lock(&mp->mnt_mtx);
	}
	mtx_unlock(&mp->mnt_mtx);
	return allerror;
}

// Control requests of vfs.ctl: a query of the server's state, and the
// delay before the first "not responding".
int
nfs_sysctl(struct mount *mp, int op, sysctl_req *req)
{
	nfsmount *nmp = VFSTONFS(mp);
	switch (op) {
	case VFS_CTL_QUERY: {
		vfsquery vq{};
		if (nmp->state & NFSSTA_TIMEO)
			vq.vq_flags |= VQ_NOTRESP;
		return SYSCTL_OUT(req, &vq, sizeof(vq));
	}
	case VFS_CTL_TIMEO: {
		// The old value goes out before the new one comes in, so one request can do both. Reading
		// needs no privilege, setting does.
		if (req->oldptr != nullptr) {
			int error = SYSCTL_OUT(req, &nmp->down_delay_initial,
			    sizeof(nmp->down_delay_initial));
			if (error != 0)
				return error;
		}
		if (req->newptr != nullptr) {
			int error = suser(req->td);
			if (error != 0)
				return error;
			int32_t v;
			error = SYSCTL_IN(req, &v, sizeof(v));
			if (error != 0)
				return error;
			// Negative delays become zero, as in mountnfs: -5 is stored as 0.
			nmp->down_delay_initial = v < 0 ? 0 : v;
		}
		return 0;
	}
	default:
		return EOPNOTSUPP;
	}
}

int
nfs_init(vfsconf *)
{
	nfs_zones_init();
	nfs_socket_init();
	return 0;
}

// The type's teardown, when it is unregistered with no mount left: the
// timer stopped, the daemons gone, the zones destroyed.
int
nfs_uninit(vfsconf *)
{
	// The zones go last because the timer and the daemons could otherwise still be using records
	// from them.
	nfs_socket_uninit();
	nfs_iod_uninit();
	nfs_zones_uninit();
	return 0;
}

// data is the nfs_vfsconf named in nfs_mod; vfs_modevent registers the type with it on load and
// unregisters it on unload.
int
nfs_modevent(module_t mod, int type, void *data)
{
	return vfs_modevent(mod, type, data);
}

} // namespace

vfsops nfs_vfsops = {
	.vfs_mount = nfs_mount,
	.vfs_cmount = nfs_cmount,
	.vfs_unmount = nfs_unmount,
	.vfs_root = nfs_root,
	.vfs_quotactl = nullptr,
	.vfs_statfs = nfs_statfs,
	.vfs_sync = nfs_sync,
	.vfs_vget = nullptr,
	.vfs_fhtovp = nullptr,
	.vfs_checkexp = nullptr,
	.vfs_vptofh = nullptr,
	.vfs_init = nfs_init,
	.vfs_uninit = nfs_uninit,
	.vfs_extattrctl = nullptr,
	.vfs_sysctl = nfs_sysctl,
};

vfsconf nfs_vfsconf = {VFS_VERSION, "nfs", &nfs_vfsops, 0, 0, VFCF_NETWORK, nullptr, {}};

namespace {
moduledata_t nfs_mod = {"nfs", nfs_modevent, &nfs_vfsconf};
} // namespace
DECLARE_MODULE(nfs, nfs_mod, SI_SUB_VFS, SI_ORDER_ANY);
MODULE_VERSION(nfs, 1);

} // namespace kernel
