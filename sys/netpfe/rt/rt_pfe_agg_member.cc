// Aggregate membership to the engines: which member units make up each
// aggregate unit, told with add-member and remove-member messages (IPC
// type 3). Bundle nodes keep per engine (listener index mod 32) what it
// has been told; whichever of the aggregate and a member reaches an engine
// second sends the membership.

#include "netpfe/rt/rt_pfe_agg_member.h"

#include "net/if_var.h"
#include "netpfe/if/if_pfe_msg_var.h"
#include "netpfe/if/if_pfe_rx.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one node per aggregate unit in a tree keyed by names such as "ae0.3", and announces a
// member to an engine once both the node's ab_peers and the slot's as_peers carry that engine's
// bit. rt_pfe_agg_join sets the first and rt_pfe_agg_add the second, so either order of arrival
// leads to the add message. The slot itself must already have been filled by
// agg_ptree_handle_link, since the arrival paths only set bits. On detach the bits are copied into
// a departure record and cleared from the node, and the deletes to each engine work from such a
// copy.
uint32_t agg_member_slots = AGG_BNODE_SLOTS;

namespace {

// Key length of a name: its bytes and the NUL.
uint16_t
key_bytes(const char *name)
{
	// Stopping at 15 characters keeps the length within the 16 bytes of ab_name; "ae0.3" gives 5 +
	// 1 = 6.
	uint16_t n = 0;
	while (n < AGG_BNAME_LEN - 1 && name[n] != 0)
		n++;
	return uint16_t(n + 1);
}

// Detach captures, one per index and kind, read by the delete slots of
// every engine.
struct agg_departure {
	agg_departure *next;
	// Part of the key, because a member unit and an aggregate unit are recorded separately; it
	// also tells which of the two captures below is filled.
	bool is_ifl;
	uint32_t index;
	agg_member_del member;
	agg_pifl_del pifl;
};
agg_departure *agg_departures;

agg_departure *
departure(bool is_ifl, uint32_t index, bool make)
{
	// A repeated detach of the same index finds its old record, which the caller then overwrites,
	// so the list holds no duplicates.
	for (agg_departure *d = agg_departures; d != nullptr; d = d->next)
		if (d->is_ifl == is_ifl && d->index == index)
			return d;
	if (!make)
		return nullptr;
	auto *d = static_cast<agg_departure *>(
	    malloc(sizeof(agg_departure), M_TEMP, M_NOWAIT | M_ZERO));
	if (d == nullptr)
		return nullptr;
	d->is_ifl = is_ifl;
	d->index = index;
	d->next = agg_departures;
	agg_departures = d;
	return d;
}

uint32_t
peer_bit(const pfe_peer *peer)
{
	// A peer with no listener slot gets bit 0. Listener 35 gives 35 % 32 = 3, a mask of 8;
	// agg_ptree_adjust_state derives its mask the same way, and the two must agree.
	uint32_t i = peer->pfe_listener_slot != nullptr ?
	    uint32_t(peer->pfe_listener_slot - pfe_listeners) : 0;
	return 1u << (i % 32);
}

bool
member_family(const iff *f)
{
	return f != nullptr && (f->iff_af == 45 || f->iff_af == 46 || f->iff_af == 52);
}

// A member told to the engines: it has a family record not marked 0x200.
bool
announced(const ifl *m)
{
	// Only the first family on the unit's list is looked at.
	return m != nullptr && m->ifl_families != nullptr && !(m->ifl_families->iff_flags & 0x200);
}

void
bundle_name(const ifd *d, uint32_t unit, char *out)
{
	snprintf(out, AGG_BNAME_LEN, "%s.%d", d->ifd_name, int(unit));
}

ifl *
bundle_ifl(const ifl *member)
{
	return get_pifl_from_cifl(const_cast<ifl *>(member));
}

agg_bnode *
node_of_member(const ifl *member)
{
	// Null here means the unit's interface is in no bundle, which callers take as nothing to do.
	if (member == nullptr || member->ifl_ifd == nullptr || member->ifl_ifd->ifd_bundle == nullptr)
		return nullptr;
	char name[AGG_BNAME_LEN];
	bundle_name(member->ifl_ifd->ifd_bundle, agg_bundle_unit_of(member), name);
	return agg_get_bnode_from_name(name);
}

agg_bslot *
slot_of(agg_bnode *b, const ifl *member)
{
	// Passing a null member finds the first free slot, which is how agg_ptree_handle_link uses it,
	// so a free slot must have a null as_ifl.
	for (uint32_t i = 0; i < agg_member_slots && i < AGG_BNODE_SLOTS; i++)
		if (b->ab_slots[i].as_ifl == member)
			return &b->ab_slots[i];
	return nullptr;
}

} // namespace

