// "selftest=pfe,pfeagg": an interface daemon builds an aggregated Ethernet
// bundle of the preloaded test media module (the bundle kt-ae0 and its
// ports kt-11/0/1..3), routes over a unicast next hop through the
// aggregate unit, changes the bundle's protection, takes the members away
// one by one and brings one back, then the route and the aggregate unit, while engines are online; a second
// engine is awaited after the third port. After each step, once every
// online engine has been handed everything, the kernel prints its view:
//   selftest: pfeagg view STEP parent P children C/M ...   (one per parent)
//   selftest: pfeagg view STEP peer TYPE/INDEX sent N told M ...  (one per engine)
// for the engines outside to compare with what they were sent.

#include "selftest.h"
#include "pfe_engines.h"
#include "pfe_agg_view.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_ifstate.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/rt/rt_pfe_agg.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_agg_wait;

int status;

void
run(const char *step, const char *dev, const char *phase, const char *arg = nullptr)
{
	const char *const argv[] = {"uifcfg", dev, phase, arg, nullptr};
	status |= uprog_run("pfeagg", "/bin/uifcfg", argv);
	printf("selftest: pfeagg %s delivered %d\n", step, pfe_wait_caught_up(&pfe_agg_wait, "pfeagg"));
}

void
pfe_agg_runner(void *)
{
	while (pfe_engines_count(pfe_engine_online) < 1)
		(void)tsleep(&pfe_agg_wait, PWAIT, "pfeagg", hz / 4);
	printf("selftest: pfeagg engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfeagg");
	uprog_image("/bin/uifcfg", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_agg_wait, "pfeagg");
	run("bundle", "kt-ae0", "bundle");
	ifd *d = ifd_find("kt-ae0", 6);
	ifl *agg = d != nullptr ? ifl_find(d, 0) : nullptr;
	static char ifl_arg[12];
	(void)snprintf(ifl_arg, sizeof(ifl_arg), "%u", agg != nullptr ? agg->ifl_index : 0);
	printf("selftest: pfeagg aggregate unit %s\n", ifl_arg);
	run("port1", "kt-11/0/1", "port", "kt-ae0");
	run("port2", "kt-11/0/2", "port", "kt-ae0");
	run("route", "kt-ae0", "route", ifl_arg);
	pfe_agg_print_view("pfeagg", "kt-ae0", "two");
	run("port3", "kt-11/0/3", "port", "kt-ae0");
	pfe_agg_print_view("pfeagg", "kt-ae0", "three");
	// A second engine now learns the whole bundle.
	printf("selftest: pfeagg waiting for a second engine\n");
	for (int i = 0; i < 2400 && pfe_engines_count(pfe_engine_online) < 2; i++)
		(void)tsleep(&pfe_agg_wait, PWAIT, "pfeagg", hz / 10);
	printf("selftest: pfeagg engines %d delivered %d\n", pfe_engines_count(pfe_engine_online),
	    pfe_wait_caught_up(&pfe_agg_wait, "pfeagg"));
	pfe_agg_print_view("pfeagg", "kt-ae0", "late");
	run("protect", "kt-ae0", "protect");
	run("active", "kt-11/0/2", "active");
	pfe_agg_print_view("pfeagg", "kt-ae0", "protected");
	run("unport", "kt-11/0/1", "unport");
	pfe_agg_print_view("pfeagg", "kt-ae0", "unport");
	// The last member gone, the parent stands as a discard next hop until
	// a member comes back.
	run("unport2", "kt-11/0/2", "unport");
	run("unport3", "kt-11/0/3", "unport");
	pfe_agg_print_view("pfeagg", "kt-ae0", "alone");
	run("rejoin", "kt-11/0/3", "rejoin");
	pfe_agg_print_view("pfeagg", "kt-ae0", "rejoin");
	run("unroute", "kt-ae0", "unroute", ifl_arg);
	pfe_agg_print_view("pfeagg", "kt-ae0", "unroute");
	run("unbundle", "kt-ae0", "unbundle");
	pfe_agg_print_view("pfeagg", "kt-ae0", "unbundle");
	uprog_thread_end("pfeagg", status);
}

void
pfe_agg_selftest(void *)
{
	if (!selftest_enabled("pfeagg"))
		return;
	selftest_thread("pfeagg", pfe_agg_runner, "stpfeagg");
}

} // namespace

SYSINIT(pfe_agg_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_agg_selftest, nullptr);

} // namespace kernel
