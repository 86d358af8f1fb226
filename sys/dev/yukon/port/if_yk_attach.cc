// The Yukon controller on its bus: probe and attach of the "mykc"
// controller, its fxp port children, and detach and shutdown. The bus
// side only maps the controller; yk_controller_setup and its undoing are
// the part that needs no bus.

#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "dev/yukon/port/if_yk_attach.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbpool.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int YK_JUMBO_BYTES = 16 * 1024;
constexpr int YK_PCI_OUR_REG = 0x44;

void
release_jumbo(yk_context *c)
{
	if (c->jumbo != nullptr)
		mbp_destroy(c->jumbo);
	c->jumbo = nullptr;
}

} // namespace

int
InitCommonModules(yk_context *c)
{
	for (int level = 0; level < 2; level++) {
		if (SkGeInit(c, level) != 0) {
			printf("%s: Common module init %d failed\n", "fxp", level);
			return EIO;
		}
		SkEventInit(c, level);
		SkAddrInit(c, level);
		SkRlmtInit(c, level);
		SkTimerInit(c, level);
	}
	SkGeYellowLED(c, true);
	c->init_level = 1;
	return 0;
}

namespace {

int
setup_failed(yk_context *c, int error)
{
	SkGeYellowLED(c, false);
	return error;
}

} // namespace

int
yk_controller_setup(yk_context *c)
{
	if (int error = InitCommonModules(c); error != 0)
		return error;
	// Without a chip table there is no data path to run.
	if (!ChipSelect(c))
		return setup_failed(c, ENXIO);
	if (int error = AllocDmaTags(c); error != 0)
		return setup_failed(c, error);
	c->dual = c->nports == 2;
	c->input = yk_port_input;
	c->link_change = yk_port_link_change;
	c->restart_output = yk_restart_output;
	if (int error = c->init_mem(c); error != 0) {
		FreeDmaTags(c);
		return setup_failed(c, error);
	}
	SetChipSpecific(c);
	u_int buffers = c->nports == 2 ? 1024 : 512;
	if (mbp_create(&c->jumbo, "fxp jumbo buffers", c->jumbo_tag, buffers, YK_JUMBO_BYTES,
	    YK_JUMBO_BYTES) != 0) {
		printf("%s: could not init jumbo buffers\n", "fxp");
		c->jumbo = nullptr;
		c->free_mem(c);
		FreeDmaTags(c);
		return setup_failed(c, ENOMEM);
	}
	return 0;
}

void
yk_controller_release(yk_context *c)
{
	if (c->drv_uninit != nullptr)
		c->drv_uninit(c);
	release_jumbo(c);
	if (c->free_mem != nullptr)
		c->free_mem(c);
	FreeDmaTags(c);
}

void
yk_controller_quiesce(yk_context *c)
{
	mtx_lock(&c->lock);
	c->detaching = true;
	yk_detach_masks(c);
	mtx_unlock(&c->lock);
	c->drv_uninit(c);
}

int
yk_controller_teardown(yk_context *c)
{
	mtx_lock(&c->lock);
	c->stop(c);
	mtx_unlock(&c->lock);
	if (c->jumbo != nullptr) {
		u_int used = 0, card = 0, free = 0;
		mbp_count(c->jumbo, &used, &card, &free);
		if (used != 0 || card != 0)
			return EBUSY;
	}
	release_jumbo(c);
	SkGeYellowLED(c, false);
	SkGeDeInit(c);
	c->free_mem(c);
	FreeDmaTags(c);
	return 0;
}

