// "selftest=pfe,pfestp": once a test engine is online, the preloaded
// program upfestats runs its STP phase: an index added, blocked, flushed,
// read back and deleted through the routing socket while the engine
// outside receives each state and acknowledges the block.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_stp_wait;

bool
engine_online()
{
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr &&
		    p->pfe_ifs_client != nullptr)
			return true;
	return false;
}

void
pfe_stp_runner(void *)
{
	while (!engine_online())
		(void)tsleep(&pfe_stp_wait, PWAIT, "pfestp", hz / 4);
	printf("selftest: pfestp engine online\n");
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: pfestp no program\n");
		selftest_exit(false);
	}
	uprog_image("/bin/upfestats", data, size);
	const char *const argv[] = {"upfestats", "ge-0/0/1.0", "stp", nullptr};
	int status = uprog_run("pfestp", "/bin/upfestats", argv);
	printf("selftest: pfestp program status %#x\n", status);
	kthread_exit(0);
}

void
pfe_stp_selftest(void *)
{
	if (!selftest_enabled("pfestp"))
		return;
	proc *p;
	if (kthread_create(pfe_stp_runner, nullptr, &p, 0, 0, "stpfestp") != 0) {
		printf("selftest: pfestp no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_stp_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_stp_selftest, nullptr);

} // namespace kernel
