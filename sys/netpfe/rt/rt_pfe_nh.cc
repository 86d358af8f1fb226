// Next-hop records (ifstate type 6) to the forwarding engines: which peer
// gets a record, the message each next-hop type takes, the hold-back of a
// unicast next hop until the engine owning its outgoing port has it, and
// the next-hop messages the engines send back.

#include "netpfe/rt/rt_pfe_nh.h"
#include "netpfe/rt/pfe_dwn_map.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netpfe/rt/rt_pfe.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/if_list.h"
#include "net/pic.h"
#include "ifjournal/ifs_rt_records.h"
#include "sys/errno.h"
#include "sys/endian.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

// rt_pfe_nh_update takes one record at a time for one peer, drops what the engines have no use
// for, and passes the rest to the add, change or delete path, which picks a message by next-hop
// type. Successful unicast and local sends set the peer's bit in the record's has_nh_mask. The
// home checks read that mask to decide whether another peer may go on or must pause with
// EWOULDBLOCK, and pfe_pause_ctx links each held peer to the one it waits for. In the other
// direction, rt_pfe_nh_msg_handler receives the engines' messages once rt_pfe_nh_init has
// registered it.
int rnh_home_fpc_deadlock_detect = 1;
// The intervals given to peer_set_pause_retry by the two home checks. A value of 0 in the LCC one
// drops the extra pause after the home has its next hop.
int rnh_unicast_pause_interval = 5;
int rnh_lcc_unicast_pause_interval = 10;
SYSCTL_INT(_net, OID_AUTO, rnh_home_fpc_deadlock_detect, CTLFLAG_RW,
    &rnh_home_fpc_deadlock_detect, 0, "");
SYSCTL_INT(_net, OID_AUTO, rnh_unicast_pause_interval, CTLFLAG_RW,
    &rnh_unicast_pause_interval, 0, "");
SYSCTL_INT(_net, OID_AUTO, rnh_lcc_unicast_pause_interval, CTLFLAG_RW,
    &rnh_lcc_unicast_pause_interval, 0, "");

// Finds the peer that owns a slot. It can be replaced, and a null pointer turns the home check
// off.
pfe_peer *(*rt_pfe_nh_home_peer)(uint32_t type, uint32_t slot) = peer_type_slot_to_peer;
// Receiver of layer-2 address messages; while it is null they are dropped.
int (*rt_pfe_nh_l2addr_hook)(pfe_peer *peer, uint8_t *payload, size_t plen);

namespace {

constexpr uint32_t PEER_CAPAB_HOME_FPC = 8;
constexpr uint32_t PFE_TYPE_LCC = 12;
// Highest family number that is still put to rt_pfe_af_interesting; anything above is refused
// first.
constexpr int AF_LIMIT = 58;

int
client_id(const pfe_peer *peer)
{
	return peer->pfe_ifs_client != nullptr ? int(peer->pfe_ifs_client->id) : -1;
}

// The peer's bit in has_nh_mask, from its position in the listener array. The index is reduced
// modulo 32 to fit the mask: slot 3 gives 0x8.
uint32_t
listener_bit(const pfe_peer *peer)
{
	uint32_t i = peer->pfe_listener_slot != nullptr ?
	    uint32_t(peer->pfe_listener_slot - pfe_listeners) : 0;
	return 1u << (i % 32);
}

// Gives null when the next hop has no record, so callers test rnh_ifstate before they use the
// result.
rts_rnh_ifstate *
record_of(rnh *nh)
{
	return reinterpret_cast<rts_rnh_ifstate *>(nh->rnh_ifstate);
}

ifl *
nh_ifl(const rnh *nh)
{
	return nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
}

uint32_t
nh_ifl_index(const rnh *nh)
{
	ifl *l = nh_ifl(nh);
	return l != nullptr ? l->ifl_index : 0;
}

uint8_t
iff_family(const rnh *nh)
{
	return nh->rnh_iff != nullptr ? nh->rnh_iff->iff_af : 0;
}

const uint8_t *
valid_tag(rnh *nh)
{
	return rnh_has_valid_tag(nh) ? rnh_get_tag(nh) : nullptr;
}

} // namespace

