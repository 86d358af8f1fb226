// Register-level work of a taskfile channel: starting a request, each
// interrupt of a running one, issuing the taskfile or the ATAPI packet,
// waiting for status bits, PIO data and the reset that finds the devices.
// Begin and end run with the channel's state lock held and never sleep;
// every wait is a bounded busy wait.

#include "dev/ata/ata_dma.h"
#include "machine/clock.h"
#include "machine/cpufeature.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/rman.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Drives one ATA channel through its registers: it issues commands, moves PIO data, handles each
// interrupt and resets the bus. ata_begin_transaction starts a request and arms its timeout;
// ata_end_transaction then runs per interrupt and returns 0 until the request is finished, when it
// stops the timeout. Between those calls the progress lives in the request itself, as donecount
// and transfersize. Register access goes through the channel's r_io table, so the same code serves
// port and memory windows. The flag declared here makes ata_generic_command select the drive once
// more before each command.
bool serverworks_rosb4;

namespace {

// The tag a machine's bus gives memory windows; port windows carry 0.
constexpr uintptr_t ATA_BUS_SPACE_MEM = 1;

// The window's bus tag decides between a memory load and a port instruction, and the size of T
// decides the width. The volatile access keeps the compiler from merging or dropping reads, which
// matters because reading a device register can have side effects.
template <typename T>
T
ata_res_rd(resource *res, int offset)
{
	uintptr_t addr = rman_get_bushandle(res) + uintptr_t(offset);
	if (rman_get_bustag(res) == ATA_BUS_SPACE_MEM)
		return *reinterpret_cast<volatile T *>(addr);
	u_int port = u_int(addr);
	if constexpr (sizeof(T) == 1)
		return inb(port);
	else if constexpr (sizeof(T) == 2)
		return inw(port);
	else
		return inl(port);
}

// The write counterpart of ata_res_rd, with the same choice by tag and size.
template <typename T>
void
ata_res_wr(resource *res, int offset, T v)
{
	uintptr_t addr = rman_get_bushandle(res) + uintptr_t(offset);
	if (rman_get_bustag(res) == ATA_BUS_SPACE_MEM) {
		*reinterpret_cast<volatile T *>(addr) = v;
		return;
	}
	u_int port = u_int(addr);
	if constexpr (sizeof(T) == 1)
		outb(port, v);
	else if constexpr (sizeof(T) == 2)
		outw(port, v);
	else
		outl(port, v);
}

// Each logical register has its own resource and offset in r_io, so a controller may scatter them
// freely; the entry must be filled in before its first use.
template <typename T>
T
ata_rd(ata_chan *ch, int idx)
{
	return ata_res_rd<T>(ch->r_io[idx].res, ch->r_io[idx].offset);
}

template <typename T>
void
ata_wr(ata_chan *ch, int idx, T v)
{
	ata_res_wr<T>(ch->r_io[idx].res, ch->r_io[idx].offset, v);
}

// String moves of count units through one register; the buffer need not
// be aligned for T.
template <typename T>
void
ata_ins(ata_chan *ch, int idx, void *buf, int count)
{
	auto *p = static_cast<uint8_t *>(buf);
	for (int i = 0; i < count; i++) {
		// The register stays the same while the buffer advances; going through memcpy avoids an
		// unaligned access to the buffer.
		T v = ata_rd<T>(ch, idx);
		memcpy(p + sizeof(T) * i, &v, sizeof(T));
	}
}

template <typename T>
void
ata_outs(ata_chan *ch, int idx, const void *buf, int count)
{
	auto *p = static_cast<const uint8_t *>(buf);
	for (int i = 0; i < count; i++) {
		T v;
		memcpy(&v, p + sizeof(T) * i, sizeof(T));
		ata_wr<T>(ch, idx, v);
	}
}

} // namespace

// These four take a raw offset into a window; the ata_idx functions below take a logical register
// number and look it up in r_io.
uint8_t ata_res_inb(resource *res, int offset) { return ata_res_rd<uint8_t>(res, offset); }
uint32_t ata_res_inl(resource *res, int offset) { return ata_res_rd<uint32_t>(res, offset); }
void ata_res_outb(resource *res, int offset, uint8_t v) { ata_res_wr<uint8_t>(res, offset, v); }
void ata_res_outl(resource *res, int offset, uint32_t v) { ata_res_wr<uint32_t>(res, offset, v); }

uint8_t ata_idx_inb(ata_chan *ch, int idx) { return ata_rd<uint8_t>(ch, idx); }
uint16_t ata_idx_inw(ata_chan *ch, int idx) { return ata_rd<uint16_t>(ch, idx); }
uint32_t ata_idx_inl(ata_chan *ch, int idx) { return ata_rd<uint32_t>(ch, idx); }
void ata_idx_outb(ata_chan *ch, int idx, uint8_t v) { ata_wr<uint8_t>(ch, idx, v); }
void ata_idx_outw(ata_chan *ch, int idx, uint16_t v) { ata_wr<uint16_t>(ch, idx, v); }
void ata_idx_outl(ata_chan *ch, int idx, uint32_t v) { ata_wr<uint32_t>(ch, idx, v); }

