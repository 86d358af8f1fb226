// What identify data says: modes, the 48-bit command forms, the identify
// strings, the starting mode, and the texts of modes and commands.

#include <gtest/gtest.h>

#include <cstring>

#include "dev/ata/ata_all.h"

namespace kernel {

namespace {

// Words that are not listed stay zero, which the modes code must read as "not reported". If an
// index is given twice, the later value wins.
ata_ident
ident_with(std::initializer_list<std::pair<int, uint16_t>> words)
{
	ata_ident id{};
	for (auto [w, v] : words)
		id.word[w] = v;
	return id;
}

// Stores text into the model field in the device's byte order.
void
set_model(ata_ident *id, const char *text)
{
	// The text must fit in ATA_ID_MODEL_LEN bytes. Blanks fill the rest and no terminator is
	// stored, and then the two bytes of each word trade places, so "QEMU" is held as "EQUM".
	auto *p = reinterpret_cast<char *>(id) + ATA_ID_MODEL_OFF;
	memset(p, ' ', ATA_ID_MODEL_LEN);
	memcpy(p, text, strlen(text));
	for (int i = 0; i < ATA_ID_MODEL_LEN; i += 2)
		std::swap(p[i], p[i + 1]);
}

} // namespace

// The index runs on through the three families: PIO0 to PIO4 take 0 to 4, WDMA0 to WDMA2 take 5 to
// 7, and UDMA0 to UDMA6 take 8 to 14.
TEST(AtaModes, TextsAndIndexes)
{
	struct row { int mode; const char *text; int idx; };
	const row rows[] = {
		{ATA_PIO0, "PIO0", 0}, {ATA_PIO4, "PIO4", 4}, {ATA_WDMA0, "WDMA0", 5},
		{ATA_WDMA2, "WDMA2", 7}, {ATA_UDMA0, "UDMA16", 8}, {ATA_UDMA2, "UDMA33", 10},
		{ATA_UDMA5, "UDMA100", 13}, {ATA_UDMA6, "UDMA133", 14},
	};
	for (const row &r : rows) {
		EXPECT_STREQ(ata_mode2str(r.mode), r.text);
		EXPECT_EQ(ata_mode2idx(r.mode), r.idx) << r.text;
	}
	EXPECT_STREQ(ata_mode2str(ATA_SA150), "SATA150");
	EXPECT_STREQ(ata_mode2str(ATA_SA300), "SATA300");
	EXPECT_STREQ(ata_mode2str(ATA_USB2), "USB2");
	// The value -1 is also what ata_wmode and ata_umode return when a device reports no such mode.
	EXPECT_STREQ(ata_mode2str(-1), "UNSUPPORTED");
	EXPECT_STREQ(ata_mode2str(0x30), "BIOSDMA");
	EXPECT_STREQ(ata_mode2str(0x05), "BIOSPIO");
}

// The highest set bit picks the mode: 0x003f in word 88 has bit 5 on top and gives UDMA5. PIO
// comes from word 64 if bit 1 of word 53 vouches for it, else from the high byte of word 51, where
// 0x0200 means PIO2. With neither, it is inferred from the multiword DMA bits, so WDMA2 implies
// PIO4 and WDMA0 implies PIO2. A device that reports nothing still gets PIO0, while the two DMA
// lookups answer -1.
TEST(AtaModes, BestModesFromIdentify)
{
	struct row {
		ata_ident id;
		int pmode, wmode, umode;
	};
	const row rows[] = {
		{ident_with({}), ATA_PIO0, -1, -1},
		{ident_with({{51, 0x0200}}), ATA_PIO2, -1, -1},
		{ident_with({{51, 0x0100}}), ATA_PIO1, -1, -1},
		{ident_with({{53, 0x0002}, {64, 0x0002}}), ATA_PIO4, -1, -1},
		{ident_with({{53, 0x0002}, {64, 0x0001}}), ATA_PIO3, -1, -1},
		{ident_with({{63, 0x0007}}), ATA_PIO4, ATA_WDMA2, -1},
		{ident_with({{63, 0x0001}}), ATA_PIO2, ATA_WDMA0, -1},
		// Word 88 counts only when word 53 says it is valid.
		{ident_with({{88, 0x003f}}), ATA_PIO0, -1, -1},
		{ident_with({{53, 0x0004}, {88, 0x003f}}), ATA_PIO0, -1, ATA_UDMA5},
		{ident_with({{53, 0x0004}, {88, 0x0001}}), ATA_PIO0, -1, ATA_UDMA0},
		// All ones: the highest of everything, never beyond the tables.
		{ident_with({{53, 0xffff}, {63, 0xffff}, {64, 0xffff}, {88, 0xffff}}), ATA_PIO4,
		    ATA_WDMA2, ATA_UDMA6},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		EXPECT_EQ(ata_pmode(&rows[i].id), rows[i].pmode) << i;
		EXPECT_EQ(ata_wmode(&rows[i].id), rows[i].wmode) << i;
		EXPECT_EQ(ata_umode(&rows[i].id), rows[i].umode) << i;
	}
}

TEST(AtaModes, LimitMode)
{
	// This device offers PIO4, WDMA2 and UDMA5; the next one has PIO3 and no DMA at all.
	ata_ident full = ident_with({{53, 0x0006}, {63, 0x0007}, {64, 0x0003}, {88, 0x003f}});
	ata_ident piox = ident_with({{53, 0x0002}, {64, 0x0001}});
	struct row { const ata_ident *id; int mode, max, want; };
	// The result is the lowest of the requested mode, the device's best and the cap, where a cap
	// of 0 means none. A request for DMA from a device without it falls back to the best PIO mode,
	// so piox yields PIO3 although the cap is UDMA2. A specific request is not raised: WDMA2 stays
	// WDMA2 on a UDMA5 device.
	const row rows[] = {
		{&full, ATA_DMA_MAX, ATA_UDMA2, ATA_UDMA2},
		{&full, ATA_DMA_MAX, 0, ATA_UDMA5},
		{&full, ATA_WDMA2, 0, ATA_WDMA2},
		{&full, ATA_PIO_MAX, 0, ATA_PIO4},
		{&piox, ATA_DMA_MAX, ATA_UDMA2, ATA_PIO3},
		{&piox, ATA_PIO1, 0, ATA_PIO1},
	};
	for (const row &r : rows)
		EXPECT_EQ(ata_limit_mode_ident(r.id, r.mode, r.max), r.want)
		    << std::hex << r.mode << " " << r.max;
}

TEST(AtaModes, CommandsBecome48BitPastTheLimit)
{
	ata_ident lba48 = ident_with({{83, 0x0400}});
	ata_ident lba28 = ident_with({});
	// Here is48 is the expected return value, want the command left in the request, and dma
	// whether ATA_RQ_DMA survives the call.
	struct row {
		const ata_ident *id;
		int chflags;
		uint8_t cmd;
		uint64_t lba;
		uint16_t count;
		uint32_t transfersize;
		bool is48;
		uint8_t want;
		bool dma;
	};
	// Either a start at 0x0fffffff or a count above 256 brings the 48-bit form, provided the
	// device reports it in word 83 and the command has one; SETFEATURES has none and stays as it
	// is. Under ATA_NO_48BIT_DMA a DMA command turns into PIO and loses its flag. Transfers of 512
	// bytes then use READ48 and larger ones READ_MUL48, but a queued write becomes the plain
	// WRITE48 even at 8192.
	const row rows[] = {
		{&lba48, 0, ATA_READ_DMA, 0x0ffffffe, 256, 512, false, ATA_READ_DMA, true},
		{&lba48, 0, ATA_READ_DMA, 0x0fffffff, 1, 512, true, ATA_READ_DMA48, true},
		{&lba48, 0, ATA_WRITE_DMA, 0, 257, 512, true, ATA_WRITE_DMA48, true},
		{&lba48, 0, ATA_READ, 0x10000000, 1, 512, true, ATA_READ48, true},
		{&lba48, 0, ATA_WRITE_MUL, 0x10000000, 16, 8192, true, ATA_WRITE_MUL48, true},
		{&lba48, 0, ATA_FLUSHCACHE, 0x10000000, 0, 0, true, ATA_FLUSHCACHE48, true},
		{&lba48, 0, ATA_SETFEATURES, 0x10000000, 0, 0, false, ATA_SETFEATURES, true},
		{&lba28, 0, ATA_READ_DMA, 0x10000000, 1, 512, false, ATA_READ_DMA, true},
		{&lba48, ATA_NO_48BIT_DMA, ATA_READ_DMA, 0x10000000, 1, 512, true, ATA_READ48, false},
		{&lba48, ATA_NO_48BIT_DMA, ATA_READ_DMA, 0x10000000, 16, 8192, true, ATA_READ_MUL48,
		    false},
		{&lba48, ATA_NO_48BIT_DMA, ATA_WRITE_DMA, 0x10000000, 16, 8192, true,
		    ATA_WRITE_MUL48, false},
		{&lba48, ATA_NO_48BIT_DMA, ATA_WRITE_DMA_QUEUED, 0x10000000, 16, 8192, true,
		    ATA_WRITE48, false},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		const row &r = rows[i];
		// The call rewrites the command and flags in place, so each row needs a fresh request.
		ata_request req{};
		req.u.ata.command = r.cmd;
		req.u.ata.lba = r.lba;
		req.u.ata.count = r.count;
		req.transfersize = r.transfersize;
		req.flags = ATA_RQ_DMA;
		EXPECT_EQ(ata_48bit_command(r.id, r.chflags, &req), r.is48) << i;
		EXPECT_EQ(req.u.ata.command, r.want) << i;
		EXPECT_EQ((req.flags & ATA_RQ_DMA) != 0, r.dma) << i;
	}
}

TEST(AtaModes, IdentifyStringsAreSwappedTrimmedAndPacked)
{
	ata_ident id{};
	// One string covers each clean-up step: leading blanks go, the run of four shrinks to one, and
	// the underscores count as blanks and are trimmed off the end.
	set_model(&id, "  QEMU    HARDDISK__ ");
	auto *rev = reinterpret_cast<char *>(&id) + ATA_ID_REVISION_OFF;
	memcpy(rev, ".2+5    ", 8);	// "2.5+" in the device's byte order
	ASSERT_TRUE(ata_ident_fixup(&id));
	// Building a std::string from the bare pointer reads up to a terminator, so the fixup must
	// leave one after the shortened model. The revision is given a length instead.
	EXPECT_EQ(std::string(ata_ident_model(&id)), "QEMU HARDDISK");
	EXPECT_EQ(std::string(ata_ident_revision(&id), 4), "2.5+");
}

TEST(AtaModes, ModelsThatAreNotSwapped)
{
	ata_ident id{};
	auto *p = reinterpret_cast<char *>(&id) + ATA_ID_MODEL_OFF;
	memset(p, ' ', ATA_ID_MODEL_LEN);
	// Swapping this model by mistake would turn it into "EN CDC R", so the fixup has to recognise
	// it before it touches the byte order.
	memcpy(p, "NEC CDR", 7);	// already in reading order
	ASSERT_TRUE(ata_ident_fixup(&id));
	EXPECT_EQ(std::string(ata_ident_model(&id)), "NEC CDR");
}

TEST(AtaModes, UnprintableOrUnterminatedModels)
{
	ata_ident bad{};
	auto *p = reinterpret_cast<uint8_t *>(&bad) + ATA_ID_MODEL_OFF;
	// Both bytes of the first word are control characters, so the refusal does not depend on
	// whether the swap happens first.
	p[0] = 0x01;
	p[1] = 0x1f;
	EXPECT_FALSE(ata_ident_fixup(&bad));
	// A model filling all 40 bytes with no terminator stays inside its field.
	ata_ident full{};
	// Equal bytes look the same swapped or not, which leaves only the field limits under test. In
	// identify data the model directly follows the revision, so a terminator written after the
	// eight revision bytes would destroy the first X.
	memset(reinterpret_cast<uint8_t *>(&full) + ATA_ID_MODEL_OFF, 'X', ATA_ID_MODEL_LEN);
	memset(reinterpret_cast<uint8_t *>(&full) + ATA_ID_REVISION_OFF, 'R', ATA_ID_REVISION_LEN);
	ASSERT_TRUE(ata_ident_fixup(&full));
	EXPECT_EQ(std::string(ata_ident_model(&full), ATA_ID_MODEL_LEN), std::string(40, 'X'));
	EXPECT_EQ(std::string(ata_ident_revision(&full), ATA_ID_REVISION_LEN), std::string(8, 'R'));
}

TEST(AtaModes, StartingMode)
{
	struct row { ata_ident id; bool dma; int want; };
	// For a disk, WDMA0 alone is enough to start in DMA. The second argument vetoes DMA whatever
	// the device reports. The last two packet rows differ only in bit 5 of word 0 (0x8580 against
	// 0x85a0), and that DRQ type alone sends the second one to PIO.
	const row rows[] = {
		{ident_with({{53, 0x0004}, {88, 0x0007}}), true, ATA_DMA_MAX},
		{ident_with({{53, 0x0004}, {88, 0x0007}}), false, ATA_PIO_MAX},
		{ident_with({}), true, ATA_PIO_MAX},
		// A compact-flash card follows the disk rule although bit 15 is set.
		{ident_with({{0, 0x848a}, {63, 0x0001}}), true, ATA_DMA_MAX},
		// A packet device needs UDMA33 and a non-interrupting DRQ type.
		{ident_with({{0, 0x8580}, {63, 0x0007}}), true, ATA_PIO_MAX},
		{ident_with({{0, 0x8580}, {53, 0x0004}, {88, 0x0007}}), true, ATA_DMA_MAX},
		{ident_with({{0, 0x85a0}, {53, 0x0004}, {88, 0x0007}}), true, ATA_PIO_MAX},
	};
	for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
		EXPECT_EQ(ata_ident_start_mode(&rows[i].id, rows[i].dma), rows[i].want) << i;
}

TEST(AtaModes, CommandAndSenseTexts)
{
	ata_request req{};
	req.u.ata.command = ATA_READ_DMA48;
	EXPECT_STREQ(ata_cmd2str(&req), "READ_DMA48");
	req.u.ata.command = ATA_SETFEATURES;
	req.u.ata.feature = ATA_SF_SETXFER;
	EXPECT_STREQ(ata_cmd2str(&req), "SETFEATURES SET TRANSFER MODE");
	// A feature without a name is printed as a number, and so is an unknown command code further
	// down.
	req.u.ata.feature = 0x77;
	EXPECT_STREQ(ata_cmd2str(&req), "SETFEATURES 0x77");
	req.u.ata.command = 0x5e;
	EXPECT_STREQ(ata_cmd2str(&req), "unknown CMD (0x5e)");
	ata_request pkt{};
	pkt.flags = ATA_RQ_ATAPI;
	pkt.u.atapi.ccb[0] = ATAPI_REQUEST_SENSE;
	pkt.u.atapi.saved_cmd = ATAPI_READ_BIG;
	EXPECT_STREQ(ata_cmd2str(&pkt), "REQUEST_SENSE");
	pkt.u.atapi.sense[2] = 0x05;	// a sense key: named by the saved command
	EXPECT_STREQ(ata_cmd2str(&pkt), "READ_BIG");
	EXPECT_STREQ(ata_skey2str(6), "UNIT ATTENTION");
	// Sense keys have four bits, so 15 is the last one with a table text and 16 lies outside it.
	EXPECT_STREQ(ata_skey2str(15), "RESERVED");
	EXPECT_STREQ(ata_skey2str(16), "UNKNOWN");
	char buf[96];
	// The value is printed in hex, then the names from the top bit down: 0x51 has bits 6, 4 and 0
	// set. With no bit set the angle brackets are left out as well.
	EXPECT_STREQ(ata_bits(buf, sizeof(buf), 0x51, ATA_STATUS_BITS), "51<READY,DSC,ERROR>");
	EXPECT_STREQ(ata_bits(buf, sizeof(buf), 0, ATA_STATUS_BITS), "0");
}

TEST(AtaModes, ElevatorKeysOfPackets)
{
	ata_request r{};
	r.flags = ATA_RQ_ATAPI;
	// The sort key is read big-endian from bytes 2 to 5 of the packet.
	uint8_t big[] = {ATAPI_READ_BIG, 0, 0x12, 0x34, 0x56, 0x78};
	memcpy(r.u.atapi.ccb, big, sizeof(big));
	EXPECT_EQ(ata_get_lba(&r), 0x12345678u);
	uint8_t small[] = {ATAPI_READ, 0, 0x12, 0x34, 0x56};
	// The shorter copy leaves 0x78 in byte 5 from the packet before, so the expected value also
	// proves that this command does not read that byte.
	memcpy(r.u.atapi.ccb, small, sizeof(small));
	EXPECT_EQ(ata_get_lba(&r), 0x123456u);
	// The address bytes are still in place, but an inquiry addresses no sector and must give key
	// 0.
	r.u.atapi.ccb[0] = ATAPI_INQUIRY;
	EXPECT_EQ(ata_get_lba(&r), 0u);
}

} // namespace kernel
