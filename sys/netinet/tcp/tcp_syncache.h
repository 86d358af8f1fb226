#pragma once
// The SYN cache: one compact entry per half-open connection of a
// listener, in a hash of buckets and in one of four timer queues (one per
// SYN-ACK retransmission count), and SYN cookies that rebuild an entry
// from the acknowledgement alone once the cache has overflowed.
//
// Everything here runs under tcbinfo's lock held by the caller (input,
// control input) or taken by the queue timers.

#include "netinet/tcp/tcp_var.h"

#include "sys/callout.h"
#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_SYNCACHE);

constexpr int SYNCACHE_NQUEUES = 4;

struct syncache {
	uint64_t sc_gencnt;		// listener PCB's generation when made or refreshed
	tcpcb *sc_tp;			// the listener
	mbuf *sc_ipopts;		// the SYN's IPv4 options, given to the new PCB
	in_conninfo sc_inc;
	uint32_t sc_tsrecent;
	uint32_t sc_flowlabel;		// network layout, label bits only
	tcp_seq sc_irs;
	tcp_seq sc_iss;
	uint32_t sc_rxttime;		// tick of the next retransmission
	uint16_t sc_rxtslot;		// retransmissions so far
	uint16_t sc_peer_mss;		// 0 none offered
	uint16_t sc_wnd;
	uint8_t sc_requested_s_scale : 4, sc_request_r_scale : 4;
	uint8_t sc_flags;
	syncache *sc_hash_next;
	syncache **sc_hash_prev;
	syncache *sc_timer_next;
	syncache **sc_timer_prev;
	secasvar *sc_sav;		// held
	uint32_t sc_rcv_ifl;
	uint8_t sc_use_rcv_ifl;
	uint16_t sc_mss_config;		// 0 none, else the value to use
};

// sc_flags
enum : uint8_t {
	SCF_NOOPT = 0x01,
	SCF_WINSCALE = 0x02,
	SCF_TIMESTAMP = 0x04,
	SCF_UNREACH = 0x10,
	SCF_SACK = 0x80,
};

struct syncache_head {
	syncache *sch_first;
	syncache **sch_last;
	u_int sch_length;
};

struct syncache_timerq {
	syncache *first;
	syncache **last;
};

struct tcp_syncache {
	syncache_head *hashbase;
	u_int hashmask;
	uint32_t hash_secret;
	u_int hashsize;
	u_int bucket_limit;
	u_int cache_limit;
	u_int cache_count;
	u_int rexmt_limit;
	uma_zone_t zone;
	syncache_timerq timerq[SYNCACHE_NQUEUES];
	callout tt_timerq[SYNCACHE_NQUEUES];
};
extern tcp_syncache tcp_syncache;

// The SYN-cookie secrets, one slot per half second.
constexpr int SYNCOOKIE_NSECRETS = 32;
struct tcp_secret {
	uint32_t ts_secbits[4];
	uint32_t ts_expire;		// tick
};
extern tcp_secret tcp_secret[SYNCOOKIE_NSECRETS];
extern const int tcp_msstab[4];

syncache *syncache_lookup(in_conninfo *inc, syncache_head **schp);
void syncache_insert(syncache *sc, syncache_head *sch);
void syncache_drop(syncache *sc, syncache_head *sch);
void syncache_free(syncache *sc);
void syncache_timer(void *slot);
// Evicts the oldest entry of the whole cache, marking its listener.
void syncache_evict_oldest();
// Puts the entry at the tail of queue slot with a fresh due tick.
void syncache_timeout(syncache *sc, int slot);
// The free receive space a listener offers, bounded for replication.
uint16_t syncache_window(socket *lso);
[[nodiscard]] int syncache_respond(syncache *sc, mbuf *m);
socket *syncache_socket(syncache *sc, socket *lso, mbuf *m);
tcp_seq syncookie_generate(syncache *sc, uint32_t *flowid);
// Random bytes from the random device, the stirred generator making up
// for what the device cannot give yet.
void syncache_random(void *buf, int len);
syncache *syncookie_lookup(in_conninfo *inc, tcphdr *th, socket *lso);

// The route table of the listener's connections: its own choice, pinned
// to the SYN's unit when the listener follows it.
rtb *syncache_table(const syncache *sc);
// A listener that authenticates its segments: it holds an association
// for the peer, which a cookie cannot carry.
bool syncache_listener_authenticates(const syncache *sc);

} // namespace kernel
