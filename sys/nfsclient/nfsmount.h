#pragma once
// The per-mount record of the NFS client, hung from the mount's private
// data; its flag words are those of the mount argument.

#include "nfs/nfsproto.h"
#include "rpc/rpcclnt.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/types.h"
#include "sys/vnode.h"

namespace kernel {

struct buf;
struct mount;
struct socket;
struct sockaddr;
struct nfs_rpcops_table;

// Mount flags: the argument's flag word as given.
enum : uint32_t {
	NFSMNT_SOFT = 0x00000001,
	NFSMNT_WSIZE = 0x00000002,
	NFSMNT_RSIZE = 0x00000004,
	NFSMNT_TIMEO = 0x00000008,
	NFSMNT_RETRANS = 0x00000010,
	NFSMNT_MAXGRPS = 0x00000020,
	NFSMNT_INT = 0x00000040,
	NFSMNT_NOCONN = 0x00000080,
	NFSMNT_NFSV3 = 0x00000200,
	NFSMNT_DUMBTIMR = 0x00000800,
	NFSMNT_WCOMMITSIZE = 0x00001000,
	NFSMNT_READAHEAD = 0x00002000,
	NFSMNT_DEADTHRESH = 0x00004000,
	NFSMNT_RESVPORT = 0x00008000,
	NFSMNT_RDIRPLUS = 0x00010000,
	NFSMNT_READDIRSIZE = 0x00020000,
	NFSMNT_ACREGMIN = 0x00040000,
	NFSMNT_ACREGMAX = 0x00080000,
	NFSMNT_ACDIRMIN = 0x00100000,
	NFSMNT_ACDIRMAX = 0x00200000,
	NFSMNT_NOLOCKD = 0x00400000,
	NFSMNT_NFSV4 = 0x00800000,
	NFSMNT_RTBL = 0x02000000,
};

// State flags.
enum : uint32_t {
	NFSSTA_HASWRITEVERF = 0x00040000,
	NFSSTA_GOTFSINFO = 0x00100000,
	NFSSTA_SNDLOCK = 0x01000000,
	NFSSTA_WANTSND = 0x02000000,
	NFSSTA_TIMEO = 0x10000000,
};

// TCP receive state.
enum : uint32_t { NFS_TCP_EXPECT_RPCMARKER = 0x1, NFS_TCP_FORCE_RECONNECT = 0x2 };

// Timer classes of round-trip estimation: 1..4, stored at 0..3.
inline constexpr int NFS_TIMER_CLASSES = 4;

struct nfsmount {
	uint32_t flags;
	uint32_t state;
	mount *owner_mount;
	int32_t max_groups;
	uint8_t root_fh[NFSX_FHMAX];
	uint32_t root_fh_len;
	socket *rpc_socket;
	int32_t sock_type;
	int32_t sock_proto;
	uint32_t proto_flags;
	sockaddr *server_addr;
	int32_t timeo;
	int32_t retry;
	int32_t route_table;
	int32_t srtt[NFS_TIMER_CLASSES];
	int32_t sdrtt[NFS_TIMER_CLASSES];
	int32_t sent;
	int32_t cwnd;
	int32_t timeouts;
	int32_t dead_thresh;
	int32_t rsize;
	int32_t wsize;
	int32_t readdir_size;
	int32_t readahead;
	int32_t commit_size;
	int32_t acdir_min, acdir_max;
	int32_t acreg_min, acreg_max;
	uint8_t write_verf[NFSX_V3WRITEVERF];
	// Buffers queued for the I/O daemons, linked through their free-list
	// entry while they wait.
	struct {
		buf *tqh_first;
		buf **tqh_last;
	} io_queue;
	int16_t io_queue_len;
	int16_t io_queue_want;
	int32_t io_queue_daemons;
	uint64_t max_file_size;
	const nfs_rpcops_table *rpcops;
	int32_t down_delay_initial;
	int32_t down_delay;
	int32_t tcp_resid;
	uint32_t tcp_flags;
	mtx tcp_lock;
	// Version 4 only.
	rpcclnt rpc_client;
	uint64_t clientid;
	uint64_t fsid;
	uint32_t lease_time;
	time_t last_renewal;
};

// Defaults and bounds of the mount's settings.
inline constexpr int NFS_MAXGRPS = 16;
inline constexpr int NFS_MAXDEADTHRESH = 9;
inline constexpr int NFS_DEFDEADTHRESH = 9;
inline constexpr int NFS_DEFRAHEAD = 1;
inline constexpr int NFS_MAXRAHEAD = 4;
inline constexpr int NFS_MINATTRTIMO = 3;
inline constexpr int NFS_MAXATTRTIMO = 60;
inline constexpr int NFS_MINDIRATTRTIMO = 30;
inline constexpr int NFS_MAXDIRATTRTIMO = 60;
inline constexpr uint64_t NFS_V2_MAXFILESIZE = 0xffffffffull;
inline constexpr uint64_t NFS_V3_MAXFILESIZE = 0xffffffffffull;

inline bool nfsm_is_v3(const nfsmount *nmp) { return nmp->flags & NFSMNT_NFSV3; }

// The mount a client vnode belongs to.
inline nfsmount *
nmp_of(vnode *vp)
{
	return static_cast<nfsmount *>(vp->v_mount->mnt_data);
}

} // namespace kernel
