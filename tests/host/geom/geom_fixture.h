#pragma once
// The storage graph in a test process without its three threads: the test
// runs the event queue and the down and up queues itself, so every step of
// a request or of the graph's life is visible in order.

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "geom/geom.h"
#include "geom/geom_int.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "machine/md_shutdown.h"

namespace kernel {

class GeomTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		try {
			start();
		} catch (const host_panic &p) {
			FAIL() << "panic: " << p.message << "\n" << host_console_text();
		}
	}
	void start()
	{
		host_kernel_init();
		cninit();
		host_console_clear();
		g_nothreads = true;
		g_init();
		g_debugflags = 0;
	}
	void TearDown() override
	{
		run();
		g_topology_lock();
		for (g_class *mp : loaded) {
			EXPECT_TRUE(mp->geom.empty()) << mp->name << " left geoms behind";
			g_classes.remove(mp);
			if (mp->fini != nullptr)
				mp->fini(mp);
		}
		g_topology_unlock();
		loaded.clear();
		g_debugflags = 0;
	}

	void load(g_class *mp)
	{
		g_hh00 hh = {mp, 0, 0};
		g_topology_lock();
		g_load_class(&hh, 0);
		g_topology_unlock();
		ASSERT_EQ(hh.error, 0);
		loaded.push_back(mp);
	}

	// Runs events, requests and completions until nothing is left.
	static void run()
	{
		for (;;) {
			bool work = false;
			g_run_events();
			while (g_io_schedule_down_one())
				work = true;
			while (g_io_schedule_up_one())
				work = true;
			if (!work)
				break;
		}
		g_run_events();
	}

	std::vector<g_class *> loaded;
};

} // namespace kernel
