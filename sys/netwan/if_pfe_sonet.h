#pragma once
// The SONET/SDH layer every SONET-framed port shares (packet over SONET,
// ATM on SONET framing, the channelised controllers, 10-Gigabit Ethernet
// WAN-PHY): the option record parsed from the device's configuration TLVs
// and pushed to the PIC option by option, the per-link alarm words with
// their defect hierarchy and log lines, the info and statistics records
// the media modules copy into their statistics TLVs, the transmit path
// trace and the trigger table. The records belong to the media module's
// per-device state; this layer owns no device of its own.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct if_tlv;
struct pfe_peer;
struct rts_ifstate_substruct;

// ----- records (host order; they travel unchanged to user space and back)

// One trigger entry: three values the PIC interprets.
struct sonet_trigger {
	uint16_t st_value[3];
};
static_assert(sizeof(sonet_trigger) == 6);

constexpr uint32_t SONET_TRIGGERS = 16;
constexpr uint32_t SONET_TRACE_LEN = 64;

// The option record: one byte per option (sonet_option_field gives where),
// the trigger table and the transmit trace message; the other bytes are
// reserved and travel with the record.
struct sonet_options {
	uint8_t so_bytes[38];
	sonet_trigger so_triggers[SONET_TRIGGERS];	// bytes 38-133
	uint8_t so_bytes2[18];				// bytes 134-151
	char so_tx_trace[SONET_TRACE_LEN];		// bytes 152-215, not terminated
	uint8_t so_bytes3[4];				// bytes 216-219
};
static_assert(sizeof(sonet_options) == 220);
static_assert(offsetof(sonet_options, so_triggers) == 38);
static_assert(offsetof(sonet_options, so_tx_trace) == 152);

// One link's state: raw and filtered alarm words, the PIC's link state
// bytes and the two received trace messages.
struct sonet_link_info {
	uint32_t sl_raw_alarms;		// as the PIC asserted and cleared them
	uint32_t sl_alarms;		// after the defect hierarchy
	uint8_t sl_state[63];		// bytes 8-70: PIC link state
	char sl_rx_trace[2][SONET_TRACE_LEN];	// bytes 71-198
	uint8_t sl_state2[4];		// bytes 199-202
	uint8_t sl_reserved;
};
static_assert(sizeof(sonet_link_info) == 204);
static_assert(offsetof(sonet_link_info, sl_rx_trace) == 71);

// Offsets of named bytes within a link record.
constexpr uint32_t SONET_LINK_FRAMING = 64;	// 1 SONET, 0 SDH
constexpr uint32_t SONET_LINK_SDH = 65;

constexpr uint32_t SONET_MAX_LINKS = 4;
constexpr uint32_t SONET_OPTICS_LEN = 212;

struct sonet_info {
	uint16_t si_links;		// at most SONET_MAX_LINKS
	uint16_t si_reserved;
	sonet_link_info si_link[SONET_MAX_LINKS];
	uint8_t si_optics[SONET_MAX_LINKS][SONET_OPTICS_LEN];
};
static_assert(sizeof(sonet_info) == 1668);
static_assert(offsetof(sonet_info, si_optics) == 820);

// A link record's byte at a link-record offset (8 and up are state bytes).
inline uint8_t &
sonet_link_byte(sonet_link_info &l, uint32_t off)
{
	return reinterpret_cast<uint8_t *>(&l)[off];
}
inline uint8_t
sonet_link_byte(const sonet_link_info &l, uint32_t off)
{
	return reinterpret_cast<const uint8_t *>(&l)[off];
}

struct sonet_link_stats {
	uint64_t ss_bip[6];		// B1, B2, B3 errors, three more in PIC order
	uint32_t ss_pj_suppressed;
	uint8_t ss_wide[32];		// four u64 counters at a 4-byte offset
	uint32_t ss_counters[75];
};
static_assert(sizeof(sonet_link_stats) == 384);
static_assert(offsetof(sonet_link_stats, ss_wide) == 52);

struct sonet_stats {
	uint16_t ss_links;
	uint16_t ss_reserved;
	sonet_link_stats ss_link[SONET_MAX_LINKS];
};
static_assert(sizeof(sonet_stats) == 1540);

// A framed port's SONET state block: the links' state and the current
// and cleared (baseline) counters.
struct sonet_state {
	sonet_info ss_info;
	sonet_stats ss_cur;
	sonet_stats ss_base;
};
static_assert(sizeof(sonet_state) == 4748);

// The APS state of the links, TLV 177 in both directions.
struct aps_info {
	uint8_t ai_bytes[13];
};
static_assert(sizeof(aps_info) == 13);

// ----- IF-management subtypes and options

