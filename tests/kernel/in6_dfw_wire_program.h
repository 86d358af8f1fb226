#pragma once
// The IPv6 input filter the wire test installs on em0, in format 2 (the
// 52-byte layout: next header at 44, ports at 45-48, the ICMPv6 type at
// 45): UDP to port 7777 is discarded, UDP to 7778 rejected with
// port unreachable, TCP to port 80 rejected with a reset, each logged;
// an echo request is accepted and logged; everything else is accepted.
// Shared by the self-test and the host test that checks its verdicts.

#include "sys/types.h"

namespace in6_dfw_wire {

constexpr uint8_t ACCEPT = 0, DISCARD = 1, REJECT = 2;
constexpr uint32_t LOG = 0x02 | 0x08;	// the log ring and the log line

inline constexpr uint32_t
test(uint32_t off, uint32_t to_next, uint32_t value)
{
	// An equality test of one layout byte that skips to_next words on
	// failure.
	return 1 | 0u << 3 | 0u << 5 | off << 6 | to_next << 12 | value << 24;
}
inline constexpr uint32_t end_term(uint32_t t) { return 8 | t << 10; }

struct term_spec {
	uint8_t action, code;
	uint32_t flags, word;	// the text word of its end
};
inline constexpr term_spec terms[] = {
	{DISCARD, 0, LOG, 3},
	{REJECT, 4, LOG, 7},
	{REJECT, 255, LOG, 11},
	{ACCEPT, 0, LOG, 14},
	{ACCEPT, 0, 0, 15},
};
inline constexpr uint32_t text[] = {
	test(44, 3, 17), test(47, 2, 0x1e), test(48, 1, 0x61), end_term(0),	// UDP 7777
	test(44, 3, 17), test(47, 2, 0x1e), test(48, 1, 0x62), end_term(1),	// UDP 7778
	test(44, 3, 6), test(47, 2, 0), test(48, 1, 80), end_term(2),		// TCP 80
	test(44, 2, 58), test(45, 1, 128), end_term(3),				// echo
	end_term(4),
};

} // namespace in6_dfw_wire
