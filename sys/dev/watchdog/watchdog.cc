// The watchdog device: one ioctl arms, pats or stops the system's
// watchdogs. It drives no timer itself: it checks the request and passes it
// to every handler on the "watchdog_list" event list.

#include "dev/watchdog/watchdog.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/eventhandler.h"
#include "sys/kernel.h"
#include "sys/module.h"

namespace kernel {

// A command that is not the driver's: the device layer answers ENOTTY.
constexpr int DEV_NOT_HANDLED = -3;

int
wd_ioctl(cdev *, u_long cmd, caddr_t data, int, thread *)
{
	if (cmd != WDIOCPATPAT)
		return DEV_NOT_HANDLED;
	u_int u = *reinterpret_cast<u_int *>(data);
	if (u & ~(WD_ACTIVE | WD_PASSIVE | WD_INTERVAL))
		return EINVAL;
	if ((u & (WD_ACTIVE | WD_PASSIVE)) == (WD_ACTIVE | WD_PASSIVE))
		return EINVAL;
	if ((u & WD_INTERVAL) == 0)
		u = 0;	// stop
	int error = EOPNOTSUPP;
	EVENTHANDLER_INVOKE(watchdog_list, u, &error);
	return error;
}

namespace {

cdev *wd_dev;

cdevsw wd_cdevsw = {
	.d_version = D_VERSION, .d_name = "watchdog", .d_ioctl = wd_ioctl
};

int
watchdog_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		wd_dev = make_dev(&wd_cdevsw, 0, 0, 0, 0600, "fido");
		return 0;
	case MOD_UNLOAD:
		destroy_dev(wd_dev);
		return 0;
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t watchdog_mod = {"watchdog", watchdog_modevent, nullptr};

} // namespace

DECLARE_MODULE(watchdog, watchdog_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);

} // namespace kernel
