#pragma once
// The routing socket's questions about the forwarding-engine peers: one
// peer's information block (type 24) and one of its statistics blocks
// (type 25), both plain messages answered with the same type.

#include <cstddef>

#include "rtsmsg/rtsock_msg.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct pfestats_context;
struct rtcb;

constexpr uint8_t RTS_PFEI_TYPE = 24, RTS_PFES_TYPE = 25;
constexpr uint8_t RTS_PFEI_VERSION = 89, RTS_PFES_VERSION = 90;
constexpr uint32_t RTS_PFEI_FIXLEN = 28, RTS_PFES_FIXLEN = 36;

// Type 24: the peer type is the header's byte 23 (rtm_aux).
struct rts_pfeim {
	rts_msghdr hdr;
	uint8_t peer_index;
	uint8_t spare25;
	uint16_t info_len;	// replies: the block's length, 0 without one
};
static_assert(sizeof(rts_pfeim) == RTS_PFEI_FIXLEN);
static_assert(offsetof(rts_pfeim, peer_index) == 24 && offsetof(rts_pfeim, info_len) == 26);

// Type 25: the statistics type is the header's byte 22 (rtm_reserved),
// where it is answered from its byte 23 (rtm_aux).
struct rts_pfesm {
	rts_msghdr hdr;
	uint8_t peer_type;
	uint8_t peer_index;
	uint16_t spare26;
	uint16_t data_len;	// replies
	uint16_t cflags;	// requests
	uint16_t relay_id;	// requests
	uint16_t spare34;
};
static_assert(sizeof(rts_pfesm) == RTS_PFES_FIXLEN);
static_assert(offsetof(rts_pfesm, peer_type) == 24 && offsetof(rts_pfesm, data_len) == 28 &&
    offsetof(rts_pfesm, cflags) == 30 && offsetof(rts_pfesm, relay_id) == 32);

// Type 81, the down map: the request's status byte is the header's byte
// 23 (rtm_aux) in responses.
constexpr uint8_t RTS_DWN_TYPE = 81, RTS_DWN_VERSION = 88;
constexpr uint32_t RTS_DWN_FIXLEN = 40, RTS_DWN_ENTRY = 52;
struct rts_pfe_dwn_mapm {
	rts_msghdr hdr;
	uint16_t payload_len;	// after the fixed part
	uint16_t spare26;
	uint32_t cookie;	// returned unchanged
	uint32_t tnpaddr;	// requests: the engine probed
	uint32_t spare36;
};
static_assert(sizeof(rts_pfe_dwn_mapm) == RTS_DWN_FIXLEN);
static_assert(offsetof(rts_pfe_dwn_mapm, payload_len) == 24 &&
    offsetof(rts_pfe_dwn_mapm, cookie) == 28 && offsetof(rts_pfe_dwn_mapm, tnpaddr) == 32);

int rts_pfeimproc(void *message, mbuf **reply, rtcb *cb);
int rts_pfe_dwn_map_proc(void *message, mbuf **reply, rtcb *cb);
// The response's length: 44 + 52 N + L with an answer (host order: u16
// N, u16 L, N next-hop indexes, L bytes), 40 without.
uint32_t rts_pfe_dwn_map_rsp_len(const uint8_t *answer, uint32_t len);
// Writes the response (total bytes, from rts_pfe_dwn_map_rsp_len) into
// the chain: 0, ENOMEM without its work buffer, EINVAL for an answer
// shorter than it says.
[[nodiscard]] int rts_pfe_dwn_mapmput(uint32_t cookie, int status, const uint8_t *answer,
    uint32_t len, mbuf *chain, uint32_t total);
// The response to the socket that asked; dropped when it cannot be built.
void rts_pfe_dwn_map_send_rsp(uint32_t cookie, void *requester, int status,
    const uint8_t *answer, uint32_t len);
int rts_pfesmproc(void *message, mbuf **reply, rtcb *cb);
// The type-24 reply into buf (48,712 bytes, or 28 without a block): the
// length written.
uint32_t rts_pfeimput(int op, uint32_t seq, const uint8_t *block, uint8_t *buf);
// The type-25 reply of a statistics answer, which is released here in
// every case: 0, EINVAL without one, ENOBUFS.
[[nodiscard]] int rts_pfesmput(mbuf **out, pfestats_context *ctx);
// A socket goes: its probes are dropped and its late statistics answers
// go to nobody.
void rts_pfe_socket_gone(rtcb *cb);
// Lets the peers answer late statistics questions (start-up).
void rts_pfe_msg_init(void *);

} // namespace kernel