patroot agg_ptree_root;
bool agg_ptree_initialized;

void
agg_ptree_init_root()
{
	// Initializing the root a second time would lose the nodes already hanging from it.
	if (agg_ptree_initialized)
		return;
	(void)patricia_root_init(&agg_ptree_root, false, 0, 0);
	agg_ptree_initialized = true;
}

agg_bnode *
agg_get_bnode_from_name(const char *name)
{
	if (name == nullptr || !agg_ptree_initialized)
		return nullptr;
	// The name is cut to the same 15 characters as in agg_ptree_create_bnode, so an overlong name
	// still finds the node made for it.
	char key[AGG_BNAME_LEN] = {};
	strlcpy(key, name, sizeof(key));
	patnode *n = patricia_get(&agg_ptree_root, key_bytes(key), key);
	return n != nullptr ? reinterpret_cast<agg_bnode *>(n) : nullptr;
}

int
agg_ptree_create_bnode(const char *name)
{
	if (name == nullptr)
		return EINVAL;
	agg_ptree_init_root();
	if (agg_get_bnode_from_name(name) != nullptr)
		return 0;
	auto *b = static_cast<agg_bnode *>(malloc(sizeof(agg_bnode), M_IFFAMILY, M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return ENOMEM;
	// The copy must come before key_bytes reads ab_name. The tree takes its key from the bytes
	// right behind the patnode, so ab_name has to stay directly after ab_node.
	strlcpy(b->ab_name, name, sizeof(b->ab_name));
	patricia_node_init_length(&b->ab_node, key_bytes(b->ab_name));
	// The lookup above has ruled out a duplicate, so a refused insert means the tree is
	// inconsistent.
	if (patricia_add(&agg_ptree_root, &b->ab_node) == 0)
		panic("Insert agg_new_bnode failed");
	return 0;
}

void
agg_ptree_adjust_state(uint32_t listener_index)
{
	if (!agg_ptree_initialized)
		return;
	const uint32_t bit = 1u << (listener_index % 32);
	const uint32_t n = agg_member_slots < AGG_BNODE_SLOTS ? agg_member_slots : AGG_BNODE_SLOTS;
	for (patnode *p = patricia_find_next(&agg_ptree_root, nullptr); p != nullptr;
	    p = patricia_find_next(&agg_ptree_root, p)) {
		auto *b = reinterpret_cast<agg_bnode *>(p);
		// Both kinds of bit are dropped, but nodes and members stay, so the bits can be built up
		// again when the aggregate and member families are next sent to the engine.
		b->ab_peers &= ~bit;
		for (uint32_t i = 0; i < n; i++)
			b->ab_slots[i].as_peers &= ~bit;
	}
}

int
agg_ptree_handle_link(const char *name, ifl *member, int op)
{
	agg_bnode *b = agg_get_bnode_from_name(name);
	if (b == nullptr)
		return ENOENT;
	agg_bslot *s = slot_of(b, member);
	// Removal clears the whole slot, as_peers included, so the next member to use it starts as
	// known to no engine.
	if (op == 3) {
		if (s == nullptr)
			return ENOENT;
		*s = {};
		return 0;
	}
	// Entering a member twice succeeds and leaves the bits of its slot alone.
	if (s != nullptr)
		return 0;
	if ((s = slot_of(b, nullptr)) == nullptr)
		return ENOSPC;
	s->as_ifl = member;
	return 0;
}

void
agg_bnodes_reset()
{
	while (agg_departure *d = agg_departures) {
		// The head moves on before the free, since d->next cannot be read afterwards.
		agg_departures = d->next;
		free(d, M_TEMP);
	}
	while (agg_ptree_initialized) {
		// Each round starts again from the root because the node found before has been freed. The
		// patnode sits at offset 0 of the agg_bnode, so p is also the address malloc returned. The
		// initialized flag stays set, and the empty root can take new nodes.
		patnode *p = patricia_find_next(&agg_ptree_root, nullptr);
		if (p == nullptr)
			break;
		if (patricia_delete(&agg_ptree_root, p) == 0)
			panic("agg_bnodes_reset");
		free(p, M_IFFAMILY);
	}
}

int
if_msg_agg_add(ifl *agg, ifl *member, pfe_peer *peer)
{
	int error;
	uint8_t *p = ifm::build(peer, IFM_AGG_ADD, IFM_AGG_LEN, 255, 0, &error);
	if (p == nullptr)
		return error;
	be32_put(p, agg->ifl_index);
	be32_put(p + 4, member->ifl_index);
	return peer_send(peer, p);
}

int
if_msg_agg_remove(ifl *agg, ifl *member, pfe_peer *peer, uint32_t aggidx, uint32_t memberidx)
{
	int error;
	uint8_t *p = ifm::build(peer, IFM_AGG_REMOVE, IFM_AGG_LEN, 255, 0, &error);
	if (p == nullptr)
		return error;
	// Deletes pass null units and the indexes captured at detach, so they do not need the units to
	// exist any more.
	be32_put(p, agg != nullptr ? agg->ifl_index : aggidx);
	be32_put(p + 4, member != nullptr ? member->ifl_index : memberidx);
	return peer_send(peer, p);
}

int
rt_pfe_agg_join(ifl *agg, pfe_peer *peer)
{
	if (!is_aggregate_ifl(agg))
		return 0;
	char name[AGG_BNAME_LEN];
	bundle_name(agg->ifl_ifd, agg->ifl_unit, name);
	agg_bnode *b = agg_get_bnode_from_name(name);
	uint32_t bit = peer_bit(peer);
	if (b == nullptr) {
		if (agg_ptree_create_bnode(name) != 0)
			return ENOMEM;
		// A node made just now has no members, so recording the bit is enough; rt_pfe_agg_add
		// sends each member when it arrives.
		agg_get_bnode_from_name(name)->ab_peers |= bit;
		return 0;
	}
	b->ab_peers |= bit;
	uint32_t n = agg_member_slots < AGG_BNODE_SLOTS ? agg_member_slots : AGG_BNODE_SLOTS;
	for (uint32_t i = 0; i < n; i++) {
		agg_bslot &s = b->ab_slots[i];
		// Members whose family has not reached this engine are left for rt_pfe_agg_add, which will
		// find the bundle bit set.
		if (!announced(s.as_ifl) || !(s.as_peers & bit))
			continue;
		int error = if_msg_agg_add(agg, s.as_ifl, peer);
		if (error == 0)
			continue;
		kern_log(LOG_CRIT, "bundle %s.%d: link[iflidx = %u] addPFE message failed\n",
		    agg->ifl_ifd->ifd_name, int(agg->ifl_unit), s.as_ifl->ifl_index);
		// Undoes a partial join: if slot 3 fails, the members announced from slots 0 to 2 are
		// withdrawn by the same test that sent them. Clearing the bundle bit then marks the
		// aggregate as not held, while the slot bits stay for a later join to use.
		for (uint32_t j = 0; j < i; j++) {
			agg_bslot &t = b->ab_slots[j];
			if (announced(t.as_ifl) && (t.as_peers & bit))
				(void)if_msg_agg_remove(agg, t.as_ifl, peer, 0, 0);
		}
		b->ab_peers &= ~bit;
		return error;
	}
	return 0;
}

int
rt_pfe_agg_add(iff *f, pfe_peer *peer)
{
	if (!member_family(f) || (f->iff_flags & 0x200))
		return 0;
	ifl *member = f->iff_ifl;
	agg_bnode *b = node_of_member(member);
	if (b == nullptr)
		return 0;
	agg_bslot *s = slot_of(b, member);
	if (s == nullptr) {
		// The tree lost a member it should hold: say so and tell nobody.
		kern_log(LOG_ERR, "Child ifl %d of %s not found in aggregate\n", int(member->ifl_unit),
		    member->ifl_ifd->ifd_name);
		return 0;
	}
	uint32_t bit = peer_bit(peer);
	// Set before the bundle bit is tested, so that when the aggregate has not reached the engine
	// yet, rt_pfe_agg_join later sees this member and sends it.
	s->as_peers |= bit;
	if (!(b->ab_peers & bit))
		return 0;
	ifl *agg = bundle_ifl(member);
	if (agg == nullptr)
		return 0;
	int error = if_msg_agg_add(agg, member, peer);
	if (error != 0)
		kern_log(LOG_CRIT, "bundle %s.%d: link[iflidx = %u] addPFE message failed with error %d\n",
		    agg->ifl_ifd->ifd_name, int(agg->ifl_unit), member->ifl_index, error);
	return error;
}

void
rt_pfe_get_node_data(iff *f, agg_member_del *out)
{
	*out = {};
	if (!member_family(f))
		return;
	ifl *member = f->iff_ifl;
	agg_bnode *b = node_of_member(member);
	if (b == nullptr)
		return;
	// The bits are copied before the slot is cleared and unlinked below, since rt_pfe_agg_remove
	// has only this copy to go by.
	out->bundle_peers = b->ab_peers;
	out->member_index = member->ifl_index;
	if (agg_bslot *s = slot_of(b, member)) {
		// A family marked 0x200 leaves slot_peers at 0, so no remove message follows for it.
		if (!(f->iff_flags & 0x200))
			out->slot_peers = s->as_peers;
		s->as_peers = 0;
	}
	if (ifl *agg = bundle_ifl(member))
		out->agg_index = agg->ifl_index;
	// A failed delete leaves a stale slot: logged, and the unit goes on
	// being deleted.
	if (agg_ptree_handle_link(b->ab_name, member, 3) != 0)
		kern_log(LOG_ERR, "Aggregate Patricia Tree Delete Failed.\n");
}

int
rt_pfe_agg_remove(const agg_member_del *del, pfe_peer *peer)
{
	uint32_t bit = peer_bit(peer);
	// Both bits are needed, as for the add: with bundle_peers 6 and slot_peers 3, only the engine
	// of bit 1 is sent a remove.
	if (!(del->bundle_peers & bit) || !(del->slot_peers & bit))
		return 0;
	return if_msg_agg_remove(nullptr, nullptr, peer, del->agg_index, del->member_index);
}

uint32_t
rt_pfe_get_cifl_list(ifl *agg, agg_pifl_del *out)
{
	*out = {};
	if (!is_aggregate_ifl(agg))
		return 0;
	char name[AGG_BNAME_LEN];
	bundle_name(agg->ifl_ifd, agg->ifl_unit, name);
	agg_bnode *b = agg_get_bnode_from_name(name);
	if (b == nullptr)
		return 0;
	out->agg_index = agg->ifl_index;
	uint32_t n = 0;
	for (uint32_t i = 0; i < agg_member_slots && i < AGG_BNODE_SLOTS; i++)
		if (announced(b->ab_slots[i].as_ifl))
			out->members[n++] = {b->ab_slots[i].as_ifl->ifl_index, b->ab_slots[i].as_peers};
	out->bundle_peers = b->ab_peers;
	out->valid = 1;
	// With the bundle bits gone, a member that detaches later captures bundle_peers 0, and its
	// removal is not sent a second time.
	b->ab_peers = 0;
	return out->bundle_peers;
}

int
rt_pfe_pifl_update_del(const agg_pifl_del *del, pfe_peer *peer)
{
	if (!del->valid)
		return 0;
	uint32_t bit = peer_bit(peer);
	for (const agg_pifl_del::entry &e : del->members) {
		if (e.member_index == 0 || !((e.slot_peers & del->bundle_peers) & bit))
			continue;
		int error = if_msg_agg_remove(nullptr, nullptr, peer, del->agg_index, e.member_index);
		// The first failure ends the walk, with the members before it already withdrawn and those
		// after it not yet tried.
		if (error != 0) {
			kern_log(LOG_CRIT,
			    "Deletion of child ifl %d from bundle ifl %u failedwith error %d on peer %d\n",
			    int(e.member_index), del->agg_index, error, int(peer_index(peer)));
			return error;
		}
	}
	return 0;
}

int
rt_pfe_agg_slave_update_ifl(pfe_peer *peer, int op, ifl *agg)
{
	if (op != 1 || !is_aggregate_ifl(agg))
		return 0;
	char name[AGG_BNAME_LEN];
	bundle_name(agg->ifl_ifd, agg->ifl_unit, name);
	if (agg_ptree_create_bnode(name) != 0)
		return ENOMEM;
	agg_bnode *b = agg_get_bnode_from_name(name);
	if (b == nullptr)
		return ENOENT;
	b->ab_peers |= peer_bit(peer);
	return 0;
}

int
rt_pfe_agg_slave_update_iff(pfe_peer *peer, int op, iff *f)
{
	if (op != 1 || !member_family(f) || (f->iff_flags & 0x200))
		return 0;
	ifl *member = f->iff_ifl;
	if (member == nullptr || member->ifl_ifd == nullptr || member->ifl_ifd->ifd_bundle == nullptr)
		return 0;
	agg_bnode *b = node_of_member(member);
	// Unlike rt_pfe_agg_add, which returns 0 here, a missing node or slot is reported to the
	// caller as ENOENT.
	if (b == nullptr)
		return ENOENT;
	agg_bslot *s = slot_of(b, member);
	if (s == nullptr)
		return ENOENT;
	s->as_peers |= peer_bit(peer);
	return 0;
}

int
aggr_num_fe_peers_for_ifl(ifl *agg, pfe_peer **out, uint8_t capacity)
{
	constexpr uint32_t CAPAB_AGG = 0x02, CAPAB_AGG_LOCAL = 0x04;
	if (out != nullptr)
		for (uint8_t i = 0; i < capacity; i++)
			out[i] = nullptr;
	agg_bnode *b = nullptr;
	if (is_aggregate_ifl(agg)) {
		char name[AGG_BNAME_LEN];
		bundle_name(agg->ifl_ifd, agg->ifl_unit, name);
		b = agg_get_bnode_from_name(name);
	}
	int n = 0;
	uint32_t seen_type = ~0u;
	for (uint32_t i = 0; i < PFE_LISTENERS; i++) {
		pfe_peer *p = pfe_listeners[i];
		if (!if_pfe_state_active(p))
			continue;
		uint32_t type = p->pfe_type;
		if (!peertype_is_capab(type, CAPAB_AGG))
			continue;
		// Types are compared before the locality test, so an engine that is then skipped as not
		// local can still make the result -1.
		if (seen_type != ~0u && seen_type != type)
			return -1;
		seen_type = type;
		if (peertype_is_capab(type, CAPAB_AGG_LOCAL)) {
			bool local = false;
			// Without a bundle node no member can be local, so engines of this kind are then not
			// counted.
			for (uint32_t k = 0; b != nullptr && k < AGG_BNODE_SLOTS && !local; k++) {
				ifl *m = b->ab_slots[k].as_ifl;
				local = m != nullptr && m->ifl_ifd != nullptr &&
				    !ifd_is_not_local_to_fpc(type, m->ifl_ifd, i);
			}
			if (!local)
				continue;
		}
		if (out != nullptr) {
			// The limit applies only when an array is given; with a null out the engines are just
			// counted.
			if (n >= capacity)
				return -1;
			out[n] = p;
		}
		n++;
	}
	return n;
}

const agg_member_del *
rt_pfe_agg_departed_iff(uint32_t member_index)
{
	agg_departure *d = departure(false, member_index, false);
	// The pointer leads into the list itself: a later detach of the same index rewrites the data
	// in place, and agg_bnodes_reset frees it.
	return d != nullptr ? &d->member : nullptr;
}

const agg_pifl_del *
rt_pfe_agg_departed_ifl(uint32_t agg_index)
{
	agg_departure *d = departure(true, agg_index, false);
	return d != nullptr ? &d->pifl : nullptr;
}

void
rt_pfe_iff_detaching(iff *f)
{
	if (!member_family(f) || f->iff_ifl == nullptr || node_of_member(f->iff_ifl) == nullptr)
		return;
	agg_member_del m;
	// The capture also empties the member's slot, and that happens even if no record can be
	// allocated afterwards.
	rt_pfe_get_node_data(f, &m);
	// Without memory the engines keep the member until the aggregate goes.
	if (agg_departure *d = departure(false, f->iff_ifl->ifl_index, true))
		d->member = m;
}

void
rt_pfe_ifl_detaching(ifl *l)
{
	// A member unit going: nothing may keep pointing at it.
	if (l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_bundle != nullptr) {
		if (ifl *agg = bundle_ifl(l))
			(void)rt_pfe_nh_agg_remove_ifl(agg, l);
		// If rt_pfe_iff_detaching ran for this unit first, the slot is already empty, so a miss is
		// logged only at debug level.
		if (agg_bnode *b = node_of_member(l))
			if (agg_ptree_handle_link(b->ab_name, l, 3) != 0)
				kern_log(LOG_DEBUG, "%s: unit %u was not in %s\n", "rt_pfe_ifl_detaching",
				    l->ifl_index, b->ab_name);
		return;
	}
	if (!is_aggregate_ifl(l))
		return;
	agg_pifl_del a;
	// The returned bits may be 0 for an aggregate that no engine held; valid tells that case from
	// a unit without a node, and only the latter is skipped.
	if (rt_pfe_get_cifl_list(l, &a) == 0 && !a.valid)
		return;
	if (agg_departure *d = departure(true, l->ifl_index, true))
		d->pifl = a;
}

namespace {

// An engine's reset reaches the bundle-name tree.
void
agg_ptree_boot(void *)
{
	agg_ptree_adjust_state_hook = agg_ptree_adjust_state;
}

} // namespace

SYSINIT(agg_ptree, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, agg_ptree_boot, nullptr);

} // namespace kernel
