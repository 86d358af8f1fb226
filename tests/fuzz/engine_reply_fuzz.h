#pragma once
// What the targets of the engine's replies share: the interface-media
// message carrying the input's bytes, the question a statistics reply
// must answer, and the guard bytes around the records a reply may write.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"

namespace gefuzz {

using namespace kernel;

// Guard bytes after a record: how many, and what they hold until something
// writes past the record.
constexpr size_t GUARD_LEN = 32;
constexpr uint8_t GUARD_FILL = 0xa5;

// An interface-media message of subtype whose payload is the len bytes at
// payload and whose header states stated of them.
inline std::vector<uint8_t>
engine_msg(uint16_t subtype, const uint8_t *payload, size_t len, uint16_t stated)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + len);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = IPC_MSG_TYPE_IFM;
	h->subtype = subtype;
	h->length = stated;
	h->marker = IPC_MSG_MARKER;
	memcpy(m.data() + sizeof(ipc_msg_hdr), payload, len);
	return m;
}

// The same, stating all its payload.
inline std::vector<uint8_t>
engine_msg(uint16_t subtype, const uint8_t *payload, size_t len)
{
	return engine_msg(subtype, payload, len, uint16_t(len));
}

// The length the two bytes at p state, never more than the len bytes that
// came: the receive path's own bound.
inline uint16_t
stated_length(const uint8_t *p, size_t len)
{
	uint16_t stated;
	memcpy(&stated, p, 2);
	return stated > len ? uint16_t(len) : stated;
}

// A question of d for subtype that waits for listener 0; the reply m
// carries its id at id_at of its payload, so that it answers it.
inline pfestat_req *
expect_reply(ifd *d, uint16_t subtype, std::vector<uint8_t> &m, uint32_t id_at)
{
	pfestat_req *req = nullptr;
	if (ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d) != 0 ||
	    pfestat_req_expect(req, IPC_MSG_TYPE_IFM, subtype, 0, 1) != 0)
		abort();
	uint8_t *id = m.data() + sizeof(ipc_msg_hdr) + id_at;
	id[0] = uint8_t(req->id >> 8);
	id[1] = uint8_t(req->id);
	return req;
}

// Whether the n guard bytes at g still hold GUARD_FILL.
inline bool
intact(const uint8_t *g, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (g[i] != GUARD_FILL)
			return false;
	return true;
}

} // namespace gefuzz
