// Interrupt events: full names, handler order and exclusivity, software
// interrupts and their threads.

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "sys/errno.h"
#include "dev/random/randomdev.h"
#include "sys/interrupt.h"
#include "sys/callout.h"
#include "sys/cons.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

void nop(void *) {}

class IntrEvent : public ::testing::Test {
protected:
	void SetUp() override { host_kernel_init(); }
	intr_event *make(const char *name, int flags = 0)
	{
		intr_event *ie = nullptr;
		// The name goes through "%s" so that a percent sign in it is not taken as a format.
		EXPECT_EQ(intr_event_create(&ie, nullptr, flags, nullptr, "%s", name), 0);
		return ie;
	}
	void add(intr_event *ie, const char *name, u_char pri = PI_NET, int flags = INTR_FAST,
	    void **cookie = nullptr)
	{
		// A failed ASSERT returns from this helper only; the calling test carries on.
		ASSERT_EQ(intr_event_add_handler(ie, name, nop, nullptr, pri, flags, cookie), 0);
	}
};

TEST_F(IntrEvent, FullNameTakesHandlerNamesAndMarksThoseThatDoNotFit)
{
	struct Case {
		const char *event;
		std::vector<const char *> handlers;
		const char *fullname;
	};
	// A full name holds 18 characters. "irq11: em0 em1" is 14 long and " fxp0" would make it 19,
	// so that handler becomes a "+". A space goes before the first "+" only when no handler's name
	// fitted and there is room for it.
	const Case cases[] = {
		{"irq11:", {"em0", "em1"}, "irq11: em0 em1"},
		{"irq11:", {"em0", "em1", "fxp0"}, "irq11: em0 em1+"},
		{"irq11:", {"em0", "em1", "fxp0", "fxp1"}, "irq11: em0 em1++"},
		{"irq11:", {"averyverylongname"}, "irq11: +"},
		{"irq11:", {"averyverylongname", "anotherlongname"}, "irq11: ++"},
		// A name already 18 long: its last character turns "+", then "*".
		{"abcdefghijklmnopqr", {"x"}, "abcdefghijklmnopq+"},
		{"abcdefghijklmnopqr", {"x", "y", "z"}, "abcdefghijklmnopq*"},
		// The name itself is cut to 18.
		{"abcdefghijklmnopqrstu", {}, "abcdefghijklmnopqr"},
	};
	for (const Case &c : cases) {
		intr_event *ie = make(c.event);
		for (const char *h : c.handlers)
			add(ie, h);
		EXPECT_STREQ(ie->ie_fullname, c.fullname) << c.event << " +" << c.handlers.size();
	}
}

TEST_F(IntrEvent, HandlersSortByPriorityAndEqualOnesKeepArrivalOrder)
{
	intr_event *ie = make("irq5:");
	add(ie, "b", PI_DISK);
	add(ie, "a", PI_NET);
	add(ie, "c", PI_DISK);
	add(ie, "d", PI_AV);
	// One-letter names joined in list order let a single comparison check the sort: PI_AV, then
	// PI_NET, then the two PI_DISK handlers in the order they were added.
	std::string order;
	for (intr_handler *ih = ie->ie_handlers.first(); ih != nullptr;
	     ih = decltype(ie->ie_handlers)::next(ih))
		order += ih->ih_name;
	EXPECT_EQ(order, "dabc");
}

TEST_F(IntrEvent, ExclusiveHandlersStandAlone)
{
	// Exclusivity is checked from both sides: nothing may join an exclusive handler, and an
	// exclusive one may not join an event that already has a handler.
	intr_event *ie = make("irq6:");
	add(ie, "x", PI_NET, INTR_EXCL | INTR_MPSAFE);
	EXPECT_EQ(intr_event_add_handler(ie, "y", nop, nullptr, PI_NET, INTR_FAST, nullptr), EINVAL);
	intr_event *ie2 = make("irq7:");
	add(ie2, "y");
	EXPECT_EQ(intr_event_add_handler(ie2, "x", nop, nullptr, PI_NET, INTR_EXCL, nullptr), EINVAL);
	EXPECT_EQ(intr_event_add_handler(ie2, nullptr, nop, nullptr, PI_NET, 0, nullptr), EINVAL);
	EXPECT_EQ(intr_event_add_handler(nullptr, "z", nop, nullptr, PI_NET, 0, nullptr), EINVAL);
	EXPECT_EQ(intr_event_create(nullptr, nullptr, IE_ENTROPY, nullptr, "bad"), EINVAL);
}

