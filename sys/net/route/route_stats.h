#pragma once
// Route statistics for the routing socket and the per-family statistics
// functions the forwarding-engine layer registers.

#include "net/route/route.h"
#include "sys/types.h"

namespace kernel {

struct rt;
struct rtb;
struct mbuf;

// The reply record of a route-statistics request.
struct rt_stats_reply {
	uint64_t rsr_bytes;
	uint64_t rsr_packets;
	uint64_t rsr_reserved;
	uint8_t rsr_valid;	// 1 when the counters were filled
	uint8_t rsr_kind;	// 3: local counters
	uint16_t rsr_pad;
};
static_assert(sizeof(rt_stats_reply) == 28);
static_assert(offsetof(rt_stats_reply, rsr_packets) == 8);
static_assert(offsetof(rt_stats_reply, rsr_valid) == 24);
static_assert(offsetof(rt_stats_reply, rsr_kind) == 25);

// Asks the forwarding engines for a route's counters: 0 when the answer
// follows asynchronously, else an error number. req: the request served
// (net/net_request.h; null, the kernel acting); asker: where the late
// reply goes (ifjournal/ifs_peer_report.h), which the core only hands on.
struct net_request;
struct rts_asker;
using rt_table_stats_fn = int (*)(const net_request *req, const rts_asker *asker, rtb *t,
    rt *r, int dkind, int dsubtype, rt_stats_reply *rec);
extern rt_table_stats_fn rt_table_stats[RT_NAF];
void rt_table_register_stats(int af, rt_table_stats_fn fn);

// Result: 0 with the record filled, -1 when the reply follows later,
// or an error number. Kinds: 1 local, 2 forwarding engines, 3 both.
// req and asker: the request served and where the engines' late reply
// goes, handed to the family's function.
[[nodiscard]] int rt_getstats(const net_request *req, const rts_asker *asker, rtb *t, int op, int kind,
    uint16_t plen, const uint8_t *prefix, uint8_t type, uint32_t ifindex, uint16_t dkind,
    uint16_t dsubtype, rt **out, rt_stats_reply *rec);

// 2 IPv4, 28 IPv6, 7 ISO, 0 other; the chain is only read.
[[nodiscard]] int get_l3_proto(const mbuf *m, int off, int len, int *proto);

// Packets sent on the first member of a list next hop, per protocol.
struct rt_first_nh_counters {
	uint32_t ipv4, ipv6, mpls;
};
extern rt_first_nh_counters rt_first_nh_stats;
void rt_update_used_first_nh_stats(int proto);

} // namespace kernel
