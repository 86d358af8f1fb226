// Boot self-test of the gigabit driver against the emulator's e1000:
// every port's attach state, its link coming up, then an echo service
// that sends back each frame a peer outside the guest sends, with source
// and destination exchanged, while the test reports link changes and
// counters on the console. Optional receive-buffer allocation failures
// ("em.test.rx_fail", a count) show that the ring keeps running.

#include "selftest.h"
#include "dev/em/if_em.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Swaps the addresses and sends the frame back out of the port.
void
em_test_echo_input(em_ifd *ifdp, mbuf *m)
{
	if (m->len >= 12) {
		uint8_t tmp[6];
		bcopy(m->data, tmp, 6);
		bcopy(m->data + 6, m->data, 6);
		bcopy(tmp, m->data + 6, 6);
	}
	(void)ifdp->ifd_output(ifdp, m);
}

int em_test_wait;

void
em_test_sleep(int ticks)
{
	(void)tsleep(&em_test_wait, PWAIT, "emtest", ticks > 0 ? ticks : 1);
}

// The first port's printing sysctls: a read gives -1, writing 2 prints
// nothing, writing 1 prints; the console lines between the markers show it.
bool
em_test_print_sysctls()
{
	int value = 0;
	size_t len = sizeof(value);
	int error = kernel_sysctlbyname(curthread, "dev.em.0.stats", &value, &len, nullptr, 0,
	    nullptr, 0);
	printf("selftest: em sysctl stats read error %d value %d\n", error, value);
	bool ok = error == 0 && value == -1;
	static const struct { const char *name; int value; } writes[] = {
		{"dev.em.0.stats", 2}, {"dev.em.0.debug_info", 2},
		{"dev.em.0.stats", 1}, {"dev.em.0.debug_info", 1},
	};
	for (auto &w : writes) {
		printf("selftest: em sysctl write %s %d\n", w.name, w.value);
		int v = w.value;
		error = kernel_sysctlbyname(curthread, w.name, nullptr, nullptr, &v, sizeof(v),
		    nullptr, 0);
		ok = ok && error == 0;
	}
	printf("selftest: em sysctl writes done error %d\n", error);
	return ok;
}

void
em_selftest(void *)
{
	if (!selftest_enabled("em"))
		return;
	int count = 0;
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next)
		count++;
	printf("selftest: em adapters %d\n", count);
	bool ok = count > 0;
	int fail = 0;
	(void)getenv_int("em.test.rx_fail", &fail);
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next) {
		mtx_lock(&a->mtx);
		a->rx_alloc_fail_inject = fail;
		a->ifd.ifd_input = em_test_echo_input;
		mtx_unlock(&a->mtx);
		printf("selftest: em %s late attached %d running %d\n", a->ifd.ifd_name,
		    a->late_attached, (a->ifd.ifd_flags & IFD_RUNNING) != 0);
		ok = ok && a->late_attached && (a->ifd.ifd_flags & IFD_RUNNING);
		// The port is the interface model's device of that name, with its
		// index and the adapter's MAC address.
		const char *name = a->ifd.ifd_name;
		ifd *d = ifd_find(name, int(strlen(name)));
		const auto *sdl = d != nullptr ? static_cast<const sockaddr_dl *>(d->ifd_lladdr) : nullptr;
		bool found = d == &a->ifd_model && d->ifd_index != 0 &&
		    ifd_by_index(d->ifd_index) == d && sdl != nullptr &&
		    bcmp(sdl->sdl_data, a->hw.mac_addr, 6) == 0;
		const uint8_t *e = found ? sdl->sdl_data : a->hw.mac_addr;
		printf("selftest: em %s in model %d index %u address "
		    "%02x:%02x:%02x:%02x:%02x:%02x\n", name, found,
		    d != nullptr ? unsigned(d->ifd_index) : 0u, e[0], e[1], e[2], e[3], e[4], e[5]);
		ok = ok && found;
	}
	// Link changes print themselves; wait for every port's link.
	for (int i = 0; i < 100; i++) {
		bool all = true;
		for (adapter *a = em_adapter_list; a != nullptr; a = a->next)
			all = all && a->link_active;
		if (all)
			break;
		em_test_sleep(hz / 10);
	}
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next)
		printf("selftest: em %s link %s speed %d duplex %d\n", a->ifd.ifd_name,
		    a->link_active ? "up" : "down", a->link_speed, a->link_duplex);
	ok = em_test_print_sysctls() && ok;
	printf("selftest: em %s\n", ok ? "ready" : "FAILED");
	if (!ok)
		selftest_exit(false);
	// Report the counters every second until the test stops the machine.
	for (;;) {
		em_test_sleep(hz);
		for (adapter *a = em_adapter_list; a != nullptr; a = a->next) {
			mtx_lock(&a->mtx);
			printf("selftest: em %s rx %u tx %u dropped %u nobuf %u ierr %u\n",
			    a->ifd.ifd_name, unsigned(a->stats.gprc), unsigned(a->stats.gptc),
			    a->dropped_pkts, a->mbuf_cluster_failed, a->ifd.ifd_ierrors);
			mtx_unlock(&a->mtx);
		}
	}
}

} // namespace

SYSINIT(em_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, em_selftest, nullptr);

} // namespace kernel
