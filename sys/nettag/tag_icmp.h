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

struct mbuf;
struct rt;

// Where an error carrying the extension goes (icmp_error asks): a plain
// route back in the table of the label route's outgoing unit, or the label
// route itself, and the unit to send from; each left null and 0 when none.
void tag_icmp_route(int mode, const uint8_t *dst, uint32_t iflidx, const uint8_t *ext,
    uint16_t extlen, uint32_t *ifl, rt **ip_route, rt **label_route);
// The finished error pushed under the extension's stack, each entry down
// to the bottom taking the error's TTL, and sent into the label route's
// next hop as locally made; takes the packet.
int tag_icmp_send(mbuf *m, rt *label_route, const uint8_t *ext, uint16_t extlen);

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
