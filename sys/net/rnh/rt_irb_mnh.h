#pragma once
// IRB expansion of multicast outgoing interfaces. A multicast route's
// outgoing list may hold IRB units (the layer-3 side of a bridge domain);
// when the domain snoops multicast membership, the route sends on the
// bridge members that want the group instead. The expanded list gets its
// own indirect next hop over a multicast next hop, kept as the route's
// second next hop (rt_rpfnh). IPv4 tables only; no locks of its own:
// callers are serialised by the network stack's lock.
//
// Bridge domains are modelled by one record per table index: what the
// bridging code keeps with the VPLS table of that index (its IRB unit and
// one layer-2 member unit) and the snooping users and flag it keeps for the
// IPv4 table of the same index. The bridging code writes it; the expansion
// only reads it.

#include "net/if_list.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"

namespace kernel {

struct mbuf;

constexpr uint16_t IFD_TYPE_IRB = 80;
constexpr uint16_t IRB_NO_TABLE = 0xffff;
constexpr uint8_t RTB_SNOOPED = 0x8;

struct irb_domain {
	uint16_t vra_index;
	bool vra_bridge;	// a VPLS table of this index exists
	uint32_t vra_irb_iflidx;	// its IRB unit, 0 for none
	uint32_t vra_l2_iflidx;	// one of its layer-2 units, 0 for none
	uint32_t vra_snoop_users;
	uint8_t vra_flags;	// RTB_SNOOPED, for the IPv4 table of the index
	mnh_member_head vra_mnh_head;	// the IRB unit's multicast next hops
};

// ----- the bridging code's side
// A VPLS table of the index with its IRB unit and one layer-2 unit (0 for
// none): EEXIST when one is there, ENOMEM.
[[nodiscard]] int irb_domain_attach(uint16_t index, uint32_t irb_iflidx, uint32_t l2_iflidx);
void irb_domain_detach(uint16_t index);
irb_domain *irb_domain_get(uint16_t index);
// One more multicast-snooping user of the bridge domain of the index: the
// flag goes on for its IPv4 table (no IPv4 table: nothing).
void vpls_vpn_table_insert(void *vpn, uint16_t index);
// One user fewer; the flag clears with the last.
void vpls_clear_snoop_on_rtb(uint16_t index);
// Non-zero while the hardware learns MAC addresses.
extern int vpls_hw_mac_learning_on;

// What the IRB module answers for the units it keeps (bound to a VPLS
// table of their own rather than through their IPv4 family), installed at
// its start-up; null before. table: true and the unit's VPLS table index
// (IRB_NO_TABLE unbound) for a unit it keeps, else false; any_l2: a usable
// layer-2 unit of that table, 0 or ENOENT.
struct i802_filter;
struct irb_unit_hooks {
	bool (*table)(const ifl *l, uint16_t *index);
	int (*any_l2)(const ifl *irb, ifl **out);
	// The membership head of its table's instance, or null.
	mnh_member_head *(*mnh_head)(const ifl *irb);
	// The bridge VLAN tag record of its table {u16 outer tag, inner tag,
	// outer TPID, inner TPID, host order} and its tag count, or null.
	const uint8_t *(*bridge_vtag)(const ifl *irb, int *count);
	// The unit's own destination filter, which its families' group
	// addresses join; null for a unit it does not keep.
	i802_filter *(*filter)(const ifl *irb);
};
extern const irb_unit_hooks *irb_unit_ops;

// ----- the Ethernet header of an IRB unit's own frames: destination,
// source, the bridge domain's VLAN tags (none, one or two), the type.
constexpr int IRB_ETHER_HDR_MAX = 22;
// 14, 18 or 22 by the tag count of the unit's bridge domain.
int irb_get_ether_hdr_len(const ifl *irb);
// Writes the header into out (room for IRB_ETHER_HDR_MAX); its length.
int irb_ether_header(const ifl *irb, const uint8_t *dst, const uint8_t *src, uint16_t type,
    uint8_t *out);

// ----- next hops that ARP and neighbour discovery resolve on an IRB unit
// The IRB module tracks each such next hop under the layer-2 unit its
// neighbour was last heard on and under the neighbour's MAC, so that it can
// hand it back when that unit goes down or the MAC moves. The resolvers sit
// below it and reach it through these slots, installed at its start-up
// (null before: nothing is tracked).
struct irb_nh_hooks {
	void (*add_l2)(uint32_t nhid, uint32_t l2_iflidx);
	void (*remove_l2)(uint32_t nhid, uint32_t l2_iflidx);
	// mac null: whatever MAC the next hop is tracked under.
	void (*add_mac)(ifl *irb, uint32_t nhid, const uint8_t *mac);
	void (*remove_mac)(uint32_t nhid, const uint8_t *mac, ifl *irb);
	// The next hop's layer-2 member is about to change.
	void (*l2_interface_change)(rnh *nh);
	// The label next hops over the next hop resolve again.
	void (*resolve_labels)(uint32_t nhid);
	// The layer-2 unit a checked link-level gateway of a route request
	// names (its name part, "device.unit"), 0 for none.
	uint32_t (*l2idx_from_gateway)(const uint8_t *sdl);
};
extern const irb_nh_hooks *irb_nh_ops;

// The next hop belongs to a family of a unit on an IRB device.
bool irb_nh_on_irb(const rnh *nh);
// The layer-2 unit of the next hop becomes index (rnh_iflidx): the same
// index is tracked afresh; another one is announced as a change and the
// old tracking dropped first; 0 leaves it untracked.
void irb_nh_set_l2(rnh *nh, uint32_t index);
// The neighbour's MAC becomes mac (null: none): tracked under it unless
// the entry is configured (is_static).
void irb_nh_set_mac(rnh *nh, const uint8_t *mac, bool is_static);
// Drops all tracking of the next hop (its free, a failure, its layer-2
// unit going down): the change is announced when a layer-2 unit was set,
// which is then cleared.
void irb_nh_unbind(rnh *nh);
void irb_nh_l2_changed(rnh *nh);
// The layer-2 unit a route request's gateway names for a family of an IRB
// unit (the gateway's lengths already checked against its length byte);
// 0 for another family or none.
uint32_t irb_nh_l2idx_of(const iff *f, const uint8_t *gw);
// The layer-2 unit a frame received on an IRB unit came in on (the index
// Ethernet input put in the frame's IRB tag), 0 for a frame without one.
uint32_t irb_get_l2idx_from_mbuf(mbuf *m);
// Records the layer-2 unit a packet came in on (tag ETHER_TAG_IRB_L2IFL);
// false without memory for the tag.
bool irb_tag_l2ifl(mbuf *m, uint32_t l2_iflidx);
// A packet a layer-2 unit of an IRB unit's bridge domain received: the IRB
// unit in *out, the layer-2 unit recorded on the packet, 1. Any other
// unit, or no memory for the record: 0 and *out null.
int irb_store_underlying_ifl(ifl *l, mbuf *m, ifl **out);
void irb_nh_resolve_labels(const rnh *nh);
// Rebuilds, in place, a link header whose destination and source lead it
// for the bridge domain of the IRB unit: the domain's tags, then type.
// Its new length (14, 18 or 22), or 0 with nothing written when room
// cannot hold it.
int irb_nh_retag(const ifl *irb, uint8_t *header, uint32_t room, uint16_t type);

// ----- table and interface kinds
bool rtb_is_bridge(const rtb *t);
bool rtb_is_irb(const rtb *t);
ifl *rtb_irb_ifl(const rtb *t);
bool ifl_is_irb(const ifl *l);
uint16_t irb_ifl_get_table(const ifl *l);
rtb *rtb_irb_inet(const ifl *l);
bool irb_is_snooped(const ifl *l);
// 0 and the IRB unit of a layer-2 unit's bridge domain, or ENOENT.
[[nodiscard]] int irb_get_irb_ifl_from_l2_ifl(const ifl *l2, ifl **irb);
// The IRB unit's membership head; null for no IRB unit of a domain.
mnh_member_head *irb_get_mnh_head(const ifl *irb);
// 0 and a layer-2 unit of the IRB unit's bridge domain, or ENOENT.
[[nodiscard]] int irb_get_any_underlying_l2_ifl(const ifl *irb, ifl **out);

// ----- the expansion
// Runs after a route over an indirect next hop over a multicast next hop
// was added (old null) or changed; index is the request's reverse-path next
// hop, which a replicated engine takes over from its master.
void rt_expand_oif(rtb *t, rt *route, rt *old, uint32_t index);
// The route's list with each snooped IRB unit replaced; null when nothing
// was replaced or memory ran short. The caller frees the chain.
mbuf *rt_expand_all_irbs_in_oif(const uint8_t *prefix, uint16_t plen, const iflist *entry);
mbuf *rt_make_new_list(const iflist *entry);
mbuf *rt_append_list(mbuf *m, const uint32_t *words, uint32_t count);
// The list's entry, with one reference for the caller; null for an empty
// or unusable list.
iflist *rt_alloc_new_ifle(mbuf *list);
rnh *rt_locate_inh(int af, const iflist *entry, mbuf *list);
// An indirect next hop over the multicast next hop of the list (over a
// multicast discard for an empty list); the route's reference is the
// caller's to take.
rnh *rt_alloc_new_indr_mnh(rtb *t, rnh *nh, mbuf *list, int op, const void *options);
void rt_spoof_resolve_request(rt *route, const uint8_t *prefix, uint16_t plen, ifl *irb);

} // namespace kernel
