#pragma once
// Character devices, least form: what the device pager asks of a device.
// A device's switch carries its entry points; a thread inside the driver
// holds a thread reference (dev_refthread) so the device is not destroyed
// under it.

#include "sys/types.h"

namespace kernel {

struct cdev;

using d_mmap_t = int(cdev *dev, vm_offset_t offset, vm_paddr_t *paddr, int nprot);

constexpr uint32_t D_VERSION = 0x17032005;

struct cdevsw {
	uint32_t d_version;
	uint32_t d_flags;
	const char *d_name;
	d_mmap_t *d_mmap;
};

struct cdev {
	cdevsw *si_devsw;	// none once the device is being destroyed
	int si_threadcount;	// threads inside the driver
	const char *si_name;
};

// Returns the switch, counting the calling thread in, or none when the
// device is being destroyed; dev_relthread counts it out.
cdevsw *dev_refthread(cdev *dev);
void dev_relthread(cdev *dev);

} // namespace kernel
