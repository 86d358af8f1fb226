// "selftest=pfe,pfeether": an interface daemon makes the Ethernet port
// ge-11/0/0 and its VLAN units while one engine is online. Each phase of
// the preloaded program (the port, its units, statistics, a unit's
// source-MAC filter, the port's CFM groups, a unit replaced by another,
// the deletes) runs once every
// online engine has been handed everything before it, and is followed by
// "selftest: pfeether PHASE delivered N" for the engine outside to compare
// what it was sent with. "selftest=pfe,pfeetherre" configures the port, its
// units and a filter, waits for the engine to leave and come back, and
// reports once the returned engine was handed everything again.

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

bool
wait_online(bool online)
{
	for (int i = 0; i < 1200 && engine_online() != online; i++)
		(void)tsleep(&pfe_ether_wait, PWAIT, "pfeeth", hz / 10);
	return engine_online() == online;
}

int
run_phases(const char *const *phases, int n)
{
	int status = 0;
	for (int i = 0; i < n; i++) {
		const char *const argv[] = {"uvlan", "ge-11/0/0", phases[i], nullptr};
		status |= uprog_run("pfeether", "/bin/uvlan", argv);
		printf("selftest: pfeether %s delivered %d\n", phases[i], wait_caught_up());
	}
	return status;
}

void
pfe_ether_runner(void *arg)
{
	const bool replay = arg != nullptr;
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
	int status = 0;
	if (!replay) {
		static const char *const phases[] = {"port", "units", "stats", "stored", "mac",
		    "filters", "unfilter", "cfm", "cfmoff", "move", "delete"};
		status = run_phases(phases, 11);
	} else {
		// The engine leaves and comes back while the port, its units and a
		// filter are configured: it is to be handed them all again.
		static const char *const before[] = {"port", "units", "filters"};
		static const char *const after[] = {"move", "delete"};
		status = run_phases(before, 3);
		printf("selftest: pfeether hold\n");
		printf("selftest: pfeether engine gone %d\n", wait_online(false));
		const bool back = wait_online(true);
		printf("selftest: pfeether replayed %d\n", back && wait_caught_up());
		status |= run_phases(after, 2);
	}
	printf("selftest: pfeether program status %#x\n", status);
	kthread_exit(0);
}

void
pfe_ether_selftest(void *)
{
	const bool replay = selftest_enabled("pfeetherre");
	if (!selftest_enabled("pfeether") && !replay)
		return;
	proc *p;
	static int replay_arg;
	if (kthread_create(pfe_ether_runner, replay ? &replay_arg : nullptr, &p, 0, 0,
		"stpfeeth") != 0) {
		printf("selftest: pfeether no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_ether_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_ether_selftest, nullptr);

} // namespace kernel
