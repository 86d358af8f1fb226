#pragma once
// The PPP daemon's sends: control packets written to a raw interface
// socket of protocol 4 leave framed on their PPP unit. And the MRU a
// unit offers from its device MTU.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct socket;

// A packet of the daemon, marked with its unit's index: u16 protocol
// (host order), 2 unused bytes, code, identifier, u16 length, then the
// data. 0 when sent on (the frame built by uppp_cp_send); 55 for a null
// packet, 40 for one shorter than its 8-byte head, 22 when the index
// names no PPP unit. The packet is always consumed.
[[nodiscard]] int uppp_proto_output(mbuf *m);
// The raw interface socket's sender of protocol 4.
int uppp_rawif_output(mbuf *m, socket *so);
// Makes the raw interface sockets of protocol 4 send through it, and the
// unit configuration hand its PPP option TLVs to this layer.
void uppp_proto_init();

// The MRU of a unit of encapsulation encaps on a device of MTU mtu; fr_addr
// is the Q.922 address length (2, 3 or 4) of PPP over frame relay. 0 for
// PPPoE units, whose session carries it.
uint32_t uppp_get_mru(uint8_t encaps, uint32_t mtu, uint32_t fr_addr);

} // namespace kernel
