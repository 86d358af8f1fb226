#pragma once
// The media-level blocks of a channelised controller or TDM device: one
// record per device with one slot per medium, each null or owning one
// zeroed block of that medium's options, state and statistics. A
// device's port type names the block it carries; a channel device may
// carry its parent's block as well.

#include "netwan/if_aps_group.h"
#include "netwan/if_chan_ds1.h"
#include "netwan/if_pfe_sonet.h"
#include "sys/types.h"

namespace kernel {

// Options, state and statistics the DS3 and DS0 modules fill; their
// fields belong to those modules, the sizes to the engines' messages.
struct ds3_parms { uint8_t dp_bytes[28]; };
struct ds3_state { uint8_t ds_bytes[100]; };
struct ds3_stats { uint8_t ds_bytes[216]; };
struct ds1_parms { uint8_t dp_bytes[32]; };
struct ds0_parms { uint8_t dp_bytes[20]; };
// The E3 record, kept in a DS3 block's option bytes.
struct e3_parms { uint8_t ep_bytes[23]; };
static_assert(sizeof(e3_parms) == 23 && sizeof(e3_parms) <= sizeof(ds3_parms));
struct ds0_state { uint8_t ds_bytes[76]; };
struct ds0_stats { uint8_t ds_bytes[8]; };
// A bundle's channel statistics: two u64, two u32, then four groups {4
// u64, 2 u32} (host order).
struct ds0_chan_stats { uint8_t dc_bytes[184]; };
static_assert(sizeof(ds0_chan_stats) == 184);
static_assert(sizeof(ds3_parms) == 28 && sizeof(ds3_state) == 100 && sizeof(ds3_stats) == 216);
static_assert(sizeof(ds1_parms) == 32 && sizeof(ds0_parms) == 20);
static_assert(sizeof(ds0_state) == 76 && sizeof(ds0_stats) == 8);

// The time-slot record of the T1/E1 card's ports: opaque, carried to the
// engines as it came; its last byte counts the meaningful bytes.
inline constexpr uint32_t TIMESLOT_REC_LEN = 62;
// The input ioctl ops that carry a DS0 and a DS1 record.
inline constexpr uint8_t INPUT_IOCTL_DS0_TS = 27, INPUT_IOCTL_DS1_TS = 28;

struct media_sonet_block {
	uint16_t ms_update_flags;	// bit 0: option 7 set after a full update
	sonet_options ms_opts;
	sonet_info ms_info;
	sonet_stats ms_cur;
	sonet_stats ms_base;
	apsg_conf *ms_apsg;		// the stored group record, owned (M_DEVBUF)
};
struct media_ds3_block {
	ds3_parms md_parms;
	ds3_state md_state;
	ds3_stats md_cur;
	ds3_stats md_base;
};
struct media_ds1_block {
	ds1_parms md_parms;
	ds1_rec md_rec;		// state, current and cleared statistics
	uint8_t md_timeslots[TIMESLOT_REC_LEN];
	// The channel statistics of a channelised line's T1/E1 channel,
	// current and at the last clear.
	ds1_chan_stats md_chan;
	ds1_chan_stats md_chan_base;
};
struct media_ds0_block {
	ds0_parms md_parms;
	ds0_state md_state;
	ds0_stats md_cur;
	ds0_stats md_base;
	uint8_t md_timeslots[TIMESLOT_REC_LEN];
	// A bundle's channel statistics, current and at the last clear.
	ds0_chan_stats md_chan;
	ds0_chan_stats md_chan_base;
};
struct media_br_block {
	uint8_t mb_opts[4];
};

struct if_ctlr_media_rec {
	media_sonet_block *media_sonet;
	media_ds3_block *media_ds3;
	media_ds1_block *media_ds1;
	media_ds0_block *media_ds0;
	media_br_block *media_br;
	uint32_t stat_time;	// uptime tenths of the last statistics round
};

enum class ctlr_medium : uint8_t { none, sonet, sdh, sonet_plain, ds3, ds1, ds0, br };

// What a port type is to the controller module: its name in logs and the
// block it carries (none: the type is no controller or TDM device).
struct ctlr_port_kind {
	uint16_t porttype;
	const char *name;
	ctlr_medium medium;
};
// The port type's entry, or null when it carries no block.
const ctlr_port_kind *if_pfe_ctlr_port_kind(uint16_t porttype);

enum : int { CTLR_MOP_ALLOC = 1, CTLR_MOP_FREE = 3 };
// Allocates (op 1) or frees (op 3) the port type's block in *rec, making
// the record on first use and freeing it when its last block goes; other
// ops change nothing. 0; ENOMEM with nothing changed; EINVAL (logged)
// for a port type without a block.
[[nodiscard]] int if_pfe_ctlr_mop(if_ctlr_media_rec **rec, uint16_t porttype, int op);
// Frees every block and the record.
void if_pfe_ctlr_media_free(if_ctlr_media_rec **rec);

struct if_tlv;
// One media-level configuration TLV of the device into the block that
// serves its class (SONET, then DS3, DS1, DS0, BR): the block's result;
// 0 without a record; EINVAL (logged) for a type of no class or a class
// without its block.
[[nodiscard]] int if_pfe_media_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv);
struct ipc_msg_hdr;
// An engine's alarm, get-info or APS message about the device to the
// blocks it concerns: alarms to every block (each takes its own kind),
// replies to the block of their medium, anything else to the SONET
// block. Malformed messages change nothing; 0 without a record.
int if_pfe_media_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index);
struct pfestat_req;
// The get-info questions of the device's blocks into a statistics
// request, in block order (SONET info and received trace, DS3, DS1,
// DS0): 0 without a record or for a device not present, else the first
// error. Each medium's own question alone, as its modules ask it:
inline constexpr uint16_t IF_MSG_DS3_GET_INFO = 51, IF_MSG_DS0_GET_INFO = 95;
// Their replies' payload lengths.
inline constexpr uint32_t IF_MSG_DS3_INFO_LEN = 345, IF_MSG_DS0_INFO_LEN = 282;
[[nodiscard]] int if_msg_media_get_info(ifd *d, if_ctlr_media_rec *rec, pfestat_req *req);
[[nodiscard]] int if_msg_ds1_get_info(ifd *d, pfestat_req *req);
[[nodiscard]] int if_msg_ds3_get_info(ifd *d, pfestat_req *req);
[[nodiscard]] int if_msg_ds0_get_info(ifd *d, pfestat_req *req);

