// The file-system type "nfs4": its start and stop, mounting (arguments,
// the RPC client, the root handle found by path, the server's limits), the
// client identity, the lease-renewal thread "nfs4rd", statistics, the root,
// sync and unmount.

#include "nfs4client/nfs4_vfsops.h"

#include "nfs/nfsm_subs.h"
#include "nfs4client/nfs4_call.h"
#include "nfs4client/nfs4_idmap.h"
#include "nfs4client/nfs4_rpc.h"
#include "nfs4client/nfs4_subs.h"
#include "nfs4client/nfs4_vnode.h"
#include "nfs4client/nfs4dev.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfs_node.h"
#include "nfsclient/nfs_v4hooks.h"
#include "nfsclient/nfsargs.h"
#include "nfsclient/nfsmount.h"
#include "nfsclient/nfsnode.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/mount.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socket_syscalls.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"
#include "sys/vnode.h"

namespace kernel {

// Mounting runs from nfs4_mount through mountnfs, which connects, fetches the root handle and
// server limits in one COMPOUND, establishes a client id and makes sure the renewal thread exists.
// That thread walks the mount list and renews each due lease until no version 4 mount is left.
// Giant guards the mount count and the thread pointer, so starting the thread and letting it end
// cannot cross. The COMPOUND exchanges share one pattern: build operations in a v4call, send it,
// then decode the results in the same order, with the first error skipping the remaining steps. At
// initialisation the file also hooks the version 4 entry points into the shared NFS client.
MALLOC_DECLARE(M_SONAME);
extern vfsops nfs_vfsops;

proc *nfs4_daemonproc;

namespace {

int nfs4_access_cache_timeout = 60;
int nfs4_v3_commit_on_close = 0;
// Taken from the clock at the first SETCLIENTID and kept for later mounts; the separate flag is
// needed because 0 is a possible seed.
uint32_t nfs4_id_seed;
bool nfs4_id_seeded;
// Version 4 mount records in existence, under Giant: a mount being made is
// not on the mount list yet, and the renewal thread must not end for want
// of it.
int nfs4_mount_count;

nfsmount *
VFSTONFS(struct mount *mp)
{
	return static_cast<nfsmount *>(mp->mnt_data);
}

} // namespace

SYSCTL_NODE(_vfs, OID_AUTO, nfs4, CTLFLAG_RW, nullptr, "NFS4 filesystem");
SYSCTL_STRUCT(_vfs_nfs4, OID_AUTO, nfsstats, CTLFLAG_RD, &nfsstats, nfsstats,
    "S,nfsstats");
SYSCTL_INT(_vfs_nfs4, OID_AUTO, access_cache_timeout, CTLFLAG_RW, &nfs4_access_cache_timeout,
    0, "NFS ACCESS cache timeout");
SYSCTL_INT(_vfs_nfs4, OID_AUTO, nfsv3_commit_on_close, CTLFLAG_RW, &nfs4_v3_commit_on_close,
    0, "write+commit on close, else only write");

// For "srv:/a//b/" this returns 2: the doubled slash is skipped as one separator, and the trailing
// one leads to an empty component that ends the loop. A source without a colon, or with nothing
// but slashes after it, gives 0, and the mount's root is then the server's root.
int
nfs4_path_lookups(const char *source, nfs4_compound *cp, mbuf **mb, caddr_t *bpos)
{
	const char *p = strchr(source, ':');
	if (p == nullptr)
		return 0;
	int count = 0;
	for (p++; *p != '\0';) {
		while (*p == '/')
			p++;
		const char *start = p;
		while (*p != '\0' && *p != '/')
			p++;
		if (p == start)
			break;
		if (mb != nullptr) {
			// Negated, an error cannot be mistaken for a count; mountnfs turns it positive again.
			if (int error = nfsm_v4build_lookup_xx(cp, start, int(p - start), nullptr, mb,
			    bpos); error != 0)
				return -error;
		}
		count++;
	}
	return count;
}

void
nfs4_vfsop_fsinfo(const nfsv4_fattr *fap, nfsmount *nmp)
{
	// Attributes the server left out keep the values already in the record. The fsid joins the low
	// 32 bits of both halves: major 5 and minor 7 give 0x0000000500000007.
	if (fap->fa4_valid & FA4_FSID)
		nmp->fsid = (uint64_t(uint32_t(fap->fa4_fsid_major)) << 32) |
		    uint32_t(fap->fa4_fsid_minor);
	// The sizes stay what the client supports, lowered only by a limit
	// below them (0 is none, as in version 3).
	if (fap->fa4_valid & FA4_MAXREAD) {
		// The server's single read limit bounds READ and READDIR alike. The RPC client was set up
		// with the sizes from before this call, so lowering them here keeps replies within what it
		// was told to expect.
		nfs_cap_size(&nmp->rsize, fap->fa4_maxread, 512);
		nfs_cap_size(&nmp->readdir_size, fap->fa4_maxread, 4096);
	}
	if (fap->fa4_valid & FA4_MAXWRITE)
		nfs_cap_size(&nmp->wsize, fap->fa4_maxwrite, 512);
	if (fap->fa4_valid & FA4_LEASE_TIME)
		nmp->lease_time = fap->fa4_lease_time;
}

void
nfs4_vfsop_statfs(const nfsv4_fattr *fap, statfs *sbp, struct mount *mp)
{
	nfsmount *nmp = VFSTONFS(mp);
	sbp->f_iosize = uint64_t(nfs_iosize(nmp));
	// All block counts below are in these 512-byte units, whatever the server's own block size:
	// 1048576 bytes available become 2048 blocks.
	sbp->f_bsize = 512;
	if (fap->fa4_valid & FA4_FSID) {
		sbp->f_fsid.val[0] = int32_t(fap->fa4_fsid_major);
		sbp->f_fsid.val[1] = int32_t(fap->fa4_fsid_minor);
	}
	sbp->f_ffree = (fap->fa4_valid & FA4_FFILES) ? int64_t(fap->fa4_ffiles) : 0;
	// Space attributes are optional in the reply; fixed figures stand in for absent ones, so that
	// the file system does not look full.
	sbp->f_bavail = (fap->fa4_valid & FA4_SPACE_AVAIL) ? int64_t(fap->fa4_savail / 512) :
	    500000;
	sbp->f_bfree = (fap->fa4_valid & FA4_SPACE_FREE) ? fap->fa4_sfree / 512 : 500000;
	sbp->f_blocks = (fap->fa4_valid & FA4_SPACE_TOTAL) ? fap->fa4_stotal / 512 : 1000000;
}

// With a lease of 90 seconds renewed at 1000, renewal is due from 1086 on. The signed 64-bit
// comparison lets a lease shorter than four seconds give a negative threshold instead of a huge
// unsigned one; such a lease is due at once, and the thread's pace limits how often it is renewed.
bool
nfs4_renewal_due(uint32_t now, uint32_t last_renewal, uint32_t lease_time)
{
	// Elapsed time as a difference, so that the clock word may wrap.
	return int64_t(int32_t(now - last_renewal)) >= int64_t(lease_time) - 4;
}

namespace {

// The client-id string: the host name, a boot-time seed and the attempt,
// and random bytes, so that two systems of one name do not share an id and
// the id cannot be guessed from the name and the boot time.
int
client_id_string(char *buf, size_t len, int attempt)
{
	uint32_t r = arc4random();
	const char *name = hostname[0] != '\0' ? hostname : "localhost";
	// A seed of 1234567890 on attempt 2 gives 567892 as the middle field. The attempt and the
	// fresh random word both make a retry offer a different id.
	return snprintf(buf, len, "%s-%d-%08x", name, int((nfs4_id_seed + uint32_t(attempt)) %
	    1000000u), r);
}

} // namespace

// Obtains a client id in two exchanges, SETCLIENTID and its confirmation, trying up to five ids as
// long as the server answers that the id is in use. Another error, or success, ends the loop at
// once. A mount that already has an id is left as it is.
int
nfs4_do_setclientid(nfsmount *nmp, ucred *cred)
{
	if (nmp->clientid != 0) {
		printf("nfs4_do_setclientid: already have clientid!\n");
		return 0;
	}
	if (!nfs4_id_seeded) {
		nfs4_id_seed = uint32_t(time_second);
		nfs4_id_seeded = true;
	}
	thread *td = curthread;
	int error = 0;
	for (int attempt = 0; attempt < 5; attempt++) {
		char id[300];
		int idlen = client_id_string(id, sizeof id, attempt);
		// sc lives through both exchanges, because the confirmation is built from what the first
		// reply stored in it; it also points into id, so both belong to the same attempt.
		nfs4_setclientid sc = {};
		sc.sc_id = id;
		sc.sc_idlen = uint32_t(idlen);
		sc.sc_netid = "tcp";
		sc.sc_netidlen = 3;
		sc.sc_uaddr = "";
		sc.sc_uaddrlen = 0;
		sc.sc_prog = 0x1234;
		{
			v4call c("nfs4_do_setclientid()");
			error = nfsm_v4build_setclientid_xx(&c.cp, &sc, &c.mb, &c.bpos);
			if (error == 0)
				error = c.send(nmp, td, cred);
			if (error == 0)
				error = nfsm_v4dissect_setclientid_xx(&c.cp, &sc, &c.md, &c.dpos);
		}
		if (error == 0) {
			// Recorded before it is confirmed and cleared again if confirmation fails; a leftover
			// value would make the check at the top take the mount for established.
			nmp->clientid = sc.sc_clientid;
			v4call c("nfs4_do_setclientid() (confirm)");
			error = nfsm_v4build_setclientid_confirm_xx(&c.cp, &sc, &c.mb, &c.bpos);
			if (error == 0)
				error = c.send(nmp, td, cred);
			if (error == 0)
				error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_SETCLIENTID_CONFIRM, 0,
				    &c.md, &c.dpos);
			if (error != 0)
				nmp->clientid = 0;
		}
		if (error != NFS4ERR_CLID_INUSE)
			break;
	}
	return error;
}

