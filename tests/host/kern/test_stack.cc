// Frame-pointer walks over the host's own call chain.

#include <gtest/gtest.h>

#include "sys/systm.h"

using namespace kernel;

namespace {

vm_offset_t expected_caller;

__attribute__((noinline)) vm_offset_t
callee()
{
	expected_caller = reinterpret_cast<vm_offset_t>(__builtin_return_address(0));
	vm_offset_t got = get_caller();
	__asm__ __volatile__("" ::: "memory");	// keep this frame
	return got;
}

__attribute__((noinline)) int
trace_here(vm_offset_t *array, int count, vm_offset_t *own_return)
{
	*own_return = reinterpret_cast<vm_offset_t>(__builtin_return_address(0));
	int n = get_stack_trace(count, array);
	__asm__ __volatile__("" ::: "memory");
	return n;
}

} // namespace

TEST(StackTrace, CallerIsTheCallersReturnAddress)
{
	EXPECT_EQ(callee(), expected_caller);
}

TEST(StackTrace, WalkStartsWithItsOwnReturnAddress)
{
	vm_offset_t array[8] = {};
	vm_offset_t own = 0;
	int n = trace_here(array, 8, &own);
	ASSERT_GE(n, 1);
	ASSERT_LE(n, 8);
	// The first entry returns into trace_here, the next (when the walk
	// goes on: host stacks may lie below the kernel's floor) into its caller.
	auto start = reinterpret_cast<vm_offset_t>(&trace_here);
	EXPECT_GT(array[0], start);
	EXPECT_LT(array[0], start + 512);
	if (n > 1)
		EXPECT_EQ(array[1], own);
	// Slots past the last entry are left as they were.
	for (int i = n; i < 8; i++)
		EXPECT_EQ(array[i], 0u);
}

TEST(StackTrace, CountBoundsTheWalk)
{
	vm_offset_t array[2] = {0, 0xdead};
	vm_offset_t own = 0;
	EXPECT_EQ(trace_here(array, 1, &own), 1);
	EXPECT_EQ(array[1], 0xdeadu);
}
