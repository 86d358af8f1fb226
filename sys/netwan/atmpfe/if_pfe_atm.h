#pragma once
// The ATM media module: "at-" devices of the eight ATM port types on both
// card generations. Each device is one allocation: the forwarding-engine
// context first, then the ATM device area the module's parts share.

#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "netwan/if_pfe_sonet.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct pfe_peer;
struct pfestat_req;
struct ifvp;
struct ifvp_msg;
struct atm_cookiedb;
struct atm_mport;

// Port types.
enum : uint16_t {
	ATM_PT_OC3 = 11, ATM_PT_OC12 = 12, ATM_PT_E3 = 21, ATM_PT_T3 = 22, ATM_PT_OC48 = 62,
	ATM_PT_ADSL = 63, ATM_PT_SHDSL2 = 75, ATM_PT_SHDSL4 = 76,
};

// The media type of ATM devices.
constexpr uint8_t IFM_ATM = 9;

// Trace bits of the device trace byte.
enum : uint32_t { ATM_TR_IPC = 0x1, ATM_TR_DEV = 0x2, ATM_TR_VC = 0x4 };

constexpr uint32_t ATM_MAX_VPIS = 256;

struct atm_vpi_entry {
	uint8_t ve_vpi;
	uint8_t ve_reserved;
	uint16_t ve_vcs;
};
static_assert(sizeof(atm_vpi_entry) == 4);

struct atm_vpi_base {
	uint32_t vb_base;		// VC-id base; ATM_VPI_UNSET: not configured
	uint16_t vb_avail;
	uint16_t vb_reserved;
};
static_assert(sizeof(atm_vpi_base) == 8);
constexpr uint32_t ATM_VPI_UNSET = 0x80010;

// Option blocks of the line layers under ATM ports.
struct atm_t3_options { uint8_t to_bytes[28]; };
struct atm_e3_options { uint8_t eo_bytes[24]; };
struct dsl_options {
	uint16_t do_mode;		// ADSL mode
	uint8_t do_opt51;
	uint8_t do_reserved;
};
struct shdsl_options {
	uint8_t so_opt[10];		// options 101-105, then 201-205
};
static_assert(sizeof(dsl_options) == 4 && sizeof(shdsl_options) == 10);
static_assert(sizeof(atm_t3_options) == 28 && sizeof(atm_e3_options) == 24);

// The ATM device area; its option blocks' sizes are part of the device
// info format.
struct atm_pfe_area {
	uint8_t aa_vpi_mode;		// 3 port-promiscuous, 4 VPI-promiscuous cell relay
	uint16_t aa_vpi_count;
	atm_vpi_entry aa_vpis[ATM_MAX_VPIS];
	uint8_t aa_bool2;
	uint8_t aa_bool1;
	atm_cookiedb *aa_cookiedb;
	atm_mport *aa_mport;
	ifd *aa_mport_next;		// link of atm_mport_ifd_list
	atm_vpi_base aa_vpi_base[ATM_MAX_VPIS];
	uint32_t aa_next_base;
	sonet_options aa_sonet;
	atm_t3_options aa_t3;
	atm_e3_options aa_e3;
	dsl_options aa_dsl;
	shdsl_options aa_shdsl;
};

// Line-layer blocks under T3 and E3 ports, kept for the statistics.
constexpr uint32_t ATM_T3E3_ALARM_LEN = 100, ATM_T3E3_STATS_LEN = 216;
constexpr uint32_t ATM_COUNTERS_LEN = 240;

struct dsl_info;
struct dsl_stats;
struct shdsl_info;
struct shdsl_stats;

// The ATM statistics context: only the blocks of the device's own medium
// are allocated (M_DEVBUF).
struct atm_pfe_stats {
	uint8_t as_pic_status[4];
	sonet_info as_sonet;
	uint8_t *as_t3e3_alarm;
	dsl_info *as_dsl;
	shdsl_info *as_shdsl;
	uint8_t as_counters[ATM_COUNTERS_LEN];
	uint8_t as_counters_base[ATM_COUNTERS_LEN];
	sonet_stats *as_sonet_cur, *as_sonet_base;
	uint8_t *as_t3e3_cur, *as_t3e3_base;
	dsl_stats *as_dsl_cur, *as_dsl_base;
	shdsl_stats *as_shdsl_cur, *as_shdsl_base;
};

