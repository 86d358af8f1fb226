#pragma once
// ARP: the next hops of neighbours on links that resolve by ARP, their
// four expiry queues and two callouts, held packets, the input queue and
// its handler, requests and replies, and the events of the families
// under it. Everything runs under Giant; the counters are plain words.

#include "net/nbr_bound.h"
#include "net/netisr.h"
#include "net/rnh/rnh.h"
#include "sys/callout.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct iff;
struct ifa;
struct ifd;
struct ifl;
struct rt;
struct rtb;
struct sysctl_req;

// The ARP next hop: a tagged next hop, then the neighbour's socket
// address, its queue membership and its link header.
constexpr uint32_t ARP_REWRITE_MAX = 64;	// largest link-header bound we take
struct arp_node {
	rnh base;
	uint8_t arp_tag[RNH_TAG_BYTES];
	uint8_t arp_sin[16];		// len 16, family 2, port 0, address
	patnode arp_patnode;
	uint8_t arp_key[4];		// arp_expiry in network order
	uint32_t arp_expiry;		// tenths of a second of uptime
	arp_node *arp_next_same;	// same expiry, not in the tree
	mbuf *arp_hold_head;
	mbuf *arp_hold_tail;
	rnh *arp_parent;
	uint16_t arp_retries;
	uint8_t arp_queue;		// 0..3, ARP_NOQUEUE when in none
	uint8_t arp_hold_count;
	uint8_t arp_rewrite_len;
	uint8_t arp_mac_offset;
	uint8_t arp_rewrite[];
};
static_assert(offsetof(arp_node, arp_sin) == 184);
static_assert(offsetof(arp_node, arp_patnode) == 200);
static_assert(offsetof(arp_node, arp_expiry) == 216);
static_assert(offsetof(arp_node, arp_retries) == 236);
static_assert(offsetof(arp_node, arp_rewrite) == 242);
constexpr size_t ARP_NODE_BASE = 242;	// allocation: this plus the link bound
constexpr size_t ARP_NH_SMALL = 200;	// receive and broadcast next hops

inline arp_node *AN(rnh *nh) { return reinterpret_cast<arp_node *>(nh); }
inline const uint8_t *arp_addr(const arp_node *an) { return an->arp_sin + 4; }
// The rewrite block of an ARP next hop: its length byte, the MAC offset
// byte, then the link header. Reached from the node, not from the length
// member, since the block runs on past that byte.
inline uint8_t *
arp_rewrite_of(rnh *nh)
{
	return reinterpret_cast<uint8_t *>(AN(nh)) + offsetof(arp_node, arp_rewrite_len);
}

constexpr uint8_t ARP_NOQUEUE = 255;
enum : int { ARPQ_PERM = 0, ARPQ_TIMEOUT = 1, ARPQ_REARP = 2, ARPQ_RETRY = 3, ARPQ_N = 4 };

// Flag byte of an ARP next hop.
enum : uint8_t {
	ARPF_ARP = 0x01,
	ARPF_REFTRACK = 0x04,
	ARPF_PUBLISH = 0x20,
	ARPF_PERMANENT = 0x40,
	ARPF_LABELLED = 0x80,
};

// ARP statistics, exported whole as net.link.ether.inet.stats.
struct arp_stats_t {
	uint32_t ars_received, ars_replies_out, ars_replies_in, ars_no_family, ars_too_short;
	uint32_t ars_intf_proxy_replies, ars_proxy_replies, ars_proxy_no_route, ars_bad_type;
	uint32_t ars_bad_op, ars_bad_proto_len, ars_bad_hw_len, ars_bcast_sender;
	uint32_t ars_bcast_target_reply, ars_own_sender, ars_no_subnet, ars_bad_nh_type;
	uint32_t ars_dup_addr, ars_alloc_fail, ars_ignored, ars_held_dropped, ars_held_sent;
	uint32_t ars_requests_out, ars_reply_sent, ars_over_threshold, ars_zero_sender;
	uint32_t ars_resolves, ars_drop_resolve, ars_drop_timer, ars_drop_donor;
	uint32_t ars_unnum_requests, ars_unnum_req_no_route, ars_unnum_rep_no_route;
	uint32_t ars_unnum_learn_req, ars_unnum_learn_rep;
};
static_assert(sizeof(arp_stats_t) == 35 * 4);
static_assert(offsetof(arp_stats_t, ars_too_short) == 4 * 4);
static_assert(offsetof(arp_stats_t, ars_dup_addr) == 17 * 4);
static_assert(offsetof(arp_stats_t, ars_over_threshold) == 24 * 4);
static_assert(offsetof(arp_stats_t, ars_unnum_learn_rep) == 34 * 4);
extern arp_stats_t arp_stats;

// ----- cache, timers and statistics

