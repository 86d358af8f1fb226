// The null and zero devices: "null" discards what is written, reads as end
// of file, and can clear the crash-dump device; "zero" reads as an endless
// run of zero bytes.

#include "dev/null/null.h"

#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

// A command that is not the driver's: the device layer answers ENOTTY.
constexpr int DEV_NOT_HANDLED = -3;

namespace {

cdev *null_dev, *zero_dev;

int
null_read(cdev *, uio *, int)
{
	return 0;
}

} // namespace

char *zbuf;

int
null_write(cdev *, uio *uio, int)
{
	uio->uio_resid = 0;
	return 0;
}

int
null_ioctl(cdev *, u_long cmd, caddr_t, int, thread *td)
{
	if (cmd != DIOCSKERNELDUMP)
		return DEV_NOT_HANDLED;
	if (int error = priv_check(td, PRIV_ROOT))
		return error;
	return set_dumper(nullptr);
}

int
zero_read(cdev *, uio *uio, int)
{
	int error = 0;
	while (uio->uio_resid > 0 && error == 0) {
		int c = uio->uio_resid < ZERO_REGION_SIZE ? uio->uio_resid : ZERO_REGION_SIZE;
		error = uiomove(zbuf, c, uio);
	}
	return error;
}

namespace {

cdevsw null_cdevsw = {
	.d_version = D_VERSION, .d_name = "null", .d_read = null_read, .d_write = null_write,
	.d_ioctl = null_ioctl
};

cdevsw zero_cdevsw = {
	.d_version = D_VERSION, .d_flags = D_MMAP_ANON, .d_name = "zero", .d_read = zero_read,
	.d_write = null_write
};

int
null_modevent(module_t, int type, void *)
{
	switch (type) {
	case MOD_LOAD:
		if (bootverbose)
			printf("null: <null device, zero device>\n");
		zbuf = static_cast<char *>(malloc(ZERO_REGION_SIZE, M_TEMP, M_WAITOK | M_ZERO));
		null_dev = make_dev(&null_cdevsw, 2, 0, 0, 0666, "null");
		zero_dev = make_dev(&zero_cdevsw, 12, 0, 0, 0666, "zero");
		return 0;
	case MOD_UNLOAD:
		destroy_dev(null_dev);
		destroy_dev(zero_dev);
		free(zbuf, M_TEMP);
		zbuf = nullptr;
		return 0;
	case MOD_SHUTDOWN:
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

moduledata_t null_mod = {"null", null_modevent, nullptr};

} // namespace

DECLARE_MODULE(null, null_mod, SI_SUB_DRIVERS, SI_ORDER_MIDDLE);

} // namespace kernel
