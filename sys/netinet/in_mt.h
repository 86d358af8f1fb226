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
inline constexpr auto inmt_moutput = in_tunnel_moutput;
inline constexpr auto inmt_nhfree = in_media_nhfree;
// Path 0: the outer and GRE headers; path 2 on the family's own next hop:
// the two cookie indexes, then those headers; a receive-only unit and
// other paths none.
int inmt_getrewrite(rnh *nh, int path, void *out);

} // namespace kernel
