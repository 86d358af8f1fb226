#pragma once
// The device file system's memory classes.

#include "sys/malloc.h"

namespace kernel {

MALLOC_DECLARE(M_DEVFS1);	// cdev_priv records
MALLOC_DECLARE(M_DEVFS2);	// per-mount entry arrays
MALLOC_DECLARE(M_DEVFS3);	// entries
MALLOC_DECLARE(M_DEVFS);	// symlink targets and mount records

} // namespace kernel
