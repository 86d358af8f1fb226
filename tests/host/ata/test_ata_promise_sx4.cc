// The Promise SX4 against window models: the DIMM line, which commands it
// carries and how, a staged transfer's layout in the card's memory, the
// host-packet queue, the interrupt word, and the dual-chip cards' shared
// interrupt.

#include <gtest/gtest.h>

#include <vector>

#include "dev/ata/ata_promise.h"
#include "dev/ata/ata_promise_sx4.h"
#include "win_model.h"

using namespace kernel;
using kernel::test::win_model;

namespace {

// Sets the command, LBA and count and leaves the rest of the request zero, so a test that needs a
// feature value fills it in afterwards. Write and SETFEATURES requests are built here too: the
// transfer direction is a separate argument of the staging call.
ata_request read_request(uint8_t command, uint64_t lba, uint16_t count)
{
	ata_request r{};
	r.u.ata.command = command;
	r.u.ata.lba = lba;
	r.u.ata.count = count;
	return r;
}

struct hpkt_fixture {
	ata_promise_hpkt h{};
	// Sized past SX4_REGS because the queue code and started() address the registers by their full
	// offset in the card's window.
	win_model regs{SX4_REGS + 0x1000};
	hpkt_fixture() { mtx_init(&h.lock, "ATA promise HPKT lock", nullptr, MTX_DEF); }
	~hpkt_fixture() { mtx_destroy(&h.lock); }
	// The register keeps the last value stored, so this tells which packet was started most
	// recently, not whether it is still running; the tests read h.busy for that.
	uint32_t started() const { return regs.l(SX4_REGS + 0x100); }
};

} // namespace

TEST(AtaPromiseSx4, RowsAreDrivenNow)
{
	// The id word holds the PCI device id in its upper half and the vendor id in its lower half.
	const ata_chipent *e = ata_match_chip_id(0x6621105a, 0, ata_promise_ids);
	ASSERT_NE(e, nullptr);
	EXPECT_EQ(e->cfg2, ATA_PR_SX4);
	EXPECT_EQ(ata_promise_mio_channels(*e, 0), 4);
	EXPECT_FALSE(ata_promise_mio_sata(*e, 0)) << "its ports take the Promise set-mode";
}

TEST(AtaPromiseSx4, DimmLine)
{
	struct c { uint32_t cfg80, cfg88; int size; uint32_t start; bool ecc; };
	// The top byte of cfg80 is the first bank and the next byte the last, in 16 MB units, both
	// inclusive: 0x0203 gives (3 - 2 + 1) * 16 = 32 MB from 2 << 24. Banks 5..3 would give -16,
	// which must come out as 0, with the start still reported. ECC is bit 16 of cfg88.
	const c cases[] = {
		{0x00070000, 0, 128, 0, false},			// banks 0..7
		{0x02030000, 1u << 16, 32, 0x02000000, true},	// banks 2..3, ECC
		{0x05050000, 0, 16, 0x05000000, false},		// one bank
		{0x05030000, 0, 0, 0x05000000, false},		// end before start: none
	};
	for (const c &k : cases) {
		sx4_dimm d = ata_promise_sx4_dimm(k.cfg80, k.cfg88);
		EXPECT_EQ(d.size_mb, k.size) << std::hex << k.cfg80;
		EXPECT_EQ(d.start, k.start) << std::hex << k.cfg80;
		EXPECT_EQ(d.ecc, k.ecc) << std::hex << k.cfg80;
	}
}

TEST(AtaPromiseSx4, CommandPaths)
{
	struct c { uint8_t command; sx4_path path; };
	// One row or more for each path. Flushes and SETFEATURES move no data and go as bare packets,
	// while the identify commands do return data yet stay on the generic path. Queued DMA,
	// multi-sector and ATAPI packet commands must be refused rather than fall through to one of
	// the other paths.
	const c cases[] = {
		{ATA_READ_DMA, sx4_path::staged}, {ATA_WRITE_DMA48, sx4_path::staged},
		{ATA_ATA_IDENTIFY, sx4_path::generic}, {ATA_ATAPI_IDENTIFY, sx4_path::generic},
		{ATA_SETFEATURES, sx4_path::control_packet}, {ATA_FLUSHCACHE, sx4_path::control_packet},
		{ATA_FLUSHCACHE48, sx4_path::control_packet},
		{ATA_READ_MUL, sx4_path::refused}, {ATA_WRITE_DMA_QUEUED, sx4_path::refused},
		{ATA_PACKET_CMD, sx4_path::refused},
	};
	for (const c &k : cases)
		EXPECT_EQ(ata_promise_sx4_path(k.command), k.path) << std::hex << int(k.command);
}

