// A single ATA channel on the ISA bus: a plug-and-play controller or a
// fixed one placed by the hints. It runs in PIO, with no DMA engine.

#include "dev/ata/ata_all.h"
#include "isa/isavar.h"
#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The control block sits 0x206 above a fixed controller's command block.
constexpr u_long ATA_CTLOFFSET = 0x206;

isa_pnp_id ata_isa_ids[] = {
	{0x0006d041, "Generic ESDI/IDE/ATA controller"},	// PNP0600
	{0x0106d041, "Plus Hardcard II"},	// PNP0601
	{0x0206d041, "Plus Hardcard IIXL/EZ"},	// PNP0602
	{0x0306d041, "Generic ATA"},	// PNP0603
	{0x8006d041, "Standard bus mastering IDE hard disk controller"},	// PNP0680
	{0, nullptr},
};

int
ata_isa_probe(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	if (ISA_PNP_PROBE(device_get_parent(dev), dev, ata_isa_ids) == ENXIO)
		return ENXIO;
	int rid = 0;
	resource *io = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, ATA_IOSIZE,
	    RF_ACTIVE);
	if (io == nullptr)
		return ENXIO;
	u_long start, count;
	if (bus_get_resource(dev, SYS_RES_IOPORT, 1, &start, &count) != 0 &&
	    bus_set_resource(dev, SYS_RES_IOPORT, 1, rman_get_start(io) + ATA_CTLOFFSET,
	    ATA_CTLIOSIZE) != 0) {
		(void)bus_release_resource(dev, SYS_RES_IOPORT, 0, io);
		return ENXIO;
	}
	resource *ctlio = ata_alloc_ctlio(dev, io);
	if (ctlio == nullptr)
		return ENXIO;
	ata_taskfile_map(ch, io, ctlio, 0);
	// The channel's number names its devices (ata1-master, ad2): each ISA
	// channel stands alone, so it is the device's own unit, which keeps
	// the disks of a second channel from taking the first one's names.
	ch->unit = device_get_unit(dev);
	ch->flags |= ATA_USE_16BIT;
	ata_generic_hw(dev);
	return 0;
}

kobj_method ata_isa_methods[] = {
	KOBJMETHOD(device_probe, ata_isa_probe),
	KOBJMETHOD(device_attach, ata_attach),
	KOBJMETHOD(device_suspend, ata_suspend),
	KOBJMETHOD(device_resume, ata_resume),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t ata_isa_driver = {"ata", ata_isa_methods, sizeof(ata_chan), nullptr, 0,
    nullptr};

} // namespace kernel

DRIVER_MODULE(ata, isa, ::kernel::ata_isa_driver, ::kernel::ata_devclass, nullptr, nullptr);