// Only a next hop with a record can be held back, since the record keeps the mask of peers that
// have it. One with a valid tag is not held.
bool
rnh_needs_home_check(rnh *nh)
{
	return nh->rnh_ifstate != nullptr && !rnh_has_valid_tag(nh);
}

namespace {

bool
pseudo_device(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr &&
	    (l->ifl_ifd->ifd_type == 67 || l->ifl_ifd->ifd_type == 68);
}

// The format must take the function's name and then the type, in that order.
int
unknown_type(const char *fmt, const char *fn, uint8_t type)
{
	kern_log(LOG_ERR, fmt, fn, type);
	return EINVAL;
}

int
unicast(pfe_peer *peer, rnh *nh, uint8_t family, bool change)
{
	ifl *l = nh_ifl(nh);
	// 255 stands for no slot.
	uint32_t slot = l != nullptr && l->ifl_ifd != nullptr ? l->ifl_ifd->ifd_fpc : 255;
	// Comes first so that nothing has been sent when the peer is held back. The whole call is then
	// repeated later.
	if (int error = rt_pfe_nh_home_fpc_check(peer, nh, slot))
		return error;
	uint32_t labels[3] = {};
	uint8_t count = 0;
	uint16_t flags = 0;
	// Without a valid tag the label count stays 0 and the messages carry no labels.
	const uint8_t *tag = valid_tag(nh);
	if (tag != nullptr)
		rt_pfe_gen_tags(tag, labels, &count, &flags);
	uint8_t proto = rt_pfe_nh_af_to_proto(family, iff_family(nh), tag, nh);
	uint32_t ifl_index = nh_ifl_index(nh);
	// A pseudo interface's next hop stays a discard until its session or
	// dialer names the interface below it.
	if (pseudo_device(l) && !is_pseudo_resolved(nh))
		return change ? rt_msg_change_nh(peer, proto, nh, RNH_DISCARD, ifl_index, 0, nullptr) :
		    rt_msg_add_nh(peer, proto, nh, RNH_DISCARD, ifl_index, 0, nullptr);
	// Only the add is turned into a discard; a change of the same next hop goes on to the cases
	// below.
	if (proto == 1 && !change)
		return rt_msg_add_nh(peer, 1, nh, RNH_DISCARD, ifl_index, 0, nullptr);
	// A parent on an aggregate goes out through its member children.
	if (is_aggregate_ifl(l) && !rt_pfe_agg_child_nh(nh)) {
		int error = change ?
		    rt_pfe_nh_agg_ifstate_ucast_change(peer, proto, 0, nullptr, nh, l, labels, count,
			flags) :
		    rt_pfe_nh_agg_ifstate_ucast_add(peer, proto, 0, nullptr, nh, l, labels, count,
			flags);
		// The mark lets peers that wait for this one in rt_pfe_nh_home_fpc_check go on, so it must
		// not be set after an error.
		if (error == 0)
			rt_pfe_set_has_nh(peer, nh);
		return error;
	}
	// An IRB next hop whose layer-2 member is an aggregated Ethernet unit
	// goes out through that aggregate.
	if (is_irb_l2_intf_aggregate_ifl(nh) && !rt_pfe_agg_child_nh(nh)) {
		ifl *agg = rt_pfe_get_agg_pifl(nh);
		int error;
		if (agg != nullptr && agg != l) {
			error = change ?
			    rt_pfe_nh_agg_ifstate_ucast_change(peer, proto, 0, nullptr, nh, agg, labels,
				count, flags) :
			    rt_pfe_nh_agg_ifstate_ucast_add(peer, proto, 0, nullptr, nh, agg, labels,
				count, flags);
		} else {
			kern_log(LOG_WARNING, "%s-1: Could not get AE ifl\n",
			    change ? "rt_pfe_nh_update_change" : "rt_pfe_nh_update_add");
			error = rt_msg_change_l2_nh(peer, proto, 0, nullptr, nh, 0, labels, count, flags, 0,
			    nullptr);
		}
		if (error == 0)
			rt_pfe_set_has_nh(peer, nh);
		return error;
	}
	// A child goes out on its member link.
	if (rt_pfe_agg_child_nh(nh)) {
		// Only the member's interface index is used here; the rewrite and its length are asked for
		// because the call returns them. If no member is found, the next hop's own interface index
		// stays.
		uint8_t rwlen = 0;
		const uint8_t *rw = nullptr;
		if (ifl *m = rt_pfe_get_cifl(nh, &rwlen, &rw))
			ifl_index = m->ifl_index;
	}
	int error = change ?
	    rt_msg_change_l2_nh(peer, proto, 0, nullptr, nh, ifl_index, labels, count, flags, 0,
		nullptr) :
	    rt_msg_add_l2_nh(peer, proto, 0, nullptr, nh, ifl_index, labels, count, flags, 0,
		nullptr);
	if (error == 0)
		rt_pfe_set_has_nh(peer, nh);
	return error;
}

int
local(pfe_peer *peer, rnh *nh, uint8_t family, bool change)
{
	uint8_t proto = rt_pfe_nh_af_to_proto(family, iff_family(nh), valid_tag(nh), nh);
	// No owner record names another interface: with flag 0x08 there is
	// nothing to send.
	if (nh->rnh_flags & 0x08)
		return 0;
	// A change for a peer not marked as having the next hop goes out as an add. A next hop without
	// a record is never marked, so it is added each time.
	bool has = rt_pfe_peer_has_nh(peer, nh);
	int error = change && has ?
	    rt_msg_change_nh(peer, proto, nh, nh->rnh_type, nh_ifl_index(nh), 0, nullptr) :
	    rt_msg_add_nh(peer, proto, nh, nh->rnh_type, nh_ifl_index(nh), 0, nullptr);
	if (error == 0)
		rt_pfe_set_has_nh(peer, nh);
	return error;
}

// Clamps a member count to what one message can carry and logs the cut. The format gets two
// integers: the real count and the limit.
uint16_t
cap16(uint32_t n, const char *fmt)
{
	if (n <= NH_IPC_MAX_MEMBERS)
		return uint16_t(n);
	kern_log(LOG_WARNING, fmt, int(n), NH_IPC_MAX_MEMBERS);
	return NH_IPC_MAX_MEMBERS;
}

int
indirect(pfe_peer *peer, rnh *nh, bool change)
{
	auto *ind = reinterpret_cast<rnhindr *>(nh);
	// An indirect next hop with nothing to forward to is sent with target index 0.
	uint32_t target = ind->ind_fwd != nullptr ? ind->ind_fwd->rnh_index : 0;
	return change ? rt_msg_change_indirect_nh(peer, nh->rnh_index, target, nh->rnh_flags,
			    nh->rnh_afword2) :
			rt_msg_add_indirect_nh(peer, nh->rnh_index, target, nh->rnh_flags,
			    nh->rnh_afword2);
}

// Whether waiting for home would close a ring of peers waiting for each
// other (or a chain too long to follow): then the peer goes on at once.
bool
home_wait_deadlocks(const pfe_peer *peer, const pfe_peer *home, const char *fn,
    const char *met_self_what)
{
	// With detection switched off the caller waits whatever the chain looks like.
	if (!rnh_home_fpc_deadlock_detect)
		return false;
	const pfe_peer *p = home;
	// Follows the chain of waits from the home. If A wants to wait for B, B waits for C and C for
	// A, the walk visits B, C and A, and A goes on at once. The step limit ends a walk caught in a
	// ring that does not include this peer.
	for (int steps = 0; p != nullptr && steps < if_pfe_max_listeners; steps++) {
		if (p == peer) {
			kern_log(LOG_WARNING, "%s-1: Not waiting for home %s\n", fn, met_self_what);
			return true;
		}
		p = static_cast<const pfe_peer *>(p->pfe_pause_ctx);
	}
	// The walk used up its steps without reaching an end, so waiting is refused here too. A chain
	// that ends in null means the home itself is not waiting, and the wait is allowed.
	if (p != nullptr) {
		kern_log(LOG_WARNING, "%s-2: Not waiting for home fpc\n", fn);
		return true;
	}
	return false;
}

} // namespace

