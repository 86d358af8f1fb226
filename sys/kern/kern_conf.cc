// Character devices, least form: the thread references that keep a device
// from being destroyed while a thread is inside its driver.

#include "sys/conf.h"
#include "sys/mutex.h"

namespace kernel {

cdevsw *
dev_refthread(cdev *dev)
{
	mtx_guard g(&devmtx);
	cdevsw *csw = dev->si_devsw;
	if (csw != nullptr)
		dev->si_threadcount++;
	return csw;
}

void
dev_relthread(cdev *dev)
{
	mtx_guard g(&devmtx);
	dev->si_threadcount--;
}

} // namespace kernel
