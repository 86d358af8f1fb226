// The protocol-state layer on both engines: the replicate handshake that
// gives the twin the primary's control block and connection, flow
// control, the master's clock, and the close a primary's TCP timer
// decided.

#include "netkvr/kvr_psrm.h"

#include "net/route/route_families.h"
#include "netinet/in_rmx.h"
#include "netinet/in_special.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_input.h"
#include "netinet/tcp/tcp_output.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_prl.h"
#include "netkvr/kvr_stats.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a twin's protocol state in step with its primary. The primary sends its connection state
// in a replicate message and arms a timer; the twin applies it and acknowledges, and the answer,
// or the timer, decides whether replication goes on. After that the twin reports its receive
// space, the master sends its tick count and a primary's timer-driven close is passed on. Messages
// arrive through kvr_psrm_ipc_msg_handler, which picks a handler by subtype, and each handler
// frees its mbuf. At a takeover kvr_psrm_merge_socket gives the twin a route and running timers,
// and kvr_psrm_merged_output then sends. Both roles share the one callout in the socket's block.
int kvr_psrm_timeout_value;
uint32_t kvr_tcp_ts_global_delta;
int kvr_psrm_ts_call_cntr = 1;

namespace {

// True between a successful registration in kvr_psrm_init and the cleanup handler. It is handed to
// the layer check when a block is created, and kvr_psrm_update_tcpcb does nothing without it.
bool psrm_ready;

unsigned long long
ull(kvr_handle h)
{
	return (unsigned long long)h;
}

// Whether so is an Internet socket, whose protocol block is an inpcb.
bool
is_inet(socket *so)
{
	// Each link is tested before it is followed, so callers may pass a null socket or one with no
	// protocol attached.
	if (so == nullptr || so->so_proto == nullptr || so->so_proto->pr_domain == nullptr)
		return false;
	int family = so->so_proto->pr_domain->dom_family;
	return family == AF_INET || family == AF_INET6;
}

bool
proto_is_tcp(socket *so)
{
	return is_inet(so) && so->so_proto->pr_protocol == IPPROTO_TCP;
}

// Null for anything without a TCP control block: no socket, a UDP socket, or one whose inpcb is
// gone. Callers use that as their test for a TCP twin.
tcpcb *
twin_tcpcb(kvsock *k)
{
	if (!proto_is_tcp(k->kvs_so))
		return nullptr;
	inpcb *inp = sotoinpcb(k->kvs_so);
	return inp == nullptr ? nullptr : intotcpcb(inp);
}

// Queues a message built in one mbuf.
int
psrm_send(mbuf *m, uint8_t subtype, uint32_t len)
{
	// The put functions write straight into the mbuf's data and leave its lengths alone, so both
	// the mbuf's and the packet's length are set here.
	m->len = m_pkthdr(m).len = int(len);
	int error = kvr_ipc_msg_send(m, KVR_IPC_PSRM, subtype, len, 0);
	// Only a positive value counts as a failure; zero and negative values are counted as sent. The
	// counters lie in runs with one entry per subtype, hence the sum.
	if (error > 0) {
		kvr_psrm_count(KVR_PSRM_STAT_SEND_FAILS + subtype);
		return error;
	}
	kvr_psrm_count(KVR_PSRM_STAT_SENT + subtype);
	return 0;
}

int
send_ack(kvr_handle to, uint8_t reason)
{
	// M_DONTWAIT does not sleep for memory, so the allocation can fail and the caller gets
	// ENOBUFS.
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	kvr_psrm_ack_put(mtod<kvr_psrm_ack_wire *>(m), to, reason);
	return psrm_send(m, KVR_PSRM_ACK, KVR_PSRM_ACK_LEN);
}

int
send_ts()
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return ENOBUFS;
	// The raw tick count goes out; the receiver turns it into a difference from its own ticks in
	// recv_ts.
	kvr_psrm_ts_put(mtod<kvr_psrm_ts_wire *>(m), uint32_t(ticks));
	return psrm_send(m, KVR_PSRM_TS, KVR_PSRM_TS_LEN);
}

void
stop_twin_timers(tcpcb *tp)
{
	// The timers are pointers and may be null. They are stopped, not drained, because the callers
	// hold the inpcb lock, which a running timer function may be waiting for.
	callout *timers[] = {tp->rexmt_timer, tp->persist_timer, tp->keep_timer, tp->msl2_timer,
	    tp->delack_timer};
	for (callout *c : timers)
		if (c != nullptr)
			(void)callout_stop(c);
}

void
kvr_psrm_replicate_msg_timeout(void *arg)
{
	auto *ps = static_cast<kvr_psrm_state *>(arg);
	// The callout may have been stopped or armed again while this call was already on its way.
	// Pending means that a newer run is due, and not active means that recv_ack or the
	// unreplication has cleared it; in both cases this run is stale and must not end the
	// replication.
	if (callout_pending(&ps->ps_timer) || !callout_active(&ps->ps_timer))
		return;
	callout_deactivate(&ps->ps_timer);
	kvr_psrm_count(KVR_PSRM_STAT_TIMEOUTS);
	(void)kvr_unreplicate(ps->ps_kvs, 16, "PSRM replicate message timed out");
}

// The message's first bytes, contiguous; the chain is freed on failure.
bool
pullup(mbuf **m, uint32_t need, const char *what)
{
	// Nothing to do when the first mbuf already holds enough bytes. Otherwise m_pullup may replace
	// the head of the chain, so the caller's pointer is updated; on failure m_pullup frees the
	// chain and the pointer becomes null, which is why callers test it before m_freem.
	if ((*m)->len >= int(need))
		return true;
	if ((*m = m_pullup(*m, int(need))) != nullptr)
		return true;
	kvr_psrm_count(KVR_PSRM_STAT_PULLUP_FAILS);
	if (kvr_log_refusal_allowed())
		kvr_log(LOG_ERR, "%s(): could not put %s message into a contiguous buffer\n",
		    "kvr_psrm_ipc_msg_handler", what);
	return false;
}

