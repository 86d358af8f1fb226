// The IPv6 domain: its protocol switch, the demultiplexing array the
// header walk dispatches through, and the net.inet6 settings.

#include "netinet6/icmp6.h"
#include "netinet6/in6_pending.h"
#include "netinet6/ip6_var.h"
#include "netinet6/ip6_view.h"
#include "netinet6/ip6_ctloutput.h"
#include "netinet6/udp6_var.h"
#include "netinet6/raw_ip6.h"
#include "netinet6/tcp6_var.h"

#include "netinet/tcp/tcp_var.h"
#include "sys/domain.h"
#include "sys/protosw.h"
#include "sys/socket.h"
#include "sys/sysctl.h"

namespace kernel {

// Defines the tables and settings that plug IPv6 into the socket layer and the receive path.
// inet6domain points at inet6sw, whose rows give each protocol its socket requests, options,
// control input and start-up and timer routines. ip6_protoinput holds the matching packet inputs
// under the same row numbers, so the two arrays must change together. The integers are defaults
// that the sysctl leaves expose to be changed at run time.
struct ip6stat ip6stat;
// One entry for each value of the 8-bit next-header field. It starts as zeros, and zero names row
// 0, whose entry in ip6_protoinput is null.
uint8_t ip6_protox[256];

// Forwarding is on from the start, and no leaf below exposes it.
int ip6_forwarding = 1;
int ip6_sendredirects = 1;
int ip6_defhlim = 64;
int ip6_maxfragpackets;
int ip6_accept_rtadv = 0;
int ip6_keepfaith = 0;
int ip6_log_interval = 5;
int ip6_hdrnestlimit = 50;
int ip6_dad_count = 3;
int ip6_auto_flowlabel = 1;
int ip6_defmcasthlim = 1;
int ip6_gif_hlim = 0;
int ip6_use_deprecated = 1;
int ip6_rr_prune = 5;
int ip6_v6only = 0;
int ip6_unsolicited_na = 1;
int ip6_rthdr0_allowed = 0;
int icmp6_rediraccept = 1;
int icmp6_redirtimeout = 600;
int nd6_prune = 1;
int nd6_delay = 5;
int nd6_umaxtries = 3;
int nd6_mmaxtries = 3;
int nd6_useloopback = 1;
int icmp6_nodeinfo = 3;
int nd6_maxnudhint = 0;
int nd6_debug = 0;

namespace {

int
in6_inithead(void **, int)
{
	// One is the success value of this domain hook. No tree is built and the head pointer is left
	// untouched.
	return 1;
}

char ip6_prusk_version[] = "Quilmar";

} // namespace

SYSCTL_DECL(_net_inet6);
// The nodes are numbered by IP protocol: 41 is IPv6, 58 ICMPv6, 17 UDP and 51 AH.
SYSCTL_NODE(_net_inet6, 41, ip6, CTLFLAG_RW, nullptr, "IP6");
SYSCTL_NODE(_net_inet6, 58, icmp6, CTLFLAG_RW, nullptr, "ICMP6");
SYSCTL_NODE(_net_inet6, 17, udp6, CTLFLAG_RW, nullptr, "UDP6");
SYSCTL_NODE(_net_inet6, 51, ipsec6, CTLFLAG_RW, nullptr, "IPSEC6");

// The second argument is the leaf's number under its node. Programs can ask for a setting by
// number, so an existing one must not be renumbered or reused.
SYSCTL_INT(_net_inet6_ip6, 2, redirect, CTLFLAG_RW, &ip6_sendredirects, 0, "");
SYSCTL_INT(_net_inet6_ip6, 3, hlim, CTLFLAG_RW, &ip6_defhlim, 0, "");
// The whole counter structure is read as one block, so its layout is visible to whoever reads this
// leaf.
SYSCTL_STRUCT(_net_inet6_ip6, 6, stats, CTLFLAG_RD, &ip6stat, ip6stat, "");
SYSCTL_INT(_net_inet6_ip6, 9, maxfragpackets, CTLFLAG_RW, &ip6_maxfragpackets, 0, "");
SYSCTL_INT(_net_inet6_ip6, 12, accept_rtadv, CTLFLAG_RW, &ip6_accept_rtadv, 0, "");
SYSCTL_INT(_net_inet6_ip6, 13, keepfaith, CTLFLAG_RW, &ip6_keepfaith, 0, "");
SYSCTL_INT(_net_inet6_ip6, 14, log_interval, CTLFLAG_RW, &ip6_log_interval, 0, "");
SYSCTL_INT(_net_inet6_ip6, 15, hdrnestlimit, CTLFLAG_RW, &ip6_hdrnestlimit, 0, "");
SYSCTL_INT(_net_inet6_ip6, 16, dad_count, CTLFLAG_RW, &ip6_dad_count, 0, "");
SYSCTL_INT(_net_inet6_ip6, 17, auto_flowlabel, CTLFLAG_RW, &ip6_auto_flowlabel, 0, "");
SYSCTL_INT(_net_inet6_ip6, 18, defmcasthlim, CTLFLAG_RW, &ip6_defmcasthlim, 0, "");
SYSCTL_INT(_net_inet6_ip6, 19, gifhlim, CTLFLAG_RW, &ip6_gif_hlim, 0, "");
SYSCTL_STRING(_net_inet6_ip6, 20, prusk_version, CTLFLAG_RD, ip6_prusk_version, 0, "");
SYSCTL_INT(_net_inet6_ip6, 21, use_deprecated, CTLFLAG_RW, &ip6_use_deprecated, 0, "");
SYSCTL_INT(_net_inet6_ip6, 22, rr_prune, CTLFLAG_RW, &ip6_rr_prune, 0, "");
SYSCTL_INT(_net_inet6_ip6, 24, v6only, CTLFLAG_RW, &ip6_v6only, 0, "");
SYSCTL_INT(_net_inet6_ip6, 51, unsolicited_na, CTLFLAG_RW, &ip6_unsolicited_na, 0, "");
SYSCTL_INT(_net_inet6_ip6, 52, rthdr0_allowed, CTLFLAG_RW, &ip6_rthdr0_allowed, 0, "");
// The neighbour discovery settings share this node with those of ICMPv6 itself.
SYSCTL_INT(_net_inet6_icmp6, 2, rediraccept, CTLFLAG_RW, &icmp6_rediraccept, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 3, redirtimeout, CTLFLAG_RW, &icmp6_redirtimeout, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 6, nd6_prune, CTLFLAG_RW, &nd6_prune, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 8, nd6_delay, CTLFLAG_RW, &nd6_delay, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 9, nd6_umaxtries, CTLFLAG_RW, &nd6_umaxtries, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 10, nd6_mmaxtries, CTLFLAG_RW, &nd6_mmaxtries, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 11, nd6_useloopback, CTLFLAG_RW, &nd6_useloopback, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 13, nodeinfo, CTLFLAG_RW, &icmp6_nodeinfo, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 15, nd6_maxnudhint, CTLFLAG_RW, &nd6_maxnudhint, 0, "");
SYSCTL_INT(_net_inet6_icmp6, 18, nd6_debug, CTLFLAG_RW, &nd6_debug, 0, "");

// Rows whose sockets are not built yet take no user requests.
#define IN6_ROW(type, proto, flags, output, ctloutput, init, slow, drain)      \
	{type, &inet6domain, proto, flags, nullptr, output, nullptr, ctloutput, nullptr, \
	    init, nullptr, slow, drain, &nousrreqs}

// Raw rows: the raw sockets' requests and options (sends go through the
// requests, so the output slot stays empty).
#define RAW6_ROW(proto, flags, output, init, drain)                             \
	{SOCK_RAW, &inet6domain, proto, flags, nullptr, output, nullptr, rip6_ctloutput, \
	    nullptr, init, nullptr, nullptr, drain, &rip6_usrreqs}

// The position of a row is its identity: row 1 is UDP, row 2 TCP and row 4 ICMPv6, and
// ip6_protoinput is laid out the same way. Row 0 is IPv6 itself and carries the layer's start-up
// and the fragment timer and drain. TCP lacks PR_ATOMIC because it is a byte stream, while the
// datagram and raw rows keep message boundaries. The last row, raw with protocol 0, serves raw
// sockets whose protocol has no row of its own.
protosw inet6sw[12] = {
	IN6_ROW(0, IPPROTO6_IPV6, 0, nullptr, nullptr, ip6_init, frag6_slowtimo, frag6_drain),
	{SOCK_DGRAM, &inet6domain, IPPROTO6_UDP, PR_ATOMIC | PR_ADDR, nullptr, nullptr,
	    udp6_ctlinput, ip6_ctloutput, nullptr, nullptr, nullptr, nullptr, nullptr,
	    &udp6_usrreqs},
	{SOCK_STREAM, &inet6domain, IPPROTO6_TCP, PR_CONNREQUIRED | PR_WANTRCVD, nullptr,
	    nullptr, tcp6_ctlinput, tcp6_ctloutput, nullptr, nullptr, nullptr, nullptr, tcp_drain,
	    &tcp6_usrreqs},
	RAW6_ROW(IPPROTO6_RAW, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr),
	RAW6_ROW(IPPROTO6_ICMPV6, PR_ATOMIC | PR_ADDR | PR_LASTHDR, nullptr, icmp6_init,
	    nullptr),
	RAW6_ROW(46, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr),
	IN6_ROW(SOCK_RAW, IPPROTO6_DSTOPTS, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr,
	    nullptr, nullptr),
	IN6_ROW(SOCK_RAW, IPPROTO6_ROUTING, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr,
	    nullptr, nullptr),
	IN6_ROW(SOCK_RAW, IPPROTO6_FRAGMENT, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr,
	    nullptr, nullptr),
	IN6_ROW(SOCK_RAW, IPPROTO6_AH, PR_ATOMIC | PR_ADDR, nullptr, rip6_ctloutput, nullptr,
	    nullptr, nullptr),
	IN6_ROW(SOCK_RAW, IPPROTO6_ESP, PR_ATOMIC | PR_ADDR, nullptr, rip6_ctloutput, nullptr,
	    nullptr, nullptr),
	RAW6_ROW(0, PR_ATOMIC | PR_ADDR, nullptr, nullptr, nullptr),
};
#undef IN6_ROW
#undef RAW6_ROW

// Indexed like inet6sw: entry 8 is frag6_input because row 8 is the fragment header. Rows 3, 5 and
// 11 have no handler of their own and deliver to raw sockets. A new row needs an entry at the same
// place here, and both sizes raised.
const ip6_proto_input_t ip6_protoinput[12] = {
	nullptr, udp6_input, tcp6_input, rip6_input, icmp6_input, rip6_input,
	dest6_input, route6_input, frag6_input, ip6_ah_input, ip6_esp_input, rip6_input,
};

// The second switch pointer is one past the last row, so its 12 must follow the array size. In the
// key layout, 64 is the bit offset of the address in sockaddr_in6 (byte 8) and 28 the size of that
// structure.
domain inet6domain = {AF_INET6, "internet6", nullptr, nullptr, nullptr, inet6sw,
    &inet6sw[12], nullptr, in6_inithead, 64, 28};
DOMAIN_SET(inet6);

} // namespace kernel
