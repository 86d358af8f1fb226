#pragma once
// Raw IPv6 sockets: whole upper-layer protocols for the routing daemons.
// Their blocks share raw IPv4's list and its lock "rip"
// (netinet/raw/raw_ip_var.h) and are told apart by inp_vflag. Lock
// order: "rip", then a block's mutex, then a socket buffer.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pr_usrreqs;
struct sockaddr;
struct socket;
struct sockopt;

// Exported whole as net.inet6.ip6.rip6stats.
struct rip6stat {
	uint64_t rip6s_ipackets;	// handed to input
	uint64_t rip6s_isum;		// checksum checked for a socket
	uint64_t rip6s_badsum;		// failed a socket's checksum check
	uint64_t rip6s_nosock;		// no socket matched
	uint64_t rip6s_nosockmcast;	// of those, multicast
	uint64_t rip6s_fullsock;	// receive buffer full
	uint64_t rip6s_opackets;	// sent by sockets other than ICMPv6 ones
};
static_assert(sizeof(rip6stat) == 56);
extern struct rip6stat rip6stat;

extern pr_usrreqs rip6_usrreqs;

// The ICMPv6 type filter of a raw block: bit (type % 32) of word
// (type / 32) passes the type.
struct icmp6_filter {
	uint32_t icmp6_filt[8];
};
static_assert(sizeof(icmp6_filter) == 32);
inline bool
icmp6_filter_passes(const icmp6_filter *f, int type)
{
	return f == nullptr || (f->icmp6_filt[type >> 5] >> (type & 31) & 1) != 0;
}
// The ICMPv6 socket option of level 58 that holds it.
constexpr int ICMP6_FILTER = 18;

// The header walk's input: IP6_INPUT_TAKEN, or IP6_INPUT_DROPPED when the
// last matching socket's IPsec check refused the packet.
int rip6_input(mbuf **mp, int *offp, int proto);
// ICMPv6 messages to raw ICMPv6 sockets, by their filters: takes the
// packet; IP6_INPUT_TAKEN.
int icmp6_rip6_input(mbuf **mp, int off);
// Takes the packet and the control data on every path.
[[nodiscard]] int rip6_output(mbuf *m, socket *so, const uint8_t *dst_sin6, mbuf *control);
[[nodiscard]] int rip6_ctloutput(socket *so, sockopt *sopt);
[[nodiscard]] int icmp6_ctloutput(socket *so, sockopt *sopt);

} // namespace kernel
