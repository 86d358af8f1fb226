// The framework's break-sequence recogniser and back-end selection.
#include <gtest/gtest.h>
#include <string>

#include "sys/kdb.h"
#include "sys/systm.h"
#include "machine/frame.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

using namespace kernel;

// Two parts of the framework are tested here. The break recogniser gets keys one at a time, with
// its progress kept in the caller's state variable, and the outcome is packed into one number.
// Back-end selection runs against two back ends registered below, whose shared trap handler counts
// its calls, so a test can tell whether a trap reached it.
static int
feed(const std::string &keys)
{
	int state = 0, hits = 0, last = 0;
	for (char c : keys) {
		last = kdb_alt_break(c, &state);
		hits += last;
	}
	return hits * 10 + last;
}

TEST(KdbAltBreak, RecognisesOnlyTheSequenceInARow)
{
	// A second carriage return restarts the sequence instead of spoiling it, whereas a doubled '~'
	// loses it. A key after a completed sequence leaves the count but clears the last result,
	// giving 10.
	struct {
		const char *keys;
		int want;	// tens: completions, ones: the last key completed it
	} cases[] = {
	    {"\r~\x02", 11},
	    {"\rx~\x02", 0},
	    {"~\x02", 0},
	    {"\r~~\x02", 0},
	    {"ab\r~\x02", 11},
	    {"\r~\x02\r~\x02", 21},
	    {"\r\r~\x02", 11},
	    {"\r~\x02x", 10},
	};
	for (auto &c : cases)
		EXPECT_EQ(feed(c.keys), c.want) << c.keys;
}

static int trap_calls;
static int
test_trap(int, int)
{
	trap_calls++;
	return 7;
}
static int test_prio() { return 5; }
// A negative priority marks a back end as unusable, so even selecting it by name fails with
// EINVAL.
static int unusable_prio() { return -1; }
KDB_BACKEND(hosttest, test_prio, nullptr, test_trap);
KDB_BACKEND(hostdead, unusable_prio, nullptr, test_trap);

TEST(Kdb, SelectsTheHighestUsableBackendAndTrapsIntoIt)
{
	host_kernel_init();
	cninit();
	kdb_init();
	ASSERT_NE(kdb_dbbe, nullptr);
	EXPECT_STREQ(kdb_dbbe->dbbe_name, "hosttest");
	EXPECT_EQ(kdb_dbbe_select("hostdead"), EINVAL);
	EXPECT_EQ(kdb_dbbe_select("none"), EINVAL);
	trapframe tf{};
	trap_calls = 0;
	EXPECT_EQ(kdb_trap(3, 0, &tf), 7);
	EXPECT_EQ(trap_calls, 1);
	EXPECT_EQ(kdb_active, 0);
	// Nested: a trap while active is not entered again.
	kdb_active = 1;
	EXPECT_EQ(kdb_trap(3, 0, &tf), 0);
	kdb_active = 0;
	EXPECT_EQ(trap_calls, 1);
	EXPECT_EQ(kdb_dbbe_select("gdb"), 0);	// the stub probes usable (priority 0)
	// Selects the test back end again, since the choice is global and would otherwise stay on the
	// stub.
	EXPECT_EQ(kdb_dbbe_select("hosttest"), 0);
}
