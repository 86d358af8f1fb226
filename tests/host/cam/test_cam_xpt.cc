// The transport against a stand-in SIM: paths and their comparison, the
// bus scan and probe that find a disk and announce it, a rescan that tells
// a changed unit by the digest of its inquiry data and serial number, a
// peripheral's commands with error recovery (spin-up, unit attention,
// retries), and a bus that goes away under waiting commands.

#include "cam_fixture.h"
#include "sys/errno.h"

using namespace camtest;

namespace {

// A peripheral driver of the tests: attaches to found disks and runs
// commands synchronously through error recovery.
struct tdisk {
	cam_periph *periph = nullptr;
	ccb saved{};
	int lost = 0;
};
std::vector<tdisk *> tdisks;
int tdisk_found;
std::string tdisk_events;	// 'F' device found, 'L' an instance lost, in order

void tdisk_periph_async(void *arg, uint32_t code, xpt_path *path, void *a);

void
set_lost_callback(cam_periph *periph, uint32_t mask)
{
	cam_periph_set_async(periph->path, mask, tdisk_periph_async, periph);
}

void
tdisk_start(cam_periph *periph, ccb *start_ccb)
{
	if (!cam_periph_hand_to_waiter(periph, start_ccb))
		xpt_release_ccb(start_ccb);
}

void
tdisk_done(cam_periph *, ccb *c)
{
	wakeup(&c->ccb_h.cbfcnp);
}

uint32_t
tdisk_register(cam_periph *periph, void *)
{
	auto *t = new tdisk;
	t->periph = periph;
	periph->softc = t;
	tdisks.push_back(t);
	set_lost_callback(periph, AC_LOST_DEVICE);
	return CAM_REQ_CMP;
}

void
tdisk_oninval(cam_periph *periph)
{
	static_cast<tdisk *>(periph->softc)->lost++;
	tdisk_events += 'L';
}

void
tdisk_dtor(cam_periph *periph)
{
	auto *t = static_cast<tdisk *>(periph->softc);
	set_lost_callback(periph, 0);
	std::erase(tdisks, t);
	delete t;
}

void
tdisk_async(void *, uint32_t code, xpt_path *path, void *arg)
{
	if (code != AC_FOUND_DEVICE)
		return;
	tdisk_found++;
	tdisk_events += 'F';
	auto *cgd = static_cast<ccb *>(arg);
	if (sid_type(&cgd->cgd.inq_data) != T_DIRECT)
		return;
	cam_periph_alloc(tdisk_register, tdisk_oninval, tdisk_dtor, tdisk_start, "tdisk",
	    CAM_PERIPH_BIO, path, tdisk_async, AC_FOUND_DEVICE, cgd);
}

void
tdisk_periph_async(void *arg, uint32_t code, xpt_path *path, void *a)
{
	cam_periph_async(static_cast<cam_periph *>(arg), code, path, a);
}

periph_driver tdisk_driver = {[] {}, "tdisk", nullptr, 0};

int
tdisk_error(ccb *c, uint32_t camflags, uint32_t sense_flags)
{
	auto *t = static_cast<tdisk *>(xpt_path_periph(c->ccb_h.path)->softc);
	return cam_periph_error(c, camflags, sense_flags, &t->saved);
}

class CamXpt : public CamTest {
protected:
	static void SetUpTestSuite()
	{
		CamTest::SetUpTestSuite();
		static bool registered;
		if (!registered) {
			registered = true;
			periphdriver_register(&tdisk_driver);
		}
	}
	void SetUp() override
	{
		CamTest::SetUp();
		tdisk_found = 0;
		ASSERT_EQ(cam_periph_set_async(xpt_periph->path, AC_FOUND_DEVICE, tdisk_async, nullptr),
		    uint32_t(CAM_REQ_CMP));
	}
	void TearDown() override
	{
		cam_periph_set_async(xpt_periph->path, 0, tdisk_async, nullptr);
		// Lost devices invalidate their instances through this handler.
		for (tdisk *t : std::vector<tdisk *>(tdisks))
			cam_periph_invalidate(t->periph);
		CamTest::TearDown();
		EXPECT_TRUE(tdisks.empty());
	}

	// A read of `blocks` blocks at `lba` through error recovery.
	int read(tdisk *t, uint32_t lba, uint32_t blocks, uint8_t *buf, uint32_t sense_flags,
	    uint32_t retries = 4)
	{
		ccb *c = cam_periph_getccb(t->periph, CAM_PRIORITY_NORMAL);
		scsi_read_write(&c->csio, retries, tdisk_done, MSG_SIMPLE_Q_TAG, 1, 0, 6, lba, blocks,
		    buf, blocks * 512, sizeof(scsi_sense_data), 60000);
		int error = cam_periph_runccb(c, tdisk_error, 0, sense_flags, nullptr);
		xpt_release_ccb(c);
		return error;
	}

