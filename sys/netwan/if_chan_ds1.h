#pragma once
// The T1/E1 (DS1) records of a channel device: its state, its counters
// current and at the last clear, and the channel statistics of the
// channelised variants, filled from the engines' "DS1 get info" replies
// and alarm messages; and the rewriting of the device's traffic counters
// from the channel statistics.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ipc_msg_hdr;
struct ifl;
struct ifd_creator;

// Host order; they travel unchanged to user space as statistics TLVs 53,
// 54/55 and the channel TLVs.
struct ds1_state {
	uint32_t ds_alarms;		// bits 0-5
	uint8_t ds_bytes[10];		// 4-13
	uint8_t ds_low[3];		// 14-16: low bytes of three words
	uint8_t ds_reserved[3];
	uint32_t ds_words[5];		// 20-36
	uint8_t ds_wide[16];		// 40-55: two u64 at a 4-byte offset
	uint8_t ds_bytes2[3];		// 56-58
	uint8_t ds_reserved2;
	uint32_t ds_words2[4];		// 60-72
	uint8_t ds_bytes3[8];		// 76-83
	uint8_t ds_raw[8];		// 84-91, as the engine sent them
};
static_assert(sizeof(ds1_state) == 92);
static_assert(offsetof(ds1_state, ds_wide) == 40 && offsetof(ds1_state, ds_raw) == 84);

struct ds1_stats {
	uint8_t ds_wide[56];		// seven u64 at a 4-byte-aligned offset
	uint32_t ds_counters[33];
};
static_assert(sizeof(ds1_stats) == 188);

struct ds1_chan_stats {
	uint8_t dc_bytes[184];		// four groups {4 u64, 2 u32}, 2 u32, 2 u64
};
static_assert(sizeof(ds1_chan_stats) == 184);

// A DS1 device's state record.
struct ds1_rec {
	ds1_state dr_state;
	ds1_stats dr_cur;
	ds1_stats dr_base;
};

constexpr uint8_t IFD_ALARM_DS1 = 4;	// the alarm type reported
constexpr uint8_t ALARM_KIND_DS1 = 6;	// the entry's DS1 word
constexpr uint32_t DS1_ALARM_MASK = 0x3f;
constexpr uint16_t IF_MSG_DS1_GET_INFO = 78;
constexpr uint32_t IF_MSG_DS1_INFO_LEN = 481;

// Sets (assert) or clears the bits within DS1_ALARM_MASK and reports a
// change of the word.
void if_pfe_ds1_adjust_alarms(ifd *d, uint32_t *word, uint32_t bits, int assert,
    const char *module);

// The DS1 messages of a device: alarm asserts and clears (the entry's
// DS1 word) and "DS1 get info" replies into rec and, when given, the
// channel block; others are ignored. Malformed or unexpected messages
// change nothing. Always 0.
int if_pfe_ds1common_ifdstat_ipc(ifd *d, ds1_rec *rec, ds1_chan_stats *chan, ipc_msg_hdr *msg,
    int index);

// The device's traffic counters from its channel block (port types 17,
// 25, 26, 32 and 34): 0, or EINVAL for another port type, a missing
// block or a device without context.
[[nodiscard]] int if_pfe_ds1_stats_correction(ifd *d, const ds1_chan_stats *chan);

// The DS1 option record's table, under the media-level names and under
// the T1/E1 module's (its log names differ).
struct tdm_medium;
struct if_tlv;
struct pfe_peer;
extern const tdm_medium if_pfe_ds1_media, if_ds1_module;
// A channel's options in the E1 or T1 channel order (210 and 211 where
// if_pfe_ds1_send_tlv allows): 0 or the first error.
[[nodiscard]] int if_ds1_channel_opts(const tdm_medium &m, ifd *d, const uint8_t *parms,
    bool e1, pfe_peer *peer);
// "DS1 set timeslot" with the record's control and mask, traced as fn.
[[nodiscard]] int if_ds1_send_ts(ifd *d, const uint8_t *parms, const char *fn, pfe_peer *peer);
// A time-slot TLV (58: code 0 control, 1 and 2 the mask's halves) into
// the record, applied by apply when a known code came.
[[nodiscard]] int if_ds1_ts_tlv(ifd *d, uint8_t *parms, const if_tlv *tlv,
    int (*apply)(ifd *, uint32_t, uint32_t));
// A map applied to a present device: the speed 64 kbit/s a slot unless
// its port type is in fixed; EINVAL (logged under fn) for an empty map
// there and for a mask past the line's 24 (T1) or 31 (E1) slots; the
// change reported (4). The record takes a map only when it was applied.
[[nodiscard]] int if_ds1_apply_ts(ifd *d, uint32_t control, uint32_t mask,
    const uint16_t *fixed, size_t nfixed, const char *fn);

// The encapsulation of a controller device.
inline constexpr uint16_t IFML_CONTROLLER = 38;

