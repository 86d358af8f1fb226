#pragma once
// Opaque queries to a device's engines (IPC type 30, subtypes 5 and 8):
// the query slots that tie a waiting routing-socket request to its
// statistics request and to the replies collected for it.

#include "ifjournal/ifs_async_opaque.h"
#include "netpfe/families/pfe_query.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ipc_msg_hdr;
struct pfe_peer;

constexpr int ASYNC_OPAQUE_QUERIES = int(PFE_QUERY_SLOTS);

// The query slots (by generation; the first query has generation 1):
// the statistics request and the replies so far in each.
using async_opaque_query = pfe_query;
extern pfe_query_table async_opaque_queries;
[[nodiscard]] int async_opaque_query_alloc(uint16_t *index, async_opaque_query **out);
async_opaque_query *async_opaque_query_lookup(uint16_t index, uint64_t gen);
void async_opaque_query_free(async_opaque_query *q);
// The last generation handed out; each slot taken adds one, so the first
// query after start has generation 1.
inline uint64_t
async_opaque_query_gen()
{
	return async_opaque_queries.gen;
}
// The statistics request of a waiting query (size bytes, at least the
// request and its slot's index and generation), tied to the slot: 0,
// EINVAL for a smaller size, ENOMEM.
struct pfestat_req;
[[nodiscard]] int query_pfestat_req_alloc(pfestat_req **out, uint32_t size, async_opaque_query *q,
    uint8_t subtype);
// Every slot free again and the generations from the start (host tests
// between cases).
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
