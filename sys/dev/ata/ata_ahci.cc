// AHCI ports: each port is a channel with one device and one command slot.
// The command list, the received-FIS area and the command table live in
// the channel's DMA work area; the port registers are in the controller's
// memory window.

#include "dev/ata/ata_sata.h"

#include "dev/ata/ata_dma.h"
#include "dev/ata/ata_pci.h"
#include "machine/clock.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Drives AHCI ports through memory-mapped registers and per-channel DMA structures. Allocation
// points the port at its work area and installs the hooks; begin_transaction builds the FIS, the
// scatter list and the command header there, then issues slot 0. The status hook acknowledges the
// interrupt, queues link changes and reports whether the slot has finished, and end_transaction
// collects the result and unloads the DMA map. One slot and one work area per port mean that a
// second command cannot be built while the first is running.
volatile uint32_t *
ahci_reg(ata_ctlr *ctlr, uint32_t offset)
{
	return reinterpret_cast<volatile uint32_t *>(rman_get_bushandle(ctlr->r_res2) + offset);
}

uint32_t ahci_rd(ata_ctlr *ctlr, uint32_t off) { return *ahci_reg(ctlr, off); }
void ahci_wr(ata_ctlr *ctlr, uint32_t off, uint32_t v) { *ahci_reg(ctlr, off) = v; }

// Port registers repeat every 128 bytes, so unit 2 adds 0x100 to the port 0 offsets.
uint32_t
port_off(ata_chan *ch)
{
	return uint32_t(ch->unit) << 7;
}

ata_ctlr *
ctlr_of_channel(ata_chan *ch)
{
	return ata_ctlr_of(device_get_parent(ch->dev));
}

} // namespace

// Fills the 20-byte register FIS and returns its length in bytes.
int
ata_ahci_fis(const ata_request *request, bool lba48, int unit, uint8_t *fis)
{
	uint64_t lba = request->u.ata.lba;
	memset(fis, 0, 20);
	fis[0] = 0x27;
	fis[1] = 0x80;
	fis[2] = request->u.ata.command;
	fis[3] = uint8_t(request->u.ata.feature);
	fis[4] = uint8_t(lba);
	fis[5] = uint8_t(lba >> 8);
	fis[6] = uint8_t(lba >> 16);
	fis[7] = uint8_t(ATA_D_LBA | unit);
	// In 28-bit addressing, address bits 24 to 27 travel in the device byte. Block 0x0abcdef1
	// gives f1, de, bc in bytes 4 to 6 and a in the low nibble here.
	if (!lba48)
		fis[7] |= uint8_t((lba >> 24) & 0x0f);
	fis[8] = uint8_t(lba >> 24);
	fis[9] = uint8_t(lba >> 32);
	fis[10] = uint8_t(lba >> 40);
	fis[11] = uint8_t(request->u.ata.feature >> 8);
	fis[12] = uint8_t(request->u.ata.count);
	fis[13] = uint8_t(request->u.ata.count >> 8);
	fis[15] = ATA_A_4BIT;
	return 20;
}

int
ata_ahci_setup_fis(uint8_t *ctp, ata_request *request)
{
	ata_dev *atadev = ata_dev_of(request->dev);
	// Runs before the flags are read, so the FIS is built from the command and addressing state it
	// leaves behind.
	ata_modify_if_48bit(request);
	return ata_ahci_fis(request, (atadev->flags & ATA_D_48BIT_ACTIVE) != 0, atadev->unit, ctp);
}

int
ata_ahci_ctlr_reset(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(dev);
	ahci_wr(ctlr, ATA_AHCI_GHC, ahci_rd(ctlr, ATA_AHCI_GHC) | ATA_AHCI_GHC_AE | ATA_AHCI_GHC_HR);
	DELAY(1000000);
	if (ahci_rd(ctlr, ATA_AHCI_GHC) & ATA_AHCI_GHC_HR) {	// the reset never ended
		(void)bus_release_resource(dev, ctlr->r_type2, ctlr->r_rid2, ctlr->r_res2);
		// With this null, ata_ahci_allocate refuses every channel of the controller instead of
		// touching a released window.
		ctlr->r_res2 = nullptr;
		device_printf(dev, "AHCI controller reset failure\n");
		return ENXIO;
	}
	ahci_wr(ctlr, ATA_AHCI_GHC, ATA_AHCI_GHC_AE);
	return 0;
}

