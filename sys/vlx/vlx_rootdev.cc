// The root name ("type:device") of the disk the machine booted from, on
// boards that mount their root from the boot device.

#include "sys/libkern.h"
#include "sys/mountroot.h"
#include "sys/systm.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

const char *const disk_names[] = {nullptr, "ad0", "ad1", "ad2", "ad3", "da0"};

} // namespace

int
vlhost_set_rootdev_to_bootdev(char *buf, size_t len)
{
	if (!re_has_feature(RE_F_ROOT_BOOTDEV) || currbootdev_num < 0 ||
	    currbootdev_num >= vlhost_num_bootdevs())
		return 0;
	uint32_t dev = vlhost_bootdevs[currbootdev_num].device;
	if (dev == 0 || dev >= sizeof(disk_names) / sizeof(disk_names[0]))
		return 0;
	char root[32];
	snprintf(root, sizeof(root), "%ss1a", disk_names[dev]);
	snprintf(buf, len, "ufs:/dev/%s", root);
	printf("Trying to create bootdev, rootpartition %s\n", root);
	return 1;
}

} // namespace kernel
