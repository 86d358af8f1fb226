#pragma once
// Protocol-state replication: when replication of a socket starts, the
// transport state of the primary (its control block and, for TCP, the
// sequence space, windows and timing) is copied to the twin, which becomes
// a connected socket in the same state. Afterwards it carries what the
// packets do not: the backup's receive space, the master's clock for TCP
// timestamps, and connection drops the master's TCP timers decided.
// Client 3 of the transport (wire type 2, connection 0).

#include <cstddef>
#include <cstdint>

#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_sock.h"

namespace kernel {

struct inpcb;
struct mbuf;
struct socket;
struct tcpcb;

constexpr uint8_t KVR_PSRM_VERSION = 1;

enum : uint8_t {
	KVR_PSRM_REPLICATE = 0,
	KVR_PSRM_ACK = 1,
	KVR_PSRM_FLOWCONTROL = 2,
	KVR_PSRM_TS = 3,
	KVR_PSRM_ASYNC_CLOSE = 4,
	KVR_PSRM_N_SUBTYPES = 5,
};

constexpr uint32_t KVR_PSRM_REPLICATE_LEN = 220, KVR_PSRM_ACK_LEN = 28,
    KVR_PSRM_FLOWCONTROL_LEN = 28, KVR_PSRM_TS_LEN = 16, KVR_PSRM_CLOSE_LEN = 24;

// Kinds of a replicated control block.
enum : uint32_t { KVR_PSRM_KIND_TCP = 3, KVR_PSRM_KIND_UDP = 4, KVR_PSRM_KIND_V4 = 8,
	KVR_PSRM_KIND_V6 = 16 };

// The acknowledgement's reasons.
enum : uint8_t {
	KVR_PSRM_ACK_OK = 0,
	KVR_PSRM_ACK_UNKNOWN_HANDLE = 1,
	KVR_PSRM_ACK_NOT_ENABLED = 2,
	KVR_PSRM_ACK_IS_PRIMARY = 3,
	KVR_PSRM_ACK_PCB_EXISTS = 4,
	KVR_PSRM_ACK_NO_RTABLE = 5,
	KVR_PSRM_ACK_NO_KEY = 6,
	KVR_PSRM_ACK_BAD_FAMILY = 7,
	KVR_PSRM_ACK_OTHER_PROTO = 8,
	KVR_PSRM_ACK_BAD_SEQ = 9,
	KVR_PSRM_N_REASONS = 10,
};

struct kvr_psrm_replicate_wire {
	kkcm_hdr hdr;
	uint8_t rcv_handle[8];
	uint8_t snd_handle[8];
	uint8_t kind[4];
	uint8_t inp_flags[4];
	uint8_t inp_flow[4];
	uint8_t faddr[16];
	uint8_t laddr[16];
	uint8_t pcb_bytes[16];
	uint8_t ifl_idx[4];
	uint8_t mcast_addr[4];
	uint8_t fport[2];
	uint8_t lport[2];
	uint8_t rtbl_idx[2];
	uint8_t pcb_values[3][2];	// multicast TTL, IPv6 hop limit, IPv6 multicast hops
	uint8_t vflag, ttl, proto, minttl;
	uint8_t tos;
	uint8_t zero0[3];
	uint8_t t_flags[4];
	uint8_t snd_una[4], snd_max[4], snd_nxt[4], snd_up[4], snd_wl1[4], snd_wl2[4];
	uint8_t rcv_nxt[4], rcv_adv[4], rcv_wnd[4], rcv_up[4], snd_wnd[4];
	uint8_t iss[4];
	uint8_t irs[4];
	uint8_t rt_selector[4];
	uint8_t t_maxopd[4];
	uint8_t send_mss[4];
	uint8_t peer_mss[4];
	uint8_t t_starttime[4];
	uint8_t t_maxseg[4];
	uint8_t ts_recent[4];
	uint8_t last_ack_sent[4];
	uint8_t ts_delta[4];
	uint8_t now[4];
	uint8_t snd_scale, rcv_scale, request_r_scale, requested_s_scale;
	uint8_t rt_selector_set;
	uint8_t zero1[3];
};
static_assert(sizeof(kvr_psrm_replicate_wire) == KVR_PSRM_REPLICATE_LEN);
static_assert(offsetof(kvr_psrm_replicate_wire, kind) == 28 &&
    offsetof(kvr_psrm_replicate_wire, faddr) == 40 &&
    offsetof(kvr_psrm_replicate_wire, pcb_bytes) == 72 &&
    offsetof(kvr_psrm_replicate_wire, fport) == 96 &&
    offsetof(kvr_psrm_replicate_wire, rtbl_idx) == 100 &&
    offsetof(kvr_psrm_replicate_wire, vflag) == 108 &&
    offsetof(kvr_psrm_replicate_wire, tos) == 112 &&
    offsetof(kvr_psrm_replicate_wire, t_flags) == 116 &&
    offsetof(kvr_psrm_replicate_wire, rcv_nxt) == 144 &&
    offsetof(kvr_psrm_replicate_wire, iss) == 164 &&
    offsetof(kvr_psrm_replicate_wire, rt_selector) == 172 &&
    offsetof(kvr_psrm_replicate_wire, peer_mss) == 184 &&
    offsetof(kvr_psrm_replicate_wire, ts_delta) == 204 &&
    offsetof(kvr_psrm_replicate_wire, snd_scale) == 212 &&
    offsetof(kvr_psrm_replicate_wire, rt_selector_set) == 216);

struct kvr_psrm_ack_wire {
	kkcm_hdr hdr;
	uint8_t rcv_handle[8];
	uint8_t unused[4];
	uint8_t reason;
	uint8_t zero[3];
};
static_assert(sizeof(kvr_psrm_ack_wire) == KVR_PSRM_ACK_LEN &&
    offsetof(kvr_psrm_ack_wire, reason) == 24);

struct kvr_psrm_flow_wire {
	kkcm_hdr hdr;
	uint8_t rcv_handle[8];
	uint8_t space[4];
	uint8_t flowseq[4];
};
static_assert(sizeof(kvr_psrm_flow_wire) == KVR_PSRM_FLOWCONTROL_LEN &&
    offsetof(kvr_psrm_flow_wire, flowseq) == 24);

struct kvr_psrm_ts_wire {
	kkcm_hdr hdr;
	uint8_t ticks[4];
};
static_assert(sizeof(kvr_psrm_ts_wire) == KVR_PSRM_TS_LEN);

struct kvr_psrm_close_wire {
	kkcm_hdr hdr;
	uint8_t rcv_handle[8];
	uint8_t error[4];
};
static_assert(sizeof(kvr_psrm_close_wire) == KVR_PSRM_CLOSE_LEN);

// The replicate message in host order. Addresses stay in network order,
// IPv4 in the last four bytes, as the control block holds them.
struct kvr_psrm_replicate {
	kvr_handle rcv_handle, snd_handle;
	uint32_t kind;
	uint32_t inp_flags, inp_flow;
	uint8_t faddr[16], laddr[16];
	uint32_t ifl_idx, mcast_addr;
	uint16_t fport, lport;		// network order, as the control block holds them
	uint16_t rtbl_idx;
	uint16_t mttl, ip6_hops, ip6_mhops;
	uint8_t vflag, ttl, proto, minttl, tos;
	// TCP; zero for UDP.
	uint32_t t_flags;
	uint32_t snd_una, snd_max, snd_nxt, snd_up, snd_wl1, snd_wl2;
	uint32_t rcv_nxt, rcv_adv, rcv_wnd, rcv_up, snd_wnd;
	uint32_t iss, irs;
	uint32_t rt_selector;
	uint32_t t_maxopd, send_mss, peer_mss, t_starttime, t_maxseg;
	uint32_t ts_recent, last_ack_sent, ts_delta, now;
	uint8_t snd_scale, rcv_scale, request_r_scale, requested_s_scale;
	uint8_t rt_selector_set;
};

void kvr_psrm_replicate_put(kvr_psrm_replicate_wire *w, const kvr_psrm_replicate &r);
void kvr_psrm_replicate_get(const kvr_psrm_replicate_wire *w, kvr_psrm_replicate *r);
void kvr_psrm_ack_put(kvr_psrm_ack_wire *w, kvr_handle h, uint8_t reason);
void kvr_psrm_flow_put(kvr_psrm_flow_wire *w, kvr_handle h, int32_t space, uint32_t flowseq);
void kvr_psrm_ts_put(kvr_psrm_ts_wire *w, uint32_t ticks);
void kvr_psrm_close_put(kvr_psrm_close_wire *w, kvr_handle h, uint32_t error);

// The primary's block and connection into r (handles and clock left to
// the caller); tp is null for UDP.
void kvr_psrm_fill(kvr_psrm_replicate *r, const inpcb *inp, const tcpcb *tp);
// The control-block part of r into the twin's block.
void kvr_psrm_apply_pcb(inpcb *inp, const kvr_psrm_replicate &r);
// The TCP part of r into the twin's connection: the send sequence starts
// after the snd_cc bytes already in the twin's send buffer, and
// KVR_PSRM_ACK_BAD_SEQ is the answer when that falls short of the
// primary's snd_max or snd_nxt (the twin would not hold all unacknowledged
// data). The timestamp delta is set from the master's clock r.now, the
// local clock now and the clock rate; the state becomes ESTABLISHED.
[[nodiscard]] uint8_t kvr_psrm_apply_tcp(tcpcb *tp, const kvr_psrm_replicate &r,
    uint32_t snd_cc, uint32_t now, int rate);
// The delta a backup adds to its clock to read the master's: two seconds
// ahead, so that timestamps never run backwards across a switchover.
constexpr uint32_t
kvr_psrm_delta(uint32_t master, uint32_t local, int rate)
{
	return master + 2u * uint32_t(rate) - local;
}
// A record of length bytes, urgent of them urgent, went into the twin's
// send buffer: its send sequence follows as the primary's did.
void kvr_psrm_advance(tcpcb *tp, uint32_t length, uint32_t urgent);
// Whether flow sequence a is newer than b (serial arithmetic).
constexpr bool
kvr_psrm_seq_newer(uint32_t a, uint32_t b)
{
	return int32_t(a - b) > 0;
}

// The state block of a primary or receive-snoop secondary.
struct kvr_psrm_state {
	kvsock *ps_kvs;
	callout ps_timer;	// replicate time-out, or flow-control timer
};

// Statistics: 64-bit counters from word 164 on, two words each.
enum kvr_psrm_stat : int {
	KVR_PSRM_STAT_TIMEOUTS,
	KVR_PSRM_STAT_SENT,		// + subtype
	KVR_PSRM_STAT_SEND_FAILS = KVR_PSRM_STAT_SENT + KVR_PSRM_N_SUBTYPES,
	KVR_PSRM_STAT_RECEIVED = KVR_PSRM_STAT_SEND_FAILS + KVR_PSRM_N_SUBTYPES,
	KVR_PSRM_STAT_RECV_FAILS = KVR_PSRM_STAT_RECEIVED + KVR_PSRM_N_SUBTYPES,
	KVR_PSRM_STAT_PULLUP_FAILS = KVR_PSRM_STAT_RECV_FAILS + KVR_PSRM_N_SUBTYPES,
	KVR_PSRM_STAT_BLOCKS,
	KVR_PSRM_STAT_COUNT,
};
constexpr int KVRSTAT_PSRM_FIRST = 164;
static_assert(KVRSTAT_PSRM_FIRST + 2 * KVR_PSRM_STAT_COUNT <= 240);
uint64_t kvr_psrm_stat_get(int s);
void kvr_psrm_count(int s);

extern int kvr_psrm_timeout_value;	// net.kvr.psrm.timeout_value, ticks
extern uint32_t kvr_tcp_ts_global_delta;
extern int kvr_psrm_ts_call_cntr;

// Client 3 of the transport.
void kvr_psrm_init();
void kvr_psrm_cleanup_handler(int reason);
void kvr_psrm_periodic();
int kvr_psrm_ipc_msg_handler(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len);

// Per socket.
[[nodiscard]] int kvr_psrm_create_socket(kvsock *k);
void kvr_psrm_cleanup_socket(kvsock *k);
int kvr_psrm_merge_socket(kvsock *k);
// At the merge: the old master may have put none of the bytes its peer has
// not acknowledged on the wire (they were acknowledged to it by this engine
// before they went out), so the connection sends again from snd_una, as
// after a retransmission time-out but without backing the timer off and
// without a later acknowledgement undoing it as needless. The congestion
// window starts again from one segment.
void kvr_psrm_resend_unacked(tcpcb *tp);
// After the merge, on the socket the twin became: sends at once what the
// peer has not acknowledged.
void kvr_psrm_merged_output(socket *so);
// The data layer's call for each record put in a twin's send buffer.
void kvr_psrm_update_tcpcb(kvsock *k, uint32_t length, uint32_t urgent);
// The twin's receive window moved: a delayed acknowledgement when those
// are in force and none is pending, else one now.
void kvr_psrm_update_window(kvr_psrm_state *ps);
int kvr_psrm_send_flowcontrol_msg(socket *so);
void kvr_psrm_flowcontrol_timeout(void *state);
// Re-arms the flow-control timer of an active secondary unless pending.
void kvr_psrm_arm_flowcontrol(kvsock *k);

} // namespace kernel
