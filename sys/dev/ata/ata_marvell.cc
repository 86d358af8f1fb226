// The Marvell SATA controllers. Only READ DMA and WRITE DMA go through the
// EDMA engine; every other command runs through the shadow taskfile with
// the engine off.

#include "dev/ata/ata_marvell.h"

#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_sata.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

// Identification picks a chip from this table, and chipinit then maps BAR 0 and installs the hooks
// that lead to the channel methods. allocate maps a port's registers and sets up its two rings in
// the work area, requests at its start and responses 1024 bytes in. begin_transaction fills
// request slots, status sorts an interrupt into hot-plug events and finished requests, and
// end_transaction takes the result from the response ring. The driver keeps no ring positions of
// its own: it reads them back from the port's pointer registers each time. chipinit has to run
// first, since the channel methods find the window in the controller's r_res1.
const ata_chipent ata_marvell_ids[] = {
	{0x504011ab, 0, 4, ATA_MV_GEN1, ATA_SA150, "88SX5040"},
	{0x504111ab, 0, 4, ATA_MV_GEN1, ATA_SA150, "88SX5041"},
	{0x508011ab, 0, 8, ATA_MV_GEN1, ATA_SA150, "88SX5080"},
	{0x508111ab, 0, 8, ATA_MV_GEN1, ATA_SA150, "88SX5081"},
	{0x604111ab, 0, 4, ATA_MV_GEN2, ATA_SA300, "88SX6041"},
	{0x608111ab, 0, 8, ATA_MV_GEN2, ATA_SA300, "88SX6081"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

constexpr int MV_BAR0 = 0x10;
constexpr int MV_DONE = 0x14;	// of the host controller block
// Rounds of 10 us the engine gets to report a change of state.
constexpr int MV_EDMA_WAIT = 1000;

resource *
window_of(ata_chan *ch)
{
	return ata_ctlr_of(device_get_parent(ch->dev))->r_res1;
}

bool
edma_running(resource *win, int p)
{
	return (ata_res_inl(win, p + ATA_MV_EDMA_CMD) & ATA_MV_EDMA_ON) != 0;
}

// Switches the engine on or off and waits, bounded, for it to say so.
bool
edma_switch(resource *win, int p, bool on)
{
	ata_res_outl(win, p + ATA_MV_EDMA_CMD, on ? ATA_MV_EDMA_ON : ATA_MV_EDMA_OFF);
	for (int i = 0; i < MV_EDMA_WAIT; i++) {
		if (edma_running(win, p) == on)
			return true;
		DELAY(10);
	}
	return false;
}

} // namespace

int
ata_marvell_ident(device_t dev)
{
	return ata_describe_chip(dev, ata_marvell_ids, "Marvell", ata_marvell_chipinit);
}

// Units 0 to 3 belong to the block at 0x20000 and units 4 to 7 to the one at 0x30000.
int
ata_marvell_host(int unit)
{
	return 0x20000 + 0x10000 * (unit >= 4 ? 1 : 0);
}

// Port blocks start 0x2000 above their host block, one step per port: unit 5 is port 1 of the
// second block, so 0x30000 + 0x2000 * 2 = 0x34000.
int
ata_marvell_port(int unit)
{
	return ata_marvell_host(unit) + 0x2000 * ((unit & 3) + 1);
}

// Each port has two adjacent bits, this one and the request-done bit above it. Bit 8 lies between
// the two host blocks and belongs to no port, hence the extra one: unit 3 has bits 6 and 7, unit 4
// has bits 9 and 10.
int
ata_marvell_cause_bit(int unit)
{
	return 2 * unit + (unit >= 4 ? 1 : 0);
}

void
ata_marvell_setup(resource *win, const ata_chipent &chip)
{
	ata_res_outl(win, 0x1d64, 0);	// host interrupt mask
	ata_res_outl(win, 0x1d5c, 0);	// and cause
	ata_res_outl(win, 0x20000 + MV_DONE, 0);
	if (chip.cfg1 > 4)
		ata_res_outl(win, 0x30000 + MV_DONE, 0);
	ata_res_outl(win, 0x1d58, 0);
	ata_res_outl(win, 0x1d5c, 0x007fffff);
	// Written last, so that the causes above are cleared before interrupts are let through. The
	// low 17 bits are set, which covers both bits of every port up to unit 7 (15 and 16).
	ata_res_outl(win, 0x1d64, 0xff41ffff);
}

int
ata_marvell_chipinit(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	if (ata_setup_interrupt(dev) != 0)
		return ENXIO;
	// The engine masters the bus itself: its window takes the place of the
	// bus-master registers.
	if (ctlr->r_res1 != nullptr)
		(void)bus_release_resource(dev, ctlr->r_type1, ctlr->r_rid1, ctlr->r_res1);
	// The old type and rid are needed for the release above, so they are overwritten only after
	// it.
	ctlr->r_type1 = SYS_RES_MEMORY;
	ctlr->r_rid1 = MV_BAR0;
	ctlr->r_res1 = bus_alloc_resource(dev, ctlr->r_type1, &ctlr->r_rid1, 0, ~0UL, 1,
	    RF_ACTIVE);
	if (ctlr->r_res1 == nullptr)
		return ENXIO;
	ctlr->allocate = ata_marvell_allocate;
	ctlr->reset = ata_marvell_reset;
	ctlr->dmainit = ata_marvell_dmainit;
	ctlr->setmode = ata_sata_setmode;
	ctlr->channels = ctlr->chip->cfg1;
	ata_marvell_setup(ctlr->r_res1, *ctlr->chip);
	ata_pci_intx_enable(dev);
	return 0;
}

void
ata_marvell_map(ata_chan *ch, resource *win, const ata_chipent &chip)
{
	int host = ata_marvell_host(ch->unit);
	int p = ata_marvell_port(ch->unit);
	for (int i = ATA_DATA; i <= ATA_COMMAND; i++)
		ata_set_reg(ch, i, win, p + 0x100 + 4 * i);
	ata_set_reg(ch, ATA_CONTROL, win, p + 0x120);
	ata_set_reg(ch, ATA_IDX_ADDR, win, 0);
	ata_default_regs(ch);
	// The first generation keeps the SATA registers in the host block, 0x100 apart per port: unit
	// 5 has them at 0x30000 + 0x100 * 2 = 0x30200. The later one has them in the port block, and
	// only there is ATA_SACTIVE mapped.
	if (chip.cfg2 == ATA_MV_GEN1) {
		int s = host + 0x100 * ((ch->unit & 3) + 1);
		ata_set_reg(ch, ATA_SSTATUS, win, s + 0);
		ata_set_reg(ch, ATA_SERROR, win, s + 4);
		ata_set_reg(ch, ATA_SCONTROL, win, s + 8);
	} else {
		ata_set_reg(ch, ATA_SSTATUS, win, p + 0x300);
		ata_set_reg(ch, ATA_SERROR, win, p + 0x304);
		ata_set_reg(ch, ATA_SCONTROL, win, p + 0x308);
		ata_set_reg(ch, ATA_SACTIVE, win, p + 0x350);
	}
	ch->flags |= ATA_NO_SLAVE | ATA_USE_16BIT;
}

// Leaves the engine off; allocate starts it once the stale causes are cleared. The upper address
// halves are set to zero, so the work area must lie below 4 GB. The pointer registers hold the
// ring base and the slot offset together, so the base must have the offset bits clear: writing
// work_bus alone then means slot 0.
void
ata_marvell_edma_init(resource *win, int unit, uint32_t work_bus)
{
	int p = ata_marvell_port(unit);
	ata_res_outl(win, p + ATA_MV_EDMA_CMD, ATA_MV_EDMA_OFF);
	DELAY(100000);
	ata_res_outl(win, p + ATA_MV_EDMA_CFG, 0x2800);
	ata_res_outl(win, p + ATA_MV_REQ_BASE_HI, 0);
	ata_res_outl(win, p + ATA_MV_REQ_IN, work_bus);
	ata_res_outl(win, p + ATA_MV_REQ_OUT, 0);
	ata_res_outl(win, p + ATA_MV_RSP_BASE_HI, 0);
	ata_res_outl(win, p + ATA_MV_RSP_IN, 0);
	ata_res_outl(win, p + ATA_MV_RSP_OUT, work_bus + ATA_MV_RESPONSE_OFFSET);
}

int
ata_marvell_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	// The queues live in the work area: without it the engine cannot run.
	if (ch->dma == nullptr || ch->dma->work == nullptr)
		return ENXIO;
	resource *win = ctlr->r_res1;
	int p = ata_marvell_port(ch->unit);
	ata_marvell_map(ch, win, *ctlr->chip);
	ata_generic_hw(dev);
	// These go in after ata_generic_hw, so that they replace whatever it set for the same hooks.
	ch->hw.begin_transaction = ata_marvell_begin_transaction;
	ch->hw.end_transaction = ata_marvell_end_transaction;
	ch->hw.status = ata_marvell_status;
	ata_marvell_edma_init(win, ch->unit, uint32_t(ch->dma->work_bus));
	// SError bits are cleared by writing ones, so writing back the value just read clears exactly
	// the bits that were set.
	ata_idx_outl(ch, ATA_SERROR, ata_idx_inl(ch, ATA_SERROR));
	ata_res_outl(win, p + ATA_MV_CAUSE, 0);
	ata_res_outl(win, p + ATA_MV_MASK, 0xffffffff);
	ata_res_outl(win, p + ATA_MV_EDMA_CMD, ATA_MV_EDMA_ON);
	return 0;
}

