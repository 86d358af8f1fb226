#pragma once
// IPv6 neighbour discovery on Ethernet-type families: the IPv6 link
// procedure table, the family's neighbour-discovery tail, the neighbour
// next hop (a next hop with the neighbour's state and link header after
// it), the cache's timer and output, and the ND option walk. Everything
// runs under Giant; the counters are plain words.

#include "net/if_var.h"
#include "net/nbr_bound.h"
#include "net/rnh/rnh.h"
#include "net/route/route_families.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rt;
struct rtb;
struct patroot;
struct rtdata_nh;

// iff_procs followed by the slots of links whose neighbours ND resolves.
struct in6_link_procs {
	iff_procs base;
	// Installed in a neighbour next hop once its link address is known.
	rnh_output_t output;
	// Sends an ND message on the unit: the neighbour's rewrite when one is
	// known (length 0 and null otherwise) and the IPv6 destination.
	int (*ndoutput)(ifl *l, mbuf *m, int rwlen, const uint8_t *rw, const uint8_t *dst);
	// 1 when the neighbour's link header was (re)written, 0 when equal.
	int (*setrewrite)(iff *f, rnh *nh, const uint8_t *lladdr, ifd *d);
	// Overwrites the source inside an existing link header.
	void (*setlocal)(rnh *nh, const uint8_t *lladdr, ifd *d);
	// Tells the link of a neighbour added (1), changed (2), deleted (3).
	int (*driver_nh)(int op, rnh *nh);
	// Whether a link address is a group address.
	int (*is_mcast)(const uint8_t *lladdr);
	// Largest link header a neighbour of the link carries.
	uint32_t bound;
};
static_assert(offsetof(in6_link_procs, output) == 10 * sizeof(void *));
static_assert(offsetof(in6_link_procs, bound) == 16 * sizeof(void *));

inline const in6_link_procs *
in6_linkprocs(const iff *f)
{
	return reinterpret_cast<const in6_link_procs *>(f->iff_proc);
}

// The IPv6 family of an Ethernet-type unit: the base record, then the
// neighbour-discovery fields.
struct in6_ether_iff {
	iff base;
	in6_ether_iff *nd_next, *nd_prev;	// nd_family_list
	uint32_t nd_basereachable;	// ms
	uint32_t nd_reachable;		// s
	uint32_t nd_retrans;		// ms
	uint32_t nd_flags;		// ND6_IFF_*
	uint32_t nd_recalc;		// s until the reachable time is drawn again
	uint8_t nd_chlim;
	uint8_t nd_pad;
	// The receive next hop of all-nodes (ff02::1) on the unit, so that
	// advertisements to every node reach ND whatever the table's options.
	rnh *nd_allnodes_nh;
};
inline in6_ether_iff *ND_IFF(iff *f) { return reinterpret_cast<in6_ether_iff *>(f); }

enum : uint32_t { ND6_IFF_PERFORMNUD = 0x1 };
constexpr uint32_t ND6_BASE_REACHABLE = 30000, ND6_RETRANS = 1000;
constexpr uint8_t ND6_CHLIM = 64;	// the current hop limit a family starts with
// The longest reachable time an advertisement may carry (RFC 4861
// MAX_REACHABLE_TIME), in ms; a retransmission interval past it could not
// confirm a neighbour within any reachable time either.
constexpr uint32_t ND6_MAX_REACHABLE = 3600000;

// Reachability states.
enum : int16_t {
	ND6_LLINFO_IDLE = -3,
	ND6_LLINFO_RETRY = -1,
	ND6_LLINFO_INCOMPLETE = 0,
	ND6_LLINFO_REACHABLE = 1,
	ND6_LLINFO_STALE = 2,
	ND6_LLINFO_DELAY = 3,
	ND6_LLINFO_PROBE = 4,
};

// Flag byte of a neighbour next hop.
enum : uint8_t {
	ND6F_ND = 0x01,
	ND6F_REFTRACK = 0x04,	// labelled: reference-counted
	ND6F_LEARNT = 0x08,	// learnt from a source outside every subnet
	ND6F_PUBLISH = 0x20,
	ND6F_STATIC = 0x40,
	ND6F_LABELLED = 0x80,	// a label next hop riding on nd_underlying
};

