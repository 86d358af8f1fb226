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

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "netvpls/vpls_var.h"
#include "ifjournal/rtsock_ifstate.h"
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
struct if_pfe_driver;
struct if_tlv;
struct if_stats_desc;
struct pfe_peer;
struct ifd_creator;
struct if_pointchange;
struct iftlv_hdr;

constexpr uint16_t IRB_PORT_TYPE = 80;
constexpr uint16_t IRB_RTB_NONE = 0xffff;
constexpr uint32_t IRB_IFD_MTU = 1514;
constexpr uint8_t IRB_IFD_HDRLEN = 14;
constexpr uint64_t IRB_DEFAULT_BANDWIDTH = 1000000000ull;
// ISO families run 3 bytes below the unit's MTU (their LLC header).
constexpr uint8_t IRB_AF_ISO = 7;

// IRB unit flag bits (ifl_flags).
enum : uint32_t {
	IRB_IFL_HARDDOWN = 0x1,	// no usable layer-2 unit
	IRB_IFL_ADMINDOWN = 0x2,
	IRB_IFL_DOWN_BITS = 0xf,
};

// Encapsulations whose layer-2 units take no part in an IRB unit's MTU.
enum : uint16_t { IRB_ENCAPS_LSI = 20, IRB_ENCAPS_VT = 31 };

// A family MTU the configuration asked for explicitly, kept as asked:
// the unit's MTU, which follows its layer-2 units, caps it.
struct irb_fam_mtu {
	uint8_t fm_af;			// 0: unused
	uint32_t fm_mtu;
};
constexpr int IRB_FAM_MTU_SLOTS = 8;

// What the IRB module keeps of one IRB unit, by its ifl index (M_DEVBUF).
struct irb_unit {
	uint32_t iu_iflidx;
	uint16_t iu_rtb_index;		// the bound VPLS table, IRB_RTB_NONE for none
	i802_filter iu_filter;		// the unit's destination filter
	char iu_name[IFNAMSIZ_IFD + 12];	// "%s.%u", for messages
	irb_fam_mtu iu_fam_mtu[IRB_FAM_MTU_SLOTS];
};
// The family MTU asked for af on the unit, 0 for none.
uint32_t irb_unit_fam_mtu(const irb_unit *u, uint8_t af);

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

// ----- the device (if_irb_dev.cc)
// The add request's port type, slot and PIC limit.
constexpr uint8_t IRB_SLOT = 255;
constexpr uint32_t IRB_MAX_PIC = 3;
// Bytes of the engines' counter area of the device.
constexpr uint32_t IRB_COUNTER_AREA = 10172;
constexpr uint32_t IRB_DEVINFO_LEN = 44;	// TLV 4 with the 40-byte options block
extern const if_pfe_driver if_pfe_irb_driver;
extern ifd_creator ifd_irb_add;
// Makes the one IRB device from a device add request: 0; 17 when one
// exists; 22 for a request without its media record, of another slot,
// PIC or port type, or without a proper link-level address; 12.
[[nodiscard]] int irb_ifd_add(ifd *, int op, int namelen, const char *name, const void *rq,
    ifd **out);
// Device configuration: op 1 22, 2 change, 3 delete, 4 0, others 45.
[[nodiscard]] int irb_ifdconfig(ifd *d, int op, const void *rq);
int if_pfe_irb_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
int if_pfe_irb_devinfo(ifd *d, void *buf);
int if_pfe_irb_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int if_pfe_irb_ifdupdate(ifd *d, pfe_peer *peer, int op);

// ----- units and families (if_irb_ifl.cc)
constexpr uint16_t IRB_TLV_RTB = 168;		// point change: u16 table index at byte 4
constexpr uint16_t IRB_TLV_RTB_LEN = 8;
constexpr uint16_t IRB_TLV_OBJ_INDEX = 104;
// The object-index items that carry a unit's VPLS table and its
// multicast membership value between master and replica.
constexpr uint32_t IRB_OBJ_REPLY_KIND = 4;
constexpr uint32_t IRB_OBJ_SLOT_RTB = 22, IRB_OBJ_SLOT_MNH = 23;
constexpr uint64_t IRB_IFF_EXPLICIT_MTU = 0x800;
constexpr int IRB_EBUSY_UNIT = 56;
[[nodiscard]] int irb_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
[[nodiscard]] int if_pfe_irb_iflconfig(ifl *l, int op, const void *rq);
void irb_ifl_copy_l2_table_index_from_info(ifl *l);
[[nodiscard]] int if_pfe_irb_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out,
    void *filters);
