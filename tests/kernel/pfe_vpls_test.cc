// "selftest=pfe,pfevpls": once an engine is online, a routing daemon's
// program builds a VPLS instance of units ge-11/0/0.10, ge-11/0/1.10 and
// ge-11/0/2.10 (VLAN 10 on three ports of the engine's PIC) through the
// routing socket;
// the engine relays its ports' frames as TTP device frames and puts the
// kernel's TTP output on its ports, so that hosts behind the two ports
// reach each other through the kernel's bridge. The instance stands while
// the test sends its frames; at the end the units' counters are said.
// "selftest=pfe,pfevpls,pfevplspw" adds vt-0/0/0.10, the instance's core
// side toward a pseudowire that the engine carries (pfevpls.core=NAME
// names another tunnel device). The loader variable
// pfevpls.irb=A.B.C.D/N adds the IRB unit irb.0 with that address, which
// routes for the instance's hosts.
// "selftest=pfe,pfevpls,pfevplslearn" builds instead, for the engine's
// own learning, units ge-11/0/0.10, ge-11/0/1.10, ae0.10 and ge-11/0/2.10,
// the table limited to four addresses, ge-11/0/2.10 to one, and a wait of
// two seconds for the engines' answers about an aged address.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "nettnp/tnp_var.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_vpls_wait;
constexpr int HOLD_SECONDS = 300;
constexpr int MAX_ARGS = 10;

// Frames unit 10 of PORT counted in.
unsigned
unit_in(const char *port)
{
	ifd *d = ifd_find(port, 9);
	ifl *l = d != nullptr ? ifl_find(d, 10) : nullptr;
	return l != nullptr && l->ifl_counters != nullptr ?
	    unsigned(static_cast<if_traffic *>(l->ifl_counters)->iftr_ipackets) : 0;
}

void
pfe_vpls_runner(void *)
{
	while (!pfe_engine_up())
		(void)tsleep(&pfe_vpls_wait, PWAIT, "pfevpl", hz / 4);
	printf("selftest: pfevpls engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfevpls");
	uprog_image("/bin/uvplsinst", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_vpls_wait, "pfevpl");
	const char *const learning[] = {"uvplsinst", "learn", "100", "4", "2", "ge-11/0/0",
	    "ge-11/0/1", "ae0", "ge-11/0/2", nullptr};
	const char *argv[MAX_ARGS] = {"uvplsinst", "build", "100", "ge-11/0/0", "ge-11/0/1",
	    "ge-11/0/2"};
	int argc = 6;
	// pfevpls.core=NAME names the tunnel device, by default one of an FPC
	// no engine serves.
	static char core_arg[24] = "vt-0/0/0";
	if (selftest_enabled("pfevplspw")) {
		(void)getenv_string("pfevpls.core", core_arg, sizeof(core_arg));
		argv[argc++] = core_arg;
	}
	// pfevpls.pw=DEV,UNIT,ADDR/N,GW,LABEL routes the pseudowire of the
	// tunnel unit through a label-pushing next hop on that core port.
	static char pw_arg[64] = "core=";
	if (selftest_enabled("pfevplspw") &&
	    getenv_string("pfevpls.pw", pw_arg + 5, sizeof(pw_arg) - 5) != 0)
		argv[argc++] = pw_arg;
	static char irb_arg[40] = "irb=";
	if (getenv_string("pfevpls.irb", irb_arg + 4, sizeof(irb_arg) - 4) != 0)
		argv[argc++] = irb_arg;
	argv[argc] = nullptr;
	const char *const *chosen = selftest_enabled("pfevplslearn") ? learning : argv;
	const int status = uprog_run("pfevpls", "/bin/uvplsinst", chosen);
	printf("selftest: pfevpls instance delivered %d\n",
	    pfe_wait_caught_up(&pfe_vpls_wait, "pfevpl"));
	printf("selftest: pfevpls ready\n");
	// The test ends the machine once its hosts are done; the bound only
	// keeps a forgotten one from standing for ever.
	for (int i = 0; i < HOLD_SECONDS * 4; i++)
		(void)tsleep(&pfe_vpls_wait, PWAIT, "pfevpl", hz / 4);
	printf("selftest: pfevpls units in %u %u %u device frames %u\n", unit_in("ge-11/0/0"),
	    unit_in("ge-11/0/1"), unit_in("ge-11/0/2"), unsigned(if_pfe_ttp_stats[TTPS_IN_DEVICE]));
	uprog_thread_end("pfevpls", status);
}

void
pfe_vpls_selftest(void *)
{
	if (!selftest_enabled("pfevpls"))
		return;
	// The master owns the TTP path; its output goes to the engine.
	tnp_set_master_re(1);
	ttp_outputaddr = 0x10;
	proc *p;
	if (kthread_create(pfe_vpls_runner, nullptr, &p, 0, 0, "stpfevpl") != 0) {
		printf("selftest: pfevpls no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_vpls_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_vpls_selftest, nullptr);

} // namespace kernel
