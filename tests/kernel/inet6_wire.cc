// em0 set up for the IPv6 wire self-tests (tests/kernel/inet6_wire.h).

#include "inet6_wire.h"
#include "dev/em/if_em.h"
#include "idl/ifdev_idl.h"
#include "idl/ifl_idl.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/route/route_families.h"
#include "netinet6/in6_src.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Brings em0 up and then makes its unit, the unit's IPv6 family and two addresses, all under
// Giant, each step after the first needing what an earlier one handed back. The unit index that
// results is what callers pass to the family lookup and to the wait. The wait polls for a usable
// link-local address, sleeping on a private channel that nothing here wakes, so its naps end by
// timeout.
constexpr uint8_t LINKLOCAL[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr uint8_t GLOBAL[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
int inet6_wire_chan;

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
	// The prefix is the first 8 bytes of the address with the rest zero: 2001:db8:1::1 gives
	// 2001:db8:1::/64.
	uint8_t net[16] = {};
	memcpy(net, local, 8);
	ifa_req rq = {};
	rq.a[0] = {128, local};
	rq.a[1] = {64, net};
	rq.word = 64;
	ifa *a = nullptr;
	return ifa_request(nullptr, 1, l->ifl_index, 0, 0, nullptr, 0, AF_INET6_RT, &rq, &a);
}

} // namespace

// A tsleep timeout of 0 would mean no timeout at all, so short naps are raised to one tick.
void
inet6_wire_nap(int ticks)
{
	(void)tsleep(&inet6_wire_chan, PWAIT, "stinet6", ticks > 0 ? ticks : 1);
}

uint32_t
inet6_wire_configure(const char *name)
{
	adapter *a = em0();
	if (a == nullptr) {
		printf("selftest: %s no em0\n", name);
		return 0;
	}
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
	// ENOENT stands in for a step whose predecessor gave no object, so the line printed below
	// still shows an error for it.
	int ll = f != nullptr ? address(l, LINKLOCAL) : ENOENT;
	int global = f != nullptr ? address(l, GLOBAL) : ENOENT;
	printf("selftest: %s em0 up %d unit %d family %d addresses %d %d\n", name, up, unit, fam,
	    ll, global);
	// fam is 0 only if l was set, so l is not dereferenced when null.
	return up == 0 && unit == 0 && fam == 0 && ll == 0 && global == 0 ? l->ifl_index : 0;
}

iff *
inet6_wire_family(uint32_t unit)
{
	return static_cast<iff *>(itable32_lookup(iftable[AF_INET6_RT], unit));
}

bool
inet6_wire_wait_linklocal(uint32_t unit)
{
	for (int i = 0; i < 300; i++) {
		{
			// The guard's block ends before the nap, so Giant is not held by it across the sleep.
			mtx_guard g(&Giant);
			if (in6_get_linklocal(inet6_wire_family(unit)) != nullptr)
				return true;
		}
		inet6_wire_nap(hz / 10);
	}
	return false;
}

} // namespace kernel
