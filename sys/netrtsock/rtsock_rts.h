#pragma once
// Route statistics (plain message type 4): a daemon reads the traffic
// counters of one route, or of the next one in the table. Replies that the
// forwarding layer answers later come back through the builders the
// request's asker carries: rts_rtsm_reply for a route, rts_rnhsm_reply for
// next hops.

#include <cstddef>

#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;
struct rt;
struct rtb;
struct rtcb;
struct socket;

constexpr uint8_t RTS_RTS_TYPE = 4;
constexpr uint8_t RTS_RTS_VERSION = 91;
constexpr uint8_t RTS_RTS_TWO_BLOCK_PROTO = 27;	// forwarding protocol with two blocks

struct rts_rtsm {
	rts_msghdr hdr;		// rtm_aux: the statistics selector
	uint8_t zero;
	uint8_t pad;
	uint16_t table;
	uint8_t af;
	uint8_t rt_type;
	uint16_t dkind;
	uint16_t dsubkind;
	uint16_t plen;
	uint32_t ifindex;
	uint8_t stats_len;	// reply: 28 per block
	uint8_t extra_len;	// request; reply 0
	uint16_t mask;
	uint16_t req_flags;
	uint16_t pad2;
};
static_assert(sizeof(rts_rtsm) == 48);
static_assert(offsetof(rts_rtsm, table) == 26 && offsetof(rts_rtsm, af) == 28 &&
    offsetof(rts_rtsm, dkind) == 30 && offsetof(rts_rtsm, plen) == 34);
static_assert(offsetof(rts_rtsm, ifindex) == 36 && offsetof(rts_rtsm, stats_len) == 40 &&
    offsetof(rts_rtsm, mask) == 42 && offsetof(rts_rtsm, req_flags) == 44);

// One block of counters with the time they were read.
struct [[gnu::packed]] rts_rts_block {
	uint64_t first;
	uint64_t second;
	uint32_t sec;
	uint32_t usec;
	uint8_t two;		// 2
	uint8_t three;		// 3
	uint16_t zero;
};
static_assert(sizeof(rts_rts_block) == 28);

uint32_t rts_rtsmlen(const rt *r, int nblocks);
// Writes the reply into buf (rts_rtsmlen bytes); the bytes written.
uint32_t rts_rtsmput(int op, uint32_t seq, int family, uint8_t selector, const rt *r,
    const rts_rts_block *blocks, int nblocks, uint8_t *buf);
int rts_rtsmproc(void *message, mbuf **reply, rtcb *cb);

// A request the forwarding layer answers later.
struct rts_pfe_stats_req {
	socket *so;
	mbuf *msg;		// the request as received
	rt *route;
	uint64_t counters[2][2];
};
void rt_pfe_rts_reply(rt *r, rts_pfe_stats_req *rq);
// Route statistics the engines answered (counters[i]: block i's first and
// second): to so as the reply to msg, when so is still an open routing
// socket (the asker's rt_reply, ifs_peer_report.h).
void rts_rtsm_reply(socket *so, rt *r, mbuf *msg, const uint64_t counters[2][2]);
// Next-hop statistics the engines answered: to so under seq, when so is
// still an open routing socket (the asker's nh_reply, ifs_peer_report.h).
void rts_rnhsm_reply(socket *so, rnh *nh, const uint64_t sums[2], uint32_t seq);

} // namespace kernel
