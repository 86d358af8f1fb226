#pragma once
// ISO over FDDI logical interfaces: the family configuration, LLC framing
// (SAPs 0xFE, UI) behind the FDDI MAC header, the sender of a received
// frame and the interface change. FDDI units take no SNPA next hops
// from the routing daemon.

#include "netiso/iso_var.h"

namespace kernel {

struct iff_config_req;

extern const iso_link_procs iso_fddi_linkprocs;

// The link header of ISO frames: MAC header and LLC.
constexpr int ISO_FDDI_HDR_LEN = 16;

// Operations 1 add, 2 change, 3 delete, others 45; 22 for an MTU of 1 to
// 63; 6 (ENXIO) without an FDDI medium.
int iso_fddi_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter);
// Frames the PDU to the link address (none: the ES-IS group of the other
// kind of system) and sends it, never segmented: 39 for a link address
// that is not a 6-byte one, 55 without room for the header.
int iso_fddi_output(ifl *l, mbuf *m, const iso_link_address *dst);
// The sender of a received frame (its link header still in front) and the
// 16 bytes to strip; -1 for a frame shorter than the header.
int iso_fddi_sdl(iff *f, mbuf *m, iso_link_address *out);
// Mask bit 0x4: a device MTU that fell lowers the family's.
int iso_fddi_ifchange(iff *f, uint32_t mask, uint32_t mask2);

} // namespace kernel
