#pragma once
// SNA over Ethernet: frames of type 0x80D5 received on LLC2 units (units
// created with the LLC2 flag, which also marks them as taking SNA) wait on
// the SNA queue for the SNA socket domain, their link header in place.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct mbuf;

constexpr uint32_t IFL_LLC2 = 0x01000000;

bool is_llc2_ifl(const ifl *l);
// The Ethernet demultiplexer's input for type 0x80D5; consumes m, 0.
int sna_recv_input(ifl *l, mbuf *m, int hdrlen);
// Takes type 0x80D5 from the Ethernet demultiplexer; once.
void llc2_init();

} // namespace kernel