constexpr uint8_t ND6_NOLIST = 255;
enum : uint8_t { ND6_LIST_STATIC = 0, ND6_LIST_DYNAMIC = 1 };

// The neighbour next hop: a tagged next hop, then the neighbour part.
struct nd6_nh {
	rnh base;
	uint8_t nd_tag[RNH_TAG_BYTES];
	uint8_t nd_sin6[28];		// len 28, family 28, port, flow, address, scope
	nd6_nh *nd_next, *nd_prev;
	mbuf *nd_hold_head, *nd_hold_tail;
	rnh *nd_underlying;
	uint32_t nd_probes;
	uint32_t nd_expire;		// uptime seconds
	uint32_t nd_nudhint;
	uint8_t nd_list;
	uint8_t nd_holdcount;
	int16_t nd_state;
	uint8_t nd_isrouter;
	uint8_t nd_rwlen;
	uint8_t nd_lloff;
	uint8_t nd_rewrite[];
};
static_assert(offsetof(nd6_nh, nd_tag) == sizeof(rnh));
static_assert(offsetof(nd6_nh, nd_sin6) == sizeof(rnh) + RNH_TAG_BYTES);
constexpr size_t ND6_NH_BASE = offsetof(nd6_nh, nd_rewrite);

inline nd6_nh *ND(rnh *nh) { return reinterpret_cast<nd6_nh *>(nh); }
inline const uint8_t *nd6_addr(const nd6_nh *n) { return n->nd_sin6 + 8; }
inline bool
nd6_is_nbr_type(const rnh *nh)
{
	return nh->rnh_type == RNH_DISCARD || nh->rnh_type == RNH_REJECT ||
	    nh->rnh_type == RNH_UNICAST || nh->rnh_type == RNH_HOLD;
}

// Tunables (the ones not in ip6_var.h).
extern int nd6_gctimer, nd6_holdpkts, nd6_maxndopt, nd6_recalc_reachtm_interval;
// Bound of the unresolved entries (hold or INCOMPLETE) of all families:
// a scan of a whole subnet from outside costs at most these many; the
// oldest unresolved entry only its route holds goes first.
extern int nd6_max_unresolved;
extern uint32_t nd6_unresolved, nd6_unresolved_drops;
// Bound of the dynamic entries of all families, and of the packets held
// on them together (net/nbr_bound): a flood of messages from forged
// on-link sources costs at most these many; nd6_dynamic counts the
// entries on the dynamic list.
extern nbr_bound nd6_bound;
extern uint32_t nd6_dynamic;
// Neighbours learnt from sources outside every subnet share that bound.
extern uint32_t nd6_learnt, nd6_learnt_refused;
struct vlx_ratelimit_throttle_state;
// The throttle of the lines about sources no route reaches.
extern vlx_ratelimit_throttle_state nd6_nosrc_log_throttle;

// Now in whole seconds of uptime. Tests install their own clock.
extern uint32_t (*nd6_clock)();
uint32_t nd6_now();

extern int nd6_init_done;
void nd6_init();
void nd6_purge();
void nd6_timer(void *arg = nullptr);
void nd6_slowtimo(void *arg = nullptr);
uint32_t nd6_compute_reachable(uint32_t base_ms);

// The route table of a family, or null.
rtb *nd6_family_rtb(const iff *f);
// Whether the next hop's device is of Ethernet media class (3).
int nd6_need_cache(const rnh *nh);
// Ethernet media class and not looped.
bool nd6_is_ether(const iff *f);

// ----- the cache

inline nbr_holdq
nd6_holdq(nd6_nh *n)
{
	return {&n->nd_hold_head, &n->nd_hold_tail, &n->nd_holdcount};
}
// Room for one more unresolved entry: the oldest unresolved entries that
// only their routes hold go first (never keep). False when none can go.
[[nodiscard]] bool nd6_unresolved_room(const rnh *keep);
// Room for one more dynamic entry, unresolved or learnt, under both
// bounds. False when nothing could go (counted).
[[nodiscard]] bool nd6_room(const rnh *keep);
// Frees a held packet that will not be sent: an output drop.
void nd6_drop_held(mbuf *m);
// The held packets taken off the entry, chained as they were held.
mbuf *nd6_take_held(nd6_nh *n);