// Does nothing for a next hop without a record, as there is no mask to keep the bit in.
void
rt_pfe_set_has_nh(pfe_peer *peer, rnh *nh)
{
	if (nh->rnh_ifstate != nullptr)
		record_of(nh)->has_nh_mask |= listener_bit(peer);
}

bool
rt_pfe_peer_has_nh(const pfe_peer *peer, rnh *nh)
{
	return nh->rnh_ifstate != nullptr && (record_of(nh)->has_nh_mask & listener_bit(peer));
}

// Returns 0 when the peer may send now, or EWOULDBLOCK after setting up a retry. A peer waits only
// while another peer owns the slot and is not yet marked as having the next hop.
int
rt_pfe_nh_home_fpc_check(pfe_peer *peer, rnh *nh, uint32_t slot)
{
	// Drops the link left by an earlier wait; otherwise other peers' walks in home_wait_deadlocks
	// would still follow it.
	peer->pfe_pause_ctx = nullptr;
	if (!rnh_needs_home_check(nh) || !peertype_is_capab(peer->pfe_type, PEER_CAPAB_HOME_FPC) ||
	    slot >= vlx_router_max_fpc_slots || rt_pfe_nh_home_peer == nullptr)
		return 0;
	pfe_peer *home = rt_pfe_nh_home_peer(peer->pfe_type, slot);
	// No wait when the slot has no peer, when this peer is the home itself, or when the home
	// already has the next hop.
	if (home == nullptr || home == peer || rt_pfe_peer_has_nh(home, nh))
		return 0;
	if (home_wait_deadlocks(peer, home, "rt_pfe_nh_home_fpc_check",
		"peer"))
		return 0;
	// The link must be in place before the peer pauses, since it is how other peers detect a ring
	// through this one.
	peer->pfe_pause_ctx = home;
	peer_set_pause_retry(peer, uint32_t(rnh_unicast_pause_interval));
	return EWOULDBLOCK;
}

