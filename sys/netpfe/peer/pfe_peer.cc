// Peer records: the type registry, the listener and type tables, the
// lookups and accessors, and the announced message interests.

#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/commit/pfe_commit_request.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/peer/pfe_proxy.h"
#include "sys/endian.h"
#include "sys/malloc.h"
#include "sys/errno.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "netkvr/kvr_kkcm.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_ore.h"

namespace kernel {

const char *const pfe_class_strings[4] = {"PFE", "RE", "PIC", "Invalid"};
const char *const pfe_mgmt_state_strings[8] = {"Init", "Opening", "Resync", "Online",
	"Closed", "Reopening", "Valid", "Invalid"};

const char *
pfe_peer_close_reason_string(uint32_t reason)
{
	static const char *const names[] = {"none", "transition to slave", "open timeout",
		"reconnect timeout", "pseudo peer close", "socket error", "master RE peer",
		"no global master", "connection already exists", "hard restart", "unknown"};
	return reason < 11 ? names[reason] : names[10];
}

int if_pfe_max_listeners = 16;
peertype_info_t peertype_info[PFE_PEER_TYPES];
pfe_peer *pfe_listeners[PFE_LISTENERS];
pfe_peer **pfe_peers[PFE_PEER_TYPES];
pfe_peer *slave_peer;
uint32_t pfe_router_fpc_slots = 16;
uint32_t pfe_router_lcc_slots = 1;

// This routing engine's mastership and upgrade state, as the platform
// code reports them.
int pfe_re_is_master = 1;
int pfe_failover_state;

MALLOC_DEFINE(M_PFEPEER, "pfepeer", "forwarding-engine peer records");

pfe_peer *
pfe_peer_alloc(uint32_t pclass, uint32_t type, uint32_t index)
{
	auto *p = static_cast<pfe_peer *>(malloc(sizeof(pfe_peer), M_PFEPEER, M_NOWAIT | M_ZERO));
	if (p == nullptr)
		return nullptr;
	p->pfe_class = pclass;
	p->pfe_type = type;
	p->pfe_index = index;
	p->pfe_slot = 255;
	p->pfe_mgmt_state = PFE_STATE_INIT;
	callout_init(&p->pfe_timo, 0);
	callout_init(&p->pfe_flush_timo, 0);
	callout_init(&p->pfe_periodic_ack_timo, 0);
	return p;
}

void
pfe_peer_free(pfe_peer *peer)
{
	peer_batch_free(peer);
	callout_drain(&peer->pfe_flush_timo);
	callout_drain(&peer->pfe_timo);
	callout_drain(&peer->pfe_periodic_ack_timo);
	free(peer, M_PFEPEER);
}

int
peertype_register(uint32_t type, int (*init)(pfe_peer *), peertype_attr *attr)
{
	if (type >= PFE_PEER_TYPES) {
		kern_log(LOG_ERR, "%s: Invalid PEERTYPE %d\n", "peertype_register", int(type));
		return -1;
	}
	peertype_info[type] = {init, attr};
	return int(type);
}

int
peertype_unregister(uint32_t type)
{
	if (type >= PFE_PEER_TYPES) {
		kern_log(LOG_ERR, "%s: Invalid PEERTYPE %d\n", "peertype_unregister", int(type));
		return -1;
	}
	peertype_info[type] = {};
	return int(type);
}

int
peertype_init(pfe_peer *peer)
{
	uint32_t type = peer->pfe_type;
	if (type >= PFE_PEER_TYPES || peertype_info[type].init == nullptr) {
		printf("peertype init couldnt find %d\n", int(type));
		return ENOENT;
	}
	int error = peertype_info[type].init(peer);
	kern_log(LOG_DEBUG, "peertype %d initialized\n", int(type));
	return error;
}

uint32_t
pfe_type_max_index(uint32_t type)
{
	if (type >= PFE_PEER_TYPES || peertype_info[type].attributes == nullptr)
		return 0;
	return peertype_info[type].attributes->max_index & 0xff;
}

uint32_t
peertype_is_capab(uint32_t type, uint32_t bits)
{
	if (type >= PFE_PEER_TYPES || peertype_info[type].attributes == nullptr)
		return 0;
	return peertype_info[type].attributes->capab & 0xff & bits;
}

pfe_peer *
pfe_peer_lookup(uint32_t type, uint32_t index)
{
	type &= 0xffff;
	index &= 0xffff;
	if (type >= PFE_PEER_TYPES || pfe_peers[type] == nullptr ||
	    index >= pfe_type_max_index(type))
		return nullptr;
	return pfe_peers[type][index];
}

pfe_peer *
pfe_index_to_peer(uint32_t i)
{
	return i < PFE_LISTENERS ? pfe_listeners[i] : nullptr;
}

pfe_peer *
pfe_listener_index_to_peer(uint32_t i)
{
	return pfe_index_to_peer(i);
}

uint32_t
pfe_listener_index_to_type(uint32_t i)
{
	pfe_peer *p = pfe_index_to_peer(i);
	return p != nullptr ? p->pfe_type : 0;
}

uint32_t
pfe_listener_index_to_peer_index(uint32_t i)
{
	pfe_peer *p = pfe_index_to_peer(i);
	return p != nullptr ? p->pfe_index : 0;
}

uint32_t
peer_index(const pfe_peer *peer)
{
	if (peer == nullptr || peer->pfe_listener_slot == nullptr)
		return PFE_LISTENERS;
	return uint32_t(peer->pfe_listener_slot - pfe_listeners);
}

uint32_t peer_type(const pfe_peer *peer) { return peer->pfe_type; }
uint32_t pfe_peer_type(const pfe_peer *peer) { return peer->pfe_type; }
uint32_t peer_class(const pfe_peer *peer) { return peer->pfe_class; }
rts_ifstate_client *peer_ifs_client(const pfe_peer *peer) { return peer->pfe_ifs_client; }
uint32_t peer_get_generation(const pfe_peer *peer) { return peer->pfe_generation; }

bool
peer_type_exists(uint32_t type)
{
	return type < PFE_PEER_TYPES && pfe_peers[type] != nullptr;
}

bool
if_pfe_state_active(const pfe_peer *peer)
{
	return peer != nullptr && peer->pfe_so != nullptr &&
	    (peer->pfe_mgmt_state == PFE_STATE_RESYNC || peer->pfe_mgmt_state == PFE_STATE_ONLINE);
}

bool
if_pfe_state_open(const pfe_peer *peer)
{
	return peer != nullptr && peer->pfe_so != nullptr &&
	    peer->pfe_mgmt_state == PFE_STATE_ONLINE;
}

bool
if_pfe_state_ttp_ready(const pfe_peer *peer)
{
	if (peer == nullptr)
		return false;
	switch (peer->pfe_mgmt_state) {
	case PFE_STATE_RESYNC:
	case PFE_STATE_ONLINE:
	case PFE_STATE_REOPENING:
	case PFE_STATE_VALID:
		return true;
	case PFE_STATE_OPENING:
		return pfe_re_is_master && sysctl_issu_state >= 4 && sysctl_issu_state <= 11 &&
		    pfe_failover_state != 1 && pfe_failover_state != 3;
	default:
		return false;
	}
}

bool
peer_receives_ifl(const pfe_peer *peer)
{
	const uint8_t *r = peer->pfe_rcv_info_eff.rcv_if_stypes;
	return r[23] != 0 || r[24] != 0 || r[31] != 0;
}

uint32_t
pfe_peer_count_nexthop_interests()
{
	uint32_t n = 0;
	for (int i = 0; i < if_pfe_max_listeners && i < PFE_LISTENERS; i++)
		if (pfe_listeners[i] != nullptr && (pfe_listeners[i]->pfe_ifs_interests & (1ull << 6)))
			n++;
	return n;
}

pfe_peer *get_slave_peer() { return slave_peer; }
bool peer_is_slave(const pfe_peer *peer) { return peer != nullptr && peer == slave_peer; }
bool slave_peer_compressed_ack() { return slave_peer != nullptr && slave_peer->pfe_compressed_ack; }
void
clear_slave_peer()
{
	slave_peer = nullptr;
	vlx_set_slave_peers(0);
	if (kvr_slave_alive_callback != nullptr)
		kvr_slave_alive_callback(0);
}

int
pfe_peer_index_to_start_time(uint32_t i, timeval *tv)
{
	pfe_peer *p = pfe_index_to_peer(i);
	if (p == nullptr || p->pfe_attach_state != 1)
		return ENOENT;
	*tv = p->pfe_start_time;
	return 0;
}

namespace {

pfe_peer *
peer_by_tnpaddr(uint32_t addr)
{
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_tnpaddr == addr)
			return p;
	return nullptr;
}

uint32_t
fpc_per_lcc()
{
	uint32_t lcc = pfe_router_lcc_slots != 0 ? pfe_router_lcc_slots : 1;
	uint32_t n = pfe_router_fpc_slots / lcc;
	return n != 0 ? n : 1;
}

} // namespace

