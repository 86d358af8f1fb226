#pragma once
// Host routes cloned for connected control blocks. Each clone carries an
// in_rmx record (its route data) that counts the blocks using it; a clone
// outlives its last user by rmx_expire_time seconds on the time-out list,
// so that a socket connecting again finds it. Everything runs under the
// network stack's Giant lock; the lists and counts rely on it.

#include "net/route/route.h"
#include "sys/malloc.h"
#include "sys/queue.h"
#include "sys/callout.h"
#include "sys/types.h"

namespace kernel {

struct inpcb;
struct rnh;

MALLOC_DECLARE(M_METRICS);

constexpr uint16_t RMX_KIND_PCB = 1;

// What connections to the clone's destination learnt, left for the next
// one: MTU, pipe sizes, slow-start threshold, RTT and its variance
// (microseconds) and the MSS last used. A lock bit fixes its value.
struct in_rmx_metrics {
	uint32_t rmx_locks;
	uint32_t rmx_mtu;
	uint32_t rmx_recvpipe;
	uint32_t rmx_sendpipe;
	uint32_t rmx_ssthresh;
	uint32_t rmx_rtt;
	uint32_t rmx_rttvar;
	uint16_t rmx_mss;
	uint16_t rmx_pad;
};
enum : uint32_t {
	RTV_MTU = 0x1,
	RTV_RPIPE = 0x8,
	RTV_SPIPE = 0x10,
	RTV_SSTHRESH = 0x20,
	RTV_RTT = 0x40,
	RTV_RTTVAR = 0x80,
};

struct in_rmx {
	rt *rmx_rt;		// cleared by the route layer when it frees the route
	int (*rmx_change)(rtb *t, int op, rt *clone, rnh *nh);
	uint16_t rmx_kind;	// RMX_KIND_PCB
	uint16_t rmx_subtype;	// 0
	tailq_entry<in_rmx> rmx_link;	// in rmx_livelist or rmx_timolist
	inpcb *rmx_pcbs;	// the users, linked through inp_rtlist
	inpcb **rmx_pcblast;
	int32_t rmx_refcnt;	// users on rmx_pcbs
	uint32_t rmx_expire;	// uptime seconds; 0 while live
	uint32_t rmx_af;	// the table's family
	in_rmx_metrics rmx_metrics;
};
// The record is the route's data: it starts as every route data does.
static_assert(offsetof(in_rmx, rmx_change) == offsetof(rtdata, rtd_change));
static_assert(offsetof(in_rmx, rmx_kind) == offsetof(rtdata, rtd_kind));
static_assert(offsetof(in_rmx, rmx_subtype) == offsetof(rtdata, rtd_subtype));

// The metrics of a route that is a block's clone, else null.
inline in_rmx_metrics *
in_rt_metrics(rt *r)
{
	if (r == nullptr || r->rt_data == nullptr || r->rt_data->rtd_kind != RMX_KIND_PCB)
		return nullptr;
	return &reinterpret_cast<in_rmx *>(r->rt_data)->rmx_metrics;
}

using in_rmx_list = tailq_head<in_rmx, &in_rmx::rmx_link>;
extern in_rmx_list rmx_livelist;	// in use, in insertion order
extern in_rmx_list rmx_timolist;	// idle, in order of expiry
extern int rmx_expire_time;		// seconds an idle clone is kept

// The clone the block uses for dst (4 bytes in an IPv4 table, 16 in an
// IPv6 one), found or made, with the block added to its users; null when
// none can be had. The caller stores it in inp_rt.
rt *in_rtlookup(inpcb *inp, const uint8_t *dst, rtb *t);
// The block stops using its clone and inp_rt is cleared; a clone left
// without users is deleted when now is set, else it waits on the
// time-out list.
void in_rtfree(inpcb *inp, int now);
// IPv4 start-up: the first sweep, which re-arms itself.
void in_rmx_init();
extern callout in_rttimo_callout;
// The periodic sweep of expired clones; re-arms itself.
void in_rttimo(void *arg = nullptr);
// Deletes now the public clones waiting on the time-out list.
void in_cleanup_rttimo_list();
// The change operation of every clone record: 1 when it handled the
// change (the proposed next hop is not installed), else 0.
int tcp_clone_change(rtb *t, int op, rt *r, rnh *nh);

} // namespace kernel
