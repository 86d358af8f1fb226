#pragma once
// What every statistics kind shares: making its request record and
// sending one question to the engines holding the object, recording the
// replies it expects. Internal to the statistics files.

#include "netpfe/if/if_pfe.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// A request of a kind whose record is Req: 22 when size is below it, 12
// when the table is full or memory short.
template <typename Req>
int
if_pfestat_create(pfestat_req **out, size_t size, const pfestat_hooks *hooks, Req **rq)
{
	*out = nullptr;
	if (size < sizeof(Req))
		return EINVAL;
	// Requests are made here for this chassis' own readers; relayed ones
	// come with their own description.
	pfestat_info info = {};
	info.type = IPC_MSG_TYPE_IFM;
	pfestat_req *req = pfestat_req_create(size, &info, hooks);
	if (req == nullptr) {
		kern_log(LOG_ERR, "%s: pfestat table out of ids\n", "if_pfestat_req_alloc");
		return ENOMEM;
	}
	*rq = reinterpret_cast<Req *>(req);
	*out = req;
	return 0;
}

// How a question reaches its engines: every engine holding the object,
// or (the MAC questions) the engines bound to the key's slot, with or
// without a reply to wait for.
enum class if_pfestat_road : uint8_t { MULTI, SLOT_SYNC, SLOT_SYNC_NO_REPLY };

// Sends one statistics message of subtype and size to the engines of key
// and class mask that hold the object (its ifstate record; d, when given,
// lets each listener drop itself) and records one reply per engine asked
// with the uniquifier. fill writes the zeroed payload. *sent (when given)
// gets the engines asked.
template <typename Fill>
int
if_pfestat_send(uint16_t subtype, uint32_t size, uint16_t key, uint8_t class_mask,
    void *ifstate, ifd *d, uint32_t uniquifier, pfestat_req *req, Fill fill,
    uint64_t *sent = nullptr, if_pfestat_road road = if_pfestat_road::MULTI)
{
	bool slot_sync = road != if_pfestat_road::MULTI;
	uint64_t mask = 0;
	if (int e = slot_sync ?
	    peer_get_slot_sync_send_ifs_mask(IPC_MSG_TYPE_IFM, subtype, key, class_mask, &mask,
	    ifstate) :
	    peer_get_multi_stats_ifs_mask(IPC_MSG_TYPE_IFM, subtype, key, class_mask, &mask,
	    ifstate))
		return e;
	if (d != nullptr) {
		uint32_t w[2] = {uint32_t(mask), uint32_t(mask >> 32)};
		peer_update_mask_need_send_ifd_ipc(w, d);
		mask = uint64_t(w[1]) << 32 | w[0];
	}
	if (sent != nullptr)
		*sent = mask;
	if (mask == 0)
		return 0;
	auto *p = static_cast<uint8_t *>(slot_sync ?
	    peer_build_ipc_slot_multi_msg(IPC_MSG_TYPE_IFM, subtype, size, key, &mask) :
	    peer_build_ipc_stats_msg(IPC_MSG_TYPE_IFM, subtype, size, key, &mask));
	if (p == nullptr)
		return ENOMEM;
	memset(p, 0, ipc_round4(size));
	fill(p);
	uint32_t lo = uint32_t(mask), hi = uint32_t(mask >> 32);
	if (int e = peer_send_multi(lo, hi, p))
		return e;
	if (int e = peer_flush_multi(lo, hi))
		return e;
	if (road == if_pfestat_road::SLOT_SYNC_NO_REPLY)
		return 0;
	return pfestat_req_expect(req, IPC_MSG_TYPE_IFM, subtype, uniquifier, mask);
}

} // namespace kernel
