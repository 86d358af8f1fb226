// Fuzz target for the per-VC statistics replies the engines send about
// the units of "at-" devices. Byte 0 picks the port (bit 0: a first- or
// second-generation card) and the unit (bit 1: one whose circuits keep
// counters of their own, or a point-to-point one), bit 2 names a request
// waiting for the reply, bit 3 the unit's own circuit in the reply's VC
// number; the rest is the reply's payload. A reply too short for the
// queues its flags announce is refused; one accepted for the circuit
// leaves the circuit's counters as the reply gave them. With bit 4 the
// rest is instead a unit queue statistics reply (subtype 127) for the
// unit of a DSL port whose units keep queue arrays (bit 2 again naming a
// waiting request): one that announces more queues than the device's, or
// is shorter than its queues, is refused and stores nothing. With bit 5
// the rest is a circuit request a backup takes from its master (flags,
// item count, then the items) for a second-generation circuit: it names
// the circuit and is taken whatever its items hold. With bit 6 the rest
// is a path statistics reply (subtype 116) about the second-generation
// port, whose path 1 exists (bit 2 naming a waiting path request): one
// shorter than the reply is refused and leaves the path's counters as
// they were; one its request takes leaves them as the reply gave them.

#include "fuzz_once.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine_reply_fuzz.h"
#include "ge_fuzz_world.h"
#include "../host/netwan/atm_unit_rq.h"

#include "net/if_vc.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netwan/atm/atm_var.h"
#include "netwan/atmpfe/if_pfe_atm.h"
#include "sys/endian.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/stats/if_pfe_counters.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_caps.h"
#include "netrtsock/rtsock_ifvc.h"
#include "netwan/atm/atm_vcinfo.h"
#include "netwan/atm/atm_vp.h"

using namespace gefuzz;

namespace {

ifd *ports[2];
ifl *units[2][2];
ifd *dsl;
ifl *dsl_unit;
constexpr uint16_t DSL_QUEUES = 8;

void
boot()
{
	boot_interfaces();
	if (if_pfe_atm_attach() != 0)
		abort();
	ports[0] = make_port("at-0/0/0", ATM_PT_OC12, 1, if_pfe_atm_ifd_add, 0);
	ports[1] = make_port("at-0/1/0", ATM_PT_OC3, 2, if_pfe_atm_ifd_add, 549);
	// The first-generation card opens circuits only on its configured VPIs.
	atm_pfe_area *a = if_pfe_atm_area(ports[0]);
	(void)if_pfe_atm_reset_vpitable(ports[0], a);
	if (if_pfe_atm_add_vpi(ports[0], a, 1, 64) != 0)
		abort();
	for (int g = 0; g < 2; g++)
		for (int p2p = 0; p2p < 2; p2p++) {
			atmtest::unit_rq rq(uint32_t(1 + p2p), p2p ? ATM_IFL_P2P : 0, ATMU_SNAP);
			rq.addr(1, uint16_t(40 + p2p));
			ifd *d = ports[g];
			if (d->ifd_m.iflconfig(d, nullptr, 1, &rq.msg, &units[g][p2p]) != 0)
				abort();
		}
	// The second-generation port's path 1, for the path replies.
	ifvp_rq path = {0, nullptr, nullptr};
	ifvp *vp = nullptr;
	uint8_t result = 0;
	int e = -1;
	(void)ports[1]->ifd_m.vpinfo(ports[1], &vp, 0, &path, 1, 1, &result, &e, 0);
	if (e != 0 || vp == nullptr)
		abort();
	// A DSL port on a platform that keeps unit queue statistics.
	vlx_product_type = 16;
	dsl = make_port("at-0/2/0", ATM_PT_ADSL, 3, if_pfe_atm_ifd_add, 1550);
	dsl->ifd_linkflags |= 0x0010;
	dsl->ifd_nqueues = DSL_QUEUES;
	atmtest::unit_rq rq(5, ATM_IFL_P2P, ATMU_SNAP);
	rq.addr(1, 50);
	if (dsl->ifd_m.iflconfig(dsl, nullptr, 1, &rq.msg, &dsl_unit) != 0 ||
	    if_pfe_ext(dsl_unit) == nullptr || if_pfe_ext(dsl_unit)->pe_qstats == nullptr)
		abort();
}

// A queue reply: refused when it announces more queues than the device
// has or is short of its queues, and then the unit's array unchanged.
void
queue_reply(const uint8_t *data, size_t size)
{
	const size_t body = size - 1;
	std::vector<uint8_t> m = engine_msg(IF_MSG_IFL_QUEUE_STATS, data + 1, body);
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	pfestat_req *req = nullptr;
	if ((data[0] & 4) && body >= 224) {
		if (ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, dsl_unit) != 0 ||
		    pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_IFL_QUEUE_STATS,
		        dsl_unit->ifl_index, 1) != 0)
			abort();
		be16_put(p + 12, req->id);
		be16_put(p + 14, 0);
	}
	if_pfe_qarray *a = if_pfe_ext(dsl_unit)->pe_qstats->qs_egress;
	std::vector<uint8_t> before(reinterpret_cast<uint8_t *>(a->qa_q),
	    reinterpret_cast<uint8_t *>(a->qa_q) + sizeof(if_pfe_q_counters) * DSL_QUEUES);
	const uint32_t count = body >= 24 ? be16_get(p + 22) : 0;
	const uint32_t first = body >= 24 ? be16_get(p + 20) : 0;
	const int e = if_pfe_driver_iflstat_ipc(dsl, dsl_unit, m.data(), 0);
	const bool bad = body < 224 || count > DSL_QUEUES ||
	    body < 224 + size_t(IF_PFE_ATM_Q_BLOCK) * count;
	if (bad && e != EINVAL)
		abort();
	if ((bad || first + count > DSL_QUEUES) &&
	    memcmp(before.data(), a->qa_q, before.size()) != 0)
		abort();
	if (req != nullptr)
		pfestat_req_destroy(req);
}

