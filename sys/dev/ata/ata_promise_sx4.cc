// The Promise SX4. A disk never sees host memory: reads go disk to card,
// then card to host through a host packet; writes the other way round. The
// host-packet engine runs one packet at a time for all four channels, so
// packets wait in the controller's queue.

#include "dev/ata/ata_promise_sx4.h"

#include "dev/ata/ata_promise.h"
#include "dev/ata/ata_sata.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int SX4_DIMM_CFG = SX4_REGS + 0x80, SX4_DIMM_ECC = SX4_REGS + 0x88;
constexpr int SX4_INIT = SX4_REGS + 0x0c;
constexpr int SX4_HPKT_START = SX4_REGS + 0x100;
constexpr int SX4_HDMA_CTL = SX4_REGS + 0x12c;
constexpr int SX4_VECTOR = SX4_REGS + 0x480;
// Host-packet word 0: the channel and, for reads, the direction bit.
constexpr uint32_t SX4_HPKT_TO_HOST = 0x80;

// The result serves both as an offset into window 1 and as the address handed to the chip in
// packets; unit 2 gives 0x800.
uint32_t
chan_area(int unit)
{
	return SX4_CHAN_AREA * uint32_t(unit);
}

int
apkt_start_reg(int unit)
{
	return SX4_REGS + 0x240 + 0x80 * unit;
}

// Goes out in 32-bit words, the last one padded with zero bytes: 30 bytes take eight writes, the
// eighth carrying two bytes of data. So up to three bytes past len are overwritten on the card.
void
card_write(resource *card, uint32_t off, const void *data, size_t len)
{
	const auto *p = static_cast<const uint8_t *>(data);
	for (size_t i = 0; i < len; i += 4) {
		uint32_t w = 0;
		memcpy(&w, p + i, imin(4, int(len - i)));
		ata_res_outl(card, int(off + i), w);
	}
}

// An ATA packet: the channel, the direction, the disk side's descriptor
// (0 for none) and the register list.
void
put_apkt(resource *card, const ata_request *request, int unit, int devunit, uint32_t devflags,
    bool read, uint32_t desc)
{
	// 48 bytes is exactly the room between SX4_APKT (16) and SX4_HPKT (64); a longer packet would
	// run into the host packet.
	uint8_t pkt[48] = {};
	// Channels count from 1 in the packet, so a read on unit 2 gives 0x00030004.
	uint32_t w0 = uint32_t(unit + 1) << 16 | (read ? 4u : 0u);
	memcpy(pkt + 0, &w0, 4);
	memcpy(pkt + 4, &desc, 4);
	int len = ata_promise_apkt(pkt, request, devunit, devflags);
	card_write(card, chan_area(unit) + SX4_APKT, pkt, size_t(len));
}

} // namespace

sx4_dimm
ata_promise_sx4_dimm(uint32_t cfg80, uint32_t cfg88)
{
	// Both banks are inclusive: 0x080f0000 has start 8 and end 15, which makes 8 * 16 = 128 MB at
	// 0x08000000. An end below the start reports size 0.
	uint32_t end = (cfg80 >> 16) & 0xff, start = (cfg80 >> 24) & 0xff;
	sx4_dimm d;
	d.size_mb = end >= start ? int(end - start + 1) * 16 : 0;
	d.start = start << 24;	// in units of 16 MB
	d.ecc = (cfg88 & (1u << 16)) != 0;
	return d;
}

sx4_path
ata_promise_sx4_path(uint8_t command)
{
	switch (command) {
	case ATA_READ_DMA:
	case ATA_READ_DMA48:
	case ATA_WRITE_DMA:
	case ATA_WRITE_DMA48:
		return sx4_path::staged;
	case ATA_ATA_IDENTIFY:
	case ATA_ATAPI_IDENTIFY:
		return sx4_path::generic;
	case ATA_SETFEATURES:
	case ATA_FLUSHCACHE:
	case ATA_FLUSHCACHE48:
	case ATA_SET_MULTI:
	case ATA_STANDBY_IMMEDIATE:
	case ATA_STANDBY:
	case ATA_SLEEP:
		return sx4_path::control_packet;
	// The data commands carried are the DMA ones listed above; anything else makes
	// ata_promise_sx4_command return -1 without touching the chip.
	default:
		return sx4_path::refused;
	}
}

