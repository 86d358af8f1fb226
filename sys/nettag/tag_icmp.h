#pragma once
// The MPLS extension of ICMP errors (RFC 4950 in the RFC 4884 structure):
// a 4-byte extension header, a 4-byte object header (class 1, C-type 1)
// and the received label stack entries, top first, at most 11.

#include "sys/in_cksum.h"
#include "sys/types.h"

namespace kernel {

constexpr int TAG_ICMP_EXT_ENTRIES = 11;
constexpr int TAG_ICMP_EXT_MAX = 8 + 4 * TAG_ICMP_EXT_ENTRIES;

// Writes the extension for count entries (at most 11 are taken) into out
// (TAG_ICMP_EXT_MAX bytes), checksummed when asked: its length.
int tag_icmp_ext_build(const uint8_t *entries, int count, uint8_t *out, bool checksum);

// IPv4 header sums over hlen contiguous bytes.
inline bool
tag_ipv4_sum_ok(const uint8_t *ip, int hlen)
{
	in_cksum_state st = {};
	in_cksum_add(&st, ip, hlen);
	return in_cksum_finish(&st) == 0;
}

inline void
tag_ipv4_set_sum(uint8_t *ip, int hlen)
{
	ip[10] = ip[11] = 0;
	in_cksum_state st = {};
	in_cksum_add(&st, ip, hlen);
	uint16_t sum = in_cksum_finish(&st);
	__builtin_memcpy(ip + 10, &sum, 2);
}

} // namespace kernel
