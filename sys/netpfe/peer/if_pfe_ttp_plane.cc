// Which engine (plane) takes a packet the routing engine sends, and the
// TTP settings that steer it.

#include "net/if_var.h"
#include "netpfe/if/if_pfe_platform.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

int ttp_outputmode, ttp_outputslot, ttp_protobug, ttp_l3_only_bug;
uint32_t ttp_outputmask, ttp_outputaddr;
uint32_t ttp_current_slot;

namespace {

constexpr uint32_t SYSCONF_CHG_TTP_MAP = 16;
constexpr uint32_t SYSCONF_CHG_OUTPUTMASK = 32;

void
sysconf_changed(uint32_t flags)
{
	if (rts_sysconf_ifstate_change_hook != nullptr)
		rts_sysconf_ifstate_change_hook(flags);
}

// The forwarding daemon of the slot's chassis: one per chassis in a
// cluster, else one for all.
uint32_t
hrmd_index(uint32_t slot)
{
	if (vlx_multichassis_state <= 0)
		return 0;
	uint32_t lcc = pfe_router_lcc_slots != 0 ? pfe_router_lcc_slots : 1;
	uint32_t per = pfe_router_fpc_slots / lcc;
	return slot / (per != 0 ? per : 1);
}

bool
online(uint32_t type, uint32_t index)
{
	pfe_peer *p = pfe_peer_lookup(type, index);
	return p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE;
}

// Engines of type 2, the default planes, by the output mode.
int
select_type2(uint32_t *addr)
{
	int error = ENOENT;
	switch (ttp_outputmode) {
	case 1:
		for (int i = 0; i < 4; i++) {
			ttp_current_slot = ttp_current_slot >= 3 ? 0 : ttp_current_slot + 1;
			if ((error = pfe_peer_active_get_addr(2, ttp_current_slot, addr)) == 0)
				return 0;
		}
		return error;
	case 2:
		if (pfe_peer_active_get_addr(2, uint32_t(ttp_outputslot), addr) == 0)
			return 0;
		[[fallthrough]];
	case 0: {
		int first = -1, best = -1;
		uint32_t a, first_addr = 0, best_addr = 0;
		for (uint32_t s = 0; s < 4; s++) {
			if ((error = pfe_peer_active_get_addr(2, s, &a)) != 0)
				continue;
			if (first < 0) {
				first = int(s);
				first_addr = a;
			}
			if (best < 0 && online(2, s)) {
				best = int(s);
				best_addr = a;
			}
		}
		if (best < 0) {
			best = first;
			best_addr = first_addr;
		}
		if (best < 0)
			return error;
		if (uint32_t(best) != ttp_current_slot) {
			kern_log(6, "if_pfe_ttp: changing TTP slot to %d (addr %u) from slot %d\n", best,
			    best_addr, int(ttp_current_slot));
			ttp_current_slot = uint32_t(best);
		}
		*addr = best_addr;
		return 0;
	}
	case 3:
		for (uint32_t s = 0; s < 2; s++)
			if ((ttp_outputmask & (1u << s)) != 0 &&
			    (error = pfe_peer_active_get_addr(2, s, addr)) == 0)
				return 0;
		return error;
	default:
		return ENOENT;
	}
}

} // namespace

uint32_t
pfe_peer_get_active_feb_slot(uint32_t slot)
{
	return slot < 6 ? current_ttp_map[slot] : 255;
}

int
if_pfe_ttp_select_plane(uint32_t slot, uint32_t *addr)
{
	if (peer_type_exists(1))
		return pfe_peer_active_get_addr(1, 0, addr);
	if (peer_type_exists(6) && pfe_peer_active_get_addr(6, slot, addr) == 0)
		return 0;
	if (peer_type_exists(17))
		return pfe_peer_active_get_addr(17, slot, addr);
	if (peer_type_exists(10))
		return pfe_peer_active_get_addr(10, hrmd_index(slot), addr);
	if (peer_type_exists(13)) {
		uint32_t feb = pfe_peer_get_active_feb_slot(slot);
		return feb > 5 ? ENOENT : pfe_peer_active_get_addr(14, feb, addr);
	}
	int remembered = 0;
	if (peer_type_exists(5)) {
		if ((remembered = pfe_peer_active_get_addr(5, slot, addr)) == 0)
			return 0;
	}
	if (peer_type_exists(12))
		return pfe_peer_active_get_addr(12, slot, addr);
	if (remembered != 0)
		return remembered;
	if (!peer_type_exists(2))
		return ENOENT;
	return select_type2(addr);
}

