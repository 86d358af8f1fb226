#pragma once
// AH input (RFC 4302 section 3.4): the SA by SPI, the replay window
// checked before the ICV and moved only after it verified, the ICV
// compared in constant time; a tunnelled packet goes back through IP input
// with its checks, a transport packet to its protocol with the SA recorded
// on it.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct sockaddr;

// Consumes the IPv4 packet whose AH is at off (protocol switch row 51).
void ah4_input(mbuf *m, int off);

// The IPv6 header chain's step for the AH at *offp: the next header with
// the AH removed, or 257 or 258 with the packet gone.
int ah6_input(mbuf **mp, int *offp, int proto);

// An ICMPv6 notification (param an ip6ctlparam) quoting an AH packet:
// passed on to the IPv6 protocols with only the quoted source; a
// packet-too-big only when the quoted AH is whole and its SPI names an
// inbound AH SA.
void ah6_ctlinput(int cmd, sockaddr *sa, void *param);

// Installs both as the protocol rows of 51 (start-up).
void ah_input_attach(void *);

} // namespace kernel
