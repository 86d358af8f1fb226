// The TSC's rate against the 8254, measured on a simulated machine whose
// CPU is held off at chosen instants: between samples, inside a sample
// (between the latch and a TSC read), for less and for more than the
// counter's period.

#include <gtest/gtest.h>

#include <cmath>

#include "machine/clock.h"

namespace kernel {
namespace {

constexpr double TSC_HZ = 2581262554.0;
constexpr double COUNTER_HZ = 1193182.0;

// Where in a sample a stall falls.
enum where { BEFORE_SAMPLE, BEFORE_LATCH, AFTER_LATCH, AFTER_SAMPLE };

struct stall_plan {
	int every;		// samples between stalls (0: none)
	int first;		// the first stalled sample
	where at;
	double seconds;
	int limit;		// stalls in all (0: no limit)
};

struct sim {
	stall_plan plan;
	bool stuck = false;
	double t = 0;		// seconds since the counter was loaded
	int n = 0;		// samples so far
	int stalls = 0;

	uint64_t tsc() const { return uint64_t(t * TSC_HZ) + 1000000; }
	u_int count() const
	{
		if (stuck)
			return 0x1234;
		uint64_t ticks = uint64_t(t * COUNTER_HZ);
		return u_int(0x10000 - ticks % 0x10000) & 0xffff;
	}
	void step(where w)
	{
		t += 1.5e-6;	// an emulated port access
		if (plan.every != 0 && plan.at == w && n >= plan.first &&
		    (n - plan.first) % plan.every == 0 && (plan.limit == 0 || stalls < plan.limit)) {
			t += plan.seconds;
			stalls++;
		}
	}
	static tsc_sample read(void *arg)
	{
		auto *m = static_cast<sim *>(arg);
		tsc_sample s;
		m->step(BEFORE_SAMPLE);
		s.before = m->tsc();
		m->step(BEFORE_LATCH);
		s.count = m->count();
		m->step(AFTER_LATCH);
		s.after = m->tsc();
		m->step(AFTER_SAMPLE);
		m->n++;
		return s;
	}
};

TEST(TscRate, StallsAnywhereLeaveTheRateExact)
{
	struct {
		const char *what;
		stall_plan plan;
	} cases[] = {
		{"calm", {0, 0, BEFORE_SAMPLE, 0, 0}},
		// Held off after the latch, before the TSC is read: the pair is
		// skewed by far more than a counter-0 period.
		{"30 ms after the latch", {997, 500, AFTER_LATCH, 0.030, 12}},
		{"30 ms before the latch", {997, 500, BEFORE_LATCH, 0.030, 12}},
		{"30 ms between samples", {997, 500, AFTER_SAMPLE, 0.030, 12}},
		// Longer than the counter's period: a wrap is hidden.
		{"80 ms between samples", {1499, 300, AFTER_SAMPLE, 0.080, 8}},
		{"80 ms after the latch", {1499, 300, AFTER_LATCH, 0.080, 8}},
		// Every window of the first estimate but one hides a wrap.
		{"windows stalled", {300, 1, BEFORE_LATCH, 0.070, 4}},
		// A busy host: short stalls all through.
		{"3 ms every 200 samples", {200, 7, AFTER_LATCH, 0.003, 0}},
		{"6 ms every 200 samples", {200, 7, BEFORE_LATCH, 0.006, 0}},
		{"60 ms every 2000 samples", {2000, 7, BEFORE_LATCH, 0.060, 0}},
	};
	for (auto &c : cases) {
		sim m{c.plan};
		uint64_t hz = tsc_measure_rate(sim::read, &m, u_int(COUNTER_HZ), u_int(COUNTER_HZ));
		double error = std::fabs(double(hz) - TSC_HZ) / TSC_HZ;
		EXPECT_LT(error, 50e-6) << c.what << ": " << hz << " Hz";
		if (c.plan.every != 0)
			EXPECT_GT(m.stalls, 0) << c.what;
		// About a second of the counter measured, not a shorter piece.
		EXPECT_GE(m.t, 1.0) << c.what;
	}
}

// The quick measurement of a quiet boot under a hypervisor: an eighth of
// a second, stalls and all, still within some tens of parts per million.
TEST(TscRate, AnEighthOfASecondStaysClose)
{
	EXPECT_EQ(tsc_calibration_span(u_int(COUNTER_HZ), true), u_int(COUNTER_HZ));
	u_int span = tsc_calibration_span(u_int(COUNTER_HZ), false);
	EXPECT_EQ(span, u_int(COUNTER_HZ) / 8);
	stall_plan plans[] = {
		{0, 0, BEFORE_SAMPLE, 0, 0},
		{997, 500, AFTER_LATCH, 0.030, 3},
		{1499, 300, AFTER_SAMPLE, 0.080, 2},
		{200, 7, BEFORE_LATCH, 0.006, 0},
	};
	for (auto &plan : plans) {
		sim m{plan};
		uint64_t hz = tsc_measure_rate(sim::read, &m, u_int(COUNTER_HZ), span);
		double error = std::fabs(double(hz) - TSC_HZ) / TSC_HZ;
		EXPECT_LT(error, 50e-6) << plan.every << ": " << hz << " Hz";
		EXPECT_GE(m.t, 0.125) << plan.every;
		EXPECT_LT(m.t, 0.5) << plan.every;
	}
}

TEST(TscRate, AStoppedCounterGivesNoRate)
{
	sim m{{0, 0, BEFORE_SAMPLE, 0, 0}};
	m.stuck = true;
	EXPECT_EQ(tsc_measure_rate(sim::read, &m, u_int(COUNTER_HZ), u_int(COUNTER_HZ)), 0u);
	EXPECT_EQ(tsc_measure_rate(sim::read, &m, 0, u_int(COUNTER_HZ)), 0u);
}

} // namespace
} // namespace kernel