// In the string functions count is in units of the access, not bytes: a 512-byte sector is 256 for
// the 16-bit forms and 128 for the 32-bit ones.
void ata_idx_insw(ata_chan *ch, int idx, void *buf, int count) { ata_ins<uint16_t>(ch, idx, buf, count); }
void ata_idx_insl(ata_chan *ch, int idx, void *buf, int count) { ata_ins<uint32_t>(ch, idx, buf, count); }
void ata_idx_outsw(ata_chan *ch, int idx, const void *buf, int count) { ata_outs<uint16_t>(ch, idx, buf, count); }
void ata_idx_outsl(ata_chan *ch, int idx, const void *buf, int count) { ata_outs<uint32_t>(ch, idx, buf, count); }

void
ata_udelay(int interval)
{
	DELAY(interval);
}

// Installs the plain taskfile hooks. A controller with its own status or command routine has to
// set it after this call.
void
ata_generic_hw(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	ch->hw.begin_transaction = ata_begin_transaction;
	ch->hw.end_transaction = ata_end_transaction;
	ch->hw.status = ata_generic_status;
	ch->hw.command = ata_generic_command;
}

namespace {

// POLL DSC completes at once: busy (16) unless the seek has completed.
bool
ata_poll_dsc(ata_request *request, ata_chan *ch, ata_dev *atadev)
{
	if (request->u.atapi.ccb[0] != ATAPI_POLL_DSC)
		return false;
	// The drive is selected first, and given 10 us, so that the status read next is its own and
	// not the other drive's.
	ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_IBM | atadev->unit));
	DELAY(10);
	if (!(ata_idx_inb(ch, ATA_ALTSTAT) & ATA_S_DSC))
		request->result = EBUSY;
	return true;
}

// An ATAPI data phase of length bytes moved: the bytes it counts and the
// size of the next, which never runs past the request's end.
void
ata_pio_account(ata_request *request, int length)
{
	request->donecount += uint32_t(imin(length, int(request->transfersize)));
	// With bytecount 5000 and transfersize 2048, two full phases leave donecount 4096 and a next
	// size of 904. The inner min keeps the unsigned subtraction from wrapping if more was counted
	// than asked for.
	request->transfersize = min(request->transfersize,
	    request->bytecount - min(request->donecount, request->bytecount));
}

// An ATAPI data phase the device asks for (write: the host sends): moved
// and counted, or, against the request's direction, an error (false).
bool
ata_pio_phase(ata_request *request, int length, bool write)
{
	// A phase in the wrong direction would read into, or send from, a buffer meant for the
	// opposite use, so nothing is moved.
	if (request->flags & (write ? ATA_RQ_READ : ATA_RQ_WRITE)) {
		request->status = ATA_S_ERROR;
		device_printf(request->dev, write ? "%s trying to write on read buffer\n"
		                                  : "%s trying to read on write buffer\n",
		    ata_cmd2str(request));
		return false;
	}
	if (write)
		ata_pio_write(request, length);
	else
		ata_pio_read(request, length);
	// Counting follows the move, because ata_pio_move uses donecount as its offset into the
	// buffer.
	ata_pio_account(request, length);
	return true;
}

} // namespace