namespace {

int
PciConfigSet(device_t dev)
{
	(void)pci_enable_busmaster(dev);
	(void)pci_enable_io(dev, SYS_RES_MEMORY);
	pci_write_config(dev, YK_PCI_OUR_REG, pci_read_config(dev, YK_PCI_OUR_REG, 4) & ~4u, 4);
	return (pci_read_config(dev, PCIR_COMMAND, 2) & PCIM_CMD_MEMEN) ? 0 : ENXIO;
}

void
release_bus(ykc_softc *sc)
{
	if (sc->irq != nullptr &&
	    bus_release_resource(sc->dev, SYS_RES_IRQ, sc->irq_rid, sc->irq) != 0)
		printf("%s: could not release interrupt resource\n", "fxp");
	if (sc->mem != nullptr &&
	    bus_release_resource(sc->dev, SYS_RES_MEMORY, sc->mem_rid, sc->mem) != 0)
		printf("%s: could not release bus resource\n", "fxp");
	sc->irq = sc->mem = nullptr;
	sc->ctx.irq = nullptr;
}

int
AllocBusResource(ykc_softc *sc)
{
	sc->mem_rid = PCIR_BAR(0);
	sc->mem = bus_alloc_resource(sc->dev, SYS_RES_MEMORY, &sc->mem_rid, 0, ~0UL, 1, RF_ACTIVE);
	if (sc->mem == nullptr) {
		printf("%s: could not map memory\n", "fxp");
		return ENXIO;
	}
	sc->irq_rid = 0;
	sc->irq = bus_alloc_resource(sc->dev, SYS_RES_IRQ, &sc->irq_rid, 0, ~0UL, 1,
	    RF_SHAREABLE | RF_ACTIVE);
	if (sc->irq == nullptr) {
		printf("%s: could not obtain interrupt\n", "fxp");
		release_bus(sc);
		return ENXIO;
	}
	sc->ctx.csr_handle = rman_get_bushandle(sc->mem);
	sc->ctx.dev = sc->dev;
	sc->ctx.irq = sc->irq;
	return 0;
}

device_t
add_port(ykc_softc *sc, int index)
{
	const char *name = index == 0 ? "A" : "B";
	device_t child = device_add_child(sc->dev, "fxp", -1);
	if (child == nullptr) {
		printf("failed to add child for port %s\n", name);
		return nullptr;
	}
	auto *iv = static_cast<yk_ivars *>(malloc(sizeof(yk_ivars), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (iv == nullptr) {
		printf("failed to allocate memory for ivars of port %s\n", name);
		(void)device_delete_child(sc->dev, child);
		return nullptr;
	}
	iv->index = index;
	device_set_ivars(child, iv);
	return child;
}

void
delete_ports(ykc_softc *sc)
{
	for (device_t &child : sc->port) {
		if (child == nullptr)
			continue;
		void *iv = device_get_ivars(child);
		(void)device_delete_child(sc->dev, child);
		free(iv, M_DEVBUF);
		child = nullptr;
	}
}

int
ykc_probe(device_t dev)
{
	auto *sc = static_cast<ykc_softc *>(device_get_softc(dev));
	bzero(sc, sizeof(*sc));
	sc->unit = device_get_unit(dev);
	const char *desc = nullptr;
	int r = yk_probe_at(pci_get_vendor(dev), pci_get_device(dev), pci_get_subvendor(dev),
	    pci_get_subdevice(dev), pci_get_bus(dev), pci_get_slot(dev), &desc);
	if (desc != nullptr)
		device_set_desc(dev, desc);
	return r;
}

int
ykc_attach(device_t dev)
{
	auto *sc = static_cast<ykc_softc *>(device_get_softc(dev));
	sc->dev = dev;
	yk_context *c = &sc->ctx;
	if (PciConfigSet(dev) != 0) {
		printf("%s: could not enable memory mapping\n", "fxp");
		return ENXIO;
	}
	if (int error = AllocBusResource(sc); error != 0)
		return error;
	int error = yk_controller_setup(c);
	if (error != 0) {
		release_bus(sc);
		return error;
	}
	error = ENXIO;
	for (int p = 0; p < c->nports; p++)
		if ((sc->port[p] = add_port(sc, p)) == nullptr)
			goto fail;
	if (bus_generic_attach(dev) != 0) {
		printf("failed to attach port(s)\n");
		goto fail;
	}
	if ((error = c->drv_init(c)) != 0)
		goto fail;
	return 0;
fail:
	delete_ports(sc);
	yk_controller_release(c);
	release_bus(sc);
	return error;
}

int
ykc_detach(device_t dev)
{
	auto *sc = static_cast<ykc_softc *>(device_get_softc(dev));
	yk_context *c = &sc->ctx;
	yk_controller_quiesce(c);
	if (device_is_alive(dev)) {
		delete_ports(sc);
		(void)bus_generic_detach(dev);
	}
	// Buffers still lent out: the controller stays half detached.
	if (int error = yk_controller_teardown(c); error != 0)
		return error;
	release_bus(sc);
	return 0;
}

int
ykc_shutdown(device_t dev)
{
	auto *sc = static_cast<ykc_softc *>(device_get_softc(dev));
	yk_controller_shutdown(&sc->ctx);
	return 0;
}

int
yk_probe(device_t)
{
	return -10;
}

int
yk_attach(device_t dev)
{
	auto *sc = static_cast<ykc_softc *>(device_get_softc(device_get_parent(dev)));
	auto *iv = static_cast<const yk_ivars *>(device_get_ivars(dev));
	auto *pt = static_cast<yk_port *>(device_get_softc(dev));
	if (iv == nullptr)
		return ENXIO;
	yk_port_attach(pt, &sc->ctx, uint8_t(device_get_unit(dev)), iv->index);
	return 0;
}

int
yk_detach(device_t dev)
{
	auto *pt = static_cast<yk_port *>(device_get_softc(dev));
	yk_port_detach(pt);
	yk_port_list_remove(pt);
	return bus_generic_detach(dev);
}

kobj_method ykc_methods[] = {
	KOBJMETHOD(device_probe, ykc_probe),
	KOBJMETHOD(device_attach, ykc_attach),
	KOBJMETHOD(device_detach, ykc_detach),
	KOBJMETHOD(device_shutdown, ykc_shutdown),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_driver_added, bus_generic_driver_added),
	KOBJMETHOD_END,
};

kobj_method yk_methods[] = {
	KOBJMETHOD(device_probe, yk_probe),
	KOBJMETHOD(device_attach, yk_attach),
	KOBJMETHOD(device_detach, yk_detach),
	KOBJMETHOD(device_shutdown, bus_generic_shutdown),
	KOBJMETHOD(bus_print_child, bus_generic_print_child),
	KOBJMETHOD(bus_driver_added, bus_generic_driver_added),
	KOBJMETHOD_END,
};

devclass_t ykc_devclass, yk_devclass;

} // namespace

void
yk_controller_shutdown(yk_context *c)
{
	if (c->stop != nullptr)
		c->stop(c);
	int last = c->dual ? 1 : 0;
	for (int p = 0; p <= last; p++)
		if (c->ports[p] != nullptr)
			c->ports[p]->ifd.ifd_flags &= uint16_t(~YK_DETACH_FLAGS);
}

constinit driver_t ykc_driver = {"mykc", ykc_methods, sizeof(ykc_softc), nullptr, 0, nullptr};
constinit driver_t yk_driver = {"fxp", yk_methods, sizeof(yk_port), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(mykc, pci, ::kernel::ykc_driver, ::kernel::ykc_devclass, nullptr, nullptr);
DRIVER_MODULE(fxp, mykc, ::kernel::yk_driver, ::kernel::yk_devclass, nullptr, nullptr);
