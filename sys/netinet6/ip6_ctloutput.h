#pragma once
// Socket options of level IPPROTO_IPV6 (41): the PCB's IPv6 flags, hop
// limits, interface, table and flow word, the sticky packet options and
// the multicast options; and the checksum option of raw sockets.

#include "netinet/pcb/in_pcb.h"
#include "sys/types.h"

namespace kernel {

struct inpcb;
struct socket;
struct sockopt;

// IPv6 flags in the PCB's inp_flags beyond those the PCB's own header
// names (multicast loop 0x400, the incoming-interface restriction 0x8000,
// IPv6 only, hop-by-hop options, automatic flow label and path MTU), and
// the option that sets each.
enum : uint32_t {
	IN6P_PKTINFO = 0x20000,		// 36, 19
	IN6P_HOPLIMIT = 0x40000,	// 37, 20
	IN6P_DSTOPTS = 0x100000,	// 40, 23
	IN6P_RTHDR = 0x200000,		// 38, 24
	IN6P_RTHDRDSTOPTS = 0x400000,	// 41, 23
	IN6P_TCLASS = 0x800000,		// 57
	IN6P_RFC2292 = 0x2000000,	// the socket uses the older option numbers
	IN6P_RTBLIDX = 0x8000000,	// 68
	IN6P_NEXTHDR = 0x80000000,	// 72
};
// The receive flags only an IPv6 packet's headers answer: cleared while an
// IPv4 datagram's control messages are built for an IPv6 socket.
constexpr uint32_t IN6P_IPV6_ONLY_RECV =
    uint32_t(IN6P_HOPOPTS) | IN6P_DSTOPTS | IN6P_RTHDR | IN6P_TCLASS | uint32_t(IN6P_AUTOFLOWLABEL);

[[nodiscard]] int ip6_ctloutput(socket *so, sockopt *sopt);
// Option 26 of raw sockets.
[[nodiscard]] int ip6_raw_ctloutput(socket *so, sockopt *sopt);
// Options 9 to 13.
[[nodiscard]] int ip6_setmoptions(sockopt *sopt, inpcb *pcb, void **moptions);
// Leaves every group of the socket and releases its multicast options.
void ip6_freemoptions(void *moptions);
// Joins (option 12) or leaves (13) a group: the 20-byte request of the
// group and a logical-interface index (0: the logical router's default
// multicast family). 0, or 13, 22, 6, 49, 48, 2, 55 or in6_addgroup's
// error.
[[nodiscard]] int ip6_group_request(sockopt *sopt, inpcb *pcb, void **moptions);

struct mbuf;

// Appends to *control the messages the PCB asked for about the received
// packet m (raw, UDP and ICMPv6 delivery); a message that cannot be had
// is left out.
void ip6_savecontrol(inpcb *pcb, mbuf *m, mbuf **control);
// Queues a path-MTU notification for the destination (a 28-byte IPv6
// socket address) on the socket and wakes its readers.
void ip6_notify_pmtu(inpcb *pcb, const uint8_t *dst, const uint32_t *mtu);

} // namespace kernel
