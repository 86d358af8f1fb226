// A 16-bit card's insertion and removal on its bus.

#include "dev/pccard/pccard_child.h"

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Turns an inserted card into child devices and takes them away again. Insertion powers the
// socket, reads the CIS into sc->card and walks the functions twice: first to reset the links of
// those with configuration entries, then to give each a child, reserve its ranges, enable it and
// look for a driver. Removal undoes this function by function, driver first and child last, before
// it frees the list. A child's instance data is allocated here and ties the child to its function.
#define BUS_DPRINTF(dev, ...)                                                 \
	do {                                                                  \
		if (pccard_debug)                                             \
			device_printf(dev, __VA_ARGS__);                      \
	} while (0)

pccard_softc *
softc_of(device_t dev)
{
	return static_cast<pccard_softc *>(device_get_softc(dev));
}

// The child of pf, or null when its parts cannot be had.
device_t
add_function_child(device_t dev, pccard_function *pf)
{
	// M_WAITOK makes malloc sleep until memory is available, so the result needs no null check.
	auto *ivar = static_cast<pccard_ivar *>(malloc(sizeof(pccard_ivar), M_DEVBUF,
	    M_WAITOK | M_ZERO));
	resource_list_init(&ivar->resources);
	ivar->pf = pf;
	device_t child = device_add_child(dev, nullptr, -1);
	if (child == nullptr) {
		free(ivar, M_DEVBUF);
		return nullptr;
	}
	device_set_ivars(child, ivar);
	pf->dev = child;
	return child;
}

// The function must be disabled by now: pccard_function_free returns early, with the ranges still
// reserved, while PFF_ENABLED is set. The instance data is fetched while the child still exists
// and freed once it is gone.
void
delete_function_child(device_t dev, pccard_function *pf)
{
	auto *ivar = static_cast<pccard_ivar *>(device_get_ivars(pf->dev));
	pccard_function_free(pf, ivar);
	(void)device_delete_child(dev, pf->dev);
	free(ivar, M_DEVBUF);
	pf->dev = nullptr;
}

} // namespace

// A string the card lacks reads as 0 with no error, which leads to the ids instead: manufacturer
// 0x12 and product 0x34 give "vendor=0x12 product=0x34". If a read fails, the description is left
// as it was.
void
pccard_set_default_descr(device_t dev)
{
	device_t bus = device_get_parent(dev);
	uintptr_t vendor_str = 0, product_str = 0, vendor = 0, product = 0;
	if (BUS_READ_IVAR(bus, dev, PCCARD_IVAR_VENDOR_STR, &vendor_str) != 0 ||
	    BUS_READ_IVAR(bus, dev, PCCARD_IVAR_PRODUCT_STR, &product_str) != 0)
		return;
	char buf[100];
	if (vendor_str != 0 && product_str != 0) {
		snprintf(buf, sizeof(buf), "%s %s", reinterpret_cast<const char *>(vendor_str),
		    reinterpret_cast<const char *>(product_str));
	} else {
		if (BUS_READ_IVAR(bus, dev, PCCARD_IVAR_VENDOR, &vendor) != 0 ||
		    BUS_READ_IVAR(bus, dev, PCCARD_IVAR_PRODUCT, &product) != 0)
			return;
		snprintf(buf, sizeof(buf), "vendor=0x%x product=0x%x", uint32_t(vendor),
		    uint32_t(product));
	}
	// The text is in a stack buffer, so the copying variant is needed; a longer text is cut to 99
	// characters.
	device_set_desc_copy(dev, buf);
}