// Returns 1 if the request is already over, whether done or failed (see request->result), and 0 if
// it is running and will be completed from an interrupt or the timeout.
int
ata_begin_transaction(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	ata_dev *atadev = ata_dev_of(request->dev);
	int dummy;

	// All three flags have to be present: on such a channel a packet write falls back to PIO,
	// while packet reads keep DMA.
	if ((ch->flags & ATA_ATAPI_DMA_RO) &&
	    (request->flags & (ATA_RQ_ATAPI | ATA_RQ_DMA | ATA_RQ_WRITE)) ==
	    (ATA_RQ_ATAPI | ATA_RQ_DMA | ATA_RQ_WRITE))
		request->flags &= ~ATA_RQ_DMA;
	if (!(request->flags & ATA_RQ_ATAPI))
		ata_modify_if_48bit(request);
	// A channel without an engine cannot run a DMA request.
	if ((request->flags & ATA_RQ_DMA) && ch->dma == nullptr)
		request->flags &= ~ATA_RQ_DMA;

	switch (request->flags & (ATA_RQ_ATAPI | ATA_RQ_DMA)) {
	case 0:
		if (ch->hw.command(request)) {
			device_printf(request->dev, "error issuing %s command\n",
			    ata_cmd2str(request));
			request->result = EIO;
			goto begin_finished;
		}
		// DEVICE RESET raises no completion interrupt, so its end is polled here, in 10 us steps
		// for about 10 seconds, and the request finishes at once.
		if (request->u.ata.command == ATA_DEVICE_RESET) {
			for (int timeout = 0; timeout <= 1000000; timeout++) {
				DELAY(10);
				request->status = ata_idx_inb(ch, ATA_STATUS);
				if (!(request->status & ATA_S_BUSY))
					break;
			}
			if (request->status & ATA_S_ERROR)
				request->error = ata_idx_inb(ch, ATA_ERROR);
			goto begin_finished;
		}
		// The drive does not interrupt before the first block of a PIO write, so the host waits
		// for DRQ and sends it here; ata_end_transaction sends the later ones.
		if (request->flags & ATA_RQ_WRITE) {
			if (ata_wait(ch, atadev, ATA_S_READY | ATA_S_DRQ) < 0) {
				device_printf(request->dev, "timeout waiting for write DRQ\n");
				request->result = EIO;
				goto begin_finished;
			}
			ata_pio_write(request, int(request->transfersize));
		}
		goto begin_continue;

	case ATA_RQ_DMA:
		// The transfer is mapped before the command is issued and the engine started after it, so
		// the engine has its table ready once the drive asks for data.
		if ((request->result = ch->dma->load(request->parent, request->data,
		    int32_t(request->bytecount), request->flags & ATA_RQ_READ, ch->dma->sg,
		    &dummy)) != 0) {
			device_printf(request->dev, "setting up DMA failed\n");
			goto begin_finished;
		}
		if (ch->hw.command(request)) {
			device_printf(request->dev, "error issuing %s command\n",
			    ata_cmd2str(request));
			request->result = EIO;
			goto begin_finished;
		}
		if (ch->dma->start != nullptr && ch->dma->start(request->dev)) {
			device_printf(request->dev, "error starting DMA\n");
			request->result = EIO;
			goto begin_finished;
		}
		goto begin_continue;

	case ATA_RQ_ATAPI:
		if (ata_poll_dsc(request, ch, atadev))
			goto begin_finished;
		if (ch->hw.command(request)) {
			device_printf(request->dev, "error issuing ATA PACKET command\n");
			request->result = EIO;
			goto begin_finished;
		}
		goto begin_continue;

	case ATA_RQ_ATAPI | ATA_RQ_DMA:
		if (ata_poll_dsc(request, ch, atadev))
			goto begin_finished;
		// Same order as for a disk: load, packet command, start.
		if ((request->result = ch->dma->load(request->parent, request->data,
		    int32_t(request->bytecount), request->flags & ATA_RQ_READ, ch->dma->sg,
		    &dummy)) != 0) {
			device_printf(request->dev, "setting up DMA failed\n");
			goto begin_finished;
		}
		if (ch->hw.command(request)) {
			device_printf(request->dev, "error issuing ATA PACKET command\n");
			request->result = EIO;
			goto begin_finished;
		}
		if (ch->dma->start != nullptr && ch->dma->start(request->dev)) {
			request->result = EIO;
			goto begin_finished;
		}
		goto begin_continue;
	}
	// Not reached: the switch covers every combination.
	request->result = EIO;

begin_finished:
	// Reached from PIO paths and after a failed load too, so the flag is checked before anything
	// is unloaded.
	if (ch->dma != nullptr && (ch->dma->flags & ATA_DMA_LOADED))
		ch->dma->unload(request->parent);
	return 1;

begin_continue:
	// Armed once, after the command went out, and not renewed between interrupts: the timeout,
	// given in seconds, covers the whole request. At hz 1000, 5 seconds are 5000 ticks.
	callout_reset(&request->callout, request->timeout * hz, ata_timeout, request);
	return 0;
}