nd6_nh *nd6_rtclone(rnh *base, const uint8_t *addr, uint8_t flags, const uint8_t *lladdr,
    const void *tag, int is_discard, int add_route, uint32_t l2idx);
int nd6_resolve(void *arg, rnh *resolve, uint32_t iflidx, uint16_t plen, const uint8_t *addr,
    rt **out);
int nd6_nhresolve(rtb *t, rnh *resolve, uint16_t plen, const uint8_t *addr, rnh **out,
    const void *tag);
int nd6_output(iff *f, rnh *nh, mbuf *m, int flags);
int nd6_wait_output(rnh *nh, mbuf *m, int flags);
void nd6_send_ns(nd6_nh *n, int unicast);
void nd6_flush(nd6_nh *n, int drop);
bool nd6_mark(nd6_nh *n);
void nd6_list_insert(nd6_nh *n, uint8_t list);
void nd6_list_remove(nd6_nh *n);
nd6_nh *nd6_list_first(uint8_t list);
// The entry after n on its list, or null at the end.
nd6_nh *nd6_list_next(nd6_nh *n);
int nd6_cache_lladdr(iff *f, const uint8_t *to, const uint8_t *from, const uint8_t *lladdr,
    int lladdrlen, int type, int code, uint32_t l2idx);
// A neighbour learnt from a message of a source no route of the table
// covers, through our address local it was sent to: its host route, or
// null.
rt *nd6_intf_rtadd(const uint8_t *addr, const uint8_t *lladdr, const uint8_t *local, iff *f);
// The neighbours learnt through our address local of the family (nh
// alone when not null) go with their routes, or with keep only stop
// counting as learnt: an address's record must not outlive its delete in
// them. (The same link-local address may stand on two units.)
void nd6_intf_del_learntnh(const iff *f, const uint8_t *local, nd6_nh *nh, int keep);
// Files nh under our address local: 0, or -1 without memory.
int nd6_intf_add_learntnh(const uint8_t *local, nd6_nh *nh);
// The registry's tree of local addresses (nodes and list elements of
// M_ND6INTFNH); null until the first learnt neighbour.
extern patroot *intfnh_root;
MALLOC_DECLARE(M_ND6INTFNH);
void nd6_nud_hint(rt *r, const uint8_t *dst, int force);
int nd6_getrewrite(rnh *nh, int kind, void *out);
void nd6_free(nd6_nh *n, int flags);
void nd6_drop(nd6_nh *n);
void nd6_nh_free(rnh *nh);
void nd6_nhfree(rnh *nh);
// Walk callback over a neighbour's label next hops: the label next hop
// lets go of the neighbour and is detached.
void nd6_nhunref(rnh *twin);
int nd6_is_addr_neighbor(const uint8_t *addr, iff *f);
// Tells the family's link of a neighbour's change (op 1 add, 2, 3 delete).
int nd6_driver_nh(iff *f, int op, rnh *nh);
// Changes a neighbour's type and output, keeping the unresolved count.
void nd6_set_type(nd6_nh *n, uint8_t type, rnh_output_t output);
// The entry forgets its link address and held packets and waits as a
// reject entry in RETRY, solicited every nd6_delay seconds; the change
// is reported when the type changes or report is set. False when the
// driver refused the change.
bool nd6_park_retry(nd6_nh *n, uint32_t now, bool report);

// ----- the family side

