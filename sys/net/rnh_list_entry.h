#pragma once
// One member entry of a list next hop's request info, read for the message
// layer: 100 bytes {length u16, type u8, link kind u8, interface u32, member
// index u32, assigned index u32, tag 76 bytes, weight u16, balance u16,
// token u16, 2 spare}, then the rewrite (length first), padded to 4.

#include "sys/types.h"

namespace kernel {

constexpr uint32_t RNHLIST_INFO_ENTRY_LEN = 100;

// Reads the entry at *cursor: its interface, rewrite (null when the entry
// is 100 bytes), link kind, member index, token, member type and, when tag
// is not null, its 76-byte tag; then moves *cursor past the padded entry and
// lowers *remaining by as much. EINVAL when fewer than 100 bytes remain, or
// the entry's length is under 100 or runs past the remaining bytes.
[[nodiscard]] int rnhlist_get_info_entry(uint32_t *iflidx, const uint8_t **rewrite,
    uint8_t *kind, uint32_t *index, uint16_t *token, uint8_t *tag, uint8_t *type,
    uint32_t *remaining, const uint8_t **cursor);

} // namespace kernel