// What an "at-" device is: the context, then the area and the statistics.
struct atm_pfe_device {
	if_pfe_context ctx;
	atm_pfe_area area;
	uint8_t ad_gen;			// 1: second-generation card
	struct atm_red_table *ad_red;	// the kept RED profiles, or null (M_DEVBUF)
	atm_pfe_stats stats;
	uint8_t ad_picmode;		// high nibble: the cell-relay and L2-circuit modes
	uint8_t ad_desc[5];		// further descriptor bytes, kept as given
	uint8_t ad_media[92];		// the media record
	uint8_t ad_lladdr[18];		// the link address (a link-level sockaddr)
	uint32_t ad_stat_time;		// uptime tenths of the last statistics round
};

// ----- devices

// The port type's row: its name, speed, SNMP interface type and whether
// it is a SONET, T3/E3 or DSL port; null for a type no ATM port has.
struct atm_port_type {
	uint16_t pt_type;
	const char *pt_name;
	uint64_t pt_speed;
	uint16_t pt_snmp;
};
const atm_port_type *atm_port_type_find(uint16_t porttype);
bool atm_sonet_port(uint16_t porttype);
bool atm_t3e3_port(uint16_t porttype);
bool atm_shdsl_port(uint16_t porttype);
// Whether the PIC model is of the second card generation.
bool atm_pic_gen2(uint16_t pictype);

constexpr uint32_t ATM_MTU = 4482;
constexpr uint32_t ATM_STAT_BUFFER_LEN = 13272;
constexpr uint16_t ATM_ENCAPS = 8, ATM_ENCAPS_22 = 22, ATM_ENCAPS_33 = 33;

// The ATM fields of an add request's media record, after its generic
// head: the PIC mode byte and the further descriptor bytes.
constexpr uint32_t ATM_MEDIA_PICMODE = 32, ATM_MEDIA_DESC = 33;

// The routing-socket device request of an "at-" name: 0 with the new
// device, EINVAL (bad slot, port type or link address) or ENOMEM, with
// nothing left allocated.
[[nodiscard]] int if_pfe_atm_ifd_add(ifd *parent, int op, int namelen, const char *name,
    const void *rq, ifd **out);
int if_pfe_atm_ifdconfig(ifd *d, int op, const void *rq);
// The module's creator and messages (the "at-" prefix goes to it), and
// the PPPoE inputs of the units' circuits; a second call leaves them.
[[nodiscard]] int if_pfe_atm_attach();
// The "pp0" unit of session id session riding on an ATM unit, or null:
// one circuit may carry several sessions.
ifl *atm_pppoe_session_unit(ifl *atm_unit, uint16_t session);

// One configuration TLV (the driver record's entry).
[[nodiscard]] int if_pfe_atm_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// The T3 and E3 option TLVs (26, 27 and 47, 48) go to the T3/E3
// layer's option records kept in the area.

// Device information: the size with a null buffer, else 1 with the TLVs
// written; EINVAL for a device without ATM area.
int if_pfe_atm_devinfo(ifd *d, void *buf);
constexpr uint32_t ATM_DEVINFO_GEN1 = 1368, ATM_DEVINFO_GEN2 = 336;

// Statistics: the device's stat method (kind 3 of a first-generation
// device is the generic traffic statistics; units the generic unit
// statistics), a round's ATM get info question, and the device-keyed
// replies and alarms (the driver record's entry): 0, or EINVAL for a
// device without ATM state.
struct if_stats_desc;
struct pfestat_req;
int if_pfe_atm_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
int if_pfe_atm_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// A unit's: -1 (the kernel's counters) for the ILMI/F4 unit and a unit
// without statistics block, else the generic unit statistics; a clear
// also moves the block's counter pair to its baseline.
int if_pfe_atm_iflstat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_msg_atm_get_info(ifd *d, pfestat_req *req);
int if_pfe_atm_ifdstat_ipc(ifd *d, void *reply, int index);
// The PIC's OPEN VC reply (device index, id, VC index, channel id, then
// at byte 13 the status) for a second-generation circuit waiting for it:
// its transmit cookie made from the channel, the circuit confirmed and off
// the retry queue. A reply for no such circuit, one already confirmed or
// closed, or one with a failed status changes no cookie. Always 0.
constexpr uint16_t IF_MSG_ATM_OPEN_VC_REPLY = 113;
constexpr uint32_t IF_MSG_ATM_OPEN_VC_REPLY_LEN = 14;
struct ipc_msg_hdr;
int if_pfe_atm_open_vc_reply(ifd *d, const ipc_msg_hdr *msg);
// The transmit cookie (host order) of a channel: by PIC model, the unit's
// encapsulation and cell-mode bits, and whether the circuit is a packet
// (AAL5) one.
uint32_t atm_tx_cookie(uint16_t pictype, uint8_t encaps, uint8_t cellmode, bool packet,
    uint32_t chid);