int if_pfe_irb_linfo(ifl *l, void *buf, int op);
[[nodiscard]] int if_pfe_irb_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq);
// The unit's VPLS table in a point-change TLV 168: 0 with *change |= 0x10,
// 22 for another length, or the binding's error.
[[nodiscard]] int irb_ifl_pointchange_tlv(ifl *l, const iftlv_hdr *tlv, uint32_t *change);

// ----- destination filters to the engines (if_irb_dmac.cc)
constexpr uint8_t IRB_SUBS_FILTER = 4;
constexpr uint16_t IRB_MSG_DMAC = 57, IRB_MSG_DMAC_LEN = 24;
constexpr uint16_t IRB_MSG_RTB = 115, IRB_MSG_RTB_LEN = 8;
enum : uint16_t {
	IRB_DMAC_ADD = 17, IRB_DMAC_DELETE = 18,
	IRB_DMAC_PROP_ADD = 0x11, IRB_DMAC_PROP_DELETE = 0x12, IRB_DMAC_PROP_CHANGE = 0x14,
};
// A filter change queued on the unit's ifstate record for the engines.
struct irb_filter_subs {
	rts_ifstate_substruct head;
	i802_entry *entry;		// the entry it belongs to; compared, never followed
	uint32_t devindex;
	uint16_t spare;
	uint16_t code;
	uint16_t plen;
	uint8_t mac[ETHER_ADDR_LEN];
	uint32_t iflidx;
};
// The subtype-57 message: big-endian on the wire.
struct irb_dmac_msg {
	uint32_t dm_devindex;
	uint16_t dm_zero;
	uint16_t dm_code;
	uint16_t dm_plen;
	uint16_t dm_zero2;
	uint8_t dm_mac[ETHER_ADDR_LEN];
	uint8_t dm_reserved;
	uint8_t dm_count;		// trailing 12-byte records: none
	uint32_t dm_iflidx;
};
static_assert(sizeof(irb_dmac_msg) == IRB_MSG_DMAC_LEN);
static_assert(offsetof(irb_dmac_msg, dm_code) == 6 && offsetof(irb_dmac_msg, dm_mac) == 12);
static_assert(offsetof(irb_dmac_msg, dm_count) == 19 && offsetof(irb_dmac_msg, dm_iflidx) == 20);
// The device's filter method for its units (an ether_mfilter_req with
// its unit): 0; 22 for a missing request, unit or new entry, or another
// op; 12.
[[nodiscard]] int irb_mfilter(ifd *d, const void *rq, int op);
void irb_filter_ifs_op_done(rts_ifstate_substruct *node, int op, int forced);
// Every entry of the unit's filter queued for its (new) table: op 1
// adds, 2 changes, 3 deletes. 0 or 12.
[[nodiscard]] int irb_dest_filters_propagate(ifl *l, int op);
int if_pfe_irb_ifl_update(ifl *l, int op, pfe_peer *peer);
int irb_ether_filter_ifs_update(void *arg, rts_ifstate_substruct *node, int op);
[[nodiscard]] int irb_send_dmac_filters(ifl *l, pfe_peer *peer);

// ----- the rewrite in front of IRB output (if_irb_rewrite.cc)
// 0 with *m the packet to send (possibly a new chain), or an error with
// the packet consumed.
[[nodiscard]] int irb_append_rewrite_info(mbuf **m, ifl *irb);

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
// The layer-2 unit a frame for an IRB unit arrived on, from its IRB tag
// (irb_get_l2idx_from_mbuf's index); null without packet, tag or unit.
ifl *irb_get_l2ifl_from_mbuf(mbuf *m);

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
// The calls report by their results; a next hop that lets go of its
// layer-2 unit may drop its own tracking on the way, but touches no other
// node: the tracking moves or drops the queued nodes itself.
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
// ARP and neighbour discovery as the resolvers, and the tracking slots
// they register their next hops through (at the module's start).
void irb_install_resolvers();
// The next hop's layer-2 member changes: a unicast next hop over an
// aggregate member has its engine record prepared for the change.
void irb_l2_interface_change(rnh *nh);
// The label next hops over the next hop nhid resolve again.
void irb_resolve_labels(uint32_t nhid);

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
