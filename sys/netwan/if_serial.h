#pragma once
// EIA-530 synchronous serial ports (port type 52, "se-" devices): their
// option record, parsed from configuration TLVs and sent to the PIC
// option by option, and their state: the alarm word and the fields of the
// PIC's "EIA530 get info" replies.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct if_tlv;
struct ipc_msg_hdr;
struct pfe_peer;
struct pfestat_req;

constexpr uint16_t EIA530_PORT_TYPE = 52;

// Host order; configuration TLV 97 and device-information TLV 97 carry it
// whole. Options 101-111 are booleans, 201-214 bytes, 301 a u16.
struct eia530_options {
	uint16_t eo_clock_rate;		// option 301
	uint8_t eo_bytes[26];		// options 213, 201-212, 101-111, 214
};
static_assert(sizeof(eia530_options) == 28);

// Statistics TLV 98 carries it whole.
struct eia530_state {
	uint32_t es_alarms;		// bits 0-7
	uint32_t es_words[4];
	uint8_t es_bytes[5];		// reply 234-238
	uint8_t es_bytes2[7];		// reply 224-230
	uint16_t es_word16;		// reply 232
	uint8_t es_bytes3[8];		// reply 192-199
	uint8_t es_reserved[2];
};
static_assert(sizeof(eia530_state) == 44);
static_assert(offsetof(eia530_state, es_word16) == 32 &&
    offsetof(eia530_state, es_bytes3) == 34);

enum : uint16_t {
	IF_MSG_EIA530_SET_UINT16 = 118,
	IF_MSG_EIA530_SET_UINT8 = 119,
	IF_MSG_EIA530_SET_BOOLEAN = 120,
	IF_MSG_EIA530_GET_INFO = 121,
};
enum : uint16_t { EIA530_TLV_OPTIONS = 96, EIA530_TLV_RECORD = 97, EIA530_TLV_STATE = 98 };
constexpr uint8_t ALARM_KIND_EIA530 = 9;	// the entry's EIA-530 word
constexpr uint8_t IFD_ALARM_EIA530 = 5;	// the alarm type reported
constexpr uint32_t IF_MSG_EIA530_INFO_LEN = 239;
constexpr uint32_t EIA530_STAT_BUFFER_LEN = 10172;
constexpr uint32_t EIA530_DEVINFO_LEN = 76;

// The byte of options 101-111 and 201-214, the u16 of option 301; null
// for any other option.
uint8_t *eia530_option_field(eia530_options *o, uint32_t option);
uint16_t *eia530_uint16_option_field(eia530_options *o, uint32_t option);

// TLV 96 (option pairs) and TLV 97 (the whole record); malformed TLVs and
// unknown options are logged and skipped. Always 0.
int if_pfe_eia530common_ifdconfig_tlv(ifd *d, eia530_options *o, const if_tlv *tlv);

// The options to one peer when the device sends options (flag 0x4000):
// booleans, bytes and the u16 in ascending option order, then the device
// flags without bit 0x1. The first error.
[[nodiscard]] int if_pfe_eia530_update(ifd *d, const eia530_options *o, pfe_peer *peer);
[[nodiscard]] int if_msg_eia530_set_short(ifd *d, uint32_t option, uint16_t value,
    pfe_peer *peer);
[[nodiscard]] int if_msg_eia530_set_byte(ifd *d, uint32_t option, uint8_t value, pfe_peer *peer);
[[nodiscard]] int if_msg_eia530_set_boolean(ifd *d, uint32_t option, uint8_t value,
    pfe_peer *peer);

// The low eight bits of an alarm word set (assert) or cleared; a change
// is reported.
void if_pfe_eia530_adjust_alarms(ifd *d, eia530_state *s, uint32_t bits, int assert,
    const char *tag);
// Alarm asserts and clears and "EIA530 get info" replies into the state;
// other subtypes are ignored. Malformed or unexpected messages change
// nothing. Always 0.
int if_pfe_eia530common_ifdstat_ipc(ifd *d, eia530_state *s, ipc_msg_hdr *msg, int index);
// The question of a statistics round: 0 (also for a device not present),
// ENOMEM, or the peer layer's error.
[[nodiscard]] int if_msg_eia530_get_info(ifd *d, pfestat_req *req);

// The module: the "se-" creator and the message names.
[[nodiscard]] int if_pfe_eia530_attach();
[[nodiscard]] int if_pfe_eia530_ifd_add(ifd *existing, int op, int namelen, const char *name,
    const void *rq, ifd **out);

// Device information: TLV 4 (the generic option block) and TLV 97 into
// buf (room bytes): 0; EINVAL without the records or the room; with buf
// null the room needed.
int if_pfe_eia530_devinfo_tlvs(ifd *d, const eia530_options *o, uint8_t *buf, uint32_t room);

} // namespace kernel
