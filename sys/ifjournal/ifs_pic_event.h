#pragma once
// The routing-socket messages that carry what a PIC sends up to the
// listening daemons: a services PIC's IPsec message (type 54), an
// asynchronous L2TP message (type 57) and an asynchronous opaque message
// (type 79, from any peer). Host byte order: the routing-socket header,
// the type's fixed part, then the payload padded with zeros to 4 bytes.
// Declared below the peers and the routing socket: the peers hand their
// events to the routing socket through rts_pic_event_report.

#include "sys/types.h"

namespace kernel {

inline constexpr uint8_t RTS_KELVAD_IPSEC_TYPE = 54, RTS_KELVAD_IPSEC_VERSION = 89;
inline constexpr uint8_t RTS_L2TP_ASYNC_TYPE = 57, RTS_L2TP_ASYNC_VERSION = 90;
inline constexpr uint8_t RTS_ASYNC_OPAQUE_TYPE = 79, RTS_ASYNC_OPAQUE_VERSION = 88;
// Types 54 and 57: u16 payload length at 24, payload at 28.
inline constexpr uint32_t RTS_PIC_EVENT_FIXLEN = 28;
// Type 79: u8 subtype at 23, u32 flags at 24, u32 payload length at 28,
// payload at 32.
inline constexpr uint32_t RTS_ASYNC_OPAQUE_FIXLEN = 32;
inline constexpr uint32_t ASYNC_OPAQUE_MSG_ACK_REQD = 0x1;

// The lengths (fixed part and the payload rounded up to 4) and the
// builders, which write that many bytes into buf and return them. The
// payload length is kept in 16 bits.
uint32_t rts_kelvad_ipsecmlen(int op, uint32_t len);
uint32_t rts_kelvad_ipsecmput(int op, uint32_t seq, const uint8_t *data, uint32_t len,
    uint8_t *buf);
uint32_t rts_l2tp_async_mlen(int op, uint32_t len);
uint32_t rts_l2tp_async_mput(int op, uint32_t seq, const uint8_t *data, uint32_t len,
    uint8_t *buf);
uint32_t rts_async_opaque_mlen(int op, uint32_t len);
uint32_t rts_async_opaque_mput(int op, uint32_t seq, uint16_t subtype, const uint8_t *data,
    uint32_t len, uint8_t *buf);

// Reports an event as a message of the type (54, 57 or 79; subtype only
// for 79) to the routing socket's listeners of that kind: installed by the
// routing socket; null before it, when the event reaches no one.
extern void (*rts_pic_event_report)(uint8_t type, uint16_t subtype, const uint8_t *data,
    uint32_t len);

} // namespace kernel
