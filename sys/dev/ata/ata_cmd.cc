// The CMD 646, 648 and 649: a timing byte per device and a UDMA byte per
// channel shared by master and slave.

#include "dev/ata/ata_cmd.h"

#include "dev/pci/pcivar.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

struct cmd_udma { uint8_t master, slave; };
constexpr cmd_udma cmd_udmatimings[6] = {{0x31, 0xc2}, {0x21, 0x82}, {0x11, 0x42},
    {0x25, 0x8a}, {0x15, 0x4a}, {0x05, 0x0a}};
constexpr uint8_t cmd_wdmatimings[3] = {0x87, 0x32, 0x3f};
constexpr uint8_t cmd_piotimings[5] = {0xa9, 0x57, 0x44, 0x32, 0x3f};

template <typename T, size_t N>
T at(const T (&table)[N], int i)
{
	return table[size_t(imin(imax(i, 0), int(N) - 1))];
}

} // namespace

int
ata_cmd_allocate(device_t dev)
{
	ata_ctlr *ctlr = ata_ctlr_of(device_get_parent(dev));
	int error = ata_pci_allocate(dev);
	if (error != 0)
		return error;
	if (ctlr->chip->cfg2 & ATA_CMD_PRIINTR)
		ata_chan_of(dev)->hw.status = ata_cmd_status;
	return 0;
}

bool
ata_cmd_take_interrupt(ata_cfgspace &cfg, int channel)
{
	uint32_t bit = channel != 0 ? 0x08 : 0x04;
	uint32_t reg71 = cfg.read(0x71, 1);
	if (!(reg71 & bit))
		return false;
	cfg.write(0x71, reg71 & ~bit, 1);
	return true;
}

int
ata_cmd_status(device_t dev)
{
	ata_pci_cfgspace cfg(device_get_parent(dev));
	if (!ata_cmd_take_interrupt(cfg, ata_chan_of(dev)->unit))
		return 0;
	return ata_pci_status(dev);
}

void
ata_cmd_timing(ata_cfgspace &cfg, int devno, int mode)
{
	bool master = !(devno & 1);
	int treg = devno == 3 ? 0x5b : 0x54 + 2 * devno;
	int ureg = (devno >> 1) != 0 ? 0x7b : 0x73;
	uint32_t u = cfg.read(ureg, 1);
	if (mode >= ATA_UDMA0) {
		cmd_udma t = at(cmd_udmatimings, mode & 0xf);
		cfg.write(ureg, (u & (master ? 0xcau : 0x35u)) | (master ? t.master : t.slave), 1);
		return;
	}
	if (mode >= ATA_WDMA0)
		cfg.write(treg, at(cmd_wdmatimings, mode & 0xf), 1);
	else	// PIO0 is 0x08: the table counts from it
		cfg.write(treg, at(cmd_piotimings, mode - ATA_PIO0), 1);
	cfg.write(ureg, u & ~(master ? 0x35u : 0xcau), 1);
}

void
ata_cmd_setmode(device_t dev, int mode)
{
	device_t gparent = device_get_parent(device_get_parent(dev));
	ata_ctlr *ctlr = ata_ctlr_of(gparent);
	mode = ata_check_80pin(dev, ata_limit_mode(dev, mode, ctlr->chip->max_dma));
	if (ata_chip_setxfer(dev, mode, ctlr->chip->text) != 0)
		return;
	ata_pci_cfgspace cfg(gparent);
	ata_cmd_timing(cfg, ata_devno(dev), mode);
	ata_dev_of(dev)->mode = mode;
}

} // namespace kernel
