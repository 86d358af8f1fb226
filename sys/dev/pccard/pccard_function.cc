// A card function's CCRs, its enabling and its interrupt wrapper.

#include "dev/pccard/pccard_function.h"

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Brings a card function up and down by mapping its CCRs through a window on attribute memory and
// writing the chosen configuration entry into them. Enabling fills the window fields of the
// function record, and later register and attribute accesses as well as the interrupt wrapper rely
// on those fields, so they belong between enabling and disabling. The bus-wide enabled_count
// follows the PFF_ENABLED flag of the functions. Multi-function cards also get an I/O base and
// limit, and a pending test on each interrupt.
#define PF_PRINTF(pf, ...)                                                    \
	do {                                                                  \
		if ((pf)->sc != nullptr && (pf)->sc->dev != nullptr)          \
			device_printf((pf)->sc->dev, __VA_ARGS__);            \
		else                                                          \
			printf(__VA_ARGS__);                                  \
	} while (0)
// The arguments are evaluated only when pccard_debug is set, so the register reads that print_ccrs
// passes do not touch the card otherwise.
#define PF_DEVPRINTF(pf, ...)                                                 \
	do {                                                                  \
		if (pccard_debug)                                             \
			PF_PRINTF(pf, __VA_ARGS__);                           \
	} while (0)

// The offset counts from the start of the window, not from the start of attribute memory; callers
// convert first.
uint8_t
window_read(pccard_function *pf, uint32_t off)
{
	return uint8_t(csr_window_read(pf->sc->attr_model, pf->pf_ccrh, false, off, 1));
}

void
window_write(pccard_function *pf, uint32_t off, uint8_t val)
{
	csr_window_write(pf->sc->attr_model, pf->pf_ccrh, false, off, val, 1);
}

device_t
parent_of(pccard_function *pf)
{
	return device_get_parent(pf->sc->dev);
}

// Another enabled function's window already over this function's CCRs.
pccard_function *
sharing_window(pccard_function *pf)
{
	for (pccard_function *tmp = pf->sc->card.pf_head.first(); tmp != nullptr;
	    tmp = pccard_function_list::next(tmp)) {
		if (tmp == pf || !(tmp->flags & PFF_ENABLED))
			continue;
		if (pf->ccr_base >= tmp->ccr_base &&
		    pf->ccr_base + 20 <= tmp->ccr_base + tmp->pf_ccr_realsize)
			return tmp;
	}
	return nullptr;
}

void
print_ccrs(pccard_function *pf)
{
	PF_DEVPRINTF(pf, "function %d CCR at %d offset %x: %x %x %x %x, %x %x %x %x, %x\n",
	    pf->number, pf->pf_ccr_window, pf->pf_ccr_offset,
	    pccard_ccr_read(pf, 0x00), pccard_ccr_read(pf, 0x02), pccard_ccr_read(pf, 0x04),
	    pccard_ccr_read(pf, 0x06), pccard_ccr_read(pf, 0x0a), pccard_ccr_read(pf, 0x0c),
	    pccard_ccr_read(pf, 0x0e), pccard_ccr_read(pf, 0x10), pccard_ccr_read(pf, 0x12));
}

} // namespace

// Goes by the functions linked in the card record, so a card whose quirk rows supply two functions
// is treated as multi-function whatever its CIS listed.
bool
pccard_mfc(const pccard_softc *sc)
{
	pccard_function *first = sc->card.pf_head.first();
	return first != nullptr && pccard_function_list::next(first) != nullptr;
}

uint8_t
pccard_ccr_read(pccard_function *pf, uint32_t ccr)
{
	return window_read(pf, pf->pf_ccr_offset + ccr);
}

void
pccard_ccr_write(pccard_function *pf, uint32_t ccr, uint8_t val)
{
	// Registers sit at even offsets, so half the offset is the mask bit. PCCARD_CCR_IOLIMIT at
	// 0x12 is bit 9: mask 0x267 lets the write through, mask 0x63 drops it silently.
	if ((pf->ccr_mask >> (ccr / 2)) & 1)
		window_write(pf, pf->pf_ccr_offset + ccr, val);
}

