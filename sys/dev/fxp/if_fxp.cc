// The 8255x driver's bus side: probe, attach with its register window,
// EEPROM and PHY set-up, release, detach, shutdown, suspend and resume.
// The bus attach only prepares the adapter; the late attach (the port
// hooks) makes it an interface device.

#include "dev/fxp/if_fxpvar.h"
#include "dev/pci/pcireg.h"
#include "dev/pci/pcivar.h"
#include "machine/clock.h"
#include "net/ether/if_ether.h"
#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/resource_hints.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

fxp_softc *fxp_adapter_list;
int fxp_count;
int fxp_shutdown_free_mbufs_on_panic;

namespace {

int
fxp_probe(device_t dev)
{
	const char *name = fxp_ident(pci_get_vendor(dev), pci_get_device(dev), pci_get_revid(dev));
	if (name == nullptr)
		return ENXIO;
	device_set_desc(dev, name);
	return -20;
}

// The register window: memory first unless the "prefer_iomap" hint asks
// for I/O space first.
int
fxp_map_registers(fxp_softc *sc)
{
	device_t dev = sc->dev;
	int prefer_io = 0;
	if (resource_int_value(device_get_name(dev), device_get_unit(dev), "prefer_iomap",
	    &prefer_io) != 0)
		prefer_io = 0;
	const int order[2][2] = {{SYS_RES_MEMORY, PCIR_BAR(0)}, {SYS_RES_IOPORT, PCIR_BAR(1)}};
	for (int k = 0; k < 2; k++) {
		const int *o = order[prefer_io != 0 ? 1 - k : k];
		int rid = o[1];
		sc->fxp_res = bus_alloc_resource(dev, o[0], &rid, 0, ~0UL, 1, RF_ACTIVE);
		if (sc->fxp_res != nullptr) {
			sc->fxp_restype = o[0];
			sc->fxp_rid = rid;
			break;
		}
	}
	if (sc->fxp_res == nullptr)
		return ENXIO;
	sc->csr_handle = rman_get_bushandle(sc->fxp_res);
	if (bootverbose)
		device_printf(dev, "using %s space register mapping\n",
		    sc->fxp_restype == SYS_RES_MEMORY ? "memory" : "I/O");
	return 0;
}

void
fxp_release(fxp_softc *sc)
{
	device_t dev = sc->dev;
	(void)bus_generic_detach(dev);
	fxp_release_dma(sc);
	if (sc->fxp_irq != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IRQ, 0, sc->fxp_irq);
	if (sc->fxp_res != nullptr)
		(void)bus_release_resource(dev, sc->fxp_restype, sc->fxp_rid, sc->fxp_res);
	sc->fxp_irq = sc->fxp_res = nullptr;
	mtx_destroy(&sc->sc_mtx);
}

int
fxp_attach(device_t dev)
{
	auto *sc = static_cast<fxp_softc *>(device_get_softc(dev));
	bzero(sc, sizeof(*sc));
	sc->dev = dev;
	strlcpy(sc->mtx_name, device_get_nameunit(dev), sizeof(sc->mtx_name));
	mtx_init(&sc->sc_mtx, sc->mtx_name, "network driver", MTX_DEF);
	callout_init_mtx(&sc->stat_ch, &sc->sc_mtx, 0);
	(void)pci_enable_busmaster(dev);
	uint16_t cmd = uint16_t(pci_read_config(dev, PCIR_COMMAND, 2));

	int error = fxp_map_registers(sc);
	if (error != 0) {
		mtx_destroy(&sc->sc_mtx);
		return error;
	}
	int rid = 0;
	sc->fxp_irq = bus_alloc_resource(dev, SYS_RES_IRQ, &rid, 0, ~0UL, 1,
	    RF_SHAREABLE | RF_ACTIVE);
	if (sc->fxp_irq == nullptr) {
		device_printf(dev, "could not map interrupt\n");
		error = ENXIO;
		goto fail;
	}

	fxp_selective_reset(sc);
	fxp_autosize_eeprom(sc);
	{
		uint16_t w;
		fxp_read_eeprom(sc, &w, 5, 1);
		sc->revision = (w >> 8) == 1 ? 1 : pci_get_revid(dev);
		uint16_t devid = pci_get_device(dev);
		if (devid == 0x2449 || (devid >= 0x1031 && devid <= 0x1038) || sc->revision >= 8) {
			fxp_read_eeprom(sc, &w, 10, 1);
			if (fxp_dynamic_standby(w))
				fxp_disable_dynamic_standby(sc, w);
		}
	}
	fxp_chip_facts(sc, pci_get_device(dev), (cmd & PCIM_CMD_MWRICEN) != 0,
	    int(pci_read_config(dev, PCIR_CACHELNSZ, 1)));
	if ((error = fxp_alloc_dma(sc)) != 0)
		goto fail;
	{
		uint16_t myea[3];
		fxp_read_eeprom(sc, myea, 0, 3);	// the address itself is the late attach's
		if (bootverbose) {
			uint16_t w10;
			fxp_read_eeprom(sc, &w10, 10, 1);
			device_printf(dev, "PCI IDs: %04x %04x %04x %04x %04x\n", pci_get_vendor(dev),
			    pci_get_device(dev), pci_get_subvendor(dev), pci_get_subdevice(dev),
			    pci_get_revid(dev));
			device_printf(dev, "Dynamic Standby mode is %s\n",
			    fxp_dynamic_standby(w10) ? "enabled" : "disabled");
		}
		uint16_t w6;
		fxp_read_eeprom(sc, &w6, 6, 1);
		sc->phy_primary_addr = w6 & 0xff;
		sc->phy_primary_device = (w6 >> 8) & 0x3f;
	}
	fxp_phy_write(sc, 0, 0x8000);

	error = bus_setup_intr(dev, sc->fxp_irq, INTR_TYPE_NET | INTR_MPSAFE, fxp_intr, sc,
	    &sc->ih);
	if (error != 0) {
		device_printf(dev, "could not setup irq\n");
		goto fail;
	}
	fxp_setup_interface(sc, fxp_count);
	sc->fxp_next = fxp_adapter_list;
	fxp_adapter_list = sc;
	fxp_count++;
	return 0;
fail:
	fxp_release(sc);
	return error;
}

void
fxp_unlink(fxp_softc *sc)
{
	for (fxp_softc **pp = &fxp_adapter_list; *pp != nullptr; pp = &(*pp)->fxp_next)
		if (*pp == sc) {
			*pp = sc->fxp_next;
			return;
		}
}

int
fxp_detach(device_t dev)
{
	auto *sc = static_cast<fxp_softc *>(device_get_softc(dev));
	mtx_lock(&sc->sc_mtx);
	sc->suspended = 1;
	fxp_csr_write_1(sc, FXP_CSR_SCB_INTRCNTL, FXP_SCB_INTR_DISABLE);
	fxp_stop(sc);
	mtx_unlock(&sc->sc_mtx);
	callout_drain(&sc->stat_ch);
	fxp_diag_detach(sc);
	if (sc->in_model) {
		iftimer_remove(&sc->ifd_timer);
		sc->in_model = false;
		ifd_detach(&sc->ifd_model);
		ether_ifdetach(&sc->ifd_model);
	}
	if (sc->ih != nullptr)
		(void)bus_teardown_intr(dev, sc->fxp_irq, sc->ih);
	sc->ih = nullptr;
	fxp_unlink(sc);
	fxp_release(sc);
	fxp_count--;
	return 0;
}

int
fxp_shutdown(device_t dev)
{
	auto *sc = static_cast<fxp_softc *>(device_get_softc(dev));
	mtx_lock(&sc->sc_mtx);
	if (panicstr != nullptr && !fxp_shutdown_free_mbufs_on_panic)
		fxp_stop_nofree(sc);
	else
		fxp_stop(sc);
	mtx_unlock(&sc->sc_mtx);
	return 0;
}

int
fxp_suspend(device_t dev)
{
	auto *sc = static_cast<fxp_softc *>(device_get_softc(dev));
	mtx_lock(&sc->sc_mtx);
	fxp_stop(sc);
	sc->suspended = 1;
	mtx_unlock(&sc->sc_mtx);
	return 0;
}

int
fxp_resume(device_t dev)
{
	auto *sc = static_cast<fxp_softc *>(device_get_softc(dev));
	mtx_lock(&sc->sc_mtx);
	fxp_selective_reset(sc);
	if (sc->ifd.ifd_down_reason & IFD_DOWN_LINK)
		fxp_init_body(sc);
	sc->suspended = 0;
	mtx_unlock(&sc->sc_mtx);
	return 0;
}

kobj_method fxp_methods[] = {
	KOBJMETHOD(device_probe, fxp_probe),
	KOBJMETHOD(device_attach, fxp_attach),
	KOBJMETHOD(device_detach, fxp_detach),
	KOBJMETHOD(device_shutdown, fxp_shutdown),
	KOBJMETHOD(device_suspend, fxp_suspend),
	KOBJMETHOD(device_resume, fxp_resume),
	KOBJMETHOD_END,
};

} // namespace

devclass_t fxp_devclass;
constinit driver_t fxp_driver = {"fxp", fxp_methods, sizeof(fxp_softc), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(fxp, pci, ::kernel::fxp_driver, ::kernel::fxp_devclass, nullptr, nullptr);
// The CardBus bus is a PCI bus to its functions: the same probe serves.
DRIVER_MODULE(fxp, cardbus, ::kernel::fxp_driver, ::kernel::fxp_devclass, nullptr, nullptr);
