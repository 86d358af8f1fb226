#pragma once
// ESP output: the ESP header and IV after the headers kept in clear, the
// payload padded and encrypted in place, and the ICV when the SA
// authenticates. One routine serves IPv4 and IPv6.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ipsec_sadb_entry;

// Bytes ESP adds at most, for header-size estimates.
int esp_hdrsiz(const ipsec_sadb_entry *sa);

// Protects the payload starting at buffer md, rewriting *nexthdrp to 50;
// af 2 or 28. 0, or 22, 40 or 55 with the packet released.
int esp_output(mbuf *m, uint8_t *nexthdrp, mbuf *md, ipsec_sadb_entry *sa, int af);
int esp4_output(mbuf *m, ipsec_sadb_entry *sa);
int esp6_output(mbuf *m, uint8_t *nexthdrp, mbuf *md, ipsec_sadb_entry *sa);

} // namespace kernel
