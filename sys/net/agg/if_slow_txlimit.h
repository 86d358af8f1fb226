#pragma once
// How often a port may send slow-protocol frames: the ticks of its last N
// sends, so that at most N leave in any window of a given span. IEEE
// 802.1AX allows three LACPDUs in any Fast_Periodic_Time, IEEE 802.3
// Annex 43B ten slow-protocol frames of any kind in any second; without
// the bounds a port answers a peer's flood frame for frame.

#include "sys/types.h"

namespace kernel {

template <int N>
struct slow_tx_window {
	int at[N];	// ticks of the last sends; at[next] the oldest once full
	uint8_t used, next;

	// Ticks to wait before a send fits the window: 0 when it fits now.
	int wait(int now, int span) const
	{
		if (used < N)
			return 0;
		// The tick counter wraps: the distance is taken modulo 2^32.
		const uint32_t since = uint32_t(now) - uint32_t(at[next]);
		return since >= uint32_t(span) ? 0 : span - int(since);
	}
	void record(int now)
	{
		at[next] = now;
		next = uint8_t((next + 1) % N);
		if (used < N)
			used++;
	}
};

// The bounds of a port. Marker responses get what the LACPDUs leave of
// the ten, so that a flood of markers never holds back the LACPDUs that
// keep the partner's timers running.
constexpr int LACPDUS_PER_FAST_PERIOD = 3;
constexpr int SLOW_FRAMES_PER_SECOND = 10;
constexpr int MARKER_RESPONSES_PER_SECOND = SLOW_FRAMES_PER_SECOND - LACPDUS_PER_FAST_PERIOD;

} // namespace kernel
