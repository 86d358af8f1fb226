// Attach, detach, delete, busy and softc: failures leave the tree as it
// was, successes move the device through its states.

#include "bus_fixture.h"
#include "machine/early_alloc.h"

using namespace kernel;

namespace {

// The device asks for unit 4 explicitly and must keep it, although the driver, softc and sysctl
// tree are all gone after the failed attach. The 5 in the console message is the EIO returned by
// the driver.
TEST_F(BusTest, AttachFailureUnbindsButKeepsUnit)
{
	TestDriver &d = driver("af", 0, 64);
	d.attach_result = EIO;
	device_t dev = child(d.cls.name, 4);
	EXPECT_EQ(device_probe_and_attach(dev), EIO);
	EXPECT_EQ(device_get_state(dev), DS_NOTPRESENT);
	EXPECT_EQ(device_get_driver(dev), nullptr);
	EXPECT_EQ(device_get_softc(dev), nullptr);
	EXPECT_EQ(device_get_unit(dev), 4);
	EXPECT_EQ(dev->sysctl_tree, nullptr);
	EXPECT_NE(console().find(std::string("device_attach: ") + d.cls.name +
	    "4 attach returned 5\n"), std::string::npos);
	EXPECT_EQ(devctl_queue_length(), 0);	// no "+" for a failed attach
}

// A named device with a description announces itself on the console when it attaches. Marking the
// second one quiet before the attach suppresses the whole line.
TEST_F(BusTest, AttachPrintsBannerUnlessQuiet)
{
	TestDriver &d = driver("ban", 0);
	d.desc = "Test widget";
	device_t dev = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	EXPECT_EQ(console(), std::string(d.cls.name) + "0: <Test widget> on " + busname + "0\n");

	host_console_clear();
	device_t q = child(nullptr);
	device_quiet(q);
	ASSERT_EQ(device_probe_and_attach(q), 0);
	EXPECT_EQ(console(), "");
}

TEST_F(BusTest, DetachStates)
{
	TestDriver &d = driver("ds", 0);
	device_t alive = child(nullptr);
	// Probing without attaching leaves the device at DS_ALIVE. Detaching it then reports success
	// without calling the driver's detach method.
	ASSERT_EQ(device_probe_child(bus, alive), 0);
	EXPECT_EQ(device_detach(alive), 0);	// alive, not attached: nothing
	EXPECT_EQ(device_get_state(alive), DS_ALIVE);
	EXPECT_EQ(d.detaches, 0);

	device_t dev = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	device_busy(dev);
	EXPECT_EQ(device_get_state(dev), DS_BUSY);
	EXPECT_EQ(device_get_state(bus), DS_BUSY);	// the parent is busy too
	EXPECT_EQ(device_detach(dev), EBUSY);
	EXPECT_EQ(device_quiesce(dev), EBUSY);
	// Busy calls nest. The count goes from 1 to 2 here and back to 1 with the next call, so the
	// device stays busy until the second release returns both it and its parent to DS_ATTACHED.
	device_busy(dev);
	device_unbusy(dev);
	EXPECT_EQ(device_get_state(dev), DS_BUSY);
	device_unbusy(dev);
	EXPECT_EQ(device_get_state(dev), DS_ATTACHED);
	EXPECT_EQ(device_get_state(bus), DS_ATTACHED);

	// A driver that refuses to detach keeps its device attached and bound.
	d.detach_result = ENXIO;
	EXPECT_EQ(device_detach(dev), ENXIO);
	EXPECT_EQ(device_get_state(dev), DS_ATTACHED);
	EXPECT_EQ(device_get_driver(dev), &d.cls);

	d.detach_result = 0;
	// Discards the earlier attach output and events, so that exactly one console line and one
	// queued event can be put down to the detach.
	devctl_drain();
	host_console_clear();
	EXPECT_EQ(device_detach(dev), 0);
	EXPECT_EQ(device_get_state(dev), DS_NOTPRESENT);
	EXPECT_EQ(device_get_driver(dev), nullptr);
	EXPECT_EQ(device_get_desc(dev), nullptr);
	// This is unit 1 because the device that was only probed still holds unit 0.
	EXPECT_EQ(console(), std::string(d.cls.name) + "1: detached\n");
	EXPECT_EQ(devctl_queue_length(), 1);
}

TEST_F(BusTest, BusyMisusePanics)
{
	device_t dev = child((busname + "bz").c_str(), 0);
	// A panic reaches the test as a host_panic exception. FAIL() is reached only if the call
	// returns normally, and the panic state is reset before the next one is provoked.
	try {
		device_busy(dev);
		FAIL();
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "device_busy: called for unattached device");
	}
	host_reset_panic();
	try {
		device_unbusy(dev);
		FAIL();
	} catch (const host_panic &p) {
		EXPECT_EQ(std::string(p.message),
		    "device_unbusy: called for non-busy device " + busname + "bz0");
	}
	host_reset_panic();
}

