#pragma once
// A fresh test bus under the root bus for every test, and drivers whose
// probe, attach and detach answers a test sets.

#include <gtest/gtest.h>
#include <string>

#include "sys/bus_private.h"
#include "sys/bus_if.h"
#include "sys/cons.h"
#include "sys/sysctl.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

// A driver class followed by what its methods answer and count. The class
// comes first, so a device's driver pointer leads back here.
struct TestDriver {
	kernel::kobj_class cls;
	int probe_result = 0;
	int attach_result = 0;
	int detach_result = 0;
	const char *desc = nullptr;
	int probes = 0, attaches = 0, detaches = 0, suspends = 0, resumes = 0;
	int suspend_result = 0;
	uint32_t seen_devflags = 0;

	TestDriver(const char *name, int probe, size_t softc = 0);
	static TestDriver *of(kernel::device_t dev)
	{
		return reinterpret_cast<TestDriver *>(kernel::device_get_driver(dev));
	}
};

// Per-child data a test bus keeps: a resource list.
struct TestIvars {
	kernel::resource_list rl;
	uintptr_t value = 0;
};

class BusTest : public ::testing::Test {
protected:
	std::string busname;
	TestDriver *busdrv = nullptr;
	kernel::device_t bus = nullptr;
	kernel::devclass_t busclass = nullptr;

	void SetUp() override;
	void TearDown() override;
	// Adds drv to the test bus's devclass.
	void add(TestDriver &drv);
	// A driver named after the test bus plus suffix, added to the test
	// bus's devclass; it outlives the test so that teardown can detach.
	TestDriver &driver(const std::string &suffix, int probe, size_t softc = 0,
	    bool on_bus = true);
	// A child of the test bus carrying TestIvars.
	kernel::device_t child(const char *name, int unit = -1, int order = 0);
	std::string console() { return kernel::host_console_text(); }
};

// Sets up the root bus once per process.
void bus_world_init();

// Reads a string sysctl by name; returns the error.
int read_sysctl_string(const char *name, std::string &out);
