// IPv6 start-up: the route-table operations and built-in tables, the
// demultiplexing array, the receive queues with their threads and
// netisr 3, and the per-unit multicast record table.

#include "netinet6/in6_pending.h"
#include "netinet6/in6_rtb.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"

#include "net/tunnel/if_tunnel_ip.h"
#include "net/route/route_families.h"
#include "net/netisr.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "netinet/ip/ip_var.h"
#include "sys/domain.h"
#include "sys/interrupt.h"
#include "sys/itable.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/systm.h"

namespace kernel {

itable32 *in6_mtable;

// The start-up tables are multicast tables, as IPv4's are: without
// ff00::/8 to the multicast discard, a datagram of ours to a group no
// socket here joined meets the reject default and never leaves.
#define IP6_BUILTIN_RTB(idx, nm)                                              \
	{.index = idx, .af = AF_INET6_RT, .keyoff = 0, .options = IN6_RTB_MCAST, \
	    .defrt_nhtype = RNH_REJECT, .lrid = 0, .name = nm,                    \
	    .namelen = sizeof(nm), .lrname = "null", .lrnamelen = 4}
const rtb_request ip6_rtb = IP6_BUILTIN_RTB(0, "default");
const rtb_request vlx_pvt1_ip6_rtb = IP6_BUILTIN_RTB(1, "__velorin_private1__");
#undef IP6_BUILTIN_RTB

// Runs with IPv4's tables at the interface stage of start-up, so that
// both families' tables stand before any domain starts.
void
ip6_rtable_init()
{
	rt_table_register(AF_INET6_RT, rt_table_alloc, ip6_rttable_op, nullptr, nullptr);
	mnh_set_family_output(AF_INET6_RT, ip6_multirt_output);
	const rtb_request *builtin[] = {&ip6_rtb, &vlx_pvt1_ip6_rtb};
	for (const rtb_request *rq : builtin) {
		rtb *t = nullptr;
		if (rt_table_request(1, rq, &t, nullptr) != 0)
			panic("%s - table init failed for rtb %d", "ip6_init", rq->index);
	}
}

void
ip6_protox_init()
{
	protosw *raw = pffindproto(AF_INET6, IPPROTO6_RAW, SOCK_RAW);
	if (raw == nullptr)
		panic("%s() - could not find rawip6 protocol switch table", "ip6_init");
	uint8_t rawrow = uint8_t(raw - inet6sw);
	for (uint8_t &p : ip6_protox)
		p = rawrow;
	for (protosw *pr = inet6domain.dom_protosw; pr < inet6domain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_domain->dom_family == AF_INET6 && pr->pr_protocol != 0 &&
		    pr->pr_protocol < 255)
			ip6_protox[pr->pr_protocol] = uint8_t(pr - inet6sw);
}

void
ip6_init()
{
	ip6_protox_init();
	// Packets the IPv4 tunnel units decapsulate come in here.
	if_tunnel_ip6_input = ip6_recv_input;
	ip6_queues_init();
	netisr_register(NETISR_IPV6, ip6intr, &ip6intr_Q, NETISR_MPSAFE | NETISR_QUOTA);
	if (swi_add(&ipopt_ie, "ip6opt", swi_ip6opt, nullptr, 3, 0, &ip6opt_ih) != 0)
		panic("Could not start options handling thread");
	if (swi_add(&ipmismatch_ie, "ip6mismatch", swi_ip6mismatch, nullptr, 4, 0,
	    &ip6mismatch_ih) != 0)
		panic("Could not start mismatch handling thread");
	frag6_init();
	in6_mtable = itable32_create(0, 0);
	if (in6_mtable == nullptr)
		panic("Could not create in6_mtable");
}

} // namespace kernel
