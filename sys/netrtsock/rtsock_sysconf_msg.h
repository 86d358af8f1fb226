#pragma once
// The system-configuration message (routing-socket type 48, encoded): the
// six router-wide settings in one record. A change or add request hands
// each setting to its owner's setter, which raises the setting's change
// flag only when the value changed (the TTP map always); the builder
// fills a message from the owners' getters for the other routing engine.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rtcb;
struct rts_sysconf_msg;

constexpr uint8_t RTS_SYSCONF_TYPE = 48, RTS_SYSCONF_VERSION = 89;
constexpr uint32_t RTS_SYSCONF_MSGLEN = 72;
constexpr int RTS_SYSCONF_NSLOTS = 6;

// Slot i is setting i (change flag 1 << i), in the message's field order.
using sysconf_rts_get_t = void (*)(rts_sysconf_msg *msg);
using sysconf_rts_set_t = void (*)(const rts_sysconf_msg *msg);
extern const sysconf_rts_get_t sysconf_rts_get_vector[RTS_SYSCONF_NSLOTS];
extern const sysconf_rts_set_t sysconf_rts_set_vector[RTS_SYSCONF_NSLOTS];

// The route tables' setting: routing on private next hops
// (net.route_private_rnh); the setter raises flag 8 when it changes.
void route_on_private_nh_get(rts_sysconf_msg *msg);
void route_on_private_nh_set(const rts_sysconf_msg *msg);

// Builds the message of the current values and appends it to *list: 0, or
// 55 when no buffer could be had (nothing appended).
[[nodiscard]] int rts_sysconf_mput(uint8_t op, uint32_t seq, mbuf **list);
// The handler of type 48: add (1) and change (2) apply the settings and
// answer 0; every other operation 45.
int rts_sysconfmproc(void *message, mbuf **reply, rtcb *cb);

} // namespace kernel
