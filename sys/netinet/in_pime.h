#pragma once
// IPv4 on PIM encapsulation units: the tunnel family (netinet/in_tunnel.h)
// with the procedures of its own table, pime_iffprocs.

#include "netinet/in_tunnel.h"
#include "netinet/media/in_media.h"
#include "sys/types.h"

namespace kernel {

struct ifa;
struct ifa_req;
struct ifl;
struct iff;
struct mbuf;
struct rnh;

extern const iff_procs pime_iffprocs;

// The unit's MTU: with a family, mtu is that family's and the unit
// takes it plus its 28 bytes of headers; without, mtu is the unit's own.
// Raised to the floor of 96, limited by the path MTU; when it moves the
// families follow and are reported. 0 does nothing. 8 when it moved.
uint32_t pime_set_mtu(ifl *l, iff *f, uint32_t mtu);
// The family's one next hop: IPv4 only (46), byte argument 0 (else 22),
// type 2, sending through pime_nhoutput; other types none.
int pime_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw, const void *tag,
    rnh **out);
// Register output of the family's next hops and of its multicast
// packets: a down unit sends nothing (50), a forwarded packet to the
// rendezvous point itself is dropped and counted, longer packets are cut
// with both headers in front of every fragment.
inline constexpr auto pime_nhoutput = in_tunnel_nhoutput;
inline constexpr auto pime_moutput = in_tunnel_moutput;
// The point-to-point address request of the tunnel family.
inline constexpr auto pime_ifarequest = in_tunnel_ifarequest;
inline constexpr auto pime_nhfree = in_media_nhfree;
// Path 0: the 28-byte template; path 2 on the family's next hop (type
// 2): the two cookie indexes, then the template; otherwise none.
int pime_getrewrite(rnh *nh, int path, void *out);

} // namespace kernel
