#pragma once
// The one-option messages of the time-division media under their senders'
// names: the media-level senders (if_msg_mds3_*, _me3_, _mds1_, _mds0_)
// and the interface modules' (if_msg_ds3_*, _e3_, _ds1_, _ds0_). Each
// sends {u32 device index, u32 option code, value} (12 bytes, big-endian;
// a byte, or a u16 for the "short" ones) only while the device is present
// and the peer takes the subtype, traced under its own name: 0 also when
// nothing is sent, ENOMEM, or the send's error. A pass-through sender
// forwards a one-shot command to the setter of its kind.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct pfe_peer;
struct rts_ifstate_substruct;

using tdm_msg_sender = int (*)(ifd *d, uint32_t code, uint16_t value, pfe_peer *peer);

// "DS3 set uint8" (49), "DS3 set boolean" (50), "DS3 set uint16" (122).
extern const tdm_msg_sender if_msg_mds3_set_byte, if_msg_mds3_set_boolean,
    if_msg_mds3_set_short, if_msg_mds3_pass_thru_bool;
// The T3/E3 module's: the T1 channels of a channelised T3 (port type 17)
// other than the first are sent none.
extern const tdm_msg_sender if_msg_ds3_set_byte, if_msg_ds3_set_boolean, if_msg_ds3_set_short,
    if_msg_ds3_pass_thru_bool;
// "E3 set uint8" (74), "E3 set boolean" (75).
extern const tdm_msg_sender if_msg_me3_set_byte, if_msg_me3_set_boolean;
extern const tdm_msg_sender if_msg_e3_set_byte, if_msg_e3_set_boolean, if_msg_e3_pass_thru_bool;
// "DS1 set uint8" (76), "DS1 set boolean" (77).
extern const tdm_msg_sender if_msg_mds1_set_byte, if_msg_mds1_set_boolean,
    if_msg_mds1_pass_thru_byte, if_msg_mds1_pass_thru_bool;
extern const tdm_msg_sender if_msg_ds1_set_byte, if_msg_ds1_set_boolean,
    if_msg_ds1_pass_thru_byte, if_msg_ds1_pass_thru_bool;
// "DS0 set uint8" (93), "DS0 set boolean" (94).
extern const tdm_msg_sender if_msg_mds0_set_byte, if_msg_mds0_set_boolean,
    if_msg_mds0_pass_thru_bool;
extern const tdm_msg_sender if_msg_ds0_set_byte, if_msg_ds0_set_boolean, if_msg_ds0_pass_thru_bool;

// The pass-through sender of a queued one-shot command's subtype for the
// interface modules (DS3 and E3 set boolean, DS1 set uint8 and boolean,
// DS0 set boolean) or the media level (the same without E3); null for
// another subtype.
tdm_msg_sender if_tdm_module_pass_thru(uint16_t subtype);
tdm_msg_sender if_tdm_media_pass_thru(uint16_t subtype);

// The interface modules' peer-update callback of a queued one-shot command
// (arg the peer's substructure arguments, the device their value): sent by
// its subtype; another subtype, or no device, is skipped (0).
int if_msg_send_dsx_pass_thru(void *arg, rts_ifstate_substruct *node, int op);

} // namespace kernel
