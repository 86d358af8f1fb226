// "selftest=pfe,pfecos": class of service for a forwarding engine. Once
// an engine is online, the preloaded program acts as the CoS daemon on
// em0's unit 0 (given eight queues for its scheduler policy): it
// configures, changes and deletes CoS objects through the routing socket
// and prints what the kernel keeps; the engine outside the guest decodes
// every CoS message it was sent and compares.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/if_var.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_proxy.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_cos_wait;

bool
engine_online()
{
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr)
			return true;
	return false;
}

void
pfe_cos_runner(void *)
{
	while (!engine_online())
		(void)tsleep(&pfe_cos_wait, PWAIT, "pfecos", hz / 4);
	printf("selftest: pfecos engine online\n");
	const char *data;
	size_t size;
	ifd *d = ifd_find("em0", 3);
	ifl *l = d != nullptr ? ifl_find(d, 0) : nullptr;
	if (l == nullptr || !uprog_preloaded(&data, &size) ||
	    selftest_devfs_root(curthread) != 0) {
		printf("selftest: pfecos no program or no em0.0\n");
		selftest_exit(false);
	}
	if (d->ifd_nqueues == 0)
		d->ifd_nqueues = 8;
	uprog_image("/bin/upfecos", data, size);
	static char index[12], device[12];
	(void)snprintf(index, sizeof(index), "%u", l->ifl_index);
	(void)snprintf(device, sizeof(device), "%u", unsigned(d->ifd_index));
	const char *const argv[] = {"upfecos", index, device, nullptr};
	int status = uprog_run("pfecos", "/bin/upfecos", argv);
	printf("selftest: pfecos program status %#x\n", status);
	kthread_exit(0);
}

void
pfe_cos_selftest(void *)
{
	if (!selftest_enabled("pfecos"))
		return;
	proc *p;
	if (kthread_create(pfe_cos_runner, nullptr, &p, 0, 0, "stpfecos") != 0) {
		printf("selftest: pfecos no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_cos_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_cos_selftest, nullptr);

} // namespace kernel
