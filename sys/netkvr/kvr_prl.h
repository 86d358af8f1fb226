#pragma once
// The packet layer: the twin on the backup sees every inbound TCP or UDP
// packet of a replicated socket before the primary on the master does.
// The master holds each packet in a per-socket queue, sends a copy to the
// backup and hands the packet to its own transport only once the backup
// has acknowledged it; the backup feeds the copy to the twin's transport,
// so both connections move through the same segments in the same order.
// Client 4 of the transport (wire type 3, connection 0).

#include <cstddef>
#include <cstdint>

#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_sock.h"
#include "sys/callout.h"

namespace kernel {

struct mbuf;
struct socket;

constexpr uint8_t KVR_PRL_VERSION = 1;
enum : uint8_t { KVR_PRL_REPLICATE = 0, KVR_PRL_ACK = 1, KVR_PRL_N_SUBTYPES = 2 };
constexpr uint32_t KVR_PRL_REPLICATE_LEN = 60, KVR_PRL_ACK_LEN = 56;

// The acknowledgement's reasons.
enum : uint8_t {
	KVR_PRL_ACK_OK = 0,
	KVR_PRL_ACK_NO_ROOM = 1,
	KVR_PRL_ACK_UNKNOWN_HANDLE = 2,
	KVR_PRL_ACK_NOT_ENABLED = 3,
	KVR_PRL_ACK_IS_PRIMARY = 4,
};

// The header put before the copy of the packet, big-endian.
struct kvr_prl_replicate_wire {
	kkcm_hdr hdr;
	uint8_t rcv_handle[8];
	uint8_t seq[4];
	uint8_t snd_handle[8];
	uint8_t pkt_word1[4];	// the receiving logical interface
	uint8_t pkt_word2[4];	// the next hop it resolved to
	uint8_t payload_len[4];
	uint8_t hdr_len[4];	// pulled up before the transport's input
	uint8_t common_space[4];
	uint8_t rcv_adv[4];
	uint8_t last_ack_sent[4];
};
static_assert(sizeof(kvr_prl_replicate_wire) == KVR_PRL_REPLICATE_LEN);
static_assert(offsetof(kvr_prl_replicate_wire, seq) == 20 &&
    offsetof(kvr_prl_replicate_wire, snd_handle) == 24 &&
    offsetof(kvr_prl_replicate_wire, pkt_word1) == 32 &&
    offsetof(kvr_prl_replicate_wire, payload_len) == 40 &&
    offsetof(kvr_prl_replicate_wire, common_space) == 48 &&
    offsetof(kvr_prl_replicate_wire, last_ack_sent) == 56);

struct kvr_prl_ack_wire {
	kkcm_hdr hdr;
	uint8_t rcv_handle[8];
	uint8_t seq[4];
	uint8_t rcv_space[4];
	uint8_t common_space[4];
	uint8_t rcv_adv[4];
	uint8_t last_ack_sent[4];
	uint8_t rcv_nxt[4];
	uint8_t reason;
	uint8_t unused[3];
	uint8_t flowseq[4];
	uint8_t zero[3];
	uint8_t unused2;
};
static_assert(sizeof(kvr_prl_ack_wire) == KVR_PRL_ACK_LEN);
static_assert(offsetof(kvr_prl_ack_wire, seq) == 20 &&
    offsetof(kvr_prl_ack_wire, rcv_space) == 24 &&
    offsetof(kvr_prl_ack_wire, rcv_nxt) == 40 && offsetof(kvr_prl_ack_wire, reason) == 44 &&
    offsetof(kvr_prl_ack_wire, flowseq) == 48);

// Both messages in host order.
struct kvr_prl_replicate {
	kvr_handle rcv_handle, snd_handle;
	uint32_t seq;
	uint32_t pkt_word1, pkt_word2;
	uint32_t payload_len, hdr_len;
	int32_t common_space;
	uint32_t rcv_adv, last_ack_sent;
};
struct kvr_prl_ack {
	kvr_handle rcv_handle;
	uint32_t seq;
	int32_t rcv_space, common_space;
	uint32_t rcv_adv, last_ack_sent, rcv_nxt;
	uint8_t reason;
	uint32_t flowseq;
};

void kvr_prl_replicate_put(kvr_prl_replicate_wire *w, const kvr_prl_replicate &r,
    uint32_t pkt_len);
void kvr_prl_replicate_get(const kvr_prl_replicate_wire *w, kvr_prl_replicate *r);
void kvr_prl_ack_put(kvr_prl_ack_wire *w, const kvr_prl_ack &a);
void kvr_prl_ack_get(const kvr_prl_ack_wire *w, kvr_prl_ack *a);

// One held packet.
struct kvr_prl_qentry {
	kvr_prl_qentry *next;
	mbuf *m;
	uint32_t seq;
	uint32_t payload_len;
	uint32_t hdr_len;	// the IP header's: the transport's input starts there
};
static_assert(sizeof(void *) != 4 || sizeof(kvr_prl_qentry) == 20);

// The block of a primary or a twin.
struct kvr_prl_state {
	kvr_prl_qentry *pq_head, *pq_tail;
	kvsock *pq_kvs;
	uint32_t pq_space;		// bytes of packet still allowed in the queue
	uint32_t pq_payload;		// transport payload held
	int32_t pq_common_space;	// the smaller of both engines' receive space
	uint32_t pq_reserved;
	uint32_t pq_rcv_adv;		// the primary connection's, as last carried
	uint32_t pq_last_ack_sent;	// likewise (the second receive-side value);
					// the twin takes both at a merge
	uint32_t pq_seq_sent;		// last queued (primary), last taken (twin)
	uint32_t pq_seq_acked;		// last acknowledged (primary), last received (twin)
	callout pq_timer;
};

// Statistics: 64-bit counters from word 92 on.
enum kvr_prl_stat : int {
	KVR_PRL_STAT_QUEUED,
	KVR_PRL_STAT_QUEUE_FAILS,
	KVR_PRL_STAT_DEQUEUES,
	KVR_PRL_STAT_QE_ALLOCS,
	KVR_PRL_STAT_QE_FREES,
	KVR_PRL_STAT_L4_INPUTS,
	KVR_PRL_STAT_L4_FAILS,
	KVR_PRL_STAT_DRAINS,
	KVR_PRL_STAT_TIMEOUTS,
	KVR_PRL_STAT_REPL_SENT,
	KVR_PRL_STAT_REPL_SEND_FAILS,
	KVR_PRL_STAT_ACK_SENT,
	KVR_PRL_STAT_ACK_SEND_FAILS,
	KVR_PRL_STAT_REPL_RECEIVED,
	KVR_PRL_STAT_REPL_RECV_FAILS,
	KVR_PRL_STAT_ACK_RECEIVED,
	KVR_PRL_STAT_ACK_RECV_FAILS,
	KVR_PRL_STAT_BAD_TYPE,
	KVR_PRL_STAT_BAD_SUBTYPE,
	KVR_PRL_STAT_STARTS,
	KVR_PRL_STAT_CLEANUPS,
	KVR_PRL_STAT_BLOCKS,
	KVR_PRL_STAT_MERGES,
	KVR_PRL_STAT_UNREPLS,
	KVR_PRL_STAT_SOCK_INITS,
	KVR_PRL_STAT_REPL_STARTS,
	KVR_PRL_STAT_HOOK_TAKEN,
	KVR_PRL_STAT_HOOK_DROPPED,
	KVR_PRL_STAT_HOOK_REFUSED,
	KVR_PRL_STAT_PULLUP_FAILS,
	KVR_PRL_STAT_SEC_DROPS,
	// Segments TCP would not take (checksum, window): passed to TCP
	// without a copy for the twin.
	KVR_PRL_STAT_HOOK_UNTAKEN,
	KVR_PRL_STAT_COUNT,
};
constexpr int KVRSTAT_PRL_FIRST = 92;
static_assert(KVRSTAT_PRL_FIRST + 2 * KVR_PRL_STAT_COUNT <= 164);
uint64_t kvr_prl_stat_get(int s);
void kvr_prl_count(int s);

extern int kvr_prl_timeout_value;	// net.kvr.prl.timeout_value, ticks
extern u_int kvr_prl_maximum_queue_size;
extern int kvr_prl_rcv_nxt_check;

// Client 4 of the transport.
void kvr_prl_init();
void kvr_prl_cleanup_handler(int reason);
int kvr_prl_ipc_msg_handler(mbuf *m, uint8_t type, uint8_t subtype, uint32_t len);

// The input hook: 0 taken, negative consumed, positive not PRL's.
int kvr_prl_input(mbuf *m, int family, int hlen, int proto);

// Whether the layer runs (the transport is up and it registered).
bool kvr_prl_running();

// Per socket.
[[nodiscard]] int kvr_prl_create_socket(kvsock *k);
int kvr_prl_unreplicate(kvsock *k, int error);
// Stops, releases what is queued (the socket is going away) and frees the
// block.
void kvr_prl_cleanup_socket(kvsock *k);
// The twin takes over: a TCP twin that was fed packets takes the master's
// rcv_adv and last_ack_sent as they last came, then the block goes.
int kvr_prl_merge_socket(kvsock *k);

// Hands a packet whose IP header is hlen bytes to the transport of so's
// family: 0, or an error with the packet released.
int kvr_prl_call_l4_input(mbuf *m, int hlen, socket *so);
// Where delivered packets go; the transport input above unless a test
// watches.
extern int (*kvr_prl_l4_input)(mbuf *m, int hlen, socket *so);

// The bound on the window a replicating primary offers: the receive space
// its twin last reported (in an acknowledgement or a flow-control report
// with a newer flow sequence); -1 while the socket is not a replicating
// primary or the backup has reported nothing since replication began.
long kvr_prl_window_bound(socket *so);

} // namespace kernel
