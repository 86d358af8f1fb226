// "selftest=pfe,pfestats": a statistics reader asks two online engines
// for the counters of an engine-backed device of the preloaded test media
// module and of its unit. Each run of the preloaded program is framed by
// "selftest: pfestats PHASE start" and "... PHASE done"; the engines
// outside answer the questions of each phase as the test wants (both at
// once; one late and one never; every one, for the benchmark; the MAC
// statistics of the unit; a system-configuration change; sampling; a
// kernel-synchronisation point). With "pfestats.ack=1" the platform wants
// the engines' acknowledgements, and this engine proposes the commit points.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "ifjournal/ifs_peer_report.h"
#include "nettnp/tnp_var.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_stats_wait;

int
run(const char *phase, const char *arg)
{
	const char *const argv[] = {"upfestats", "kt-11/0/0", phase, arg, nullptr};
	printf("selftest: pfestats %s start\n", phase);
	int t0 = ticks;
	u_int timeouts = pfestat_num_blocking_timeo;
	int status = uprog_run("pfestats", "/bin/upfestats", argv);
	// In ticks, the lifetime's own unit: the reader's clock is not.
	printf("selftest: pfestats %s done %d ticks %d timeouts %u\n", phase, status, ticks - t0,
	    pfestat_num_blocking_timeo - timeouts);
	return status;
}

void
pfe_stats_runner(void *)
{
	while (pfe_engines_count(pfe_engine_online) < 2)
		(void)tsleep(&pfe_stats_wait, PWAIT, "pfestt", hz / 4);
	printf("selftest: pfestats engines online hz %d\n", hz);
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfestats");
	uprog_image("/bin/upfestats", prog.data, prog.size);
	int status = run("add", nullptr);
	(void)pfe_wait_caught_up(&pfe_stats_wait, "pfestt");
	status |= run("get", nullptr);
	status |= run("lifetime", "2000");
	status |= run("get", nullptr);
	status |= run("lifetime", "1000");
	static char count[12] = "200";
	(void)getenv_string("pfestats.bench", count, sizeof(count));
	status |= run("bench", count);
	status |= run("mac", nullptr);
	status |= run("sysconf", nullptr);
	(void)pfe_wait_caught_up(&pfe_stats_wait, "pfestt");
	status |= run("sample", nullptr);
	(void)pfe_wait_caught_up(&pfe_stats_wait, "pfestt");
	status |= run("ksync", nullptr);
	(void)pfe_wait_caught_up(&pfe_stats_wait, "pfestt");
	status |= run("delete", nullptr);
	(void)pfe_wait_caught_up(&pfe_stats_wait, "pfestt");
	uprog_thread_end("pfestats", status);
}

void
pfe_stats_selftest(void *)
{
	if (!selftest_enabled("pfestats"))
		return;
	static char ack[4];
	(void)getenv_string("pfestats.ack", ack, sizeof(ack));
	if (ack[0] == '1') {
		// The master engine proposes the commit points.
		pfe_platform_ack_required = 1;
		tnp_set_master_re(1);
	}
	// "pfestats.mc=1": the master of a multichassis router, where the
	// daemons' synchronisation points reach the backup too.
	static char mc[4];
	(void)getenv_string("pfestats.mc", mc, sizeof(mc));
	if (mc[0] == '1')
		pfe_multi_chassis = 1;
	selftest_thread("pfestats", pfe_stats_runner, "stpfestt");
}

} // namespace

SYSINIT(pfe_stats_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_stats_selftest, nullptr);

} // namespace kernel
