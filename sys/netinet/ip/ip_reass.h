#pragma once
// The reassembly queue's records and limits. ipqlock guards the hash
// table, the age list, every entry and nipq; the limits are read without it.

#include "netinet/frag_bounds.h"
#include "netinet/ip/ip_var.h"
#include "sys/mutex.h"
#include "vm/uma.h"

namespace kernel {

struct mbuf;
struct sysctl_oid;
struct sysctl_req;

// One datagram being reassembled (zone "ipq").
struct ipq {
	ipq *ipq_next;		// hash chain
	ipq **ipq_prev;
	ipq *ipq_age_next;	// age list, oldest first
	ipq **ipq_age_prev;
	mbuf *ipq_runs;		// in offset order
	uint32_t ipq_expire;	// uptime seconds after which it is dropped
	uint32_t ipq_key;	// protocol << 16 | identification as stored
	uint8_t ipq_hdr[20];	// first fragment's header; addresses from any
	uint8_t ipq_nruns;	// runs made and not merged
	frag_held ipq_held;	// fragments whose bytes its runs hold, and their buffers
};
static_assert(sizeof(ipq) == 60);
static_assert(offsetof(ipq, ipq_expire) == 20 && offsetof(ipq, ipq_hdr) == 28);
static_assert(offsetof(ipq, ipq_nruns) == 48 && offsetof(ipq, ipq_held) == 52);

constexpr int IPREASS_NHASH = 253;
struct ipq_head {
	ipq *first;
};
struct ipq_agelist {
	ipq *first;
	ipq **last;
};
extern ipq_head ip_frag_hashtable[IPREASS_NHASH];
extern ipq_agelist ip_frag_timeout;
extern int nipq;
// -1 no limit, 0 reassembly off, n > 0 the zone limit and eviction bound.
extern int maxnipq;
extern int maxfragsperpacket;
// Bounds on what fragments may hold and what the queue holds now. A
// datagram passing its own bounds is released (its fragments counted
// dropped); passing the queue's evicts the oldest entries (counted
// evicted).
extern frag_bounds ip_frag_bounds;
extern mtx ipqlock;
extern uma_zone_t ipq_zone;

// Unlinks the entry and releases it with its runs; counts nothing.
// Caller holds ipqlock.
void ip_freef(ipq *q);
// The run after r in its entry (null after the last); caller holds ipqlock.
mbuf *ipq_run_next(mbuf *r);
void maxnipq_update();
int sysctl_maxnipq(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

} // namespace kernel
