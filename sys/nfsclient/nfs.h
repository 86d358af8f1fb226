#pragma once
// Records the NFS client's parts share: the outstanding request, the
// RPC-operation table, the statistics, memory types and zones.

#include "nfs/nfsproto.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/queue.h"
#include "sys/sysctl.h"
#include "sys/types.h"
#include "vm/uma.h"

namespace kernel {

struct buf;
struct nfsmount;
struct thread;
struct ucred;
struct uio;
struct vnode;

// Request flags.
enum : uint32_t {
	R_TIMING = 0x01,
	R_SENT = 0x02,
	R_SOFTTERM = 0x04,
	R_LASTRETRANSFAILED = 0x08,
	R_TPRINTFMSG = 0x20,
	R_MUSTRESEND = 0x40,
};

// A hard mount's retry limit: never reached.
inline constexpr int NFS_MAXREXMIT = 100;
inline constexpr int NFS_HARDRETRY = NFS_MAXREXMIT + 1;

struct nfsreq {
	tailq_entry<nfsreq> queue_link;
	mbuf *request;
	mbuf *reply;
	struct {
		mbuf *md;
		caddr_t dpos;
	} reply_pos;
	nfsmount *nm;
	vnode *req_vnode;
	uint32_t xid;		// network order
	uint32_t req_flags;
	int32_t retry;
	int32_t rexmit;
	int32_t procnum;
	int32_t rtt;
	time_t last_msg;
	thread *req_thread;
};

// The version-specific RPCs the shared buffer code calls.
struct nfs_rpcops_table {
	int (*nr_readrpc)(vnode *vp, uio *uiop, ucred *cred);
	int (*nr_writerpc)(vnode *vp, uio *uiop, ucred *cred, int *iomode, int *must_commit);
	int (*nr_writebp)(buf *bp, int force, thread *td);
	int (*nr_readlinkrpc)(vnode *vp, uio *uiop, ucred *cred);
	void (*nr_invaldir)(vnode *vp);
	int (*nr_commit)(vnode *vp, uint64_t offset, int cnt, ucred *cred, thread *td);
};

// Client statistics, exported whole as vfs.nfs.nfsstats.
struct nfsstats {
	int32_t attrcache_hits;
	int32_t attrcache_misses;
	int32_t lookupcache_hits;
	int32_t lookupcache_misses;
	int32_t direofcache_hits;
	int32_t direofcache_misses;
	int32_t accesscache_hits;
	int32_t accesscache_misses;
	int32_t biocache_reads;
	int32_t read_bios;
	int32_t read_physios;
	int32_t biocache_writes;
	int32_t write_bios;
	int32_t write_physios;
	int32_t biocache_readlinks;
	int32_t readlink_bios;
	int32_t biocache_readdirs;
	int32_t readdir_bios;
	int32_t rpcretries;
	int32_t rpcrequests;
	int32_t rpctimeouts;
	int32_t rpcunexpected;
	int32_t rpcinvalid;
	int32_t rpccnt[NFS_NPROCS];
};
static_assert(sizeof(nfsstats) == 46 * 4);
static_assert(offsetof(nfsstats, rpccnt) == 23 * 4);
extern struct nfsstats nfsstats;

SYSCTL_DECL(_vfs_nfs);

MALLOC_DECLARE(M_NFSREQ);
MALLOC_DECLARE(M_NFSBIGFH);
MALLOC_DECLARE(M_NFSDIROFF);
MALLOC_DECLARE(M_NFSDIRECTIO);
MALLOC_DECLARE(M_NFSHASH);

extern uma_zone_t nfsmount_zone;
extern uma_zone_t nfsnode_zone;
// Makes the two zones; a second call changes nothing.
void nfs_zones_init();
// Destroys them at the file system's teardown, unless the version 4
// client, which shares them, is there; nfs_zones_init makes them again.
void nfs_zones_uninit();
// The node zone "NFSNODE": made once, destroyed at teardown.
void nfs_nhinit();
void nfs_nhuninit();

} // namespace kernel