int
nfs4_do_renew(nfsmount *nmp, ucred *cred)
{
	v4call c("nfs4_do_renew()");
	int error = nfsm_v4build_renew_xx(&c.cp, nmp->clientid, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(nmp, curthread, cred);
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_RENEW, 0, &c.md, &c.dpos);
	// A failed renewal leaves the old time, so the lease stays due and the thread tries it again.
	if (error == 0)
		nmp->last_renewal = time_second;
	return error;
}

namespace {

// The thread owns the credential passed as arg and frees it on exit. The clock and the pace are
// read once per walk, so every due mount that can be held is renewed in the same walk, and the
// pause starts only afterwards.
void
nfs4_daemon(void *arg)
{
	auto *cred = static_cast<ucred *>(arg);
	nfs4_renew_pace pace;
	for (;;) {
		bool any = false;
		bool renewed = false;
		uint32_t now = uint32_t(time_second);
		bool may = pace.may_renew(now);
		mtx_lock(&mountlist_mtx);
		for (struct mount *mp = mountlist.first(), *next; mp != nullptr; mp = next) {
			if (strcmp(mp->mnt_vfc->vfc_name, "nfs4") != 0 || mp->mnt_data == nullptr) {
				next = decltype(mountlist)::next(mp);
				continue;
			}
			any = true;
			// Busy, the mount and its record stay while they are looked at and
			// renewed; a mount being unmounted is passed by.
			if (vfs_busy(mp, LK_NOWAIT, &mountlist_mtx, curthread) != 0) {
				next = decltype(mountlist)::next(mp);
				continue;
			}
			// Read again now that the mount is held, as the earlier look at mnt_data was made
			// before that. A successful vfs_busy has released mountlist_mtx, so the renewal may
			// sleep on the network; the lock is retaken below to continue the walk.
			nfsmount *nmp = VFSTONFS(mp);
			if (may && nmp != nullptr && nfs4_renewal_due(uint32_t(time_second),
			    uint32_t(nmp->last_renewal), nmp->lease_time)) {
				mtx_lock(&Giant);
				renewed = true;
				(void)nfs4_do_renew(nmp, cred);
				mtx_unlock(&Giant);
			}
			mtx_lock(&mountlist_mtx);
			// The successor must be read while mp is still busy and the list locked; after
			// vfs_unbusy the mount may be unmounted and its link gone.
			next = decltype(mountlist)::next(mp);
			vfs_unbusy(mp, curthread);
		}
		mtx_unlock(&mountlist_mtx);
		if (renewed)
			pace.walked(now);
		if (!any) {
			mtx_lock(&Giant);
			// An empty walk is not enough to end, since a new mount is counted before it is
			// listed. Checking the count and clearing the pointer under one hold of Giant means a
			// concurrent mountnfs either finds the thread staying or sees null and starts another.
			if (nfs4_mount_count == 0) {
				nfs4_daemonproc = nullptr;
				mtx_unlock(&Giant);
				crfree(cred);
				kthread_exit(0);
			}
			mtx_unlock(&Giant);
		}
		(void)tsleep(&nfs4_daemonproc, PVFS, "nfs4", nfs4_renew_pace::nap_ticks(hz));
	}
}

// Applies arguments to a version 4 mount record; a change of socket makes
// the RPC client connect again.
void
nfs4_decode_args(nfsmount *nmp, const nfs_args *argp)
{
	nmp->flags &= ~NFSMNT_RDIRPLUS;
	nfs_args a = *argp;
	// The flag is dropped from a copy, so the caller's arguments stay as they were.
	a.flags &= ~int32_t(NFSMNT_WCOMMITSIZE);
	bool reconnect = nfs_apply_args(nmp, &a);
	// During a first mount there is no socket yet and mountnfs connects later; only a changed,
	// already connected mount goes on from here.
	if (nmp->rpc_client.socket == nullptr || !reconnect)
		return;
	nfs4_disconnect(nmp);
	if (nmp->sock_type != SOCK_DGRAM)
		return;
	// A datagram socket is reconnected on the spot, and the loop ends only on success, pausing on
	// lbolt between attempts.
	while (nfs4_connect(nmp) != 0) {
		printf("nfs_args: retrying connect\n");
		(void)tsleep(&lbolt, PSOCK, "nfscon", 0);
	}
}

int
mountnfs(nfs_args *argp, struct mount *mp, sockaddr *nam, const char *hst, ucred *cred)
{
	if (mp->mnt_flag & MNT_UPDATE) {
		free(nam, M_SONAME);
		return 0;
	}
	// The record's defaults include the shared commit size: the arguments'
	// is not taken, and without one every write would go out synchronously
	// and nothing would be committed.
	nfsmount *nmp = nfs_mount_alloc(mp, &nfs4_rpcops);
	nmp->max_file_size = 0xffffffffull;
	nmp->rsize = nmp->wsize = 8192;
	nfs_mount_server_set(mp, nmp, argp, nam, hst);
	mp->mnt_stat.f_iosize = 4096;
	argp->flags |= int32_t(NFSMNT_NFSV3 | NFSMNT_NFSV4);
	// The arguments must be applied before nfs4_connect, which reads its flags, sizes and timeouts
	// from the record.
	nfs4_decode_args(nmp, argp);
	mtx_init(&nmp->tcp_lock, "NFS/TCP state lock", nullptr, MTX_DEF);

	thread *td = curthread;
	int error = nfs4_connect(nmp);
	if (error == 0) {
		v4call c("mountnfs()");
		error = nfsm_v4build_simple_xx(&c.cp, NFSV4OP_PUTROOTFH, &c.mb, &c.bpos);
		int lookups = 0;
		if (error == 0) {
			lookups = nfs4_path_lookups(hst, &c.cp, &c.mb, &c.bpos);
			if (lookups < 0)
				error = -lookups;
		}
		if (error == 0)
			error = nfsm_v4build_getfh_xx(&c.cp, &c.mb, &c.bpos);
		if (error == 0)
			error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_fsinfobm, &c.mb, &c.bpos);
		if (error == 0)
			error = c.send(nmp, td, cred);
		if (error == 0)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTROOTFH, 0, &c.md, &c.dpos);
		// The replies must be consumed one for one with the LOOKUPs built, or the GETFH decoder
		// would meet the result of another operation.
		for (int i = 0; i < lookups && error == 0; i++)
			error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_LOOKUP, 0, &c.md, &c.dpos);
		nfs4_fhandle fh;
		if (error == 0)
			error = nfsm_v4dissect_getfh_xx(&c.cp, &fh, &c.md, &c.dpos);
		nfsv4_fattr fa;
		if (error == 0)
			error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
		if (error == 0) {
			nfs4_vfsop_fsinfo(&fa, nmp);
			nmp->state |= NFSSTA_GOTFSINFO;
			bcopy(fh.fh_val, nmp->root_fh, fh.fh_len);
			nmp->root_fh_len = fh.fh_len;
			// The lease is counted from this exchange until the first renewal.
			nmp->last_renewal = time_second;
		}
		error = nfs_v4postop(&c.cp, error);
	}
	if (error == 0)
		error = nfs4_do_setclientid(nmp, cred);
	if (error == 0) {
		mtx_lock(&Giant);
		nfs4_mount_count++;
		// The count is raised first and Giant held throughout, so a running thread cannot decide
		// to end in between. If creation fails, the pointer returns to null, the copied credential
		// is freed here, and the next mount tries again.
		if (nfs4_daemonproc == nullptr) {
			ucred *dcred = crdup(cred);
			if (kthread_create(nfs4_daemon, dcred, &nfs4_daemonproc, 0, 0, "nfs4rd") != 0) {
				nfs4_daemonproc = nullptr;
				crfree(dcred);
			}
		}
		mtx_unlock(&Giant);
		return 0;
	}
	// A failed mount was never counted, so nfs4_mount_count is not lowered here.
	nfs4_disconnect(nmp);
	mtx_destroy(&nmp->tcp_lock);
	nfs_mount_free(mp, nmp);
	return error;
}

