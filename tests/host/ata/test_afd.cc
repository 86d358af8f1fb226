// The ATAPI removable-disk driver's sensing against a stand-in drive that
// answers the packets: capacity, the flexible-disk page, no medium, a
// drive that stays busy, and the block packets.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "dev/ata/ata_afd.h"
#include "sys/errno.h"

namespace kernel {

namespace {

// A scripted drive whose fields say which packets it answers, and with what. sense() builds
// identify data, hands afd_sense() the two callbacks with this object as their context, and
// returns its result. While that runs, cmd() logs each opcode in seen and wait() counts the
// pauses, so a test can check both the softc and the conversation that filled it. By default
// readiness succeeds at once and each request for a size fails with EIO.
struct standin {
	int busy_answers = 0;	// TEST UNIT READY answers busy this often
	bool capacity = false;
	// The number of the last block, not a count: a medium of n blocks sets n - 1.
	uint32_t last = 0, blocklen = 512;
	bool capacity16 = false;
	uint64_t last16 = 0;
	bool page = false;
	uint8_t medium = 1, heads = 2, sectors = 18;
	uint16_t secsize = 512, cylinders = 80;
	std::vector<uint8_t> seen;	// the packet commands, in order
	int waits = 0;

	static int cmd(void *ctx, const uint8_t *ccb, caddr_t data, int count, int, int)
	{
		auto *s = static_cast<standin *>(ctx);
		s->seen.push_back(ccb[0]);
		auto *d = reinterpret_cast<uint8_t *>(data);
		switch (ccb[0]) {
		case ATAPI_TEST_UNIT_READY:
			if (s->busy_answers > 0) {
				s->busy_answers--;
				return EBUSY;
			}
			return 0;
		case ATAPI_READ_CAPACITY:
			if (!s->capacity || count < 8)
				return EIO;
			// Both fields go out high byte first: 2879 is 0x0b3f and becomes 00 00 0b 3f, and a
			// length of 512 becomes 00 00 02 00.
			for (int i = 0; i < 4; i++) {
				d[i] = uint8_t(s->last >> (24 - 8 * i));
				d[4 + i] = uint8_t(s->blocklen >> (24 - 8 * i));
			}
			return 0;
		case 0x9e:
			if (!s->capacity16 || count < 12)
				return EIO;
			for (int i = 0; i < 8; i++)
				d[i] = uint8_t(s->last16 >> (56 - 8 * i));
			for (int i = 0; i < 4; i++)
				d[8 + i] = uint8_t(s->blocklen >> (24 - 8 * i));
			return 0;
		case ATAPI_MODE_SENSE_BIG:
			if (!s->page || count < 40)
				return EIO;
			memset(d, 0, 40);
			d[2] = s->medium;
			d[8] = 5;
			d[12] = s->heads;
			d[13] = s->sectors;
			d[14] = uint8_t(s->secsize >> 8);
			d[15] = uint8_t(s->secsize);
			d[16] = uint8_t(s->cylinders >> 8);
			d[17] = uint8_t(s->cylinders);
			return 0;
		default:
			return EIO;
		}
	}
	static void wait(void *ctx, int) { static_cast<standin *>(ctx)->waits++; }