// Applies to peers of type 12 only and holds a peer in two stages. Say the home has index 2 and
// this peer index 5. While bit 0x4 is clear, the peer retries at interval 1. Once the home has set
// it, the peer sets its own 0x20, making the mask 0x24, and pauses one longer interval. The next
// call finds 0x20 set and returns 0.
int
rt_pfe_nh_home_lcc_check(pfe_peer *peer, rnh *nh)
{
	if (peer->pfe_type != PFE_TYPE_LCC)
		return 0;
	ifl *l = nh_ifl(nh);
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_fpc >= vlx_router_max_fpc_slots ||
	    nh->rnh_ifstate == nullptr)
		return 0;
	pfe_peer *home = peer_type_slot_to_peer(PFE_TYPE_LCC, l->ifl_ifd->ifd_fpc);
	if (home == nullptr)
		return 0;
	uint32_t &mask = record_of(nh)->has_nh_mask;
	uint32_t mine = 1u << (peer->pfe_index % 32);
	// The home never waits; setting its bit here is what releases the others from the first stage.
	if (home == peer) {
		mask |= mine;
		return 0;
	}
	if (mask & (1u << (home->pfe_index % 32))) {
		if (mask & mine)
			return 0;
		// The bit is set before the pause, so the long pause happens once for each peer and next
		// hop.
		mask |= mine;
		if (rnh_lcc_unicast_pause_interval == 0)
			return 0;
		peer_set_pause_retry(peer, uint32_t(rnh_lcc_unicast_pause_interval));
		return EWOULDBLOCK;
	}
	if (home_wait_deadlocks(peer, home, "rt_pfe_nh_home_lcc_check",
		"fpc"))
		return 0;
	peer->pfe_pause_ctx = home;
	peer_set_pause_retry(peer, 1);
	return EWOULDBLOCK;
}

