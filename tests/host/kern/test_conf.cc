// Character-device records: minor and unit numbers, switch preparation,
// naming limits and duplicates, clones, and destruction while referenced.

#include <gtest/gtest.h>
#include <string>

#include "../sched/sched_fixture.h"
#include "fs/devfs/devfs.h"
#include "sys/bio.h"
#include "sys/conf.h"
#include "sys/systm.h"

using namespace kernel;

namespace {

// Makes, names, references and destroys character devices, and checks both the records and the
// switch they share. The fixture gives each test a fresh cdevsw whose open entry counts its calls
// in opened. make_dev changes that switch, filling empty entries and setting D_INIT, and
// destroying its last device undoes the preparation. Tests therefore call the driver through the
// entries of sw after make_dev, and destroy their devices before they end.
int opened;
// Counts the call, then yields 0 through the comma operator, as a successful open.
int test_open(cdev *, int, int, thread *) { return ++opened, 0; }

class ConfTest : public SchedTest {
protected:
	void SetUp() override
	{
		SchedTest::SetUp();
		opened = 0;
		sw = {};
		sw.d_version = D_VERSION;
		sw.d_name = "xyz";
		sw.d_open = test_open;
	}
	cdevsw sw;
};

} // namespace

TEST(ConfNumbers, MinorAndUnitConversions)
{
	// The low eight bits of a unit stay in place and the rest move up to bit 16, leaving bits
	// 8..15 for the major number. Minor 0x12340056 is thus unit 0x1234 << 8 | 0x56 = 0x123456.
	struct { u_int minor; int unit; } cases[] = {
		{0, 0}, {0xff, 0xff}, {0x10000, 0x100}, {0xffff00ff, 0xffffff}, {0x12340056, 0x123456},
	};
	for (auto &c : cases) {
		EXPECT_EQ(minor2unit(c.minor), c.unit) << std::hex << c.minor;
		EXPECT_EQ(u_int(unit2minor(c.unit)), c.minor) << std::hex << c.unit;
	}
	EXPECT_EQ(uminor(0x12345678), 0x12340078);
	EXPECT_EQ(umajor(0x12345678), 0x56);
	EXPECT_EQ(minor(nullptr), -1);
	EXPECT_EQ(dev2unit(nullptr), -1);
}

TEST(ConfNumbers, StandardCloneNames)
{
	// The result is 1 when the digits end the name, 2 when text follows them and 0 for no match. A
	// leading zero, a missing number and a unit above 0xffffff (16777215) do not match.
	struct { const char *name; int result; int unit; const char *rest; } cases[] = {
		{"tun0", 1, 0, ""}, {"tun01", 0, -1, nullptr}, {"tun12.3", 2, 12, ".3"},
		{"tap0", 0, -1, nullptr}, {"tun", 0, -1, nullptr}, {"tun16777216", 0, -1, nullptr},
		{"tun16777215", 1, 16777215, ""},
	};
	for (auto &c : cases) {
		std::string name = c.name;
		char *rest = nullptr;
		int unit = -1;
		EXPECT_EQ(dev_stdclone(name.data(), &rest, "tun", &unit), c.result) << c.name;
		if (c.result) {
			EXPECT_EQ(unit, c.unit) << c.name;
			EXPECT_STREQ(rest, c.rest) << c.name;
		}
	}
	EXPECT_EQ(no_poll(nullptr, 0x45 | 0x2, nullptr), 0x45);
	EXPECT_EQ(no_poll(nullptr, 0x200, nullptr), 0x20);
}

TEST_F(ConfTest, MakeDevNamesPreparesAndReturnsTheSameDeviceTwice)
{
	cdev *d = make_dev(&sw, 5, 0, 0, 0600, "xyz%d", 5);
	EXPECT_STREQ(devtoname(d), "xyz5");
	EXPECT_TRUE(sw.d_flags & D_INIT);
	EXPECT_EQ(d->si_flags & SI_NAMED, SI_NAMED);
	EXPECT_EQ(d->si_mode, 0600);
	// The same switch and minor give the existing device; the new name is not used.
	EXPECT_EQ(make_dev(&sw, 5, 0, 0, 0600, "other"), d);
	// Defaults fill the missing entries.
	EXPECT_EQ(sw.d_read(d, nullptr, 0), ENODEV);
	EXPECT_EQ(sw.d_close(d, 0, 0, nullptr), 0);
	EXPECT_EQ(sw.d_open(d, 0, 0, nullptr), 0);
	EXPECT_EQ(opened, 1);
	destroy_dev(d);
	EXPECT_FALSE(sw.d_flags & D_INIT);	// last device gone: switch finished
}

TEST_F(ConfTest, NamedCheapCloneIsNotRenamed)
{
	cdev *d = make_dev(&sw, 1, 0, 0, 0600, "first");
	// With this flag set on a named device, a second make_dev must still return it under its first
	// name.
	d->si_flags |= SI_CHEAPCLONE;
	EXPECT_EQ(make_dev(&sw, 1, 0, 0, 0600, "second"), d);
	EXPECT_STREQ(d->si_name, "first");
	destroy_dev(d);
}

TEST_F(ConfTest, LongNamesAreTruncatedWithAWarning)
{
	std::string name(70, 'n');
	host_console_clear();
	cdev *d = make_dev(&sw, 2, 0, 0, 0600, "%s", name.c_str());
	EXPECT_EQ(std::string(d->si_name), std::string(63, 'n'));
	EXPECT_EQ(std::string(host_console_text()),
	    "WARNING: Device name truncated! (" + std::string(63, 'n') + ")\n");
	destroy_dev(d);
}