int
ata_ahci_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	ata_chan *ch = ata_chan_of(dev);
	uint32_t off = port_off(ch);
	if (ctlr->r_res2 == nullptr || ch->dma == nullptr || ch->dma->work_bus == 0)
		return ENXIO;
	// The generic code reads the cylinder registers, which here are bytes 1 and 3 of the port
	// signature.
	ch->r_io[ATA_CYL_LSB] = {ctlr->r_res2, int(ATA_AHCI_P_SIG + 1 + off)};
	ch->r_io[ATA_CYL_MSB] = {ctlr->r_res2, int(ATA_AHCI_P_SIG + 3 + off)};
	// Status and alternate status share the task file register, whose low byte is the status.
	ch->r_io[ATA_STATUS] = {ctlr->r_res2, int(ATA_AHCI_P_TFD + off)};
	ch->r_io[ATA_ALTSTAT] = {ctlr->r_res2, int(ATA_AHCI_P_TFD + off)};
	ch->r_io[ATA_SSTATUS] = {ctlr->r_res2, int(ATA_AHCI_P_SSTS + off)};
	ch->r_io[ATA_SERROR] = {ctlr->r_res2, int(ATA_AHCI_P_SERR + off)};
	ch->r_io[ATA_SCONTROL] = {ctlr->r_res2, int(ATA_AHCI_P_SCTL + off)};
	ch->r_io[ATA_SACTIVE] = {ctlr->r_res2, int(ATA_AHCI_P_SACT + off)};
	ch->hw.status = ata_ahci_status;
	ch->hw.begin_transaction = ata_ahci_begin_transaction;
	ch->hw.end_transaction = ata_ahci_end_transaction;
	ch->hw.command = nullptr;
	uint32_t work = ch->dma->work_bus;
	// The port fetches commands and stores received FISes through these addresses, so they are
	// written before the command register below. The upper halves are zero because work_bus has 32
	// bits.
	ahci_wr(ctlr, ATA_AHCI_P_CLB + off, work + ATA_AHCI_CL_OFFSET);
	ahci_wr(ctlr, ATA_AHCI_P_CLBU + off, 0);
	ahci_wr(ctlr, ATA_AHCI_P_FB + off, work + ATA_AHCI_FB_OFFSET);
	ahci_wr(ctlr, ATA_AHCI_P_FBU + off, 0);
	ahci_wr(ctlr, ATA_AHCI_P_IE + off, 0xf940007f);
	ahci_wr(ctlr, ATA_AHCI_P_CMD + off, 0x10000017);
	return 0;
}

int
ata_ahci_status(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	ata_ctlr *ctlr = ctlr_of_channel(ch);
	uint32_t off = port_off(ch);
	uint32_t bit = 1u << ch->unit;
	if (!(ahci_rd(ctlr, ATA_AHCI_IS) & bit))
		return 0;
	// All state is sampled before the writes below clear it.
	uint32_t status = ahci_rd(ctlr, ATA_AHCI_P_IS + off);
	uint32_t issued = ahci_rd(ctlr, ATA_AHCI_P_CI + off);
	uint32_t sstatus = ahci_rd(ctlr, ATA_AHCI_P_SSTS + off);
	uint32_t error = ahci_rd(ctlr, ATA_AHCI_P_SERR + off);
	ahci_wr(ctlr, ATA_AHCI_IS, bit);
	// Writes back only the bits that were read, so an event arriving in between stays pending.
	ahci_wr(ctlr, ATA_AHCI_P_IS + off, status);
	ahci_wr(ctlr, ATA_AHCI_P_SERR + off, error);
	if (status & 0x80000000)
		device_printf(dev, "ata_ahci_intr status=%08x sstatus=%08x error=%08x\n", status,
		    sstatus, error);
	if (int action = ata_ahci_link_action(status, sstatus); action != 0) {
		if (bootverbose)
			device_printf(dev, action == ATA_C_ATTACH ? "CONNECT requested\n" :
			    "DISCONNECT requested\n");
		ata_sata_queue_event(dev, action);
	}
	// Slot 0 is the only one used; while its issue bit is set the command is still running and
	// there is nothing to complete.
	return (issued & 0x1) ? 0 : 1;
}

// A connect wins over a disconnect: status 0x00400040 gives attach. A disconnect counts only if
// the link is really down.
int
ata_ahci_link_action(uint32_t port_status, uint32_t sstatus)
{
	if (port_status & 0x00000040)
		return ATA_C_ATTACH;
	if ((port_status & 0x00400000) && !ata_sata_link_up(sstatus))
		return ATA_C_DETACH;
	return 0;
}

