#pragma once
// A channelised time-division device's traffic record rebuilt from its
// channel block after each generic device statistics reply: that reply
// counts the whole line, the block the device's own traffic. Each
// medium says where its block keeps each counter.

#include "sys/types.h"

namespace kernel {

struct ifd;
struct if_pfe_context;

// The block byte of a counter, or of two that add (in the counter's own
// width, wrapping as the engine counts).
inline constexpr uint16_t TDM_CHAN_NONE = 0xffff;
struct tdm_chan_sum {
	uint16_t a;
	uint16_t b = TDM_CHAN_NONE;
};

// In the order of the record's counters: the u64 ones at 0, 8, 16 and
// 24, the u32 ones written as u64 at 64 and 72, the u32 ones at 104 and
// 108; then the u64 ones added to the context's current counter at 48.
inline constexpr size_t TDM_CHAN_COUNTERS = 8;
struct tdm_chan_counters {
	tdm_chan_sum at[TDM_CHAN_COUNTERS];
	tdm_chan_sum engine;
};

void tdm_chan_counters_put(ifd *d, if_pfe_context *c, const uint8_t *block,
    const tdm_chan_counters &m);

} // namespace kernel
