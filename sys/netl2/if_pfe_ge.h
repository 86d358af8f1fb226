#pragma once
// The Ethernet media module: the ports of the forwarding engines that
// carry Ethernet ("fe-", "ge-", "xe-"), their device records and the
// checks of their media changes.

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netpfe/stats/if_pfe_stat.h"
#include "sys/types.h"

namespace kernel {

struct if_pointchange;
struct iftlv_hdr;
struct if_pfe_ifd_config_req;

// A served port type: its label, speed, mode and filter limits.
struct ge_port {
	uint16_t gp_type;
	const char *gp_label;
	uint64_t gp_speed;	// bits per second
	uint8_t gp_mode;
	bool gp_wan_phy;
	int8_t gp_chan_flags;	// of the channel record, -1 for none
};
// Null for a port type the module does not serve.
const ge_port *ge_port_find(uint16_t porttype);
// Ports that take flexible VLAN tagging and send VLAN state.
bool ge_tagged_vlan_port(uint16_t porttype);

// The option record: its first 52 bytes are the value of option TLV 33.
// Byte offsets in it of the option codes stored as bytes.
enum : uint8_t {
	GE_OPT_INGRESS = 0,	// option 201
	GE_OPT_PRIMAP1 = 1,	// 202
	GE_OPT_PRIMAP2 = 2,	// 203
	GE_OPT_ENABLE = 3,	// 101: a change to or from 0 flaps the device
	GE_OPT_102 = 4,
	GE_OPT_113 = 5,
	GE_OPT_103 = 6,
	GE_OPT_204 = 7,
	GE_OPT_109 = 8,
	GE_OPT_LEARNING = 9,	// 105
	GE_OPT_ALARM = 10,	// 107
	GE_OPT_110 = 11,
	GE_OPT_OAM_CFM = 12,	// 0x1 send 111, 0x4 its value, 0x2 CFM filters, 0x8 add them
	GE_OPT_112 = 13,
	GE_OPT_114 = 14,
};
constexpr uint32_t GE_OPTIONS_TLV_LEN = 52;
constexpr uint32_t GE_LACP_LEN = 72;
constexpr uint32_t GE_SWITCH_LEN = 192;
constexpr uint32_t GE_OPT203_WORDS = 15;

struct ge_options {
	uint8_t go_bytes[16];
	uint16_t go_tpid[16];	// TPID table; 0x8100 x 4 on port types 77, 88, 89
	uint16_t go_opt302;
	uint16_t go_opt303;
	// Not carried by TLV 33.
	uint32_t go_filter_count;
	uint8_t go_lacp[GE_LACP_LEN];
	uint32_t go_opt203[GE_OPT203_WORDS];
	uint8_t go_switch[GE_SWITCH_LEN];
	struct sonet_options *go_sonet;	// a WAN-PHY port's SONET options, else null
};
static_assert(offsetof(ge_options, go_tpid) == 16);
static_assert(offsetof(ge_options, go_opt302) == 48);
static_assert(offsetof(ge_options, go_filter_count) == GE_OPTIONS_TLV_LEN);

// The most hardware filter indexes a port type has.
constexpr uint32_t GE_MAX_MFILTERS = 16384;

// The MAC counter block of a port: the engines' 58 counter slots, kept
// where the "Ether get info" reply's table puts them.
constexpr uint32_t GE_MAC_SLOTS = 58;
struct ge_mac_counters {
	uint64_t mc_slot[GE_MAC_SLOTS];
};
static_assert(sizeof(ge_mac_counters) == 464);

// Module-private state of a port. Its first 256 bytes go whole to the
// readers as information TLV 34.
constexpr uint32_t GE_STATE_HEAD_LEN = 256;
struct ge_state {
	uint32_t gs_alarms;	// bit 0: the link alarm
	uint32_t gs_link_word[3];
	uint8_t gs_link_bytes[12];
	uint64_t gs_link_counter[2];
	if_pfe_optics_info gs_optics;
	// Not carried by TLV 34.
	ge_mac_counters gs_mac_cur;
	ge_mac_counters gs_mac_base;	// the copy taken at the last clear
	uint8_t gs_mac_stats[IF_MACSTATS_REC_LEN];	// a unit's last MAC statistics
	if_macdb_page gs_macdb;	// the last MAC database page
	uint32_t gs_req_mask;	// shown when a MAC database question times out
	uint32_t gs_stat_time;	// uptime (tenths of a second) of the last refresh
	uint32_t gs_llc2_units;
	uint8_t gs_mode;	// the port type's mode
	uint8_t gs_bundle_no;	// TLV 71: the bundle number of a member port
	uint16_t gs_stp_index;	// TLV 181
	uint8_t gs_port;	// the port number of the device's name
	bool gs_cfm_filters;	// the CFM groups were added by a point change
	struct pfestat_req *gs_mac_pending;	// the one MAC question in flight, or null
	// The port's hardware filter indexes in use (bit i in byte i / 8, least
	// significant first), released ones included until every peer heard.
	uint8_t gs_filter_bits[GE_MAX_MFILTERS / 8];
	struct sonet_state *gs_sonet;	// a WAN-PHY port's SONET state, else null
};
static_assert(offsetof(ge_state, gs_link_word) == 4 && offsetof(ge_state, gs_link_bytes) == 16 &&
    offsetof(ge_state, gs_link_counter) == 28 && offsetof(ge_state, gs_optics) == 44);
static_assert(offsetof(ge_state, gs_mac_cur) == GE_STATE_HEAD_LEN);
static_assert(offsetof(ge_state, gs_macdb) == GE_STATE_HEAD_LEN + 2 * 464 + IF_MACSTATS_REC_LEN);

// A WAN-PHY port's SONET options to one peer: those of codes 7, 9, 11,
// 10, 12, 17, 18 its PIC takes, the transmit trace and the triggers; the
// first error.
[[nodiscard]] int if_pfe_xge_wan_update(ifd *d, const ge_options *o, pfe_peer *peer);
bool if_pfe_xge_pic_support_opcode(const ifd *d, uint32_t code);

// The SONET blocks of a WAN-PHY port, zeroed: 0, ENOMEM (nothing left
// allocated) or EFAULT without a device.
[[nodiscard]] int if_pfe_ge_wis_alloc(ifd *d);

// The port's option record and state, null for a device of another module.
ge_options *ge_options_of(ifd *d);
ge_state *ge_state_of(ifd *d);

// The port's alternate address (a link-level socket address of at least
// 27 bytes, family 18, type 161, in its first byte's length): block null
// gives up the port's copy. len is what the request holds of the block.
// 0x100 is set in *mask when the copy changed. 0; EINVAL for a malformed
// block or one longer than len; ENOMEM (the old copy kept).
[[nodiscard]] int if_pfe_ge_ifd_altaddr_update(ifd *d, const uint8_t *block, uint32_t len,
    uint32_t *mask);
// The port's copy of its alternate address, or null.
const uint8_t *if_pfe_ge_ifd_altaddr(ifd *d);

// LLC2 units of an Ethernet port. The count goes up by one and says
// whether this is the first; down by one (not below 0) and says whether
// none is left. A device of another module or media counts nothing: false.
bool incr_llc2_ifl_count(ifd *d);
bool decr_llc2_ifl_count(ifd *d);

// Flexible VLAN tagging in the media flag word.
inline constexpr uint16_t IFD_LF_FLEX_VLAN = 0x0800;

// A refused MTU is logged; the caller does not take it.
bool if_pfe_ge_valid_mtu(const ifd *d, uint32_t mtu);
bool if_pfe_ge_valid_encap(uint16_t porttype, uint8_t encaps);

// The creator of the three prefixes: 0 with the attached device, 22 for a
// missing media record, bad slots, an unknown port type or a missing or
// bad MAC address, 12 when memory runs out; nothing survives a failure.
[[nodiscard]] int if_pfe_ge_ifd_add(ifd *creator, int op, int namelen, const char *name,
    const void *rq, ifd **out);
// The device method: 1 add refused (22), 2 change, 3 delete, 4 nothing.
[[nodiscard]] int if_pfe_ge_ifdconfig(ifd *d, int op, const void *rq);
// A media change: 0, 22 (MTU 0, bad request) or 45 (an encapsulation or
// tagging the port does not take); refused MTUs are logged and skipped.
[[nodiscard]] int if_pfe_ge_ifdconfig_change(ifd *d, const void *caller, const void *rq);
// The head of an Ethernet device's change, bundles' included: the request
// decoded without a keepalive record (an Ethernet device's link-level
// record is its address) and the address it asks for (null: none); an
// error for a malformed request or address.
[[nodiscard]] int ge_ifd_change_request(const void *rq, if_pfe_ifd_config_req *r, const uint8_t **mac);
// The unit method: the Ethernet binding, then the port type's
// forwarding-engine method (pfe_iflconfig) below.
[[nodiscard]] int if_pfe_ge_unit_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// The forwarding-engine level of a unit (op 1 add, 2 change, 3 delete,
// 4 nothing, others 45), of plain ports (a null unit: 22) and of the
// tagged-VLAN ports, which also rebuild the unit's rewrite (a null unit: 0).
// Two tags or a native VLAN the port cannot take: 45 (logged).
[[nodiscard]] int if_pfe_ge_iflconfig(ifl *l, int op, const void *rq);
[[nodiscard]] int if_pfe_pic_iflconfig(ifl *l, int op, const void *rq);

// The option TLVs of a device request (the driver's slot): 0, 22 for a
// device without options or a TLV the engine role refuses, 12 when a
// pass-through cannot be queued. Unknown TLVs and codes are logged.
[[nodiscard]] int if_pfe_ge_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// The device update for one peer (mode 1: a full resynchronisation): the
// options, speed and mode, the VLAN state and the pending substructures.
[[nodiscard]] int if_pfe_ge_ifdupdate(ifd *d, pfe_peer *peer, int mode);
// The device's information TLVs, replaying its configuration: the length
// with a null buffer, else the info format (1) after writing them.
int if_pfe_ge_devinfo(ifd *d, void *buf);
// Ethernet option 101 into its byte: a change to or from 0 flaps the
// device (the link flag of an Ethernet device, reported with mask 2).
void if_pfe_ge_set_enable(ifd *d, uint8_t *enable, uint8_t v);
// One information item {u16 type, u16 length with the header, value} at
// p, zero-padded to 4 bytes; the position after it.
uint8_t *if_pfe_ge_put_tlv(uint8_t *p, uint16_t type, const void *value, uint16_t len);
// "Ether set" messages to one peer: 0 without sending when the device is
// not present or the peer does not take the subtype, 12 without memory.
[[nodiscard]] int if_msg_ge_set_byte(ifd *d, uint32_t code, uint8_t value, pfe_peer *peer);
[[nodiscard]] int if_msg_ge_set_boolean(ifd *d, uint32_t code, uint8_t value, pfe_peer *peer);
[[nodiscard]] int if_msg_ge_set_u32(ifd *d, uint32_t code, uint32_t value, pfe_peer *peer);
// The port's switch options (GE_SWITCH_LEN bytes: sixteen entries of a
// 4-byte word and a u64 value, host order) to one peer, as the others.
[[nodiscard]] int if_msg_ge_set_vswitch_options(ifd *d, const uint8_t *options,
    pfe_peer *peer);
enum : uint16_t {
	IF_MSG_GE_SET_BYTE = 54, IF_MSG_GE_SET_BOOLEAN = 55, IF_MSG_GE_GET_INFO = 56,
	IF_MSG_GE_SET_U32 = 151, IF_MSG_GE_SPEED_MODE = 163, IF_MSG_GE_SWITCH_OPTIONS = 172,
};
// The switch-options message: the device index in the sender's order
// (little-endian), then each entry's word as configured and its value
// big-endian.
constexpr uint32_t GE_SWITCH_ENTRIES = 16, GE_SWITCH_ENTRY_LEN = 12;
constexpr uint32_t IF_MSG_GE_SWITCH_OPTIONS_LEN = 4 + GE_SWITCH_ENTRIES * GE_SWITCH_ENTRY_LEN;
static_assert(IF_MSG_GE_SWITCH_OPTIONS_LEN == 196);

// The channel maps of port type 50 (see if_pfe_ge_chan.cc): set up at
// creation (0, 22 without a channel record); switched with the per-unit
// scheduler flag of a media change (0, 22, 12 while too many channels are
// in use to switch).
[[nodiscard]] int if_pfe_hge_init_channel_map(ifd *d, uint32_t port);
[[nodiscard]] int if_pfe_hge_assign_channel_map(ifd *d, uint16_t flags);

// VLAN channels: the card hook of the VLAN-id tree (op 1 takes a channel
// and queues its add for the engines, 28 when the port has none left; op 2
// queues the deletion and keeps the channel pending until every peer was
// handed it), and the device update's part (mode 1 sends every VLAN).
struct ether_vlan_desc;
struct ether_vlan_part;
[[nodiscard]] int ge_vlan_hook(ifd *d, ifl *l, int op, int arg, ether_vlan_desc *desc);
[[nodiscard]] int ge_vlan_update(ifd *d, pfe_peer *peer, int mode);
bool ge_vlan_ioctl_port(uint16_t porttype);
// The VLAN commands of the IFD ioctl message; the VLAN substructure kind.
enum : int { GE_VLAN_CMD_ADD = 1, GE_VLAN_CMD_DELETE = 2 };
constexpr uint8_t GE_SUBS_VLAN_IOCTL = 3;

// The IFD ioctl payload is filled in host order, then converted to the
// engines' order by its command (if_msg_ifd_ioctl_convert).
struct ge_vlan_ioctl {
	uint32_t devindex;
	uint8_t cmd;	// remapped
	uint16_t outer, inner, tags, tagword2, native, tagword4;
	uint32_t chanword;	// channel index or'ed with the port offset
	uint32_t unit;
};
void if_msg_ge_vlan_fill(uint8_t *payload, const ge_vlan_ioctl &v, bool long_form);
// The long form goes for the queued commands (3, 4) and the queued ports.
bool ge_vlan_long_form(const ifd *d, int cmd);
// The channel's offset of the port on port type 24, else 0.
uint32_t ge_port_offset(const ifd *d);

// Switch ioctls (kind 9): the per-unit VLAN data and the TPID list, each
// a 64-byte body following the payload's first eight bytes.
enum : uint8_t { GE_ESW_CMD_VLAN_DATA = 6, GE_ESW_CMD_TPID = 7, GE_SUBS_ESW_IOCTL = 9 };
constexpr uint32_t GE_ESW_BODY_LEN = 64;
// The unit's command-6 body: 22 without device, or a VLAN unit without
// its VLAN record.
[[nodiscard]] int ge_vlan_data_body(ifl *l, uint8_t *body);
[[nodiscard]] int if_msg_ge_tpid_body(const ifd *d, uint8_t *body);
// Queues a switch ioctl for every peer (the unit's generation is kept for
// a command 6, whose data no peer gets once the unit was re-created); 0
// without queuing a command 6 on 77, 88, 89; 12 without memory.
[[nodiscard]] int if_msg_esw_ioctl_request(ifd *d, uint16_t devindex, uint8_t cmd,
    const uint8_t *body, ifl *l);
[[nodiscard]] int if_msg_esw_ioctl_update(ifd *d, pfe_peer *peer);
[[nodiscard]] int if_msg_esw_ioctl_send(pfe_peer *peer, ifd *d, uint8_t cmd, const uint8_t *body);
[[nodiscard]] int if_msg_send_vlan_data(ifl *l, pfe_peer *peer);

// The channel record's ioctl entry (the class flags are pointed to by the
// third argument): the alarm switch (op 32, its value the argument's
// first byte) when the record's flags masked with them are 0x2000, else
// the VLAN ioctl on a mapped record. The VLAN ioctl looks a unit's channel
// up (op 3); channels themselves are taken and given back by the VLAN-id
// tree's card hook (ops 1 and 2 answer 45).
enum : int { GE_IOCTL_ALARM = 32, GE_VLAN_IOCTL_FIND = 3 };
struct ge_vlan_ioctl_arg {
	uint32_t vid;
	uint32_t *chan;
	const ether_vlan_part *tags;
};
int if_msg_ge_ioctl(ifl *l, int op, void *classflags, void *arg);
int if_msg_vlan_ioctl(ifl *l, int op, void *, void *arg);

// The queued Ethernet ports (77, 81-84, 88-90, 99).
bool ge_queued_port(uint16_t porttype);
// The port's ifstate record when it carries substructures, else null.
struct rts_ifstate;
rts_ifstate *ge_ifstate_record(ifd *d);

// ----- MAC filters (see if_pfe_ge_filter.cc)

struct i802_filter;
enum : uint16_t { IF_MSG_MAC_FILTER = 57, IFTLV_SA_FILTERS = 37, IFTLV_EA_FILTERS = 109 };
constexpr uint8_t GE_SUBS_MAC_FILTER = 4;
// Hardware destination and source filters by port type (0: none).
uint32_t if_pfe_gether_max_mfilters(uint16_t porttype);
uint32_t if_pfe_gether_max_src_mfilters(uint16_t porttype);
// The device's filter method (an ether_mfilter_req): op 1 binds the
// lowest free index (a replica: the master's) to the entry and queues its
// add, op 3 queues the removal of an index, kept in use until the removal's
// completion. 0; 2 for an index not held; 12 without memory or while the
// port's indexes are still taken by removals in flight; 22 for a bad
// request or a replication inconsistency; 28 at the port type's limit.
[[nodiscard]] int if_pfe_ge_mfilter(ifd *d, const void *rq, int op);
// Adds (op 1) or removes (op 3) a filter entry of a kind (0 plain, 0x84
// source) and programs it; plen 0 is a whole address; master is the
// master's index on a replica (else -1).
[[nodiscard]] int if_pfe_ge_filter_mod(ifd *d, int op, uint8_t kind, const uint8_t *mac,
    int plen, int master);
[[nodiscard]] int if_pfe_ge_set_ifd_da_mac_filter(ifd *d, const uint8_t *mac, int plen, bool add);
// The sixteen CFM group addresses, in order: a failed add takes back the
// groups it added; a removal tries all sixteen. The first error.
[[nodiscard]] int if_pfe_ge_set_oam_cfm_filters(ifd *d, bool add);
// The ifdpointchange method: TLVs 32 (options 110 and 111), 203 and 207;
// flags and other fields are refused (45). One TLV of it with the bytes
// left from its start; change collects the device's change bits.
[[nodiscard]] int if_pfe_ge_ifdpointchange(ifd *d, const if_pointchange *rq);
[[nodiscard]] int if_pfe_ge_ifdpointchange_tlv(ifd *d, const iftlv_hdr *t, uint32_t room,
    uint32_t *change);
// The IPv6 all-multicast point-change TLV (207) of len received bytes.
[[nodiscard]] int if_pfe_ge_ethv6_allmcast_tlv(ifd *d, const if_tlv *tlv, uint32_t len);
// The source-filter list (TLV 37's value, {u16 count, MACs}) and, on a
// replica, the master's filter list (TLV 109's value) replace the port's
// set. 22 for a list shorter than its counts or a group source address;
// 28 past the source limit (nothing changed).
[[nodiscard]] int if_pfe_ge_sa_proc(ifd *d, const uint8_t *list, uint32_t len);
[[nodiscard]] int if_pfe_ge_ea_proc(ifd *d, const uint8_t *list, uint32_t len);
// The lengths of the TLV 37 and 109 values (0 without a filter), and
// their writers: each advances the cursor and the total by the TLV's
// length rounded up to 4.
uint32_t sa_cntlen(ifd *d);
uint32_t ea_cntlen(ifd *d);
void iftlv_sa_putblk(ifd *d, uint8_t **cursor, uint32_t *total);
void iftlv_ea_putblk(ifd *d, uint8_t **cursor, uint32_t *total);
void if_pfe_ge_clear_index(i802_filter *f, uint8_t *bits);
void if_pfe_ge_filter_idx_ifs_trace(uint32_t devindex, const char *op, int index,
    const uint8_t *mac);
// The device update's part: the queued filter changes, or on a full
// resynchronisation (mode 1) every bound filter.
[[nodiscard]] int ge_filter_update(ifd *d, pfe_peer *peer, int mode);

// ----- logical units (see if_pfe_ge_ifl.cc)

struct ifl_msg;

constexpr uint8_t GE_REWRITE_MAX = 12;
constexpr uint8_t GE_NO_REWRITE = 255;
// A unit's Ethernet configuration record, on its forwarding extension.
struct emac_filter;
struct ge_ifl_config {
	uint8_t gc_rw_len;	// GE_NO_REWRITE: none
	uint8_t gc_rw[GE_REWRITE_MAX];
	emac_filter *gc_emac;	// the unit's source-MAC filters, in MAC order
};
// The unit's VLAN maps follow the VLAN part of its configuration record:
// input, inner input, output, inner output.
struct ge_vlan_map {
	uint8_t vm_op;
	uint8_t vm_second;
	uint8_t vm_tpid;	// TPID index
	uint8_t vm_pad;
	uint8_t vm_vid[2];	// big-endian
};
static_assert(sizeof(ge_vlan_map) == 6);
enum : int { GE_MAP_INPUT, GE_MAP_INNER_INPUT, GE_MAP_OUTPUT, GE_MAP_INNER_OUTPUT, GE_VLAN_MAPS };
constexpr uint32_t GE_VLAN_MAPS_OFF = 28;
// Null when the unit's record carries no maps.
const ge_vlan_map *ge_ifl_vlan_maps(const ifl *l);
// Packet tags (cookie 0) the rewrite follows: Ethernet OAM output (two
// kinds) and LACP output.
enum : int { GE_TAG_OAM = 37, GE_TAG_OAM2 = 38, GE_TAG_LACP = 39 };

// The cookie parameters of a unit's rewrite.
struct ge_cookie {
	uint16_t a;	// scheduling channel
	uint16_t b;	// the unit's VLAN channel (the device's for an untagged unit)
	uint16_t v;	// outer VLAN id, 4095 untagged
	uint8_t p;	// port number
	uint8_t n;	// native VLAN
	uint8_t e;	// encapsulation 62
	uint8_t om_op, om_second;
	uint16_t om_tpid;
	uint8_t im_op, im_second;
	uint16_t im_tpid;
	uint16_t im_vid;
};
// False for the fast-Ethernet and aggregate port types 6, 24, 29, 104.
bool is_gether(uint16_t porttype);
// The tag configurations a port type refuses in a unit request: 45 for
// two tags or a native VLAN where the port cannot take them (logged).
[[nodiscard]] int ge_ifl_tag_check(ifd *d, const ifl_msg *msg);
ge_ifl_config *if_pfe_get_ge_ifl_config(ifl *l, bool create);
void ge_ifl_config_free(ifl *l);
// 0; 22 for a missing unit, device or output; 28 for a TPID index above 3.
[[nodiscard]] int if_pfe_ge_set_cookie_param(ifl *l, ge_cookie *out);
// The rewrite of the device's port-type family into rw (GE_REWRITE_MAX
// bytes); its length, or GE_NO_REWRITE.
uint8_t ge_cookie_build(const ifd *d, const ge_cookie &c, uint8_t *rw);
// Rebuilds the unit's rewrite (maps the port cannot take are logged):
// 0, or 22 for a missing unit, record or device.
[[nodiscard]] int if_pfe_ge_update_iflconfig(ifl *l, ge_ifl_config *c);
// The 77/88/89 rewrite, with the VLAN channel replaced when chan is given.
[[nodiscard]] int if_pfe_ge_setrewrite(ifl *l, const uint16_t *chan, uint8_t *out, uint8_t *len);
const uint8_t *if_pfe_hge_getrewrite(ifl *l, uint8_t *len);
// A packet's copy of the rewrite, adjusted from the packet's tags.
[[nodiscard]] int if_pfe_ge_modifyrewrite(ifl *l, uint8_t *rw, uint8_t len, mbuf *m);

// ----- per-unit source-MAC filters with policers (see if_pfe_ge_emac.cc)

// A policer: bit 0 of the flags enables it; the value byte is the engines'.
struct emac_policer {
	uint8_t ep_flags;
	uint8_t ep_value;
	uint8_t ep_pad[2];
	uint32_t ep_burst;
	uint32_t ep_bandwidth;
};
static_assert(sizeof(emac_policer) == 12);
// Input A, input P, output A, output P.
constexpr int EMAC_POLICERS = 4;
struct emac_policer_block {
	uint32_t pb_word;
	emac_policer pb_pol[EMAC_POLICERS];
};
static_assert(sizeof(emac_policer_block) == 52);
// A policer operation (1 add, 2 delete, 3 change) as the message carries it.
struct emac_pol_op {
	uint8_t po_op;
	uint8_t po_index;
	uint8_t po_value;
	uint8_t po_pad;
	uint32_t po_burst;
	uint32_t po_bandwidth;
};
static_assert(sizeof(emac_pol_op) == 12);
struct emac_filter {
	emac_filter *ef_next;
	uint8_t ef_mac[6];
	emac_policer_block ef_pol;
	void *ef_pending;	// the substructure of its last add or change, until handed
};
enum : uint16_t {
	EMAC_ACTION_ADD = 0x109, EMAC_ACTION_CHANGE = 0x10C, EMAC_ACTION_CHANGE_PENDING = 0x108,
	EMAC_ACTION_DELETE = 0x10A, IFLTLV_EMAC_FILTERS = 105,
};
constexpr uint8_t GE_SUBS_EMAC_FILTER = 17;
// The operations that turn the old block (null: none) into the new one
// (null: none); their number (at most four).
uint8_t if_pfe_emac_epol_mod(const emac_policer_block *old, const emac_policer_block *now,
    emac_pol_op *out);
// Queues the filter's op (1 add, 2 change, 3 delete) with n operations on
// the unit's ifstate record: 0; 22 for a missing argument, more than four
// operations or a VLAN unit without its channel; 45 for another op; 12
// without memory.
[[nodiscard]] int if_pfe_emac_filter_mod(ifd *d, ifl *l, emac_filter *f, int op, uint8_t n,
    const emac_pol_op *ops);
// The unit's list ({u32 count, count entries of a MAC, two reserved bytes
// and a policer block}) replaces its filters: 0; 22 for a list shorter than
// its count or a group address (nothing changed); 28 past the port type's
// source-filter limit (nothing changed); 12; or the first queuing error.
[[nodiscard]] int if_pfe_emac_filters_proc(ifd *d, ifl *l, const uint8_t *list, uint32_t len);
// The list TLV of a unit's configuration block, when it has one.
[[nodiscard]] int if_pfe_ge_emac_tlv(ifd *d, ifl *l, const if_tlv_block *b);
void if_pfe_emac_tree_destroy(ge_ifl_config *c);
uint32_t emac_filters_cntlen(ifl *l);
// TLV 105 (the unit's list) at the cursor; the cursor and the total grow
// by its length rounded up to 4.
void iftlv_emac_putblk(ifl *l, uint8_t **cursor, uint32_t *total);
// The unit information method: the generic part, the filter list on the
// gigabit port types, and a VLAN unit's channel as its object index; the
// length written, or needed with a null buffer.
int if_pfe_ge_linfo(ifl *l, void *buf, int x);
// Every filter of the unit to one peer, its policers added.
[[nodiscard]] int if_msg_emac_filter_send(ifl *l, pfe_peer *peer);
// The unit update method: a unit new to the peer gets its filters whole,
// else the queued changes.
[[nodiscard]] int if_pfe_ge_ifl_update(ifl *l, int op, pfe_peer *peer);

// ----- statistics and alarms (see if_pfe_ge_stat.cc, if_pfe_ge_stat_tlv.cc)

// Bit 0 of value set (assert) or cleared in *word; a change is stored and
// reported as an Ethernet alarm change.
void if_pfe_ge_adjust_alarms(ifd *d, uint32_t *word, uint32_t value, bool assert,
    const char *name);
// The driver's reply handler: alarm assert and clear (16, 17), "Ether get
// info" (56), the MAC statistics and MAC database replies (126, 125). 22
// without a port state or for a reply shorter than its record; 0
// otherwise (also for replies no request waits for, which are dropped).
[[nodiscard]] int if_pfe_ge_ifdstat_ipc(ifd *d, void *reply, int index);
// The unit reply handler: Ethernet units have no replies of their own (0).
[[nodiscard]] int if_pfe_ge_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);
// "Ether get info" to every engine holding the port, the replies expected
// in req: 0 (also when the port is not present), 12 without memory, or the
// peer layer's error.
inline constexpr uint32_t IF_MSG_GE_GET_INFO_LEN = 12, IF_MSG_GE_GET_INFO_REPLY_LEN = 781;
[[nodiscard]] int if_msg_ge_get_info(ifd *d, pfestat_req *req);
// Stores a get-info reply's payload (network order, at least
// IF_MSG_GE_GET_INFO_REPLY_LEN bytes) in the port's state.
void if_pfe_ge_get_info_store(ge_state *st, const uint8_t *payload);

