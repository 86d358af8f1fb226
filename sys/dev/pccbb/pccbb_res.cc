// The resources and interrupts a CardBus bridge hands to card functions.

#include "dev/pccbb/pccbb_res.h"

#include "dev/pccbb/pccbb_print.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/malloc.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Hands a card's functions memory, I/O and interrupt resources from the bridge's parent and wraps
// their interrupt handlers. Allocated resources go on the list at sc->rl. Activating or
// deactivating one on a CardBus card recomputes both windows of that type from the list, while a
// 16-bit card is passed to the ExCA code. Allocation must therefore link an entry before
// activating it, and release must deactivate before unlinking. Interrupts reach a card handler
// through cbb_func_intr, gated by CBB_CARD_OK, which cbb_setup_intr sets and a detected removal
// clears.
constexpr u_long WIN_EMPTY = ~0ul;
// A gap this small between a range and a window is bridged rather than
// giving the range the other window.
constexpr u_long SMALLHOLE = 256;

constexpr int CBBR_MEMBASE0 = 0x1c;
constexpr int CBBR_IOBASE0 = 0x2c;
constexpr int CBBR_BRIDGECTRL = 0x3e;
// One prefetch bit per memory window: 0x100 for window 0 and 0x200 for window 1.
constexpr uint32_t CBBM_BRIDGECTRL_PREFETCH_0 = 0x100;
constexpr uint32_t CBBM_BRIDGECTRL_PREFETCH_1 = 0x200;

bool
win_empty(const cbb_window &w)
{
	return w.start == WIN_EMPTY;
}

// Grows a used window over a range just past either end with the same
// prefetch kind.
bool
win_absorb(cbb_window &w, const cbb_range &r)
{
	// An empty window takes the range whole, prefetch kind included, so the first range always
	// lands in window 0.
	if (win_empty(w)) {
		w = {r.start, r.end, r.prefetch};
		return true;
	}
	if (r.prefetch != w.prefetch)
		return false;
	// With a window ending at 0x10ff, a range at 0x1100-0x11ff joins it because 0x1100 is below
	// 0x10ff + 256 = 0x11ff. A range starting at 0x1200 does not.
	if (r.end > w.end && r.start < w.end + SMALLHOLE) {
		w.end = r.end;
		return true;
	}
	if (r.start < w.start && r.end + SMALLHOLE > w.start) {
		w.start = r.start;
		return true;
	}
	return false;
}

// The gap between range and window on the side the range lies; all ones
// when they overlap.
u_long
win_distance(const cbb_window &w, const cbb_range &r)
{
	if (r.end < w.start)
		return w.start - r.end;
	if (r.start > w.end)
		return r.start - w.end;
	return WIN_EMPTY;
}

// Widens the window to whole alignment units; align must be a power of two for the masks to work.
// With 4096, 0x88001100-0x880011ff becomes 0x88001000-0x88001fff. An empty window is skipped,
// since rounding its all-ones start would make it look used.
void
win_round(cbb_window &w, u_long align)
{
	if (win_empty(w))
		return;
	w.start &= ~(align - 1);
	w.end |= align - 1;
}

void
cfg_write(cbb_socket *sc, int reg, uint32_t v)
{
	sc->cfg->write(sc->cfg->arg, reg, v, 4);
}

} // namespace

void
cbb_fit_windows(const cbb_range *ranges, int n, u_long align, cbb_window win[2])
{
	win[0] = win[1] = {WIN_EMPTY, 0, false};
	for (int i = 0; i < n; i++) {
		const cbb_range &r = ranges[i];
		// Both windows may refuse a range, which then stretches the nearer one. For I/O,
		// 0x1000-0x10ff takes window 0 and 0x2000-0x20ff takes window 1; 0x2400-0x24ff lies 0x1301
		// from the first and 0x301 from the second, so window 1 grows to 0x24ff. Equal distances
		// choose window 0.
		if (!win_absorb(win[0], r) && !win_absorb(win[1], r)) {
			cbb_window &w = win_distance(win[0], r) <= win_distance(win[1], r) ?
			    win[0] : win[1];
			if (r.start < w.start)
				w.start = r.start;
			if (r.end > w.end)
				w.end = r.end;
			// One non-prefetchable range makes the whole window non-prefetchable, because the flag
			// covers everything inside it.
			if (!r.prefetch)
				w.prefetch = false;
		}
		// Rounding after each range means that the next one is measured against the windows as the
		// hardware will see them.
		win_round(win[0], align);
		win_round(win[1], align);
	}
}

