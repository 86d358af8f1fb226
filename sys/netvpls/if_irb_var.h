#pragma once
// The IRB (integrated routing and bridging) device's units and their
// layer-2 side: each IRB unit is bound to at most one VPLS table, whose
// layer-2 units carry its traffic and decide its MTU and link state; the
// next hops ARP and neighbour discovery resolve through an IRB unit are
// tracked per layer-2 unit and per (VPLS table, MAC) so that they are
// re-resolved when a layer-2 unit goes down or a MAC address moves.
//
// Everything runs under the network stack's global lock; the tables have
// no lock of their own.

#include "net/if_ether.h"
#include "net/if_var.h"
#include "netvpls/vpls_var.h"
#include "sys/patricia.h"
#include "sys/types.h"

namespace kernel {

struct rnh;
struct mbuf;
struct mnh_member_head;
struct itable32;
struct module;
struct sysctl_req;
struct sysctl_oid;

constexpr uint16_t IRB_PORT_TYPE = 80;
constexpr uint16_t IRB_RTB_NONE = 0xffff;
constexpr uint32_t IRB_IFD_MTU = 1514;
constexpr uint8_t IRB_IFD_HDRLEN = 14;
constexpr uint64_t IRB_DEFAULT_BANDWIDTH = 1000000000ull;

// IRB unit flag bits (ifl_flags).
enum : uint32_t {
	IRB_IFL_HARDDOWN = 0x1,	// no usable layer-2 unit
	IRB_IFL_ADMINDOWN = 0x2,
	IRB_IFL_DOWN_BITS = 0xf,
};

// Encapsulations whose layer-2 units take no part in an IRB unit's MTU.
enum : uint16_t { IRB_ENCAPS_LSI = 20, IRB_ENCAPS_VT = 31 };

// What the IRB module keeps of one IRB unit, by its ifl index (M_DEVBUF).
struct irb_unit {
	uint32_t iu_iflidx;
	uint16_t iu_rtb_index;		// the bound VPLS table, IRB_RTB_NONE for none
	i802_filter iu_filter;		// the unit's destination filter
	char iu_name[IFNAMSIZ_IFD + 12];	// "%s.%u", for messages
};

extern ifd *the_irbifd;
extern int irb_kernel_debug;

// ----- units
// Makes the record of a unit on an IRB device: unbound, hard down,
// default bandwidth, its filter holding the device's MAC. 0, EEXIST,
// EINVAL (not an IRB unit), ENOMEM or the filter's error.
[[nodiscard]] int irb_unit_add(ifl *l, const uint8_t *mac);
// Drops the record (the caller unbinds first); nothing without one.
void irb_unit_delete(ifl *l);
// The record of an IRB unit, or null.
irb_unit *irb_unit_get(const ifl *l);
// The unit of an ifl index when it is on an IRB device, else null.
ifl *irb_ifl_by_index(uint32_t iflidx);

// ----- destination filters in the unit's information record
struct if_info;
constexpr uint16_t IRB_TLV_FILTERS = 169;
constexpr uint32_t IRB_TLV_HDRLEN = 4;
// u16 type, u16 length (with the header), u16 0, u16 count; then per
// entry u8 prefix length, u8 reserved, u16 0, the MAC. Host order.
constexpr uint32_t IRB_FILTER_TLV_HEAD = 8;
constexpr uint32_t IRB_FILTER_REC_LEN = 10;
// Entries the record leaves out: the broadcast, source, station, flag and
// user entries.
constexpr uint8_t IRB_FILTER_SKIP_FLAGS =
    I802FF_BCAST | I802FF_SA | I802FF_DEVICE | I802FF_FLAGS | I802FF_USER;
// An entry the master no longer lists, kept while others still refer to it.
constexpr uint8_t IRB_FILTER_REPLACED = 0x10;
// The record's unpadded length: 8 + 10 per listed entry (0 without a unit).
uint32_t irb_ea_filters_cntlen(const ifl *l);
// Writes the record at *cursor (room for its padded length), advancing the
// cursor and the total by that length.
void iftlv_irb_filters_putblk(const ifl *l, uint8_t **cursor, uint32_t *total);
// Adds (op 1) or removes (op 3) a prefix (length 0: 48) of the unit's
// filter, programming the device through its filter method when the
// entry is new or goes: 0; 17 when already there; 22; the filter's or
// the method's error (a refused add is taken back).
[[nodiscard]] int if_pfe_irb_filter_mod(ifl *l, int op, const uint8_t *mac, int plen);
// Makes the unit's filter what the master's information block (TLVs,
// kind 1) lists: listed entries added, unlisted ones removed. 22, with
// nothing changed, for a block of another kind or a record whose count
// overruns it.
[[nodiscard]] int irb_ifl_copy_dest_filters_from_info(ifl *l, const if_info *info);

// ----- registration
[[nodiscard]] int if_irb_modevent(module *mod, int event, void *init);
// Registers the VPLS instance callback and makes the next-hop table and
// the MAC tree. Safe to call again.
void irb_initialize();
extern patroot irb_mac_root;
extern itable32 *irb_nhid_table;

// ----- binding (all under the network stack's lock)
// 17 when unchanged, 2 when the new table does not exist, else 0.
[[nodiscard]] int irb_set_new_rtid(ifl *irb, uint16_t table_index);
// The binding work: 0, or 22 when the new table does not exist.
[[nodiscard]] int irb_l2_rtb_idx_index_op(ifl *irb, uint16_t table_index);
// The VPLS instance callback: a layer-2 family joined (1) or left (3) t.
void irb_vpls_ifl_record(vrtb *t, iff *f, int op, void *arg);
// The unit whose ifl index the table records, when it is an IRB unit.
ifl *irb_vrtb_irb_ifl(const vrtb *t);
// A layer-2 unit of the unit's table able to send (in the instance's
// order): 0, or ENOENT without a table or such a unit.
[[nodiscard]] int irb_unit_any_l2(const ifl *irb, ifl **out);
// The layer-2 unit's STP state is forwarding (no STP index: forwarding).
bool stp_is_state_up(const vpls_iff_aux *aux);

// ----- state and MTU
void irb_ifl_handle_state_change(ifl *l, uint32_t mask);
void irb_recompute_link_state(ifl *irb);
void irb_update_ifl_state(ifl *irb, ifl *l2, int op);
void irb_recompute_link_mtu(ifl *irb);
void irb_update_ifl_mtu(ifl *irb, ifl *l2, int op);
uint32_t irb_get_l2ifl_l3mtu(const ifl *l2);
bool irb_l2ifl_usable(const ifl *l2);
// Walk callbacks over an instance's layer-2 units (arg: see the .cc).
int irb_vpls_walk_ifls_state_cb(ifl *l2, void *arg);
int irb_vpls_walk_ifls_mtu_cb(ifl *l2, void *arg);
int irb_vpls_walk_ifls_underlying_l2_ifl_cb(ifl *l2, void *arg);
int irb_update_l2_ifl_irb_index_cb(ifl *l2, void *arg);

// ----- layer-2 unit named in a link-level address record
// The name part (1 to 59 characters) copied with a NUL into name (room
// for 60): its length, or 0 for none.
int irb_get_l2name_from_sockaddr(const sockaddr_dl *sdl, char *name);
ifl *irb_get_l2ifl_from_sockaddr(const sockaddr_dl *sdl);
uint32_t irb_get_l2idx_from_sockaddr(const sockaddr_dl *sdl);

// ----- next-hop tracking
struct irb_nhid_node {
	uint32_t in_nhid;
	vpls_clist in_l2_link;		// on the layer-2 unit's viff_irb_nhids
	irb_nhid_node *in_mac_next;
	irb_nhid_node *in_mac_prev;
	uint32_t in_l2_iflidx;		// the unit whose queue holds it
	uint16_t in_rtb_index;		// the MAC node whose queue holds it
	uint8_t in_mac[ETHER_ADDR_LEN];
	uint8_t in_onl2q;
	uint8_t in_onmacq;
};

constexpr int IRB_MAC_KEYLEN = 8;
struct irb_mac_node {
	patnode im_patnode;
	uint8_t im_key[IRB_MAC_KEYLEN];	// big-endian table index, then the MAC
	irb_nhid_node *im_first;
	irb_nhid_node *im_last;
};
static_assert(offsetof(irb_mac_node, im_key) == sizeof(patnode));

// What a family's resolver (ARP for family 2, neighbour discovery for 28)
// offers the tracking; installed by the resolver, null slots skipped.
// The calls report by their results and leave the IRB queues alone: the
// tracking moves or drops the queued nodes itself.
struct irb_resolver_ops {
	// The layer-2 unit of the next hop is gone: true when the next hop let
	// go of it.
	bool (*l2ifl_down)(rnh *nh);
	void (*l2ifl_up)(rnh *nh);
	// The next hop's MAC moved to the layer-2 family l2; 0 when taken.
	int (*macmove)(rnh *nh, iff *l2, iff *irb_family);
	void (*down_post_process)();
};
extern const irb_resolver_ops *irb_inet_resolver;
extern const irb_resolver_ops *irb_inet6_resolver;

irb_nhid_node *irb_nhid_get(uint32_t nhid);
irb_mac_node *irb_mac_node_get(uint16_t table_index, const uint8_t *mac);
void irb_add_nhid_to_l2ifl(uint32_t nhid, uint32_t l2_iflidx);
void irb_remove_nhid_from_l2ifl(uint32_t nhid, uint32_t l2_iflidx);
void irb_add_nhid_to_mac(ifl *irb, uint32_t nhid, const uint8_t *mac);
void irb_remove_nhid_from_mac(uint32_t nhid, const uint8_t *mac, ifl *irb);
void irb_mac_remove_rtb(uint16_t table_index);
void irb_process_l2ifl_down(vpls_iff_aux *aux, int release);
void irb_process_l2ifl_up(vpls_iff_aux *aux);
void irb_process_l2ifl_state(vpls_iff_aux *aux, int up, int release);
void irb_process_l2ifl_alternate(vpls_iff_aux *old_aux, vpls_iff_aux *new_aux);
void irb_route_watcher(vrtb *t, int op, uint16_t plen, const uint8_t *mac, uint32_t l2_iflidx);
void irb_mpls_route_watcher(iff *f, int op);

// ----- output and multicast next hops
// The device's output method: 2 (no IRB unit, no layer-2 unit, or its
// device down: one output drop there), 50 (unknown layer-2 unit), or the
// layer-2 device's output result. The packet is consumed.
int if_pfe_irb_ttp_output(ifd *d, mbuf *m);
// The membership head of the unit's VPLS instance, or null.
mnh_member_head *irb_unit_mnh_head(const ifl *l);
void if_pfe_irb_mnh_attach(ifl *l, rnh *nw, rnh *old);
void if_pfe_irb_mnh_cleanup(ifl *l);
void irb_report_membership_change(ifl *l, int value);
// The unit's membership records go from the old table's instance to the
// new one's (dropped when it is unbound).
void if_pfe_irb_mnh_move(ifl *l, uint16_t old_table, uint16_t new_table);

// ----- debugging sysctls under debug.irb
int sysctl_irb_dump_ifl(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_irb_toggle_ifl_harddown(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_irb_set_vpls_table_index(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_irb_dump_nhid(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);
int sysctl_irb_dump_mac_nhid(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

} // namespace kernel
