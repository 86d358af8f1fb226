// "selftest=pfe,pfestall": a forwarding engine that stops reading while
// deleted records pile up. Once two engines are online (the "pfe"
// self-test brings em0 and its TNP family up), the preloaded program adds
// routes through the routing socket (their count from the loader variable
// "pfestall.count"); once every engine has been handed every add, that is
// printed, and two seconds later (time for an engine outside to fall
// silent) the program deletes nine in ten of them. Then the routes the
// engines must carry, those of 10/8 in the IPv4 table 0 with RTF_PFE, are
// printed as a count and an order-free fingerprint of (prefix, next-hop
// index), for the engines outside to compare with what they were sent.

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_stall_wait;

void
print_kernel_routes()
{
	rtb *t = rt_table_find(2, 0);
	uint32_t count = 0, fp = 0;
	if (t != nullptr && t->rtb_ops != nullptr) {
		for (rt *r = t->rtb_ops->rn_getnext(t, nullptr, 0); r != nullptr;
		     r = t->rtb_ops->rn_getnext(t, r, 0)) {
			if (r->rt_plen != 32 || r->rt_key[0] != 10 || !(r->rt_flags & RTF_PFE))
				continue;
			uint32_t key = uint32_t(r->rt_key[0]) << 24 | uint32_t(r->rt_key[1]) << 16 |
			    uint32_t(r->rt_key[2]) << 8 | r->rt_key[3];
			uint32_t nh = r->rt_nh != nullptr ? r->rt_nh->rnh_index : 0;
			fp += key * 2654435761u ^ nh;
			count++;
		}
	}
	printf("selftest: pfestall kernel routes %u fingerprint %#x\n", count, fp);
}

void
pfe_stall_runner(void *)
{
	while (pfe_engines_count(pfe_engine_connected) < 2)
		(void)tsleep(&pfe_stall_wait, PWAIT, "pfestl", hz / 4);
	printf("selftest: pfestall engines online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfestall");
	uprog_image("/bin/upfestall", prog.data, prog.size);
	static char count[12] = "10000";
	(void)getenv_string("pfestall.count", count, sizeof(count));
	const char *const add[] = {"upfestall", count, "add", nullptr};
	int status = uprog_run("pfestall", "/bin/upfestall", add);
	for (int i = 0; i < 1200 && !pfe_engines_caught_up(); i++)
		(void)tsleep(&pfe_stall_wait, PWAIT, "pfestl", hz / 10);
	printf("selftest: pfestall adds delivered %d\n", pfe_engines_caught_up());
	(void)tsleep(&pfe_stall_wait, PWAIT, "pfestl", 2 * hz);
	const char *const del[] = {"upfestall", count, "delete", nullptr};
	status |= uprog_run("pfestall", "/bin/upfestall", del);
	printf("selftest: pfestall program status %#x\n", status);
	print_kernel_routes();
	kthread_exit(0);
}

void
pfe_stall_selftest(void *)
{
	if (!selftest_enabled("pfestall"))
		return;
	selftest_thread("pfestall", pfe_stall_runner, "stpfestall");
}

} // namespace

SYSINIT(pfe_stall_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_stall_selftest, nullptr);

} // namespace kernel
