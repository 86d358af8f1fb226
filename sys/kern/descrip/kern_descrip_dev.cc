// The descriptor devices fd/0, fd/1 and fd/2 (stdin, stdout, stderr). Their
// open never succeeds by itself: it leaves the unit in the thread and fails
// with ENODEV, and the open path then duplicates that descriptor into the
// slot it reserved (dupfdopen).

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/filedesc.h"
#include "sys/kernel.h"
#include "sys/proc.h"

namespace kernel {

int
fdopen(cdev *dev, int, int, thread *td)
{
	td->td_dupfd = dev2unit(dev);
	return ENODEV;
}

cdevsw fildesc_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_NEEDGIANT, .d_name = "FD", .d_open = fdopen
};

void
fildesc_drvinit(void *)
{
	static const char *const alias[] = {"stdin", "stdout", "stderr"};
	for (int unit = 0; unit < 3; unit++) {
		cdev *dev = make_dev(&fildesc_cdevsw, unit, 0, 0, 0666, "fd/%d", unit);
		make_dev_alias(dev, "%s", alias[unit]);
	}
}

SYSINIT(fildescdev, SI_SUB_DRIVERS, SI_ORDER_MIDDLE, fildesc_drvinit, nullptr);

} // namespace kernel
