// The Marvell chips against a window model: port addressing, the chip and
// EDMA set-up, the request queue entry, the interrupt causes and the PRD
// entries of the engine.

#include <gtest/gtest.h>

#include <vector>

#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_marvell.h"
#include "dev/ata/ata_sata.h"
#include "win_model.h"

using namespace kernel;
using kernel::test::win_model;

namespace {

// The window has to reach past the highest port block used here: unit 7 starts at 0x38000, inside
// the second host controller's range from 0x30000.
constexpr size_t MV_WINDOW = 0x40000;

// The id has to be in the table. A function that returns a value cannot use gtest's fatal ASSERT
// macros, so the lookup result is dereferenced whatever the expectation finds.
const ata_chipent &mv_row(uint32_t id)
{
	const ata_chipent *e = ata_match_chip_id(id, 0, ata_marvell_ids);
	EXPECT_NE(e, nullptr) << std::hex << id;
	return *e;
}

} // namespace

TEST(AtaMarvell, Table)
{
	// In this table cfg1 holds the number of ports and cfg2 the generation.
	struct c { uint32_t id; int ports, gen, max; const char *text; };
	const c cases[] = {
		{0x504011ab, 4, ATA_MV_GEN1, ATA_SA150, "88SX5040"},
		{0x508111ab, 8, ATA_MV_GEN1, ATA_SA150, "88SX5081"},
		{0x604111ab, 4, ATA_MV_GEN2, ATA_SA300, "88SX6041"},
		{0x608111ab, 8, ATA_MV_GEN2, ATA_SA300, "88SX6081"},
	};
	for (const c &k : cases) {
		const ata_chipent &e = mv_row(k.id);
		EXPECT_EQ(e.cfg1, k.ports) << k.text;
		EXPECT_EQ(e.cfg2, k.gen) << k.text;
		EXPECT_EQ(e.max_dma, k.max) << k.text;
		EXPECT_STREQ(e.text, k.text);
	}
	// Device 0x6042 sits right beside the listed 0x6041, so a match on anything less than the full
	// id would show up here.
	EXPECT_EQ(ata_match_chip_id(0x604211ab, 0, ata_marvell_ids), nullptr);
}

// Four units share a host controller, and a port block lies at host + 0x2000 * (unit % 4 + 1):
// unit 7 gives 0x30000 + 0x8000 = 0x38000. Each unit owns two cause bits from 2 * unit, moved up
// by one from unit 4 on, so unit 4 starts at 9 and unit 7 at 15.
TEST(AtaMarvell, PortAddressing)
{
	struct c { int unit, host, port, cause; };
	const c cases[] = {
		{0, 0x20000, 0x22000, 0}, {1, 0x20000, 0x24000, 2}, {3, 0x20000, 0x28000, 6},
		{4, 0x30000, 0x32000, 9}, {7, 0x30000, 0x38000, 15},
	};
	for (const c &k : cases) {
		EXPECT_EQ(ata_marvell_host(k.unit), k.host) << k.unit;
		EXPECT_EQ(ata_marvell_port(k.unit), k.port) << k.unit;
		EXPECT_EQ(ata_marvell_cause_bit(k.unit), k.cause) << k.unit;
	}
}

