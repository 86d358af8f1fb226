#pragma once
// IPv4 options: the settings of the option processor, the option record
// of the socket interfaces and the walk over an option list that every
// reader of options shares.

#include "sys/types.h"

namespace kernel {

// net.inet.ip.process_options, .sourceroute, .accept_sourceroute.
extern int ip_doopts, ip_dosourceroute, ip_acceptsourceroute;

// Option kinds.
enum : uint8_t {
	IPOPT_EOL = 0, IPOPT_NOP = 1, IPOPT_RR = 7, IPOPT_TS = 68, IPOPT_LSRR = 131,
	IPOPT_SSRR = 137, IPOPT_RA = 148,
};
// Timestamp flags (low nibble of the option's byte 3).
enum : uint8_t { IPOPT_TS_TSONLY = 0, IPOPT_TS_TSANDADDR = 1, IPOPT_TS_PRESPEC = 3 };
constexpr int IP_MAXOPTLEN = 40;

// Socket options' stored options live in mbufs of this type.
constexpr uint16_t MT_SOOPTS = 10;

// Head of an option record {length, source-route offset, bytes}; both
// words in host order, as the record crosses the socket interface.
struct ip_optrec {
	uint16_t ior_len;	// option bytes that follow
	uint16_t ior_srpos;	// offset of the route's final address, 0 none
};
static_assert(sizeof(ip_optrec) == 4);

// One step of a walk over n option bytes at off: the option's length, 0
// at the end of the list, -1 when the option is malformed (no length
// byte, a length below 2 or beyond the bytes left).
inline int
ip_opt_len(const uint8_t *opts, int off, int n)
{
	if (off >= n || opts[off] == IPOPT_EOL)
		return 0;
	if (opts[off] == IPOPT_NOP)
		return 1;
	if (n - off < 2 || opts[off + 1] < 2 || opts[off + 1] > n - off)
		return -1;
	return opts[off + 1];
}

} // namespace kernel
