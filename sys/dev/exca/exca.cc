// The ExCA register layer: window programming, card reset, the insertion
// hand-over and the identification of a standalone controller's sockets.

#include "dev/exca/excavar.h"
#include "dev/pccard/card_if.h"
#include "machine/clock.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Register numbers of one memory window and, in memenable, the window's bit in
// EXCA_ADDRWIN_ENABLE. The system addresses are kept as 4 KiB page numbers split over an lsb and
// an msb register.
struct mem_regs {
	uint8_t sysmem_start_lsb, sysmem_start_msb, sysmem_stop_lsb, sysmem_stop_msb;
	uint8_t sysmem_win;
	uint8_t cardmem_lsb, cardmem_msb;
	uint8_t memenable;
};
// Rows are indexed by window number, the same number that picks the bit in memalloc and the entry
// in mem. The address registers of neighbouring windows lie 8 apart, and memenable is 1 shifted by
// the window number.
constexpr mem_regs mem_map_index[EXCA_MEM_WINS] = {
	{0x10, 0x11, 0x12, 0x13, 0x40, 0x14, 0x15, 0x01},
	{0x18, 0x19, 0x1a, 0x1b, 0x41, 0x1c, 0x1d, 0x02},
	{0x20, 0x21, 0x22, 0x23, 0x42, 0x24, 0x25, 0x04},
	{0x28, 0x29, 0x2a, 0x2b, 0x43, 0x2c, 0x2d, 0x08},
	{0x30, 0x31, 0x32, 0x33, 0x44, 0x34, 0x35, 0x10},
};

// Register numbers of one I/O window. Both windows share EXCA_IOCTL, so ioctlmask marks the nibble
// that belongs to this window, and ioctlbits holds the value for each EXCA_IO_WIDTH_* in that
// nibble.
struct io_regs {
	uint8_t start_lsb, start_msb, stop_lsb, stop_msb;
	uint8_t ioenable;
	uint8_t ioctlmask;
	uint8_t ioctlbits[3];	// automatic, 8-bit, 16-bit
};
constexpr io_regs io_map_index[EXCA_IO_WINS] = {
	{0x08, 0x09, 0x0a, 0x0b, 0x40, 0x0f, {0x02, 0x00, 0x01}},
	{0x0c, 0x0d, 0x0e, 0x0f, 0x80, 0xf0, {0x20, 0x00, 0x10}},
};

constexpr uint8_t EXCA_SYSMEM_WAIT = 0x80;
constexpr uint8_t EXCA_CARDMEM_REGACTIVE = 0x40;
constexpr unsigned long EXCA_MEM_PAGE = 0x1000;

uint8_t
exca_mem_getb(exca_softc *sc, int reg)
{
	return uint8_t(csr_window_read(sc->bst, sc->bsh, false, sc->offset + uint32_t(reg), 1));
}

void
exca_mem_putb(exca_softc *sc, int reg, uint8_t val)
{
	csr_window_write(sc->bst, sc->bsh, false, sc->offset + uint32_t(reg), val, 1);
}

// The index port at bsh, the data port after it.
uint8_t
exca_io_getb(exca_softc *sc, int reg)
{
	// The index write selects the register that the data port then reaches, so the two accesses
	// must stay paired. Another access in between would redirect the data to a different register.
	csr_window_write(sc->bst, sc->bsh, true, 0, sc->offset + uint32_t(reg), 1);
	return uint8_t(csr_window_read(sc->bst, sc->bsh, true, 1, 1));
}

void
exca_io_putb(exca_softc *sc, int reg, uint8_t val)
{
	csr_window_write(sc->bst, sc->bsh, true, 0, sc->offset + uint32_t(reg), 1);
	csr_window_write(sc->bst, sc->bsh, true, 1, val, 1);
}

void
exca_setb(exca_softc *sc, int reg, uint8_t mask)
{
	// A read followed by a write through the socket's own accessors, so it serves both access
	// methods. The two steps are not atomic; the controller's lock keeps other changes of the
	// register out.
	sc->putb(sc, reg, uint8_t(sc->getb(sc, reg) | mask));
}

void
exca_clrb(exca_softc *sc, int reg, uint8_t mask)
{
	sc->putb(sc, reg, uint8_t(sc->getb(sc, reg) & ~mask));
}