// Returns 0 while the device still has phases to go and 1 when the request is over. A timed-out
// request comes through here as well, marked ATA_RQ_TIMEOUT, and ends without moving data.
int
ata_end_transaction(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	ata_dev *atadev = ata_dev_of(request->dev);
	int length;

	// Reading this register, unlike ATA_ALTSTAT, also acknowledges the drive's interrupt.
	request->status = ata_idx_inb(ch, ATA_STATUS);

	switch (request->flags & (ATA_RQ_ATAPI | ATA_RQ_DMA | ATA_RQ_CONTROL)) {
	case ATA_RQ_DMA:
	case ATA_RQ_ATAPI | ATA_RQ_DMA: {
		bool atapi = (request->flags & ATA_RQ_ATAPI) != 0;
		// The engine is halted before the outcome is judged and the buffer unmapped, so it can no
		// longer write into that memory.
		if (ch->dma->stop != nullptr)
			request->dmastat = uint8_t(ch->dma->stop(request->dev));
		uint8_t errmask = atapi ? (ATA_S_ERROR | ATA_S_DWF) : ATA_S_ERROR;
		// The drive's own error takes precedence over the engine's. Only a transfer with neither,
		// and no timeout, counts as complete; otherwise donecount stays as it was.
		if (request->status & errmask)
			request->error = ata_idx_inb(ch, ATA_ERROR);
		else if (request->dmastat & ATA_BMSTAT_ERROR)
			request->status |= ATA_S_ERROR;
		else if (!(request->flags & ATA_RQ_TIMEOUT))
			request->donecount = request->bytecount;
		ch->dma->unload(request->parent);
		goto end_finished;
	}

	case ATA_RQ_ATAPI: {
		int reason = ata_idx_inb(ch, ATA_IREASON);
		// The device puts the size of its phase in the cylinder registers: 0x00 and 0x08 mean 2048
		// bytes.
		length = ata_idx_inb(ch, ATA_CYL_LSB) | ata_idx_inb(ch, ATA_CYL_MSB) << 8;
		if (request->flags & ATA_RQ_TIMEOUT)
			goto end_finished;
		// The two reason bits and DRQ together name the phase: command, data in either direction,
		// or completion.
		switch ((reason & (ATA_I_CMD | ATA_I_IN)) | (request->status & ATA_S_DRQ)) {
		// The device is ready for its packet. This serves devices that ask by interrupt, for which
		// ata_generic_command returned without sending it; a 12-byte packet goes out as 6 words.
		case ATA_I_CMD | ATA_S_DRQ:
			DELAY(10);
			ata_idx_outsw(ch, ATA_DATA, request->u.atapi.ccb,
			    ata_ident_packet_size(&atadev->param) / 2);
			return 0;
		case ATA_I_CMD:
			device_printf(request->dev, "command interrupt without DRQ\n");
			request->status = ATA_S_ERROR;
			goto end_finished;
		case ATA_S_DRQ:
		case ATA_I_IN | ATA_S_DRQ:
			// A clear ATA_I_IN means the data goes from host to device, hence a write.
			if (!ata_pio_phase(request, length, (reason & ATA_I_IN) == 0))
				goto end_finished;
			return 0;
		// Data and completion are signalled together. The data is moved, but the request then ends
		// instead of waiting for another interrupt.
		case ATA_I_CMD | ATA_I_IN | ATA_S_DRQ:
			device_printf(request->dev, "WARNING - %s DONEDRQ non conformant device\n",
			    ata_cmd2str(request));
			if (request->flags & ATA_RQ_READ) {
				ata_pio_read(request, length);
				request->donecount += uint32_t(imin(length, int(request->transfersize)));
			} else if (request->flags & ATA_RQ_WRITE) {
				ata_pio_write(request, length);
				request->donecount += uint32_t(imin(length, int(request->transfersize)));
			} else {
				request->status = ATA_S_ERROR;
			}
			if (request->status & (ATA_S_ERROR | ATA_S_DWF))
				request->error = ata_idx_inb(ch, ATA_ERROR);
			goto end_finished;
		// Completion: donecount already holds what the data phases moved, so a short transfer
		// shows up as less than bytecount.
		case ATA_I_CMD | ATA_I_IN:
		case 0:
			if (request->status & (ATA_S_ERROR | ATA_S_DWF))
				request->error = ata_idx_inb(ch, ATA_ERROR);
			goto end_finished;
		default:
			device_printf(request->dev, "unknown transfer phase\n");
			request->status = ATA_S_ERROR;
			goto end_finished;
		}
	}

	default:
		if (request->flags & ATA_RQ_TIMEOUT)
			goto end_finished;
		if (request->flags & ATA_RQ_CONTROL) {
			if (atadev->flags & ATA_D_48BIT_ACTIVE) {
				// With ATA_A_HOB set the registers return their high-order bytes, and after it is
				// cleared the low ones. A count read as 0x01 and then 0x02 is 0x0102.
				ata_idx_outb(ch, ATA_CONTROL, ATA_A_4BIT | ATA_A_HOB);
				request->u.ata.count = uint16_t(ata_idx_inb(ch, ATA_COUNT) << 8);
				request->u.ata.lba = uint64_t(ata_idx_inb(ch, ATA_SECTOR)) << 24 |
				    uint64_t(ata_idx_inb(ch, ATA_CYL_LSB)) << 32 |
				    uint64_t(ata_idx_inb(ch, ATA_CYL_MSB)) << 40;
				ata_idx_outb(ch, ATA_CONTROL, ATA_A_4BIT);
				request->u.ata.count |= ata_idx_inb(ch, ATA_COUNT);
				request->u.ata.lba |= uint64_t(ata_idx_inb(ch, ATA_SECTOR)) |
				    uint64_t(ata_idx_inb(ch, ATA_CYL_LSB)) << 8 |
				    uint64_t(ata_idx_inb(ch, ATA_CYL_MSB)) << 16;
			} else {
				request->u.ata.count = ata_idx_inb(ch, ATA_COUNT);
				// In 28-bit addressing the top four bits come from the low nibble of the drive
				// register.
				request->u.ata.lba = uint64_t(ata_idx_inb(ch, ATA_SECTOR)) |
				    uint64_t(ata_idx_inb(ch, ATA_CYL_LSB)) << 8 |
				    uint64_t(ata_idx_inb(ch, ATA_CYL_MSB)) << 16 |
				    uint64_t(ata_idx_inb(ch, ATA_DRIVE) & 0x0f) << 24;
			}
		}
		// Checked after the register read-back, so a control request returns its registers even
		// when the command failed.
		if (request->status & ATA_S_ERROR) {
			request->error = ata_idx_inb(ch, ATA_ERROR);
			goto end_finished;
		}
		if (request->flags & (ATA_RQ_READ | ATA_RQ_WRITE)) {
			if (request->flags & ATA_RQ_READ) {
				// A packet device need not show READY while answering its identify command, so
				// only DRQ is required there.
				uint8_t mask = request->u.ata.command == ATA_ATAPI_IDENTIFY
				    ? uint8_t(ATA_S_DRQ) : uint8_t(ATA_S_READY | ATA_S_DRQ);
				if (ata_wait(ch, atadev, mask) < 0) {
					device_printf(request->dev, "timeout waiting for read DRQ\n");
					request->result = EIO;
					goto end_finished;
				}
				ata_pio_read(request, int(request->transfersize));
			}
			// For a read this counts the block just fetched, for a write the block sent earlier
			// and now confirmed by the interrupt.
			request->donecount += request->transfersize;
			if (request->donecount < request->bytecount) {
				// The last block may be short: with 1280 bytes in blocks of 512, 1024 done leaves
				// 256.
				request->transfersize = min(request->transfersize,
				    request->bytecount - request->donecount);
				if (request->flags & ATA_RQ_WRITE) {
					if (ata_wait(ch, atadev, ATA_S_READY | ATA_S_DRQ) < 0) {
						device_printf(request->dev,
						    "timeout waiting for write DRQ\n");
						request->status = ata_idx_inb(ch, ATA_STATUS);
						goto end_finished;
					}
					ata_pio_write(request, int(request->transfersize));
				}
				return 0;
			}
		}
		goto end_finished;
	}

end_finished:
	// Every finished request passes here, so the timeout does not stay pending for a request that
	// is over.
	callout_stop(&request->callout);
	return 1;
}

