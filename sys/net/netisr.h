#pragma once
// Network software interrupts: numbered handlers, usually with an input
// queue, run by the software-interrupt thread "net", or by the kernel
// process "netdaemon" for rate-limited ones that overran their per-run
// quota. Each queue has its own mutex, held only to link or unlink
// packets; netdaemon_isr and netdaemon_wchan change under Giant.

#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct sysctl_oid;
struct sysctl_req;

// An input queue: packets linked through their next-packet pointers, with
// byte and packet limits and a per-run quota.
struct ifqueue {
	mbuf *ifq_head;
	mbuf *ifq_tail;
	int ifq_len;		// bytes: sum of the packets' total lengths
	int ifq_maxlen;		// byte limit
	int ifq_drops;
	int ifq_count;		// packets
	int ifq_maxcount;	// packet limit
	int ifq_quota;		// packets per run with NETISR_QUOTA
	mtx ifq_mtx;
};

// Creates the queue's mutex and sets its limits.
void ifq_init(ifqueue *q, const char *name, int maxbytes, int maxpackets, int quota);
// A queue's two settings under PARENT: NAME_Q_maxlen, its byte limit
// (read-write), and NAME_Q_drops, its drop count (read-only).
#define SYSCTL_IFQ(parent, nbr_maxlen, nbr_drops, name, q)                              \
	SYSCTL_INT(parent, nbr_maxlen, name##_Q_maxlen, CTLFLAG_RW, &(q).ifq_maxlen, 0, ""); \
	SYSCTL_INT(parent, nbr_drops, name##_Q_drops, CTLFLAG_RD, &(q).ifq_drops, 0, "")
// Unlinks the first packet under the queue's mutex; null when empty.
mbuf *ifq_dequeue(ifqueue *q);
// Appends under the queue's mutex; false (drops raised, the packet still
// the caller's) when the queue is at a limit, unless check_limits is off
// (a packet taken out and put back).
[[nodiscard]] bool ifq_enqueue(ifqueue *q, mbuf *m, bool check_limits = true);

enum : int {
	NETISR_HPTIMER = 0, NETISR_TNP = 1, NETISR_IP = 2, NETISR_IPV6 = 3, NETISR_ISO = 4,
	NETISR_ARP = 5, NETISR_PPP = 6, NETISR_LMI = 7, NETISR_OAM = 8, NETISR_TAG = 9,
	NETISR_ATM = 10, NETISR_RAW = 11, NETISR_NS = 12, NETISR_CCITT = 13,
	NETISR_ATALK = 14, NETISR_IPX = 15, NETISR_MFR = 16, NETISR_VPLS = 17,
	NETISR_LACP = 18, NETISR_ISDN = 19, NETISR_PPPOE = 20, NETISR_CLNP = 21,
	NETISR_SNA = 22, NETISR_STP = 23, NETISR_ETHOAMLFM = 24, NETISR_ETHOAMCFM = 25,
	NETISR_MODEM = 26, NETISR_L2PROT = 27, NETISR_BRIDGE = 28,
	NETISR_NNAMES = 29,
	NETISR_MAX = 32,
};

enum : int {
	NETISR_MPSAFE = 0x1,	// runs without Giant (only while debug.mpsafenet)
	NETISR_DRAINS = 0x2,	// the handler empties its own queue
	NETISR_QUOTA = 0x4,	// the queue is run with a per-run quota
};

using netisr_t = void (*)(mbuf *m);

struct netisr_entry {
	netisr_t handler;
	ifqueue *queue;
	int flags;
};

// Counters, exported as net.isr.count ... net.isr.swi_count.
struct isrstat_t {
	uint32_t isrs_count;
	uint32_t isrs_directed;
	uint32_t isrs_deferred;
	uint32_t isrs_queued;
	uint32_t isrs_drop;
	uint32_t isrs_swi_count;
};
static_assert(sizeof(isrstat_t) == 24);

extern const char *const netisrname[NETISR_NNAMES];
extern netisr_entry netisrs[NETISR_MAX];
extern volatile u_int netisr;
extern u_int netdaemon_isr;
extern u_int netratelimit;
extern int netdaemon_prio;
extern int netdaemon_wchan;
extern int netdaemon_enabled;
extern int netdaemon_maxrun;
extern uint32_t netdaemon_stats[NETISR_NNAMES + 1];
extern isrstat_t isrstat;
extern int debug_mpsafenet;
extern int netisr_direct;
extern void *net_ih;

void netisr_register(int n, netisr_t handler, ifqueue *q, int flags);
// The link-layer handlers without a queue, registered at start-up.
void link_netisrs_register();
void netisr_unregister(int n);
void netisr_dispatch(int n, mbuf *m);
// 0, ENXIO when no handler is registered, ENOBUFS when the queue is full;
// the packet is consumed in every case.
[[nodiscard]] int netisr_queue(int n, mbuf *m);
void netisr_proc_isr(int n);
void netisr_processqueue(netisr_entry *ni, int n);
// Marks netisr n pending for the software interrupt or the net daemon.
void schednetisr(int n);
// A packet for netisr n onto q, the queue n drains itself, marked with
// index in the packet-header word, then n posted: 0, or 55 (the packet
// freed) when the queue is at a limit.
struct pkthdr;
[[nodiscard]] int netisr_enqueue_marked(ifqueue *q, int n, mbuf *m, uint32_t pkthdr::*word,
    uint32_t index);
void legacy_setsoftnet();
void swi_net(void *arg);
void start_netisr(void *arg);
void start_netdaemon(void *arg);
[[noreturn]] void netdaemon(void *arg);
// One pass of the daemon over its pending netisrs, under Giant: true when
// the CPU budget since its last sleep ran out (the caller sleeps).
bool netdaemon_pass();
// After a pass: counts the rate-limit sleep when the budget ran out,
// otherwise logs the excessive-rate warning when due. Returns what the
// daemon should do: 1 sleep a tick, 0 carry on.
int netdaemon_after_pass(bool exceeded);
void net_warn_not_mpsafe(const char *component);
void net_mpsafe_toolate(void *arg);
int sysctl_netdaemon_stats(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_net_netdaemon_enabled(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
// The daemon's clock for its budget: the statistics clock charges no
// process ticks here, so it counts hardclock ticks since its last sleep
// (it does not yield while it runs); tests install their own.
extern int (*netdaemon_ticks)();
// How the net daemon gives way to other threads after each netisr it runs.
extern void (*netdaemon_yield)();
// A run of a queue left a datagram reader's buffer half full (the socket
// layer's sb_behind_gen moved): until the daemon has acted on it, or for
// NETISR_READER_TICKS, runs that the daemon can take over end with what is
// left for it, and it lets the reader drain first.
extern bool netisr_readers_behind;
extern int netisr_behind_at;	// netdaemon_ticks at the mark
extern u_int netisr_drained_at_mark;	// sb_drained_gen at the mark
bool netisr_reader_behind_now();
// How long a reader's mark holds, and the longest the daemon waits for the
// drain: long enough for a reader to take a quarter of its buffer a
// datagram a call, short enough that the rest of the input waits little.
constexpr int NETISR_READER_TICKS = 10;
// How the daemon waits for a reader's drain since the mark, at most
// NETISR_READER_TICKS: 0 when a reader drained (or already had),
// EWOULDBLOCK when the time passed first.
extern int (*netdaemon_reader_wait)();
// Whether the daemon still waits for readers: a wait that ran out with no
// read of a buffer counted behind (the reader did not get the processor)
// ends them until the daemon next runs out of work.
extern bool netdaemon_waits_for_readers;
// The longest run, in ticks, of a queue with NETISR_QUOTA in the software
// interrupt, whatever its quota: past it the rest waits as past the quota.
constexpr int NETISR_RUN_TICKS = 2;

// A queue that a software interrupt of its own drains (IPv6's options)
// and that the net daemon finishes as it finishes a netisr past its quota:
// a run ends after NETISR_RUN_TICKS, and the rest is the daemon's until it
// has emptied the queue. Its fields change under Giant.
struct netisr_swi {
	ifqueue *queue;
	void (*take)(mbuf *m);	// one packet of the queue
	void (*begin)();	// at the start of each run, or null
	void **cookie;		// the software interrupt's
	bool daemons;		// the rest is the daemon's
	bool pending;		// on the daemon's list
	netisr_swi *next;
};
// One run of the queue, the software interrupt's handler or the daemon's.
void netisr_swi_run(netisr_swi *s);
// After a packet was put on the queue: the queue runs at once with direct
// dispatch, else in its software interrupt, unless it is the daemon's.
void netisr_swi_sched(netisr_swi *s);
// The daemon's: its next pending queue, off its list; null when none.
netisr_swi *netdaemon_next_swi();

} // namespace kernel
