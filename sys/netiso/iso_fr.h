#pragma once
// ISO over point-to-point frame-relay units (RFC 2427: the Q.922 address,
// UI control 03 and the PDU, whose first byte is its NLPID): the family
// configuration, its one family next hop, output behind the unit's DLCI
// header (segmented above the family MTU), and the sender's link address
// of a received frame for the ISO queue.

#include "netiso/iso_var.h"

namespace kernel {

struct iff_config_req;

extern const iso_link_procs iso_fr_linkprocs;
// Logical-tunnel units carrying frame-relay framing: the same, with the
// tunnel's prefix in front of the DLCI header and the lt module's
// interface change.
extern const iso_link_procs iso_lt_fr_linkprocs;

// The family of a point-to-point unit (39 on a multipoint one); the MTU
// the device's less the DLCI header, a given one that does not fit 7.
[[nodiscard]] int iso_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
[[nodiscard]] int iso_lt_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// Op non-zero 22; a type other than unicast, a gateway or a multipoint
// unit 45; else the family next hop.
[[nodiscard]] int isoframe_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out);
void isoframe_nhfree(rnh *nh);
// The family next hop's output: down checks, forwarding, iso_fr_output.
[[nodiscard]] int iso_frame_rnhoutput(rnh *nh, mbuf *m, int flags);
[[nodiscard]] int iso_fr_output(ifl *l, mbuf *m, const iso_link_address *dst);
// 50 when the lt module gives no header for the unit.
[[nodiscard]] int iso_lt_fr_output(ifl *l, mbuf *m, const iso_link_address *dst);
int iso_fr_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// The link header of the unit's PDUs: its length, the bytes in hdr (room
// for 10).
int iso_fr_header(const ifl *l, uint8_t *hdr);
// The sender of a received frame (its Q.922 address with the congestion,
// discard-eligibility and command bits cleared, then 03) and the bytes to
// strip; -1 for a frame too short for its address or control field. Units
// of encapsulation 70 take iso_fr_ether_sdl's.
int iso_fr_sdl(iff *f, mbuf *m, iso_link_address *out);
// As iso_fr_sdl with FE FE between the address and the 03.
int iso_fr_ether_sdl(iff *f, mbuf *m, iso_link_address *out);

} // namespace kernel