// A path reply about the second-generation port: refused when short,
// the path's counters then unchanged; taken by its request, they are the
// reply's.
void
path_reply(const uint8_t *data, size_t size)
{
	ifd *d = ports[1];
	atmvp *vp = atmvp_get(d, 1);
	const size_t body = size - 1;
	std::vector<uint8_t> m = engine_msg(IF_MSG_IFVP_STATS, data + 1, body);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	pfestat_req *req = nullptr;
	if ((data[0] & 4) && body >= IF_MSG_IFVP_STATS_REPLY_LEN) {
		if (ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), 0, nullptr, d) != 0 ||
		    pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_IFVP_STATS, IFVP_REPLY_LAST, 1) != 0)
			abort();
		be16_put(p + IFVP_REPLY_ID, req->id);
		be16_put(p + IFVP_REPLY_ID + 2, 0);
	}
	uint8_t before[ATMVP_STATS_LEN] = {};
	if (vp->vp_stats != nullptr)
		memcpy(before, vp->vp_stats, sizeof before);
	const int e = if_pfe_stat_reply(h, 0, d, nullptr);
	if (body < IF_MSG_IFVP_STATS_REPLY_LEN) {
		if (e != EINVAL || (vp->vp_stats != nullptr &&
		    memcmp(before, vp->vp_stats, sizeof before) != 0))
			abort();
	} else if (e == 0 && req != nullptr && p[IFVP_REPLY_VPI] == 1) {
		ifvc_statblk b;
		if (vp->vp_stats == nullptr)
			abort();
		memcpy(&b, vp->vp_stats, sizeof b);
		if (b.c[0] != be64_get(p + 16) || b.c[2] != be64_get(p + 8) ||
		    b.c[1] != be64_get(p + 48) || b.c[3] != be64_get(p + 40) || (b.flags & 5) != 5)
			abort();
	}
	if (req != nullptr)
		pfestat_req_destroy(req);
}

} // namespace

// The master's circuit state on a backup, from a request's items.
void
master_request(const uint8_t *data, size_t size)
{
	if (size < 4)
		return;
	ifl *l = units[1][0];
	auto *n = reinterpret_cast<vpci_node *>(ifvc_findnext(l, nullptr));
	const uint16_t kept = n->vn_flags;
	rts_ifvc_rq rq = {uint16_t(data[1] | data[2] << 8), data[3], 1, data + 4,
	    uint32_t(size - 4)};
	const int32_t was = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = 1;
	uint32_t word = n->vn_vpci;
	const int e = atm_vcinfo(nullptr, 0, nullptr, l, &word, 2, &rq);
	vlx_cap_p->is_state_replica = was;
	if (e != 0)
		abort();
	n->vn_flags = kept;
}

FUZZ_TARGET(boot, 1, 2048)
{
	if (data[0] & 0x40) {
		path_reply(data, size);
		return;
	}
	if (data[0] & 0x20) {
		master_request(data, size);
		return;
	}
	if (data[0] & 0x10) {
		queue_reply(data, size);
		return;
	}
	const int g = data[0] & 1, p2p = (data[0] >> 1) & 1;
	ifd *d = ports[g];
	ifl *l = units[g][p2p];
	const size_t body = size - 1;
	std::vector<uint8_t> m = engine_msg(IF_MSG_ATM_VC_STATS, data + 1, body);
	uint8_t *p = m.data() + sizeof(ipc_msg_hdr);
	ifvc *vc = ifvc_findnext(l, nullptr);
	if (vc == nullptr)
		abort();
	if ((data[0] & 8) && body >= 6)
		be16_put(p + 4, uint16_t(vc->ifvc_num));
	pfestat_req *req = nullptr;
	if ((data[0] & 4) && body >= ATM_VC_STATS_REPLY_HEAD) {
		if (ifl_pfestat_req_alloc(&req, sizeof(ifl_pfestat_req_t), 0, nullptr, l) != 0 ||
		    pfestat_req_expect(req, IPC_MSG_TYPE_IFM, IF_MSG_ATM_VC_STATS, 0, 1) != 0)
			abort();
		be16_put(p + 160, req->id);
		be16_put(p + 162, 0);
	}
	const uint8_t flags = body > 6 ? p[6] : 0;
	const size_t need = ATM_VC_STATS_REPLY_HEAD + ((flags & ATM_VCS_QUEUES) ?
	    ATM_VC_STATS_REPLY_QUEUE * ((flags & ATM_VCS_EIGHT) ? 8 : 4) : 0);
	const int e = if_pfe_atm_iflstat_ipc(d, l, m.data(), 0);
	if (body < need && e != EINVAL)
		abort();
	// An accepted reply for the unit's own circuit is the circuit's now.
	if (e == 0 && req != nullptr && body >= need && be16_get(p + 4) == vc->ifvc_num) {
		auto *b = static_cast<const ifvc_statblk *>(vc->ifvc_stats[IFVC_PFE_CUR]);
		if (!p2p && (b == nullptr || b->c[0] != be64_get(p + 16) ||
		    b->c[3] != be64_get(p + 48) || (b->flags & 5) != 5))
			abort();
		if (p2p && vc->ifvc_stats[ATM_VC_XSTATS] != nullptr)
			abort();
	}
	if (req != nullptr)
		pfestat_req_destroy(req);
}
