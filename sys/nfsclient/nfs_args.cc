// Mount arguments: the older form converted, the arguments applied to a
// mount record, and the server's FSINFO and FSSTAT answers read into it.

#include "nfsclient/nfsargs.h"

#include "nfs/nfsm_subs.h"
#include "nfs/xdr_subs.h"
#include "nfsclient/nfs.h"
#include "nfsclient/nfsmount.h"
#include "sys/errno.h"
#include "sys/mount.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

// Turns mount arguments into the transfer sizes, timeouts and limits of a mount record, then lets
// the server's replies narrow them. Older arguments pass through nfs_convert_oargs, which leaves
// the fields it does not copy at zero. nfs_apply_args then fills the record and tells its caller
// whether the socket settings changed enough to need a reconnect. A later FSINFO reply can lower
// the sizes, and nfs_iosize derives the I/O size from whatever rsize and wsize hold at that
// moment.
void
nfs_convert_oargs(nfs_args *args, const onfs_args *oargs)
{
	*args = {};
	args->version = NFS_ARGSVERSION;
	args->addr = oargs->addr;
	args->addrlen = oargs->addrlen;
	args->sotype = oargs->sotype;
	args->proto = oargs->proto;
	args->fh = oargs->fh;
	args->fhsize = oargs->fhsize;
	args->flags = oargs->flags;
	args->wsize = oargs->wsize;
	args->rsize = oargs->rsize;
	args->readdirsize = oargs->readdirsize;
	args->timeo = oargs->timeo;
	args->retrans = oargs->retrans;
	args->maxgrouplist = oargs->maxgrouplist;
	args->readahead = oargs->readahead;
	args->deadthresh = oargs->deadthresh;
	args->hostname = oargs->hostname;
}

// A transfer size from the arguments: whole 512-byte units, at least one,
// within the mount's largest transfer and 64 KiB.
static int
nfs_xfer_size(int value, int most)
{
	// Rounds down to 512: 10000 becomes 9728, while 300 becomes 0 and is raised to 512 by the next
	// test.
	value &= ~(512 - 1);
	if (value <= 0)
		value = 512;
	if (value > most)
		value = most;
	if (value > 65536)
		value = 65536;
	return value;
}

bool
nfs_apply_args(nfsmount *nmp, const nfs_args *argp)
{
	uint32_t aflags = uint32_t(argp->flags);
	if (argp->sotype == SOCK_STREAM)
		aflags &= ~NFSMNT_NOCONN;
	// The version 3 bit counts whether the mount already has it or the arguments bring it; it also
	// picks the size ceiling further down.
	bool v3 = (nmp->flags | aflags) & NFSMNT_NFSV3;
	if (!v3)
		aflags &= ~NFSMNT_RDIRPLUS;

	// Compared before the flags and socket fields are overwritten, since afterwards old and new
	// would be equal. Gaining a reserved port asks for a reconnect; losing one does not.
	bool reconnect = ((aflags & NFSMNT_RESVPORT) && !(nmp->flags & NFSMNT_RESVPORT)) ||
	    ((aflags ^ nmp->flags) & NFSMNT_NOCONN) || nmp->sock_type != argp->sotype ||
	    nmp->sock_proto != argp->proto;
	nmp->flags |= aflags;
	if (argp->sotype == SOCK_STREAM)
		nmp->flags &= ~NFSMNT_NOCONN;
	if (!v3)
		nmp->flags &= ~NFSMNT_RDIRPLUS;

	if ((aflags & NFSMNT_TIMEO) && argp->timeo > 0) {
		// A timeo of 25 gives 2505 / 10 = 250; a timeo of 7 gives 70, which is raised to the floor
		// of 100.
		int t = (argp->timeo * 100 + 5) / 10;
		nmp->timeo = t < 100 ? 100 : t > 6000 ? 6000 : t;
	}
	if ((aflags & NFSMNT_RETRANS) && argp->retrans > 1)
		nmp->retry = argp->retrans < NFS_MAXREXMIT ? argp->retrans : NFS_MAXREXMIT;

	int most = !v3 ? 8192 : argp->sotype == SOCK_DGRAM ? 16384 : 32768;
	if ((aflags & NFSMNT_WSIZE) && argp->wsize > 0)
		nmp->wsize = nfs_xfer_size(argp->wsize, most);
	if ((aflags & NFSMNT_RSIZE) && argp->rsize > 0)
		nmp->rsize = nfs_xfer_size(argp->rsize, most);
	if ((aflags & NFSMNT_READDIRSIZE) && argp->readdirsize > 0)
		nmp->readdir_size = argp->readdirsize;
	if (nmp->readdir_size > most)
		nmp->readdir_size = most;
	// Runs once rsize is settled, so lowering rsize alone pulls the directory size down with it.
	if (nmp->readdir_size > nmp->rsize)
		nmp->readdir_size = nmp->rsize;

	auto bound = [&](uint32_t flag, int32_t value, int32_t dflt) {
		// A value counts only if its flag is set and it is not negative; otherwise the default
		// replaces whatever the mount held before.
		return (aflags & flag) && value >= 0 ? value : dflt;
	};
	nmp->acreg_min = bound(NFSMNT_ACREGMIN, argp->acregmin, NFS_MINATTRTIMO);
	nmp->acreg_max = bound(NFSMNT_ACREGMAX, argp->acregmax, NFS_MAXATTRTIMO);
	nmp->acdir_min = bound(NFSMNT_ACDIRMIN, argp->acdirmin, NFS_MINDIRATTRTIMO);
	nmp->acdir_max = bound(NFSMNT_ACDIRMAX, argp->acdirmax, NFS_MAXDIRATTRTIMO);
	if (nmp->acdir_min > nmp->acdir_max)
		nmp->acdir_min = nmp->acdir_max;
	if (nmp->acreg_min > nmp->acreg_max)
		nmp->acreg_min = nmp->acreg_max;

	if ((aflags & NFSMNT_MAXGRPS) && argp->maxgrouplist >= 0)
		nmp->max_groups = argp->maxgrouplist < NFS_MAXGRPS ? argp->maxgrouplist : NFS_MAXGRPS;
	if ((aflags & NFSMNT_READAHEAD) && argp->readahead >= 0)
		nmp->readahead = argp->readahead < NFS_MAXRAHEAD ? argp->readahead : NFS_MAXRAHEAD;
	// Relies on the wsize set above: the limit is at least one full write.
	if ((aflags & NFSMNT_WCOMMITSIZE) && argp->wcommitsize >= 0)
		nmp->commit_size = argp->wcommitsize > nmp->wsize ? argp->wcommitsize : nmp->wsize;
	if ((aflags & NFSMNT_DEADTHRESH) && argp->deadthresh >= 0)
		nmp->dead_thresh = argp->deadthresh < NFS_MAXDEADTHRESH ? argp->deadthresh :
		    NFS_MAXDEADTHRESH;
	if ((aflags & NFSMNT_RTBL) && argp->rtblidx >= 0)
		nmp->route_table = argp->rtblidx;

	nmp->sock_type = argp->sotype;
	nmp->sock_proto = argp->proto;
	return reconnect;
}

