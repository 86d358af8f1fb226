// "selftest=pfe,pfedfw": firewall filters for two forwarding engines. Once
// both engines are online, the preloaded program acts as the firewall
// daemon: it installs compiled filters through the routing socket, changes
// and deletes them, asks the engines for a filter's counters and for the
// log and clears the counters; the engines outside the guest join every
// program from its blocks and compare it with what the program wrote.
// With "pfedfw.bench=..." it times programs instead (bench/pfe).

#include "selftest.h"
#include "pfe_engines.h"
#include "uprog.h"
#include "devfs_root.h"
#include "ifjournal/rtsock_commit_ifstate.h"
#include "net/dfw/dfw_store.h"
#include "net/if_var.h"
#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "nettnp/tnp_var.h"
#include "sys/kenv.h"
#include "sys/libkern.h"
#include "sys/time.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

int pfe_dfw_wait;
// "pfedfw.bench=N,M,...": instead of the test, one program of N counted
// terms after the other (filters 20, 21, ...), each timed from its first
// write until nothing stands pending behind either engine's commit marker,
// and until both engines acknowledged a commit proposal queued after the
// filter.
char bench_counts[64];
volatile int bench_index;	// the filter being timed, 0 for none
volatile int bench_settled_ms;
volatile int bench_acked_ms;
// Each engine's proposal when the filter reached the store, by listener
// slot; 0 for none yet.
uint32_t bench_cp_at_store[PFE_LISTENERS];
bool bench_stored;

int
uptime_ms()
{
	timeval tv;
	getmicrouptime(&tv);
	return int(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

// Whether the engine has acknowledged every record before its marker.
bool
commit_settled(pfe_peer *p)
{
	return p->pfe_commit_ifstate != nullptr && p->pfe_commit_proposal_ifstate != nullptr &&
	    !rts_commit_client_has_pending(p->pfe_commit_ifstate, p->pfe_ifs_client);
}

// Whether the engine's marker moved past the proposal it had when the
// filter reached the store: a proposal numbered after that one was queued
// behind the filter's record, and the engine answered it.
bool
commit_acked(pfe_peer *p, uint32_t at_store)
{
	uint32_t cm = pfe_peer_get_cm_seqno(p);
	return at_store != 0 && cm >> 16 == at_store >> 16 && (cm & 0xffff) > (at_store & 0xffff);
}

// Watches, every 10 ms, for the filter being timed to be in the store, for
// nothing pending behind any online engine's commit marker, and for every
// online engine's acknowledgement of a proposal queued behind the filter.
void
bench_watch(void *)
{
	for (;;) {
		int index = bench_index;
		if (index != 0 && !bench_stored &&
		    ift_getnext_index(&dfw_tables, uint32_t(index - 1)) == uint32_t(index)) {
			bench_stored = true;
			for (uint32_t i = 0; i < PFE_LISTENERS; i++) {
				pfe_peer *p = pfe_listeners[i];
				bench_cp_at_store[i] = p != nullptr ? pfe_peer_get_cp_seqno(p) : 0;
			}
		}
		if (index != 0 && bench_stored && (bench_settled_ms == 0 || bench_acked_ms == 0)) {
			int settled = 0, acked = 0, online = 0;
			for (uint32_t i = 0; i < PFE_LISTENERS; i++) {
				pfe_peer *p = pfe_listeners[i];
				if (p == nullptr || p->pfe_mgmt_state != PFE_STATE_ONLINE)
					continue;
				online++;
				settled += commit_settled(p);
				acked += commit_acked(p, bench_cp_at_store[i]);
			}
			if (online >= 2 && settled == online && bench_settled_ms == 0)
				bench_settled_ms = uptime_ms();
			if (online >= 2 && acked == online && bench_acked_ms == 0)
				bench_acked_ms = uptime_ms();
		}
		(void)tsleep(&pfe_dfw_wait, PWAIT, "dfwbench", hz / 100 > 0 ? hz / 100 : 1);
	}
}

void
bench(const char *counts)
{
	proc *w;
	if (kthread_create(bench_watch, nullptr, &w, 0, 0, "dfwbench") != 0) {
		printf("selftest: pfedfw no watcher\n");
		selftest_exit(false);
	}
	int index = 20;
	for (const char *c = counts; *c != '\0'; index++) {
		char n[12] = {};
		size_t k = 0;
		while (*c >= '0' && *c <= '9' && k + 1 < sizeof(n))
			n[k++] = *c++;
		while (*c == ',')
			c++;
		char idx[12];
		(void)snprintf(idx, sizeof(idx), "%d", index);
		bench_settled_ms = bench_acked_ms = 0;
		bench_stored = false;
		bench_index = index;
		const char *const argv[] = {"upfedfw", "bench", n, idx, nullptr};
		int status = uprog_run("pfedfw", "/bin/upfedfw", argv);
		for (int tries = 0; tries < 6000 && (bench_settled_ms == 0 || bench_acked_ms == 0);
		     tries++)
			(void)tsleep(&pfe_dfw_wait, PWAIT, "dfwbwait", hz / 100 > 0 ? hz / 100 : 1);
		printf("selftest: pfedfw bench filter %d status %#x settled %d acked %d\n", index,
		    status, int(bench_settled_ms), int(bench_acked_ms));
		if (bench_acked_ms == 0)
			for (uint32_t i = 0; i < PFE_LISTENERS; i++)
				if (pfe_peer *p = pfe_listeners[i])
					printf("selftest: pfedfw bench engine %u proposal %#x marker %#x "
					    "at store %#x\n", i, pfe_peer_get_cp_seqno(p),
					    pfe_peer_get_cm_seqno(p), bench_cp_at_store[i]);
		bench_index = 0;
	}
	printf("selftest: pfedfw bench done\n");
}

void
pfe_dfw_runner(void *)
{
	while (pfe_engines_count(pfe_engine_connected) < 2)
		(void)tsleep(&pfe_dfw_wait, PWAIT, "pfedfw", hz / 4);
	printf("selftest: pfedfw engines online\n");
	const uprog_bytes prog = uprog_preloaded_on_devfs_or_fail("pfedfw");
	// A routing engine of a router with forwarding engines, whose
	// statistics requests of the engines' side reach the engines.
	vlx_re_type = 1;
	uprog_image("/bin/upfedfw", prog.data, prog.size);
	if (bench_counts[0] != '\0') {
		bench(bench_counts);
		kthread_exit(0);
	}
	const char *const argv[] = {"upfedfw", nullptr};
	uprog_thread_end("pfedfw", uprog_run("pfedfw", "/bin/upfedfw", argv));
}

void
pfe_dfw_selftest(void *)
{
	if (!selftest_enabled("pfedfw"))
		return;
	(void)getenv_string("pfedfw.bench", bench_counts, sizeof(bench_counts));
	if (bench_counts[0] != '\0') {
		// The engines acknowledge what they take: the master engine
		// proposes the commit points.
		pfe_platform_ack_required = 1;
		tnp_set_master_re(1);
	}
	selftest_thread("pfedfw", pfe_dfw_runner, "stpfedfw");
}

} // namespace

SYSINIT(pfe_dfw_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_FIRST, pfe_dfw_selftest, nullptr);

} // namespace kernel