// Rounds up to whole pages: 0x1234 gives 0x2000, while 0x1000 and 0 stay as they are.
unsigned long
exca_round_page(unsigned long v)
{
	return (v + EXCA_MEM_PAGE - 1) & ~(EXCA_MEM_PAGE - 1);
}

// Programs window win from its record in sc->mem and enables it. Callers fill in or change the
// record first, and exca_reset uses the same path to restore a window, so the record must hold all
// that the registers need.
void
do_mem_map(exca_softc *sc, int win)
{
	const mem_regs &r = mem_map_index[win];
	const exca_mem_handle &m = sc->mem[win];
	// The stop registers take the last page included, not the one after it. With addr 0xd0000 and
	// realsize 0x2000, last is 0xd1fff and the stop page is 0xd1.
	unsigned long last = m.addr + m.realsize - 1;
	sc->putb(sc, r.sysmem_start_lsb, uint8_t(m.addr >> 12));
	sc->putb(sc, r.sysmem_start_msb, uint8_t((m.addr >> 20) & 0x0f));
	sc->putb(sc, r.sysmem_stop_lsb, uint8_t(last >> 12));
	sc->putb(sc, r.sysmem_stop_msb, uint8_t(((last >> 20) & 0x0f) | EXCA_SYSMEM_WAIT));
	sc->putb(sc, r.sysmem_win, uint8_t(m.addr >> 24));
	// The card address is programmed as a page offset that is added to the host page, modulo 14
	// bits. For host 0xd0000 and card address 0 it is (0 - 0xd0) & 0x3fff = 0x3f30; adding 0xd0
	// gives 0x4000, which wraps to card page 0.
	uint32_t offset = uint32_t((m.cardaddr >> 12) - (m.addr >> 12)) & 0x3fff;
	sc->putb(sc, r.cardmem_lsb, uint8_t(offset));
	sc->putb(sc, r.cardmem_msb, uint8_t((offset >> 8) |
	    (m.kind == PCCARD_A_MEM_ATTR ? EXCA_CARDMEM_REGACTIVE : 0)));
	// Enabled last, once the whole range and offset are in place. MEMCS16 is one bit for the
	// register, not one per window, so mem_unmap leaves it set.
	exca_setb(sc, EXCA_ADDRWIN_ENABLE, uint8_t(r.memenable | EXCA_ADDRWIN_ENABLE_MEMCS16));
	DELAY(100);
}

void
do_io_map(exca_softc *sc, int win)
{
	const io_regs &r = io_map_index[win];
	const exca_io_handle &io = sc->io[win];
	// Inclusive end, at byte granularity: a range of 8 ports at 0x3f8 ends at 0x3ff, which gives
	// stop bytes 0xff and 0x03.
	unsigned long last = io.addr + io.size - 1;
	sc->putb(sc, r.start_lsb, uint8_t(io.addr));
	sc->putb(sc, r.start_msb, uint8_t(io.addr >> 8));
	sc->putb(sc, r.stop_lsb, uint8_t(last));
	sc->putb(sc, r.stop_msb, uint8_t(last >> 8));
	// The old width must go before the new one is set, since exca_setb can only add bits. For
	// window 1 at 16 bits this clears 0xf0 and sets 0x10, leaving window 0's nibble alone.
	exca_clrb(sc, EXCA_IOCTL, r.ioctlmask);
	exca_setb(sc, EXCA_IOCTL, r.ioctlbits[io.width]);
	exca_setb(sc, EXCA_ADDRWIN_ENABLE, r.ioenable);
}

// The first of n windows not in use in the mask alloc; n when all are.
int
free_window(int alloc, int n)
{
	// With windows 0 and 1 taken, alloc is 3 and the result is 2.
	int win = 0;
	while (win < n && (alloc & (1 << win)) != 0)
		win++;
	return win;
}

// Matches on bus tag, start and the resource's own size, not on realsize, so a window is still
// found after exca_mem_set_offset has widened it. The memalloc test comes first because mem_unmap
// leaves the old record in place.
int
find_mem_window(exca_softc *sc, resource *res)
{
	for (int win = 0; win < EXCA_MEM_WINS; win++)
		if ((sc->memalloc & (1 << win)) && sc->mem[win].memt == rman_get_bustag(res) &&
		    sc->mem[win].addr == rman_get_start(res) &&
		    sc->mem[win].size == rman_get_size(res))
			return win;
	return -1;
}

