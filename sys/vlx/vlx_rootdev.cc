// The root name ("type:device") of the disk the machine booted from.

#include "sys/libkern.h"
#include "sys/mountroot.h"
#include "sys/systm.h"
#include "vlx/vlx_bootdev.h"

namespace kernel {

int
vlhost_set_rootdev_to_bootdev(char *buf, size_t len)
{
	if (vlhost_currbootdev_index < 0 || vlhost_currbootdev_name[0] == '\0')
		return 0;
	snprintf(buf, len, "ufs:/dev/%ss1a", vlhost_currbootdev_name);
	return 1;
}

} // namespace kernel