// The socket a message names: null when unknown (a delayed-free handle
// quietly), the lookup's error in *why.
kvsock *
lookup(kvr_handle h, const char *fn, int *why = nullptr)
{
	kvsock *k = nullptr;
	int error = kvr_sys_handle_lookup(&h, &k);
	// The error is reported even on success, as 0, so that recv_replicate can tell EIDRM from a
	// handle that is unknown.
	if (why != nullptr)
		*why = error;
	if (error == 0)
		return k;
	// EIDRM marks a handle whose socket went away a short while ago. Messages still under way for
	// it are expected and are not logged.
	if (error != EIDRM && kvr_log_refusal_allowed())
		kvr_log(LOG_ERR, "%s(): could not translate handle 0x%llx into socket: %d\n", fn,
		    ull(h), error);
	return nullptr;
}

bool
length_ok(uint32_t len, uint32_t want, bool exact, const char *fn)
{
	// With exact unset, want is only a minimum, so a longer replicate message is still accepted.
	if (exact ? len == want : len >= want)
		return true;
	if (kvr_log_refusal_allowed())
		kvr_log(LOG_ERR, exact ? "%s: message wrong size, size %d\n" :
		    "%s: message too small, size %d\n", fn, int(len));
	return false;
}

// The twin's side of a replicate message: the reason to answer.
uint8_t
apply_replicate(kvsock *k, const kvr_psrm_replicate &r, int *error)
{
	const char *fn = "kvr_psrm_recv_replicate_msg";
	socket *so = k->kvs_so;
	// The low three bits of kind hold the protocol and KVR_PSRM_KIND_V4 is a separate flag, so the
	// two are tested apart.
	bool tcp = (r.kind & 7) == KVR_PSRM_KIND_TCP;
	if (!(r.kind & KVR_PSRM_KIND_V4) || (r.kind & 7) > KVR_PSRM_KIND_UDP ||
	    (r.kind & 7) < KVR_PSRM_KIND_TCP) {
		// IPv4 connections only: the IPv6 transports keep no connection
		// hash that a twin could join.
		*error = EAFNOSUPPORT;
		return KVR_PSRM_ACK_BAD_FAMILY;
	}
	if (!is_inet(so) || so->so_proto->pr_domain->dom_family != AF_INET) {
		*error = EAFNOSUPPORT;
		return KVR_PSRM_ACK_BAD_FAMILY;
	}
	// The twin's socket exists before the message comes, so its protocol cannot be changed to fit;
	// a TCP state on a UDP socket, or the reverse, is refused.
	if (proto_is_tcp(so) != tcp) {
		kvr_log(LOG_ERR, "%s(): layer 4 protocol from primary not the same as existing socket on secondary\n",
		    fn);
		*error = EPROTOTYPE;
		return KVR_PSRM_ACK_OTHER_PROTO;
	}
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr) {
		*error = EINVAL;
		return KVR_PSRM_ACK_BAD_SEQ;
	}
	if (tcp && (r.t_flags & (TF_SIGNATURE | TF_AUTH_OPTION))) {
		// No key entry can be made for a connection the twin does not own.
		kvr_log(LOG_ERR, "%s(): could not find or allocate space for authentication key\n", fn);
		*error = ENOMEM;
		return KVR_PSRM_ACK_NO_KEY;
	}
	if (tcp) {
		// The connection's table on this engine: its output goes there after
		// a merge.
		in_pcb_rtb key = in_pcb_rtb_of(inp);
		key.bound_ifl = r.ifl_idx;
		key.rtbindex = r.rtbl_idx;
		if (in_rtb_lookup(AF_INET_RT, &key, 0, 0, 0) == nullptr) {
			kvr_log(LOG_ERR, "%s(): no route table for inpcb from replicate message\n", fn);
			*error = ENETUNREACH;
			return KVR_PSRM_ACK_NO_RTABLE;
		}
	}
	inpcb_info *info = tcp ? &tcbinfo : &udbinfo;
	uint32_t faddr, laddr;
	// The addresses are carried in a longer field with the IPv4 address in bytes 12 to 15. They
	// are copied byte for byte, with no change of byte order.
	__builtin_memcpy(&faddr, r.faddr + 12, 4);
	__builtin_memcpy(&laddr, r.laddr + 12, 4);
	// Held from the lookup until the twin is in the hash, so that no other connection can take the
	// same addresses and ports in between. The info lock is taken before the inpcb lock, here and
	// in recv_async_close.
	INP_INFO_LOCK(info);
	inpcb *old = in_pcblookup_hash(info, faddr, r.fport, laddr, r.lport, r.rtbl_idx, 0);
	// Finding the twin itself is no conflict.
	if (old != nullptr && old != inp) {
		// A time-wait inpcb does not point to a tcpcb, so it is not read as one; otp stays null
		// and the message is refused. Of the other states only FIN_WAIT_1 gives way.
		tcpcb *otp = tcp && !(old->inp_vflag & INP_TIMEWAIT) ? intotcpcb(old) : nullptr;
		if (otp == nullptr || otp->t_state != TCPS_FIN_WAIT_1) {
			INP_INFO_UNLOCK(info);
			kvr_log(LOG_ERR, "%s(): inpcb already exists\n", fn);
			*error = EADDRINUSE;
			return KVR_PSRM_ACK_PCB_EXISTS;
		}
		// A connection of the same four numbers that this engine was closing
		// gives way to the master's.
		INP_LOCK(old);
		// tcp_close returns null when the inpcb went with the connection, and its lock with it;
		// only a non-null result leaves a lock to release.
		if (tcp_close(otp) != nullptr)
			INP_UNLOCK(old);
	}
	INP_LOCK(inp);
	uint8_t reason = KVR_PSRM_ACK_OK;
	if (tcp) {
		tcpcb *tp = intotcpcb(inp);
		// Bytes already written to the twin's send buffer enter into the snd_nxt and snd_max
		// calculation. The count is read under the buffer's own lock, which is dropped again
		// before the state is applied.
		u_int cc;
		{
			mtx_guard g(&so->so_snd.sb_mtx);
			cc = so->so_snd.sb_cc;
		}
		reason = tp == nullptr ? uint8_t(KVR_PSRM_ACK_BAD_SEQ) :
		    kvr_psrm_apply_tcp(tp, r, cc, uint32_t(ticks), hz);
		if (reason != KVR_PSRM_ACK_OK)
			kvr_log(LOG_ERR, "%s(): Handle 0x%llx snd_nxt/snd_max calculation is incorrect \n",
			    fn, ull(k->kvs_entry.handle));
	}
	// The addresses and ports are set only once the TCP state was accepted, and before the hash
	// insertion, which files the inpcb by them. An inpcb that could not be inserted is rehashed
	// instead, which moves it to the chain of its new addresses.
	if (reason == KVR_PSRM_ACK_OK) {
		kvr_psrm_apply_pcb(inp, r);
		if (in_pcbinshash(inp) != 0)
			in_pcbrehash(inp);
	}
	INP_UNLOCK(inp);
	INP_INFO_UNLOCK(info);
	if (reason != KVR_PSRM_ACK_OK)
		*error = EINVAL;
	return reason;
}

