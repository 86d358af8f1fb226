// The da disk's probe of a unit's capacity: what the device reports is
// used only when it names a usable disk (a block size that is a power of
// two, a last block that fits), and 2^32 blocks or more are sized by
// READ CAPACITY(16).

#include "cam_fixture.h"
#include "machine/md_shutdown.h"

using namespace camtest;

namespace {

class CamDa : public CamTest {
protected:
	static void SetUpTestSuite()
	{
		CamTest::SetUpTestSuite();
		static bool registered;
		if (!registered) {
			registered = true;
			periphdriver_register(&dadriver);
			dadriver.init();
		}
	}
};

TEST_F(CamDa, CapacityChecked)
{
	struct {
		uint32_t block_size;
		bool capacity16;
		const char *line;
	} cases[] = {
		{512, false, "da0: 1MB (2048 512 byte sectors: 64H 32S/T 1C)"},
		{4096, false, "da0: 8MB (2048 4096 byte sectors: 64H 32S/T 1C)"},
		{512, true, "da0: 2097153MB (4294969344 512 byte sectors: 255H 63S/T 267349C)"},
		{0, false, "Attempt to query device size failed: unusable capacity (0 byte blocks)"},
		{520, false, "Attempt to query device size failed: unusable capacity (520 byte blocks)"},
	};
	for (const auto &c : cases) try {
		host_console_clear();
		stand_in_sim *s = attach();
		s->disk.block_size = c.block_size;
		s->disk.capacity16 = c.capacity16;
		scan(s);
		// The capacity is read after the unit is announced.
		static bool never;
		wait_for(&never);
		g_run_events();	// the disk's geom and provider
		EXPECT_NE(console().find(c.line), std::string::npos) << console();
		if (c.capacity16)
			EXPECT_NE(std::find(s->disk.commands.begin(), s->disk.commands.end(), 0x9e),
			    s->disk.commands.end());
		detach(s);
		sims_.clear();
		g_run_events();
	} catch (const host_panic &p) {
		FAIL() << "panic: " << p.message << "\n" << console();
	}
}

} // namespace