TEST_F(IntrEvent, PriorityComesFromTheTypeBit)
{
	// The last row shows that flags other than the type bit do not change the result.
	const std::pair<int, int> cases[] = {
		{INTR_TYPE_TTY, 24}, {INTR_TYPE_BIO, 20}, {INTR_TYPE_CAM, 20}, {INTR_TYPE_NET, 16},
		{INTR_TYPE_MISC, 32}, {INTR_TYPE_CLK, 0}, {INTR_TYPE_AV, 4},
		{INTR_TYPE_NET | INTR_FAST | INTR_MPSAFE, 16},
	};
	for (auto [flags, pri] : cases)
		EXPECT_EQ(intr_priority(flags), pri) << flags;
	// Exactly one type bit is required, so two of them panic, and so does none.
	EXPECT_THROW(intr_priority(INTR_TYPE_NET | INTR_TYPE_TTY), host_panic);
	EXPECT_THROW(intr_priority(INTR_FAST), host_panic);
	host_reset_panic();
}

int swi_runs;

TEST_F(IntrEvent, SoftwareInterruptsRefuseFastAndHardwareEvents)
{
	intr_event *ie = nullptr;
	EXPECT_EQ(swi_add(&ie, "s", nop, nullptr, 3, INTR_FAST, nullptr), EINVAL);
	// A refused swi_add must not leave a half-made event in the caller's pointer.
	EXPECT_EQ(ie, nullptr);
	intr_event *hard = make("irq9:");
	// The event was created without any software flag, so it cannot take a software interrupt
	// handler.
	EXPECT_EQ(swi_add(&hard, "s", nop, nullptr, 3, 0, nullptr), EINVAL);
	void *cookie;
	// Starting from a null pointer, swi_add creates the event, stores it in ie and names it after
	// the number 3.
	ASSERT_EQ(swi_add(&ie, "s", [](void *) { swi_runs++; }, nullptr, 3, INTR_MPSAFE, &cookie), 0);
	ASSERT_NE(ie, nullptr);
	EXPECT_STREQ(ie->ie_name, "swi3:");
	// Lower numbers sort first, so 48 puts this behind the hardware types, whose largest value in
	// the type-bit test is 32.
	EXPECT_EQ(static_cast<intr_handler *>(cookie)->ih_pri, 48);
	ASSERT_NE(ie->ie_thread, nullptr);
}

TEST_F(IntrEvent, DelayedSoftwareInterruptRunsWithTheNextSchedule)
{
	// The first swi_add fills ie and the second finds it set, so both handlers share one event and
	// one thread.
	intr_event *ie = nullptr;
	void *a, *b;
	// Static because a lambda without captures, which a plain function pointer requires, cannot
	// reach automatic variables.
	static int runs_a, runs_b;
	ASSERT_EQ(swi_add(&ie, "a", [](void *) { runs_a++; }, nullptr, 4, INTR_MPSAFE, &a), 0);
	ASSERT_EQ(swi_add(&ie, "b", [](void *) { runs_b++; }, nullptr, 4, INTR_MPSAFE, &b), 0);
	// SWI_DELAY marks the handler as wanting to run but does not wake the thread, so running the
	// threads changes nothing yet.
	swi_sched(a, SWI_DELAY);
	host_run_threads();
	EXPECT_EQ(runs_a, 0);
	// Scheduling b wakes the shared thread, whose pass also picks up a, still marked from before.
	swi_sched(b, 0);
	host_run_threads();
	EXPECT_EQ(runs_a, 1);
	EXPECT_EQ(runs_b, 1);
	// Only the scheduled handler runs.
	swi_sched(b, 0);
	host_run_threads();
	EXPECT_EQ(runs_a, 1);
	EXPECT_EQ(runs_b, 2);
}

TEST_F(IntrEvent, DestroyWaitsForTheLastHandlerThenEndsTheThread)
{
	intr_event *ie = make("irq10:");
	void *cookie;
	// INTR_MPSAFE replaces the helper's default of INTR_FAST, because this test needs an event
	// with a thread.
	add(ie, "dev", PI_NET, INTR_MPSAFE, &cookie);
	ASSERT_NE(ie->ie_thread, nullptr);
	EXPECT_EQ(intr_event_destroy(ie), EBUSY);
	ASSERT_EQ(intr_event_remove_handler(cookie), 0);
	EXPECT_TRUE(ie->ie_handlers.empty());
	ASSERT_NE(ie->ie_thread, nullptr);	// the thread stays
	EXPECT_EQ(intr_event_remove_handler(nullptr), EINVAL);
	// Having a thread is not enough: an event without handlers refuses to be scheduled.
	EXPECT_EQ(intr_event_schedule_thread(ie), EINVAL);
	EXPECT_EQ(intr_event_destroy(ie), 0);
	host_run_threads();	// the thread exits
}

} // namespace

