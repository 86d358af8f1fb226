// "selftest=pfe,pfeescard": a key daemon sets up an encryption-services
// card (its es- device, a services unit with its IPsec family, two tunnel
// SAs bound to the unit) while one engine is online, then takes it all
// down. Each phase of the preloaded program runs once every online engine
// has been handed everything before it, and is followed by
// "selftest: pfeescard PHASE delivered N". "selftest=pfe,pfeessend"
// also gives the unit its tunnel addresses before the SAs and, with
// them, sends UDP through the tunnel and awaits one datagram back.
// "selftest=pfe,pfepkcs" makes the device and has the card compute the
// key daemon's public-key operations before taking it down.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netpfe/peer/pfe_peer.h"
#include "nettnp/tnp_var.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_escard_wait;

enum escard_run { ESCARD_PLAIN, ESCARD_SEND, ESCARD_PKCS };

void
pfe_escard_run(escard_run run)
{
	const bool send = run == ESCARD_SEND;
	while (!pfe_engine_up())
		(void)tsleep(&pfe_escard_wait, PWAIT, "pfeesc", hz / 4);
	printf("selftest: pfeescard engine online\n");
	if (send) {
		// The master routing engine owns TTP; the engine is its output.
		tnp_set_master_re(1);
		ttp_outputaddr = 0x10;
	}
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfeescard");
	uprog_image("/bin/uescard", prog.data, prog.size);
	(void)pfe_wait_caught_up(&pfe_escard_wait, "pfeesc");
	static const char *const plain[] = {"device", "sa", "delete"};
	static const char *const sending[] = {"device", "address", "sa", "send", "delete"};
	static const char *const pkcs[] = {"device", "pkcs", "delete"};
	int status = 0;
	const char *const *phases = send ? sending : run == ESCARD_PKCS ? pkcs : plain;
	const int nphases = send ? 5 : 3;
	for (int i = 0; i < nphases; i++) {
		const char *phase = phases[i];
		const char *const argv[] = {"uescard", "es-11/0/0", "3001", phase, nullptr};
		status |= uprog_run("pfeescard", "/bin/uescard", argv);
		printf("selftest: pfeescard %s delivered %d\n", phase,
		    pfe_wait_caught_up(&pfe_escard_wait, "pfeesc"));
	}
	uprog_thread_end("pfeescard", status);
}

void
pfe_escard_runner(void *)
{
	pfe_escard_run(ESCARD_PLAIN);
}

void
pfe_essend_runner(void *)
{
	pfe_escard_run(ESCARD_SEND);
}

void
pfe_pkcs_runner(void *)
{
	pfe_escard_run(ESCARD_PKCS);
}

void
pfe_escard_selftest(void *)
{
	if (selftest_enabled("pfeescard"))
		selftest_thread("pfeescard", pfe_escard_runner, "stpfeesc");
	else if (selftest_enabled("pfeessend"))
		selftest_thread("pfeescard", pfe_essend_runner, "stpfeesc");
	else if (selftest_enabled("pfepkcs"))
		selftest_thread("pfeescard", pfe_pkcs_runner, "stpfeesc");
}

} // namespace

SYSINIT(pfe_escard_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_escard_selftest, nullptr);

} // namespace kernel
