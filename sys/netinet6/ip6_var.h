#pragma once
// IPv6 layer state shared by its parts: the statistics record, the
// settings of net.inet6.ip6, the receive queues with their rations and
// the flow key built for each received packet. The layer runs under
// Giant: the counters are plain words that rely on it; only the queues'
// links take their mutexes.

#include "net/netisr.h"
#include "sys/time.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rtb;
struct iff;
struct protosw;
struct domain;
struct itable32;
struct intr_event;

// IPv6 statistics, exported whole as net.inet6.ip6.stats in host order.
// Words that nothing raises keep their place.
struct ip6stat {
	uint64_t ip6s_total;		// 0x000 received
	uint64_t ip6s_tooshort;		// 0x008 shorter than header and payload
	uint64_t ip6s_toosmall;		// 0x010 leading bytes not made contiguous
	uint64_t ip6s_fragments;	// 0x018 fragments received
	uint64_t ip6s_fragdropped;	// 0x020 fragments dropped
	uint64_t ip6s_fragtimeout;	// 0x028 fragments timed out
	uint64_t ip6s_fragoverflow;	// 0x030 dropped by the packet limit on expiry
	uint64_t ip6s_forward;		// 0x038
	uint64_t ip6s_cantforward;	// 0x040 could not be forwarded
	uint64_t ip6s_redirectsent;	// 0x048
	uint64_t ip6s_delivered;	// 0x050 delivered to an upper layer
	uint64_t ip6s_localout;		// 0x058 locally generated
	uint64_t ip6s_odropped;		// 0x060 output dropped, no buffers
	uint64_t ip6s_reassembled;	// 0x068
	uint64_t ip6s_fragmented;	// 0x070
	uint64_t ip6s_ofragments;	// 0x078 output fragments
	uint64_t ip6s_cantfrag;		// 0x080
	uint64_t ip6s_badoptions;	// 0x088
	uint64_t ip6s_noroute;		// 0x090 no family, no route, foreign link-local
	uint64_t ip6s_badvers;		// 0x098
	uint64_t ip6s_rawout;		// 0x0a0
	uint64_t ip6s_badscope;		// 0x0a8
	uint64_t ip6s_notmember;	// 0x0b0
	uint64_t ip6s_nxthist[256];	// 0x0b8 by the header's next header
	uint64_t ip6s_exthdrtoolong;	// 0x8b8 extension header not contiguous
	uint64_t ip6s_unused8c0;	// 0x8c0
	uint64_t ip6s_toomanyhdr;	// 0x8c8 past the nest limit
	uint64_t ip6s_sources_none;	// 0x8d0 no source could be chosen
	uint64_t ip6s_sources_sameif[16];	// 0x8d8 by scope
	uint64_t ip6s_sources_otherif[16];	// 0x958
	uint64_t ip6s_sources_samescope[16];	// 0x9d8
	uint64_t ip6s_sources_otherscope[16];	// 0xa58
	uint64_t ip6s_sources_deprecated[16];	// 0xad8
	uint64_t ip6s_unusedb58[18];		// 0xb58
	uint32_t ip6s_multirtdrops;	// 0xbe8 multi-route output without a route
	uint32_t ip6s_nhdeleted;	// 0xbec resolved next hop gone
	uint32_t ip6s_optdropped;	// 0xbf0 over the option ration
	uint32_t ip6s_srcroutefail;	// 0xbf4 transport source-route check failed
	uint32_t ip6s_noproto;		// 0xbf8 no protocol took the packet
	uint32_t ip6s_notready;		// 0xbfc to an address tentative or duplicated
	uint32_t ip6s_firsthold;	// 0xc00 first use of a hold next hop
};
static_assert(sizeof(ip6stat) == 3076);
static_assert(offsetof(ip6stat, ip6s_noroute) == 0x090);
static_assert(offsetof(ip6stat, ip6s_badscope) == 0x0a8);
static_assert(offsetof(ip6stat, ip6s_nxthist) == 0x0b8);
static_assert(offsetof(ip6stat, ip6s_exthdrtoolong) == 0x8b8);
static_assert(offsetof(ip6stat, ip6s_toomanyhdr) == 0x8c8);
static_assert(offsetof(ip6stat, ip6s_sources_sameif) == 0x8d8);
static_assert(offsetof(ip6stat, ip6s_sources_deprecated) == 0xad8);
static_assert(offsetof(ip6stat, ip6s_multirtdrops) == 0xbe8);
static_assert(offsetof(ip6stat, ip6s_optdropped) == 0xbf0);
static_assert(offsetof(ip6stat, ip6s_noproto) == 0xbf8);
static_assert(offsetof(ip6stat, ip6s_notready) == 0xbfc);
static_assert(offsetof(ip6stat, ip6s_firsthold) == 0xc00);
extern struct ip6stat ip6stat;

// net.inet6.ip6 and net.inet6.icmp6 settings (the neighbour and ICMPv6
// ones are read by those parts when they land).
extern int ip6_forwarding, ip6_sendredirects, ip6_defhlim, ip6_maxfragpackets,
    ip6_accept_rtadv, ip6_keepfaith, ip6_log_interval, ip6_hdrnestlimit, ip6_dad_count,
    ip6_auto_flowlabel, ip6_defmcasthlim, ip6_gif_hlim, ip6_use_deprecated, ip6_rr_prune,
    ip6_v6only, ip6_unsolicited_na, ip6_rthdr0_allowed;