TEST_F(BusTest, DeleteChildIsDepthFirstAndStopsAtError)
{
	TestDriver &inner = driver("in", 0);
	device_t mid = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(mid), 0);	// inner is also a bus
	device_t leaf = device_add_child(mid, nullptr, -1);
	ASSERT_NE(leaf, nullptr);
	ASSERT_EQ(device_probe_and_attach(leaf), ENXIO);	// no drivers on mid's class

	// A grandchild that refuses to detach keeps everything in place.
	TestDriver &stubborn = driver("st", 0, 0, false);
	// Registered with the class of mid, not that of the bus, so it can bind only to children of
	// mid such as leaf.
	ASSERT_EQ(devclass_add_driver(devclass_find(inner.cls.name), &stubborn.cls), 0);
	ASSERT_EQ(device_get_state(leaf), DS_ATTACHED);	// driver_added probed it
	stubborn.detach_result = EBUSY;
	// The leaf is dealt with first. Its refusal ends the deletion before mid is touched, so both
	// keep their places.
	EXPECT_EQ(device_delete_child(bus, mid), EBUSY);
	EXPECT_EQ(device_get_parent(leaf), mid);
	EXPECT_EQ(device_get_state(mid), DS_ATTACHED);

	stubborn.detach_result = 0;
	// Saved so that the check after the deletion can tell that the device list has changed since
	// this point.
	u_int gen = bus_data_generation;
	EXPECT_EQ(device_delete_child(bus, mid), 0);
	EXPECT_TRUE(bus->children.empty());
	EXPECT_TRUE(bus_data_generation_check(gen));
	// Only pointer values are compared, since mid and leaf no longer exist and must not be
	// dereferenced.
	for (device_t d = bus_data_devices.first(); d; d = bus_device_list_t::next(d))
		EXPECT_TRUE(d != mid && d != leaf);
}

TEST_F(BusTest, SoftcOwnership)
{
	TestDriver &d = driver("sc", 0, 32);
	device_t dev = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(dev), 0);
	// The framework allocates this softc from the size given to the driver, and all 32 bytes must
	// start at zero.
	auto *sc = static_cast<unsigned char *>(device_get_softc(dev));
	ASSERT_NE(sc, nullptr);
	for (int i = 0; i < 32; i++)
		EXPECT_EQ(sc[i], 0);

	// An external softc is never allocated or released by the framework.
	static char mine[8];
	device_t ext = child(nullptr);
	// The caller's pointer must come through attach and detach unchanged. Setting it to null
	// afterwards also clears the external flag.
	device_set_softc(ext, mine);
	ASSERT_EQ(device_probe_and_attach(ext), 0);
	EXPECT_EQ(device_get_softc(ext), mine);
	ASSERT_EQ(device_detach(ext), 0);
	EXPECT_EQ(device_get_softc(ext), mine);
	device_set_softc(ext, nullptr);
	EXPECT_FALSE(ext->flags & DF_EXTERNALSOFTC);
	(void)d;
}

TEST_F(BusTest, DriverBindingFailureLeavesNullClass)
{
	TestDriver &d = driver("nb", 0, 16);
	device_t dev = child(nullptr);
	// The first allocation fails, so binding the driver returns ENOMEM. The device must fall back
	// to the null class and not be left half bound.
	host_malloc_fail_after(0);
	EXPECT_EQ(device_set_driver(dev, &d.cls), ENOMEM);
	host_malloc_fail_after(-1);
	EXPECT_EQ(device_get_driver(dev), nullptr);
	EXPECT_EQ(dev->ops->owner_class, &null_class);
}

TEST_F(BusTest, DescriptionCopies)
{
	device_t dev = child(nullptr);
	char text[] = "first";
	device_set_desc_copy(dev, text);
	// Changing the source text shows that the description was copied and does not point at the
	// caller's buffer.
	text[0] = 'X';
	EXPECT_STREQ(device_get_desc(dev), "first");
	EXPECT_TRUE(dev->flags & DF_DESCMALLOCED);
	device_set_desc(dev, "static");
	EXPECT_STREQ(device_get_desc(dev), "static");
	EXPECT_FALSE(dev->flags & DF_DESCMALLOCED);
	host_malloc_fail_after(0);
	// The old description is given up before the new copy succeeds, so a failed allocation leaves
	// none at all and "static" does not come back.
	device_set_desc_copy(dev, "lost");
	host_malloc_fail_after(-1);
	EXPECT_EQ(device_get_desc(dev), nullptr);
}

