// STP index records: allocation by name and instance, state changes with
// their publication, MAC-learning epochs that the engines clear, and the
// block acknowledgements that wake the daemon exactly once.

#include <string>
#include <utility>
#include <vector>
#include <gtest/gtest.h>

#include "machine/early_alloc.h"
#include "machine/host_sched.h"
#include "net/if_stp.h"
#include "sys/sysctl.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace kernel {
extern int vlx_product_type;
}

namespace stptest {

using namespace kernel;

struct seen_report {
	uint16_t index;
	int op;	// 1 made, 2 changed, 3 deleted; 10 + reason: the daemon's clients only
	bool operator==(const seen_report &) const = default;
};
std::vector<seen_report> seen;
uint64_t interested = 0;

const stp_report_hooks hooks = {
    [](stp_forw_state *r, int op) { seen.push_back({r->index, op}); },
    [](stp_forw_state *r, int reason) { seen.push_back({r->index, 10 + reason}); },
    []() { return interested; },
};

struct Stp : ::testing::Test {
	int saved_product = 0;
	void SetUp() override
	{
		saved_product = vlx_product_type;
		vlx_product_type = 21;
		stp_reports = &hooks;
		seen.clear();
		interested = 0;
		stp_ifs_pfe_client = 0;
		vessd_rts_ifcl_client_num = -1;
	}
	void TearDown() override
	{
		stp_reports = nullptr;
		stp_destroy(true);
		for (uint16_t i = 0; i <= STP_MAX_INDEX; i++)
			stp_remove_idx(i);
		vlx_product_type = saved_product;
	}
	stp_forw_state *make(const char *name, uint8_t instance = 0, uint8_t state = STP_FORWARDING)
	{
		stp_forw_state *r = nullptr;
		EXPECT_EQ(stp_alloc_idx(name, instance, false, {state, 0, 0, 0, 0}, 0, &r), 0);
		return r;
	}
	// Toggles a learning record between learning and forwarding n times,
	// each change with the action (a flush advances the epoch).
	static void toggle(stp_forw_state *r, int n, uint8_t action)
	{
		uint8_t state = r->state;
		for (int i = 0; i < n; i++) {
			state = state == STP_LEARNING ? STP_FORWARDING : STP_LEARNING;
			ASSERT_EQ(stp_change_idx(change(r->index, state, action)), 0);
		}
	}
	static stp_change_req change(uint16_t index, uint8_t state, uint8_t action, uint8_t seq = 0)
	{
		stp_change_req rq = {};
		rq.index = index;
		rq.state = state;
		rq.action = action;
		rq.block_seq = seq;
		rq.client = -1;
		return rq;
	}
};

TEST_F(Stp, RecordsByNameAndInstance)
{
	stp_init_idx();
	stp_forw_state *g = stp_get_idx("GLOBAL", STP_GLOBAL_INSTANCE);
	ASSERT_NE(g, nullptr);
	EXPECT_EQ(g->state, STP_FORWARDING);
	stp_forw_state *a = make("ge-0/0/0");
	stp_forw_state *b = make("ge-0/0/0", 1);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	EXPECT_NE(a->index, b->index);
	stp_forw_state *dup = nullptr;
	EXPECT_EQ(stp_alloc_idx("ge-0/0/0", 0, false, {}, 0, &dup), EINVAL);
	EXPECT_EQ(stp_alloc_idx("a-name-longer-than-16", 0, false, {}, 0, &dup), EINVAL);
	EXPECT_EQ(stp_change_idx(change(4000, STP_DISCARDING, 0)), ENOENT);
	// A deleted record's index stays taken until its ifstate record goes.
	const uint16_t ai = a->index;
	ASSERT_EQ(stp_delete_idx(ai), 0);
	EXPECT_EQ(stp_delete_idx(ai), ENOENT);
	stp_forw_state *c = make("ge-0/0/1");
	EXPECT_NE(c->index, ai);
	stp_remove_idx(ai);
	stp_forw_state *d = make("ge-0/0/2");
	EXPECT_EQ(d->index, ai);
	// Without all, the global record stays.
	stp_destroy(false);
	EXPECT_NE(stp_get_idx("GLOBAL", STP_GLOBAL_INSTANCE), nullptr);
	EXPECT_EQ(stp_get_idx("ge-0/0/1", 0), nullptr);
}

TEST_F(Stp, WithoutLineCardsOnlyTheDefaultRecord)
{
	vlx_product_type = 5;
	stp_forw_state *r = nullptr;
	ASSERT_EQ(stp_alloc_idx("ge-0/0/0", 0, false, {}, 0, &r), 0);
	EXPECT_EQ(r, &default_stp_forw_state);
	EXPECT_EQ(stp_change_idx(change(1, STP_DISCARDING, 0)), 0);
	EXPECT_TRUE(seen.empty());
}

TEST_F(Stp, SameStatePublishesNothing)
{
	stp_forw_state *r = make("ge-0/1/0");
	seen.clear();
	EXPECT_EQ(stp_change_idx(change(r->index, STP_FORWARDING, STP_ACT_FLUSH)), 0);
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(r->epoch, 0);
}

TEST_F(Stp, BlockAcknowledgementsWakeTheDaemonOnce)
{
	stp_client_open(3);
	stp_client_open(4);
	stp_forw_state *r = make("ge-0/1/1");
	seen.clear();
	ASSERT_EQ(stp_change_idx(change(r->index, STP_DISCARDING, STP_ACT_NONE, 7)), 0);
	EXPECT_EQ(r->block_pending, (1ull << 3) | (1ull << 4));
	EXPECT_EQ(seen, (std::vector<seen_report>{{r->index, 2}}));
	seen.clear();
	stp_handle_block_complete_msg(3, r->index, 6);	// a stale sequence
	EXPECT_EQ(r->block_pending, (1ull << 3) | (1ull << 4));
	stp_handle_block_complete_msg(3, r->index, 7);
	EXPECT_TRUE(seen.empty());
	stp_handle_block_complete_msg(3, r->index, 7);	// again: nothing more
	// The last engine leaves instead of answering: as if it had.
	stp_client_gone(4, true);
	EXPECT_EQ(r->block_pending, 0u);
	EXPECT_EQ(seen, (std::vector<seen_report>{{r->index, 11}}));
	stp_handle_block_complete_msg(4, r->index, 7);
	EXPECT_EQ(seen.size(), 1u) << "nothing more";
}

TEST_F(Stp, EpochsRunOutAndComeBack)
{
	interested = (1ull << 2) | (1ull << 9);
	vessd_rts_ifcl_client_num = 9;	// the daemon clears nothing
	stp_forw_state *r = make("ge-0/1/2", 0, STP_LEARNING);
	uint8_t state = STP_LEARNING;
	auto flush = [&]() {
		state = state == STP_LEARNING ? STP_FORWARDING : STP_LEARNING;
		return stp_change_idx(change(r->index, state, STP_ACT_FLUSH));
	};
	// Client 2 never clears: 31 flushes advance the epoch, the 32nd finds
	// the next row still owed and turns learning off.
	for (int i = 0; i < 31; i++)
		ASSERT_EQ(flush(), 0);
	EXPECT_EQ(r->epoch, 31);
	EXPECT_EQ(r->learning_disabled, 0);
	ASSERT_EQ(flush(), 0);
	EXPECT_EQ(r->learning_disabled, 1);
	EXPECT_EQ(r->epoch, 31);
	EXPECT_EQ(r->epoch_table[0], 1ull << 2) << "the daemon owes nothing";
	// Invalid ranges change nothing.
	stp_handle_epoch_clear(2, r->index, 40, 41);
	EXPECT_EQ(r->latest_clear_epoch, 0);
	// Clearing epochs 0 and 1 frees the rows: learning comes back and the
	// epoch advances.
	seen.clear();
	stp_handle_epoch_clear(2, r->index, 0, 2);
	EXPECT_EQ(r->latest_clear_epoch, 1);
	EXPECT_EQ(r->learning_disabled, 0);
	EXPECT_EQ(r->epoch, 32);
	EXPECT_EQ(seen, (std::vector<seen_report>{{r->index, 2}}));
	// The rest cleared up to the current epoch: the daemon's clients hear.
	seen.clear();
	stp_handle_latest_clear_epoch_msg(2, r->index, 31);
	EXPECT_EQ(r->latest_clear_epoch, 30);
	EXPECT_EQ(seen, (std::vector<seen_report>{{r->index, 12}}));
	// From, to and current all equal: cleared from the latest clear epoch.
	stp_handle_epoch_clear(2, r->index, 32, 32);
	for (int i = 0; i < STP_EPOCH_ROWS; i++)
		EXPECT_EQ(r->epoch_table[i], 0u) << i;
}

// The rows are the epochs modulo 32 and the epochs run modulo 64: a
// record whose epochs cross 63 to 0 is flushed and cleared across the
// wrap, and a clear whose end is 0 counts its last epoch as 63.
TEST_F(Stp, EpochsWrapRoundSixtyFour)
{
	interested = 1ull << 2;
	stp_forw_state *r = nullptr;
	ASSERT_EQ(stp_alloc_idx("ge-0/3/0", 0, false, {STP_LEARNING, 0, 60, 60, 0}, 0, &r), 0);
	toggle(r, 6, STP_ACT_ROOT_TO_ALT);
	EXPECT_EQ(r->epoch, 2);
	for (uint8_t e : {60, 61, 62, 63, 0, 1})
		EXPECT_EQ(r->epoch_table[e % 32], 1ull << 2) << int(e);
	EXPECT_EQ(r->epoch_table[2], 0u);
	seen.clear();
	stp_handle_epoch_clear(2, r->index, 60, 0);	// 60 through 63
	EXPECT_EQ(r->latest_clear_epoch, 63);
	EXPECT_EQ(r->epoch_table[60 % 32], 0u);
	EXPECT_EQ(r->epoch_table[0], 1ull << 2);
	stp_handle_latest_clear_epoch_msg(2, r->index, 2);	// 0 and 1
	EXPECT_EQ(r->latest_clear_epoch, 1);
	EXPECT_EQ(r->epoch_table[1], 0u);
	EXPECT_EQ(seen, (std::vector<seen_report>{{r->index, 12}, {r->index, 12}}));
	// An end beyond the current epoch is refused.
	seen.clear();
	stp_handle_latest_clear_epoch_msg(2, r->index, 5);
	stp_handle_epoch_clear(2, r->index, 1, 5);
	EXPECT_TRUE(seen.empty());
	EXPECT_EQ(r->latest_clear_epoch, 1);
}

// A clear is taken only inside the record's pending window: from between
// the latest clear and the current epoch, to after from up to the current
// epoch plus one; the window may cross 63 to 0.
TEST(StpEpochWindow, ClearRangesAroundTheWindow)
{
	struct row {
		uint8_t latest, epoch, from, to;
		bool ok;
	};
	const row rows[] = {
	    {0, 3, 0, 4, true},		// the whole window
	    {0, 3, 3, 4, true},		// the current epoch alone
	    {0, 3, 1, 2, true},
	    {0, 3, 0, 0, true},		// nothing
	    {0, 3, 0, 5, false},	// past the current epoch plus one
	    {0, 3, 3, 37, false},	// a wrong-way range wrapping round
	    {0, 3, 2, 1, false},	// to before from
	    {0, 3, 4, 5, false},	// from past the current epoch
	    {2, 3, 1, 3, false},	// from before the latest clear
	    {60, 2, 60, 0, true},	// up to the wrap
	    {60, 2, 62, 1, true},	// across it
	    {60, 2, 63, 3, true},	// to the current epoch plus one
	    {60, 2, 62, 4, false},
	    {60, 2, 59, 1, false},
	    {60, 2, 1, 62, false},
	    {60, 2, 2, 3, true},
	    {63, 0, 63, 1, true},
	    {63, 0, 0, 2, false},
	    {0, 3, 64, 1, false},	// not an epoch
	    {0, 3, 1, 64, false},
	};
	for (const row &r : rows)
		EXPECT_EQ(stp_epoch_clear_in_window(r.latest, r.epoch, r.from, r.to), r.ok)
		    << int(r.latest) << " " << int(r.epoch) << " " << int(r.from) << " "
		    << int(r.to);
}

// At epoch 3, a clear of 3 to 37 leaves the latest clear epoch where it
// was: before, the loop ran round every epoch and moved it to 34, ahead
// of the current epoch, where the backup's epoch updates refuse it.
TEST_F(Stp, WrongWayClearLeavesTheLatestClearEpoch)
{
	interested = 1ull << 2;
	stp_forw_state *r = make("ge-0/2/0", 0, STP_LEARNING);
	toggle(r, 3, STP_ACT_FLUSH);
	ASSERT_EQ(r->epoch, 3);
	seen.clear();
	stp_handle_epoch_clear(2, r->index, 3, 37);
	EXPECT_EQ(r->latest_clear_epoch, 0);
	EXPECT_TRUE(seen.empty());
	for (uint8_t e : {0, 1, 2})
		EXPECT_EQ(r->epoch_table[e], 1ull << 2) << int(e);
	stp_handle_epoch_clear(2, r->index, 0, 3);
	EXPECT_EQ(r->latest_clear_epoch, 2);
}

// An engine that leaves owing epochs counts as having cleared them: the
// latest clear epoch moves on, and learning turned off for want of an
// epoch comes back.
TEST_F(Stp, ClosingAnEngineClearsWhatItOwed)
{
	interested = (1ull << 2) | (1ull << 3);
	stp_client_open(2);
	stp_client_open(3);
	stp_forw_state *r = make("ge-0/3/1", 0, STP_LEARNING);
	toggle(r, 32, STP_ACT_FLUSH);
	ASSERT_EQ(r->learning_disabled, 1);
	stp_handle_latest_clear_epoch_msg(3, r->index, 31);
	EXPECT_EQ(r->learning_disabled, 1) << "client 2 still owes every epoch";
	seen.clear();
	stp_client_gone(2, true);
	EXPECT_EQ(r->learning_disabled, 0);
	EXPECT_EQ(r->epoch, 32);
	EXPECT_EQ(r->latest_clear_epoch, 30);
	EXPECT_EQ(seen, (std::vector<seen_report>{{r->index, 2}}));
	EXPECT_EQ(stp_ifs_pfe_client, 1ull << 3);
}

// Records are found by name and instance in the tree, in key order: the
// 16 name bytes, then the instance.
TEST_F(Stp, NextRecordsInKeyOrder)
{
	for (auto [name, inst] : {std::pair{"ge-0/0/1", 0}, {"ge-0/0/0", 2}, {"ge-0/0/0", 0},
	    {"ae0", 7}, {"ge-0/0/0.100", 0}})
		ASSERT_NE(make(name, uint8_t(inst)), nullptr) << name;
	std::vector<std::pair<std::string, int>> walk;
	for (stp_forw_state *r = stp_get_next_idx("", 0, true); r != nullptr;
	    r = stp_get_next_idx(r->name, r->instance, false))
		walk.push_back({std::string(r->name, strnlen(r->name, STP_NAME_LEN)), r->instance});
	EXPECT_EQ(walk, (std::vector<std::pair<std::string, int>>{{"ae0", 7}, {"ge-0/0/0", 0},
	    {"ge-0/0/0", 2}, {"ge-0/0/0.100", 0}, {"ge-0/0/1", 0}}));
	stp_forw_state *n = stp_get_next_idx("ge-0/0/0", 1, true);
	ASSERT_NE(n, nullptr);
	EXPECT_EQ(n->instance, 2) << "a key between two records";
	EXPECT_EQ(stp_get_next_idx("ge-0/0/0", 2, true), n);
	EXPECT_EQ(stp_get_next_idx("ge-0/0/1", 0, false), nullptr);
	ASSERT_EQ(stp_delete_idx(n->index), 0);
	EXPECT_EQ(stp_get_idx("ge-0/0/0", 2), nullptr);
	EXPECT_NE(stp_get_idx("ge-0/0/0", 0), nullptr);
}

// Either allocation of a record failing leaves no record and no index.
TEST_F(Stp, AllocationFailureLeavesNothing)
{
	for (long n : {0L, 1L}) {
		stp_forw_state *r = nullptr;
		host_malloc_fail_after(n);
		EXPECT_EQ(stp_alloc_idx("ge-0/3/2", 0, false, {}, 0, &r), ENOMEM) << n;
		host_malloc_fail_after(-1);
		EXPECT_EQ(r, nullptr);
		EXPECT_EQ(stp_get_idx("ge-0/3/2", 0), nullptr);
		EXPECT_TRUE(seen.empty());
	}
	stp_forw_state *r = make("ge-0/3/2");
	EXPECT_EQ(r->index, 1) << "no index was kept";
}

TEST_F(Stp, ReplicaTakesTheMastersIndexesAndIgnoresEngines)
{
	const int32_t saved = vlx_cap_p->is_state_replica;
	vlx_cap_p->is_state_replica = 1;
	stp_client_open(5);
	stp_forw_state *r = nullptr;
	ASSERT_EQ(stp_alloc_idx("ge-0/2/0", 0, false, {STP_FORWARDING, 0, 3, 1, 0}, 77, &r), 0);
	EXPECT_EQ(r->index, 77);
	EXPECT_EQ(r->epoch_table[1] & r->epoch_table[2] & r->epoch_table[3], 1ull << 5);
	stp_forw_state *other = nullptr;
	EXPECT_EQ(stp_alloc_idx("ge-0/2/1", 0, false, {}, 77, &other), EEXIST);
	stp_handle_epoch_clear(5, 77, 1, 2);
	EXPECT_EQ(r->epoch_table[1], 1ull << 5) << "engines are the master's to hear";
	// The master's new epochs rebuild the table: owed from the latest
	// clear epoch through the current one, nothing else.
	stp_change_req rq = change(77, STP_FORWARDING, STP_ACT_FLUSH);
	rq.epoch = 33;
	rq.latest_clear_epoch = 30;
	ASSERT_EQ(stp_change_idx(rq), 0);
	EXPECT_EQ(r->epoch, 33);
	for (int i = 0; i < STP_EPOCH_ROWS; i++)
		EXPECT_EQ(r->epoch_table[i], i == 30 || i == 31 || i == 0 || i == 1 ? 1ull << 5 : 0u)
		    << i;
	vlx_cap_p->is_state_replica = saved;
}

TEST_F(Stp, TrafficCountersAndTheirTlvs)
{
	stp_forw_state *r = make("ge-0/2/2");
	const uint64_t c[4] = {1, 2, 3, 4};
	ASSERT_EQ(stp_traffic_stats_update(r, 1, c), 0);
	ASSERT_EQ(stp_traffic_stats_update(r, 1, c), 0);
	ASSERT_EQ(stp_traffic_stats_update(r, 0, nullptr), 0);
	ASSERT_EQ(stp_traffic_stats_update(r, 2, nullptr), 0);
	EXPECT_EQ(stp_traffic_stats_update(r, 9, nullptr), EINVAL);
	uint8_t out[76] = {};
	out[72] = 0xee;
	uint8_t *cursor = out;
	uint32_t length = 4;
	EXPECT_EQ(get_stp_traffic_stats(r, &cursor, &length, 71), ENOSPC);
	EXPECT_EQ(cursor, out);
	EXPECT_EQ(length, 4u);
	EXPECT_EQ(get_stp_traffic_stats(nullptr, &cursor, &length, 72), 0) << "no record";
	EXPECT_EQ(length, 4u);
	ASSERT_EQ(get_stp_traffic_stats(r, &cursor, &length, 72), 0);
	EXPECT_EQ(cursor, out + 72);
	EXPECT_EQ(length, 76u);
	EXPECT_EQ(out[72], 0xee) << "written past the two TLVs";
	uint16_t type, len;
	uint64_t v;
	memcpy(&type, out, 2);
	memcpy(&len, out + 2, 2);
	memcpy(&v, out + 4 + 24, 8);
	EXPECT_EQ(type, 200);
	EXPECT_EQ(len, 36);
	EXPECT_EQ(v, 8u);
	memcpy(&type, out + 36, 2);
	EXPECT_EQ(type, 199);
}

TEST(StpAddress, TextForms)
{
	struct {
		const char *text;
		bool ok;
		uint8_t mac[6];
	} const cases[] = {
		{"00:1d:b5:40:10:00", true, {0x00, 0x1d, 0xb5, 0x40, 0x10, 0x00}},
		{"0:1D:b5:4:1:ff", true, {0x00, 0x1d, 0xb5, 0x04, 0x01, 0xff}},
		{"00:1d:b5:40:10", false, {}},
		{"00:1d:b5:40:10:00:11", false, {}},
		{"00-1d-b5-40-10-00", false, {}},
		{"001:1d:b5:40:10:00", false, {}},
		{"00:1d:b5:40:10:0g", false, {}},
		{"", false, {}},
	};
	for (const auto &c : cases) {
		uint8_t mac[6] = {};
		EXPECT_EQ(ether_aton(c.text, mac), c.ok) << c.text;
		if (c.ok)
			EXPECT_EQ(memcmp(mac, c.mac, 6), 0) << c.text;
	}
}

// The settings through the sysctl tree: the base address keeps its text
// and takes the binary form only when it parses; the toggle switches a
// record between Discarding and Forwarding and reports the change.
TEST_F(Stp, SettingsThroughTheTree)
{
	host_kernel_init();
	sysctl_register_all(nullptr);
	const char good[] = "00:1d:b5:40:10:00", bad[] = "nonsense";
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.stp_base_mac_address", nullptr,
	    nullptr, good, sizeof(good), nullptr, 0), 0);
	EXPECT_EQ(stp_system_vars.base_mac[1], 0x1d);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "net.link.ether.stp_base_mac_address", nullptr,
	    nullptr, bad, sizeof(bad), nullptr, 0), 0);
	EXPECT_STREQ(stp_system_vars.base_mac_text, "nonsense");
	EXPECT_EQ(stp_system_vars.base_mac[1], 0x1d) << "an address that does not parse is kept";
	stp_forw_state *r = make("ge-0/2/3", 0, STP_DISCARDING);
	seen.clear();
	int index = r->index;
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "debug.stp.toggle_state", nullptr, nullptr, &index,
	    sizeof(index), nullptr, 0), 0);
	EXPECT_EQ(r->state, STP_FORWARDING);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "debug.stp.toggle_state", nullptr, nullptr, &index,
	    sizeof(index), nullptr, 0), 0);
	EXPECT_EQ(r->state, STP_DISCARDING);
	EXPECT_EQ(seen, (std::vector<seen_report>{{r->index, 2}, {r->index, 2}}));
	r->state = STP_LEARNING;
	ASSERT_EQ(stp_toggle_state(r->index), 0);
	EXPECT_EQ(r->state, STP_LEARNING) << "Learning is left alone";
	EXPECT_EQ(stp_toggle_state(4000), ENOENT);
	index = 5000;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "debug.stp.toggle_state", nullptr, nullptr, &index,
	    sizeof(index), nullptr, 0), EINVAL);
}

} // namespace stptest
