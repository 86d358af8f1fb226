#pragma once
// ISO over PPP (RFC 1661, protocol 0x0023) and Cisco HDLC units: the
// family configuration, its one family next hop, output behind the
// unit's header (segmented above the family MTU) and the receive hook
// the PPP and HDLC inputs hand ISO packets to.

#include "netiso/iso_var.h"

namespace kernel {

struct iff_config_req;

extern const iso_link_procs iso_sppp_linkprocs;

// The link headers of ISO PDUs by the PPP unit's negotiated address and
// control field and protocol field compression, and on Cisco HDLC.
extern const uint8_t ppp_iso_header[4];
extern const uint8_t ppp_iso_header_with_acfc[2];
extern const uint8_t ppp_iso_header_with_pfc[3];
extern const uint8_t ppp_iso_header_with_acfc_pfc[1];
extern const uint8_t cisco_iso_header[5];

// The header of the unit's device (PPP by its marks, else Cisco HDLC):
// its bytes in *hdr, its length.
int iso_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr);

int iso_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
int iso_sppp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
void iso_sppp_nhfree(rnh *nh);
int iso_sppp_rnhoutput(rnh *nh, mbuf *m, int flags);
int iso_sppp_output(ifl *l, mbuf *m, const iso_link_address *dst);
int iso_sppp_getrewrite(rnh *nh, int kind, void *out);
int iso_sppp_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// A PDU after its PPP or HDLC header (and PPP pad bytes).
void iso_sppp_input(mbuf *m);

} // namespace kernel
