#pragma once
// The routing socket's control block, listener lists and dispatch tables.
//
// No locks of their own: the control-block list, the listener lists and
// the family registrations change only in socket options and detach, and
// the delivery paths read them; the network stack's serialisation (Giant)
// orders the two. A socket buffer's own mutex is taken only to append and
// wake its readers.

#include "ifjournal/ifs_rtsock_report.h"
#include "net/net_request.h"
#include "net/rts_log_limit.h"
#include "rtsmsg/rtsock_msg.h"
#include "sys/domain.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/time.h"
#include "sys/types.h"
#include "vlx/vlx_caps.h"

namespace kernel {

struct mbuf;
struct rtcb;
struct rts_hdr;
struct rts_ifstate_client;
struct rts_rtstats_area;
struct socket;
struct sockopt;
struct thread;

MALLOC_DECLARE(M_RTSMSG);

constexpr int RTS_NLISTS = 42;		// report bits 0..41
constexpr int RTS_FILTER_NONE = 42;	// filter index of unfiltered reports
constexpr uint64_t RTS_REPORT_BITS = (1ull << RTS_NLISTS) - 1;
constexpr uint64_t RTS_LOOPBACK = 1ull << 62;	// also hear one's own reports
constexpr uint64_t RTS_PRIVILEGED = 1ull << 63;	// fixed at attach

// Report bits the route-level families name.
enum : int {
	RTS_BIT_NH = 6,
	RTS_BIT_RT = 7,
	RTS_BIT_RTIF = 8,
	RTS_BIT_RTC = 9,
	RTS_BIT_RTB = 13,
	RTS_BIT_RTCLASS = 21,
	RTS_BIT_KVR = 36,
	RTS_BIT_PFE_DWN_MAP = 37,
	RTS_BIT_NH_COMP = 39,
};

// One socket on one report bit's list (allocated under M_PCB).
struct rts_listener {
	tailq_entry<rts_listener> rl_link;	// on the bit's list
	tailq_entry<rts_listener> rl_cblink;	// on the socket's entry list
	rtcb *rl_rtcb;
	uint8_t rl_bit;
	uint8_t rl_proto;	// the socket's protocol: an address family, 0 = all
	uint16_t rl_word;
	uint64_t rl_subtypes;	// empty: every message
};
static_assert(sizeof(rts_listener) == 32);

using rts_listener_head = tailq_head<rts_listener, &rts_listener::rl_link>;
using rts_cblisteners = tailq_head<rts_listener, &rts_listener::rl_cblink>;

struct rts_list {
	rts_listener_head head;
	uint32_t count;
};
extern rts_list rts_lists[RTS_NLISTS];

// Async (ifstate) mode flags.
enum : uint32_t {
	RTS_ASYNC_IFSTATE = 0x01,
	RTS_ASYNC_SUPPRESS_DEL = 0x02,
	RTS_ASYNC_TRACE = 0x04,
	RTS_ASYNC_NEED_RESYNC = 0x08,
	RTS_ASYNC_END_WANTED = 0x10,
	RTS_ASYNC_END_DUE = 0x20,
	RTS_ASYNC_USER_MASK = 0x1f,
};

// Slave permissions.
enum : uint8_t { RTS_PERM_READ = 0x1, RTS_PERM_WRITE = 0x2, RTS_PERM_STICKY = 0x10 };
constexpr uint8_t RTS_SLAVE_PERMS_DEFAULT = 13;
constexpr uint8_t RTS_RTM_ID_DEFAULT = 3;

// The control block of one routing socket (M_PCB, zeroed).
struct rtcb {
	tailq_entry<rtcb> rtcb_link;		// routecb_list
	rts_cblisteners rtcb_listeners;		// one entry per report bit set
	struct rtcb_route *rtcb_routes;		// next-hop resolution entries
	struct socket *rtcb_socket;
	void *rtcb_ifmulti;			// interface-multicast membership
	void *rtcb_dfwbuf;			// firewall program being assembled (M_IPFW)
	uint32_t rtcb_dfwlen;			// its whole length
	uint32_t rtcb_dfwrcvd;			// and the bytes received so far
	uint32_t rtcb_seq;			// advanced once per delivery
	pid_t rtcb_pid;				// owner process
	uint64_t rtcb_flags;			// ROUTE_FLAGS
	uint16_t rtcb_word;
	uint8_t rtcb_proto;
	uint8_t rtcb_rtmid;
	uint64_t rtcb_ownmsgs;			// bit (type mod 64): hear own messages
	void *rtcb_stats;
	rts_rtstats_area *rtcb_rtstats;	// own traffic, while collecting (M_IFSTAT)
	uint32_t rtcb_async;			// RTS_ASYNC_*
	rts_ifstate_client *rtcb_ifsclient;	// owner slot of the ifstate client
	uint8_t rtcb_type;			// current request's message type
	uint8_t rtcb_op;			// and operation (8, 9 as 1, 2)
	uint8_t rtcb_reqflags;			// RTCB_REQ_* (net/net_request.h)
	uint8_t rtcb_slave_perms;
	uint8_t rtcb_filter_failed;
	mbuf *rtcb_curmsg;			// current plain request
	void *rtcb_filters;
	uint32_t rtcb_serial;			// serial of the current request
	void *rtcb_policy;
	uint8_t rtcb_ack_wanted;
	uint8_t rtcb_ack_nhtype;
	uint8_t rtcb_sync_update;
	uint8_t rtcb_origin;
	rts_hdr *rtcb_curhdr;			// current decoded request
	void *rtcb_addi;			// object-index array of a request
	uint32_t rtcb_held;			// deleted records the client held back
	uint8_t rtcb_overrun;			// client dropped: it held too much
	struct rts_direct *rtcb_direct;		// a read taking its record straight
	net_request rtcb_req;			// as the core sees it (rts_request_of)
};

// A read of an ifstate-mode socket whose receive buffer is empty takes
// the one record it pulls straight into the reader's buffer, with no mbuf
// or socket-buffer stop on the way (rtsock_async.cc). Lives on the
// reader's stack for the pull.
struct rts_direct {
	struct uio *uio;
	int error;	// of the copy to the reader
	bool done;	// a record went to the reader
};

// The privileged bit attach gave the socket: updates, and the options
// that reach past the socket itself, are tested by it.
inline bool
rtcb_privileged(const rtcb *cb)
{
	return (cb->rtcb_flags & RTS_PRIVILEGED) != 0;
}

using rtcb_list_t = tailq_head<rtcb, &rtcb::rtcb_link>;
extern rtcb_list_t routecb_list;

// so when it is still an open routing socket, else nullptr: replies to a
// request answered later go only to a socket that has not closed since.
socket *rts_open_socket(socket *so);
// Such a later answer (taken): appended when so is still open and has
// room for it whole, else dropped.
void rts_answer_later(socket *so, mbuf *m);

// The control block of the request being served (one processor).
extern rtcb *current_rtcb;
// The control block of the request the running thread serves, or null:
// what reports and records are attributed to. current_rtcb stays set
// while a request sleeps; a report another thread makes meanwhile is
// not the sleeper's.
rtcb *rts_thread_request();
// The record of cb's request that goes down with every call into the core
// (net/net_request.h), filled afresh from cb; null for null, the kernel
// itself acting.
const net_request *rts_request_of(rtcb *cb);

rtcb *sotortcb(struct socket *so);

// Dispatch entries: two tables, plain and encoded, indexed by type.
enum : uint32_t {
	RTS_MP_LONG = 0x1,	// requests above 2048 bytes accepted
	RTS_MP_NONCONTIG = 0x2,	// the type may be delivered as a chain
	RTS_MP_OWNPERM = 0x4,	// the handler checks permission itself
	// Every request of the type changes something, whatever its op:
	// privileged writers only.
	RTS_MP_PRIVONLY = 0x8,
};

// Plain handlers get (mbuf *request, mbuf **reply); encoded handlers get
// (rts_hdr *decoded request, mbuf **reply list of unencoded messages).
using rts_mproc_t = int (*)(void *message, mbuf **reply, rtcb *block);

struct rts_msgproc_entry {
	rts_mproc_t mproc;
	uint32_t flags;
	uint32_t lockcnt;
};
extern rts_msgproc_entry rts_msgproc[RTM_N_TYPES + 1];
extern rts_msgproc_entry rts_msgproc_idl[RTM_N_TYPES + 1];

// rts_veto and rts_global_stats: ifjournal/ifs_rtsock_report.h.
extern uint32_t rtcb_global;
extern u_long rts_sendspace, rts_recvspace;

// Framing, replies and classic delivery.
[[nodiscard]] int rts_output(mbuf *m, struct socket *so);
int rts_input(mbuf *m, rts_list *list, int family, uint8_t lrid, int filter, void *object);
// The per-socket tests of both delivery paths (family, own messages,
// subtypes, logical router, read permission).
bool rts_listener_accepts(rts_listener *e, int family, int type, uint8_t lrid,
    const uint8_t *msg, bool priv);
void rts_bumpseq(rts_list *list, int family, int type);
[[nodiscard]] int rts_input_checkspace(rtcb *cb, int len);
bool rts_msg_supports_input_noncontig(int type);
void rts_msg_lock(int type);
void rts_msg_unlock(int type);
int rts_msg_locked(int type);
mbuf *rts_getbuf(int len, mbuf *reuse, int how);
void *rts_chain_alloc(mbuf **last, int *room);
void rts_free_mbuf_pktlist(mbuf *list);
// Marks the request's thread as serving an update for the ifstate queue's
// readers (rts_thread_serving_update, ifjournal/rtsock_ifstate.h).
void rts_mark_update(const rts_msghdr *hdr);
// The origin word of a message delivered to cb (0 for the requester's own
// process, the requester's RTM id, or 1 outside a request).
uint32_t rts_origin_for(rtcb *cb);
// Whether cb must not hear its own process's message of this type.
bool rts_own_suppressed(rtcb *cb, int type);
// Whether any socket of the list takes a report of the given type that
// the current request causes.
bool rts_list_takes(rts_list *list, int type);
// Appends one record to cb's receive buffer and wakes its readers.
void rts_sockappend(rtcb *cb, mbuf *m);
long rts_sbspace(rtcb *cb);
// Warnings about malformed requests come from their senders: each kind
// has its limit (net/rts_log_limit.h).
extern rts_log_limit rts_version_log_limit, rts_decode_log_limit;

// Control block, options and listener lists.
[[nodiscard]] int rts_setflags(rtcb *cb, uint64_t flags);
[[nodiscard]] int rts_ctloutput(struct socket *so, sockopt *sopt);
int rts_rtcb_op_ok(rtcb *cb, int priv, int op);
// Whether the socket reads in backup mode: on an engine that takes its
// state from another, a socket without read permission walks only the
// private index ranges.
inline bool
rts_rtcb_read_mode(const rtcb *cb)
{
	return vlx_cap_p->is_state_replica && !(cb->rtcb_slave_perms & RTS_PERM_READ);
}
bool lr_rtcb_match(rtcb *cb, uint8_t lrid);
bool rts_wants_subtype(rts_listener *e, int type, const uint8_t *msg);
// The subtype mask of the socket's entry for rq's report bit, or 22.
[[nodiscard]] int rts_getsubtypes(rtcb *cb, rts_subtype_req *rq);
// Replaces the socket's filter programs; null clears them together with
// every report flag (and closes an ifstate client).
[[nodiscard]] int rts_set_filter_flags(rtcb *cb, const void *filters);
extern const uint8_t rts_bitcnt[16];
extern int rts_rtcb_filter_fail_log;

// The register functions of the report bits, in bit order; null where no
// family registers (yet).
using rts_register_t = int (*)(int flag, void *fn, void *arg);
struct rts_bit_registration {
	rts_register_t reg;
	void *reporter;
};
extern rts_bit_registration rts_bit_registrations[RTS_NLISTS];
void rts_bit_registrations_init();

// Ifstate mode.
[[nodiscard]] int rts_setasyncmode(rtcb *cb, uint32_t mode);
[[nodiscard]] int rts_setasyncflags(rtcb *cb, uint64_t flags, uint32_t mode);
void rts_ifstate_interests_init(uint64_t flags, uint64_t *interests);
extern int rts_ifstate_client_max_held;

} // namespace kernel
