#pragma once
// The class-of-service questions the routing socket asks the forwarding
// engines, and their answers, across the two layers that stand side by
// side: each installs its half here at start-up. A half that is not
// installed gives the answer of a system without it.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pfestat_req;

struct cos_engine_ops {
	// Asks every engine for its CoS capability; the smallest arrives
	// later through cos_capabilities_answer with the same token. 0, or
	// the error of building or sending the question.
	int (*get_capabilities)(uint32_t token);
	// The read-back questions (a drop profile as installed, the
	// scheduler policy installed for a device), each a statistics
	// request of the serving request's flags and relay id, asked of the
	// engines and then of the line-card chassis, awaited and destroyed
	// by the asker:
	// A request, or null without memory.
	pfestat_req *(*policy_req_create)(uint16_t cflags, uint16_t relay_id);
	pfestat_req *(*red_req_create)(uint16_t cflags, uint16_t relay_id);
	// The question to the engines holding the device (ENOENT for a
	// device absent or not present) and to the line-card chassis, which
	// are relayed the routing-socket request raw as written (EINVAL
	// without it). 0 or the error of the question.
	int (*policy_to_pfe)(pfestat_req *req, uint16_t ifd_index);
	int (*policy_to_lcc)(pfestat_req *req, uint16_t ifd_index, const mbuf *raw);
	// The same for a drop profile (op 4 get, 5 the next after it).
	int (*red_to_pfe)(pfestat_req *req, uint16_t profile, int op);
	int (*red_to_lcc)(pfestat_req *req, const mbuf *raw);
	// 0 once every engine asked has answered, EWOULDBLOCK for a request
	// that does not wait (the table then owns it), ETIMEDOUT.
	int (*wait)(pfestat_req *req);
	// The answer kept, null when none: for a drop profile the lowest
	// (its 16-byte head in host order, then the entries), for a policy
	// the last one with queues, as sent (the big-endian definition).
	const uint8_t *(*saved)(pfestat_req *req, uint32_t *len);
	// Releases the request and its kept answer.
	void (*destroy)(pfestat_req *req);
	// Refreshes the fabric queue statistics cache (net/cos/cos_fqstats.h)
	// from the engines, for a request of those flags and relay id (flag
	// bit 1, a relayed request, forces its own question); the decoded
	// request (the routing socket's in-memory type-33 message) is relayed
	// to the line-card chassis' routing engines. 0 once every engine
	// asked has answered, EWOULDBLOCK for a request that does not wait,
	// ETIMEDOUT, or the error of the question.
	int (*fqstats_refresh)(uint16_t cflags, uint16_t relay_id, void *decoded);
};
extern const cos_engine_ops *cos_engines;		// the engines' peer layer's
extern void (*cos_capabilities_answer)(uint32_t token, uint32_t value);	// the routing socket's

} // namespace kernel
