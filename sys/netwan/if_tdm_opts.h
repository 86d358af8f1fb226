#pragma once
// The option records of the time-division media (T3/E3, T1/E1, DS0): a
// record of one byte per option code (a u16 for a few), set from an
// option-list TLV or replaced whole by a record TLV, sent to an engine
// one option a message in a medium's fixed order. One table per medium
// says where each code lives and how it travels; the code here is
// shared by every medium.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct if_tlv;
struct pfe_peer;

enum class tdm_opt_kind : uint8_t {
	boolean,	// a byte sent as "set boolean"
	byte,		// a byte sent as "set uint8"
	u16,		// two bytes (host order) sent as "set uint16"
	ignored,	// accepted, stored nowhere
	pass_bool,	// a one-shot command queued as "set boolean"
	pass_byte,	// a one-shot command queued as "set uint8"
};
struct tdm_opt {
	uint16_t code;
	uint8_t at;	// byte in the record (stored kinds)
	tdm_opt_kind kind;
};

struct tdm_medium {
	const char *name;	// "DS3": in "Unknown DS3 TLV opcode"
	const char *update_name;	// in "Invalid DS3 TLV for ifd"
	const char *module;	// "if_pfe_ds3": length complaints
	const char *prefix;	// unknown codes
	const char *type_prefix;	// unknown TLV types
	const char *update_fn;	// names the update of a code without byte
	const char *msg_fn;	// "if_msg_mds3": the senders' traces
	const tdm_opt *opts;
	uint8_t nopts;
	uint16_t list_tlv, record_tlv;
	uint8_t record_len;
	uint16_t down_code;	// its clearing clears the device's state bit 0x2000
	uint16_t sub_byte, sub_bool, sub_u16;
	bool bad_record_refused;	// a record TLV of another length: EINVAL, else ignored
	// Told of every option-list or record TLV taken, with the record
	// before and after it (null: none).
	void (*changed)(ifd *d, const uint8_t *was, const uint8_t *now);
	// Whether a device's engine takes the medium's option messages at
	// all (null: every device does).
	bool (*takes_opts)(const ifd *d);
};

// The record byte of a stored code, or null.
uint8_t *tdm_opt_field(const tdm_medium &m, uint8_t *rec, uint32_t code);

// An option-list or record TLV of the medium into rec: 0, or the last
// queued command's error; a record of the wrong length is logged and
// ignored (EINVAL where the medium refuses it). *handled is false for
// another TLV type, which is left to the caller.
[[nodiscard]] int tdm_opts_config(const tdm_medium &m, ifd *d, uint8_t *rec, const if_tlv *tlv,
    bool *handled);

// The same for a TLV handed to the medium's parser: another type is
// logged as unknown and accepted (0).
[[nodiscard]] int tdm_opts_config_tlv(const tdm_medium &m, ifd *d, uint8_t *rec,
    const if_tlv *tlv);

// A time-slot record TLV of the T1/E1 card (len bytes) into dst, its
// meaningful bytes (counted by its last byte, at most the record) queued
// for the engines as input ioctl op: EINVAL, logged under module, at
// another length; ENOMEM with nothing stored.
[[nodiscard]] int tdm_record_tlv(const char *module, ifd *d, uint8_t *dst, uint32_t len,
    const if_tlv *tlv, uint8_t op);

// The same for a sender outside a medium's table: its trace name, the
// subtype and the kind's width.
[[nodiscard]] int tdm_send(const char *msg_fn, uint16_t subtype, tdm_opt_kind kind, ifd *d,
    uint32_t code, uint16_t value, pfe_peer *peer);

// One stored option to the engine (the kind's message); EINVAL, logged,
// for a code without byte.
[[nodiscard]] int tdm_opt_send(const tdm_medium &m, ifd *d, const uint8_t *rec, uint32_t code,
    pfe_peer *peer);
// The codes in order; the first error stops them.
[[nodiscard]] int tdm_opts_send(const tdm_medium &m, ifd *d, const uint8_t *rec,
    const uint16_t *codes, size_t n, pfe_peer *peer);

// The medium's "set uint8", "set boolean" and "set uint16" messages to a
// present device (traced with bit 0): 0 when nothing is sent, ENOMEM, or
// the send's error.
[[nodiscard]] int tdm_set(const tdm_medium &m, ifd *d, tdm_opt_kind kind, uint32_t code,
    uint16_t value, pfe_peer *peer);

// Whether a device's options (its medium's block) go to the engine as an
// update: only once its configuration arrived.
bool tdm_update_due(const ifd *d, const pfe_peer *peer, const void *block);

// Sets or clears the bits of mask in an alarm word from an engine's
// alarm, traced under module with bit 1, and reports a changed word as
// alarm kind report.
void tdm_adjust_alarms(ifd *d, uint32_t *word, uint32_t bits, uint32_t mask, bool assert,
    const char *module, uint8_t report);

} // namespace kernel