// The DS3 and DS0 modules' message handlers, set by them.
using media_ipc_handler = int (*)(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index);
extern media_ipc_handler if_pfe_media_ds3_ipc, if_pfe_media_ds0_ipc;

// The DS3, DS1, DS0 and ISDN option handlers, by class (3 to 6), set by
// their modules.
using media_tlv_handler = int (*)(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv);
inline constexpr size_t MEDIA_TLV_CLASSES = 7;
enum : size_t { MEDIA_CLASS_DS3 = 3, MEDIA_CLASS_DS1 = 4, MEDIA_CLASS_DS0 = 5, MEDIA_CLASS_ISDN = 6 };
extern media_tlv_handler if_pfe_media_tlv_handlers[MEDIA_TLV_CLASSES];
// Their full updates of a block to one engine, by the same classes: 0 or
// the first send's error; options go only while the device has
// IFD_MEDIA_OPTS_SENT.
using media_update_handler = int (*)(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer);
extern media_update_handler if_pfe_media_update_handlers[MEDIA_TLV_CLASSES];
inline constexpr uint32_t IFD_MEDIA_OPTS_SENT = 0x4000;	// configuration received

// The medium modules' handlers (rec holds the medium's block). DS3: the
// option list (26) and record (27); alarms (kind 4, bits 0-8) and the
// "DS3 get info" reply. DS1: options (51), record (52), time-slot map
// (58: control and mask; the speed follows the mask) and the T1/E1
// card's time-slot record (192, refused with EINVAL at another length).
// DS0: options (73), record (74, EINVAL at another length), the card's
// time-slot record (191) and the "DS0 get info" reply. Unknown TLV types
// and codes are logged and skipped. The updates send nothing before the
// device's configuration arrived (IFD_MEDIA_OPTS_SENT).
[[nodiscard]] int if_pfe_mds3_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv);
[[nodiscard]] int if_pfe_mds1_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv);
[[nodiscard]] int if_pfe_mds0_ifdconfig_tlv(ifd *d, if_ctlr_media_rec *rec, const if_tlv *tlv);
// A root sends its line options, a channel its own and (T1/E1) its
// time-slot map; 0 or the first error.
[[nodiscard]] int if_pfe_mds3_ifdupdate_tlvs(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer);
[[nodiscard]] int if_pfe_update_mds1_tlvs(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer);
[[nodiscard]] int if_pfe_update_mds0_tlvs(ifd *d, if_ctlr_media_rec *rec, pfe_peer *peer);
int if_pfe_mds3_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index);
// The same for the T3/E3 layer's devices and channels: 0 without a DS3
// block. The DS3 alarm word of a state (bits 0-8; alarm type 2).
int if_pfe_t3common_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index);
void if_pfe_mds3_adjust_alarms(ifd *d, ds3_state *state, uint32_t bits, int assert,
    const char *module);
// The T3/E3 module's name for the same step.
inline void
if_pfe_ds3_adjust_alarms(ifd *d, ds3_state *state, uint32_t bits, int assert,
    const char *module)
{
	if_pfe_mds3_adjust_alarms(d, state, bits, assert, module);
}
int if_pfe_mds0_ifdstat_ipc(ifd *d, if_ctlr_media_rec *rec, ipc_msg_hdr *msg, int index);
// The NxDS0 module's "DS0 get info" decoder: the state as above, the
// eight bytes the engine passes as they are, and the channel block when
// given; other subtypes are ignored. Always 0.
int if_pfe_ds0_ifdstat_ipc(ifd *d, media_ds0_block *b, ds0_chan_stats *chan, ipc_msg_hdr *msg,
    int index);