int
pccard_function_enable(pccard_function *pf)
{
	pccard_softc *sc = pf->sc;
	if (pf->cfe == nullptr) {
		PF_PRINTF(pf, "No config entry could be allocated.\n");
		return ENOMEM;
	}
	// Counted once per function: the socket goes off when the last one
	// is disabled.
	if (pf->flags & PFF_ENABLED)
		return 0;
	// Raised before the window is requested, so both failure paths below must take it back;
	// otherwise the count could not return to 0 and the socket would stay powered.
	sc->enabled_count++;
	if (pccard_function *tmp = sharing_window(pf)) {
		pf->ccr_res = tmp->ccr_res;
		pf->ccr_rid = tmp->ccr_rid;
		pf->pf_ccrh = tmp->pf_ccrh;
		pf->pf_ccr_realsize = tmp->pf_ccr_realsize;
		pf->pf_ccr_window = tmp->pf_ccr_window;
		pf->pf_ccr_offset = tmp->pf_ccr_offset + (pf->ccr_base - tmp->ccr_base);
	} else {
		int rid = 0;
		// Any host address will do, because the memory offset set below decides which part of the
		// card shows through the window.
		resource *res = BUS_ALLOC_RESOURCE(parent_of(pf), sc->dev, SYS_RES_MEMORY, &rid, 0,
		    ~0ul, PCCARD_MEM_PAGE_SIZE, RF_ACTIVE);
		if (res == nullptr) {
			--sc->enabled_count;
			PF_DEVPRINTF(pf, "bad --enabled_count = %d\n", sc->enabled_count);
			return 1;
		}
		PF_DEVPRINTF(pf, "ccr_res == %lx-%lx, base=%x\n", rman_get_start(res),
		    rman_get_end(res), pf->ccr_base);
		uint32_t offset = 0;
		if (CARD_SET_RES_FLAGS(parent_of(pf), sc->dev, SYS_RES_MEMORY, rid,
			PCCARD_A_MEM_ATTR) != 0 ||
		    CARD_SET_MEMORY_OFFSET(parent_of(pf), sc->dev, rid, pf->ccr_base, &offset) != 0) {
			// A window that does not reach the CCRs is no use.
			(void)BUS_RELEASE_RESOURCE(parent_of(pf), sc->dev, SYS_RES_MEMORY, rid, res);
			--sc->enabled_count;
			return 1;
		}
		pf->ccr_res = res;
		pf->ccr_rid = rid;
		pf->pf_ccrh = rman_get_bushandle(res);
		pf->pf_ccr_realsize = 1;
		pf->pf_ccr_window = rid;
		pf->pf_ccr_offset = offset;
	}
	bool mfc = pccard_mfc(sc);
	// Entry 0x27 gives 0x27 | 0x40 = 0x67. The two bits added for a multi-function card overlap
	// the low index bits; they are already set in 0x27, so the value stays 0x67 there.
	uint8_t option = uint8_t((pf->cfe->number & PCCARD_CCR_OPTION_CFINDEX) |
	    PCCARD_CCR_OPTION_LEVIREQ);
	if (mfc)
		option |= PCCARD_CCR_OPTION_FUNC_ENABLE | PCCARD_CCR_OPTION_ADDR_DECODE;
	pccard_ccr_write(pf, PCCARD_CCR_OPTION, option);
	uint8_t status = 0;
	// Entry flags 0x130 include PCCARD_CFE_IO16 and leave the bit clear; flags 0x110 do not, so
	// the status value becomes 0x20.
	if (!(pf->cfe->flags & PCCARD_CFE_IO16))
		status |= PCCARD_CCR_STATUS_IOIS8;
	if (pf->cfe->flags & PCCARD_CFE_AUDIO)
		status |= PCCARD_CCR_STATUS_AUDIO;
	pccard_ccr_write(pf, PCCARD_CCR_STATUS, status);
	pccard_ccr_write(pf, PCCARD_CCR_SOCKETCOPY, 0);
	if (mfc)
		pccard_mfc_adjust_iobase(pf, 0, 0);
	// Set only after everything has succeeded, so a failed attempt leaves the function disabled
	// and it can be tried again.
	pf->flags |= PFF_ENABLED;
	if (pccard_debug) {
		for (pccard_function *tmp = sc->card.pf_head.first(); tmp != nullptr;
		    tmp = pccard_function_list::next(tmp))
			if (tmp->ccr_res != nullptr)
				print_ccrs(tmp);
	}
	return 0;
}

