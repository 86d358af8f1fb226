#pragma once
// Disks as the statistics and error-reporting code sees them.

#include "sys/types.h"

namespace kernel {

struct bio;

struct disk {
	const char *d_name;
	int d_unit;
};

// "name: what cmd=... fsbn ..." for a failed request.
void disk_err(bio *bp, const char *what, int blkdone, int nl);

} // namespace kernel
