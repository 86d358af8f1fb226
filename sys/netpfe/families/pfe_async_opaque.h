#pragma once
// Opaque queries to a device's engines (IPC type 30, subtypes 5 and 8):
// the query slots that tie a waiting routing-socket request to its
// statistics request and to the replies collected for it.

#include "ifjournal/ifs_async_opaque.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ipc_msg_hdr;
struct pfe_peer;
struct pfestat_req;

constexpr int ASYNC_OPAQUE_QUERIES = 32;

struct async_opaque_query {
	uint64_t gen;
	pfestat_req *req;
	async_opaque_replies replies;
	uint16_t index;
	uint8_t inuse;
};

extern uint64_t async_opaque_query_gen;

[[nodiscard]] int async_opaque_query_alloc(uint16_t *index, async_opaque_query **out);
async_opaque_query *async_opaque_query_lookup(uint16_t index, uint64_t gen);
void async_opaque_query_free(async_opaque_query *q);
// Every slot free again (host tests between cases).
void async_opaque_queries_reset();

// The routing socket's question (see pfe_async_opaque_ops).
[[nodiscard]] int async_opaque_query_proc(uint8_t subtype, ifd *d, int op, uint32_t seq,
    bool wait, uint8_t *block, uint32_t block_len, async_opaque_replies *out);
// Installs the routing socket's way to the engines (start-up).
void pfe_async_opaque_install(void *);
// One engine's answer: 0, or 2 when its query is gone.
int async_opaque_pfe_msg_reply_handler(pfe_peer *peer, const ipc_msg_hdr *h,
    const uint8_t *payload, uint32_t len);

} // namespace kernel