bool
ata_promise_sx4_stage(resource *card, const ata_request *request, int unit, int devunit,
    uint32_t devflags, const ata_dma_prdentry *prd, uint32_t bytes, bool read)
{
	// Both checks come before the first write, so a refused request leaves the card's memory as it
	// was. A transfer of exactly 1 MiB still fits.
	if (bytes == 0 || bytes > SX4_STAGING_SIZE)
		return false;
	int n = 0;
	while (n < SX4_MAX_PRD && !(prd[n].count & ATA_DMA_EOT))
		n++;
	if (n == SX4_MAX_PRD)
		return false;	// the list does not end inside the channel's area
	uint32_t base = chan_area(unit);
	// n is the index of the entry carrying ATA_DMA_EOT, hence n + 1 entries; the engine needs that
	// end mark in the copy.
	card_write(card, base + SX4_HOST_PRD, prd, sizeof(ata_dma_prdentry) * size_t(n + 1));
	// The staging buffer is contiguous, so one entry that is also the last describes it; unit 1
	// stages at 0x500000. The disk and host sides each get a copy in their own slot.
	ata_dma_prdentry staging{SX4_STAGING + SX4_STAGING_SIZE * uint32_t(unit),
	    bytes | ATA_DMA_EOT};
	card_write(card, base + SX4_ATA_DESC, &staging, sizeof(staging));
	card_write(card, base + SX4_HOST_DESC, &staging, sizeof(staging));
	put_apkt(card, request, unit, devunit, devflags, read, base + SX4_ATA_DESC);
	// The host packet names the channel and direction, the host's list and the card's descriptor.
	// For a read on unit 0 the first three words are 0x81, 0x100 and 0xc0.
	uint32_t hpkt[4] = {uint32_t(unit + 1) | (read ? SX4_HPKT_TO_HOST : 0u),
	    base + SX4_HOST_PRD, base + SX4_HOST_DESC, 0};
	card_write(card, base + SX4_HPKT, hpkt, sizeof(hpkt));
	return true;
}

void
ata_promise_sx4_control(resource *card, const ata_request *request, int unit, int devunit,
    uint32_t devflags)
{
	put_apkt(card, request, unit, devunit, devflags, false, 0);
}

// The lock covers both the busy test and the register write; without it two channels could each
// find the engine idle and start a packet over the other's.
void
ata_promise_queue_hpkt(ata_promise_hpkt *h, resource *regs, uint32_t addr)
{
	mtx_guard guard(&h->lock);
	if (!h->busy) {
		h->busy = true;
		ata_res_outl(regs, SX4_HPKT_START, addr);
		return;
	}
	// One packet per channel at most, so the queue cannot fill.
	KASSERT(h->count < SX4_HPKT_QUEUE, ("SX4 host-packet queue full"));
	// The tail wraps round the ring: with head 6 and count 3 the address goes into slot 9 % 8 = 1.
	h->queue[(h->head + h->count) % SX4_HPKT_QUEUE] = addr;
	h->count++;
}

// Must run once for each finished host packet. While another packet waits, busy stays set across
// the hand-over, so a concurrent ata_promise_queue_hpkt still queues; a missed call would leave
// the engine marked busy and the queue stuck.
void
ata_promise_next_hpkt(ata_promise_hpkt *h, resource *regs)
{
	mtx_guard guard(&h->lock);
	if (h->count == 0) {
		h->busy = false;
		return;
	}
	uint32_t addr = h->queue[h->head];
	h->head = (h->head + 1) % SX4_HPKT_QUEUE;
	h->count--;
	ata_res_outl(regs, SX4_HPKT_START, addr);
}

sx4_events
ata_promise_sx4_decode(uint32_t vector, int unit)
{
	// Each event has four adjacent bits, one per channel, starting at bit 1: unit 3 looks at bits
	// 4, 8, 12 and 16.
	auto bit = [&](int n) { return (vector & (1u << (unit + n))) != 0; };
	return {bit(1), bit(5), bit(9), bit(13)};
}

// Drives the second half of each staged transfer. A read goes from staged_in to host_out_done, a
// write from host_in_done to ata_done, and the last event of each completes the request. All
// channels are served from one reading of the vector register.
void
ata_promise_sx4_intr(void *data)
{
	auto *ctlr = static_cast<ata_ctlr *>(data);
	auto *h = static_cast<ata_promise_hpkt *>(ctlr->chip_state);
	resource *regs = ctlr->r_res2;
	uint32_t vector = ata_res_inl(regs, SX4_VECTOR);
	for (int unit = 0; unit < ctlr->channels && unit < 4; unit++) {
		sx4_events e = ata_promise_sx4_decode(vector, unit);
		bool complete = e.ata_done;
		if (e.staged_in)
			ata_promise_queue_hpkt(h, regs, chan_area(unit) + SX4_HPKT);
		if (e.host_out_done) {
			// The engine is passed on before the completion runs, so a packet waiting for another
			// channel does not wait for this one's handler.
			ata_promise_next_hpkt(h, regs);
			complete = true;
		}
		if (e.host_in_done) {
			ata_promise_next_hpkt(h, regs);
			// The write's data is now in the staging buffer and its ATA packet was laid out at
			// submission, so only the start is left. The request stays open until ata_done.
			ata_res_outl(regs, apkt_start_reg(unit), chan_area(unit) + SX4_APKT);
		}
		if (complete && ctlr->interrupt[unit].argument != nullptr)
			ctlr->interrupt[unit].function(ctlr->interrupt[unit].argument);
	}
}

