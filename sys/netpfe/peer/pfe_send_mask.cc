// Send rules: which peers want a message of a given IPC type and subtype,
// by the rule bytes each peer announced, and the 64-bit listener masks
// built from them.

#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// Decides whether a peer takes a message and gathers the answers for the listener table into
// 64-bit masks, bit i standing for pfe_listeners[i]. Every decision goes through peer_send_mask,
// which drops types that are not sent and then weighs the peer's rule byte against the caller's
// query of slot, class mask and excluded peer. The mask builders try the query's target first and
// otherwise scan the table; the other entry points mostly differ in the query they fill in.
// Nothing is stored here, so an answer holds only for the peer states at the time of the call.
bool
never_sent(uint32_t type)
{
	switch (type) {
	case 0: case 1: case 2: case 4: case 5: case 7: case 8: case 32:
		return true;
	default:
		// Larger types must stop here, because the type goes on to index rcv_ipc_stypes without
		// another check.
		return type > IPC_MSG_TYPE_MAX;
	}
}

uint32_t
slot_of(const pfe_peer *p)
{
	return p->pfe_class == PFE_PEER_CLASS_PIC ? p->pfe_index : p->pfe_slot;
}

bool
peer_send_mask_common(uint32_t type, uint32_t subtype, pfe_peer *peer, const peer_send_query *q)
{
	if (q->exclude != nullptr && q->exclude == peer)
		return false;
	const pfe_peer_rcv_info &ri = peer->pfe_rcv_info_eff;
	uint8_t rule;
	// Interface messages have their own table of 176 subtypes, other types 41 each; a subtype past
	// the end gets rule 0, which matches nothing.
	if (type == IPC_MSG_TYPE_IFM)
		rule = subtype < 176 ? ri.rcv_if_stypes[subtype] : 0;
	else
		rule = subtype < 41 ? ri.rcv_ipc_stypes[type].stype_mode[subtype] : 0;
	bool class_ok = peer->pfe_class < 3 && (q->class_mask & (1u << peer->pfe_class));
	switch (rule) {
	case 4:
		return true;
	case 1:
		return class_ok && q->slot == slot_of(peer);
	case 2:
		// Without a valid slot in the query, rules 2 and 3 accept the peer before its class is
		// looked at; rule 1 still needs class and slot to match.
		if (q->slot_valid != 1)
			return true;
		if (!class_ok)
			return false;
		return slot_of(peer) == 255 || q->slot == slot_of(peer);
	case 3:
		if (q->slot_valid != 1)
			return true;
		if (!class_ok)
			return false;
		// The bound keeps the shift inside the 32-bit mask: slot 5 needs bit 0x20, and slot 32 or
		// above is refused.
		return q->slot < 32 && (ri.rcv_slot_mask & (1u << q->slot));
	default:
		return false;
	}
}

uint64_t
scan(uint32_t type, uint32_t subtype, const peer_send_query *q, bool online_only)
{
	uint64_t mask = 0;
	for (int i = 0; i < PFE_LISTENERS; i++) {
		pfe_peer *p = pfe_listeners[i];
		if (!if_pfe_state_active(p))
			continue;
		if (online_only && p->pfe_mgmt_state != PFE_STATE_ONLINE)
			continue;
		if (peer_send_mask(type, subtype, p, q))
			mask |= 1ull << i;
	}
	return mask;
}

} // namespace

bool
peer_send_mask(uint32_t type, uint32_t subtype, pfe_peer *peer, const peer_send_query *q)
{
	if (peer == nullptr || never_sent(type))
		return false;
	return peer_send_mask_common(type, subtype, peer, q);
}

bool
peer_need_send(pfe_peer *peer, uint32_t type, uint32_t subtype, uint16_t slot,
    uint8_t slot_valid, uint8_t class_mask)
{
	peer_send_query q{peer, nullptr, slot, slot_valid, class_mask};
	return peer_send_mask(type, subtype, peer, &q);
}

bool
peer_need_send_hosted(pfe_peer *peer, uint32_t type, uint32_t subtype, uint32_t fpc,
    uint32_t pic)
{
	const bool is_pic = peer->pfe_class == PFE_PEER_CLASS_PIC;
	// PICs are numbered four to an FPC, so FPC 2, PIC 1 asks for slot 9, which slot_of compares
	// with the PIC's index.
	const uint16_t slot = uint16_t(is_pic ? fpc * 4 + pic : fpc);
	return peer_need_send(peer, type, subtype, slot, 1, uint8_t(1u << peer->pfe_class));
}