void
pccard_function_disable(pccard_function *pf)
{
	// A function without a chosen entry was never configured, which is a caller's error; disabling
	// one that is merely not enabled returns quietly.
	if (pf->cfe == nullptr)
		panic("pccard_function_disable: function not initialized");
	if (!(pf->flags & PFF_ENABLED))
		return;
	pccard_softc *sc = pf->sc;
	// The interrupt goes before the window, because pccard_intr reads the status register through
	// that window on a multi-function card.
	if (pf->intr_handler != nullptr) {
		if (pf->intr_res == nullptr)
			panic("Can't disable an interrupt with no IRQ res\n");
		(void)BUS_TEARDOWN_INTR(parent_of(pf), pf->dev, pf->intr_res,
		    pf->intr_handler_cookie);
		pf->intr_handler = nullptr;
		pf->intr_handler_arg = nullptr;
		pf->intr_handler_cookie = nullptr;
	}
	pf->flags &= ~PFF_ENABLED;
	bool shared = false;
	for (pccard_function *tmp = sc->card.pf_head.first(); tmp != nullptr;
	    tmp = pccard_function_list::next(tmp))
		if (tmp != pf && (tmp->flags & PFF_ENABLED) && tmp->ccr_res == pf->ccr_res)
			shared = true;
	// Functions may hold the same window resource, so only the last enabled holder releases it.
	if (!shared && pf->ccr_res != nullptr)
		(void)BUS_RELEASE_RESOURCE(parent_of(pf), sc->dev, SYS_RES_MEMORY, pf->ccr_rid,
		    pf->ccr_res);
	// Cleared even when the window lives on, so that the debug dump in pccard_function_enable
	// skips this function.
	pf->ccr_res = nullptr;
	--sc->enabled_count;
}

void
pccard_mfc_adjust_iobase(pccard_function *pf, unsigned long start, unsigned long size)
{
	if (size != 0) {
		// A limit of 0 means no range has been recorded yet. The first range is taken whole, since
		// a minimum against the initial base of 0 would always keep 0.
		if (pf->pf_mfc_iomax == 0) {
			pf->pf_mfc_iobase = start;
			pf->pf_mfc_iomax = start + size;
		} else {
			if (start < pf->pf_mfc_iobase)
				pf->pf_mfc_iobase = start;
			if (start + size > pf->pf_mfc_iomax)
				pf->pf_mfc_iomax = start + size;
		}
	}
	// The span covers all recorded ranges, gaps included, and is rounded up to a power of two.
	// Ranges [0x300, 0x310) and [0x2f8, 0x300) give base 0x2f8 and length 0x18, so iosize is 0x20
	// and the limit register gets 0x1f. With no range the length is 0, iosize 1 and the limit 0.
	unsigned long length = pf->pf_mfc_iomax - pf->pf_mfc_iobase;
	unsigned long iosize = 1;
	while (iosize < length)
		iosize <<= 1;
	PF_DEVPRINTF(pf, "MFC: I/O base %#jx IOSIZE %#jx\n", uintmax_t(pf->pf_mfc_iobase),
	    uintmax_t(iosize));
	pccard_ccr_write(pf, PCCARD_CCR_IOBASE0, uint8_t(pf->pf_mfc_iobase & 0xff));
	pccard_ccr_write(pf, PCCARD_CCR_IOBASE1, uint8_t((pf->pf_mfc_iobase >> 8) & 0xff));
	pccard_ccr_write(pf, PCCARD_CCR_IOBASE2, 0);
	pccard_ccr_write(pf, PCCARD_CCR_IOBASE3, 0);
	pccard_ccr_write(pf, PCCARD_CCR_IOLIMIT, uint8_t(iosize - 1));
}