[[nodiscard]] int nd6_iffattach(ifl *l, iff *f);
void nd6_iffdetach(iff *f);
int nd6_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint32_t flags2);
void nd6_ifaddrchange(iff *f);
int nd6_mfilter(iff *f, int op, uint16_t plen, const uint8_t *group);
// Walkers over the host routes under a subnet of the family (rn_walk
// from the subnet's resolve route, on the family's unit).
// The family went down (level 1: the family alone, 2: its unit or device
// too) or up (0): the route takes the matching type (12 down, 9 up); a
// dynamic neighbour under it forgets its link address and waits in RETRY,
// or, at level 2 and held only by its route, goes. Static and proxy
// entries keep their configured link address.
int nd6_change_state(int level, rt *r);
// The device has a new link address: a resolved neighbour's rewrite takes
// it as source; an own address is announced to all nodes.
int nd6_newaddr(iff *f, rt *r);
// Frees the neighbour a route holds (with the route): arg unused.
int nd6_rtdelete(void *arg, rt *r);
// The neighbour a route holds moves to the address record arg (the
// subnet's last address lost its sibling).
int nd6_rtchange(void *arg, rt *r);
// The route slot of the IPv6 Ethernet families: a neighbour host route
// (/128, route type 9 or 12) with a link-level gateway added or changed
// (1, 2), or deleted (3); flags 0x40 static, 0x20 publish (only with
// 0x40). 49 for other routes, 22 for an unknown unit or publish alone, 45
// off Ethernet, 39 for a new neighbour without a link address.
[[nodiscard]] int nd6_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *dst,
    uint8_t rttype, uint32_t iflidx, uint8_t nhtype, uint8_t flags, const uint8_t *gw,
    rt **out);
// The unicast filter of the device for a MAC this router receives (a
// proxy entry's, an address's own): add and delete; 0 off Ethernet.
int nd6_add_mac(ifd *d, const uint8_t *mac, ifl *l);
int nd6_delete_mac(ifd *d, const uint8_t *mac, ifl *l);
// The route data of a proxy entry's host route: the receive next hop of
// the proxied address's solicited-node group, with the group's route and
// filter; released with them.
rtdata_nh *nd6_ndrtd_alloc(rtb *t, iff *f, const uint8_t *addr);
void nd6_ndrtd_free(rtb *t, iff *f, rtdata_nh *d);
// The route data of the host route of an address configured with a link
// address of its own: the length in bits (48) and the MAC, which the
// device receives and neighbour discovery advertises for the address.
constexpr uint16_t RTD_KIND_MAC = 7;
struct rtdata_mac {
	rt *rtd_route;
	int (*rtd_change)(rtb *t, int op, rt *clone, rnh *nh);
	uint16_t rtd_kind;
	uint16_t rtd_subtype;
	uint16_t rtd_maclen;
	uint8_t rtd_mac[6];
};
// The MAC of an address that has one of its own (IFAF_OWN_MAC and the
// record on its host route), else null.
const uint8_t *nd6_ifa_mac(const ifa *a);
// Marks of a neighbour's host route: it holds a MAC filter (0x10), it is
// a proxy entry's (0x40).
constexpr uint8_t ND6_RTK_MAC = 0x10, ND6_RTK_PROXY = 0x40;
// The route flag of a link-local neighbour's host route.
constexpr uint16_t ND6_RTF_LINKLOCAL = 0x0400;
// The address procedure of the IPv6 Ethernet families: 1 add, 3 delete,
// 4 get, 5 get-next (a change is a master's replication: 45).
[[nodiscard]] int nd6_ifarequest(iff *f, int op, const ifa_req *rq, ifa **out);

// ----- neighbours on IRB units (port type 80 devices), unlabelled ones
// only; the IRB tracking calls the l2ifl and macmove handlers.
// The neighbour's layer-2 unit becomes index (0: none), tracked there.
void nd6_set_underlying_iflindex(rnh *nh, uint32_t index);
// The neighbour's MAC becomes mac; a configured entry is not tracked by it.
void nd6_update_irb_mac(rnh *nh, const uint8_t *mac);
// Drops the neighbour's tracking (free, failure, its unit going down).
void nd6_irb_unbind(rnh *nh);
// The MAC moved to the layer-2 family l2 of the IRB family irb: the
// rewrite takes the bridge domain's tags and the neighbour the new unit.
// 1 for a configured entry (untouched), else 0.
int nd6_process_macmove(rnh *nh, iff *l2, iff *irb);
// 1 for a configured entry, whose host route follows the unit; else 0.
int nd6_process_l2ifl_up(rnh *nh);
// 1 for a configured entry (its host route goes down); else 0: the
// neighbour leaves the unit and, unless still being resolved, is STALE
// and due within 2 s.
int nd6_process_l2ifl_down(rnh *nh);
void nd6_l2ifl_down_post_process();

// ----- duplicate address detection (RFC 4862 5.4)

