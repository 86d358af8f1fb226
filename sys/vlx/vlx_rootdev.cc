// The root name ("type:device") of the disk the machine booted from, on
// boards that mount their root from the boot device, and the "bo0s1*"
// aliases that name the boot disk's partitions whichever disk it is.

#include "sys/conf.h"
#include "sys/libkern.h"
#include "sys/mountroot.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/vnode.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

const char *const disk_names[] = {nullptr, "ad0", "ad1", "ad2", "ad3", "da0"};

} // namespace

void
vlhost_create_bootdev(const char *path, const char *alias)
{
	// Before any file system is mounted there is no node to find.
	if (rootvnode == nullptr || curthread == nullptr)
		return;
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, curthread);
	if (namei(&nd) != 0)
		return;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	vnode *vp = nd.ni_vp;
	if (vp->v_type == VCHR && vp->v_rdev != nullptr)
		(void)make_dev_alias(vp->v_rdev, "%s", alias);
	vrele(vp);
}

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
	static const char *const suffixes[] = {"s1a", "s1b", "s1c", "s1d", "s1e"};
	for (const char *s : suffixes) {
		char path[16], alias[16];
		snprintf(path, sizeof(path), "/dev/%.3s%s", root, s);
		snprintf(alias, sizeof(alias), "bo0%s", s);
		vlhost_create_bootdev(path, alias);
	}
	return 1;
}

} // namespace kernel