int
recv_replicate(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_psrm_recv_replicate_msg";
	if (!length_ok(len, KVR_PSRM_REPLICATE_LEN, false, fn) ||
	    !pullup(&m, KVR_PSRM_REPLICATE_LEN, "replicate")) {
		if (m != nullptr)
			m_freem(m);
		return EINVAL;
	}
	// The message is copied into host order first, so the mbuf can be freed here and no later
	// return has to think of it.
	kvr_psrm_replicate r;
	kvr_psrm_replicate_get(mtod<const kvr_psrm_replicate_wire *>(m), &r);
	m_freem(m);
	kvr_log(LOG_DEBUG, "%s(): received PSRM replicate message: handle 0x%llx %s\n", fn,
	    ull(r.rcv_handle), (r.kind & 7) == KVR_PSRM_KIND_TCP ? "TCP" : "UDP");
	kvr_handle h = r.rcv_handle;
	int lerr = 0;
	kvsock *k = lookup(h, fn, &lerr);
	// The twin's socket is already on its way out: no answer goes back and the message does not
	// count as a failure.
	if (lerr == EIDRM)
		return 0;
	// The answer goes to the handle the primary gave as its own, since there is no socket here to
	// take a peer handle from.
	if (k == nullptr) {
		(void)send_ack(r.snd_handle, KVR_PSRM_ACK_UNKNOWN_HANDLE);
		return lerr;
	}
	if (!kvs_is_secondary(k)) {
		kvr_log(LOG_ERR, "%s(): received PSRM replicate message on non-secondary socket w/handle 0x%llx\n",
		    fn, ull(h));
		(void)send_ack(r.snd_handle, KVR_PSRM_ACK_IS_PRIMARY);
		return EINVAL;
	}
	if (k->kvs_psrm == nullptr || k->kvs_so == nullptr) {
		kvr_log(LOG_ERR, "%s(): received PSRM replicate message on non-KVR socket w/handle 0x%llx\n",
		    fn, ull(h));
		(void)send_ack(r.snd_handle, KVR_PSRM_ACK_NOT_ENABLED);
		return EINVAL;
	}
	int error = 0;
	uint8_t reason = apply_replicate(k, r, &error);
	// An acceptance that could not be sent counts as a failure, because the primary would wait for
	// it until its timer ran out. A refusal is sent without a look at the result, since the twin
	// gives up replication below in either case.
	if (reason == KVR_PSRM_ACK_OK && send_ack(r.snd_handle, reason) != 0) {
		kvr_log(LOG_ERR, "%s(): could not send ACK message to primary socket\n", fn);
		error = ENOBUFS;
	} else if (reason != KVR_PSRM_ACK_OK) {
		(void)send_ack(r.snd_handle, reason);
	}
	if (error != 0) {
		(void)kvr_unreplicate(k, error, "PSRM receive replicate message failed\n");
		return error;
	}
	// Reached only after the state is in place and the answer is queued, so whoever waits on the
	// socket finds a complete connection.
	soisconnected(k->kvs_so);
	kvr_log(LOG_INFO, "%s(): PSRM secondary initialization handshake completed\n", fn);
	kvr_iha_psrm_sec_initialized(k);
	return 0;
}

// Indexed by the reason in the acknowledgement. Entry 0 is acceptance and has no text; recv_ack
// returns before it would use it. Each text takes the handle as its one argument, and the order
// must follow the reason values.
const char *const ack_texts[KVR_PSRM_N_REASONS] = {
    nullptr,
    "Secondary socket corresponding to socket w/handle 0x%llx does not recognize its handle",
    "Secondary socket corresponding to socket w/handle 0x%llx is not enabled for replication",
    "Secondary socket corresponding to socket w/handle 0x%llx thinks it is primary",
    "inpcb w/handle 0x%llx exists on the secondary",
    "No route table for our socket w/handle 0x%llx exists on the secondary",
    "secondary could not allocate space for authentication key for tcpcb w/handle 0x%llx",
    "Secondary socket corresponding to socket w/handle 0x%llx is of an unsupported address family",
    "Secondary socket corresponding to socket w/handle 0x%llx is of a different layer 4 protocol",
    "Secondary socket corresponding to socket w/handle 0x%llx could not initialize it's state",
};

int
recv_ack(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_psrm_recv_ack_msg";
	if (!length_ok(len, KVR_PSRM_ACK_LEN, true, fn) || !pullup(&m, KVR_PSRM_ACK_LEN,
	    "acknowledgment")) {
		if (m != nullptr)
			m_freem(m);
		return EINVAL;
	}
	// Handle and reason are read out before the mbuf is freed, as w points into it.
	const auto *w = mtod<const kvr_psrm_ack_wire *>(m);
	kvr_handle h = be64_get(w->rcv_handle);
	uint8_t reason = w->reason;
	m_freem(m);
	kvr_log(LOG_DEBUG, "%s(): received PSRM acknowledgement message: handle 0x%llx reason %u %s\n",
	    fn, ull(h), reason, reason == 0 ? "accepted" : "refused");
	kvsock *k = lookup(h, fn);
	if (k == nullptr)
		return 0;
	// An acknowledgement for a socket in the wrong role, or without a block, means that the
	// engines disagree about it, so replication of that socket ends.
	if (!kvs_is_primary(k) || k->kvs_psrm == nullptr) {
		kvr_log(LOG_ERR, kvs_is_primary(k) ?
		    "%s(): received PSRM ACK message on non-KVR socket w/handle 0x%llx\n" :
		    "%s(): received PSRM ACK message on non-primary socket w/handle 0x%llx\n", fn,
		    ull(h));
		(void)kvr_unreplicate(k, kvs_is_primary(k) ? 20 : 19,
		    "PSRM receive ACK message failed\n");
		return EINVAL;
	}
	// pri_initialize arms the callout, and an accepted answer, a timeout or an unreplication
	// clears its active mark. A second acknowledgement therefore stops here and cannot report the
	// handshake as complete twice.
	if (!callout_active(&k->kvs_psrm->ps_timer)) {
		// No replicate message waits for an answer: a repeat or a stray.
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s(): no replicate message outstanding for handle 0x%llx\n",
			    fn, ull(h));
		return EINVAL;
	}
	(void)callout_stop(&k->kvs_psrm->ps_timer);
	// Clearing the active mark also makes a timeout function that has already started return at
	// its first check.
	callout_deactivate(&k->kvs_psrm->ps_timer);
	if (reason == KVR_PSRM_ACK_OK) {
		kvr_log(LOG_INFO, "%s(): PSRM primary initialization handshake completed\n", fn);
		kvr_iha_psrm_pri_initialized(k);
		return 0;
	}
	char text[160];
	// A reason past the end of the table gets a general text instead of an index out of range.
	snprintf(text, sizeof(text), reason < KVR_PSRM_N_REASONS ? ack_texts[reason] :
	    "Secondary socket corresponding to socket w/handle 0x%llx refused with an unknown reason",
	    ull(h));
	kvr_log(LOG_ERR, "%s(): %s\n", fn, text);
	(void)kvr_unreplicate(k, 17, text);
	return 0;
}

