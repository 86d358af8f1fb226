// "selftest=pfe,mastership": mastership on an engine with two internal
// ports. The "pfe" self-test gives em0 its TNP family and the address of
// this engine's slot; this one waits for that and for the engine outside
// to be heard, gives em1 (the other internal port) unit 0, a TNP family
// and the same address, and runs the preloaded program, which
// takes mastership through hw.re.mastership, confirms it for a while,
// then falls silent until the kernel gives it up. A forwarding engine
// outside sees the chassis-server address come and go in em0's hellos.

#include "selftest.h"
#include "uprog.h"
#include "devfs_root.h"
#include "dev/em/if_em.h"
#include "idl/ifl_idl.h"
#include "net/if_var.h"
#include "nettnp/tnp_var.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vlx/vlx_iri.h"

namespace kernel {

namespace {

int mastership_test_wait;

// em1 as the second internal port: unit 0, the TNP family, the slot's
// address.
int
second_port()
{
	adapter *a = em_adapter_list;
	while (a != nullptr && strcmp(a->ifd.ifd_name, "em1") != 0)
		a = a->next;
	if (a == nullptr || !a->in_model)
		return ENXIO;
	static ifl_msg unit_msg;
	ifl *unit0 = nullptr;
	if (int e = ifl_request(nullptr, 1, &a->ifd_model, 0, &unit_msg, &unit0))
		return e;
	if (unit0 == nullptr)
		return ENXIO;
	iff *f = nullptr;
	if (int e = tnp_ether_iffconfig(unit0, nullptr, 1, 1500, 0, 0, 0, &f))
		return e;
	return tnp_ifarequest(f, 1, iri_tnp_addr_my_re(), 32, 0);
}

void
mastership_runner(void *)
{
	for (int i = 0; i < 600 && tnp_local_addr == 0; i++)
		(void)tsleep(&mastership_test_wait, PWAIT, "mstest", hz / 10);
	// The program starts once the engine outside is heard, so that the
	// engine has heard this one as a backup first.
	bool heard = false;
	for (int i = 0; i < 1200 && !heard; i++) {
		for (const tnp_neighbor &nb : tnp_neighbor_table)
			heard = heard || (nb.address != 0 && !nb.local && nb.address != TNP_ADDR_BCAST);
		if (!heard)
			(void)tsleep(&mastership_test_wait, PWAIT, "mstest", hz / 10);
	}
	int port = second_port();
	printf("selftest: mastership em1 %d local %u engine %d\n", port, tnp_local_addr, heard);
	const char *data;
	size_t size;
	if (port != 0 || !uprog_preloaded(&data, &size) || selftest_devfs_root(curthread) != 0) {
		printf("selftest: mastership no program\n");
		selftest_exit(false);
	}
	// The loader variable "mastership.program" names the preloaded
	// program (umaster unless it says otherwise).
	static char name[32] = "umaster";
	(void)getenv_string("mastership.program", name, sizeof(name));
	static char path[40];
	snprintf(path, sizeof(path), "/bin/%s", name);
	uprog_image(path, data, size);
	const char *const argv[] = {name, nullptr};
	uprog_thread_end("mastership", uprog_run(name, path, argv));
}

void
mastership_selftest(void *)
{
	if (!selftest_enabled("mastership"))
		return;
	selftest_thread("mastership", mastership_runner, "stmaster");
}

} // namespace

SYSINIT(mastership_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, mastership_selftest, nullptr);

} // namespace kernel
