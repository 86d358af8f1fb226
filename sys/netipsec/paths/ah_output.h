#pragma once
// AH output (RFC 4302 section 3.3): the AH after the headers the packet
// keeps in front, its sequence number from the SA's counter and its ICV
// over the packet as the receiver will see it; and the AH's size for
// header-size estimates.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ipsec_sadb_entry;

// Bytes the AH of the SA takes for estimates: 28 when it cannot be told.
int ah_hdrsiz(const ipsec_sadb_entry *sa);
// The AH's length for output, or 0 when no computation module is installed
// or the SA's algorithm is unknown or unusable.
int ah_hdrlen(const ipsec_sadb_entry *sa);

// The first buffer holds exactly the IPv4 header. 0, or 22, 40 or 55
// (or the ICV's error) with the packet released.
int ah4_output(mbuf *m, ipsec_sadb_entry *sa);
// The AH goes in front of buffer md, rewriting *nexthdrp to 51. 0, or an
// error with the packet released.
int ah6_output(mbuf *m, uint8_t *nexthdrp, mbuf *md, ipsec_sadb_entry *sa);

} // namespace kernel
