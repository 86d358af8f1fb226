// "selftest=pfe,pfempls": a labelled next hop and a route through it, made
// through the routing socket while an engine is online. The preloaded
// program (ulsp) runs once the engine has been handed everything before
// it, once for each step: em0's unit 0 gets the IPv4 address 10.1.0.1/24,
// then the MPLS family, then a next hop pushing three labels toward
// 10.1.0.2 (flags byte 0x12, EXP 5) with the route 10.8.0.0/16 through it.
// Each step is followed by "selftest: pfempls STEP delivered N" for the
// engine outside to compare what it was sent with. em0's unit 0 exists
// (it carries TNP): the address step's status is not judged, its line is.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_mpls_wait;

void
pfe_mpls_runner(void *)
{
	while (!pfe_engine_up())
		(void)tsleep(&pfe_mpls_wait, PWAIT, "pfempl", hz / 4);
	printf("selftest: pfempls engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfempls");
	uprog_image("/bin/ulsp", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_mpls_wait, "pfempl");
	struct step {
		const char *name;
		bool judged;
		const char *const argv[10];
	};
	static const step steps[] = {
		{"addr", false, {"ulsp", "addr", "em0,0,10.1.0.1/24", nullptr}},
		{"family", true, {"ulsp", "family", "em0", "0", nullptr}},
		{"push", true, {"ulsp", "push", "em0", "0", "10.1.0.2", "1000,70000,1048575",
		    "10.8.0.0/16", "18", "5", nullptr}},
	};
	int status = 0;
	for (const step &s : steps) {
		int st = uprog_run("pfempls", "/bin/ulsp", s.argv);
		if (s.judged)
			status |= st;
		printf("selftest: pfempls %s delivered %d\n", s.name,
		    pfe_wait_caught_up(&pfe_mpls_wait, "pfempl"));
	}
	uprog_thread_end("pfempls", status);
}

void
pfe_mpls_selftest(void *)
{
	if (!selftest_enabled("pfempls"))
		return;
	selftest_thread("pfempls", pfe_mpls_runner, "stpfempl");
}

} // namespace

SYSINIT(pfe_mpls_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_mpls_selftest, nullptr);

} // namespace kernel
