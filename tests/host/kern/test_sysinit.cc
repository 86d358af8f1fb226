// The start-up sequencer over test registration lists.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "sys/kernel.h"
#include "sys/reboot.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "machine/early_alloc.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

std::vector<std::string> ran;

void
record(const void *arg)
{
	ran.push_back(static_cast<const char *>(arg));
}

// Runs mi_startup over list; it ends with the panic of a list that runs
// out, which a real kernel never reaches.
std::string
run(std::vector<struct sysinit *> list)
{
	auto **array = static_cast<struct sysinit **>(
	    kernel::malloc(list.size() * sizeof(void *), M_TEMP, M_WAITOK));
	std::copy(list.begin(), list.end(), array);
	ran.clear();
	sysinit = array;
	sysinit_end = array + list.size();
	std::string msg;
	try {
		mi_startup();
	} catch (const host_panic &p) {
		msg = p.message;
	}
	host_reset_panic();
	// A merge hands the first array back to malloc and runs a new one.
	kernel::free(sysinit, M_TEMP);
	sysinit = sysinit_end = nullptr;
	return msg;
}

struct sysinit
make(uint32_t sub, uint32_t order, const char *name)
{
	return {sub, order, record, name};
}

std::string
joined()
{
	std::string s;
	for (auto &n : ran)
		s += (s.empty() ? "" : " ") + n;
	return s;
}

} // namespace

TEST(Sysinit, RunsInPhaseThenOrder)
{
	auto a = make(0x2000000, 1, "a"), b = make(0x700000, 0xfffffff, "b"),
	     c = make(0x2000000, 0, "c"), d = make(0x1800000, 0x1000000, "d");
	EXPECT_EQ(run({&a, &b, &c, &d}), "Shouldn't get here!");
	EXPECT_EQ(joined(), "b d c a");
	// Every record is marked done.
	for (auto *s : {&a, &b, &c, &d})
		EXPECT_EQ(s->subsystem, uint32_t(SI_SUB_DONE));
}

TEST(Sysinit, KeysCompareUnsigned)
{
	auto hi = make(0xfffffff, 0, "hi"), lo = make(0x700000, 0xfffffff, "lo");
	run({&hi, &lo});
	EXPECT_EQ(joined(), "lo hi");
}

TEST(Sysinit, EqualKeysKeepTheExchangePassOrder)
{
	// Worked by hand over [x1 y x2 z], orders 5 3 5 3:
	//   position 0: y < x1, exchange -> [y x1 x2 z]; z equals y, kept.
	//   position 1: x2 equals x1, kept; z < x1, exchange -> [y z x2 x1].
	// The equal keys x1 and x2 end reversed.
	auto x1 = make(0x900000, 5, "x1"), y = make(0x900000, 3, "y"),
	     x2 = make(0x900000, 5, "x2"), z = make(0x900000, 3, "z");
	run({&x1, &y, &x2, &z});
	EXPECT_EQ(joined(), "y z x2 x1");
}

TEST(Sysinit, PlaceholderAndDoneRecordsAreSkipped)
{
	auto p = make(SI_SUB_DUMMY, SI_ORDER_ANY, "placeholder"),
	     done = make(SI_SUB_DONE, 0, "done"), r = make(0x700000, 0, "r");
	run({&p, &done, &r});
	EXPECT_EQ(joined(), "r");
}

TEST(Sysinit, EmptyListPanics)
{
	EXPECT_EQ(run({}), "Shouldn't get here!");
	EXPECT_TRUE(ran.empty());
}

namespace {

struct sysinit early = make(0x700000, 5, "early");
struct sysinit late = make(0x3000000, 0, "late");
struct sysinit *added[] = {&early, &late};

void
adder(const void *)
{
	ran.push_back("adder");
	sysinit_add(added, added + 2);
}

} // namespace

TEST(Sysinit, MergedRegistrationsRunByPhase)
{
	early = make(0x700000, 5, "early");
	late = make(0x3000000, 0, "late");
	struct sysinit first = make(0x700000, 0, "first");
	struct sysinit add = {0x1000000, 0, adder, nullptr};
	struct sysinit same = make(0x1000000, 1, "same-phase");
	struct sysinit after = make(0x2000000, 0, "after");
	run({&first, &add, &same, &after});
	// "early" belongs to a phase that has passed: it runs at once.
	EXPECT_EQ(joined(), "first adder early same-phase after late");
	EXPECT_EQ(newsysinit, nullptr);
}

TEST(Sysinit, MergeAllocationFailurePanics)
{
	struct sysinit one = make(0x700000, 0, "one");
	struct sysinit *list[] = {&one};
	sysinit = list;
	sysinit_end = list + 1;
	host_malloc_fail_after(0);
	try {
		sysinit_add(list, list + 1);
		ADD_FAILURE() << "sysinit_add must panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "cannot malloc for sysinit");
	}
	host_malloc_fail_after(-1);
	host_reset_panic();
	sysinit = sysinit_end = nullptr;
	EXPECT_EQ(newsysinit, nullptr);
}

TEST(Sysinit, TwoAddsBeforeTheRunTakesOverMergeBoth)
{
	struct sysinit base = make(0x700000, 0, "base");
	struct sysinit a = make(0x800000, 0, "a"), b = make(0x900000, 0, "b");
	struct sysinit *list[] = {&base}, *la[] = {&a}, *lb[] = {&b};
	sysinit = list;
	sysinit_end = list + 1;
	sysinit_add(la, la + 1);
	sysinit_add(lb, lb + 1);
	ASSERT_EQ(newsysinit_end - newsysinit, 3);
	EXPECT_EQ(newsysinit[0], &base);
	EXPECT_EQ(newsysinit[1], &a);
	EXPECT_EQ(newsysinit[2], &b);
	kernel::free(newsysinit, M_TEMP);
	newsysinit = newsysinit_end = nullptr;
	sysinit = sysinit_end = nullptr;
}

TEST(Sysinit, BootVerboseFollowsTheBootFlag)
{
	bootverbose = 0;
	boothowto = 0;
	set_boot_verbose(nullptr);
	EXPECT_EQ(bootverbose, 0);
	boothowto = 0x800;
	set_boot_verbose(nullptr);
	EXPECT_EQ(bootverbose, 1);
	bootverbose = 0;
	boothowto = 0;
}
