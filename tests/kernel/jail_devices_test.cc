// Self-test of the kernel-memory devices under a jail in the booted
// kernel: on a FAT root with devfs on /dev, root inside a jail opens
// /dev/mem, /dev/kmem and /dev/pci for writing and asks /dev/mdctl for a
// disk, and is refused each time; the host's root still may, except that
// no caller of the control device may give a preloaded disk's base.

#include "fat_root.h"
#include "selftest.h"
#include "dev/md/md.h"
#include "sys/conf.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/jail.h"
#include "sys/kernel.h"
#include "sys/mount.h"
#include "sys/mutex.h"
#include "sys/namei.h"
#include "sys/proc.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// Opens path with flags and closes it again; the open's error.
int
open_close(thread *td, const char *path, int flags)
{
	nameidata nd;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, path, td);
	int error = vn_open(&nd, &flags, 0, -1);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	(void)vn_close(nd.ni_vp, flags, td->td_ucred, td);
	return 0;
}

// One request of the memory-disk control device, through its node.
int
mdctl(thread *td, u_long cmd, md_ioctl *mdio)
{
	nameidata nd;
	int flags = FREAD | FWRITE;
	NDINIT(&nd, LOOKUP, FOLLOW, UIO_SYSSPACE, "/dev/mdctl", td);
	int error = vn_open(&nd, &flags, 0, -1);
	if (error != 0)
		return error;
	NDFREE(&nd, NDF_ONLY_PNBUF);
	// The device's own entry, as the descriptor's ioctl reaches it.
	cdev *dev = nd.ni_vp->v_rdev;
	error = dev->si_devsw->d_ioctl(dev, cmd, reinterpret_cast<caddr_t>(mdio), flags, td);
	(void)VOP_UNLOCK(nd.ni_vp, 0, td);
	(void)vn_close(nd.ni_vp, flags, td->td_ucred, td);
	return error;
}

md_ioctl
attach_request(u_int type, uint64_t base)
{
	md_ioctl m = {};
	m.md_version = MDIOVERSION;
	m.md_type = type;
	m.md_options = MD_AUTOUNIT;
	m.md_mediasize = 65536;
	m.md_base = base;
	return m;
}

prison test_prison;
char preload_image[65536];

void
jail_devices_selftest(void *)
{
	if (!selftest_enabled("jaildevs"))
		return;
	thread *td = curthread;
	int error = fat_root_mount(td);
	if (error == 0)
		error = kernel_vmount(0, "fstype", "devfs", "fspath", "/dev", nullptr);
	printf("selftest: jaildevs root and devfs %d\n", error);
	if (error != 0) {
		printf("selftest: FAILED\n");
		selftest_exit(false);
	}
	bool ok = true;
	static const char *const devices[] = {"/dev/mem", "/dev/kmem", "/dev/pci"};

	// Root inside a jail.
	mtx_init(&test_prison.pr_mtx, "jail mutex", nullptr, MTX_DEF);
	test_prison.pr_ref = 1;
	test_prison.pr_id = 9;
	test_prison.pr_securelevel = -1;
	ucred *host = td->td_ucred;
	ucred *jailed = crdup(host);
	prison_hold(&test_prison);
	jailed->cr_prison = &test_prison;
	td->td_ucred = jailed;
	for (const char *dev : devices) {
		int e = open_close(td, dev, FREAD | FWRITE);
		printf("selftest: jaildevs jailed open %s %d\n", dev, e);
		ok &= e == EPERM;
	}
	md_ioctl m = attach_request(MD_MALLOC, 0);
	error = mdctl(td, MDIOCATTACH, &m);
	printf("selftest: jaildevs jailed mdctl attach %d\n", error);
	ok &= error == EPERM;
	td->td_ucred = host;
	crfree(jailed);

	// The host's root.
	for (const char *dev : devices) {
		int e = open_close(td, dev, FREAD | FWRITE);
		printf("selftest: jaildevs host open %s %d\n", dev, e);
		ok &= e == 0;
	}
	m = attach_request(MD_PRELOAD, uint64_t(uintptr_t(preload_image)));
	error = mdctl(td, MDIOCATTACH, &m);
	printf("selftest: jaildevs host mdctl preload %d\n", error);
	ok &= error == EPERM;
	m = attach_request(MD_MALLOC, 0);
	error = mdctl(td, MDIOCATTACH, &m);
	int detached = -1;
	if (error == 0) {
		md_ioctl d = {};
		d.md_version = MDIOVERSION;
		d.md_unit = m.md_unit;
		detached = mdctl(td, MDIOCDETACH, &d);
	}
	printf("selftest: jaildevs host mdctl attach %d detach %d\n", error, detached);
	ok &= error == 0 && detached == 0;
	printf("selftest: %s\n", ok ? "done" : "FAILED");
	selftest_exit(ok);
}
SYSINIT(jail_devices_selftest, SI_SUB_KTHREAD_INIT, SI_ORDER_ANY, jail_devices_selftest, nullptr);

} // namespace

} // namespace kernel
