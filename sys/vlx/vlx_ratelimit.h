#pragma once
// A token-bucket rate limiter for hot-path events (log lines), and index
// buckets: bitmap allocators of integer indexes in a fixed range.

#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct vlx_ratelimit_throttle_state {
	uint32_t last_sec;
	uint32_t last_usec;
	uint64_t credit;	// thousandths of an event
	uint64_t credit_cap;	// 0: no token limit
	uint32_t refill;	// thousandths added per elapsed millisecond
	uint64_t activity;
	uint64_t activity_threshold;	// 0: none
	uint32_t activity_decay;
};

// The system's throttles: a burst of ten, then about one a second.
#define VLX_RATELIMIT_SYSTEM_DEFAULT {0, 0, 0, 10000, 1, 0, 0, 1}

int vlx_ratelimit_throttle_allows(vlx_ratelimit_throttle_state *st);
// The same at a given time (the limiter's clock is the uptime).
int vlx_ratelimit_throttle_allows_at(vlx_ratelimit_throttle_state *st, uint32_t sec,
    uint32_t usec);

MALLOC_DECLARE(M_INDEXBUCKET);

constexpr uint32_t INDEX_BUCKET_MAGIC = 0x48934290;

struct index_bucket {
	uint32_t ib_magic;
	uint32_t ib_count;
	uint32_t ib_base;
	uint32_t ib_map[];	// bit set: free; most significant bit first
};
static_assert(sizeof(index_bucket) == 12);

extern const uint8_t index_bucket_prf_highbit[256];

index_bucket *index_bucket_init(uint32_t base, uint32_t count);
uint32_t index_bucket_get(index_bucket *b);
[[nodiscard]] int index_bucket_get_specific(index_bucket *b, uint32_t index);
[[nodiscard]] int index_bucket_return(index_bucket *b, uint32_t index);
void index_bucket_destroy(index_bucket *b);

} // namespace kernel
