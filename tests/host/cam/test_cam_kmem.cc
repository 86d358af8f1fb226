// Kernel memory across a disk's life: a bus that comes, is scanned, has
// its disk opened and closed, and goes again gives back every block and
// zone item it took, however many times it does so.

#include "../malloc/kmem_census.h"
#include "cam_fixture.h"
#include "geom/geom_disk.h"
#include "sys/disk.h"

using namespace camtest;
using namespace kmemtest;

namespace {

class CamKmem : public CamTest {
protected:
	static void SetUpTestSuite()
	{
		try {
			register_every_malloc_type();
			da_host_boot();
		} catch (const host_panic &p) {
			FAIL() << "panic: " << p.message << "\n" << host_console_text();
		}
	}

	static disk *da0()
	{
		for (g_geom *gp = g_disk_class.geom.first(); gp != nullptr;
		     gp = g_disk_class.geom.next(gp))
			if (std::strcmp(gp->name, "da0") == 0)
				return static_cast<disk *>(gp->softc);
		return nullptr;
	}

	// One bus's life, as the probe's fuzz target lives it.
	void cycle()
	{
		stand_in_sim *s = stand_in_attach(0);
		ASSERT_TRUE(stand_in_scan(s)) << console();
		static bool never;
		wait_for(&never);
		host_run_threads();
		g_run_events();
		disk *dp = da0();
		ASSERT_NE(dp, nullptr) << console();
		mtx_lock(&Giant);
		EXPECT_EQ(dp->d_open(dp), 0);
		(void)dp->d_close(dp);
		mtx_unlock(&Giant);
		stand_in_detach(s);
		g_run_events();
		ASSERT_EQ(da0(), nullptr);
		host_console_clear();
	}
};

TEST_F(CamKmem, AttachAndDetachGiveEverythingBack)
{
	try {
		// The first life makes what lasts: zones, sysctl nodes, names.
		cycle();
		kmem_census start = take_kmem_census();
		for (int i = 0; i < 200 && !HasFatalFailure(); i++)
			cycle();
		EXPECT_EQ(kmem_census_diff(start, take_kmem_census()), "");
	} catch (const host_panic &p) {
		FAIL() << "panic: " << p.message << "\n" << console();
	}
}

} // namespace
