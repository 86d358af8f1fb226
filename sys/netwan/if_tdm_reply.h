#pragma once
// What the time-division media's statistics rounds share: the 12-byte
// get-info question, the waiting request a reply names, and the length
// check before any of its bytes are read.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/systm.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct pfestat_req;

// Puts a get-info question of the subtype (device index, request id) to
// the engines serving the device, into req: 0 (nothing sent for a device
// not present) or the send's error. fn names it in the trace.
[[nodiscard]] int if_tdm_get_info(ifd *d, uint16_t subtype, const char *fn, pfestat_req *req);

// The request whose id (big-endian, at id; the relay identifier follows)
// the reply names, when it still waits for this engine; else null, with
// "<fn>: Could not get req for id=..." traced.
pfestat_req *if_tdm_reply_request(ifd *d, ipc_msg_hdr *msg, uint8_t *id, uint32_t index,
    const char *fn);
// Whether the reply holds need payload bytes; a shorter one is counted
// and logged.
bool if_tdm_reply_long_enough(const ipc_msg_hdr *msg, uint32_t need);
void if_tdm_reply_trace(const ifd *d, const char *what);

// A big-endian reply field stored in host order at an unaligned place.
inline void
tdm_store32(uint8_t *to, const uint8_t *from)
{
	const uint32_t v = be32_get(from);
	memcpy(to, &v, 4);
}
inline void
tdm_store64(uint8_t *to, const uint8_t *from)
{
	const uint64_t v = be64_get(from);
	memcpy(to, &v, 8);
}

// A get-info reply of need bytes whose request id follows the device
// index: the waiting request found, the payload stored (unless the
// request only relays), the reply handed to the request. Replies too
// short or matching no request change nothing.
template <class Store>
void
if_tdm_info_reply(ifd *d, ipc_msg_hdr *msg, uint32_t index, uint32_t need, const char *fn,
    const char *what, Store store)
{
	if (!if_tdm_reply_long_enough(msg, need))
		return;
	auto *p = reinterpret_cast<uint8_t *>(msg + 1);
	pfestat_req *req = if_tdm_reply_request(d, msg, p + 4, index, fn);
	if (req == nullptr)
		return;
	if_tdm_reply_trace(d, what);
	if (!(req->cflags & PFESTAT_CF_RELAY))
		store(static_cast<const uint8_t *>(p));
	(void)pfestat_req_receive(req, 0, msg, index);
}

} // namespace kernel
