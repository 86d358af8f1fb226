// "selftest=pfe,pfelcc": this routing engine is the master of the switch
// chassis of a multichassis router, and the test engine outside is the
// routing engine of a line-card chassis (peer type 12). Once that engine
// is online the preloaded program (upfelcc) asks the routing socket for
// statistics of the engines behind the line-card chassis, before and after
// it makes the router a multichassis one; the run is framed by
// "selftest: pfelcc chassis online" and "selftest: pfelcc program status".

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_lcc_wait;

bool
chassis_online()
{
	const pfe_peer *p = pfe_peer_lookup(PEER_TYPE_LCC, 0);
	return p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr;
}

void
pfe_lcc_runner(void *)
{
	while (!chassis_online())
		(void)tsleep(&pfe_lcc_wait, PWAIT, "pfelcc", hz / 4);
	const pfe_peer *p = pfe_peer_lookup(PEER_TYPE_LCC, 0);
	printf("selftest: pfelcc chassis online class %u type %u index %u\n", p->pfe_class,
	    p->pfe_type, p->pfe_index);
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfelcc");
	uprog_image("/bin/upfelcc", prog.data, prog.size);
	const char *const argv[] = {"upfelcc", nullptr};
	uprog_thread_end("pfelcc", uprog_run("pfelcc", "/bin/upfelcc", argv));
}

void
pfe_lcc_selftest(void *)
{
	if (!selftest_enabled("pfelcc"))
		return;
	selftest_thread("pfelcc", pfe_lcc_runner, "stpfelcc");
}

} // namespace

SYSINIT(pfe_lcc_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_lcc_selftest, nullptr);

} // namespace kernel