	// Runs `fn` in a kernel thread of its own, as a driver's caller would,
	// and lets everything run until it ends.
	template <class F>
	void in_thread(F fn)
	{
		static F *f;
		static bool finished;
		f = &fn;
		finished = false;
		proc *p;
		ASSERT_EQ(kthread_create([](void *) {
			(*f)();
			finished = true;
			kthread_exit(0);
		}, nullptr, &p, 0, 0, "tcam"), 0);
		ASSERT_TRUE(wait_for(&finished)) << console();
	}
};

TEST_F(CamXpt, ScanFindsTheDiskAndAnnouncesIt)
{
	stand_in_sim *s = attach();
	s->disk.serial = "A1B2";
	scan(s);
	ASSERT_EQ(tdisk_found, 1) << console();
	ASSERT_EQ(tdisks.size(), 1u);
	xpt_path *path = tdisks[0]->periph->path;
	EXPECT_EQ(path->device->flags & CAM_DEV_UNCONFIGURED, 0u);
	EXPECT_EQ(path->device->serial_num_len, 4);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(path->device->serial_num)), "A1B2");
	// Inquiry, serial number page, negotiation's test unit ready.
	std::vector<uint8_t> want = {INQUIRY, INQUIRY, TEST_UNIT_READY};
	EXPECT_EQ(s->disk.commands, want);

	ccb cgd{};
	xpt_setup_ccb(&cgd.ccb_h, path, CAM_PRIORITY_CONTROL);
	cgd.ccb_h.func_code = XPT_GDEV_TYPE;
	xpt_action(&cgd);
	EXPECT_EQ(cgd.ccb_h.status, uint32_t(CAM_REQ_CMP));
	EXPECT_EQ(memcmp(cgd.cgd.inq_data.vendor, "QEMU    ", 8), 0);

	char text[64];
	xpt_path_string(path, text, sizeof(text));
	EXPECT_STREQ(text, "(tdisk0:stand0:0:0:0): ");
}

