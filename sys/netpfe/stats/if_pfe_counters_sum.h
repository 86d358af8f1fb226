#pragma once
// Summing the engines' queue records and counter blocks (see
// if_pfe_counters.h for the blocks).

#include "netpfe/stats/if_pfe_counters.h"

namespace kernel {

// A wire queue record: 192 bytes, big-endian.
inline constexpr uint32_t IF_PFE_WIRE_QREC_LEN = 192;

// Adds the record's fields into their counters (u32 fields widened).
void if_add_q_counters(if_pfe_q_counters *block, const uint8_t *rec);
// Zeroes the block and takes the record's fields by the same mapping.
void if_set_q_counters(if_pfe_q_counters *block, const uint8_t *rec);
// Adds the entries of a and of b (each when present) into the sum's
// entries of the same index: always q0, q4, q5, q8, q10, q12-q19; with
// all also the rest. The last count; never past the sum's own entries.
uint16_t if_add_pfe_q_counters_sum(if_pfe_qarray *sum, const if_pfe_qarray *a,
    const if_pfe_qarray *b, int all);
// Traffic counters, egress and chassis arrays (not all), LSI l0 and l1.
void if_add_pfe_counters_sum(if_pfe_counters *sum, const if_pfe_counters *a,
    const if_pfe_counters *b);
// c0..c3 and c10..c12 of a statistics block: += delta, -= baseline (each
// when given).
void if_add_ifstats_diff(uint64_t *acc, const uint64_t *delta, const uint64_t *baseline);
// The device's temporary block with egress and chassis arrays of q
// entries, remaining of r and ingress of in (when above 0); all or
// nothing (12).
[[nodiscard]] int if_pfe_ifd_tmp_counter_alloc(if_pfe_context *ctx, uint16_t q, uint16_t r,
    uint16_t in);

} // namespace kernel