extern uint32_t tnp_chassis_id;

pfe_peer *
pfe_peer_get_remote_peer(uint32_t addr, int *local)
{
	uint32_t chassis = (addr >> 24) & 0x3f;
	if (chassis == tnp_chassis_id) {
		*local = 1;
		return peer_by_tnpaddr(addr);
	}
	*local = 0;
	return peer_by_tnpaddr((addr & 0x3f000000u) | 1);
}

int
pfe_peer_active_get_addr(uint32_t type, uint32_t index, uint32_t *addr)
{
	if (type == 12) {
		uint32_t per = fpc_per_lcc();
		uint32_t c = index / per;
		pfe_peer *lcc = pfe_peer_lookup(12, c);
		if (lcc != nullptr && if_pfe_state_ttp_ready(lcc)) {
			*addr = ((c + 1) << 24) | ((index % per + 16) & 0x3f);
			return 0;
		}
	}
	pfe_peer *p = pfe_peer_lookup(type, index);
	if (p == nullptr || !if_pfe_state_ttp_ready(p))
		return ENOENT;
	*addr = p->pfe_tnpaddr;
	return 0;
}

pfe_peer *
peer_type_slot_to_peer(uint32_t type, uint32_t slot)
{
	for (pfe_peer *p : pfe_listeners) {
		if (p == nullptr || p->pfe_type != type)
			continue;
		if (type == 12) {
			if (p->pfe_index == slot / fpc_per_lcc())
				return p;
		} else if (p->pfe_class == PFE_PEER_CLASS_PIC) {
			if (p->pfe_index == slot)
				return p;
		} else if (p->pfe_slot == slot) {
			return p;
		}
	}
	return nullptr;
}

