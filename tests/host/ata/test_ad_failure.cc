// A disk whose reads fail: a read through the disk driver against the
// stand-in channel, whose drive answers every command with an uncorrectable
// error, fails its bio and takes the disk out of the boot list once; further
// failures neither take it out again nor queue the request again.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ata_fixture.h"
#include "dev/ata/ata_disk.h"
#include "geom/geom.h"
#include "geom/geom_int.h"
#include "machine/host_console.h"
#include "sys/bio.h"
#include "sys/disk.h"
#include "sys/errno.h"
#include "vlx/vlx_bootmask.h"

namespace kernel {

namespace {

class AdFailureTest : public AtaChannelTest {
protected:
	ata_dev atadev{};
	ad_softc adp{};
	disk dk{};
	device_t d = nullptr;

	void SetUp() override
	{
		AtaChannelTest::SetUp();
		g_nothreads = true;
		g_init();
		fake.drive[0].kind = fake_kind::ata;
		d = child(&atadev, 0);
		atadev.mode = ATA_PIO4;
		atadev.max_iosize = 512;
		adp.total_secs = 1 << 20;
		// Disk numbers of their own: a disk leaves the list once per boot.
		adp.disk_number = 7;
		device_set_ivars(d, &adp);
		dk.d_drv1 = d;
		ch.state = ATA_IDLE;
	}

	void TearDown() override
	{
		device_set_ivars(d, nullptr);
		(void)device_delete_child(chdev, d);
		AtaChannelTest::TearDown();
	}

	// Reads one sector: the command goes out, the drive's interrupt is
	// taken, and the completion runs from the storage graph's up queue.
	void read_sector(bio &bp, std::vector<uint8_t> &buf)
	{
		bp.bio_cmd = BIO_READ;
		bp.bio_disk = &dk;
		bp.bio_bcount = 512;
		bp.bio_pblkno = 8;
		bp.bio_data = reinterpret_cast<caddr_t>(buf.data());
		ad_strategy(&bp);
		ASSERT_NE(ch.running, nullptr) << "the read was started";
		EXPECT_EQ(ata_interrupt_poll(&ch), 1);
		while (g_io_schedule_up_one())
			;
	}
};

} // namespace

TEST_F(AdFailureTest, AFailedReadTakesTheDiskOutOfTheBootListOnce)
{
	vlx_set_bootdevs(0);
	hard_disk_only_config = 0;
	ASSERT_TRUE(vlhost_is_in_bootmask(6));
	ASSERT_TRUE(vlhost_is_in_bootmask(7));
	int before = vlhost_bootmask_get().removals;
	// Ready and seek complete, with the error bit and "uncorrectable".
	fake.drive[0].status = ATA_S_READY | ATA_S_DSC | ATA_S_ERROR;
	fake.drive[0].error = ATA_E_UNCORRECTABLE;
	host_console_clear();

	std::vector<uint8_t> buf(512, 0xee);
	for (int i = 0; i < 3; i++) {
		bio bp{};
		size_t commands = 0;
		fake.writes.clear();
		read_sector(bp, buf);
		for (const auto &w : fake.writes)
			if (w.first == fake_channel::CMD + ATA_COMMAND)
				commands++;
		EXPECT_EQ(commands, 1u) << "an error status is not retried";
		EXPECT_TRUE(bp.bio_flags & BIO_DONE);
		EXPECT_TRUE(bp.bio_flags & BIO_ERROR);
		EXPECT_EQ(bp.bio_error, EIO);
		EXPECT_EQ(bp.bio_resid, 512);
		EXPECT_EQ(ch.running, nullptr);
		EXPECT_TRUE(ch.queue.empty()) << "nothing queued again";
		EXPECT_EQ(ch.state, ATA_IDLE);
	}

	vlhost_bootmask_state s = vlhost_bootmask_get();
	EXPECT_EQ(s.removals, before + 1) << "taken out once";
	EXPECT_EQ(s.mask & 0xc0u, 0x40u) << "disk 6 stays, disk 7 left";
	EXPECT_FALSE(vlhost_is_in_bootmask(7));
	EXPECT_TRUE(vlhost_is_in_bootmask(6));
	std::string text = host_console_text();
	size_t at = text.find("ad7 removed from the boot list");
	ASSERT_NE(at, std::string::npos) << text;
	EXPECT_EQ(text.find("ad7 removed from the boot list", at + 1), std::string::npos)
	    << "said once: " << text;
	EXPECT_NE(text.find("FAILURE - READ status="), std::string::npos) << text;
	vlx_set_bootdevs(0);
}

TEST_F(AdFailureTest, AGoodReadLeavesTheBootListAlone)
{
	vlx_set_bootdevs(0);
	hard_disk_only_config = 0;
	adp.disk_number = 8;
	int before = vlhost_bootmask_get().removals;
	fake.drive[0].status = ATA_S_READY | ATA_S_DSC | ATA_S_DRQ;
	fake.drive[0].error = 0;
	for (int i = 0; i < 512; i++)
		fake.drive[0].data.push_back(uint8_t(i * 7));
	std::vector<uint8_t> buf(512, 0);
	bio bp{};
	read_sector(bp, buf);
	// The stand-in keeps DRQ up; the data phase ends on the byte count.
	while (ch.running != nullptr && ata_interrupt_poll(&ch) == 0)
		;
	while (g_io_schedule_up_one())
		;
	EXPECT_TRUE(bp.bio_flags & BIO_DONE);
	EXPECT_FALSE(bp.bio_flags & BIO_ERROR);
	EXPECT_EQ(bp.bio_resid, 0);
	for (int i = 0; i < 512; i++)
		ASSERT_EQ(buf[i], uint8_t(i * 7)) << i;
	EXPECT_EQ(vlhost_bootmask_get().removals, before);
	EXPECT_EQ(vlhost_bootmask_get().removed & 0x100u, 0u);
	EXPECT_EQ(vlhost_bootmask_get().mask, 0u) << "every disk";
}

} // namespace kernel
