// The mouse port as plug-and-play data describes it: its node supplies
// the interrupt of the PS/2 mouse, and a mouse child of the controller
// that was not yet probed is probed once the port is known.

#include "dev/atkbdc/psm_var.h"
#include "isa/isavar.h"
#include "sys/bus_private.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/resource_hints.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The compressed form of a seven-character EISA identifier.
constexpr uint32_t
eisa_id(const char (&s)[8])
{
	// Only digits and capital letters are handled, so identifiers must be written in upper case.
	auto hex = [](char c) -> uint32_t { return c <= '9' ? c - '0' : c - 'A' + 10; };
	// The three letters take five bits each, with A as 1, and the four hex digits follow. For
	// PNP0200, P is 16 and N is 14, so the bytes are 0x41, 0xd0, 0x02 and 0x00; stored lowest
	// first, they make 0x0002d041.
	uint32_t b0 = (uint32_t(s[0] - '@') << 2) | (uint32_t(s[1] - '@') >> 3);
	uint32_t b1 = ((uint32_t(s[1] - '@') & 7) << 5) | uint32_t(s[2] - '@');
	uint32_t b2 = (hex(s[3]) << 4) | hex(s[4]);
	uint32_t b3 = (hex(s[5]) << 4) | hex(s[6]);
	return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}
// Checks the packing at compile time against a known value.
static_assert(eisa_id("PNP0200") == 0x0002d041);

isa_pnp_id psmcpnp_ids[] = {
	{eisa_id("PNP0F03"), "PS/2 mouse port"},
	{eisa_id("PNP0F0E"), "PS/2 mouse port"},
	{eisa_id("PNP0F12"), "PS/2 mouse port"},
	{eisa_id("PNP0F13"), "PS/2 mouse port"},
	{eisa_id("PNP0313"), "PS/2 port"},
	{eisa_id("SYN0002"), "Dell PS/2 mouse port"},
	{eisa_id("AUI0200"), "ALPS Glide Point"},
	{eisa_id("IBM3780"), "IBM PS/2 mouse port"},
	{eisa_id("IBM3781"), "IBM PS/2 mouse port"},
	{eisa_id("SNY9001"), "SONY VAIO PS/2 mouse port"},
	{eisa_id("SNY9002"), "SONY VAIO PS/2 mouse port"},
	{eisa_id("SNY9003"), "SONY VAIO PS/2 mouse port"},
	{eisa_id("SNY9004"), "SONY VAIO PS/2 mouse port"},
	{0, nullptr},
};

struct psmcpnp_softc {
	// Held only when this device attached before its controller; otherwise it stays null.
	resource *irq;
};

resource *
alloc_irq(device_t dev)
{
	int rid = 0;
	u_long irq = bus_get_resource_start(dev, SYS_RES_IRQ, 0);
	// The same number as start and end allows just that interrupt. It is shareable, and null comes
	// back if it cannot be had.
	return bus_alloc_resource(dev, SYS_RES_IRQ, &rid, irq, irq, 1, RF_SHAREABLE);
}

int
psmcpnp_probe(device_t dev)
{
	if (ISA_PNP_PROBE(device_get_parent(dev), dev, psmcpnp_ids) != 0)
		return ENXIO;
	// Zero means the port's data named no interrupt. A positive hint for psm unit 0 is taken
	// instead, or else 12, and recorded so that alloc_irq and the attach find it in the usual
	// place.
	if (bus_get_resource_start(dev, SYS_RES_IRQ, 0) == 0) {
		int irq = PSM_IRQ;
		if (resource_int_value("psm", 0, "irq", &irq) != 0 || irq <= 0)
			irq = PSM_IRQ;
		device_printf(dev, "irq resource info is missing; assuming irq %ld\n", long(irq));
		if (bus_set_resource(dev, SYS_RES_IRQ, 0, u_long(irq), 1) != 0)
			return ENXIO;
	}
	// A trial allocation: it shows that the interrupt can be had and is given back at once, as the
	// attach makes its own claim.
	resource *r = alloc_irq(dev);
	if (r == nullptr)
		return ENXIO;
	bus_release_resource(dev, SYS_RES_IRQ, 0, r);
	if (!bootverbose)
		device_quiet(dev);
	return 0;
}

int
psmcpnp_attach(device_t dev)
{
	// Units are matched by number: this device serves the controller and the mouse of its own
	// unit.
	int unit = device_get_unit(dev);
	devclass_t dc = devclass_find("atkbdc");
	device_t atkbdc = dc != nullptr ? devclass_get_device(dc, unit) : nullptr;
	if (atkbdc != nullptr && device_is_attached(atkbdc)) {
		device_t psm = device_find_child(atkbdc, "psm", unit);
		// A mouse that was already probed successfully is left alone.
		if (psm != nullptr && !device_is_alive(psm)) {
			u_long irq = bus_get_resource_start(dev, SYS_RES_IRQ, 0);
			// The interrupt has to be in the child's resources before it is probed. Whether a
			// mouse is then found does not affect this device, which attaches either way.
			if (bus_set_resource(psm, SYS_RES_IRQ, KBDC_RID_AUX, irq, 1) == 0)
				(void)device_probe_and_attach(psm);
		}
		return 0;
	}
	// The controller comes later: the interrupt stays claimed for it.
	psmcpnp_softc *sc = static_cast<psmcpnp_softc *>(device_get_softc(dev));
	// A failed allocation is accepted, and the detach checks for null.
	sc->irq = alloc_irq(dev);
	return 0;
}

int
psmcpnp_detach(device_t dev)
{
	psmcpnp_softc *sc = static_cast<psmcpnp_softc *>(device_get_softc(dev));
	if (sc->irq != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IRQ, 0, sc->irq);
	// Cleared so that the released interrupt cannot be released twice.
	sc->irq = nullptr;
	return 0;
}

kobj_method psmcpnp_methods[] = {
	KOBJMETHOD(device_probe, psmcpnp_probe),
	KOBJMETHOD(device_attach, psmcpnp_attach),
	KOBJMETHOD(device_detach, psmcpnp_detach),
	KOBJMETHOD_END,
};

devclass_t psmcpnp_devclass;

} // namespace

constinit driver_t psmcpnp_driver = {"psmcpnp", psmcpnp_methods, sizeof(psmcpnp_softc), nullptr,
				     0, nullptr};

} // namespace kernel

DRIVER_MODULE(psmcpnp, isa, ::kernel::psmcpnp_driver, ::kernel::psmcpnp_devclass, nullptr, nullptr);