void
pfe_listener_init()
{
	for (pfe_peer *&p : pfe_listeners)
		p = nullptr;
}

void
pfe_peer_init()
{
	for (pfe_peer **&a : pfe_peers)
		a = nullptr;
	// From now on the ifstate queue asks the peers about the backup's peer,
	// and the routing socket hands them what its requests queued.
	rts_ifstate_peers = &peer_ifstate_peerops;
	static const peer_request_ops request_ops = {peer_update_synchronous, peer_re_process,
	    rts_commit_proposal_request, if_pfe_reset};
	peer_request_hooks = &request_ops;
}

pfe_peer **
pfe_listener_find_by_type(uint32_t type, uint32_t index)
{
	for (pfe_peer *&p : pfe_listeners)
		if (p != nullptr && p->pfe_type == type && p->pfe_index == index)
			return &p;
	return nullptr;
}

pfe_peer **
pfe_listener_find_by_address(uint32_t addr)
{
	// A card may hold a closed record beside its live one (it connected
	// again while the old connection still looked live): the live one
	// is the card's.
	pfe_peer **closed = nullptr;
	for (pfe_peer *&p : pfe_listeners) {
		if (p == nullptr || p->pfe_tnpaddr != addr)
			continue;
		if (p->pfe_mgmt_state != PFE_STATE_CLOSED)
			return &p;
		if (closed == nullptr)
			closed = &p;
	}
	return closed;
}