// A circuit's new transmit cookie applied: confirmed, the unit's cookie,
// the unit up when it waited for its circuit. 0.
int if_pfe_atm_reply_change_nh(ifl *l, struct vpci_node *n);
// A cookie chosen elsewhere (a backup takes the master's): stored in the
// circuit, off the retry queue, and applied as above. EINVAL without unit
// or circuit.
int if_pfe_atm_update_cookie(ifl *l, uint32_t cookie, struct vpci_node *n);

// ----- statistics of units, circuits and paths

struct ifvc;
struct ifvp;
struct vpci_node;

// The unit's engine-level configuration (1 add, 2 change: the generic
// change, and on add the unit's statistics block; 3 delete; 4 nothing):
// 0, the generic change's error, ENOMEM (nothing kept), EOPNOTSUPP.
[[nodiscard]] int if_pfe_atm_iflconfig(ifl *l, int op, const void *rq);
// Whether the ILMI/F4 unit asks for its ILMI circuit: its address holds
// a parameter block with the ILMI flag.
bool if_pfe_atm_ilmi_configured(const ifl *l);
// Unit-keyed replies (the driver record's entry): the per-VC statistics
// reply (subtype 72) into the unit's block and its circuit's counters;
// other subtypes 0. EINVAL without a unit block, for a reply too short
// for what its flags announce, or for a circuit the unit does not have.
int if_pfe_atm_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);
constexpr uint32_t ATM_VC_STATS_REPLY_HEAD = 168, ATM_VC_STATS_REPLY_QUEUE = 96;
// The per-VC reply's flags.
enum : uint8_t { ATM_VCS_UNIT = 0x1, ATM_VCS_QUEUES = 0x2, ATM_VCS_EIGHT = 0x4 };
// The unit's statistics block: the engines' traffic word at 24, the
// first 88 bytes' baseline after them, a counter pair at 176 and its
// baseline at 192.
constexpr uint32_t ATM_UB_TRAFFIC = 24, ATM_UB_HEAD = 88, ATM_UB_PAIR = 176,
    ATM_UB_PAIR_BASE = 192;
// The circuit statistics method: ENOENT without circuit, 0 for a circuit
// closed on the card, EINVAL without unit block; else the engines asked
// (mode 0 also by the VC statistics ioctl) and waited for: ENOENT or
// EWOULDBLOCK from the wait, else 0 (a time-out keeps what came). Get
// takes the unit's traffic word; clear (6) moves the baselines up.
int if_pfe_atm_vcstats(ifl *l, int op, ifvc *vc, uint8_t mode);
// The path statistics method: the VP statistics ioctl to the engines and
// the wait; ENOENT, EWOULDBLOCK, ENOMEM or the send's error.
int if_pfe_atm_vpstats(ifd *d, int op, ifvp *vp, int kind);
// A path statistics reply (netpfe's if_pfe_ifvp_stats_reply_hook): the
// path of the reply's VPI takes its four counters (set, not summed: the
// reply carries the path's totals) unless the request only relays them.
// 0, EINVAL without that path, ENOMEM without its block.
[[nodiscard]] int if_pfe_atm_ifvp_stats_reply(ifd *d, const uint8_t *payload, bool relayed);
// The path's statistics request (msg: the decoded path request being
// served, or null) passed on to the routing engines that have seen the
// path when its device is in another chassis, each expected to close its
// share: 0 (also when the device is here, no request is being served or
// no engine has seen the path), EINVAL without request, or the send's
// error; msg is left as it was.
[[nodiscard]] int if_msg_ifvp_lcc_stats(ifvp *vp, pfestat_req *req, ifvp_msg *msg);
// The decoded path request the routing socket is serving, or null.
ifvp_msg *if_pfe_atm_served_vp_msg();
// A statistics ioctl (6 VC, 10 VP; host-order payload) to every engine
// holding the device: 0 with the engines asked in *mask (0 when the
// device is not present), ENOENT for a second-generation circuit not yet
// confirmed, EINVAL for another op, or the send's error.
[[nodiscard]] int if_msg_atm_stats_request(ifd *d, uint8_t op, const uint8_t *payload,
    const vpci_node *n, uint64_t *mask);
