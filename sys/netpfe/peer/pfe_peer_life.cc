// The life of a peer record: creation or reuse, the peer-information
// message, attach and detach, closing the peer or only its socket, the
// reconnect timer and close requests from other threads.

#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/rt/pfe_dwn_map.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/pic/pic_listen.h"
#include "ifjournal/rtsock_ifstate.h"
#include "nettnp/tnp_var.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_re.h"

namespace kernel {

MALLOC_DECLARE(M_PFEPEER);
MALLOC_DECLARE(M_SONAME);

extern int pfe_re_is_master;
extern int sysctl_issu_state;
extern int pfe_failover_state;

int pfe_reconnect_hz = 15;

namespace {

// The switch chassis of a multichassis router gives its engines longer to
// come back: the line-card chassis' engines reach it through their own.
constexpr uint32_t TNP_CID_SWITCH = 16;
constexpr int SWITCH_CHASSIS_RECONNECT_HZ = 20;

void
pfe_reconnect_for_chassis(void *)
{
	if (tnp_chassis_id == TNP_CID_SWITCH)
		pfe_reconnect_hz = SWITCH_CHASSIS_RECONNECT_HZ;
}
// After product identification has set the chassis id.
SYSINIT(pfe_reconnect_for_chassis, SI_SUB_CONFIGURE, SI_ORDER_ANY, pfe_reconnect_for_chassis,
    nullptr);

} // namespace
void (*agg_ptree_adjust_state_hook)(uint32_t listener_index);
void (*pic_pfe_peer_op_hook)(pfe_peer *peer, uint32_t index, int op);

// The capability record's word alone: the proxy's choice of work, a peer's
// interests and the pseudo-peer operations must agree, or a pseudo peer
// made under one rule has no marker in its chain under the other.
bool
pfe_replicated()
{
	return vlx_cap_p->is_state_replica;
}
void (*pfe_peer_commit_seqs)(pfe_peer *peer, uint32_t *marker, uint32_t *proposal);

namespace {

int
spawn_proxy(pfe_peer *peer)
{
	proc *p = nullptr;
	int error = kthread_create(peer_proxy, peer, &p, 0, 0, "peer proxy");
	if (error != 0)
		return error;
	peer->pfe_proxy = p != nullptr ? p->p_threads.first() : nullptr;
	return 0;
}

bool
upgrade_window()
{
	return sysctl_issu_state >= 4 && sysctl_issu_state <= 11;
}

bool
failover_transition()
{
	return pfe_failover_state == 1 || pfe_failover_state == 3;
}

int32_t
now_seconds()
{
	return time_second;
}

} // namespace

pfe_proxy_spawn_t pfe_proxy_spawn = spawn_proxy;
int (*pfe_socket_close)(socket *so) = soclose;

uint32_t
pfe_peer_listener_index(const pfe_peer *peer)
{
	if (peer == nullptr || peer->pfe_listener_slot == nullptr)
		return PFE_LISTENERS;
	return uint32_t(peer->pfe_listener_slot - pfe_listeners);
}

int
pfe_peer_info_decode(const uint8_t *payload, uint32_t len, pfe_peer_info *info)
{
	if (payload == nullptr || len < PFE_PEER_INFO_LEN)
		return EINVAL;
	memcpy(info, payload, sizeof(*info));
	info->uptime_ms = be64_get(payload);
	uint32_t *words[] = {&info->info_word1, &info->info_word2, &info->type, &info->index,
		&info->slot, &info->pclass, &info->ack_capable, &info->reconnect_seq,
		&info->reserved};
	for (int i = 0; i < 9; i++)
		*words[i] = be32_get(payload + 8 + 4 * i);
	const uint8_t *ri = payload + offsetof(pfe_peer_info, rcv_info);
	info->rcv_info.rcv_ifstate_mask = be64_get(ri);
	info->rcv_info.rcv_slot_mask = be32_get(ri + 8);
	return 0;
}

void
pfe_peer_set_state(pfe_peer *peer, uint32_t state)
{
	if (peer->pfe_mgmt_state == state)
		return;
	kern_log(LOG_DEBUG, "pfe peer %u (type %u index %u): state %s -> %s\n",
	    pfe_peer_listener_index(peer), peer->pfe_type, peer->pfe_index,
	    pfe_mgmt_state_strings[peer->pfe_mgmt_state & 7], pfe_mgmt_state_strings[state & 7]);
	peer->pfe_mgmt_state = state;
}

pfe_peer *
pfe_peer_alloc(socket *so, uint32_t type, uint32_t index, uint32_t tnpaddr, bool by_type)
{
	if (so == nullptr && !pfe_replicated())
		panic("IS_REPLICATED() || so");
	kern_log(LOG_DEBUG, "pfe_peer_alloc: addr = %u\n", tnpaddr);
	return pfe_peer_alloc_in(pfe_listener_alloc(type, index, tnpaddr, by_type), so, type, index,
	    tnpaddr, by_type);
}

pfe_peer *
pfe_peer_alloc_in(pfe_peer **slot, socket *so, uint32_t type, uint32_t index, uint32_t tnpaddr,
    bool by_type)
{
	if (slot == nullptr)
		return nullptr;
	pfe_peer *peer = *slot;
	bool fresh = peer == nullptr;
	if (!fresh && so != nullptr && peer->pfe_so == nullptr &&
	    peer->pfe_mgmt_state == PFE_STATE_VALID && peer->pfe_tnpaddr != tnpaddr) {
		// A waiting record keeps its engine's place in the queue for that
		// engine: another address must not resume it.
		kern_log(LOG_WARNING, "%s: connect from tnp 0x%x for peer index %d, type %d, which "
		    "waits for tnp 0x%x\n", "pfe_peer_alloc", tnpaddr, int(index), int(type),
		    peer->pfe_tnpaddr);
		return nullptr;
	}
	if (!fresh) {
		peer->pfe_proxy_work = 1;
		peer->pfe_deliver_pid = 0;
	} else {
		peer = pfe_peer_alloc(PFE_PEER_CLASS_PFE, type, index);
		if (peer == nullptr) {
			kern_log(LOG_ERR, "pfe_peer_alloc: memory alloc failed for (addr = %u)\n",
			    tnpaddr);
			return nullptr;
		}
		peer->pfe_by_type = by_type;
		peer->pfe_listener_slot = slot;
		peer->pfe_tnpaddr = tnpaddr;
		peer->pfe_proxy_work = 1;
		*slot = peer;
	}
	if (peer->pfe_so != nullptr) {
		kern_log(LOG_ERR, "%s: Connection request when there is a pending connection for "
		    "peer index %d, type %d\n", "pfe_peer_alloc", int(index), int(type));
		return nullptr;
	}
	memset(peer->pfe_proxy_counters, 0, sizeof(peer->pfe_proxy_counters));
	memset(peer->pfe_ifs_delivered, 0, sizeof(peer->pfe_ifs_delivered));
	memset(peer->pfe_more_counters, 0, sizeof(peer->pfe_more_counters));
	peer->pfe_close_reason = PFE_CLOSE_NONE;
	peer->pfe_issu_peer = 0;
	if (so != nullptr)
		peer->pfe_tnpaddr = tnpaddr;
	getmicrotime(&peer->pfe_start_time);
	peer->pfe_so = so;
	peer->pfe_generation++;
	if (so == nullptr)
		pfe_peer_set_state(peer, PFE_STATE_VALID);
	else if (peer->pfe_mgmt_state == PFE_STATE_VALID) {
		pfe_peer_set_state(peer, PFE_STATE_REOPENING);
		pfe_peer_clear_timeout(peer);
	} else
		pfe_peer_set_state(peer, PFE_STATE_OPENING);
	// A connection that never comes Online (or into Resync) gives its
	// record back.
	if (so != nullptr)
		pfe_peer_set_timeout(peer, pfe_peer_open_timeout_func, peer, PFE_PEER_OPEN_TIMEOUT);
	if (peer->pfe_proxy == nullptr) {
		int error = pfe_proxy_spawn(peer);
		if (error != 0 || peer->pfe_proxy == nullptr) {
			kern_log(LOG_ERR, error != 0 ?
			    "PFE: fork failed, could not start proxy process\n" :
			    "PFE: could not get proxy thread from process\n");
			// The connection is refused; its socket stays the caller's.
			peer->pfe_so = nullptr;
			pfe_peer_clear_timeout(peer);
			*slot = nullptr;
			pfe_peer_free(peer);
			if (error == 0)
				panic("unable to create pfe_proxy_thread");
			return nullptr;
		}
	}
	wakeup(&peer->pfe_proxy);	// the channel the proxy sleeps on for work
	kern_log(LOG_DEBUG, "pfe_peer_alloc: done addr = %u\n", tnpaddr);
	return peer;
}

pfe_peer *
peer_alloc_slave(uint32_t type, uint32_t index, uint32_t tnpaddr, uint32_t slot,
    uint32_t pclass, const pfe_peer_rcv_info *rcv_info, uint32_t boot_time, int range)
{
	pfe_peer *peer = pfe_peer_alloc(nullptr, type, index, tnpaddr, range != 2);
	if (peer == nullptr) {
		kern_log(LOG_ERR, "%s Error allocating peer type %d index %d\n", "peer_alloc_slave",
		    int(type), int(index));
		return nullptr;
	}
	peer->pfe_type = type;
	peer->pfe_index = index;
	peer->pfe_slot = slot;
	peer->pfe_class = pclass;
	peer->pfe_boot_time = boot_time;
	pfe_peer_msg_type_rcv_clear(&peer->pfe_rcv_info_eff);
	if (rcv_info != nullptr)
		pfe_peer_msg_type_rcv_copy(rcv_info, &peer->pfe_rcv_info);
	peer_ifstate_register(peer);
	pfe_peer_msg_type_rcv_update();
	if (pfe_peer_attach(peer, type, index, nullptr) != 0)
		kern_log(LOG_ERR, "%s Error attaching peer type %d index %d tnp %d\n",
		    "peer_alloc_slave", int(type), int(index), int(tnpaddr));
	return peer;
}

void
pfe_peer_update_peerinfo(pfe_peer *peer, const pfe_peer_info *info)
{
	peer->pfe_type = info->type;
	peer->pfe_index = info->index;
	peer->pfe_slot = info->slot;
	peer->pfe_class = info->pclass;
	peer->pfe_ack_capable = info->ack_capable == 1;
	pfe_peer_msg_type_rcv_clear(&peer->pfe_rcv_info_eff);
	pfe_peer_msg_type_rcv_copy(&info->rcv_info, &peer->pfe_rcv_info);
	peer->pfe_compressed_ack = info->compressed_ack;
	peer_ifstate_register(peer);
	peer->pic_delete = info->pic_delete;
	// The card is present: its PIC record is bound to this peer.
	if (peer->pic_delete != 0 && pic_pfe_peer_op_hook != nullptr)
		pic_pfe_peer_op_hook(peer, peer->pfe_index, 1);
}

int
pfe_peer_attach_check(uint32_t type, uint32_t index)
{
	if (type >= PFE_PEER_TYPES) {
		kern_log(LOG_ERR, "pfe_peer_attach: unknown peer type=%u\n", type);
		return EINVAL;
	}
	uint32_t max = pfe_type_max_index(type);
	if (index >= max) {
		kern_log(LOG_ERR, "pfe_peer_attach: invalid index=%u, maxindex=%u, type=%u\n", index,
		    max, type);
		return EINVAL;
	}
	return 0;
}

int
pfe_peer_attach(pfe_peer *peer, uint32_t type, uint32_t index, const pfe_peer_info *info)
{
	kern_log(LOG_DEBUG, "%s: attaching peer idx=%u, type=%u, index=%u\n", "pfe_peer_attach",
	    pfe_peer_listener_index(peer), type, index);
	if (int error = pfe_peer_attach_check(type, index))
		return error;
	uint32_t max = pfe_type_max_index(type);
	if (peer->pfe_attach_state == 1 && peer->pfe_mgmt_state != PFE_STATE_REOPENING)
		kern_log(LOG_WARNING, "conflicting ATTACH type=%d, index=%d\n", int(type),
		    int(index));
	if (pfe_peers[type] == nullptr) {
		pfe_peers[type] = static_cast<pfe_peer **>(
		    malloc(sizeof(pfe_peer *) * max, M_PFEPEER, M_NOWAIT | M_ZERO));
		if (pfe_peers[type] == nullptr) {
			kern_log(LOG_ERR, "%s: memory alloc failed peer type=%u, index=%u\n",
			    "pfe_peer_attach", type, index);
			return ENOMEM;
		}
	}
	pfe_peer *&entry = pfe_peers[type][index];
	if (entry == nullptr) {
		entry = peer;
		peer->pfe_type = type;
		peer->pfe_index = index;
	} else if (entry != peer) {
		// The entry is another record's: its table place, socket and
		// boot time stay its own.
		kern_log(LOG_ERR, "%s: Overwriting existing entry mismatch. Exists peer idx=%u, "
		    "type=%u, index=%u; attaching peer idx=%u, type=%u, index=%u: refused\n",
		    "pfe_peer_attach", pfe_peer_listener_index(entry), entry->pfe_type,
		    entry->pfe_index, pfe_peer_listener_index(peer), type, index);
		return EEXIST;
	} else if (peer->pfe_type != type || peer->pfe_index != index) {
		kern_log(LOG_WARNING, "%s: Overwriting existing entry mismatch. Exists peer idx=%u, "
		    "type=%u, index=%u; attaching peer idx=%u, type=%u, index=%u\n",
		    "pfe_peer_attach", pfe_peer_listener_index(entry), entry->pfe_type,
		    entry->pfe_index, pfe_peer_listener_index(peer), type, index);
		peer->pfe_type = type;
		peer->pfe_index = index;
	}
	if (int error = peertype_init(peer)) {
		kern_log(LOG_ERR, "error initializing peer type %d module\n", int(type));
		return error;
	}
	kern_log(LOG_DEBUG, "%s: attached peer idx=%u, type=%u, index=%u\n", "pfe_peer_attach",
	    pfe_peer_listener_index(peer), type, index);
	if (peer->pfe_so != nullptr && peer->pfe_peertype != nullptr &&
	    peer->pfe_peertype->sndbuf != 0)
		(void)soreserve(peer->pfe_so, peer->pfe_peertype->sndbuf,
		    peer->pfe_so->so_rcv.sb_hiwat);
	peer->pfe_attach_state = 1;
	if (info != nullptr) {
		peer->pfe_boot_time = uint32_t(now_seconds() - int32_t(info->uptime_ms / 1000));
		peer->pfe_attach_time = uint32_t(now_seconds());
		peer->pfe_info_word1 = info->info_word1;
		peer->pfe_info_word2 = info->info_word2;
	}
	peer->pfe_attach_count++;
	return 0;
}

void
pfe_peer_detach(pfe_peer *peer)
{
	if (peer == nullptr || peer->pfe_attach_state != 1)
		return;
	peer->pfe_attach_state = 2;
	peer->pfe_boot_time = uint32_t(now_seconds());
	peer->pfe_detach_count++;
	peer->pfe_down_count++;
}

void
pfe_peer_reconnect_attach(pfe_peer *peer, const pfe_peer_info *info)
{
	if (info == nullptr)
		return;
	peer->pfe_boot_time = uint32_t(now_seconds() - int32_t(info->uptime_ms / 1000));
	peer->pfe_attach_time = uint32_t(now_seconds());
	peer->pfe_info_word1 = info->info_word1;
	peer->pfe_info_word2 = info->info_word2;
	peer->pfe_ack_capable = info->ack_capable == 1;
	if (peer->pfe_class == PFE_PEER_CLASS_PIC)
		pfe_pic_peer_reconnect_attach(peer, info);
}

void
pfe_pic_peer_reconnect_attach(pfe_peer *peer, const pfe_peer_info *info)
{
	peer->pic_delete = info->pic_delete;
	if (peer->pic_delete != 0 && pic_pfe_peer_op_hook != nullptr)
		pic_pfe_peer_op_hook(peer, peer->pfe_index, 1);
}

uint32_t
pfe_other_re_tnpaddr()
{
	return ((tnp_chassis_id & 0x3f) << 24) |
	    (vlx_get_re_slotid() != 0 ? TNP_ADDR_RE0 : TNP_ADDR_RE1);
}

void
pfe_peer_adjust_state(pfe_peer *peer)
{
	uint32_t i = pfe_peer_listener_index(peer);
	if (i < uint32_t(if_pfe_max_listeners) && agg_ptree_adjust_state_hook != nullptr)
		agg_ptree_adjust_state_hook(i);
}

namespace {

// Information is taken once per connection, while it opens.
bool
identifying(const pfe_peer *peer)
{
	return (peer->pfe_mgmt_state == PFE_STATE_OPENING ||
	    peer->pfe_mgmt_state == PFE_STATE_REOPENING) &&
	    peer->pfe_info_generation != peer->pfe_generation;
}

// A connection whose first unit does not identify it is dropped: a new
// record is closed (and leaves its entry), a record that was waiting for
// its engine waits again.
void
refuse_identification(pfe_peer *peer)
{
	if (peer->pfe_mgmt_state == PFE_STATE_REOPENING) {
		peer_socket_close(peer);
		pfe_peer_reconnect_timeout(peer);
		return;
	}
	peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
	pfe_peer_close(peer);
}

// A card's claim: the index of the card that the internal address plan
// puts at the connection's address, or any index claimed from elsewhere
// would be sent that card's services and L2TP configuration, and keep
// the real card out.
bool
pic_claim_matches_address(const pfe_peer *peer, uint32_t index)
{
	return peer->pfe_by_type || peer->pfe_tnpaddr == pic_peer_internal_addr(index);
}

// A card that connected again while its old connection still looked live
// has now shown it is that card (its address and the index the address
// plan gives it): the old connection goes, and the newcomer takes the
// card's place in the tables.
void
pic_displace_old_connection(pfe_peer *peer, uint32_t type, uint32_t index)
{
	pfe_peer *old = pfe_peer_lookup(type, index);
	if (old == nullptr || old == peer || old->pfe_by_type ||
	    old->pfe_tnpaddr != peer->pfe_tnpaddr)
		return;
	if (old->pfe_mgmt_state != PFE_STATE_CLOSED) {
		kern_log(LOG_WARNING, "pfe_msg_peer_info: idx = %d: the card of idx = %d connected "
		    "again: closing its old connection\n", int(pfe_peer_listener_index(peer)),
		    int(pfe_peer_listener_index(old)));
		old->pfe_close_reason = PFE_CLOSE_CONN_EXISTS;
		pfe_peer_close(old);
	}
	pfe_peers[type][index] = nullptr;
}

} // namespace

int
pfe_msg_peer_info(const uint8_t *payload, uint32_t len, uint32_t i)
{
	pfe_peer *peer = pfe_listener_index_to_peer(i);
	if (peer == nullptr)
		return EINVAL;
	if (!identifying(peer)) {
		kern_log(LOG_ERR, "pfe_msg_peer_info: idx = %d: peer information in state %s "
		    "refused\n", int(i), pfe_mgmt_state_strings[peer->pfe_mgmt_state & 7]);
		return EINVAL;
	}
	pfe_peer_info info;
	if (int error = pfe_peer_info_decode(payload, len, &info)) {
		kern_log(LOG_ERR, "pfe_msg_peer_info: idx = %d: short message (%u bytes)\n", int(i),
		    len);
		refuse_identification(peer);
		return error;
	}
	kern_log(LOG_DEBUG, "pfe_msg_peer_info: idx = %d\n", int(i));
	// A card's connection is a PIC's whatever it says: the receive path
	// takes from a PIC only what a PIC may send.
	if (!peer->pfe_by_type && info.pclass != PFE_PEER_CLASS_PIC) {
		kern_log(LOG_ERR, "pfe_msg_peer_info: idx = %d: class %u on a PIC connection "
		    "refused\n", int(i), info.pclass);
		refuse_identification(peer);
		return EINVAL;
	}
	// The listener bound the connection to the type and index of its
	// first unit; a card's record keeps those it had when it reconnects.
	if ((peer->pfe_by_type || peer->pfe_mgmt_state == PFE_STATE_REOPENING) &&
	    (info.type != peer->pfe_type || info.index != peer->pfe_index)) {
		kern_log(LOG_ERR, "pfe_msg_peer_info: idx = %d: type %u index %u on a connection of "
		    "type %u index %u\n", int(i), info.type, info.index, peer->pfe_type,
		    peer->pfe_index);
		refuse_identification(peer);
		return EINVAL;
	}
	if (!pfe_multi_chassis && info.type == 7 && info.slot == vlx_get_re_slotid()) {
		// The record learns the slot it claimed, so that the close
		// takes it off this engine's own slot.
		peer->pfe_type = info.type;
		peer->pfe_slot = info.slot;
		peer->pfe_close_reason = PFE_CLOSE_MASTER_RE;
		pfe_peer_close(peer);
		return 0;
	}
	// The backup routing engine is the chassis' other routing engine: a
	// board elsewhere on the internal segment claiming to be it would be
	// sent all the state the backup mirrors, and hold the engines back.
	if (!pfe_multi_chassis && info.type == 7 && peer->pfe_tnpaddr != pfe_other_re_tnpaddr()) {
		kern_log(LOG_ERR, "pfe_msg_peer_info: idx = %d: backup routing engine from TNP "
		    "address %u refused: not the other routing engine\n", int(i), peer->pfe_tnpaddr);
		refuse_identification(peer);
		return EPERM;
	}
	if (int error = pfe_peer_attach_check(info.type, info.index)) {
		refuse_identification(peer);
		return error;
	}
	if (!pic_claim_matches_address(peer, info.index)) {
		kern_log(LOG_ERR, "pfe_msg_peer_info: idx = %d: PIC index %u claimed from address "
		    "0x%x refused: the card of that index has 0x%x\n", int(i), info.index,
		    peer->pfe_tnpaddr, pic_peer_internal_addr(info.index));
		refuse_identification(peer);
		return EPERM;
	}
	if (!peer->pfe_by_type && peer->pfe_mgmt_state != PFE_STATE_REOPENING)
		pic_displace_old_connection(peer, info.type, info.index);
	peer->pfe_info_generation = peer->pfe_generation;
	uint32_t cm_seq = 0, cp_seq = 0;
	if (pfe_peer_commit_seqs != nullptr)
		pfe_peer_commit_seqs(peer, &cm_seq, &cp_seq);
	if (info.reconnect_seq != 0 && peer->pfe_mgmt_state == PFE_STATE_REOPENING)
		pfe_peer_reconnect_attach(peer, &info);
	else {
		pfe_peer_update_peerinfo(peer, &info);
		pfe_peer_msg_type_rcv_update();
		if (int error = pfe_peer_attach(peer, info.type, info.index, &info)) {
			refuse_identification(peer);
			return error;
		}
	}
	if (info.reconnect_seq == 0 && peertype_is_capab(info.type, PEERTYPE_CAPAB_RESYNC))
		return 0;
	uint32_t was = peer->pfe_mgmt_state;
	pfe_peer_set_state(peer, PFE_STATE_ONLINE);
	pfe_peer_clear_timeout(peer);
	pfe_peer_msg_type_rcv_copy(&peer->pfe_rcv_info, &peer->pfe_rcv_info_eff);
	if (was != PFE_STATE_REOPENING ||
	    (info.reconnect_seq != cm_seq && info.reconnect_seq != cp_seq)) {
		kern_log(LOG_NOTICE, "Ignoring reconnect...don't know peer (index %d type %d state %d "
		    "cm seq 0x%x, cp seq 0x%x, seq recvd 0x%x)\n", int(peer->pfe_index),
		    int(peer->pfe_type), int(was), cm_seq, cp_seq, info.reconnect_seq);
		(void)pfe_msg_resync_ack(peer, PFE_RESYNC_ACK_UNKNOWN);
		(void)peer_flush(peer);
		return 0;
	}
	int error = pfe_msg_resync_ack(peer, PFE_RESYNC_ACK_KNOWN);
	if (error != 0) {
		kern_log(LOG_ERR, "peer resync ack failed(index %d, type %d), err=%d\n",
		    int(peer->pfe_index), int(peer->pfe_type), error);
		peer->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
		pfe_peer_close(peer);
		return error;
	}
	if ((failover_transition() || pfe_multi_chassis > 0) && peer->pfe_ack_capable) {
		peer->pfe_switchover = 1;
		error = pfe_msg_switchover_state(peer, 1, 0);
		if (error != 0)
			kern_log(LOG_ERR, "pfe_msg_switchover_state: state is transition failed "
			    "(index %d, type %d) err=%d\n", int(peer->pfe_index),
			    int(peer->pfe_type), error);
	}
	return error;
}

void
pfe_peer_close(pfe_peer *peer)
{
	if (peer == nullptr)
		return;
	peer->pfe_mark_flags &= uint8_t(~PFE_MARK_SOCKET_CLOSE);
	pfe_dwn_map_pfe_down(peer);
	peer->pfe_pause_ctx = nullptr;
	if (peer->pic_delete != 0 && pic_pfe_peer_op_hook != nullptr)
		pic_pfe_peer_op_hook(peer, peer->pfe_index, 0);
	peer->pic_delete = 0;
	pfe_peer_adjust_state(peer);
	pfe_peer_detach(peer);
	pfe_listener_disconnect(peer);
	pfe_peer_msg_type_rcv_update();
	if (peer->pfe_peertype != nullptr && peer->pfe_peertype->on_close != nullptr)
		peer->pfe_peertype->on_close(peer);
}

namespace {

void
close_client(pfe_peer *peer, bool backup, bool pseudo)
{
	if (peer->pfe_ifs_client == nullptr)
		return;
	const peer_commit_ops &c = peer_commit_hooks;
	if (backup) {
		rts_cleanup_slave();
		if (c.backup_alive != nullptr)
			c.backup_alive(0);
	} else if (peer->pfe_commit_proposal_ifstate != nullptr) {
		if (!pseudo || rts_ifs_client_ack_enabled)
			rts_ifstate_clear_client_ack(peer->pfe_ifs_client, peer->pfe_commit_ifstate);
		if (c.commit_proposal_detach != nullptr)
			c.commit_proposal_detach(peer);
	}
	rts_ifstate_client_close(peer->pfe_ifs_client);
	peer->pfe_ifs_client = nullptr;
}

} // namespace

void
pfe_listener_disconnect(pfe_peer *peer)
{
	uint32_t reason = peer->pfe_close_reason;
	kern_log(LOG_WARNING, "pfe_listener_disconnect: conn dropped: listener idx=%d, "
	    "tnpaddr=0x%x, reason: %s\n", int(pfe_peer_listener_index(peer)), peer->pfe_tnpaddr,
	    reason > 9 ? "UNKNOWN" : pfe_peer_close_reason_string(reason));
	bool keep = pfe_re_is_master && upgrade_window() && failover_transition();
	pfe_peer_clear_timeout(peer);
	bool re7 = peer->pfe_class == PFE_PEER_CLASS_RE && peer->pfe_type == 7;
	// The client goes with the connection: the queue keeps nothing for a
	// peer that is gone, and the next connection registers afresh with a
	// full replay.
	close_client(peer, re7 && reason != PFE_CLOSE_PSEUDO, reason == PFE_CLOSE_PSEUDO);
	if (keep && reason != PFE_CLOSE_PSEUDO && !re7) {
		peer_socket_close(peer);
		peer->pfe_ifs_interests = 0;
		return;
	}
	if (peer->pfe_so != nullptr) {
		peer_flusher_untimeout(peer);
		peer_batch_free(peer);
		(void)pfe_socket_close(peer->pfe_so);
		peer->pfe_so = nullptr;
	}
	if (peer->pfe_peer_addr != nullptr) {
		free(peer->pfe_peer_addr, M_SONAME);
		peer->pfe_peer_addr = nullptr;
	}
	pfe_peer_retire(peer);
}

void
pfe_peer_retire(pfe_peer *peer)
{
	kern_log(LOG_DEBUG, "pfe peer %u: reason for close %s\n", pfe_peer_listener_index(peer),
	    pfe_peer_close_reason_string(peer->pfe_close_reason));
	pfe_peer_set_state(peer, PFE_STATE_CLOSED);
	peer->pfe_proxy_work = 0;
	peer->pfe_ifs_interests = 0;
	peer->pfe_stall_since = 0;
	peer_batch_free(peer);
	pfe_peer_msg_type_rcv_clear(&peer->pfe_rcv_info);
	pfe_peer_msg_type_rcv_clear(&peer->pfe_rcv_info_eff);
	pfe_ipc_stats_clear(peer);
	peer->pfe_tokens = 0;
	peer->pfe_token_time = {};
	pfe_free_update_context(peer);
	// Outside a cluster the backup routing engine on this engine's own
	// slot leaves its entry, and so does a record that never attached:
	// it holds nothing a reconnect could resume, and connections that
	// never identify themselves must not fill the table. Every other
	// record waits in its entry, with its thread, for the next
	// connection of the slot.
	peer->pfe_mark_flags &= uint8_t(~PFE_MARK_CLOSE_REQUEST);
	bool own_slot_re = !pfe_multi_chassis && peer->pfe_type == 7 &&
	    peer->pfe_slot == vlx_get_re_slotid();
	if ((own_slot_re || peer->pfe_attach_state == 0) && peer->pfe_listener_slot != nullptr) {
		*peer->pfe_listener_slot = nullptr;
		peer->pfe_listener_slot = nullptr;
		if (peer->pfe_type < PFE_PEER_TYPES && pfe_peers[peer->pfe_type] != nullptr &&
		    peer->pfe_index < pfe_type_max_index(peer->pfe_type) &&
		    pfe_peers[peer->pfe_type][peer->pfe_index] == peer)
			pfe_peers[peer->pfe_type][peer->pfe_index] = nullptr;
		if (slave_peer == peer)
			clear_slave_peer();
		// The proxy thread sees the cleared slot, frees the record and
		// ends (peer_proxy_reap).
	}
}

void
peer_socket_close(pfe_peer *peer)
{
	pfe_peer_clear_timeout(peer);
	pfe_free_update_context(peer);
	if (peer->pfe_so != nullptr) {
		(void)peer_flush(peer);
		peer_flusher_untimeout(peer);
		(void)pfe_socket_close(peer->pfe_so);
		peer->pfe_so = nullptr;
	}
	if (peer->pfe_peer_addr != nullptr) {
		free(peer->pfe_peer_addr, M_SONAME);
		peer->pfe_peer_addr = nullptr;
	}
	pfe_peer_set_state(peer, PFE_STATE_VALID);
	peer->pfe_proxy_work = 0;
}

namespace {

void
wake_socket(pfe_peer *peer)
{
	if (peer->pfe_so != nullptr) {
		sorwakeup(peer->pfe_so);
		sowwakeup(peer->pfe_so);
	}
}

} // namespace

void
pfe_peer_mark_close(pfe_peer *peer)
{
	if (peer == nullptr || peer->pfe_proxy == nullptr)
		return;
	proc *p = peer->pfe_proxy->td_proc;
	if (p != nullptr)
		mtx_lock(&p->p_mtx);
	peer->pfe_mark_flags |= PFE_MARK_CLOSE_REQUEST;
	if (p != nullptr)
		mtx_unlock(&p->p_mtx);
	wake_socket(peer);
	wakeup(&peer->pfe_proxy);
}

void
pfe_peer_mark_socket_close(pfe_peer *peer)
{
	if (peer == nullptr)
		return;
	peer->pfe_mark_flags |= PFE_MARK_SOCKET_CLOSE;
	wake_socket(peer);
}

void
pfe_peer_mark_close_all()
{
	for (pfe_peer *peer : pfe_listeners) {
		if (peer == nullptr)
			continue;
		peer->pfe_close_reason = PFE_CLOSE_TO_SLAVE;
		pfe_peer_mark_close(peer);
	}
}

void
pfe_peer_set_timeout(pfe_peer *peer, void (*fn)(void *), void *arg, int seconds)
{
	if (fn == nullptr) {
		kern_log(LOG_WARNING, "%s: No timo specified\n", "pfe_peer_set_timeout");
		return;
	}
	if (peer->pfe_timo_func != nullptr) {
		kern_log(LOG_WARNING, "Found a pending timeout entry! Peer type=%d, index=%d\n",
		    int(peer->pfe_type), int(peer->pfe_index));
		pfe_peer_clear_timeout(peer);
	}
	kern_log(LOG_DEBUG, "%s: set timeout of peer idx %u\n", "pfe_peer_set_timeout",
	    pfe_peer_listener_index(peer));
	peer->pfe_timo_func = fn;
	(void)callout_reset(&peer->pfe_timo, seconds * hz, fn, arg);
}

void
pfe_peer_clear_timeout(pfe_peer *peer)
{
	if (peer->pfe_timo_func == nullptr)
		return;
	kern_log(LOG_DEBUG, "%s: clearing timo of peer idx %u\n", "pfe_peer_clear_timeout",
	    pfe_peer_listener_index(peer));
	callout_stop(&peer->pfe_timo);
	peer->pfe_timo_func = nullptr;
}

void
pfe_peer_reconnect_timeout(pfe_peer *peer)
{
	pfe_peer_set_timeout(peer, pfe_peer_reconnect_timeout_func, peer, pfe_reconnect_hz);
}

void
pfe_peer_reconnect_timeout_func(void *arg)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	peer->pfe_timo_func = nullptr;	// this run is the pending timeout
	if (peer->pfe_so != nullptr || peer->pfe_mgmt_state != PFE_STATE_VALID) {
		kern_log(LOG_WARNING, "%s: reconnect timeout: peer in unexpected state %d\n",
		    "pfe_peer_reconnect_timeout_func", int(peer->pfe_mgmt_state));
		return;
	}
	if (pfe_re_is_master && upgrade_window() && failover_transition()) {
		pfe_peer_reconnect_timeout(peer);
		return;
	}
	kern_log(LOG_INFO, "%s: reconnect timeout: closing socket\n",
	    "pfe_peer_reconnect_timeout_func");
	peer->pfe_close_reason = PFE_CLOSE_RECONNECT_TIMEOUT;
	pfe_peer_mark_close(peer);
}

void
pfe_peer_open_timeout_func(void *arg)
{
	auto *peer = static_cast<pfe_peer *>(arg);
	peer->pfe_timo_func = nullptr;	// this run is the pending timeout
	if (peer->pfe_so == nullptr || (peer->pfe_mgmt_state != PFE_STATE_OPENING &&
	    peer->pfe_mgmt_state != PFE_STATE_REOPENING)) {
		kern_log(LOG_WARNING, "%s: open timeout: peer in unexpected state %d\n",
		    "pfe_peer_open_timeout_func", int(peer->pfe_mgmt_state));
		return;
	}
	kern_log(LOG_INFO, "%s: open timeout: peer type %d index %d, closing\n",
	    "pfe_peer_open_timeout_func", int(peer->pfe_type), int(peer->pfe_index));
	peer->pfe_close_reason = PFE_CLOSE_OPEN_TIMEOUT;
	pfe_peer_mark_close(peer);
}

} // namespace kernel
