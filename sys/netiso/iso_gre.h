#pragma once
// ISO over GRE units (protocol type 0x00FE): the family configuration,
// its one family next hop, output behind the tunnel's outer and GRE
// headers and the input of decapsulated PDUs.

#include "netiso/iso_var.h"

namespace kernel {

struct iff_config_req;

extern const iso_link_procs iso_gre_linkprocs;

int iso_gre_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// The family MTU of a unit without a configured one: the unit's less the
// outer and GRE headers; the unit's "no MTU" stays.
uint32_t iso_gre_config_mtu(ifl *l);
int isogre_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
void isogre_nhfree(rnh *nh);
int isogre_rnhoutput(rnh *nh, mbuf *m, int flags);
// The family next hop's rewrite for the engines: the tunnel's, with GRE
// protocol type 0x00FE.
int isogre_getrewrite(rnh *nh, int kind, void *out);
int iso_gre_output(ifl *l, mbuf *m, const iso_link_address *dst);
int iso_gre_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// A decapsulated PDU, its receiving unit set: 0 when queued.
int iso_gre_input(mbuf *m);

} // namespace kernel
