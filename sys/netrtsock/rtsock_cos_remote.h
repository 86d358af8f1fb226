#pragma once
// Chassis scheduler policies and the engines' own drop profiles, read
// back from the forwarding engines (and the line-card chassis) for a
// get or get-next of the routing socket.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pfestat_req;

// Ask, wait and reply: 0 with the reply in the slot, EWOULDBLOCK when
// the requester does not wait (the question goes on without it), or the
// error after which the caller answers from the kernel's store.
[[nodiscard]] int rts_cos_policy_get_from_remote(int32_t ifd_index, uint32_t seq, uint8_t op,
    mbuf **reply);
[[nodiscard]] int rts_cos_red_drop_get_from_remote(uint16_t profile, uint32_t seq, uint8_t op,
    mbuf **reply);
// The wait and the reply of a question asked; the request stays the
// caller's.
[[nodiscard]] int rts_cos_policy_req_wait_and_reply(pfestat_req *req, int32_t ifd_index,
    uint32_t seq, uint8_t op, mbuf **reply);
[[nodiscard]] int rts_cos_red_drop_req_wait_and_reply(pfestat_req *req, uint16_t profile,
    uint32_t seq, uint8_t op, mbuf **reply);
// The type-35 reply of an engine's policy (big-endian, as sent): its
// queues, no adaptive shapers, policy and shaper ids zero, every
// queue's byte 54 set. 0, ENOENT without an answer, ENOMEM.
[[nodiscard]] int cos_msg_policy_format_mput(const uint8_t *answer, uint32_t len,
    int32_t ifd_index, uint32_t seq, uint8_t op, mbuf **reply);
// The type-36 reply of a drop profile kept (head in host order, then
// its entries). 0, ENOENT without an answer, ENOBUFS.
[[nodiscard]] int cos_msg_red_drop_format_mput(const uint8_t *answer, uint32_t len,
    uint16_t profile, uint32_t seq, uint8_t op, mbuf **reply);

} // namespace kernel
