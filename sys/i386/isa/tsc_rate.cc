// The TSC's rate against a free-running 16-bit down-counter, robust to a
// CPU held off for a while at any instant: a virtual CPU on a loaded host.
//
// Each sample latches the counter between two TSC reads. The counts
// between two samples are known modulo the counter's period only, so an
// interval that may be longer than half a period ends a segment; the
// TSC's side of a segment runs between the midpoints of tight samples
// (both reads close to the latch), so that a stall between the latch
// and a TSC read cannot skew it. Bounding an interval by the TSC needs a
// rate first: the least of a few short windows, each measured from inside
// its end samples, can only come out low unless every window stalled.

#include "machine/clock.h"

namespace kernel {

namespace {

constexpr u_int PERIOD = 0x10000;
// A gap shorter than this many counts by the TSC cannot hide a wrap.
constexpr uint64_t SAFE_GAP = PERIOD / 2;
// A sample whose TSC reads lie within this many counts is tight.
constexpr uint64_t TIGHT = 16;
constexpr u_int NARROW_PROBES = 16;
// A narrow sample is at most this many times the narrowest.
constexpr uint64_t NARROW = 4;
constexpr u_int WINDOWS = 5;
constexpr u_int WINDOW_COUNTS = 2048;
// Samples a window may take before the counter is judged stopped.
constexpr u_int WINDOW_POLLS = 1000000;
// The measurement gives up after this many times its span by the TSC.
constexpr uint64_t BUDGET = 8;

u_int
counts_between(const tsc_sample &from, const tsc_sample &to)
{
	return (from.count - to.count) & (PERIOD - 1);
}

uint64_t
midpoint(const tsc_sample &s)
{
	return s.before + (s.after - s.before) / 2;
}

} // namespace

uint64_t
tsc_measure_rate(tsc_sample_fn read, void *arg, u_int counter_hz, u_int span)
{
	if (counter_hz == 0 || span == 0)
		return 0;
	// The narrowest of a few samples sets what a narrow sample is.
	tsc_sample prev = read(arg);
	uint64_t narrowest = prev.after - prev.before;
	for (u_int i = 0; i < NARROW_PROBES; i++) {
		tsc_sample s = read(arg);
		if (s.after - s.before < narrowest)
			narrowest = s.after - s.before;
	}
	auto narrow = [&](const tsc_sample &s) {
		return s.after - s.before <= NARROW * narrowest + 1;
	};
	// Cycles per count, low: the least of the windows, each from inside
	// narrow end samples, so that neither end's latch lies far from the
	// TSC read that bounds it.
	uint64_t rate = ~uint64_t(0);
	u_int polls = 0;
	do
		prev = read(arg);
	while (!narrow(prev) && ++polls < WINDOW_POLLS);
	for (u_int w = 0; w < WINDOWS; w++) {
		tsc_sample start = prev;
		u_int counts = 0;
		for (polls = 0; counts < WINDOW_COUNTS || !narrow(prev); polls++) {
			if (polls == WINDOW_POLLS)
				return 0;
			tsc_sample s = read(arg);
			counts += counts_between(prev, s);
			prev = s;
		}
		if (prev.before > start.after) {
			uint64_t r = (prev.before - start.after) / counts;
			if (r < rate)
				rate = r;
		}
	}
	if (rate == 0 || rate == ~uint64_t(0))
		return 0;
	const uint64_t safe_gap = SAFE_GAP * rate;
	const uint64_t tight = TIGHT * rate > NARROW * narrowest ? TIGHT * rate : NARROW * narrowest;
	const uint64_t budget = BUDGET * uint64_t(span) * rate;

	uint64_t total_counts = 0, total_cycles = 0;
	bool open = false;		// a segment has its first tight sample
	uint64_t seg_start = 0;		// its TSC midpoint
	uint64_t seg_counts = 0;	// counts since then
	uint64_t seg_end = 0, seg_end_counts = 0;	// its last tight sample
	auto close = [&]() {
		if (open) {
			total_counts += seg_end_counts;
			total_cycles += seg_end - seg_start;
		}
		open = false;
	};
	const uint64_t began = prev.before;
	for (;;) {
		tsc_sample s = read(arg);
		if (s.after - prev.before >= safe_gap)
			close();	// it may hide a wrap
		else
			seg_counts += counts_between(prev, s);
		prev = s;
		if (s.after - s.before <= tight) {
			if (!open) {
				open = true;
				seg_start = seg_end = midpoint(s);
				seg_counts = seg_end_counts = 0;
			} else {
				seg_end = midpoint(s);
				seg_end_counts = seg_counts;
			}
			if (total_counts + seg_end_counts >= span)
				break;
		}
		if (s.after - began >= budget)
			break;
	}
	close();
	if (total_counts == 0)
		return rate * counter_hz;
	return total_cycles * counter_hz / total_counts;
}

u_int
tsc_calibration_span(u_int counter_hz, bool full)
{
	return full ? counter_hz : counter_hz / 8;
}

} // namespace kernel