int
nfs4_mount(struct mount *mp, thread *td)
{
	if (mp->mnt_flag & MNT_ROOTFS) {
		printf("NFSv4: nfs_mountroot not supported\n");
		return EINVAL;
	}
	nfs_args args;
	if (int error = nfs_mount_args_of(mp, &args); error != 0)
		return error;
	if (mp->mnt_flag & MNT_UPDATE) {
		nfsmount *nmp = VFSTONFS(mp);
		if (nmp == nullptr)
			return EIO;
		uint32_t keep = 0x00000200 | 0x00400000 | 0x00800000;
		// The bits in keep are taken from the existing record, so an update cannot change them.
		args.flags = int32_t((uint32_t(args.flags) & ~keep) | (nmp->flags & keep));
		nfs4_decode_args(nmp, &args);
		return 0;
	}
	char hst[NFS_HOSTNAMELEN];
	sockaddr *nam = nullptr;
	if (int error = nfs_mount_server(&args, hst, &nam); error != 0)
		return error;
	return mountnfs(&args, mp, nam, hst, td->td_ucred);
}

int
nfs4_unmount(struct mount *mp, int mntflags, thread *td)
{
	nfsmount *nmp = VFSTONFS(mp);
	int flags = 0;
	if (mntflags & MNT_FORCE) {
		flags |= FORCECLOSE;
		// Outstanding requests are cancelled before the flush, which could otherwise wait for
		// vnodes held by calls to a silent server.
		if (int error = nfs4_nmcancelreqs(nmp); error != 0)
			return error;
		nfs4dev_purge();
	}
	// Nothing has been torn down yet, so when vnodes are still in use the mount keeps its
	// connection and record.
	if (int error = vflush(mp, 0, flags, td); error != 0)
		return error;
	nfs4_disconnect(nmp);
	mtx_destroy(&nmp->tcp_lock);
	nfs_mount_free(mp, nmp);
	mtx_lock(&Giant);
	nfs4_mount_count--;
	mtx_unlock(&Giant);
	// Cuts the thread's nap short, so that it can notice promptly that the last mount has gone.
	wakeup(&nfs4_daemonproc);
	return 0;
}