int
rt_pfe_multirt_nh_update(pfe_peer *peer, int op, rnh *nh, uint8_t family)
{
	auto *m = reinterpret_cast<mnh *>(nh);
	// Without an interface list there is nothing to replicate to, and the next hop is added as a
	// discard.
	if (m->mnh_iflist == nullptr)
		return rt_msg_add_nh(peer, 0, nh, RNH_DISCARD, nh_ifl_index(nh), 0, nullptr);
	(void)peer_flush(peer);
	uint16_t kind;
	uint8_t proto = 0;
	// The kinds chosen here must match those rt_pfe_nh_delete uses to withdraw the list: 2 or 5
	// for family 2, and 3 for family 28.
	if (family == 2) {
		kind = 2;
		if (m->mnh_flags & 0x40) {
			kind = 5;
			proto = 35;
		}
	} else if (family == 28) {
		kind = 3;
	} else {
		kern_log(LOG_ERR, "%s(): RNH_MULTIRT with af = %d\n", "rt_pfe_multirt_nh_update",
		    family);
		kind = 0xffff;
	}
	// The list goes before the next hop that refers to it. If it cannot be sent, the next hop is
	// not sent either.
	if (op == 1)
		if (int error = rt_msg_add_ifl_list(peer, m->mnh_iflist, nh, kind))
			return error;
	// Keeps the protocol 35 set above and derives one in the other cases.
	if (proto == 0)
		proto = rt_pfe_nh_af_to_proto(family, iff_family(nh), nullptr, nh);
	return rt_msg_add_mcast_nh(peer, op, nh, proto);
}

// The list types pass their count through cap16, so a next hop with too many members is sent
// shortened rather than refused.
int
rt_pfe_nh_update_add(pfe_peer *peer, rnh *nh, void *, uint8_t family)
{
	switch (nh->rnh_type) {
	case RNH_DISCARD: case RNH_REJECT: case RNH_RECEIVE: case RNH_BCAST: case RNH_MCAST:
	case RNH_MDISCARD: case RNH_HOLD:
		return rt_msg_add_nh(peer, rt_pfe_nh_af_to_proto(family, iff_family(nh), nullptr, nh),
		    nh, nh->rnh_type, nh_ifl_index(nh), 0, nullptr);
	case RNH_UNICAST:
		return unicast(peer, nh, family, false);
	case RNH_UNILIST:
		return rt_msg_add_unilist_nh(peer, nh->rnh_index,
		    cap16(reinterpret_cast<rnhlist *>(nh)->rl_count,
			"Unilist nexthop with %d nexthops: truncating to %d.\n"),
		    nh);
	case RNH_INDEXED:
		return rt_msg_add_idxd_nh(peer, nh->rnh_index,
		    cap16(reinterpret_cast<rnhidxd *>(nh)->ix_count,
			"indexed nexthop with %d nexthops: truncating to %d.\n"),
		    nh);
	case RNH_INDIRECT:
		return indirect(peer, nh, false);
	case RNH_LOCAL:
		return local(peer, nh, family, false);
	case RNH_MULTIRT:
		return rt_pfe_multirt_nh_update(peer, 1, nh, family);
	case RNH_MGROUP:
		return rt_msg_add_mgroup_nh(peer, nh, nh_ifl_index(nh), nh->rnh_afword0);
	case RNH_TABLE:
		return rt_msg_add_table_nh(peer, nh);
	case RNH_CRYPTO:
		return rt_msg_add_crypto_nh(peer, nh->rnh_index, nh);
	case RNH_IFLIST:
		return EINVAL;	// no interface-list next hop carries a list yet
	case RNH_SAMPLE:
		return rt_msg_add_sample_nh(peer, nh->rnh_index,
		    cap16(reinterpret_cast<rnh_sample *>(nh)->rs_count,
			"Sampling nexthop with %u nexthops: truncating to %u.\n"),
		    nh);
	case RNH_RESOLVE:
		return 0;	// no resolve next hop names its resolve route here
	case RNH_FLOOD:
		return rt_msg_send_flood_nh(peer, 1, nh);
	case RNH_SERVICE:
		return rt_msg_send_service_nh(peer,
		    rt_pfe_nh_af_to_proto(family, iff_family(nh), nullptr, nh), 1, nh);
	case RNH_COMPOSITE:
		return rt_msg_send_comp_nh(peer, 1, nh);
	default:
		return unknown_type("%s(): unknown nh type %u\n", "rt_pfe_nh_update_add",
		    nh->rnh_type);
	}
}

