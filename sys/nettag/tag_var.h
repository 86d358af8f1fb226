#pragma once
// The MPLS ("tag") family, protocol family 37: its statistics, settings,
// input queues, route tables and permanent next hops. Everything runs
// under the network stack's lock; the counters are bumped without one.

#include "net/netisr.h"
#include "net/route/route_families.h"
#include "sys/types.h"

namespace kernel {

struct domain;
struct iff;
struct ifa;
struct ifl;
struct ifa_req;
struct iff_procs;
struct mbuf;
struct rnh;
struct rnh_derived_hooks;
struct rt;
struct rt_procs;
struct rtb;

struct tagstat_t {
	uint32_t tags_rcvd;
	uint32_t tags_sent;
	uint32_t tags_dropped;
	uint32_t tags_toosmall;
	uint32_t tags_toobig;
	uint32_t tags_ipv4null;
	uint32_t tags_ipv4null_badsum;
	uint32_t tags_ralert;
	uint32_t tags_ipv6null;
	uint32_t tags_lspping;
	uint32_t tags_ttlexpired;
	uint32_t tags_badlabel;
	uint32_t tags_noroute;
	uint32_t tags_firstnh;
};
static_assert(sizeof(tagstat_t) == 14 * 4);
static_assert(offsetof(tagstat_t, tags_noroute) == 12 * 4);
extern tagstat_t tagstat;

// net.tag settings.
extern int tag_icmpreply;
extern int tag_decrement_ttl;
extern int tag_icmp_label_switch;
extern int tag_mpls_ttl_checksum;
extern int tag_b2_mode;
extern int tag_max_intr_pkts;
extern uint32_t tag_rnh_tree_replace;

// The three input queues: labelled input, packets to fragment and packets
// whose TTL expired; each its own mutex, netisr 9 drains them.
constexpr int tagqmaxlen = 200;
extern ifqueue tagintrQ, tagfragQ, tagttlQ;

extern domain tagdomain;
// The labelled next hops as the families reach them (net/rnh/rnh.h), which
// tag_init installs.
extern const rnh_derived_hooks tag_derived;

void tag_init();

// Route tables: the family's table operation and permanent next hops.
[[nodiscard]] int tag_rttable_op(rtb *t, int op, int flags, int deftype);
[[nodiscard]] int tag_add_all_perm_nh(rtb *t, iff *f);
[[nodiscard]] int tag_getnh(rtb *t, int type, uint32_t index, rnh **out);
[[nodiscard]] int tag_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
void tag_nhfree(rnh *nh);
[[nodiscard]] int tag_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint64_t flags2);
// Called after an MPLS family joins or leaves a logical interface, on
// every medium; the family keeps no per-unit state of its own yet.
void tag_iffadd(ifl *l);
void tag_iffdelete(ifl *l);
extern const iff_procs tagnull_procs;

// The family's control request of its sockets: nothing to do (0).
int tag_control();
// What a privileged socket sends goes nowhere: the packet is freed (0).
int tag_ctl_output(mbuf *m);
// Address requests of an MPLS family: 22 with a prefix length or any
// address beyond the local one, 2 for reads (ops 4 and 5), else 45.
[[nodiscard]] int tag_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);
// Slots the media's MPLS tables fill in themselves: never called.
[[noreturn]] int tag_nhresolve(rtb *t, rnh *nh, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *tag);
[[noreturn]] int tag_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *prefix, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *gw, rt **out);
[[noreturn]] int tag_moutput(iff *f, mbuf *m, rnh *nh);
[[noreturn]] int tag_getrewrite(rnh *nh, int kind, void *out);
[[noreturn]] int tag_mfilter(iff *f, int op, uint16_t plen, const uint8_t *group);
extern const rt_procs tag_route_procs;

int tag_discard_output(rnh *nh, mbuf *m, int flags);
int tag_reject_output(rnh *nh, mbuf *m, int flags);
// The permanent receive next hop: labelled packets for this engine.
int tag_recv_output(rnh *nh, mbuf *m, int flags);

// Output flags: received (not made here), made here, TTL already handled
// (re-sent fragments), raw output with a raw descriptor.
constexpr int TAG_OUT_RECEIVED = 0x1;
constexpr int TAG_OUT_LOCAL = 0x2;
constexpr int TAG_OUT_TTL_DONE = 0x8;
constexpr int TAG_OUT_RAW = 0x10;
// Packet flag of a link-level group frame.
constexpr int32_t M_TAG_LLGROUP = 0x100;

} // namespace kernel