// What a T1/E1 device is by its port type: a plain port, or a channel of
// a channelised T3 (17, 32), OC-3/STM-1 (25, 26) or E1 (34) line. The
// channels keep a channel statistics block; the T3 and OC-3/STM-1 ones
// also the line's own block, for the first channel speaks for its line.
enum class ds1_variant : uint8_t { plain, ct3, coc3, ce1 };
ds1_variant if_pfe_ds1_variant(uint16_t porttype);

struct ds1_parms;
struct media_ds1_block;
// The byte of the T1/E1 module's record that holds the code, or null.
uint8_t *ds1_option_field(ds1_parms *p, uint32_t code);
// Configuration TLVs of a T1/E1 record: the option list (51) and whole
// record (52); the time-slot map (58; another type is logged and
// accepted). 0 or the error of a queued command or a refused map.
[[nodiscard]] int if_pfe_ds1ct3_ifdconfig_tlv(ifd *d, ds1_parms *p, const if_tlv *tlv);
[[nodiscard]] int if_pfe_ds1_ts_ifdconfig_tlv(ifd *d, ds1_parms *p, const if_tlv *tlv);
// The driver parsers of the variants: the T1/E1 TLVs, the T3 line's (26,
// 27) for a T3 channel, the SONET line's (8, 9, 10, 177) for an OC-3 or
// STM-1 channel; another type is logged and accepted. EINVAL without the
// records.
[[nodiscard]] int if_pfe_ds1_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
[[nodiscard]] int if_pfe_ct3_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
[[nodiscard]] int if_pfe_coc3_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// The engines' messages to a variant's device: alarms to each record of
// its kinds (DS1; DS3 for a T3 channel; SONET for an OC-3 channel),
// replies to their record. EINVAL without a DS1 block; else 0.
int if_pfe_ds1_ifdstat_ipc(ifd *d, void *msg, int index);
int if_pfe_ct3_ifdstat_ipc(ifd *d, void *msg, int index);
int if_pfe_coc3_ifdstat_ipc(ifd *d, void *msg, int index);
// Their units' replies: nothing to take.
int if_pfe_ds1_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
int if_pfe_ct3_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
int if_pfe_coc3_iflstat_ipc(ifd *d, ifl *l, void *msg, int index);
struct if_pfe_driver;
extern const if_pfe_driver if_pfe_ds1_driver, if_pfe_ct3_driver, if_pfe_coc3_driver;
// After a channel's device statistics were published (flag 0): its
// traffic counters from its channel block (EINVAL for another flag or
// a device without one).
[[nodiscard]] int if_pfe_ct3ds1_misc_handler(ifd *d, int flag);
[[nodiscard]] int if_pfe_coc3ds1_misc_handler(ifd *d, int flag);
[[nodiscard]] int if_pfe_ce1e1_misc_handler(ifd *d, int flag);
// The channel block of a device, or null.
ds1_chan_stats *if_pfe_ds1_chan_block(ifd *d);
// The statistics methods of the variants (the kinds each answers, else
// -1; kind 3 of a plain port other than 34, 43, 45 is the generic
// traffic statistics) and their device statistics: -1 without context,
// DS1 block or buffer, else as the media-level statistics.
struct if_stats_desc;
[[nodiscard]] int if_pfe_ds1_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_ct3_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_coc3_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_ds1_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_ct3_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_coc3_ifdstat(ifd *d, int op, int kind, if_stats_desc *desc);
// The device information of the variants: TLV 4, the DS1 record (52),
// then the T3 line's record (27) or the SONET line's (10) and APS state
// (177). The length with a null buffer; 1; EINVAL without the records.
int if_pfe_ds1_devinfo(ifd *d, void *buf);
int if_pfe_ct3_devinfo(ifd *d, void *buf);
int if_pfe_coc3_devinfo(ifd *d, void *buf);
// All of a device's options to one engine in its port type's order (the
// first channel of a T3 or STM-1 line sends the line's first), then its
// time-slot map: 0 or the first error.
[[nodiscard]] int if_pfe_update_ds1_tlvs(ifd *d, const ds1_parms *p, pfe_peer *peer);
// The device method and the engine-level unit method of the module.
[[nodiscard]] int if_pfe_ds1_ifdconfig(ifd *d, int op, const void *rq);
[[nodiscard]] int if_pfe_ds1_iflconfig(ifl *l, int op, const void *rq);
// The DS1 devices whose port type carries DLCI channels get their
// channel record (*needed tells): 0, or the allocation's error.
[[nodiscard]] int if_pfe_ds1_dlci_map_needed(ifd *d, bool *needed);

// The T1/E1 module: its "t1-", "e1-", "j1-" creator and registration.
// A device add: EINVAL for a request without media record, a bad slot
// or a port type it does not serve; ENOMEM; the configuration's error;
// nothing left behind on failure.
extern const ifd_create_fn if_pfe_ds1_ifd_add;
[[nodiscard]] int if_pfe_ds1_attach();
extern ifd_creator &ifd_add_if_pfe_t1, &ifd_add_if_pfe_e1, &ifd_add_if_pfe_j1;

} // namespace kernel
