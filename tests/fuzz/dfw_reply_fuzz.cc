// Fuzz target for the engines' answers to firewall questions (IPC type
// 11): a question of the subtype the first byte picks (bits 0-2) waits
// for two engines; the rest is a run of blocks, each a peer byte (which
// engine sends it), a 16-bit length and the block's payload, handed to the
// firewall message handler's block path. However the blocks come, the
// question ends with its chain released and no mbuf left behind.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/host_mbuf.h"
#include "net/dfw/dfw_store.h"
#include "netpfe/cos/pfe_dfw.h"
#include "netpfe/cos/pfe_dfw_stats.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

using namespace kernel;

namespace {

bool
origin(dfw_stat_origin *o)
{
	*o = {};
	o->type = 22;
	return true;
}

void
build_world()
{
	host_mbuf_boot();
	malloc_init(M_PFESTAT);
	pfestat_init();
	dfw_stat_origin_get = origin;
}

} // namespace

FUZZ_TARGET(build_world, 1, 200000)
{
	static const uint16_t subtypes[] = {DFW_PFE_LOG, DFW_PFE_COUNTERS, DFW_PFE_RTCLASS_SRC,
	    DFW_PFE_RTCLASS_DST, DFW_PFE_RTCLASS_TOTAL, DFW_PFE_PSA_COUNTERS, DFW_PFE_COUNTERS,
	    DFW_PFE_LOG};
	const u_int before = mbstat.m_mbufs;
	const uint16_t subtype = subtypes[data[0] & 7];
	pfestat_req *req = dfw_pfe_request_alloc(subtype);
	if (req == nullptr)
		abort();
	if (pfestat_req_expect(req, IPC_MSG_TYPE_DFW, subtype, 1, 0b11) != 0)
		abort();
	ipc_msg_hdr h{IPC_MSG_TYPE_DFW, subtype, 0, 0, 0};
	uint8_t buf[4096];
	for (size_t off = 1; off + 3 <= size;) {
		const uint32_t peer = data[off] & 3;
		uint32_t len = uint32_t(data[off + 1]) << 8 | data[off + 2];
		off += 3;
		if (len > size - off)
			len = uint32_t(size - off);
		if (len > sizeof buf)
			len = sizeof buf;
		memcpy(buf, data + off, len);
		off += len;
		// The request's own id, so that blocks reach it.
		if (len >= 2 && !(data[0] & 0x80))
			be16_put(buf, req->id);
		h.length = uint16_t(ipc_round4(len));
		(void)dfw_pfe_common_handler(&h, buf, len, peer);
	}
	pfestat_req_destroy(req);
	if (mbstat.m_mbufs != before)
		abort();	// an mbuf was left behind
}
