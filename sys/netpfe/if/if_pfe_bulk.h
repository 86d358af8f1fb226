#pragma once
// The bulk device lists of the forwarding engines (IF-management subtypes
// 90, 91 and 92): media up/down and alarm assert/clear for many devices in
// one message. Every entry the body holds is handled; a body longer than
// an engine may send is refused whole.

#include "netpfe/peer/pfe_ipc.h"

namespace kernel {

struct ifd;

enum : uint16_t {
	IF_MSG_IFD_ALARM_ASSERT = 16,
	IF_MSG_IFD_ALARM_CLEAR = 17,
	IF_MSG_IFD_BULK_MUP_DOWN = 90,
	IF_MSG_IFD_BULK_ALARM_ASSERT = 91,
	IF_MSG_IFD_BULK_ALARM_CLEAR = 92,
};
// The longest body an engine sends: 400 up/down or 80 alarm entries.
constexpr uint32_t IF_PFE_BULK_BODY_MAX = 3208;
constexpr uint32_t IF_PFE_ALARM_ENTRY_LEN = 40;

// An alarm entry (device index, seven kind bytes and a pad byte, seven
// alarm words): the word of the first entry of the kind, 0 when none is.
uint32_t if_pfe_alarm_word(const uint8_t *entry, uint8_t kind);
// One alarm message (subtype 16 or 17) as a media module takes it: its
// entry, null when the message is shorter than one; the entry's word for
// a kind (0 for a short message); whether it asserts.
const uint8_t *if_pfe_alarm_entry(const ipc_msg_hdr *msg);
uint32_t if_pfe_alarm_msg_word(const ipc_msg_hdr *msg, uint8_t kind);
inline bool
if_pfe_alarm_asserts(const ipc_msg_hdr *msg)
{
	return msg->subtype == IF_MSG_IFD_ALARM_ASSERT;
}

// A device's media driver takes one alarm message (subtype 16 or 17, the
// 40-byte entry in host order as its body). Null: no driver takes alarms.
extern int (*if_pfe_driver_ifdstat_ipc)(ifd *d, const ipc_msg_hdr *hdr, const uint8_t *body);

// The bulk subtypes, from the IF-management dispatch (if_pfe_rx.h): 0,
// 90 a body longer than an engine sends, 22 one that does not decode.
[[nodiscard]] int if_pfe_bulk_mup_down(pfe_peer *peer, const uint8_t *payload, uint32_t plen);
[[nodiscard]] int if_pfe_bulk_alarm(pfe_peer *peer, const ipc_msg_hdr *hdr,
    const uint8_t *payload, uint32_t plen);

} // namespace kernel
