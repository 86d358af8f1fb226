// The dialer activity filter: interesting traffic asks for a connection,
// the idle passes withdraw it after the unit's idle time, the engine's
// and the kernel's requests are kept apart.

#include <gtest/gtest.h>

#include "dialer_world.h"
#include "netpfe/peer/pfe_ctrl.h"

namespace {

using namespace kernel;
using dialerworld::family;
using dialerworld::world;

// A dl0 unit with an IPv4 family that has a dial-on-demand filter and
// the given idle time-out.
struct watched : world {
	ifl *l = nullptr;
	family *inet = nullptr;
	explicit watched(uint32_t idle)
	{
		// When no unit comes back, l stays null and the set-up is skipped, so a test has to assert
		// w.l before it calls st(), which looks the state up through the unit.
		l = unit();
		if (l == nullptr)
			return;
		inet = new family(l, 2, 7);
		EXPECT_EQ(set_options(l, dialerworld::options(nullptr, idle)), 0);
		// The count starts here, so the numbers the tests expect cover their own steps and nothing
		// from the set-up.
		dialerworld::announced = 0;
	}
	// This body runs before the base class destructor, so the family goes while the world still
	// stands; after an early return inet is null and the delete does nothing.
	~watched() { delete inet; }
	dialer_filter_state &st() { return dialer_ifl_of(l)->dl_filter; }
};

TEST(DialerFilter, InterestingPacketAsksOnceAndIdlePassesEndIt)
{
	struct row {
		uint32_t idle;
		int pass;	// the pass that withdraws the request, 0 none in 6
	};
	// A pass adds DFLT_TICK, 5 s, and the request ends once the count reaches the idle time: 12
	// and 15 both end at 15 in pass 3, while 16 needs 20 and so a fourth pass. An idle time of 0
	// sets no limit.
	const row rows[] = {{12, 3}, {5, 1}, {15, 3}, {16, 4}, {0, 0}};
	for (const row &r : rows) {
		SCOPED_TRACE(r.idle);
		watched w(r.idle);
		ASSERT_NE(w.l, nullptr);
		EXPECT_EQ(w.st().dfi_flags, DFLT_IDLE);
		EXPECT_EQ(dflt_get_interesting_info(w.l), 0);
		dflt_process_interesting_pkt_trigger(w.l, 2);
		// The kernel's request takes the place of the idle bit, and the family bit records whose
		// traffic asked.
		EXPECT_EQ(w.st().dfi_flags, DFLT_KERNEL_CONNECT | DFI_INET);
		EXPECT_EQ(dialerworld::announced, 1);
		EXPECT_NE(dflt_find_ifl_in_list(w.l->ifl_index), nullptr);
		EXPECT_TRUE(dflt_timer_running);
		EXPECT_EQ(dflt_get_interesting_info(w.l), 1);
		// A second packet only restarts the count.
		w.st().dfi_timer = 3;
		// Family 28 adds its bit beside the first one; the request already stands, so no second
		// announcement follows.
		dflt_process_interesting_pkt_trigger(w.l, 28);
		EXPECT_EQ(w.st().dfi_timer, 0u);
		EXPECT_EQ(w.st().dfi_flags, DFLT_KERNEL_CONNECT | DFI_INET | DFI_INET6);
		EXPECT_EQ(dialerworld::announced, 1);
		int ended = 0;
		for (int pass = 1; pass <= 6 && ended == 0; pass++) {
			dflt_idle_timeout_handler(nullptr);
			if (dflt_find_ifl_in_list(w.l->ifl_index) == nullptr)
				ended = pass;
		}
		EXPECT_EQ(ended, r.pass);
		if (r.pass != 0) {
			EXPECT_EQ(w.st().dfi_flags, DFLT_IDLE);
			EXPECT_EQ(w.st().dfi_timer, 0u);
			EXPECT_EQ(dialerworld::announced, 2);
			// The pass that drops the last entry also stops the timer.
			EXPECT_FALSE(dflt_timer_running);
			EXPECT_EQ(dflt_get_interesting_info(w.l), 0);
		} else {
			// Without an idle time the count still grows with the passes, but the entry stays
			// listed.
			EXPECT_EQ(w.st().dfi_timer, 6 * DFLT_TICK);
			EXPECT_TRUE(dflt_timer_running);
		}
	}
}

TEST(DialerFilter, RequestsOfEngineAndKernelAnnounceOnlyTheEdges)
{
	struct step {
		int event, caller;
		// 0x1 is the engine's request and 0x2 the kernel's; an announcement is due when the pair
		// leaves zero or returns to it.
		uint8_t bits;	// the request bits after the step
		int announced;	// announcements so far
	};
	// The steps share one unit, so each row starts from the bits the row before left and the order
	// matters.
	const step steps[] = {
	    {DFLT_EV_CONNECT, DFLT_CALLER_KERNEL, 0x2, 1},
	    {DFLT_EV_CONNECT, DFLT_CALLER_PFE, 0x3, 1},
	    {DFLT_EV_CONNECT, DFLT_CALLER_PFE, 0x3, 1},		// duplicate
	    {DFLT_EV_DISCONNECT, DFLT_CALLER_KERNEL, 0x1, 1},	// the engine's remains
	    {DFLT_EV_DISCONNECT, DFLT_CALLER_KERNEL, 0x1, 1},	// duplicate
	    {DFLT_EV_DISCONNECT, DFLT_CALLER_PFE, 0x0, 2},
	    {DFLT_EV_CONNECT, DFLT_CALLER_PFE, 0x1, 3},
	    {7, DFLT_CALLER_PFE, 0x1, 3},			// unknown event
	    {DFLT_EV_CONNECT, 9, 0x1, 3},			// unknown caller
	};
	watched w(0);
	ASSERT_NE(w.l, nullptr);
	for (const step &s : steps) {
		SCOPED_TRACE(testing::Message() << s.event << "/" << s.caller);
		// Unknown events and callers return 0 as well, so a refusal shows only in unchanged bits
		// and an unchanged count.
		EXPECT_EQ(dflt_link_state_handler(s.event, s.caller, w.l->ifl_index), 0);
		EXPECT_EQ(w.st().dfi_flags & DFI_ACTIVE, s.bits);
		// These requests leave the idle bit alone, unlike a packet trigger, which clears it.
		EXPECT_EQ(w.st().dfi_flags & DFLT_IDLE, DFLT_IDLE);
		EXPECT_EQ(dialerworld::announced, s.announced);
	}
	// The engines' link-state messages reach the same requests.
	ASSERT_NE(pfe_dod_link_state_handler, nullptr);
	// The loop ended with the engine's bit set, so this disconnect goes from 0x1 to 0 and makes
	// the fourth announcement.
	EXPECT_EQ(pfe_dod_link_state_handler(DFLT_EV_DISCONNECT, DFLT_CALLER_PFE, w.l->ifl_index), 0);
	EXPECT_EQ(w.st().dfi_flags & DFI_ACTIVE, 0);
	EXPECT_EQ(dialerworld::announced, 4);
	// Units that are no dialer or do not exist are refused alike.
	EXPECT_EQ(dflt_link_state_handler(DFLT_EV_CONNECT, DFLT_CALLER_PFE, 0xFFFFF), 0);
	EXPECT_EQ(dflt_link_state_handler(DFLT_EV_CONNECT, DFLT_CALLER_PFE, w.sub.ifl_index), 0);
	EXPECT_EQ(dialerworld::announced, 4);
}

TEST(DialerFilter, TriggerOnAStateWithoutIdleOrFamilyChangesNothing)
{
	watched w(30);
	ASSERT_NE(w.l, nullptr);
	// Plain assignment drops the idle bit a new unit has. With no family bit either, the trigger
	// can neither start a watch nor restart a count, so even the 10 stays.
	w.st().dfi_flags = 0x40 | DFLT_PFE_CONNECT;
	w.st().dfi_timer = 10;
	dflt_process_interesting_pkt_trigger(w.l, 2);
	EXPECT_EQ(w.st().dfi_flags, 0x40 | DFLT_PFE_CONNECT);
	EXPECT_EQ(w.st().dfi_timer, 10u);
	EXPECT_EQ(dflt_find_ifl_in_list(w.l->ifl_index), nullptr);
	// Units of other media and none at all are no dialer.
	dflt_process_interesting_pkt_trigger(&w.sub, 2);
	dflt_process_interesting_pkt_trigger(nullptr, 2);
	EXPECT_EQ(ifl_dflt_active_list.first(), nullptr);
	EXPECT_EQ(dialerworld::announced, 0);
}

TEST(DialerFilter, BitsOutsideTheFilterSurviveEveryOperation)
{
	watched w(5);
	ASSERT_NE(w.l, nullptr);
	// The exact comparisons below fail if an operation assigns the flags whole instead of changing
	// only its own bits.
	w.st().dfi_flags |= 0xC0;
	dflt_process_interesting_pkt_trigger(w.l, 37);
	EXPECT_EQ(w.st().dfi_flags, 0xC0 | DFLT_KERNEL_CONNECT | DFI_AF37);
	dflt_idle_timeout_handler(nullptr);
	EXPECT_EQ(w.st().dfi_flags, 0xC0 | DFLT_IDLE);
}

TEST(DialerFilter, TimeToDisconnectCountsDownOnlyWhileWatched)
{
	watched w(30);
	ASSERT_NE(w.l, nullptr);
	EXPECT_EQ(dflt_get_time_to_disconnect(w.l), 0u);
	dflt_process_interesting_pkt_trigger(w.l, 2);
	EXPECT_EQ(dflt_get_time_to_disconnect(w.l), 30u);
	dflt_idle_timeout_handler(nullptr);
	dflt_idle_timeout_handler(nullptr);
	EXPECT_EQ(dflt_get_time_to_disconnect(w.l), 20u);
	// Leaving the list ends the watch without withdrawing the request: the family bit goes and the
	// idle bit returns, but the kernel's bit stays. The time left reads 0 because the unit is no
	// longer listed.
	dflt_list_remove(w.l->ifl_index);
	EXPECT_EQ(dflt_get_time_to_disconnect(w.l), 0u);
	EXPECT_EQ(w.st().dfi_flags, DFLT_KERNEL_CONNECT | DFLT_IDLE);
}

TEST(DialerFilter, EmptiedListStopsTheTimerOnItsNextPass)
{
	watched w(30);
	ASSERT_NE(w.l, nullptr);
	dflt_process_interesting_pkt_trigger(w.l, 2);
	ASSERT_TRUE(dflt_timer_running);
	// Removal by hand leaves the timer running; the next pass finds the list empty and stops it.
	dflt_list_remove(w.l->ifl_index);
	EXPECT_TRUE(dflt_timer_running);
	dflt_idle_timeout_handler(nullptr);
	EXPECT_FALSE(dflt_timer_running);
}

TEST(DialerFilter, EntryOfAVanishedUnitIsDroppedByTheNextPass)
{
	world w;
	ifl *l = w.unit();
	ASSERT_NE(l, nullptr);
	// The index is saved because l must not be used once the unit is deleted below.
	const uint32_t index = l->ifl_index;
	ASSERT_NE(dflt_list_add(index), nullptr);
	EXPECT_EQ(dflt_list_add(index), dflt_find_ifl_in_list(index));	// once
	ASSERT_EQ(w.config(3, l, {}), 0);
	// Entries hold an index and deleting the unit does not unlist it, so the entry remains until a
	// pass fails to find the unit.
	ASSERT_NE(dflt_find_ifl_in_list(index), nullptr);
	dflt_idle_timeout_handler(nullptr);
	EXPECT_EQ(dflt_find_ifl_in_list(index), nullptr);
	EXPECT_FALSE(dflt_timer_running);
	// Nothing but dialer units is ever listed.
	EXPECT_EQ(dflt_list_add(w.sub.ifl_index), nullptr);
	EXPECT_EQ(dflt_list_add(0xFFFFF), nullptr);
}

TEST(DialerFilter, InterestingInfoTellsUnfilteredUnits)
{
	world w;
	ifl *l = w.unit();
	ASSERT_NE(l, nullptr);
	// The answers are 2 for a unit with no filtered family, 0 for one with a filter but no watch,
	// and 1 while it is watched.
	EXPECT_EQ(dflt_get_interesting_info(l), 2);
	{
		family plain(l, 28, 0);
		EXPECT_EQ(dflt_get_interesting_info(l), 2);
		// One filtered family is enough to change the answer, even beside an unfiltered one.
		family filtered(l, 2, 3);
		EXPECT_EQ(dflt_get_interesting_info(l), 0);
	}
}

} // namespace