TEST(AtaMarvell, ChannelMapPerGeneration)
{
	win_model win(MV_WINDOW);
	ata_chan first{};
	first.unit = 5;
	ata_marvell_map(&first, &win.res, mv_row(0x508011ab));
	// The loop needs ATA_DATA to ATA_COMMAND to be consecutive indexes, as the task file registers
	// lie four bytes apart from port + 0x100.
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
		EXPECT_EQ(first.r_io[i].offset, 0x34000 + 0x100 + 4 * i);
	EXPECT_EQ(first.r_io[ATA_CONTROL].offset, 0x34120);
	EXPECT_EQ(first.r_io[ATA_STATUS].offset, 0x3411c);
	// First-generation serial registers live in the host block, 0x100 per port: unit 5 is the
	// second port of host 0x30000, hence 0x30200. The second generation moves them into the port
	// block itself, at port + 0x300.
	EXPECT_EQ(first.r_io[ATA_SSTATUS].offset, 0x30200);
	EXPECT_EQ(first.r_io[ATA_SERROR].offset, 0x30204);
	EXPECT_EQ(first.r_io[ATA_SCONTROL].offset, 0x30208);
	EXPECT_EQ(first.r_io[ATA_SACTIVE].res, nullptr);
	EXPECT_EQ(first.flags & (ATA_NO_SLAVE | ATA_USE_16BIT), ATA_NO_SLAVE | ATA_USE_16BIT);

	ata_chan second{};
	second.unit = 2;
	ata_marvell_map(&second, &win.res, mv_row(0x604111ab));
	EXPECT_EQ(second.r_io[ATA_SSTATUS].offset, 0x26300);
	EXPECT_EQ(second.r_io[ATA_SERROR].offset, 0x26304);
	EXPECT_EQ(second.r_io[ATA_SCONTROL].offset, 0x26308);
	EXPECT_EQ(second.r_io[ATA_SACTIVE].offset, 0x26350);
}

TEST(AtaMarvell, ChipSetup)
{
	win_model four(MV_WINDOW);
	// Both host registers start non-zero, so a cleared one can be told from one that was never
	// written.
	four.set_l(0x20014, 0xf);
	four.set_l(0x30014, 0xf);
	ata_marvell_setup(&four.res, mv_row(0x604111ab));
	EXPECT_EQ(four.l(0x20014), 0u);
	EXPECT_EQ(four.l(0x30014), 0xfu) << "a four-port chip has one host controller";
	EXPECT_EQ(four.l(0x1d58), 0u);
	EXPECT_EQ(four.l(0x1d5c), 0x007fffffu);
	EXPECT_EQ(four.l(0x1d64), 0xff41ffffu);

	win_model eight(MV_WINDOW);
	eight.set_l(0x30014, 0xf);
	ata_marvell_setup(&eight.res, mv_row(0x608111ab));
	EXPECT_EQ(eight.l(0x30014), 0u);
}

TEST(AtaMarvell, EdmaQueues)
{
	win_model win(MV_WINDOW);
	ata_marvell_edma_init(&win.res, 1, 0x00123400);
	int p = 0x24000;
	EXPECT_EQ(win.l(p + ATA_MV_EDMA_CMD), uint32_t(ATA_MV_EDMA_OFF));
	EXPECT_EQ(win.l(p + ATA_MV_EDMA_CFG), 0x2800u);
	EXPECT_EQ(win.l(p + ATA_MV_REQ_IN), 0x00123400u);
	EXPECT_EQ(win.l(p + ATA_MV_REQ_OUT), 0u);
	EXPECT_EQ(win.l(p + ATA_MV_RSP_IN), 0u);
	// Requests and responses share one work area: the response queue begins 0x400 bytes after the
	// request queue, so 0x00123400 gives 0x00123800.
	EXPECT_EQ(win.l(p + ATA_MV_RSP_OUT), 0x00123800u);
}

