#pragma once
// The IFD ioctl message (IF-management subtype 10): one 72-byte payload
// for the DLCI ops (1 add, 2 delete, 5 update; 3 and 4 their queued
// forms), the VLAN ops of the Ethernet module and the media input ioctls.
// Senders fill it in host order and convert it by its op.

#include "sys/types.h"

namespace kernel {

inline constexpr uint16_t IF_MSG_IFD_IOCTL_SUBTYPE = 10;
inline constexpr uint32_t IF_MSG_IFD_IOCTL_BYTES = 72;

// To the engines' byte order: the device index, then the fields the op
// lays out (ops 1, 2, 5: u16 at 8-14, u32 at 16; 3, 4: u16 at 8-14 and
// 28-32, u32 at 16-24; 6: u16 at 8, 10, 14, 16, 22-26, u32 at 28 and 32;
// 7: sixteen u16 from 8); ops 0 and 8-255 go as they are.
void if_msg_ifd_ioctl_convert(uint8_t *payload);

// Sends a converted payload to the peer under its key when the peer's
// send rule takes it (*sent then true): 0, ENOMEM, or the send's error.
struct pfe_peer;
[[nodiscard]] int if_msg_ifd_ioctl_send(pfe_peer *peer, uint16_t key, const uint8_t *payload,
    bool *sent);

} // namespace kernel
