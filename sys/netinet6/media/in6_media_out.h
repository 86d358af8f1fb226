#pragma once
// How the IPv6 WAN bindings send: the medium's test of whether the unit
// can send, then the forwarding check of a forwarded packet, the output
// features, and the packet behind the link header, cut into fragments
// that each carry the header when it is longer than the family MTU.

#include "sys/types.h"

namespace kernel {

struct iff;
struct mbuf;
struct rnh;

// What a medium's down test looks at. A busy transmitter counts an
// output drop and gives ENOBUFS; a down device (state bits 0x0b), or the
// family's hard-down mark or the unit's down bits where counted, give
// ENETDOWN.
struct in6_down_form {
	bool harddown;
	bool unit;
	bool busy_first;
};
extern const in6_down_form in6_down_vc;		// ATM and frame relay
extern const in6_down_form in6_down_p2p;	// PPP, Cisco HDLC, PPPoE
extern const in6_down_form in6_down_bundle;	// link-services bundles

// 0 when f's unit can send; otherwise m is freed and the error given.
int in6_media_down(iff *f, mbuf *m, const in6_down_form &form);

// The steps in front of a send: for a packet forwarded to nh (flags bit
// 0) the forwarding check, then the output features. True when the
// packet goes on; false when it was taken, with *error what the output
// returns.
[[nodiscard]] bool in6_media_out_ready(iff *f, rnh *nh, mbuf *m, int flags, int *error);

// The send after the down test: flags bit 0 (with a next hop) runs the
// forwarding check. reserve bytes stay free in front of the header of a
// whole packet. 0 with the packets and bytes sent, or the error; m is
// taken on every path.
struct in6_media_sent {
	uint32_t packets;
	uint32_t bytes;
};
int in6_media_send(iff *f, rnh *nh, mbuf *m, int flags, const uint8_t *hdr, int hdrlen,
    int reserve, in6_media_sent *sent, int lenoff = -1);

} // namespace kernel