// Selects the drive, loads the taskfile and writes the command register last, since that write
// starts the drive. Returns 0 once issued and -1 if the drive stayed busy, did not ask for its
// packet, or has no usable geometry.
int
ata_generic_command(ata_request *request)
{
	ata_chan *ch = ata_chan_of(request->parent);
	ata_dev *atadev = ata_dev_of(request->dev);

	if (serverworks_rosb4) {
		DELAY(1);
		ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_LBA | ATA_D_IBM | atadev->unit));
	}
	ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_LBA | ATA_D_IBM | atadev->unit));
	// A zero mask waits only for BUSY to clear; the taskfile must not be written while the drive
	// is busy.
	if (ata_wait(ch, atadev, 0) < 0) {
		device_printf(request->dev, "timeout waiting to issue command\n");
		return -1;
	}
	// Leaves out ATA_A_IDS, which ata_generic_reset leaves set, and so lets the drive interrupt
	// again.
	ata_idx_outb(ch, ATA_CONTROL, ATA_A_4BIT);

	if (request->flags & ATA_RQ_ATAPI) {
		bool dma = (request->flags & ATA_RQ_DMA) != 0;
		ata_idx_outb(ch, ATA_FEATURE, dma ? 1 : 0);
		// For PIO these registers tell the device the largest phase the host accepts: 2048 goes
		// out as 0x00 and 0x08. With DMA they are zero.
		ata_idx_outb(ch, ATA_CYL_LSB, dma ? 0 : uint8_t(request->transfersize));
		ata_idx_outb(ch, ATA_CYL_MSB, dma ? 0 : uint8_t(request->transfersize >> 8));
		ata_idx_outb(ch, ATA_COMMAND, ATA_PACKET_CMD);
		// This kind of device asks for its packet by interrupt.
		if ((atadev->param.word[ATA_ID_CONFIG] & 0x0060) == 0x0020)
			return 0;
		int timeout;
		// Other devices raise DRQ without an interrupt, so it is polled for up to 5000 * 20 us, a
		// tenth of a second.
		for (timeout = 5000; timeout > 0; timeout--) {
			int reason = ata_idx_inb(ch, ATA_IREASON);
			request->status = ata_idx_inb(ch, ATA_STATUS);
			if (((reason & (ATA_I_CMD | ATA_I_IN)) |
			    (request->status & (ATA_S_DRQ | ATA_S_BUSY))) == (ATA_I_CMD | ATA_S_DRQ))
				break;
			DELAY(20);
		}
		if (timeout <= 0) {
			device_printf(request->dev, "timeout waiting for ATAPI ready\n");
			request->result = EIO;
			return -1;
		}
		DELAY(10);
		ata_idx_outsw(ch, ATA_DATA, request->u.atapi.ccb,
		    ata_ident_packet_size(&atadev->param) / 2);
		return 0;
	}

	uint64_t lba = request->u.ata.lba;
	if (atadev->flags & ATA_D_48BIT_ACTIVE) {
		// Each register keeps its previous value behind the current one, so the high-order byte
		// has to be written first. For LBA 0x060504030201 the sector register gets 0x04 then 0x01,
		// the cylinder registers 0x05, 0x02 and 0x06, 0x03.
		ata_idx_outb(ch, ATA_FEATURE, uint8_t(request->u.ata.feature >> 8));
		ata_idx_outb(ch, ATA_FEATURE, uint8_t(request->u.ata.feature));
		ata_idx_outb(ch, ATA_COUNT, uint8_t(request->u.ata.count >> 8));
		ata_idx_outb(ch, ATA_COUNT, uint8_t(request->u.ata.count));
		ata_idx_outb(ch, ATA_SECTOR, uint8_t(lba >> 24));
		ata_idx_outb(ch, ATA_SECTOR, uint8_t(lba));
		ata_idx_outb(ch, ATA_CYL_LSB, uint8_t(lba >> 32));
		ata_idx_outb(ch, ATA_CYL_LSB, uint8_t(lba >> 8));
		ata_idx_outb(ch, ATA_CYL_MSB, uint8_t(lba >> 40));
		ata_idx_outb(ch, ATA_CYL_MSB, uint8_t(lba >> 16));
		ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_LBA | atadev->unit));
	} else {
		ata_idx_outb(ch, ATA_FEATURE, uint8_t(request->u.ata.feature));
		ata_idx_outb(ch, ATA_COUNT, uint8_t(request->u.ata.count));
		if (atadev->flags & ATA_D_USE_CHS) {
			const uint16_t *w = atadev->param.word;
			int heads, sectors;
			// The current geometry is preferred where the identify data marks it valid, since it
			// can differ from the default one.
			if (w[ATA_ID_ATAVALID] & 0x0001) {
				heads = w[ATA_ID_CURRENT_HEADS];
				sectors = w[ATA_ID_CURRENT_SECTORS];
			} else {
				heads = w[ATA_ID_HEADS];
				sectors = w[ATA_ID_SECTORS];
			}
			// Identify data without a geometry cannot be addressed this way.
			if (heads == 0 || sectors == 0)
				return -1;
			// Despite its name this is the number of sectors per cylinder. With 16 heads and 63
			// sectors it is 1008, and LBA 1100 becomes cylinder 1, head 1, sector 30; sectors
			// count from 1, the others from 0.
			uint64_t track = uint64_t(heads) * uint64_t(sectors);
			uint64_t cyl = lba / track;
			ata_idx_outb(ch, ATA_SECTOR, uint8_t(lba % uint64_t(sectors) + 1));
			ata_idx_outb(ch, ATA_CYL_LSB, uint8_t(cyl));
			ata_idx_outb(ch, ATA_CYL_MSB, uint8_t(cyl >> 8));
			ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_IBM | atadev->unit |
			    (((lba % track) / uint64_t(sectors)) & 0xf)));
		} else {
			ata_idx_outb(ch, ATA_SECTOR, uint8_t(lba));
			ata_idx_outb(ch, ATA_CYL_LSB, uint8_t(lba >> 8));
			ata_idx_outb(ch, ATA_CYL_MSB, uint8_t(lba >> 16));
			// Bits 24 to 27 of the address share this register with the drive select bits.
			ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_IBM | ATA_D_LBA | atadev->unit |
			    ((lba >> 24) & 0x0f)));
		}
	}
	ata_idx_outb(ch, ATA_COMMAND, request->u.ata.command);
	return 0;
}

