// Boot self-test of MLD on the wire: em0 is brought up with unit 0, an
// IPv6 family and the addresses fe80::1/64 and 2001:db8:1::1/64, as the
// interface daemon would make them. Once the link-local address is past
// its duplicate detection and the peer has been heard on the link, a
// kernel thread joins ff05::2:1 on em0, keeps the membership for fifteen
// seconds (the report at once and the second within ten), then leaves
// (the Done) and ends the boot. The system test reads the messages on the
// wire; the console says what was done and what ICMPv6 counted.

#include "selftest.h"
#include "inet6_wire.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/ip6_var.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t GROUP[16] = {0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1};

void
mld6_test_thread(void *)
{
	uint32_t unit = inet6_wire_configure("mld6");
	if (unit == 0 || !inet6_wire_wait_linklocal(unit)) {
		printf("selftest: mld6 em0 not configured\n");
		selftest_exit(false);
	}
	printf("selftest: mld6 ready\n");
	// The peer comes up after us: its own IPv6 traffic says it listens.
	uint64_t seen = ip6stat.ip6s_total;
	for (int i = 0; i < 400 && ip6stat.ip6s_total == seen; i++)
		inet6_wire_nap(hz / 2);
	printf("selftest: mld6 peer heard %d\n", ip6stat.ip6s_total != seen);
	inet6_wire_nap(3 * hz);
	in6grentry *e = nullptr;
	int error;
	{
		mtx_guard g(&Giant);
		error = in6_addgroup(GROUP, unit, &e);
	}
	printf("selftest: mld6 join ff05::2:1 error %d\n", error);
	if (error != 0)
		selftest_exit(false);
	inet6_wire_nap(15 * hz);
	uint64_t reports, dones;
	{
		mtx_guard g(&Giant);
		reports = icmp6stat.icp6s_outhist[131];
		in6_remgroup(e);
		dones = icmp6stat.icp6s_outhist[132];
	}
	printf("selftest: mld6 reports %llu\n", static_cast<unsigned long long>(reports));
	printf("selftest: mld6 left dones %llu\n", static_cast<unsigned long long>(dones));
	inet6_wire_nap(2 * hz);
	selftest_exit(reports >= 2 && dones >= 1);
}

void
mld6_selftest(void *)
{
	if (!selftest_enabled("mld6"))
		return;
	selftest_thread("mld6", mld6_test_thread, "stmld6");
	// The boot waits here: the self-test's end is the boot's.
	for (;;)
		inet6_wire_nap(hz);
}

} // namespace

SYSINIT(mld6_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, mld6_selftest, nullptr);

} // namespace kernel