extern patroot arpnh_roots[ARPQ_N];
extern uint32_t arpt_timeouts[ARPQ_N];
extern uint32_t arpt_expire_time, arpt_retry_time;
extern callout arp_expire_thandle, arp_retry_thandle;
extern uint32_t arp_cache_size, arp_cache_qsize[ARPQ_N], arp_same_expire;
extern uint32_t arp_bad_remove, arp_sibling_remove_fail, arp_sibling_add_fail;
extern int arp_maxtries, arp_holdpkts, arp_proxyall, arp_passive_learning;
extern int arp_cache_size_threshold, arp_max_intr_pkts, arp_max_run_sched_slot_percent;
extern int arp_max_intr_usecs;
// Bounds of the whole cache: learned and resolving entries (queues 1 to
// 3), and packets held on all unresolved entries together, with what
// each bound dropped; the names are the bound's fields.
extern nbr_bound arp_bound;
extern int &arp_cache_max_size, &holdpkts_total_max;
extern uint32_t &arp_cache_max_drops, &holdpkts_total, &holdpkts_total_drops;
extern int arpinit_done;

// Now in tenths of a second of uptime. Tests install their own clock.
uint32_t arp_uptime_tenths();
extern uint32_t (*arp_clock)();
inline uint32_t arp_now() { return arp_clock != nullptr ? arp_clock() : arp_uptime_tenths(); }
// The jittered delay of a timeout: in [0.75 t, 1.25 t).
uint32_t arp_jitter(uint32_t t);