// The DS3 record's table under the media-level names and under the
// T3/E3 module's, and a channel's options in their order (its own, then
// its framing and checksum options).
struct tdm_medium;
extern const tdm_medium if_pfe_ds3_media, if_ds3_module;
// The E3 options of the T3/E3 layer (a 23-byte record).
extern const tdm_medium if_e3_module;
// The DS0 record under the media-level names and under the NxDS0 module's.
extern const tdm_medium if_pfe_ds0_media, if_ds0_module;
// The E3 record at the media level, for a caller that keeps one: its
// option list (47) and record (48) through the E3 table (0; bad TLVs are
// logged and skipped), its device information (TLVs 4 and 48; the
// length, 72, without a buffer; EINVAL without context or record) and a
// full update that sends nothing (an E3's options travel with its T3/E3
// device).
[[nodiscard]] int if_pfe_me3_ifdconfig_tlv(ifd *d, e3_parms *p, const if_tlv *tlv);
int if_pfe_me3_devinfo(ifd *d, const e3_parms *p, void *buf);
// The device information of a DS3 record: TLVs 4 and 27 (76 bytes).
int if_pfe_mds3_devinfo(ifd *d, const ds3_parms *p, void *buf);
[[nodiscard]] int if_pfe_me3_ifdupdate_tlvs(ifd *d, const e3_parms *p, pfe_peer *peer);
[[nodiscard]] int if_pfe_me3_ifdupdate(ifd *d, pfe_peer *peer, const e3_parms *p, int flags);
// The ATM layer's step when an ATM-over-E3 port's shaping options (58,
// 59) changed: its circuits' shaping is applied again. Null: none.
extern void (*if_e3_shaping_changed)(ifd *d);
[[nodiscard]] int if_ds3_channel_opts(const tdm_medium &m, ifd *d, const uint8_t *parms,
    pfe_peer *peer);
// The option's byte in the record, or null for a code stored nowhere.
uint8_t *mds3_option_field(ds3_parms *p, uint32_t code);
uint8_t *mds1_option_field(ds1_parms *p, uint32_t code);
uint8_t *mds0_option_field(ds0_parms *p, uint32_t code);
// Whether a T1 option goes to the device's engine: all but 210 and 211,
// which only a channel T1 (port type 43) outside a QCDS1 port takes.
bool if_pfe_ds1_send_tlv(const ifd *d, uint32_t code);
// A new time-slot map: the device's speed 64 kbit/s a slot (ports whose
// speed is their line's keep it) and the change reported; EINVAL for an
// empty map there; 0 for a device not present.
[[nodiscard]] int if_msg_mds1_set_ts(ifd *d, uint32_t control, uint32_t mask);

// The transmit checksum option of a multilink member's device into *out
// (its medium's byte by port type); *out is left alone for a port type
// that keeps none or a device without the record.
void if_pfe_media_get_link_options(ifd *d, int *out);

// The media record of a device's PFE context, or null.
if_ctlr_media_rec *if_pfe_get_media(const ifd *d);
// A T3 channel ("t3-", "ct3-") of an AU-4 controller ("cau4-").
bool if_pfe_is_cau4_t3_ct3(const ifd *d);

struct if_stats_desc;
// The statistics of the device's blocks (op 4 and 5 write them into the
// device's statistics buffer, counters then state, and point desc at
// them; 6 takes the current records as the cleared ones, the APS group's
// switchover counts too): 0, also without record or for a device not
// present; -1 without buffer, for queue counts that disagree or a block
// larger than the buffer.
[[nodiscard]] int if_pfe_media_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// The device information of the blocks: the length with a null buffer,
// else 1 with the TLVs written (each block's options, then the
// replication item). 0 without record; EINVAL without context.
int if_pfe_media_devinfo(ifd *d, void *buf);
struct if_info;
// The master's scheduler group of a channel that schedules per unit, as
// the object item {8, 0, group} appended to info at offset (its length
// with a null info); 0 for other devices and on a backup.
int if_pfe_cntlr_rep_info(ifd *d, if_info *info, uint32_t offset);
// The device's blocks sent to one engine, then its queued one-shot
// options, its class-of-service configuration (once configured) and its
// DLCI channels: 0 or the first error.
[[nodiscard]] int if_pfe_media_ifdupdate(ifd *d, pfe_peer *peer, int resync);

// One-shot media options queued on a device's record, as the engine
// takes them (peer-update callbacks, arg the peer's arguments): SONET
// set uint8 and boolean, DS3 set boolean, DS1 set uint8 and boolean, DS0
// set boolean; others skipped.
inline constexpr uint16_t IF_MSG_DS3_SET_BOOLEAN = 50, IF_MSG_DS1_SET_UINT8 = 76,
			  IF_MSG_DS1_SET_BOOLEAN = 77, IF_MSG_DS0_SET_BOOLEAN = 94;
int if_msg_send_mdsx_pass_thru(void *arg, rts_ifstate_substruct *node, int op);
int if_msg_send_sonet_mdsx_pass_thru(void *arg, rts_ifstate_substruct *node, int op);

} // namespace kernel
