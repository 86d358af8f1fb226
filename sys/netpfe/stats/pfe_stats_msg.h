#pragma once
// Statistics replies of the forwarding engines (PFE-manager subtypes 4, 6,
// 8 and 16): each answer is relayed to the master chassis when the question
// came from there, turned to host order, stored in the reply block of the
// peer statistics query that asked, and booked with the statistics request
// table. When every answer is in, the one of the lowest peer type and index
// is chosen and kept in that peer's record for later cached queries.

#include "net/pfe_query.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/types.h"

namespace kernel {

struct ipc_msg_hdr;
struct pfe_peer;
struct socket;

// Statistics types of the peer statistics query.
enum : uint8_t {
	PFESTATS_TRAFFIC = 1,
	PFESTATS_IPOPT = 2,
	PFESTATS_ICMP = 3,
	PFESTATS_ICMP6 = 4,
};
// The routing-socket message type of the peer statistics query.
inline constexpr uint16_t RTM_TYPE_PFESTATS = 25;
// The reply block and its entries: net/pfe_query.h.

// A peer statistics request: the table's request, the asking socket (null
// for a relayed question) and the reply block it owns until handed over.
struct pfestats_req {
	pfestat_req base;
	socket *so;
	pfestats_context *reply;
};

// Entries a reply block holds: one per line-card chassis, at least one.
// This platform has no line-card chassis.
inline constexpr int pfestats_reply_slots() { return 1; }
// The data length and the request subtype of a statistics type; false
// for a type that is not one.
bool pfestats_type_info(uint8_t stats_type, uint16_t *data_len, uint16_t *req_subtype);

// A reply block for a statistics type (header zeroed), or null.
pfestats_context *pfestats_reply_alloc(uint8_t stats_type);
// Creates the request for the routing-socket query that `info` describes
// (its subtype becomes the statistics type); the request owns `reply`.
// Null when the table has no room.
pfestats_req *pfestats_request_alloc(const pfestat_info *info, uint8_t stats_type,
    pfestats_context *reply, socket *so);
pfestats_req *pfestats_request_lookup(uint16_t id);
void pfestats_request_postprocess(pfestat_req *req, void *arg);
void pfestats_request_destroy(pfestat_req *req, void *arg);

// The handler of reply subtypes 4, 6, 8 and 16: the header in host
// order, the payload as it came (big-endian). A payload shorter than its
// subtype's block is booked as an answer but not stored.
[[nodiscard]] int pfe_stats_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr,
    const uint8_t *payload, uint32_t plen);
// Relays a reply that answers a question of the master chassis, with this
// peer's index and type in its peer fields; the message is left as it was.
void pfestats_msg_relay_private(uint8_t *id_field, uint8_t *peer_field, uint32_t peer_idx,
    uint8_t *type_field, uint8_t peer_type, ipc_msg_hdr *msg);

} // namespace kernel
