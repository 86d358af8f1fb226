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

// The images' lengths and the offsets of their fields.
constexpr uint32_t AGGR_HIST_LEN = 2320, AGGR_INST_LEN = 1388, AGGR_FLT_LEN = 268,
	AGGR_FLFT_LEN = 520, AGGR_CFG_LEN = 272;
enum : uint32_t {
	AG_OP = 0,
	AGH_ID = 4, AGH_WORD = 8, AGH_BUCKETS_N = 12, AGH_NAME = 16, AGH_BUCKETS = 272,
	AGI_VALUE_COUNT = 4, AGI_ID = 8, AGI_FILTER_ID = 12, AGI_HALF_A = 16, AGI_HALF_B = 18,
	AGI_BYTE_A = 20, AGI_BYTE_B = 21, AGI_VALUES = 24, AGI_NAME = 32, AGI_FSPEC = 288,
	AGI_ST_FLT = 544, AGI_ENTRIES = 608, AGI_TRIPLE = 1376,
	AGF_ID = 4, AGF_DATALEN = 8, AGF_NAME = 12,
	AGFF_COUNT = 4, AGFF_ENTRIES = 8,
	AGC_ID = 4, AGC_WORD_A = 8, AGC_WORD_B = 12, AGC_NAME = 16,
};
constexpr uint32_t AGI_ENTRIES_LEN = 768, AGI_TRIPLE_LEN = 12;
static_assert(AGH_BUCKETS + AGGR_BUCKET_AREA == AGGR_HIST_LEN);
static_assert(AGI_TRIPLE + AGI_TRIPLE_LEN == AGGR_INST_LEN);
static_assert(AGF_NAME + AGGR_NAME_LEN == AGGR_FLT_LEN);
static_assert(AGFF_ENTRIES + AGGR_FLFT_MAX * AGGR_FLFT_ENTRY_LEN == AGGR_FLFT_LEN);
static_assert(AGC_NAME + AGGR_NAME_LEN == AGGR_CFG_LEN);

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