// Waits for BUSY to clear and then, with a non-zero mask, for all of its bits. Returns -2 or -3
// when the first or second wait runs out, otherwise the error bit, so callers must test for a
// negative value and not for non-zero.
int
ata_wait(ata_chan *ch, ata_dev *atadev, uint8_t mask)
{
	uint8_t status = 0;
	int timeout = 0;

	DELAY(1);
	while (timeout < 1000000) {
		// The alternate status is polled so that a pending interrupt is not acknowledged by
		// accident.
		status = ata_idx_inb(ch, ATA_ALTSTAT);
		if (status == 0xff) {
			// The drive does not answer: select it again.
			ata_idx_outb(ch, ATA_DRIVE, uint8_t(ATA_D_IBM | atadev->unit));
			timeout += 1000;
			DELAY(1000);
			continue;
		}
		if (!(status & ATA_S_BUSY))
			break;
		// timeout counts microseconds, up to a second. The first millisecond is polled every 10 us
		// to catch quick drives, the rest every millisecond.
		if (timeout > 1000) {
			timeout += 1000;
			DELAY(1000);
		} else {
			timeout += 10;
			DELAY(10);
		}
	}
	if (timeout >= 1000000 || (status & ATA_S_BUSY))
		return -2;
	if (!mask)
		return status & ATA_S_ERROR;
	DELAY(1);
	// DRQ and READY normally follow soon after BUSY clears, so this wait is only 5000 * 10 us, 50
	// ms.
	for (timeout = 5000; timeout > 0; timeout--) {
		status = ata_idx_inb(ch, ATA_ALTSTAT);
		if ((status & mask) == mask)
			return status & ATA_S_ERROR;
		DELAY(10);
	}
	return -3;
}

