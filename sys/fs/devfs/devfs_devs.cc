// Device records for the device layer, least form.

#include "fs/devfs/devfs.h"
#include "sys/conf.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_DEVFS1, "DEVFS1", "DEVFS1");

u_int devfs_generation;
u_int devfs_published;

cdev *
devfs_alloc()
{
	auto *dev = static_cast<cdev *>(
	    malloc(sizeof(cdev), M_DEVFS1, M_WAITOK | M_ZERO | M_USE_RESERVE));
	dev->si_name = dev->si_namebuf;
	dev->si_children = nullptr;
	return dev;
}

void
devfs_free(cdev *dev)
{
	// Credentials are not counted yet; nothing else to drop.
	free(dev, M_DEVFS1);
}

void
devfs_create(cdev *)
{
	devfs_published++;
	devfs_generation++;
}

void
devfs_destroy(cdev *)
{
	devfs_published--;
	devfs_generation++;
}

} // namespace kernel