// Returns 0 once the first phase is started and -1 when nothing was started. The packets must be
// in the card's memory before the start register is written, since the chip fetches them from
// there.
int
ata_promise_sx4_command(ata_request *request)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(request->parent));
	ata_chan *ch = ata_chan_of(request->parent);
	ata_dev *atadev = ata_dev_of(request->dev);
	auto *h = static_cast<ata_promise_hpkt *>(ctlr->chip_state);
	resource *regs = ctlr->r_res2, *card = ctlr->r_res1;
	uint8_t command = request->u.ata.command;
	switch (ata_promise_sx4_path(command)) {
	case sx4_path::generic:
		ata_res_outl(regs, SX4_REGS + 4 + 4 * ch->unit, 1);	// the port on
		return ata_generic_command(request);
	case sx4_path::control_packet:
		ata_promise_sx4_control(card, request, ch->unit, atadev->unit, atadev->flags);
		ata_res_outl(regs, apkt_start_reg(ch->unit), chan_area(ch->unit) + SX4_APKT);
		return 0;
	case sx4_path::staged:
		break;
	case sx4_path::refused:
		return -1;
	}
	// A staged transfer copies its PRD entries from this list, so it cannot go on without one.
	if (ch->dma == nullptr || ch->dma->sg == nullptr)
		return -1;
	bool read = (request->flags & ATA_RQ_READ) != 0;
	if (!ata_promise_sx4_stage(card, request, ch->unit, atadev->unit, atadev->flags,
	    static_cast<const ata_dma_prdentry *>(ch->dma->sg), uint32_t(request->bytecount), read))
		return -1;
	if (read)
		ata_res_outl(regs, apkt_start_reg(ch->unit), chan_area(ch->unit) + SX4_APKT);
	else
		ata_promise_queue_hpkt(h, regs, chan_area(ch->unit) + SX4_HPKT);
	return 0;
}

void
ata_promise_sx4_reset(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	auto *h = static_cast<ata_promise_hpkt *>(ctlr->chip_state);
	resource *regs = ctlr->r_res2;
	int reg = SX4_REGS + 0x260 + 0x80 * ch->unit;
	uint32_t old = ata_res_inl(regs, reg);
	ata_res_outl(regs, reg, 0x00000800);
	DELAY(10000);
	// The mask keeps bits 5, 6 and 14 upwards of the old value and drops the 0x800 written above;
	// the low bits get the channel number, counted from 1.
	ata_res_outl(regs, reg, (old & 0xffffc060) | uint32_t(ch->unit + 1));
	{
		// The channel's host-DMA bits, and a packet the reset cut short.
		mtx_guard guard(&h->lock);
		// Four bits belong to each channel, so unit 2 clears 0xf00. The register is shared, and
		// the lock keeps two channels' read-modify-write cycles apart.
		ata_res_outl(regs, SX4_HDMA_CTL,
		    ata_res_inl(regs, SX4_HDMA_CTL) & ~(0x0fu << (4 * ch->unit)));
		h->busy = false;
		h->count = 0;
	}
	ata_generic_reset(dev);
}

int
ata_promise_sx4_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	resource *regs = ctlr->r_res2;
	// The zeroed memory is already a valid empty queue: head and count 0, engine not busy.
	auto *h = static_cast<ata_promise_hpkt *>(malloc(sizeof(ata_promise_hpkt), M_ATA,
	    M_NOWAIT | M_ZERO));
	if (h == nullptr)
		return ENXIO;
	if (ctlr->r_irq != nullptr) {
		(void)bus_teardown_intr(dev, ctlr->r_irq, ctlr->handle);
		if (bus_setup_intr(dev, ctlr->r_irq, INTR_TYPE_BIO | INTR_ENTROPY | INTR_MPSAFE,
		    ata_promise_sx4_intr, ctlr, &ctlr->handle) != 0) {
			device_printf(dev, "unable to setup interrupt\n");
			free(h, M_ATA);
			return ENXIO;
		}
	}
	sx4_dimm d = ata_promise_sx4_dimm(ata_res_inl(regs, SX4_DIMM_CFG),
	    ata_res_inl(regs, SX4_DIMM_ECC));
	device_printf(dev, "DIMM size %dMB @ 0x%08x%s\n", d.size_mb, d.start,
	    d.ecc ? " ECC enabled" : "");
	ata_res_outl(regs, SX4_INIT, ata_res_inl(regs, SX4_INIT) & 0xffff0000);
	mtx_init(&h->lock, "ATA promise HPKT lock", nullptr, MTX_DEF);
	ctlr->chip_state = h;
	// From here the controller owns the queue, and ata_promise_sx4_free releases it.
	ctlr->chip_state_free = ata_promise_sx4_free;
	ctlr->channels = 4;
	return 0;
}

void
ata_promise_sx4_free(ata_ctlr *ctlr)
{
	auto *h = static_cast<ata_promise_hpkt *>(ctlr->chip_state);
	mtx_destroy(&h->lock);
	free(h, M_ATA);
}

} // namespace kernel
