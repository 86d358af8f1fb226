#pragma once
// The option messages the media layers send a device's PIC: device index,
// option, then a value of one or two bytes.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct pfe_peer;

constexpr uint32_t IF_MSG_MEDIA_SET_LEN = 12;

// A zero-filled payload for the device's message when the peer takes it;
// *error is 0 when nothing is to be sent (device absent, peer's rules),
// ENOMEM without memory.
uint8_t *if_msg_media_build(ifd *d, pfe_peer *peer, uint16_t subtype, uint32_t size,
    int *error);

// One option, sent only when the device is present and the peer takes the subtype:
// 0 (also when nothing is sent), ENOMEM, or the send's error.
[[nodiscard]] int if_msg_media_set(ifd *d, uint16_t subtype, uint32_t option, uint16_t value,
    uint32_t width, pfe_peer *peer);

} // namespace kernel
