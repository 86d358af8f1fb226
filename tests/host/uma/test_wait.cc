// A waiting allocation with no page to be had: it sleeps ("vmwait") until
// a page is freed and then gets its item, never spinning; where no page
// could ever come (start-up, a run larger than the page supply) it panics
// and says why.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../sched/sched_fixture.h"
#include "uma_fixture.h"
#include "sys/systm.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

struct held_run {
	void *va;
	int bytes;
	uint8_t flag;
};

// Takes every free page of the supply, largest runs first.
std::vector<held_run>
take_every_page()
{
	std::vector<held_run> held;
	for (int run = 4096; run >= 1; run /= 2) {
		for (;;) {
			held_run h{nullptr, run * 4096, 0};
			h.va = uma_backend_alloc(h.bytes, &h.flag, M_NOWAIT);
			if (h.va == nullptr)
				break;
			held.push_back(h);
		}
	}
	return held;
}

void
give_back(std::vector<held_run> &held)
{
	for (const held_run &h : held)
		uma_backend_free(h.va, h.bytes, h.flag);
	held.clear();
}

uma_zone_t waiter_zone;
void *waiter_item;
bool waiter_done;

void
waiter(void *)
{
	waiter_item = uma_zalloc(waiter_zone, M_WAITOK);
	waiter_done = true;
	kthread_exit(0);
}

// Kernel threads on the one-processor scheduler of the test process.
class UmaWait : public SchedTest {};

TEST_F(UmaWait, WaitingAllocationSleepsUntilAPageIsFreed)
{
	uma_test_boot(true);
	// No page: every one taken, or the supply refusing them (the slab
	// layer waits then, where the supply itself cannot).
	for (bool refused : {false, true}) {
		SCOPED_TRACE(refused ? "pages refused" : "every page taken");
		waiter_zone = uma_zcreate("page waiter", 512, nullptr, nullptr, nullptr, nullptr,
		    UMA_ALIGN_PTR, 0);
		waiter_done = false;
		waiter_item = nullptr;
		std::vector<held_run> held;
		if (refused) {
			held.push_back({nullptr, 4096, 0});
			held[0].va = uma_backend_alloc(4096, &held[0].flag, M_NOWAIT);
			ASSERT_NE(held[0].va, nullptr);
			host_pages_fail_after(0);
		} else {
			held = take_every_page();
			ASSERT_EQ(uma_backend_free_pages(), 0);
		}
		thread *td = start(waiter, nullptr, PRI_MIN_KERN);
		host_run_threads();
		// Asleep for pages, not spinning: the clock went on and the
		// thread gave way.
		ASSERT_FALSE(waiter_done);
		ASSERT_NE(td->td_wmesg, nullptr);
		EXPECT_STREQ(td->td_wmesg, "vmwait");
		host_pages_fail_after(-1);
		// One page freed wakes it, and its slab gets a page.
		held_run last = held.back();
		held.pop_back();
		uma_backend_free(last.va, last.bytes, last.flag);
		host_run_threads();
		EXPECT_TRUE(waiter_done);
		EXPECT_NE(waiter_item, nullptr);
		EXPECT_GE(waiter_zone->uz_keg->uk_pages, 1u);
		give_back(held);
		uma_zfree(waiter_zone, waiter_item);
		uma_zdestroy(waiter_zone);
	}
}

TEST_F(UmaWait, NoPageCanEverComePanics)
{
	uma_test_boot(true);
	uint8_t flag;
	struct {
		const char *why;
		int bytes;
		bool at_start_up;
	} cases[] = {
	    {"more than the early page region holds", 1 << 30, false},
	    {"at start-up, where nothing frees pages", 4096, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.why);
		std::vector<held_run> held = take_every_page();
		int saved_cold = cold;
		cold = c.at_start_up;
		panicstr = nullptr;	// a case's panic reports its own message
		try {
			(void)uma_backend_alloc(c.bytes, &flag, M_WAITOK);
			ADD_FAILURE() << "a waiting allocation that can never be served returned";
		} catch (const host_panic &p) {
			EXPECT_NE(std::strstr(p.message, c.why), nullptr) << p.message;
			EXPECT_EQ(std::strncmp(p.message, "UMA: no pages for a waiting allocation", 38),
			    0) << p.message;
		}
		panicstr = nullptr;
		cold = saved_cold;
		give_back(held);
	}
	// The supply still serves.
	void *p = uma_backend_alloc(4096, &flag, M_WAITOK);
	ASSERT_NE(p, nullptr);
	uma_backend_free(p, 4096, flag);
}

} // namespace
