#pragma once
// The subsystem's counters (net.kvr.stats): 240 words; 0..25 are 32-bit
// counters, from 26 on 64-bit ones, low word first.

#include <cstdint>

namespace kernel {

constexpr int KVRSTAT_WORDS = 240;
struct kvrstat {
	uint32_t w[KVRSTAT_WORDS];
};
static_assert(sizeof(kvrstat) == 960);

enum : int {
	KVRSTAT_HANDLES_IN_USE = 0,
	KVRSTAT_HANDLES_ALLOCATED = 1,
	KVRSTAT_HANDLES_RELEASED = 2,
	KVRSTAT_DFREE_COUNT = 3,
	KVRSTAT_FIRST_CLEARED = 4,	// net.kvr.clearstats keeps the words below
};

extern kvrstat kvr_stats;

// Zeroes the words net.kvr.clearstats clears.
void kvr_stats_clear();

} // namespace kernel
