// The MFR magic-number ring on a fake clock.

#include <gtest/gtest.h>

#include <vector>

#include "netwan/fr/mfr_magic.h"

namespace {

using namespace kernel;

uint32_t sec, usec, arms;
std::vector<uint32_t> changed;
bool standby, replica_valid;
uint32_t replica_idx, replica_magic;

struct MfrMagic : ::testing::Test {
	void SetUp() override
	{
		mfr_bl_mn_reset();
		sec = 100;
		usec = 7;
		arms = 0;
		changed.clear();
		standby = replica_valid = false;
		kernel_hooks = mfr_mn;
		mfr_mn = {
		    [](uint32_t *s, uint32_t *u) {
			    *s = sec;
			    *u = usec++;
		    },
		    [] { return sec; },
		    [](uint32_t t) { arms += t == MFR_MN_AGE; },
		    [](uint32_t m) { changed.push_back(m); },
		    [] { return standby; },
		    [](uint32_t *i, uint32_t *m) {
			    *i = replica_idx;
			    *m = replica_magic;
			    return replica_valid;
		    },
		};
	}
	void TearDown() override { mfr_mn = kernel_hooks; }
	mfr_mn_hooks kernel_hooks = {};
};

TEST_F(MfrMagic, FirstNumberSitsAtIndexZero)
{
	const uint32_t m = mfr_bl_get_mn();
	EXPECT_EQ(m, (100u + 7u) * 4096u);
	EXPECT_EQ(m & 0xFFF, 0u);
	EXPECT_EQ(mn_first_idx, 0u);
	EXPECT_EQ(mn_last_idx, 0u);
	EXPECT_TRUE(mn_table[0].in_use);
	EXPECT_EQ(arms, 1u);
	EXPECT_EQ(mfr_bl_get_mn(), m);	// initialised once
	EXPECT_EQ(arms, 1u);
}

TEST_F(MfrMagic, RingFillsAfter4095NumbersAndThenRepeatsTheLast)
{
	(void)mfr_bl_get_mn();
	uint32_t last = 0;
	for (uint32_t i = 1; i < MFR_MN_ENTRIES; i++) {
		last = mfr_bl_gen_new_mn();
		ASSERT_EQ(last & 0xFFF, i);
	}
	EXPECT_EQ(mn_last_idx, 4095u);
	EXPECT_EQ(mfr_bl_gen_new_mn(), last);
	EXPECT_EQ(mfr_bl_gen_new_mn(), last);
	EXPECT_EQ(mn_last_idx, 4095u);
	// Aged, the ring takes numbers again.
	sec += MFR_MN_AGE;
	mfr_bl_mn_aging_handler();
	EXPECT_EQ(mn_first_idx, 4095u);
	EXPECT_EQ(mfr_bl_gen_new_mn() & 0xFFF, 0u);
}

TEST_F(MfrMagic, ALiveNumberCollidesAndAnAgedOneDoesNot)
{
	const uint32_t a = mfr_bl_get_mn();
	sec += 3;
	const uint32_t b = mfr_bl_gen_new_mn();
	EXPECT_EQ(mfrlip_check_same_magic(b + 4096), 0);	// same index, other value
	EXPECT_EQ(mfrlip_check_same_magic(b), 1);
	ASSERT_EQ(changed.size(), 1u);
	EXPECT_EQ(changed[0], mfr_bl_get_mn());
	EXPECT_EQ(changed[0] & 0xFFF, 2u);
	// At 6 seconds the first is aged out; the younger ones stay.
	sec += 3;
	mfr_bl_mn_aging_handler();
	EXPECT_EQ(mn_first_idx, 1u);
	EXPECT_EQ(mfrlip_check_same_magic(a), 0);
	EXPECT_EQ(mfrlip_check_same_magic(b), 1);
	EXPECT_EQ(arms, 2u);	// the aging run keeps repeating
	// The current entry is never aged.
	sec += 100;
	mfr_bl_mn_aging_handler();
	EXPECT_EQ(mn_first_idx, mn_last_idx);
	EXPECT_TRUE(mn_table[mn_last_idx].in_use);
}

TEST_F(MfrMagic, StandbyTakesTheMastersNumber)
{
	standby = true;
	replica_valid = true;
	replica_idx = 77;
	replica_magic = 0xABC0004D;
	EXPECT_EQ(mfr_bl_get_mn(), 0xABC0004Du);
	EXPECT_EQ(mn_last_idx, 77u);
	EXPECT_EQ(mfrlip_check_same_magic(0xABC0004D), 1);
	replica_valid = false;
	EXPECT_EQ(mfr_bl_get_mn(), 0u);
	EXPECT_EQ(mn_last_idx, 0u);
}

// The kernel's own hooks: numbers from the wall clock and the aging on a
// six-second callout, armed at the first use and again by every run.
TEST(MfrMagicKernel, AgingRunsOnItsCallout)
{
	const mfr_mn_hooks saved = mfr_mn;
	mfr_bl_mn_reset();
	// The kernel's hooks, keeping the engines' out of the test.
	mfr_mn_hooks kernel_hooks = saved;
	kernel_hooks.changed = [](uint32_t) {};
	mfr_mn = kernel_hooks;
	mn_handle = {};
	(void)mfr_bl_get_mn();
	ASSERT_NE(mn_handle.record, nullptr) << "initialisation arms the aging";
	callout *first = mn_handle.record;
	void (*fn)(void *) = first->c_func;
	ASSERT_NE(fn, nullptr);
	mfr_bl_mn_aging_handler();
	ASSERT_NE(mn_handle.record, nullptr) << "each run arms the next";
	if (mn_handle.record != first)
		EXPECT_NE(first->c_func, fn) << "the waiting one was stopped";
	untimeout(fn, nullptr, mn_handle);
	mfr_bl_mn_reset();
	mfr_mn = saved;
}

} // namespace