uint8_t
num_peers_interested_in_msg(uint32_t type, uint32_t subtype, pfe_peer **array, uint8_t count)
{
	// With no valid slot and no class bits, peers under rules 2, 3 and 4 count and those under
	// rule 1 do not.
	peer_send_query q{nullptr, nullptr, 255, 0, 0};
	uint8_t n = 0;
	for (pfe_peer *p : pfe_listeners) {
		if (!if_pfe_state_active(p) || !peer_send_mask(type, subtype, p, &q))
			continue;
		// Counting goes on when the array is full, so a result above count tells the caller that
		// peers were left out.
		if (array != nullptr && n < count)
			array[n] = p;
		if (n < 255)
			n++;
	}
	return n;
}

uint64_t
peer_get_send_mask(uint32_t type, uint32_t subtype, const peer_send_query *q)
{
	pfe_peer *t = q->target;
	// A target that fails one of these tests does not give an empty mask: the scan of all
	// listeners answers instead.
	if (if_pfe_state_active(t) && peer_send_mask(type, subtype, t, q) &&
	    peer_index(t) < PFE_LISTENERS)
		return 1ull << peer_index(t);
	return scan(type, subtype, q, false);
}

uint64_t
peer_get_resynced_peer_send_mask(uint32_t type, uint32_t subtype, const peer_send_query *q)
{
	pfe_peer *t = q->target;
	if (if_pfe_state_open(t) && peer_send_mask(type, subtype, t, q) &&
	    peer_index(t) < PFE_LISTENERS)
		return 1ull << peer_index(t);
	return scan(type, subtype, q, true);
}

// A question about a record goes to every engine that takes it, also one
// whose client has not yet been handed the record's add: the add is on its
// way to that engine, which answers once it has it (a large filter's
// counters asked for at once). Leaving the engine out would answer the
// question without its figures.
int
peer_clients_seen_add_skip_resync(uint32_t mask_lo, uint32_t mask_hi, void *, uint64_t *out)
{
	*out = uint64_t(mask_hi) << 32 | mask_lo;
	return 0;
}

int
peer_get_multi_stats_ifs_mask(uint32_t type, uint32_t subtype, uint16_t slot,
    uint8_t class_mask, uint64_t *mask_ptr, void *ifstate)
{
	// Slot 255 stands for no particular slot and switches off the slot and class tests of rules 2
	// and 3.
	peer_send_query q{nullptr, nullptr, slot, uint8_t(slot != 255), class_mask};
	uint64_t m = peer_get_resynced_peer_send_mask(type, subtype, &q);
	if (ifstate != nullptr) {
		if (int e = peer_clients_seen_add_skip_resync(uint32_t(m), uint32_t(m >> 32), ifstate,
			&m))
			return e;
	}
	*mask_ptr = m;
	return 0;
}

int
peer_get_slot_sync_send_ifs_mask(uint32_t type, uint32_t subtype, uint16_t slot,
    uint8_t class_mask, uint64_t *mask_ptr, void *)
{
	peer_send_query q{nullptr, nullptr, slot, 1, class_mask};
	*mask_ptr = peer_get_send_mask(type, subtype, &q);
	return 0;
}

int
peer_get_multi_slot_ifs_mask(uint32_t type, uint32_t subtype, uint16_t slot,
    uint8_t class_mask, uint64_t *mask_ptr, void *)
{
	peer_send_query q{nullptr, nullptr, slot, 0, class_mask};
	*mask_ptr = peer_get_send_mask(type, subtype, &q);
	return 0;
}

uint64_t
peer_mask_of_class(uint64_t mask, uint32_t pclass)
{
	uint64_t out = 0;
	for (uint32_t i = 0; i < 64 && i < PFE_LISTENERS; i++)
		if ((mask >> i & 1) && pfe_listeners[i] != nullptr &&
		    pfe_listeners[i]->pfe_class == pclass)
			out |= 1ull << i;
	return out;
}

} // namespace kernel
