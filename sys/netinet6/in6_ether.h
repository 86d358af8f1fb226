#pragma once
// IPv6 over Ethernet logical interfaces: the family configuration and the
// IPv6 link table the neighbour cache drives.

#include "net/if_fambind.h"
#include "netinet6/nd6.h"

namespace kernel {

extern const in6_link_procs in6_ether_linkprocs;
// The longest link header of the link: two tags.
constexpr uint32_t IN6_ETHER_LINKHDR_BOUND = 22;

// Family add (1, the new family in *out), change (2), delete (3).
[[nodiscard]] int in6_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);

int in6_ether_output(rnh *nh, mbuf *m, int flags);
int in6_ether_moutput(iff *f, mbuf *m, rnh *nh);
int in6_ether_ndoutput(ifl *l, mbuf *m, int rwlen, const uint8_t *rw, const uint8_t *dst);
int in6_ether_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *d);
void in6_ether_setlocal(rnh *nh, const uint8_t *lladdr, ifd *d);
int in6_ether_getrewrite(rnh *nh, int kind, void *out);
int in6_ether_ifchange(iff *f, uint32_t mask, uint32_t mask2);
int in6_ether_driver_nh(int op, rnh *nh);
int in6_ether_is_mcast(const uint8_t *lladdr);

// RFC 2464: 33:33 and the group's last four bytes.
void in6_ether_mcast_mac(const uint8_t *dst, uint8_t mac[6]);
// The link address an interface identifier was made from (bytes 8 to
// 10 and 13 to 15, the universal bit set).
void in6_ether_iid_mac(const uint8_t *dst, uint8_t mac[6]);

// Joins IPv6 (0x86DD) to the Ethernet demultiplexer, for units with an
// IPv6 family: 0, or the registration's error. A second call keeps the
// first registration.
[[nodiscard]] int in6_ether_input_attach();

} // namespace kernel