int
nfs4_root(struct mount *mp, int, vnode **vpp, thread *)
{
	return nfs_root_vnode(mp, vpp);
}

// PUTFH of the root and GETATTR of the file system's attributes.
int
nfs4_statfs_query(nfsmount *nmp, vnode *vp, statfs *sbp, thread *td)
{
	v4call c("statfs()");
	int error = nfsm_v4build_putfh_xx(&c.cp, vp, &c.mb, &c.bpos);
	if (error == 0)
		error = nfsm_v4build_getattr_xx(&c.cp, &nfsv4_fsattrbm, &c.mb, &c.bpos);
	if (error == 0)
		error = c.send(nmp, td, td->td_ucred);
	if (error == 0)
		error = nfsm_v4dissect_simple_xx(&c.cp, NFSV4OP_PUTFH, 0, &c.md, &c.dpos);
	nfsv4_fattr fa;
	if (error == 0)
		error = nfsm_v4dissect_getattr_xx(&c.cp, &fa, &c.md, &c.dpos);
	if (error == 0)
		nfs4_vfsop_statfs(&fa, sbp, nmp->owner_mount);
	return nfs_v4postop(&c.cp, error);
}

int
nfs4_statfs(struct mount *mp, statfs *sbp, thread *td)
{
	return nfs_statfs_root(mp, sbp, td, nfs4_statfs_query);
}

