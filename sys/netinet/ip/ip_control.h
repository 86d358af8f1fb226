#pragma once
// What Internet sockets share of the IPv4 layer: the control messages of
// received and sent datagrams, the forwarding-engine tag that travels
// between sockets and packets, the option records of sockets and the
// socket options of level IPPROTO_IP. All of it runs under Giant.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct inpcb;
struct socket;
struct sockopt;
struct rtb;
struct rt;
struct ip_moptions;

// Control data for a datagram delivered to a raw or UDP socket, as the
// socket's receive flags ask; *control is the new buffer or null.
void ip_savecontrol(inpcb *pcb, mbuf **control, const uint8_t *header, mbuf *m);
// Appends the packet's received forwarding-engine tag as a message and
// takes the tag off the packet.
void parse_mtag_to_cmsg(mbuf **control, mbuf *m);

// The level-0 messages of a send. Every output may be null; an output is
// written only by its message. 0, or 1, 22, 40, 49.
[[nodiscard]] int ip_parsecontrol(mbuf *control, uint16_t *tindex, uint32_t *out_ifl,
    uint32_t *rcvidx, int skip_src_check, int *src_given, uint32_t *src, int *nh_given,
    uint32_t *nh_addr, mbuf **opts, const uint8_t **labels, inpcb *pcb, uint8_t *ttl);
// A type-119 message becomes the packet's tag: 0, 22 or 40.
[[nodiscard]] int parse_cmsg_to_mtag(mbuf *control, mbuf *m, const uint8_t *labels,
    int so_options);

// Option records {u16 length, u16 source-route offset, bytes}.
[[nodiscard]] int ip_checkoptions(const uint8_t *record, const uint8_t *bytes);
[[nodiscard]] int ip_checkopts(const uint8_t *record);
mbuf *ip_saveoptions(const uint8_t *record, const uint8_t *bytes, mbuf *m, int wait,
    int invert);

// The table check of the table and interface choices of a socket, by
// option or per send: no table, or the default table of the socket's
// logical router, is open to all; any other takes PRIV_NETINET_SETRTBL.
// A null socket has no privilege.
[[nodiscard]] int ip_rtbl_permitted(const socket *so, const rtb *t);
// The arrival interface a sent packet may claim, for either family: the
// output's interface check and local delivery trust it, so it is as much
// a forgery as a chosen source and takes PRIV_NETINET_SETSRC (else 1).
[[nodiscard]] int ip_rcvif_permitted(const socket *so);
// The route-table and bound-interface socket options of family af: 0
// leaves the choice as it is; any other table must exist (22) and pass
// the table check; a bound interface must exist (22) and its table pass
// it, since binding sends through that table as surely.
[[nodiscard]] int ip_rtbl_option_check(socket *so, int af, uint16_t index);
[[nodiscard]] int ip_bound_ifl_check(socket *so, int af, uint32_t index);

// Socket options of level IPPROTO_IP.
[[nodiscard]] int ip_ctloutput(socket *so, sockopt *sopt);
// The multicast options (9, 12, 13, 101, 102, 103) and the release of a
// socket's memberships at detach.
[[nodiscard]] int ip_setmoptions(sockopt *sopt, inpcb *pcb, ip_moptions **list);
void ip_freemoptions(ip_moptions *list);

// Router-alert handlers by protocol: (&m, header length) -> nonzero to
// deliver here; a handler may take the packet (leaving *m null).
using ip_ra_handler_t = int (*)(mbuf **m, int hlen);
extern ip_ra_handler_t ip_recv_ra_pkt[256];

} // namespace kernel
