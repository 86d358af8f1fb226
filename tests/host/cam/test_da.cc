// The da disk: the probe of a unit's capacity (what the device reports is
// used only when it names a usable disk, a block size that is a power of
// two and a last block that fits; 2^32 blocks or more are sized by READ
// CAPACITY(16)); crash dumps written by polling and the cache flushed at
// their end, at shutdown for open disks, never for a stick whose quirk
// forbids it; the unit's sysctl node with its minimum command size.

#include "cam_fixture.h"
#include "geom/geom_disk.h"
#include "machine/md_shutdown.h"
#include "sys/disk.h"

using namespace camtest;

namespace {

class CamDa : public CamTest {
protected:
	static void SetUpTestSuite()
	{
		try {
			da_host_boot();
		} catch (const host_panic &p) {
			FAIL() << "panic: " << p.message << "\n" << host_console_text();
		}
	}

	// A disk on a new stand-in SIM, probed and announced; `setup` shapes
	// the unit first.
	template <class F>
	stand_in_sim *disk_up(F setup)
	{
		stand_in_sim *s = attach();
		setup(s->disk);
		scan(s);
		settle();
		return s;
	}
	stand_in_sim *disk_up()
	{
		return disk_up([](scsi_disk_model &) {});
	}

	// Lets the probe, the disk's GEOM events and the deferred tasks run.
	static void settle()
	{
		static bool never;
		wait_for(&never);
		g_run_events();
	}

	static disk *da_disk(int unit = 0)
	{
		char name[8];
		std::snprintf(name, sizeof(name), "da%d", unit);
		for (g_geom *gp = g_disk_class.geom.first(); gp != nullptr;
		     gp = g_disk_class.geom.next(gp))
			if (std::strcmp(gp->name, name) == 0)
				return static_cast<disk *>(gp->softc);
		return nullptr;
	}

	void gone(stand_in_sim *s)
	{
		detach(s);
		sims_.clear();
		g_run_events();
	}

	static int sysctl_get(const char *name, int *v)
	{
		size_t len = sizeof(*v);
		return kernel_sysctlbyname(nullptr, name, v, &len, nullptr, 0, nullptr, 0);
	}
	static int sysctl_set(const char *name, int v)
	{
		return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof(v), nullptr, 0);
	}
};

constexpr uint8_t SYNC_CACHE = 0x35, ORDERED = 0x22;

size_t
count(const std::vector<uint8_t> &v, uint8_t what)
{
	return size_t(std::count(v.begin(), v.end(), what));
}