// The two main cause bits are judged independently, so one interrupt can report both an event and
// a finished request: for unit 4, 0x600 sets port_cause through bit 9 and ours through bit 10. If
// the port reports detach and attach together, detach wins.
ata_marvell_intr
ata_marvell_decode(uint32_t main_cause, uint32_t port_cause, int unit)
{
	ata_marvell_intr r{0, false, false};
	uint32_t bit = 1u << ata_marvell_cause_bit(unit);
	if (main_cause & bit) {
		r.port_cause = true;
		if (port_cause & 0x08)
			r.action = ATA_C_DETACH;
		else if (port_cause & 0x10)
			r.action = ATA_C_ATTACH;
	}
	r.ours = (main_cause & (bit << 1)) != 0;
	return r;
}

int
ata_marvell_status(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	resource *win = window_of(ch);
	int p = ata_marvell_port(ch->unit);
	uint32_t main_cause = ata_res_inl(win, ATA_MV_MAIN_CAUSE);
	uint32_t bit = 1u << ata_marvell_cause_bit(ch->unit);
	// The port's own cause register is read only when its summary bit is up; decode ignores the
	// zero otherwise.
	uint32_t port_cause = (main_cause & bit) ? ata_res_inl(win, p + ATA_MV_CAUSE) : 0;
	ata_marvell_intr r = ata_marvell_decode(main_cause, port_cause, ch->unit);
	if (r.port_cause) {
		if (r.action != 0) {
			if (bootverbose)
				device_printf(dev, "%s requested\n",
				    r.action == ATA_C_ATTACH ? "CONNECT" : "DISCONNECT");
			ata_sata_queue_event(dev, r.action);
		}
		ata_idx_outl(ch, ATA_SERROR, ata_idx_inl(ch, ATA_SERROR));
		ata_res_outl(win, p + ATA_MV_CAUSE, 0);
	}
	// A hot-plug event alone is dealt with above and still returns 0, because no request has
	// finished.
	return r.ours ? 1 : 0;
}

