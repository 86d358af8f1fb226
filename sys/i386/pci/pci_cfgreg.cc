// PCI configuration access through the PC's port mechanisms, chosen by
// probing the ports as the first open finds them.

#include "machine/cpufunc.h"
#include "i386/pci/pci_cfgreg.h"
#include "machine/clock.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

// Reads and writes PCI configuration registers by whichever hardware route pci_cfgregopen found.
// That call has to succeed first: it tries mechanism 1, then mechanism 2, readies the spin lock
// and may then switch to the routines in pcie_cfg. Afterwards pci_cfgregread and pci_cfgregwrite
// branch on cfgmech at each access. On the port route an access selects the register, moves the
// data and deselects it under the lock, with cfgmech and devmax governing how addresses are
// encoded and which slots are valid.
int cfgmech;
int devmax;
uint32_t pciebar;
constinit pcie_cfg_ops pcie_cfg = {pciereg_cfgopen, pciereg_cfgread, pciereg_cfgwrite};
int (*pcibios_get_version_hook)() = nullptr;

void pci_pir_open();

namespace {

mtx pcicfg_mtx;
bool opened;
bool mtx_ready;

// The port address of an access, or 0 when the address is invalid.
int
pci_cfgenable(int bus, int slot, int func, int reg, int bytes)
{
	// devmax is an exclusive limit, and its value 0 rejects every slot. With widths 1, 2 and 4
	// left, the mask gives the misalignment, so 4 bytes at 0x3e are refused.
	if (bus > 255 || bus < 0 || slot < 0 || slot >= devmax || func < 0 || func > 7 ||
	    reg < 0 || reg > 255 || bytes == 3 || bytes < 1 || bytes > 4 ||
	    (reg & (bytes - 1)) != 0)
		return 0;
	switch (cfgmech) {
	case CFGMECH_1:
		// The address port takes the register rounded down to 4 bytes; the low two bits move to
		// the data port instead. Bus 0, slot 2, function 1, register 0x3d writes 0x8000113c and
		// returns port 0xcfd.
		outl(CONF1_ADDR_PORT, 0x80000000u | unsigned(bus) << 16 | unsigned(slot) << 11 |
		    unsigned(func) << 8 | unsigned(reg & ~0x03));
		return int(CONF1_DATA_PORT + (reg & 0x03));
	case CFGMECH_2:
		// The non-zero high nibble opens the mechanism 2 window. Slot 3, register 0x10 is then
		// port 0xc310.
		outb(CONF2_ENABLE_PORT, uint8_t(0xf0 | func << 1));
		outb(CONF2_FORWARD_PORT, uint8_t(bus));
		return 0xc000 | slot << 8 | reg;
	default:
		return 0;
	}
}

void
pci_cfgdisable()
{
	switch (cfgmech) {
	case CFGMECH_1:
		outl(CONF1_ADDR_PORT, 0);
		break;
	case CFGMECH_2:
		outb(CONF2_ENABLE_PORT, 0);
		outb(CONF2_FORWARD_PORT, 0);
		break;
	}
}

uint32_t
pcireg_cfgread(int bus, int slot, int func, int reg, int bytes)
{
	uint32_t data = 0xffffffff;
	// Selecting a register and moving its data are separate port operations, so another access in
	// between would redirect this one.
	if (mtx_ready)
		mtx_lock_spin(&pcicfg_mtx);
	int port = pci_cfgenable(bus, slot, func, reg, bytes);
	if (port != 0) {
		switch (bytes) {
		case 1: data = inb(u_int(port)); break;
		case 2: data = inw(u_int(port)); break;
		case 4: data = inl(u_int(port)); break;
		}
		pci_cfgdisable();
	}
	if (mtx_ready)
		mtx_unlock_spin(&pcicfg_mtx);
	return data;
}

void
pcireg_cfgwrite(int bus, int slot, int func, int reg, uint32_t data, int bytes)
{
	if (mtx_ready)
		mtx_lock_spin(&pcicfg_mtx);
	int port = pci_cfgenable(bus, slot, func, reg, bytes);
	if (port != 0) {
		switch (bytes) {
		case 1: outb(u_int(port), uint8_t(data)); break;
		case 2: outw(u_int(port), uint16_t(data)); break;
		case 4: outl(u_int(port), data); break;
		}
		pci_cfgdisable();
	}
	if (mtx_ready)
		mtx_unlock_spin(&pcicfg_mtx);
}

// Bus 0 has a plausible device at function 0 of some slot below maxdev.
int
pci_cfgcheck(int maxdev)
{
	if (bootverbose)
		printf("pci_cfgcheck:\tdevice ");
	for (int device = 0; device < maxdev; device++) {
		if (bootverbose)
			printf("%d ", device);
		// cfgmech and devmax must already describe the mechanism on trial, because pci_cfgenable
		// encodes the address by them.
		int port = pci_cfgenable(0, device, 0, 0, 4);
		uint32_t id = inl(u_int(port));
		if (id == 0 || id == 0xffffffff)
			continue;
		port = pci_cfgenable(0, device, 0, 8, 4);
		uint32_t cls = inl(u_int(port)) >> 8;
		if (bootverbose)
			printf("[class=%06x] ", cls);
		// Passes a base class up to 7, a subclass with bits 4 to 6 clear and a zero programming
		// interface. A host bridge, 0x060000, passes; 0x010180 leaves 0x80 and is skipped.
		if (cls == 0 || (cls & 0xf870ff) != 0)
			continue;
		port = pci_cfgenable(0, device, 0, 14, 1);
		uint8_t hdr = inb(u_int(port));
		if (bootverbose)
			printf("[hdr=%02x] ", hdr);
		if ((hdr & 0x7e) != 0)
			continue;
		if (bootverbose)
			printf("is there (id=%08x)\n", id);
		pci_cfgdisable();
		return 1;
	}
	if (bootverbose)
		printf("-- nothing found\n");
	pci_cfgdisable();
	return 0;
}

int
pcireg_cfgopen()
{
	uint32_t oldval1 = inl(CONF1_ADDR_PORT);
	if (bootverbose)
		printf("pci_open(1):\tmode 1 addr port (0x0cf8) is 0x%08x\n", oldval1);
	// Bits 24 to 30 are reserved in the mechanism 1 address register, so a set one, as in an
	// all-ones read, rules the mechanism out.
	if ((oldval1 & 0x7f000000) == 0) {
		cfgmech = CFGMECH_1;
		devmax = 32;
		outl(CONF1_ADDR_PORT, 0x80000000);
		DELAY(1);
		uint32_t mode1res = inl(CONF1_ADDR_PORT);
		outl(CONF1_ADDR_PORT, oldval1);
		if (bootverbose)
			printf("pci_open(1a):\tmode1res=0x%08x (0x%08lx)\n", mode1res,
			    0x80000000UL);
		if (mode1res != 0 && pci_cfgcheck(32))
			return cfgmech;
		// A stricter second try: mechanism 1 holds bit 31 but keeps bit 0 at zero, so the value
		// read back must show both.
		outl(CONF1_ADDR_PORT, 0xff000001);
		mode1res = inl(CONF1_ADDR_PORT);
		outl(CONF1_ADDR_PORT, oldval1);
		if (bootverbose)
			printf("pci_open(1b):\tmode1res=0x%08x (0x%08lx)\n", mode1res,
			    0x80000001UL);
		if ((mode1res & 0x80000001) == 0x80000000 && pci_cfgcheck(32))
			return cfgmech;
	}
	uint8_t oldval2 = inb(CONF2_ENABLE_PORT);
	if (bootverbose)
		printf("pci_open(2):\tmode 2 enable port (0x0cf8) is 0x%02x\n", oldval2);
	if ((oldval2 & 0xf0) == 0) {
		cfgmech = CFGMECH_2;
		devmax = 16;
		// The high nibble is zero, so this tests whether the register holds a value without
		// opening the window.
		outb(CONF2_ENABLE_PORT, 0x0e);
		uint8_t mode2res = inb(CONF2_ENABLE_PORT);
		outb(CONF2_ENABLE_PORT, oldval2);
		if (bootverbose)
			printf("pci_open(2a):\tmode2res=0x%02x (0x%02x)\n", mode2res, 0x0e);
		if (mode2res == 0x0e) {
			if (bootverbose)
				printf("pci_open(2a):\tnow trying mechanism 2\n");
			if (pci_cfgcheck(16))
				return cfgmech;
		}
	}
	cfgmech = CFGMECH_NONE;
	devmax = 0;
	return cfgmech;
}

} // namespace

