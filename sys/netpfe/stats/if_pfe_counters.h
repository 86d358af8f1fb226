#pragma once
// The counters engines keep for a device, its queues and its units, as
// the device's PFE context holds them: statistics replies are summed into
// the current block, routing-socket replies answered from it.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct if_pfe_context;

// 28 queue counters: q0..q11, then four groups of four.
struct if_pfe_q_counters {
	uint64_t q[28];
};
static_assert(sizeof(if_pfe_q_counters) == 224);

// A queue array: n blocks after an 8-byte head.
struct if_pfe_qarray {
	uint16_t qa_n;
	uint16_t qa_pad[3];
	if_pfe_q_counters qa_q[];
};
static_assert(sizeof(if_pfe_qarray) == 8);

constexpr uint32_t
if_pfe_qarray_len(uint32_t n)
{
	return 8 + 224 * n;
}

struct if_pfe_lsi {
	uint64_t ls_c[3];
	uint32_t ls_w;
};
static_assert(sizeof(if_pfe_lsi) == 28);

struct if_pfe_counters {
	uint64_t pc_t[11];
	if_pfe_qarray *pc_egress;
	if_pfe_qarray *pc_chassis;
	if_pfe_qarray *pc_remaining;
	if_pfe_q_counters pc_total;
	if_pfe_qarray *pc_ingress;
	uint32_t pc_qflags;
	if_pfe_lsi *pc_lsi;
};
static_assert(offsetof(if_pfe_counters, pc_egress) == 88);
static_assert(offsetof(if_pfe_counters, pc_total) == 100);
static_assert(sizeof(if_pfe_counters) == 336);

// A unit's queue statistics (scheduled devices only).
struct if_pfe_ifl_qstats {
	if_pfe_qarray *qs_egress, *qs_egress_saved;
	if_pfe_qarray *qs_ingress, *qs_ingress_saved;	// null without ingress queues
	uint32_t qs_value;
};

// Unit statistics TLV types written into the unit's reply buffer.
enum : uint16_t {
	IFL_QTLV_VALUE = 179, IFL_QTLV_EGRESS = 107, IFL_QTLV_EGRESS_SAVED = 108,
	IFL_QTLV_INGRESS = 173, IFL_QTLV_INGRESS_SAVED = 174,
};

// Converts a queue block carried whole in a message from network order.
void if_pfe_q_counter_vars_ntoh(if_pfe_q_counters *block);
// A zeroed array of n blocks from the type; null without memory.
if_pfe_qarray *if_pfe_queue_counters_alloc(malloc_type *type, uint16_t n);

// Device queue arrays of the current and saved blocks, by the device's
// queue configuration; every array or none.
[[nodiscard]] int ifd_q_stats_alloc(ifd *d);
void ifd_q_stats_free(if_pfe_context *ctx);
[[nodiscard]] int if_pfe_counters_lsi_stats_alloc(if_pfe_counters *b, malloc_type *type);
void if_pfe_counters_lsi_stats_free(if_pfe_counters *b, malloc_type *type);
[[nodiscard]] int ifd_lsi_stats_alloc(ifd *d);
void ifd_lsi_stats_free(if_pfe_context *ctx);
// The remote-PFE block with egress and chassis arrays of q entries.
[[nodiscard]] int if_rpfe_counters_stats_alloc(if_pfe_context *ctx, uint16_t q);
// Frees a block made apart from the context (temporary, remote) and its
// arrays.
void if_pfe_counters_block_free(if_pfe_counters *b);
// Copies src into dst, keeping dst's own arrays and LSI record; nothing
// at all when an array is on one side only or the sizes differ.
void if_pfe_copy_counters(ifd *d, const if_pfe_counters *src, if_pfe_counters *dst);

// The device's traffic counters of queued traffic rebuilt as the sums of
// its queues' counters (at most the configured queues) and, with totals,
// its received ones from the current block's totals: 0, or EINVAL
// without a PFE context.
[[nodiscard]] int if_pfe_queue_stats_correction(ifd *d, bool totals);

// Which queue statistics apply.
bool if_pfe_driver_handles_ifd_q_stats(const ifd *d);
bool if_pfe_ifd_generic_q_stats_needed(const ifd *d);
bool if_pfe_ifl_generic_q_stats_needed(const ifl *l);
// The unit's queue statistics and reply buffer, when they apply; ENOMEM
// leaves none.
[[nodiscard]] int if_pfe_ifl_q_stats_alloc(ifl *l);
void if_pfe_ifl_q_stats_free(ifl *l);
// Writes the unit statistics TLVs into the unit's reply buffer; the
// length written, 0 without queue statistics.
uint32_t if_pfe_ifl_q_stats_tlvs(ifl *l);
// The device queues ingress traffic (its flag 0x04, or a bundle of type 29).
bool if_pfe_ifd_ingress_queues(const ifd *d);
// The same for any unit: queue statistics of egress and ingress queues
// (0: none) and a reply buffer with reserve bytes in front of their TLVs;
// EINVAL without the unit's forwarding extension, ENOMEM leaves none.
[[nodiscard]] int if_pfe_ifl_q_stats_alloc_n(ifl *l, uint16_t egress, uint16_t ingress,
    uint32_t reserve);
// Writes the queue TLVs (179, 107, 108 and with ingress 173, 174) into the
// reply buffer from byte at, each as far as the buffer holds it: the end
// (at when the unit has none).
uint32_t if_pfe_ifl_q_stats_put(ifl *l, uint32_t at, bool ingress);
// A clear: the current blocks become the saved ones.
void if_pfe_ifl_q_stats_save(ifl *l);
// Zeroes the counters of the four blocks, keeping their queue counts.
void if_pfe_ifl_q_stats_zero(ifl *l);
// Adds each of the member unit's four blocks into the same block of sum
// (when both units have them).
void if_pfe_ifl_q_stats_add(ifl *sum, const ifl *member);

} // namespace kernel