int
recv_flowcontrol(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_psrm_recv_flowcontrol_msg";
	if (!length_ok(len, KVR_PSRM_FLOWCONTROL_LEN, true, fn) ||
	    !pullup(&m, KVR_PSRM_FLOWCONTROL_LEN, "flow control")) {
		if (m != nullptr)
			m_freem(m);
		return EINVAL;
	}
	const auto *w = mtod<const kvr_psrm_flow_wire *>(m);
	kvr_handle h = be64_get(w->rcv_handle);
	// Signed, because sbspace can be negative when a buffer holds more than its limit.
	int32_t space = int32_t(be32_get(w->space));
	uint32_t seq = be32_get(w->flowseq);
	m_freem(m);
	kvsock *k = lookup(h, fn);
	if (k == nullptr)
		return 0;
	if (!kvs_is_primary(k)) {
		kvr_log(LOG_ERR, "%s(): received PSRM flow control message on non-primary socket w/handle 0x%llx\n",
		    fn, ull(h));
		(void)kvr_unreplicate(k, 19, "PSRM receive flow control message failed\n");
		return EINVAL;
	}
	// A report may arrive before replication has begun or after it has ended; it is dropped
	// without an error.
	if (!(k->kvs_sv.kvr_flags & KVS_ACTIVE))
		return 0;
	// What both engines can take now, for the packet layer.
	if (kvr_prl_state *pq = k->kvs_prl; pq != nullptr && k->kvs_so != nullptr) {
		long own;
		{
			mtx_guard g(&k->kvs_so->so_rcv.sb_mtx);
			own = sbspace(&k->kvs_so->so_rcv);
		}
		// The smaller side decides: with 30000 bytes free here and 20000 on the twin, 20000 is
		// stored.
		pq->pq_common_space = int32_t(own < long(space) ? own : long(space));
	}
	// The sequence keeps a late report from replacing a newer one. With 7 on record, a report
	// numbered 6 leaves the peer's space as it is.
	if (kvr_psrm_seq_newer(seq, k->kvs_flowseq)) {
		k->kvs_flowseq = seq;
		// Stored unsigned, so a negative space becomes 0 and not a huge window.
		k->kvs_peer_rcvspace = space < 0 ? 0 : uint32_t(space);
		k->kvs_peer_space_known = true;
	}
	return 0;
}

int
recv_ts(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_psrm_recv_ts_msg";
	if (len < KVR_PSRM_TS_LEN) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: message too small, size %d expected %zu\n", fn, int(len),
			    size_t(KVR_PSRM_TS_LEN));
		m_freem(m);
		return EINVAL;
	}
	if (!pullup(&m, KVR_PSRM_TS_LEN, "timestamp"))
		return EINVAL;
	uint32_t master = be32_get(mtod<const kvr_psrm_ts_wire *>(m)->ticks);
	m_freem(m);
	// Only the backup follows the other engine's clock. The master drops the message and returns
	// 0, so it is not counted as a failed receive.
	if (kvr_kkcm_proto_master()) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s : unexpected message on primary \n", fn);
		return 0;
	}
	// Each message replaces the difference, so at a merge it reflects the last tick count that
	// came in.
	kvr_tcp_ts_global_delta = kvr_psrm_delta(master, uint32_t(ticks), hz);
	return 0;
}

int
recv_async_close(mbuf *m, uint32_t len)
{
	const char *fn = "kvr_psrm_recv_async_close_msg";
	if (len != KVR_PSRM_CLOSE_LEN) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, "%s: message wrong size, size %d\n", fn, int(len));
		m_freem(m);
		return EINVAL;
	}
	if (!pullup(&m, KVR_PSRM_CLOSE_LEN, "close"))
		return EINVAL;
	const auto *w = mtod<const kvr_psrm_close_wire *>(m);
	kvr_handle h = be64_get(w->rcv_handle);
	uint32_t error = be32_get(w->error);
	m_freem(m);
	kvsock *k = lookup(h, fn);
	if (k == nullptr)
		return 0;
	if (!kvs_is_secondary(k)) {
		kvr_log(LOG_ERR, "%s(): received PSRM asynchronous close message on non-secondary socket w/handle 0x%llx\n",
		    fn, ull(h));
		(void)kvr_unreplicate(k, 56, "PSRM receive asynchronous close message failed\n");
		return EINVAL;
	}
	if (!(k->kvs_sv.kvr_flags & KVS_ACTIVE))
		return 0;
	// Also makes sure that the inpcb and tcpcb used below exist; a UDP twin has no connection to
	// drop.
	if (twin_tcpcb(k) == nullptr) {
		kvr_log(LOG_ERR, "%s(): received PSRM asynchronous close message on non-TCP socket w/handle 0x%llx\n",
		    fn, ull(h));
		(void)kvr_unreplicate(k, 62, "PSRM receive asynchronous close message failed\n");
		return EINVAL;
	}
	// An error the socket layer does not know becomes a timeout.
	if (error == 0 || error > uint32_t(EPROTO))
		error = ETIMEDOUT;
	inpcb *inp = sotoinpcb(k->kvs_so);
	INP_INFO_LOCK(&tcbinfo);
	INP_LOCK(inp);
	// tcp_drop returns null when the connection and its inpcb are gone, so the lock is released
	// only when something is left to unlock.
	if (tcp_drop(intotcpcb(inp), int(error)) != nullptr)
		INP_UNLOCK(inp);
	INP_INFO_UNLOCK(&tcbinfo);
	return 0;
}