int
nfs4_sync(struct mount *mp, int waitfor, thread *td)
{
	// The walk of versions 2 and 3: write back every dirty vnode.
	return nfs_vfsops.vfs_sync(mp, waitfor, td);
}

// The shared client's request entry consumes the request whatever comes
// of it: the version 4 entry leaves it to the caller on an RPC error, so
// it is freed here then.
int
nfs4_request_shared(vnode *vp, mbuf *mrest, int procnum, thread *td, ucred *cred, mbuf **mrp,
    mbuf **mdp, caddr_t *dposp)
{
	nfsmount *nmp = nmp_of(vp);
	bool consumed;
	int error = nfs4_request_mnt_consumed(nmp, mrest, procnum, td, cred, mrp, mdp, dposp,
	    &consumed);
	if (!consumed)
		m_freem(mrest);
	if (error == ESTALE)
		cache_purge(vp);
	return error;
}

int
nfs4_init(vfsconf *)
{
	nfs_zones_init();
	rpcclnt_init();
	nfs4dev_init();
	idmap_init();
	nfsm_v4init();
	// The hooks are filled only after the tables and the RPC client are ready, because the shared
	// client can call through them from then on; nfs4_uninit clears them first for the same
	// reason.
	nfs_v4hooks.request = nfs4_request_shared;
	nfs_v4hooks.sigintr = nfs4_sigintr;
	nfs_v4hooks.vnode_ops = &nfs4_vnodeops;
	nfs_v4hooks.readdirrpc = nfs4_readdirrpc;
	nfs_v4hooks.buf_ops = &buf_ops_nfs4;
	return 0;
}

