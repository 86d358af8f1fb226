#pragma once
// TNP, the datagram protocol of the router's internal Ethernet: addresses,
// the two header forms, protocol numbers and the statistics. All
// multi-byte wire fields are big-endian.

#include "net/ether/ethernet.h"
#include "sys/endian.h"
#include "sys/types.h"

namespace kernel {

// Ports are kept in network order in socket addresses and control blocks;
// both machines are little-endian.
inline constexpr uint16_t tnp_htons(uint16_t v) { return __builtin_bswap16(v); }
inline constexpr uint16_t tnp_ntohs(uint16_t v) { return __builtin_bswap16(v); }

// ETHERTYPE_TNP (0x8850) comes from the Ethernet definitions.

// Board identities (low bits of an address).
enum : uint32_t {
	TNP_ADDR_MASTER = 1,	// the master routing engine (server address)
	TNP_ADDR_RE0 = 4,
	TNP_ADDR_RE1 = 5,
	TNP_ADDR_BACKUP = 6,	// the backup routing engine's alias
	TNP_ADDR_BCAST_V1 = 255,
	TNP_ADDR_BCAST = 0xffffffffu,
};
inline constexpr uint32_t tnp_addr_chassis(uint32_t a) { return (a >> 24) & 0x3f; }
inline constexpr uint32_t tnp_addr_board(uint32_t a) { return a & 0x3f; }

enum : uint8_t {
	TNP_PROTO_HELLO = 1,
	TNP_PROTO_CONTROL = 2,
	TNP_PROTO_RDP = 3,
	TNP_PROTO_UDP = 4,
	TNP_PROTO_TTP = 5,
};

// Version 1 header, 8 bytes.
struct tnp_hdr_v1 {
	uint8_t vers_proto;	// version << 4 | protocol
	uint8_t frag;
	uint16_t len;		// payload bytes
	uint16_t seq;
	uint8_t dst;
	uint8_t src;
};
static_assert(sizeof(tnp_hdr_v1) == 8);
static_assert(offsetof(tnp_hdr_v1, len) == 2);
static_assert(offsetof(tnp_hdr_v1, seq) == 4);
static_assert(offsetof(tnp_hdr_v1, dst) == 6);
static_assert(offsetof(tnp_hdr_v1, src) == 7);

// Versions 2 and 3, 16 bytes.
struct tnp_hdr_v2 {
	uint8_t vers_proto;
	uint8_t frag;
	uint16_t len;
	uint16_t seq;
	uint16_t reserved;
	uint32_t dst;
	uint32_t src;
};
static_assert(sizeof(tnp_hdr_v2) == 16);
static_assert(offsetof(tnp_hdr_v2, dst) == 8);
static_assert(offsetof(tnp_hdr_v2, src) == 12);

inline constexpr uint8_t TNP_FRAG_MORE = 0x80;
inline constexpr uint8_t TNP_FRAG_INDEX = 0x7f;

inline constexpr int tnp_hdr_version(uint8_t b0) { return b0 >> 4; }
inline constexpr int tnp_hdr_proto(uint8_t b0) { return b0 & 0xf; }
// Bits 4-5 of byte 0 decide the form: 2 or 3 there means the long form.
inline constexpr int
tnp_hdrlen_of(uint8_t b0)
{
	int v = (b0 >> 4) & 3;
	return (v == 2 || v == 3) ? 16 : 8;
}
inline constexpr int tnp_hdrlen_for_version(int v) { return (v == 2 || v == 3) ? 16 : 8; }
inline constexpr bool tnp_version_is_long(int v) { return v == 2 || v == 3; }

// A parsed view of either header form, in host order.
struct tnp_hdr_info {
	int version;
	int proto;
	int hdrlen;
	uint8_t frag;
	uint16_t len;
	uint16_t seq;
	uint32_t dst;
	uint32_t src;
};
// Reads a header of either form from `p` (at least tnp_hdrlen_of(p[0])
// bytes). Version-1 broadcast 255 reads as 0xffffffff.
tnp_hdr_info tnp_hdr_parse(const uint8_t *p);
// Stores the fields that change per fragment.
void tnp_hdr_set_frag(uint8_t *p, uint8_t frag, uint16_t len);

// Statistics: input block, then output block, 19 counters each.
enum : int {
	TNPS_UNICAST = 0,
	TNPS_BCAST = 1,
	TNPS_FRAGS = 3,
	TNPS_RDP_SHORT = 4,
	TNPS_FRAG_DROPS = 5,
	TNPS_REASS_FLUSH = 6,
	TNPS_DUP_ADDR = 7,
	TNPS_PROTO0 = 8,	// 8 + protocol, protocols above 6 under 0
	TNPS_VERS0 = 15,	// 15 + version
	TNPS_NCOUNTERS = 19,
};
struct tnpstat_t {
	uint64_t in[TNPS_NCOUNTERS];
	uint64_t out[TNPS_NCOUNTERS];
};
static_assert(sizeof(tnpstat_t) == 2 * 19 * 8);

// Control (echo) protocol.
enum : uint16_t { TNP_ECHO_REQUEST = 1, TNP_ECHO_REPLY = 2 };

} // namespace kernel