TEST_F(CamXpt, RescanTellsAChangedUnitByItsDigest)
{
	struct {
		const char *what;
		void (*change)(scsi_disk_model &d);
		const char *events;
	} cases[] = {
		{"unchanged", [](scsi_disk_model &) {}, ""},
		{"another serial number", [](scsi_disk_model &d) { d.serial = "Z9Y8"; }, "LF"},
		{"serial number gone", [](scsi_disk_model &d) { d.serial = ""; }, "LF"},
		{"another product", [](scsi_disk_model &d) { d.product = "OTHER DISK"; }, "LF"},
		{"another revision", [](scsi_disk_model &d) { d.revision = "3.0"; }, "LF"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		stand_in_sim *s = attach();
		s->disk.serial = "A1B2";
		scan(s);
		ASSERT_EQ(tdisk_found, 1) << console();
		tdisk_events.clear();
		c.change(s->disk);
		s->disk.commands.clear();
		scan(s);
		EXPECT_EQ(tdisk_events, c.events) << console();
		// A configured unit 0 is asked first whether it is still there.
		ASSERT_FALSE(s->disk.commands.empty());
		EXPECT_EQ(s->disk.commands[0], TEST_UNIT_READY);
		// Changed or not, one instance serves the unit afterwards, with
		// what the unit now reports.
		ASSERT_EQ(tdisks.size(), 1u) << console();
		xpt_path *path = tdisks[0]->periph->path;
		EXPECT_EQ(memcmp(path->device->inq_data.product, s->disk.product.data(),
			      s->disk.product.size()),
		    0);
		EXPECT_EQ(path->device->serial_num_len, s->disk.serial.size());
		TearDown();
		SetUp();
	}
}

TEST_F(CamXpt, UnitsScannedWhileTheyAnswer)
{
	stand_in_sim *s = attach(3);
	scan(s);
	EXPECT_EQ(tdisk_found, 4) << console();
}

TEST_F(CamXpt, ShortInquiryIsNoDevice)
{
	// 35 bytes cannot hold the standard fields: the unit is not announced.
	stand_in_sim *s = attach();
	s->disk.inquiry_len = 35;
	scan(s);
	EXPECT_EQ(tdisk_found, 0) << console();
	stand_in_sim *ok = attach();
	scan(ok);
	EXPECT_EQ(tdisk_found, 1) << console();
}

TEST_F(CamXpt, PathComparison)
{
	stand_in_sim *s = attach();
	path_id_t bus = cam_sim_path(s->sim);
	xpt_path *wild, *t3, *t4;
	ASSERT_EQ(xpt_create_path(&wild, nullptr, bus, CAM_TARGET_WILDCARD, CAM_LUN_WILDCARD),
	    CAM_REQ_CMP);
	ASSERT_EQ(xpt_create_path(&t3, nullptr, bus, 3, 0), CAM_REQ_CMP);
	ASSERT_EQ(xpt_create_path(&t4, nullptr, bus, 4, 0), CAM_REQ_CMP);
	EXPECT_EQ(xpt_path_comp(wild, t3), 1);
	EXPECT_EQ(xpt_path_comp(t3, wild), 2);
	EXPECT_EQ(xpt_path_comp(t3, t4), -1);
	EXPECT_EQ(xpt_path_comp(t3, t3), 0);
	xpt_path *none;
	EXPECT_EQ(xpt_create_path(&none, nullptr, 77, 0, 0), CAM_PATH_INVALID);
	EXPECT_EQ(none, nullptr);
	xpt_free_path(wild);
	xpt_free_path(t3);
	xpt_free_path(t4);
}

TEST_F(CamXpt, SpinUpIsPolledThenTheReadGoesThrough)
{
	stand_in_sim *s = attach();
	scan(s);
	ASSERT_EQ(tdisks.size(), 1u);
	s->disk.medium()[512] = 0xab;
	s->disk.commands.clear();
	s->disk.not_ready_commands = 3;
	int error = -2;
	uint8_t buf[512];
	in_thread([&] { error = read(tdisks[0], 1, 1, buf, 0); });
	EXPECT_EQ(error, 0) << console();
	EXPECT_EQ(buf[0], 0xab);
	// The read, then polling until the unit is ready, then the read again.
	std::vector<uint8_t> want = {READ_6, TEST_UNIT_READY, TEST_UNIT_READY, TEST_UNIT_READY,
		READ_6};
	EXPECT_EQ(s->disk.commands, want);
}

TEST_F(CamXpt, UnitAttentionFailsUnlessRetried)
{
	stand_in_sim *s = attach();
	scan(s);
	ASSERT_EQ(tdisks.size(), 1u);
	uint8_t buf[512];
	struct {
		uint32_t sense_flags;
		int error;
		size_t commands;
	} cases[] = {{0, ENXIO, 1}, {SF_RETRY_UA, 0, 2}};
	for (const auto &c : cases) {
		s->disk.commands.clear();
		s->disk.errors.push_back({READ_6, 0x02, 0x6, 0x28, 0x00});
		int error = -2;
		in_thread([&] { error = read(tdisks[0], 0, 1, buf, c.sense_flags); });
		EXPECT_EQ(error, c.error) << console();
		EXPECT_EQ(s->disk.commands.size(), c.commands);
	}
	EXPECT_NE(console().find("UNIT ATTENTION"), std::string::npos) << console();
}

TEST_F(CamXpt, MediumErrorsRetryUntilTheCountRunsOut)
{
	stand_in_sim *s = attach();
	scan(s);
	ASSERT_EQ(tdisks.size(), 1u);
	uint8_t buf[512];
	for (int i = 0; i < 5; i++)
		s->disk.errors.push_back({READ_6, 0x02, 0x3, 0x11, 0x00});
	s->disk.commands.clear();
	int error = -2;
	in_thread([&] { error = read(tdisks[0], 0, 1, buf, 0, 2); });
	EXPECT_EQ(error, EIO) << console();
	EXPECT_EQ(s->disk.commands.size(), 3u);
	EXPECT_NE(console().find("Retries Exhausted"), std::string::npos) << console();
	s->disk.errors.clear();
}

TEST_F(CamXpt, ADeviceThatNeverAnswersEndsWhenTheBusGoes)
{
	stand_in_sim *s = attach();
	scan(s);
	ASSERT_EQ(tdisks.size(), 1u);
	tdisk *t = tdisks[0];
	cam_periph_acquire(t->periph);
	s->silent = true;
	// Two reads: one at the SIM, one waiting behind it in the device queue.
	static int results[2];
	static int ended;
	ended = 0;
	for (int i = 0; i < 2; i++) {
		ccb *c = xpt_alloc_ccb();
		xpt_setup_ccb(&c->ccb_h, t->periph->path, CAM_PRIORITY_NORMAL);
		static uint8_t buf[2][512];
		scsi_read_write(&c->csio, 0, [](cam_periph *, ccb *done) {
			results[ended++] = int(done->ccb_h.status & CAM_STATUS_MASK);
		}, MSG_SIMPLE_Q_TAG, 1, 0, 6, 0, 1, buf[i], 512, 32, 60000);
		t->periph->path->device->ccbq.held++;
		xpt_action(c);
	}
	static bool never;
	EXPECT_FALSE(wait_for(&never));
	EXPECT_EQ(ended, 0);
	EXPECT_EQ(s->scsi_commands, 1 + 3);	// the scan's three, and one read at the SIM
	// The bus goes: the waiting read ends with "device not there", the
	// instance is invalidated.
	xpt_bus_deregister(cam_sim_path(s->sim));
	host_run_threads();
	EXPECT_GE(ended, 1);
	EXPECT_EQ(results[0], int(CAM_DEV_NOT_THERE));
	EXPECT_EQ(t->lost, 1);
	cam_periph_release(t->periph);
	cam_sim_free(s->sim, true);
	delete s;
	sims_.clear();
}

} // namespace