namespace {

intr_event *storm_ie;
int storm_passes;
int storm_ticks[600];

// A source that asks again from inside every pass never lets its thread
// go idle.
void
storming(void *)
{
	// The limit keeps the index inside storm_ticks and also ends the storm: pass 600 finds it
	// reached and asks for no further one.
	if (storm_passes < 600) {
		storm_ticks[storm_passes++] = ticks;
		(void)intr_event_schedule_thread(storm_ie);
	}
}

TEST_F(IntrEvent, AStormingSourceIsThrottledToOnePassPerTick)
{
	cninit();
	host_console_clear();
	storm_ie = make("irq12:");
	ASSERT_EQ(intr_event_add_handler(storm_ie, "storm", storming, nullptr, PI_NET, INTR_MPSAFE,
	    nullptr), 0);
	ASSERT_EQ(intr_event_schedule_thread(storm_ie), 0);
	static int chan;
	// Nothing wakes chan, so each sleep ends after one tick and lets the interrupt thread run
	// meanwhile. The bound of 1000 ends the test if passes stop coming; about 100 throttled ticks
	// are needed.
	for (int i = 0; i < 1000 && storm_passes < 600; i++)
		(void)tsleep(&chan, PWAIT, "ststorm", 1);
	ASSERT_EQ(storm_passes, 600);
	// The first 500 passes run back to back, then one per tick.
	EXPECT_EQ(storm_ticks[intr_storm_threshold - 1], storm_ticks[0]);
	// The loop starts one past the threshold, so the step from the last unthrottled pass to the
	// first throttled one is left unchecked.
	for (int i = intr_storm_threshold + 1; i < 600; i++)
		ASSERT_EQ(storm_ticks[i] - storm_ticks[i - 1], 1) << i;
	// The exact comparison also shows that the warning appears once for the whole storm, not once
	// per throttled pass.
	EXPECT_STREQ(host_console_text(),
	    "Interrupt storm detected on \"irq12:\"; throttling interrupt source\n");
}

std::vector<std::tuple<u_int, u_int, int>> harvested;	// (count, bits, source)

void
record_harvest(uint64_t, const void *, u_int count, u_int bits, u_int, int source)
{
	harvested.emplace_back(count, bits, source);
}

TEST_F(IntrEvent, EntropyHandlersFeedTheHarvesterWhenInterruptsAreHarvested)
{
	intr_event *plain = make("irq11:");
	add(plain, "quiet", PI_NET, INTR_MPSAFE);
	intr_event *noisy = make("irq12:");
	add(noisy, "noisy", PI_NET, INTR_MPSAFE | INTR_ENTROPY);
	random_yarrow_init_harvester(record_harvest, read_random_phony);
	harvested.clear();
	// The switch is global, so its value is kept and put back at the end.
	int saved = harvest_switches.interrupt;
	harvest_switches.interrupt = 1;
	ASSERT_EQ(intr_event_schedule_thread(plain), 0);
	EXPECT_TRUE(harvested.empty()) << "no handler asked for it";
	// The harvester is fed while scheduling, not when the thread runs: the entry is there before
	// host_run_threads is called.
	ASSERT_EQ(intr_event_schedule_thread(noisy), 0);
	ASSERT_EQ(harvested.size(), 1u);
	// The sample is two pointers wide, 16 bytes with 64-bit pointers, and is credited with 2 bits.
	EXPECT_EQ(harvested[0], std::make_tuple(u_int(2 * sizeof(void *)), 2u, RANDOM_INTERRUPT));
	harvest_switches.interrupt = 0;
	ASSERT_EQ(intr_event_schedule_thread(noisy), 0);
	EXPECT_EQ(harvested.size(), 1u) << "the switch turns it off";
	harvest_switches.interrupt = saved;
	random_yarrow_deinit_harvester();
	// The schedules above left threads runnable; they run here so that none is carried into a
	// later test.
	host_run_threads();
}

} // namespace
