/*
 * Checks two per-process records: the counted argument block, whose count starts at one and which
 * is freed by the drop that brings it to zero, and the statistics block, of which a fork clears
 * the usage and timer fields and copies the profile. Frees are compared with an earlier reading of
 * the M_PARGS counter, so those of other tests do not matter.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "proc_fixture.h"

namespace kernel {

MALLOC_DECLARE(M_PARGS);

namespace {

using PargsTest = ProcTest;

TEST_F(PargsTest, SharedUntilTheLastDrop)
{
	pargs *pa = pargs_alloc(10);
	EXPECT_EQ(pa->ar_ref, 1u);
	EXPECT_EQ(pa->ar_length, 10u);
	std::memcpy(pa->ar_args, "init\0-s\0x", 10);	// the whole length is usable
	uint64_t before = frees(M_PARGS);
	pargs_hold(pa);
	pargs_hold(pa);
	EXPECT_EQ(pa->ar_ref, 3u);
	pargs_drop(pa);
	pargs_drop(pa);
	EXPECT_EQ(pa->ar_ref, 1u);
	EXPECT_EQ(frees(M_PARGS), before);
	pargs_drop(pa);
	EXPECT_EQ(frees(M_PARGS), before + 1);
	// Processes without arguments hold and drop nothing.
	pargs_hold(nullptr);
	pargs_drop(nullptr);
	EXPECT_EQ(frees(M_PARGS), before + 1);
}

TEST_F(PargsTest, ForkedStatisticsKeepOnlyTheProfile)
{
	pstats *src = pstats_alloc();
	pstats *dst = pstats_alloc();
	for (pstats *ps : {src, dst}) {
		EXPECT_EQ(ps->p_ru[0], 0u);
		EXPECT_EQ(ps->p_prof.pr_scale, 0u);
	}
	// Without this pattern, zeros from the allocation could pass for fields that pstats_fork()
	// cleared.
	std::memset(dst, 0x5a, sizeof(*dst));
	src->p_prof = {0x1000, 64, 8, 0x8000};
	src->p_ru[3] = 7;
	pstats_fork(src, dst);
	EXPECT_EQ(dst->p_ru[0], 0u);
	EXPECT_EQ(dst->p_ru[17], 0u);
	EXPECT_EQ(dst->p_cru[17], 0u);
	EXPECT_EQ(dst->p_timer[ITIMER_PROF].it_value.tv_usec, 0);
	EXPECT_EQ(dst->p_prof.pr_base, 0x1000u);
	EXPECT_EQ(dst->p_prof.pr_scale, 0x8000u);
	EXPECT_EQ(dst->p_start[0], 0x5a5a5a5au);	// fork sets it
	pstats_free(src);
	pstats_free(dst);
}

} // namespace
} // namespace kernel
