#pragma once
// Down-map probes to the forwarding engines (NHDB subtype 39) and their
// pending list.

#include "sys/callout.h"
#include "sys/queue.h"
#include "sys/types.h"

namespace kernel {

struct pfe_peer;

// A pending probe (M_PFEIPC, zeroed).
struct pfe_dwn_map_req {
	uint32_t id;
	uint32_t cookie;	// the request's, echoed in the response
	void *rtcb;		// the asking routing socket
	pfe_peer *peer;		// the engine probed directly, or null
	pfe_peer *lcc;		// the chassis' routing engine it went through, or null
	callout timo;
	tailq_entry<pfe_dwn_map_req> link;
};
using pfe_dwn_map_req_head = tailq_head<pfe_dwn_map_req, &pfe_dwn_map_req::link>;

extern pfe_dwn_map_req_head pfe_dwn_map_req_list;
extern uint32_t pfe_dwn_next_request_id;
extern uint32_t pfe_dwn_map_reply_timeout;	// seconds

// The body of the routing-socket request (size bytes, host order) to an
// engine of this chassis: EHOSTUNREACH (not open), EBUSY (a probe is
// pending there), EINVAL (the probe's values past the body), EOPNOTSUPP
// (the engine takes no probes), ENOMEM, or the send's error; no record
// stays behind an error.
[[nodiscard]] int pfe_dwn_map_request(pfe_peer *peer, const uint8_t *body, uint32_t size,
    uint32_t cookie, void *rtcb);
// The whole request to a line-card chassis' routing engine (type 12).
[[nodiscard]] int pfe_dwn_map_lcc_request(pfe_peer *peer, const uint8_t *msg, uint32_t size,
    uint32_t cookie, void *rtcb);
// An answer (IPC 6/39, network order, len bytes; status the header's
// error byte).
void pfe_dwn_map_process_pfe_rsp(pfe_peer *peer, uint8_t *reply, uint32_t len, int status);
void pfe_dwn_map_reply_timo(void *id);
void pfe_dwn_map_pfe_down(pfe_peer *peer);
void pfe_dwn_map_delete_pending_req(void *rtcb);
// The routing socket's probe: the engine by its TNP address, the request
// as the routing socket holds it (msglen bytes).
[[nodiscard]] int pfe_dwn_map_probe(uint32_t tnpaddr, const uint8_t *msg, uint32_t msglen,
    void *requester);

} // namespace kernel