using handler_fn = int (*)(mbuf *m, uint32_t len);
// The subtype is stored beside the function so that the dispatcher can check that table position
// and subtype agree.
struct handler {
	uint8_t subtype;
	handler_fn fn;
};
// The position in the table is the subtype on the wire, so a new handler must be put at the index
// of its subtype.
constexpr handler kvr_psrm_ipc_msg_handlers[KVR_PSRM_N_SUBTYPES] = {
    {KVR_PSRM_REPLICATE, recv_replicate},
    {KVR_PSRM_ACK, recv_ack},
    {KVR_PSRM_FLOWCONTROL, recv_flowcontrol},
    {KVR_PSRM_TS, recv_ts},
    {KVR_PSRM_ASYNC_CLOSE, recv_async_close},
};
static_assert(kvr_psrm_ipc_msg_handlers[4].subtype == KVR_PSRM_ASYNC_CLOSE);

// The primary's start: its state to the twin.
int
pri_initialize(kvsock *k)
{
	const char *fn = "kvr_psrm_pri_initialize";
	if (int e = kvr_psrm_create_socket(k); e != 0)
		return e;
	kvr_psrm_state *ps = k->kvs_psrm;
	// The block can outlive an earlier replication of the same socket. A callout still pending
	// belongs to that one, and its expiry would end the new replication.
	if (callout_pending(&ps->ps_timer)) {
		kvr_log(LOG_ERR, "%s(): timeout from previous instance still active\n", fn);
		return EBUSY;
	}
	socket *so = k->kvs_so;
	int family = so->so_proto->pr_domain->dom_family;
	if (family != AF_INET && family != AF_INET6) {
		kvr_log(LOG_ERR, "%s(): tried to replicate socket with unsupported address family %u w/handle 0x%llx\n",
		    fn, unsigned(family), ull(k->kvs_entry.handle));
		return EAFNOSUPPORT;
	}
	inpcb *inp = sotoinpcb(so);
	if (inp == nullptr)
		return 0;
	mbuf *m = m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR);
	if (m == nullptr) {
		kvr_log(LOG_ERR, "%s(): could not allocate mbuf cluster\n", fn);
		return ENOBUFS;
	}
	kvr_psrm_replicate r = {};
	// The inpcb and tcpcb are read under one hold of the lock, so the sequence numbers in the
	// message belong together.
	INP_LOCK(inp);
	tcpcb *tp = proto_is_tcp(so) ? intotcpcb(inp) : nullptr;
	kvr_psrm_fill(&r, inp, tp);
	INP_UNLOCK(inp);
	// The peer's handle comes first, as it is the one the receiver looks up; our own is what it
	// sends its answer to.
	r.rcv_handle = k->kvs_peer_handle;
	r.snd_handle = k->kvs_entry.handle;
	r.now = uint32_t(ticks);
	kvr_log(LOG_DEBUG, "%s(): PSRM replicate: handle 0x%llx irs %u rcv_nxt %u iss %u snd_nxt %u rcvsbcc %zu sndsbcc %zu %s\n",
	    fn, ull(k->kvs_entry.handle), r.irs, r.rcv_nxt, r.iss, r.snd_nxt,
	    size_t(so->so_rcv.sb_cc), size_t(so->so_snd.sb_cc), tp != nullptr ? "TCP" : "UDP");
	kvr_psrm_replicate_put(mtod<kvr_psrm_replicate_wire *>(m), r);
	if (int e = psrm_send(m, KVR_PSRM_REPLICATE, KVR_PSRM_REPLICATE_LEN); e != 0)
		return e;
	// Armed only after the message was queued, so a failed send leaves no timer behind. If no
	// answer comes in kvr_psrm_timeout_value ticks, the socket is unreplicated.
	if (!callout_pending(&ps->ps_timer))
		(void)callout_reset(&ps->ps_timer, kvr_psrm_timeout_value, kvr_psrm_replicate_msg_timeout, ps);
	return 0;
}

int
sec_initialize(kvsock *k)
{
	return kvr_psrm_create_socket(k);
}

int
pri_replication_start(kvsock *)
{
	return 0;
}

// The twin never times out on its own while the master runs the
// connection.
int
sec_replication_start(kvsock *k)
{
	if (tcpcb *tp = twin_tcpcb(k); tp != nullptr) {
		// The lock keeps the connection from changing while its timers are being stopped one after
		// the other.
		INP_LOCK(tp->t_inpcb);
		stop_twin_timers(tp);
		INP_UNLOCK(tp->t_inpcb);
	}
	return 0;
}

int
kvr_psrm_unreplicate(kvsock *k, int)
{
	// Serves both roles: it stops the primary's wait for an answer or the twin's pending
	// flow-control report. The block itself stays, and a new replication can use it again.
	if (k->kvs_psrm != nullptr) {
		(void)callout_stop(&k->kvs_psrm->ps_timer);
		callout_deactivate(&k->kvs_psrm->ps_timer);
	}
	// A twin that was not merged holds a connection the master owns: it
	// must never speak for it.
	if (k->kvs_psrm != nullptr && kvs_is_secondary(k) && (k->kvs_sv.kvr_flags & KVS_ACTIVE))
		if (tcpcb *tp = twin_tcpcb(k); tp != nullptr)
			tp->t_state = TCPS_CLOSED;
	return 0;
}

// Positional: initialisation for primary and secondary, then the start of replication for each,
// then unreplication.
const kvr_layer_ops psrm_ops = {pri_initialize, sec_initialize, pri_replication_start,
    sec_replication_start, kvr_psrm_unreplicate};

kkcm_client_info psrm_info;

