#pragma once
// Statistics requests relayed to the line-card chassis' routing engines.

#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct mbuf;
struct pfe_peer;
struct rt;

// The forwarded routing-socket requests: route statistics as 9/20, next-hop
// statistics as 6/38 (NH STATS), with the master's request id and kind 3 (relayed) in
// the two 16-bit words at these offsets.
constexpr uint16_t RT_IPC_RE_PREFIX_STATS = 20;
constexpr uint32_t RE_PREFIX_STATS_ID_OFF = 42;
constexpr uint32_t RE_NH_STATS_ID_OFF = 64;
constexpr uint16_t RE_STATS_RELAYED_KIND = 3;
// The close a chassis sends when its part of a relayed request is done:
// {u16 relay id, u16 reserved, u32 the request's type}, host order.
constexpr uint16_t RE_MSG_STATS_CLOSE = 7;

// Relays msg, the routing-socket request being served, to the chassis
// that take it and have the route (or to the peers of mask), and expects
// one close from each; nothing without such a chassis. EINVAL when there
// is no request or it is not one buffer, ENOMEM, or the sending's error.
[[nodiscard]] int rt_re_prefix_get_stats(rtps *rq, rt *r, const mbuf *msg);
[[nodiscard]] int rt_re_nh_get_stats(pfestat_req *req, uint64_t mask, const mbuf *msg);
// A close: the waiting request takes it as that peer's answer; ENOENT
// when none waits.
int re_msg_pfestat_close_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen);

} // namespace kernel
