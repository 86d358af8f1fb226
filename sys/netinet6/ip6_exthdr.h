#pragma once
// The IPv6 header walk and its helpers: local delivery through the
// upper-layer inputs (netinet6/ip6_var.h's convention), the option
// worker's processing, the hop-by-hop options, and the destination
// options and routing headers.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct rnh;

// True for the next headers every part treats as extension headers.
bool ip6_is_exthdr(int nxt);
// The length of the extension header whose first two bytes are at h.
int ip6_exthdr_len(int nxt, const uint8_t *h);

// Walks the headers from nxt at *offp: mode 1 stops at the first
// upper-layer header, mode 0 goes to the end. prevtype 41 stands for the
// IPv6 header. Returns the headers processed, or -1 when the packet is
// gone or kept (*mp then null). A protocol that took the packet leaves
// *mp null too. A routing header may change *nhp; the walk then holds one
// reference on the new next hop, which the caller gives back.
int process_ipv6_headers(rnh **nhp, mbuf **mp, int nxt, int *offp, int mode, int prevtype,
    int prevoff);
// Skips the extension headers from *offp: how many, or -1 when the chain
// ends inside them. On leaving *proto is the upper-layer type; lastoff
// and lasttype (optional) the last extension header's offset and type.
int adjust_pkt_for_hdrs(mbuf *m, int *offp, int *lastoff, int *proto, int *lasttype);
// 0 when off + len bytes are contiguous in the first buffer (pulling a
// looped-back chain up), else -1 with the packet released and counted.
int ip6_exthdr_check(mbuf **mp, int off, int len);

// Hop-by-hop header at *offp: 0 with the offset past it, or -1 (the
// packet released or answered).
int ip6_hopopts_input(uint32_t *plenp, uint32_t *rtalertp, mbuf **mp, int *offp);
int ip6_process_hopopts(mbuf *m, const uint8_t *opthead, int hbhlen, uint32_t *rtalertp,
    uint32_t *plenp);
// An option the layer does not know, at erroff from the IPv6 header: its
// length, or -1 when the packet was dropped or answered.
int ip6_unknown_opt(const uint8_t *optp, mbuf *m, int erroff);

// Option worker's per-packet routine and local delivery.
void ip6_dooptions(rnh *nh, mbuf *m, int flags);
int ip6_input(rnh *nh, mbuf *m, int flags);
// Loops a packet the router sent to itself back into the receive
// queues: 0, or 55 when the queue was full (the packet released).
int ip6_local_input(mbuf *m, rnh *nh);
// Sockets per protocol that asked for router-alert packets.
extern uint16_t ip6_recv_hopopts[256];

// The check a link output runs on a packet it is to forward: 1 when the
// packet may leave (still the caller's, its hop limit lowered when flag
// is 1), 0 when it is gone (dropped or answered). replacement, when
// given, is the destination an error quotes.
int ip6_forward_check(rnh *nh, mbuf *m, int flag, const uint8_t *replacement);

// Cuts the packet into fragments for a link of that MTU, each led by the
// lhlen bytes of lh: 0 with the fragments linked through their packet
// links in *chain, or an error (nothing built). The packet stays the
// caller's; its last unfragmentable header now names the fragment header.
int ip6_fragment(mbuf *m, uint32_t mtu, int lhlen, const uint8_t *lh, mbuf **chain);

// Destination options and routing header inputs.
int dest6_input(mbuf **mp, int *offp, int proto);
int route6_input(mbuf **mp, int *offp, int proto);

// The offset of the header after the one of protocol proto at off (and
// its next header), reading by copy; -1 where the chain cannot be
// followed. ip6_lasthdr follows it to the end.
int ip6_nexthdr(mbuf *m, int off, int proto, int *nxtp);
int ip6_lasthdr(mbuf *m, int off, int proto, int *nxtp);

// The next-header byte of the header before the one at off (off 40: the
// IPv6 header's own), or null; the headers lie in the first buffer.
uint8_t *ip6_get_prevhdr(mbuf *m, int off);

// The packet's auxiliary-data tag (48 bytes, zeroed when made): its data,
// made when absent (null without memory), found, or deleted.
void *ip6_addaux(mbuf *m);
void *ip6_findaux(mbuf *m);
void ip6_delaux(mbuf *m);

} // namespace kernel