void
async_close_hook(socket *so, int error)
{
	const char *fn = "kvr_psrm_send_async_close_msg";
	kvsock *k = kvsock_of(so->so_kvr);
	if (k == nullptr || !kvs_is_primary(k)) {
		// A socket without a block is passed over quietly; a replicated one that is not primary is
		// an error and loses its replication.
		if (k != nullptr) {
			kvr_log(LOG_ERR, "%s(): tried to send PSRM asynchronous close message on non-primary socket w/handle 0x%llx\n",
			    fn, ull(k->kvs_entry.handle));
			(void)kvr_unreplicate(k, 19, "PSRM asynchronous close message send failed\n");
		}
		return;
	}
	// The twin may have stopped following this socket, so there may be nobody to close; this is no
	// failure.
	if (k->kvs_sv.kvr_flags & KVS_PEER_UNREPLICATED) {
		kvr_log(LOG_DEBUG, "%s(): handle 0x%llx, secondary may have unreplicated\n", fn,
		    ull(k->kvs_entry.handle));
		return;
	}
	kvr_log(LOG_INFO, "%s(): sending PSRM asynchronous close message: handle 0x%llx\n", fn,
	    ull(k->kvs_entry.handle));
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	int e = ENOBUFS;
	if (m != nullptr) {
		kvr_psrm_close_put(mtod<kvr_psrm_close_wire *>(m), k->kvs_peer_handle, uint32_t(error));
		e = psrm_send(m, KVR_PSRM_ASYNC_CLOSE, KVR_PSRM_CLOSE_LEN);
	}
	// Without the message the twin would keep a connection that the primary has dropped, so
	// replication ends. Code 61 stands for no mbuf, 54 for a failed send.
	if (e != 0)
		(void)kvr_unreplicate(k, m == nullptr ? 61 : 54,
		    "PSRM asynchronous close message send failed\n");
}

// The daemon read from a replicated twin: one more flow sequence, and the
// master hears of the room within one time-out.
void
rcvd_hook(socket *so)
{
	kvsock *k = kvsock_of(so->so_kvr);
	if (k == nullptr || !kvs_is_secondary(k) || !(k->kvs_sv.kvr_flags & KVS_ACTIVE))
		return;
	// The new number makes this read differ from the last one reported, which is what
	// kvr_psrm_flowcontrol_timeout checks before it sends.
	k->kvs_flowseq++;
	kvr_psrm_arm_flowcontrol(k);
}

} // namespace

void
kvr_psrm_init()
{
	// The role is looked at once, at registration: only the master gets the periodic call that
	// sends its clock.
	psrm_info = {kvr_psrm_ipc_msg_handler, kvr_kkcm_proto_master() ? kvr_psrm_periodic : nullptr,
	    kvr_psrm_cleanup_handler};
	// When registration fails the hooks stay unset and psrm_ready stays false, so the layer takes
	// no sockets.
	if (kvr_kkcm_client_register(KKCM_CLIENT_PSRM, &psrm_info) != 0)
		return;
	// In ticks, so one second; the handshake and the flow-control report both pass it to
	// callout_reset.
	kvr_psrm_timeout_value = hz;
	kvr_psrm_ops = &psrm_ops;
	kvr_psrm_async_close_hook = async_close_hook;
	kvr_psrm_rcvd_hook = rcvd_hook;
	psrm_ready = true;
	kvr_log(LOG_INFO, "%s(): PSRM global state initialized\n", "kvr_psrm_init");
	// Sent at once, so that the backup does not have to wait for the fifth periodic call for its
	// first clock difference.
	if (kvr_kkcm_proto_master())
		(void)send_ts();
}

void
kvr_psrm_cleanup_handler(int reason)
{
	kvr_kkcm_client_unregister(KKCM_CLIENT_PSRM);
	psrm_ready = false;
	kvr_psrm_timeout_value = 0;
	kvr_psrm_ts_call_cntr = 1;
	kvr_psrm_async_close_hook = nullptr;
	kvr_psrm_rcvd_hook = nullptr;
	kvr_log(LOG_INFO, "%s(): PSRM global state cleaned up because of reason %u\n",
	    "kvr_psrm_cleanup_handler", unsigned(reason));
}

void
kvr_psrm_periodic()
{
	// The count runs from 1, so four calls return (1, 2, 3 and 4 are below 5) and the fifth sends
	// and starts over.
	if (kvr_psrm_ts_call_cntr++ < 5)
		return;
	kvr_psrm_ts_call_cntr = 1;
	(void)send_ts();
}

int
kvr_psrm_ipc_msg_handler(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len)
{
	const char *fn = "kvr_psrm_ipc_msg_handler";
	kvr_log(LOG_DEBUG, "%s(): received IPC message: type %d, subtype %d, length %u\n", fn,
	    type, subtype, unsigned(len));
	// The subtype is bounded before it is used as an index, and the packet must hold at least the
	// length the caller claims, since the handlers test only len before they pull up.
	if (type != KVR_IPC_PSRM || subtype >= KVR_PSRM_N_SUBTYPES || m == nullptr ||
	    !(m->flags & M_PKTHDR) || m_pkthdr(m).len < int(len)) {
		if (kvr_log_refusal_allowed())
			kvr_log(LOG_ERR, type != KVR_IPC_PSRM ? "%s(): Not a PSRM message\n" :
			    "%s(): Received an unknown subtype %d\n", fn, subtype);
		if (m != nullptr)
			m_freem(m);
		// The failure counters are indexed by subtype, so a message of another type or with a
		// subtype out of range is not counted.
		if (type == KVR_IPC_PSRM && subtype < KVR_PSRM_N_SUBTYPES)
			kvr_psrm_count(KVR_PSRM_STAT_RECV_FAILS + subtype);
		return -1;
	}
	const handler &h = kvr_psrm_ipc_msg_handlers[subtype];
	if (h.subtype != subtype)
		panic("%s: Handler subtype %d mismatch with handler array index %d", fn, h.subtype,
		    subtype);
	kvr_psrm_count(KVR_PSRM_STAT_RECEIVED + subtype);
	// The handler takes over the mbuf and frees it on success and failure alike; m must not be
	// touched after this call.
	int error = h.fn(m, len);
	if (error != 0)
		kvr_psrm_count(KVR_PSRM_STAT_RECV_FAILS + subtype);
	return error;
}