TEST_F(ConfTest, UnnamedDevicesAreNamedAfterTheirSwitch)
{
	struct { int minor; const char *name; } cases[] = {{300, "(xyz)/0x12c"}, {5, "(xyz)/5"}};
	for (auto &c : cases) {
		cdev *d = devfs_alloc();
		// The record is allocated before the lock is taken and handed to newdev, which is called
		// with the lock held.
		dev_lock();
		d = newdev(&sw, c.minor, d);
		dev_unlock();
		EXPECT_STREQ(devtoname(d), c.name);
		destroy_dev(d);
	}
}

TEST_F(ConfTest, WrongVersionDisablesTheDriver)
{
	sw.d_version = 0x12345678;
	host_console_clear();
	cdev *d = make_dev(&sw, 0, 0, 0, 0600, "old");
	EXPECT_STREQ(host_console_text(), "WARNING: Device driver \"xyz\" has wrong version "
	    "and is disabled.  Recompile KLD module.\n");
	// The entries now fail with ENXIO without reaching test_open. Strategy returns nothing, so its
	// error travels in the bio.
	EXPECT_EQ(sw.d_open(d, 0, 0, nullptr), ENXIO);
	EXPECT_EQ(opened, 0);
	bio b = {};
	sw.d_strategy(&b);
	EXPECT_EQ(b.bio_error, ENXIO);
	EXPECT_TRUE(b.bio_flags & BIO_ERROR);
	destroy_dev(d);
}

TEST_F(ConfTest, GiantSwitchRunsTheDriverUnderGiant)
{
	// Static, so that the lambda needs no capture and can convert to the function pointer in the
	// switch.
	static bool had_giant;
	sw.d_flags = D_NEEDGIANT;
	sw.d_open = [](cdev *, int, int, thread *) { had_giant = mtx_owned(&Giant); return 7; };
	cdev *d = make_dev(&sw, 0, 0, 0, 0600, "g");
	bool held_before = mtx_owned(&Giant);
	had_giant = false;
	// The 7 shows that the driver's result passes through the wrapper that takes Giant; afterwards
	// Giant is held exactly as it was before the call.
	EXPECT_EQ(sw.d_open(d, 0, 0, nullptr), 7);
	EXPECT_TRUE(had_giant);
	EXPECT_EQ(mtx_owned(&Giant), held_before);
	// Read before destroy_dev, which puts the driver's entries back and clears d_gianttrick.
	auto *own_open = sw.d_gianttrick->d_open;
	destroy_dev(d);
	EXPECT_EQ(sw.d_open, own_open);	// the driver's table is back
	EXPECT_EQ(sw.d_gianttrick, nullptr);
}

TEST_F(ConfTest, RefthreadFailsOnceDestroyedAndReferencedRecordsWait)
{
	cdev *d = make_dev(&sw, 9, 0, 0, 0600, "held");
	EXPECT_EQ(dev_refthread(d), &sw);
	EXPECT_EQ(d->si_threadcount, 1u);
	dev_relthread(d);
	// This reference keeps the record in memory through destroy_dev, so that d can still be
	// examined afterwards. The thread count was given back just before.
	dev_ref(d);
	u_int published = devfs_published;
	destroy_dev(d);
	EXPECT_EQ(devfs_published, published - 1);
	EXPECT_EQ(dev_refthread(d), nullptr);	// the record is still there
	EXPECT_EQ(d->si_devsw, nullptr);
	dev_rel(d);	// last reference: freed now
}

TEST_F(ConfTest, AliasesAndChildrenGoWithTheirParent)
{
	cdev *d = make_dev(&sw, 3, 0, 0, 0600, "parent");
	cdev *a = make_dev_alias(d, "alias%d", 1);
	EXPECT_STREQ(a->si_name, "alias1");
	EXPECT_EQ(a->si_parent, d);
	EXPECT_EQ(d->si_children, a);
	u_int published = devfs_published;
	destroy_dev(d);
	// The alias was published as a device too, so one destroy_dev takes away two. Neither pointer
	// may be used after it.
	EXPECT_EQ(devfs_published, published - 2);
}

TEST_F(ConfTest, CloneCreateFillsTheLowestFreeUnit)
{
	clonedevs *clones = nullptr;
	clone_setup(&clones);
	cdev *d;
	// Leaves a gap at unit 2 for the request without a number further down.
	for (int u : {0, 1, 3}) {
		int unit = u;
		// Returns 1 when a new record was made for the unit and 0 when one already existed.
		EXPECT_EQ(clone_create(&clones, &sw, &unit, &d, 0), 1);
		EXPECT_EQ(dev2unit(d), u);
	}
	int unit = 1;
	cdev *again;
	EXPECT_EQ(clone_create(&clones, &sw, &unit, &again, 0), 0);	// found
	EXPECT_EQ(dev2unit(again), 1);
	// Asks for any unit; the lowest free one is chosen and written back through the pointer.
	unit = -1;
	EXPECT_EQ(clone_create(&clones, &sw, &unit, &d, 0), 1);
	EXPECT_EQ(unit, 2);
	EXPECT_EQ(dev2unit(d), 2);
	int order[4], n = 0;
	for (cdev *c = clones->head; c; c = c->si_clone.le_next)
		order[n++] = dev2unit(c);
	ASSERT_EQ(n, 4);
	// Unit 2 was made last but sits third: the list is kept in unit order.
	EXPECT_EQ(std::vector<int>(order, order + 4), (std::vector<int>{0, 1, 2, 3}));
	// Clones must be named before cleanup, as drivers do.
	for (cdev *c = clones->head; c; c = c->si_clone.le_next)
		c->si_flags |= SI_NAMED;
	clone_cleanup(&clones);
	EXPECT_EQ(clones, nullptr);
	// The switch is finished only with its last device, so this shows that all four clones are
	// gone.
	EXPECT_FALSE(sw.d_flags & D_INIT);
}
