// A disk whose reads fail: a read through the disk driver against the
// stand-in channel, whose drive answers every command with an uncorrectable
// error, fails its bio and takes the disk out of the board's boot list
// once; further failures neither take it out again nor queue the request
// again.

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
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"

namespace kernel {

namespace {

// A board with the boot-list feature whose mask lives here: the flash
// (disk 0, bit 0x04) and the hard disk (disk 1, bit 0x02).
int board_mask;
re_data
board()
{
	re_data d = re_varne_data;
	d.set_bootdevs = [](int m) { board_mask = m; };
	d.get_bootdevs = [] { return board_mask; };
	return d;
}
const re_data test_board = board();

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
		// The hard disk, at boot position 10.
		adp.disk_number = 1;
		this_re = &test_board;
		board_mask = 0x06;
		vlx_re_bdevstatus = 0;
		hard_disk_only_config = 0;
		device_set_ivars(d, &adp);
		dk.d_drv1 = d;
		ch.state = ATA_IDLE;
	}

	void TearDown() override
	{
		device_set_ivars(d, nullptr);
		(void)device_delete_child(chdev, d);
		this_re = nullptr;
		vlx_re_bdevstatus = 0;
		hard_disk_only_config = 1;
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
	ASSERT_TRUE(vlhost_is_in_bootmask(vlx_disk_boot_code(0)));
	ASSERT_TRUE(vlhost_is_in_bootmask(vlx_disk_boot_code(1)));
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

	EXPECT_EQ(board_mask, 0x04) << "the flash stays, the hard disk left";
	EXPECT_EQ(vlx_re_bdevstatus, 1 << 10) << "taken out once";
	EXPECT_FALSE(vlhost_is_in_bootmask(vlx_disk_boot_code(1)));
	EXPECT_TRUE(vlhost_is_in_bootmask(vlx_disk_boot_code(0)));
	std::string text = host_console_text();
	size_t at = text.find("ad1 removed from the boot list");
	ASSERT_NE(at, std::string::npos) << text;
	EXPECT_EQ(text.find("ad1 removed from the boot list", at + 1), std::string::npos)
	    << "said once: " << text;
	EXPECT_NE(text.find("FAILURE - READ status="), std::string::npos) << text;
}

TEST_F(AdFailureTest, AGoodReadLeavesTheBootListAlone)
{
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
	EXPECT_EQ(vlx_re_bdevstatus, 0);
	EXPECT_EQ(board_mask, 0x06) << "the list is left alone";
}

} // namespace kernel