enum : uint16_t {
	IF_MSG_SONET_SET_UINT8 = 18,
	IF_MSG_SONET_SET_BOOLEAN = 19,
	IF_MSG_SONET_GET_INFO = 20,
	IF_MSG_SONET_SET_TX_J1MSG = 21,
	IF_MSG_SONET_GET_RX_J1MSG = 22,
	IF_MSG_SONET_SET_TRIGGER = 135,
	IF_MSG_IFD_APS_CHANGE = 59,
};

enum : uint32_t {
	SONET_OPT_AIS_INSERT = 7,	// line AIS insertion (APS)
	SONET_OPT_APS_103 = 103,	// the two APS switching values
	SONET_OPT_APS_104 = 104,
	SONET_OPT_17 = 17,
	SONET_OPT_DOWN_LINK_ENABLE = 32,	// never sent
	SONET_OPT_LINK_DOWN = 34,
	SONET_OPT_BER_SD = 114,		// signal-degrade threshold exponent
	SONET_OPT_BER_SF = 115,		// signal-fail threshold exponent
};

// Configuration TLV types.
enum : uint16_t {
	SONET_TLV_OPTIONS = 8,
	SONET_TLV_TX_TRACE = 9,
	SONET_TLV_RECORD = 10,
	SONET_TLV_TRIGGERS = 118,
	SONET_TLV_APS_INFO = 177,
};

// The device state bit that option 17 holds while set.
constexpr uint16_t IFD_LF_SONET_17 = 0x2000;

// ----- the module

[[nodiscard]] int if_pfe_sonet_attach();
extern const struct if_pfe_msg_entry *const if_pfe_sonet_msg_block;

// The address of the option's byte, or null when it has none.
uint8_t *sonet_option_field(sonet_options *o, uint32_t option);

// One configuration TLV of the device into its records (TLV 177 into the
// info record); malformed TLVs are logged and change nothing. 0, or the
// error of a pass-through request.
[[nodiscard]] int if_pfe_sonet_ifdconfig_tlv(ifd *d, sonet_options *o, sonet_info *info,
    const if_tlv *tlv);

// One option to one peer: 0 (also when nothing is sent), EINVAL for an
// option without a byte, or the send's error.
[[nodiscard]] int if_pfe_sonet_update_parm(ifd *d, const sonet_options *o, uint32_t option,
    pfe_peer *peer);

// Every option in the fixed order (when the device sends options); bit 0
// of flags then asks line AIS insertion. The first error.
[[nodiscard]] int if_pfe_sonet_ifdupdate_no_ifs_subs_update(ifd *d, const sonet_options *o,
    uint32_t flags, pfe_peer *peer);
// The same, then the device's queued pass-throughs to this peer.
[[nodiscard]] int if_pfe_sonet_ifdupdate(ifd *d, const sonet_options *o, uint32_t flags,
    pfe_peer *peer);

// The substructure callback of queued pass-throughs (arg: a
// peer_substruct_args naming the peer and the device).
int if_msg_send_sonet_pass_thru(void *arg, rts_ifstate_substruct *node, int op);

// The messages to the PIC.
[[nodiscard]] int if_msg_sonet_set_byte(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer);
[[nodiscard]] int if_msg_sonet_set_boolean(ifd *d, uint32_t option, uint8_t value,
    pfe_peer *peer);
[[nodiscard]] int if_msg_sonet_set_tx_j1msg(ifd *d, const char *message, pfe_peer *peer);
[[nodiscard]] int if_msg_sonet_set_trigger(ifd *d, const sonet_trigger *triggers,
    pfe_peer *peer);
// One trigger entry into a message slot (big-endian).
void if_msg_set_trig(const sonet_trigger *entry, uint8_t *slot);

// The down-link method: option 34 and the trigger table with entry 11
// forced while down. 0 without an option record.
[[nodiscard]] int if_pfe_sonet_down_link(ifd *d, pfe_peer *peer, int down,
    const sonet_options *o);

// ----- alarms

// Bits of the alarm words.
enum : uint32_t {
	SONET_ALM_LOL = 1u << 0,
	SONET_ALM_PLL = 1u << 1,
	SONET_ALM_LOF = 1u << 2,
	SONET_ALM_LOS = 1u << 3,
	SONET_ALM_SEF = 1u << 4,
	SONET_ALM_AIS_L = 1u << 5,
	SONET_ALM_AIS_P = 1u << 6,
	SONET_ALM_LOP = 1u << 7,
	SONET_ALM_BERR_SD = 1u << 8,
	SONET_ALM_BERR_SF = 1u << 9,
	SONET_ALM_RDI_L = 1u << 10,
	SONET_ALM_RDI_P = 1u << 11,
	SONET_ALM_REI = 1u << 12,
	SONET_ALM_UNEQ = 1u << 13,
	SONET_ALM_PMIS = 1u << 14,
	SONET_ALM_15 = 1u << 15,
	SONET_ALM_LOP_V = 1u << 16,
	SONET_ALM_RDI_V = 1u << 17,
	SONET_ALM_UNEQ_V = 1u << 18,
	SONET_ALM_MIS_V = 1u << 19,
	SONET_ALM_LOC_V = 1u << 20,
	SONET_ALM_21 = 1u << 21,
};
constexpr uint8_t IFD_ALARM_SONET = 1;	// the alarm kind reported
constexpr uint32_t SONET_ALARM_NAMES = 22;
extern const char *const sonet_alarm_names[SONET_ALARM_NAMES];
extern const char *const sdh_alarm_names[SONET_ALARM_NAMES];
extern const char *const xge_wis_alarm_names[SONET_ALARM_NAMES];