// The same, expecting for a circuit one reply (72 by unit) of each engine
// asked, for a path one last reply (116 by device) in peer bit 0: the
// path's engines answer as one.
constexpr uint16_t IF_MSG_ATM_VP_STATS_REPLY = 116;
[[nodiscard]] int if_msg_atm_vc_stats_request(ifd *d, uint8_t op, const uint8_t *payload,
    const vpci_node *n, pfestat_req *req);
[[nodiscard]] int if_msg_atm_vp_stats_request(ifd *d, uint8_t op, const uint8_t *payload,
    pfestat_req *req);

// Unit queue statistics of DSL ports (port types 63, 75, 76) on the
// platforms that serve them: the question {device index, unit index,
// request id} to the engine of the port's PIC, whose replies are awaited
// keyed by the unit (EINVAL for other ports or platforms, or the send's
// error); and a reply (payload: stamp at 8, request id at 12, first
// queue at 20, queue count at 22, then a 192-byte totals block and one
// 192-byte block a queue from 224), whose queues rewrite the unit's
// current queue array: EINVAL without the unit's queue statistics, for a
// reply shorter than its queues, more queues than the device has or a run
// past them (nothing stored).
constexpr uint32_t IF_MSG_ATM_IFL_Q_STATS_LEN = 12, IF_PFE_ATM_Q_BLOCK = 192;
[[nodiscard]] int if_pfe_atm_send_ifl_q_stats_req(ifl *l, pfestat_req *req);
int if_pfe_atm_ifl_q_reply(ifd *d, ifl *l, ipc_msg_hdr *msg, int index);
// A unit with queue arrays asks for them and waits: 0 (also after a
// time-out, keeping what came), ENOENT or EWOULDBLOCK from the wait, or
// the question's error, which fails the unit's statistics query.
[[nodiscard]] int if_pfe_atm_ifl_queues_get(ifl *l);

// After a traffic statistics reply: on second-generation ports but the
// DSL ones the device's traffic counters are taken from the ATM counters.
int if_pfe_atm_misc_handler(ifd *d, int flag);
int if_pfe_atm_stats_correction(ifd *d);

// The per-peer updates of a device and of a unit: 0 or the first error;
// EINVAL (logged once per device) for a missing peer or object.
int if_pfe_atm_ifdupdate(ifd *d, pfe_peer *peer, int op);
int if_pfe_atm_ifl_update(ifl *l, int op, pfe_peer *peer);
// Every per-peer update path's answer to a missing peer or object
// (what names it): EINVAL, the first one logged.
int if_pfe_atm_no_peer(const char *what);
int if_pfe_atm_ifdpointchange(ifd *d, const struct if_pointchange *rq);
// The device's administrative flag changed: every unit told.
int if_pfe_atm_ifd_iffdown(ifd *d);

// IF-management messages of the module.
enum : uint16_t {
	IF_MSG_ATM_IOCTL = 45, IF_MSG_ATM_SET_UINT8 = 46, IF_MSG_ATM_SET_BOOLEAN = 47,
	IF_MSG_ATM_GET_INFO = 48, IF_MSG_ATM_VC_STATS = 72,
};
constexpr uint32_t IF_MSG_ATM_SET_BOOLEAN_LEN = 16;
[[nodiscard]] int if_msg_atm_set_boolean_cmd(ifd *d, uint32_t id, uint32_t option,
    uint8_t value, pfe_peer *peer);

extern const if_pfe_driver if_pfe_atm_driver;

// The device's ATM area, or null when the device is no ATM device.
atm_pfe_area *if_pfe_atm_area(const ifd *d);

bool if_pfe_atm_traced(const ifd *d, uint32_t bit);
// A debug line when the device traces bit.
void if_pfe_atm_trace(const ifd *d, uint32_t bit, const char *fmt, ...) __printflike(3, 4);
// Whether the device sits on a second-generation card.
bool if_pfe_atm_gen2(const ifd *d);

// ----- ATM ioctls: queued on the device's ifstate record so that every
// engine and PIC takes them in order.

enum : uint8_t {
	ATM_IOCTL_CREATE_VPI = 1, ATM_IOCTL_OPEN_VC, ATM_IOCTL_CLOSE_VC, ATM_IOCTL_SETRATE,
	ATM_IOCTL_RESET_VPI, ATM_IOCTL_VC_STATS, ATM_IOCTL_CORRA_OPEN_VC, ATM_IOCTL_CORRA_OPEN_VP,
	ATM_IOCTL_CORRA_CLOSE_VP, ATM_IOCTL_CORRA_VP_STATS, ATM_IOCTL_CORRA_RED_PROFILE,
};
constexpr uint32_t ATM_IOCTL_PAYLOAD = 152;
// A payload's fields in host order.
inline void atm_put16(uint8_t *p, uint32_t off, uint16_t v) { __builtin_memcpy(p + off, &v, 2); }
inline void atm_put32(uint8_t *p, uint32_t off, uint32_t v) { __builtin_memcpy(p + off, &v, 4); }
inline uint32_t
atm_get32(const uint8_t *p, uint32_t off)
{
	uint32_t v;
	__builtin_memcpy(&v, p + off, 4);
	return v;
}
constexpr uint8_t ATM_SUBS_IOCTL = 1;