int
pccard_attach_card(device_t dev)
{
	pccard_softc *sc = softc_of(dev);
	device_t parent = device_get_parent(dev);
	if (sc->card.pf_head.first() != nullptr) {
		if (bootverbose || pccard_debug)
			device_printf(dev, "Card already inserted.\n");
		// The functions read before go; the card is read afresh.
		(void)pccard_detach_card(dev);
	}
	// The CIS is read from the card's own memory, so the socket has to be powered before the
	// window is used.
	BUS_DPRINTF(dev, "chip_socket_enable\n");
	(void)POWER_ENABLE_SOCKET(parent, dev);
	BUS_DPRINTF(dev, "read_cis\n");
	pccard_cis_window w;
	pccard_cis_window_init(&w, sc);
	pccard_read_cis(&w.io, &sc->card);
	BUS_DPRINTF(dev, "check_cis_quirks\n");
	// The quirks run before the two tests below, so those tests see the card as the quirks leave
	// it.
	pccard_check_cis_quirks(&sc->card, bootverbose != 0);
	if (sc->card.error) {
		device_printf(dev, "CARD ERROR!\n");
		return 1;
	}
	if (sc->card.pf_head.first() == nullptr) {
		device_printf(dev, "Card has no functions!\n");
		return 1;
	}
	if (bootverbose || pccard_debug)
		pccard_print_cis(dev, &sc->card);
	BUS_DPRINTF(dev, "functions scanning\n");
	// Both counters include functions that are skipped: if the second function has no entries, the
	// message names function 1 and the count still covers it.
	int count = 0, index = 0;
	for (pccard_function *pf = sc->card.pf_head.first(); pf != nullptr;
	    pf = pccard_function_list::next(pf), index++) {
		count++;
		if (pf->cfe_head.first() == nullptr) {
			device_printf(dev, "Function %d has no config entries.!\n", index);
			continue;
		}
		// The second pass relies on this: pccard_function_init reaches the bus through pf->sc, and
		// a null cfe or dev stands for no entry reserved and no child.
		pf->sc = sc;
		pf->cfe = nullptr;
		pf->dev = nullptr;
	}
	BUS_DPRINTF(dev, "Card has %d functions. pccard_mfc is %d\n", count,
	    pccard_mfc(sc) ? 1 : 0);
	for (pccard_function *pf = sc->card.pf_head.first(); pf != nullptr;
	    pf = pccard_function_list::next(pf)) {
		if (pf->cfe_head.first() == nullptr)
			continue;
		device_t child = add_function_child(dev, pf);
		if (child == nullptr)
			continue;
		auto *ivar = static_cast<pccard_ivar *>(device_get_ivars(child));
		pccard_function_init(pf, ivar);
		// Enabling the socket also resets it, so it is not asked for again once a function counts
		// as enabled.
		if (sc->enabled_count == 0)
			(void)POWER_ENABLE_SOCKET(parent, dev);
		bool attached = pccard_function_enable(pf) == 0;
		if (attached) {
			pccard_set_default_descr(child);
			attached = device_probe_and_attach(child) == 0;
		}
		if (attached) {
			// The macro evaluates its arguments only when pccard_debug is set, so these registers
			// are not read otherwise.
			BUS_DPRINTF(dev, "function %d CCR at %d offset %x mask %x: %x %x %x %x, "
			    "%x %x %x %x, %x\n", pf->number, pf->pf_ccr_window, pf->pf_ccr_offset,
			    pf->ccr_mask, pccard_ccr_read(pf, 0x00), pccard_ccr_read(pf, 0x02),
			    pccard_ccr_read(pf, 0x04), pccard_ccr_read(pf, 0x06),
			    pccard_ccr_read(pf, 0x0a), pccard_ccr_read(pf, 0x0c),
			    pccard_ccr_read(pf, 0x0e), pccard_ccr_read(pf, 0x10),
			    pccard_ccr_read(pf, 0x12));
		} else if (pf->cfe != nullptr) {
			// Only the enable is undone. The child and its ranges are kept for a driver added
			// later.
			pccard_function_disable(pf);
		}
	}
	return 0;
}

// When a driver's error stops the walk, the functions already handled have a null dev, so a later
// call skips them and goes on with the rest.
int
pccard_detach_card(device_t dev)
{
	pccard_softc *sc = softc_of(dev);
	for (pccard_function *pf = sc->card.pf_head.first(); pf != nullptr;
	    pf = pccard_function_list::next(pf)) {
		if (pf->dev == nullptr)
			continue;
		// A busy driver is asked again until it lets go.
		while (device_is_attached(pf->dev) || device_get_state(pf->dev) == DS_BUSY) {
			// EBUSY leads to a sleep of hz / 4 ticks, a quarter of a second, and another try with
			// no limit on the count, so the caller must be able to sleep.
			int error = device_detach(pf->dev);
			if (error == 0)
				break;
			if (error != EBUSY)
				return error;
			(void)tsleep(pf->dev, 0, "devbusy", hz / 4);
		}
		if (pf->cfe != nullptr)
			pccard_function_disable(pf);
		delete_function_child(dev, pf);
	}
	// The socket is switched off only when no function counts as enabled. The list is freed last
	// because the loop above steps through its nodes.
	if (sc->enabled_count == 0)
		(void)POWER_DISABLE_SOCKET(device_get_parent(dev), dev);
	pccard_free_functions(&sc->card);
	return 0;
}

} // namespace kernel
