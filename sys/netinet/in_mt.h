#pragma once
// IPv4 on multicast-tunnel units: the tunnel family (netinet/in_tunnel.h)
// with the procedures of its own table, mt_iffprocs. The family has no
// addresses: routes and groups reach it.

#include "netinet/in_tunnel.h"
#include "netinet/media/in_media.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct mbuf;
struct rnh;
struct rt;
struct rtb;

extern const iff_procs mt_iffprocs;

// The family's one next hop: IPv4 only, not on a receive-only unit (46
// for either), byte argument 0 (else 22), type 2, sending through
// inmt_output; other types none.
int inmt_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw, const void *tag,
    rnh **out);
// Output of the family's next hop and of its multicast packets: a down
// unit sends nothing (64), a forwarded packet to the group itself is
// dropped and counted, longer packets are cut with the outer and GRE
// headers in front of every fragment.
inline constexpr auto inmt_output = in_tunnel_nhoutput;
// The family's multicast packets: as inmt_output, the outer header
// without don't-fragment; a receive-only unit takes them back as its own
// input.
int inmt_moutput(iff *f, mbuf *m, rnh *group);
inline constexpr auto inmt_nhfree = in_media_nhfree;
// A packet the unit took out of the tunnel: without the family's flag
// 0x10 only packets to a group go on (unicast 65, counted).
inline constexpr auto inmt_input = in_tunnel_input;
// The routes the routing daemon makes for the tunnel's arriving packets
// (the rtrequest slot): no extra argument and flag 8 (else 22), next-hop
// type 8 and route type 9 (12 too on a replica, else 49), an interface
// index naming the IPv4 family of a multicast-tunnel unit (22); each
// leads to the unit's decapsulation next hop. op 1 add (17 when
// present), 2 add or find, 3 delete (49 when absent); others 45.
int inmt_rtrequest(rtb *t, int op, uint16_t plen, const uint8_t *key, uint8_t type,
    uint32_t ifindex, uint8_t nhtype, uint8_t flags, const uint8_t *extra, rt **out);
// Path 0: the outer and GRE headers; path 2 on the family's own next hop:
// the two cookie indexes, then those headers; a receive-only unit and
// other paths none.
int inmt_getrewrite(rnh *nh, int path, void *out);

} // namespace kernel