struct atm_ioctl_rec {
	rts_ifstate_substruct ai_head;
	rts_ifstate *ai_owner;
	uint8_t ai_fpc;
	uint16_t ai_devindex;
	uint8_t ai_op;
	uint8_t ai_payload[ATM_IOCTL_PAYLOAD];	// host order
};

// The operation's name as logged.
const char *atm_ioctl_name(uint8_t op);
// Queues op with its host-order payload when the device is present: 0,
// or ENOMEM with nothing queued.
[[nodiscard]] int if_msg_atm_ioctl(ifd *d, uint8_t op, const uint8_t *payload);
[[nodiscard]] int if_msg_atm_ioctl_request(ifd *d, uint16_t devindex, uint8_t fpc, uint8_t op,
    const uint8_t *payload);

// An ioctl's host-order payload in the wire's order (the op's fields
// big-endian, the rest as given): ATM_IOCTL_PAYLOAD bytes.
void atm_ioctl_to_wire(uint8_t op, const uint8_t *payload, uint8_t *out);

// One ioctl to one peer now ("IFD ioctl": device index, op, then the
// payload with the op's fields big-endian): 0 (also when the peer takes
// none), ENOMEM, or the send's error.
constexpr uint32_t IF_MSG_ATM_IOCTL_LEN = 8 + ATM_IOCTL_PAYLOAD;
[[nodiscard]] int if_msg_atm_ioctl_send(pfe_peer *peer, const uint8_t *payload, uint8_t op,
    uint16_t devindex, uint8_t fpc);
// The substructure callback of queued ioctl records (arg: a
// peer_substruct_args naming the peer).
int if_msg_atm_ioctl_update(void *arg, rts_ifstate_substruct *node, int op);

int if_msg_atm_ioctl_ifvc_update(void *arg, rts_ifstate_substruct *node, int op);
// The same queued on a circuit's ifstate record.
struct ifvc;
[[nodiscard]] int if_msg_atm_ioctl_ifvc_request(ifvc *vc, uint16_t devindex, uint8_t fpc,
    uint8_t op, const uint8_t *payload);

// Closing a circuit (its handle: the VC id, or on the second generation
// the VC index, queued on the circuit: EINVAL without one).
[[nodiscard]] int if_msg_atm_close_vc(ifd *d, ifvc *vc, uint16_t handle, uint8_t flags,
    uint8_t vcmode);
// The CLOSE_VC payload (host order) of a circuit's handle.
void atm_close_vc_payload(uint8_t *p, uint16_t handle, uint8_t flags, uint8_t vcmode);
// A circuit's new rates: EINVAL without a circuit.
struct atm_rate_change {
	uint32_t rc_peak, rc_sustained;
	uint16_t rc_handle, rc_burst, rc_weight;
	uint16_t rc_bundle_size;		// second generation: the SAR fields
	uint8_t rc_sar_mode, rc_bundle_timeout;
};
[[nodiscard]] int if_msg_atm_setrate(ifd *d, ifvc *vc, const atm_rate_change &rc);
// A path opened on one peer now (second generation); the special VPI
// 4096 is never sent. Shaping null: an unshaped path.
constexpr uint16_t ATM_VPI_SPECIAL = 4096;
enum : uint8_t { ATM_TOS_UBR = 100, ATM_TOS_101 = 101, ATM_TOS_102 = 102, ATM_TOS_103 = 103 };
struct atm_vp_shaping {
	uint32_t vs_peak, vs_sustained;
	uint16_t vs_burst;
	uint8_t vs_peak_limit;
	uint8_t vs_kind;			// 1, 2, 3: the shaping kinds
};
[[nodiscard]] int if_msg_corra_create_vpi(pfe_peer *peer, ifd *d, uint16_t vpi,
    const atm_vp_shaping *shape);

// ----- second-generation RED profiles (configuration TLV 101)