TEST_F(CamDa, CapacityChecked)
{
	struct {
		uint32_t block_size;
		bool capacity16;
		const char *line;
		uint64_t last16 = 0;
	} cases[] = {
		{512, false, "da0: 1MB (2048 512 byte sectors: 64H 32S/T 1C)"},
		{4096, false, "da0: 8MB (2048 4096 byte sectors: 64H 32S/T 1C)"},
		{512, true, "da0: 2097153MB (4294969344 512 byte sectors: 255H 63S/T 267349C)"},
		{0, false, "Attempt to query device size failed: unusable capacity (0 byte blocks)"},
		{520, false, "Attempt to query device size failed: unusable capacity (520 byte blocks)"},
		// More bytes than a disk's size can hold.
		{512, true, "Attempt to query device size failed: unusable capacity (512 byte blocks)",
		    (uint64_t(1) << 63) + 1},
	};
	for (const auto &c : cases) try {
		host_console_clear();
		stand_in_sim *s = attach();
		s->disk.block_size = c.block_size;
		s->disk.capacity16 = c.capacity16;
		s->disk.last16 = c.last16;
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

TEST_F(CamDa, DumpWritesByPollingAndFlushesAtItsEnd)
{
	stand_in_sim *s = disk_up();
	disk *dp = da_disk();
	ASSERT_NE(dp, nullptr) << console();
	ASSERT_NE(dp->d_dump, nullptr);
	static uint8_t piece[4096];
	for (size_t i = 0; i < sizeof(piece); i++)
		piece[i] = uint8_t(i * 7 + 1);
	s->disk.commands.clear();
	s->tags.clear();
	EXPECT_EQ(dp->d_dump(dp, piece, 0, 100 * 512, sizeof(piece)), 0);
	EXPECT_EQ(memcmp(s->disk.medium().data() + 100 * 512, piece, sizeof(piece)), 0);
	ASSERT_EQ(s->disk.commands, std::vector<uint8_t>{0x0a});	// WRITE(6)
	EXPECT_EQ(s->tags, std::vector<uint8_t>{ORDERED});
	// The end of the dump: the cache goes to the medium.
	EXPECT_EQ(dp->d_dump(dp, nullptr, 0, 0, 0), 0);
	EXPECT_EQ(s->disk.commands, (std::vector<uint8_t>{0x0a, SYNC_CACHE}));
	// A piece the disk refuses ends the dump with an I/O error.
	s->disk.errors.push_back({0x0a, 0x02, 0x3, 0x11, 0x00});
	for (int i = 0; i < 2; i++)	// the retry too
		s->disk.errors.push_back({0x0a, 0x02, 0x3, 0x11, 0x00});
	host_console_clear();
	EXPECT_EQ(dp->d_dump(dp, piece, 0, 200 * 512, sizeof(piece)), EIO);
	EXPECT_NE(console().find("Aborting dump due to I/O error."), std::string::npos) << console();
	gone(s);
	EXPECT_EQ(da_disk(), nullptr);
}

TEST_F(CamDa, CacheFlushedAtShutdownForOpenDisksUnlessQuirked)
{
	struct {
		const char *what;
		const char *vendor, *product;
		bool removable, open;
		size_t syncs;
	} cases[] = {
		{"open disk", "QEMU", "QEMU HARDDISK", false, true, 1},
		{"closed disk", "QEMU", "QEMU HARDDISK", false, false, 0},
		{"open stick without the command", "Generic", "USB Flash Disk", true, true, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		stand_in_sim *s = disk_up([&](scsi_disk_model &d) {
			d.vendor = c.vendor;
			d.product = c.product;
			d.removable = c.removable;
		});
		disk *dp = da_disk();
		ASSERT_NE(dp, nullptr) << console();
		if (c.open) {
			mtx_lock(&Giant);
			ASSERT_EQ(dp->d_open(dp), 0) << console();
			mtx_unlock(&Giant);
		}
		s->disk.commands.clear();
		EVENTHANDLER_INVOKE(shutdown_post_sync, 0);
		EXPECT_EQ(count(s->disk.commands, SYNC_CACHE), c.syncs);
		static uint8_t piece[512];
		EXPECT_EQ(dp->d_dump(dp, piece, 0, 0, sizeof(piece)), 0);
		EXPECT_EQ(dp->d_dump(dp, nullptr, 0, 0, 0), 0);
		EXPECT_EQ(count(s->disk.commands, SYNC_CACHE), c.syncs + (c.removable ? 0 : 1))
		    << "after the dump";
		if (c.open) {
			s->disk.commands.clear();
			mtx_lock(&Giant);
			EXPECT_EQ(dp->d_close(dp), 0);
			mtx_unlock(&Giant);
			EXPECT_EQ(count(s->disk.commands, SYNC_CACHE), c.removable ? 0u : 1u)
			    << "at close";
		}
		gone(s);
	}
}

TEST_F(CamDa, UnitSysctlSetsTheCommandSize)
{
	stand_in_sim *s = disk_up();
	disk *dp = da_disk();
	ASSERT_NE(dp, nullptr) << console();
	char name[48];
	std::snprintf(name, sizeof(name), "kern.cam.da.%u.minimum_cmd_size", dp->d_unit);
	int v = 0;
	ASSERT_EQ(sysctl_get(name, &v), 0) << name;
	EXPECT_EQ(v, 6);
	struct {
		int written, reads;
		uint8_t write_opcode;	// of a 4 KiB write at block 100
	} cases[] = {
		{11, 12, 0xaa},
		{7, 10, 0x2a},
		{10, 10, 0x2a},
		{3, 6, 0x0a},
		{12, 12, 0xaa},
		{6, 6, 0x0a},
	};
	static uint8_t piece[4096];
	for (const auto &c : cases) {
		SCOPED_TRACE(c.written);
		ASSERT_EQ(sysctl_set(name, c.written), 0);
		ASSERT_EQ(sysctl_get(name, &v), 0);
		EXPECT_EQ(v, c.reads);
		s->disk.commands.clear();
		EXPECT_EQ(dp->d_dump(dp, piece, 0, 100 * 512, sizeof(piece)), 0);
		EXPECT_EQ(s->disk.commands, std::vector<uint8_t>{c.write_opcode});
	}
	ASSERT_EQ(sysctl_set(name, 13), 0);
	ASSERT_EQ(sysctl_get(name, &v), 0);
	EXPECT_EQ(v, 16);
	gone(s);
	// The node goes with the unit.
	EXPECT_NE(sysctl_get(name, &v), 0);
}

} // namespace
