// "selftest=pfe,pfemon": once a test engine is online, the preloaded
// program upfestats adds an engine-backed device of the test media module
// and its unit, then runs its monitoring phase (an instance of the unit
// added, changed, read, its state asked of the engine and deleted) and its
// generic-configuration phase (a blob added, changed and deleted, the
// statistics of another read, two blobs left for a later engine), while
// the engine outside receives each configuration and answers the query;
// last an opaque query of the device, which the engine answers.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_mon_wait;

int
run(const char *phase, const char *arg = nullptr)
{
	const char *const argv[] = {"upfestats", "kt-11/0/0", phase, arg, nullptr};
	int status = uprog_run("pfemon", "/bin/upfestats", argv);
	printf("selftest: pfemon %s done %d\n", phase, status);
	return status;
}

void
pfe_mon_runner(void *)
{
	while (!pfe_engine_up())
		(void)tsleep(&pfe_mon_wait, PWAIT, "pfemon", hz / 4);
	printf("selftest: pfemon engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfemon");
	uprog_image("/bin/upfestats", prog.data, prog.size);
	int status = run("add");
	(void)pfe_wait_caught_up(&pfe_mon_wait, "pfemon");
	status |= run("monitor");
	(void)pfe_wait_caught_up(&pfe_mon_wait, "pfemon");
	status |= run("gencfg");
	(void)pfe_wait_caught_up(&pfe_mon_wait, "pfemon");
	const ifd *d = ifd_find("kt-11/0/0", 9);
	char index[12];
	snprintf(index, sizeof index, "%u", d != nullptr ? unsigned(d->ifd_index) : 0u);
	status |= run("opaque", index);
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
