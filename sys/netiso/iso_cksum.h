#pragma once
// The ISO 8473 header checksum (Fletcher's, modulo 255), shared by CLNP
// and ES-IS. Two zero bytes in the field mean the checksum is not used.

#include "sys/types.h"

namespace kernel {

struct mbuf;

// 0 when the first len bytes of the chain carry a valid checksum, else the
// second sum modulo 255 in the low byte and the first in the next.
int iso_check_csum(const mbuf *m, int len);
// Computes the checksum of the first len bytes and writes it at off and
// off + 1 (which may lie in two buffers).
void iso_gen_csum(mbuf *m, int off, int len);

} // namespace kernel