int
nfs_iosize(const nfsmount *nmp)
{
	int iosize = nmp->rsize > nmp->wsize ? nmp->rsize : nmp->wsize;
	return iosize < 4096 ? 4096 : iosize;
}

void
nfs_cap_size(int32_t *size, uint64_t limit, uint32_t unit)
{
	if (limit == 0 || limit >= uint64_t(uint32_t(*size)))
		return;
	// The mask needs a unit that is a power of two. A limit of 1000 with unit 512 gives 512; a
	// limit of 300 would round to 0, so 300 itself is used.
	uint32_t r = uint32_t(limit) & ~(unit - 1);
	*size = int32_t(r != 0 ? r : uint32_t(limit));
}

int
nfs_fsinfo_apply(nfsmount *nmp, mbuf **md, caddr_t *dpos)
{
	auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx(48, md, dpos));
	if (tl == nullptr)
		return EBADRPC;
	uint32_t rtmax = fxdr_unsigned(tl + 0), rtpref = fxdr_unsigned(tl + 1);
	uint32_t wtmax = fxdr_unsigned(tl + 3), wtpref = fxdr_unsigned(tl + 4);
	uint32_t dtpref = fxdr_unsigned(tl + 6);
	uint64_t maxfsize = fxdr_hyper(tl + 7);

	// A preferred size below ours, rounded up to the unit, replaces it; a
	// limit below ours then caps it, rounded down.
	auto shrink = [](int32_t &size, uint32_t pref, uint32_t max, uint32_t unit, uint32_t floor) {
		// A preference under the floor is ignored. With wsize 32768, wtpref 8192 and wtmax 8000,
		// the size goes to 8192 and then down to 7680.
		if (pref >= floor && pref < uint32_t(size))
			size = int32_t((pref + unit - 1) & ~(unit - 1));
		nfs_cap_size(&size, max, unit);
	};
	shrink(nmp->wsize, wtpref, wtmax, 512, 512);
	shrink(nmp->rsize, rtpref, rtmax, 512, 512);
	shrink(nmp->readdir_size, dtpref, rtmax, 4096, 4096);
	if (maxfsize > 0 && maxfsize < nmp->max_file_size)
		nmp->max_file_size = maxfsize;
	// Set only after a complete reply, so a failed decode leaves need_fsinfo to ask again.
	nmp->state |= NFSSTA_GOTFSINFO;
	return 0;
}

int
nfs_statfs_decode(const nfsmount *nmp, mbuf **md, caddr_t *dpos, statfs *sbp)
{
	if (nfsm_is_v3(nmp)) {
		auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx(52, md, dpos));
		if (tl == nullptr)
			return EBADRPC;
		sbp->f_bsize = 512;
		sbp->f_blocks = fxdr_hyper(tl + 0) / 512;
		sbp->f_bfree = fxdr_hyper(tl + 2) / 512;
		sbp->f_bavail = int64_t(fxdr_hyper(tl + 4) / 512);
		// The file counts are 64 bits wide on the wire; word 7 is the low half of the first, cut
		// here to 31 bits.
		sbp->f_files = fxdr_unsigned(tl + 7) & 0x7fffffffu;
		sbp->f_ffree = fxdr_unsigned(tl + 9) & 0x7fffffffu;
	} else {
		auto *tl = static_cast<uint32_t *>(nfsm_dissect_xx(20, md, dpos));
		if (tl == nullptr)
			return EBADRPC;
		sbp->f_bsize = fxdr_unsigned(tl + 1);
		sbp->f_blocks = fxdr_unsigned(tl + 2);
		sbp->f_bfree = fxdr_unsigned(tl + 3);
		// The cast keeps a negative count negative when it is widened: 0xffffffff becomes -1.
		sbp->f_bavail = int32_t(fxdr_unsigned(tl + 4));
		sbp->f_files = 0;
		sbp->f_ffree = 0;
	}
	sbp->f_iosize = uint64_t(nfs_iosize(nmp));
	return 0;
}

} // namespace kernel
