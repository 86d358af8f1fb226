// "selftest=pfe,pfeae": an interface daemon (the preloaded ulacp) builds the
// protected bundle ae0 of the Ethernet ports ge-11/0/0 (primary) and
// ge-11/0/1 (backup) with a route through ae0.0 while an engine is online.
// Then the engine's reports of the ports move the bundle: the primary's
// link going down hands traffic to the backup, its coming back leaves the
// backup active, and the daemon's revert command makes the primary active
// again; last the daemon deletes it all. After each step, once every
// online engine was handed everything, the kernel prints the aggregate's
// view (pfe_agg_view.h) and
//   selftest: pfeae state STEP lp S active NAME primary UP backup UP
// (the link-protection state, the active member or "none", each member's
// link as the bundle counts it, 1 up) and each member port's address:
//   selftest: pfeae mac STEP PORT XX:XX:XX:XX:XX:XX
// "selftest=pfe,pfeaelacp" (the LACP benchmark's): the daemon builds the
// same bundle running LACP in the kernel's machines instead of link
// protection, says "selftest: pfeaelacp built", and keeps it for ten
// minutes while the engine outside times the LACPDUs its ports send.

#include "selftest.h"
#include "pfe_agg_view.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/ether/if_ether.h"
#include "net/agg/if_lacp.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "vlx/vlx_caps.h"
#include "net/if_var.h"
#include "netl2/if_agg_ae_dev.h"
#include "netl2/if_agg_ae_lp.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_ae_wait;
int status;
const char *const PORTS[2] = {"ge-11/0/0", "ge-11/0/1"};

ifd *
port(int i)
{
	return ifd_find(PORTS[i], 9);
}

bool
link_up(int i)
{
	ifd *d = port(i);
	return d != nullptr && !(d->ifd_ifflags & IFF_DOWN_BITS);
}

void
view(const char *step)
{
	(void)pfe_wait_caught_up(&pfe_ae_wait, "pfeae");
	pfe_agg_print_view("pfeae", "ae0", step);
	ifd *b = ifd_find("ae0", 3);
	ae_device *a = ae_device_of(b);
	ifd *active = b != nullptr ? ae_get_active_link(b) : nullptr;
	printf("selftest: pfeae state %s lp %d active %s primary %d backup %d\n", step,
	    a != nullptr ? int(a->ad_lp_state) : -1, active != nullptr ? active->ifd_name : "none",
	    int(link_up(0)), int(link_up(1)));
	for (int i = 0; i < 2; i++) {
		ifd *d = port(i);
		const uint8_t *m = d != nullptr && d->ifd_ether != nullptr ?
		    d->ifd_ether->ed_lladdr.sdl_data : nullptr;
		if (m != nullptr)
			printf("selftest: pfeae mac %s %s %02x:%02x:%02x:%02x:%02x:%02x\n", step,
			    PORTS[i], m[0], m[1], m[2], m[3], m[4], m[5]);
	}
}

void
run(const char *phase)
{
	const char *const argv[] = {"ulacp", phase, nullptr};
	status |= uprog_run("pfeae", "/bin/ulacp", argv);
}

// Waits up to four minutes for port i's link to be up or down.
bool
wait_link(int i, bool up)
{
	for (int n = 0; n < 2400 && link_up(i) != up; n++)
		(void)tsleep(&pfe_ae_wait, PWAIT, "pfeae", hz / 10);
	return link_up(i) == up;
}

void
pfe_ae_runner(void *)
{
	while (pfe_engines_count(pfe_engine_online) < 1)
		(void)tsleep(&pfe_ae_wait, PWAIT, "pfeae", hz / 4);
	printf("selftest: pfeae engine online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfeae");
	uprog_image("/bin/ulacp", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_ae_wait, "pfeae");
	run("build");
	(void)(wait_link(0, true) && wait_link(1, true));
	view("built");
	printf("selftest: pfeae waiting for %s to fail\n", PORTS[0]);
	printf("selftest: pfeae link down %d\n", int(wait_link(0, false)));
	view("failed");
	printf("selftest: pfeae waiting for %s to return\n", PORTS[0]);
	printf("selftest: pfeae link up %d\n", int(wait_link(0, true)));
	view("returned");
	run("revert");
	view("reverted");
	run("teardown");
	(void)pfe_wait_caught_up(&pfe_ae_wait, "pfeae");
	uprog_thread_end("pfeae", status);
}

void
pfe_ae_lacp_runner(void *)
{
	while (pfe_engines_count(pfe_engine_online) < 1)
		(void)tsleep(&pfe_ae_wait, PWAIT, "pfeae", hz / 4);
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfeaelacp");
	uprog_image("/bin/ulacp", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_ae_wait, "pfeaelacp");
	const char *const argv[] = {"ulacp", "buildlacp", nullptr};
	status |= uprog_run("pfeaelacp", "/bin/ulacp", argv);
	(void)(wait_link(0, true) && wait_link(1, true));
	printf("selftest: pfeaelacp built\n");
	// Each port's LACP state every ten seconds, for the record.
	for (int n = 0; n < 600 * 4; n++) {
		(void)tsleep(&pfe_ae_wait, PWAIT, "pfeae", hz / 4);
		for (int i = 0; n % 40 == 0 && i < 2; i++)
			if (const lacp_port *p = lacp_port_of(port(i)))
				printf("selftest: pfeaelacp %s link %d rcv %u mux %u periodic %u sent %u "
				    "received %u illegal %u\n", PORTS[i], int(link_up(i)),
				    unsigned(p->lp_rcv_state), unsigned(p->lp_mux_state),
				    unsigned(p->lp_periodic_state), unsigned(p->lacpdu_tx),
				    unsigned(p->lacpdu_rx), unsigned(p->illegal_rx));
	}
	uprog_thread_end("pfeaelacp", status);
}

void
pfe_ae_selftest(void *)
{
	if (selftest_enabled("pfeae"))
		selftest_thread("pfeae", pfe_ae_runner, "stpfeae");
	else if (selftest_enabled("pfeaelacp")) {
		// The master owns the TTP path: the LACPDUs go to the engine.
		tnp_set_master_re(1);
		ttp_outputaddr = 0x10;
		selftest_thread("pfeaelacp", pfe_ae_lacp_runner, "stpfeaelacp");
	}
}

} // namespace

SYSINIT(pfe_ae_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_ae_selftest, nullptr);

} // namespace kernel
