#pragma once
// IPv4 over Ethernet logical interfaces: the family configuration, the
// link table ARP drives (rewrites, unicast, multicast, broadcast and ARP
// output) and the table of units that carry PPPoE.

#include "net/if_fambind.h"
#include "netinet/in_procs.h"

namespace kernel {

extern const in_link_procs in_ether_linkprocs;
extern const iff_procs in_ether_p2p_procs;

// Encapsulation of units that carry PPPoE.
constexpr uint8_t IN_ETHER_ENCAP_PPPOE = 62;
// The longest link header of the link: two tags.
constexpr uint32_t IN_ETHER_LINKHDR_BOUND = 22;

// Family add (1, the new family in *out), change (2), delete (3).
[[nodiscard]] int in_ether_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// The unnumbered options of a request: the donor's unit index (183) and
// the option byte (195) as a boolean.
void in_ether_unnum_address(const iff_config_req *rq, uint32_t *donor, uint8_t *opt);
// The family-information options of an unnumbered family: 76 bytes, or 0.
// With a cursor, its kind byte becomes 1 and the options are written.
struct in_ether_cursor {
	uint8_t *kind;
	uint8_t *pos;
};
int in_ether_iffinfo(int op, iff *f, in_ether_cursor *cur);

// The pieces of the link table.
int in_ether_output(rnh *nh, mbuf *m, int flags);
int in_ether_arpoutput(iff *f, mbuf *m, int len, const uint8_t *target);
int in_ether_moutput(iff *f, mbuf *m, rnh *nh);
int in_ether_setrewrite(iff *f, rnh *nh, const uint8_t *lladdr, ifd *d);
void in_ether_setlocal(rnh *nh, const uint8_t *lladdr);
uint16_t in_ether_arpoffset(iff *f, mbuf *m);
// The link header in front of an ARP message received on l: 14, 18 with
// one tag, 22 with two.
uint16_t in_ether_arp_hdrlen(const ifl *l);
int in_ether_driver_nh(int op, rnh *nh);
const uint8_t *in_ether_getenaddr(iff *f);
int in_ether_getrewrite(rnh *nh, int kind, void *out);
int in_ether_p2p_getrewrite(rnh *nh, int kind, void *out);
int in_ether_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// The unnumbered next-hop table of a family: 1 insert, 2 look up, 3 remove.
int iff_unnum_nh_table_op(int op, rnh *nh, iff *f);

// The Ethernet link header in front of an IPv4 (or ARP) packet: the
// destination, the device's address, the unit's tag (none or one; an IRB
// unit's bridge tags, up to two) and the type; out has room for
// IN_ETHER_LINKHDR_BOUND bytes. Returns its length.
int in_ether_header(iff *f, const uint8_t *dst, uint16_t type, uint8_t *out);

// Joins IPv4 (0x0800) and ARP (0x0806) to the Ethernet demultiplexer, for
// units with an IPv4 family: 0, or the registration's error (then neither
// is registered). A second call keeps the first registration.
[[nodiscard]] int in_ether_input_attach();

} // namespace kernel
