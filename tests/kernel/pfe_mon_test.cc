// "selftest=pfe,pfemon": once a test engine is online, the preloaded
// program upfestats adds an engine-backed device of the test media module
// and its unit, then runs its monitoring phase (an instance of the unit
// added, changed, read, its state asked of the engine and deleted) and its
// generic-configuration phase (a blob added, changed and deleted, the
// statistics of another read, two blobs left for a later engine), while
// the engine outside receives each configuration and answers the query.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_mon_wait;

bool
online(const pfe_peer *p)
{
	return p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr &&
	    p->pfe_ifs_client != nullptr;
}

bool
engine_online()
{
	for (pfe_peer *p : pfe_listeners)
		if (online(p))
			return true;
	return false;
}

// The engine has been given every record queued so far.
void
wait_caught_up()
{
	for (int i = 0; i < 1200; i++) {
		bool behind = false;
		for (pfe_peer *p : pfe_listeners)
			if (online(p) && rts_ifstate_get_next(p->pfe_ifs_client) != nullptr)
				behind = true;
		if (!behind)
			return;
		(void)tsleep(&pfe_mon_wait, PWAIT, "pfemon", hz / 10);
	}
}

int
run(const char *phase)
{
	const char *const argv[] = {"upfestats", "kt-11/0/0", phase, nullptr};
	int status = uprog_run("pfemon", "/bin/upfestats", argv);
	printf("selftest: pfemon %s done %d\n", phase, status);
	return status;
}

void
pfe_mon_runner(void *)
{
	while (!engine_online())
		(void)tsleep(&pfe_mon_wait, PWAIT, "pfemon", hz / 4);
	printf("selftest: pfemon engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfemon");
	uprog_image("/bin/upfestats", prog.data, prog.size);
	int status = run("add");
	wait_caught_up();
	status |= run("monitor");
	wait_caught_up();
	status |= run("gencfg");
	wait_caught_up();
	uprog_thread_end("pfemon", status);
}

void
pfe_mon_selftest(void *)
{
	if (!selftest_enabled("pfemon"))
		return;
	selftest_thread("pfemon", pfe_mon_runner, "stpfemon");
}

} // namespace

SYSINIT(pfe_mon_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_mon_selftest, nullptr);

} // namespace kernel