// Returns 1 if the drive is idle enough for its interrupt to be handled and 0 if it is still busy
// after 100 us more.
int
ata_generic_status(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	if (ata_idx_inb(ch, ATA_ALTSTAT) & ATA_S_BUSY) {
		DELAY(100);
		if (ata_idx_inb(ch, ATA_ALTSTAT) & ATA_S_BUSY)
			return 0;
	}
	return 1;
}

namespace {

// Moves size bytes at the request's data + donecount; the words the device
// offers beyond them are drained or padded. Never touches memory past the
// request's buffer.
void
ata_pio_move(ata_request *request, int length, bool write)
{
	ata_chan *ch = ata_chan_of(request->parent);
	if (length < 0)
		length = 0;
	// Guards the unsigned subtraction: a donecount at or past bytecount gives no room instead of a
	// huge one.
	uint32_t room = request->bytecount > request->donecount
	    ? request->bytecount - request->donecount : 0;
	// The smallest of the device's offer, the planned block and the room left is what may touch
	// the buffer.
	int size = imin(length, int(min(request->transfersize, room)));
	caddr_t addr = request->data + request->donecount;
	// 32-bit moves need a whole number of 4-byte units: 510 bytes go as 255 words, 512 as 128
	// double words.
	bool narrow = (ch->flags & ATA_USE_16BIT) || (size % 4) != 0;
	if (write) {
		if (narrow)
			ata_idx_outsw(ch, ATA_DATA, addr, size / 2);
		else
			ata_idx_outsl(ch, ATA_DATA, addr, size / 4);
	} else {
		if (narrow)
			ata_idx_insw(ch, ATA_DATA, addr, size / 2);
		else
			ata_idx_insl(ch, ATA_DATA, addr, size / 4);
	}
	// The device expects its whole announced length to be moved before it goes on. With 2048
	// offered and 512 wanted, 768 words are read and dropped, or sent as zeros.
	if (length > size) {
		device_printf(request->dev, write ? "WARNING - %s write data underrun %d>%d\n"
		    : "WARNING - %s read data overrun %d>%d\n", ata_cmd2str(request), length,
		    int(request->transfersize));
		for (int resid = size; resid < length; resid += 2) {
			if (write)
				ata_idx_outw(ch, ATA_DATA, 0);
			else
				(void)ata_idx_inw(ch, ATA_DATA);
		}
	}
}

} // namespace

// Neither this nor ata_pio_write advances donecount; the caller does so afterwards.
void
ata_pio_read(ata_request *request, int length)
{
	ata_pio_move(request, length, false);
}

void
ata_pio_write(ata_request *request, int length)
{
	ata_pio_move(request, length, true);
}

// One drive's step of the wait after a channel reset (unit 0 master, 1
// slave): reads its signature, drops it from mask once its registers float,
// and marks what answered in the channel's devices.
static void
ata_reset_probe_drive(device_t dev, ata_chan *ch, int unit, int timeout, uint8_t *stat,
    int *mask)
{
	ata_idx_outb(ch, ATA_DRIVE, ATA_D_IBM | (unit ? ATA_DEV_SLAVE : 0));
	DELAY(10);
	const uint8_t err = ata_idx_inb(ch, ATA_ERROR);
	const uint8_t lsb = ata_idx_inb(ch, ATA_CYL_LSB);
	const uint8_t msb = ata_idx_inb(ch, ATA_CYL_MSB);
	*stat = ata_idx_inb(ch, ATA_STATUS);
	if (bootverbose)
		device_printf(dev, "stat%d=0x%02x err=0x%02x lsb=0x%02x msb=0x%02x\n", unit, *stat,
		    err, lsb, msb);
	// Four equal registers suggest that nothing drives the bus. The drive is given up after 10
	// rounds, or 100 if the value has BUSY set, as 0xff does; at 100 ms a round that is about 1 or
	// 10 seconds.
	if (*stat == err && lsb == err && msb == err &&
	    timeout > ((*stat & ATA_S_BUSY) ? 100 : 10))
		*mask &= ~(1 << unit);
	if (*stat & ATA_S_BUSY)
		return;
	// Bit 7 is masked off because the master uses it to report a failed slave. The bytes 0x14 and
	// 0xeb are the signature of a packet device; any other drive has to show READY to count as a
	// disk.
	if ((err & 0x7f) == ATA_E_ILI) {
		if (lsb == 0x14 && msb == 0xeb)
			ch->devices |= unit ? ATA_ATAPI_SLAVE : ATA_ATAPI_MASTER;
		else if (*stat & ATA_S_READY)
			ch->devices |= unit ? ATA_ATA_SLAVE : ATA_ATA_MASTER;
	} else if ((*stat & 0x0f) && err == lsb && err == msb) {
		*stat |= ATA_S_BUSY;
	}
}

