// The boards' part in opening a flash window: the chipset's BIOS write
// enable, the system-management interrupts kept away while the flash is
// written, and the firmware hub's lock registers mapped for the ioctls.

#include "dev/pci/pcib_private.h"
#include "dev/pci/pcivar.h"
#include "machine/cpufunc.h"
#include "sys/errno.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_vlmem.h"

namespace kernel {

namespace {

constexpr int LUMET_BRIDGE_REG = 0x4c;
constexpr uint32_t LUMET_WRITE_BITS = 1u << 18 | 1u << 22 | 1u << 23;
constexpr int PMBASE_REG = 0x40;
constexpr int SMI_EN = 0x30;		// from the power-management base
constexpr uint8_t GBL_SMI_EN = 0x01;
constexpr uint32_t BIOS_WE = 0x01;

void
set_bits(int reg, int width, uint32_t bits, bool on)
{
	uint32_t v = pci_read_config(bios_dev, reg, width);
	pci_write_config(bios_dev, reg, on ? v | bits : v & ~bits, width);
}

u_int
smi_port()
{
	return (pci_read_config(bios_dev, PMBASE_REG, 4) & 0xfffe) + SMI_EN;
}

// The lock registers mapped, the write enable at reg (width bytes) set,
// global SMIs off. Without a bridge or the mapping nothing stays changed
// and the window is given back.
int
hub_open(void **lockmap, void **window, int reg, int width)
{
	void *lock = nullptr;
	if (bios_dev != nullptr && vlx_fw != nullptr && vlx_fw->map_window != nullptr)
		lock = vlx_fw->map_window(BIOS_LOCK_PA, BIOS_LOCK_LEN);
	if (lock == nullptr) {
		vlmem_release_window(window);
		return ENXIO;
	}
	*lockmap = lock;
	set_bits(reg, width, BIOS_WE, true);
	u_int port = smi_port();
	outb(port, uint8_t(inb(port) & ~GBL_SMI_EN));
	return 0;
}

int
hub_close(void **lockmap, int reg, int width)
{
	if (*lockmap != nullptr && vlx_fw != nullptr && vlx_fw->unmap_window != nullptr)
		vlx_fw->unmap_window(*lockmap, BIOS_LOCK_LEN);
	*lockmap = nullptr;
	if (bios_dev == nullptr)
		return 0;
	set_bits(reg, width, BIOS_WE, false);
	u_int port = smi_port();
	outb(port, uint8_t(inb(port) | GBL_SMI_EN));
	return 0;
}

} // namespace

int
re_lumet_mmopen(void **, void **window)
{
	if (bios_dev == nullptr) {
		vlmem_release_window(window);
		return ENXIO;
	}
	set_bits(LUMET_BRIDGE_REG, 4, LUMET_WRITE_BITS, true);
	return 0;
}

int
re_lumet_mmclose(void **)
{
	if (bios_dev != nullptr)
		set_bits(LUMET_BRIDGE_REG, 4, LUMET_WRITE_BITS, false);
	return 0;
}

int
re_varne_mmopen(void **, void **)
{
	return 0;
}

int
re_varne_mmclose(void **)
{
	return 0;
}

int
re_dossa_mmopen(void **lockmap, void **window)
{
	return hub_open(lockmap, window, 0x4e, 2);
}

int
re_dossa_mmclose(void **lockmap)
{
	return hub_close(lockmap, 0x4e, 2);
}

int
re_dunmel_mmopen(void **lockmap, void **window)
{
	return hub_open(lockmap, window, 0xdc, 1);
}

int
re_dunmel_mmclose(void **lockmap)
{
	return hub_close(lockmap, 0xdc, 1);
}

} // namespace kernel