extern int icmp6_rediraccept, icmp6_redirtimeout, nd6_prune, nd6_delay, nd6_umaxtries,
    nd6_mmaxtries, nd6_useloopback, icmp6_nodeinfo, nd6_maxnudhint, nd6_debug;
extern int ip6_hlim_zero_reject;

// Packet flag of a packet the router looped back to itself.
constexpr int32_t M_LOOP6 = 0x20;
// Packet flag of a packet sent to a multicast destination.
constexpr int32_t M_MCAST6 = 0x0100;

// The IPv6 flow key the route lookup and the filters read: the
// destination at 12 (plus the table's key offset), the unit at 8.
struct ip6_flow_key {
	uint8_t ifk_zero0;
	uint8_t ifk_class;		// receiving family's filter group
	uint8_t ifk_zero2[2];
	uint8_t ifk_len[2];		// payload length + 40
	uint8_t ifk_zero6[2];
	uint8_t ifk_ifl[4];		// receiving unit; all ones without a family
	uint8_t ifk_dst[16];
	uint8_t ifk_src[16];
	uint8_t ifk_nxt;
	uint8_t ifk_transport[4];	// ports, or ICMPv6 type and code
	uint8_t ifk_unused49;
	uint8_t ifk_flow[2];		// header bytes 2 and 3
	uint8_t ifk_tcpflags;
};
static_assert(sizeof(ip6_flow_key) == 53);
static_assert(offsetof(ip6_flow_key, ifk_len) == 4 && offsetof(ip6_flow_key, ifk_ifl) == 8);
static_assert(offsetof(ip6_flow_key, ifk_dst) == 12 && offsetof(ip6_flow_key, ifk_src) == 28);
static_assert(offsetof(ip6_flow_key, ifk_nxt) == 44);
static_assert(offsetof(ip6_flow_key, ifk_transport) == 45);
static_assert(offsetof(ip6_flow_key, ifk_flow) == 50);
static_assert(offsetof(ip6_flow_key, ifk_tcpflags) == 52);

// The receive queues. A queued packet carries its next hop's index in the
// second packet-header word and holds one reference on that next hop
// (mismatch packets hold none).
extern ifqueue ip6intr_Q, ip6_optionsQ, ip6mismatch_Q;
extern int ip6_max_intr_pkts, ipv6_option_rate, ipv6_mismatch_rate;
struct ip6_ration {
	timeval last_ration_time;
	int ration;
};
extern ip6_ration ip6opt_ration, ip6mismatch_ration;
// The threads' cookies, null until they run.
extern void *ip6opt_ih, *ip6mismatch_ih;
// The option queue's runs: bounded in time, the rest the net daemon's.
extern netisr_swi ip6opt_swi;

// Sets the queue limits and mutexes (start-up and host tests).
void ip6_queues_init();
// Which queue a received packet of this first next header goes to.
ifqueue *ip6_classify_queue(uint8_t nxt);
// Queues a resolved packet, taking one reference on its next hop, and
// schedules the queue's worker. The packet is gone.
void ip6_inqueue_put(ifqueue *q, mbuf *m, rnh *nh);
// The same, telling a full queue: 0, or 55 with the packet released.
[[nodiscard]] int ip6_inqueue_try(ifqueue *q, mbuf *m, rnh *nh);

// Receive entry of media, tunnel, MPLS and forwarding-engine inputs;
// takes the packet.
void ip6_recv_input(mbuf *m);
// The route-and-queue step: finds the packet's next hop in table t (the
// receiving family's when null; alone when named), writes its index in
// the packet. Results: IP6_RESOLVED (*out set), IP6_RESOLVE_DROP (the
// caller frees), IP6_RESOLVE_MISMATCH (the packet went to the mismatch
// queue, or was dropped there when it was full).
enum ip6_resolve_result { IP6_RESOLVED, IP6_RESOLVE_DROP, IP6_RESOLVE_MISMATCH };
ip6_resolve_result ip6_resolve_nh(mbuf *m, rtb *named, rnh **out);
void ip6_build_flow_key(ip6_flow_key *k, const iff *f, mbuf *m);
// The key's upper-layer part: the protocol nxt and the ports, ICMPv6
// type and code or TCP flags of the header at off (none when off < 0).
void ip6_flow_key_upper(ip6_flow_key *k, mbuf *m, uint8_t nxt, int off);
// The receiving unit's IPv6 family and its route table (or null).
iff *ip6_recv_family(const mbuf *m);
rtb *ip6_recv_table(const iff *f);

// Consumers: the netisr 3 handler, and the bodies of "ip6opt" and
// "ip6mismatch".
void ip6intr(mbuf *m);
void swi_ip6opt(void *arg);
void swi_ip6mismatch(void *arg);

// Start-up: row 0 of inet6sw; and the tables, made with IPv4's at the
// interface stage of start-up.
void ip6_init();
void ip6_rtable_init();
// Fills ip6_protox from the IPv6 domain's rows (part of ip6_init).
void ip6_protox_init();
extern protosw inet6sw[12];
extern domain inet6domain;
extern uint8_t ip6_protox[256];
extern itable32 *in6_mtable;

// Upper-layer input of the header walk: (packet, offset of the header,
// its protocol) -> the next header to go on with, or one of these.
enum : int { IP6_INPUT_TAKEN = 257, IP6_INPUT_DROPPED = 258, IP6_INPUT_KEPT = 259 };
using ip6_proto_input_t = int (*)(mbuf **mp, int *offp, int proto);
// inet6sw's rows' IPv6 inputs (the switch's own input slot has IPv4's
// form), by row.
extern const ip6_proto_input_t ip6_protoinput[12];

} // namespace kernel
