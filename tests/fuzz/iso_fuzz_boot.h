#pragma once
// The ISO world the ISO fuzz targets run in: the default ISO table with
// the router's NET on an Ethernet port's ISO family, a route back to the
// senders' area whose next hop counts and drops what it is given, an
// IS-IS socket's absence (PDUs are freed), and the checks they share.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "inet_fuzz_boot.h"
#include "machine/host_mbuf.h"
#include "net/ether/if_ether.h"
#include "net/if_fambind.h"
#include "net/netisr.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "netinet/in_rtable.h"
#include "netiso/clnp.h"
#include "netiso/esis.h"
#include "netiso/iso_ether.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_var.h"
#include "sys/mbuf.h"
#include "sys/sysctl.h"

namespace isofuzz {

using namespace kernel;

[[noreturn]] inline void
fault(const char *what)
{
	__builtin_printf("iso fuzz: %s\n", what);
	std::abort();
}

inline const uint8_t our_net[9] = {0x49, 0x00, 0x01, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
inline const uint8_t their_area[3] = {0x49, 0x00, 0x01};
inline const uint8_t our_mac[6] = {0x02, 0, 0x5e, 0, 0, 1};

struct world {
	ifd dev = {};
	ifl unit = {};
	iff *fam = nullptr;
	rnh *back = nullptr;
	uint32_t sent = 0;
	uint32_t ifl_index() const { return unit.ifl_index; }
};
inline world W;

inline int
drop_frame(ifd *, mbuf *m)
{
	W.sent++;
	m_freem(m);
	return 0;
}

inline int
count_out(rnh *, mbuf *m, int)
{
	W.sent++;
	m_freem(m);
	return 0;
}

inline void
boot()
{
	host_kernel_init();
	sysctl_register_all(nullptr);
	ifinit(nullptr);
	in_rtable_init(nullptr);
	host_mbuf_boot();
	iso_init();
	clnp_init();
	esis_init();
	netisr_direct = 1;
	std::strcpy(W.dev.ifd_name, "em0");
	W.dev.ifd_m.output = drop_frame;
	if (ether_ifattach(&W.dev, our_mac, our_mac) != 0 || ifl_attach(&W.dev, &W.unit, 0) != 0)
		fault("no port");
	iff_config_req rq = {};
	rq.af = AF_ISO_RT;
	if (iso_ether_iffconfig(&W.unit, nullptr, 1, &rq, &W.fam, nullptr) != 0)
		fault("no ISO family");
	ifa_req ar = {};
	ar.a[0].len = 72;
	ar.a[0].addr = our_net;
	ifa *a = nullptr;
	if (iso_ifarequest(W.fam, 1, &ar, &a) != 0)
		fault("no NET");
	rtb *t = rt_table_find(AF_ISO_RT, 0);
	W.back = rnh_alloc2(sizeof(rnh), 0, 0);
	W.back->rnh_output = count_out;
	W.back->rnh_type = RNH_UNICAST;
	W.back->rnh_iff = W.fam;
	W.back->rnh_freefn = rnh_free;
	uint8_t key[20] = {};
	memcpy(key, their_area, sizeof their_area);
	if (rt_add(t, 24, key, 0, RT_DAEMON, 0, 0, W.back, nullptr) == nullptr)
		fault("no route back");
	rnh_attach(W.back);
	// Reports without limit: every path of the emission is reached.
	erpdutokenrate = 1 << 20;
	erpdubucketsize = 1 << 10;
}

// Every buffer back and no record held once the queues are drained.
struct buffers_back {
	u_int mbufs = mbstat.m_mbufs, clusters = mbstat.m_mclusts;
	~buffers_back()
	{
		clnp_drain();
		if (clnp_frag_bounds.held.frags != 0 || clnp_frag_bounds.held.bytes != 0)
			fault("reassembly holds something after a drain");
		if (mbstat.m_mbufs != mbufs || mbstat.m_mclusts != clusters)
			fault("a buffer was left behind");
	}
};

} // namespace isofuzz
