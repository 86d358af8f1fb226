#pragma once
// The device file system's side of device records, least form: it
// allocates and frees the records and counts what is published. The
// visible file system (mounts, directories, nodes) comes later.

#include "sys/types.h"

namespace kernel {

struct cdev;

// A new zeroed record whose name pointer is its own name buffer (waits).
cdev *devfs_alloc();
void devfs_free(cdev *dev);
// devmtx held for both.
void devfs_create(cdev *dev);
void devfs_destroy(cdev *dev);

extern u_int devfs_generation;	// changes on every create and destroy
extern u_int devfs_published;	// records currently published

} // namespace kernel