namespace {

// Window win of the pair of base/limit registers at base.
int
window_open(cbb_socket *sc, int base, const char *what, int win, uint32_t start, uint32_t end)
{
	if (win < 0 || win > 1) {
		DEVPRINTF(sc, "%s: window out of range %d\n", what, win);
		return EINVAL;
	}
	// Each window has a 4-byte base followed by a 4-byte limit, so windows are 8 bytes apart.
	// Memory window 1 has its base at 0x1c + 8 = 0x24 and its limit at 0x28.
	cfg_write(sc, base + 8 * win, start);
	cfg_write(sc, base + 8 * win + 4, end);
	return 0;
}

} // namespace

int
cbb_cardbus_mem_open(cbb_socket *sc, int win, uint32_t start, uint32_t end)
{
	return window_open(sc, CBBR_MEMBASE0, "cbb_cardbus_mem_open", win, start, end);
}

int
cbb_cardbus_io_open(cbb_socket *sc, int win, uint32_t start, uint32_t end)
{
	return window_open(sc, CBBR_IOBASE0, "cbb_cardbus_io_open", win, start, end);
}

// Rebuilds both windows of the type from scratch, so the same call serves to open, shrink and
// close them. It walks the list twice: once to size the array for the worst case, once to collect
// active entries of the type.
void
cbb_cardbus_auto_open(cbb_socket *sc, int type)
{
	int n = 0;
	for (cbb_reslist *rle = sc->rl; rle != nullptr; rle = rle->next)
		n++;
	cbb_range *ranges = n > 0 ? static_cast<cbb_range *>(
	    malloc(sizeof(cbb_range) * u_long(n), M_DEVBUF, M_NOWAIT)) : nullptr;
	if (n > 0 && ranges == nullptr)
		return;	// the windows stay as they are
	int used = 0;
	for (cbb_reslist *rle = sc->rl; rle != nullptr; rle = rle->next) {
		if (rle->type != type)
			continue;
		if (rle->res == nullptr) {
			SOCK_PRINTF(sc, "WARNING: Resource not reserved?  (type=%d, addr=%lx)\n",
			    rle->type, 0ul);
			continue;
		}
		// Inactive ranges are left out, which is how a range just deactivated loses its place in
		// the windows while still on the list.
		if (!(rman_get_flags(rle->res) & RF_ACTIVE))
			continue;
		ranges[used++] = {rman_get_start(rle->res), rman_get_end(rle->res),
		    (rman_get_flags(rle->res) & RF_PREFETCHABLE) != 0};
	}
	cbb_window win[2];
	// Memory windows are fitted in 4096-byte units and I/O windows in 4-byte units. With no active
	// ranges both windows come back empty and are closed below.
	cbb_fit_windows(ranges, used, type == SYS_RES_MEMORY ? 4096 : 4, win);
	free(ranges, M_DEVBUF);
	for (int i = 0; i < 2; i++) {
		// An empty window is written with its base above its limit, so it matches no address.
		uint32_t start = win_empty(win[i]) ? 0xffffffff : uint32_t(win[i].start);
		uint32_t end = win_empty(win[i]) ? 0 : uint32_t(win[i].end);
		int err = type == SYS_RES_MEMORY ? cbb_cardbus_mem_open(sc, i, start, end) :
		    cbb_cardbus_io_open(sc, i, start, end);
		(void)err;	// both windows exist
	}
	if (type == SYS_RES_MEMORY) {
		uint32_t bc = sc->cfg->read(sc->cfg->arg, CBBR_BRIDGECTRL, 2);
		// Both prefetch bits are cleared first so that a window which lost its prefetchable ranges
		// does not keep an old setting; the other bridge control bits are kept.
		bc &= ~(CBBM_BRIDGECTRL_PREFETCH_0 | CBBM_BRIDGECTRL_PREFETCH_1);
		if (!win_empty(win[0]) && win[0].prefetch)
			bc |= CBBM_BRIDGECTRL_PREFETCH_0;
		if (!win_empty(win[1]) && win[1].prefetch)
			bc |= CBBM_BRIDGECTRL_PREFETCH_1;
		sc->cfg->write(sc->cfg->arg, CBBR_BRIDGECTRL, bc, 2);
	}
}