TEST(AtaMarvell, RequestEntry)
{
	ata_request req{};
	req.flags = ATA_RQ_READ | ATA_RQ_DMA;
	req.u.ata.command = ATA_READ_DMA48;
	req.u.ata.lba = 0x0000a1b2c3d4e5f6ull;
	req.u.ata.count = 0x0180;
	ata_marvell_request e;
	ata_marvell_fill_request(&e, &req, 0x00ab0000);
	EXPECT_EQ(e.prd_addr, 0x00ab0000u);
	EXPECT_EQ(e.prd_addr_hi, 0u);
	EXPECT_EQ(e.control, 0x0f);
	// Each pair is a value followed by its register selector. A 48-bit command writes a register
	// twice, high byte first: count 0x0180 becomes 0x01 then 0x80 for 0x12, and LBA bytes 0xc3
	// then 0xf6 go to 0x13. The closing command pair carries bit 7 in its selector, 0x17 | 0x80 =
	// 0x97.
	const uint8_t want[20] = {0x01, 0x12, 0x80, 0x12, 0xc3, 0x13, 0xf6, 0x13, 0xb2, 0x14,
	    0xe5, 0x14, 0xa1, 0x15, 0xd4, 0x15, 0xe3, 0x16, ATA_READ_DMA48, 0x97};
	EXPECT_EQ(std::vector<uint8_t>(e.reg, e.reg + 20), std::vector<uint8_t>(want, want + 20));

	req.flags = ATA_RQ_WRITE | ATA_RQ_DMA;
	req.u.ata.command = ATA_WRITE_DMA;
	req.u.ata.lba = 0x0fedcba;
	// The entry is reused on purpose: stale bytes from the read, such as 0xe3 in reg[16], must be
	// overwritten. Bit 0 of control now drops, as the request is a write.
	ata_marvell_fill_request(&e, &req, 0);
	EXPECT_EQ(e.control, 0x0e);
	EXPECT_EQ(e.reg[16], 0xe0) << "lba bits 27..24 of a 28-bit address";
	EXPECT_EQ(e.reg[18], ATA_WRITE_DMA);
}

TEST(AtaMarvell, InterruptCauses)
{
	// For a unit whose cause bit is n, bit n reports a port event and bit n + 1 a finished
	// request. Unit 1 has n = 2, so 0xc sets both. The port cause counts only when bit n is set,
	// and when it holds attach (0x10) and detach (0x08) together, detach wins.
	struct c { int unit; uint32_t main_cause, port_cause; int action; bool ours, port; };
	const c cases[] = {
		{0, 0x0, 0x18, 0, false, false},	// nothing for the port
		{0, 0x2, 0x0, 0, true, false},		// done only
		{1, 0x4, 0x10, ATA_C_ATTACH, false, true},
		{1, 0xc, 0x08, ATA_C_DETACH, true, true},
		{4, 0x200, 0x18, ATA_C_DETACH, false, true},	// units 4.. skip bit 8
		{4, 0x400, 0x0, 0, true, false},
		{4, 0x100, 0x0, 0, false, false},	// the coalescing bit is no port's
	};
	for (const c &k : cases) {
		ata_marvell_intr r = ata_marvell_decode(k.main_cause, k.port_cause, k.unit);
		EXPECT_EQ(r.action, k.action) << k.unit << " " << std::hex << k.main_cause;
		EXPECT_EQ(r.ours, k.ours) << k.unit << " " << std::hex << k.main_cause;
		EXPECT_EQ(r.port_cause, k.port) << k.unit << " " << std::hex << k.main_cause;
	}
}

TEST(AtaMarvell, PrdEntries)
{
	ata_marvell_dma_prd prd[128];
	bus_dma_segment_t segs[2] = {{0x10000, 0x1000}, {0x30000, 0x200}};
	ata_dmasetprd_args args = {prd, 0, 0};
	ata_marvell_dmasetprd(&args, segs, 2, 0);
	EXPECT_EQ(args.error, 0);
	EXPECT_EQ(args.nsegs, 2);
	EXPECT_EQ(prd[0].addr, 0x10000u);
	EXPECT_EQ(prd[0].count, 0x1000u);
	EXPECT_EQ(prd[1].count, 0x80000200u) << "the last entry ends the table";
	EXPECT_EQ(prd[1].addr_hi, 0u);

	// One segment more than the 128 entries of prd, which must be refused instead of written past
	// the end.
	std::vector<bus_dma_segment_t> many(129, bus_dma_segment_t{0x1000, 512});
	ata_dmasetprd_args over = {prd, 0, 0};
	ata_marvell_dmasetprd(&over, many.data(), 129, 0);
	EXPECT_EQ(over.error, EFBIG) << "more entries than the table's bytes hold";
	// An error handed to the callback has to come out in args.error, even though the segments
	// themselves are valid.
	ata_dmasetprd_args failed = {prd, 0, 0};
	ata_marvell_dmasetprd(&failed, segs, 2, ENOMEM);
	EXPECT_EQ(failed.error, ENOMEM);
}
