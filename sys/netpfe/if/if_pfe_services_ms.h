#pragma once
// The multiservice options of a services, monitoring or PIC-peer device:
// card options from the device configuration TLVs (91 options, 92 name,
// 93 the image of the first 212 bytes, 94 the control unit, 138 the
// extension byte, 142 a replica's health word), the card's internal IPv4
// addresses, and the bundle messages (subtype 10, kinds 1 bundle, 2
// control unit, 3 further options) that carry them to the engine.

#include "net/if_var.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "sys/types.h"

namespace kernel {

struct pfe_peer;

// The record; its first 212 bytes are TLV 93's value and its last 196
// TLV 138's area, so the layout is a wire format (host order words).
struct ms_options {
	uint8_t mo_opt1, mo_opt2, mo_opt6, mo_opt7, mo_opt8, mo_opt12;
	uint8_t mo_pad[2];
	uint32_t mo_opt4, mo_opt5, mo_opt11, mo_opt3, mo_opt9, mo_opt10;
	uint32_t mo_control;	// the control unit's index
	uint8_t mo_pad2[20];
	uint32_t mo_name_word;
	char mo_name[132];
	uint32_t mo_addr[5];	// network order: the card, then two pairs of engine addresses
	uint8_t mo_ext[196];
};
static_assert(sizeof(ms_options) == 408);
static_assert(offsetof(ms_options, mo_opt4) == 8 && offsetof(ms_options, mo_control) == 32);
static_assert(offsetof(ms_options, mo_name_word) == 56 && offsetof(ms_options, mo_name) == 60);
static_assert(offsetof(ms_options, mo_addr) == 192 && offsetof(ms_options, mo_ext) == 212);
inline constexpr uint32_t MS_IMAGE_LEN = 212;
// The device flag that makes the device update send the bundle.
inline constexpr uint32_t MS_IFD_BUNDLE_FLAG = 0x4000;

// The device's record, or null for a device without one.
ms_options *if_pfe_multiservice_options(ifd *d);
// The card's address 10.0.0.(16 (FPC + 1) + PIC), the engine pairs
// 10.0.0.1 and 10.0.0.6.
void if_pfe_multiservice_default_addresses(ms_options *o, uint32_t fpc, uint32_t pic);

// One device configuration TLV: 22 without a record, else 0 (bad
// lengths and unknown opcodes are logged and skipped).
int if_pfe_multiservice_ifdconfig_tlv(ifd *d, const if_tlv *tlv);
// The bundle messages of the kinds set (1, 2, 4 for kinds 1, 2, 3) to
// the peer: 2 without device, 22 without record or kinds, 12 without
// memory, 0 when sent or the peer does not take them.
[[nodiscard]] int if_pfe_multiservice_sendmsg_bundle(ifd *d, const ms_options *o,
    uint32_t kinds, pfe_peer *peer);
// The per-device engine update: kinds 1 and 3 when the bundle flag is
// set; 22 without record.
[[nodiscard]] int if_pfe_multiservice_ifdupdate(ifd *d, pfe_peer *peer);

} // namespace kernel
