#pragma once
// Taking a PIC's statistics reply into a bundle's images: each reader
// gets the payload as received (big-endian, len bytes after the message
// header) and refuses, with 22 and nothing changed, a payload shorter
// than its layout. The unit and device handlers of ls_stat.h call them.

#include "netwan/ls/ls_stat_buf.h"
#include "sys/types.h"

namespace kernel {

struct if_pfe_ifl_qstats;

// Subtype 84: words A and B replace the image's; the bundle counters and
// the counters of every link record naming a member are added (the link
// counters in the order L0, L2, L4, L6, L1, L3, L5, L7), with the low 16
// bits of its hello count; records naming no member leave their slot.
[[nodiscard]] int ls_stat_take_info(ml_bundle_image *img, const uint8_t *p, uint32_t len);
// Subtype 85: words 0-8 and the bundle's remote MRRU beside them; with
// lsq also words 10-19 and as many error records as word 19 says (at
// most 8).
[[nodiscard]] int ls_stat_take_err(ml_err_block *eb, const uint8_t *p, uint32_t len,
    uint32_t mrru, bool lsq);
// Subtype 161: the class count (at most 8) and that many class records.
[[nodiscard]] int ls_stat_take_class(ml_bundle_image *img, const uint8_t *p, uint32_t len);
// Subtype 173: the detailed counters; with classes also the detailed
// class count (at most 8) and that many class records.
[[nodiscard]] int ls_stat_take_detail(ml_bundle_image *img, const uint8_t *p, uint32_t len,
    bool classes);
// Subtype 86: the sixteen global error counters.
[[nodiscard]] int ls_stat_take_global_err(uint32_t *cur, const uint8_t *p, uint32_t len);

// Subtype 127, one piece of a unit's queue statistics for a device of
// nqueues queues: its queue records replace those of the unit's current
// array from the piece's first queue. 22 (logged under name.unit) for a
// piece announcing more queues than the device has, one running past
// them or past the array; *complete when the piece ends the set.
[[nodiscard]] int ls_stat_take_qstats(if_pfe_ifl_qstats *qs, const uint8_t *p, uint32_t len,
    uint16_t nqueues, const char *name, int unit, bool *complete);

} // namespace kernel