resource *
cbb_alloc_resource(cbb_socket *sc, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	bool cardbus = !(sc->flags & CBB_16BIT_CARD);
	switch (type) {
	case SYS_RES_IRQ: {
		// Card functions share the bridge's own interrupt. The request must include that number
		// with a count of one; it is then narrowed to exactly that interrupt and made shareable.
		u_long irq = rman_get_start(sc->irq_res);
		if (start > irq || end < irq || count != 1) {
			device_printf(child,
			    "requested interrupt %ld-%ld,count = %ld not supported by cbb\n",
			    long(start), long(end), long(count));
			return nullptr;
		}
		start = end = irq;
		flags |= RF_SHAREABLE;
		break;
	}
	case SYS_RES_MEMORY: {
		if (start < cbb_start_mem)
			start = cbb_start_mem;
		if (end < start)
			end = start;
		// Alignment is raised to at least 4096, the unit of a memory window, and a stricter
		// alignment asked for by the caller is kept.
		u_int align = rman_make_alignment_flags(uint32_t(count > 4096 ? count : 4096));
		if (RF_ALIGNMENT(flags) < RF_ALIGNMENT(align))
			flags = (flags & ~RF_ALIGNMENT_MASK) | align;
		break;
	}
	case SYS_RES_IOPORT: {
		u_long low = cardbus ? cbb_start_32_io : cbb_start_16_io;
		if (start < low)
			start = low;
		if (end < start)
			end = start;
		break;
	}
	}
	// RF_ACTIVE is held back from the parent: activation has to go through the bridge, after the
	// entry is on the list, or the windows would not cover the new range.
	resource *res = BUS_ALLOC_RESOURCE(device_get_parent(sc->dev), child, type, rid, start,
	    end, count, flags & ~u_int(RF_ACTIVE));
	if (res == nullptr) {
		if (cardbus)
			printf("cbb alloc res fail\n");
		return nullptr;
	}
	auto *rle = static_cast<cbb_reslist *>(malloc(sizeof(cbb_reslist), M_DEVBUF, M_NOWAIT));
	if (rle == nullptr) {
		(void)BUS_RELEASE_RESOURCE(device_get_parent(sc->dev), child, type, *rid, res);
		return nullptr;
	}
	*rle = {sc->rl, res, type, *rid};
	sc->rl = rle;
	// A failed activation undoes the allocation through the normal release path, which also
	// unlinks the entry.
	if ((flags & RF_ACTIVE) && cbb_activate_resource(sc, child, type, *rid, res) != 0) {
		(void)cbb_release_resource(sc, child, type, *rid, res);
		return nullptr;
	}
	return res;
}

int
cbb_release_resource(cbb_socket *sc, device_t child, int type, int rid, resource *res)
{
	// An active resource is deactivated first so that the windows stop covering it before the
	// parent gets it back. If that fails, the resource stays allocated and listed.
	if (rman_get_flags(res) & RF_ACTIVE) {
		int err = cbb_deactivate_resource(sc, child, type, rid, res);
		if (err != 0)
			return err;
	}
	for (cbb_reslist **p = &sc->rl; *p != nullptr; p = &(*p)->next) {
		if ((*p)->res == res) {
			cbb_reslist *rle = *p;
			*p = rle->next;
			free(rle, M_DEVBUF);
			break;
		}
	}
	return BUS_RELEASE_RESOURCE(device_get_parent(sc->dev), child, type, rid, res);
}

int
cbb_activate_resource(cbb_socket *sc, device_t child, int type, int rid, resource *res)
{
	if (sc->flags & CBB_16BIT_CARD)
		return exca_activate_resource(sc->exca, child, type, rid, res);
	// The parent goes first because cbb_cardbus_auto_open counts only ranges already flagged
	// active.
	int err = BUS_ACTIVATE_RESOURCE(device_get_parent(sc->dev), child, type, rid, res);
	if (err == 0 && (type == SYS_RES_MEMORY || type == SYS_RES_IOPORT))
		cbb_cardbus_auto_open(sc, type);
	return err;
}

int
cbb_deactivate_resource(cbb_socket *sc, device_t child, int type, int rid, resource *res)
{
	if (sc->flags & CBB_16BIT_CARD)
		return exca_deactivate_resource(sc->exca, child, type, rid, res);
	int err = BUS_DEACTIVATE_RESOURCE(device_get_parent(sc->dev), child, type, rid, res);
	if (err == 0 && (type == SYS_RES_MEMORY || type == SYS_RES_IOPORT))
		cbb_cardbus_auto_open(sc, type);
	return err;
}

namespace {

// Matches on type and rid alone; the newest entry wins, as allocation adds at the head.
resource *
find_memory(cbb_socket *sc, int rid)
{
	for (cbb_reslist *rle = sc->rl; rle != nullptr; rle = rle->next)
		if (rle->type == SYS_RES_MEMORY && rle->rid == rid)
			return rle->res;
	return nullptr;
}

} // namespace

