// The 16-bit card bus as a driver: it attaches below a socket controller
// and waits for the controller to hand it an inserted card.

#include "dev/pccard/pccard_child.h"
#include "dev/pccard/pccard_cis_dev.h"

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Binds the bus's methods to a driver through one table, filled partly here and partly from the
// insertion, child and resource code. The shared state is the softc, whose card holds the list of
// functions that insertion fills. Detach and suspend both go through pccard_detach_card, so a card
// is taken down the same way whichever of them asks. A function that found no driver at insertion
// keeps its child, which lets pccard_driver_added try it again when another driver is loaded.
int
pccard_probe(device_t dev)
{
	device_set_desc(dev, "16-bit PCCard bus");
	return 0;
}

// The device is created first, so a failure there returns with nothing to undo. The function list
// has to be initialised before a card can arrive: insertion, removal and pccard_driver_added all
// start from pf_head.first().
int
pccard_attach(device_t dev)
{
	auto *sc = static_cast<pccard_softc *>(device_get_softc(dev));
	sc->dev = dev;
	sc->enabled_count = 0;
	if (int error = pccard_device_create(sc))
		return error;
	sc->card.pf_head.init();
	return bus_generic_attach(dev);
}

int
pccard_detach(device_t dev)
{
	// The card goes first. If a function's driver refuses to detach, its error ends the call here
	// and the bus keeps its own device.
	if (int error = pccard_detach_card(dev))
		return error;
	pccard_device_destroy(static_cast<pccard_softc *>(device_get_softc(dev)));
	return 0;
}

// Suspending is a full removal: drivers detach, children are deleted and the functions are freed.
// An error other than EBUSY is passed up; EBUSY is waited out in pccard_detach_card.
int
pccard_suspend(device_t dev)
{
	return pccard_detach_card(dev);
}

// The controller inserts the card again after a resume.
int
pccard_resume(device_t)
{
	return 0;
}

// A driver loaded after the card arrived takes the functions it matches.
void
pccard_driver_added(device_t dev, driver_t *driver)
{
	auto *sc = static_cast<pccard_softc *>(device_get_softc(dev));
	DEVICE_IDENTIFY(driver, dev);
	for (pccard_function *pf = sc->card.pf_head.first(); pf != nullptr;
	    pf = pccard_function_list::next(pf)) {
		// A function without configuration entries was given no child at insertion. DS_NOTPRESENT
		// picks the children no driver holds, so functions already at work are left alone.
		if (pf->cfe_head.first() == nullptr || pf->dev == nullptr ||
		    device_get_state(pf->dev) != DS_NOTPRESENT)
			continue;
		// The function is enabled before the probe, because the driver's probe and attach may need
		// to reach the card.
		if (pccard_function_enable(pf) == 0 && device_probe_and_attach(pf->dev) == 0)
			continue;
		// A null cfe means no entry could be reserved for the function, so there is no
		// configuration to switch off.
		if (pf->cfe != nullptr)
			pccard_function_disable(pf);
	}
}

// Nothing is undone when a driver lets go: the child and its reserved ranges stay with the
// function until pccard_detach_card deletes them.
void
pccard_child_detached(device_t, device_t)
{
}

int
pccard_set_res_flags(device_t dev, device_t child, int type, int rid, uint32_t flags)
{
	return CARD_SET_RES_FLAGS(device_get_parent(dev), child, type, rid, flags);
}

int
pccard_set_memory_offset(device_t dev, device_t child, int rid, uint32_t offset,
    uint32_t *deltap)
{
	return CARD_SET_MEMORY_OFFSET(device_get_parent(dev), child, rid, offset, deltap);
}

const pccard_product *
pccard_do_product_lookup(device_t, device_t dev, const pccard_product *table, size_t entsize,
    pccard_product_match_t *match)
{
	pccard_function *pf = pccard_child_function(dev);
	const pccard_card &card = pf->sc->card;
	// The strings are borrowed from the card, not copied, and an absent one stays null. The
	// identity lives on the stack and serves this one lookup.
	pccard_ident ident{uint32_t(card.manufacturer), uint32_t(card.product),
	    {card.cis1_info[0], card.cis1_info[1], card.cis1_info[2], card.cis1_info[3]}};
	return pccard_product_find(&ident, table, entsize, match, dev);
}

kobj_method pccard_methods[] = {
	KOBJMETHOD(device_probe, pccard_probe),
	KOBJMETHOD(device_attach, pccard_attach),
	KOBJMETHOD(device_detach, pccard_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(device_suspend, pccard_suspend),
	KOBJMETHOD(device_resume, pccard_resume),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_driver_added, pccard_driver_added),
	KOBJMETHOD(bus_child_detached, pccard_child_detached),
	KOBJMETHOD(bus_alloc_resource, pccard_alloc_resource),
	KOBJMETHOD(bus_release_resource, pccard_release_resource),
	KOBJMETHOD(bus_activate_resource, pccard_activate_resource),
	KOBJMETHOD(bus_deactivate_resource, bus_generic_deactivate_resource),
	KOBJMETHOD(bus_setup_intr, pccard_setup_intr),
	KOBJMETHOD(bus_teardown_intr, pccard_teardown_intr),
	KOBJMETHOD(bus_set_resource, pccard_set_resource),
	KOBJMETHOD(bus_get_resource, bus_generic_rl_get_resource),
	KOBJMETHOD(bus_get_resource_list, pccard_get_resource_list),
	KOBJMETHOD(bus_delete_resource, pccard_delete_resource),
	KOBJMETHOD(bus_probe_nomatch, pccard_probe_nomatch),
	KOBJMETHOD(bus_read_ivar, pccard_read_ivar),
	KOBJMETHOD(bus_child_pnpinfo_str, pccard_child_pnpinfo_str),
	KOBJMETHOD(bus_child_location_str, pccard_child_location_str),
	KOBJMETHOD(card_set_res_flags, pccard_set_res_flags),
	KOBJMETHOD(card_set_memory_offset, pccard_set_memory_offset),
	KOBJMETHOD(card_attach_card, pccard_attach_card),
	KOBJMETHOD(card_detach_card, pccard_detach_card),
	KOBJMETHOD(card_do_product_lookup, pccard_do_product_lookup),
	KOBJMETHOD(card_compat_do_probe, pccard_compat_do_probe),
	KOBJMETHOD(card_compat_do_attach, pccard_compat_do_attach),
	KOBJMETHOD(card_cis_scan, pccard_cis_scan_method),
	KOBJMETHOD(card_attr_read, pccard_attr_read_method),
	KOBJMETHOD(card_attr_write, pccard_attr_write_method),
	KOBJMETHOD(card_ccr_read, pccard_ccr_read_method),
	KOBJMETHOD(card_ccr_write, pccard_ccr_write_method),
	KOBJMETHOD_END,
};

} // namespace

devclass_t pccard_devclass;
// The size given here is that of the block device_get_softc returns, which the casts to
// pccard_softc above depend on.
constinit driver_t pccard_driver = {"pccard", pccard_methods, sizeof(pccard_softc), nullptr, 0,
    nullptr};

} // namespace kernel

// One driver and one device class are registered under both socket controller drivers, so buses
// below either share the same unit numbering.
DRIVER_MODULE(pccard, cbb, ::kernel::pccard_driver, ::kernel::pccard_devclass, nullptr, nullptr);
DRIVER_MODULE(pccard, pcic, ::kernel::pccard_driver, ::kernel::pccard_devclass, nullptr, nullptr);
