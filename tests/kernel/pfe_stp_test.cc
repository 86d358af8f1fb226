// "selftest=pfe,pfestp": once a test engine is online, the preloaded
// program upfestats runs its STP phase: an index added, blocked, flushed,
// read back and deleted through the routing socket while the engine
// outside receives each state and acknowledges the block.

#include "selftest.h"
#include "pfe_engines.h"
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

void
pfe_stp_runner(void *)
{
	while (!pfe_engine_up())
		(void)tsleep(&pfe_stp_wait, PWAIT, "pfestp", hz / 4);
	printf("selftest: pfestp engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfestp");
	uprog_image("/bin/upfestats", prog.data, prog.size);
	const char *const argv[] = {"upfestats", "ge-0/0/1.0", "stp", nullptr};
	uprog_thread_end("pfestp", uprog_run("pfestp", "/bin/upfestats", argv));
}

void
pfe_stp_selftest(void *)
{
	if (!selftest_enabled("pfestp"))
		return;
	selftest_thread("pfestp", pfe_stp_runner, "stpfestp");
}

} // namespace

SYSINIT(pfe_stp_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_stp_selftest, nullptr);

} // namespace kernel