TEST_F(BusTest, IvarsThroughTheBus)
{
	device_t dev = child(nullptr);
	auto *iv = static_cast<TestIvars *>(device_get_ivars(dev));
	ASSERT_NE(iv, nullptr);
	iv->value = 0x1234;
	uintptr_t v = 0;
	// The test bus knows index 7 and returns the child's value for it, while 8 is unknown and
	// gives ENOENT.
	EXPECT_EQ(BUS_READ_IVAR(bus, dev, 7, &v), 0);
	EXPECT_EQ(v, 0x1234u);
	EXPECT_EQ(BUS_READ_IVAR(bus, dev, 8, &v), ENOENT);
	// A bus without the method answers with the default.
	EXPECT_EQ(BUS_WRITE_IVAR(bus, dev, 7, 1), ENXIO);
}

TEST_F(BusTest, DeleteDriverDetachesItsDevices)
{
	TestDriver &d = driver("dd", 0);
	device_t a = child(nullptr);
	device_t b = child(nullptr);
	ASSERT_EQ(device_probe_and_attach(a), 0);
	ASSERT_EQ(device_probe_and_attach(b), 0);
	// Probed but never attached, to cover a device that holds the driver without having been
	// started by it.
	device_t alive = child(d.cls.name, 5);
	ASSERT_EQ(device_probe_child(bus, alive), 0);

	d.detach_result = EBUSY;
	// One device refusing to detach is enough to keep the driver registered with the class.
	EXPECT_EQ(devclass_delete_driver(busclass, &d.cls), EBUSY);
	EXPECT_EQ(devclass_find_driver(busclass, d.cls.name), &d.cls);

	d.detach_result = 0;
	EXPECT_EQ(devclass_quiesce_driver(busclass, &d.cls), 45);	// quiesce unsupported
	EXPECT_EQ(devclass_delete_driver(busclass, &d.cls), 0);
	EXPECT_EQ(devclass_find_driver(busclass, d.cls.name), nullptr);
	EXPECT_EQ(device_get_driver(a), nullptr);
	EXPECT_EQ(device_get_driver(b), nullptr);
	// A device that had only won its probe can be probed again.
	EXPECT_EQ(device_get_driver(alive), nullptr);
	EXPECT_EQ(device_get_state(alive), DS_NOTPRESENT);
	// The driver is already off the class's list, so a second removal finds nothing.
	EXPECT_EQ(devclass_delete_driver(busclass, &d.cls), ENOENT);
}

TEST_F(BusTest, DriverModuleEvents)
{
	TestDriver &d = driver("mod", 0, 0, false);
	devclass_t stored = nullptr;
	// The last field is where the handler stores the driver's own device class when the module
	// loads.
	driver_module_data dmd = {nullptr, nullptr, busname.c_str(), &d.cls, &stored};
	EXPECT_EQ(driver_module_handler(nullptr, MOD_LOAD, &dmd), 0);
	EXPECT_EQ(stored, devclass_find(d.cls.name));
	EXPECT_EQ(devclass_find_driver(busclass, d.cls.name), &d.cls);
	EXPECT_EQ(driver_module_handler(nullptr, MOD_SHUTDOWN, &dmd), 45);	// not supported
	EXPECT_EQ(driver_module_handler(nullptr, MOD_UNLOAD, &dmd), 0);
	EXPECT_EQ(devclass_find_driver(busclass, d.cls.name), nullptr);
}

TEST_F(BusTest, SuspendUndoesOnFailure)
{
	TestDriver &d1 = driver("s1", 0);
	TestDriver &d2 = driver("s2", 0);
	TestDriver &d3 = driver("s3", 0);
	for (TestDriver *d : {&d1, &d2, &d3})
		ASSERT_EQ(device_probe_and_attach(child(d->cls.name, 0)), 0);
	// Children are suspended in the order they were added. The first is suspended and then resumed
	// when the second fails, the second is not resumed because it never suspended, and the third
	// is never reached.
	d2.suspend_result = EIO;
	EXPECT_EQ(bus_generic_suspend(bus), EIO);
	EXPECT_EQ(d1.suspends, 1);
	EXPECT_EQ(d1.resumes, 1);
	EXPECT_EQ(d2.resumes, 0);
	EXPECT_EQ(d3.suspends, 0);
}

} // namespace