// The memory window res is mapped in, or -1 with the complaint of the
// operation what.
int
active_mem_window(exca_softc *sc, resource *res, const char *what)
{
	int win = find_mem_window(sc, res);
	if (win < 0)
		device_printf(sc->dev, "%s: specified resource not active\n", what);
	return win;
}

int
find_io_window(exca_softc *sc, resource *res)
{
	for (int win = 0; win < EXCA_IO_WINS; win++)
		if ((sc->ioalloc & (1 << win)) && sc->io[win].iot == rman_get_bustag(res) &&
		    sc->io[win].addr == rman_get_start(res) &&
		    sc->io[win].size == rman_get_size(res))
			return win;
	return -1;
}

// Disables the window in hardware before its bit in memalloc is given back. The record itself
// stays and is overwritten by the next exca_mem_map that gets this window.
void
mem_unmap(exca_softc *sc, int win)
{
	exca_clrb(sc, EXCA_ADDRWIN_ENABLE, mem_map_index[win].memenable);
	sc->memalloc &= ~(1 << win);
}

void
io_unmap(exca_softc *sc, int win)
{
	exca_clrb(sc, EXCA_ADDRWIN_ENABLE, io_map_index[win].ioenable);
	sc->io[win] = exca_io_handle{};
	sc->ioalloc &= ~(1 << win);
}

// Accepts each module event without work: the state lives in the controllers' softcs, not in this
// module.
int
exca_modevent(module_t, int, void *)
{
	return 0;
}

moduledata_t exca_mod = {"exca", exca_modevent, nullptr};

} // namespace

DECLARE_MODULE(exca, exca_mod, SI_SUB_DRIVERS, SI_ORDER_FIRST);
MODULE_VERSION(exca, 1);

// Starts with no window in use and with registers reached through memory. A controller with index
// and data ports replaces getb and putb afterwards. The chipset, the card bus and the window
// records are not touched here.
void
exca_init(exca_softc *sc, device_t dev, csr_window_model *bst, uintptr_t bsh, uint32_t offset)
{
	sc->dev = dev;
	sc->memalloc = 0;
	sc->ioalloc = 0;
	sc->bst = bst;
	sc->bsh = bsh;
	sc->offset = offset;
	sc->flags = 0;
	sc->getb = exca_mem_getb;
	sc->putb = exca_mem_putb;
}

int
exca_mem_map(exca_softc *sc, int kind, resource *res)
{
	int win = free_window(sc->memalloc, EXCA_MEM_WINS);
	if (win == EXCA_MEM_WINS)
		return 1;
	// Without the upper-address registers a window can only be placed by address bits 0 to 23.
	// This is tested before the window is marked in use, so a refusal changes nothing.
	if (rman_get_start(res) >= 0x1000000 && !(sc->flags & EXCA_HAS_MEMREG_WIN)) {
		device_printf(sc->dev, "Does not support mapping above 24M.\n");
		return 1;
	}
	sc->memalloc |= 1 << win;
	exca_mem_handle &m = sc->mem[win];
	m.memt = rman_get_bustag(res);
	m.memh = rman_get_bushandle(res);
	m.addr = rman_get_start(res);
	m.size = rman_get_end(res) - m.addr + 1;
	m.realsize = exca_round_page(m.size);
	// A new window starts at card address 0; exca_mem_set_offset moves it later.
	m.cardaddr = 0;
	m.kind = kind;
	do_mem_map(sc, win);
	return 0;
}

int
exca_mem_set_flags(exca_softc *sc, resource *res, uint32_t flags)
{
	int win = active_mem_window(sc, res, "set_res_flags");
	if (win < 0)
		return ENOENT;
	// Only the kind changes, but the attribute bit shares a register with the offset's upper bits,
	// so the whole window is programmed again.
	sc->mem[win].kind = int(flags);
	do_mem_map(sc, win);
	return 0;
}

int
exca_mem_set_offset(exca_softc *sc, resource *res, uint32_t cardaddr, uint32_t *deltap)
{
	int win = active_mem_window(sc, res, "set_memory_offset");
	if (win < 0)
		return ENOENT;
	exca_mem_handle &m = sc->mem[win];
	// Windows move in whole pages, so the sub-page part goes back to the caller, who adds it to
	// the host address. For cardaddr 0x1234 the window starts at card address 0x1000 and delta is
	// 0x234.
	uint32_t delta = cardaddr % EXCA_MEM_PAGE;
	m.cardaddr = cardaddr - delta;
	if (deltap != nullptr)
		*deltap = delta;
	// The window must grow by delta or the end of the resource would fall outside it: size 0x1000
	// with delta 0x234 needs 0x2000. It starts from size rather than realsize, so repeated calls
	// do not accumulate.
	m.realsize = exca_round_page(m.size + delta);
	do_mem_map(sc, win);
	return 0;
}