int
rt_pfe_nh_update_change(pfe_peer *peer, rnh *nh, void *, uint8_t family)
{
	switch (nh->rnh_type) {
	case RNH_DISCARD: case RNH_REJECT: case RNH_RECEIVE: case RNH_BCAST: case RNH_MCAST:
	case RNH_MDISCARD: case RNH_HOLD:
		return rt_msg_change_nh(peer,
		    rt_pfe_nh_af_to_proto(family, iff_family(nh), nullptr, nh), nh, nh->rnh_type,
		    nh_ifl_index(nh), 0, nullptr);
	case RNH_UNICAST:
		return unicast(peer, nh, family, true);
	// These take no change message, and 0 lets the caller count the record as handled.
	case RNH_UNILIST: case RNH_INDEXED: case RNH_PROHIBIT: case RNH_RESOLVE:
		return 0;
	case RNH_FLOOD:
		return rt_msg_send_flood_nh(peer, 2, nh);
	case RNH_INDIRECT:
		return indirect(peer, nh, true);
	case RNH_LOCAL:
		return local(peer, nh, family, true);
	case RNH_MULTIRT:
		// Passes op 1 as the add does, so a change sends the interface list again before the next
		// hop.
		return rt_pfe_multirt_nh_update(peer, 1, nh, iff_family(nh));
	case RNH_MGROUP:
		return 0;	// no group next hop has an owner record here
	case RNH_TABLE:
		return rt_msg_change_table_nh(peer, nh);
	case RNH_SAMPLE:
		return EOPNOTSUPP;
	case RNH_COMPOSITE:
		return rt_msg_send_comp_nh(peer, 2, nh);
	default:
		return unknown_type("%s: unknown nh type %u\n", "rt_pfe_nh_update_change",
		    nh->rnh_type);
	}
}

// Lookups for the interface below a session or dialer. While a pointer is null, its interfaces
// count as unresolved.
ifl *(*pppoe_uintf_find)(ifl *session);
ifl *(*dialer_subordinate_find)(ifl *dialer);

// A nonzero rnh_iflidx is the whole test; rt_pfe_nh_pseudo_ifstate_pre_op sets that field.
bool
is_pseudo_resolved(const rnh *nh)
{
	return nh != nullptr && nh->rnh_iflidx != 0;
}

// Refreshes the index of the lower interface before an add or change is sent, because unicast
// reads it to choose between a discard and the real next hop. Other devices and deletes are left
// as they are.
int
rt_pfe_nh_pseudo_ifstate_pre_op(int op, rnh *nh)
{
	ifl *l = nh_ifl(nh);
	if (op == IFS_OP_DEL || !pseudo_device(l))
		return 0;
	ifl *(*find)(ifl *) = l->ifl_ifd->ifd_type == 67 ? pppoe_uintf_find : dialer_subordinate_find;
	ifl *under = find != nullptr ? find(l) : nullptr;
	// Storing 0 when nothing is found also clears an old index, so a next hop that lost its lower
	// interface becomes a discard again.
	nh->rnh_iflidx = under != nullptr ? under->ifl_index : 0;
	return 0;
}

// Works from the identity kept in the record, as the next hop itself may be gone. It deletes the
// next hop first and its interface list after, the reverse of the add.
int
rt_pfe_nh_delete(pfe_peer *peer, const rts_rnh_del_ident *id)
{
	int error = 0;
	// The last child of an aggregate parent went: the parent stands as a
	// discard next hop until it has children again.
	if (rnh *p = id->discard_parent != 0 ? rnh_lookup(id->discard_parent) : nullptr;
	    p != nullptr && !(p->rnh_kflags & RNHKF_DELETE_PENDING) &&
	    rt_pfe_agg_set_parent_nh2discard(p)) {
		uint8_t proto = rt_pfe_nh_af_to_proto(id->rnh_af, iff_family(p), nullptr, p);
		uint8_t fam = p->rnh_af != 0 ? p->rnh_af : iff_family(p);
		// The parent passes the same family, type and reported tests as in rt_pfe_nh_update.
		// Without them an engine could get a change for a next hop it was never sent.
		if ((fam == 0 || (fam <= AF_LIMIT && rt_pfe_af_interesting(fam))) &&
		    rt_pfe_nhtype_interesting(p->rnh_type) && p->rnh_pfe)
			error = rt_msg_change_nh(peer, proto, p, RNH_DISCARD, nh_ifl_index(p), 0, nullptr);
	}
	// An interface-list next hop has no message of its own; only its list is withdrawn, further
	// down.
	if (id->rnh_type != RNH_IFLIST)
		error = rt_msg_delete_nh(peer, id->rnh_index);
	// 0xffff means that no list belongs to this next hop.
	if (id->listidx == 0xffff)
		return error;
	if (id->rnh_type == RNH_MULTIRT) {
		uint16_t kind;
		// Bit 0x01 of afbyte tells the two list kinds of family 2 apart. Other families except 28
		// have no list to withdraw, so the result of the next hop's own delete is returned.
		if (id->rnh_af == 2)
			kind = (id->afbyte & 0x01) ? 5 : 2;
		else if (id->rnh_af == 28)
			kind = 3;
		else
			return error;
		error = rt_msg_delete_ifl_list(peer, uint8_t(id->rnh_flags & 0x80), id->listidx, kind);
	} else if (id->rnh_type == RNH_IFLIST) {
		error = rt_msg_delete_ifl_list(peer, 0, id->listidx, 4);
	}
	return error;
}