TEST(AtaPromiseSx4, StagedReadLaysOutItsPackets)
{
	win_model card(4 * SX4_CHAN_AREA);
	// The counts add up to the 0x2800 bytes passed to the staging call. The end flag shares the
	// count word of the last entry, so the comparisons below expect it to be copied along with the
	// count.
	const ata_dma_prdentry prd[3] = {
		{0x00123000, 0x1000}, {0x00456000, 0x1000}, {0x00789000, 0x0800 | ATA_DMA_EOT}};
	ata_request r = read_request(ATA_READ_DMA, 0x0012345, 20);
	ASSERT_TRUE(ata_promise_sx4_stage(&card.res, &r, 2, 0, 0, prd, 0x2800, true));
	// The card's memory is cut into one area of SX4_CHAN_AREA bytes per channel, and the
	// structures below lie at fixed offsets inside it. Channel 2 is used so that a forgotten base
	// would show.
	const uint32_t base = 2 * SX4_CHAN_AREA;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(card.l(int(base + SX4_HOST_PRD) + 8 * i), prd[i].addr) << i;
		EXPECT_EQ(card.l(int(base + SX4_HOST_PRD) + 8 * i + 4), prd[i].count) << i;
	}
	EXPECT_EQ(card.l(int(base + SX4_HOST_PRD) + 24), 0u) << "nothing past the last entry";
	// The disk side and the host side each get a one-entry descriptor, and both name the same
	// staging buffer with the whole length. That is where the two halves of the transfer meet.
	for (uint32_t desc : {SX4_ATA_DESC, SX4_HOST_DESC}) {
		EXPECT_EQ(card.l(int(base + desc)), 0x00600000u) << "channel 2's staging buffer";
		EXPECT_EQ(card.l(int(base + desc) + 4), 0x2800u | ATA_DMA_EOT);
	}
	const int apkt = int(base + SX4_APKT);
	// The channel number plus one sits from bit 16 up, and bit 2 marks a read: channel 2 gives 3
	// << 16 | 4, and the channel 0 write further down gives 1 << 16 alone.
	EXPECT_EQ(card.l(apkt), (3u << 16) | 4u) << "channel 2, a read";
	EXPECT_EQ(card.l(apkt + 4), base + SX4_ATA_DESC);
	// The taskfile bytes start 12 bytes into the packet. The device byte is the second of them,
	// and the command comes last, at byte 17.
	EXPECT_EQ(card.b(apkt + 12), 0x36);
	EXPECT_EQ(card.b(apkt + 13), 0xe0);
	EXPECT_EQ(card.b(apkt + 12 + 17), ATA_READ_DMA);
	const int hpkt = int(base + SX4_HPKT);
	EXPECT_EQ(card.l(hpkt) & 0x0f, 3u);
	EXPECT_NE(card.l(hpkt) & 0x80, 0u) << "card to host";
	// The host packet takes the scattered host list on one side and the staging descriptor on the
	// other; bit 7 of its first word gives the direction.
	EXPECT_EQ(card.l(hpkt + 4), base + SX4_HOST_PRD);
	EXPECT_EQ(card.l(hpkt + 8), base + SX4_HOST_DESC);

	win_model w(4 * SX4_CHAN_AREA);
	ata_request wr = read_request(ATA_WRITE_DMA, 7, 1);
	// Passing prd + 2 makes a one-entry list of the last element, which already carries the end
	// flag and whose 0x800 bytes match the length given.
	ASSERT_TRUE(ata_promise_sx4_stage(&w.res, &wr, 0, 0, 0, prd + 2, 0x800, false));
	EXPECT_EQ(w.l(SX4_APKT), 1u << 16) << "channel 0, a write";
	EXPECT_EQ(w.l(SX4_HPKT) & 0x80, 0u) << "host to card";
}

TEST(AtaPromiseSx4, TransfersTheCardCannotHoldAreRefused)
{
	win_model card(4 * SX4_CHAN_AREA);
	ata_request r = read_request(ATA_READ_DMA, 0, 1);
	// Every slot is filled and none has the end flag, so the search for the end must stop at
	// SX4_MAX_PRD and not run past the vector.
	std::vector<ata_dma_prdentry> open(SX4_MAX_PRD, ata_dma_prdentry{0x1000, 0x1000});
	EXPECT_FALSE(ata_promise_sx4_stage(&card.res, &r, 0, 0, 0, open.data(), 0x1000, true))
	    << "a list without its end inside the channel's area";
	// Same list, same length; the flag in the last permitted slot is the sole difference between
	// refusal and success.
	open[SX4_MAX_PRD - 1].count |= ATA_DMA_EOT;
	EXPECT_TRUE(ata_promise_sx4_stage(&card.res, &r, 0, 0, 0, open.data(), 0x1000, true))
	    << "the largest list that fits";
	// This list is properly ended, so the two refusals below can come from the byte count alone:
	// one byte more than the staging buffer holds, and zero.
	const ata_dma_prdentry one{0x1000, 0x200 | ATA_DMA_EOT};
	EXPECT_FALSE(ata_promise_sx4_stage(&card.res, &r, 0, 0, 0, &one, SX4_STAGING_SIZE + 1, true));
	EXPECT_FALSE(ata_promise_sx4_stage(&card.res, &r, 0, 0, 0, &one, 0, true));
}