pfe_peer **
pfe_listener_alloc_beside(uint32_t addr, const pfe_peer *live)
{
	for (int i = if_pfe_max_listeners; i < PFE_LISTENERS; i++) {
		pfe_peer *p = pfe_listeners[i];
		if (p != nullptr && p != live && p->pfe_tnpaddr == addr && !p->pfe_by_type &&
		    p->pfe_mgmt_state == PFE_STATE_CLOSED)
			return &pfe_listeners[i];
	}
	for (int i = if_pfe_max_listeners; i < PFE_LISTENERS; i++)
		if (pfe_listeners[i] == nullptr)
			return &pfe_listeners[i];
	return nullptr;
}

pfe_peer **
pfe_listener_alloc(uint32_t type, uint32_t index, uint32_t addr, bool by_type)
{
	if (by_type) {
		if (pfe_peer **s = pfe_listener_find_by_type(type, index))
			return s;
		for (int i = 0; i < if_pfe_max_listeners && i < PFE_LISTENERS; i++)
			if (pfe_listeners[i] == nullptr)
				return &pfe_listeners[i];
		return nullptr;
	}
	if (pfe_peer **s = pfe_listener_find_by_address(addr))
		return s;
	for (int i = if_pfe_max_listeners; i < PFE_LISTENERS; i++)
		if (pfe_listeners[i] == nullptr)
			return &pfe_listeners[i];
	return nullptr;
}

void
pfe_peer_msg_type_rcv_clear(pfe_peer_rcv_info *info)
{
	memset(info, 0, sizeof(*info));
}

void
pfe_peer_msg_type_rcv_copy(const pfe_peer_rcv_info *src, pfe_peer_rcv_info *dst)
{
	memcpy(dst, src, sizeof(*dst));
}

bool
is_peer_hw_fw_cabable(const pfe_peer *peer)
{
	for (int st = 0; st <= 17; st++)
		if (peer->pfe_rcv_info.rcv_ipc_stypes[11].stype_mode[st] != 0)
			return true;
	return false;
}

void
pfe_peer_msg_type_rcv_update()
{
	pfe_peer_has_hw_firewall = 0;
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state != PFE_STATE_CLOSED && is_peer_hw_fw_cabable(p)) {
			pfe_peer_has_hw_firewall = 1;
			return;
		}
}

int
pfe_msg_peer_receive_info(const uint8_t *msg, uint32_t len, uint32_t i)
{
	pfe_peer *p = pfe_index_to_peer(i);
	if (p == nullptr) {
		printf("PFE stats msg subtype %d idx %d: null peer\n", 0, int(i));
		return EINVAL;
	}
	// The record comes from the peer: a short one is refused whole.
	if (len < sizeof(pfe_peer_rcv_info))
		return EINVAL;
	pfe_peer_rcv_info info;
	memcpy(&info, msg, sizeof(info));
	uint64_t m = 0;
	for (int b = 0; b < 8; b++)
		m = m << 8 | msg[b];
	info.rcv_ifstate_mask = m;
	info.rcv_slot_mask = be32_get(msg + 8);
	pfe_peer_msg_type_rcv_copy(&info, &p->pfe_rcv_info);
	pfe_peer_msg_type_rcv_copy(&info, &p->pfe_rcv_info_eff);
	return 0;
}

} // namespace kernel
