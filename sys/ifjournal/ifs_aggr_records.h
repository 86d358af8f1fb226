#pragma once
// The flow aggregator's configuration: two histogram slots, aggregation
// instances, filters, one fast-filter table and consolidated PIC
// configurations. Each object begins with the image the aggregator cards
// take (in host order; the relay writes the operation into its first word
// and turns its numbers to network order). The routing socket keeps them
// (netflow/rtsock_aggr.h, types 73 to 77) and publishes each as an
// ifstate record of type 40.

#include "ifjournal/ifs_flow_records.h"
#include "sys/itable.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_AGGREGATOR);

constexpr int IFS_TYPE_AGGR_CONFIG = 40;
enum : uint32_t { AGGR_KIND_HIST = 0, AGGR_KIND_INST = 1, AGGR_KIND_FLT = 2,
	AGGR_KIND_FLFT = 3, AGGR_KIND_CFG = 4, AGGR_KINDS = 5 };
constexpr uint32_t AGGR_HIST_SLOTS = 2, AGGR_NAME_LEN = 256, AGGR_ST_FLT_LEN = 64;
constexpr uint32_t AGGR_VALUES_MAX = 2, AGGR_FLFT_MAX = 32, AGGR_FLFT_ENTRY_LEN = 16;
constexpr uint32_t AGGR_BUCKET_AREA = 2048;

// The images the cards take, field by field; the first word of each is
// the operation of the message that carries it.
struct aggr_hist_image {
	uint32_t op_word;
	uint32_t hist_id;		// the slot
	uint32_t hist_word;
	uint32_t bucket_count;		// bucket bytes / 8
	char hist_name[AGGR_NAME_LEN];
	uint8_t buckets[AGGR_BUCKET_AREA];	// 256 buckets of two words
};
struct aggr_inst_image {
	uint32_t op_word;
	uint32_t value_count;		// at most AGGR_VALUES_MAX
	uint32_t inst_id;
	uint32_t inst_filter_id;	// no request sets it: 0
	uint16_t half_a, half_b;
	uint8_t byte_a, byte_b;
	uint8_t pad[2];
	uint32_t values[AGGR_VALUES_MAX];
	char inst_name[AGGR_NAME_LEN];
	char fspec_name[AGGR_NAME_LEN];
	char st_flt_name[AGGR_ST_FLT_LEN];
	uint32_t entry_block[64][3];
	uint32_t word_triple[3];
};
struct aggr_flt_image {
	uint32_t op_word;
	uint32_t filter_id;
	uint32_t filter_data_len;	// a filter keeps no data: 0
	char filter_name[AGGR_NAME_LEN];
};
struct aggr_flft_image {
	uint32_t op_word;
	uint32_t flft_count;		// at most AGGR_FLFT_MAX
	uint32_t flft_entries[AGGR_FLFT_MAX][AGGR_FLFT_ENTRY_LEN / 4];
};
struct aggr_cfg_image {
	uint32_t op_word;		// not set
	uint32_t pic_id;
	uint32_t cfg_word_a, cfg_word_b;
	char pic_name[AGGR_NAME_LEN];
};

// The images' lengths and the offsets of their fields.
constexpr uint32_t AGGR_HIST_LEN = sizeof(aggr_hist_image), AGGR_INST_LEN = sizeof(aggr_inst_image),
	AGGR_FLT_LEN = sizeof(aggr_flt_image), AGGR_FLFT_LEN = sizeof(aggr_flft_image),
	AGGR_CFG_LEN = sizeof(aggr_cfg_image);