// The statistics method (ifd_methods.stat): kind 3 on the port types
// without the Ethernet block is the generic traffic query; kinds 0, 2 and
// 3 otherwise ask for the unit's counters or the device's block; -1 for
// other kinds.
[[nodiscard]] int if_pfe_ge_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// Port types whose kind-3 queries take the Ethernet block.
bool ge_stat_block_port(uint16_t porttype);
// The device's statistics: refreshed from the engines when stale, then
// ops 4 and 5 point desc at the TLV block (statistics part in A,
// information part in B, both in tlv), op 6 takes the baselines. 0; -1
// without a context, state or buffer, for queue arrays whose counts differ
// and for a block the buffer cannot hold; 2 when the port went during the
// wait, 35 interrupted, or a sending error.
[[nodiscard]] int if_pfe_ge_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// The TLV block itself, into the context's buffer: 0 with the two parts'
// lengths, -1 as above.
[[nodiscard]] int if_pfe_ge_stat_tlvs(ifd *d, uint32_t *stat_len, uint32_t *info_len);
// The statistics buffer a port type's block is written to.
uint32_t if_pfe_ge_stat_buffer_len(uint16_t porttype);
// Statistics TLV types of the block.
enum : uint16_t {
	GE_TLV_ADDR = 5, GE_TLV_COUNTERS = 6, GE_TLV_COUNTERS_BASE = 7, GE_TLV_SONET_INFO = 11,
	GE_TLV_SONET = 12, GE_TLV_SONET_BASE = 13, GE_TLV_STATE = 34, GE_TLV_MAC = 35,
	GE_TLV_MAC_BASE = 36, GE_TLV_QUEUES = 110, GE_TLV_QUEUES_BASE = 111,
	GE_TLV_CHASSIS_Q = 119, GE_TLV_CHASSIS_Q_BASE = 120, GE_TLV_LSI = 154,
	GE_TLV_LSI_BASE = 155, GE_TLV_INGRESS_Q = 171, GE_TLV_INGRESS_Q_BASE = 172,
	GE_TLV_REMAINING_Q = 204, GE_TLV_REMAINING_Q_BASE = 205,
};