namespace {

// Runs access on the byte of attribute memory at offset: through the CCR
// window when it is in the CCRs' page, else with the window moved there
// and back.
template <typename Access>
int
attr_access(pccard_function *pf, uint32_t offset, Access access)
{
	// With ccr_base 0x1100, offset 0x1200 lies in the same 1024-byte page (both divide to 4). If
	// pf_ccr_offset is 0x100, the byte is at 0x100 - 0x1100 + 0x1200 = 0x200; the unsigned
	// subtraction may wrap, but the sum comes out right.
	if (offset / PCCARD_MEM_PAGE_SIZE == pf->ccr_base / PCCARD_MEM_PAGE_SIZE) {
		// The window's offset of the byte, wherever the window starts.
		access(pf->pf_ccr_offset - pf->ccr_base + offset);
		return 0;
	}
	device_t parent = parent_of(pf);
	uint32_t delta = 0;
	if (CARD_SET_MEMORY_OFFSET(parent, pf->sc->dev, pf->ccr_rid, offset, &delta) != 0)
		return 0;
	// The window must be moved back before the next CCR access, which expects ccr_base to show at
	// pf_ccr_offset. The call that restores it also refreshes that offset.
	access(delta);
	(void)CARD_SET_MEMORY_OFFSET(parent, pf->sc->dev, pf->ccr_rid, pf->ccr_base,
	    &pf->pf_ccr_offset);
	return 0;
}

} // namespace

int
pccard_attr_read(pccard_function *pf, uint32_t offset, uint8_t *val)
{
	return attr_access(pf, offset, [&](uint32_t off) { *val = window_read(pf, off); });
}

// Not filtered by ccr_mask, even when the offset falls on a CCR.
int
pccard_attr_write(pccard_function *pf, uint32_t offset, uint8_t val)
{
	return attr_access(pf, offset, [&](uint32_t off) { window_write(pf, off, val); });
}

int
pccard_ccr_read_logged(pccard_function *pf, uint32_t ccr, uint8_t *val)
{
	*val = pccard_ccr_read(pf, ccr);
	PF_PRINTF(pf, "ccr_read of %#x (%#x) is %#x\n", ccr, pf->pf_ccr_offset, *val);
	return 0;
}

int
pccard_ccr_write_logged(pccard_function *pf, uint32_t ccr, uint8_t val)
{
	PF_PRINTF(pf, "ccr_write of %#x to %#x (%#x)\n", val, ccr, pf->pf_ccr_offset);
	window_write(pf, pf->pf_ccr_offset + ccr, val);
	return 0;
}

void
pccard_intr(void *arg)
{
	auto *pf = static_cast<pccard_function *>(arg);
	// The handler runs on a multi-function card only if this function's own pending bit is set; on
	// a single-function card every call is passed on.
	if (pccard_mfc(pf->sc)) {
		uint8_t reg = pccard_ccr_read(pf, PCCARD_CCR_STATUS);
		if (!(reg & PCCARD_CCR_STATUS_INTR))
			return;
		// Acknowledged before the handler runs, so a request raised meanwhile is not wiped by a
		// late clear. The other status bits are written back as read: 0x22 becomes 0x20.
		pccard_ccr_write(pf, PCCARD_CCR_STATUS, uint8_t(reg & ~PCCARD_CCR_STATUS_INTR));
	}
	if (pf->intr_handler != nullptr)
		pf->intr_handler(pf->intr_handler_arg);
}

} // namespace kernel