// Returns 1 when the peer is done with the record, sent or skipped, and 0 on any error, which
// includes a peer held back by a home check.
int
rt_pfe_nh_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	rnh *nh = rts_rnh_of(record);
	// A record must have either a live next hop or a deletion identity; with neither there is
	// nothing to read the type and family from.
	if (nh == nullptr && !rec->deleted)
		panic("rnh || rnh_ident->del_ident");
	uint8_t family, type, reported;
	if (nh != nullptr) {
		// A next hop without a family of its own takes its interface's: 0 with an interface of
		// family 28 counts as 28.
		family = nh->rnh_af != 0 ? nh->rnh_af : iff_family(nh);
		type = nh->rnh_type;
		reported = nh->rnh_pfe;
	} else {
		family = rec->del.rnh_af;
		type = rec->del.rnh_type;
		reported = rec->del.rnh_pfe;
	}
	// No delete message will go out for this one, so the acknowledgement is asked for here.
	if (op == IFS_OP_DEL && !reported)
		peer_set_ack_required(peer);
	peer_substruct_set_ack_required(peer, record);
	// Family 0 passes, as it means that neither the next hop nor an interface names one. The range
	// test stands before the call so that larger numbers never reach it.
	if ((family != 0 && (family > AF_LIMIT || !rt_pfe_af_interesting(family))) ||
	    !rt_pfe_nhtype_interesting(type) || !reported) {
		rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d Skip",
		    "rt_pfe_nh_update", op);
		return 1;
	}
	int error = 0;
	switch (op) {
	case IFS_OP_ADD:
		// An add or change whose next hop has gone sends nothing and still counts as done.
		if (nh != nullptr)
			error = rt_pfe_nh_update_add(peer, nh, nullptr, family);
		break;
	case IFS_OP_CHG:
		if (nh != nullptr)
			error = rt_pfe_nh_update_change(peer, nh, nullptr, family);
		break;
	case IFS_OP_DEL:
		error = rt_pfe_nh_delete(peer, &rec->del);
		break;
	default:
		break;
	}
	rts_ifstate_log_consumer(client_id(peer), &record->ifs_ident, "%s: op %d error %d",
	    "rt_pfe_nh_update", op, error);
	return error == 0 ? 1 : 0;
}

// Sends no message. For adds and changes of unicast and local next hops it only updates the peer
// masks in the record, and it returns 0 in every case.
int
rnh_slave_re_update(pfe_peer *peer, int op, void *object, void *)
{
	auto *record = static_cast<rts_ifstate *>(object);
	rnh *nh = rts_rnh_of(record);
	if (nh == nullptr || (op != IFS_OP_ADD && op != IFS_OP_CHG) ||
	    (nh->rnh_type != RNH_UNICAST && nh->rnh_type != RNH_LOCAL))
		return 0;
	auto *rec = reinterpret_cast<rts_rnh_ifstate *>(record);
	if (peer->pfe_type != 12)
		rec->has_nh_mask |= listener_bit(peer);
	else if (rnh_needs_home_check(nh))
		rec->home_mask |= 1u << (peer->pfe_index % 32);
	return 0;
}

