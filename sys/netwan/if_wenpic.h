#pragma once
// The rewrite-information record in front of every frame the routing
// engine sends through a wenpic PIC: the channel and the logical interface
// the frame belongs to. Frame-relay devices' keepalives name the device's
// first unit; dialer units name their subordinate, PPPoE units the unit
// carrying the session.

#include "net/if_var.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

inline constexpr uint32_t WENPIC_RWINFO_LEN = 16;
inline constexpr uint8_t WENPIC_KEEPALIVE_MARK = 0x60;

// 1 for a frame-relay device of a wenpic port type (the frame-relay
// encapsulations other than MFR and the Ethernet ones); 0 otherwise and
// for a null device.
int if_pfe_is_pic_fr(const ifd *d);
// Fills the 16-byte record for a unit (kind 1: a keepalive).
void if_pfe_wenpic_getrewrite(ifl *l, int kind, uint8_t *record);
// Puts the record in front of *m: 0; 22 without the unit the record must
// name (the frame freed); 55 without buffers (the frame freed).
[[nodiscard]] int wenpic_append_rewrite_info(mbuf **m, ifl *l, ifd *d, int kind);

} // namespace kernel
