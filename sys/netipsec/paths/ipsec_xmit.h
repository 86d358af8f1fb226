#pragma once
// The glue between the IP layers and the ESP and AH transforms: the
// transforms' view of an SA, the header split they expect, the writable
// copy of shared buffers, the IPv4 tunnel wrapper and IPv4 output.

#include "netipsec/xform.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ipsec_sadb_entry;
struct rt;

// The transforms' view of an SA's protocol and blobs.
xform_sa ipsec_sa_xform(const ipsec_sadb_entry *sa);

// Bytes ESP or AH adds for this SA, the outer header of a tunnel
// included; 0 for another protocol.
int ipsec_hdrsiz(const ipsec_sadb_entry *sa);

// The first buffer made to hold exactly the IPv4 header; null (the packet
// released) when no buffer could be had.
mbuf *ipsec4_splithdr(mbuf *m);

// The chain with every shared or read-only buffer replaced by a private
// copy; null (released) when memory ran out.
mbuf *ipsec_copypkt(mbuf *m);

// Wraps the packet, whose first buffer is exactly its IPv4 header, in an
// outer IPv4 header to the SA's tunnel endpoints: 0, or 22 or 55 with the
// packet released.
int ipsec4_encapsulate(mbuf *m, const ipsec_sadb_entry *sa);

// Protects the IPv4 packet *m with the SA: 0 with *m the protected
// packet, or an error with the packet released and *m cleared. IPv4
// output reaches it through its hook.
int ipsec4_protect(mbuf **m, rt *unused, void *sa);

// 1 when the packet at off (next header nxt) is a tunnelled IPv4 packet of
// the SA, else 0.
int ipsec4_tunnel_validate(mbuf *m, int off, uint32_t nxt, const ipsec_sadb_entry *sa);

// 1 when the packet at off (next header nxt) is a tunnelled IPv6 packet
// of the SA, else 0.
int ipsec6_tunnel_validate(mbuf *m, int off, uint32_t nxt, const ipsec_sadb_entry *sa);

// Nothing to invalidate: no socket caches policies.
int ipsec_invalpcbcacheall();

} // namespace kernel