// The entry is cleared first, so nothing of the slot's previous request remains. Each count and
// LBA register is then listed twice, high-order byte first, as 48-bit commands need; a 28-bit
// command uses the later value. For LBA 0x12345678, register 0x13 gets 0x12 then 0x78, 0x14 gets 0
// then 0x56, 0x15 gets 0 then 0x34, and 0x16 gets 0xe2, which carries bits 24 to 27 for the 28-bit
// form.
void
ata_marvell_fill_request(ata_marvell_request *e, const ata_request *request, uint32_t prd_bus)
{
	uint64_t lba = request->u.ata.lba;
	uint16_t count = request->u.ata.count;
	*e = {};
	e->prd_addr = prd_bus;
	e->prd_addr_hi = 0;
	e->control = (request->flags & ATA_RQ_READ) ? 0x0f : 0x0e;
	const uint8_t pairs[9][2] = {
		{uint8_t(count >> 8), 0x12}, {uint8_t(count), 0x12},
		{uint8_t(lba >> 24), 0x13}, {uint8_t(lba), 0x13},
		{uint8_t(lba >> 32), 0x14}, {uint8_t(lba >> 8), 0x14},
		{uint8_t(lba >> 40), 0x15}, {uint8_t(lba >> 16), 0x15},
		{uint8_t(((lba >> 24) & 0x0f) | 0xe0), 0x16},
	};
	for (int i = 0; i < 9; i++) {
		e->reg[2 * i] = pairs[i][0];
		e->reg[2 * i + 1] = pairs[i][1];
	}
	// The command closes the list (its id carries the last-entry bit).
	e->reg[18] = request->u.ata.command;
	e->reg[19] = 0x97;
}

