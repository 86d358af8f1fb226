// The 8237 DMA controllers of the ISA bus.

#include "sys/errno.h"
#include "sys/isa_dma.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "vm/vm_contig.h"

namespace kernel {

// Runs transfers on the eight channels of two controllers, with one bit per channel for in use,
// busy, bounced and auto mode. A driver acquires a channel, may get a bounce buffer from
// isa_dma_init, starts a transfer and ends it with isa_dmadone, which copies bounced input back.
// isa_dmastart lets isa_dmarangecheck decide whether the caller's buffer can be used directly.
// isa_dmastatus and isa_dmastop report the bytes left.
MALLOC_DECLARE(M_DEVBUF);

// Must be set before the first transfer: while it is null, isa_dmarangecheck takes the address as
// 0 and panics.
vm_paddr_t (*isa_dma_vtophys)(vm_offset_t va);

namespace {

constexpr u_int DMA1_CHN(int c) { return u_int(2 * c); }
// Registers here lie two ports apart: channel 5 (c = 1) has its address at 0xc4 and its count at
// 0xc6.
constexpr u_int DMA2_CHN(int c) { return u_int(0xc0 + 4 * c); }
constexpr u_int DMA1_STATUS = 0x08, DMA1_SMSK = 0x0a, DMA1_MODE = 0x0b, DMA1_FFC = 0x0c;
constexpr u_int DMA2_STATUS = 0xd0, DMA2_SMSK = 0xd4, DMA2_MODE = 0xd6, DMA2_FFC = 0xd8;
// Indexed by channel; the page register supplies the address bits from 16 up.
constexpr u_int dmapageport[8] = {0x87, 0x83, 0x81, 0x82, 0x8f, 0x8b, 0x89, 0x8a};
constexpr uint32_t ISARAM_END = 0x1000000;
constexpr uint32_t PAGE = 4096;

caddr_t dma_bouncebuf[8];
u_int dma_bouncebufsize[8];
uint8_t dma_bounced, dma_busy, dma_inuse, dma_auto_mode;

bool
valid(int chan)
{
	return chan >= 0 && chan < 8;
}

} // namespace

// Returns 1 as soon as a page lies at or above 16 MiB, does not physically follow the one before,
// or crosses the controller's block; 0 means no bouncing is needed.
int
isa_dmarangecheck(caddr_t va, u_int length, int chan)
{
	vm_offset_t start = reinterpret_cast<vm_offset_t>(va);
	// Rounded up so that the last partial page is visited: 0x20 bytes at 0x1ff0 end at 0x3000,
	// giving pages 0x1ff0 and 0x2000.
	vm_offset_t endva = (start + length + PAGE - 1) & ~(PAGE - 1);
	uint32_t dma_pgmsk = chan & 4 ? ~uint32_t(0x1ffff) : ~uint32_t(0xffff);
	vm_paddr_t priorpage = 0;
	for (vm_offset_t va_page = start; va_page < endva; va_page = (va_page + PAGE) & ~(PAGE - 1)) {
		vm_paddr_t phys = isa_dma_vtophys != nullptr ? isa_dma_vtophys(va_page) : 0;
		if (phys == 0)
			panic("isa_dmacheck: no physical page present");
		if (phys >= ISARAM_END)
			return 1;
		if (priorpage != 0) {
			if ((priorpage & ~(PAGE - 1)) + PAGE != (phys & ~(PAGE - 1)))
				return 1;
			// The controller cannot carry across its boundary.
			if ((priorpage & dma_pgmsk) != (phys & dma_pgmsk))
				return 1;
		}
		priorpage = phys;
	}
	return 0;
}

int
isa_dma_init(int chan, u_int bouncebufsize, int flag)
{
	if (!valid(chan))
		return EINVAL;
	// The first buffer stays: later calls succeed without comparing sizes, and isa_dma_release
	// does not free it.
	if (dma_bouncebuf[chan] != nullptr)
		return 0;
	dma_bouncebufsize[chan] = bouncebufsize;
	// Below 16 MiB, within one 64 KiB (8-bit channels) or 128 KiB (16-bit
	// channels) block, as the controller counts.
	auto *buf = static_cast<caddr_t>(contigmalloc(bouncebufsize, M_DEVBUF, flag, 0,
	    0x1000000, 1, (chan & 4) ? 0x20000 : 0x10000));
	if (buf == nullptr)
		return ENOMEM;
	dma_bouncebuf[chan] = buf;
	return 0;
}

int
isa_dma_acquire(int chan)
{
	if (!valid(chan))
		return EINVAL;
	if (dma_inuse & (1 << chan)) {
		printf("isa_dma_acquire: channel %d already in use\n", chan);
		return EBUSY;
	}
	dma_inuse |= uint8_t(1 << chan);
	dma_auto_mode &= uint8_t(~(1 << chan));
	return 0;
}

void
isa_dma_release(int chan)
{
	if (!valid(chan))
		return;
	dma_busy &= uint8_t(~(1 << chan));
	dma_inuse &= uint8_t(~(1 << chan));
	dma_auto_mode &= uint8_t(~(1 << chan));
}

// For a device that drives the bus itself: no address or count is programmed.
void
isa_dmacascade(int chan)
{
	if (!valid(chan))
		return;
	if ((chan & 4) == 0) {
		outb(DMA1_MODE, 0xc0 | (chan & 3));
		outb(DMA1_SMSK, chan & 3);
	} else {
		outb(DMA2_MODE, 0xc0 | (chan & 3));
		outb(DMA2_SMSK, chan & 3);
	}
}

void
isa_dmastart(int flags, caddr_t addr, u_int nbytes, int chan)
{
	if (!valid(chan))
		return;
	dma_busy |= uint8_t(1 << chan);
	if (isa_dmarangecheck(addr, nbytes, chan) != 0) {
		if (dma_bouncebuf[chan] == nullptr || dma_bouncebufsize[chan] < nbytes)
			panic("isa_dmastart: bad bounce buffer");
		dma_bounced |= uint8_t(1 << chan);
		caddr_t newaddr = dma_bouncebuf[chan];
		// Output must be in the bounce buffer before the channel starts.
		if (!(flags & ISADMA_READ))
			bcopy(addr, newaddr, nbytes);
		addr = newaddr;
	}
	uint32_t phys = uint32_t(isa_dma_vtophys(reinterpret_cast<vm_offset_t>(addr)));
	if (flags & ISADMA_RAW)
		dma_auto_mode |= uint8_t(1 << chan);
	else
		dma_auto_mode &= uint8_t(~(1 << chan));
	// ISADMA_READ makes the controller write to memory; ISADMA_RAW adds auto-initialize, which
	// reloads address and count at the end.
	int mode = flags & ISADMA_RAW ? (flags & ISADMA_READ ? 0x54 : 0x58) :
	    (flags & ISADMA_READ ? 0x44 : 0x48);
	if ((chan & 4) == 0) {
		outb(DMA1_MODE, mode | chan);
		// Resets the byte flip-flop, so that the low byte is taken first and the high byte second.
		outb(DMA1_FFC, 0);
		u_int waport = DMA1_CHN(chan);
		outb(waport, phys & 0xff);
		outb(waport, (phys >> 8) & 0xff);
		outb(dmapageport[chan], (phys >> 16) & 0xff);
		// The controller moves one more than its count: 512 bytes are programmed as 511.
		nbytes--;
		outb(waport + 1, nbytes & 0xff);
		outb(waport + 1, (nbytes >> 8) & 0xff);
		outb(DMA1_SMSK, chan);
	} else {
		outb(DMA2_MODE, mode | (chan & 3));
		outb(DMA2_FFC, 0);
		u_int waport = DMA2_CHN(chan - 4);
		// This controller counts 16-bit words, so the address is shifted by one and 512 bytes
		// become 256 words, programmed as 255.
		outb(waport, (phys >> 1) & 0xff);
		outb(waport, (phys >> 9) & 0xff);
		outb(dmapageport[chan], (phys >> 16) & 0xff);
		nbytes >>= 1;
		nbytes--;
		outb(waport + 2, nbytes & 0xff);
		outb(waport + 2, (nbytes >> 8) & 0xff);
		outb(DMA2_SMSK, chan & 3);
	}
}

void
isa_dmadone(int flags, caddr_t addr, int nbytes, int chan)
{
	if (!valid(chan))
		return;
	if (!((dma_busy | dma_auto_mode) & (1 << chan)))
		printf("isa_dmadone: channel %d not busy\n", chan);
	// An auto-mode channel stays unmasked and keeps running.
	if ((dma_auto_mode & (1 << chan)) == 0)
		outb(chan & 4 ? DMA2_SMSK : DMA1_SMSK, (chan & 3) | 4);
	if (dma_bounced & (1 << chan)) {
		if (flags & ISADMA_READ)
			bcopy(dma_bouncebuf[chan], addr, size_t(nbytes));
		dma_bounced &= uint8_t(~(1 << chan));
	}
	dma_busy &= uint8_t(~(1 << chan));
}

int
isa_dmastatus(int chan)
{
	if (!valid(chan))
		return -1;
	if (!(dma_inuse & (1 << chan))) {
		printf("isa_dmastatus: channel %d not active\n", chan);
		return -1;
	}
	if (!((dma_busy | dma_auto_mode) & (1 << chan))) {
		printf("chan %d not busy\n", chan);
		return -2;
	}
	u_int ffport = chan & 4 ? DMA2_FFC : DMA1_FFC;
	u_int waport = chan & 4 ? DMA2_CHN(chan - 4) + 2 : DMA1_CHN(chan) + 1;
	// Keeps a local handler from moving the flip-flop between paired reads.
	register_t ef = intr_disable();
	outb(ffport, 0);
	// If the count falls from 0x0200 to 0x01ff within the first pair, it reads 0x00, 0x01 and the
	// second 0xff, 0x01. As 0x00 < 0xff, the second is used: 0x1ff + 1 = 512.
	u_long low1 = inb(waport), high1 = inb(waport);
	outb(ffport, 0);
	u_long low2 = inb(waport), high2 = inb(waport);
	intr_restore(ef);
	// The count may have ticked between the two bytes: take the pair
	// whose low byte did not wrap.
	u_long cnt = low1 >= low2 ? (low1 + (high1 << 8) + 1) & 0xffff :
	    (low2 + (high2 << 8) + 1) & 0xffff;
	if (chan >= 4)
		cnt *= 2;
	return int(cnt);
}

int
isa_dmatc(int chan)
{
	if (!valid(chan))
		return 0;
	// Reading the status register clears the terminal-count bits of all four channels.
	return chan & 4 ? inb(DMA2_STATUS) & (1 << (chan & 3)) : inb(DMA1_STATUS) & (1 << chan);
}

int
isa_dmastop(int chan)
{
	if (!valid(chan))
		return -1;
	if ((dma_inuse & (1 << chan)) == 0)
		printf("isa_dmastop: channel %d not acquired\n", chan);
	if (((dma_busy | dma_auto_mode) & (1 << chan)) == 0) {
		printf("chan %d not busy\n", chan);
		return -2;
	}
	// Masked first, so that the count stands still while it is read. The busy bit stays set for
	// isa_dmastatus to pass.
	outb(chan & 4 ? DMA2_SMSK : DMA1_SMSK, (chan & 3) | 4);
	return isa_dmastatus(chan);
}

} // namespace kernel