// The wait after the reset pulse before the status is read. A drive
// shows busy within microseconds and the standard asks for 2 ms, but real
// drives took far longer to answer at all; an emulated drive has finished
// its reset when the pulse ends, and busy drives are polled below anyway.
static int
ata_reset_settle_us()
{
	return cpu_under_hypervisor() ? 2000 : 100000;
}

// Looks for drives that may be present, pulses the reset both share, and polls until each has
// answered or been given up. The result is ch->devices, which stays 0 if nothing was found.
void
ata_generic_reset(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	uint8_t ostat0 = 0, stat0 = 0, ostat1 = 0, stat1 = 0;
	int mask = 0;

	ata_idx_outb(ch, ATA_DRIVE, ATA_D_IBM | ATA_D_LBA);
	DELAY(10);
	ostat0 = ata_idx_inb(ch, ATA_STATUS);
	// An empty position tends to read with the upper five bits set, such as 0xff, or as 0xa5.
	// Anything else, like 0x50, makes the drive a candidate, with BUSY preset so that the loop
	// below polls it.
	if ((ostat0 & 0xf8) != 0xf8 && ostat0 != 0xa5) {
		stat0 = ATA_S_BUSY;
		mask |= 0x01;
	}
	if (!(ch->flags & ATA_NO_SLAVE)) {
		ata_idx_outb(ch, ATA_DRIVE, ATA_D_IBM | ATA_D_LBA | ATA_DEV_SLAVE);
		DELAY(10);
		ostat1 = ata_idx_inb(ch, ATA_STATUS);
		if ((ostat1 & 0xf8) != 0xf8 && ostat1 != 0xa5) {
			stat1 = ATA_S_BUSY;
			mask |= 0x02;
		}
	}
	if (bootverbose)
		device_printf(dev, "reset tp1 mask=%02x ostat0=%02x ostat1=%02x\n", mask, ostat0,
		    ostat1);
	ch->devices = 0;
	if (!mask)
		return;

	ata_idx_outb(ch, ATA_DRIVE, ATA_D_IBM | ATA_D_LBA);
	DELAY(10);
	// The reset line is held for 10 ms with interrupts masked, and they stay masked when it is
	// released.
	ata_idx_outb(ch, ATA_CONTROL, ATA_A_IDS | ATA_A_RESET);
	DELAY(10000);
	ata_idx_outb(ch, ATA_CONTROL, ATA_A_IDS);
	DELAY(ata_reset_settle_us());
	(void)ata_idx_inb(ch, ATA_ERROR);

	// At most 310 rounds of 100 ms, 31 seconds, for drives that take long to spin up.
	for (int timeout = 0; timeout < 310; timeout++) {
		if ((mask & 0x01) && (stat0 & ATA_S_BUSY))
			ata_reset_probe_drive(dev, ch, 0, timeout, &stat0, &mask);
		// The slave is not probed while the master is still busy, so its turn may come in the same
		// round in which the master answers.
		if ((mask & 0x02) && (stat1 & ATA_S_BUSY) &&
		    !((mask & 0x01) && (stat0 & ATA_S_BUSY)))
			ata_reset_probe_drive(dev, ch, 1, timeout, &stat1, &mask);
		if (mask == 0x00)
			break;
		// With a single candidate left the loop ends when it is no longer busy, or after 10 rounds
		// of reading 0xff.
		if (mask == 0x01) {
			if (!(stat0 & ATA_S_BUSY) || (stat0 == 0xff && timeout > 10))
				break;
		}
		if (mask == 0x02) {
			if (!(stat1 & ATA_S_BUSY) || (stat1 == 0xff && timeout > 10))
				break;
		}
		if (mask == 0x03) {
			if (!(stat0 & ATA_S_BUSY) && !(stat1 & ATA_S_BUSY))
				break;
			// A floating drive is dropped after 20 rounds, so that it does not hold up the other;
			// the loop then continues with the single-drive rules above.
			if (stat0 == 0xff && timeout > 20)
				mask &= ~0x01;
			if (stat1 == 0xff && timeout > 20)
				mask &= ~0x02;
		}
		DELAY(100000);
	}
	if (bootverbose)
	{
		char dbuf[64];
		device_printf(dev, "reset tp2 stat0=%02x stat1=%02x devices=0x%s\n", stat0, stat1,
		    ata_bits(dbuf, sizeof(dbuf), u_int(ch->devices), ATA_DEVICES_BITS));
	}
}

} // namespace kernel