// Returns 0 when the request is under way and its end will be reported later, and 1 when it is
// already over, with the reason in result.
int
ata_marvell_begin_transaction(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	resource *win = window_of(ch);
	int p = ata_marvell_port(ch->unit);
	uint8_t command = request->u.ata.command;

	if (command != ATA_READ_DMA && command != ATA_WRITE_DMA) {
		// The engine is not restarted after such a command; the next DMA request does that below.
		if (edma_running(win, p) && !edma_switch(win, p, false)) {
			request->result = EIO;
			return 1;
		}
		return ata_begin_transaction(request);
	}
	// Has to follow the test above, which knows only the 28-bit opcodes; this call may turn them
	// into their 48-bit forms.
	ata_modify_if_48bit(request);
	int dummy;
	if ((request->result = ch->dma->load(request->parent, request->data,
	    int32_t(request->bytecount), request->flags & ATA_RQ_READ, ch->dma->sg,
	    &dummy)) != 0) {
		device_printf(request->dev, "setting up DMA failed\n");
		return 1;
	}
	// Bits 5 to 9 are the byte offset of the next free 32-byte entry, and the bits above them are
	// the ring base, which must be written back unchanged.
	uint32_t in = ata_res_inl(win, p + ATA_MV_REQ_IN);
	uint32_t slot = in & 0x3e0;
	auto *e = reinterpret_cast<ata_marvell_request *>(static_cast<uint8_t *>(ch->dma->work) +
	    slot);
	ata_marvell_fill_request(e, request, uint32_t(ch->dma->sg_bus));
	if (!edma_running(win, p) && !edma_switch(win, p, true)) {
		device_printf(request->dev, "EDMA engine did not start\n");
		ch->dma->unload(request->parent);
		request->result = EIO;
		return 1;
	}
	// Moving the pointer hands the entry to the engine, so the entry must be complete by now. The
	// mask wraps the ring: after the last slot, 0x3e0 + 0x20 = 0x400 becomes 0.
	ata_res_outl(win, p + ATA_MV_REQ_IN, (in & ~0x3e0u) | ((slot + 0x20) & 0x3e0));
	callout_reset(&request->callout, request->timeout * hz, ata_timeout, request);
	return 0;
}

