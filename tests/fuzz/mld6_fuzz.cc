// Fuzz target for MLD input on an Ethernet family listening to three
// groups: the first input byte picks the source (another link-local
// listener, our own link-local address, a global address, the
// unspecified address), how far the tenths clock moves before the timers
// run, whether the third group is left or joined again, and how the
// packet is cut; the rest is the MLD message. After each message the
// timer lists must be in order with their counts right, and every buffer
// must come back.

#include "fuzz_once.h"
#include "ether6_fuzz_unit.h"
#include "inet6_fuzz_boot.h"
#include "net/ether/if_ether.h"
#include "netinet6/icmp6.h"
#include "netinet6/in6_ether.h"
#include "netinet6/in6_mcast.h"
#include "netinet6/in6_var.h"
#include "netinet6/mld6_var.h"
#include "netinet6/nd6.h"

using namespace kernel;
using namespace inet6fuzz;

namespace {

ifd edev;
ifl eunit;
iff *efam;
uint32_t now_t = 1000;
uint32_t clock_t10() { return now_t; }
uint32_t clock_s() { return now_t / 10; }

const uint8_t groups[3][16] = {
    {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x77},
    {0xff, 0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 3},
    {0xff, 0x0e, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34},
};
in6grentry *members[3];

void
build_world()
{
	boot();
	static const uint8_t mac[6] = {0x02, 0, 0x5e, 0, 8, 1};
	ether6_attach(edev, eunit, &efam, "fuzz6mld0", mac);
	const uint8_t our[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t net[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 8};
	const uint8_t ll[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	const uint8_t llnet[16] = {0xfe, 0x80};
	ether6_address(efam, our, net);
	ether6_address(efam, ll, llnet);
	nd6_clock = clock_s;
	if (in6_mtable == nullptr)
		in6_mtable = itable32_create(0, 0);
	icmp6_init();
	mld6_clock = clock_t10;
	for (int i = 0; i < 3; i++)
		if (in6_addgroup(groups[i], eunit.ifl_index, &members[i]) != 0)
			fault("group not joined");
}

// The record's lists: the timers ascending and set, the idles at 0 and
// counted, and the record on the global list its next time names.
void
check_lists()
{
	in6ifmulti *r = in6_mif_find(eunit.ifl_index);
	if (r == nullptr)
		fault("the record went with members left");
	uint32_t last = 0;
	if (in6grentry *h = r->i6m_timers) {
		in6grentry *e = h;
		do {
			if (e->ige_time == 0 || e->ige_time < last)
				fault("timer list out of order");
			last = e->ige_time;
			e = e->ige_next;
		} while (e != h);
		if (r->i6m_deadline == 0 || r->i6m_deadline > h->ige_time)
			fault("the record's next time is after its earliest timer");
	}
	unsigned idle = 0;
	if (in6grentry *h = r->i6m_idles) {
		in6grentry *e = h;
		do {
			if (e->ige_time != 0)
				fault("a timed membership on the idle list");
			idle++;
			e = e->ige_next;
		} while (e != h && idle < 10);
	}
	if (idle != r->i6m_idle)
		fault("idle count differs from the idle list");
	bool active = false;
	if (in6ifmulti *h = in6_ifmulti_active) {
		in6ifmulti *x = h;
		do {
			active |= x == r;
			x = x->i6m_next;
		} while (x != h);
	}
	if (active != (r->i6m_deadline != 0))
		fault("record on the wrong global list");
}

} // namespace

FUZZ_TARGET(build_world, 1, 512)
{
	const uint8_t cfg = data[0];
	run_workers();
	const u_int mbufs = mbstat.m_mbufs;
	static const uint8_t sources[4][16] = {
	    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9},
	    {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
	    {0x20, 0x01, 0x0d, 0xb8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2},
	    {},
	};
	static const uint8_t all_nodes[16] = {0xff, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
	std::vector<uint8_t> b = ip6_packet(58, 1, sources[cfg & 3], all_nodes, data + 1, size - 1);
	mbuf *m = packet(b.data(), b.size(), size_t(cfg >> 6) * 24, eunit.ifl_index);
	if (m == nullptr)
		return;
	int off = 40;
	mld6_input(&m, &off, 58);
	if (m != nullptr)
		fault("the packet is still the caller's");
	if (cfg & 0x10) {
		if (members[2] != nullptr) {
			in6_remgroup(members[2]);
			members[2] = nullptr;
		} else if (in6_addgroup(groups[2], eunit.ifl_index, &members[2]) != 0) {
			fault("group not joined again");
		}
	}
	static const uint32_t steps[4] = {0, 1, 50, 200};
	now_t += steps[(cfg >> 2) & 3];
	mld6_timeout();
	check_lists();
	run_workers();
	if (mbstat.m_mbufs != mbufs)
		fault("a buffer was left behind");
}