extern int dad_ignore_ns, dad_maxtry;
void nd6_dad_start(ifa *a, int delay_ticks);
void nd6_dad_timer(void *a);
void nd6_dad_duplicated(ifa *a);
void nd6_dad_ns_input(ifa *a);
void nd6_dad_na_input(ifa *a);
void nd6_dad_delete(ifa *a);
// Whether DAD runs for the address (its record exists).
bool nd6_dad_find(const ifa *a);
// Restarts DAD of the family's tentative addresses.
void nd6_if_change(iff *f);
extern in6_ether_iff *nd_family_list;

// ----- ND options (RFC 4861 4.6)

enum : uint8_t {
	ND_OPT_SOURCE_LINKADDR = 1,
	ND_OPT_TARGET_LINKADDR = 2,
	ND_OPT_PREFIX_INFORMATION = 3,
	ND_OPT_REDIRECTED_HEADER = 4,
	ND_OPT_MTU = 5,
	ND_OPT_MAX = 8,
};
struct nd_opts {
	const uint8_t *opt[ND_OPT_MAX + 1];	// first option of each type
	const uint8_t *search;
	const uint8_t *last;			// one past the end
	int done;
	const uint8_t *pi_end;			// the last prefix-information option
};
void nd6_option_init(const uint8_t *opt, int len, nd_opts *nd);
const uint8_t *nd6_option(nd_opts *nd);
// 0, or -1 for an invalid option (counted).
int nd6_options(nd_opts *nd);

// ----- router advertisements (RFC 4861 4.2)

struct nd_ra_wire {
	uint8_t type, code;
	uint8_t cksum[2];
	uint8_t curhoplimit;	// 0: unspecified
	uint8_t flags;
	uint8_t lifetime[2];	// s
	uint8_t reachable[4];	// ms, 0: unspecified
	uint8_t retrans[4];	// ms, 0: unspecified
};
static_assert(sizeof(nd_ra_wire) == 16);
static_assert(offsetof(nd_ra_wire, curhoplimit) == 4);
static_assert(offsetof(nd_ra_wire, reachable) == 8);
static_assert(offsetof(nd_ra_wire, retrans) == 12);

// The fields of an advertisement's fixed part where they lie, big-endian.
class nd_ra_view {
public:
	explicit nd_ra_view(const uint8_t *p) : p_(p) {}
	uint8_t curhoplimit() const { return p_[offsetof(nd_ra_wire, curhoplimit)]; }
	uint32_t reachable() const { return be32_get(p_ + offsetof(nd_ra_wire, reachable)); }
	uint32_t retrans() const { return be32_get(p_ + offsetof(nd_ra_wire, retrans)); }

private:
	const uint8_t *p_;
};

// What an advertisement the family received may change of it. A router
// takes nothing (RFC 4861 6.2.7: another router's parameters are only
// compared with its own); a host takes the specified values within
// bounds: a reachable time and a retransmission interval up to
// ND6_MAX_REACHABLE, a hop limit from ND6_CHLIM up, since a lower one
// would let any neighbour keep our packets from getting far (1 dies at
// the next hop).
void nd6_ra_adopt(in6_ether_iff *e, nd_ra_view ra);

// ----- neighbour messages

void nd6_ns_input(mbuf *m, int off, int icmp6len);
void nd6_na_input(iff *f, mbuf *m, int off, int icmp6len);
void nd6_rs_input(mbuf *m, int off, int icmp6len);
void nd6_ra_input(mbuf *m, int off, int icmp6len);
void nd6_ns_output(iff *f, rnh *nh, const uint8_t *dst, const uint8_t *target, int dad);
void nd6_na_output(iff *f, const uint8_t *dst, const uint8_t *target, uint8_t flags,
    int tlladdr, const uint8_t *sdl);
// The link sockaddr (76 bytes) that names mac for an advertisement, in
// out; null for a null mac.
const uint8_t *nd6_mac_sdl(const uint8_t *mac, uint8_t out[76]);
// The family's own link address (six bytes), or null.
const uint8_t *nd6_lladdr(iff *f);
// ff02::1:ffXX:XXXX of an address.
void nd6_solicited_node(const uint8_t *addr, uint8_t out[16]);

} // namespace kernel
