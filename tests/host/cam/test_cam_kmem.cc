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

	// One bus's life, as the probe's fuzz target lives it: the unit is
	// the disk model, or answers from the bytes given.
	void cycle(const std::vector<uint8_t> *answers = nullptr)
	{
		static byte_script script;
		const int idle_timers = callout_pending_count();
		stand_in_sim *s = stand_in_attach(0);
		if (answers != nullptr) {
			script = {answers->data(), answers->size()};
			s->script = [](const uint8_t *, uint8_t *data, uint32_t len) {
				return script.answer(data, len);
			};
		}
		ASSERT_TRUE(stand_in_scan(s)) << console();
		settle_after_scan(idle_timers);
		disk *dp = da0();
		ASSERT_TRUE(dp != nullptr || answers != nullptr) << console();
		if (dp != nullptr) {
			mtx_lock(&Giant);
			if (dp->d_open(dp) == 0)
				(void)dp->d_close(dp);
			else
				EXPECT_NE(answers, nullptr) << "the disk model did not open";
			mtx_unlock(&Giant);
		}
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

// A unit whose size cannot be used, asked again while its bus goes away:
// the second probe's inquiry lands after the bus is gone.
TEST_F(CamKmem, ProbeCutShortByTheBusGoingGivesEverythingBack)
{
	const std::vector<uint8_t> answers = {
	    0x00, 0x24, 0x00, 0x00, 0x05, 0x02, 0x00, 0x01, 0x00, 0x00, 0x0f, 0x00, 0x40, 0x02,
	    0x1f, 0xff, 0x0e, 0xff, 0x00, 0x02, 0x23, 0x23, 0xd7, 0xdc, 0xdc, 0xdc, 0xdc, 0xdc,
	    0x6d, 0x61, 0x6c, 0x6c, 0x6f, 0x63, 0x20, 0x73, 0x79, 0x6e, 0x63, 0x61, 0x63, 0x68,
	    0x65, 0x2e, 0xca, 0x2b, 0x00, 0x18, 0x00, 0x80, 0x00, 0x04, 0x41, 0x42, 0x43, 0x44,
	    0x00, 0x00, 0x40, 0x08, 0xff, 0xff, 0x3a, 0xff, 0xff, 0x00, 0x04, 0x02, 0x00, 0x01,
	    0x00, 0x00, 0x00, 0xff, 0x00, 0x24, 0x00, 0x00, 0x05, 0x02, 0x00, 0x01, 0x00, 0x00,
	    0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x45, 0x23,
	};
	const int saved_delay = scsi_delay;
	scsi_delay = 100;	// as the fuzz target that found it settles the bus
	try {
		cycle(&answers);
		kmem_census start = take_kmem_census();
		for (int i = 0; i < 20 && !HasFatalFailure(); i++)
			cycle(&answers);
		EXPECT_EQ(kmem_census_diff(start, take_kmem_census()), "");
	} catch (const host_panic &p) {
		FAIL() << "panic: " << p.message << "\n" << console();
	}
	scsi_delay = saved_delay;
}

} // namespace
