// The "gpio" device and the GPIO start-up: the chips are found and set up,
// then the board handler of the running descriptor takes over.

#include "dev/gpio/gpio.h"
#include "dev/gpio/gpio_chips.h"
#include "dev/pci/pcib_private.h"
#include "dev/pci/pcivar.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "vlx/vlx_prodinfo.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_default.h"

namespace kernel {

cdev *gpio_dev;

namespace {

int
gpio_open(cdev *, int, int, thread *td)
{
	if (suser(td) != 0)
		return EPERM;
	if (securelevel_gt(td != nullptr ? td->td_ucred : nullptr, 1) != 0)
		return EPERM;
	return 0;
}

int
gpio_close(cdev *, int, int, thread *)
{
	return 0;
}

int
gpio_ioctl(cdev *dev, u_long cmd, caddr_t data, int flags, thread *td)
{
	if (gpio_platform_ioctl == nullptr)
		return 0;
	return gpio_platform_ioctl(dev, cmd, data, flags, td);
}

cdevsw gpio_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "gpio", .d_open = gpio_open,
	.d_close = gpio_close, .d_ioctl = gpio_ioctl
};

constexpr uid_t UID_ROOT = 0;
constexpr gid_t GID_WHEEL = 0;

void
gpio_lpc_dev_init()
{
	if (bios_dev == nullptr) {
		if (bootverbose)
			printf("Did not find the PCI-ISA bridge for GPIO initialization\n");
		return;
	}
	uint32_t id = uint32_t(pci_get_device(bios_dev)) << 16 | pci_get_vendor(bios_dev);
	switch (id) {
	case uint32_t(ICH2_LPC) << 16 | 0x8086:
	case uint32_t(ICH4_LPC) << 16 | 0x8086:
	case uint32_t(ICH5_LPC) << 16 | 0x8086:
	case uint32_t(ESB_LPC) << 16 | 0x8086:
	case uint32_t(ICH6_LPC) << 16 | 0x8086:
		gpio_ichx_dev_init(bios_dev);
		break;
	default:
		printf("%s, Unknown device: 0x%08x\n", "gpio_lpc_dev_init", id);
	}
}

void
gpio_sio_dev_init()
{
	switch (this_re->assembly_id) {
	case 447: case 449: case 496: case 497:
		gpio_smc_47M172_init();
		break;
	default:
		gpio_smc_dev_init();
	}
}

} // namespace

void
gpio_drvinit(void *)
{
	if (this_re == nullptr || this_re->gpio_init == unsupported_gpio_init)
		return;
	if (gpio_dev == nullptr)
		gpio_dev = make_dev(&gpio_cdevsw, 0, UID_ROOT, GID_WHEEL, 0640, "gpio");
	if (vlx_product_simulation)
		return;
	gpio_lpc_dev_init();
	gpio_sio_dev_init();
	(void)this_re->gpio_init();
}

SYSINIT(gpio, SI_SUB_PSEUDO, SI_ORDER_ANY, gpio_drvinit, nullptr);

} // namespace kernel
