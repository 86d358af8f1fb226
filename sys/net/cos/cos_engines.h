#pragma once
// The class-of-service questions the routing socket asks the forwarding
// engines, and their answers, across the two layers that stand side by
// side: each installs its half here at start-up. A half that is not
// installed gives the answer of a system without it.

#include "sys/types.h"

namespace kernel {

struct cos_engine_ops {
	// Asks every engine for its CoS capability; the smallest arrives
	// later through cos_capabilities_answer with the same token. 0, or
	// the error of building or sending the question.
	int (*get_capabilities)(uint32_t token);
	// Asks the engines for a drop profile as installed (op 4 get, 5 the
	// next one after the number), as a statistics request of the
	// request's flags and relay id, and waits: 0 with the lowest answer in
	// *reply (its 16-byte head in host order, then the entries; from
	// malloc(M_TEMP), the caller frees), ENOENT when no engine has one,
	// EWOULDBLOCK for a requester that does not wait, or the error of
	// the question or the wait.
	int (*red_readback)(uint16_t profile, int op, uint16_t cflags, uint16_t relay_id,
	    uint8_t **reply, uint32_t *len);
	// Asks the engines for the scheduler policy installed for a device
	// and waits: 0 with the last answer with queues in *reply, as the
	// engines sent it (the big-endian policy definition; from
	// malloc(M_TEMP)), ENOENT for a device that is absent or when no
	// engine answered with one, EWOULDBLOCK, or the error.
	int (*policy_readback)(uint16_t ifd_index, uint16_t cflags, uint16_t relay_id,
	    uint8_t **reply, uint32_t *len);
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