enum : uint32_t {
	AG_OP = offsetof(aggr_hist_image, op_word),
	AGH_ID = offsetof(aggr_hist_image, hist_id), AGH_WORD = offsetof(aggr_hist_image, hist_word),
	AGH_BUCKETS_N = offsetof(aggr_hist_image, bucket_count),
	AGH_NAME = offsetof(aggr_hist_image, hist_name),
	AGH_BUCKETS = offsetof(aggr_hist_image, buckets),
	AGI_VALUE_COUNT = offsetof(aggr_inst_image, value_count),
	AGI_ID = offsetof(aggr_inst_image, inst_id),
	AGI_FILTER_ID = offsetof(aggr_inst_image, inst_filter_id),
	AGI_HALF_A = offsetof(aggr_inst_image, half_a), AGI_HALF_B = offsetof(aggr_inst_image, half_b),
	AGI_BYTE_A = offsetof(aggr_inst_image, byte_a), AGI_BYTE_B = offsetof(aggr_inst_image, byte_b),
	AGI_VALUES = offsetof(aggr_inst_image, values),
	AGI_NAME = offsetof(aggr_inst_image, inst_name),
	AGI_FSPEC = offsetof(aggr_inst_image, fspec_name),
	AGI_ST_FLT = offsetof(aggr_inst_image, st_flt_name),
	AGI_ENTRIES = offsetof(aggr_inst_image, entry_block),
	AGI_TRIPLE = offsetof(aggr_inst_image, word_triple),
	AGF_ID = offsetof(aggr_flt_image, filter_id),
	AGF_DATALEN = offsetof(aggr_flt_image, filter_data_len),
	AGF_NAME = offsetof(aggr_flt_image, filter_name),
	AGFF_COUNT = offsetof(aggr_flft_image, flft_count),
	AGFF_ENTRIES = offsetof(aggr_flft_image, flft_entries),
	AGC_ID = offsetof(aggr_cfg_image, pic_id), AGC_WORD_A = offsetof(aggr_cfg_image, cfg_word_a),
	AGC_WORD_B = offsetof(aggr_cfg_image, cfg_word_b), AGC_NAME = offsetof(aggr_cfg_image, pic_name),
};
constexpr uint32_t AGI_ENTRIES_LEN = sizeof(aggr_inst_image::entry_block),
	AGI_TRIPLE_LEN = sizeof(aggr_inst_image::word_triple);
static_assert(AGGR_HIST_LEN == 2320 && AGH_ID == 4 && AGH_WORD == 8 && AGH_BUCKETS_N == 12 &&
    AGH_NAME == 16 && AGH_BUCKETS == 272);
static_assert(AGGR_INST_LEN == 1388 && AGI_VALUE_COUNT == 4 && AGI_ID == 8 &&
    AGI_FILTER_ID == 12 && AGI_HALF_A == 16 && AGI_HALF_B == 18 && AGI_BYTE_A == 20 &&
    AGI_BYTE_B == 21 && AGI_VALUES == 24 && AGI_NAME == 32 && AGI_FSPEC == 288 &&
    AGI_ST_FLT == 544 && AGI_ENTRIES == 608 && AGI_TRIPLE == 1376);
static_assert(AGGR_FLT_LEN == 268 && AGF_ID == 4 && AGF_DATALEN == 8 && AGF_NAME == 12);
static_assert(AGGR_FLFT_LEN == 520 && AGFF_COUNT == 4 && AGFF_ENTRIES == 8);
static_assert(AGGR_CFG_LEN == 272 && AGC_ID == 4 && AGC_WORD_A == 8 && AGC_WORD_B == 12 &&
    AGC_NAME == 16);

template <uint32_t N>
struct aggr_object {
	uint8_t img[N];
	uint8_t in_use;		// the slots' and the fast-filter table's life
	rts_ifstate *ifs;
};
using aggr_hist = aggr_object<AGGR_HIST_LEN>;
using aggr_inst = aggr_object<AGGR_INST_LEN>;
using aggr_flt = aggr_object<AGGR_FLT_LEN>;
using aggr_flft = aggr_object<AGGR_FLFT_LEN>;
using aggr_cfg = aggr_object<AGGR_CFG_LEN>;

inline const char *
aggr_str(const uint8_t *img, uint32_t off)
{
	return reinterpret_cast<const char *>(img + off);
}


// What a deleted object leaves (M_IFSTATE): its key and name.
struct aggr_del_snapshot {
	uint32_t key;
	uint8_t zero[12];
	char name[AGGR_NAME_LEN + 1];
};

inline const aggr_del_snapshot *
aggr_snapshot_of(rts_ifstate *record)
{
	return flow_snapshot_of<aggr_del_snapshot>(record);
}

} // namespace kernel