// The WAN-PHY port types of the 10-Gigabit Ethernet ports.
bool sonet_wan_phy_port(uint16_t port_type);

// The defect hierarchy: the raw word into the filtered one.
void if_pfe_sonet_filter_alarms(uint32_t raw, uint32_t *filtered);
// The Asserting and Clearing lines of one link's filtered words.
void if_pfe_sonet_log_alarms(const ifd *d, const sonet_info *info, uint32_t old_alarms,
    uint32_t new_alarms, uint32_t link);
// One assert or clear message for link 0; tag names the caller.
void if_pfe_sonet_adjust_alarms(ifd *d, sonet_info *info, uint32_t bits, int assert,
    const char *tag);
// The same for a device with several links: payload is the alarm entry
// (link numbers at bytes 4-10, the words from byte 12, host order); len is
// its length.
void if_pfe_agg_ports_sonet_adjust_alarms(ifd *d, sonet_info *info, const uint8_t *payload,
    uint32_t len, int assert, const char *tag);

// ----- statistics rounds (see if_pfe_sonet_stats.cc)

struct pfestat_req;
struct ipc_msg_hdr;
// The payload lengths of the info and received-trace replies.
constexpr uint32_t IF_MSG_SONET_INFO_LEN = 2848, IF_MSG_SONET_J1_LEN = 78;
// The questions of a round (subtypes 20 and 22), their replies expected in
// req: 0 (also for a device not present), 12 without memory, or the peer
// layer's error.
[[nodiscard]] int if_msg_sonet_get_info(ifd *d, pfestat_req *req);
[[nodiscard]] int if_msg_sonet_get_rx_j1msg(ifd *d, pfestat_req *req);
// Their replies into the port's records (a request of this chassis'
// readers only; a relayed one is only told): the info reply's links (at
// most four) with their state bytes, optics and counters, the trace reply's
// message into the links' buffer of its kind. Replies shorter than their
// record, or naming no waiting request, change nothing. Always 0.
int if_pfe_sonet_ifdstat_ipc(ipc_msg_hdr *msg, sonet_info *info, sonet_stats *stats, ifd *d,
    int index);

// ----- APS state of the links

constexpr uint16_t SONET_ENCAPS_CONTROLLER = 38;
// "IFD aps change": two words, then the APS bytes of every link.
constexpr uint32_t SONET_APS_CHANGE_BYTES = 11, IF_MSG_SONET_APS_CHANGE_LEN = 19;
// The APS point-change TLV: header and at least four value bytes.
constexpr uint32_t SONET_APS_POINTCHANGE_LEN = 8;

// The 13-byte APS info block of the device information: 1, or 0 when a
// pointer is null.
int if_pfe_sonet_aps_info_get(const sonet_info *info, aps_info *out);
// One "IFD aps change" payload (at least IF_MSG_SONET_APS_CHANGE_LEN
// bytes) into every link below the record's count; the device change is
// reported with mask 3 when a byte differed, else 2.
void if_pfe_sonet_handle_aps(ifd *d, sonet_info *info, const uint8_t *payload);
// The message as it arrives: forwarded unchanged to the switch chassis on
// a line-card chassis master, refused when short, else applied. Always 0.
int if_pfe_sonet_aps_change_ipc(ipc_msg_hdr *msg, sonet_info *info, ifd *d);

// The keepalive switch of an APS point change: the frame-relay layer's
// (when there is one) for frame-relay encapsulations, else nothing (0).
extern int (*if_pfe_fr_ka_onoff_on_aps_pointchange)(ifd *d);
[[nodiscard]] int if_pfe_ka_onoff_callback_aps_pointchange(ifd *d);

// The APS point-change TLV of a device with its option record: value byte
// 0 bit 7 disables the families, bit 6 is option 7, bytes 1 and 2 options
// 103 and 104. *change gets 2 when the families were switched and 0x1001
// when an option changed. EINVAL for a short TLV (nothing changed), or the
// keepalive switch's error (options unchanged).
struct iftlv_hdr;
[[nodiscard]] int if_pfe_sonet_aps_pointchange(ifd *d, const iftlv_hdr *tlv, sonet_options *o,
    uint32_t *change);

} // namespace kernel
