/*
 * Checks the per-processor data of a one-processor host, the callbacks of smp_rendezvous, and the
 * recording and printing of call stacks. The callbacks report through pcpu_calls, and printed
 * stacks are read back from the host console.
 */
#include <gtest/gtest.h>
#include <string>

#include "sched_fixture.h"
#include "sys/stack.h"

namespace kernel {
namespace {

using PcpuTest = SchedTest;

TEST_F(PcpuTest, OneCpu)
{
	EXPECT_EQ(pcpu_find(0), &__pcpu);
	EXPECT_EQ(pcpu_find(1), nullptr);
	EXPECT_EQ(pcpu_find(12), nullptr);
	EXPECT_EQ(mp_ncpus, 1);
	EXPECT_EQ(mp_maxid, 0);
	EXPECT_EQ(all_cpus, 1u);
	EXPECT_EQ(cpuhead, &__pcpu);
	EXPECT_EQ(__pcpu.pc_acpi_id, 0xffffffffu);
}

int pcpu_calls;

TEST_F(PcpuTest, RendezvousCallsWhatIsGivenInOrder)
{
	pcpu_calls = 0;
	// Each callback appends a digit, so 13 means that the first ran before the last and the null
	// middle one was skipped.
	smp_rendezvous([](void *a) { pcpu_calls = pcpu_calls * 10 + 1; EXPECT_EQ(a, &pcpu_calls); },
	    nullptr, [](void *) { pcpu_calls = pcpu_calls * 10 + 3; }, &pcpu_calls);
	EXPECT_EQ(pcpu_calls, 13);
	smp_rendezvous(nullptr, [](void *) { pcpu_calls = 7; }, nullptr, nullptr);
	EXPECT_EQ(pcpu_calls, 7);
}

TEST_F(PcpuTest, StackRecords)
{
	stack *st = stack_create();
	stack_print(st);
	EXPECT_STREQ(host_console_text(), "");
	for (int i = 0; i < STACK_MAX; i++)
		EXPECT_EQ(stack_put(st, 0x1000 + i), 0);
	// A full record refuses another address with -1 and keeps its last entry.
	EXPECT_EQ(stack_put(st, 0x2000), -1);
	EXPECT_EQ(st->depth, STACK_MAX);
	EXPECT_EQ(st->pcs[STACK_MAX - 1], 0x1000u + STACK_MAX - 1);
	stack copy;
	stack_copy(st, &copy);
	stack_zero(st);
	EXPECT_EQ(st->depth, 0);
	// Cut to one entry, so that a single line is printed.
	copy.depth = 1;
	stack_print(&copy);
	EXPECT_STREQ(host_console_text(), "#0 0x1000 at Unknown func+0\n");
	stack_destroy(st);
}

} // namespace
} // namespace kernel