// Returns 0 once the command is issued, or 1 with request->result set when it could not be
// started.
int
ata_ahci_begin_transaction(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	ata_ctlr *ctlr = ctlr_of_channel(ch);
	uint32_t off = port_off(ch);
	auto *work = static_cast<uint8_t *>(ch->dma->work);
	uint8_t *ctp = work + ATA_AHCI_CT_OFFSET;
	auto *clp = reinterpret_cast<ata_ahci_cmd_list *>(work + ATA_AHCI_CL_OFFSET);
	int fis_size = ata_ahci_setup_fis(ctp, request);
	if (fis_size == 0) {
		device_printf(request->dev, "setting up SATA FIS failed\n");
		request->result = EIO;
		return 1;
	}
	// Commands without data keep zero entries and skip the DMA load.
	int entries = 0;
	if (request->flags & (ATA_RQ_READ | ATA_RQ_WRITE)) {
		if ((request->result = ch->dma->load(request->parent, request->data,
		    int32_t(request->bytecount), request->flags & ATA_RQ_READ,
		    ctp + ATA_AHCI_CT_PRD, &entries)) != 0) {
			device_printf(request->dev, "setting up DMA failed\n");
			request->result = EIO;
			return 1;
		}
	}
	clp->prd_length = uint16_t(entries);
	// The low bits hold the FIS length in 32-bit words, here 20 / 4 = 5, so a plain write gives
	// 0x45 and a packet read 0x25.
	clp->cmd_flags = uint16_t((request->flags & ATA_RQ_WRITE ? 0x40 : 0) |
	    (request->flags & ATA_RQ_ATAPI ? 0x20 : 0) | (fis_size / 4));
	// The controller counts transferred bytes here and end_transaction reads them, so an old count
	// must not remain.
	clp->bytecount = 0;
	clp->cmd_table_phys = ch->dma->work_bus + ATA_AHCI_CT_OFFSET;
	clp->cmd_table_phys_hi = 0;
	ahci_wr(ctlr, ATA_AHCI_P_SACT + off, ahci_rd(ctlr, ATA_AHCI_P_SACT + off) & 0x1);
	// Issued last, because the controller may fetch the header and table as soon as this bit is
	// set.
	ahci_wr(ctlr, ATA_AHCI_P_CI + off, 1);
	callout_reset(&request->callout, request->timeout * hz, ata_timeout, request);
	return 0;
}

int
ata_ahci_end_transaction(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	ata_ctlr *ctlr = ctlr_of_channel(ch);
	uint32_t off = port_off(ch);
	auto *clp = reinterpret_cast<ata_ahci_cmd_list *>(static_cast<uint8_t *>(ch->dma->work) +
	    ATA_AHCI_CL_OFFSET);
	callout_stop(&request->callout);
	uint32_t tfd = ahci_rd(ctlr, ATA_AHCI_P_TFD + off);
	// The low byte is the status and the next one the error: 0x0451 gives status 0x51 and error
	// 0x04.
	request->status = uint8_t(tfd);
	if (request->status & ATA_S_ERROR)
		request->error = uint8_t(tfd >> 8);
	// Never credits more bytes than were requested.
	request->donecount = min(clp->bytecount, request->bytecount);
	if (ch->dma->flags & ATA_DMA_LOADED)
		ch->dma->unload(request->parent);
	return 1;
}

void
ata_ahci_reset(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	ata_ctlr *ctlr = ctlr_of_channel(ch);
	uint32_t off = port_off(ch);
	// Clears bits 0, 4, 14 and 15 and keeps the others, then gives the port half a second to stop.
	ahci_wr(ctlr, ATA_AHCI_P_CMD + off, ahci_rd(ctlr, ATA_AHCI_P_CMD + off) & 0xffff3fee);
	ata_udelay(500000);
	ahci_wr(ctlr, ATA_AHCI_P_CMD + off, 0x2);
	ata_sata_phy_enable(ch);
	// Drops interrupt status left from before or during the reset, ahead of the restart.
	ahci_wr(ctlr, ATA_AHCI_P_IS + off, ahci_rd(ctlr, ATA_AHCI_P_IS + off));
	ahci_wr(ctlr, ATA_AHCI_P_CMD + off, 0x10000017);
}

void
ata_ahci_dmasetprd(void *xsc, bus_dma_segment_t *segs, int nsegs, int error)
{
	auto *args = static_cast<ata_dmasetprd_args *>(xsc);
	if ((args->error = error) != 0)
		return;
	// The command table leaves room for this many entries in the work area.
	constexpr int max_entries = int((ATA_DMA_WORKSIZE - ATA_AHCI_CT_OFFSET -
	    ATA_AHCI_CT_PRD) / sizeof(ata_ahci_dma_prd));
	// Rejects an empty list or one that would run past the end of the work area.
	if (nsegs <= 0 || nsegs > max_entries) {
		args->error = EFBIG;
		return;
	}
	auto *prd = static_cast<ata_ahci_dma_prd *>(args->dmatab);
	for (int i = 0; i < nsegs; i++) {
		prd[i].dba = segs[i].ds_addr;
		prd[i].dbau = 0;
		// The field holds the length minus one in 22 bits: 4096 bytes is stored as 0xfff, and 4
		// MB, the largest that fits, as 0x3fffff.
		prd[i].dbc = (segs[i].ds_len - 1) & 0x3fffff;
	}
	args->nsegs = nsegs;
}

void
ata_ahci_dmainit(device_t dev)
{
	ata_dmainit(dev);
	ata_chan *ch = ata_chan_of(dev);
	// The generic setup can leave no DMA state, and then there is nothing to override;
	// ata_ahci_allocate later rejects such a channel.
	if (ch->dma == nullptr)
		return;
	ch->dma->setprd = ata_ahci_dmasetprd;
	ch->dma->max_iosize = 0x400000;
}

} // namespace kernel