void arpinit();
// Puts an entry that is in no queue into queue q.
void arp_expire(arp_node *an, int q);
// The same with a given expiry and no callout change (the caller's).
void arp_queue_insert_at(arp_node *an, int q, uint32_t expiry);
// Takes an entry out of its queue (none: nothing).
void arp_queue_remove(arp_node *an);
// The first entry of a queue (the tree's earliest node), or null.
arp_node *arp_queue_first(int q);
void arp_expire_timer(void *arg = nullptr);
void arp_retry_timer(void *arg = nullptr);
// Frees one old entry that only its own route uses (not keep).
void arp_purge_oldest(const rnh *keep = nullptr);
// Frees the earliest learned or resolving entry that only its own route
// uses (neither keep): false when there is none.
bool arp_purge_learned(const rnh *keep1, const rnh *keep2);
// Room for one more learned or resolving entry under arp_cache_max_size:
// the oldest such entries that only their routes use go first (never the
// kept ones, which the caller still uses). False when nothing could go;
// each entry dropped, old or new, counts in arp_cache_max_drops (and a
// neighbour not learned for want of room in ars_over_threshold too).
[[nodiscard]] inline bool
arp_cache_room(const rnh *keep1, const rnh *keep2)
{
	return nbr_room(&arp_bound, keep1, keep2);
}
// The hold queue of the entry other than except that holds packets and
// is due soonest, the unresolved ones first; false when there is none.
bool arp_oldest_holder(const rnh *except, nbr_holdq *out);
inline nbr_holdq
arp_holdq(arp_node *an)
{
	return {&an->arp_hold_head, &an->arp_hold_tail, &an->arp_hold_count};
}
int arp_wait_output(rnh *nh, mbuf *m, int flags);
void arp_flush(arp_node *an, int drop);
bool arp_mark(arp_node *an);
int arp_drop(arp_node *an, int reason, int notify);
// The dump, into buf (NUL-terminated, cut at len): the bytes it needed.
size_t arp_dump_text(char *buf, size_t len);
int sysctl_arp_aging_timer(struct sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_arp_dump(struct sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_arp_holdpkts(struct sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
// A link address as the log writes it: six hex bytes with ':'.
void arp_mac_text(const uint8_t *mac, char out[18]);
// What the holdpkts node accepts: 0..255 (the hold count is a byte).
[[nodiscard]] int arp_set_holdpkts(int v);
int sysctl_arp_cache_max_size(struct sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_holdpkts_total_max(struct sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

// ----- next hops and host routes

struct rtr_params;
// What the subnet routes of ARP links resolve with (arp_resolve).
extern const rtr_params arp_rtr_parms;

rnh *arp_nh_alloc(size_t size, uint32_t index, int priv);
void arp_nh_free(rnh *nh);
arp_node *arp_rtclone(rnh *parent, iff *f, ifa *a, const uint8_t *addr, uint8_t flags,
    const uint8_t *lladdr, const void *linkhdr, const uint8_t *label, int locallink,
    int addroute, uint32_t l2idx, uint8_t rtype);
int arp_free(arp_node *an, int delroute, int notify);
void arp_free_unnum_nh(rnh *nh);
// The walk callback over a released entry's labelled twins.
void arp_nhunref(rnh *twin);
void arp_nhfree(rnh *nh);
rnh *arp_nhalloc(int type, iff *f, const uint8_t *addr, int priv);
int arp_resolve(void *arg, rnh *resolve, uint32_t iflidx, uint16_t plen,
    const uint8_t *addr, rt **out);
int arp_nhresolve(rtb *t, rnh *found, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *label);
int arp_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
int arp_rtdelete(void *arg, rt *r);
int arp_rtchange(ifa *a, rt *r);
int arp_getrewrite(rnh *nh, int kind, void *out);
// The route table of a family, or null.
rtb *arp_family_rtb(const iff *f);

// ----- static entries through route requests

// The link-level gateway of a request: the name (sdl_nlen bytes), then
// the link address, from sdl_data.
struct arp_sockaddr_dl {
	uint8_t sdl_len;
	uint8_t sdl_family;	// 18, or 13
	uint8_t sdl_index[6];
	uint8_t sdl_type;
	uint8_t sdl_nlen;
	uint8_t sdl_alen;
	uint8_t sdl_slen;
	uint8_t sdl_data[12];
};
static_assert(sizeof(arp_sockaddr_dl) == 24);
static_assert(offsetof(arp_sockaddr_dl, sdl_type) == 8);
static_assert(offsetof(arp_sockaddr_dl, sdl_data) == 12);

// Adds (1), changes (2) or deletes (3) the entry of a /32 host route of
// route type 9, 1 or 12; nhtype 2, or 0 for a published entry whose link
// address this router receives; flags 0x20 publish, 0x40 permanent. gw
// may be null. On success *out (when given) names the entry's host route;
// a refusal changes nothing.
[[nodiscard]] int arp_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst,
    uint8_t rttype, uint32_t iflidx, uint8_t nhtype, uint8_t flags, const uint8_t *gw,
    rt **out);

// ----- input, requests and replies

constexpr int ARP_MSGLEN = 28, ARP_MSGLEN_ATM = 64;
constexpr uint8_t IFL_ENCAPS_ETHER_ATM = 41;
constexpr uint16_t IFD_ARP_BCAST_REPLY = 0x20;	// accept multicast-target replies
constexpr uint16_t IFD_ARP_NO_GRAT = 0x40;	// ignore gratuitous requests
constexpr uint32_t IFL_ARP_ANSWER_ALL = 0x100000;
constexpr uint8_t ARP_ROUTE_PROXY = 0x2;	// route flag: answer by proxy
extern ifqueue arpintrq;
extern uint32_t arp_dup_last;			// tenths of the last duplicate log
extern int arp_dup_logged;
// Microsecond clock of the run budget; tests install their own.
extern uint64_t (*arp_usec_clock)();

void arpintr(mbuf *m);
void in_arpinput(iff *f, mbuf *m, const void *linkhdr);
void arprequest(arp_node *an, iff *f);
void arp_reply(iff *f, arp_node *an, mbuf *m, const uint8_t *addr, const uint8_t *hwaddr);

// ----- family attachment and interface events

extern const uint8_t arp_all_hosts[6];
// What a device's filter method is asked.
struct ether_mfilter_req;	// net/ether/if_ether.h
using arp_mfilter_req = ether_mfilter_req;
[[nodiscard]] int arp_add_mac(ifd *d, const uint8_t *mac, ifl *l);
[[nodiscard]] int arp_delete_mac(ifd *d, const uint8_t *mac, ifl *l);
// The Ethernet prefix of an IPv4 group prefix: its length in bits.
int arp_mcast_prefix(uint16_t plen, const uint8_t *group, uint8_t out[6]);
int arp_mfilter(iff *f, int op, uint16_t plen, const uint8_t *group);
[[nodiscard]] int arp_iffattach(ifl *l, iff *f);
void arp_iffdetach(iff *f);
int arp_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint32_t flags2);
int arp_change_state(int state, rt *r);
void arp_ifaddrchange(iff *f);
int arp_newaddr(iff *f, rt *r);
void arp_l2ifl_down_post_process();
int arp_process_l2ifl_down(arp_node *an);
int arp_process_l2ifl_up(arp_node *an);
void arp_process_l2ifl_updown_static(arp_node *an, int up);
bool arp_update_unnum_iff_rnh(arp_node *an, ifa *a, iff *donor);
[[nodiscard]] int arp_handle_donor_ifa_update(int op, ifa *a, iff *donor, iff *f);
[[nodiscard]] int arp_handle_donor_ifa_add_or_change(ifa *a, iff *donor, iff *f);
[[nodiscard]] int arp_handle_donor_ifa_delete(ifa *a, iff *donor, iff *f);
[[nodiscard]] int arp_cleanup_iff_unnum_nhs_table(iff *f);

} // namespace kernel
