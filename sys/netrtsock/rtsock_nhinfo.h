#pragma once
// The member records of a next hop, as route and next-hop messages carry
// them in their next-hop info block: one sizing walk and one filling walk
// over the same rules, so the filled total can never exceed the size.
//
//   list (3)       kind 3, 100-byte records and the member's address
//   indexed (4)    kind 4, 116-byte records and the member's address; a
//                  list member gives one record per entry, last entry first
//   sample (20)    kind 3, 96-byte records and the member's address
//   multicast (10), interface list (19)
//                  kind 1, the list's logical-interface indexes, u32 each
//   service (22)   kind 5, one 216-byte block
//
// Every record is padded to a multiple of 4.

#include "sys/types.h"

namespace kernel {

struct rnh;

constexpr uint32_t RTS_NHINFO_LIST_LEN = 100;
constexpr uint32_t RTS_NHINFO_INDEXED_LEN = 116;
constexpr uint32_t RTS_NHINFO_SAMPLE_LEN = 96;
constexpr uint32_t RTS_NHINFO_SERVICE_LEN = 216;

// The info kind the next hop's members go out under; 0 for a kind without
// member records here.
uint8_t rts_rnhinfo_kind(const rnh *nh);
// The size of the member records in 32-bit words (0 without members).
uint32_t rts_rnhinfo_scan_nexthops(const rnh *nh, int for_backup);
// Writes the member records into p (len bytes, as sized above) and gives
// the bytes written. A total over len is a corruption of the next hop
// between the two walks and stops the system with caller's name.
uint32_t rts_rnhinfo_fillin_nexthops(const rnh *nh, int for_backup, uint8_t *p, uint32_t len,
    const char *caller);

} // namespace kernel
