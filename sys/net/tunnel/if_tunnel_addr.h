#pragma once
// The encapsulation address of a tunnel unit request: a link-level
// address {total length, family 18, ..., type 131 at 8, name length at 9,
// address length 20 at 10, selector length at 11}, then the name, the
// 20-byte outer IPv4 header and the selector (for GRE the GRE header
// first, then two u16 route-table indexes: source selection, tunnel).

#include "sys/types.h"

namespace kernel {

constexpr uint8_t TUNNEL_LL_FAMILY = 18, TUNNEL_LL_TYPE = 131, TUNNEL_LL_ADDR = 20;
constexpr uint32_t TUNNEL_LL_HEAD = 12, TUNNEL_LL_MIN = 32;
constexpr uint8_t GRE_C = 0x80, GRE_R = 0x40, GRE_K = 0x20, GRE_S = 0x10, GRE_SSR = 0x08,
		  GRE_RECUR = 0x07;
constexpr uint32_t GRE_HDR_MAX = 12;

struct tunnel_encap {
	uint8_t ip[20];			// the outer header template
	uint8_t gre[GRE_HDR_MAX];	// GRE header template
	uint8_t gre_len;		// 0 for IP-IP
	uint8_t gre_flags;		// C, K and S kept
	uint8_t key_present;
	uint32_t key;			// host order
	uint32_t seq;			// host order
	uint16_t src_table, tunnel_table;
	uint8_t decap_bits;		// PIM: the decapsulation key's length
};

// GRE header length of a flags byte: 4, plus 4 for each of C, K and S.
constexpr uint32_t
gre_hdr_len(uint8_t flags)
{
	return 4 + ((flags & GRE_C) ? 4 : 0) + ((flags & GRE_K) ? 4 : 0) + ((flags & GRE_S) ? 4 : 0);
}

// Checks and completes the address for outer protocol proto (47 GRE, 4
// IP-IP; only GRE has a GRE header in its selector). on_pic: a
// tunnel-services device (DF forced, C and S refused with 42). Returns 0
// or 22 or 42. A zero TTL becomes defttl.
[[nodiscard]] int tunnel_encap_parse(const uint8_t *ll, uint32_t held, uint8_t proto, bool on_pic,
    uint8_t defttl, tunnel_encap *out);

// A multicast tunnel's address: as GRE's, but its far end is a group
// (224-239, or 0 while not given) and its GRE header keeps only the
// checksum, sequence and recursion bits. Returns 0 or 22 or 42.
[[nodiscard]] int mt_encap_parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl,
    tunnel_encap *out);

// PIM encapsulation: the 8-byte Register header (RFC 7761 4.9.3) behind
// the outer header, and the longest decapsulation key.
constexpr uint8_t PIM_REGISTER_LEN = 8;
constexpr uint32_t PIM_KEY_BITS_MAX = 104;
// The Register header for outer protocol 103 (type 1 of version 2; byte4
// its border and null-register bits) or 2 (the older form carried in
// IGMP), its checksum over the header alone.
void pim_register_header(uint8_t proto, uint8_t byte4, uint8_t *h);
// Checks and completes the address of a PIM encapsulation unit: the
// selector (at most 8 bytes, the Register header image) followed by the
// u16 index of the tunnel's table; the word at byte 4 the decapsulation
// key's length in bits (at most 104, raised to 80, or 88 for protocol 2).
// The outer protocol is 103 or 2 (0 becomes 103). Returns 0 or 22.
[[nodiscard]] int pim_encap_parse(const uint8_t *ll, uint32_t held, bool on_pic, uint8_t defttl,
    tunnel_encap *out);

} // namespace kernel
