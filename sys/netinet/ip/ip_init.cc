// IPv4 start-up: the route-table operations and built-in tables, the
// domain and its protocol switch, the protocol demultiplexing array, the
// receive queues with their threads and netisr, the Ethernet inputs and
// the sysctl nodes.

#include "netinet/icmp/icmp_var.h"
#include "netinet/igmp/igmp_var.h"
#include "netinet/in_ether.h"
#include "netinet/in_pending.h"
#include "netinet/in_tunnel.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netinet/pcb/in_pcb.h"
#include "netinet/in_rmx.h"
#include "net/net_report.h"
#include "netinet/in_rtable.h"
#include "netinet/in_rtb.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/ip/ip_pfetag.h"
#include "netinet/ip/ip_var.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netinet/raw/raw_ip_var.h"

#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_ipip.h"
#include "net/netisr.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_mnh.h"
#include "net/route/route.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/eventhandler.h"
#include "sys/interrupt.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/time.h"

namespace kernel {

uint8_t ip_protox[256];
const in_report_hooks *in_reports;
uint16_t ip_id;
itable32 *in_mtable;

SYSCTL_DECL(_net_inet);
SYSCTL_NODE(_net_inet, 0, ip, CTLFLAG_RW, nullptr, "IP");
SYSCTL_NODE(_net_inet, 1, icmp, CTLFLAG_RW, nullptr, "ICMP");
SYSCTL_NODE(_net_inet, 2, igmp, CTLFLAG_RW, nullptr, "IGMP");
SYSCTL_NODE(_net_inet, 6, tcp, CTLFLAG_RW, nullptr, "TCP");
SYSCTL_NODE(_net_inet, 17, udp, CTLFLAG_RW, nullptr, "UDP");
SYSCTL_NODE(_net_inet, 51, ipsec, CTLFLAG_RW, nullptr, "IPSEC");
SYSCTL_NODE(_net_inet, 255, raw, CTLFLAG_RW, nullptr, "RAW");
SYSCTL_STRUCT(_net_inet_ip, 15, stats, CTLFLAG_RW, &ipstat, ipstat,
    "IP statistics (struct ipstat, netinet/ip_var)");

// The built-in tables: "default" and the two private ones, each with the
// multicast and broadcast routes and a reject default.
#define IP_BUILTIN_RTB(idx, nm)                                               \
	{.index = idx, .af = AF_INET_RT, .keyoff = 0, .options = IN_RTB_BMCAST,  \
	    .defrt_nhtype = RNH_REJECT, .lrid = 0, .name = nm,                    \
	    .namelen = sizeof(nm), .lrname = "null", .lrnamelen = 4}
const rtb_request ip_rtb = IP_BUILTIN_RTB(0, "default");
const rtb_request vlx_pvt1_ip_rtb = IP_BUILTIN_RTB(1, "__velorin_private1__");
const rtb_request vlx_pvt2_ip_rtb = IP_BUILTIN_RTB(2, "__velorin_private2__");
#undef IP_BUILTIN_RTB

void
ip_rtable_init()
{
	rt_table_register(AF_INET_RT, rt_table_alloc, ip_rttable_op, nullptr, nullptr);
	// Multicast next hops made below the family (indirect and replayed
	// requests) replicate with the same output as IPv4's own.
	mnh_set_family_output(AF_INET_RT, ip_multirt_output);
	const rtb_request *builtin[] = {&ip_rtb, &vlx_pvt1_ip_rtb, &vlx_pvt2_ip_rtb};
	for (const rtb_request *rq : builtin) {
		rtb *t = nullptr;
		if (rt_table_request(1, rq, &t, nullptr) != 0)
			panic("%s() - table init failed for rtb %d", "ip_init", rq->index);
	}
}

namespace {

int
in_inithead(void **, int)
{
	return 1;
}

} // namespace

extern domain inetdomain;

// Raw rows: sockets of the protocol are raw IPv4 sockets.
#define IN_RAW_ROW(proto, flags, input, init)                                 \
	{SOCK_RAW, &inetdomain, proto, flags, input, nullptr, nullptr, rip_ctloutput, \
	    nullptr, init, nullptr, nullptr, nullptr, &rip_usrreqs}
#define IN_TUNNEL_ROW(proto, input, ctlinput)                                 \
	{SOCK_RAW, &inetdomain, proto, PR_ATOMIC | PR_ADDR, input, nullptr, ctlinput,    \
	    rip_ctloutput, nullptr, nullptr, nullptr, nullptr, nullptr, &rip_usrreqs}
#define IN_SPARE_ROW                                                          \
	{0, &inetdomain, PROTO_SPACER, 0, nullptr, nullptr, nullptr, nullptr, nullptr, \
	    nullptr, nullptr, nullptr, nullptr, &nousrreqs}

protosw inetsw[18] = {
	{0, &inetdomain, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, ip_init, nullptr,
	    ip_slowtimo, ip_drain, &nousrreqs},
	{SOCK_DGRAM, &inetdomain, 17, PR_ATOMIC | PR_ADDR, udp_input, nullptr, udp_ctlinput,
	    udp_ctloutput, nullptr, udp_init, nullptr, nullptr, nullptr, &udp_usrreqs},
	{SOCK_STREAM, &inetdomain, 6, PR_CONNREQUIRED | PR_WANTRCVD | PR_IMPLOPCL, tcp_input,
	    nullptr, tcp_ctlinput, tcp_ctloutput, nullptr, tcp_init, nullptr, tcp_slowtimo,
	    tcp_drain, &tcp_usrreqs},
	IN_RAW_ROW(255, PR_ATOMIC | PR_ADDR, rip_input_proto, nullptr),
	IN_RAW_ROW(1, PR_ATOMIC | PR_ADDR | PR_LASTHDR, icmp_input, nullptr),
	// IGMP: the host side here, then the raw sockets of protocol 2.
	IN_RAW_ROW(2, PR_ATOMIC | PR_ADDR | PR_LASTHDR, igmp_input, igmp_init),
	IN_RAW_ROW(46, PR_ATOMIC | PR_ADDR | PR_LASTHDR, rip_input_proto, nullptr),
	IN_RAW_ROW(50, PR_ATOMIC | PR_ADDR, ip_esp_input, nullptr),
	IN_TUNNEL_ROW(51, ip_ah_input, es_ipsec_ctlinput),
	// The tunnels: GRE, IPv4 and IPv6 in IPv4.
	IN_TUNNEL_ROW(47, gre_input, gre_ctlinput),
	IN_TUNNEL_ROW(4, ipip_input, ipip_ctlinput),
	IN_TUNNEL_ROW(41, ipip_input, ipip_ctlinput),
	IN_SPARE_ROW, IN_SPARE_ROW, IN_SPARE_ROW, IN_SPARE_ROW,
	IN_SPARE_ROW,
	IN_RAW_ROW(0, PR_ATOMIC | PR_ADDR, rip_input_proto, rip_init),
};
#undef IN_RAW_ROW
#undef IN_SPARE_ROW
#undef IN_TUNNEL_ROW

domain inetdomain = {AF_INET_RT, "internet", nullptr, nullptr, nullptr, inetsw, &inetsw[18],
    nullptr, in_inithead, 32, 16};
DOMAIN_SET(inet);

void
ip_protox_init()
{
	protosw *raw = pffindproto(AF_INET_RT, 255, SOCK_RAW);
	if (raw == nullptr)
		panic("%s(): could not find rawip protocol switch table", "ip_init");
	uint8_t rawrow = uint8_t(raw - inetsw);
	for (uint8_t &p : ip_protox)
		p = rawrow;
	for (protosw *pr = inetdomain.dom_protosw; pr < inetdomain.dom_protoswNPROTOSW; pr++)
		if (pr->pr_domain->dom_family == AF_INET_RT && pr->pr_protocol != 0 &&
		    pr->pr_protocol != 255 && pr->pr_protocol <= 255)
			ip_protox[pr->pr_protocol] = uint8_t(pr - inetsw);
}

// The port-randomisation tick stops before the disks are synced: a
// shutting-down kernel allocates no more ports worth randomising.
void
ip_fini(void *, int)
{
	(void)callout_stop(&ipport_tick_callout);
}

void
ip_init()
{
	ip_protox_init();
	timeval now;
	microuptime(&now);
	ip_id = uint16_t(uint32_t(now.tv_sec) ^ uint32_t(now.tv_usec));
	ip_queues_init();
	ip_reass_init();
	netisr_register(NETISR_IP, ipintr, &splnet_Q, NETISR_MPSAFE | NETISR_QUOTA);
	if (swi_add(&ipopt_ie, "ipopt", swi_ipopt, nullptr, 3, 0, &ipopt_ih) != 0)
		panic("Could not start options handling thread");
	if (swi_add(nullptr, "ipfwd", swi_ipfwd, nullptr, 1, 0, &ipfwd_ih) != 0)
		panic("Could not start forwarding thread");
	if (swi_add(&ipmismatch_ie, "ipmismatch", swi_ipmismatch, nullptr, 4, 0, &ipmismatch_ih) != 0)
		panic("Could not start mismatch handling thread");
	// The random-port switch and the sweep of idle clones re-arm
	// themselves from here on.
	ipport_tick_init();
	(void)EVENTHANDLER_REGISTER(shutdown_pre_sync, ip_fini, static_cast<void *>(nullptr),
	    10000);
	in_rmx_init();
	in_mtable = itable32_create(0, 0);
	if (in_mtable == nullptr)
		panic("Could not create in_mtable");
	ip_pfetag_hooks_init();
	in_tunnel_attach();
	// Ethernet units with the family hand their IPv4 and ARP frames up;
	// a failure is logged and leaves the media without IPv4.
	(void)in_ether_input_attach();
}

} // namespace kernel
