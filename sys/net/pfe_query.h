#pragma once
// What the routing socket asks the forwarding-engine peers about
// themselves: one peer's information block and one of its statistics
// blocks. The peer layer installs the entries; the routing socket builds
// the replies from what they return.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;

// The peer information block: index and type, the life-cycle words, the
// announced interests, the IPC counters, the ifstate counters, the proxy
// counters, the management state and the send-buffer figure.
inline constexpr uint32_t PFEINFO_BLOCK_LEN = 48684;
inline constexpr int PFESTATS_ENTRY_DATA = 320;

struct pfestats_reply_entry {
	uint16_t peer_index;
	uint8_t peer_type;
	uint8_t data[PFESTATS_ENTRY_DATA];
	uint8_t pad;
};
static_assert(sizeof(pfestats_reply_entry) == 324);

// The reply block of one statistics query (M_PFESTAT): its header, then
// one entry per answer.
struct pfestats_context {
	uint32_t seq;
	uint16_t peer_index;
	uint16_t peer_type;
	uint16_t data_len;
	uint8_t stats_type;
	uint8_t op;
	uint8_t who;
	uint8_t used;
	uint8_t reserved[2];
	uint8_t *data;		// the chosen answer's data
};
static_assert(sizeof(pfestats_context) == 20);
static_assert(offsetof(pfestats_context, stats_type) == 10);
static_assert(offsetof(pfestats_context, data) == 16);
inline pfestats_reply_entry *
pfestats_entries(pfestats_context *r)
{
	return reinterpret_cast<pfestats_reply_entry *>(r + 1);
}

// The request a statistics query serves: its flags and relay id, the
// asking socket and the request as written (relayed whole to line-card
// chassis).
struct pfestats_origin {
	uint16_t cflags;
	uint16_t relay_id;
	socket *so;
	mbuf *raw;
};

struct pfe_query_ops {
	// Op 4 the peer (type, index), op 5 the next one: its block
	// (PFEINFO_BLOCK_LEN bytes) filled. ENOENT without one.
	int (*info)(int op, uint32_t type, uint32_t index, uint8_t *block);
	// One statistics block; the reply block (the caller hands it to
	// release) on success; EWOULDBLOCK when it comes later.
	int (*stats)(int op, uint32_t seq, uint8_t who, uint8_t stats_type, uint32_t index,
	    uint32_t type, const pfestats_origin *origin, pfestats_context **out);
	// Releases a reply block the statistics query handed over.
	void (*release)(pfestats_context *reply);
	// A down-map probe: the routing-socket request (msglen bytes, flat)
	// to the engine at tnpaddr, for the asking socket's control block.
	// 0 when sent (the response comes later), EHOSTUNREACH (65) when no
	// engine has the address, or the error of the send.
	int (*dwn_map)(uint32_t tnpaddr, const uint8_t *msg, uint32_t msglen, void *requester);
	// The asking socket goes: its probes are dropped without a response.
	void (*dwn_map_forget)(void *requester);
	// The asking socket goes: its statistics questions still pending
	// are answered to nobody.
	void (*stats_forget)(socket *so);
};
extern const pfe_query_ops *pfe_queries;

// The routing socket's response to a down-map probe: the request's
// cookie, the asking socket, the status (an error number) and the
// engine's answer in host order (u16 count N, u16 length L, N u32
// next-hop indexes, L bytes), or none.
extern void (*pfe_dwn_map_respond)(uint32_t cookie, void *requester, int status,
    const uint8_t *answer, uint32_t len);

// The routing socket's delivery of a late statistics answer to the socket
// that asked; the reply block is the callee's.
extern void (*pfestats_deliver)(socket *so, pfestats_context *reply);

} // namespace kernel