struct atm_red_profile {
	uint8_t rp_id;
	uint8_t rp_flags;		// bit 0: send this profile
	uint16_t rp_qlen;
	uint8_t rp_low, rp_high, rp_maxlow, rp_maxhigh;
};
static_assert(sizeof(atm_red_profile) == 8);
constexpr uint32_t ATM_RED_MAX = 32;
struct atm_red_table {
	uint16_t rt_count;
	atm_red_profile rt_prof[];	// rt_count of them, after 2 bytes
};
constexpr uint32_t atm_red_table_len(uint32_t n) { return 2 + 8 * n; }

// The profiles into the kept table, each flagged one sent to the PIC: 0,
// EINVAL (a first-generation card, too many, a count unlike the kept
// one, an id past the model's range), ENOMEM, or the first send error.
[[nodiscard]] int if_pfe_atm_lrp(ifd *d, const uint8_t *table, uint32_t len);
void if_pfe_atm_free_red(ifd *d);

// ----- the first-generation VPI table

// Configuration TLV 20's table (request form) and TLV 21's (stored form).
struct atm_vpi_table_req {
	uint16_t vt_op;			// 3: change
	uint16_t vt_reserved;
	uint8_t vt_mode;
	uint8_t vt_pad;
	uint16_t vt_count;
	struct {
		uint8_t reserved, vpi;
		uint16_t vcs;
	} vt_ent[ATM_MAX_VPIS];
};
struct atm_vpi_table {
	uint8_t vt_mode;
	uint8_t vt_pad;
	uint16_t vt_count;
	atm_vpi_entry vt_ent[ATM_MAX_VPIS];
};
static_assert(sizeof(atm_vpi_table) == 1028);

constexpr uint16_t ATM_TLV_VPI_CHANGE = 20, ATM_TLV_VPI_TABLE = 21;

// The most VCs the port type takes over all its VPIs, and its name.
uint32_t atm_port_max_vcs(uint16_t porttype, const char **name);
// 0, or EMLINK (logged) when the table asks more VCs than the port takes.
[[nodiscard]] int if_pfe_atm_range_check_maxvcs(ifd *d, const atm_vpi_table *t);
int if_pfe_atm_reset_vpitable(ifd *d, atm_pfe_area *a);
// 0, EADDRINUSE for a VPI already configured, or the CREATE_VPI's error.
[[nodiscard]] int if_pfe_atm_add_vpi(ifd *d, atm_pfe_area *a, uint8_t vpi, uint16_t vcs);
// 0 with the VC id, or -1 when the VPI is not configured.
int atm_get_vcid(ifd *d, uint32_t vpi, uint32_t vci, uint16_t *vcid);
// TLV 20 (first generation only, range-checked) and TLV 21: the table
// rebuilt on the PIC when it differs from the stored one.
[[nodiscard]] int if_pfe_atm_ioctl(ifd *d, const atm_vpi_table_req *t, uint32_t len);
[[nodiscard]] int if_pfe_atm_handle_option(ifd *d, uint16_t type, const atm_vpi_table *t);

// ----- circuits on the PIC

struct vpci_node;
// The circuit-action hook of "at-" devices (the actions of the circuit
// layer): 0, the errors of the steps, EADDRINUSE with the cookie of a
// circuit already open, or ATM_REPLY_PENDING when the device or unit is
// down and the PIC was not told. First-generation cookies travel
// big-endian, the second generation's word 0 in host order.
[[nodiscard]] int if_pfe_atm_vpci_action(ifl *l, ifd *d, uint32_t key, uint32_t *cookie,
    const uint8_t *params, vpci_node *n, int op);
const char *atm_vpci_action_name(int op);
// The second generation's circuit actions (EOPNOTSUPP for the
// cross-connects it does not open).
[[nodiscard]] int if_pfe_atm_vpci2_action(ifl *l, ifd *d, uint32_t key, uint32_t *cookie,
    const uint8_t *params, vpci_node *n, int op);
// The second-generation cookie word 0 of a circuit without its low bits
// (VC index << 16 | format id << 8), the node keeping index and format
// id: EADDRINUSE with the open circuit's cookie, EBADF on a backup
// without a node, or the index allocator's error.
[[nodiscard]] int atm_get_fmthdr(ifd *d, uint32_t vpi, uint32_t vci, uint8_t encaps,
    vpci_node *n, uint32_t *cookie);
