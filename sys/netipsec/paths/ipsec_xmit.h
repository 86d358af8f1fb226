#pragma once
// The glue between the IP layers and the ESP and AH transforms: the
// transforms' view of an SA, the header split they expect, the writable
// copy of shared buffers, the tunnel wrappers and the output of both
// families.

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

// The family byte of an SA's address blob; 0 for none.
uint8_t ipsec_blob_family(const uint8_t *blob, uint8_t len);

// The first buffer made to hold exactly the IP header (hlen bytes, at the
// end of a new buffer when more follows, so later prepends find room);
// null (the packet released) when no buffer could be had.
mbuf *ipsec_splithdr(mbuf *m, int hlen);
mbuf *ipsec4_splithdr(mbuf *m);
mbuf *ipsec6_splithdr(mbuf *m);

// Room for a copy of the inner header (hlen bytes) right after the first
// buffer: the second buffer's leading space, else a new buffer; null when
// none could be had.
uint8_t *ipsec_inner_header_room(mbuf *m, int hlen);

// The chain with every shared or read-only buffer replaced by a private
// copy; null (released) when memory ran out.
mbuf *ipsec_copypkt(mbuf *m);

// Wraps the packet, whose first buffer is exactly its IPv4 header, in an
// outer IPv4 header to the SA's tunnel endpoints: 0, or 22 or 55 with the
// packet released.
int ipsec4_encapsulate(mbuf *m, const ipsec_sadb_entry *sa);

// Wraps the packet, whose first buffer is exactly its IPv6 header, in an
// outer IPv6 header to the SA's tunnel endpoints: 0, or 22 or 55 with the
// packet released.
int ipsec6_encapsulate(mbuf *m, const ipsec_sadb_entry *sa);

// Protects the IPv4 packet *m with the SA: 0 with *m the protected
// packet, or an error with the packet released and *m cleared. IPv4
// output reaches it through its hook.
int ipsec4_protect(mbuf **m, rt *unused, void *sa);

// IPv6 output's transport and tunnel protection (the forms of
// netinet6/in6_pending.h's ipsec6_output_trans and ipsec6_output_tunnel,
// which reach them through their hooks).
int ipsec6_protect_trans(mbuf **m, void *sa, bool *tunnel);
int ipsec6_protect_tunnel(mbuf **m, rt *unused, void *sa);

// 1 when the packet at off (next header nxt) is a tunnelled IPv4 packet of
// the SA, else 0.
int ipsec4_tunnel_validate(mbuf *m, int off, uint32_t nxt, const ipsec_sadb_entry *sa);
// 1 when the packet at off (next header nxt) is a tunnelled IPv6 packet
// of the SA, else 0.
int ipsec6_tunnel_validate(mbuf *m, int off, uint32_t nxt, const ipsec_sadb_entry *sa);

// No socket caches a policy; what policies cache is the SA each request
// last used: the dead ones are let go (as the key engine itself does on a
// change of its databases and on every tick). Always 0.
int ipsec_invalpcbcacheall();

} // namespace kernel
