/*
 * Tests adding system calls to the global sysent table and taking them out again. A number of -1
 * asks for the first spare entry and gets the number chosen; a fixed number works only on an entry
 * that is still free. Both tests deregister what they added, because the table outlives them.
 */
#include <gtest/gtest.h>

#include "sys/errno.h"
#include "sys/syscall_register.h"
#include "sys/sysent.h"

namespace kernel {

namespace {

int
sc_test(thread *, void *)
{
	return 0;
}

TEST(SyscallRegister, SpareEntriesAndRefusals)
{
	struct sysent entry = {2, sc_test, 0};
	struct sysent old{};
	int number = -1;
	ASSERT_EQ(syscall_register(&number, &entry, &old), 0);
	EXPECT_EQ(number, 210);	// the first spare entry
	EXPECT_EQ(old.sy_call, lkmnosys);
	EXPECT_EQ(sysent[210].sy_call, sc_test);
	// Taken now: the same number again is refused and nothing changes.
	struct sysent other = {0, sc_test, 0}, old2{};
	EXPECT_EQ(syscall_register(&number, &other, &old2), EEXIST);
	int fixed = 20;	// getpid
	EXPECT_EQ(syscall_register(&fixed, &other, &old2), EEXIST);
	int out[] = {-2, 456};
	for (int n : out)
		EXPECT_EQ(syscall_register(&n, &other, &old2), EINVAL) << n;
	// The copy area holds eight argument words: nine are refused.
	struct sysent wide = {9, sc_test, 0};
	// Entry 220 holds lkmressys: it is reserved, so it is not handed out for -1 and must be asked
	// for by number.
	int reserved = 220;
	EXPECT_EQ(syscall_register(&reserved, &wide, &old2), EINVAL);
	EXPECT_EQ(sysent[220].sy_call, lkmressys);
	struct sysent eight = {8, sc_test, 0};
	ASSERT_EQ(syscall_register(&reserved, &eight, &old2), 0);
	EXPECT_EQ(syscall_deregister(&reserved, &old2), 0);
	EXPECT_EQ(sysent[220].sy_call, lkmressys);
	EXPECT_EQ(syscall_deregister(&number, &old), 0);
	EXPECT_EQ(sysent[210].sy_call, lkmnosys);
	// The entry was registered with 2 argument words, so 1 shows that the whole saved entry is
	// back, not just the handler.
	EXPECT_EQ(sysent[210].sy_narg, 1);
}

TEST(SyscallRegister, NoSpareLeft)
{
	struct sysent entry = {0, sc_test, 0};
	// There are ten spare entries, 210 to 219. Each needs its own saved entry to be restored from.
	struct sysent olds[10];
	int numbers[10];
	for (int i = 0; i < 10; i++) {
		numbers[i] = -1;
		ASSERT_EQ(syscall_register(&numbers[i], &entry, &olds[i]), 0);
	}
	int more = -1;
	struct sysent old{};
	EXPECT_EQ(syscall_register(&more, &entry, &old), ENFILE);
	for (int i = 9; i >= 0; i--)
		(void)syscall_deregister(&numbers[i], &olds[i]);
	EXPECT_EQ(sysent[219].sy_call, lkmnosys);
}

} // namespace

} // namespace kernel