// A circuit's record reaching one engine (second generation): an add
// sends the circuit's OPEN_VC to it, then its queued ioctls follow.
struct pfe_peer;
int if_pfe_atm_ifvc_update(ifvc *vc, int op, pfe_peer *peer);
// A second-generation circuit's or path's record leaving one engine: the
// circuit closed (CLOSE_VC) when the card had it open, the path closed
// (CLOSE_VP) but the special one. 0, EINVAL without identity, or the
// send's error (the record then stays for the engine). Installed as the
// engine layer's delete routines when the module starts.
struct rts_ifvc_del_ident;
struct rts_ifvp_del_ident;
// A path's record reaching one engine: an add opens the path there
// (OPEN_VP with its shaping), a change sends nothing; EINVAL for another
// operation.
int if_pfe_atm_ifvp_update(ifvp *vp, int op, pfe_peer *peer);
int if_pfe_atm_ifvc_delete(pfe_peer *peer, const rts_ifvc_del_ident *del);
int if_pfe_atm_ifvp_delete(pfe_peer *peer, const rts_ifvp_del_ident *del);

// ----- second-generation circuit parameters (the 148-byte parameter
// block of atm_var.h; the payload of IFD_IOCTL_CORRA_OPEN_VC in host order)

// The card model's largest early packet discard threshold (cells).
uint32_t corra_max_epd(const ifd *d);
// A threshold of 0 computed from the rate (b/s, 0 none) and stored.
uint32_t if_pfe_atm_epd(const ifd *d, uint32_t *threshold, uint32_t rate);
// EINVAL when a trunk circuit asks more than the card carries.
[[nodiscard]] int atm_check_trunk_bandwidth(const ifd *d, const uint8_t *block);
uint16_t get_trunk_weight(const uint8_t *block);
// Queue q's weight at the circuit's sustained rate.
uint16_t if_pfe_atm_cos_weight(const uint8_t *block, uint32_t q, uint32_t rate);
// Thresholds, rates and trunk bandwidth checked before an add (EINVAL).
[[nodiscard]] int if_pfe_atm_vpci2_add_check_params(ifl *l, const uint8_t *block);
// The queues into the payload (their thresholds computed into the
// block): EINVAL, or E2BIG for a high-priority queue past the queues.
[[nodiscard]] int if_pfe_corra_cos_fill_ipc_msg(ifl *l, uint8_t *block, uint8_t *payload);
int if_pfe_corra_sar_mode(ifd *d, ifl *l, const vpci_node *n, uint8_t *payload);
uint8_t if_pfe_atm_vc2_mode(const ifd *d);
// The whole OPEN_VC payload of a circuit (block may be null): EINVAL or
// E2BIG from the queues.
[[nodiscard]] int if_pfe_atm_vpci2_add_fill_ipc_msg(vpci_node *n, uint8_t *block, uint32_t key,
    uint8_t *payload);
// New rates of an open circuit (action ATM_CHANGE_VC of both
// generations): the shaped rates and the trunk bandwidth checked, then
// SETRATE by the circuit's handle; a second-generation circuit keeps the
// block, with its EPD threshold computed when it has none and no queues.
// EINVAL without block or circuit, or the checks' errors.
[[nodiscard]] int if_pfe_atm_vpci_change(ifd *d, ifl *l, vpci_node *n, const uint32_t *cookie,
    const uint8_t *params);
// A cross-connect's checks (rates, then thresholds; no trunk check) and
// its OPEN_VC payload: VC mode 4 for a VPI cross-connect (ADD_CRVPI,
// OPEN_CRVPI), 3 for the port's.
[[nodiscard]] int if_pfe_atm_crvpi2_add_check_params(ifl *l, const uint8_t *block);
int if_pfe_atm_crvpi2_add_fill_ipc_msg(vpci_node *n, uint8_t *block, uint32_t key,
    uint8_t *payload, int action);
// Second-generation cross-connects (actions 8, 10, 13, 14 add or open;
// 9, 11, 17, 18 delete or close): the path of the key's VPI must exist
// (ENODEV), an add makes the cross-connect's node in the device's tree
// with its index and cookie and waits on the retry queue, an open queues
// its OPEN_VC; ATM_REPLY_PENDING when the device or unit is down.
[[nodiscard]] int if_pfe_atm_crvpi2_add(ifl *l, ifd *d, uint32_t key, uint32_t *cookie,
    const uint8_t *params, int op);