// The MAC question methods, serialised by the port's pending slot: 16
// while one is pending, -1 for other kinds, without a unit or for a unit
// without a channel; a time-out answers 0 without data. A database page
// of fewer than 12 entries without the more-entries bit answers 22 (the
// end of the database).
[[nodiscard]] int if_pfe_ge_mac_stats(ifd *d, int op, ifl *l, int kind, void *rec);
[[nodiscard]] int if_pfe_ge_mac_db(ifd *d, int op, ifl *l, int kind, void *page);
// The clears: sent without waiting; the clear's error, else 0.
[[nodiscard]] int if_pfe_ge_clear_mac_db(ifd *d, ifl *l, const uint32_t words[3], int devonly);
[[nodiscard]] int if_pfe_ge_clear_mac_stats(ifd *d, ifl *l, int devonly);
// The channel a unit's MAC question names: the device's for an untagged
// unit, the unit's VLAN channel otherwise; 0xffff when it has none.
uint16_t ge_mac_channel(ifd *d, ifl *l);

// Port type 50: after the device's traffic counters were refreshed (flag
// 0) eight of them are rebuilt from the queue counters and the totals of
// the current counter block; 22 without a context or for another flag.
[[nodiscard]] int if_pfe_hge_misc_handler(ifd *d, int flag);
[[nodiscard]] int if_pfe_hge_stats_correction(ifd *d);

extern const if_pfe_driver if_pfe_ge_driver;
extern const if_pfe_msg_entry *const if_pfe_ge_msg_block;
[[nodiscard]] int if_pfe_ge_attach();

} // namespace kernel
