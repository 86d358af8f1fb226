#pragma once
// TCP/IP header compression for low-speed serial links (RFC 1144): a
// per-link state, a transmit side that turns an outgoing IPv4 TCP header
// into a few delta bytes and a receive side that rebuilds the full header.
// The wire format is the RFC's; received bytes are outside input, so every
// length is checked before it is used.

#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

inline constexpr int MAX_STATES = 16;	// connection slots each way
inline constexpr int MAX_HDR = 128;	// longest IP and TCP header saved

// Packet types.
inline constexpr u_int TYPE_IP = 0x40;
inline constexpr u_int TYPE_UNCOMPRESSED_TCP = 0x70;
inline constexpr u_int TYPE_COMPRESSED_TCP = 0x80;
inline constexpr u_int TYPE_ERROR = 0x00;

// The change mask of a compressed header.
inline constexpr uint8_t NEW_U = 0x01;
inline constexpr uint8_t NEW_W = 0x02;
inline constexpr uint8_t NEW_A = 0x04;
inline constexpr uint8_t NEW_S = 0x08;
inline constexpr uint8_t TCP_PUSH_BIT = 0x10;
inline constexpr uint8_t NEW_I = 0x20;
inline constexpr uint8_t NEW_C = 0x40;
inline constexpr uint8_t SPECIAL_I = NEW_S | NEW_W | NEW_U;		// echoed interactive traffic
inline constexpr uint8_t SPECIAL_D = NEW_S | NEW_A | NEW_W | NEW_U;	// unidirectional data
inline constexpr uint8_t SPECIALS_MASK = NEW_S | NEW_A | NEW_W | NEW_U;

// Flags of the state.
inline constexpr uint16_t SLF_TOSS = 0x01;	// drop compressed packets until an explicit id

inline constexpr uint8_t SL_NO_CID = 255;

// One connection's slot: the last header sent or received on it. The
// transmit slots form a ring in most-recently-used order.
struct cstate {
	cstate *cs_next;
	uint16_t cs_hlen;	// 0: nothing received on this slot yet
	uint8_t cs_id;
	uint8_t cs_filler;
	uint8_t cs_hdr[MAX_HDR];
};
static_assert(sizeof(cstate) == 136);
static_assert(offsetof(cstate, cs_hlen) == 4 && offsetof(cstate, cs_id) == 6);
static_assert(offsetof(cstate, cs_hdr) == 8);

struct slcompress {
	cstate *last_cs;	// the least recently used transmit slot; its next is the most recent
	uint8_t last_recv;
	uint8_t last_xmit;
	uint16_t flags;
	uint32_t sls_packets;
	uint32_t sls_compressed;
	uint32_t sls_searches;
	uint32_t sls_misses;
	uint32_t sls_uncompressedin;
	uint32_t sls_compressedin;
	uint32_t sls_errorin;
	uint32_t sls_tossed;
	cstate tstate[MAX_STATES];
	cstate rstate[MAX_STATES];
};
static_assert(sizeof(slcompress) == 4392);
static_assert(offsetof(slcompress, flags) == 6 && offsetof(slcompress, sls_packets) == 8);
static_assert(offsetof(slcompress, sls_tossed) == 36 && offsetof(slcompress, tstate) == 40);
static_assert(offsetof(slcompress, rstate) == 40 + 16 * 136);

// max_slot -1: clear everything and use slots 0-15; otherwise clear the
// slots only and use slots 0 .. max_slot (at most 15).
void sl_compress_init(slcompress *comp, int max_slot);

// ip is the packet's IPv4 header at the start of m's data. Returns the
// packet type; for TYPE_COMPRESSED_TCP m's data and length are moved to
// the compressed header, for TYPE_UNCOMPRESSED_TCP the protocol byte holds
// the connection id.
u_int sl_compress_tcp(mbuf *m, uint8_t *ip, slcompress *comp, int compress_cid);

// Rebuilds the header of a received packet of len bytes at *bufp in front
// of its data; headroom bytes before *bufp are the caller's to write into.
// Returns the new length and moves *bufp, or 0 when the packet is refused.
int sl_uncompress_tcp(uint8_t **bufp, int len, u_int type, slcompress *comp, int headroom);

// The rebuilt header alone: buflen bytes of the packet are at buf, total
// is the packet's whole length. Returns the compressed-header bytes used
// (0 for an uncompressed packet) and points *hdrp at the header kept in
// the slot, or -1 when refused.
int sl_uncompress_tcp_core(uint8_t *buf, int buflen, int total, u_int type, slcompress *comp,
    uint8_t **hdrp, u_int *hlenp);

} // namespace kernel
