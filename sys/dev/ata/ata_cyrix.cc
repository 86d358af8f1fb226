// The Cyrix 5530: its timings live in the bus-master window, not in
// configuration space.

#include "dev/ata/ata_cyrix.h"

#include "dev/ata/ata_dma.h"
#include "dev/pci/pcivar.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

const ata_chipent ata_cyrix_ids[] = {
	{0x01021078, 0x00, 0, 0, ATA_UDMA2, "5530"},
	{0, 0, 0, 0, 0, nullptr},
};

namespace {

constexpr uint32_t cyrix_udma[3] = {0x00921250, 0x00911140, 0x00911030};
constexpr uint32_t cyrix_wdma[3] = {0x00077771, 0x00012121, 0x00002020};
constexpr uint32_t cyrix_pio[5] = {0x00009172, 0x00012171, 0x00020080, 0x00032010, 0x00040010};

template <typename T, size_t N>
T at(const T (&table)[N], int i)
{
	return table[size_t(imin(imax(i, 0), int(N) - 1))];
}

// The bus-master window of a controller as a register space.
class bm_window final : public ata_cfgspace {
public:
	explicit bm_window(resource *res) : base_(u_int(rman_get_bushandle(res))) {}
	uint32_t read(int reg, int) override { return inl(base_ + u_int(reg)); }
	void write(int reg, uint32_t value, int) override { outl(base_ + u_int(reg), value); }
private:
	u_int base_;
};

} // namespace

int
ata_cyrix_ident(device_t dev)
{
	return ata_name_chip(dev, ata_cyrix_ids, "Cyrix 5530 ATA33 controller", ata_cyrix_chipinit);
}

int
ata_cyrix_chipinit(device_t dev)
{
	return ata_chipinit_setmode(dev,
	    ata_ctlr_of(dev)->r_res1 != nullptr ? ata_cyrix_setmode : ata_generic_setmode);
}

void
ata_cyrix_timing(ata_cfgspace &window, int devno, int mode)
{
	if (mode >= ATA_UDMA0)
		window.write(0x24 + 8 * devno, at(cyrix_udma, mode & 0xf), 4);
	else if (mode >= ATA_WDMA0)
		window.write(0x24 + 8 * devno, at(cyrix_wdma, mode & 0xf), 4);
	else	// PIO0 is 0x08: the table counts from it
		window.write(0x20 + 8 * devno, at(cyrix_pio, mode - ATA_PIO0), 4);
}

int
ata_cyrix_setxfer(device_t dev, int *mode)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	if (ch->dma != nullptr) {
		ch->dma->alignment = 16;
		ch->dma->max_iosize = 0xfc00;
	}
	*mode = ata_limit_mode(dev, *mode, ATA_UDMA2);
	return ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_SETXFER, 0, uint16_t(*mode));
}

void
ata_cyrix_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	int error = ata_cyrix_setxfer(dev, &mode);
	if (bootverbose)
		device_printf(dev, "%ssetting %s on Cyrix chip\n", error ? "FAILURE " : "",
		    ata_mode2str(mode));
	if (error != 0)
		return;
	bm_window window(ctlr->r_res1);
	ata_cyrix_timing(window, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
