// Module events: load when a registered module's start-up registration
// runs, shutdown to every module when the system goes down unless it skips
// syncing.

#include <gtest/gtest.h>
#include <vector>

#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/reboot.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

using namespace kernel;

namespace {

std::vector<int> events;

int
record_event(module_t, int what, void *arg)
{
	// Event and module share one number: what * 100 plus the module's own value. A load (0) of
	// module one gives 1, and shutdown (2) gives 201 and 202.
	events.push_back(what * 100 + *static_cast<int *>(arg));
	// Only a load succeeds. Shutdown gets EOPNOTSUPP, and the expected 202 after 201 shows that an
	// error from one module does not stop the next from being told.
	return what == MOD_LOAD ? 0 : EOPNOTSUPP;
}

void
shutdown_reaches_registered_modules()
{
	host_kernel_init();
	if (!eventhandler_lists_initted)
		eventhandler_init(nullptr);
	static int one = 1, two = 2;
	static moduledata_t m1 = {"events_one", record_event, &one};
	static moduledata_t m2 = {"events_two", record_event, &two};
	ASSERT_EQ(module_register(&m1, nullptr), 0);
	ASSERT_EQ(module_register(&m2, nullptr), 0);
	EXPECT_EQ(module_register(&m1, nullptr), EEXIST);

	// Whatever registration recorded is dropped, so the list starts with the load event that
	// module_register_init sends.
	events.clear();
	module_register_init(&m1);
	// The RB_NOSYNC call must add nothing; 201 and 202 may appear just once, from the second call.
	module_shutdown(nullptr, RB_NOSYNC);
	module_shutdown(nullptr, 0);
	std::vector<int> ours;
	for (int e : events)
		if (e % 100 == 1 || e % 100 == 2)
			ours.push_back(e);
	EXPECT_EQ(ours, (std::vector<int>{1, 201, 202}));
	module_release(module_lookupbyname("events_one"));
	module_release(module_lookupbyname("events_two"));
	EXPECT_EQ(module_lookupbyname("events_one"), nullptr);
}

TEST(ModuleEvents, ShutdownReachesRegisteredModulesInOrder)
{
	try {
		// A panic arrives as a C++ exception, caught here so that it fails this test with its
		// message.
		shutdown_reaches_registered_modules();
	} catch (const host_panic &p) {
		FAIL() << p.message;
	}
}

} // namespace
