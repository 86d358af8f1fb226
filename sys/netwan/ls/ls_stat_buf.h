#pragma once
// The statistics images of link-services and multilink bundles as the
// kernel keeps them (host order): what the PICs' replies are summed and
// copied into, what readers get in TLVs 61-64, and the device's module
// statistics block. Every figure is kept twice, current and cleared;
// readers report the difference.

#include <cstddef>

#include "sys/types.h"

namespace kernel {

inline constexpr uint32_t ML_LINK_SLOTS = 16, ML_CLASS_SLOTS = 8, ML_ERR_RECORDS = 8;
inline constexpr uint32_t ML_BUNDLE_COUNTERS = 16, ML_DETAIL_COUNTERS = 24;

// Bundle counters by their index in the image (offset 8 + 8 x index).
enum : uint8_t {
	ML_BC_IFRAGS = 0, ML_BC_IFRAG_BYTES = 2, ML_BC_OFRAGS = 4, ML_BC_OFRAG_BYTES = 6,
	ML_BC_IPKTS = 8, ML_BC_IPKT_BYTES = 10, ML_BC_OPKTS = 12, ML_BC_OPKT_BYTES = 14,
};

// One member link's slot.
struct ml_link_stats {
	uint32_t ls_ifl_index;		// 0: no member in this slot
	uint64_t ls_c[8];		// link frame and byte counters
	uint16_t ls_diff_delay;		// tenths of ms (MFR)
	uint16_t ls_peak_delay;
	uint16_t ls_hello_tx;
	uint16_t ls_hello_rx;
	uint16_t ls_hello_ack_tx;
	uint16_t ls_hello_ack_rx;
	uint8_t ls_pad[2];
	uint8_t ls_lip[10];		// 8-bit LIP counters (MFR)
};
static_assert(sizeof(ml_link_stats) == 92);
static_assert(offsetof(ml_link_stats, ls_c) == 4 && offsetof(ml_link_stats, ls_diff_delay) == 68);
static_assert(offsetof(ml_link_stats, ls_hello_tx) == 72 &&
    offsetof(ml_link_stats, ls_hello_rx) == 74 && offsetof(ml_link_stats, ls_pad) == 80 &&
    offsetof(ml_link_stats, ls_lip) == 82);

struct ml_class_slot {
	uint32_t cs_word;
	uint64_t cs_c[16];
};
static_assert(sizeof(ml_class_slot) == 132);

struct ml_detail_class {
	uint32_t dc_word;
	uint32_t dc_other;
	uint64_t dc_c[16];
};
static_assert(sizeof(ml_detail_class) == 136 && offsetof(ml_detail_class, dc_c) == 8);

struct ml_detail {
	uint32_t dt_class_count;
	uint32_t dt_head[3];
	uint64_t dt_c[ML_DETAIL_COUNTERS];
	ml_detail_class dt_class[ML_CLASS_SLOTS];
};
static_assert(sizeof(ml_detail) == 1296 && offsetof(ml_detail, dt_c) == 16 &&
    offsetof(ml_detail, dt_class) == 208);

struct ml_bundle_image {
	uint32_t bi_word_a, bi_word_b;
	uint64_t bi_c[ML_BUNDLE_COUNTERS];
	ml_link_stats bi_link[ML_LINK_SLOTS];
	uint32_t bi_class_count;
	ml_class_slot bi_class[ML_CLASS_SLOTS];
	ml_detail bi_detail;
};
static_assert(sizeof(ml_bundle_image) == 3964);
static_assert(offsetof(ml_bundle_image, bi_c) == 8 && offsetof(ml_bundle_image, bi_link) == 136);
static_assert(offsetof(ml_bundle_image, bi_class_count) == 1608 &&
    offsetof(ml_bundle_image, bi_class) == 1612 && offsetof(ml_bundle_image, bi_detail) == 2668);

// The error block: words 0-8 bundle errors, 9 the remote MRRU, 10-18 the
// lsq PICs' further errors, 19 the count of the error records.
inline constexpr uint32_t ML_ERR_MRRU = 9, ML_ERR_COUNT = 19;
struct ml_err_record {
	uint32_t er_c[18];		// [3] fragment drops, [8] fragment time-outs
};
struct ml_err_block {
	uint32_t eb_w[20];
	ml_err_record eb_rec[ML_ERR_RECORDS];
};
static_assert(sizeof(ml_err_record) == 72);
static_assert(sizeof(ml_err_block) == 656 && offsetof(ml_err_block, eb_rec) == 80);

// A bundle unit's statistics buffer; a redundant bundle's carries the
// residual part after it.
struct ml_stats_buf {
	ml_bundle_image sb_cur, sb_clr;
	ml_err_block sb_err, sb_clr_err;
	uint32_t sb_health;
};
static_assert(sizeof(ml_stats_buf) == 9244);
static_assert(offsetof(ml_stats_buf, sb_clr) == 3964 && offsetof(ml_stats_buf, sb_err) == 7928 &&
    offsetof(ml_stats_buf, sb_clr_err) == 8584 && offsetof(ml_stats_buf, sb_health) == 9240);
struct ml_rlsq_stats_buf {
	ml_stats_buf rb_base;
	ml_bundle_image rb_resid;
	ml_err_block rb_resid_err;
};
static_assert(sizeof(ml_rlsq_stats_buf) == 13864 && offsetof(ml_rlsq_stats_buf, rb_resid) == 9244);

// The device's module statistics block.
struct ml_ifd_stats {
	uint32_t ms_word;
	uint32_t ms_cur[16];		// the PIC's global error counters
	uint32_t ms_clr[16];
	uint32_t ms_health;		// an lsq device's PIC health word
	uint32_t ms_word2;
	uint32_t ms_resid[16];		// a redundant device's residual counters
};
static_assert(sizeof(ml_ifd_stats) == 204 && offsetof(ml_ifd_stats, ms_cur) == 4 &&
    offsetof(ml_ifd_stats, ms_clr) == 68 && offsetof(ml_ifd_stats, ms_health) == 132 &&
    offsetof(ml_ifd_stats, ms_resid) == 140);

} // namespace kernel