int
kvr_psrm_create_socket(kvsock *k)
{
	const char *fn = "kvr_psrm_create_socket";
	if (int error = kvsock_layer_check(k, psrm_ready, "PSRM", fn); error != 0)
		return error;
	if (k->kvs_psrm != nullptr) {
		// The callbacks find the socket through this pointer, so a block that names another socket
		// is refused.
		if (k->kvs_psrm->ps_kvs != k) {
			kvr_log(LOG_ERR, "%s(): backpointer to socket not correct\n", fn);
			return EINVAL;
		}
		// A new instance on a block the last unreplication kept.
		return 0;
	}
	auto *ps = static_cast<kvr_psrm_state *>(kvsock_layer_alloc(sizeof(kvr_psrm_state), "PSRM", fn));
	if (ps == nullptr)
		return ENOMEM;
	// The back pointer and the callout are set up before the block is hung on the socket, so other
	// code does not find it half made.
	ps->ps_kvs = k;
	kvr_callout_init(&ps->ps_timer);
	k->kvs_psrm = ps;
	kvr_psrm_count(KVR_PSRM_STAT_BLOCKS);
	return 0;
}

void
kvr_psrm_cleanup_socket(kvsock *k)
{
	kvr_psrm_state *ps = k->kvs_psrm;
	if (ps == nullptr)
		return;
	kvr_log(LOG_DEBUG, "%s(): cleaning PSRM state for socket w/handle 0x%llx\n",
	    "kvr_psrm_cleanup_socket", ull(k->kvs_entry.handle));
	// Socket tear-down comes here with the socket's locks held: stop,
	// never drain.
	(void)callout_stop(&ps->ps_timer);
	k->kvs_psrm = nullptr;
	free(ps, M_KVR);
}

int
kvr_psrm_merge_socket(kvsock *k)
{
	const char *fn = "kvr_psrm_merge_socket";
	kvr_log(LOG_INFO, "%s(): merging PSRM state for socket w/handle 0x%llx\n", fn,
	    ull(k->kvs_entry.handle));
	// A UDP twin has no timers, route or sequence state to bring to life; only its block is
	// released.
	if (tcpcb *tp = twin_tcpcb(k); tp != nullptr) {
		inpcb *inp = tp->t_inpcb;
		INP_LOCK(inp);
		// The route the connection goes out by from now on.
		if (inp->inp_rt == nullptr) {
			in_pcb_rtb key = in_pcb_rtb_of(inp);
			// Looked up before anything else is changed: without a route the merge fails with the
			// timers untouched and the block still in place.
			rtb *t = in_rtb_lookup(AF_INET_RT, &key, 0, 0, 0);
			rt *r = t == nullptr ? nullptr :
			    in_rtlookup(inp, reinterpret_cast<const uint8_t *>(&inp->inp_faddr.ia4), t);
			if (r == nullptr) {
				INP_UNLOCK(inp);
				kvr_log(LOG_ERR, "%s(): no route for socket w/handle 0x%llx\n", fn,
				    ull(k->kvs_entry.handle));
				return EHOSTUNREACH;
			}
			inp->inp_rt = r;
		}
		stop_twin_timers(tp);
		// The twin ran without timers until now, so a connection with no data outstanding would
		// otherwise have nothing to notice a dead peer.
		tcp_timer_activate(tp->keep_timer, tcp_keepinit, tcp_timer_keep, tp);
		if (tp->snd_wnd == 0 && tp->snd_una != tp->snd_max)
			tcp_setpersist(tp);
		if (int32_t(tp->snd_una - tp->snd_max) < 0) {
			tcp_timer_activate(tp->rexmt_timer, tp->t_rxtcur > 0 ? tp->t_rxtcur : hz,
			    tcp_timer_rexmt, tp);
			kvr_psrm_resend_unacked(tp);
		}
		// Adds only what the clock difference has moved by since the state was taken over, so the
		// timestamps the peer sees carry on from the master's. With 100 at the start and 103 at
		// the last report, 3 is added.
		tp->ts_delta += kvr_tcp_ts_global_delta - tp->ts_init_delta;
		kvr_log(LOG_DEBUG, "%s(): received PSRM cleanup: per sock delta  %u init delta %u global delta %u ts_recent %lu Cur ts %d\n",
		    fn, tp->ts_delta, tp->ts_init_delta, kvr_tcp_ts_global_delta,
		    (unsigned long)tp->ts_recent, int(tcp_ts_now(tp)));
		INP_UNLOCK(tp->t_inpcb);
	}
	// With the block gone, a later kvr_psrm_unreplicate no longer sees an unmerged twin and leaves
	// the connection's state alone.
	kvr_psrm_cleanup_socket(k);
	return 0;
}

// Puts the sender in the state that follows a retransmission timeout, since the twin cannot know
// which of the master's segments arrived. It sends nothing itself; output starts again from the
// oldest unacknowledged byte. The caller holds the inpcb lock.
void
kvr_psrm_resend_unacked(tcpcb *tp)
{
	tp->snd_nxt = tp->snd_una;
	tp->snd_recover = tp->snd_max;
	tp->t_rxtshift = 0;
	tp->t_rtttime = 0;	// Karn: no sample from what may be a retransmission
	// Keeps the division below from dividing by zero when no segment size is set.
	uint32_t seg = tp->t_maxseg != 0 ? tp->t_maxseg : 1;
	// Half of the smaller window in whole segments, at least two. With a window of 65535, a
	// congestion window of 14600 and segments of 1460, 7300 / 1460 = 5, so the threshold is 7300
	// and the congestion window restarts at 1460.
	uint32_t win = min(tp->snd_wnd, tp->snd_cwnd) / 2 / seg;
	tp->snd_ssthresh = (win < 2 ? 2 : win) * seg;
	tp->snd_cwnd = seg;
	tp->dupacks = 0;
	tp->t_flags &= ~TF_FASTRECOVERY;
}

void
kvr_psrm_merged_output(socket *so)
{
	if (!proto_is_tcp(so))
		return;
	inpcb *inp = sotoinpcb(so);
	tcpcb *tp = inp == nullptr ? nullptr : intotcpcb(inp);
	if (tp == nullptr)
		return;
	INP_LOCK(inp);
	// The signed difference stays right when sequence numbers wrap: snd_una 0xfffffff0 and snd_max
	// 0x10 give -32, so data is outstanding. With nothing outstanding there is nothing to send.
	if (int32_t(tp->snd_una - tp->snd_max) < 0) {
		// Asks for an acknowledgement at once, so a segment goes out even when the window lets no
		// data through.
		tp->t_flags |= TF_ACKNOW;
		(void)tcp_output(tp);
	}
	INP_UNLOCK(inp);
}

