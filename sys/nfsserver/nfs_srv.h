#pragma once
// The NFS version 2/3 server: the records of its sockets, requests and
// threads, its statistics, and the entry points the service frame, the
// reception code, the duplicate-request cache and the procedures share.
//
// Locking: nfsd_mtx guards every list, flag and counter below, the state
// bits of each server socket, the queued records, the descriptors, the
// cache and the gathered-write queues. File-system work runs with
// nfsd_mtx released and Giant held; Giant is always taken first.

#include "nfs/nfsproto.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/types.h"
#include "sys/ucred.h"

namespace kernel {

struct file;
struct socket;
struct sockaddr;
struct thread;
struct nfsrv_desc;

MALLOC_DECLARE(M_NFSSVC);
MALLOC_DECLARE(M_NFSRVDESC);
MALLOC_DECLARE(M_NFSD);
MALLOC_DECLARE(M_SONAME);

// The largest request or reply: 32768 data bytes and 404 bytes of headers.
inline constexpr int NFS_MAXPACKET = 33172;
inline constexpr int NFS_MAXDATA = 32768;
inline constexpr int NFS_SRVMAXDATA_V2 = 8192;
inline constexpr int NFS_MAXDGRAMDATA = 16384;
// Size hints and items of replies.
inline constexpr int NFSX_POSTOPATTR_V3 = 88;
inline constexpr int NFSX_V3WCCDATA = 120;
inline constexpr int NFS_V2MAXDATA_XFER = 16384;
// Version 3 statuses the procedures produce themselves.
enum : int { NFSERR_NOT_SYNC = 10002, NFSERR_TOOSMALL = 10005, NFSERR_BADTYPE = 10007 };
// How a version 3 CREATE treats an existing name.
enum : uint32_t { NFSV3CREATE_UNCHECKED = 0, NFSV3CREATE_GUARDED = 1,
	NFSV3CREATE_EXCLUSIVE = 2 };
inline constexpr int NFSX_V3CREATEVERF = 8;
// The path-configuration names PATHCONF asks for.
enum : int { _PC_LINK_MAX_ = 1, _PC_NAME_MAX_ = 4, _PC_CHOWN_RESTRICTED_ = 7,
	_PC_NO_TRUNC_ = 8 };
// The largest credential or verifier body accepted.
inline constexpr int RPCAUTH_MAXSIZ = 400;

// RPC-level statuses carried in nd_status in place of an NFS error.
inline constexpr int ERPCMISMATCH_ = 73, EPROGUNAVAIL_ = 74, EPROGMISMATCH_ = 75,
		     EPROCUNAVAIL_ = 76;
inline constexpr int NFSERR_AUTHERR = 0x40000000;
inline constexpr int NFSERR_RETVOID = 0x20000000;
enum : int { AUTH_REJECTCRED = 2, AUTH_TOOWEAK = 5 };

// A complete record waiting on a socket.
struct nfsrv_inrec {
	tailq_entry<nfsrv_inrec> link;
	sockaddr *nam;		// the sender (datagrams only), owned
	mbuf *m;		// one whole RPC message
};
using nfsrv_recq_t = tailq_head<nfsrv_inrec, &nfsrv_inrec::link>;

// State bits of a server socket; sk_sending: a thread is sending its
// queued replies.
enum : int { sk_valid = 0x01, sk_service = 0x02, sk_needrecv = 0x04, sk_disconnect = 0x08,
	sk_parsing = 0x10, sk_lastfrag = 0x20, sk_sending = 0x40, sk_allflags = 0xff };

// The replies of a stream socket queue on it while one thread sends them,
// so no other thread waits for a slow client. With NFSRV_MAXREPLYQ
// replies queued the socket takes no more requests (its client's window
// closes), and a send that waits NFSRV_SENDWAIT seconds for the client to
// drain drops the connection.
inline constexpr int NFSRV_MAXREPLYQ = 16;
inline constexpr int NFSRV_SENDWAIT = 10;
// Send lock word.
enum : int { send_busy = 0x1, send_wanted = 0x2 };

inline constexpr int NFS_WDELAYHASHSIZ = 16;

// One socket handed to the server.
struct nfsrv_sock {
	tailq_entry<nfsrv_sock> link;
	file *fp;		// a reference of our own; null once torn down
	socket *so;
	sockaddr *nam;		// the peer given when added, owned, or null
	mbuf *raw;		// stream bytes not yet split into records
	mbuf *rawend;
	nfsrv_recq_t recq;
	mbuf *frag;		// the fragments of the record being assembled
	int flag;		// SLP_*
	int sendlock;		// send_busy, send_wanted
	int32_t cc;		// bytes in raw
	int32_t reclen;		// length of the fragment being read; 0: a mark is due
	int32_t refcnt;		// nfsd threads holding the socket
	int32_t fraglen;	// bytes of the record being assembled
	nfsrv_desc *timeq;	// gathered writes by due time
	nfsrv_desc *wdelayhash[NFS_WDELAYHASHSIZ];
	mbuf *replyq;		// stream replies not yet sent, through nextpkt
	mbuf *replyq_tail;
	int32_t replyq_len;
};
// True while a stream socket's queued replies hold back its requests.
inline bool
nfsrv_replies_full(const nfsrv_sock *slp)
{
	return slp->replyq_len >= NFSRV_MAXREPLYQ;
}
using nfsrv_sockq_t = tailq_head<nfsrv_sock, &nfsrv_sock::link>;

// One request, from its reception to its reply.
struct nfsrv_desc {
	uint64_t nd_due;	// microseconds; 0 once a gathered reply is ready
	int64_t nd_start_off, nd_end_off;
	nfsrv_desc *nd_hash_next;
	nfsrv_desc *nd_timeq_next;
	nfsrv_desc *nd_merged;	// writes merged into this one
	mbuf *nd_mrep;		// the request; the procedure releases it
	mbuf *nd_pos_mbuf;	// the parse cursor
	mbuf *nd_reply;		// a gathered write's prepared reply
	sockaddr *nd_addr;	// the client (not owned)
	sockaddr *nd_dgram_addr;	// a datagram's sender, owned
	caddr_t nd_pos;
	int nd_proc;		// version 3 number
	int nd_stable_how;
	int nd_flags;		// ND_NFSV3
	int32_t nd_count;
	int nd_status;
	uint32_t nd_xid;	// host order
	timeval nd_received;
	fhandle nd_fh;
	ucred nd_cred;
};
// ND_NOCACHE: refused before the duplicate-request cache saw it.
enum : int { ND_NFSV3 = 0x1, ND_NOCACHE = 0x2 };

// One nfsd thread.
struct nfsd_rec {
	tailq_entry<nfsd_rec> link;
	int flag;		// nfsd_waiting_bit, nfsd_inprog_bit
	nfsrv_sock *slp;	// one reference held
	thread *td;
	nfsrv_desc *nd;
};
enum : int { nfsd_waiting_bit = 0x1, nfsd_inprog_bit = 0x2 };
using nfsd_head_t = tailq_head<nfsd_rec, &nfsd_rec::link>;

struct nfsrvstats {
	uint32_t srv_rpc_errors;
	uint32_t srv_errors;
	uint32_t cache_inprog_hits;
	uint32_t cache_idem_done_hits;
	uint32_t cache_nonidem_done_hits;
	uint32_t cache_misses;
	uint32_t vop_writes;
	uint32_t rpc_count[NFS_NPROCS];
};
static_assert(sizeof(nfsrvstats) == 30 * 4);

// Global server state (nfsd_mtx).
extern mtx nfsd_mtx;
extern nfsrv_sockq_t nfssvc_sockhead;
extern int nfssvc_sockhead_flag;
enum : int { init_busy = 0x1, init_wanted = 0x2 };
extern nfsd_head_t nfsd_head;
extern int nfsd_head_flag;
enum : int { check_sockets = 0x1 };
extern int nfsd_waiting;
extern int nfsrv_numnfsd;
extern nfsrvstats nfsrvstats;

// Tunables (vfs.nfsrv).
extern int nfs_privport;
extern int nfsrvw_procrastinate;
extern int nfsrvw_procrastinate_v3;
extern int nfs_async;
extern int nfs_commit_blks;
extern int nfs_commit_miss;
extern int nfsrv_realign_test;
extern int nfsrv_realign_count;

// The server's XDR words, network order.
extern uint32_t nfsrv_rpc_vers, nfsrv_rpc_call, nfsrv_rpc_reply, nfsrv_rpc_msgdenied,
    nfsrv_rpc_msgaccepted, nfsrv_rpc_mismatch, nfsrv_rpc_autherr, nfsrv_rpc_auth_unix,
    nfsrv_nfs_prog, nfsrv_nfs_true, nfsrv_nfs_false, nfsrv_nfs_xdrneg1;
void nfsrv_xdr_init();

// The service frame.
void nfsrv_wakenfsd(nfsrv_sock *slp);
void nfsrv_zapsock(nfsrv_sock *slp);
void nfsrv_slpderef(nfsrv_sock *slp);
int nfs_slplock(nfsrv_sock *slp, int wait);
void nfs_slpunlock(nfsrv_sock *slp);
void nfsrv_init(int terminating);
void nfsrv_timer(void *);
// Releases a descriptor with whatever chains and address it still holds.
void nfsrv_freedesc(nfsrv_desc *nd);

// Reception and the reply header.
enum : int { NFSRV_NOWAIT = 1, NFSRV_WAIT = 2 };
void nfsrv_rcv(socket *so, void *arg, int waitflag);
[[nodiscard]] int nfsrv_getstream(nfsrv_sock *slp, int waitflag);
void nfs_realign(mbuf **pm, int hsiz);
[[nodiscard]] int nfsrv_dorec(nfsrv_sock *slp, nfsd_rec *nfsd, nfsrv_desc **ndp);
[[nodiscard]] int nfs_getreq(nfsrv_desc *nd, nfsd_rec *nfsd, int has_header);
mbuf *nfs_rephead(int siz, nfsrv_desc *nd, int err, mbuf **mbp, caddr_t *bposp);
[[nodiscard]] int nfsrv_send(socket *so, sockaddr *nam, mbuf *top);
// Queues a reply on a stream socket and, unless another thread is at it,
// sends the queue; a client that does not drain is dropped (EPIPE).
[[nodiscard]] int nfsrv_sendstream(nfsrv_sock *slp, mbuf *m);
inline constexpr int NFSRV_MAXRECEIVE = 1000000000;

// The duplicate-request cache.
enum : int { cache_drop = 0, cache_reply = 1, cache_doit = 2 };
// A new request's verdict: the reserved-port rule first (a refused request
// is done as the refusal and kept out of the cache), then the cache.
int nfsrv_admit(nfsrv_desc *nd, mbuf **repp);
void nfsrv_initcache();
int nfsrv_getcache(nfsrv_desc *nd, mbuf **repp);
void nfsrv_updatecache(nfsrv_desc *nd, int repvalid, mbuf *repmbuf);
void nfsrv_cleancache();
extern const int nonidempotent[NFS_NPROCS];
extern const int nfsv2_repstat[NFS_NPROCS];
extern const int nfsrvv2_procid[NFS_NPROCS];
extern const int nfsrv_nfsv3_procid[NFS_NPROCS];

// The procedures.
using nfsrv_proc_t = int(nfsrv_desc *nd, nfsrv_sock *slp, thread *td, mbuf **mrq);
extern nfsrv_proc_t *const nfsrv3_procs[NFS_NPROCS];
nfsrv_proc_t nfsrv_null, nfsrv_getattr, nfsrv_setattr, nfsrv_lookup, nfsrv3_access,
    nfsrv_readlink, nfsrv_read, nfsrv_write, nfsrv_create, nfsrv_mkdir, nfsrv_symlink,
    nfsrv_mknod, nfsrv_remove, nfsrv_rmdir, nfsrv_rename, nfsrv_link, nfsrv_readdir,
    nfsrv_readdirplus, nfsrv_statfs, nfsrv_fsinfo, nfsrv_pathconf, nfsrv_commit,
    nfsrv_noop;
// Write gathering, entered from the nfsd loop with a new version 2 write
// or with none when a queued write is due.
int nfsrv_writegather(nfsrv_desc **ndp, nfsrv_sock *slp, thread *td, mbuf **mrq);
// The gate of write gathering: while set, version 2 writes run directly.
extern int notstarted;
// Merges a follower's write into its leader's (both on slp's queues).
// Where the two overlap, the bytes of the newer one are written: the
// follower's when it came after every write merged into the leader.
void nfsrvw_coalesce(nfsrv_sock *slp, nfsrv_desc *owp, nfsrv_desc *nfsd, bool newer);
int nfsrv_samecred(const ucred *a, const ucred *b);

} // namespace kernel