namespace {

// An engine's address message. A line-card chassis learns nothing itself:
// the switch-card chassis keeps the instances, so the message goes there
// whole. Elsewhere the VPLS layer takes it; the entries that failed are
// its business, the stream goes on.
int
rt_pfe_nh_l2addr_msg(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	// The receive path hands the message over in its own writable buffer,
	// the payload right behind the header.
	auto *body = const_cast<uint8_t *>(payload);
	if (vlx_cap_p->is_lcc_master) {
		// The forward is given only the header pointer, so the payload has to lie right behind it.
		// A message held any other way is dropped.
		if (if_pfe_message_forward_to_scc == nullptr ||
		    payload != reinterpret_cast<const uint8_t *>(hdr + 1))
			return 0;
		auto *msg = const_cast<ipc_msg_hdr *>(hdr);
		// The copy is taken before the call so that the caller gets its header back unchanged.
		ipc_msg_hdr saved = *msg;
		(void)if_pfe_message_forward_to_scc(msg);
		*msg = saved;	// the forward turns the header to network order
		return 0;
	}
	if (rt_pfe_nh_l2addr_hook != nullptr)
		(void)rt_pfe_nh_l2addr_hook(peer, body, plen);
	return 0;
}

} // namespace

// Returns EOPNOTSUPP for a foreign message type. Errors reported by an engine are logged and end
// with 0.
int
rt_pfe_nh_msg_handler(pfe_peer *peer, const ipc_msg_hdr *hdr, const uint8_t *payload,
    uint32_t plen)
{
	if (hdr->type != IPC_MSG_TYPE_NHDB)
		return EOPNOTSUPP;
	// A down-map answer carries the engine's status in the error byte.
	if (hdr->subtype == NH_IPC_PROBE) {
		pfe_dwn_map_process_pfe_rsp(peer, const_cast<uint8_t *>(payload), plen, hdr->error);
		return 0;
	}
	if (hdr->error != 0) {
		kern_log(LOG_ALERT, "RT_PFE: NH IPC op %u (%s) failed, err %u (%s)\n", hdr->subtype,
		    nh_ipc_get_subtype_string(hdr->subtype), hdr->error,
		    pfe_ipc_get_error_string(hdr->error));
		// The length test guards the fixed offsets read below, the furthest of which is byte 274.
		if (hdr->subtype == NH_IPC_ADD && plen >= NH_IPC_UNICAST_LEN) {
			kern_log(LOG_ALERT, "RT_PFE: NH details: idx %d type %d ifl %d\n",
			    int(be32_get(payload + 44)), int(payload[274]), int(be32_get(payload + 52)));
		}
		return 0;
	}
	if (peer == nullptr) {
		kern_log(LOG_ALERT, "RT_PFE: NH IPC op %u (%s): peer idx %d invalid\n",
		    hdr->subtype, nh_ipc_get_subtype_string(hdr->subtype), -1);
		// Only a statistics reply can be handled without a peer, and it then counts under index 0.
		// The other cases would pass the null pointer on.
		if (hdr->subtype != NH_IPC_BULK_STATS)
			return 0;
	}
	switch (hdr->subtype) {
	case NH_IPC_RESOLVE_ADDR:
		return rt_pfe_nh_resolve_prefix(peer, payload, plen);
	case NH_IPC_BULK_STATS:
		return rt_pfe_nh_stats_reply(hdr, payload, plen, peer ? peer_index(peer) : 0);
	case NH_IPC_L2ADDR:
		return rt_pfe_nh_l2addr_msg(peer, hdr, payload, plen);
	default:
		kern_log(LOG_INFO, "rt_pfe_nh: Unexpected message %d\n", int(hdr->subtype));
		return 0;
	}
}

// Until this has run, the handler above gets no messages and the aggregate code's request hook is
// not set from here.
void
rt_pfe_nh_init()
{
	pfe_ipc_handler_register(IPC_MSG_TYPE_NHDB, rt_pfe_nh_msg_handler);
	rnhagg_request_hook = rt_pfe_rnhagg_hook;
	rt_pfe_nh_derived_init();
}

} // namespace kernel