int
if_pfe_ttp_plane_holds_slot(const pfe_peer *peer, uint32_t slot)
{
	const uint32_t i = peer->pfe_index;
	switch (peer->pfe_type) {
	case 1:
		return i == 0;
	case 2:
		// The default planes share every slot by the output mode.
		return i < 4;
	case 5: case 6: case 17:
		return i == slot;
	case 10:
		return i == hrmd_index(slot);
	case 14:
		return i == pfe_peer_get_active_feb_slot(slot);
	default:
		return -1;
	}
}

void
if_pfe_ttp_map_get(uint8_t out[6])
{
	memcpy(out, current_ttp_map, 6);
}

void
if_pfe_ttp_map_set(const uint8_t in[6])
{
	memcpy(current_ttp_map, in, 6);
	sysconf_changed(SYSCONF_CHG_TTP_MAP);
}

uint32_t
if_pfe_ttp_outputmask_get()
{
	return ttp_outputmask;
}

void
if_pfe_ttp_outputmask_set(uint32_t mask)
{
	if (mask == ttp_outputmask)
		return;
	ttp_outputmask = mask;
	sysconf_changed(SYSCONF_CHG_OUTPUTMASK);
}

// ----- sysctls

namespace {

int
sysctl_ttp_outputmode(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int error = sysctl_handle_int(oidp, &ttp_outputmode, 0, req);
	if (error != 0 || ttp_outputmode < 0 || ttp_outputmode > 3)
		ttp_outputmode = 0;
	return error;
}

int
sysctl_ttp_outputslot(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int error = sysctl_handle_int(oidp, &ttp_outputslot, 0, req);
	if (ttp_outputslot < 0 || ttp_outputslot > 3)
		ttp_outputslot = 0;
	return error;
}

int
sysctl_ttp_outputmask(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = int(ttp_outputmask);
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error == 0 && req->newptr != nullptr) {
		ttp_outputmask = uint32_t(v);
		sysconf_changed(SYSCONF_CHG_OUTPUTMASK);
	}
	return error;
}

int
sysctl_ttp_outputaddr(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	int v = int(ttp_outputaddr);
	int error = sysctl_handle_int(oidp, &v, 0, req);
	if (error == 0 && req->newptr != nullptr)
		ttp_outputaddr = uint32_t(v);
	return error;
}

int
sctl_pfe_ttp_map(sysctl_oid *oidp, void *, int, sysctl_req *req)
{
	uint8_t map[6];
	memcpy(map, current_ttp_map, 6);
	int error = sysctl_handle_opaque(oidp, map, 6, req);
	if (error == 0 && req->newptr != nullptr)
		if_pfe_ttp_map_set(map);
	return error;
}

} // namespace

SYSCTL_DECL(_net_tnp_ttp);
SYSCTL_DECL(_net_pfe);
SYSCTL_PROC(_net_tnp_ttp, OID_AUTO, outputmode, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_ttp_outputmode, "I", "engine choice: 0 online, 1 round robin, 2 slot, 3 mask");
SYSCTL_PROC(_net_tnp_ttp, OID_AUTO, outputslot, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    sysctl_ttp_outputslot, "I", "slot of output mode 2");
SYSCTL_PROC(_net_tnp_ttp, OID_AUTO, outputmask, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    sysctl_ttp_outputmask, "IU", "slots of output mode 3");
SYSCTL_PROC(_net_tnp_ttp, OID_AUTO, outputaddr, CTLTYPE_UINT | CTLFLAG_RW, nullptr, 0,
    sysctl_ttp_outputaddr, "IU", "TNP address when no engine can be chosen");
SYSCTL_INT(_net_tnp_ttp, OID_AUTO, protobug, CTLFLAG_RW, &ttp_protobug, 0,
    "IPv4 protocol whose received packets are logged");
SYSCTL_INT(_net_tnp_ttp, OID_AUTO, l3_only_bug, CTLFLAG_RW, &ttp_l3_only_bug, 0,
    "log every layer-3 header sent");
SYSCTL_PROC(_net_pfe, OID_AUTO, ttp_map, CTLTYPE_OPAQUE | CTLFLAG_RW, nullptr, 0,
    sctl_pfe_ttp_map, "S", "active FEB of each slot");
SYSCTL_OPAQUE(_net_pfe, OID_AUTO, ttp_stats, CTLFLAG_RD, if_pfe_ttp_stats,
    sizeof(if_pfe_ttp_stats), "S", "TTP counters");

} // namespace kernel