[[nodiscard]] int if_pfe_atm_crvpi2_delete_new(ifl *l, uint32_t *cookie, int op);
// A second-generation circuit's delete (the index back after every
// engine closed it) or close (CLOSE_VC queued on its record): 0, or
// EINVAL without unit or node or for another action.
[[nodiscard]] int if_pfe_atm_vpci2_delete(ifl *l, vpci_node *n, int op);
// The cookie's low word (host order).
uint32_t if_pfe_corra_compute_cookie_low(ifl *l, const vpci_node *n, const uint8_t *block);
// The unit-down hook: down, the unit's circuits are closed on the PIC
// (parked on a second-generation device whose families follow APS); up,
// the closed ones are opened again. 0 or the last failure.
int if_pfe_atm_ifl_down(ifd *d, ifl *l, int down);
// A first-generation cross-connect of the key's VPI: opened (add or
// open) or closed on the card over the VPI's VC ids, as the port's is
// over every VPI; a VPI not in the table sends nothing (0).
[[nodiscard]] int if_pfe_atm_crvpi_add(ifl *l, ifd *d, uint32_t key, uint32_t *cookie, int op);
int if_pfe_atm_crvpi_delete(ifl *l, ifd *d, uint32_t key, const uint32_t *cookie);
// The first-generation cookie of a circuit (host order): encapsulation
// class, VC index, VC id. EINVAL for a VPI not configured, EADDRINUSE
// with the open circuit's cookie, or the index allocator's error.
[[nodiscard]] int atm_get_bihdr(ifd *d, uint32_t vpi, uint32_t vci, uint8_t encaps,
    uint32_t *cookie);

// The unit information method: the generic items, the replication record
// for a routing-engine peer, a cell-relay unit's mode (TLV 102).
int if_pfe_atm_linfo(ifl *l, void *buf, int priv);

// A multipoint unit's circuit (by its cookie) added (1) or removed (3)
// on every engine through the unit's ifstate record; other actions and
// unknown circuits are logged and change nothing (0). ENOMEM.
[[nodiscard]] int if_msg_ifl_multipoint_request(ifl *l, uint32_t cookie, int action);

// ----- VC indexes (a 14-bit space per PIC or per port)

constexpr uint32_t ATM_COOKIE_SLOTS = 32;
constexpr uint32_t ATM_COOKIE_SLOT_BITS = 512;
constexpr uint32_t ATM_VCINDEX_MAX = 0x3fff;

struct atm_cookie_slot {
	uint8_t *cs_bits;		// 64 bytes, least significant bit first; null until used
	uint16_t cs_full;
	uint16_t cs_used;
};
struct atm_cookiedb {
	atm_cookie_slot db_slot[ATM_COOKIE_SLOTS];
};
struct atm_mport {
	atm_cookiedb *mp_db;
	uint32_t mp_refcnt;
};

// Devices holding a multiport record, newest first.
extern ifd *atm_mport_ifd_list;

// Whether the port type shares one database per PIC.
bool atm_port_shares_cookiedb(uint16_t porttype);

[[nodiscard]] int if_pfe_atm_init_cookiedb(ifd *d, atm_pfe_area *a);
void if_pfe_atm_free_cookiedb(ifd *d);
atm_mport *if_pfe_atm_get_mport_cookiedb(ifd *d);
int if_pfe_atm_del_from_mport_list(ifd *d, atm_pfe_area *a);

// Allocation on the master, marking of the master's choice on a replica,
// and release. 0 or an errno (clear: -1 on an index that is not held).
[[nodiscard]] int atm_get_vcifindex(ifd *d, uint16_t *index);
[[nodiscard]] int atm_set_vcifindex(ifd *d, uint32_t index);
int atm_clear_vcifindex(ifd *d, uint32_t index);
// PPPoE sessions over ATM draw from the same space.
[[nodiscard]] int atm_get_new_session_id(ifd *d, uint16_t *id);

// Gives the index back once every peer has closed the unit's VC (at once
// when the unit was never published). 0 or ENOMEM.
[[nodiscard]] int atm_delayed_clear_vcindex(ifl *l, uint16_t index);

// The clear record queued on the unit's ifstate record.
constexpr uint8_t ATM_SUBS_VCINDEX = 14;
struct rts_ifstate;
struct atm_vcindex_clear {
	rts_ifstate_substruct vc_head;
	rts_ifstate *vc_owner;
	uint16_t vc_devindex;
	uint8_t vc_op;			// 1: release the index
	uint16_t vc_index;
};
void if_msg_ifl_atm_ioctl_alldone(rts_ifstate_substruct *node, int op, int forced);
// The substructure callback of clear records: a peer walking one asks to
// be acknowledged.
int if_msg_ifl_atm_ioctl_update(void *arg, rts_ifstate_substruct *node, int op);

} // namespace kernel