void
kvr_psrm_update_tcpcb(kvsock *k, uint32_t length, uint32_t urgent)
{
	// Without this layer running no twin took a connection's state.
	socket *so = k->kvs_so;
	// Once the send side is shut down no more written bytes will follow, so the connection has
	// nothing to advance by.
	if (!psrm_ready || so == nullptr || (so->so_snd.sb_state & SBS_CANTSENDMORE))
		return;
	tcpcb *tp = twin_tcpcb(k);
	if (tp == nullptr) {
		kvr_log(LOG_ERR, "%s(): called TCP update function on non-TCP socket w/handle 0x%llx\n",
		    "kvr_psrm_update_tcpcb", ull(k->kvs_entry.handle));
		(void)kvr_unreplicate(k, 22, "called TCP update function on non-TCP socket\n");
		return;
	}
	INP_LOCK(tp->t_inpcb);
	kvr_psrm_advance(tp, length, urgent);
	INP_UNLOCK(tp->t_inpcb);
}

void
kvr_psrm_update_window(kvr_psrm_state *ps)
{
	tcpcb *tp = twin_tcpcb(ps->ps_kvs);
	if (tp == nullptr)
		return;
	INP_LOCK(tp->t_inpcb);
	// Either the acknowledgement may wait for the delayed-ack timer, or it is forced out now with
	// the current window.
	if (tcp_delack_ok(tp)) {
		tcp_timer_activate(tp->delack_timer, tcp_delacktime, tcp_timer_delack, tp);
	} else {
		tp->t_flags |= TF_ACKNOW;
		(void)tcp_output(tp);
	}
	INP_UNLOCK(tp->t_inpcb);
}

int
kvr_psrm_send_flowcontrol_msg(socket *so)
{
	// Returns 0 or one of this layer's reason codes (54, 56, 57, 61, 81), not an errno. Except for
	// 81, where there is no replicated socket, each failure has already unreplicated the socket.
	const char *fn = "kvr_psrm_send_flowcontrol_msg";
	kvsock *k = kvsock_of(so->so_kvr);
	const char *text = "PSRM flow control message send failed\n";
	if (k == nullptr) {
		kvr_log(LOG_ERR, "%s(): tried to send PSRM flow control message on non-active socket %p\n",
		    fn, static_cast<void *>(so));
		return 81;
	}
	if (!kvs_is_secondary(k)) {
		kvr_log(LOG_ERR, "%s(): tried to send PSRM flow control message on non-secondary socket w/handle 0x%llx\n",
		    fn, ull(k->kvs_entry.handle));
		(void)kvr_unreplicate(k, 56, text);
		return 56;
	}
	if (!(k->kvs_sv.kvr_flags & KVS_ACTIVE)) {
		kvr_log(LOG_ERR, "%s(): tried to send PSRM flow control message on non-active socket w/handle 0x%llx\n",
		    fn, ull(k->kvs_entry.handle));
		(void)kvr_unreplicate(k, 57, text);
		return 57;
	}
	if (k->kvs_sv.kvr_flags & KVS_PEER_UNREPLICATED) {
		kvr_log(LOG_DEBUG, "%s(): handle 0x%llx, primary may have unreplicated\n", fn,
		    ull(k->kvs_entry.handle));
		return 0;
	}
	long space;
	{
		// The space is read now and not when the timer was armed, so one message covers all reads
		// made since then.
		mtx_guard g(&so->so_rcv.sb_mtx);
		space = sbspace(&so->so_rcv);
	}
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		kvr_log(LOG_ERR, "%s(): could not allocate mbuf\n", fn);
		(void)kvr_unreplicate(k, 61, text);
		return 61;
	}
	kvr_psrm_flow_put(mtod<kvr_psrm_flow_wire *>(m), k->kvs_peer_handle, int32_t(space),
	    k->kvs_flowseq);
	// Marks the reads so far as reported; the timeout stays silent until rcvd_hook raises
	// kvs_flowseq again.
	k->kvs_flowseq_sent = k->kvs_flowseq;
	kvr_log(LOG_DEBUG, "%s(): sending PSRM flow control message: handle 0x%llx rcvbufspc %ld sbspace %ld\n",
	    fn, ull(k->kvs_entry.handle), long(so->so_rcv.sb_hiwat), space);
	if (psrm_send(m, KVR_PSRM_FLOWCONTROL, KVR_PSRM_FLOWCONTROL_LEN) != 0) {
		(void)kvr_unreplicate(k, 54, text);
		return 54;
	}
	return 0;
}

void
kvr_psrm_flowcontrol_timeout(void *arg)
{
	auto *ps = static_cast<kvr_psrm_state *>(arg);
	// The same test for a stale run as in the replicate timeout, on the same callout; a socket
	// uses it for one purpose or the other according to its role.
	if (callout_pending(&ps->ps_timer) || !callout_active(&ps->ps_timer))
		return;
	callout_deactivate(&ps->ps_timer);
	kvsock *k = ps->ps_kvs;
	// The role or the flags may have changed since the timer was armed, so they are tested again
	// here. Equal sequence numbers mean that nothing was read since the last report.
	if (!kvs_is_secondary(k) || !(k->kvs_sv.kvr_flags & KVS_ACTIVE) ||
	    !(k->kvs_sv.kvr_flags & KVS_RCV_SNOOP) || k->kvs_flowseq == k->kvs_flowseq_sent)
		return;
	(void)kvr_psrm_send_flowcontrol_msg(k->kvs_so);
}

void
kvr_psrm_arm_flowcontrol(kvsock *k)
{
	// A callout that is already pending is left alone, not pushed back, so steady reading cannot
	// delay the report without end. Ten reads within one period lead to one message, with the
	// space as it is when the timer fires.
	if (k == nullptr || k->kvs_psrm == nullptr || !kvs_is_secondary(k) ||
	    !(k->kvs_sv.kvr_flags & KVS_ACTIVE) || callout_pending(&k->kvs_psrm->ps_timer))
		return;
	(void)callout_reset(&k->kvs_psrm->ps_timer, kvr_psrm_timeout_value,
	    kvr_psrm_flowcontrol_timeout, k->kvs_psrm);
}

SYSCTL_NODE(_net_kvr, OID_AUTO, psrm, CTLFLAG_RW, nullptr, "PSRM subsystem");
SYSCTL_INT(_net_kvr_psrm, OID_AUTO, timeout_value, CTLFLAG_RW, &kvr_psrm_timeout_value, 0,
    "PSRM message timeout, in seconds");

} // namespace kernel
