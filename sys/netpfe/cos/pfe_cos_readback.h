#pragma once
// The class-of-service read-back questions: a device's scheduler policy
// and a drop profile as the engines installed them, asked of the engines
// and relayed to the line-card chassis, each a statistics request that
// keeps one answer until it is destroyed.

#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct mbuf;
struct pfe_peer;
struct pfestat_req;

// The requests, of the serving request's flags and relay id; null
// without memory.
pfestat_req *cos_policy_pfestat_req_create(uint16_t cflags, uint16_t relay_id);
pfestat_req *cos_red_drop_pfestat_req_create(uint16_t cflags, uint16_t relay_id);
// Destroy a request with its kept answer.
void cos_policy_pfestat_req_destroy(pfestat_req *req);
void cos_red_drop_pfestat_req_destroy(pfestat_req *req);
// The kept answer, null when none: the policy as the engine sent it
// (big-endian), the drop profile's head in host order and its entries.
const uint8_t *cos_policy_get_msg_from_pfestat(pfestat_req *req, uint32_t *len);
const uint8_t *cos_red_drop_get_msg_from_pfestat(pfestat_req *req, uint32_t *len);
// The questions to the engines (15/27 for the device's engines, 15/29
// for all): 0, ENOENT for an absent device, or the error of building,
// sending or expecting.
[[nodiscard]] int cos_msg_policy_req_to_pfe(pfestat_req *req, uint16_t ifd_index);
[[nodiscard]] int cos_msg_red_drop_req_to_pfe(pfestat_req *req, uint16_t profile, int op);
// The routing-socket request raw as written, relayed to the line-card
// chassis' routing engines (15/28 through the device's record, 15/30)
// with the request's id as relay id and the flags of a relayed
// non-blocking request; each chassis' close message (20/7) is awaited.
// 0 when no chassis takes it; EINVAL without a request or a raw one.
[[nodiscard]] int cos_msg_policy_req_to_lcc(pfestat_req *req, uint16_t ifd_index,
    const mbuf *raw);
[[nodiscard]] int cos_msg_red_drop_req_to_lcc(pfestat_req *req, const mbuf *raw);
// Keep an answer: a policy in place of the one kept; a drop profile
// only when lower than the one kept.
void cos_msg_policy_save_to_stream(pfestat_req *req, const uint8_t *answer, uint32_t len);
void cos_msg_red_drop_save_to_stream(pfestat_req *req, const uint8_t *answer, uint32_t len);
// The engines' answers (payload in network order): 0, EINVAL for one cut
// short, or the error of finding its request.
int cos_policy_reply(const pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t len);
int cos_red_reply(const pfe_peer *peer, const ipc_msg_hdr *h, const uint8_t *payload,
    uint32_t len);

} // namespace kernel
