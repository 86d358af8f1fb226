// Module events of the modules declared into the image: load at start-up,
// shutdown when the system goes down unless it skips syncing.

#include <gtest/gtest.h>
#include <vector>

#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/reboot.h"
#include "machine/host_sched.h"

using namespace kernel;

namespace {

std::vector<int> events;

int
record_event(module_t, int what, void *arg)
{
	events.push_back(what * 100 + *static_cast<int *>(arg));
	return what == MOD_LOAD ? 0 : EOPNOTSUPP;
}

void
other_init(const void *)
{
}

TEST(ModuleEvents, ShutdownReachesDeclaredModulesInOrder)
{
	host_kernel_init();
	int one = 1, two = 2;
	moduledata_t m1 = {"one", record_event, &one};
	moduledata_t m2 = {"two", record_event, &two};
	struct sysinit s1 = {SI_SUB_DRIVERS, 0, module_register_init, &m1};
	struct sysinit s2 = {SI_SUB_DRIVERS, 1, module_register_init, &m2};
	struct sysinit other = {SI_SUB_DRIVERS, 2, other_init, &m1};
	struct sysinit *list[] = {&s1, &other, &s2};
	struct sysinit **saved = sysinit, **saved_end = sysinit_end;
	sysinit = list;
	sysinit_end = list + 3;

	events.clear();
	module_register_init(&m1);
	module_shutdown(nullptr, 0);
	module_shutdown(nullptr, RB_NOSYNC);
	sysinit = saved;
	sysinit_end = saved_end;
	EXPECT_EQ(events, (std::vector<int>{1, 201, 202}));
}

} // namespace
