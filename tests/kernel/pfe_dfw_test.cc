// "selftest=pfe,pfedfw": firewall filters for two forwarding engines. Once
// both engines are online, the preloaded program acts as the firewall
// daemon: it installs compiled filters through the routing socket, changes
// and deletes them, asks the engines for a filter's counters and for the
// log and clears the counters; the engines outside the guest join every
// program from its blocks and compare it with what the program wrote.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "netpfe/pfe_peer.h"
#include "netpfe/pfe_proxy.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

int pfe_dfw_wait;

int
engines_online()
{
	int n = 0;
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr)
			n++;
	return n;
}

void
pfe_dfw_runner(void *)
{
	while (engines_online() < 2)
		(void)tsleep(&pfe_dfw_wait, PWAIT, "pfedfw", hz / 4);
	printf("selftest: pfedfw engines online\n");
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: pfedfw no program\n");
		selftest_exit(false);
	}
	// A routing engine of a router with forwarding engines, whose
	// statistics requests of the engines' side reach the engines.
	vlx_re_type = 1;
	uprog_image("/bin/upfedfw", data, size);
	const char *const argv[] = {"upfedfw", nullptr};
	int status = uprog_run("pfedfw", "/bin/upfedfw", argv);
	printf("selftest: pfedfw program status %#x\n", status);
	kthread_exit(0);
}

void
pfe_dfw_selftest(void *)
{
	if (!selftest_enabled("pfedfw"))
		return;
	proc *p;
	if (kthread_create(pfe_dfw_runner, nullptr, &p, 0, 0, "stpfedfw") != 0) {
		printf("selftest: pfedfw no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_dfw_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_dfw_selftest, nullptr);

} // namespace kernel
