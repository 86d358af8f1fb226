#pragma once
// The helpers every IPv6 link output calls before it sends: the family's
// output filters and the services hand-off, the local-traffic marking,
// and the sending of a fragment chain; the buffers the origination path
// builds its extension headers in.

#include "netinet/ip/ip_output.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct inpcb;
struct ip6_pktopts;
struct mbuf;
struct rnh;
struct rt;
struct rtb;

// Flags of ip6_output.
enum : uint32_t {
	IPV6_UNSPECSRC = 0x01,		// the source may be the unspecified address
	IPV6_DONTROUTE = 0x10,		// directly connected routes only
};

// Sends a packet this router originates: its first buffer holds the
// 40-byte header with payload length, addresses, next header and (for
// unicast) hop limit set. The options, table, cached route and PCB may
// each be null. The packet is always taken. 0 or an error number; 1
// when the loopback family's output filter took or dropped it.
[[nodiscard]] int ip6_output(mbuf *m, ip6_pktopts *opt, rtb *table, rt *route, uint32_t flags,
    inpcb *pcb);

// The smallest link MTU IPv6 sends over, and the largest payload length
// the header's own field holds.
constexpr uint32_t IPV6_MMTU = 1280;
constexpr uint32_t IPV6_MAXPACKET = 65535;

// The extension headers ip6_output builds, each in a buffer of its own
// until they are chained behind the IPv6 header.
struct ip6_exthdrs {
	mbuf *ip6e_ip6;
	mbuf *ip6e_hbh;
	mbuf *ip6e_dest1;
	mbuf *ip6e_rthdr;
	mbuf *ip6e_dest2;
};
// Adds the jumbo payload option carrying plen (the payload length with
// the option's eight bytes) to the hop-by-hop header, creating the header
// when there is none: 0, 55 without a buffer, 40 when the header is at
// its largest.
[[nodiscard]] int ip6_insert_jumboopt(ip6_exthdrs *x, uint32_t plen);
// Appends to fragment m the unfragmentable extension headers of m0 (its
// first hlen bytes past the IPv6 header) and 8 zeroed bytes for the
// fragment header, *frghdrp pointing at them: 0, or 55 without a buffer.
[[nodiscard]] int ip6_insertfraghdr(mbuf *m0, mbuf *m, int hlen, uint8_t **frghdrp);
// The length of the extension headers the PCB's sticky options add to
// each packet (0 without options); TCP sizes its segments by it.
int ip6_optlen(const inpcb *pcb);

// 0 to go on with normal output; 1 when a filter took or dropped the
// packet or a services interface took it (*handed is then 1 and the
// result the services output's).
[[nodiscard]] int ip6_output_features(iff *f, mbuf *m, uint8_t flags, uint8_t *handed);

// With the local-traffic feature on, a packet without the transit tag
// leaves with the configured DSCP (its ECN bits kept).
void set_local_traffic_ip6_dscp_bits(mbuf *m, uint8_t *ip6);

// IPv4's ip_flush under its IPv6 name.
[[nodiscard]] inline int
ip6_flush(mbuf *chain, int trim, ip_flush_send_t send, void *arg)
{
	return ip_flush(chain, trim, send, arg);
}

// A buffer holding a copy of the len bytes of hdr (a cluster when they
// do not fit a small buffer): 0, or 55 above 2048 bytes or without a
// buffer.
[[nodiscard]] int ip6_copyexthdr(mbuf **out, const uint8_t *hdr, int len);
// Moves the IPv6 header into a buffer of its own (with the packet
// header) when the first buffer holds more: 0, or 55 with the packet
// released.
[[nodiscard]] int ip6_splithdr(mbuf *m, mbuf **out);

} // namespace kernel
