// An ATA channel on a 16-bit PC Card. The card's window holds the command
// block; a window of more than 8 ports also holds the control register,
// otherwise it is a second, one-port window. It runs in PIO.

#include "dev/ata/ata_pccard.h"

#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

// Attaches a PC Card as a single, stand-alone ATA channel. Probe accepts a card by its fixed-disk
// function code or by a match in the product table. Attach allocates the I/O window, takes a
// second one for the control register if the first is too small, builds the register map and then
// runs the generic channel attach. The map in r_io is also the record of what was allocated:
// detach gets both resources back from it, so it must stay intact until they are released.
const pccard_product ata_pccard_products[] = {
	{nullptr, PCCARD_ANY, PCCARD_ANY, {"FREECOM", "PCCARD-IDE", nullptr, nullptr}},
	{nullptr, PCCARD_ANY, PCCARD_ANY, {"EXP   ", "PnPIDE", "F1", nullptr}},
	{nullptr, PCCARD_ANY, PCCARD_ANY, {"IO DATA", "CBIDE2      ", nullptr, nullptr}},
	{nullptr, PCCARD_ANY, PCCARD_ANY, {"PCMCIA", "CD-ROM", nullptr, nullptr}},
	{nullptr, PCCARD_ANY, PCCARD_ANY, {"PCMCIA", "IDE CARD", nullptr, nullptr}},
	{nullptr, 0x0032, 0x2704, {nullptr, nullptr, nullptr, nullptr}},
	{nullptr, PCCARD_ANY, PCCARD_ANY, {nullptr, "NinjaATA-", nullptr, nullptr}},
	{nullptr, 0, 0, {nullptr, nullptr, nullptr, nullptr}},
};

namespace {

constexpr int ATA_CTL_IN_WINDOW = 14;

} // namespace

bool
ata_pccard_takes(int function, const pccard_product *found)
{
	return function == PCCARD_FUNCTION_FIXED_DISK || found != nullptr;
}

int
ata_pccard_probe(device_t dev)
{
	// The call's result is ignored; -1 stands when no function code is delivered, and the product
	// table then decides.
	int function = -1;
	(void)pccard_get_function(dev, &function);
	// A fixed disk is accepted without a table lookup, so it gets no description from here.
	if (function == PCCARD_FUNCTION_FIXED_DISK)
		return 0;
	const pccard_product *found = pccard_product_lookup(dev, ata_pccard_products,
	    sizeof(ata_pccard_products[0]), nullptr);
	if (!ata_pccard_takes(function, found))
		return ENXIO;
	if (found->name != nullptr)
		device_set_desc(dev, found->name);
	return 0;
}

void
ata_pccard_map(ata_chan *ch, resource *io, resource *ctlio)
{
	// A separate control window has its register at offset 0.
	ata_taskfile_map(ch, io, ctlio != nullptr ? ctlio : io,
	    ctlio != nullptr ? 0 : ATA_CTL_IN_WINDOW);
	ch->flags |= ATA_NO_SLAVE | ATA_USE_16BIT;
}

int
ata_pccard_attach(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	int rid = 0;
	resource *io = bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0UL, ATA_IOSIZE,
	    RF_ACTIVE);
	if (io == nullptr)
		return ENXIO;
	resource *ctlio = nullptr;
	// With more than ATA_IOSIZE ports ctlio stays null, which tells ata_pccard_map to find the
	// control register inside io.
	if (rman_get_size(io) <= ATA_IOSIZE) {
		ctlio = ata_alloc_ctlio(dev, io);
		if (ctlio == nullptr) {
			memset(ch->r_io, 0, sizeof(ch->r_io));
			return ENXIO;
		}
	}
	ata_pccard_map(ch, io, ctlio);
	// As on ISA, the channel stands alone and is numbered by its device.
	ch->unit = device_get_unit(dev);
	ata_generic_hw(dev);
	return ata_attach(dev);
}

int
ata_pccard_detach(device_t dev)
{
	ata_chan *ch = ata_chan_of(dev);
	// Comes first, because a channel that refuses to detach still needs its windows.
	int error = ata_detach(dev);
	if (error != 0)
		return error;
	resource *io = ch->r_io[ATA_DATA].res;
	resource *ctlio = ch->r_io[ATA_CONTROL].res;
	// With one large window both map entries name the same resource, and it must not be released
	// twice.
	if (ctlio != nullptr && ctlio != io)
		(void)bus_release_resource(dev, SYS_RES_IOPORT, 1, ctlio);
	if (io != nullptr)
		(void)bus_release_resource(dev, SYS_RES_IOPORT, 0, io);
	// Leaves no pointers to released windows in the channel record.
	memset(ch->r_io, 0, sizeof(ch->r_io));
	return 0;
}

namespace {

kobj_method ata_pccard_methods[] = {
	KOBJMETHOD(device_probe, ata_pccard_probe),
	KOBJMETHOD(device_attach, ata_pccard_attach),
	KOBJMETHOD(device_detach, ata_pccard_detach),
	KOBJMETHOD_END,
};

} // namespace

// The softc is the bare ata_chan, as there is no controller device above the channel.
constinit driver_t ata_pccard_driver = {"ata", ata_pccard_methods, sizeof(ata_chan), nullptr, 0,
    nullptr};

} // namespace kernel

DRIVER_MODULE(ata, pccard, ::kernel::ata_pccard_driver, ::kernel::ata_devclass, nullptr,
    nullptr);
