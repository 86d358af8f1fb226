// Boot self-test of MLD on the wire: em0 is brought up with unit 0, an
// IPv6 family and the addresses fe80::1/64 and 2001:db8:1::1/64, as the
// interface daemon would make them. Once the link-local address is past
// its duplicate detection and the peer has been heard on the link, a
// kernel thread joins ff05::2:1 on em0, keeps the membership for fifteen
// seconds (the report at once and the second within ten), then leaves
// (the Done) and ends the boot. The system test reads the messages on the
// wire; the console says what was done and what ICMPv6 counted.

#include "selftest.h"
#include "dev/em/if_em.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/if_ether.h"
#include "net/if_var.h"
#include "net/route_families.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/in6_src.h"
#include "netinet6/ip6_var.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/kthread.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint8_t GROUP[16] = {0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1};
constexpr uint8_t LINKLOCAL[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t GLOBAL[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
int mld6_test_chan;

void
nap(int ticks)
{
	(void)tsleep(&mld6_test_chan, PWAIT, "stmld6", ticks > 0 ? ticks : 1);
}

adapter *
em0()
{
	for (adapter *a = em_adapter_list; a != nullptr; a = a->next)
		if (strcmp(a->ifd.ifd_name, "em0") == 0)
			return a;
	return nullptr;
}

// em0 up at a gigabit, full duplex, through the device request.
int
device_up(adapter *a)
{
	struct {
		ifdev_msg msg;
		uint8_t media[92];
		sockaddr_dl sdl;
	} up;
	memset(&up, 0, sizeof(up));
	auto *mr = reinterpret_cast<ifd_media_req *>(up.media);
	mr->im_speed = 1000000000ull;
	mr->im_duplex = 2;
	mr->im_flags = 0x4;
	up.msg.ifdm_media = up.media;
	up.msg.ifdm_media_len = sizeof(up.media);
	ether_sdl_init(&up.sdl, a->ifd.ifd_lladdr);
	up.msg.ifdm_lladdr = reinterpret_cast<uint8_t *>(&up.sdl);
	up.msg.ifdm_lladdr_len = sizeof(up.sdl);
	return ifd_request(nullptr, 2, a->ifd_model.ifd_index, 0, nullptr, &up.msg, nullptr);
}

int
address(ifl *l, const uint8_t *local)
{
	uint8_t net[16] = {};
	memcpy(net, local, 8);
	ifa_req rq = {};
	rq.a[0] = {128, local};
	rq.a[1] = {64, net};
	rq.word = 64;
	ifa *a = nullptr;
	return ifa_request(nullptr, 1, l->ifl_index, 0, 0, nullptr, 0, AF_INET6_RT, &rq, &a);
}

// The unit, its IPv6 family and both addresses; the unit's index, or 0.
uint32_t
configure(adapter *a)
{
	mtx_guard g(&Giant);
	int up = device_up(a);
	static ifl_msg unit_msg;
	ifl *l = nullptr;
	int unit = ifl_request(nullptr, 1, &a->ifd_model, 0, &unit_msg, &l);
	iff_req frq = {};
	frq.af = AF_INET6_RT;
	iff *f = nullptr;
	int fam = l != nullptr ? iff_request(nullptr, 1, l->ifl_index, 0, 0, nullptr, 0, nullptr,
	    &frq, &f, nullptr) : ENOENT;
	int ll = f != nullptr ? address(l, LINKLOCAL) : ENOENT;
	int global = f != nullptr ? address(l, GLOBAL) : ENOENT;
	printf("selftest: mld6 em0 up %d unit %d family %d addresses %d %d\n", up, unit, fam, ll,
	    global);
	return up == 0 && unit == 0 && fam == 0 && ll == 0 && global == 0 ? l->ifl_index : 0;
}

bool
linklocal_ready(uint32_t unit)
{
	mtx_guard g(&Giant);
	auto *f = static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], unit));
	return in6_get_linklocal(f) != nullptr;
}

void
mld6_test_thread(void *)
{
	adapter *a = em0();
	uint32_t unit = a != nullptr ? configure(a) : 0;
	if (unit == 0) {
		printf("selftest: mld6 em0 not configured\n");
		selftest_exit(false);
	}
	for (int i = 0; i < 300 && !linklocal_ready(unit); i++)
		nap(hz / 10);
	printf("selftest: mld6 ready\n");
	// The peer comes up after us: its own IPv6 traffic says it listens.
	uint64_t seen = ip6stat.ip6s_total;
	for (int i = 0; i < 400 && ip6stat.ip6s_total == seen; i++)
		nap(hz / 2);
	printf("selftest: mld6 peer heard %d\n", ip6stat.ip6s_total != seen);
	nap(3 * hz);
	in6grentry *e = nullptr;
	int error;
	{
		mtx_guard g(&Giant);
		error = in6_addgroup(GROUP, unit, &e);
	}
	printf("selftest: mld6 join ff05::2:1 error %d\n", error);
	if (error != 0)
		selftest_exit(false);
	nap(15 * hz);
	uint64_t reports, dones;
	{
		mtx_guard g(&Giant);
		reports = icmp6stat.icp6s_outhist[131];
		in6_remgroup(e);
		dones = icmp6stat.icp6s_outhist[132];
	}
	printf("selftest: mld6 reports %llu\n", static_cast<unsigned long long>(reports));
	printf("selftest: mld6 left dones %llu\n", static_cast<unsigned long long>(dones));
	nap(2 * hz);
	selftest_exit(reports >= 2 && dones >= 1);
}

void
mld6_selftest(void *)
{
	if (!selftest_enabled("mld6"))
		return;
	proc *p;
	if (kthread_create(mld6_test_thread, nullptr, &p, 0, 0, "stmld6") != 0) {
		printf("selftest: mld6 no thread\n");
		selftest_exit(false);
	}
	// The boot waits here: the self-test's end is the boot's.
	for (;;)
		nap(hz);
}

} // namespace

SYSINIT(mld6_selftest, SI_SUB_KTHREAD_IDLE, SI_ORDER_ANY, mld6_selftest, nullptr);

} // namespace kernel