int
cbb_card_set_res_flags(cbb_socket *sc, int type, int rid, uint32_t flags)
{
	if (type != SYS_RES_MEMORY)
		return EINVAL;
	resource *res = find_memory(sc, rid);
	if (res == nullptr) {
		SOCK_PRINTF(sc, "set_res_flags: specified rid not found\n");
		return ENOENT;
	}
	return exca_mem_set_flags(sc->exca, res, flags);
}

int
cbb_card_set_memory_offset(cbb_socket *sc, int rid, uint32_t cardaddr, uint32_t *deltap)
{
	resource *res = find_memory(sc, rid);
	if (res == nullptr) {
		SOCK_PRINTF(sc, "set_memory_offset: specified rid not found\n");
		return ENOENT;
	}
	return exca_mem_set_offset(sc->exca, res, cardaddr, deltap);
}

void
cbb_forget_resources(cbb_socket *sc)
{
	while (sc->rl != nullptr) {
		cbb_reslist *rle = sc->rl;
		sc->rl = rle->next;
		SOCK_PRINTF(sc, "Resource left allocated by a removed card (rid=%x, type=%d, "
		    "addr=%lx)\n", rle->rid, rle->type,
		    rle->res != nullptr ? rman_get_start(rle->res) : 0ul);
		free(rle, M_DEVBUF);
	}
}

// Needs both the card-detect bits clear and CBB_CARD_OK set, so a seated card still reads as
// absent until the flag is set.
int
cbb_child_present(cbb_socket *sc)
{
	return (cbb_get(sc, CBB_SOCKET_STATE) & CBB_STATE_CD) == 0 &&
	    (sc->flags & CBB_CARD_OK) != 0;
}

void
cbb_func_intr(void *arg)
{
	auto *ih = static_cast<cbb_intrhand *>(arg);
	cbb_socket *sc = ih->sc;
	// Once a removal has cleared the flag, later interrupts stop here without reading the socket.
	if (!(sc->flags & CBB_CARD_OK))
		return;
	// A card on its way out: its handlers would read a bus that is gone.
	if (cbb_get(sc, CBB_SOCKET_STATE) & CBB_STATE_CD) {
		sc->flags &= ~CBB_CARD_OK;
		return;
	}
	ih->intr(ih->arg);
}

int
cbb_setup_intr(cbb_socket *sc, device_t child, resource *irq, int flags, driver_intr_t *intr,
    void *arg, void **cookiep)
{
	if (flags & INTR_FAST)
		return EINVAL;
	auto *ih = static_cast<cbb_intrhand *>(malloc(sizeof(cbb_intrhand), M_DEVBUF, M_NOWAIT));
	if (ih == nullptr)
		return ENOMEM;
	*ih = {intr, arg, sc, nullptr, nullptr};
	// The wrapper is filled in before this call, since the interrupt may fire as soon as it is
	// registered. The parent's cookie stays in the wrapper, and the card function gets the wrapper
	// itself as its cookie.
	int err = BUS_SETUP_INTR(device_get_parent(sc->dev), child, irq, flags, cbb_func_intr, ih,
	    &ih->cookie);
	if (err != 0) {
		free(ih, M_DEVBUF);
		return err;
	}
	cbb_intrhand **tail = &sc->intrhand;
	while (*tail != nullptr)
		tail = &(*tail)->next;
	*tail = ih;
	// Card interrupts go to the bridge's PCI interrupt, not an ISA line.
	sc->exca->putb(sc->exca, EXCA_INTR, uint8_t(sc->exca->getb(sc->exca, EXCA_INTR) & 0xf0));
	sc->flags |= CBB_CARD_OK;
	*cookiep = ih;
	return 0;
}

int
cbb_teardown_intr(cbb_socket *sc, device_t child, resource *irq, void *cookie)
{
	auto *ih = static_cast<cbb_intrhand *>(cookie);
	// The parent must let go of the handler before the wrapper is freed, as cbb_func_intr receives
	// it as its argument. On error it stays linked and usable.
	int err = BUS_TEARDOWN_INTR(device_get_parent(sc->dev), child, irq, ih->cookie);
	if (err != 0)
		return err;
	for (cbb_intrhand **p = &sc->intrhand; *p != nullptr; p = &(*p)->next) {
		if (*p == ih) {
			*p = ih->next;
			break;
		}
	}
	free(ih, M_DEVBUF);
	return 0;
}

} // namespace kernel
