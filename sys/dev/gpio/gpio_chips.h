#pragma once
// The chip backends: the I/O controller hub's GPIO and power-management
// registers (chip 0) and the Super I/O's runtime GPIO registers (chip 1).

#include "dev/gpio/gpio.h"
#include "sys/bus.h"

namespace kernel {

extern const gpio_chip_ops gpio_ich2_callbacks;
extern const gpio_chip_ops gpio_ich4_callbacks;
extern const gpio_chip_ops gpio_ich6_callbacks;
extern const gpio_chip_ops gpio_smc_callbacks;
extern const gpio_chip_ops gpio_smc_47M172_callbacks;

// LPC bridge device ids (vendor 8086).
enum : uint16_t {
	ICH2_LPC = 0x2440,
	ICH4_LPC = 0x24c0,
	ICH5_LPC = 0x24d0,
	ESB_LPC = 0x25a1,
	ICH6_LPC = 0x2640,
};

// Power-management registers (offsets from the PM base).
enum : u_int {
	PM1_STS = 0x00,
	PM1_EN = 0x02,
	PM1_CNT = 0x04,
	GPE0_STS_ICH2 = 0x2c,
	GPE0_STS_ICH4 = 0x2a,
	GPE0_EN = 0x2e,
};

// The LPC bridge the chipset backend drives (null before its set-up), and
// its configuration space: the PCI one, or a model in host tests.
extern device_t lpc_dev;
struct gpio_lpc_cfg {
	uint32_t (*read)(device_t bridge, int reg, int width);
	void (*write)(device_t bridge, int reg, uint32_t value, int width);
	uint16_t (*device)(device_t bridge);
};
extern const gpio_lpc_cfg *gpio_lpc;
// PCI configuration access as the backends and the hot swap take it.
uint32_t gpio_pci_cfg_read(device_t dev, int reg, int width);
void gpio_pci_cfg_write(device_t dev, int reg, uint32_t value, int width);

void gpio_ichx_dev_init(device_t bridge);
void gpio_smc_dev_init();
void gpio_smc_47M172_init();

// Sleep type 7 then sleep enable: the soft power-off.
void ichx_enter_soft_off();
void ichx_power_off(void *, int howto);

} // namespace kernel
