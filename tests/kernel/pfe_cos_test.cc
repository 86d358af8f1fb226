// "selftest=pfe,pfecos": class of service for a forwarding engine. Once
// an engine is online, the preloaded program acts as the CoS daemon on
// em0's unit 0 (given eight queues for its scheduler policy): it
// configures, changes and deletes CoS objects through the routing socket
// and prints what the kernel keeps; the engine outside the guest decodes
// every CoS message it was sent and compares.
// With "pfecos.bench=N" it times N bindings to two engines instead
// (bench/pfe).

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "net/if_var.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "nettnp/tnp_var.h"
#include "sys/kenv.h"
#include "sys/time.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int pfe_cos_wait;
// "pfecos.bench=N": N bindings, eight classifier types and twenty-seven
// rewrite slots on each unit of a device made for the run (unit indexes
// from 3000), to two
// engines; timed from the program's first write until both engines
// acknowledged a commit proposal queued behind the last binding.
char bench_count[16];
constexpr uint32_t BENCH_FIRST_INDEX = 3000;
constexpr int BENCH_PER_UNIT = 35;
constexpr int BENCH_UNITS_MAX = 300;
ifl bench_units[BENCH_UNITS_MAX];

int
uptime_ms()
{
	timeval tv;
	getmicrouptime(&tv);
	return int(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// The device the bench's units hang on: a software device of its own, so
// that em0, which carries the engines' TNP, stays as it is.
ifd bench_dev;

void
bench()
{
	int n = 0;
	for (const char *c = bench_count; *c >= '0' && *c <= '9'; c++)
		n = n * 10 + (*c - '0');
	int units = (n + BENCH_PER_UNIT - 1) / BENCH_PER_UNIT;
	if (n <= 0 || units > BENCH_UNITS_MAX) {
		printf("selftest: pfecos bench of %d bindings refused\n", n);
		selftest_exit(false);
	}
	strlcpy(bench_dev.ifd_name, "cb0", sizeof(bench_dev.ifd_name));
	if (int e = ifd_attach(&bench_dev)) {
		printf("selftest: pfecos bench device error %d\n", e);
		selftest_exit(false);
	}
	for (int i = 0; i < units; i++) {
		bench_units[i].ifl_unit = uint32_t(i);
		if (int e = ifl_attach(&bench_dev, &bench_units[i], BENCH_FIRST_INDEX + uint32_t(i))) {
			printf("selftest: pfecos bench unit %d error %d\n", i, e);
			selftest_exit(false);
		}
	}
	static char count[12], first[12], nunits[12];
	(void)snprintf(count, sizeof(count), "%d", n);
	(void)snprintf(first, sizeof(first), "%u", BENCH_FIRST_INDEX);
	(void)snprintf(nunits, sizeof(nunits), "%d", units);
	const char *const argv[] = {"upfecos", "bench", count, first, nunits, nullptr};
	int status = uprog_run("pfecos", "/bin/upfecos", argv);
	// Every binding is queued now; a proposal numbered after each engine's
	// present one goes behind them.
	uint32_t cp[PFE_LISTENERS];
	for (int i = 0; i < PFE_LISTENERS; i++)
		cp[i] = pfe_listeners[i] != nullptr ? pfe_peer_get_cp_seqno(pfe_listeners[i]) : 0;
	int acked_ms = 0;
	for (int tries = 0; tries < 60000 && acked_ms == 0; tries++) {
		int online = 0, acked = 0;
		for (int i = 0; i < PFE_LISTENERS; i++) {
			pfe_peer *p = pfe_listeners[i];
			if (p == nullptr || p->pfe_mgmt_state != PFE_STATE_ONLINE)
				continue;
			online++;
			uint32_t cm = pfe_peer_get_cm_seqno(p);
			acked += cp[i] != 0 && cm >> 16 == cp[i] >> 16 && (cm & 0xffff) > (cp[i] & 0xffff);
		}
		if (online >= 2 && acked == online)
			acked_ms = uptime_ms();
		else
			(void)tsleep(&pfe_cos_wait, PWAIT, "cosbench", 1);
	}
	printf("selftest: pfecos bench status %#x acked %d\n", status, acked_ms);
	if (acked_ms == 0)
		for (int i = 0; i < PFE_LISTENERS; i++)
			if (pfe_peer *p = pfe_listeners[i])
				printf("selftest: pfecos bench engine %d state %d proposal %#x marker %#x "
				    "at the end %#x\n", i, int(p->pfe_mgmt_state), pfe_peer_get_cp_seqno(p),
				    pfe_peer_get_cm_seqno(p), cp[i]);
}

void
pfe_cos_runner(void *)
{
	while (pfe_engines_count(pfe_engine_connected) == 0)
		(void)tsleep(&pfe_cos_wait, PWAIT, "pfecos", hz / 4);
	printf("selftest: pfecos engine online\n");
	const char *data;
	size_t size;
	ifd *d = ifd_find("em0", 3);
	ifl *l = d != nullptr ? ifl_find(d, 0) : nullptr;
	if (l == nullptr || !uprog_preloaded(&data, &size) ||
	    selftest_devfs_root(curthread) != 0) {
		printf("selftest: pfecos no program or no em0.0\n");
		selftest_exit(false);
	}
	if (d->ifd_nqueues == 0)
		d->ifd_nqueues = 8;
	uprog_image("/bin/upfecos", data, size);
	if (bench_count[0] != '\0') {
		while (pfe_engines_count(pfe_engine_connected) < 2)
			(void)tsleep(&pfe_cos_wait, PWAIT, "pfecos", hz / 4);
		bench();
		kthread_exit(0);
	}
	static char index[12], device[12];
	(void)snprintf(index, sizeof(index), "%u", l->ifl_index);
	(void)snprintf(device, sizeof(device), "%u", unsigned(d->ifd_index));
	const char *const argv[] = {"upfecos", index, device, nullptr};
	uprog_thread_end("pfecos", uprog_run("pfecos", "/bin/upfecos", argv));
}

void
pfe_cos_selftest(void *)
{
	if (!selftest_enabled("pfecos"))
		return;
	(void)getenv_string("pfecos.bench", bench_count, sizeof(bench_count));
	if (bench_count[0] != '\0') {
		// The engines acknowledge what they take: the master engine
		// proposes the commit points.
		pfe_platform_ack_required = 1;
		tnp_set_master_re(1);
	}
	selftest_thread("pfecos", pfe_cos_runner, "stpfecos");
}

} // namespace

SYSINIT(pfe_cos_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_cos_selftest, nullptr);

} // namespace kernel
