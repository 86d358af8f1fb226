// The "ata" control device (channel management, device listing, board
// CPLD access), the module with its boot-time deferral of identification,
// and the start-up registration that creates the request zones.

#include "dev/ata/ata_all.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/intrhook.h"
#include "sys/kernel.h"
#include "sys/module.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"
#include "vm/uma.h"

namespace kernel {

uma_zone *ata_request_zone;
uma_zone *ata_composite_zone;
int (*ata_raid_ioctl_func)(u_long cmd, caddr_t data);
int (*pelkor_cpld_read32)(void *req);
int (*pelkor_cpld_write32)(void *req);

namespace {

constexpr gid_t GID_OPERATOR = 5;

cdev *atacdev;

ata_chan *
ata_channel_of_unit(int channel, device_t *devp)
{
	if (channel < 0 || channel >= devclass_get_maxunit(ata_devclass))
		return nullptr;
	device_t device = devclass_get_device(ata_devclass, channel);
	if (device == nullptr)
		return nullptr;
	*devp = device;
	return ata_chan_of(device);
}

int
ata_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *)
{
	device_t device;
	ata_chan *ch;
	switch (cmd) {
	case IOCATAGMAXCHANNEL:
		*reinterpret_cast<int *>(data) = devclass_get_maxunit(ata_devclass);
		return 0;
	case IOCATAREINIT: {
		if ((ch = ata_channel_of_unit(*reinterpret_cast<int *>(data), &device)) == nullptr)
			return ENXIO;
		int error = ata_reinit(device);
		ata_start(device);
		return error;
	}
	case IOCATAATTACH:
		if ((ch = ata_channel_of_unit(*reinterpret_cast<int *>(data), &device)) == nullptr)
			return ENXIO;
		return ata_attach(device);
	case IOCATADETACH:
		if ((ch = ata_channel_of_unit(*reinterpret_cast<int *>(data), &device)) == nullptr)
			return ENXIO;
		return ata_detach(device);
	case IOCATADEVICES: {
		auto *devices = reinterpret_cast<ata_ioc_devices *>(data);
		if ((ch = ata_channel_of_unit(devices->channel, &device)) == nullptr)
			return ENXIO;
		memset(devices->name, 0, sizeof(devices->name));
		memset(devices->params, 0, sizeof(devices->params));
		device_t *children;
		int nchildren;
		if (device_get_children(device, &children, &nchildren) != 0)
			return ENODEV;
		for (int i = 0; i < nchildren; i++) {
			if (children[i] == nullptr || !device_is_attached(children[i]))
				continue;
			ata_dev *atadev = ata_dev_of(children[i]);
			if (atadev == nullptr)
				continue;
			int slot = atadev->unit == ATA_DEV_SLAVE ? 1 : 0;
			strlcpy(devices->name[slot], device_get_nameunit(children[i]),
			    sizeof(devices->name[slot]));
			memcpy(&devices->params[slot], &atadev->param, sizeof(ata_ident));
		}
		free(children, M_TEMP);
		return 0;
	}
	case IOCATACPLDREAD:
	case IOCATACPLDWRITE: {
		if (!re_has_feature(RE_F_ATA_CH1_HOTPLUG))
			return ENOTTY;
		if ((ch = ata_channel_of_unit(*reinterpret_cast<int *>(data), &device)) == nullptr)
			return ENXIO;
		auto *hook = cmd == IOCATACPLDREAD ? pelkor_cpld_read32 : pelkor_cpld_write32;
		int error = ENOTTY;
		mtx_lock(&ch->state_mtx);
		if (hook != nullptr)
			error = hook(data + sizeof(int));
		mtx_unlock(&ch->state_mtx);
		wakeup(ch);
		return error;
	}
	default:
		if (ata_raid_ioctl_func != nullptr)
			return ata_raid_ioctl_func(cmd, data);
		return ENOTTY;
	}
}

cdevsw ata_cdevsw = {
	.d_version = D_VERSION,
	.d_name = "ata",
	.d_ioctl = ata_ioctl,
};

void
ata_boot_attach(void *)
{
	mtx_lock(&Giant);
	for (int ctlr = 0; ctlr < devclass_get_maxunit(ata_devclass); ctlr++) {
		device_t device = devclass_get_device(ata_devclass, ctlr);
		if (device == nullptr)
			continue;
		ata_chan *ch = ata_chan_of(device);
		if (ch != nullptr && ch->r_irq != nullptr)
			(void)ata_identify(device);
	}
	if (ata_delayed_attach != nullptr) {
		config_intrhook_disestablish(ata_delayed_attach);
		free(ata_delayed_attach, M_TEMP);
		ata_delayed_attach = nullptr;
	}
	mtx_unlock(&Giant);
}

int
ata_module_event_handler(module_t, int what, void *)
{
	switch (what) {
	case MOD_LOAD:
		atacdev = make_dev(&ata_cdevsw, 0, 0, GID_OPERATOR, 0600, "ata");
		if (cold) {
			ata_delayed_attach = static_cast<intr_config_hook *>(
			    malloc(sizeof(intr_config_hook), M_TEMP, M_NOWAIT | M_ZERO));
			if (ata_delayed_attach == nullptr) {
				printf("ata: malloc of delayed attach hook failed\n");
				return EIO;
			}
			ata_delayed_attach->ich_func = ata_boot_attach;
			if (config_intrhook_establish(ata_delayed_attach) != 0) {
				printf("ata: config_intrhook_establish failed\n");
				free(ata_delayed_attach, M_TEMP);
				ata_delayed_attach = nullptr;
			}
		}
		return 0;
	case MOD_UNLOAD:
		if (atacdev != nullptr)
			destroy_dev(atacdev);
		atacdev = nullptr;
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t ata_moduledata = {"ata", ata_module_event_handler, nullptr};

void
ata_init(void *)
{
	ata_request_zone = uma_zcreate("ata_request", sizeof(ata_request), nullptr, nullptr,
	    nullptr, nullptr, 0, 0);
	ata_composite_zone = uma_zcreate("ata_composite", sizeof(ata_composite), nullptr,
	    nullptr, nullptr, nullptr, 0, 0);
}

} // namespace

DECLARE_MODULE(ata, ata_moduledata, SI_SUB_CONFIGURE, SI_ORDER_SECOND);
MODULE_VERSION(ata, 1);
SYSINIT(atadev, SI_SUB_DRIVERS, SI_ORDER_SECOND, ata_init, nullptr);

void
ata_uninit(void *)
{
	uma_zdestroy(ata_composite_zone);
	uma_zdestroy(ata_request_zone);
}

SYSUNINIT(atadev, SI_SUB_DRIVERS, SI_ORDER_SECOND, ata_uninit, nullptr);

} // namespace kernel