int
nfs4_uninit(vfsconf *)
{
	nfs_v4hooks = {};
	rpcclnt_uninit();
	nfs4dev_uninit();
	idmap_uninit();
	return 0;
}

int
nfs4_modevent(module_t mod, int type, void *data)
{
	return vfs_modevent(mod, type, data);
}

} // namespace

vfsops nfs4_vfsops = {
	.vfs_mount = nfs4_mount,
	.vfs_cmount = nfs_cmount,
	.vfs_unmount = nfs4_unmount,
	.vfs_root = nfs4_root,
	.vfs_quotactl = nullptr,
	.vfs_statfs = nfs4_statfs,
	.vfs_sync = nfs4_sync,
	.vfs_vget = nullptr,
	.vfs_fhtovp = nullptr,
	.vfs_checkexp = nullptr,
	.vfs_vptofh = nullptr,
	.vfs_init = nfs4_init,
	.vfs_uninit = nfs4_uninit,
	.vfs_extattrctl = nullptr,
	.vfs_sysctl = nullptr,
};

// The renewal thread finds its mounts by comparing vfc_name with this "nfs4", so the two strings
// must stay equal.
vfsconf nfs4_vfsconf = {VFS_VERSION, "nfs4", &nfs4_vfsops, 0, 0, VFCF_NETWORK, nullptr, {}};

namespace {
moduledata_t nfs4_mod = {"nfs4", nfs4_modevent, &nfs4_vfsconf};
} // namespace
DECLARE_MODULE(nfs4, nfs4_mod, SI_SUB_VFS, SI_ORDER_ANY);
MODULE_VERSION(nfs4, 1);

} // namespace kernel