void
pci_cfgreg_reset()
{
	opened = false;
	mtx_ready = false;
	cfgmech = CFGMECH_NONE;
	devmax = 0;
	pciebar = 0;
}

int
pci_cfgregopen()
{
	if (opened)
		return 1;
	if (pcireg_cfgopen() == CFGMECH_NONE)
		return 0;
	// Set before the version hook and pci_pir_open run, so a nested call returns 1 at once instead
	// of probing again.
	opened = true;
	int v = pcibios_get_version_hook != nullptr ? pcibios_get_version_hook() : 0;
	if (v > 0 && bootverbose)
		printf("pcibios: BIOS version %x.%02x\n", (v & 0xff00) >> 8, v & 0xff);
	mtx_init(&pcicfg_mtx, "pcicfg", nullptr, MTX_SPIN);
	mtx_ready = true;
	if (v >= 0x0210)
		pci_pir_open();
	// Memory-mapped access on the chipsets that say where their window is.
	uint32_t vid = pci_cfgregread(0, 0, 0, 0x00, 2);
	uint32_t did = pci_cfgregread(0, 0, 0, 0x02, 2);
	if (vid == 0x8086 && pcie_cfg.open != nullptr) {
		uint32_t base = 0;
		// The register holds only the upper half of the address: 0xe000 becomes 0xe0000000.
		if (did == 0x3590)
			base = pci_cfgregread(0, 0, 0, 0xce, 2) << 16;
		else if (did == 0x2580)
			base = pci_cfgregread(0, 0, 0, 0x48, 4);
		if (base != 0 && pcie_cfg.open(base))
			pciebar = base;
	}
	return 1;
}

uint32_t
pci_cfgregread(int bus, int slot, int func, int reg, int bytes)
{
	if (cfgmech == CFGMECH_PCIE && pcie_cfg.read != nullptr)
		return pcie_cfg.read(bus, slot, func, reg, bytes);
	uint32_t v = pcireg_cfgread(bus, slot, func, reg, bytes);
	// Lines 0 and 128 and above mean "no interrupt" on this platform.
	if (reg == 0x3c && bytes == 1 && (v == 0 || v >= 128))
		v = 255;
	return v;
}

void
pci_cfgregwrite(int bus, int slot, int func, int reg, uint32_t data, int bytes)
{
	if (cfgmech == CFGMECH_PCIE && pcie_cfg.write != nullptr)
		pcie_cfg.write(bus, slot, func, reg, data, bytes);
	else
		pcireg_cfgwrite(bus, slot, func, reg, data, bytes);
}

} // namespace kernel
