#pragma once
// Where the IPv6 layer answers a packet with an ICMPv6 error. The ICMPv6
// part installs its sender; until then, and whenever it is absent, the
// packet is counted by type and released, as a system without ICMPv6
// would.

#include "sys/types.h"

namespace kernel {

struct mbuf;

// ICMPv6 error types the layer sends.
enum : int {
	ICMP6_DST_UNREACH = 1,
	ICMP6_PACKET_TOO_BIG = 2,
	ICMP6_TIME_EXCEEDED = 3,
	ICMP6_PARAM_PROB = 4,
};
enum : int {
	ICMP6_DST_UNREACH_NOROUTE = 0,
	ICMP6_DST_UNREACH_ADMIN = 1,
	ICMP6_DST_UNREACH_BEYONDSCOPE = 2,
	ICMP6_DST_UNREACH_ADDR = 3,
	ICMP6_DST_UNREACH_NOPORT = 4,
	ICMP6_TIME_EXCEED_TRANSIT = 0,
	ICMP6_TIME_EXCEED_REASSEMBLY = 1,
	ICMP6_PARAMPROB_HEADER = 0,
	ICMP6_PARAMPROB_NEXTHEADER = 1,
	ICMP6_PARAMPROB_OPTION = 2,
};

using icmp6_error_fn = void (*)(mbuf *m, int type, int code, int param);
extern icmp6_error_fn icmp6_error_hook;

// Errors asked for while no sender is installed, by type (0: others).
extern uint32_t icmp6_errors_unsent[5];
// The last error asked for (type, code, param), for the counters' readers.
struct icmp6_error_note {
	int type, code, param;
};
extern icmp6_error_note icmp6_last_error;

// Answers the packet (taken) with the error.
void icmp6_error(mbuf *m, int type, int code, int param);

// Redirects: the copy of a forwarded packet (taken), the interface route
// it left by and the outgoing family. Without a sender the copy is
// counted and released.
struct rt;
struct iff;
using icmp6_redirect_fn = void (*)(mbuf *copy, rt *ifroute, iff *out);
extern icmp6_redirect_fn icmp6_redirect_hook;
extern uint32_t icmp6_redirects_unsent;
void icmp6_redirect_output(mbuf *copy, rt *ifroute, iff *out);

} // namespace kernel
