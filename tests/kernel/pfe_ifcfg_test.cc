// "selftest=pfe,pfeifcfg": an interface daemon configures an engine-backed
// device of the preloaded test media module while one engine is online.
// Each phase of the preloaded program (a device add, a flags change, an
// options change, a unit add, point changes, the deletes) runs once every
// online engine has been handed everything before it, and is followed by
// "selftest: pfeifcfg PHASE delivered N" for the engine outside to compare
// what it was sent with.

#include "selftest.h"
#include "pfe_engines.h"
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

int pfe_ifcfg_wait;

void
pfe_ifcfg_runner(void *)
{
	while (!pfe_engine_up())
		(void)tsleep(&pfe_ifcfg_wait, PWAIT, "pfeicf", hz / 4);
	printf("selftest: pfeifcfg engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfeifcfg");
	uprog_image("/bin/uifcfg", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_ifcfg_wait, "pfeicf");
	static const char *const phases[] = {"add", "flags", "options", "unit", "point", "delete"};
	int status = 0;
	for (const char *phase : phases) {
		const char *const argv[] = {"uifcfg", "kt-11/0/0", phase, nullptr};
		status |= uprog_run("pfeifcfg", "/bin/uifcfg", argv);
		printf("selftest: pfeifcfg %s delivered %d\n", phase,
		    pfe_wait_caught_up(&pfe_ifcfg_wait, "pfeicf"));
	}
	uprog_thread_end("pfeifcfg", status);
}

void
pfe_ifcfg_selftest(void *)
{
	if (!selftest_enabled("pfeifcfg"))
		return;
	selftest_thread("pfeifcfg", pfe_ifcfg_runner, "stpfeicf");
}

} // namespace

SYSINIT(pfe_ifcfg_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_ifcfg_selftest, nullptr);

} // namespace kernel
