#pragma once
// A small ONC RPC (version 2) client: one server connection per client
// record, calls matched to replies by transaction id on one global task
// queue, a 10 ms timer that retransmits datagram calls with a round-trip
// estimator and a congestion window, and reconnection of streams. The
// version 4 NFS client sends every COMPOUND through it.
//
// Locking: the task queue, the congestion fields and the estimator are
// changed under Giant only (the timer runs under it, and callers of
// rpcclnt_request hold it). The send and receive locks are flag bits of the
// client with sleeps on the client record.

#include "nfs/nfsproto.h"
#include "nfs/rpc_rexmit.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct callout;
struct socket;
struct sockaddr;
struct thread;
struct ucred;

struct rpc_program {
	uint32_t prog_id;
	uint32_t prog_version;
	const char *prog_name;	// never null: names the server in messages
};

struct rpc_auth {
	int32_t auth_type;	// RPCAUTH_NULL or RPCAUTH_UNIX
};

// Client flags.
enum : uint32_t {
	RPCCLNT_SOFT = 0x001,
	RPCCLNT_INT = 0x002,
	RPCCLNT_NOCONN = 0x004,
	RPCCLNT_DUMBTIMR = 0x010,
	RPCCLNT_SNDLOCK = 0x100,
	RPCCLNT_WANTSND = 0x200,
	RPCCLNT_RCVLOCK = 0x400,
	RPCCLNT_WANTRCV = 0x800,
};

inline constexpr int RPC_TIMER_CLASSES = 4;

struct rpcclnt {
	uint32_t flags;
	int32_t wsize;
	int32_t rsize;
	sockaddr *server_addr;	// owned by the caller (the mount)
	struct socket *socket;	// null while disconnected
	int32_t sock_type;
	int32_t sock_proto;
	uint32_t proto_flags;
	int32_t timeo;
	int32_t retry;
	int32_t srtt[RPC_TIMER_CLASSES];
	int32_t sdrtt[RPC_TIMER_CLASSES];
	int32_t sent;
	int32_t cwnd;
	int32_t timeouts;
	int32_t dead_thresh;
	rpc_auth *auth;
	rpc_program *program;
	int32_t timer_class_len;
	const uint32_t *timer_classes;
};
static_assert(offsetof(rpcclnt, srtt) == 40 && offsetof(rpcclnt, sent) == 72);
static_assert(sizeof(rpcclnt) == 104);

// Task flags.
enum : uint32_t {
	TASK_TIMING = 0x01,
	TASK_SENT = 0x02,
	TASK_SOFTTERM = 0x04,
	TASK_TPRINTFMSG = 0x20,
	TASK_MUSTRESEND = 0x40,
	TASK_GETONEREP = 0x80,
};

// A parse position in a chain: the buffer and the byte in it.
struct rpc_pos {
	mbuf *md;
	caddr_t dpos;
};

struct rpctask {
	tailq_entry<rpctask> link;
	mbuf *request;		// header and body, kept for retransmission
	mbuf *reply;		// null until matched
	rpc_pos reply_pos;	// just past the xid and direction words
	rpcclnt *client;
	uint32_t xid;		// network order, as sent
	uint32_t task_flags;
	int32_t retry;
	int32_t rexmit;
	uint32_t procnum;
	int32_t rtt;		// timer intervals since the last send; -1 not timed
	struct thread *thread;	// the caller; may be null
};

struct rpcreply {
	uint32_t stat_type;	// 0 accepted, 1 denied
	uint32_t status;
	uint32_t auth_error;
	uint32_t low_version;
	uint32_t high_version;
	mbuf *mrep;		// the caller frees it
	uint32_t verf_type;
	uint32_t verf_size;
	rpc_pos verf_pos;
	rpc_pos result_pos;	// first byte after the RPC header
};

struct rpcstats {
	uint32_t rpcretries;
	uint32_t rpcrequests;
	uint32_t rpctimeouts;
	uint32_t rpcunexpected;
	uint32_t rpcinvalid;
};

using rpctask_q_t = tailq_head<rpctask, &rpctask::link>;
extern rpctask_q_t rpctask_q;
extern struct rpcstats rpcstats;
extern int rpcclnt_ticks;
extern callout rpcclnt_callout;	// armed while the task queue is not empty
extern const int rpcclnt_backoff[8];

MALLOC_DECLARE(M_RPC);