int
ata_marvell_end_transaction(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	resource *win = window_of(ch);
	int p = ata_marvell_port(ch->unit);
	uint32_t done = ata_res_inl(win, ata_marvell_host(ch->unit) + MV_DONE);
	// Without the done bit for this port the command did not finish through the engine, and the
	// generic code reads the taskfile instead.
	if (!(done & (1u << (ch->unit & 3))))
		return ata_end_transaction(request);
	if (ch->dma->flags & ATA_DMA_LOADED)
		ch->dma->unload(request->parent);
	callout_stop(&request->callout);
	uint32_t rsp_in = ata_res_inl(win, p + ATA_MV_RSP_IN);
	// Responses are 8 bytes each, so bits 3 to 7 give the index: an offset of 0x18 is entry 3.
	uint32_t slot = (rsp_in & 0xf8) >> 3;
	auto *rsp = reinterpret_cast<ata_marvell_response *>(static_cast<uint8_t *>(ch->dma->work) +
	    ATA_MV_RESPONSE_OFFSET);
	request->status = rsp[slot].status;
	// A response entry carries the status but no error register, so there is nothing to report
	// here.
	request->error = 0;
	uint32_t out = ata_res_inl(win, p + ATA_MV_RSP_OUT);
	ata_res_outl(win, p + ATA_MV_RSP_OUT, (out & ~0xf8u) | (slot << 3));
	if (!(request->status & ATA_S_ERROR) && !(request->flags & ATA_RQ_TIMEOUT))
		request->donecount = request->bytecount;
	return 1;
}

// The engine is stopped before the link is brought up again and started afterwards. The ring
// registers are not written here, and a failed stop is only logged. A failed start is not reported
// either, since begin_transaction tries again.
void
ata_marvell_reset(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	resource *win = window_of(ch);
	int p = ata_marvell_port(ch->unit);
	if (!edma_switch(win, p, false))
		device_printf(dev, "EDMA engine did not stop\n");
	ata_idx_outl(ch, ATA_SERROR, ata_idx_inl(ch, ATA_SERROR));
	ata_res_outl(win, p + ATA_MV_CAUSE, 0);
	ata_res_outl(win, p + ATA_MV_MASK, 0xffffffff);
	ata_sata_phy_enable(ch);
	(void)edma_switch(win, p, true);
}

void
ata_marvell_dmasetprd(void *xsc, bus_dma_segment_t *segs, int nsegs, int error)
{
	auto *args = static_cast<ata_dmasetprd_args *>(xsc);
	if ((args->error = error) != 0)
		return;
	// The table is sized for the generic eight-byte entries.
	constexpr int limit = int(ATA_DMA_ENTRIES * sizeof(ata_dma_prdentry) /
	    sizeof(ata_marvell_dma_prd));
	// Entries here are twice the generic size, so only half of ATA_DMA_ENTRIES fit. Zero segments
	// are refused too, as the end mark below goes into entry nsegs - 1.
	if (nsegs <= 0 || nsegs > limit) {
		args->error = EFBIG;
		return;
	}
	auto *prd = static_cast<ata_marvell_dma_prd *>(args->dmatab);
	for (int i = 0; i < nsegs; i++) {
		prd[i].addr = uint32_t(segs[i].ds_addr);
		prd[i].count = uint32_t(segs[i].ds_len);
		prd[i].addr_hi = 0;
		prd[i].reserved = 0;
	}
	prd[nsegs - 1].count |= ATA_DMA_EOT;
	args->nsegs = nsegs;
}

void
ata_marvell_dmainit(device_t dev)
{
	ata_dmainit(dev);
	ata_chan *ch = ata_chan_of(dev);
	// ata_dmainit may leave the channel without DMA state; the hook is replaced after it so that
	// the 16-byte entry format takes effect.
	if (ch->dma != nullptr)
		ch->dma->setprd = ata_marvell_dmasetprd;
}

} // namespace kernel