int
exca_mem_unmap_res(exca_softc *sc, resource *res)
{
	int win = find_mem_window(sc, res);
	if (win < 0)
		return ENOENT;
	mem_unmap(sc, win);
	return 0;
}

int
exca_io_map(exca_softc *sc, int width, resource *res)
{
	int win = free_window(sc->ioalloc, EXCA_IO_WINS);
	// The width later indexes ioctlbits, so it is range-checked before a window is taken.
	if (win == EXCA_IO_WINS || width < EXCA_IO_WIDTH_AUTO || width > EXCA_IO_WIDTH_16)
		return 1;
	sc->ioalloc |= 1 << win;
	exca_io_handle &io = sc->io[win];
	io.iot = rman_get_bustag(res);
	io.ioh = rman_get_bushandle(res);
	io.addr = rman_get_start(res);
	io.size = rman_get_end(res) - io.addr + 1;
	io.flags = 0;
	io.width = width;
	do_io_map(sc, win);
	return 0;
}

int
exca_io_unmap_res(exca_softc *sc, resource *res)
{
	int win = find_io_window(sc, res);
	if (win < 0)
		return ENOENT;
	io_unmap(sc, win);
	return 0;
}

int
exca_activate_resource(exca_softc *sc, device_t child, int type, int rid, resource *res)
{
	// Records whether this call made the window, so that a failure of the parent bus undoes only
	// its own work. A resource that is already active keeps its window, and other resource types
	// go straight to the parent.
	bool mapped = false;
	if (!(rman_get_flags(res) & RF_ACTIVE)) {
		int err = 0;
		if (type == SYS_RES_IOPORT)
			err = exca_io_map(sc, EXCA_IO_WIDTH_AUTO, res);
		else if (type == SYS_RES_MEMORY)
			err = exca_mem_map(sc, PCCARD_A_MEM_COM, res);
		if (err != 0)
			return err;
		mapped = type == SYS_RES_IOPORT || type == SYS_RES_MEMORY;
	}
	int err = BUS_ACTIVATE_RESOURCE(device_get_parent(sc->dev), child, type, rid, res);
	if (err != 0 && mapped) {
		// The window goes with the activation that failed.
		if (type == SYS_RES_IOPORT)
			(void)exca_io_unmap_res(sc, res);
		else
			(void)exca_mem_unmap_res(sc, res);
	}
	return err;
}

int
exca_deactivate_resource(exca_softc *sc, device_t child, int type, int rid, resource *res)
{
	// The window is taken down before the parent deactivates the resource. If an active port or
	// memory resource has no window here, the call ends with ENOENT and the parent is not asked.
	if (rman_get_flags(res) & RF_ACTIVE) {
		int err = 0;
		if (type == SYS_RES_IOPORT)
			err = exca_io_unmap_res(sc, res);
		else if (type == SYS_RES_MEMORY)
			err = exca_mem_unmap_res(sc, res);
		if (err != 0)
			return err;
	}
	return BUS_DEACTIVATE_RESOURCE(device_get_parent(sc->dev), child, type, rid, res);
}

void
exca_reset(exca_softc *sc, device_t)
{
	exca_setb(sc, EXCA_PWRCTL, EXCA_PWRCTL_OE);
	// Held in reset, management interrupt on, no ISA interrupt.
	sc->putb(sc, EXCA_INTR, EXCA_INTR_ENABLE);
	DELAY(30 * 1000);
	// The bit releases the card from reset, and exca_setb keeps the interrupt enable written
	// above.
	exca_setb(sc, EXCA_INTR, EXCA_INTR_RESET);
	DELAY(20 * 1000);
	uint8_t status = 0;
	int i;
	// Polls up to 10000 times with 500 microseconds between, about five seconds in all. A timeout
	// is only reported; the windows are still restored.
	for (i = 0; i < 10000; i++) {
		status = sc->getb(sc, EXCA_IF_STATUS);
		if (status & EXCA_IF_STATUS_READY)
			break;
		DELAY(500);
	}
	if (i == 10000)
		device_printf(sc->dev, "ready never happened, status = %02x\n", status);
	// Closes all windows at once, then reopens those marked in memalloc and ioalloc from their
	// records.
	sc->putb(sc, EXCA_ADDRWIN_ENABLE, 0);
	exca_setb(sc, EXCA_INTR, EXCA_INTR_CARDTYPE_IO);
	for (int win = 0; win < EXCA_MEM_WINS; win++)
		if (sc->memalloc & (1 << win))
			do_mem_map(sc, win);
	for (int win = 0; win < EXCA_IO_WINS; win++)
		if (sc->ioalloc & (1 << win))
			do_io_map(sc, win);
}

