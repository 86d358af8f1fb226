// Fuzz target for a circuit request's info area, as the routing socket
// hands it to the circuit layer: the input's first byte chooses the
// operation (bits 0-2), the card generation (bit 3), master or backup
// (bit 4) and the unit (the high bits); the second byte the master's
// circuit flags; the rest is the info area, in a buffer of exactly its
// size. Whatever it holds, the request must take its entry away again
// before it returns and leave the circuit in its unit's tree.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "atm_fuzz_world.h"

#include "net/if_gen.h"
#include "net/if_vc.h"
#include "net/net_request.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netwan/atm/atm_vcinfo.h"
#include "vlx/vlx_caps.h"

using namespace atmfuzz;

namespace {

int
no_stats(ifl *, int, ifvc *, uint8_t)
{
	return 0;
}

void
boot()
{
	(void)world_boot();
	for (atm_world_dev &w : D) {
		w.dev.ifd_m.vcinfo = atm_vcinfo;
		w.dev.ifd_m.vcstats = no_stats;
	}
}

} // namespace

FUZZ_TARGET(boot, 2, 4096)
{
	const int op = 1 + (data[0] & 7);
	atm_world_dev &w = D[(data[0] >> 3) & 1];
	const int i = (data[0] >> 5) % (NUNITS - 1);
	ifl &l = w.units[i];
	vpci_node *n = w.vc[i];
	std::vector<uint8_t> area(data + 2, data + size);
	const if_info info = {area.empty() ? nullptr : area.data(), uint16_t(area.size()),
	    IFINFO_TLVS};
	uint8_t type = RTS_IFVC_TYPE, flags = 0;
	void *slot = nullptr;
	const net_request req = {nullptr, nullptr, nullptr, false, &type, &flags, &slot};
	const rts_ifvc_rq rq = {uint16_t(data[1] & (VN_CLOSED | VN_COOKIE_OK)), 0, 0, nullptr, 0};
	const int32_t was = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = (data[0] & 0x10) ? 1 : 0;
	ifvc *vc = nullptr;
	(void)ifvc_request(op, l.ifl_index, 0, 0, nullptr, 0, n->vn_vpci, 0, &rq, &vc, &req, &info);
	vlx_cap_p->is_state_replica = was;
	if (net_req_addi(&req) != nullptr || net_req_has_addi(&req))
		abort();
	if (ifvc_find(&l, n->vn_vc.ifvc_num) != &n->vn_vc)
		abort();
	run_queues();
}
