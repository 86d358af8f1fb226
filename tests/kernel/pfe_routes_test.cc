// "selftest=pfe,pferoutes": routes for the forwarding engines. Once two
// engines are online (the "pfe" self-test brings em0 and its TNP family
// up), the preloaded program adds, changes and deletes routes through the
// routing socket (its count from the loader variable "pferoutes.count",
// and with "pferoutes.mode=veto" a last phase that meets the write veto).
// Then the routes the engines must carry, those of 10/8 in the IPv4 table
// 0 with RTF_PFE, are printed as a count and an order-free fingerprint of
// (prefix, next-hop index), for the test engines outside to compare with
// the tables they were sent.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/radix.h"
#include "net/rnh.h"
#include "net/route.h"
#include "netpfe/pfe_peer.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_routes_wait;

int
online_engines()
{
	int n = 0;
	for (pfe_peer *p : pfe_listeners)
		if (p != nullptr && p->pfe_mgmt_state == PFE_STATE_ONLINE && p->pfe_so != nullptr)
			n++;
	return n;
}

void
print_kernel_routes(const char *when)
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
	printf("selftest: pferoutes %s routes %u fingerprint %#x\n", when, count, fp);
}

void
pfe_routes_runner(void *)
{
	while (online_engines() < 2)
		(void)tsleep(&pfe_routes_wait, PWAIT, "pferts", hz / 4);
	printf("selftest: pferoutes engines online\n");
	const char *data;
	size_t size;
	if (!uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: pferoutes no program\n");
		selftest_exit(false);
	}
	uprog_image("/bin/upferoutes", data, size);
	static char count[12] = "1000";
	(void)getenv_string("pferoutes.count", count, sizeof(count));
	static char mode[8];
	(void)getenv_string("pferoutes.mode", mode, sizeof(mode));
	const char *const argv[] = {"upferoutes", count, mode[0] != '\0' ? mode : nullptr, nullptr};
	int status = uprog_run("pferoutes", "/bin/upferoutes", argv);
	printf("selftest: pferoutes program status %#x\n", status);
	print_kernel_routes("kernel");
	kthread_exit(0);
}

void
pfe_routes_selftest(void *)
{
	if (!selftest_enabled("pferoutes"))
		return;
	proc *p;
	if (kthread_create(pfe_routes_runner, nullptr, &p, 0, 0, "stpferoutes") != 0) {
		printf("selftest: pferoutes no thread\n");
		selftest_exit(false);
	}
}

} // namespace

SYSINIT(pfe_routes_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_routes_selftest, nullptr);

} // namespace kernel