TEST(AtaPromiseSx4, ControlCommandsGoAsPacketsWithoutData)
{
	win_model card(4 * SX4_CHAN_AREA);
	ata_request r = read_request(ATA_SETFEATURES, 0, 0x45);
	r.u.ata.feature = 0x03;
	// Channel 1 gives 2 << 16 with the read bit clear. The slave adds 0x10 to the device byte,
	// 0xe0 becoming 0xf0.
	ata_promise_sx4_control(&card.res, &r, 1, ATA_DEV_SLAVE, 0);
	const int apkt = int(SX4_CHAN_AREA + SX4_APKT);
	EXPECT_EQ(card.l(apkt), 2u << 16);
	EXPECT_EQ(card.l(apkt + 4), 0u) << "no descriptor";
	EXPECT_EQ(card.b(apkt + 13), 0xf0);
	EXPECT_EQ(card.b(apkt + 12 + 5), 0x03);
	EXPECT_EQ(card.b(apkt + 12 + 17), ATA_SETFEATURES);
}

TEST(AtaPromiseSx4, HostPacketsRunOneAtATimeInOrder)
{
	hpkt_fixture f;
	// The first packet finds the engine idle, so it is started at once and marks the engine busy;
	// packets queued from then on must not touch the start register until ata_promise_next_hpkt is
	// called.
	ata_promise_queue_hpkt(&f.h, &f.regs.res, 0x040);
	EXPECT_EQ(f.started(), 0x040u);
	EXPECT_TRUE(f.h.busy);
	ata_promise_queue_hpkt(&f.h, &f.regs.res, 0x440);
	ata_promise_queue_hpkt(&f.h, &f.regs.res, 0x840);
	EXPECT_EQ(f.started(), 0x040u) << "the others wait";
	ata_promise_next_hpkt(&f.h, &f.regs.res);
	EXPECT_EQ(f.started(), 0x440u);
	ata_promise_next_hpkt(&f.h, &f.regs.res);
	EXPECT_EQ(f.started(), 0x840u);
	EXPECT_TRUE(f.h.busy);
	// With nothing left to start, this call is what clears busy. Without it the packet queued next
	// would wait for a completion that never comes.
	ata_promise_next_hpkt(&f.h, &f.regs.res);
	EXPECT_FALSE(f.h.busy);
	ata_promise_queue_hpkt(&f.h, &f.regs.res, 0xc40);
	EXPECT_EQ(f.started(), 0xc40u) << "an idle engine starts the next at once";
}

TEST(AtaPromiseSx4, InterruptWordPerChannel)
{
	sx4_events e = ata_promise_sx4_decode(1u << 2, 1);
	EXPECT_TRUE(e.ata_done);
	EXPECT_FALSE(e.staged_in || e.host_out_done || e.host_in_done);
	// One word carries the bits of several channels. Bit 15 is set beside bit 8 to show that a
	// neighbour's bit is not taken for channel 3's own.
	e = ata_promise_sx4_decode((1u << 8) | (1u << 15), 3);
	EXPECT_TRUE(e.staged_in);
	EXPECT_FALSE(e.host_in_done) << "channel 3's is bit 16";
	e = ata_promise_sx4_decode(1u << 16, 3);
	EXPECT_TRUE(e.host_in_done);
	EXPECT_FALSE(e.staged_in);
	// The bit moves up with the channel: bit 9 is host_out_done for channel 0 and must mean
	// nothing of the kind to channel 1.
	e = ata_promise_sx4_decode(1u << 9, 0);
	EXPECT_TRUE(e.host_out_done);
	EXPECT_FALSE(ata_promise_sx4_decode(1u << 9, 1).host_out_done);
}

TEST(AtaPromiseDual, SecondChipTakesTheFirstChipsInterrupt)
{
	// The remembered interrupts outlive a single call, so they are dropped before and after the
	// test to keep it independent of whichever test runs around it.
	ata_promise_dual_irq_forget();
	// Made-up addresses serve because the bridge is just a key to compare; following such a
	// pointer would crash the test.
	auto *bridge_a = reinterpret_cast<device_t>(0x1000);
	auto *bridge_b = reinterpret_cast<device_t>(0x2000);
	EXPECT_EQ(ata_promise_dual_irq(bridge_a, 1, 10), 10);
	EXPECT_EQ(ata_promise_dual_irq(bridge_b, 1, 11), 11);
	// The second chip passes 5 but gets the 10 recorded for the first chip behind the same bridge.
	EXPECT_EQ(ata_promise_dual_irq(bridge_a, 2, 5), 10);
	EXPECT_EQ(ata_promise_dual_irq(bridge_b, 2, 9), 11) << "each card its own";
	EXPECT_EQ(ata_promise_dual_irq(reinterpret_cast<device_t>(0x3000), 2, 9), -1)
	    << "a twin whose first chip was not seen keeps its own";
	// The bridge is known, yet a device number other than 1 or 2 gets -1, as does a null bridge
	// with a valid number.
	EXPECT_EQ(ata_promise_dual_irq(bridge_a, 3, 9), -1);
	EXPECT_EQ(ata_promise_dual_irq(nullptr, 1, 9), -1);
	ata_promise_dual_irq_forget();
}