void
exca_insert(exca_softc *sc)
{
	if (sc->pccarddev == nullptr) {
		device_printf(sc->dev, "PC Card inserted, but no pccard bus.\n");
		return;
	}
	if (CARD_ATTACH_CARD(sc->pccarddev) != 0)
		device_printf(sc->dev, "PC Card card activation failed\n");
}

void
exca_removal(exca_softc *sc)
{
	if (sc->pccarddev != nullptr)
		(void)CARD_DETACH_CARD(sc->pccarddev);
}

namespace {

// The controller code of a socket whose identification register answers
// as an ExCA socket, or -1.
int
exca_valid_slot(exca_softc *sc)
{
	sc->chipset = -1;
	uint8_t c = sc->getb(sc, EXCA_IDENT);
	// The top two bits must read 10 and the next two 00. So 0x82 passes, while 0xff, as read from
	// an empty bus, fails.
	if ((c & 0xc0) != 0x80 || (c & 0x30) != 0)
		return -1;
	switch (c & 0x0f) {
	// Revisions 2 and 3 are shared by several controllers, so they go on to the vendor tests
	// below; the other accepted values settle the code at once.
	case 2:
	case 3:
		break;
	case 4:
		return sc->chipset = 2;
	case 8:
	case 9:
		return sc->chipset = 13;
	case 10:
		return sc->chipset = 14;
	default:
		return -1;
	}
	sc->chipset = 1;
	// A controller with the extended identification answers through
	// the vendor register pair.
	csr_window_write(sc->bst, sc->bsh, true, 0, 0x0e, 1);
	csr_window_write(sc->bst, sc->bsh, true, 0, 0x37, 1);
	exca_setb(sc, EXCA_VENDOR_3A, 0x40);
	c = sc->getb(sc, EXCA_IDENT);
	// Bit 3 was clear in the first reading, which was 2 or 3 in its low nibble, so finding it set
	// now shows that the extended identification answered.
	if (c & 0x08) {
		switch (c & 7) {
		case 1: sc->chipset = 7; break;
		case 2: sc->chipset = 8; break;
		case 3: sc->chipset = 9; break;
		default: sc->chipset = 10; break;
		}
		exca_clrb(sc, EXCA_VENDOR_3A, 0x40);
		return sc->chipset;
	}
	c = sc->getb(sc, EXCA_VENDOR_3A);
	if (c == 0xb2)
		return sc->chipset = 12;
	if (c == 0x32)
		return sc->chipset = 11;
	// Looks for a register whose top two bits read as set the first time after a write and as
	// clear the second time. Both reads are needed, in this order; without that change the code
	// stays 1.
	sc->putb(sc, EXCA_VENDOR_1F, 0);
	uint8_t first = sc->getb(sc, EXCA_VENDOR_1F);
	uint8_t second = sc->getb(sc, EXCA_VENDOR_1F);
	if ((first & 0xc0) == 0xc0 && (second & 0xc0) == 0)
		sc->chipset = (second & 0x20) ? 5 : 4;
	return sc->chipset;
}

} // namespace

int
exca_probe_slots(device_t dev, exca_softc *exca, csr_window_model *bst, uintptr_t bsh)
{
	int err = ENXIO;
	// The caller's array must have four entries. Each is initialised, with its registers 0x40
	// after the previous socket's, and one that does not answer is left with chipset -1.
	for (int i = 0; i < 4; i++) {
		exca_init(&exca[i], dev, bst, bsh, uint32_t(0x40 * i));
		// Must follow exca_init, which installs the memory accessors, and precede exca_valid_slot,
		// which reads through these.
		exca[i].getb = exca_io_getb;
		exca[i].putb = exca_io_putb;
		if (exca_valid_slot(&exca[i]) >= 0)
			err = 0;
	}
	return err;
}

} // namespace kernel