	int sense(afd_softc *fdp, const char *model = "LS-120 DRIVE")
	{
		ata_ident id{};
		// The model field is padded with spaces and has no terminating NUL, so a name may be at
		// most ATA_ID_MODEL_LEN bytes long.
		memset(reinterpret_cast<char *>(&id) + ATA_ID_MODEL_OFF, ' ', ATA_ID_MODEL_LEN);
		memcpy(reinterpret_cast<char *>(&id) + ATA_ID_MODEL_OFF, model, strlen(model));
		afd_transport t = {cmd, wait, this};
		return afd_sense(&t, &id, fdp);
	}
};

std::string
size_text(uint64_t size)
{
	char buf[32];
	afd_size_text(size, buf, sizeof(buf));
	return buf;
}

} // namespace

TEST(Afd, ReadCapacitySizesTheMedium)
{
	standin d;
	d.capacity = true;
	// 2879 is the last block, so the medium has 2880 blocks, 1474560 bytes or 1440KB.
	d.last = 2879;
	afd_softc fdp{};
	EXPECT_EQ(d.sense(&fdp), 0);
	EXPECT_EQ(fdp.mediasize, 2880u * 512);
	EXPECT_EQ(fdp.sectorsize, 512u);
	EXPECT_EQ(size_text(fdp.mediasize), "1440KB");
	EXPECT_EQ(size_text(100u << 20), "100MB");
}

TEST(Afd, LargeCapacityAndFlexibleDiskPage)
{
	standin big;
	// Plain READ CAPACITY fails here, so the size can only come from the 0x9e reply with its
	// 64-bit block number.
	big.capacity16 = true;
	big.last16 = (1ull << 33) - 1;
	afd_softc fdp{};
	EXPECT_EQ(big.sense(&fdp), 0);
	EXPECT_EQ(fdp.mediasize, (1ull << 33) * 512);
	// A claimed last block whose size does not fit 64 bits reads as none.
	standin absurd;
	absurd.capacity16 = true;
	absurd.last16 = ~0ull;
	// fdp still holds the previous drive's size, so the zero shows that sensing overwrote it.
	// Sensing itself succeeds.
	EXPECT_EQ(absurd.sense(&fdp), 0);
	EXPECT_EQ(fdp.mediasize, 0u);

	standin floppy;
	floppy.page = true;
	EXPECT_EQ(floppy.sense(&fdp), 0);
	EXPECT_EQ(fdp.mediasize, 80u * 2 * 18 * 512);
	EXPECT_EQ(fdp.heads, 2u);
	EXPECT_EQ(fdp.sectors, 18u);
}

TEST(Afd, NoMediumAndNoAnswers)
{
	standin empty;
	empty.page = true;
	// The page is answered but reports no medium: the drive is still accepted, with a size of
	// zero.
	empty.medium = 0;
	afd_softc fdp{};
	EXPECT_EQ(empty.sense(&fdp), 0);
	EXPECT_EQ(fdp.mediasize, 0u);
	EXPECT_EQ(size_text(fdp.mediasize), "(no media)");
	// This drive says it is ready but gives no size by any command. The mode sense is tried five
	// times before sensing fails.
	standin mute;
	EXPECT_EQ(mute.sense(&fdp), 1);
	int sense_tries = 0;
	for (uint8_t c : mute.seen)
		sense_tries += c == ATAPI_MODE_SENSE_BIG;
	EXPECT_EQ(sense_tries, 5);
}

TEST(Afd, ADriveThatStaysBusyIsNotAttached)
{
	standin busy;
	busy.busy_answers = 1000;
	// A capacity is on offer, yet the 21 logged commands leave no room for asking it after the
	// readiness tests.
	busy.capacity = true;
	afd_softc fdp{};
	EXPECT_EQ(busy.sense(&fdp), 1);
	EXPECT_EQ(busy.seen.size(), 21u) << "21 readiness tests, then no more";
	EXPECT_EQ(busy.waits, 21);
	standin slow;
	// The last count that still passes: 20 busy answers, then the 21st test succeeds and the
	// capacity is read.
	slow.busy_answers = 20;
	slow.capacity = true;
	slow.last = 99;
	EXPECT_EQ(slow.sense(&fdp), 0);
	EXPECT_EQ(fdp.mediasize, 100u * 512);
}

TEST(Afd, ClikDrivesHaveAFixedSize)
{
	// No size reply is enabled, so the 40387584 bytes must follow from the model name alone.
	standin d;
	afd_softc fdp{};
	EXPECT_EQ(d.sense(&fdp, "IOMEGA Clik! 40"), 0);
	EXPECT_EQ(fdp.mediasize, 0x2684400u);
	for (uint8_t c : d.seen)
		EXPECT_EQ(c, ATAPI_TEST_UNIT_READY);
}

TEST(Afd, ProbeAndBlockPackets)
{
	ata_ident id{};
	id.word[ATA_ID_CONFIG] = 0x8080;	// packet, direct access
	EXPECT_TRUE(afd_probe_ident(&id));
	id.word[ATA_ID_CONFIG] = 0x85c0;	// packet, CD-ROM: left alone
	EXPECT_FALSE(afd_probe_ident(&id));
	id.word[ATA_ID_CONFIG] = 0x0040;	// a disk
	EXPECT_FALSE(afd_probe_ident(&id));
	// Left uninitialised on purpose of the comparison: all 16 bytes must match, so the builder has
	// to zero those it does not fill. The block number takes bytes 2 to 5 and the count bytes 7
	// and 8, high byte first.
	uint8_t ccb[16];
	afd_rw_packet(ccb, true, 0x01020304, 0x0506);
	const uint8_t want[16] = {ATAPI_WRITE_BIG, 0, 1, 2, 3, 4, 0, 5, 6};
	EXPECT_EQ(memcmp(ccb, want, 16), 0);
}

} // namespace kernel