// Retransmissions are capped here; a hard call's limit lies above it.
inline constexpr int RPC_MAXREXMIT = 100;
inline constexpr int RPC_HARDRETRY = RPC_MAXREXMIT + 1;
inline constexpr int RPC_CWNDSCALE = REXMIT_CWNDSCALE;
inline constexpr int RPC_MAXCWND = REXMIT_MAXCWND;
static_assert(RPC_MAXREXMIT == REXMIT_MAXREXMIT && RPC_TIMER_CLASSES == REXMIT_TIMER_CLASSES);
inline constexpr int RPC_INITCWND = RPC_CWNDSCALE * 16;
inline constexpr int RPC_MAXBACKOFF = 8;
// The largest stream record accepted: header allowance and 32 KiB.
inline constexpr uint32_t RPC_MAXPACKET = 32768 + 404;

void rpcclnt_init();
void rpcclnt_uninit();

rpcclnt *rpcclnt_create();
void rpcclnt_destroy(rpcclnt *rpc);

[[nodiscard]] int rpcclnt_setup(rpcclnt *clnt, rpc_program *program, sockaddr *addr,
    int sotype, int soproto, rpc_auth *auth, int max_read_size, int max_write_size,
    int flags);
[[nodiscard]] int rpcclnt_connect(rpcclnt *rpc, thread *td);
[[nodiscard]] int rpcclnt_reconnect(rpctask *rep, thread *td);
void rpcclnt_disconnect(rpcclnt *rpc);
void rpcclnt_safedisconnect(rpcclnt *rpc);

// Sends one call of procedure procnum with mrest as its arguments; mrest
// stays the caller's. On success reply->mrep is the caller's to free.
[[nodiscard]] int rpcclnt_request(rpcclnt *rpc, mbuf *mrest, int procnum, thread *td,
    ucred *cred, rpcreply *reply);
[[nodiscard]] int rpcclnt_sigintr(rpcclnt *rpc, rpctask *task, thread *td);
[[nodiscard]] int rpcclnt_cancelreqs(rpcclnt *rpc);

// Internals, shared by the client's files and the tests.
[[nodiscard]] int rpcclnt_send(socket *so, sockaddr *nam, mbuf *top, rpctask *rep);
[[nodiscard]] int rpcclnt_receive(rpctask *rep, sockaddr **aname, mbuf **mp, thread *td);
[[nodiscard]] int rpcclnt_reply(rpctask *myrep, thread *td);
// Hands a received message to the task it answers; the message is consumed.
// Returns the task that took it, or null.
rpctask *rpcclnt_match(rpcclnt *rpc, mbuf *mrep);
void rpcclnt_timer(void *arg);
[[nodiscard]] int rpcclnt_sndlock(uint32_t *flagp, rpctask *task);
void rpcclnt_sndunlock(uint32_t *flagp);
// EALREADY: the task's reply came while waiting; the lock is not taken.
[[nodiscard]] int rpcclnt_rcvlock(rpctask *task);
void rpcclnt_rcvunlock(uint32_t *flagp);
[[nodiscard]] int rpcclnt_buildheader(rpcclnt *rpc, int procid, mbuf *mrest,
    uint32_t mrest_len, uint32_t *xidp, mbuf **mheadend, ucred *cred, mbuf **mreqp);
[[nodiscard]] int rpcauth_buildheader(rpc_auth *auth, ucred *cred, mbuf **mhdr,
    caddr_t *bp);
[[nodiscard]] int rpcclnt_realign(mbuf **pm);
void rpcclnt_msg(thread *td, const char *server, const char *msg);
uint32_t rpcclnt_proct(const rpcclnt *rpc, uint32_t procid);
void rpcclnt_softterm(rpctask *task);
// The time-out of a task in timer intervals, back-off included.
int rpcclnt_timeout(const rpcclnt *rpc, const rpctask *task);
// The task and its client as the shared retransmit bookkeeping sees them.
rexmit_view rpcclnt_rexmit_view(rpctask *task);
// Parses the RPC reply header of a matched task into reply.
[[nodiscard]] int rpcclnt_parse_reply(rpctask *task, rpcreply *reply);
// The next transaction id (network order); for tests, rpcclnt_xid_set
// makes the next one follow v.
uint32_t rpcclnt_xid_next();
void rpcclnt_xid_set(uint32_t v);

// Reply walking: contiguous bytes at the position, or EBADRPC.
[[nodiscard]] int rpcm_disct(mbuf **mdp, caddr_t *dposp, int siz, int left, caddr_t *cp2);
[[nodiscard]] int rpc_adv(mbuf **mdp, caddr_t *dposp, int offs, int left);

} // namespace kernel
