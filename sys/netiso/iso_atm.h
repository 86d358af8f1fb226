#pragma once
// ISO over point-to-point ATM units (RFC 2684 LLC FE FE 03 and the PDU;
// PPP over ATM, RFC 2364, behind protocol 0x0023): the family
// configuration, output behind the unit's VC header (never segmented:
// the ATM layer carries PDUs up to the family MTU whole), and the
// sender's link address of a received frame. The family offers no next
// hops of its own.

#include "netiso/iso_var.h"

namespace kernel {

struct iff_config_req;

extern const iso_link_procs iso_atm_linkprocs;

// The family of a point-to-point ATM unit (19 on a multipoint one or a
// unit the ATM layer does not know); an MTU that does not fit with the
// header 7 (logged).
[[nodiscard]] int iso_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter);
// Units of encapsulations 3, 4 and 26 carry no ISO: the PDU is dropped
// (0).
[[nodiscard]] int iso_atm_output(ifl *l, mbuf *m, const iso_link_address *dst);
int iso_atm_ifchange(iff *f, uint32_t mask, uint32_t mask2);
// The unit's link header of ISO PDUs: its length, the bytes in hdr (room
// for 14); -1 for a unit the ATM layer does not know.
int iso_atm_header(const ifl *l, uint8_t *hdr);
// The sender: the unit's VC header and FE FE 03; strip 3 (the LLC
// header), 0 on PPP units.
int iso_atm_sdl(iff *f, mbuf *m, iso_link_address *out);

} // namespace kernel
