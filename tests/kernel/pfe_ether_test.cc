// "selftest=pfe,pfeether": an interface daemon makes the Ethernet port
// ge-11/0/0 and its VLAN units while one engine is online. Each phase of
// the preloaded program (the port, its units, statistics, a unit's
// source-MAC filter, the port's CFM groups, a unit replaced by another,
// the deletes) runs once every
// online engine has been handed everything before it, and is followed by
// "selftest: pfeether PHASE delivered N" for the engine outside to compare
// what it was sent with.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/pfe_peer.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_ether_wait;

bool
engine_online()
{
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr &&
		    p->pfe_ifs_client != nullptr)
			return true;
	return false;
}

bool
engines_caught_up()
{
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr &&
		    p->pfe_ifs_client != nullptr && rts_ifstate_get_next(p->pfe_ifs_client) != nullptr)
			return false;
	return true;
}

bool
wait_caught_up()
{
	for (int i = 0; i < 1200 && !engines_caught_up(); i++)
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 10);
	return engines_caught_up();
}

void
pfe_ether_runner(void *)
{
	while (!engine_online())
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 4);
	printf("selftest: pfeether engine online\n");
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: pfeether no program\n");
		selftest_exit(false);
	}
	uprog_image("/bin/uvlan", data, size);
	(void)wait_caught_up();
	static const char *const phases[] = {"port", "units", "stats", "stored", "mac", "filters",
	    "unfilter", "cfm", "cfmoff", "move", "delete"};
	int status = 0;
	for (const char *phase : phases) {
		const char *const argv[] = {"uvlan", "ge-11/0/0", phase, nullptr};
		status |= uprog_run("pfeether", "/bin/uvlan", argv);
		printf("selftest: pfeether %s delivered %d\n", phase, wait_caught_up());
	}
	printf("selftest: pfeether program status %#x\n", status);
	kthread_exit(0);
}

void
pfe_ether_selftest(void *)
{
	if (!selftest_enabled("pfeether"))
		return;
	proc *p;
	if (kthread_create(pfe_ether_runner, nullptr, &p, 0, 0, "stpfeeth") != 0) {
		printf("selftest: pfeether no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_ether_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_ether_selftest, nullptr);

} // namespace kernel
